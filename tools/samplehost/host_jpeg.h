// Decoded pictures kept as JPEG files, and JPEG pictures decoded by the host itself.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace samplehost {

// A YUV picture: Y with its stride; U and V from their first samples, chromaStep bytes
// apart along a row (1 planar, 2 semi-planar) in rows of chromaStride bytes (0: half the luma
// stride), one chroma row for two luma rows (4:2:0) or for each (4:2:2, chromaShiftY 0).
// Video-range levels are spread to the full range of a JPEG picture as it is written.
struct PlanarPicture {
    const uint8_t* y;
    const uint8_t* u;
    const uint8_t* v;
    uint32_t width;
    uint32_t height;
    uint32_t stride;
    uint32_t chromaStride = 0;
    uint32_t chromaStep = 1;
    uint32_t chromaShiftY = 1;
    bool videoRange = false;
};

// Writes the picture as a JPEG file. Empty, or what went wrong.
std::string writeJpeg(const std::string& path, const PlanarPicture& picture, int quality = 90);

// A picture in NV12: the luma plane, then one plane of interleaved U and V at half height.
// Its width and height are even (a decoded picture's odd last column or row is left out).
struct Nv12Picture {
    uint32_t width = 0;
    uint32_t height = 0;
    std::vector<uint8_t> bytes; // width * height * 3 / 2
};

// The largest side of a picture the host decodes itself (its NV12 copy stays far below the
// 32-bit address space).
constexpr uint32_t kMaxNv12Side = 8192;

// Decodes a JPEG picture into NV12. Empty, or what went wrong; then refusal, when given, holds
// the code the service's decoder refuses such a picture with (a colour layout it does not
// decode, a size beyond it, data that hold no picture), so that the host tells a picture it
// refuses itself as the service tells one.
std::string readJpegNv12(std::span<const uint8_t> jpeg, Nv12Picture& out, uint32_t* refusal = nullptr);

} // namespace samplehost
