/*
 * Watches the X server through XInput 2, on a connection and thread of its own, for raw key and
 * button presses that come from devices other than the server's XTEST devices, and reports them on
 * the main queue. open() connects and requires XInput 2.2, select() subscribes to device-hierarchy
 * changes and raw presses, refreshDevices() lists the XTEST slave ids, and start() runs
 * Thread::run. That loop drains Xlib's queue, then blocks in poll on the X socket and an eventfd.
 * Each counted press posts pressed(), which calls the onPress of every live Watch. Destruction
 * sets closing_, wakes the loop through the eventfd and joins it.
 */
#include "platform/x11/X11CustomerInput.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <utility>

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>

#include "app/session/AgentLog.h"
#include "platform/x11/X11ErrorHooks.h"

namespace ondrava {
namespace {

// Every client's XTest input comes from the XTEST slave device of a master; the server marks those devices
// with a property, and names them after their master.
bool isXTest(_XDisplay* display, Atom property, const XIDeviceInfo& device) {
    // A null device name counts as empty and falls through to the property check.
    const std::string_view name = device.name ? device.name : "";
    if (name.ends_with("XTEST pointer") || name.ends_with("XTEST keyboard")) return true;
    // A property atom of 0 means the server has no such atom yet, so the name is the only test.
    if (property == 0) return false;
    Atom type = 0;
    int format = 0;
    unsigned long items = 0, after = 0;
    unsigned char* data = nullptr;
    // Reads one 8-bit item from offset 0; the device counts as XTEST only when that item is
    // present and nonzero.
    const bool marked = XIGetProperty(display, device.deviceid, property, 0, 1, False, AnyPropertyType, &type, &format,
                                      &items, &after, &data) == Success &&
                        type != 0 && format == 8 && items == 1 && data && data[0] != 0;
    // The returned data is freed whatever the outcome.
    if (data) XFree(data);
    return marked;
}

void closeDisplay(_XDisplay* display) {
    XCloseDisplay(display);
    X11ErrorHooks::forget(display);
}

}  // namespace

struct X11CustomerInput::Watch {
    std::weak_ptr<X11CustomerInput> owner;
    std::function<void()> onPress;
    // By the time this destructor runs, this Watch's entry in watches_ has already expired, so
    // forget() removes it. If the input itself is gone, nothing happens.
    ~Watch() {
        if (auto input = owner.lock()) input->forget();
    }
};

// The watching thread's side: which devices are the server's XTEST devices, and the presses of the others.
struct X11CustomerInput::Thread {
    X11CustomerInput& self;
    std::weak_ptr<X11CustomerInput> weak;

    void run() {
        _XDisplay* display = self.display_;
        pollfd fds[2] = {{ConnectionNumber(display), POLLIN, 0}, {self.wakeFd_, POLLIN, 0}};
        while (!self.closing_ && !self.lost_) {
            // Events Xlib has already read into its buffer would not wake poll again, so they are
            // handled before blocking.
            while (!self.lost_ && XPending(display) > 0) {
                XEvent event;
                XNextEvent(display, &event);
                handle(event);
            }
            if (self.lost_) break;
            fds[0].revents = fds[1].revents = 0;
            // A failed poll, such as one interrupted by a signal, simply goes round again; the -1
            // timeout waits without limit.
            if (poll(fds, 2, -1) < 0) continue;
            if (fds[1].revents & POLLIN) {
                std::uint64_t count = 0;
                // Reading the non-blocking eventfd resets its counter, so the next poll blocks
                // again.
                [[maybe_unused]] const auto n = read(self.wakeFd_, &count, sizeof count);
            }
        }
    }

    void handle(XEvent& event) {
        XGenericEventCookie& cookie = event.xcookie;
        if (cookie.type != GenericEvent || cookie.extension != self.xiOpcode_) return;
        // The cookie's payload has to be fetched before use and is freed below.
        if (!XGetEventData(self.display_, &cookie)) return;
        if (cookie.evtype == XI_HierarchyChanged) {
            self.refreshDevices();
        } else if (cookie.evtype == XI_RawButtonPress || cookie.evtype == XI_RawKeyPress) {
            const auto* raw = static_cast<const XIRawEvent*>(cookie.data);
            const auto& xtest = self.xtestDevices_;
            // Presses are selected on master devices, but sourceid names the slave that produced
            // them, so injected XTEST input is skipped here.
            if (self.watching_ && std::ranges::find(xtest, raw->sourceid) == xtest.end()) tell();
        }
        XFreeEventData(self.display_, &cookie);
    }

    void tell() {
        // The weak pointer makes a press queued after the input is destroyed do nothing.
        self.queue_->post([weak = weak] {
            if (auto input = weak.lock()) input->pressed();
        });
    }
};

std::shared_ptr<X11CustomerInput> X11CustomerInput::open(std::shared_ptr<MainQueue> queue,
                                                         const std::string& displayName) {
    const char* const unsupported =
        "[điều khiển] Màn hình X không có XInput 2: chuột và bàn phím của anh/chị không tự ngắt thao tác của "
        "nhân viên; bấm Dừng trên thanh ở đầu màn hình để lấy lại.";
    // An empty name passes nullptr, which makes Xlib use DISPLAY.
    _XDisplay* display = XOpenDisplay(displayName.empty() ? nullptr : displayName.c_str());
    if (!display) {
        AgentLog::shared().add(unsupported);
        return nullptr;
    }
    int opcode = 0, event = 0, error = 0;
    // The client asks for 2.2, and the server writes back the version it supports. Anything below
    // 2.2 is refused.
    int major = 2, minor = 2;
    // 2.1 and later deliver raw events whatever grab is active, which is the whole point.
    if (!XQueryExtension(display, "XInputExtension", &opcode, &event, &error) ||
        XIQueryVersion(display, &major, &minor) != Success || major < 2 || (major == 2 && minor < 2)) {
        AgentLog::shared().add(unsupported);
        // No error hooks are registered yet, so a plain close is enough here.
        XCloseDisplay(display);
        return nullptr;
    }
    // weak_from_this needs the object to be owned by a shared_ptr.
    std::shared_ptr<X11CustomerInput> input(new X11CustomerInput(display, opcode, std::move(queue)));
    // Dropping the input here runs the destructor, which closes the display because no thread was
    // started.
    if (input->wakeFd_ < 0) {
        AgentLog::shared().add(unsupported);
        return nullptr;
    }
    // Devices are listed before the thread starts, so the thread finds xtestDevices_ already
    // filled.
    input->select();
    input->refreshDevices();
    input->start();
    return input;
}

// Selected from the start and for good, so that a press the server handles after watch() has returned is
// told, but told only while someone watches.
void X11CustomerInput::select() {
    unsigned char hierarchy[XIMaskLen(XI_LASTEVENT)] = {};
    XISetMask(hierarchy, XI_HierarchyChanged);
    unsigned char presses[XIMaskLen(XI_LASTEVENT)] = {};
    XISetMask(presses, XI_RawButtonPress);
    XISetMask(presses, XI_RawKeyPress);
    XIEventMask masks[2] = {{XIAllDevices, sizeof hierarchy, hierarchy},
                            {XIAllMasterDevices, sizeof presses, presses}};
    XISelectEvents(display_, DefaultRootWindow(display_), masks, 2);
    // Flushed so the selection reaches the server now, not with some later request.
    XFlush(display_);
}

void X11CustomerInput::refreshDevices() {
    // With only_if_exists set, this stays 0 until the atom exists, and it is tried again on each
    // refresh.
    if (xtestProperty_ == 0) xtestProperty_ = XInternAtom(display_, "XTEST Device", True);
    xtestDevices_.clear();
    int count = 0;
    XIDeviceInfo* devices = XIQueryDevice(display_, XIAllDevices, &count);
    for (int i = 0; i < count; ++i) {
        const XIDeviceInfo& d = devices[i];
        // XTEST devices are slaves, so masters are skipped.
        if (d.use == XIMasterPointer || d.use == XIMasterKeyboard) continue;
        if (isXTest(display_, xtestProperty_, d)) xtestDevices_.push_back(d.deviceid);
    }
    if (devices) XIFreeDeviceInfo(devices);
    X11ErrorHooks::takeError(display_);
}


X11CustomerInput::X11CustomerInput(_XDisplay* display, int xiOpcode, std::shared_ptr<MainQueue> queue)
    : display_(display), xiOpcode_(xiOpcode), queue_(std::move(queue)) {
    // Otherwise Xlib would end the whole process, from the watching thread, when the server goes away.
    X11ErrorHooks::survive(display_, &lost_);
    // Non-blocking, so the loop's read never stalls; -1 on failure is checked by open().
    wakeFd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
}

void X11CustomerInput::start() {
    // Closed on the thread that used it: Xlib cannot close a connection from another thread once it has
    // met the loss of the server there.
    thread_ = std::thread([this, weak = weak_from_this()] {
        Thread{*this, weak}.run();
        closeDisplay(display_);
    });
}

X11CustomerInput::~X11CustomerInput() {
    // Set before the wake, so the loop sees it once poll returns.
    closing_ = true;
    if (thread_.joinable()) {
        wake();
        thread_.join();
    } else {
        closeDisplay(display_);
    }
    if (wakeFd_ >= 0) close(wakeFd_);
}

std::shared_ptr<void> X11CustomerInput::watch(std::function<void()> onPress) {
    auto watch = std::make_shared<Watch>();
    watch->owner = weak_from_this();
    watch->onPress = std::move(onPress);
    // Only a weak reference is kept; the caller's handle decides how long the watch lives.
    watches_.push_back(watch);
    watching_ = true;
    return watch;
}

void X11CustomerInput::forget() {
    std::erase_if(watches_, [](const auto& weak) { return weak.expired(); });
    if (watches_.empty()) watching_ = false;
}

void X11CustomerInput::pressed() {
    // Works on a copy because an onPress callback may add or drop watches while the loop runs.
    const auto watches = watches_;
    for (const auto& weak : watches) {
        if (auto watch = weak.lock()) watch->onPress();
    }
}

void X11CustomerInput::wake() {
    const std::uint64_t one = 1;
    // Writing to the eventfd makes the thread's poll return.
    [[maybe_unused]] const auto n = write(wakeFd_, &one, sizeof one);
}

}  // namespace ondrava
