// The core's per-frame entry: frame checks, the synthetic frame clock, the detection check
// against labels, confidence, frame, size filter and mask, the steps of the track life cycle,
// and the output of tracks.
#include "fd_mot_internal.h"
#include "fd_rule.h"

using namespace fdmot;

namespace {

// Interval reported for the first frame, which has no predecessor to measure from.
constexpr int32_t kFirstIntervalMs = 40;
// Milliseconds per clock tick. Frames after the first advance the clock by two ticks, so they are
// 80 ms apart.
constexpr int32_t kTickMs = 40;
constexpr int32_t kShortTrackHeight = 80;

// Takes a detection whose box lies wholly in the frame, whose sides are within the configured
// limits and whose centre pixel is non-zero in the detection mask. The tests build on each other:
// the mask lookup has no bounds check of its own and relies on the box tests before it.
bool detectionFits(const FD_MOT_FIELDS& f, const FD_MOT_DET& d)
{
    if (d.x < 0 || d.y < 0 || d.w < 1 || d.h < 1)
        return false;
    // Subtracting the size from the frame, rather than adding it to the position, keeps a huge x
    // or w from overflowing.
    if (d.x > f.currentW - d.w || d.y > f.currentH - d.h)
        return false;
    if (d.w < f.minW || d.w > f.maxW || d.h < f.minH || d.h > f.maxH)
        return false;
    // The centre is truncated to a pixel: y 10 with h 5 gives 12.5, so row 12. With h at least 1
    // and y + h within the frame, the row stays inside the mask.
    const auto row = static_cast<int32_t>(static_cast<float>(d.y) + 0.5f * static_cast<float>(d.h));
    const auto col = static_cast<int32_t>(static_cast<float>(d.x) + 0.5f * static_cast<float>(d.w));
    return f.detMask[static_cast<size_t>(row) * f.currentW + col] != 0;
}

// Compares only with detections accepted so far, so of two overlapping boxes of one class the
// earlier in the list survives. Boxes of different classes do not suppress each other.
bool duplicate(const FD_MOT_FIELDS& f, const FD_MOT_DET& d)
{
    const FD_MOT_RECT r = rectOf(d);
    for (int32_t k = 0; k < f.acceptedCount; ++k) {
        const FD_MOT_RECT a = rectOf(f.accepted[k]);
        if (f.accepted[k].cls == d.cls && MOT_cal_overlap(&r, &a, 1) > f.thr.duplicateOverlap)
            return true;
    }
    return false;
}

// 512-bin colour histogram (8 levels per channel) of a detection, normalised by its area.
void colourHistogram(const FD_MOT_FIELDS& f, const FD_MOT_DET& d, float* bins)
{
    std::memset(bins, 0, 512 * sizeof(float));
    // Without a colour image the histogram stays all zero.
    if (f.frame.colour == nullptr)
        return;
    const uint8_t* c = f.frame.colour;
    // The colour image is planar: three planes of currentW x currentH bytes, one after another.
    const size_t plane = static_cast<size_t>(f.currentW) * f.currentH;
    for (int32_t y = d.y; y < d.y + d.h; ++y)
        for (int32_t x = d.x; x < d.x + d.w; ++x) {
            const size_t at = static_cast<size_t>(y) * f.currentW + x;
            // The top three bits of each channel form the bin: values 255, 0 and 64 give 7 * 64 +
            // 0 * 8 + 2 = 450. Pixels are read unchecked, so the box must already have passed
            // detectionFits.
            bins[(c[at] >> 5) * 64 + (c[plane + at] >> 5) * 8 + (c[2 * plane + at] >> 5)] += 1.0f;
        }
    const float area = static_cast<float>(d.w) * static_cast<float>(d.h);
    for (int k = 0; k < 512; ++k)
        bins[k] /= area;
}

} // namespace

namespace fdmot {

void assignPairs(FD_MOT_FIELDS& f, const float* cost, int32_t rows, int32_t cols, float accept, int32_t* match)
{
    for (int32_t r = 0; r < rows; ++r)
        match[r] = -1;
    // The single-row path reads cost[0] at once, so cols must be at least 1. With costs -0.3,
    // -0.7, -0.7 and accept 0.5, column 1 wins, because a tie does not replace the earlier best.
    if (rows == 1) {
        int32_t best = 0;
        for (int32_t c = 1; c < cols; ++c)
            if (cost[c] < cost[best])
                best = c;
        if (-cost[best] > accept)
            match[0] = best;
        return;
    }
    auto* result = scratch<int32_t>(f, rows * cols);
    // The solver takes the column count first, then the row count.
    const int32_t size[2] = {cols, rows};
    // If scratch runs out or the solver fails, every row stays at -1 and the caller gets no other
    // signal.
    if (result == nullptr || MOT_ASSO_process(f.solver, cost, size, result) != 1)
        return;
    for (int32_t r = 0; r < rows; ++r)
        for (int32_t c = 0; c < cols; ++c)
            if (result[r * cols + c] == 1 && -cost[r * cols + c] > accept)
                match[r] = c;
}

} // namespace fdmot

extern "C" {

// The kind picks the divisor of the intersection: 1 the union, 2 the smaller area, 3 the area of
// b. For a = {0, 0, 10, 10} and b = {5, 0, 10, 20} the intersection is 50, giving 0.2, 0.5 and
// 0.25. Null rectangles, disjoint boxes and other kinds give 0.
float MOT_cal_overlap(const FD_MOT_RECT* a, const FD_MOT_RECT* b, int32_t kind)
{
    if (a == nullptr || b == nullptr)
        return 0.0f;
    FD_MOT_RECT i;
    MOT_cal_ovrect(a, b, &i);
    if (i.w <= 0 || i.h <= 0)
        return 0.0f;
    const float inter = static_cast<float>(i.w) * static_cast<float>(i.h);
    const float areaA = static_cast<float>(a->w) * static_cast<float>(a->h);
    const float areaB = static_cast<float>(b->w) * static_cast<float>(b->h);
    float divisor = 0.0f;
    switch (kind) {
    case 1:
        divisor = areaA + areaB - inter;
        break;
    case 2:
        divisor = std::fmin(areaA, areaB);
        break;
    case 3:
        divisor = areaB;
        break;
    default:
        return 0.0f;
    }
    return divisor > 0.0f ? inter / divisor : 0.0f;
}

// Disjoint inputs leave a zero or negative w or h, which callers must test before using the result
// as a rectangle.
void MOT_cal_ovrect(const FD_MOT_RECT* a, const FD_MOT_RECT* b, FD_MOT_RECT* result)
{
    result->x = std::max(a->x, b->x);
    result->y = std::max(a->y, b->y);
    result->w = std::min(a->x + a->w, b->x + b->w) - result->x;
    result->h = std::min(a->y + a->h, b->y + b->h) - result->y;
}

// The first frame gets time 0 and interval 40. The second gets tick 2, time 80, interval 80 and
// ratio 2; from then on the interval stays 80 and the ratio is 1. The frame rate is 25 throughout.
uint32_t MOT_update_time(FD_MOT_HANDLE* h, const FD_MOT_DET_LIST* dets)
{
    FD_MOT_CLOCK& c = F(h).clock;
    if (c.frameCounter == 0) {
        c.tick = 0;
        c.timeMs = 0;
        c.intervalMs = kFirstIntervalMs;
        c.intervalRatio = 1.0f;
        c.frameRate = 1000 / kFirstIntervalMs;
    } else {
        const int32_t previousInterval = c.intervalMs;
        c.prevTick = c.tick;
        c.prevTimeMs = c.timeMs;
        c.tick = c.prevTick + 2;
        c.timeMs = kTickMs * c.tick;
        c.intervalMs = c.timeMs - c.prevTimeMs;
        c.frameRate = 2000 / c.intervalMs;
        c.intervalRatio = previousInterval != 0 ? static_cast<float>(c.intervalMs) / previousInterval : 1.0f;
    }
    ++c.frameCounter;
    c.lead = dets->lead;
    return 1;
}

uint32_t MOT_check_det(FD_MOT_HANDLE* h, const FD_MOT_DET_LIST* dets)
{
    FD_MOT_FIELDS& f = F(h);
    for (int32_t i = 0; i < f.maxObjects; ++i) {
        f.detTrack[i] = -1;
        f.detLink[i] = -1;
    }
    f.acceptedCount = 0;
    // Acceptance stops at trackNum detections, so those later in the list are dropped whatever
    // their confidence.
    for (int32_t i = 0; i < dets->count && f.acceptedCount < f.trackNum; ++i) {
        FD_MOT_DET d = dets->det[i];
        if (groupOf(f.labels, d.cls) < 0)
            continue;
        if (d.confidence < f.thr.detThreshold) {
            if (f.thr.keepLowConfidence == 0)
                continue;
            // The negative sign marks a kept low-confidence detection for later steps. With a
            // threshold of 0.5, a confidence of 0.3 is stored as -0.3, and assoCost then scales
            // its score by 1.2 * 0.3 = 0.36.
            d.confidence = -d.confidence;
        }
        if (!detectionFits(f, d))
            continue;
        if (f.thr.duplicateCheck != 0 && duplicate(f, d))
            continue;
        // Keeps the position in the caller's list, since rejected entries shift the accepted ones.
        // The update step copies it to the track's sourceIndex.
        d.index = i;
        f.accepted[f.acceptedCount] = d;
        f.detLink[f.acceptedCount] = -1;
        ++f.acceptedCount;
    }
    return 1;
}

uint32_t MOT_rst_out(FD_MOT_HANDLE* h, FD_MOT_OUTPUT* out)
{
    FD_MOT_FIELDS& f = F(h);
    int32_t count = 0;
    for (int32_t i = 0; i < f.trackNum; ++i) {
        const FD_MOT_TRACKLET& t = f.tracklet[i];
        // An ended track is still reported unless it ended at age 1. Up to trackNum entries are
        // written, so the caller's array must hold that many.
        if (t.state == FD_MOT_FREE || (t.state == FD_MOT_ENDED && t.age == 1) || t.rect.w == 0 || t.rect.h == 0)
            continue;
        FD_MOT_TRACK& o = out->track[count++];
        // Copies the leading bytes of the tracklet, so FD_MOT_TRACKLET must begin with the same
        // layout as FD_MOT_TRACK.
        std::memcpy(&o, &t, sizeof o);
        // Only the output copy is turned to lost; the tracklet itself stays live for the next
        // frame.
        if (t.state == FD_MOT_LIVE && t.shortTrack != 0 && t.rect.h < kShortTrackHeight) {
            o.state = FD_MOT_LOST;
            o.lost = 1;
        }
    }
    out->count = count;
    return 1;
}

uint32_t VCA_MOT_Process(FD_MOT_HANDLE* h, const FD_MOT_FRAME* frame, const FD_MOT_DET_LIST* dets, uint32_t detsSize,
                         FD_MOT_OUTPUT* out, uint32_t outSize)
{
    // A null detection array is accepted when the count is zero, so that tracks can still age on
    // an empty frame.
    if (h == nullptr || frame == nullptr || dets == nullptr || out == nullptr || out->track == nullptr ||
        (dets->count > 0 && dets->det == nullptr))
        return FD_MOT_ERR_NULL;
    FD_MOT_FIELDS& f = F(h);
    if (frame->width <= 0 || frame->height <= 0 || frame->width > f.createdW || frame->height > f.createdH)
        return FD_MOT_ERR_FRAME;
    // The sizes confirm that the caller was built with the same structure layouts.
    if (detsSize != sizeof(FD_MOT_DET_LIST) || outSize != sizeof(FD_MOT_OUTPUT))
        return FD_MOT_ERR_VALUE;
    f.currentW = frame->width;
    f.currentH = frame->height;
    f.frame = *frame;
    // Masks drawn for another frame size would be read with the wrong row length.
    if (f.maskW != f.currentW || f.maskH != f.currentH)
        FD_rebuild_masks(h);
    using Step = uint32_t (*)(FD_MOT_HANDLE*);
    // The clock and the accepted list must be ready before the steps below, which read both.
    MOT_update_time(h, dets);
    MOT_check_det(h, dets);
    if (f.thr.appearance != 0)
        for (int32_t k = 0; k < f.acceptedCount; ++k)
            if (f.accepted[k].histogramRequest == 1) {
                // Detection k owns the 512 floats starting at k * 512 in the first appearance
                // buffer.
                f.accepted[k].histogram = f.appearanceBuf[0] + k * 512;
                f.accepted[k].histogramLength = 512;
                colourHistogram(f, f.accepted[k], f.accepted[k].histogram);
            }
    // The steps run in this order because each works on the track state left by the one before.
    // The first code other than 1 ends the frame: out is not written, though the clock has already
    // advanced.
    for (Step step : {MOT_initialize, MOT_location_pred, MOT_local_asso, MOT_global_asso, MOT_tracklet_new,
                      MOT_tracklet_update, MOT_tracklet_conflict})
        if (const uint32_t rc = step(h); rc != 1)
            return rc;
    return MOT_rst_out(h, out);
}

} // extern "C"
