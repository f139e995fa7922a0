// Image preparation: the frame's luma at the work size, the foreground record, the background
// image of the left-or-taken rules and the frame-id history; the fixed-point resize.
#include <algorithm>
#include <array>
#include <cstring>

#include "ped_engine.h"

namespace ped {

// Interpolation weights: pair f is (f, 1024 - f) for the 10-bit fraction f.
constexpr auto make_linear_coeff_tab()
{
    std::array<std::array<int32_t, 2>, 1025> tab{};
    for (int32_t f = 0; f <= 1024; ++f)
        tab[size_t(f)] = {f, 1024 - f};
    return tab;
}
const std::array<std::array<int32_t, 2>, 1025> PED_IMP_g_linear_coeff_tab = make_linear_coeff_tab();

// One sample at the 10-bit fixed-point position (x, y) of a width x height plane: the pixel
// itself without interpolation or when both fractions are 0, else the weighted sum of its four
// neighbours shifted right by 20, low 8 bits kept. Neighbours past the last row or column are
// clamped to it.
uint8_t PED_IMP_interpolate_linear(uint32_t x, uint32_t y, const uint8_t* src, uint32_t stride, uint32_t width,
                                   uint32_t height, bool interpolate)
{
    const uint32_t x0 = std::min(x >> 10, width - 1), x1 = std::min(x0 + 1, width - 1);
    const uint32_t y0 = std::min(y >> 10, height - 1), y1 = std::min(y0 + 1, height - 1);
    const uint32_t fx = x & 1023, fy = y & 1023;
    const uint32_t p00 = src[size_t(y0) * stride + x0];
    if (!interpolate || (fx == 0 && fy == 0))
        return uint8_t(p00);
    const uint32_t p01 = src[size_t(y0) * stride + x1];
    const uint32_t p10 = src[size_t(y1) * stride + x0];
    const uint32_t p11 = src[size_t(y1) * stride + x1];
    const auto& cx = PED_IMP_g_linear_coeff_tab[fx];
    const auto& cy = PED_IMP_g_linear_coeff_tab[fy];
    const uint32_t wx0 = uint32_t(cx[1]), wx1 = uint32_t(cx[0]), wy0 = uint32_t(cy[1]), wy1 = uint32_t(cy[0]);
    const uint32_t v = wx0 * (p00 * wy0 + p10 * wy1) + wx1 * (p11 * wy1 + p01 * wy0);
    return uint8_t((v >> 20) & 0xFF);
}

// The background takes the working image wherever the foreground is clear; 0x80000002 for a
// null buffer or sizes that differ.
int PED_IMP_update_bg_image(const uint8_t* fg, uint32_t fw, uint32_t fh, uint8_t* bg, uint32_t bw, uint32_t bh,
                            const ByteImage& work)
{
    if (!fg || !bg || !work.data || fw != bw || fh != bh || fw != work.width || fh != work.height)
        return PED_ERR_NULL;
    const size_t n = size_t(fw) * fh;
    for (size_t i = 0; i < n; ++i)
        if (fg[i] == 0)
            bg[i] = work.data[i];
    return PED_OK;
}

namespace {

// Bilinear or nearest resize with 10 fractional bits; neighbours past the last row or column
// are clamped to it.
void resize(const uint8_t* src, uint32_t stride, uint32_t sw, uint32_t sh, uint8_t* dst, uint32_t dw, uint32_t dh,
            bool interpolate)
{
    const uint32_t sx = sw * 1024 / dw, sy = sh * 1024 / dh;
    for (uint32_t i = 0; i < dh; ++i)
        for (uint32_t j = 0; j < dw; ++j)
            dst[size_t(i) * dw + j] = PED_IMP_interpolate_linear(j * sx, i * sy, src, stride, sw, sh, interpolate);
}

bool any_left_take_rule(const RuleTable& rules)
{
    for (const RuleSlot& s : rules.slot)
        if (s.enable == 1 && is_left_take_detector(s.event_type))
            return true;
    return false;
}

} // namespace

int PED_IMP_Process(Frame& f)
{
    Engine& e = f.e;
    const VCA_IMAGE& img = f.image;
    uint32_t w = 0, h = 0;
    adjust_resolution(img.width, img.height, w, h);
    if (w != e.work_width || h != e.work_height)
        return PED_ERR_IMAGE;
    const size_t wh = size_t(w) * h;
    Allocator scratch = f.scratch;
    if (!PED_COM_alloc_buffer(scratch, wh * 3 / 2, false))
        return PED_ERR_SIZE;

    std::memmove(&e.frame_history[0], &e.frame_history[1], sizeof(PED_FRAME_SLOT) * (PED_HISTORY_FRAMES - 1));
    e.frame_history[PED_HISTORY_FRAMES - 1] = {};
    e.frame_history[PED_HISTORY_FRAMES - 1].words[2] = img.timeStamp;

    e.work.format = img.format;
    e.work.width = uint16_t(w);
    e.work.height = uint16_t(h);
    if (img.width == w && img.height == h) {
        for (uint32_t y = 0; y < h; ++y)
            std::memcpy(e.work.luma + size_t(y) * w, img.luma + size_t(y) * img.lumaPitch, w);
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
            const ByteImage work{1, e.work.width, e.work.height, e.work.luma};
            PED_IMP_update_bg_image(fg.data, fg.width, fg.height, bg.data, bg.width, bg.height, work);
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
    if (!src || !dst || dst_width <= 0 || dst_height <= 0)
        return PED_ERR_NULL;
    if (src_width <= 0 || src_height <= 0)
        return PED_ERR_SIZE; // nothing to sample from
    ped::resize(src, uint32_t(src_width), uint32_t(src_width), uint32_t(src_height), dst, uint32_t(dst_width),
                uint32_t(dst_height), interpolate != 0);
    return PED_OK;
}

void PED_IMP_adjust_resolution(int width, int height, int* w, int* h)
{
    uint32_t ww = 0, hh = 0;
    ped::adjust_resolution(uint32_t(std::max(width, 0)), uint32_t(std::max(height, 0)), ww, hh);
    if (w)
        *w = int(ww);
    if (h)
        *h = int(hh);
}

} // extern "C"
