/*
 * Measures, for a benchmark, when the X server sees drawing by one painter connection and the
 * DAMAGE subtract request that follows it. The constructor opens a control connection and a data
 * connection and records CopyArea, PolyFillRectangle, NoOperation and DAMAGE Subtract requests
 * from all clients. It runs the blocking record loop on its own thread, which reports each request
 * to seen. The state seen writes is shared with drawings and tickAfter under lock_, and changed_
 * wakes any waiter. The destructor disables the context on the control connection so the loop
 * returns and the thread can be joined.
 */
#include "bench/CaptureTicks.h"

#include <X11/Xlib.h>
#include <X11/Xproto.h>
#include <X11/extensions/damagewire.h>
#include <X11/extensions/record.h>

namespace ondrava::bench {

CaptureTicks::CaptureTicks(const std::string& display, ::Display* painter) {
    control_ = XOpenDisplay(display.c_str());
    // Two connections are needed because XRecordEnableContext blocks on the one it records
    // through; the control connection creates the context and later disables it.
    data_ = XOpenDisplay(display.c_str());
    if (!control_ || !data_) return;
    int major = 0, minor = 0, event = 0, error = 0;
    if (!XRecordQueryVersion(control_, &major, &minor)) return;
    if (!XQueryExtension(control_, "DAMAGE", &damageMajor_, &event, &error)) return;

    XRecordRange* ranges[4] = {XRecordAllocRange(), XRecordAllocRange(), XRecordAllocRange(), XRecordAllocRange()};
    ranges[0]->core_requests = {X_CopyArea, X_CopyArea};
    ranges[1]->core_requests = {X_PolyFillRectangle, X_PolyFillRectangle};
    ranges[2]->core_requests = {X_NoOperation, X_NoOperation};
    ranges[3]->ext_requests.ext_major = {static_cast<unsigned char>(damageMajor_), static_cast<unsigned char>(damageMajor_)};
    ranges[3]->ext_requests.ext_minor = {X_DamageSubtract, X_DamageSubtract};
    XRecordClientSpec clients = XRecordAllClients;
    context_ = XRecordCreateContext(control_, 0, &clients, 1, ranges, 4);
    for (XRecordRange* range : ranges) XFree(range);
    if (!context_) return;
    XSync(control_, False);
    const auto intercepted = [](XPointer self, XRecordInterceptData* data) {
        reinterpret_cast<CaptureTicks*>(self)->seen(data->category, data->data_len > 0 ? data->data : nullptr,
                                                     data->id_base);
        XRecordFreeData(data);
    };
    running_ = true;
    thread_ = std::thread([this, intercepted] {
        XRecordEnableContext(data_, context_, intercepted, reinterpret_cast<XPointer>(this));
    });
    // Once recording runs, the painter makes itself known by a request nobody else sends.
    std::unique_lock guard(lock_);
    // The painter's NoOp is sent only after recording has started, since a request sent earlier
    // would not be recorded.
    changed_.wait_for(guard, std::chrono::seconds(5), [this] { return started_; });
    guard.unlock();
    XNoOp(painter);
    XSync(painter, False);
    guard.lock();
    changed_.wait_for(guard, std::chrono::seconds(5), [this] { return painterBase_.has_value(); });
    if (!painterBase_) running_ = false;
}

CaptureTicks::~CaptureTicks() {
    if (thread_.joinable()) {
        XRecordDisableContext(control_, context_);
        XSync(control_, False);
        thread_.join();
        XRecordFreeContext(control_, context_);
    }
    if (data_) XCloseDisplay(data_);
    if (control_) XCloseDisplay(control_);
}

void CaptureTicks::seen(int category, const unsigned char* request, unsigned long idBase) {
    const auto at = Clock::now();
    std::lock_guard guard(lock_);
    if (category == XRecordStartOfData) started_ = true;
    if (category != XRecordFromClient || request == nullptr) {
        changed_.notify_all();
        return;
    }
    // The first recorded NoOp identifies the painter by its client resource-id base, and from then
    // on drawing is counted only from that client.
    if (request[0] == X_NoOperation && !painterBase_) {
        painterBase_ = idBase;
    } else if (request[0] == X_CopyArea || request[0] == X_PolyFillRectangle) {
        if (idBase != painterBase_) return;
        ++drawings_;
        waitingForTick_ = true;
    } else if (request[0] == damageMajor_ && request[1] == X_DamageSubtract && waitingForTick_) {
        waitingForTick_ = false;
        ticks_[drawings_] = at;
    }
    changed_.notify_all();
}

std::uint64_t CaptureTicks::drawings() {
    std::lock_guard guard(lock_);
    return drawings_;
}

std::optional<CaptureTicks::Clock::time_point> CaptureTicks::tickAfter(std::uint64_t drawing,
                                                                      std::chrono::milliseconds timeout) {
    std::unique_lock guard(lock_);
    // Waits until a subtract has been stored for exactly this drawing count. A count passed over
    // because several drawings came before one subtract never gets an entry, so waiting for it
    // ends at the timeout.
    if (!changed_.wait_for(guard, timeout, [&] { return ticks_.count(drawing) > 0; })) return std::nullopt;
    return ticks_[drawing];
}

}  // namespace ondrava::bench
