// Decoded pictures kept as JPEG files.
#pragma once

#include <cstdint>
#include <string>

namespace samplehost {

// A planar 4:2:0 picture: Y with its stride, then U and V with half the stride.
struct PlanarPicture {
    const uint8_t* y;
    const uint8_t* u;
    const uint8_t* v;
    uint32_t width;
    uint32_t height;
    uint32_t stride;
};

// Writes the picture as a JPEG file. Empty, or what went wrong.
std::string writeJpeg(const std::string& path, const PlanarPicture& picture, int quality = 90);

} // namespace samplehost
