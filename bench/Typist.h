// Someone typing in an editor on a 2880x1800 screen at one key a call: the editor draws the new glyph,
// moves the caret and rewrites its status line ("Ln 12, Col 40"), as editors do on each key. Drawn on the
// root window. Use from the thread that owns the display connection.
#pragma once

typedef struct _XDisplay Display;
typedef struct _XGC* GC;

namespace ondrava::bench {

class Typist {
public:
    static constexpr int left = 1300, top = 960, width = 1200, height = 700, line = 28, glyph = 14;

    explicit Typist(::Display* display);
    ~Typist();
    Typist(const Typist&) = delete;
    Typist& operator=(const Typist&) = delete;

    // One key: drawn and synced with the X server.
    void type();

private:
    void fill(int x, int y, int w, int h, unsigned long rgb);

    ::Display* display_;
    GC gc_;
    int column_ = 0, row_ = 0;
};

}  // namespace ondrava::bench
