// The ondrava binary on its own Xvfb over a desktop window of the test's (which holds the keyboard focus, as
// the customer's other work would), joined by invite link to a session of the development server, with the
// staff member's side of it and a client that records every input event the X server handles. Test thread
// only.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <utility>

#include <QPoint>
#include <QRect>

#include "app/AppUnderTest.h"
#include "e2e/StaffMember.h"
#include "support/RecordingXClient.h"

namespace ondrava::test {

// A normalised position on the shared display.
struct Spot {
    double x, y;
};

class ShareUnderTest {
public:
    static constexpr int screenWidth = 1280;
    static constexpr int screenHeight = 800;
    static inline const std::string stopBarTitle = "Ondrava";
    static inline const std::string promptTitle = "Nhân viên hỗ trợ hỏi";
    static inline const std::string mainWindowTitle = "Ondrava — Quellin";
    static constexpr unsigned long probeKey = 0xffc9;  // F12

    explicit ShareUnderTest(XServerKind kind = XServerKind::xvfb);
    ~ShareUnderTest();
    ShareUnderTest(const ShareUnderTest&) = delete;
    ShareUnderTest& operator=(const ShareUnderTest&) = delete;

    // Xvfb, the server, the desktop window and the recorder are up.
    bool ready() const;

    // Starts the agent with the invite link of a new session; true once it is connected and has said ready.
    bool join();
    // The staff member starts viewing the only monitor; true once "sharing" came and the stop bar shows.
    bool startSharing();
    // The staff member asks for control; true once it is granted and key input reaches the desktop window
    // (the agent drops key input while it is the active application): F12 presses go out until the recorder
    // has seen one.
    bool grantControl();
    // Whether the agent's connection is up on the server.
    bool connected();
    // The state of the last message of a type ("screenState", "controlState"), or empty.
    std::string lastState(const std::string& type);

    StaffMember& staff() { return *staff_; }
    AppUnderTest& app() { return app_; }
    RecordingXClient& recorder() { return recorder_; }

    // The root point of a normalised position, as the agent maps it, and back.
    static QPoint global(Spot spot);
    static Spot normalised(QPoint global);
    // A spot on the desktop window that none of the agent's windows covers, away from `avoid` when given.
    Spot clearSpot(std::optional<Spot> avoid = std::nullopt);
    // The frame of the agent's window with this title, when it is shown.
    std::optional<QRect> window(const std::string& title) { return app_.windowNamed(title); }
    // The centre of the stop bar's "Dừng" button on the root window, when the bar shows.
    std::optional<QPoint> stopButton();
    // From now on the desktop window takes button presses, as an application's window does: a press on it
    // makes the X server send every later press to it until all buttons are up (an implicit grab).
    void desktopTakesPresses();
    // Fills the desktop window with a colour.
    void paintDesktop(unsigned long colour);
    // Covers the desktop window with blocks of colour drawn from a seed: a busy, changing desktop whose
    // frames are tens of kilobytes.
    void paintBlocks(unsigned seed);
    // Whether the X server has any key or button down.
    bool anythingHeld() { return app_.anythingHeld(); }
    // Waits until nothing is held; true when that came before the deadline.
    bool nothingHeldWithin(std::chrono::milliseconds timeout);

private:
    AppUnderTest app_;
    ::Display* x_ = nullptr;
    unsigned long desktop_ = 0;
    RecordingXClient recorder_;
    std::optional<StaffMember> staff_;
};

}  // namespace ondrava::test
