#include "app/screen/JpegStripCompressor.h"

#include <csetjmp>
#include <cstdio>
#include <cstring>

// jpeglib.h needs FILE and size_t declared before it.
#include <jpeglib.h>

namespace ondrava {

struct JpegStripCompressor::State {
    jpeg_compress_struct info{};
    jpeg_error_mgr errors{};
    jpeg_destination_mgr destination{};
    std::jmp_buf failed{};
    std::string* out = nullptr;
    JSAMPROW yRows[rowPixels]{};
    JSAMPROW uRows[rowPixels / 2]{};
    JSAMPROW vRows[rowPixels / 2]{};
};

namespace {

JpegStripCompressor::State& stateOf(j_common_ptr info) {
    return *static_cast<JpegStripCompressor::State*>(info->client_data);
}

// libjpeg's own handler ends the process.
[[noreturn]] void onError(j_common_ptr info) { std::longjmp(stateOf(info).failed, 1); }
void onMessage(j_common_ptr, int) {}

void startOutput(j_compress_ptr info) {
    auto& state = stateOf(reinterpret_cast<j_common_ptr>(info));
    // Whatever the string held is written over: its size is kept from call to call, so that it is not
    // cleared byte by byte each time.
    if (state.out->size() < 64 * 1024) state.out->resize(std::max<std::size_t>(state.out->capacity(), 64 * 1024));
    info->dest->next_output_byte = reinterpret_cast<JOCTET*>(state.out->data());
    info->dest->free_in_buffer = state.out->size();
}

boolean growOutput(j_compress_ptr info) {
    auto& out = *stateOf(reinterpret_cast<j_common_ptr>(info)).out;
    const std::size_t used = out.size();
    out.resize(used * 2);
    info->dest->next_output_byte = reinterpret_cast<JOCTET*>(out.data() + used);
    info->dest->free_in_buffer = out.size() - used;
    return TRUE;
}

void endOutput(j_compress_ptr info) {
    auto& out = *stateOf(reinterpret_cast<j_common_ptr>(info)).out;
    out.resize(out.size() - info->dest->free_in_buffer);
}

}  // namespace

JpegStripCompressor::JpegStripCompressor() : state_(std::make_unique<State>()) {
    auto& s = *state_;
    s.info.err = jpeg_std_error(&s.errors);
    s.errors.error_exit = onError;
    s.errors.emit_message = onMessage;
    s.info.client_data = &s;
    jpeg_create_compress(&s.info);
    s.destination.init_destination = startOutput;
    s.destination.empty_output_buffer = growOutput;
    s.destination.term_destination = endOutput;
    s.info.dest = &s.destination;
}

JpegStripCompressor::~JpegStripCompressor() { jpeg_destroy_compress(&state_->info); }

bool JpegStripCompressor::encode(const JpegPlanes& planes, int firstRow, int rowCount, int quality, std::string& out) {
    const int rows = rowsOf(planes.height);
    if (!planes.y || !planes.u || !planes.v || planes.width <= 0 || planes.height <= 0 || planes.width > maxSide ||
        planes.height > maxSide || firstRow < 0 || rowCount <= 0 || firstRow + rowCount > rows) {
        return false;
    }
    auto& s = *state_;
    auto& info = s.info;
    s.out = &out;
    if (setjmp(s.failed)) {
        jpeg_abort_compress(&info);
        return false;
    }
    const int top = firstRow * rowPixels;
    info.image_width = static_cast<JDIMENSION>(planes.width);
    info.image_height = static_cast<JDIMENSION>(std::min(planes.height, (firstRow + rowCount) * rowPixels) - top);
    info.input_components = 3;
    info.in_color_space = JCS_YCbCr;
    jpeg_set_defaults(&info);
    jpeg_set_colorspace(&info, JCS_YCbCr);
    // 4:2:0, as jpeg_set_colorspace leaves it, said out loud because the planes depend on it.
    info.comp_info[0].h_samp_factor = info.comp_info[0].v_samp_factor = 2;
    for (int c = 1; c < 3; ++c) info.comp_info[c].h_samp_factor = info.comp_info[c].v_samp_factor = 1;
    jpeg_set_quality(&info, quality, TRUE);
    // TurboJPEG's choice, so that the picture decodes to the same pixels as its encodes did.
    info.dct_method = quality >= 96 ? JDCT_ISLOW : JDCT_IFAST;
    info.raw_data_in = TRUE;
    info.smoothing_factor = 0;
    info.optimize_coding = FALSE;
    info.restart_in_rows = 1;
    jpeg_start_compress(&info, TRUE);
    JSAMPARRAY data[3] = {s.yRows, s.uRows, s.vRows};
    for (int row = firstRow; row < firstRow + rowCount; ++row) {
        const std::size_t y = static_cast<std::size_t>(row) * rowPixels;
        for (int i = 0; i < rowPixels; ++i) {
            s.yRows[i] = const_cast<JSAMPROW>(planes.y + (y + static_cast<std::size_t>(i)) * planes.yStride);
        }
        for (int i = 0; i < rowPixels / 2; ++i) {
            const std::size_t at = (y / 2 + static_cast<std::size_t>(i)) * planes.chromaStride;
            s.uRows[i] = const_cast<JSAMPROW>(planes.u + at);
            s.vRows[i] = const_cast<JSAMPROW>(planes.v + at);
        }
        jpeg_write_raw_data(&info, data, rowPixels);
    }
    jpeg_finish_compress(&info);
    return true;
}

bool JpegStripCompressor::restateHeight(std::string& header, int height) {
    const auto* data = reinterpret_cast<const std::uint8_t*>(header.data());
    std::size_t at = 2;
    while (at + 7 <= header.size() && data[at] == 0xFF) {
        if (data[at + 1] == 0xC0) {
            header[at + 5] = static_cast<char>(height >> 8);
            header[at + 6] = static_cast<char>(height & 0xFF);
            return true;
        }
        at += 2 + (static_cast<std::size_t>(data[at + 2]) << 8 | data[at + 3]);
    }
    return false;
}

JpegLayout JpegStripCompressor::layout(const std::string& jpeg) {
    const auto* data = reinterpret_cast<const std::uint8_t*>(jpeg.data());
    const std::size_t size = jpeg.size();
    JpegLayout result;
    if (size < 4 || data[0] != 0xFF || data[1] != 0xD8) return {};
    std::size_t at = 2;
    while (true) {
        if (at + 4 > size || data[at] != 0xFF) return {};
        const std::uint8_t marker = data[at + 1];
        at += 2 + (static_cast<std::size_t>(data[at + 2]) << 8 | data[at + 3]);
        if (marker == 0xDA) break;
    }
    result.header = at;
    std::size_t start = at;
    while (at < size) {
        const void* found = std::memchr(data + at, 0xFF, size - at);
        if (!found) return {};
        at = static_cast<std::size_t>(static_cast<const std::uint8_t*>(found) - data);
        if (at + 1 >= size) return {};
        const std::uint8_t next = data[at + 1];
        // A 0xFF of the coded data is followed by a stuffed zero; anything else is a marker.
        if (next == 0x00) {
            at += 2;
            continue;
        }
        if (next < 0xD0 || (next > 0xD7 && next != 0xD9)) return {};
        result.rows.push_back({start, at - start});
        at += 2;
        start = at;
        if (next == 0xD9) return result;
    }
    return {};
}

}  // namespace ondrava
