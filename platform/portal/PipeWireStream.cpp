/*
 * Receives screen-cast buffers on the PipeWire loop thread and folds the newest one into a kept
 * BGRX picture, recording the row bands that changed. connect() asks for the formats and the pace,
 * and formatChanged() answers with buffer and metadata requests. process() drains the queue and
 * merges damage, keepChanged() compares and copies under lock_, and take() hands the changes to
 * the capture thread under the same lock.
 */
#include "platform/portal/PipeWireStream.h"

#include "platform/portal/PipeWireDamage.h"

#include <pipewire/pipewire.h>
#include <spa/buffer/meta.h>
#include <spa/param/video/format-utils.h>
#include <spa/pod/builder.h>
#include <spa/utils/result.h>

#include <algorithm>
#include <cstring>

namespace ondrava {

// Holds the callback table and the hook that PipeWire points at, kept at a fixed address behind a
// unique_ptr, and forwards each event to its owner.
class PipeWireStream::Listener {
public:
    explicit Listener(PipeWireStream& owner) : owner_(owner) {
        events_.version = PW_VERSION_STREAM_EVENTS;
        // The previous state is dropped; only the new state and its error reach the stream.
        events_.state_changed = [](void* data, pw_stream_state, pw_stream_state state, const char* error) {
            static_cast<Listener*>(data)->owner_.stateChanged(state, error);
        };
        events_.param_changed = [](void* data, std::uint32_t id, const spa_pod* param) {
            if (id == SPA_PARAM_Format) static_cast<Listener*>(data)->owner_.formatChanged(param);
        };
        events_.process = [](void* data) { static_cast<Listener*>(data)->owner_.process(); };
    }

    PipeWireStream& owner_;
    pw_stream_events events_{};
    spa_hook hook_{};
};

PipeWireStream::PipeWireStream(std::shared_ptr<PipeWireConnection> connection, std::uint32_t node, Events events)
    : connection_(std::move(connection)), node_(node), events_(std::move(events)) {}

PipeWireStream::~PipeWireStream() {
    if (!stream_) return;
    PipeWireLock lock(connection_->loop());
    // The hook is removed first, under the loop lock, so no callback can reach this object while
    // the stream is being torn down.
    spa_hook_remove(&listener_->hook_);
    pw_stream_disconnect(stream_);
    pw_stream_destroy(stream_);
}

std::optional<std::string> PipeWireStream::connect() {
    // The loop thread already runs, so every call into PipeWire here holds its lock.
    PipeWireLock lock(connection_->loop());
    stream_ = pw_stream_new(connection_->core(), "ondrava-capture",
                            pw_properties_new(PW_KEY_MEDIA_TYPE, "Video", PW_KEY_MEDIA_CATEGORY, "Capture",
                                              PW_KEY_MEDIA_ROLE, "Screen", nullptr));
    if (!stream_) return std::string("no PipeWire stream");
    listener_ = std::make_unique<Listener>(*this);
    pw_stream_add_listener(stream_, &listener_->hook_, &listener_->events_, listener_.get());

    std::uint8_t buffer[1024];
    spa_pod_builder builder = SPA_POD_BUILDER_INIT(buffer, sizeof buffer);
    spa_rectangle size = SPA_RECTANGLE(1920, 1080), smallest = SPA_RECTANGLE(1, 1), largest = SPA_RECTANGLE(16384, 16384);
    // No share asks for more than 5 frames a second: the compositor need not render and copy more often.
    spa_fraction variable = SPA_FRACTION(0, 1), most = SPA_FRACTION(maxFramesPerSecond, 1), least = SPA_FRACTION(1, 1);
    const spa_pod* params[1];
    // One EnumFormat object offers BGRx by default among the four layouts, a size range, a
    // variable frame rate (0/1), and a maximum frame rate from 1 to 5 frames a second.
    params[0] = static_cast<const spa_pod*>(spa_pod_builder_add_object(
        &builder, SPA_TYPE_OBJECT_Format, SPA_PARAM_EnumFormat, SPA_FORMAT_mediaType, SPA_POD_Id(SPA_MEDIA_TYPE_video),
        SPA_FORMAT_mediaSubtype, SPA_POD_Id(SPA_MEDIA_SUBTYPE_raw), SPA_FORMAT_VIDEO_format,
        SPA_POD_CHOICE_ENUM_Id(5, SPA_VIDEO_FORMAT_BGRx, SPA_VIDEO_FORMAT_BGRx, SPA_VIDEO_FORMAT_BGRA,
                               SPA_VIDEO_FORMAT_RGBx, SPA_VIDEO_FORMAT_RGBA),
        SPA_FORMAT_VIDEO_size, SPA_POD_CHOICE_RANGE_Rectangle(&size, &smallest, &largest), SPA_FORMAT_VIDEO_framerate,
        SPA_POD_Fraction(&variable), SPA_FORMAT_VIDEO_maxFramerate, SPA_POD_CHOICE_RANGE_Fraction(&most, &least, &most)));
    const int result = pw_stream_connect(stream_, PW_DIRECTION_INPUT, node_,
                                         static_cast<pw_stream_flags>(PW_STREAM_FLAG_AUTOCONNECT |
                                                                      PW_STREAM_FLAG_MAP_BUFFERS),
                                         params, 1);
    if (result < 0) return std::string("PipeWire refused the stream: ") + spa_strerror(result);
    return std::nullopt;
}

void PipeWireStream::formatChanged(const spa_pod* format) {
    if (!format) return;
    spa_video_info_raw info{};
    if (spa_format_video_raw_parse(format, &info) < 0) return;
    // An unknown format leaves format_ empty, and process() then skips every buffer until a known
    // format is negotiated.
    format_ = pipeWirePixelFormat(info.format);
    width_ = info.size.width;
    height_ = info.size.height;

    // Shared memory only: no graphics processor is assumed.
    std::uint8_t buffer[512];
    spa_pod_builder builder = SPA_POD_BUILDER_INIT(buffer, sizeof buffer);
    const spa_pod* params[3];
    // Asks for 2 to 16 buffers, 4 preferred, held in a memfd or plain memory.
    params[0] = static_cast<const spa_pod*>(spa_pod_builder_add_object(
        &builder, SPA_TYPE_OBJECT_ParamBuffers, SPA_PARAM_Buffers, SPA_PARAM_BUFFERS_buffers,
        SPA_POD_CHOICE_RANGE_Int(4, 2, 16), SPA_PARAM_BUFFERS_dataType,
        SPA_POD_CHOICE_FLAGS_Int((1 << SPA_DATA_MemFd) | (1 << SPA_DATA_MemPtr))));
    params[1] = static_cast<const spa_pod*>(spa_pod_builder_add_object(
        &builder, SPA_TYPE_OBJECT_ParamMeta, SPA_PARAM_Meta, SPA_PARAM_META_type, SPA_POD_Id(SPA_META_Header),
        SPA_PARAM_META_size, SPA_POD_Int(sizeof(spa_meta_header))));
    // Where the compositor says what it repainted, only that is looked at.
    params[2] = static_cast<const spa_pod*>(spa_pod_builder_add_object(
        &builder, SPA_TYPE_OBJECT_ParamMeta, SPA_PARAM_Meta, SPA_PARAM_META_type, SPA_POD_Id(SPA_META_VideoDamage),
        SPA_PARAM_META_size,
        SPA_POD_CHOICE_RANGE_Int(sizeof(spa_meta_region) * damageSlots, sizeof(spa_meta_region),
                                 sizeof(spa_meta_region) * damageSlots)));
    pw_stream_update_params(stream_, params, 3);
    // A new format may change the size, so the next buffer's damage is not trusted.
    lookEverywhere_ = true;
}

void PipeWireStream::process() {
    // Only the newest buffer is read; older ones go straight back, but what they say changed still counts.
    pw_buffer* newest = nullptr;
    std::optional<std::vector<ImageRect>> damage;
    // Empty damage means nothing changed, while absent damage means look at everything. Damage
    // starts absent at the start, after a skipped buffer, or after a format change.
    if (!lookEverywhere_) damage.emplace();
    while (pw_buffer* next = pw_stream_dequeue_buffer(stream_)) {
        if (newest) pw_stream_queue_buffer(stream_, newest);
        newest = next;
        auto said = pipeWireDamage(next->buffer, width_, height_);
        // Once one buffer's damage is unreliable the total stays absent, because insert runs only
        // while damage is present. Damage {A} followed by {B} gives {A, B}, which is then compared
        // in the newest buffer.
        if (!said) damage.reset();
        else if (damage) damage->insert(damage->end(), said->begin(), said->end());
    }
    if (!newest) return;
    const spa_buffer* buffer = newest->buffer;
    const spa_data& data = buffer->datas[0];
    const auto* header =
        static_cast<const spa_meta_header*>(spa_buffer_find_meta_data(buffer, SPA_META_Header, sizeof(spa_meta_header)));
    const bool corrupted = (header && (header->flags & SPA_META_HEADER_FLAG_CORRUPTED)) ||
                           (data.chunk->flags & SPA_CHUNK_FLAG_CORRUPTED);
    // A stride of 0 or less is read as tightly packed rows. The usability check needs the last row
    // to end within maxsize: 1920x1080 at stride 7680 and offset 0 needs 8294400 bytes, summed in
    // 64 bits.
    const std::int64_t stride = data.chunk->stride > 0 ? data.chunk->stride : width_ * 4;
    // A buffer of a format we cannot read, without pixels, or shorter than its picture is left out.
    const bool usable = format_ && data.data && data.chunk->size > 0 && !corrupted && width_ > 0 && height_ > 0 &&
                        stride >= width_ * 4 &&
                        static_cast<std::uint64_t>(data.chunk->offset) + static_cast<std::uint64_t>(stride) *
                                (static_cast<std::uint64_t>(height_) - 1) + static_cast<std::uint64_t>(width_) * 4 <=
                            data.maxsize;
    bool changed = false;
    if (usable) {
        const auto* source = static_cast<const std::uint8_t*>(data.data) + data.chunk->offset;
        // take() reads kept_ from the capture thread, so the copy holds lock_. The guard ends
        // before onPicture runs.
        std::lock_guard guard(lock_);
        changed = keepChanged(*format_, source, stride, damage);
    }
    // What a left-out buffer changed is known to no later one.
    lookEverywhere_ = !usable;
    pw_stream_queue_buffer(stream_, newest);
    if (changed && events_.onPicture) events_.onPicture();
}

bool PipeWireStream::keepChanged(PipeWirePixelFormat format, const std::uint8_t* source, std::int64_t stride,
                                 const std::optional<std::vector<ImageRect>>& damage) {
    const std::int64_t rowBytes = width_ * 4;
    // A whole picture not yet taken still counts as changed.
    bool any = whole_;
    if (kept_.width != width_ || kept_.height != height_) {
        kept_.width = width_;
        kept_.height = height_;
        kept_.stride = rowBytes;
        // A new size swaps the kept picture for zeroed, tightly packed rows and marks everything
        // changed, so take() copies the whole picture.
        kept_.pixels.assign(static_cast<std::size_t>(rowBytes * height_), 0);
        changedAreas_.clear();
        whole_ = any = true;
    }
    const ImageRect everything{0, 0, width_, height_};
    const std::vector<ImageRect> lookAt = whole_ || !damage ? std::vector<ImageRect>{everything} : *damage;
    const bool swap = format != PipeWirePixelFormat::BGRx && format != PipeWirePixelFormat::BGRA;
    // Within what may have changed, rows are compared with what the last picture held and only the pixels
    // that differ are copied: a screen that changed in a few places costs a few short rows further on.
    for (const auto& area : lookAt) {
        // RGB rows are swapped one at a time into row_ before comparing, so row_ only needs the
        // area's width.
        if (swap) row_.resize(static_cast<std::size_t>(area.width * 4));
        std::optional<ImageRect> band;
        // The loop runs one row past the area. That extra row compares nothing, so any band still
        // open is closed and recorded.
        for (std::int64_t y = area.y; y <= area.y + area.height; ++y) {
            std::optional<PixelSpan> differs;
            if (y < area.y + area.height) {
                const std::uint8_t* in = source + y * stride + area.x * 4;
                if (swap) {
                    convertToBgrx(format, in, stride, area.width, 1, row_.data(), rowBytes);
                    in = row_.data();
                }
                std::uint8_t* kept = kept_.pixels.data() + y * rowBytes + area.x * 4;
                differs = differingPixels(kept, in, area.width);
                if (differs) {
                    std::memcpy(kept + differs->first * 4, in + differs->first * 4,
                                static_cast<std::size_t>((differs->end - differs->first) * 4));
                }
            }
            if (differs) {
                const std::int64_t left = area.x + differs->first, right = area.x + differs->end;
                // Consecutive differing rows merge into one band covering the union of their
                // spans. Row 10 differing at [5, 9) and row 11 at [3, 7) give x 3, width 6, y 10,
                // height 2.
                if (!band) band = ImageRect{left, y, right - left, 0};
                const std::int64_t bandRight = std::max(band->x + band->width, right);
                band->x = std::min(band->x, left);
                band->width = bandRight - band->x;
                band->height = y + 1 - band->y;
            } else if (band) {
                changedAreas_.push_back(*band);
                band.reset();
                // any becomes true only when a band is recorded, so a picture resent unchanged
                // reports nothing.
                any = true;
            }
        }
    }
    return any;
}

void PipeWireStream::stateChanged(int state, const char* error) {
    // streamed_ lets the unconnected state before streaming count as normal, while an unconnected
    // state after streaming counts as an end.
    if (state == PW_STREAM_STATE_STREAMING) streamed_ = true;
    const bool broke = state == PW_STREAM_STATE_ERROR || (state == PW_STREAM_STATE_UNCONNECTED && streamed_);
    if (!broke || failed_) return;
    failed_ = true;
    if (events_.onFailed) events_.onFailed(error ? error : "the screen-cast stream ended");
}

bool PipeWireStream::take(Picture& into, const std::vector<ImageRect>& restore, ImageChanges& changes) {
    std::lock_guard guard(lock_);
    // The size of into decides whether the whole picture must be copied, so a fresh or differently
    // sized Picture always gets everything.
    const bool resized = into.width != kept_.width || into.height != kept_.height;
    if (!whole_ && changedAreas_.empty() && restore.empty()) return false;
    if (kept_.pixels.empty()) return false;
    if (whole_ || resized) {
        into = kept_;
        changes = ImageChanges::all();
    } else {
        std::vector<ImageRect> areas = std::move(changedAreas_);
        // The caller painted over the restore areas, so they are copied back from kept_. They are
        // clipped below because they may lie outside the picture.
        areas.insert(areas.end(), restore.begin(), restore.end());
        for (const auto& a : areas) {
            const std::int64_t left = std::clamp<std::int64_t>(a.x, 0, kept_.width);
            const std::int64_t right = std::clamp<std::int64_t>(a.x + a.width, 0, kept_.width);
            const std::int64_t top = std::clamp<std::int64_t>(a.y, 0, kept_.height);
            const std::int64_t bottom = std::clamp<std::int64_t>(a.y + a.height, 0, kept_.height);
            for (std::int64_t y = top; right > left && y < bottom; ++y) {
                std::memcpy(into.pixels.data() + y * into.stride + left * 4,
                            kept_.pixels.data() + y * kept_.stride + left * 4, static_cast<std::size_t>((right - left) * 4));
            }
        }
        changes = ImageChanges::only(std::move(areas));
    }
    // changedAreas_ was either moved from or, in the whole-picture case, is stale; clearing it
    // leaves it empty for the next picture.
    changedAreas_.clear();
    whole_ = false;
    return true;
}

}  // namespace ondrava
