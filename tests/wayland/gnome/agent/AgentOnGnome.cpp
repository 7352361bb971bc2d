/*
 * Drives the agent under test on the GNOME desktop for the tests. The constructor starts two probe
 * windows, a Qt one painted on the first monitor and a GTK one on the second, and each appends
 * JSON lines to its own log file; the fixture counts as ready once both have logged "shown".
 * join() creates a session on the server, launches the app with its invite link and waits until
 * the server lists a connected, ready agent for that session, then builds the staff side from that
 * agent's id. Messages and frames are read back through the server, probe events straight from the
 * log files, and lastSeq_ links successive frameWhere calls so that each one accepts only newer
 * frames.
 */
#include "wayland/gnome/agent/AgentOnGnome.h"

#include <fstream>
#include <map>

#include <QColor>
#include <QJsonDocument>

#include <signal.h>
#include <sys/wait.h>

#include "support/WaitFor.h"

namespace ondrava::test {
namespace {

using namespace std::chrono_literals;

// Window-local rectangle of the stop button inside the stop bar; QRect::center rounds down over
// the inclusive edges, so stopButton adds (373, 19) to the bar's top-left.
const QRect stopButtonInBar(330, 5, 88, 30);
// stopBar() accepts a window named like the bar only if it has exactly this size.
constexpr QSize stopBarSize(430, 40);

// QColor::name gives the #rrggbb form the probes take on their command lines, dropping alpha.
QString colourName(QRgb colour) { return QColor(colour).name(); }

}  // namespace

std::vector<QJsonObject> jsonLines(const std::filesystem::path& file) {
    std::vector<QJsonObject> out;
    std::ifstream in(file);
    // The file is reread from the start on each call, so the result holds whatever the probe has
    // written so far; a file that cannot be opened gives an empty vector.
    for (std::string line; std::getline(in, line);) {
        const auto doc = QJsonDocument::fromJson(QByteArray::fromStdString(line));
        // Lines that are not a JSON object, such as a half-written last line, are skipped rather
        // than failing the read.
        if (doc.isObject()) out.push_back(doc.object());
    }
    return out;
}

// Alpha is ignored and each channel must differ by less than 24: 0xff1565c0 against 0xff1f5ab8
// differs by 10, 11 and 8 and matches, while a difference of 24 in any one channel does not.
bool sameColour(QRgb a, QRgb b) {
    return std::abs(qRed(a) - qRed(b)) < 24 && std::abs(qGreen(a) - qGreen(b)) < 24 &&
           std::abs(qBlue(a) - qBlue(b)) < 24;
}

AgentOnGnome::AgentOnGnome(const GnomeSession& desktop)
    : desktop_(desktop), app_(desktop.xDisplay(), desktop.environment()), monitors_(desktop.monitors()) {
    // Without a ready app or exactly two monitors, no probes start and ready_ stays false for the
    // fixture to assert on; monitors_[0] below relies on this check.
    if (!app_.ready() || monitors_.size() != 2) return;
    // The counter is shared by all instances, so each fixture writes logs under its own names and
    // never reads an earlier test's lines from the shared logs directory.
    static int serial = 0;
    ++serial;
    qtLog_ = desktop.logsDir() / ("qt-probe-" + std::to_string(serial) + ".json");
    gtkLog_ = desktop.logsDir() / ("gtk-probe-" + std::to_string(serial) + ".json");
    const auto first = QString::fromStdString(monitors_[0].connector);
    probes_.push_back(desktop.start({ONDRAVA_WAYLAND_PROBE, "--log", QString::fromStdString(qtLog_.string()), "--paint",
                                     first + "=" + colourName(firstMonitorColour), "--field", first},
                                    "qt-probe.log"));
    // The GTK probe is placed by monitor index, while the Qt probe above is placed by connector
    // name.
    probes_.push_back(desktop.start({"/usr/bin/python3", ONDRAVA_GTK_PROBE, "--log",
                                     QString::fromStdString(gtkLog_.string()), "--colour",
                                     colourName(secondMonitorColour), "--monitor", "1", "--name", "gtk"},
                                    "gtk-probe.log"));
    const auto shown = [](const QJsonObject& e) { return e["event"] == "shown"; };
    // Each probe gets up to 30 seconds to log "shown"; the gtk wait is skipped when the qt one
    // fails.
    ready_ = probeSaw("qt", shown, 30s) && probeSaw("gtk", shown, 30s);
}

AgentOnGnome::~AgentOnGnome() {
    for (const pid_t pid : probes_) {
        // Pids of zero or below are skipped, because kill with 0 or -1 would signal a whole
        // process group or every process.
        if (pid <= 0) continue;
        kill(pid, SIGTERM);
        // The blocking waitpid reaps each probe, so none outlives the fixture.
        waitpid(pid, nullptr, 0);
    }
}

bool AgentOnGnome::join() {
    const auto created = app_.server().post("/control/sessions");
    if (created.status != 200 || !created.body) return false;
    // When the reply has no sessionId, the filter further down accepts an agent of any session.
    const auto sessionId = created.body->integer("sessionId");
    app_.launch({QString::fromStdString(created.body->string("inviteLink").value_or(""))});
    std::optional<std::int64_t> agent;
    waitForQtPaced(
        [&] {
            const auto reply = app_.server().get("/control/agents");
            const auto agents = reply.body ? reply.body->array("agents") : std::nullopt;
            if (!agents) return false;
            // Every match overwrites agent, so with several matches the one listed last is used.
            for (const auto& value : *agents) {
                const JsonObject* a = value.asObject();
                // An agent counts only once it is connected and its "ready" field is present and
                // non-null.
                if (!a || a->boolean("connected") != true || !a->find("ready") || a->find("ready")->isNull()) continue;
                if (sessionId && a->integer("sessionId") != sessionId) continue;
                agent = a->integer("agentId");
            }
            return agent.has_value();
        },
        30s);
    if (!agent) return false;
    // A second join replaces the staff side with one for the new agent, and resetting lastSeq_
    // lets that agent's first frame through whatever its seq.
    staff_.emplace(app_.server(), *agent);
    lastSeq_ = -1;
    return app_.waitForWindow().has_value();
}

std::optional<JsonObject> AgentOnGnome::last(const std::string& type) {
    // staff_ is dereferenced without a check, so last, next and frameWhere need a successful
    // join() first.
    const auto all = staff_->received(type);
    if (all.empty()) return std::nullopt;
    return all.back();
}

std::string AgentOnGnome::lastState(const std::string& type) {
    const auto message = last(type);
    return message ? message->string("state").value_or("") : std::string();
}

// `after` is a count: after = 3 waits until four messages of the type exist and returns the one at
// index 3, so passing the size taken before a send yields the first reply to it.
std::optional<JsonObject> AgentOnGnome::next(const std::string& type, std::size_t after,
                                             std::chrono::milliseconds timeout) {
    std::optional<JsonObject> found;
    waitForQtPaced(
        [&] {
            const auto all = staff_->received(type);
            if (all.size() > after) found = all[after];
            return found.has_value();
        },
        timeout);
    return found;
}

std::optional<QImage> AgentOnGnome::frameWhere(const std::function<bool(const QImage&, const JsonObject&)>& match,
                                               std::chrono::milliseconds timeout, JsonObject* header) {
    const std::string agent = "/control/agents/" + std::to_string(staff_->agentId());
    std::optional<QImage> found;
    waitForQtPaced(
        [&] {
            const auto frames = app_.server().get(agent + "/frames");
            const auto lastFrame = frames.body ? frames.body->object("last") : std::nullopt;
            const auto head = lastFrame ? lastFrame->object("header") : std::nullopt;
            if (!head) return false;
            const auto seq = head->integer("seq").value_or(-1);
            // The test is inequality, not greater-than, so any change of seq counts as a new
            // frame.
            if (seq == lastSeq_) return false;
            const auto jpeg = app_.server().get(agent + "/frames/last.jpg");
            QImage image;
            // A failed fetch or decode leaves lastSeq_ as it was, so the same frame is tried again
            // on the next poll.
            if (jpeg.status != 200 || !image.loadFromData(QByteArray::fromStdString(jpeg.text), "JPEG")) return false;
            // lastSeq_ and latestFrame_ move even when match rejects the frame, so each frame is
            // offered to a predicate only once.
            lastSeq_ = seq;
            latestFrame_ = image;
            if (!match(image, *head)) return false;
            found = image;
            if (header) *header = *head;
            return true;
        },
        timeout);
    return found;
}

std::vector<QJsonObject> AgentOnGnome::probe(const std::string& which) const {
    // Any name other than "qt" reads the GTK log.
    return jsonLines(which == "qt" ? qtLog_ : gtkLog_);
}

bool AgentOnGnome::probeSaw(const std::string& which, const std::function<bool(const QJsonObject&)>& match,
                            std::chrono::milliseconds timeout) const {
    return waitFor(
        [&] {
            // The whole log is reread on every poll, and the wait ends at the first matching line.
            for (const auto& e : probe(which)) {
                if (match(e)) return true;
            }
            return false;
        },
        timeout);
}

std::string AgentOnGnome::fieldText(const std::string& which) const {
    std::string text;
    for (const auto& e : probe(which)) {
        // A later text event overwrites an earlier one, so the last one wins; with no text events
        // the result is empty.
        if (e["event"] == "text") text = e["text"].toString().toStdString();
    }
    return text;
}

bool AgentOnGnome::nothingHeldIn(const std::string& which) const {
    std::map<QString, int> down;
    for (const auto& e : probe(which)) {
        const auto event = e["event"].toString();
        // Buttons and keys are kept under separate names ("key" plus the keyval), so they never
        // share a count. Two presses and one release of a button leave 1, which gives false; extra
        // releases leave negative counts, which still pass.
        if (event == "press") ++down[e["button"].toString()];
        if (event == "release") --down[e["button"].toString()];
        if (event == "key" && e.contains("down")) down["key" + QString::number(e["keyval"].toInt())] += e["down"].toBool() ? 1 : -1;
    }
    for (const auto& [name, count] : down) {
        if (count > 0) return false;
    }
    return true;
}

std::optional<QRect> AgentOnGnome::stopBar() {
    const auto bar = app_.windowNamed("Ondrava");
    if (!bar || bar->size() != stopBarSize) return std::nullopt;
    return bar;
}

std::optional<QPoint> AgentOnGnome::stopButton() {
    const auto bar = stopBar();
    if (!bar) return std::nullopt;
    return bar->topLeft() + stopButtonInBar.center();
}

std::pair<std::string, QPoint> AgentOnGnome::onMonitor(QPoint global) const {
    for (const auto& m : monitors_) {
        if (m.geometry.contains(global)) return {m.connector, global - m.geometry.topLeft()};
    }
    // A point outside every monitor falls back to the first monitor's connector, and the point is
    // returned unchanged rather than made local.
    return {monitors_.front().connector, global};
}

std::string AgentOnGnome::log() {
    // The result is empty both when no window appears and when the copy yields nothing.
    if (!app_.waitForWindow()) return {};
    return app_.copiedLog().value_or("");
}

}  // namespace ondrava::test
