#include "platform/wlroots/WlrShmBuffer.h"

#include <sys/mman.h>
#include <unistd.h>

#include <wayland-client.h>

namespace ondrava {

std::unique_ptr<WlrShmBuffer> WlrShmBuffer::create(wl_shm* shm, std::uint32_t format, std::int64_t width,
                                                   std::int64_t height, std::int64_t stride) {
    if (!shm || width <= 0 || height <= 0 || stride < width * 4 || stride * height > INT32_MAX) return nullptr;
    std::unique_ptr<WlrShmBuffer> b(new WlrShmBuffer());
    b->size_ = static_cast<std::size_t>(stride * height);
    const int fd = memfd_create("ondrava-screencopy", MFD_CLOEXEC);
    if (fd < 0) return nullptr;
    if (ftruncate(fd, static_cast<off_t>(b->size_)) != 0) {
        close(fd);
        return nullptr;
    }
    void* mapped = mmap(nullptr, b->size_, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (mapped == MAP_FAILED) {
        close(fd);
        return nullptr;
    }
    b->pixels_ = static_cast<std::uint8_t*>(mapped);
    wl_shm_pool* pool = wl_shm_create_pool(shm, fd, static_cast<int32_t>(b->size_));
    b->buffer_ = wl_shm_pool_create_buffer(pool, 0, static_cast<int32_t>(width), static_cast<int32_t>(height),
                                           static_cast<int32_t>(stride), format);
    wl_shm_pool_destroy(pool);
    close(fd);
    b->format_ = format;
    b->width_ = width;
    b->height_ = height;
    b->stride_ = stride;
    return b;
}

WlrShmBuffer::~WlrShmBuffer() {
    if (buffer_) wl_buffer_destroy(buffer_);
    if (pixels_) munmap(pixels_, size_);
}

}  // namespace ondrava
