/*
 * Gives the tests one virtual pointer and keyboard on the shared sway. It is made at the first
 * call and kept in a function-local static until a gtest environment's TearDown drops it.
 * swayOutputs opens a fresh Wayland connection on each call just to read the output layout.
 * swayCustomer hands that layout to the poster once, so later output changes never reach it.
 * clickUntilAnswered reads the probe log once, then clicks the bottom-right pixel of each output
 * that showed a window until the probe logs a release there.
 */
#include "wayland/SwayCustomer.h"

#include <algorithm>
#include <variant>

#include <gtest/gtest.h>

#include "platform/wayland/WaylandConnection.h"
#include "support/WaitFor.h"

namespace ondrava::test {

std::vector<WaylandOutput> swayOutputs(const SwaySession& sway) {
    auto opened = WaylandConnection::open(sway.waylandDisplay());
    // A failed connection gives an empty list rather than an error, so callers see it only as
    // having no outputs.
    if (!std::holds_alternative<std::shared_ptr<WaylandConnection>>(opened)) return {};
    return std::get<std::shared_ptr<WaylandConnection>>(opened)->outputs();
}

std::shared_ptr<WlrVirtualInputPoster> swayCustomer(const SwaySession& sway) {
    static std::shared_ptr<WlrVirtualInputPoster> customer;
    if (!customer) {
        customer = WlrVirtualInputPoster::open(sway.waylandDisplay());
        // Leaves the static null, so the next call tries again.
        if (!customer) return nullptr;
        customer->setOutputs(swayOutputs(sway));
        // Before the session ends.
        struct Ender : ::testing::Environment {
            void TearDown() override { customer.reset(); }
        };
        ::testing::AddGlobalTestEnvironment(new Ender);
    }
    return customer;
}

bool clickUntilAnswered(WlrVirtualInputPoster& customer, const Probe& probe, const std::vector<WaylandOutput>& outputs) {
    const auto shown = probe.events();
    for (const WaylandOutput& o : outputs) {
        const QString window = QString::fromStdString(o.name);
        // Outputs the probe never showed a window on are skipped, since no release could ever be
        // logged for them.
        if (std::none_of(shown.begin(), shown.end(), [&](const QJsonObject& e) { return e["event"] == "shown" && e["window"] == window; })) {
            continue;
        }
        // For an output at x 1280 with width 1024, the corner lands at x 2303, the last pixel
        // inside it.
        const ScreenPoint corner{double(o.x + o.width - 1), double(o.y + o.height - 1)};
        // Each attempt posts a full click and then waits up to one second for a release. Attempts
        // repeat for up to 30 seconds, and one unanswered output fails the whole call.
        const bool answered = waitFor(
            [&] {
                customer.post(MouseEvent{MouseEventKind::leftMouseDown, corner, leftButton, 1});
                customer.post(MouseEvent{MouseEventKind::leftMouseUp, corner, leftButton, {}});
                return probe.waitForEvent(
                    [&](const QJsonObject& e) { return e["event"] == "release" && e["window"] == window; },
                    std::chrono::seconds(1));
            },
            std::chrono::seconds(30));
        if (!answered) return false;
    }
    return true;
}

}  // namespace ondrava::test
