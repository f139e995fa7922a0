// The left-or-taken detector: a still object whose structure differs from the background
// image is judged left (its edges are in the frame) or taken (its edges are in the background).
#include <algorithm>
#include <cmath>
#include <cstring>

#include "ped_detect.h"

namespace ped {

// A pixel box of the left-or-taken judgement.
struct LeftTakeBox {
    int x0, x1, y0, y1; // inclusive
    bool empty() const { return x1 < x0 || y1 < y0; }
};
using Box = LeftTakeBox;

// Gradient magnitudes by central differences; neighbours past the image edge are clamped to
// it. The magnitude keeps its low 8 bits.
void PED_COM_CalRectGxGy(uint8_t* out, const uint8_t* img, const Box& b, int width, int height)
{
    for (int y = b.y0; y <= b.y1; ++y)
        for (int x = b.x0; x <= b.x1; ++x) {
            auto at = [&](int xx, int yy) {
                return int(img[size_t(std::clamp(yy, 0, height - 1)) * width + std::clamp(xx, 0, width - 1)]);
            };
            const int dy = at(x, y - 1) - at(x, y + 1);
            const int dx = at(x + 1, y) - at(x - 1, y);
            out[size_t(y) * width + x] = uint8_t(int(std::sqrt(double(dx * dx + dy * dy))) & 0xFF);
        }
}

double PED_COM_get_object_ssim(const Box& b, const uint8_t* a, const uint8_t* c, const uint8_t* mask, int width)
{
    if (b.empty())
        return 0.0;
    double ab = 0, sq = 0;
    for (int y = b.y0; y <= b.y1; ++y)
        for (int x = b.x0; x <= b.x1; ++x) {
            const size_t i = size_t(y) * width + x;
            if (mask && !mask[i])
                continue;
            ab += double(a[i]) * c[i];
            sq += double(a[i]) * a[i] + double(c[i]) * c[i];
        }
    return 2.0 * ab / (sq + 1e-7);
}

// Sobel edges: 128 where the squared magnitude exceeds the threshold.
void PED_EVT_edge_detect(uint8_t* out, const uint8_t* img, const Box& b, int width, int64_t threshold)
{
    for (int y = b.y0; y <= b.y1; ++y)
        for (int x = b.x0; x <= b.x1; ++x) {
            auto at = [&](int dx, int dy) { return int(img[size_t(y + dy) * width + x + dx]); };
            const int gx = at(1, -1) + 2 * at(1, 0) + at(1, 1) - at(-1, -1) - 2 * at(-1, 0) - at(-1, 1);
            const int gy = at(-1, 1) + 2 * at(0, 1) + at(1, 1) - at(-1, -1) - 2 * at(0, -1) - at(1, -1);
            out[size_t(y) * width + x] = int64_t(gx) * gx + int64_t(gy) * gy > threshold ? 128 : 0;
        }
}

void PED_EVT_expand_by_4neib(uint8_t* out, const uint8_t* in, const Box& b, int width)
{
    for (int y = b.y0; y <= b.y1; ++y)
        for (int x = b.x0; x <= b.x1; ++x) {
            auto at = [&](int xx, int yy) {
                return xx >= b.x0 && xx <= b.x1 && yy >= b.y0 && yy <= b.y1 ? in[size_t(yy) * width + xx] : 0;
            };
            out[size_t(y) * width + x] = std::max({at(x, y), at(x - 1, y), at(x + 1, y), at(x, y - 1), at(x, y + 1)});
        }
}

// The structure test: the gradient magnitudes of the working luma and of the background over the
// box (into ga and gb), compared where the foreground is set; 1 when their similarity is below
// the threshold (the structure changed), else 0.
int PED_EVT_check_ssim(const Box& b, const uint8_t* luma, const uint8_t* bg, const uint8_t* fg, uint8_t* ga,
                       uint8_t* gb, int width, int height, double threshold)
{
    PED_COM_CalRectGxGy(ga, luma, b, width, height);
    PED_COM_CalRectGxGy(gb, bg, b, width, height);
    return PED_COM_get_object_ssim(b, ga, gb, fg, width) < threshold ? 1 : 0;
}

// Judges the change under the object: 4096 left, 8192 taken, 32 undecided; 0 when the
// structure did not change or there is no room for the buffers.
uint32_t PED_EVT_judge_taken_or_left(DetectContext& c, double threshold)
{
    Engine& e = c.e;
    const int W = int(c.width), H = int(c.height);
    const PED_RECT_F& r = c.o.rect;
    const Box b{int(r.x * float(W)), std::min(int((r.x + r.width) * float(W)), W) - 1, int(r.y * float(H)),
                std::min(int((r.y + r.height) * float(H)), H) - 1};
    if (b.empty() || !e.foreground.data || !e.background.data)
        return 0;
    Allocator scratch = c.f.scratch;
    const size_t wh = size_t(W) * H;
    uint8_t* buf[4];
    for (uint8_t*& p : buf)
        if (!(p = static_cast<uint8_t*>(PED_COM_alloc_buffer(scratch, wh))))
            return 0;
    const uint8_t* luma = e.work.luma;
    const uint8_t* bg = e.background.data;
    const uint8_t* fg = e.foreground.data;
    if (!PED_EVT_check_ssim(b, luma, bg, fg, buf[0], buf[1], W, H, threshold))
        return 0;

    const Box wide{std::max(b.x0 - 5, 1), std::min(b.x1 + 5, W - 2), std::max(b.y0 - 5, 1), std::min(b.y1 + 5, H - 2)};
    if (wide.empty())
        return 0;
    PED_EVT_edge_detect(buf[0], luma, wide, W, 100 * 100);
    PED_EVT_edge_detect(buf[1], bg, wide, W, 100 * 100);
    PED_EVT_edge_detect(buf[2], fg, wide, W, 0);
    PED_EVT_expand_by_4neib(buf[3], buf[2], wide, W);
    const double a = PED_COM_get_object_ssim(wide, buf[3], buf[1], nullptr, W);
    const double bsim = PED_COM_get_object_ssim(wide, buf[3], buf[0], nullptr, W);
    if (a - bsim > 0.02)
        return PED_EVT_TAKE;
    if (bsim - a > 0.02)
        return PED_EVT_LEFT;
    return PED_EVT_LEFT_TAKE;
}

LeftTakeLimits left_take_limits(uint32_t sensitivity)
{
    static const LeftTakeLimits table[4] = {{0.55, 5}, {0.65, 10}, {0.75, 20}, {0.85, 40}};
    if (sensitivity >= 80)
        return {0.95, 200};
    return table[sensitivity / 20];
}

int PED_EVT_detect_taken_left(DetectContext& c)
{
    Object& o = c.o;
    const LeftTakeLimits lim = left_take_limits(c.rule.sensitivity);
    if (!inside_now(c)) {
        o.alert_count[c.slot] = 0;
        o.taken_left_active = 0;
        return 0;
    }
    o.taken_left_active = 1;
    PED_EVT_calculate_speed(c);
    if (o.speed < 0.01f) {
        if (!o.still_started[c.slot]) {
            o.still_started[c.slot] = 1;
            o.still_frames[c.slot] = 0;
        }
        ++o.still_frames[c.slot];
    }
    const bool structure = PED_EVT_judge_taken_or_left(c, lim.similarity) == c.rule.event_type;
    const Track& t = *o.track;
    const auto oldest = t.point[t.count ? t.count - 1 : 0];
    const int x = int(o.rect.x * float(c.width)), y = int(o.rect.y * float(c.height));
    if (std::abs(x - oldest.x) < lim.distance && std::abs(y - oldest.y) < lim.distance && structure &&
        o.speed < 0.01f && o.still_frames[c.slot] >= c.rate * c.rule.param.delay) {
        o.still_frames[c.slot] = 0;
        return o.alerted[c.slot] ? 0 : 1;
    }
    return 0;
}

} // namespace ped
