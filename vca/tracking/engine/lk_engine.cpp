// Point engine: sampling, derivatives, correlation, pyramidal flow, selection, the median
// filter and the corner generator (see track_engine_lk.h).
#include "track_engine_lk.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <utility>

namespace vez::trk::pt {

// Bumps the arena cursor to the next multiple of alignment and hands out zeroed bytes. A size of 0
// returns the cursor as it stands, unaligned, and a request that does not fit returns null and
// leaves the cursor where it was.
void* alloc_buf(Arena& arena, size_t size, size_t alignment)
{
    const uintptr_t cursor = reinterpret_cast<uintptr_t>(arena.cursor);
    const uintptr_t aligned = (cursor + alignment - 1) / alignment * alignment;
    uint8_t* p = reinterpret_cast<uint8_t*>(aligned);
    if (size == 0)
        return arena.cursor;
    // The end pointer is the last usable byte, hence the + 1. The first test must come first:
    // padding can carry p past the block, and the negative difference would turn into a huge
    // size_t.
    if (p > arena.end + 1 || size_t(arena.end - p + 1) < size)
        return nullptr;
    std::memset(p, 0, size);
    arena.cursor = p + size;
    return p;
}

// Gives the half-open range of window offsets whose pixels lie inside [0, extent), for a window
// centred on the rounded c. With the centre at pixel kHalfWindow - 2, lo is 2, because the first
// two columns fall off the image. A centre far outside gives hi <= lo, which Span::ok() rejects.
void intersect(float c, int extent, int& lo, int& hi)
{
    const int i = int(c + 0.5f);
    lo = i < kHalfWindow ? kHalfWindow - i : 0;
    hi = std::min(extent - (i - kHalfWindow), kWindow);
}

// Correlation without subtracting the means, so with byte input the result lies in 0 to 1, and a
// uniform brightness gain hardly changes it. The search patch is packed with pitch w, while the
// template has its own stride. An empty or all-black patch scores 0, which also avoids dividing by
// zero.
float calc_ncc(const uint8_t* tmpl, int tmplStride, const uint8_t* search, int w, int h)
{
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

// Dividing by cols + 1 and rows + 1 keeps points off the region's border: a width of 60 with 5
// columns puts them 10, 20, 30, 40 and 50 from the left edge. Every earlier point and state is
// overwritten.
void gen_pts_equ(State& s)
{
    const float left = s.centerX - s.regionW / 2.0f, top = s.centerY - s.regionH / 2.0f;
    for (int r = 0; r < s.rows; ++r)
        for (int c = 0; c < s.cols; ++c) {
            const int i = r * s.cols + c;
            const Point p{left + float(c + 1) * s.regionW / float(s.cols + 1),
                          top + float(r + 1) * s.regionH / float(s.rows + 1)};
            s.initPts[i] = s.fwdPts[i] = p;
            s.ptState[i] = 1;
        }
    s.validCount = s.cols * s.rows;
}

namespace {

constexpr int kIterations = 4;

double lk_round(double v)
{
    return std::nearbyint(v);
}

// Rounds first, then steps back by one if that went above v: -0.3 rounds to 0 and becomes -1. A
// plain int cast would give 0 and leave get_sub_pix with a negative fraction.
int lk_floor(double v)
{
    const double r = lk_round(v);
    return int(r > v ? r - 1.0 : r);
}

struct Span {
    int lo, hi;
    int size() const { return hi - lo; }
    bool ok() const { return size() >= 1 && size() <= kWindow; }
};

Span span(float c, int extent)
{
    Span s{};
    intersect(c, extent, s.lo, s.hi);
    return s;
}

// Tracks one point from `source` (base-level pixels) through the levels; false rejects it.
bool track_point(const State& s, const Pyramid& image, bool forward, FlowPatches& p, Point source, Point& result,
                 float& ncc)
{
    // The backward pass swaps the roles of the two frames and negates the prediction, so the same
    // code tracks from the current frame to the previous one.
    const uint8_t* const* tmplLevels = forward ? image.prev : image.cur;
    const uint8_t* const* searchLevels = forward ? image.cur : image.prev;
    const float baseScale = image.scale[s.baseLevel];
    const float predX = forward ? s.predDx : -s.predDx, predY = forward ? s.predDy : -s.predDy;
    const float startFactor = image.scale[s.topLevel] / baseScale;
    // On entry result holds the starting guess in base-level pixels; the factor takes it, with the
    // prediction added, to the top level.
    Point g{(result.x + predX) * startFactor, (result.y + predY) * startFactor};
    // Declared outside the loops because the correlation after the last iteration needs the final
    // common window.
    Span cx{}, cy{};
    for (int level = s.topLevel; level >= s.baseLevel; --level) {
        const int lw = image.width[level], lh = image.height[level];
        const float f = image.scale[level] / baseScale;
        const Point t{source.x * f, source.y * f};
        const Span tx = span(t.x, lw), ty = span(t.y, lh);
        if (!tx.ok() || !ty.ok())
            return false;
        // The template patch carries one extra pixel on each side, since calc_ixiy loses a border
        // of one. That is why its origin is offset by 7.5 and the search patch's by 6.5, and why
        // the gradients have pitch tx.size() while the template has pitch tw.
        const int tw = tx.size() + 2, th = ty.size() + 2;
        get_sub_pix(tmplLevels[level], lw, lh, t.x - 7.5f + float(tx.lo), t.y - 7.5f + float(ty.lo), tw, th, p.tmpl);
        calc_ixiy(p.tmpl, tw, th, p.ix, p.iy);
        const int gStride = tx.size();
        int64_t gxx = 0, gyy = 0, gxy = 0, det = 0;
        float prevDx = 0.0f, prevDy = 0.0f;
        for (int iter = 0; iter < kIterations; ++iter) {
            const Span sx = span(g.x, lw), sy = span(g.y, lh);
            // Near the image edge the two windows can be cut differently, so only offsets present
            // in both are compared. This is redone in each iteration because g moves.
            cx = {std::max(tx.lo, sx.lo), std::min(tx.hi, sx.hi)};
            cy = {std::max(ty.lo, sy.lo), std::min(ty.hi, sy.hi)};
            if (!cx.ok() || !cy.ok())
                return false;
            const int cw = cx.size(), ch = cy.size();
            get_sub_pix(searchLevels[level], lw, lh, g.x - 6.5f + float(cx.lo), g.y - 6.5f + float(cy.lo), cw, ch,
                        p.search);
            const int ox = cx.lo - tx.lo, oy = cy.lo - ty.lo; // common window inside the template window
            int64_t bx = 0, by = 0;
            if (iter == 0)
                gxx = gyy = gxy = 0;
            for (int y = 0; y < ch; ++y)
                for (int x = 0; x < cw; ++x) {
                    const int gi = (y + oy) * gStride + (x + ox);
                    const int ix = p.ix[gi], iy = p.iy[gi];
                    const int e = int(p.tmpl[(y + oy + 1) * tw + (x + ox + 1)]) - int(p.search[y * cw + x]);
                    bx += e * ix;
                    by += e * iy;
                    // The gradient products come from the template, which does not move, so they
                    // are summed once per level and reused by the later iterations.
                    if (iter == 0) {
                        gxx += ix * ix;
                        gyy += iy * iy;
                        gxy += ix * iy;
                    }
                }
            if (iter == 0) {
                det = gxx * gyy - gxy * gxy;
                // A flat patch, or one with gradients in a single direction, gives a determinant
                // of 0 and no unique motion. Rejecting it here also protects the divisions below.
                if (double(det) < 0.01)
                    return false;
            }
            // Solves the 2x2 system by Cramer's rule. With gxx 100, gyy 50, gxy 0, bx 200 and by
            // -25, det is 5000 and the step is (2, -0.5).
            const float dx = float(double(gyy * bx - gxy * by) / double(det));
            const float dy = float(double(gxx * by - gxy * bx) / double(det));
            g.x += dx;
            g.y += dy;
            const float step2 = dx * dx + dy * dy;
            // Rejects steps longer than 100 pixels and positions outside the level. The range test
            // is written as a negation so that a NaN position fails too.
            if (step2 > 10000.0f || !(g.x >= 0.0f && g.x < float(lw) && g.y >= 0.0f && g.y < float(lh)))
                return false;
            if (step2 < 0.01f)
                break;
            // A step that nearly undoes the previous one means the point is swinging between two
            // places. After 0.4 and then -0.38, half of the last step is taken back, which lands
            // about midway.
            if (iter > 0 && std::fabs(dx + prevDx) < 0.05f && std::fabs(dy + prevDy) < 0.05f) {
                g.x -= dx * 0.5f;
                g.y -= dy * 0.5f;
                break;
            }
            prevDx = dx;
            prevDy = dy;
        }
        // Written at every level in that level's pixels, so it is meaningful to the caller only
        // when the function returns true, after the base level.
        result = g;
        if (level > s.baseLevel) {
            // Relies on neighbouring levels differing by a factor of two.
            g.x *= 2.0f;
            g.y *= 2.0f;
        }
        if (level == s.baseLevel && forward) {
            const int tw2 = tx.size() + 2;
            const int ox = cx.lo - tx.lo, oy = cy.lo - ty.lo;
            // p.search still holds the patch of the last iteration and cx, cy its window, so
            // nothing is sampled again; the + 1 offsets skip the template's border.
            ncc = calc_ncc(p.tmpl + (oy + 1) * tw2 + ox + 1, tw2, p.search, cx.size(), cy.size());
        }
    }
    return true;
}

float median_of_three(float a, float b, float c)
{
    if (a < b)
        return b < c ? b : (a < c ? c : a);
    return a < c ? a : (b < c ? c : b);
}

// Squared distance: limits compared with it are in square pixels, so 0.05 means about 0.22 pixel.
float dist2(const Point& a, const Point& b)
{
    const float dx = a.x - b.x, dy = a.y - b.y;
    return dx * dx + dy * dy;
}

} // namespace

namespace {

// One output pixel from its four source pixels (s01 right of s00, s10 below it) and the 8-bit
// weights.
uint8_t blend(int s00, int s01, int s10, int s11, int ax, int ay)
{
    // The weights total 65536, hence the shift by 16, and the result is truncated. A left column
    // of 100 and a right column of 200 with ax 64 and ay 0 give 125.
    return uint8_t(((s00 * (256 - ay) + s10 * ay) * (256 - ax) + (s01 * (256 - ay) + s11 * ay) * ax) >> 16);
}

} // namespace

// Has no bounds checks and reads one column and one row beyond the patch, so the caller must
// ensure ix + pw < width and iy + ph < height as well as a non-negative origin.
void get_sub_pix_wn_in(const uint8_t* src, int width, int ix, int iy, int ax, int ay, int pw, int ph, uint8_t* dst)
{
    for (int j = 0; j < ph; ++j) {
        const uint8_t* r0 = src + (iy + j) * width + ix;
        const uint8_t* r1 = r0 + width;
        for (int i = 0; i < pw; ++i)
            dst[j * pw + i] = blend(r0[i], r0[i + 1], r1[i], r1[i + 1], ax, ay);
    }
}

void get_sub_pix_wn_out(const uint8_t* src, int width, int height, int ix, int iy, int ax, int ay, int pw, int ph,
                        uint8_t* dst)
{
    for (int j = 0; j < ph; ++j) {
        // Clamping repeats the edge pixels outward, so a patch may lie partly or wholly outside
        // the image.
        const int r0 = std::clamp(iy + j, 0, height - 1), r1 = std::clamp(iy + j + 1, 0, height - 1);
        for (int i = 0; i < pw; ++i) {
            const int c0 = std::clamp(ix + i, 0, width - 1), c1 = std::clamp(ix + i + 1, 0, width - 1);
            dst[j * pw + i] =
                blend(src[r0 * width + c0], src[r0 * width + c1], src[r1 * width + c0], src[r1 * width + c1], ax, ay);
        }
    }
}

void get_sub_pix(const uint8_t* src, int width, int height, float x, float y, int pw, int ph, uint8_t* dst)
{
    const int ix = lk_floor(x), iy = lk_floor(y);
    // The small addition keeps a fraction that came out a hair low from truncating to the next
    // lower weight.
    const int ax = int((x - float(ix)) * 256.0f + 0.001f), ay = int((y - float(iy)) * 256.0f + 0.001f);
    if (ix >= 0 && iy >= 0 && ix + pw < width && iy + ph < height)
        get_sub_pix_wn_in(src, width, ix, iy, ax, ay, pw, ph, dst);
    else
        get_sub_pix_wn_out(src, width, height, ix, iy, ax, ay, pw, ph, dst);
}

void calc_ixiy(const uint8_t* p, int w, int h, int8_t* ixOut, int8_t* iyOut)
{
    for (int y = 1; y < h - 1; ++y)
        for (int x = 1; x < w - 1; ++x) {
            const uint8_t *up = p + (y - 1) * w, *mid = p + y * w, *down = p + (y + 1) * w;
            // The weights sum to 16 over a distance of two pixels, so the shift by 5 gives grey
            // levels per pixel: a ramp of 4 per pixel yields 128 >> 5 = 4. The extreme sum of 4080
            // becomes 127, which still fits int8_t. Output is packed with pitch w - 2.
            const int ix =
                3 * (up[x + 1] - up[x - 1]) + 10 * (mid[x + 1] - mid[x - 1]) + 3 * (down[x + 1] - down[x - 1]);
            const int iy = 3 * (down[x - 1] - up[x - 1]) + 10 * (down[x] - up[x]) + 3 * (down[x + 1] - up[x + 1]);
            ixOut[(y - 1) * (w - 2) + (x - 1)] = int8_t(ix >> 5);
            iyOut[(y - 1) * (w - 2) + (x - 1)] = int8_t(iy >> 5);
        }
}

// Run forward first, then backward: the second pass starts from the forward results and follows
// them back, so that filter_pts can measure how far each point returns from its origin. A failed
// point gets -1 and is skipped from then on, but validCount keeps its starting value.
void calc_optical_flow(State& s, const Pyramid& image, bool forward, FlowPatches& patches)
{
    const int count = s.cols * s.rows;
    if (!forward)
        std::copy(s.fwdPts, s.fwdPts + count, s.bwdPts);
    Point* source = forward ? s.initPts : s.fwdPts;
    Point* result = forward ? s.fwdPts : s.bwdPts;
    for (int i = 0; i < count; ++i) {
        if (s.ptState[i] != 1)
            continue;
        float ncc = 0.0f;
        if (!track_point(s, image, forward, patches, source[i], result[i], ncc)) {
            s.ptState[i] = -1;
            continue;
        }
        if (forward)
            s.ncc[i] = ncc;
    }
}

// Neither scan checks bounds, so the pivot must come from the range itself, as the median of three
// does. Values before the returned position are <= pivot, those from it on are >= pivot.
float* unguarded_partition(float* first, float* last, float pivot)
{
    for (;;) {
        while (*first < pivot)
            ++first;
        --last;
        while (pivot < *last)
            --last;
        if (!(first < last))
            return first;
        std::swap(*first, *last);
        ++first;
    }
}

void nth_element(float* first, float* nth, float* last)
{
    // Keeps only the side that contains nth; the last three or fewer values are sorted directly.
    // Everything before nth ends up no greater than it, which median relies on.
    while (last - first > 3) {
        const float pivot = median_of_three(*first, first[(last - first) / 2], last[-1]);
        float* cut = unguarded_partition(first, last, pivot);
        if (cut <= nth)
            first = cut;
        else
            last = cut;
    }
    for (float* i = first + 1; i < last; ++i)
        for (float* j = i; j > first && *j < j[-1]; --j)
            std::swap(*j, j[-1]);
}

// Reorders the caller's array. For an even count the lower middle value is the maximum of the left
// part: {4, 1, 3, 2} gives upper 3, lower 2 and result 2.5.
float median(float* values, int count)
{
    if (count <= 0)
        return 0.0f;
    const int mid = count / 2;
    nth_element(values, values + mid, values + count);
    const float upper = values[mid];
    if (count % 2 != 0)
        return upper;
    const float lower = *std::max_element(values, values + mid);
    return (lower + upper) / 2.0f;
}

// Turns the tracked points into one shift, scale and score by narrowing them in stages. The result
// fields may already be partly written when it returns false, so use them only on true.
bool filter_pts(State& s, void* scratch, size_t scratchSize, Spread spreadRule, LonePoint loneRule)
{
    const int count = s.cols * s.rows;
    if (s.validCount == 1) {
        const int k = loneRule == LonePoint::First ? 0 : int(std::find(s.ptState, s.ptState + count, 1) - s.ptState);
        if (k >= count || s.ptState[k] != 1)
            return false;
        s.fbErr[k] = dist2(s.initPts[k], s.bwdPts[k]);
        // A lone point has no others to be judged against, so it faces fixed, strict limits, and
        // it carries no scale information.
        if (!(s.ncc[k] > 0.95f && s.fbErr[k] < 0.05f))
            return false;
        s.resDx = s.fwdPts[k].x - s.initPts[k].x;
        s.resDy = s.fwdPts[k].y - s.initPts[k].y;
        s.score = 0.6f;
        s.resScale = 1.0f;
        return true;
    }
    Arena arena{static_cast<uint8_t*>(scratch), static_cast<uint8_t*>(scratch) + scratchSize - 1,
                static_cast<uint8_t*>(scratch)};
    float* nccList = static_cast<float*>(alloc_buf(arena, kMaxPoints * sizeof(float), 16));
    float* fbList = static_cast<float*>(alloc_buf(arena, kMaxPoints * sizeof(float), 16));
    float* dxList = static_cast<float*>(alloc_buf(arena, kMaxPoints * sizeof(float), 16));
    float* dyList = static_cast<float*>(alloc_buf(arena, kMaxPoints * sizeof(float), 16));
    // Room for every pair: n points form n * (n - 1) / 2 of them, below kMaxPoints squared over 2.
    // The scratch block must hold all five lists with their padding.
    float* ratios = static_cast<float*>(alloc_buf(arena, kMaxPoints * kMaxPoints / 2 * sizeof(float), 16));
    int n = 0;
    for (int i = 0; i < count; ++i) {
        if (s.ptState[i] != 1)
            continue;
        s.fbErr[i] = dist2(s.initPts[i], s.bwdPts[i]);
        nccList[n] = s.ncc[i];
        fbList[n] = s.fbErr[i];
        ++n;
    }
    // The share is taken of the points that existed before the flow. With 25 points and a minRatio
    // of 0.2, need is 5 and at least 6 must remain; the floor of 2 means never fewer than 3.
    const int need = std::max(2, int(float(s.validCount) * s.minRatio + 0.001f));
    if (n <= need)
        return false;
    // The medians can only tighten the configured limits, so a point must be at least as good as
    // the median in both measures.
    const float fbLimit = std::min(s.fbMax, median(fbList, n));
    const float nccLimit = std::max(s.nccMin, median(nccList, n));
    int m = 0;
    for (int i = 0; i < count; ++i) {
        if (s.ptState[i] != 1)
            continue;
        if (s.fbErr[i] <= fbLimit && s.ncc[i] >= nccLimit) {
            dxList[m] = s.fwdPts[i].x - s.initPts[i].x;
            dyList[m] = s.fwdPts[i].y - s.initPts[i].y;
            ++m;
        } else {
            s.ptState[i] = -1;
        }
    }
    if (m <= need)
        return false;
    s.resDx = median(dxList, m);
    s.resDy = median(dyList, m);
    // Compared with a squared distance below. For a region 100 wide, AtLeastOne gives 5, about 2.2
    // pixels, and the other rule gives 1.
    const float spread =
        spreadRule == Spread::AtLeastOne ? std::max(1.0f, 0.05f * s.regionW) : std::min(0.05f * s.regionW, 1.0f);
    int l = 0;
    for (int i = 0; i < count; ++i) {
        if (s.ptState[i] != 1)
            continue;
        const float ex = s.fwdPts[i].x - s.initPts[i].x - s.resDx, ey = s.fwdPts[i].y - s.initPts[i].y - s.resDy;
        if (ex * ex + ey * ey > spread)
            s.ptState[i] = -1;
        else
            ++l;
    }
    if (l <= 2)
        return false;
    // Half for the share passing the quality limits, half for the share of those agreeing on the
    // shift: 25 points, 10 passed and 8 agreeing give 0.2 + 0.4 = 0.6.
    s.score = 0.5f * float(m) / float(s.validCount) + 0.5f * float(l) / float(m);
    int pairs = 0;
    for (int a = 0; a < count; ++a) {
        if (s.ptState[a] != 1)
            continue;
        for (int b = a + 1; b < count; ++b) {
            if (s.ptState[b] != 1)
                continue;
            const float before = std::sqrt(dist2(s.initPts[a], s.initPts[b]));
            // Points that started at the same place have no distance ratio.
            if (before <= 0.0f)
                continue;
            ratios[pairs++] = std::sqrt(dist2(s.fwdPts[a], s.fwdPts[b])) / before;
        }
    }
    s.resScale = pairs > 0 ? median(ratios, pairs) : 1.0f;
    return true;
}

// Refills only grid cells whose point is not in state 1, each with its strongest corner; live
// points stay as they are. The planes buffer holds three planes kCornerPlaneStride apart. An early
// return leaves the state untouched.
void gen_pts_corner(State& s, const Pyramid& p, int level, uint8_t* planes)
{
    if (level < 0 || level >= p.levels || s.cols <= 0 || s.rows <= 0)
        return;
    const int lw = p.width[level], lh = p.height[level];
    const float f = p.scale[level] / p.scale[s.baseLevel];
    const float left = (s.centerX - s.regionW / 2.0f) * f, top = (s.centerY - s.regionH / 2.0f) * f;
    int rw = int(s.regionW * f), rh = int(s.regionH * f);
    rw = std::clamp(rw, 0, 550);
    rh = std::clamp(rh, 0, 550);
    if (rw < 3 || rh < 3)
        return;
    uint8_t* patch = planes;
    int8_t* ix = reinterpret_cast<int8_t*>(planes + kCornerPlaneStride);
    int8_t* iy = reinterpret_cast<int8_t*>(planes + 2 * kCornerPlaneStride);
    // Starting one pixel up and left makes gradient (x, y) belong to region pixel (x, y) once
    // calc_ixiy drops the border.
    get_sub_pix(p.prev[level], lw, lh, left - 1.0f, top - 1.0f, rw + 2, rh + 2, patch);
    calc_ixiy(patch, rw + 2, rh + 2, ix, iy);
    // Strengths replace the patch, which is no longer needed.
    uint8_t* strength = patch;
    int64_t total = 0;
    int inner = 0;
    for (int y = 0; y < rh; ++y)
        for (int x = 0; x < rw; ++x) {
            int v = 0;
            // The outermost pixels lack a full 3x3 neighbourhood and keep strength 0.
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
                    // Determinant over trace is large only if gradients vary in both directions; a
                    // straight edge gives about 0. Sums of 400 and 400 with sxy 0 give q 200 and
                    // strength 50. From 1020 on, q / 4 would pass 255, hence the cap.
                    const double q = std::fabs(double(sxx * syy - sxy * sxy)) / std::fabs(double(trace));
                    v = q > 1019.0 ? 255 : int(q / 4.0);
                }
                total += v;
                ++inner;
            }
            strength[y * rw + x] = uint8_t(v);
        }
    const int mean = inner > 0 ? int(total / inner) : 0;
    // The threshold follows the region's contrast but stays within 2 to 9: a mean of 12 gives 6.
    const int floor = std::max(2, std::min(9, mean / 2));
    for (int r = 0; r < s.rows; ++r)
        for (int c = 0; c < s.cols; ++c) {
            const int idx = r * s.cols + c;
            if (s.ptState[idx] == 1)
                continue;
            int best = floor, bx = -1, by = -1;
            // Integer bounds make the cells cover the region without gaps or overlap: 50 rows in 3
            // cells split at 16 and 33. On equal strengths the first pixel scanned wins.
            for (int y = r * rh / s.rows; y < (r + 1) * rh / s.rows; ++y)
                for (int x = c * rw / s.cols; x < (c + 1) * rw / s.cols; ++x)
                    if (strength[y * rw + x] > best) {
                        best = strength[y * rw + x];
                        bx = x;
                        by = y;
                    }
            if (bx < 0)
                continue;
            // Dividing by f takes the corner back from this level to base-level pixels.
            s.initPts[idx] = s.fwdPts[idx] = {(left + float(bx)) / f, (top + float(by)) / f};
            s.ptState[idx] = 1;
        }
    s.validCount = 0;
    for (int i = 0; i < s.cols * s.rows; ++i)
        s.validCount += s.ptState[i] == 1;
}

} // namespace vez::trk::pt
