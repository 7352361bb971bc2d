// The customer's own mouse and keyboard on a nested X server (XServerKind::nested): XTest on the outer
// server moves, presses and types over the nested server's window, and the nested server takes that in
// through its own input devices, as it would a person's. Nothing here goes through the nested server's XTEST
// devices. Test thread only.
#pragma once

#include <QPoint>

#include "support/XvfbServer.h"

typedef struct _XDisplay Display;

namespace ondrava::test {

class CustomersHands {
public:
    explicit CustomersHands(const XvfbServer& nested);
    ~CustomersHands();
    CustomersHands(const CustomersHands&) = delete;
    CustomersHands& operator=(const CustomersHands&) = delete;

    // False when the server is not nested or its window was not found on the outer server.
    bool ready() const { return outer_ != nullptr; }
    // Points are on the nested server's root window.
    void moveTo(QPoint point);
    void press(unsigned button = 1);
    void release(unsigned button = 1);
    void click(QPoint point, unsigned button = 1);
    void key(unsigned long keysym);

private:
    void sync();

    ::Display* outer_ = nullptr;
    QPoint origin_;  // the nested root's top-left corner on the outer root
};

}  // namespace ondrava::test
