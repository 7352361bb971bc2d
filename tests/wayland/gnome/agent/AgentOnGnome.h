// The ondrava binary as a customer runs it on the headless GNOME desktop, joined by invite link to a session
// of the development server (both inside the desktop's namespaces), with the staff member's side, the frames
// it sends decoded, and Wayland-native windows of known colours on both monitors that log what reaches them:
// a Qt one with a text field on the first monitor, a GTK one with a text field on the second. Test thread
// only.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <QImage>
#include <QJsonObject>
#include <QPoint>
#include <QRect>

#include "app/AppUnderTest.h"
#include "e2e/StaffMember.h"
#include "support/wayland/GnomeSession.h"

namespace ondrava::test {

// The colours of the two probe windows, and where their text fields are (window-local).
inline constexpr QRgb firstMonitorColour = 0xff1565c0;
inline constexpr QRgb secondMonitorColour = 0xffc62828;
inline const QRect qtField(40, 40, 480, 48);
inline const QRect gtkField(40, 40, 480, 48);

// The JSON lines of a log file as they stand now.
std::vector<QJsonObject> jsonLines(const std::filesystem::path& file);
// Whether two colours match within what JPEG leaves of a flat area.
bool sameColour(QRgb a, QRgb b);

class AgentOnGnome {
public:
    // Starts the probes on the desktop; the agent starts with join().
    explicit AgentOnGnome(const GnomeSession& desktop);
    ~AgentOnGnome();
    AgentOnGnome(const AgentOnGnome&) = delete;
    AgentOnGnome& operator=(const AgentOnGnome&) = delete;

    // The server, the desktop's X connection and both probe windows are up.
    bool ready() const { return ready_; }

    // Starts the agent with the invite link of a new session (or, the second time, launches it again into the
    // same home and a new session); true once it is connected and has said ready.
    bool join();
    StaffMember& staff() { return *staff_; }
    AppUnderTest& app() { return app_; }

    // The last message of a type the agent sent, and its state, or empty.
    std::optional<JsonObject> last(const std::string& type);
    std::string lastState(const std::string& type);
    // Waits for a message of a type beyond the first `after` ones; the new one.
    std::optional<JsonObject> next(const std::string& type, std::size_t after,
                                   std::chrono::milliseconds timeout = std::chrono::seconds(30));

    // Waits for a frame newer than those seen so far that matches; the image. The header goes to `header`.
    std::optional<QImage> frameWhere(const std::function<bool(const QImage&, const JsonObject&)>& match,
                                     std::chrono::milliseconds timeout = std::chrono::seconds(30),
                                     JsonObject* header = nullptr);

    // The last frame frameWhere looked at, matched or not (to save when a wait failed).
    const QImage& latestFrame() const { return latestFrame_; }

    // What a probe window logged: "qt" (first monitor) or "gtk" (second).
    std::vector<QJsonObject> probe(const std::string& which) const;
    bool probeSaw(const std::string& which, const std::function<bool(const QJsonObject&)>& match,
                  std::chrono::milliseconds timeout = std::chrono::seconds(20)) const;
    // The text the probe's field holds now, as its last change says.
    std::string fieldText(const std::string& which) const;
    // Whether every press a probe window saw was followed by its release.
    bool nothingHeldIn(const std::string& which) const;

    // The agent's windows on Xwayland: the stop bar's frame and the centre of its "Dừng" button.
    std::optional<QRect> stopBar();
    std::optional<QPoint> stopButton();
    // The monitor (index in the desktop's order) and monitor-local point of a point in the desktop's layout.
    std::pair<std::string, QPoint> onMonitor(QPoint global) const;

    // The customer's log as the window's copy button hands it out, or empty.
    std::string log();

private:
    const GnomeSession& desktop_;
    AppUnderTest app_;
    std::optional<StaffMember> staff_;
    std::vector<GnomeMonitor> monitors_;
    std::filesystem::path qtLog_, gtkLog_;
    std::vector<pid_t> probes_;
    std::int64_t lastSeq_ = -1;
    QImage latestFrame_;
    bool ready_ = false;
};

}  // namespace ondrava::test
