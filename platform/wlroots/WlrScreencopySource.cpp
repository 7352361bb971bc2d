/*
 * Drives one zwlr_screencopy_frame_v1 at a time for an output and hands the result to the Ready or
 * Failed callback. request() drops any earlier frame, asks the manager to capture the output and
 * attaches a Pending to the frame as listener data. The compositor then describes the buffer it
 * wants (buffer, and from version 3 also buffer_done). copy() makes or reuses the shared-memory
 * buffer and asks for the copy, while flags and damage events fill in the Pending until ready or
 * failed ends it. The Pending is destroyed before either callback runs, so a callback may call
 * request() again at once.
 */
#include "platform/wlroots/WlrScreencopySource.h"

#include <wayland-client.h>

#include "wlr-screencopy-unstable-v1-client-protocol.h"

namespace ondrava {

// Holds the state of the one frame asked for; it is owned by pending_ and reached from the
// listener through its data pointer.
struct WlrScreencopySource::Pending {
    WlrScreencopySource* source = nullptr;
    zwlr_screencopy_frame_v1* frame = nullptr;
    std::uint64_t number = 0;
    bool onlyChanges = false;
    bool offered = false;  // a shared-memory buffer was described
    bool copying = false;
    std::uint32_t format = 0;
    std::int64_t width = 0, height = 0, stride = 0;
    bool upsideDown = false;
    std::vector<ImageRect> damage;
};

struct WlrScreencopyEvents {
    using Pending = WlrScreencopySource::Pending;

    static void copy(Pending& p) {
        auto& source = *p.source;
        // copy() is reached from buffer() or from bufferDone(); this flag keeps a frame from being
        // copied twice.
        if (p.copying) return;
        // Without a shared-memory description there is nothing to copy into, because dmabuf offers
        // are ignored below, so the frame fails.
        if (!p.offered) return fail(p);
        // The buffer is kept across frames and replaced only when the format, size or stride
        // differ, for example after a mode change.
        if (!source.buffer_ || !source.buffer_->fits(p.format, p.width, p.height, p.stride)) {
            source.buffer_ = WlrShmBuffer::create(source.connection_.shm(), p.format, p.width, p.height, p.stride);
            if (!source.buffer_) return fail(p);
        }
        p.copying = true;
        if (p.onlyChanges) {
            zwlr_screencopy_frame_v1_copy_with_damage(p.frame, source.buffer_->buffer());
        } else {
            zwlr_screencopy_frame_v1_copy(p.frame, source.buffer_->buffer());
        }
    }

    static void fail(Pending& p) {
        auto* source = p.source;
        // The number is read before drop(), which frees the Pending that p refers to.
        const auto number = p.number;
        source->drop();
        source->failed_(number);
    }

    static void buffer(void* data, zwlr_screencopy_frame_v1* frame, uint32_t format, uint32_t width, uint32_t height,
                       uint32_t stride) {
        auto& p = *static_cast<Pending*>(data);
        p.offered = true;
        p.format = format;
        p.width = width;
        p.height = height;
        p.stride = stride;
        // Before version 3 this is the only description, and the copy is asked for at once.
        if (zwlr_screencopy_frame_v1_get_version(frame) < ZWLR_SCREENCOPY_FRAME_V1_BUFFER_DONE_SINCE_VERSION) copy(p);
    }
    static void flags(void* data, zwlr_screencopy_frame_v1*, uint32_t flags) {
        static_cast<Pending*>(data)->upsideDown = (flags & ZWLR_SCREENCOPY_FRAME_V1_FLAGS_Y_INVERT) != 0;
    }
    static void ready(void* data, zwlr_screencopy_frame_v1*, uint32_t, uint32_t, uint32_t) {
        auto& p = *static_cast<Pending*>(data);
        auto* source = p.source;
        // The copy is built before drop() for the same reason: the damage is moved out of the
        // Pending, and the pixels point into buffer_, which drop() leaves in place.
        WlrScreenCopy copy{p.number, source->buffer_->pixels(), p.width, p.height, p.stride, p.format, p.upsideDown,
                           p.onlyChanges ? ImageChanges::only(std::move(p.damage)) : ImageChanges::all()};
        source->drop();
        source->ready_(copy);
    }
    static void failed(void* data, zwlr_screencopy_frame_v1*) { fail(*static_cast<Pending*>(data)); }
    static void damage(void* data, zwlr_screencopy_frame_v1*, uint32_t x, uint32_t y, uint32_t width, uint32_t height) {
        static_cast<Pending*>(data)->damage.push_back({x, y, width, height});
    }
    static void dmabuf(void*, zwlr_screencopy_frame_v1*, uint32_t, uint32_t, uint32_t) {}
    static void bufferDone(void* data, zwlr_screencopy_frame_v1*) { copy(*static_cast<Pending*>(data)); }

    static constexpr zwlr_screencopy_frame_v1_listener listener = {buffer, flags, ready, failed, damage, dmabuf, bufferDone};
};

std::unique_ptr<WlrScreencopySource> WlrScreencopySource::create(WaylandConnection& connection, Ready ready,
                                                                 Failed failed) {
    // Asks for the manager at version 3, the version whose buffer_done event this listener
    // handles; it gives null when the compositor has none.
    auto* manager = static_cast<zwlr_screencopy_manager_v1*>(connection.bind(zwlr_screencopy_manager_v1_interface, 3));
    if (!manager) return nullptr;
    return std::unique_ptr<WlrScreencopySource>(
        new WlrScreencopySource(connection, manager, std::move(ready), std::move(failed)));
}

WlrScreencopySource::WlrScreencopySource(WaylandConnection& connection, zwlr_screencopy_manager_v1* manager,
                                         Ready ready, Failed failed)
    : connection_(connection), manager_(manager), ready_(std::move(ready)), failed_(std::move(failed)) {}

// The pending frame is destroyed before the buffer it may be copying into, and the manager goes
// last.
WlrScreencopySource::~WlrScreencopySource() {
    drop();
    buffer_.reset();
    zwlr_screencopy_manager_v1_destroy(manager_);
}

void WlrScreencopySource::drop() {
    if (pending_ && pending_->frame) zwlr_screencopy_frame_v1_destroy(pending_->frame);
    pending_.reset();
}

bool WlrScreencopySource::request(std::uint32_t outputId, bool onlyChanges, bool withCursor, std::uint64_t number) {
    drop();
    wl_output* output = connection_.output(outputId);
    if (!output) return false;
    pending_ = std::make_unique<Pending>();
    pending_->source = this;
    pending_->number = number;
    // Copying only what changed needs version 2; before it every copy is whole.
    pending_->onlyChanges = onlyChanges && zwlr_screencopy_manager_v1_get_version(manager_) >= 2;
    // The second argument asks the compositor to draw the cursor into the copy.
    pending_->frame = zwlr_screencopy_manager_v1_capture_output(manager_, withCursor ? 1 : 0, output);
    zwlr_screencopy_frame_v1_add_listener(pending_->frame, &WlrScreencopyEvents::listener, pending_.get());
    return true;
}

}  // namespace ondrava
