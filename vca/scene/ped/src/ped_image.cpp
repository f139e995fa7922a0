// Image preparation: the frame's luma at the work size, the foreground record, the background
// image of the left-or-taken rules and the frame-id history; the fixed-point resize.
#include <algorithm>
#include <cstring>

#include "ped_engine.h"

namespace ped {
namespace {

// Bilinear or nearest resize with 10 fractional bits; neighbours past the last row or column
// are clamped to it.
void resize(const uint8_t* src, uint32_t stride, uint32_t sw, uint32_t sh, uint8_t* dst, uint32_t dw, uint32_t dh,
            bool interpolate)
{
    const uint32_t sx = sw * 1024 / dw, sy = sh * 1024 / dh;
    for (uint32_t i = 0; i < dh; ++i) {
        const uint32_t fy_full = i * sy;
        const uint32_t y0 = std::min(fy_full >> 10, sh - 1), y1 = std::min(y0 + 1, sh - 1);
        const uint32_t fy = fy_full & 1023;
        for (uint32_t j = 0; j < dw; ++j) {
            const uint32_t fx_full = j * sx;
            const uint32_t x0 = std::min(fx_full >> 10, sw - 1), x1 = std::min(x0 + 1, sw - 1);
            const uint32_t fx = fx_full & 1023;
            const uint32_t p00 = src[size_t(y0) * stride + x0];
            if (!interpolate || (fx == 0 && fy == 0)) {
                dst[size_t(i) * dw + j] = uint8_t(p00);
                continue;
            }
            const uint32_t p01 = src[size_t(y0) * stride + x1];
            const uint32_t p10 = src[size_t(y1) * stride + x0];
            const uint32_t p11 = src[size_t(y1) * stride + x1];
            const uint32_t wx0 = 1024 - fx, wx1 = fx, wy0 = 1024 - fy, wy1 = fy;
            const uint32_t v = wx0 * (p00 * wy0 + p10 * wy1) + wx1 * (p11 * wy1 + p01 * wy0);
            dst[size_t(i) * dw + j] = uint8_t((v >> 20) & 0xFF);
        }
    }
}

bool any_left_take_rule(const RuleTable& rules)
{
    for (const RuleSlot& s : rules.slot)
        if (s.enable == 1 && is_left_take_detector(s.event_type)) return true;
    return false;
}

} // namespace

int prepare_image(Frame& f)
{
    Engine& e = f.e;
    const VCA_IMAGE& img = f.image;
    uint32_t w = 0, h = 0;
    adjust_resolution(img.width, img.height, w, h);
    if (w != e.work_width || h != e.work_height) return PED_ERR_IMAGE;
    const size_t wh = size_t(w) * h;
    Allocator scratch = f.scratch;
    if (!alloc_block(scratch, wh * 3 / 2, false)) return PED_ERR_SIZE;

    std::memmove(&e.frame_history[0], &e.frame_history[1], sizeof(PED_FRAME_SLOT) * (PED_HISTORY_FRAMES - 1));
    e.frame_history[PED_HISTORY_FRAMES - 1] = {};
    e.frame_history[PED_HISTORY_FRAMES - 1].words[2] = img.timeStamp;

    e.work.format = img.format;
    e.work.width = uint16_t(w);
    e.work.height = uint16_t(h);
    if (img.width == w && img.height == h) {
        for (uint32_t y = 0; y < h; ++y) std::memcpy(e.work.luma + size_t(y) * w, img.luma + size_t(y) * img.lumaPitch, w);
    } else {
        resize(img.luma, img.lumaPitch, img.width, img.height, e.work.luma, w, h, true);
    }

    ByteImage& fg = e.foreground;
    const PED_PROC_INPUT& in = f.in;
    if (!in.fg_mask || in.fg_width == 0 || in.fg_height == 0) {
        fg.valid = 0;
        return PED_OK;
    }
    if (in.fg_width == fg.width && in.fg_height == fg.height)
        std::memcpy(fg.data, in.fg_mask, size_t(fg.width) * fg.height);
    else
        resize(in.fg_mask, in.fg_width, in.fg_width, in.fg_height, fg.data, fg.width, fg.height, false);

    if (any_left_take_rule(e.rules)) {
        ByteImage& bg = e.background;
        if (e.frame_counter < 2) {
            std::memcpy(bg.data, e.work.luma, wh);
        } else if (e.frame_counter % 10 == 0) {
            for (size_t i = 0; i < wh; ++i)
                if (fg.data[i] == 0) bg.data[i] = e.work.luma[i];
        }
    }
    fg.valid = 1;
    return PED_OK;
}

} // namespace ped

extern "C" {

int PED_IMP_img_resize(const uint8_t* src, uint8_t* dst, int src_width, int src_height, int dst_width, int dst_height,
                       int interpolate)
{
    if (!src || !dst || dst_width <= 0 || dst_height <= 0) return PED_ERR_NULL;
    if (src_width <= 0 || src_height <= 0) return PED_ERR_SIZE; // nothing to sample from
    ped::resize(src, uint32_t(src_width), uint32_t(src_width), uint32_t(src_height), dst, uint32_t(dst_width),
                uint32_t(dst_height), interpolate != 0);
    return PED_OK;
}

void PED_IMP_adjust_resolution(int width, int height, int* w, int* h)
{
    uint32_t ww = 0, hh = 0;
    ped::adjust_resolution(uint32_t(std::max(width, 0)), uint32_t(std::max(height, 0)), ww, hh);
    if (w) *w = int(ww);
    if (h) *h = int(hh);
}

} // extern "C"
