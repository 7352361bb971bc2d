#include <cstdint>
#include <memory>
#include <string>
#include <variant>
#include <vector>

// gtest first: Xlib's macros (None, Bool) would break its headers.
#include <gtest/gtest.h>

#include <X11/Xlib.h>

#include "platform/x11/X11CaptureConnection.h"
#include "platform/x11/X11CaptureGrabber.h"
#include "support/XvfbServer.h"

namespace ondrava {
namespace {

std::uint32_t pixelAt(const X11CaptureGrabber& grabber, std::int64_t x, std::int64_t y) {
    const auto* p = grabber.pixels() + y * grabber.stride() + x * 4;
    return static_cast<std::uint32_t>(p[0] | p[1] << 8 | p[2] << 16);
}

// Rows read again land where they belong, of an area away from the origin too, and every other row keeps
// what the last whole read saw, through shared memory and without it.
TEST(CaptureGrabberX11, RowsReadAgainLandInPlaceAndTheRestStays) {
    for (const bool shm : {true, false}) {
        const char* how = shm ? "shared memory" : "without shared memory";
        test::XvfbServer xvfb("900x700x24", shm ? std::vector<std::string>{} : std::vector<std::string>{"-extension", "MIT-SHM"});
        ASSERT_TRUE(xvfb.running()) << how;
        ::Display* painter = XOpenDisplay(xvfb.display().c_str());
        ASSERT_NE(painter, nullptr);
        const Window root = DefaultRootWindow(painter);
        GC gc = XCreateGC(painter, root, 0, nullptr);
        const auto fill = [&](int x, int y, int w, int h, unsigned long rgb) {
            XSetForeground(painter, gc, rgb);
            XFillRectangle(painter, root, gc, x, y, static_cast<unsigned>(w), static_cast<unsigned>(h));
            XSync(painter, False);
        };
        fill(0, 0, 900, 700, 0x202020);
        auto opened = X11CaptureConnection::open(xvfb.display());
        ASSERT_TRUE(std::holds_alternative<std::shared_ptr<X11CaptureConnection>>(opened)) << how;
        auto connection = std::get<std::shared_ptr<X11CaptureConnection>>(opened);
        // The area starts at (100, 50) of the root.
        X11CaptureGrabber grabber(*connection, 600, 400);
        ASSERT_TRUE(grabber.valid()) << how;
        ASSERT_TRUE(grabber.grab(100, 50)) << how;

        fill(100, 150, 600, 20, 0xFF0000);  // the area's rows 100..119, read again
        fill(100, 350, 600, 20, 0x00FF00);  // rows 300..319, not read again
        ASSERT_TRUE(grabber.grabRows(100, 50, 95, 125)) << how;
        EXPECT_EQ(pixelAt(grabber, 10, 100), 0xFF0000u) << how;
        EXPECT_EQ(pixelAt(grabber, 599, 119), 0xFF0000u) << how;
        EXPECT_EQ(pixelAt(grabber, 10, 99), 0x202020u) << how;
        EXPECT_EQ(pixelAt(grabber, 10, 120), 0x202020u) << how;
        EXPECT_EQ(pixelAt(grabber, 10, 305), 0x202020u) << how << ": a row not read again changed";
        // Bands past the area's edges are cut to it.
        fill(100, 440, 600, 10, 0x0000FF);
        EXPECT_TRUE(grabber.grabRows(100, 50, 380, 900)) << how;
        EXPECT_EQ(pixelAt(grabber, 300, 399), 0x0000FFu) << how;
        EXPECT_TRUE(grabber.grabRows(100, 50, -20, 0)) << how;
        XFreeGC(painter, gc);
        XCloseDisplay(painter);
    }
}

}  // namespace
}  // namespace ondrava
