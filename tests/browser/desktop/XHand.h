// The customer's hand and eyes on an X display: finds top-level windows by title, clicks and types
// through XTest, and reads back what the screen shows. Owns its own X connection; one thread only.
#pragma once

#include <optional>
#include <string>

#include <QImage>
#include <QRect>

typedef struct _XDisplay Display;

namespace ondrava::test {

class XHand {
public:
    explicit XHand(const char* display);
    ~XHand();
    XHand(const XHand&) = delete;
    XHand& operator=(const XHand&) = delete;

    bool open() const { return x_ != nullptr; }
    // The frame of a viewable top-level window whose _NET_WM_NAME is exactly `title`.
    std::optional<QRect> window(const std::string& title);
    void click(int x, int y, unsigned button = 1);
    // Printable ASCII only; "\n" presses Return.
    void type(const std::string& ascii);
    // The title of the top-level window that has the keyboard, or empty.
    std::string focusTitle();
    // The whole root window, every window and overlay included.
    QImage screen();

private:
    ::Display* x_ = nullptr;
};

}  // namespace ondrava::test
