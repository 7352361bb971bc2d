/*
 * These tests check the prompt panel, the stop bar and compositing detection on a real X server.
 * Each test runs its Qt work in a forked child started on the Xvfb display. The child reports each
 * result as a "key=value" line, and the parent compares those lines in order. A nonzero child exit
 * code tells the parent which step gave up waiting. SetUp declares a monitor named "Main", whose
 * name atom becomes the display id the stop bar is shown on.
 */
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <QDialog>
#include <QMouseEvent>
#include <QLineEdit>
#include <QPushButton>

#include <gtest/gtest.h>

#include "fakes/ManualQueue.h"
#include "app/control/ScreenFor.h"
#include "app/ui/PromptPanel.h"
#include "app/ui/StopBar.h"
#include "platform/x11/X11DesktopWindowing.h"
#include "support/XvfbServer.h"

#include "ForkedChild.h"
#include "UiTestKit.h"

namespace ondrava {
namespace {

using namespace std::chrono_literals;

// Lets a function see every event the application delivers while it lives.
class EventWatch : public QObject {
public:
    // Filtering at the application level means the callback sees an event whichever object it
    // targets, including child buttons.
    explicit EventWatch(std::function<void(QEvent*)> seen) : seen_(std::move(seen)) {
        QCoreApplication::instance()->installEventFilter(this);
    }
    ~EventWatch() override { QCoreApplication::instance()->removeEventFilter(this); }

protected:
    bool eventFilter(QObject*, QEvent* e) override {
        seen_(e);
        // Returning false never consumes the event, so the panel still gets each click it would
        // otherwise get.
        return false;
    }

private:
    std::function<void(QEvent*)> seen_;
};

class PanelsOnX : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(server.running());
        // This uses xrandr's width/mmwidth x height/mmheight + x + y form: one monitor over the
        // whole 1280x800 screen at the origin, with no output attached.
        ASSERT_EQ(server.run({"xrandr", "--setmonitor", "Main", "1280/338x800/211+0+0", "none"}), 0);
    }

    static ondrava::Display mainDisplay() {
        ondrava::Display d;
        // With only_if_exists set to True, this yields None (0) if SetUp did not create the "Main"
        // monitor.
        d.id = static_cast<std::uint32_t>(XInternAtom(test::qtX11Display(), "Main", True));
        return d;
    }

    // The window as it appears on screen, cut out of a grab of the whole screen.
    static QImage onScreen(QWidget& window) { return test::grabScreen().copy(window.frameGeometry()); }

    static QPoint centreOf(QWidget& w) { return w.mapToGlobal(w.rect().center()); }

    test::XvfbServer server{"1280x800x24"};
};

TEST_F(PanelsOnX, PromptPanelShowsTheQuestionAndAClickAnswers) {
    test::ForkedChild child([&](test::ForkedChild& self) {
        auto app = test::startQtOn(server.display());
        // The panel's own time stands still until the test moves it on: a click comes in its first moment
        // however slowly the window shows.
        ManualQueue queue;
        // The outer optional stays empty until the callback runs. "(absent)" is printed if the
        // callback is handed an empty inner value.
        std::optional<std::optional<std::string>> answer;
        PromptPanel::ask(queue, "Nhân viên hỗ trợ hỏi",
                         "Nhân viên hỗ trợ muốn xem màn hình của anh/chị để hướng dẫn cài đặt máy in. Đồng ý không?",
                         {{"yes", "Đồng ý"}, {"later", "Để sau"}, {"no", "Không"}}, 60s,
                         [&](std::optional<std::string> a) { answer = a; });
        // Distinct exit codes (2, 3) let the parent's wait() result show which step failed.
        if (PromptPanel::live().empty()) return 2;
        auto panel = PromptPanel::live().front();
        QWidget& window = panel->panel();
        if (!test::waitForQt([&] { return test::shownOnScreen(window); }, 10s)) return 3;
        const QRect available = QGuiApplication::primaryScreen()->availableGeometry();
        // A one-pixel tolerance on each axis allows for integer rounding of the two centres.
        self.send("centred=" + std::to_string(std::abs(window.geometry().center().x() - available.center().x()) <= 1 &&
                                              std::abs(window.geometry().center().y() - available.center().y()) <= 1));
        self.send("saved=" + std::to_string(test::saveArtifact(onScreen(window), "prompt_panel.png")));
        // Seen by the application, whichever widget it went to.
        int releases = 0;
        // This counts releases to prove the first click reached the application, so that an
        // unanswered panel means the click was refused rather than lost.
        EventWatch watch([&](QEvent* e) {
            if (e->type() == QEvent::MouseButtonRelease) ++releases;
        });
        // Button 1 is the second choice, "later". The queue has not moved yet, so this click falls
        // inside the input guard, and the expected line is "early=1 unanswered".
        test::clickAt(centreOf(*panel->buttons()[1]));
        test::waitForQt([&] { return releases > 0; }, 10s);
        self.send("early=" + std::to_string(releases > 0) + (answer ? " answered" : " unanswered"));
        // Moving the panel's time on by exactly the guard period lets the same click count the
        // second time.
        queue.advance(PromptPanel::inputGuard);
        test::clickAt(centreOf(*panel->buttons()[1]));
        test::waitForQt([&] { return answer.has_value(); }, 10s);
        self.send("answer=" + (answer ? answer->value_or("(absent)") : std::string("(none)")));
        test::waitForQt([&] { return !window.isVisible(); }, 10s);
        // Answering should remove the panel from the live list, so the parent expects 0.
        self.send("live=" + std::to_string(PromptPanel::live().size()));
        return 0;
    });
    ASSERT_TRUE(child.started());
    EXPECT_EQ(child.readLine(), "centred=1");
    EXPECT_EQ(child.readLine(), "saved=1");
    EXPECT_EQ(child.readLine(), "early=1 unanswered");
    EXPECT_EQ(child.readLine(), "answer=later");
    EXPECT_EQ(child.readLine(), "live=0");
    EXPECT_EQ(child.wait(), 0);
}

TEST_F(PanelsOnX, StopBarWithALongNameStaysOnTopWithoutTakingFocus) {
    test::ForkedChild child([&](test::ForkedChild& self) {
        auto app = test::startQtOn(server.display());
        QLineEdit field;
        field.setGeometry(200, 300, 400, 40);
        field.show();
        // The field holds focus before the bar appears, so the check at the end can prove the bar
        // never took it.
        field.activateWindow();
        if (!test::waitForQt([&] { return field.isActiveWindow(); }, 10s)) return 2;

        // A light backdrop under the bar, so that a black corner would show.
        QWidget backdrop(nullptr, Qt::FramelessWindowHint);
        backdrop.setGeometry(0, 0, 1280, 100);
        backdrop.setStyleSheet(QStringLiteral("background: #f0e68c"));
        backdrop.show();
        // The point (425, 8) is where the bar's top-left corner will land. The test waits for the
        // backdrop colour there so that the desktop grab below already contains it.
        if (!test::waitForQt([&] { return test::shownOnScreen(backdrop) && test::grabScreen().pixel(425, 8) == qRgb(0xf0, 0xe6, 0x8c); }, 10s)) {
            return 4;
        }
        // This grab is taken before the bar exists, so its pixels are what transparent corners
        // must match.
        const QImage desktop = test::grabScreen();
        auto windowing = X11DesktopWindowing::open();
        StopBar bar(&screenFor, windowing);
        int stops = 0;
        bar.onStop = [&] { ++stops; };
        // A name this long would widen the bar if its text were not limited, yet the frame is
        // still expected to be 430 wide.
        const std::string viewer = "Nguyễn Thị Minh Khai Phương Thảo Trần Lê Hoàng Bảo Ngọc Anh Thư Diệp";
        bar.show(mainDisplay(), viewer + " đang điều khiển máy");
        QWidget& panel = *bar.panel();
        if (!test::waitForQt([&] { return test::shownOnScreen(panel); }, 10s)) return 3;
        self.send("frame=" + std::to_string(panel.x()) + "," + std::to_string(panel.y()) + "," +
                  std::to_string(panel.width()) + "x" + std::to_string(panel.height()));
        const QImage shot = onScreen(panel);
        self.send("saved=" + std::to_string(test::saveArtifact(shot, "stop_bar_long_name.png")));
        // (6, 20) sits inside the bar, clear of its rounded corners, and must be within 12 of the
        // dark background colour.
        self.send("background=" + std::to_string(test::sameColour(shot.pixel(6, 20), qRgb(23, 28, 41), 12)));
        // (0, 0) and (429, 39) are the top-left and bottom-right corner pixels of a 430x40 bar.
        // Each must equal the desktop pixel under it.
        self.send("cornerShowsDesktop=" + std::to_string(shot.pixel(0, 0) == desktop.pixel(panel.pos()) &&
                                                       shot.pixel(429, 39) == desktop.pixel(panel.pos() + QPoint(429, 39))));

        // Under EWMH, a _NET_WM_DESKTOP of 0xFFFFFFFF means the window is shown on all desktops.
        self.send("allDesktops=" + std::to_string(test::cardinalProperty(panel.winId(), "_NET_WM_DESKTOP") == 0xFFFFFFFFu));
        const bool hasSticky = test::atomListHolds(panel.winId(), "_NET_WM_STATE", "_NET_WM_STATE_STICKY");
        const bool hasAbove = test::atomListHolds(panel.winId(), "_NET_WM_STATE", "_NET_WM_STATE_ABOVE");
        self.send("stickyAndAbove=" + std::to_string(hasSticky && hasAbove));

        test::clickAt(centreOf(*bar.button()));
        test::waitForQt([&] { return stops > 0; }, 10s);
        self.send("stops=" + std::to_string(stops));
        // Clicking the stop button must fire onStop while the text field stays the active window.
        self.send("focusKept=" + std::to_string(field.isActiveWindow() && !panel.isActiveWindow()));
        self.send("stillShown=" + std::to_string(panel.isVisible()));
        return 0;
    });
    ASSERT_TRUE(child.started());
    // 425 is (1280 - 430) / 2, so the bar is centred horizontally and sits 8 pixels below the top
    // of "Main".
    EXPECT_EQ(child.readLine(), "frame=425,8,430x40");
    EXPECT_EQ(child.readLine(), "saved=1");
    EXPECT_EQ(child.readLine(), "background=1");
    EXPECT_EQ(child.readLine(), "cornerShowsDesktop=1") << "the rounded corners must not show black";
    EXPECT_EQ(child.readLine(), "allDesktops=1");
    EXPECT_EQ(child.readLine(), "stickyAndAbove=1");
    EXPECT_EQ(child.readLine(), "stops=1");
    EXPECT_EQ(child.readLine(), "focusKept=1");
    EXPECT_EQ(child.readLine(), "stillShown=1");
    EXPECT_EQ(child.wait(), 0);
}

TEST_F(PanelsOnX, CompositingFollowsTheSelectionOwner) {
    test::ForkedChild child([&](test::ForkedChild& self) {
        auto app = test::startQtOn(server.display());
        auto windowing = X11DesktopWindowing::open();
        if (!windowing) return 2;
        self.send("before=" + std::to_string(windowing->compositing()));
        ::Display* other = XOpenDisplay(server.display().c_str());
        if (!other) return 3;
        const Window owner = XCreateSimpleWindow(other, DefaultRootWindow(other), 0, 0, 1, 1, 0, 0, 0);
        // Owning _NET_WM_CM_S0 is how an X client announces a compositing manager for screen 0.
        XSetSelectionOwner(other, XInternAtom(other, "_NET_WM_CM_S0", False), owner, CurrentTime);
        // XSync makes sure the server has taken the ownership before compositing() is asked.
        XSync(other, False);
        self.send("owned=" + std::to_string(windowing->compositing()));
        // Closing the connection destroys the owner window, which frees the selection.
        XCloseDisplay(other);
        // The test polls through Qt's event loop until the release is seen.
        test::waitForQt([&] { return !windowing->compositing(); }, 10s);
        self.send("released=" + std::to_string(windowing->compositing()));
        return 0;
    });
    ASSERT_TRUE(child.started());
    EXPECT_EQ(child.readLine(), "before=0");
    EXPECT_EQ(child.readLine(), "owned=1");
    EXPECT_EQ(child.readLine(), "released=0");
    EXPECT_EQ(child.wait(), 0);
}

}  // namespace
}  // namespace ondrava
