#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <variant>
#include <vector>

// Before Qt's headers, whose emit macro would break the capture pipeline's.
#include "platform/x11/X11CaptureSetup.h"

#include <QByteArray>
#include <QImage>
#include <QPainter>
#include <QRegion>

#include <gtest/gtest.h>

#include "agent_core/annotations/Annotation.h"
#include "agent_core/screen/FrameCodec.h"
#include "annotations/AnnotationBuilder.h"
#include "app/annotations/AnnotationOverlay.h"
#include "app/annotations/AnnotationPainter.h"
#include "app/base/QtMainQueue.h"
#include "app/control/ScreenFor.h"
#include "app/screen/SplicingJpegEncoder.h"
#include "app/ui/StopBar.h"
#include "platform/x11/X11DesktopWindowing.h"
#include "support/CompositingManager.h"
#include "support/XvfbServer.h"

#include "ForkedChild.h"
#include "UiTestKit.h"

// After Qt's headers, which Xlib's macros would break.
#include <X11/Xatom.h>
#include <X11/extensions/shape.h>

namespace ondrava {
namespace {

using namespace std::chrono_literals;

constexpr int screenWidth = 1280;
constexpr int screenHeight = 800;
constexpr unsigned long stripeA = 0x3070A0;
constexpr unsigned long stripeB = 0xB0B060;
constexpr unsigned long blue = 0x2050C0;
constexpr unsigned long yellow = 0xF0E020;
constexpr unsigned long green = 0x30B040;
constexpr unsigned long orange = 0xE08020;
const QRect bordered(80, 140, 420, 260);  // inside its 2-pixel border
const QRect overlapping(380, 330, 460, 260);
const QRect shapedBox(720, 120, 300, 300);  // a cross: the box's corners show what lies beneath
const QRect marker(1180, 700, 60, 60);
constexpr double quality = 0.85;
constexpr int tolerance = 12;             // per channel
constexpr int edgeTolerance = 48;         // at our windows' edges, before JPEG
constexpr double allowedFraction = 0.0005;  // of the screen's pixels beyond it: the pointer, say

// Another client's desktop as a desktop setter and a few applications leave it: a published striped
// wallpaper, a window with a border, one overlapping it, and a shaped window.
class TestDesktop {
public:
    explicit TestDesktop(const std::string& display) : display_(XOpenDisplay(display.c_str())) {
        if (!display_) return;
        const Window root = DefaultRootWindow(display_);
        const Pixmap wallpaper = XCreatePixmap(display_, root, screenWidth, screenHeight,
                                               static_cast<unsigned>(DefaultDepth(display_, 0)));
        GC gc = XCreateGC(display_, wallpaper, 0, nullptr);
        for (int x = 0; x < screenWidth; x += 80) {
            XSetForeground(display_, gc, x % 160 == 0 ? stripeA : stripeB);
            XFillRectangle(display_, wallpaper, gc, x, 0, 80, screenHeight);
        }
        XFreeGC(display_, gc);
        XChangeProperty(display_, root, XInternAtom(display_, "_XROOTPMAP_ID", False), XA_PIXMAP, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(&wallpaper), 1);
        XSetWindowBackgroundPixmap(display_, root, wallpaper);
        XClearWindow(display_, root);
        // The wallpaper must outlive this connection's resources being freed at its close.
        XSetCloseDownMode(display_, RetainPermanent);

        window(bordered, blue, 2);
        window(overlapping, orange, 0);
        const Window shaped = window(shapedBox, green, 0);
        XRectangle cross[] = {{100, 0, 100, 300}, {0, 100, 300, 100}};
        XShapeCombineRectangles(display_, shaped, ShapeBounding, 0, 0, cross, 2, ShapeSet, Unsorted);
        XSync(display_, False);
    }
    ~TestDesktop() {
        if (display_) XCloseDisplay(display_);
    }
    TestDesktop(const TestDesktop&) = delete;
    TestDesktop& operator=(const TestDesktop&) = delete;
    bool ok() const { return display_ != nullptr; }

private:
    Window window(const QRect& inside, unsigned long colour, unsigned border) {
        XSetWindowAttributes attributes{};
        attributes.background_pixel = colour;
        attributes.border_pixel = yellow;
        attributes.override_redirect = True;
        const Window w = XCreateWindow(display_, DefaultRootWindow(display_), inside.x() - static_cast<int>(border),
                                       inside.y() - static_cast<int>(border), static_cast<unsigned>(inside.width()),
                                       static_cast<unsigned>(inside.height()), border, CopyFromParent, InputOutput,
                                       CopyFromParent, CWBackPixel | CWBorderPixel | CWOverrideRedirect, &attributes);
        XMapRaised(display_, w);
        return w;
    }

    ::Display* display_;
};

Annotation label(double x, double y, std::string id, std::string color) {
    return test::annotation(Annotation::Kind::label, {{x, y}}, std::move(id), 0, false, "Bấm vào đây", std::move(color));
}

// Whether a picture of the screen shows the test desktop's windows painted.
bool painted(const QImage& screen) {
    return test::sameColour(screen.pixel(bordered.center()), QColor::fromRgb(blue).rgb(), 8) &&
           test::sameColour(screen.pixel(shapedBox.center()), QColor::fromRgb(green).rgb(), 8) &&
           test::sameColour(screen.pixel(overlapping.bottomRight() - QPoint(5, 5)), QColor::fromRgb(orange).rgb(), 8);
}

// A picture of the screen once it has held still for a moment with `ready` true of it (a compositing manager
// may add shadows a little after the windows); null when it never does.
QImage stillScreen(const std::function<bool(const QImage&)>& ready) {
    QImage last, still;
    auto since = std::chrono::steady_clock::now();
    test::waitForQt(
        [&] {
            const QImage now = test::grabScreen();
            if (!ready(now) || now != last) {
                last = ready(now) ? now : QImage();
                since = std::chrono::steady_clock::now();
                return false;
            }
            if (std::chrono::steady_clock::now() - since < 300ms) return false;
            still = now;
            return true;
        },
        20s);
    return still;
}

QRect boxOf(const Annotation& a) {
    return AnnotationPainter::labelBox(a, QSizeF(screenWidth, screenHeight)).toAlignedRect();
}

QImage decodeFrame(const std::string& message) {
    const auto read = FrameCodec::read(message);
    if (!read) return {};
    return QImage::fromData(QByteArray::fromRawData(message.data() + read->jpegOffset,
                                                    static_cast<qsizetype>(message.size() - read->jpegOffset)),
                            "JPG")
        .convertToFormat(QImage::Format_RGB32);
}

// The test desktop as its clients drew it, before any compositing manager's shadows.
QImage plainDesktop() {
    QImage image(screenWidth, screenHeight, QImage::Format_RGB32);
    QPainter painter(&image);
    for (int x = 0; x < screenWidth; x += 80) {
        painter.fillRect(x, 0, 80, screenHeight, QColor::fromRgb(x % 160 == 0 ? stripeA : stripeB));
    }
    painter.fillRect(bordered.adjusted(-2, -2, 2, 2), QColor::fromRgb(yellow));
    painter.fillRect(bordered, QColor::fromRgb(blue));
    painter.fillRect(overlapping, QColor::fromRgb(orange));
    painter.fillRect(shapedBox.adjusted(100, 0, -100, 0), QColor::fromRgb(green));
    painter.fillRect(shapedBox.adjusted(0, 100, 0, -100), QColor::fromRgb(green));
    painter.fillRect(marker, Qt::white);
    return image;
}

// A picture as the share's JPEG encoder leaves it, so that only what the capture changed differs.
QImage throughJpeg(const QImage& image) {
    SplicingJpegEncoder encoder;
    const auto jpeg = encoder.encode({image.constBits(), image.width(), image.height(), image.bytesPerLine()}, quality);
    if (!jpeg) return {};
    return QImage::fromData(QByteArray::fromRawData(jpeg->data(), static_cast<qsizetype>(jpeg->size())), "JPG")
        .convertToFormat(QImage::Format_RGB32);
}

struct Comparison {
    double fraction = 1;
    QImage marked;  // the frame, its differing pixels in magenta
};

// The frame against what the customer sees: outside our windows the screen as it is, inside them the
// desktop as its clients drew it (under a compositing manager the shadows it casts there come from no
// window and cannot be had). Both go through the share's encoder, so that only what the capture changed
// differs; where antialiased edges of ours meet the desktop the pictures themselves will do as well.
Comparison compare(const QImage& frame, const QImage& shown, const QImage& beneath, const QRegion& ours) {
    const QImage plain = plainDesktop();
    QImage expected = shown.copy();
    if (!ours.isEmpty()) {  // an empty clip would clip nothing
        QPainter painter(&expected);
        painter.setClipRegion(ours);
        painter.drawImage(0, 0, plain);
    }
    expected = throughJpeg(expected);
    Comparison result;
    result.marked = frame.copy();
    QRegion edges;
    for (const QRect& r : ours) edges += QRegion(r.adjusted(-3, -3, 3, 3)) - QRegion(r.adjusted(3, 3, -3, -3));
    std::int64_t differing = 0;
    for (int y = 0; y < frame.height(); ++y) {
        for (int x = 0; x < frame.width(); ++x) {
            const QPoint p(x, y);
            const QRgb got = frame.pixel(p);
            bool ok = test::sameColour(got, expected.pixel(p), tolerance);
            if (!ok && edges.contains(p)) {
                ok = test::sameColour(got, shown.pixel(p), edgeTolerance) ||
                     test::sameColour(got, beneath.pixel(p), edgeTolerance) ||
                     test::sameColour(got, plain.pixel(p), edgeTolerance);
            }
            if (!ok) {
                ++differing;
                result.marked.setPixel(p, qRgb(0xFF, 0, 0xFF));
            }
        }
    }
    result.fraction = static_cast<double>(differing) / (frame.width() * frame.height());
    return result;
}

// A desktop with borders, a shaped window and (under the compositing manager) shadows, with or without our
// stop bar and annotation overlay over it, labels across a window's border and a shaped window's empty
// corner: the frames show the desktop as the customer sees it, and what lies beneath our windows inside them.
TEST(CaptureCompositorX11, FramesShowWhatTheCustomerSeesBesideAndBeneathOurWindows) {
    struct Case {
        const char* name;
        bool compositor;
        bool ours;
    };
    for (const auto& c : {Case{"no_compositor", false, true}, Case{"picom", true, true},
                          Case{"no_compositor_desktop_only", false, false}, Case{"picom_desktop_only", true, false}}) {
        test::XvfbServer server("1280x800x24");
        ASSERT_TRUE(server.running()) << c.name;
        ASSERT_EQ(server.run({"xrandr", "--setmonitor", "Main", "1280/338x800/211+0+0", "none"}), 0);
        std::optional<test::CompositingManager> compositor;
        if (c.compositor) {
            compositor.emplace(server.display());
            ASSERT_TRUE(compositor->running());
        }
        TestDesktop desktop(server.display());
        ASSERT_TRUE(desktop.ok());

        test::ForkedChild child([&](test::ForkedChild& self) {
            auto app = test::startQtOn(server.display());
            auto queue = std::make_shared<QtMainQueue>();
            auto windowing = X11DesktopWindowing::open();
            if (!windowing || windowing->compositing() != c.compositor) return 2;
            ::Display* x = test::qtX11Display();
            // The pointer away from everything compared, as the root's picture does not show it.
            XTestFakeMotionEvent(x, -1, screenWidth - 2, screenHeight - 2, CurrentTime);

            const QImage beneath = stillScreen(painted);
            if (beneath.isNull()) return 3;

            auto capturer = makeX11ScreenCapturer(queue, server.display());
            std::mutex lock;
            std::vector<std::string> sent;
            capturer->setSend([&](std::string message) {
                std::lock_guard guard(lock);
                sent.push_back(std::move(message));
                return true;
            });
            std::optional<Display> shared;
            capturer->start(0, 5, screenWidth, quality, [&](auto result) {
                if (auto* d = std::get_if<Display>(&result)) shared = *d;
            });
            if (!test::waitForQt([&] { return shared.has_value(); }, 10s)) return 4;

            // One label across the bordered window's left edge, one across the shaped window's empty corner.
            const Annotation acrossBorder = label(0.04, 0.45, "border", "#16a34a");
            const Annotation acrossShape = label(0.57, 0.17, "shape", "#c026d3");
            const QRect borderBox = boxOf(acrossBorder);
            const QRect shapeBox = boxOf(acrossShape);
            if (!(borderBox.left() < bordered.left() - 2 && borderBox.right() > bordered.left() + 10) ||
                !(shapeBox.left() < shapedBox.left() + 100 && shapeBox.right() > shapedBox.left() + 110 &&
                  shapeBox.bottom() < shapedBox.top() + 100)) {
                return 5;
            }
            StopBar bar(&screenFor, windowing);
            AnnotationOverlay overlay(queue, &screenFor, windowing);
            QRegion ours;
            if (c.ours) {
                bar.show(*shared, "Lan đang xem màn hình");
                overlay.show(*shared);
                overlay.view().add(acrossBorder);
                overlay.view().add(acrossShape);
            }
            const auto ourWindowsUp = [&] {
                const QImage screen = test::grabScreen();
                return test::sameColour(screen.pixel(borderBox.left() + 5, borderBox.center().y()), qRgb(0x16, 0xa3, 0x4a), 40) &&
                       test::sameColour(screen.pixel(shapeBox.left() + 5, shapeBox.center().y()), qRgb(0xc0, 0x26, 0xd3), 40) &&
                       painted(screen);  // a freshly mapped overlay is shown opaque for a moment under picom
            };
            if (c.ours) {
                if (!test::waitForQt(ourWindowsUp, 20s) || !test::shownOnScreen(*bar.panel())) return 6;
                ours = QRegion(bar.panel()->frameGeometry()) + borderBox + shapeBox;
            }

            // A window mapped once ours are up, and turned white once the screen holds still with it: the
            // first frame that shows it white was grabbed with everything in place.
            XSetWindowAttributes attributes{};
            attributes.background_pixel = 0x808080;
            attributes.override_redirect = True;
            const Window mark = XCreateWindow(x, DefaultRootWindow(x), marker.x(), marker.y(), marker.width(),
                                              marker.height(), 0, CopyFromParent, InputOutput, CopyFromParent,
                                              CWBackPixel | CWOverrideRedirect, &attributes);
            XMapRaised(x, mark);
            const auto markIs = [&](QRgb colour) {
                return [&, colour](const QImage& screen) { return screen.pixel(marker.center()) == colour; };
            };
            if (stillScreen(markIs(qRgb(0x80, 0x80, 0x80))).isNull()) return 7;
            XSetWindowBackground(x, mark, 0xFFFFFF);
            XClearWindow(x, mark);
            const QImage shown = stillScreen(markIs(qRgb(0xFF, 0xFF, 0xFF)));
            if (shown.isNull()) return 7;
            QImage frame;
            std::size_t next = 0;
            const bool marked = test::waitForQt(
                [&] {
                    std::lock_guard guard(lock);
                    while (next < sent.size()) {
                        frame = decodeFrame(sent[next++]);
                        if (frame.width() == screenWidth &&
                            test::sameColour(frame.pixel(marker.center()), qRgb(255, 255, 255), 40)) {
                            return true;
                        }
                    }
                    return false;
                },
                20s);
            capturer->stop();
            self.send("marked=" + std::to_string(marked));
            if (!marked) return 8;

            const Comparison result = compare(frame, shown, beneath, ours);
            const std::string prefix = std::string("capture_compositor_") + c.name;
            test::saveArtifact(frame, prefix + "_frame.png");
            test::saveArtifact(shown, prefix + "_screen.png");
            test::saveArtifact(beneath, prefix + "_beneath.png");
            test::saveArtifact(result.marked, prefix + "_differences.png");
            std::ostringstream line;
            line << "differing=" << result.fraction;
            self.send(line.str());
            return 0;
        });
        ASSERT_TRUE(child.started());
        EXPECT_EQ(child.readLine(60s), "marked=1") << c.name;
        const auto differing = child.readLine(60s);
        ASSERT_TRUE(differing.has_value()) << c.name;
        std::printf("[compositor] %s: %s of the pixels differ from the screen\n", c.name, differing->c_str());
        std::fflush(stdout);
        EXPECT_LT(std::stod(differing->substr(differing->find('=') + 1)), allowedFraction) << c.name;
        EXPECT_EQ(child.wait(), 0) << c.name;
    }
}

// Under a compositing manager that fades windows out, as desktops usually do, the screen still shows our
// stop bar and drawings for a moment after they were hidden: no frame of that moment shows them.
TEST(CaptureCompositorX11, OurWindowsFadingOutNeverShowInTheFrames) {
    test::XvfbServer server("1280x800x24");
    ASSERT_TRUE(server.running());
    ASSERT_EQ(server.run({"xrandr", "--setmonitor", "Main", "1280/338x800/211+0+0", "none"}), 0);
    test::CompositingManager compositor(server.display(), true);
    ASSERT_TRUE(compositor.running());
    TestDesktop desktop(server.display());
    ASSERT_TRUE(desktop.ok());

    test::ForkedChild child([&](test::ForkedChild& self) {
        auto app = test::startQtOn(server.display());
        auto queue = std::make_shared<QtMainQueue>();
        auto windowing = X11DesktopWindowing::open();
        if (!windowing) return 2;
        const QImage beneath = stillScreen(painted);
        if (beneath.isNull()) return 6;
        auto capturer = makeX11ScreenCapturer(queue, server.display());
        std::mutex lock;
        std::vector<std::string> sent;
        capturer->setSend([&](std::string message) {
            std::lock_guard guard(lock);
            sent.push_back(std::move(message));
            return true;
        });
        std::optional<Display> shared;
        capturer->start(0, 20, screenWidth, quality, [&](auto result) {
            if (auto* d = std::get_if<Display>(&result)) shared = *d;
        });
        if (!test::waitForQt([&] { return shared.has_value(); }, 10s)) return 3;

        const Annotation drawing = label(0.3, 0.7, "gone", "#dc2626");
        const QRect drawingBox = boxOf(drawing);
        StopBar bar(&screenFor, windowing);
        bar.show(*shared, "Lan đang xem màn hình");
        AnnotationOverlay overlay(queue, &screenFor, windowing);
        overlay.show(*shared);
        overlay.view().add(drawing);
        const QPoint inBar = bar.panel()->frameGeometry().center() - QPoint(120, 0);
        const QPoint inDrawing(drawingBox.left() + 5, drawingBox.center().y());
        const auto barDark = [&](const QImage& image) { return qGray(image.pixel(inBar)) < 60; };
        const auto drawingRed = [&](const QImage& image) {
            return test::sameColour(image.pixel(inDrawing), qRgb(0xdc, 0x26, 0x26), 40);
        };
        if (!test::waitForQt(
                [&] {
                    const QImage s = test::grabScreen();
                    return barDark(s) && drawingRed(s) && painted(s);
                },
                20s)) {
            return 4;
        }
        const auto asBeneath = [&](const QImage& image, int within) {
            return test::sameColour(image.pixel(inBar), beneath.pixel(inBar), within) &&
                   test::sameColour(image.pixel(inDrawing), beneath.pixel(inDrawing), within);
        };
        ::Display* x = test::qtX11Display();
        const auto showMark = [&](const QRect& at) {
            XSetWindowAttributes attributes{};
            attributes.background_pixel = 0xFFFFFF;
            attributes.override_redirect = True;
            XMapRaised(x, XCreateWindow(x, DefaultRootWindow(x), at.x(), at.y(), static_cast<unsigned>(at.width()),
                                        static_cast<unsigned>(at.height()), 0, CopyFromParent, InputOutput,
                                        CopyFromParent, CWBackPixel | CWOverrideRedirect, &attributes));
        };
        // The frames looked at lie between two marks on the desktop: the first shown while our windows
        // are up and settled, the second once the screen shows them no more.
        std::size_t next = 0;
        const auto frameShows = [&](const QRect& mark) {
            return test::waitForQt(
                [&] {
                    std::lock_guard guard(lock);
                    while (next < sent.size()) {
                        const QImage frame = decodeFrame(sent[next++]);
                        if (frame.width() == screenWidth &&
                            test::sameColour(frame.pixel(mark.center()), qRgb(255, 255, 255), 40)) {
                            return true;
                        }
                    }
                    return false;
                },
                20s);
        };
        const QRect before(0, 700, 40, 40);
        showMark(before);
        if (!frameShows(before)) return 5;

        bar.hide();
        overlay.hide();
        int fadingScreens = 0;
        if (!test::waitForQt(
                [&] {
                    const bool showing = !asBeneath(test::grabScreen(), 8);
                    fadingScreens += showing ? 1 : 0;
                    return !showing;
                },
                20s)) {
            return 7;
        }
        showMark(marker);
        int frames = 0, showingOurs = 0;
        QImage shownFrame;
        const bool marked = test::waitForQt(
            [&] {
                std::lock_guard guard(lock);
                while (next < sent.size()) {
                    const QImage frame = decodeFrame(sent[next++]);
                    if (frame.width() != screenWidth) continue;
                    ++frames;
                    if (!asBeneath(frame, 40)) {
                        ++showingOurs;
                        shownFrame = frame;
                    }
                    if (test::sameColour(frame.pixel(marker.center()), qRgb(255, 255, 255), 40)) return true;
                }
                return false;
            },
            20s);
        capturer->stop();
        if (!shownFrame.isNull()) test::saveArtifact(shownFrame, "capture_compositor_fading_frame.png");
        self.send("marked=" + std::to_string(marked));
        self.send("fading=" + std::to_string(fadingScreens > 0));
        self.send("showing=" + std::to_string(showingOurs) + " of " + std::to_string(frames));
        return 0;
    });
    ASSERT_TRUE(child.started());
    EXPECT_EQ(child.readLine(60s), "marked=1");
    // The screen did show them fading out, so there was something to leave out.
    EXPECT_EQ(child.readLine(60s), "fading=1");
    const auto showing = child.readLine(60s);
    ASSERT_TRUE(showing.has_value());
    EXPECT_TRUE(showing->starts_with("showing=0 of ")) << *showing;
    EXPECT_EQ(child.wait(), 0);
}

}  // namespace
}  // namespace ondrava
