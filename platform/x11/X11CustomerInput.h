// Tells the customer's own presses from the agent's posted input through XInput 2's raw events, which name
// the device each press came from and reach the root window whatever grab is active: a press whose source
// is not an XTEST device is the customer's. Made with open(), which waits on the X server once, on the
// calling thread; from then on it reads on an X connection and a thread of its own, and everything else runs
// on the main thread without waiting on the server. Shared by whoever watches; its thread ends with it.
#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/base/MainQueue.h"
#include "app/control/CustomerInput.h"

struct _XDisplay;

namespace ondrava {

class X11CustomerInput final : public CustomerInput, public std::enable_shared_from_this<X11CustomerInput> {
public:
    // Null, with a log line, when the X display cannot be opened or lacks XInput 2.2. An empty name means
    // the DISPLAY of the environment.
    static std::shared_ptr<X11CustomerInput> open(std::shared_ptr<MainQueue> queue, const std::string& displayName = {});
    ~X11CustomerInput() override;
    X11CustomerInput(const X11CustomerInput&) = delete;
    X11CustomerInput& operator=(const X11CustomerInput&) = delete;

    std::shared_ptr<void> watch(std::function<void()> onPress) override;

private:
    struct Watch;
    struct Thread;

    X11CustomerInput(_XDisplay* display, int xiOpcode, std::shared_ptr<MainQueue> queue);
    // Before the thread starts, and then on it.
    void select();
    void refreshDevices();
    void start();
    void forget();
    void pressed();
    // Wakes the thread to close.
    void wake();

    _XDisplay* display_;
    const int xiOpcode_;
    std::shared_ptr<MainQueue> queue_;
    // The server's XTEST devices; the thread's once it runs.
    std::vector<int> xtestDevices_;
    unsigned long xtestProperty_ = 0;
    std::vector<std::weak_ptr<Watch>> watches_;
    int wakeFd_ = -1;
    // Some watch is held: presses are told.
    std::atomic<bool> watching_ = false;
    std::atomic<bool> closing_ = false;
    std::atomic<bool> lost_ = false;
    std::thread thread_;
};

}  // namespace ondrava
