/*
 * Checks that frames from the X11 screen capturer show the desktop around the annotation overlay's
 * labels, and beneath them when Composite is on. It runs once with Composite turned off in Xvfb
 * and once with it on. A separate connection paints a striped root background and a red window. A
 * forked child runs the Qt side, shows two labels, draws a white marker and waits for the first
 * frame that shows it. It then writes one result line per probe, which the parent reads back in
 * the same order.
 */
#include <iterator>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

// Before Qt's headers, whose emit macro would break the capture pipeline's.
#include "platform/x11/X11CaptureSetup.h"

#include <QByteArray>
#include <QImage>

#include <gtest/gtest.h>

#include <unistd.h>

#include "agent_core/annotations/Annotation.h"
#include "agent_core/screen/FrameCodec.h"
#include "app/annotations/AnnotationOverlay.h"
#include "app/annotations/AnnotationPainter.h"
#include "app/base/QtMainQueue.h"
#include "app/control/ScreenFor.h"
#include "platform/x11/X11DesktopWindowing.h"
#include "support/XvfbServer.h"

#include "ForkedChild.h"
#include "UiTestKit.h"

namespace ondrava {
namespace {

using namespace std::chrono_literals;

// These match the Xvfb screen and the xrandr monitor set up below.
constexpr int screenWidth = 1280;
constexpr int screenHeight = 800;
constexpr QRgb stripeA = qRgb(0x20, 0x60, 0xA0);
constexpr QRgb stripeB = qRgb(0xC0, 0xC0, 0x40);
constexpr QRgb red = qRgb(0xFF, 0, 0);
constexpr QRgb grey = qRgb(0x40, 0x40, 0x40);  // what stands for our windows where nothing beneath can be had
// In root coordinates the red window spans x 100..600 and y 100..400.
const QRect otherWindow(100, 100, 500, 300);

// The desktop's background, painted straight on the root window in vertical stripes.
QRgb backgroundAt(int x) { return x % 160 < 80 ? stripeA : stripeB; }

// Another client's desktop: the striped background set on the root window itself, with no _XROOTPMAP_ID
// (as xsetroot and simple window managers leave it), and one red window.
class OtherClient {
public:
    // A 160x1 tile, stripeA in its left 80 pixels and stripeB in its right 80, is repeated across
    // the root, which gives backgroundAt's x % 160 rule. Masking with 0xFFFFFF drops the alpha
    // byte that qRgb sets, leaving a 24-bit pixel value.
    explicit OtherClient(const std::string& display) : display_(XOpenDisplay(display.c_str())) {
        if (!display_) return;
        const Window root = DefaultRootWindow(display_);
        const Pixmap tile = XCreatePixmap(display_, root, 160, 1, static_cast<unsigned>(DefaultDepth(display_, 0)));
        GC gc = XCreateGC(display_, tile, 0, nullptr);
        XSetForeground(display_, gc, stripeA & 0xFFFFFF);
        XFillRectangle(display_, tile, gc, 0, 0, 80, 1);
        XSetForeground(display_, gc, stripeB & 0xFFFFFF);
        XFillRectangle(display_, tile, gc, 80, 0, 80, 1);
        XFreeGC(display_, gc);
        XSetWindowBackgroundPixmap(display_, root, tile);
        // The root keeps the background once it is set, so the pixmap can be freed at once.
        XFreePixmap(display_, tile);
        // Repaints the root with the new background now, not at its next expose.
        XClearWindow(display_, root);

        XSetWindowAttributes attributes{};
        attributes.background_pixel = red & 0xFFFFFF;
        attributes.override_redirect = True;
        const Window window = XCreateWindow(display_, root, otherWindow.x(), otherWindow.y(),
                                            static_cast<unsigned>(otherWindow.width()),
                                            static_cast<unsigned>(otherWindow.height()), 0, CopyFromParent,
                                            InputOutput, CopyFromParent, CWBackPixel | CWOverrideRedirect, &attributes);
        XMapRaised(display_, window);
        XSync(display_, False);
    }
    // Closing the connection also destroys the red window it created.
    ~OtherClient() {
        if (display_) XCloseDisplay(display_);
    }
    OtherClient(const OtherClient&) = delete;
    OtherClient& operator=(const OtherClient&) = delete;
    bool ok() const { return display_ != nullptr; }

private:
    ::Display* display_;
};

Annotation label(double x, double y, std::string id, std::string color) {
    Annotation a;
    a.kind = Annotation::Kind::label;
    a.points = {{x, y}};
    a.id = std::move(id);
    a.color = std::move(color);
    a.text = "Bấm vào đây";
    return a;
}

// A point inside a label's filled box, clear of its text and rounded corners.
QPoint insideLabel(const Annotation& a) {
    const QRectF box = AnnotationPainter::labelBox(a, QSizeF(screenWidth, screenHeight));
    // Truncating to int and moving 5 pixels in from the box's left edge at its vertical middle.
    return QPoint(static_cast<int>(box.left()) + 5, static_cast<int>(box.center().y()));
}

// FrameCodec::read parses the message's header and gives where the JPEG starts. On a bad header a
// null image comes back, which the caller checks. The JPEG is decoded without copying the message,
// and the result is converted to RGB32 so pixel() compares like with like.
QImage decodeFrame(const std::string& message) {
    const auto read = FrameCodec::read(message);
    if (!read) return {};
    return QImage::fromData(QByteArray::fromRawData(message.data() + read->jpegOffset,
                                                    static_cast<qsizetype>(message.size() - read->jpegOffset)),
                            "JPG")
        .convertToFormat(QImage::Format_RGB32);
}

// Returns "1" on a match within a tolerance of 40. Otherwise it returns both colours' names, so
// the parent's failed EXPECT_EQ shows them.
std::string colourCheck(const QImage& frame, QPoint p, QRgb want) {
    const QRgb got = frame.pixel(p);
    if (test::sameColour(got, want, 40)) return "1";
    return "0 got " + QColor(got).name().toStdString() + " want " + QColor(want).name().toStdString();
}

// The annotation overlay over the whole shared monitor, as while sharing, with drawings over another
// client's window and over the bare desktop. Without Composite nothing beneath our drawings can be had, so
// only they are left out; with Composite the desktop shows beneath them too, its root-painted background
// included.
TEST(CaptureOverlayX11, FramesShowTheDesktopAroundAndBeneathTheDrawings) {
    struct Case {
        const char* what;
        std::vector<std::string> xvfbArgs;
        bool composite;
    };
    // Xvfb's "-extension Composite" argument turns Composite off for the first case.
    for (const auto& c : {Case{"without Composite", {"-extension", "Composite"}, false},
                          Case{"with Composite", {}, true}}) {
        test::XvfbServer server("1280x800x24", c.xvfbArgs);
        ASSERT_TRUE(server.running()) << c.what;
        // Defines a monitor named Main covering the whole 1280x800 screen at the origin.
        ASSERT_EQ(server.run({"xrandr", "--setmonitor", "Main", "1280/338x800/211+0+0", "none"}), 0);
        OtherClient desktop(server.display());
        ASSERT_TRUE(desktop.ok());

        // In the same order as wanted[], and the parent reads the lines back in this order.
        const char* const probes[] = {"bareDesktop", "otherWindow", "beneathDrawingOnWindow", "beneathDrawingOnDesktop"};

        // Each early return gives a distinct nonzero code, so child.wait() shows where the child
        // stopped.
        test::ForkedChild child([&](test::ForkedChild& self) {
            auto app = test::startQtOn(server.display());
            auto queue = std::make_shared<QtMainQueue>();
            auto windowing = X11DesktopWindowing::open();
            if (!windowing) return 2;
            auto capturer = makeX11ScreenCapturer(queue, server.display());
            std::mutex lock;
            std::vector<std::string> sent;
            capturer->setSend([&](std::string message) {
                std::lock_guard guard(lock);
                sent.push_back(std::move(message));
                return true;
            });
            std::optional<Display> shared;
            capturer->start(0, 5, screenWidth, 0.9, [&](auto result) {
                if (auto* d = std::get_if<Display>(&result)) shared = *d;
            });
            if (!test::waitForQt([&] { return shared.has_value(); }, 10s)) return 3;

            // Fonts, and so the labels' boxes, need the application.
            const Annotation overWindow = label(0.15, 0.3, "onWindow", "#16a34a");
            const Annotation overDesktop = label(0.6, 0.75, "onDesktop", "#9333ea");
            const QPoint onWindow = insideLabel(overWindow);
            const QPoint onDesktop = insideLabel(overDesktop);
            // The probes rely on one label lying over the red window and the other over bare
            // desktop, so the test stops with code 6 if the layout puts them elsewhere.
            if (!otherWindow.contains(onWindow) || otherWindow.contains(onDesktop)) return 6;
            // Without Composite nothing beneath our windows can be had, so both label probes
            // expect grey. With Composite they expect what lies beneath: red on the window, and
            // the stripe at that x on the desktop.
            const struct {
                QPoint at;
                QRgb want;
            } wanted[] = {
                {{1000, 200}, backgroundAt(1000)},
                {{450, 350}, red},
                {onWindow, c.composite ? red : grey},
                {onDesktop, c.composite ? backgroundAt(onDesktop.x()) : grey},
            };

            AnnotationOverlay overlay(queue, &screenFor, windowing);
            overlay.show(*shared);
            overlay.view().add(overWindow);
            overlay.view().add(overDesktop);
            // Waits until the green label is really on screen, not just added to the view.
            if (!test::waitForQt([&] { return test::sameColour(test::grabScreen().pixel(onWindow), qRgb(0x16, 0xa3, 0x4a), 40); },
                                 10s)) {
                return 4;
            }
            // A mark drawn on the desktop once the drawings are up: the first frame that shows it was
            // grabbed with them up.
            ::Display* x = test::qtX11Display();
            GC gc = XCreateGC(x, DefaultRootWindow(x), 0, nullptr);
            XSetForeground(x, gc, 0xFFFFFF);
            // The square covers 1200..1259 by 20..79, so the probe at (1230, 50) lies inside it.
            XFillRectangle(x, DefaultRootWindow(x), gc, 1200, 20, 60, 60);
            XFreeGC(x, gc);
            XSync(x, False);
            QImage frame;
            std::size_t next = 0;
            // next keeps each sent message from being decoded twice. On a timeout, frame still
            // holds the last message decoded.
            const bool marked = test::waitForQt(
                [&] {
                    std::lock_guard guard(lock);
                    while (next < sent.size()) {
                        frame = decodeFrame(sent[next++]);
                        if (frame.width() == screenWidth && test::sameColour(frame.pixel(1230, 50), qRgb(255, 255, 255), 40)) {
                            return true;
                        }
                    }
                    return false;
                },
                10s);
            // Sent before the null check, so the parent always gets the marked line first.
            self.send("marked=" + std::to_string(marked));
            if (frame.isNull()) return 5;
            test::saveArtifact(frame, std::string("capture_with_overlay_") + (c.composite ? "composite" : "no_composite") +
                                          ".png");
            for (std::size_t i = 0; i < std::size(probes); ++i) {
                self.send(std::string(probes[i]) + "=" + colourCheck(frame, wanted[i].at, wanted[i].want));
            }
            capturer->stop();
            return 0;
        });
        ASSERT_TRUE(child.started());
        // The parent reads the lines in the order the child sent them: marked first, then one per
        // probe.
        EXPECT_EQ(child.readLine(), "marked=1") << c.what;
        for (const char* probe : probes) EXPECT_EQ(child.readLine(), std::string(probe) + "=1") << c.what;
        EXPECT_EQ(child.wait(), 0) << c.what;
    }
}

}  // namespace
}  // namespace ondrava
