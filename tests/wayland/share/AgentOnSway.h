// The real ondrava binary on a headless sway desktop (its windows on the session's Xwayland) against a
// development server on loopback, joined by an invite link, with the staff member's side of it. Test
// thread only; the agent is ended (SIGTERM) when the object goes.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QImage>
#include <QProcess>
#include <QTemporaryDir>

#include "app/screen/Display.h"
#include "e2e/DevServerProcess.h"
#include "e2e/StaffMember.h"
#include "support/wayland/SwaySession.h"

namespace ondrava::test {

class AgentOnSway {
public:
    explicit AgentOnSway(const SwaySession& sway);
    ~AgentOnSway();
    AgentOnSway(const AgentOnSway&) = delete;
    AgentOnSway& operator=(const AgentOnSway&) = delete;

    // Starts the agent with a fresh session's invite link and waits until it is connected and ready.
    bool join();
    DevServerProcess& server() { return server_; }
    StaffMember staff() const { return StaffMember(server_, 1); }
    QProcess& process() { return *process_; }

    // The "screenState" messages the agent sent so far.
    std::vector<JsonObject> screenStates() const { return staff().received("screenState"); }
    // The header of the last frame that reached the server, and the frame itself decoded.
    std::optional<JsonObject> lastFrameHeader() const;
    QImage lastFrame() const;
    // Where the agent's own windows cover `area` of the layout now (read on Xwayland).
    std::vector<GlobalRect> ownWindows(const GlobalRect& area) const;

private:
    const SwaySession& sway_;
    DevServerProcess server_;
    QTemporaryDir home_;
    std::unique_ptr<QProcess> process_;
};

}  // namespace ondrava::test
