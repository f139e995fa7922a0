// Pictures of the HDAL stand-in: the plane layout of each pixel format, pictures mapped
// from physical addresses of the emulated shared memory, and the bilinear crop, scale and
// colour conversion every unit of the stand-in uses.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "hd_video.h"

namespace hdal_emu {

enum class Component : uint8_t { Y, U, V, R, G, B, A };

struct PlaneLayout {
    uint32_t subX;     // horizontal subsampling against the picture
    uint32_t subY;     // vertical subsampling
    uint32_t channels; // interleaved samples per position
    std::array<Component, 4> components;

    uint32_t columns(uint32_t width) const { return (width + subX - 1) / subX; }
    uint32_t rows(uint32_t height) const { return (height + subY - 1) / subY; }
    uint32_t rowBytes(uint32_t width) const { return columns(width) * channels; }
};

struct FormatLayout {
    uint32_t pxlfmt;
    bool yuv; // Y/U/V components, else R/G/B(/A)
    uint32_t planeCount;
    std::array<PlaneLayout, 3> planes;
};

// The layout of a pixel format, or nullptr when the stand-in does not know it.
const FormatLayout* find_format(uint32_t pxlfmt);

struct Rect {
    uint32_t x, y, w, h;
};

// A picture whose planes are mapped into the process.
struct Picture {
    const FormatLayout* format = nullptr;
    uint32_t width = 0;
    uint32_t height = 0;
    std::array<uint8_t*, 3> planes{};
    std::array<uint32_t, 3> lineOffset{};
};

// Maps a width x height picture of the format from its plane addresses (0 after the first:
// right after the previous plane) and line offsets (0: the plane's own row bytes). Each
// plane must lie wholly in shared memory. HD_OK or HD_ERR_PARAM.
HD_RESULT map_picture(uint32_t pxlfmt, uint32_t width, uint32_t height, const uintptr_t* phys, const uint32_t* loffs,
                      size_t planeSlots, Picture& out);

// True when the rectangle is not empty and lies inside a width x height picture.
bool rect_inside(const Rect& rect, uint32_t width, uint32_t height);

// Scales the crop of src into the window of dst with bilinear filtering (sample centres
// aligned, edges repeated at the crop's border), converting between YUV and RGB (BT.601,
// full range) when the formats differ in kind. Both rectangles must lie inside their pictures.
void scale_picture(const Picture& src, const Rect& crop, const Picture& dst, const Rect& window);

} // namespace hdal_emu
