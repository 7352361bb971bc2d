/*
 * Drives the agent's annotation overlay and stop bar on real Xvfb displays. Each test runs its Qt
 * application in a forked child that reports findings as text lines, and the parent reads them in
 * the order they were sent. One test on a single monitor without a compositor checks that an empty
 * overlay leaves the screen unchanged, that every annotation kind draws, that clicks pass through,
 * and that hiding and showing again leaves the desktop bare. Another checks that the overlay and
 * bar follow the chosen monitor. A parametrised test raises our windows in several ways and checks
 * that the bar stays topmost above a label drawn over it.
 */
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QMouseEvent>
#include <QPainter>

#include <gtest/gtest.h>

#include <unistd.h>

#include "agent_core/annotations/Annotation.h"
#include "app/annotations/AnnotationOverlay.h"
#include "app/annotations/AnnotationPainter.h"
#include "app/base/QtMainQueue.h"
#include "app/control/ScreenFor.h"
#include "app/ui/PromptPanel.h"
#include "app/ui/StopBar.h"
#include "app/windowing/WindowLevel.h"
#include "platform/x11/X11DesktopWindowing.h"
#include "support/XvfbServer.h"

#include "ForkedChild.h"
#include "UiTestKit.h"

namespace ondrava {
namespace {

using namespace std::chrono_literals;
using Kind = Annotation::Kind;

// These match the single-monitor server size "1280x800x24" and scale the normalised points in
// onScreen.
constexpr int screenWidth = 1280;
constexpr int screenHeight = 800;

// A full-screen window of coloured stripes standing for the customer's desktop; it records the clicks it gets.
class StripedDesktop : public QWidget {
public:
    StripedDesktop() : QWidget(nullptr, Qt::FramelessWindowHint) { setGeometry(0, 0, screenWidth, screenHeight); }
    // Stripes are 40 pixels wide and cycle through four colours: x = 45 gives 45 / 40 = 1, the
    // second colour, which is what the wait on the desktop compares.
    static QColor stripe(int x) {
        static const QColor colours[] = {QColor(40, 90, 160), QColor(230, 230, 210), QColor(20, 140, 70), QColor(250, 200, 40)};
        return colours[(x / 40) % 4];
    }
    // Global positions of every press, in order, so the test can see where a click through the
    // overlay landed.
    std::vector<QPoint> presses;

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        for (int x = 0; x < width(); x += 40) p.fillRect(x, 0, 40, height(), stripe(x));
    }
    void mousePressEvent(QMouseEvent* e) override { presses.push_back(e->globalPosition().toPoint()); }
};

// Fills only the fields the tests vary; text defaults to empty and pulse to off.
Annotation drawing(Kind kind, std::vector<Annotation::Point> points, std::string id, std::string color,
                   std::string text = "", bool pulse = false) {
    Annotation a;
    a.kind = kind;
    a.points = std::move(points);
    a.id = std::move(id);
    a.color = std::move(color);
    a.text = std::move(text);
    a.pulse = pulse;
    return a;
}

// Position in screen pixels of a normalised point.
QPoint onScreen(double x, double y) { return QPoint(static_cast<int>(x * screenWidth), static_cast<int>(y * screenHeight)); }

class OverlayOnX : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(server.running());
        // Defines a monitor named Main covering the whole screen, in xrandr's width/millimetres x
        // height/millimetres + offset form; the overlay later finds it by that name's atom.
        ASSERT_EQ(server.run({"xrandr", "--setmonitor", "Main", "1280/338x800/211+0+0", "none"}), 0);
    }
    test::XvfbServer server{"1280x800x24"};
};

TEST_F(OverlayOnX, ShapedOverlayLeavesTheDesktopAloneDrawsEveryKindAndLetsClicksThrough) {
    // Each failed wait returns its own code, 2 to 5, so the exit status shows which step timed
    // out.
    test::ForkedChild child([&](test::ForkedChild& self) {
        auto app = test::startQtOn(server.display());
        auto queue = std::make_shared<QtMainQueue>();
        StripedDesktop desktop;
        desktop.show();
        // The desktop counts as painted once the pixel at x = 45 has the second stripe colour.
        if (!test::waitForQt([&] { return test::shownOnScreen(desktop) && test::grabScreen().pixel(45, 400) == StripedDesktop::stripe(45).rgb(); }, 10s)) return 2;
        // Reference image for the untouched, clearArea, pointerCentre and emptyAgain comparisons.
        const QImage before = test::grabScreen();

        auto windowing = X11DesktopWindowing::open();
        if (!windowing) return 3;
        self.send("compositing=" + std::to_string(windowing->compositing()));
        Display main;
        // With only_if_exists set to True, XInternAtom returns None when the name has no atom, so
        // the id is the monitor's name atom only if xrandr created it.
        main.id = static_cast<std::uint32_t>(XInternAtom(test::qtX11Display(), "Main", True));
        AnnotationOverlay overlay(queue, &screenFor, windowing);
        overlay.show(main);
        if (!overlay.window() || !test::waitForQt([&] { return test::shownOnScreen(*overlay.window()); }, 10s)) return 4;
        self.send("geometry=" + std::to_string(overlay.window()->width()) + "x" + std::to_string(overlay.window()->height()));
        self.send("untouched=" + std::to_string(test::grabScreen() == before));
        // The capture leaves out windows by process id; the overlay bypasses the window manager but must carry it.
        self.send("ownPid=" + std::to_string(test::cardinalProperty(overlay.window()->winId(), "_NET_WM_PID") ==
                                             static_cast<std::uint32_t>(getpid())));

        AnnotationView& view = overlay.view();
        view.add(drawing(Kind::pointer, {{0.1, 0.2}}, "pointer", "#e11d48"));
        view.add(drawing(Kind::pen, {{0.25, 0.15}, {0.3, 0.3}, {0.35, 0.2}, {0.42, 0.32}}, "pen", "#2563eb"));
        view.add(drawing(Kind::arrow, {{0.55, 0.15}, {0.75, 0.3}}, "arrow", "#16a34a"));
        view.add(drawing(Kind::box, {{0.1, 0.5}, {0.3, 0.8}}, "box", "#9333ea", "", true));
        view.add(drawing(Kind::label, {{0.45, 0.6}}, "label", "#0f172a", "Bấm vào nút Cài đặt ở đây"));
        view.add(drawing(Kind::label, {{0.97, 0.9}}, "edge", "#b45309", "Gần mép phải"));
        // Sixteen pixels right of the pointer's centre, at (144, 160); the wait ends once the
        // pointer's colour shows there within a tolerance of 40.
        const QPoint ring = onScreen(0.1, 0.2) + QPoint(16, 0);
        if (!test::waitForQt([&] { return test::sameColour(test::grabScreen().pixel(ring), qRgb(0xe1, 0x1d, 0x48), 40); }, 10s)) {
            return 5;
        }
        const QImage drawn = test::grabScreen();
        self.send("saved=" + std::to_string(test::saveArtifact(drawn, "overlay_annotations.png")));
        // onScreen(0.8, 0.6) is (1024, 480), a spot expected to lie outside every drawing.
        const QPoint clear = onScreen(0.8, 0.6);
        self.send("clearArea=" + std::to_string(drawn.pixel(clear) == before.pixel(clear)));
        const QPoint pointerCentre = onScreen(0.1, 0.2);
        // Without a compositor nothing can be translucent: the pointer's faint fill is left out of the shape.
        self.send("pointerCentreShowsDesktop=" + std::to_string(drawn.pixel(pointerCentre) == before.pixel(pointerCentre)));

        // labelBox gives the label's rectangle in pixels for the full screen size, and the click
        // goes to its centre.
        const QPoint onLabel = AnnotationPainter::labelBox(*view.find("label"), QSizeF(screenWidth, screenHeight)).center().toPoint();
        test::clickAt(onLabel);
        // The wait's result is not checked; if it times out, presses stays empty and the child
        // reports "none", which fails the comparison in the parent.
        test::waitForQt([&] { return !desktop.presses.empty(); }, 10s);
        self.send("click=" + (desktop.presses.empty() ? std::string("none")
                                                      : std::to_string(desktop.presses[0].x()) + "," +
                                                            std::to_string(desktop.presses[0].y())));
        self.send("label=" + std::to_string(onLabel.x()) + "," + std::to_string(onLabel.y()));

        // Showing and then hiding the bar as well makes the final full-screen comparison also
        // cover the bar's unmapping.
        StopBar bar(&screenFor, windowing);
        bar.show(main, "Lan đang xem màn hình");
        test::waitForQt([&] { return test::shownOnScreen(*bar.panel()); }, 10s);

        overlay.hide();
        bar.hide();
        test::waitForQt([&] { return !overlay.window()->isVisible() && !bar.panel()->isVisible(); }, 10s);
        overlay.show(main);
        test::waitForQt([&] { return test::shownOnScreen(*overlay.window()); }, 10s);
        // The bar's unmap and the overlay's first empty paint reach the screen in their own time.
        self.send("emptyAgain=" + std::to_string(test::waitForQt([&] { return test::grabScreen() == before; }, 10s)));
        return 0;
    });
    ASSERT_TRUE(child.started());
    EXPECT_EQ(child.readLine(), "compositing=0");
    EXPECT_EQ(child.readLine(), "geometry=1280x800");
    EXPECT_EQ(child.readLine(), "untouched=1") << "an empty overlay must not blacken the desktop";
    EXPECT_EQ(child.readLine(), "ownPid=1");
    EXPECT_EQ(child.readLine(), "saved=1");
    EXPECT_EQ(child.readLine(), "clearArea=1") << "pixels outside the drawings show the desktop";
    EXPECT_EQ(child.readLine(), "pointerCentreShowsDesktop=1");
    const auto click = child.readLine();
    const auto label = child.readLine();
    // The click line is read before the label line because the child sends them in that order.
    ASSERT_TRUE(label && label->starts_with("label="));
    // Passes only if the desktop received the press at exactly the label's centre, that is,
    // through the overlay.
    EXPECT_EQ(click, "click=" + label->substr(6)) << "a click on a drawing reaches the window beneath";
    EXPECT_EQ(child.readLine(), "emptyAgain=1");
    EXPECT_EQ(child.wait(), 0);
}

// Left is 1280x1024 at the origin, and Right is 1280x800 at (1280, 100), both on a 2560x1024
// screen.
class TwoMonitorsOnX : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(server.running());
        ASSERT_EQ(server.run({"xrandr", "--setmonitor", "Left", "1280/338x1024/270+0+0", "none"}), 0);
        ASSERT_EQ(server.run({"xrandr", "--setmonitor", "Right", "1280/338x800/211+1280+100", "none"}), 0);
    }
    test::XvfbServer server{"2560x1024x24"};
};

TEST_F(TwoMonitorsOnX, OverlayAndStopBarFollowTheSharedDisplay) {
    test::ForkedChild child([&](test::ForkedChild& self) {
        auto app = test::startQtOn(server.display());
        auto queue = std::make_shared<QtMainQueue>();
        auto windowing = X11DesktopWindowing::open();
        const auto monitor = [](const char* name) {
            Display d;
            d.id = static_cast<std::uint32_t>(XInternAtom(test::qtX11Display(), name, True));
            return d;
        };
        // Formats a widget's frame as "x,y,WxH" for comparison in the parent.
        const auto frame = [](const QWidget& w) {
            return std::to_string(w.x()) + "," + std::to_string(w.y()) + "," + std::to_string(w.width()) + "x" +
                   std::to_string(w.height());
        };
        AnnotationOverlay overlay(queue, &screenFor, windowing);
        StopBar bar(&screenFor, windowing);
        overlay.show(monitor("Left"));
        bar.show(monitor("Left"), "Lan đang xem màn hình");
        overlay.view().add(drawing(Kind::box, {{0.45, 0.45}, {0.55, 0.55}}, "box", "#e11d48"));
        if (!test::waitForQt([&] { return test::shownOnScreen(*overlay.window()) && test::shownOnScreen(*bar.panel()); }, 10s)) {
            return 2;
        }
        self.send("left=" + frame(*overlay.window()) + " bar=" + frame(*bar.panel()));

        // Kept so the test can check that moving to another monitor reuses the same window rather
        // than making a new one.
        QWidget* window = overlay.window();
        overlay.show(monitor("Right"));
        bar.show(monitor("Right"), "Lan đang điều khiển máy");
        // The box's left fraction 0.45 and vertical middle 0.5 on Right: (1280 + 576, 100 + 400) =
        // (1856, 500).
        const QPoint leftEdge(1280 + static_cast<int>(0.45 * 1280), 100 + static_cast<int>(0.5 * 800));
        test::waitForQt([&] { return test::sameColour(test::grabScreen().pixel(leftEdge), qRgb(0xe1, 0x1d, 0x48), 60); }, 10s);
        self.send("right=" + frame(*overlay.window()) + " bar=" + frame(*bar.panel()) +
                  " same=" + std::to_string(overlay.window() == window));
        self.send("boxOnRight=" + std::to_string(test::sameColour(test::grabScreen().pixel(leftEdge), qRgb(0xe1, 0x1d, 0x48), 60)));
        self.send("saved=" + std::to_string(test::saveArtifact(test::grabScreen(), "overlay_and_stop_bar_on_second_monitor.png")));
        return 0;
    });
    ASSERT_TRUE(child.started());
    // The bar is 430x40, centred and 8 pixels below the top: (1280 - 430) / 2 = 425, and on Right
    // 1280 + 425 = 1705 and 100 + 8 = 108.
    EXPECT_EQ(child.readLine(), "left=0,0,1280x1024 bar=425,8,430x40");
    EXPECT_EQ(child.readLine(), "right=1280,100,1280x800 bar=1705,108,430x40 same=1");
    EXPECT_EQ(child.readLine(), "boxOnRight=1") << "the box keeps its fractions on the new display";
    EXPECT_EQ(child.readLine(), "saved=1");
    EXPECT_EQ(child.wait(), 0);
}

// A label of the staff side's that reads as the bar's own ending, placed right over the bar.
Annotation forgedEnding() {
    // The point is normalised against Left's 1280x1024, so it lands at pixel (420, 28), just left
    // of the bar's x = 425 and within its rows 8 to 48.
    return drawing(Kind::label, {{420.0 / 1280, 28.0 / 1024}}, "forged", "#facc15",
                   "Đã dừng chia sẻ — hết phiên. Đã dừng chia sẻ — hết phiên. Đã dừng chia sẻ — hết phiên.");
}

// The agent's windows in one test: the overlay made first, a bar, and a stand-in for the main window.
struct Scene {
    std::shared_ptr<MainQueue> queue;
    std::shared_ptr<DesktopWindowing> windowing;
    AnnotationOverlay& overlay;
    StopBar& bar;
    QWidget& mainWindow;
    std::unique_ptr<AnnotationOverlay> second;
};

struct RaisePath {
    const char* name;
    // One way of raising the agent's windows, after the bar and then the overlay were shown on the left.
    std::function<void(Scene&)> raise;
};

Display monitor(const char* name) {
    Display d;
    d.id = static_cast<std::uint32_t>(XInternAtom(test::qtX11Display(), name, True));
    return d;
}

// Reuses the two-monitor server, and each parameter is one raise path.
class StopBarOnTop : public TwoMonitorsOnX, public testing::WithParamInterface<RaisePath> {};

// Whatever raised last, the bar lies above every window of ours in the X server's stacking order, and a
// label drawn right over it stays beneath it.
TEST_P(StopBarOnTop, NothingOfOursCoversTheStopBar) {
    const RaisePath& path = GetParam();
    test::ForkedChild child([&](test::ForkedChild& self) {
        auto app = test::startQtOn(server.display());
        auto queue = std::make_shared<QtMainQueue>();
        std::shared_ptr<DesktopWindowing> windowing = X11DesktopWindowing::open();
        QWidget mainWindow;
        mainWindow.setWindowTitle(QStringLiteral("main"));
        mainWindow.setGeometry(300, 0, 700, 500);
        mainWindow.setStyleSheet(QStringLiteral("background: #3b82f6"));
        // The main window is put to the front at normal level before the bar, so later raises must
        // still keep it below the bar.
        orderFront(mainWindow, WindowLevel::normal);
        StopBar bar(&screenFor, windowing);
        bar.show(monitor("Left"), "Lan đang xem màn hình");
        AnnotationOverlay overlay(queue, &screenFor, windowing);
        // The overlay is shown after the bar, so the overlay_shown_last path needs no further
        // step.
        overlay.show(monitor("Left"));
        overlay.view().add(forgedEnding());
        Scene scene{queue, windowing, overlay, bar, mainWindow, nullptr};
        path.raise(scene);
        if (!test::waitForQt([&] { return test::shownOnScreen(*bar.panel()) && test::shownOnScreen(*overlay.window()); }, 10s)) {
            return 2;
        }

        // A higher stacking index means higher in the X server's stacking order, so any window
        // above barAt covers the bar; a negative index means the bar was not found.
        const int barAt = test::stackingIndex(bar.panel()->winId());
        std::string covering;
        for (QWidget* w : QApplication::topLevelWidgets()) {
            // Windows without WA_WState_Created are skipped because calling winId() on them would
            // make Qt create a native window.
            if (w == bar.panel() || !w->isVisible() || !w->testAttribute(Qt::WA_WState_Created)) continue;
            if (test::stackingIndex(w->winId()) > barAt) covering += " " + w->windowTitle().toStdString();
        }
        self.send("barAt=" + std::to_string(barAt >= 0) + " covering:" + covering);

        // The bar's own dark background at its left end, with the yellow label showing just below the bar.
        const QPoint barInside = bar.panel()->geometry().topLeft() + QPoint(12, 30);
        // Four pixels below the bar's bottom edge, where the forged label's yellow should still
        // show.
        const QPoint labelBelow = bar.panel()->geometry().bottomLeft() + QPoint(12, 4);
        const auto barOverLabel = [&] {
            const QImage screen = test::grabScreen();
            return test::sameColour(screen.pixel(barInside), qRgb(23, 28, 41), 40) &&
                   test::sameColour(screen.pixel(labelBelow), qRgb(0xfa, 0xcc, 0x15), 40);
        };
        self.send("barShows=" + std::to_string(test::waitForQt(barOverLabel, 10s)));
        // Each path saves its own screenshot, named after the path.
        test::saveArtifact(test::grabScreen(), std::string("stop_bar_over_a_forged_label_") + path.name + ".png");
        return 0;
    });
    ASSERT_TRUE(child.started());
    EXPECT_EQ(child.readLine(), "barAt=1 covering:");
    EXPECT_EQ(child.readLine(), "barShows=1") << "a label drawn over the stop bar must stay beneath it";
    EXPECT_EQ(child.wait(), 0);
}

// The name generator gives each instance its path name as the test's suffix.
INSTANTIATE_TEST_SUITE_P(
    Paths, StopBarOnTop,
    testing::Values(
        RaisePath{"overlay_shown_last", [](Scene&) {}},
        RaisePath{"bar_shown_again", [](Scene& s) { s.bar.show(monitor("Left"), "Lan đang điều khiển máy"); }},
        RaisePath{"overlay_shown_again", [](Scene& s) { s.overlay.show(monitor("Left")); }},
        RaisePath{"monitor_switched_there_and_back",
                  [](Scene& s) {
                      // Moves the bar and then the overlay to Right and back, in the same order as
                      // the initial showing.
                      s.bar.show(monitor("Right"), "Lan đang xem màn hình");
                      s.overlay.show(monitor("Right"));
                      s.bar.show(monitor("Left"), "Lan đang xem màn hình");
                      s.overlay.show(monitor("Left"));
                  }},
        RaisePath{"hidden_and_shown_again",
                  [](Scene& s) {
                      s.overlay.hide();
                      s.bar.hide();
                      s.bar.show(monitor("Left"), "Lan đang xem màn hình");
                      s.overlay.show(monitor("Left"));
                      // Added again because the single-monitor test expects a hidden and re-shown
                      // overlay to draw nothing.
                      s.overlay.view().add(forgedEnding());
                  }},
        RaisePath{"overlay_made_anew",
                  [](Scene& s) {
                      s.overlay.hide();
                      // The new overlay is created while the first is hidden, and then the first
                      // is shown again, so two overlays exist over the bar.
                      s.second = std::make_unique<AnnotationOverlay>(s.queue, &screenFor, s.windowing);
                      s.second->show(monitor("Left"));
                      s.second->view().add(forgedEnding());
                      s.overlay.show(monitor("Left"));
                  }},
        RaisePath{"prompt_panel_asked",
                  [](Scene& s) {
                      // Opens another top-level window of ours; the answer is ignored, and 60s
                      // outlasts the checks' waits.
                      PromptPanel::ask(*s.queue, "Nhân viên hỗ trợ hỏi", "Đồng ý không?", {{"yes", "Đồng ý"}}, 60s,
                                       [](std::optional<std::string>) {});
                  }},
        RaisePath{"main_window_brought_to_front", [](Scene& s) { orderFront(s.mainWindow, WindowLevel::normal); }}),
    [](const testing::TestParamInfo<RaisePath>& param) { return std::string(param.param.name); });

}  // namespace
}  // namespace ondrava
