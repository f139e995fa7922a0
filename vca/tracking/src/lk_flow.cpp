// Point tracker: sub-pixel patch sampling, gradients, patch correlation and the pyramidal
// Lucas-Kanade flow of the grid points (forwards and backwards); the corner point generator.
#include "lk_internal.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

using namespace vez::lk;

namespace {

// Follows grid points between two frames with pyramidal Lucas-Kanade steps. calc_optical_flow must
// run forwards first, from initPts into fwdPts, and then backwards into bwdPts. For each active
// point track_point samples patches, takes their gradients and refines the position from the top
// level down to the base level; a point that fails gets state -1 and is skipped afterwards.
// LK_gen_pts_corner refills inactive grid points with strong corners. Both paths use the handle's
// work area as scratch and keep points in base-level pixels.
constexpr int kIterations = 4;
constexpr int kPatchBorder = kWindow + 2;

// Patches of one point on one level, kept in the handle's work area after the corner planes.
struct FlowPatches {
    uint8_t tmpl[kPatchBorder * kPatchBorder]; // template window with a one-pixel border
    int8_t ix[kWindow * kWindow];
    int8_t iy[kWindow * kWindow];
    uint8_t search[kWindow * kWindow];
};

double lk_round(double v)
{
    return std::nearbyint(v);
}

int lk_floor(double v)
{
    // Rounds, then steps back if that went up: 2.7 rounds to 3 and returns 2, and -0.3 returns -1.
    const double r = lk_round(v);
    return int(r > v ? r - 1.0 : r);
}

struct Span {
    int lo, hi;
    int size() const { return hi - lo; }
    bool ok() const { return size() >= 1 && size() <= kWindow; }
};

// The part of the 13-pixel window around (int)(c + 0.5) that lies on a level of `extent` pixels.
Span intersect(float c, int extent)
{
    // The bounds are half-open window indices, not level pixels. For c 3.2 on 100 pixels, i is 3
    // and the span is 3 to 13, ten pixels; for c 98 it is 0 to 8.
    const int i = int(c + 0.5f);
    return {i < kHalfWindow ? kHalfWindow - i : 0, std::min(extent - (i - kHalfWindow), kWindow)};
}

float calc_ncc(const uint8_t* tmpl, int tmplStride, const uint8_t* search, int w, int h)
{
    // Correlation without subtracting the mean, so identical patches give 1. An empty or all-black
    // patch gives 0 instead of a division by zero.
    int64_t tj = 0, tt = 0, jj = 0;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const int t = tmpl[y * tmplStride + x], j = search[y * w + x];
            tj += t * j;
            tt += t * t;
            jj += j * j;
        }
    if (w <= 0 || h <= 0 || tt == 0 || jj == 0)
        return 0.0f;
    return float(double(tj) / std::sqrt(double(tt) * double(jj)));
}

// Tracks one point from `source` (base-level pixels) through the levels; false rejects it.
bool track_point(Handle& h, const LK_PYR_IMAGE& image, bool forward, Point source, Point& result, float& ncc)
{
    ObjectState& s = h.obj;
    FlowPatches& p = *reinterpret_cast<FlowPatches*>(h.work + 3 * kCornerPlaneStride);
    const uint8_t* const* tmplLevels = forward ? image.prevLevel : image.curLevel;
    const uint8_t* const* searchLevels = forward ? image.curLevel : image.prevLevel;
    const float baseScale = image.levelScale[s.baseLevel];
    const float predX = forward ? s.predDx : -s.predDx, predY = forward ? s.predDy : -s.predDy;
    // On entry result holds the start position in base-level pixels; it is shifted by the
    // prediction and scaled to the top level.
    const float startFactor = image.levelScale[s.topLevel] / baseScale;
    Point g{(result.x + predX) * startFactor, (result.y + predY) * startFactor};
    Span cx{}, cy{};
    for (int level = s.topLevel; level >= s.baseLevel; --level) {
        const int lw = image.levelSize[level].width, lh = image.levelSize[level].height;
        const float f = image.levelScale[level] / baseScale;
        const Point t{source.x * f, source.y * f};
        const Span tx = intersect(t.x, lw), ty = intersect(t.y, lh);
        if (!tx.ok() || !ty.ok())
            return false;
        const int tw = tx.size() + 2, th = ty.size() + 2;
        // 7.5 is the 6.5 used for the search patch plus the border pixel that calc_ixiy consumes.
        get_sub_pix(tmplLevels[level], lw, lh, t.x - 7.5f + float(tx.lo), t.y - 7.5f + float(ty.lo), tw, th, p.tmpl);
        calc_ixiy(p.tmpl, tw, th, p.ix, p.iy);
        const int gStride = tx.size();
        int64_t gxx = 0, gyy = 0, gxy = 0, det = 0;
        float prevDx = 0.0f, prevDy = 0.0f;
        for (int iter = 0; iter < kIterations; ++iter) {
            const Span sx = intersect(g.x, lw), sy = intersect(g.y, lh);
            cx = {std::max(tx.lo, sx.lo), std::min(tx.hi, sx.hi)};
            cy = {std::max(ty.lo, sy.lo), std::min(ty.hi, sy.hi)};
            if (!cx.ok() || !cy.ok())
                return false;
            const int cw = cx.size(), ch = cy.size();
            get_sub_pix(searchLevels[level], lw, lh, g.x - 6.5f + float(cx.lo), g.y - 6.5f + float(cy.lo), cw, ch,
                        p.search);
            const int ox = cx.lo - tx.lo, oy = cy.lo - ty.lo; // common window inside the template window
            int64_t bx = 0, by = 0;
            // The gradient sums come from the first iteration and are reused, even if the common
            // window changes later.
            if (iter == 0)
                gxx = gyy = gxy = 0;
            for (int y = 0; y < ch; ++y)
                for (int x = 0; x < cw; ++x) {
                    const int gi = (y + oy) * gStride + (x + ox);
                    const int ix = p.ix[gi], iy = p.iy[gi];
                    const int e = int(p.tmpl[(y + oy + 1) * tw + (x + ox + 1)]) - int(p.search[y * cw + x]);
                    bx += e * ix;
                    by += e * iy;
                    if (iter == 0) {
                        gxx += ix * ix;
                        gyy += iy * iy;
                        gxy += ix * iy;
                    }
                }
            if (iter == 0) {
                det = gxx * gyy - gxy * gxy;
                // det is a whole number, so this rejects patches with no gradient or with
                // gradients along a single direction, where the motion has no unique solution.
                if (double(det) < 0.01)
                    return false;
            }
            const float dx = float(double(gyy * bx - gxy * by) / double(det));
            const float dy = float(double(gxx * by - gxy * bx) / double(det));
            g.x += dx;
            g.y += dy;
            const float step2 = dx * dx + dy * dy;
            // A step of over 100 pixels or a position off the level rejects the point; the negated
            // range test also catches values that are not numbers.
            if (step2 > 10000.0f || !(g.x >= 0.0f && g.x < float(lw) && g.y >= 0.0f && g.y < float(lh)))
                return false;
            if (step2 < 0.01f)
                break;
            // Two successive steps that nearly cancel mean the point swings between two places, so
            // half of the last step is taken back: after 0.3 and -0.28 it settles about midway.
            if (iter > 0 && std::fabs(dx + prevDx) < 0.05f && std::fabs(dy + prevDy) < 0.05f) {
                g.x -= dx * 0.5f;
                g.y -= dy * 0.5f;
                break;
            }
            prevDx = dx;
            prevDy = dy;
        }
        // Coarser levels write here too, so a point rejected later keeps a value in another
        // level's scale; go by ptState before reading it.
        result = g;
        if (level > s.baseLevel) {
            // Doubling relies on each finer level being twice the size, whereas the template
            // position uses levelScale.
            g.x *= 2.0f;
            g.y *= 2.0f;
        }
        if (level == s.baseLevel && forward) {
            const int tw2 = tx.size() + 2;
            const int ox = cx.lo - tx.lo, oy = cy.lo - ty.lo;
            // p.search still holds the patch sampled before the last step, and cx and cy its
            // window, which is why they are declared outside the loop. The offset of 1 skips the
            // template border.
            ncc = calc_ncc(p.tmpl + (oy + 1) * tw2 + ox + 1, tw2, p.search, cx.size(), cy.size());
        }
    }
    return true;
}

} // namespace

namespace vez::lk {

void get_sub_pix(const uint8_t* src, int width, int height, float x, float y, int pw, int ph, uint8_t* dst)
{
    const int ix = lk_floor(x), iy = lk_floor(y);
    // Fractions become weights out of 256: x 10.25 gives ix 10 and ax 64.
    const int ax = int((x - float(ix)) * 256.0f + 0.001f), ay = int((y - float(iy)) * 256.0f + 0.001f);
    // The test is strict because pixel ix + pw is read as the right neighbour. If it fails,
    // clamped indices repeat the edge pixels.
    const bool inside = ix >= 0 && iy >= 0 && ix + pw < width && iy + ph < height;
    for (int j = 0; j < ph; ++j) {
        int r0 = iy + j, r1 = r0 + 1;
        if (!inside) {
            r0 = std::clamp(r0, 0, height - 1);
            r1 = std::clamp(r1, 0, height - 1);
        }
        for (int i = 0; i < pw; ++i) {
            int c0 = ix + i, c1 = c0 + 1;
            if (!inside) {
                c0 = std::clamp(c0, 0, width - 1);
                c1 = std::clamp(c1, 0, width - 1);
            }
            const int s00 = src[r0 * width + c0], s01 = src[r0 * width + c1];
            const int s10 = src[r1 * width + c0], s11 = src[r1 * width + c1];
            // The four weights sum to 65536, so the shift brings the result back to 0 to 255,
            // truncated.
            dst[j * pw + i] =
                uint8_t(((s00 * (256 - ay) + s10 * ay) * (256 - ax) + (s01 * (256 - ay) + s11 * ay) * ax) >> 16);
        }
    }
}

void calc_ixiy(const uint8_t* p, int w, int h, int8_t* ixOut, int8_t* iyOut)
{
    for (int y = 1; y < h - 1; ++y)
        for (int x = 1; x < w - 1; ++x) {
            const uint8_t *up = p + (y - 1) * w, *mid = p + y * w, *down = p + (y + 1) * w;
            const int ix =
                3 * (up[x + 1] - up[x - 1]) + 10 * (mid[x + 1] - mid[x - 1]) + 3 * (down[x + 1] - down[x - 1]);
            const int iy = 3 * (down[x - 1] - up[x - 1]) + 10 * (down[x] - up[x]) + 3 * (down[x + 1] - up[x + 1]);
            // A slope of 4 grey levels per pixel sums to 16 * 8 = 128 and gives 4, so flow steps
            // come out in pixels. The extreme sums 4080 and -4080 become 127 and -128, which just
            // fit int8_t.
            ixOut[(y - 1) * (w - 2) + (x - 1)] = int8_t(ix >> 5);
            iyOut[(y - 1) * (w - 2) + (x - 1)] = int8_t(iy >> 5);
        }
}

int calc_optical_flow(Handle& h, const LK_PYR_IMAGE& image, bool forward)
{
    ObjectState& s = h.obj;
    const int count = s.cols * s.rows;
    // The backward search starts at the forward result, from which track_point takes the
    // prediction away again.
    if (!forward)
        std::copy(s.fwdPts, s.fwdPts + count, s.bwdPts);
    Point* source = forward ? s.initPts : s.fwdPts;
    Point* result = forward ? s.fwdPts : s.bwdPts;
    for (int i = 0; i < count; ++i) {
        if (s.ptState[i] != 1)
            continue;
        float ncc = 0.0f;
        if (!track_point(h, image, forward, source[i], result[i], ncc)) {
            s.ptState[i] = -1;
            continue;
        }
        // The backward pass leaves ncc at 0, so storing it would wipe the forward score.
        if (forward)
            s.ncc[i] = ncc;
    }
    return 1;
}

} // namespace vez::lk

extern "C" void get_sub_pix_wn_out0(const uint8_t* src, int32_t width, int32_t height, float x, float y, int32_t pw,
                                    int32_t ph, uint8_t* dst)
{
    if (src == nullptr || dst == nullptr || width <= 0 || height <= 0 || pw <= 0 || ph <= 0)
        return;
    get_sub_pix(src, width, height, x - float(pw - 1) / 2.0f, y - float(ph - 1) / 2.0f, pw, ph, dst);
}

extern "C" int32_t LK_gen_pts_corner(const LK_PYR_IMAGE* image, int32_t level, VEZ_TRACK_LK_HANDLE handle,
                                     void* /*work*/)
{
    if (image == nullptr || handle == nullptr)
        return int32_t(VEZ_TRACK_LK_ERR_NULL);
    Handle& h = *static_cast<Handle*>(handle);
    ObjectState& s = h.obj;
    if (level < 0 || level >= count_levels(*image) || s.cols <= 0 || s.rows <= 0)
        return 1;
    const int lw = image->levelSize[level].width, lh = image->levelSize[level].height;
    const float f = image->levelScale[level] / image->levelScale[s.baseLevel];
    const float left = (s.centerX - s.regionW / 2.0f) * f, top = (s.centerY - s.regionH / 2.0f) * f;
    int rw = int(s.regionW * f), rh = int(s.regionH * f);
    // Caps the sampled patch at 552 by 552 bytes including its border. Below 3 pixels a side, no
    // pixel has a full 3 x 3 neighbourhood.
    rw = std::clamp(rw, 0, 550);
    rh = std::clamp(rh, 0, 550);
    if (rw < 3 || rh < 3)
        return 1;
    uint8_t* patch = h.work;
    int8_t* ix = reinterpret_cast<int8_t*>(h.work + kCornerPlaneStride);
    int8_t* iy = reinterpret_cast<int8_t*>(h.work + 2 * kCornerPlaneStride);
    get_sub_pix(image->prevLevel[level], lw, lh, left - 1.0f, top - 1.0f, rw + 2, rh + 2, patch);
    calc_ixiy(patch, rw + 2, rh + 2, ix, iy);
    // Strengths replace the patch, which is no longer needed.
    uint8_t* strength = patch;
    int64_t total = 0;
    int inner = 0;
    for (int y = 0; y < rh; ++y)
        for (int x = 0; x < rw; ++x) {
            int v = 0;
            if (x > 0 && y > 0 && x < rw - 1 && y < rh - 1) {
                int64_t sxx = 0, syy = 0, sxy = 0;
                for (int dy = -1; dy <= 1; ++dy)
                    for (int dx = -1; dx <= 1; ++dx) {
                        const int gx = ix[(y + dy) * rw + x + dx], gy = iy[(y + dy) * rw + x + dx];
                        sxx += gx * gx;
                        syy += gy * gy;
                        sxy += gx * gy;
                    }
                const int64_t trace = sxx + syy;
                if (trace != 0) {
                    // Determinant over trace is high where gradients run in two directions: sums
                    // of 400, 400 and 0 give 200 and strength 50, while a straight edge with 400,
                    // 0 and 0 gives 0. Values above 1019 saturate so the strength fits a byte.
                    const double q = std::fabs(double(sxx * syy - sxy * sxy)) / std::fabs(double(trace));
                    v = q > 1019.0 ? 255 : int(q / 4.0);
                }
                total += v;
                ++inner;
            }
            strength[y * rw + x] = uint8_t(v);
        }
    const int mean = inner > 0 ? int(total / inner) : 0;
    // The bar is half the mean, held within 2 to 9: mean 10 gives 5, mean 50 gives 9. A corner has
    // to exceed it.
    const int floor = std::max(2, std::min(9, mean / 2));
    for (int r = 0; r < s.rows; ++r)
        for (int c = 0; c < s.cols; ++c) {
            const int idx = r * s.cols + c;
            if (s.ptState[idx] == 1)
                continue;
            int best = floor, bx = -1, by = -1;
            // Integer bounds tile the region without gaps: 100 pixels in 7 columns start at 0, 14
            // and 28, and the last column ends at 100. Among equal strengths the first in row
            // order wins.
            for (int y = r * rh / s.rows; y < (r + 1) * rh / s.rows; ++y)
                for (int x = c * rw / s.cols; x < (c + 1) * rw / s.cols; ++x)
                    if (strength[y * rw + x] > best) {
                        best = strength[y * rw + x];
                        bx = x;
                        by = y;
                    }
            if (bx < 0)
                continue;
            // Both arrays are set because the forward pass takes fwdPts as its start position.
            s.initPts[idx] = s.fwdPts[idx] = {(left + float(bx)) / f, (top + float(by)) / f};
            s.ptState[idx] = 1;
        }
    s.validCount = 0;
    for (int i = 0; i < s.cols * s.rows; ++i)
        s.validCount += s.ptState[i] == 1;
    return 1;
}
