#include <functional>
#include <optional>
#include <memory>
#include <string>
#include <thread>

#include <QAbstractNativeEventFilter>
#include <QApplication>
#include <QLineEdit>
#include <QScreen>
#include <QWidget>
#include <QWindow>

#include <gtest/gtest.h>

#include "app/control/InputInjector.h"
#include "app/control/OwnWindowRects.h"
#include "app/control/QtActiveApplication.h"
#include "app/control/ScreenFor.h"
#include "fakes/ManualQueue.h"
#include "fakes/RecordingEventPoster.h"
#include "platform/x11/XTestEventPoster.h"
#include "support/WaitFor.h"
#include "support/XvfbServer.h"

#include "ForkedChild.h"
#include "UiTestKit.h"

// Last: the X headers define macros that clash with names in the Qt headers.
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>

namespace ondrava {
namespace {

using namespace std::chrono_literals;

// Qt lives in a child process per test, so that every test gets a fresh application on its own server.
class QtInputTest : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(server.running());
        ASSERT_EQ(server.run({"xrandr", "--setmonitor", "Left", "1280/338x1024/270+0+0", "none"}), 0);
        ASSERT_EQ(server.run({"xrandr", "--setmonitor", "Right", "1280/338x800/211+1280+100", "none"}), 0);
    }

    // In the child: a Qt application on the test's server.
    std::unique_ptr<QApplication> startQt() { return test::startQtOn(server.display()); }

    test::XvfbServer server{"2560x1024x24"};
};

// Stands in for an application whose main thread is busy elsewhere: every X event it gets is handled only
// after a while, keymap changes included.
class SlowApplication : public QAbstractNativeEventFilter {
public:
    explicit SlowApplication(std::chrono::milliseconds perEvent) : perEvent_(perEvent) {}
    bool nativeEventFilter(const QByteArray&, void*, qintptr*) override {
        std::this_thread::sleep_for(perEvent_);
        return false;
    }

private:
    std::chrono::milliseconds perEvent_;
};

// Types text through the injector and the real poster into a Qt text field of a child process (that takes
// perEvent longer over each X event); gives what the field holds once it holds the text, or after the
// deadline.
std::optional<std::string> typeIntoTextField(const test::XvfbServer& server, const std::string& text,
                                             const std::function<std::unique_ptr<QApplication>()>& startQt,
                                             std::chrono::milliseconds perEvent = {}) {
    test::ForkedChild child([&](test::ForkedChild& self) {
        auto app = startQt();
        SlowApplication slow(perEvent);
        if (perEvent.count() > 0) app->installNativeEventFilter(&slow);
        QLineEdit field;
        field.setMaxLength(100000);
        field.setGeometry(1400, 200, 600, 40);
        field.show();
        field.activateWindow();
        field.setFocus();
        if (!test::waitForQt([&] { return field.isActiveWindow() && field.hasFocus(); }, 10s)) return 2;
        self.send("ready");
        const QString expected = QString::fromStdString(text);
        test::waitForQt([&] { return field.text() == expected; }, 15s);
        self.send(field.text().toStdString());
        return 0;
    });
    if (!child.started() || child.readLine() != "ready") return std::nullopt;

    auto queue = std::make_shared<ManualQueue>();
    auto poster = XTestEventPoster::open(queue, server.display());
    if (!poster) return std::nullopt;
    InputInjector injector(poster, std::make_shared<FakeActiveApplication>());
    const auto input = ControlInput::from(JsonObject{{"action", "text"}, {"text", text}});
    if (!input) return std::nullopt;
    injector.apply(*input, DisplayRect{1280, 100, 1280, 800});
    auto typed = child.readLine();
    child.wait();
    return typed;
}

TEST_F(QtInputTest, TypedTextArrivesWholeInATextField) {
    const std::string texts[] = {
        "Ti\u1EBFng Vi\u1EC7t c\u00F3 d\u1EA5u \U0001F600 e\u0301 \U0001F44D\U0001F3FD!",
        // More distinct characters than the keyboard has spare keycodes.
        "\u0110\u1EA0I H\u1ECCC QU\u1ED0C GIA H\u00C0 N\u1ED8I: \u0111\u01B0\u1EDDng ph\u1ED1 \u1EDF \u0111\u00E2u? "
        "\u03A9\u03B1\u03B2\u03B3 \u0416\u0437\u0439 \u05D0\u05D1 \u4E2D\u6587 \u3042\u3044 \uD55C\uAD6D \u20AC\u00A3",
    };
    for (const auto& text : texts) EXPECT_EQ(typeIntoTextField(server, text, [&] { return startQt(); }), text);
}

// An application reads the whole keymap again for every change, when it gets to the change: one that lags
// behind must still read each lent keycode with the character it was typed with.
TEST_F(QtInputTest, TypedTextArrivesWholeAtAnApplicationSlowToFollowKeymapChanges) {
#ifdef __SANITIZE_ADDRESS__
    // Instrumented, the lagging application falls further behind than the poster waits for any one burst
    // (it bounds the backlog it leaves on the server), so what this shows would be the bound, not the order.
    GTEST_SKIP() << "the instrumented application lags past the poster's bounded wait";
#endif
    const std::string text =
        "\u0110\u1EA0I H\u1ECCC QU\u1ED0C GIA H\u00C0 N\u1ED8I: \u0111\u01B0\u1EDDng ph\u1ED1 \u1EDF "
        "\u0111\u00E2u? \u03A9\u03B1\u03B2\u03B3 \u0416\u0437\u0439 \u4E2D\u6587 \u3042\u3044 \u20AC\u00A3";
    EXPECT_EQ(typeIntoTextField(server, text, [&] { return startQt(); }, std::chrono::milliseconds(5)), text);
}

TEST_F(QtInputTest, TypedTextArrivesAsSentWithCapsLockAndNumLockOn) {
    ::Display* x = XOpenDisplay(server.display().c_str());
    ASSERT_NE(x, nullptr);
    const unsigned int locks = LockMask | XkbKeysymToModifiers(x, XK_Num_Lock);
    XkbLockModifiers(x, XkbUseCoreKbd, locks, locks);
    XSync(x, False);
    const std::string text = "hello World 123 ti\u1EBFng Vi\u1EC7t";
    EXPECT_EQ(typeIntoTextField(server, text, [&] { return startQt(); }), text);
    XkbStateRec state{};
    XkbGetState(x, XkbUseCoreKbd, &state);
    EXPECT_EQ(state.locked_mods & locks, locks);
    XCloseDisplay(x);
}

std::string describe(const QScreen* s) {
    if (!s) return "none";
    const QRect g = s->geometry();
    return std::to_string(g.x()) + "," + std::to_string(g.y()) + " " + std::to_string(g.width()) + "x" +
           std::to_string(g.height());
}

std::string describe(const std::vector<GlobalRect>& rects) {
    std::string out;
    for (const auto& r : rects) {
        out += std::to_string(static_cast<int>(r.x)) + "," + std::to_string(static_cast<int>(r.y)) + " " +
               std::to_string(static_cast<int>(r.width)) + "x" + std::to_string(static_cast<int>(r.height)) + ";";
    }
    return out;
}

TEST_F(QtInputTest, ScreenForFindsTheQtScreenOfAMonitorByItsNameAtom) {
    test::ForkedChild child([&](test::ForkedChild& self) {
        auto app = startQt();
        ::Display* x = XOpenDisplay(server.display().c_str());
        if (!x) return 2;
        self.send(describe(screenFor(static_cast<std::uint32_t>(XInternAtom(x, "Right", True)))));
        self.send(describe(screenFor(static_cast<std::uint32_t>(XInternAtom(x, "Left", True)))));
        self.send(describe(screenFor(static_cast<std::uint32_t>(XInternAtom(x, "PRIMARY", True)))));
        self.send(describe(screenFor(0)));
        self.send(describe(screenFor(0x1FFFFFFF)));
        XCloseDisplay(x);
        return 0;
    });
    ASSERT_TRUE(child.started());
    EXPECT_EQ(child.readLine(), "1280,100 1280x800");
    EXPECT_EQ(child.readLine(), "0,0 1280x1024");
    EXPECT_EQ(child.readLine(), "none");
    EXPECT_EQ(child.readLine(), "none");
    EXPECT_EQ(child.readLine(), "none");
    EXPECT_EQ(child.wait(), 0);
}

TEST_F(QtInputTest, OwnWindowsAreTheVisibleOnesThatTakeInput) {
    test::ForkedChild child([&](test::ForkedChild& self) {
        auto app = startQt();
        QWidget panel;
        panel.setGeometry(1400, 200, 300, 100);
        panel.show();
        QWidget hidden;
        hidden.setGeometry(10, 10, 50, 50);
        QWidget overlay(nullptr, Qt::FramelessWindowHint | Qt::WindowTransparentForInput);
        overlay.setGeometry(1280, 100, 1280, 800);
        overlay.show();
        if (!test::waitForQt([&] { return panel.windowHandle()->isExposed() && overlay.windowHandle()->isExposed(); }, 10s)) {
            return 2;
        }
        self.send(describe(ownWindowRects()));

        auto recording = std::make_shared<RecordingEventPoster>();
        InputInjector injector(recording, std::make_shared<QtActiveApplication>());
        injector.ownWindowRects = ownWindowRects;
        const DisplayRect right{1280, 100, 1280, 800};
        // (1550, 250) lies on the panel; (1300, 120) only under the overlay.
        injector.apply(ControlInput{ControlInput::Click{270.0 / 1279, 150.0 / 799, ControlInput::Button::left}}, right);
        self.send(std::to_string(recording->take().size()));
        injector.apply(ControlInput{ControlInput::Click{20.0 / 1279, 20.0 / 799, ControlInput::Button::left}}, right);
        self.send(std::to_string(recording->take().size()));
        return 0;
    });
    ASSERT_TRUE(child.started());
    EXPECT_EQ(child.readLine(), "1400,200 300x100;");
    EXPECT_EQ(child.readLine(), "0");
    EXPECT_EQ(child.readLine(), "2");
    EXPECT_EQ(child.wait(), 0);
}

TEST_F(QtInputTest, TheAgentIsActiveWhileItsWindowHasTheKeyboard) {
    test::ForkedChild child([&](test::ForkedChild& self) {
        auto app = startQt();
        QtActiveApplication active;
        self.send(active.isActive() ? "active" : "inactive");
        QLineEdit field;
        field.show();
        field.activateWindow();
        test::waitForQt([&] { return field.isActiveWindow(); }, 10s);
        self.send(active.isActive() ? "active" : "inactive");
        // A question panel with the keyboard, answered and destroyed: the keyboard is no longer the agent's.
        auto* panel = new QLineEdit;
        panel->show();
        panel->activateWindow();
        test::waitForQt([&] { return panel->isActiveWindow(); }, 10s);
        self.send(active.isActive() ? "active" : "inactive");
        delete panel;
        test::waitForQt([&] { return !active.isActive(); }, 5s);
        self.send(active.isActive() ? "active" : "inactive");
        return 0;
    });
    ASSERT_TRUE(child.started());
    EXPECT_EQ(child.readLine(), "inactive");
    EXPECT_EQ(child.readLine(), "active");
    EXPECT_EQ(child.readLine(), "active");
    EXPECT_EQ(child.readLine(), "inactive");
    EXPECT_EQ(child.wait(), 0);
}

}  // namespace
}  // namespace ondrava
