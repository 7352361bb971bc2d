/*
 * Reads a buffer's VideoDamage metadata as an array of regions, clips each region to the picture
 * and keeps the non-empty ones. Only a list ended by an empty region counts as complete.
 */
#include "platform/portal/PipeWireDamage.h"

#include <spa/buffer/buffer.h>
#include <spa/buffer/meta.h>

#include <algorithm>

namespace ondrava {

std::optional<std::vector<ImageRect>> pipeWireDamage(const spa_buffer* buffer, std::int64_t width,
                                                     std::int64_t height) {
    if (!buffer || !buffer->metas || width <= 0 || height <= 0) return std::nullopt;
    const spa_meta* meta = nullptr;
    for (std::uint32_t i = 0; i < buffer->n_metas; ++i) {
        // There is no break, so when several damage metas are present the last one is the one
        // read.
        if (buffer->metas[i].type == SPA_META_VideoDamage) meta = &buffer->metas[i];
    }
    if (!meta || !meta->data) return std::nullopt;
    const auto* regions = static_cast<const spa_meta_region*>(meta->data);
    const std::size_t slots = meta->size / sizeof(spa_meta_region);
    std::vector<ImageRect> rects;
    for (std::size_t i = 0; i < slots; ++i) {
        const spa_region& r = regions[i].region;
        // An empty entry ends the list; without one the compositor may have had more to say than fits.
        if (r.size.width == 0 || r.size.height == 0) return rects;
        const std::int64_t left = std::clamp<std::int64_t>(r.position.x, 0, width);
        const std::int64_t top = std::clamp<std::int64_t>(r.position.y, 0, height);
        // The sum is done in 64 bits so a large position plus size cannot overflow. For example, x
        // -10 with width 30 clips to 0..20.
        const std::int64_t right = std::clamp<std::int64_t>(std::int64_t{r.position.x} + r.size.width, 0, width);
        const std::int64_t bottom = std::clamp<std::int64_t>(std::int64_t{r.position.y} + r.size.height, 0, height);
        if (right > left && bottom > top) rects.push_back({left, top, right - left, bottom - top});
    }
    // Every slot held a region and none ended the list, so more may have changed than was listed.
    return std::nullopt;
}

}  // namespace ondrava
