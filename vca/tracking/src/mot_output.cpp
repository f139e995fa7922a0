// Track output: which tracklets are reported, their moved flag and their boxes clipped to the
// frame; the semantic filter that frees new wide tracklets lying on a caller's mask; and the
// caller's ranking of the tracklet order.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "mot_numeric.h"
#include "mot_steps.h"

namespace {

int32_t distance_threshold(int32_t classCode)
{
    switch (classCode) {
    case 32:
    case 112:
        return 50;
    case 2:
        return 40;
    default:
        return 30;
    }
}

// Whether a state-1 tracklet has moved far enough from where it was born.
int32_t moved_flag(const VCA_MOT_HANDLE& h, const MOT_TRACKLET& t)
{
    // With the output flag off, distance is ignored and being in state 1 is enough.
    if (h.outputFlag == 0)
        return t.state == 1 ? 1 : 0;
    if (t.state != 1)
        return 0;
    const float bcx = static_cast<float>(t.birthBox.x) + static_cast<float>(t.birthBox.width) * 0.5f;
    const float bcy = static_cast<float>(t.birthBox.y) + static_cast<float>(t.birthBox.height) * 0.5f;
    const float cx = static_cast<float>(t.x) + static_cast<float>(t.width) * 0.5f;
    const float cy = static_cast<float>(t.y) + static_cast<float>(t.height) * 0.5f;
    // City-block distance between the two box centres, each part cut to whole pixels first. From
    // (100, 100) to (120.5, 111) it is 20 + 11 = 31, just over the default threshold of 30.
    const int64_t d = std::abs(int64_t{mot::to_i32(bcx - cx)}) + std::abs(int64_t{mot::to_i32(bcy - cy)});
    const int64_t wr = mot::round_px(static_cast<float>(t.width));
    // Fixed pixel thresholds by class. A box at most 9 pixels wide counts as moved at once, unless
    // its class is 32.
    if (h.class2CatchAll == 0) {
        if (t.classCode != 32 && wr <= 9)
            return 1;
        return d > distance_threshold(t.classCode) ? 1 : 0;
    }
    // Here the threshold grows with the box: a width of 8 needs more than 16 pixels, a width of
    // 100 more than 100, or more than 50 for class 32.
    if (wr <= 9)
        return d > 2 * wr ? 1 : 0;
    return t.classCode == 32 ? (d > (wr >> 1) ? 1 : 0) : (d > wr ? 1 : 0);
}

void report(const VCA_MOT_HANDLE& h, const MOT_TRACKLET& t, VCA_MOT_TRACK* track)
{
    // Relies on MOT_TRACKLET beginning with the same layout as VCA_MOT_TRACK; a field inserted in
    // just one of them would shift the output.
    std::memcpy(track, &t, sizeof(VCA_MOT_TRACK));
    const int32_t maxX = std::max(h.width - 1, 0), maxY = std::max(h.height - 1, 0);
    // The corners are clipped, not the sides, so the size shrinks with the visible part: x -10
    // with width 50 is reported as x 0 with width 40. The tracklet keeps its unclipped box.
    const int32_t x0 = std::clamp(mot::round_px(static_cast<float>(t.x)), 0, maxX);
    const int32_t x1 = std::clamp(mot::round_px(static_cast<float>(t.x) + static_cast<float>(t.width)), 0, maxX);
    const int32_t y0 = std::clamp(mot::round_px(static_cast<float>(t.y)), 0, maxY);
    const int32_t y1 = std::clamp(mot::round_px(static_cast<float>(t.y) + static_cast<float>(t.height)), 0, maxY);
    track->x = x0;
    track->width = x1 - x0;
    track->y = y0;
    track->height = y1 - y0;
}

} // namespace

extern "C" int32_t MOT_rst_out(VCA_MOT_HANDLE* handle, MOT_TRACKLET* tracklets, VCA_MOT_OUTPUT* out)
{
    const VCA_MOT_HANDLE& h = *handle;
    int32_t count = 0;
    const bool repeat = h.time.frameCopy == 1;
    for (int32_t i = 0; i < h.maxTargets; ++i) {
        MOT_TRACKLET& t = tracklets[i];
        // count advances after a report, so a skipped tracklet leaves no gap. The output array
        // needs room for maxTargets tracks.
        VCA_MOT_TRACK* track = &out->track[count];
        // A repeated frame reports states 1 and 2 without measuring movement again; scene 12 gets
        // the flag kept from the last full frame, other scenes 0.
        if (repeat) {
            if (t.state != 1 && t.state != 2)
                continue;
            report(h, t, track);
            track->moved = h.sceneType == 12 ? t.movedKept : 0;
            ++count;
            continue;
        }
        if (t.state < 1 || t.state > 3 || (t.state == 3 && t.age == 1))
            continue;
        const int32_t m = moved_flag(h, t);
        report(h, t, track);
        track->moved = m;
        t.movedKept = static_cast<uint8_t>(m);
        // Must follow report, whose copy would undo it. The caller sees state 2 with one miss,
        // while the tracklet itself stays in state 1.
        if (h.sceneType != 12 && t.state == 1 && t.flicker == 1 && t.height < 80) {
            track->moved = 0;
            track->state = 2;
            track->misses = 1;
            t.movedKept = 0;
        }
        ++count;
    }
    out->count = count;
    return VCA_MOT_OK;
}

extern "C" int32_t MOT_log_out(VCA_MOT_HANDLE* /*handle*/)
{
    return VCA_MOT_OK;
}

extern "C" int32_t MOT_semantic_filter(const VCA_MOT_SEMANTIC_MASK* mask, VCA_MOT_HANDLE* handle,
                                       MOT_TRACKLET* tracklets, VCA_MOT_OUTPUT* out)
{
    const VCA_MOT_HANDLE& h = *handle;
    const int64_t rows = mask->rows, perRow = mask->cellsPerRow, top = mask->top;
    for (int32_t i = 0; i < h.maxTargets; ++i) {
        MOT_TRACKLET& t = tracklets[i];
        const bool wide = t.classCode == 32 || t.classCode == 256 || t.classCode == 272;
        // The age must match exactly, so a tracklet is not tested at each later frame.
        if (t.state != 1 || !wide || t.age != h.thr.historyLevel)
            continue;
        const int64_t bottom = int64_t{t.y} + t.height, right = int64_t{t.x} + t.width;
        const float cx = static_cast<float>(t.x) + static_cast<float>(t.width) * 0.5f;
        // The box must end in the lowest 15 percent of the frame and be centred in the middle 40
        // percent of its width: for 1000x1000, a bottom above 850 and a centre between 300 and
        // 700.
        if (!(static_cast<float>(bottom) > 0.85f * static_cast<float>(h.height)) ||
            !(cx > 0.3f * static_cast<float>(h.width) && cx < 0.7f * static_cast<float>(h.width)))
            continue;
        // One mask cell covers 2x2 pixels and its first row lies at pixel row top. With top 100, a
        // box from 140 to 201 covers rows 20 up to but excluding 50. Parts beyond the mask are cut
        // off.
        const int64_t a = t.y > top ? std::min((t.y - top) >> 1, rows) : 0;
        const int64_t e = bottom > top ? std::min((bottom - top) >> 1, rows) : 0;
        const int64_t s = t.x > 1 ? std::min(int64_t{t.x} >> 1, perRow) : 0;
        const int64_t g = right > 1 ? std::min(right >> 1, perRow) : 0;
        // No common cell means nothing to judge, and it would make the divisor below zero.
        if (a >= e || s >= g)
            continue;
        int64_t marked = 0;
        for (int64_t r = a; r < e; ++r)
            for (int64_t c = s; c < g; ++c)
                marked += mask->cells[r * perRow + c] != 0 ? 1 : 0;
        // The share is taken of the cells inside the mask, not of the whole box: of 100 cells, 41
        // must be marked.
        if (static_cast<float>(marked) / static_cast<float>((e - a) * (g - s)) > 0.4f) {
            const int32_t rc = MOT_reset_tracklet(&t, handle);
            if (rc != VCA_MOT_OK)
                return rc;
        }
    }
    // Runs after the resets, so the output is rebuilt from the tracklets as they are now.
    return MOT_rst_out(handle, tracklets, out);
}

// Starts from slot order, then moves ranked tracks. Positions count from 1 and are not checked
// here, so they must lie in 1..maxTargets. An id that no tracklet carries changes nothing.
extern "C" int32_t MOT_set_obj_ipt(const VCA_MOT_RANKING* ranking, VCA_MOT_HANDLE* handle, MOT_TRACKLET* tracklets,
                                   int32_t* order)
{
    const int32_t n = handle->maxTargets;
    for (int32_t i = 0; i < n; ++i)
        order[i] = i;
    for (int32_t k = 0; k < ranking->count; ++k) {
        const int32_t position = ranking->positions[k];
        for (int32_t j = 0; j < n; ++j) {
            if (tracklets[j].trackId != static_cast<uint32_t>(ranking->trackIds[k]))
                continue;
            // Exchanges two places: a track in slot 4 ranked first gives order[0] = 4 and order[4]
            // = 0.
            order[position - 1] = j;
            order[j] = position - 1;
        }
    }
    return VCA_MOT_OK;
}
