// Test helpers that read what the detection plugin hands the host: words of the 7,040-byte
// result record, its target lists, and the result JPEG decoded with libjpeg (what djpeg does).
#pragma once

#include <csetjmp>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include <jpeglib.h>

namespace frcnn_test {

template <typename T>
T valueAt(const std::vector<uint8_t>& record, size_t offset)
{
    T v{};
    if (offset + sizeof v <= record.size())
        std::memcpy(&v, record.data() + offset, sizeof v);
    return v;
}

// One target of a result list: its rectangle as fractions of the analysed copy.
struct ResultTarget {
    float x, y, w, h;
    int32_t confidence;
};

// The list whose count word is at countAt (28 humans, 3376 vehicles); 52-byte entries follow.
inline std::vector<ResultTarget> resultTargets(const std::vector<uint8_t>& record, size_t countAt)
{
    std::vector<ResultTarget> out;
    const uint32_t count = valueAt<uint32_t>(record, countAt);
    for (uint32_t i = 0; i < count && i < 64; ++i) {
        const size_t at = countAt + 4 + 52 * size_t{i};
        out.push_back({valueAt<float>(record, at + 32), valueAt<float>(record, at + 36),
                       valueAt<float>(record, at + 40), valueAt<float>(record, at + 44),
                       valueAt<int32_t>(record, at + 48)});
    }
    return out;
}

struct Rgb {
    uint32_t width = 0, height = 0;
    std::vector<uint8_t> pixels;
    const uint8_t* at(uint32_t x, uint32_t y) const { return pixels.data() + 3 * (size_t{y} * width + x); }
};

// The JPEG decoded to RGB; width 0 when it does not decode.
inline Rgb decodeJpegRgb(const std::vector<uint8_t>& jpeg)
{
    struct JpegError {
        jpeg_error_mgr mgr;
        std::jmp_buf jump;
    };
    jpeg_decompress_struct cinfo{};
    JpegError err{};
    cinfo.err = jpeg_std_error(&err.mgr);
    err.mgr.error_exit = [](j_common_ptr c) { std::longjmp(reinterpret_cast<JpegError*>(c->err)->jump, 1); };
    err.mgr.emit_message = [](j_common_ptr, int) {};
    Rgb rgb;
    if (setjmp(err.jump) != 0) {
        jpeg_destroy_decompress(&cinfo);
        return {};
    }
    jpeg_create_decompress(&cinfo);
    jpeg_mem_src(&cinfo, jpeg.data(), static_cast<unsigned long>(jpeg.size()));
    jpeg_read_header(&cinfo, TRUE);
    cinfo.out_color_space = JCS_RGB;
    jpeg_start_decompress(&cinfo);
    rgb.width = cinfo.output_width;
    rgb.height = cinfo.output_height;
    rgb.pixels.resize(size_t{rgb.width} * rgb.height * 3);
    while (cinfo.output_scanline < cinfo.output_height) {
        JSAMPROW row = rgb.pixels.data() + size_t{cinfo.output_scanline} * rgb.width * 3;
        jpeg_read_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    return rgb;
}

} // namespace frcnn_test
