/*
 * Records a display's input events through the RECORD extension over two connections. control_
 * creates, disables and frees the context; data_ is given to XRecordEnableContextAsync and from
 * then on carries only the recorded data. received appends each event to events_, and drain runs
 * the replies waiting on data_ through it, so every reader drains first to see events up to now.
 * Teardown disables the context, drains the last events, frees the context and closes both
 * connections.
 */
#include "support/RecordingXClient.h"

#include <utility>

#include <X11/Xlib.h>
#include <X11/Xproto.h>
#include <X11/extensions/record.h>

namespace ondrava::test {
namespace {

// Called from XRecordProcessReplies with the list of events to add to.
void received(char* events, XRecordInterceptData* intercepted) {
    // data_len counts 4-byte units, so a block shorter than one xEvent is dropped. The 0x7f mask
    // clears the bit X sets on events sent with SendEvent, so those compare equal to their plain
    // type.
    if (intercepted->category == XRecordFromServer && intercepted->data_len * 4 >= sizeof(xEvent)) {
        const auto* event = reinterpret_cast<const xEvent*>(intercepted->data);
        reinterpret_cast<std::vector<RecordingXClient::Event>*>(events)->push_back(
            {event->u.u.type & 0x7f, event->u.u.detail, event->u.keyButtonPointer.rootX,
             event->u.keyButtonPointer.rootY, event->u.keyButtonPointer.time});
    }
    // Every intercepted block, whether an event or not, is freed here.
    XRecordFreeData(intercepted);
}

}  // namespace

RecordingXClient::RecordingXClient(const std::string& display) {
    control_ = XOpenDisplay(display.c_str());
    data_ = XOpenDisplay(display.c_str());
    int major = 0, minor = 0;
    if (!control_ || !data_ || !XRecordQueryVersion(control_, &major, &minor)) return;
    XRecordRange* range = XRecordAllocRange();
    if (!range) return;
    // KeyPress through MotionNotify are the consecutive core event codes for keys, buttons and
    // motion.
    range->device_events.first = KeyPress;
    range->device_events.last = MotionNotify;
    XRecordClientSpec clients = XRecordAllClients;
    context_ = XRecordCreateContext(control_, 0, &clients, 1, &range, 1);
    XFree(range);
    if (!context_) return;
    // The context must exist on the server before the data connection enables it.
    XSync(control_, False);
    // The data connection carries nothing but what the server records, as it happens.
    if (!XRecordEnableContextAsync(data_, context_, &received, reinterpret_cast<char*>(&events_))) {
        XRecordFreeContext(control_, context_);
        context_ = 0;
    }
}

RecordingXClient::~RecordingXClient() {
    if (context_) {
        XRecordDisableContext(control_, context_);
        XSync(control_, False);
        // Events already queued on data_ are taken into events_ before the context is freed.
        drain();
        XRecordFreeContext(control_, context_);
        XSync(control_, False);
    }
    if (data_) XCloseDisplay(data_);
    if (control_) XCloseDisplay(control_);
}

void RecordingXClient::drain() {
    if (context_) XRecordProcessReplies(data_);
}

std::vector<RecordingXClient::Event> RecordingXClient::events() {
    drain();
    return events_;
}

std::vector<RecordingXClient::Event> RecordingXClient::pressesAndReleases() {
    std::vector<Event> out;
    // events() drains first, so the filter sees everything recorded up to now.
    for (const Event& e : events()) {
        if (e.type != MotionNotify) out.push_back(e);
    }
    return out;
}

void RecordingXClient::clear() {
    drain();
    events_.clear();
}

std::vector<RecordingXClient::Event> RecordingXClient::take() {
    drain();
    // Hands back the list and leaves events_ empty in one step.
    return std::exchange(events_, {});
}

unsigned RecordingXClient::keycodeOf(unsigned long keysym) const {
    return control_ ? XKeysymToKeycode(control_, keysym) : 0;
}

std::string describe(const std::vector<RecordingXClient::Event>& events) {
    std::string out;
    for (const auto& e : events) {
        if (!out.empty()) out += "; ";
        switch (e.type) {
        case KeyPress: out += "key " + std::to_string(e.detail) + " down"; break;
        case KeyRelease: out += "key " + std::to_string(e.detail) + " up"; break;
        case ButtonPress: out += "press " + std::to_string(e.detail); break;
        case ButtonRelease: out += "release " + std::to_string(e.detail); break;
        default: out += "move"; break;
        }
        out += " at " + std::to_string(e.x) + "," + std::to_string(e.y);
    }
    // An empty list reads "nothing" rather than an empty string in failure messages.
    return out.empty() ? "nothing" : out;
}

}  // namespace ondrava::test
