/* Face capture plugin: the picture geometry of input, tracking and snapshots. */
#include "ai_fd_geom.h"

#include <algorithm>
#include <cmath>

namespace {

// Works out sizes and rectangles between the host's frame, its copy and the VCA picture, in which
// the frame lies at the top left. Most results are fractions of a picture side, while copies and
// crops also get pixel sizes rounded to 16. Rules and shields are scaled in place, so a second
// call on the same list scales it again. A face crop is found in fractions by cropSide, then
// turned into pixels, and last the face is expressed relative to that pixel rectangle. No state is
// kept between calls.
constexpr uint32_t kCropMinSide = 64;

uint32_t down16(uint32_t v)
{
    return v & ~15u;
}

uint32_t up16(uint32_t v)
{
    return (v + 15u) & ~15u;
}

/* Fractions of a picture side: below 0 is 0, above 1 is 0.99. */
float clampFraction(float v)
{
    if (v < 0.0f)
        return 0.0f;
    if (v > 1.0f)
        return 0.99f;
    return v;
}

// Drops the part of a pixel: 0.26 of 99 is 25.74, so 25. Zero and below give 0 before the cast,
// because converting a negative float to an unsigned integer is undefined.
uint32_t truncPixels(float fraction, uint32_t side)
{
    const float v = fraction * static_cast<float>(side);
    return v <= 0.0f ? 0u : static_cast<uint32_t>(v);
}

/* One side of the crop: three times the face, centred on it where the frame allows. */
void cropSide(float pos, float len, float& start, float& span)
{
    const float p0 = clampFraction(pos);
    const float l0 = clampFraction(len);
    // A face longer than a third of the side would need more than the whole side, so the span is
    // held at 0.99.
    span = 3.0f * l0 <= 1.0f ? 3.0f * l0 : 0.99f;
    const float margin = (span - l0) / 2.0f;
    // With len 0.1 the span is 0.3 and the margin 0.1, so pos 0.4 gives a crop from 0.3 to 0.6.
    if (p0 >= margin) {
        start = p0 - margin;
        // The test is on the face's position, not the crop's end: for len 0.1, a pos above 0.7
        // makes the crop end at the frame's edge. Pos 0.75 stretches it to 0.65 to 1.0, pos 0.85
        // cuts it to 0.75 to 1.0.
        if (p0 > 1.0f - span)
            span = 1.0f - start;
    } else {
        // The span stays as it is, so a face near the start sits off centre: pos 0.05 and len 0.1
        // give 0 to 0.3.
        start = 0.0f;
    }
}

} // namespace

bool ai_fd_copyWhole(uint32_t w, uint32_t h)
{
    /* In 64 bits: sides of 65,536 and more must not wrap under the limit. */
    return static_cast<uint64_t>(w) * h <= static_cast<uint64_t>(AI_FD_COPY_MAX_WIDTH) * AI_FD_COPY_MAX_HEIGHT;
}

AiFdSize ai_fd_copySize(uint32_t w, uint32_t h)
{
    // 1920 x 1080 gives 1920 x 1072. A frame with a zero side also ends here, so the divisions
    // below never see 0.
    if (ai_fd_copyWhole(w, h))
        return {down16(w), down16(h)};
    // Only the height is too large: 1080 x 2400 gives 1080 * 1088 / 2400 = 489, rounded down to
    // 480 x 1088. The tested side bounds the product, so 32 bits are enough.
    if (w <= AI_FD_COPY_MAX_WIDTH)
        return {down16(w * AI_FD_COPY_MAX_HEIGHT / h), AI_FD_COPY_MAX_HEIGHT};
    if (h <= AI_FD_COPY_MAX_HEIGHT)
        return {AI_FD_COPY_MAX_WIDTH, down16(h * AI_FD_COPY_MAX_WIDTH / w)};
    // With both sides too large each is reduced by its own factor: 2560 x 2560 also becomes 1920 x
    // 1088.
    return {AI_FD_COPY_MAX_WIDTH, AI_FD_COPY_MAX_HEIGHT};
}

AiFdSize ai_fd_pictureInCopy(uint32_t w, uint32_t h, uint32_t picW, uint32_t picH, AiFdSize copy)
{
    // Refusing both picW 0 and picW above w also rules out w being 0 in the division below; the
    // same goes for the height.
    if (picW == 0 || picH == 0 || picW > w || picH > h || (picW == w && picH == h))
        return copy;
    const auto part = [](uint32_t pic, uint32_t side, uint32_t copySide) {
        // 2160 picture rows in a frame of 2176 with a copy of 1088 rows give 1080. The side is
        // kept even because a chroma sample of the NV12 copy covers two rows and two columns.
        return std::min(copySide, static_cast<uint32_t>(static_cast<uint64_t>(pic) * copySide / side) & ~1u);
    };
    const AiFdSize in{part(picW, w, copy.w), part(picH, h, copy.h)};
    return in.w == 0 || in.h == 0 ? copy : in;
}

AI_FD_RECT ai_fd_rectInPicture(const AI_FD_RECT& r, AiFdSize copy, AiFdSize picture)
{
    if (copy.w == 0 || copy.h == 0 || picture.w == 0 || picture.h == 0 || (picture.w == copy.w && picture.h == copy.h))
        return r;
    const float sx = static_cast<float>(copy.w) / static_cast<float>(picture.w);
    const float sy = static_cast<float>(copy.h) / static_cast<float>(picture.h);
    return {std::min(r.x * sx, 1.0f), std::min(r.y * sy, 1.0f), std::min(r.w * sx, 1.0f), std::min(r.h * sy, 1.0f)};
}

AiFdSize ai_fd_contentSize(uint32_t w, uint32_t h, uint32_t W, uint32_t H)
{
    if (w == 0 || h == 0 || W == 0 || H == 0)
        return {0, 0};
    if (w <= W && h <= H)
        return {w, h};
    // Compares the aspects by cross products, without a division; true means the height is the
    // limit. For 1920 x 1088 in 704 x 576, 1105920 is above 765952, so the width is the limit: 704
    // wide, and 398 rows rounded down to 384.
    if (static_cast<uint64_t>(H) * w <= static_cast<uint64_t>(W) * h)
        return {std::min(W, down16(static_cast<uint32_t>(static_cast<uint64_t>(H) * w / h))), H};
    return {W, std::min(H, down16(static_cast<uint32_t>(static_cast<uint64_t>(W) * h / w)))};
}

void ai_fd_scaleRules(FD_RULE_LIST& rules, float xScale, float yScale, uint32_t vcaW, uint32_t vcaH)
{
    if (vcaW == 0 || vcaH == 0)
        return;
    const float W = static_cast<float>(vcaW), H = static_cast<float>(vcaH);
    for (FD_RULE& rule : rules.rule) {
        const uint32_t points = std::min(rule.pointCount, FD_RULE_MAX_POINTS);
        for (uint32_t i = 0; i < points; ++i) {
            rule.point[i][0] *= xScale;
            rule.point[i][1] *= yScale;
        }
        if (rule.sizeFilterEnable == 0)
            continue;
        /* A filter side is a square of VCA pixels: the host's width in frame pixels. */
        float* lo = rule.minRect;
        float* hi = rule.maxRect;
        // Only the host's width is read; its height is overwritten below. With xScale 0.5, width
        // 0.2 and an 800 x 400 VCA picture, m is 80 pixels, stored as 0.1 of the width and 0.2 of
        // the height.
        const float m = static_cast<float>(truncPixels(xScale * lo[2], vcaW));
        const float M = static_cast<float>(truncPixels(xScale * hi[2], vcaW));
        lo[2] = m / W;
        lo[3] = m / H;
        hi[2] = M / W;
        hi[3] = M / H;
        if (xScale <= lo[2] + xScale * lo[0])
            lo[2] = xScale - lo[0];
        if (yScale <= lo[3] + yScale * lo[1])
            lo[3] = yScale - lo[1];
        if (xScale <= hi[2] + xScale * hi[0])
            hi[2] = xScale - hi[0];
        if (yScale <= hi[3] + yScale * hi[1])
            hi[3] = yScale - hi[1];
    }
}

void ai_fd_scaleShields(VCA_SHIELD_LIST_4& shields, float xScale, float yScale)
{
    const uint32_t count = std::min<uint32_t>(shields.count, 4);
    for (uint32_t r = 0; r < count; ++r) {
        VCA_SHIELD_REGION& region = shields.region[r];
        const uint32_t points = std::min<uint32_t>(region.vertexCount, VCA_SHIELD_MAX_VERTICES);
        for (uint32_t i = 0; i < points; ++i) {
            region.vertex[i].x *= xScale;
            region.vertex[i].y *= yScale;
        }
    }
}

int ai_fd_cropRect(const AI_FD_RECT& face, uint32_t Ws, uint32_t Hs, AiFdCrop& crop)
{
    // On -1 the pixel rectangle and the inner face stay zero, though the fractions may already be
    // set.
    crop = AiFdCrop{};
    if (Ws == 0 || Hs == 0)
        return -1;
    cropSide(face.x, face.w, crop.cx, crop.cw);
    cropSide(face.y, face.h, crop.cy, crop.ch);
    if (!(crop.cx >= 0.0f && crop.cx < 1.0f && crop.cy >= 0.0f && crop.cy < 1.0f && crop.cw > 0.0f && crop.cw <= 1.0f &&
          crop.ch > 0.0f && crop.ch <= 1.0f) ||
        truncPixels(crop.cw, Ws) == 0 || truncPixels(crop.ch, Hs) == 0)
        return -1;
    // Sizes round up and starts round down: a 300 pixel side from 100 becomes 304 from 96.
    uint32_t w = up16(truncPixels(crop.cw, Ws));
    uint32_t h = up16(truncPixels(crop.ch, Hs));
    uint32_t x = down16(truncPixels(crop.cx, Ws));
    uint32_t y = down16(truncPixels(crop.cy, Hs));
    // Raises a short side to 64 and the other in proportion: 32 x 48 becomes 64 x 96. 48 x 16
    // needs both steps, first 64 x 16, then 256 x 64.
    if (w < kCropMinSide) {
        h = down16(h * kCropMinSide / w);
        w = kCropMinSide;
        if (h < kCropMinSide) {
            w = down16(w * kCropMinSide / std::max(h, 1u));
            h = kCropMinSide;
        }
    }
    /* A crop larger than the frame starts at its edge; the crop service cuts it to the frame. */
    if (x + w > Ws)
        x = w < Ws ? Ws - w : 0;
    if (y + h > Hs)
        y = h < Hs ? Hs - h : 0;
    if (w == 0 || h == 0)
        return -1;
    crop.x = x;
    crop.y = y;
    crop.w = w;
    crop.h = h;
    AI_FD_RECT& f = crop.face;
    // Measured from the rounded crop, not from cx and cw: a face 100 pixels wide at 200, in a crop
    // of 304 from 96, gets x 104 / 304 and w 100 / 304.
    f.x = (static_cast<float>(truncPixels(face.x, Ws)) - static_cast<float>(x)) / static_cast<float>(w);
    f.y = (static_cast<float>(truncPixels(face.y, Hs)) - static_cast<float>(y)) / static_cast<float>(h);
    f.w = static_cast<float>(truncPixels(face.w, Ws)) / static_cast<float>(w);
    f.h = static_cast<float>(truncPixels(face.h, Hs)) / static_cast<float>(h);
    if (f.x + f.w > 1.0f)
        f.w = 1.0f - f.x;
    if (f.y + f.h > 1.0f)
        f.h = 1.0f - f.y;
    return 0;
}

uint32_t ai_fd_convertRect(const AI_FD_RECT* src, uint32_t W, uint32_t H, AI_FD_RECT* dst, uint32_t cw, uint32_t ch)
{
    if (src == nullptr || dst == nullptr || W == 0 || H == 0 || cw == 0 || ch == 0)
        return AI_FD_RECT_REFUSED;
    uint32_t held = 0;
    // Working on a copy is what lets src and dst be the same rectangle.
    AI_FD_RECT r = *src;
    if (r.x < 0.0f || r.x > 1.0f) {
        held |= AI_FD_RECT_X_HELD;
        r.x = r.x < 0.0f ? 0.0f : 1.0f;
    }
    if (r.y < 0.0f || r.y > 1.0f) {
        held |= AI_FD_RECT_Y_HELD;
        r.y = r.y < 0.0f ? 0.0f : 1.0f;
    }
    // With W 800 and a frame 400 wide, 0.3 of the VCA picture is 240 pixels, which is 0.6 of the
    // frame.
    const float sx = static_cast<float>(W) / static_cast<float>(cw);
    const float sy = static_cast<float>(H) / static_cast<float>(ch);
    const float x = sx * r.x, y = sy * r.y;
    dst->x = x > 1.0f ? r.x : x;
    dst->y = y > 1.0f ? r.y : y;
    dst->w = std::min(sx * r.w, 1.0f);
    dst->h = std::min(sy * r.h, 1.0f);
    return held;
}
