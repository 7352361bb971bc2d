// The real agent on sway: a button the staff member holds on a Wayland-native window is let go by every end
// of control, and the click that pressed it landed on its pixel.
#include <csignal>
#include <functional>
#include <memory>

#include <gtest/gtest.h>

#include "app/AppUnderTest.h"
#include "e2e/StaffMember.h"
#include "support/WaitFor.h"
#include "wayland/SharedSway.h"
#include "wayland/SwayCustomer.h"
#include "wayland/WaylandDesktop.h"

namespace ondrava::test {
namespace {

using namespace std::chrono_literals;

struct Ending {
    const char* name;
    // Ends control; true when it took effect as it should.
    std::function<bool(AppUnderTest&, StaffMember&)> end;
};

std::string lastState(StaffMember& staff, const std::string& type) {
    const auto got = staff.received(type);
    return got.empty() ? std::string() : got.back().string("state").value_or("");
}

const Ending endings[] = {
    {"ConnectionDropped",
     [](AppUnderTest& app, StaffMember& staff) {
         return staff.act("drop") && waitFor([&] { return !app.connectedAgent().has_value(); }, 10s);
     }},
    {"Bye", [](AppUnderTest&, StaffMember& staff) { return staff.act("bye"); }},
    {"ControlRelease",
     [](AppUnderTest&, StaffMember& staff) {
         return staff.send(R"({"type":"controlRelease"})") &&
                waitFor([&] { return lastState(staff, "controlState") == "revoked"; }, 10s);
     }},
    {"Sigterm",
     [](AppUnderTest& app, StaffMember&) { return kill(app.pid(), SIGTERM) == 0 && app.app().waitForFinished(20000); }},
};

void PrintTo(const Ending& ending, std::ostream* out) { *out << ending.name; }

class AgentOnSway : public testing::TestWithParam<Ending> {};

TEST_P(AgentOnSway, AHeldButtonIsLetGoWhenControlEnds) {
    SwaySession& sway = sharedSway();
    ASSERT_TRUE(sway.running());
    Probe probe(sway, {"--paint", "HEADLESS-1=#2e7d32", "--paint", "HEADLESS-2=#1565c0"},
                std::string("agent-sway-") + GetParam().name + ".jsonl");
    ASSERT_TRUE(probe.ready());
    const auto customer = swayCustomer(sway);
    ASSERT_TRUE(customer);
    ASSERT_TRUE(clickUntilAnswered(*customer, probe, swayOutputs(sway)));

    // Our main window goes to the focused output: the first, so that the second is free for the staff member.
    ASSERT_EQ(sway.swaymsg({"focus", "output", "HEADLESS-1"}), 0);
    AppUnderTest app;
    ASSERT_TRUE(app.ready());
    for (const auto& variable : sway.environment()) {
        const auto eq = variable.find('=');
        app.setEnvironment(QString::fromStdString(variable.substr(0, eq)), QString::fromStdString(variable.substr(eq + 1)));
    }
    app.setEnvironment("XDG_SESSION_TYPE", QStringLiteral("wayland"));
    const auto created = app.server().post("/control/sessions");
    ASSERT_EQ(created.status, 200);
    app.launch({QString::fromStdString(created.body->string("inviteLink").value_or(""))});
    ASSERT_TRUE(waitFor([&] { return app.connectedAgent().has_value(); }, 30s));
    StaffMember staff(app.server(), app.connectedAgent()->integer("agentId").value_or(0));
    ASSERT_TRUE(staff.send(R"({"type":"screenStart","viewer":"Lan","monitor":1})"));
    ASSERT_TRUE(waitFor([&] { return lastState(staff, "screenState") == "sharing"; }, 20s));
    ASSERT_TRUE(staff.send(R"({"type":"controlRequest"})"));
    ASSERT_TRUE(waitFor([&] { return lastState(staff, "controlState") == "granted"; }, 20s));

    // On the second output (1024x768 to the right of the first), away from where our windows go.
    ASSERT_TRUE(staff.send(StaffMember::input("down", 600.0 / 1023, 500.0 / 767)));
    const bool pressed = probe.waitForEvent([](const QJsonObject& o) {
        return o["event"] == "press" && o["window"] == "HEADLESS-2" && o["x"] == 600 && o["y"] == 500;
    });
    sway.screenshot(std::string("agent-sway-") + GetParam().name + ".png");
    ASSERT_TRUE(pressed) << "the press lands on its pixel";
    ASSERT_TRUE(GetParam().end(app, staff));
    EXPECT_TRUE(probe.waitForEvent([](const QJsonObject& o) { return o["event"] == "release" && o["window"] == "HEADLESS-2"; }));
}

INSTANTIATE_TEST_SUITE_P(Endings, AgentOnSway, testing::ValuesIn(endings));

}  // namespace
}  // namespace ondrava::test
