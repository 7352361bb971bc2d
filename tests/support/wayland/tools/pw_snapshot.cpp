// ondrava_pw_snapshot NODE OUT.png: the first whole frame of a PipeWire video node, saved as PNG. The test
// desktop's screenshots read mutter's own screen cast streams with it. Exit status 0 once written, 1 when no
// frame came within the deadline.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>

#include <QImage>

#include <pipewire/pipewire.h>
#include <spa/param/video/format-utils.h>

namespace {

// Shared by the PipeWire loop thread, which runs the stream callbacks, and the main thread, which
// polls done without the lock; the callback writes frame under lock and sets done last, so once
// done is true a locked read of frame sees the finished image.
struct Reader {
    pw_stream* stream = nullptr;
    spa_hook listener{};
    // Zero until onParamChanged stores the negotiated format; while width or height is still 0,
    // onProcess rejects every buffer.
    spa_video_info_raw format{};
    std::mutex lock;
    QImage frame;
    std::atomic<bool> done{false};
};

// A null param (format cleared) and any param other than Format are ignored, as is a format that
// does not parse as raw video. A good format is stored, then answered with a Buffers param that
// allows only MemFd or MemPtr data, so that with MAP_BUFFERS each plane reaches onProcess as a CPU
// pointer.
void onParamChanged(void* data, uint32_t id, const spa_pod* param) {
    auto* reader = static_cast<Reader*>(data);
    if (!param || id != SPA_PARAM_Format) return;
    spa_video_info_raw info{};
    if (spa_format_video_raw_parse(param, &info) < 0) return;
    reader->format = info;
    // Memory the reader can map: a test desktop has no GPU buffers to offer.
    uint8_t buffer[256];
    // The builder writes into this stack array, which only has to hold one object with one
    // property.
    spa_pod_builder builder = SPA_POD_BUILDER_INIT(buffer, sizeof buffer);
    const spa_pod* params[] = {static_cast<const spa_pod*>(spa_pod_builder_add_object(
        &builder, SPA_TYPE_OBJECT_ParamBuffers, SPA_PARAM_Buffers, SPA_PARAM_BUFFERS_dataType,
        SPA_POD_CHOICE_FLAGS_Int((1 << SPA_DATA_MemFd) | (1 << SPA_DATA_MemPtr))))};
    pw_stream_update_params(reader->stream, params, 1);
}

// Runs on the loop thread for each ready buffer and reads only the first plane. Every dequeued
// buffer is queued back at the end, kept or not, so the stream keeps delivering.
void onProcess(void* data) {
    auto* reader = static_cast<Reader*>(data);
    pw_buffer* b = pw_stream_dequeue_buffer(reader->stream);
    if (!b) return;
    const spa_data& d = b->buffer->datas[0];
    const auto w = static_cast<int>(reader->format.size.width);
    // All four offered formats use 4 bytes per pixel, so a row needs at least w * 4 bytes; a
    // 1280-wide frame needs a stride of 5120 or more.
    const auto h = static_cast<int>(reader->format.size.height);
    // Buffers that carry only a pointer update have no picture.
    if (!reader->done && d.data && d.chunk->size > 0 && !(d.chunk->flags & SPA_CHUNK_FLAG_CORRUPTED) && w > 0 &&
        h > 0 && d.chunk->stride >= w * 4) {
        const auto* bytes = static_cast<const uchar*>(d.data) + d.chunk->offset;
        // This QImage reads the mapped memory in place; copy() takes the pixels out before the
        // buffer goes back to PipeWire below.
        QImage view(bytes, w, h, d.chunk->stride, QImage::Format_RGB32);
        QImage copy = view.copy();
        const auto f = reader->format.format;
        // On little-endian hosts Format_RGB32 reads bytes as B, G, R, x, which matches BGRx and
        // BGRA; RGBx and RGBA have red and blue the other way round, so they are swapped.
        if (f == SPA_VIDEO_FORMAT_RGBx || f == SPA_VIDEO_FORMAT_RGBA) copy = copy.rgbSwapped();
        std::lock_guard guard(reader->lock);
        reader->frame = std::move(copy);
        reader->done = true;
    }
    pw_stream_queue_buffer(reader->stream, b);
}

}  // namespace

// Exit status 2 on wrong usage, 1 when PipeWire or a frame is missing, 0 once the PNG is written.
int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s NODE OUT.png\n", argv[0]);
        return 2;
    }
    const auto node = static_cast<uint32_t>(std::strtoul(argv[1], nullptr, 10));
    pw_init(&argc, &argv);
    Reader reader;
    pw_thread_loop* loop = pw_thread_loop_new("snapshot", nullptr);
    pw_context* context = pw_context_new(pw_thread_loop_get_loop(loop), nullptr, 0);
    // The loop is locked before it starts so that no callback can run until the stream and its
    // listener are set up and the lock is released.
    pw_thread_loop_lock(loop);
    pw_thread_loop_start(loop);
    pw_core* core = pw_context_connect(context, nullptr, 0);
    if (!core) {
        pw_thread_loop_unlock(loop);
        std::fprintf(stderr, "cannot reach PipeWire\n");
        return 1;
    }
    reader.stream = pw_stream_new(core, "ondrava-test-snapshot",
                                  pw_properties_new(PW_KEY_MEDIA_TYPE, "Video", PW_KEY_MEDIA_CATEGORY, "Capture",
                                                    PW_KEY_MEDIA_ROLE, "Screen", nullptr));
    pw_stream_events events{};
    events.version = PW_VERSION_STREAM_EVENTS;
    events.param_changed = onParamChanged;
    events.process = onProcess;
    pw_stream_add_listener(reader.stream, &reader.listener, &events, &reader);
    uint8_t buffer[1024];
    spa_pod_builder builder = SPA_POD_BUILDER_INIT(buffer, sizeof buffer);
    // These are preferences and bounds offered to the node: 1280x800 within 1x1 to 8192x8192, 30
    // fps within 0 to 120.
    spa_rectangle size = SPA_RECTANGLE(1280, 800), least = SPA_RECTANGLE(1, 1), most = SPA_RECTANGLE(8192, 8192);
    spa_fraction rate = SPA_FRACTION(30, 1), slowest = SPA_FRACTION(0, 1), fastest = SPA_FRACTION(120, 1);
    const spa_pod* params[] = {static_cast<const spa_pod*>(spa_pod_builder_add_object(
        &builder, SPA_TYPE_OBJECT_Format, SPA_PARAM_EnumFormat, SPA_FORMAT_mediaType, SPA_POD_Id(SPA_MEDIA_TYPE_video),
        SPA_FORMAT_mediaSubtype, SPA_POD_Id(SPA_MEDIA_SUBTYPE_raw), SPA_FORMAT_VIDEO_format,
        SPA_POD_CHOICE_ENUM_Id(5, SPA_VIDEO_FORMAT_BGRx, SPA_VIDEO_FORMAT_BGRx, SPA_VIDEO_FORMAT_BGRA,
                               SPA_VIDEO_FORMAT_RGBx, SPA_VIDEO_FORMAT_RGBA),
        SPA_FORMAT_VIDEO_size, SPA_POD_CHOICE_RANGE_Rectangle(&size, &least, &most), SPA_FORMAT_VIDEO_framerate,
        SPA_POD_CHOICE_RANGE_Fraction(&rate, &slowest, &fastest)))};
    // AUTOCONNECT links the stream to the given node id; MAP_BUFFERS maps memfd buffers so that
    // d.data is readable in onProcess.
    pw_stream_connect(reader.stream, PW_DIRECTION_INPUT, node,
                      static_cast<pw_stream_flags>(PW_STREAM_FLAG_AUTOCONNECT | PW_STREAM_FLAG_MAP_BUFFERS), params, 1);
    pw_thread_loop_unlock(loop);

    // Waits up to 20 s, checking every 10 ms.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!reader.done && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // The stream is destroyed under the loop lock so that no callback runs at the same time; only
    // then is the loop stopped.
    pw_thread_loop_lock(loop);
    pw_stream_destroy(reader.stream);
    pw_thread_loop_unlock(loop);
    pw_thread_loop_stop(loop);
    std::lock_guard guard(reader.lock);
    if (!reader.done) {
        std::fprintf(stderr, "no frame from node %u\n", node);
        return 1;
    }
    return reader.frame.save(argv[2], "PNG") ? 0 : 1;
}
