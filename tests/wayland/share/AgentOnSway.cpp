/*
 * Runs the agent binary on a headless sway session against a loopback development server and asks
 * that server about it. The constructor makes a private home with run, config, data and cache
 * folders. join creates a control session, gives the agent the system environment overlaid with
 * sway's and its own folders, starts it with the invite link and waits for the server to see it
 * ready. The frame queries all read agent id 1. The destructor sends SIGTERM and kills after ten
 * seconds.
 */
#include "wayland/share/AgentOnSway.h"

#include <QDir>
#include <QFile>
#include <QProcessEnvironment>

#include <gtest/gtest.h>

#include "wayland/share/AgentWindows.h"
#include "support/WaitFor.h"

namespace ondrava::test {

using namespace std::chrono_literals;

AgentOnSway::AgentOnSway(const SwaySession& sway) : sway_(sway) {
    for (const char* folder : {"run", "config", "data", "cache"}) QDir(home_.path()).mkpath(folder);
    // XDG_RUNTIME_DIR must be owner-only (0700), which a fresh temporary folder is not guaranteed
    // to be.
    QFile::setPermissions(home_.filePath("run"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

AgentOnSway::~AgentOnSway() {
    if (!process_ || process_->state() == QProcess::NotRunning) return;
    process_->terminate();
    // terminate() sends SIGTERM; if the agent outlives ten seconds it is killed, and the second
    // wait reaps it.
    if (!process_->waitForFinished(10000)) process_->kill();
    process_->waitForFinished(5000);
}

bool AgentOnSway::join() {
    if (!server_.running() || !home_.isValid()) return false;
    const auto session = server_.post("/control/sessions");
    const auto link = session.body ? session.body->string("inviteLink") : std::nullopt;
    if (!link) return false;

    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove("SESSION_MANAGER");
    // The agent picks the platform of its windows itself.
    env.remove("QT_QPA_PLATFORM");
    // Sway's variables go in after the system ones, so they override them; the inserts below come
    // later still and override both.
    for (const auto& entry : sway_.environment()) {
        const auto at = entry.find('=');
        env.insert(QString::fromStdString(entry.substr(0, at)), QString::fromStdString(entry.substr(at + 1)));
    }
    env.insert("XDG_SESSION_TYPE", "wayland");
    env.insert("HOME", home_.path());
    // A runtime folder of its own: the session's belongs to the user sway runs as.
    env.insert("XDG_RUNTIME_DIR", home_.filePath("run"));
    env.insert("XDG_CONFIG_HOME", home_.filePath("config"));
    env.insert("XDG_DATA_HOME", home_.filePath("data"));
    env.insert("XDG_CACHE_HOME", home_.filePath("cache"));
    env.insert("SUPPORT_API_BASE", QString::fromStdString(server_.apiBase()));
    process_ = std::make_unique<QProcess>();
    process_->setProcessEnvironment(env);
    process_->setProcessChannelMode(QProcess::ForwardedChannels);
    process_->start(QStringLiteral(ONDRAVA_APP), {QString::fromStdString(*link)});
    if (!process_->waitForStarted(10000)) return false;
    return waitFor(
        [&] {
            const auto reply = server_.get("/control/agents/1");
            // Ready only once the server reports it connected and has a non-null "ready" value; a
            // missing key also fails.
            return reply.body && reply.body->boolean("connected") == true && reply.body->find("ready") &&
                   !reply.body->find("ready")->isNull();
        },
        30s);
}

std::optional<JsonObject> AgentOnSway::lastFrameHeader() const {
    const auto reply = server_.get("/control/agents/1/frames");
    const auto last = reply.body ? reply.body->object("last") : std::nullopt;
    return last ? last->object("header") : std::nullopt;
}

QImage AgentOnSway::lastFrame() const {
    const auto jpeg = server_.get("/control/agents/1/frames/last.jpg");
    // Any status but 200 yields a null QImage.
    if (jpeg.status != 200) return {};
    return QImage::fromData(QByteArray::fromStdString(jpeg.text), "JPEG");
}

std::vector<GlobalRect> AgentOnSway::ownWindows(const GlobalRect& area) const {
    if (!process_) return {};
    // Windows are matched by the agent's process id on sway's Xwayland display.
    AgentWindows tracker(sway_.xDisplay(), {static_cast<std::int64_t>(process_->processId())});
    return tracker.covering(area);
}

}  // namespace ondrava::test
