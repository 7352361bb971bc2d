// The real agent on sway: a button the staff member holds on a Wayland-native window is let go by every end
// of control, and the click that pressed it landed on its pixel.
#include <algorithm>
#include <csignal>
#include <functional>
#include <memory>

#include <QJsonArray>
#include <QJsonDocument>
#include <QRect>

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

// The agent joined to a new support session on sway, its main window on the first output so that the second
// is free for the staff member.
bool launchOnSway(SwaySession& sway, AppUnderTest& app) {
    if (sway.swaymsg({"focus", "output", "HEADLESS-1"}) != 0 || !app.ready()) return false;
    for (const auto& variable : sway.environment()) {
        const auto eq = variable.find('=');
        app.setEnvironment(QString::fromStdString(variable.substr(0, eq)), QString::fromStdString(variable.substr(eq + 1)));
    }
    app.setEnvironment("XDG_SESSION_TYPE", QStringLiteral("wayland"));
    const auto created = app.server().post("/control/sessions");
    if (created.status != 200) return false;
    app.launch({QString::fromStdString(created.body->string("inviteLink").value_or(""))});
    return waitFor([&] { return app.connectedAgent().has_value(); }, 30s);
}

void collectXwaylandRects(const QJsonObject& node, std::vector<QRect>& rects) {
    if (node["window"].toInteger() != 0) {
        const QJsonObject r = node["rect"].toObject();
        rects.emplace_back(r["x"].toInt(), r["y"].toInt(), r["width"].toInt(), r["height"].toInt());
    }
    for (const char* children : {"nodes", "floating_nodes"}) {
        for (const auto& child : node[children].toArray()) collectXwaylandRects(child.toObject(), rects);
    }
}

// Where sway shows the X windows of Xwayland now.
std::vector<QRect> xwaylandRects(const SwaySession& sway) {
    std::vector<QRect> rects;
    if (const auto tree = sway.swaymsgOutput({"-t", "get_tree"})) {
        collectXwaylandRects(QJsonDocument::fromJson(QByteArray::fromStdString(*tree)).object(), rects);
    }
    return rects;
}

// The staff member views the second output and has been granted control of it.
bool shareSecondOutputUnderControl(StaffMember& staff) {
    return staff.send(R"({"type":"screenStart","viewer":"Lan","monitor":1})") &&
           waitFor([&] { return lastState(staff, "screenState") == "sharing"; }, 20s) &&
           staff.send(R"({"type":"controlRequest"})") &&
           waitFor([&] { return lastState(staff, "controlState") == "granted"; }, 20s);
}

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

    AppUnderTest app;
    ASSERT_TRUE(launchOnSway(sway, app));
    StaffMember staff(app.server(), app.connectedAgent()->integer("agentId").value_or(0));
    ASSERT_TRUE(shareSecondOutputUnderControl(staff));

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

// Xwayland keeps its input focus on our window after the keyboard has gone to a Wayland one; the staff
// side's typing must still reach the window the staff member clicked.
TEST(AgentOnSwayTyping, TextFromTheStaffSideArrivesWholeInAWaylandField) {
    SwaySession& sway = sharedSway();
    ASSERT_TRUE(sway.running());
    Probe probe(sway, {"--paint", "HEADLESS-1=#2e7d32", "--paint", "HEADLESS-2=#1565c0", "--field", "HEADLESS-2"},
                "agent-sway-typing.jsonl");
    ASSERT_TRUE(probe.ready());
    const auto customer = swayCustomer(sway);
    ASSERT_TRUE(customer);
    ASSERT_TRUE(clickUntilAnswered(*customer, probe, swayOutputs(sway)));

    AppUnderTest app;
    ASSERT_TRUE(launchOnSway(sway, app));
    StaffMember staff(app.server(), app.connectedAgent()->integer("agentId").value_or(0));
    ASSERT_TRUE(shareSecondOutputUnderControl(staff));

    // The staff member clicks the second output's window (its field has the window's focus) and, once the
    // click has landed there, types.
    ASSERT_TRUE(staff.send(StaffMember::input("click", 600.0 / 1023, 500.0 / 767)));
    ASSERT_TRUE(probe.waitForEvent([](const QJsonObject& o) {
        return o["event"] == "release" && o["window"] == "HEADLESS-2" && o["x"] == 600 && o["y"] == 500;
    }));
    const std::string text = "Xin chào 👋 Tiếng Việt";
    ASSERT_TRUE(staff.send(R"({"type":"controlInput","action":"text","text":")" + text + R"("})"));
    const bool arrived = probe.waitForEvent([&](const QJsonObject& o) {
        return o["event"] == "text" && o["window"] == "HEADLESS-2" && o["text"].toString().toStdString() == text;
    });
    sway.screenshot("agent-sway-typing.png");
    EXPECT_TRUE(arrived) << "the text typed from afar reaches the customer's field whole";
}

// sway centres new floating X windows on the focused output; the stop bar must still sit at the top centre of
// the shared output and take the customer's click there, also once the pointer has been over Wayland windows,
// and nothing of ours may take the customer's clicks on their own windows.
TEST(AgentOnSwayStopBar, SitsAtTheTopCentreOfTheSharedOutputAndStopsTheShare) {
    SwaySession& sway = sharedSway();
    ASSERT_TRUE(sway.running());
    Probe probe(sway, {"--paint", "HEADLESS-1=#2e7d32", "--paint", "HEADLESS-2=#1565c0"}, "agent-sway-stopbar.jsonl");
    ASSERT_TRUE(probe.ready());
    const auto customer = swayCustomer(sway);
    ASSERT_TRUE(customer);
    const auto outputs = swayOutputs(sway);
    ASSERT_TRUE(clickUntilAnswered(*customer, probe, outputs));
    AppUnderTest app;
    ASSERT_TRUE(launchOnSway(sway, app));
    StaffMember staff(app.server(), app.connectedAgent()->integer("agentId").value_or(0));
    ASSERT_TRUE(staff.send(R"({"type":"screenStart","viewer":"Lan","monitor":1})"));
    ASSERT_TRUE(waitFor([&] { return lastState(staff, "screenState") == "sharing"; }, 20s));

    const auto second = std::find_if(outputs.begin(), outputs.end(), [](const auto& o) { return o.name == "HEADLESS-2"; });
    ASSERT_NE(second, outputs.end());
    // sway keeps floating windows at least 50 pixels tall; the bar is drawn in the top 40.
    const QRect bar(second->x + (second->width - 430) / 2, second->y + 8, 430, 40);
    const auto barPlaced = [&] {
        const auto rects = xwaylandRects(sway);
        return std::any_of(rects.begin(), rects.end(),
                           [&](const QRect& r) { return r.topLeft() == bar.topLeft() && r.width() == bar.width(); });
    };
    ASSERT_TRUE(waitFor(barPlaced, 20s)) << "the stop bar at the top centre of the second output; sway's tree:\n"
                                         << sway.swaymsgOutput({"-t", "get_tree"}).value_or("");
    // A fullscreen Wayland window hides every floating window of its workspace, the bar included.
    ASSERT_EQ(sway.swaymsg({"[title=\"probe HEADLESS-2\"]", "fullscreen", "disable"}), 0);
    const ScreenPoint onWayland{double(second->x + 600), double(second->y + 500)};
    const std::size_t seen = probe.events().size();
    ASSERT_TRUE(waitFor([&] {
        customer->post(MouseEvent{MouseEventKind::leftMouseDown, onWayland, leftButton, 1});
        customer->post(MouseEvent{MouseEventKind::leftMouseUp, onWayland, leftButton, {}});
        return waitFor([&] {
            const auto events = probe.events();
            return std::any_of(events.begin() + static_cast<std::ptrdiff_t>(std::min(seen, events.size())), events.end(),
                               [](const QJsonObject& o) { return o["event"] == "release" && o["window"] == "HEADLESS-2"; });
        }, 1s);
    }, 20s)) << "the pointer passes over the Wayland window beneath";
    sway.screenshot("agent-sway-stopbar.png");
    const ScreenPoint stop{double(bar.x() + 374), double(bar.y() + 20)};
    const bool stopped = waitFor([&] {
        customer->post(MouseEvent{MouseEventKind::leftMouseDown, stop, leftButton, 1});
        customer->post(MouseEvent{MouseEventKind::leftMouseUp, stop, leftButton, {}});
        return waitFor([&] { return lastState(staff, "screenState") == "stopped"; }, 2s);
    }, 20s);
    ASSERT_TRUE(stopped) << "the customer's click on \"Dừng\" stops the share";
    EXPECT_EQ(staff.received("screenState").back().string("by").value_or(""), "customer");
}

}  // namespace
}  // namespace ondrava::test
