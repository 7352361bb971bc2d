// The customer's own mouse on an X display: a second master pointer beside the one XTest clients (the
// agent) drive, so that a click of the customer's lands where it is aimed even while the staff member holds a
// button down on the first. Test thread only.
#pragma once

#include <string>

#include <QPoint>

typedef struct _XDisplay Display;

namespace ondrava::test {

class CustomerMouse {
public:
    explicit CustomerMouse(const std::string& display);
    ~CustomerMouse();
    CustomerMouse(const CustomerMouse&) = delete;
    CustomerMouse& operator=(const CustomerMouse&) = delete;

    // False when the display has no XInput 2 or would not add the pointer.
    bool ready() const { return device_ != nullptr; }
    // A left click at a point on the root window.
    void click(QPoint global);

private:
    ::Display* x_ = nullptr;
    int master_ = 0;          // the added master pointer
    void* device_ = nullptr;  // its XTest pointer, opened as an XInput device (an anonymous struct in Xlib)
};

}  // namespace ondrava::test
