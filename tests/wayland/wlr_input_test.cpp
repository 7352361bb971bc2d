// The virtual pointer and keyboard on a real headless sway: clicks, text, wheel and shortcuts reach a
// Wayland-native window where they were aimed, and nothing stays held once control ends.
#include <algorithm>
#include <cstdio>
#include <memory>

#include <gtest/gtest.h>

#include "SharedSway.h"
#include "SwayCustomer.h"
#include "WaylandDesktop.h"
#include "app/control/IdleButtonRelease.h"
#include "app/control/InputInjector.h"
#include "fakes/ManualQueue.h"
#include "fakes/RecordingEventPoster.h"
#include "platform/wlroots/WlrVirtualInputPoster.h"
#include "support/WaitFor.h"

namespace ondrava::test {
namespace {

using CI = ControlInput;
using B = CI::Button;

class WlrInputTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(sharedSway().running());
        customer_ = swayCustomer(sharedSway());
        ASSERT_TRUE(customer_);
        const auto outputs = swayOutputs(sharedSway());
        ASSERT_GE(outputs.size(), 2u);
        ASSERT_EQ((DisplayRect{double(outputs[1].x), double(outputs[1].y), double(outputs[1].width), double(outputs[1].height)}),
                  second);
        probe = std::make_unique<Probe>(
            sharedSway(), std::vector<std::string>{"--paint", "HEADLESS-1=#204020", "--paint", "HEADLESS-2=#202040", "--field",
                                                   "HEADLESS-2"},
            std::string("wlr-input-") + testing::UnitTest::GetInstance()->current_test_info()->name() + ".jsonl");
        ASSERT_TRUE(probe->ready());
        ASSERT_TRUE(clickUntilAnswered(*customer_, *probe, outputs));
        staff = WlrVirtualInputPoster::open(sharedSway().waylandDisplay());
        ASSERT_TRUE(staff);
        staff->setOutputs(outputs);
        injector = std::make_unique<InputInjector>(staff, active);
    }

    void apply(std::initializer_list<CI::Action> actions, const DisplayRect& display) {
        for (const auto& a : actions) injector->apply(CI{a}, display);
    }
    bool sawEvent(const char* event, const char* window, double x = -1, double y = -1, const char* button = nullptr) {
        return probe->waitForEvent([&](const QJsonObject& o) {
            return o["event"] == event && o["window"] == window && (x < 0 || o["x"].toDouble() == x) &&
                   (y < 0 || o["y"].toDouble() == y) && (!button || o["button"] == button);
        });
    }
    bool fieldSays(const QString& text) {
        return probe->waitForEvent([&](const QJsonObject& o) { return o["event"] == "text" && o["text"] == text; });
    }
    // The field on the second output, focused by a click.
    void focusField() {
        apply({CI::Click{100.0 / 1024, 60.0 / 768, B::left}}, second);
    }

    std::shared_ptr<WlrVirtualInputPoster> customer_;
    const DisplayRect first{0, 0, 1280, 800};
    const DisplayRect second{1280, 0, 1024, 768};
    std::unique_ptr<Probe> probe;
    std::shared_ptr<WlrVirtualInputPoster> staff;
    std::shared_ptr<FakeActiveApplication> active = std::make_shared<FakeActiveApplication>();
    std::unique_ptr<InputInjector> injector;
};

TEST_F(WlrInputTest, ClicksLandOnTheirPixelOnEitherOutput) {
    apply({CI::Click{300.0 / 1023, 500.0 / 767, B::left}}, second);
    EXPECT_TRUE(sawEvent("press", "HEADLESS-2", 300, 500, "left"));
    apply({CI::Click{0, 799.0 / 799, B::right}}, first);
    EXPECT_TRUE(sawEvent("press", "HEADLESS-1", 0, 799, "right"));
    EXPECT_TRUE(sawEvent("release", "HEADLESS-1", 0, 799, "right"));
}

TEST_F(WlrInputTest, VietnameseAndEmojiTextArrivesWholeAndShortcutsWork) {
    focusField();
    apply({CI::Text{"Xin chào 👋 Tiếng Việt"}}, second);
    EXPECT_TRUE(fieldSays(QStringLiteral("Xin chào 👋 Tiếng Việt")));
    // Select all, then typing replaces it: the shortcut arrived as one.
    apply({CI::Key{"a", true, false, false}, CI::Text{"Ổn"}}, second);
    EXPECT_TRUE(fieldSays(QStringLiteral("Ổn")));
    apply({CI::Key{"Backspace", false, false, false}, CI::Key{"z", false, true, false}}, second);
    EXPECT_TRUE(fieldSays(QStringLiteral("ỔZ")));
}

TEST_F(WlrInputTest, TheWheelScrollsBothWays) {
    apply({CI::Wheel{0.5, 0.5, 2}}, first);
    apply({CI::Wheel{0.5, 0.5, -1}}, first);
    const auto wheel = [&](int sign) {
        return probe->waitForEvent([&](const QJsonObject& o) {
            return o["event"] == "wheel" && o["window"] == "HEADLESS-1" && o["dy"].toInt() * sign > 0;
        });
    };
    EXPECT_TRUE(wheel(1));
    EXPECT_TRUE(wheel(-1));
}

TEST_F(WlrInputTest, NothingStaysHeldAfterReleaseAllOrWhenThePosterGoes) {
    focusField();
    // A key held with Shift, and a button held on the first output.
    staff->post(KeyEvent{96, true, EventFlags::shift, {}});
    apply({CI::Down{0.5, 0.5, B::left}}, first);
    ASSERT_TRUE(sawEvent("press", "HEADLESS-1", 640, 400, "left"));
    staff->releaseAll();
    EXPECT_TRUE(sawEvent("release", "HEADLESS-1", 640, 400, "left"));
    // Shift is up again: a letter typed now is small.
    apply({CI::Click{100.0 / 1024, 60.0 / 768, B::left}, CI::Text{"b"}}, second);
    EXPECT_TRUE(fieldSays(QStringLiteral("b")));

    apply({CI::Down{0.25, 0.25, B::right}}, first);
    ASSERT_TRUE(sawEvent("press", "HEADLESS-1", 320, 200, "right"));
    injector.reset();
    staff.reset();
    EXPECT_TRUE(sawEvent("release", "HEADLESS-1", 320, 200, "right"));
}

// While a button is down the compositor sends every press to the window it went down on, so a button the
// staff side holds would keep the customer from pressing anything else, the stop bar included; one held
// still is let go, and the customer's press then reaches what is under it.
TEST_F(WlrInputTest, TheCustomerGetsThroughOnceAStaffHeldButtonStandsStill) {
    auto queue = std::make_shared<ManualQueue>();
    injector = std::make_unique<InputInjector>(std::make_shared<IdleButtonRelease>(staff, queue), active);
    const ScreenPoint target{1280 + 500, 300};
    const auto customerClick = [&] {
        customer_->post(MouseEvent{MouseEventKind::leftMouseDown, target, leftButton, 1});
        customer_->post(MouseEvent{MouseEventKind::leftMouseUp, target, leftButton, {}});
    };
    apply({CI::Down{0.5, 0.5, B::left}}, first);
    ASSERT_TRUE(sawEvent("press", "HEADLESS-1", 640, 400, "left"));
    // Presses since the staff side's, which the probe logged after the customer's warming-up clicks.
    const auto pressesOn = [&](const char* window) {
        const auto e = probe->events();
        const auto held = std::find_if(e.begin(), e.end(), [](const QJsonObject& o) {
            return o["event"] == "press" && o["window"] == "HEADLESS-1" && o["x"] == 640 && o["y"] == 400;
        });
        return std::count_if(held, e.end(), [&](const QJsonObject& o) { return o["event"] == "press" && o["window"] == window; });
    };
    customerClick();
    customerClick();
    EXPECT_TRUE(waitFor([&] { return pressesOn("HEADLESS-1") == 3; })) << "both went to the staff side's window";
    EXPECT_EQ(pressesOn("HEADLESS-2"), 0);
    queue->advance(IdleButtonRelease::stillLimit);
    // The let-go travels on the staff side's connection: a click racing it may still be held off.
    EXPECT_TRUE(waitFor([&] {
        customerClick();
        return probe->waitForEvent(
            [&](const QJsonObject& o) {
                return o["event"] == "press" && o["window"] == "HEADLESS-2" && o["x"].toDouble() == 500 && o["y"].toDouble() == 300;
            },
            std::chrono::seconds(1));
    })) << "the customer's click reaches the window under it";
}

// Each text of characters the keyboard has no key for yet brings the compositor and its clients a new keymap
// to compile: a flood of such text from the staff side is cut once it lags behind, and later input arrives.
TEST_F(WlrInputTest, ATypingFloodDoesNotHoldUpLaterInput) {
    focusField();
    const auto start = std::chrono::steady_clock::now();
    constexpr int messages = 2000;
    for (int i = 0; i < messages; ++i) {
        std::u16string chunk;
        for (int k = 0; k < 10; ++k) chunk += static_cast<char16_t>(0x4E00 + (i * 10 + k) % 20000);
        staff->post(KeyEvent{0, true, 0, chunk});
    }
    apply({CI::Click{300.0 / 1023, 500.0 / 767, B::left}}, second);
    EXPECT_TRUE(probe->waitForEvent([](const QJsonObject& o) { return o["event"] == "press" && o["x"] == 300 && o["y"] == 500; },
                                    std::chrono::seconds(60)));
    const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    const auto e = probe->events();
    std::printf("[matrix] typing flood on sway: %d texts of 10 new characters, then a click: click after %lld ms, "
                "%zu characters typed\n",
                messages, static_cast<long long>(elapsed.count()),
                static_cast<std::size_t>(std::count_if(e.begin(), e.end(), [](const QJsonObject& o) { return o["event"] == "text"; })));
}

}  // namespace
}  // namespace ondrava::test
