// Test frames of the correlation trackers (both builds): a palette-patterned target of
// w x h pixels at (tx, ty) on a smooth background with a fixed grain, 320 x 240, colour as
// three planes (layout 1) or three bytes per pixel (blue, green, red), and its grey plane.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

namespace vez::test {

constexpr int kTargetW = 320, kTargetH = 240;

// Fixed pixel grain of +-20 grey levels.
inline int noise(int x, int y)
{
    const uint32_t v = (uint32_t(x) * 7919u + uint32_t(y) * 104729u) * 2654435761u;
    return int((v >> 24) % 41) - 20;
}

inline void paint_target(int tx, int ty, int w, int h, int layout, int pattern, std::vector<uint8_t>& colour,
                         std::vector<uint8_t>& grey)
{
    constexpr int kW = kTargetW, kH = kTargetH;
    colour.assign(size_t(kW) * kH * 3, 0);
    grey.assign(size_t(kW) * kH, 0);
    static const uint8_t palette[8][3] = {{30, 30, 220},  {40, 200, 40},   {220, 60, 30}, {30, 220, 230},
                                          {200, 40, 200}, {240, 240, 240}, {20, 20, 20},  {40, 140, 250}};
    const size_t plane = size_t(kW) * kH;
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x) {
            uint8_t c[3] = {uint8_t(110 + 40 * std::sin(x / 23.0 + y / 41.0)), uint8_t(120 + 35 * std::cos(y / 19.0)),
                            uint8_t(100 + 30 * std::sin((x + y) / 31.0))};
            int grain = noise(x, y);
            if (x >= tx && x < tx + w && y >= ty && y < ty + h) {
                const int cell = noise((x - tx) / 9 + 97 * pattern, (y - ty) / 11) + 20;
                std::memcpy(c, palette[cell % 8], 3);
                grain = noise(x - tx + pattern * 1000, y - ty);
            }
            for (uint8_t& v : c)
                v = uint8_t(std::clamp(int(v) + grain, 0, 255));
            const size_t at = size_t(y) * kW + x;
            for (int k = 0; k < 3; ++k)
                (layout == 1 ? colour[k * plane + at] : colour[3 * at + k]) = c[k];
            grey[at] = uint8_t((29 * c[0] + 150 * c[1] + 77 * c[2] + 128) >> 8);
        }
}

} // namespace vez::test
