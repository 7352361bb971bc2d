/*
 * Paints a mock editor on the root window: the constructor fills a white text area over a grey
 * status strip, and each type() wipes the caret's cell, strokes a glyph, moves on a cell, redraws
 * the caret and repaints the strip's marks. Each call ends with XSync, so the server has drawn
 * everything before it returns.
 */
#include "bench/Typist.h"

#include <X11/Xlib.h>

namespace ondrava::bench {

Typist::Typist(::Display* display) : display_(display), gc_(XCreateGC(display, DefaultRootWindow(display), 0, nullptr)) {
    fill(left, top, width, height + line, 0xFFFFFF);
    fill(left, top + height, width, line, 0xE8E8E8);
    XSync(display_, False);
}

Typist::~Typist() { XFreeGC(display_, gc_); }

void Typist::type() {
    const int x = left + 8 + column_ * glyph, y = top + 4 + row_ * line;
    fill(x, y, glyph, line - 4, 0xFFFFFF);  // the caret that stood here goes
    // A glyph: a few strokes that differ from key to key.
    const int shape = (column_ * 7 + row_ * 3) % 5;
    // Shape 0 leaves only this left stem, and each higher value adds one bar: column 1 on row 0
    // gives 7 % 5 = 2, so a stem, a top bar and a right stem.
    fill(x + 2, y + 6, 2, 16, 0x202020);
    if (shape > 0) fill(x + 2, y + 6, 9, 2, 0x202020);
    if (shape > 1) fill(x + 9, y + 6, 2, 16, 0x202020);
    if (shape > 2) fill(x + 2, y + 13, 9, 2, 0x202020);
    if (shape > 3) fill(x + 2, y + 20, 9, 2, 0x202020);
    // Column 84 ends a row: 85 * 14 + 16 = 1206 > 1200, so 85 glyphs fit; 700 / 28 gives 25 rows,
    // and after the last the text area is cleared, the status strip kept.
    if (++column_ * glyph + 16 > width) {
        column_ = 0;
        row_ = (row_ + 1) % (height / line);
        if (row_ == 0) fill(left, top, width, height, 0xFFFFFF);
    }
    fill(left + 8 + column_ * glyph, top + 4 + row_ * line, 2, line - 4, 0x000000);  // the caret
    // The status line: its text redrawn in place.
    fill(left + width - 200, top + height + 4, 190, line - 8, 0xE8E8E8);
    for (int i = 0; i < 11; ++i) {
        if ((column_ + row_ + i) % 3 != 0) fill(left + width - 196 + i * 16, top + height + 8, 10, 14, 0x505050);
    }
    XSync(display_, False);
}

void Typist::fill(int x, int y, int w, int h, unsigned long rgb) {
    XSetForeground(display_, gc_, rgb);
    XFillRectangle(display_, DefaultRootWindow(display_), gc_, x, y, static_cast<unsigned>(w), static_cast<unsigned>(h));
}

}  // namespace ondrava::bench
