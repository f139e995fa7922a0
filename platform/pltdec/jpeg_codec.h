// JPEG pictures over libjpeg: decoding to semi-planar 4:2:2 (as the picture decoder gives
// its pictures) and encoding from planar 4:2:0.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "video_picture.h"

namespace pltdec {

// A picture as the picture decoder writes it: semi-planar 4:2:2 with U first (PLT_VIDEO_-
// PXLFMT_YUV422_SP): height rows of width luma bytes, then height rows of width bytes of U/V
// pairs; width and height even, full range as JPEG codes it.
struct Picture422 {
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t picWidth = 0; // the picture inside, from the top left corner
    uint32_t picHeight = 0;
    std::vector<uint8_t> bytes;
};

constexpr uint64_t yuv422Bytes(uint64_t w, uint64_t h)
{
    return w * h * 2;
}

// The samples of each component as decoding reads them, before they are resampled: kept by
// a caller that decodes picture after picture, so that a picture reuses the memory of the one
// before instead of taking (and, for a large picture, mapping) its own.
struct JpegSamples {
    std::vector<std::vector<uint8_t>> components;
};

// Decodes a baseline or progressive JPEG picture (YCbCr in any sampling, or grey) into a
// semi-planar 4:2:2 picture of its size rounded up to even, out's bytes reused. 0,
// PLT_ERR_STREAM for data that are not a decodable picture, PLT_ERR_TOO_LARGE when it exceeds
// maxWidth x maxHeight, PLT_ERR_NOT_SUPPORTED for other colour spaces.
int32_t decodeJpeg(std::span<const uint8_t> data, uint32_t maxWidth, uint32_t maxHeight, Picture422& out,
                   JpegSamples& samples);

// Planes of a contiguous planar 4:2:0 picture as callers lay it out: U after width x height
// bytes, V a quarter of that further, chroma planes (width / 2) x (height / 2).
struct PlanarView {
    const uint8_t* y;
    const uint8_t* u;
    const uint8_t* v;
    uint32_t width;
    uint32_t height;
};

// Encodes at quality 1..100 (4:2:0 sampling). 0 or PLT_ERR_BAD_PARAM / PLT_ERR_STREAM.
int32_t encodeJpeg(const PlanarView& picture, uint32_t quality, std::vector<uint8_t>& out);

} // namespace pltdec
