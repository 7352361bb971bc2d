// A wl_buffer in shared memory for the compositor to copy a screen into. Made, used and destroyed on the
// Wayland connection's thread; its pixels may be read on another thread while the compositor is not asked
// to write them.
#pragma once

#include <cstdint>
#include <memory>

struct wl_buffer;
struct wl_shm;

namespace ondrava {

class WlrShmBuffer {
public:
    // Null when the memory could not be had.
    static std::unique_ptr<WlrShmBuffer> create(wl_shm* shm, std::uint32_t format, std::int64_t width,
                                                std::int64_t height, std::int64_t stride);
    ~WlrShmBuffer();
    WlrShmBuffer(const WlrShmBuffer&) = delete;
    WlrShmBuffer& operator=(const WlrShmBuffer&) = delete;

    bool fits(std::uint32_t format, std::int64_t width, std::int64_t height, std::int64_t stride) const {
        return format == format_ && width == width_ && height == height_ && stride == stride_;
    }
    wl_buffer* buffer() const { return buffer_; }
    const std::uint8_t* pixels() const { return pixels_; }

private:
    WlrShmBuffer() = default;
    wl_buffer* buffer_ = nullptr;
    std::uint8_t* pixels_ = nullptr;
    std::size_t size_ = 0;
    std::uint32_t format_ = 0;
    std::int64_t width_ = 0, height_ = 0, stride_ = 0;
};

}  // namespace ondrava
