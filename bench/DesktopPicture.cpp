/*
 * Renders a desktop-like test picture on the client side, uploads it into a server pixmap, and can
 * install that pixmap as the root window's wallpaper. desktopPicture fills an XImage pixel by
 * pixel, copies it into a new pixmap of the screen's size and returns that pixmap, which the
 * caller then owns. setWallpaper takes such a pixmap and shares no state with it beyond the
 * display connection.
 */
#include "bench/DesktopPicture.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace ondrava::bench {

unsigned long desktopPicture(::Display* display, int variant) {
    const Window root = DefaultRootWindow(display);
    const int screen = DefaultScreen(display);
    const int width = DisplayWidth(display, screen);
    const int height = DisplayHeight(display, screen);
    // Passing 0 for bytes_per_line lets Xlib work out the row stride from the width and the 32-bit
    // pad. The image starts without data, which is malloc'd next because XDestroyImage frees the
    // data together with the image.
    XImage* image = XCreateImage(display, DefaultVisual(display, screen), static_cast<unsigned>(DefaultDepth(display, screen)),
                                 ZPixmap, 0, nullptr, static_cast<unsigned>(width), static_cast<unsigned>(height), 32, 0);
    image->data = static_cast<char*>(std::malloc(static_cast<std::size_t>(image->bytes_per_line) * static_cast<std::size_t>(height)));
    std::uint32_t seed = 12345u + static_cast<std::uint32_t>(variant);
    // A linear congruential generator seeded per variant, so each variant gets its own repeatable
    // grain; the top 8 bits give 0 to 255, and the callers keep only the low 4 bits.
    const auto noise = [&seed] {
        seed = seed * 1664525u + 1013904223u;
        return seed >> 24;
    };
    // Shifting the pattern coordinates by 37 pixels per variant moves every wave and stripe, so
    // variant 1 differs from variant 0 in nearly every pixel.
    const int shift = variant * 37;
    for (int y = 0; y < height; ++y) {
        auto* row = reinterpret_cast<std::uint32_t*>(image->data + static_cast<std::ptrdiff_t>(y) * image->bytes_per_line);
        for (int x = 0; x < width; ++x) {
            const int sx = x + shift, sy = y + shift;
            std::uint32_t r, g, b;
            // The top-left 1200 by 900 pixels are smooth waves plus noise. The rest alternates in
            // 600 by 450 cells: for example, x 1300, y 100 gives 2 + 0, which is even, so that
            // cell holds text.
            if (x < 1200 && y < 900) {  // photo-like
                r = static_cast<std::uint32_t>(128 + 100 * std::sin(sx / 90.0) * std::cos(sy / 70.0)) + (noise() & 15);
                g = static_cast<std::uint32_t>(128 + 90 * std::sin((sx + sy) / 150.0)) + (noise() & 15);
                b = static_cast<std::uint32_t>(120 + 80 * std::cos(sy / 110.0)) + (noise() & 15);
            } else if ((x / 600 + y / 450) % 2 == 0) {  // panels of "text": dark strokes on light rows
                const bool line = (sy % 24) < 14 && ((sx * 7 + sy * 3) % 11) < 5 && (sx % 97) < 80;
                r = g = b = line ? 40 : 245;
            } else {  // flat window backgrounds and title bars
                const bool bar = (sy % 450) < 36;
                // Odd variants darken the flat background's red from 230 to 200.
                r = bar ? 60 : 230 - static_cast<std::uint32_t>(variant % 2) * 30;
                g = bar ? 90 : 232;
                b = bar ? 160 : 236;
            }
            // Clamps each channel to 255 and packs red, green and blue into the low 24 bits of the
            // pixel word.
            row[x] = (std::min(r, 255u) << 16) | (std::min(g, 255u) << 8) | std::min(b, 255u);
        }
    }
    const Pixmap picture = XCreatePixmap(display, root, static_cast<unsigned>(width), static_cast<unsigned>(height),
                                         static_cast<unsigned>(DefaultDepth(display, screen)));
    GC gc = XCreateGC(display, picture, 0, nullptr);
    // Uploads the whole image in one request, after which the client copy is no longer needed, so
    // the GC and the image with its malloc'd data are freed.
    XPutImage(display, picture, gc, image, 0, 0, 0, 0, static_cast<unsigned>(width), static_cast<unsigned>(height));
    XFreeGC(display, gc);
    XDestroyImage(image);
    return picture;
}

void setWallpaper(::Display* display, unsigned long picture) {
    const Window root = DefaultRootWindow(display);
    // Setting the root background and then clearing the root repaints it from the pixmap; the
    // property below publishes the same pixmap id for clients that read the wallpaper from
    // _XROOTPMAP_ID.
    XSetWindowBackgroundPixmap(display, root, picture);
    XClearWindow(display, root);
    // Copied into a Pixmap because format-32 property data is passed as an array of long-sized
    // values.
    const Pixmap id = picture;
    XChangeProperty(display, root, XInternAtom(display, "_XROOTPMAP_ID", False), XA_PIXMAP, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(&id), 1);
    // Waits until the server has processed every request, so the wallpaper shows before the call
    // returns.
    XSync(display, False);
}

}  // namespace ondrava::bench
