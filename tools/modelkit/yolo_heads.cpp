// Model kit: YOLO head maps and parameter blocks.
#include "yolo_heads.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace modelkit {

// Turns a head description into 16-bit fixed-point maps and a matching parameter block. Both map
// builders lay down zeros and background objectness first and then write the listed cells over
// them, passing each real value through yoloRaw. The parameter block is built separately from the
// same head, so its fraction bits agree with the maps.
int16_t yoloRaw(float v, int32_t fracBits)
{
    const double r = std::round(static_cast<double>(v) * std::ldexp(1.0, fracBits));
    // Clamping comes before the cast because the product can exceed 16 bits: 200.0 at 8 fraction
    // bits gives 51200 and is stored as 32767.
    return static_cast<int16_t>(std::clamp(r, -32768.0, 32767.0));
}

std::vector<int16_t> yoloSingleMap(const YoloHead& h)
{
    const uint32_t per = h.classes + 5, plane = h.height * h.width, image = h.anchors * per * plane;
    std::vector<int16_t> map(size_t{h.batch} * image, 0);
    for (uint32_t i = 0; i < h.batch; ++i)
        for (uint32_t a = 0; a < h.anchors; ++a)
            std::fill_n(map.begin() + i * image + (a * per + 4) * plane, plane, yoloRaw(h.background, h.fracBits));
    for (const YoloCell& c : h.cells) {
        const size_t base = size_t{c.image} * image + c.row * h.width + c.column;
        // Channels are whole planes, so one step in channel moves by H x W. With one class and a 4
        // x 4 map, anchor 1's objectness is channel 1 x 6 + 4 = 10, starting 160 values into the
        // image.
        auto at = [&](uint32_t channel) -> int16_t& { return map[base + (c.anchor * per + channel) * plane]; };
        at(0) = yoloRaw(c.tx, h.fracBits);
        at(1) = yoloRaw(c.ty, h.fracBits);
        at(2) = yoloRaw(c.tw, h.fracBits);
        at(3) = yoloRaw(c.th, h.fracBits);
        at(4) = yoloRaw(c.objectness, h.fracBits);
        at(5 + c.cls) = yoloRaw(c.classLogit, h.fracBits);
    }
    return map;
}

YoloMaps yoloThreeMaps(const YoloHead& h)
{
    const uint32_t plane = h.height * h.width;
    YoloMaps m;
    m.boxes.assign(size_t{h.batch} * 4 * h.anchors * plane, 0);
    m.objectness.assign(size_t{h.batch} * h.anchors * plane, yoloRaw(h.background, h.fracBits));
    m.classes.assign(size_t{h.batch} * h.anchors * h.classes * plane, 0);
    for (const YoloCell& c : h.cells) {
        const size_t cell = c.row * h.width + c.column;
        const float terms[4] = {c.tx, c.ty, c.tw, c.th};
        for (uint32_t k = 0; k < 4; ++k)
            m.boxes[(size_t{c.image} * 4 * h.anchors + 4 * c.anchor + k) * plane + cell] =
                yoloRaw(terms[k], h.fracBits);
        m.objectness[(size_t{c.image} * h.anchors + c.anchor) * plane + cell] = yoloRaw(c.objectness, h.fracBits);
        // Two cells at one place with different classes keep both class logits, while the later
        // one's box terms and objectness win.
        m.classes[(size_t{c.image} * h.anchors * h.classes + c.anchor * h.classes + c.cls) * plane + cell] =
            yoloRaw(c.classLogit, h.fracBits);
    }
    return m;
}

std::vector<uint32_t> yoloOutputParams(const YoloHead& h, const YoloOutputWords& w)
{
    std::vector<uint32_t> p(93, 0);
    // Copies the float's bits; plain assignment would convert 0.5 to 0.
    auto putFloat = [&p](size_t at, float v) { std::memcpy(&p[at], &v, 4); };
    p[0] = p[1] = p[2] = 16;
    p[18] = p[19] = p[20] = static_cast<uint32_t>(h.fracBits);
    p[21] = w.anchorUnit;
    p[22] = h.anchors;
    p[23] = h.classes;
    p[25] = w.mode;
    p[26] = w.stride;
    putFloat(27, w.nmsThreshold);
    putFloat(28, w.scoreThreshold);
    // The cap of 32 keeps widths in words 29 to 60, clear of the heights, which end at the last
    // word, 92.
    for (size_t a = 0; a < w.anchorWidths.size() && a < 32; ++a)
        putFloat(29 + a, w.anchorWidths[a]);
    for (size_t a = 0; a < w.anchorHeights.size() && a < 32; ++a)
        putFloat(61 + a, w.anchorHeights[a]);
    return p;
}

} // namespace modelkit
