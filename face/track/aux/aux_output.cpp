// The segmentation filter before the output, and an ordering of the track slots by wanted
// positions.
#include "aux_internal.h"

using namespace fdmot;

namespace {

// The first three bound a zone at the bottom middle of the frame. On a 160 x 120 frame a rectangle
// must end below row 102 with its centre between columns 48 and 112.
constexpr float kBottomShare = 0.85f, kLeftShare = 0.3f, kRightShare = 0.7f, kMaskShare = 0.4f;

// Non-zero mask cells under the rectangle halved; *area receives the cells looked at.
int64_t masked_cells(const FD_MOT_SEMANTIC_MASK& m, const FD_MOT_RECT& r, int64_t* area)
{
    // The mask has half the frame's resolution. With x = -10 and w = 50 the columns run from 0 to
    // 20, as the clamp drops what lies outside the grid.
    const int32_t x0 = std::clamp(r.x / 2, 0, m.cellsPerRow), y0 = std::clamp(r.y / 2, 0, m.rows);
    const int32_t x1 = std::clamp(int32_t((int64_t{r.x} + r.w) / 2), 0, m.cellsPerRow);
    const int32_t y1 = std::clamp(int32_t((int64_t{r.y} + r.h) / 2), 0, m.rows);
    int64_t count = 0;
    for (int32_t y = y0; y < y1; ++y)
        for (int32_t x = x0; x < x1; ++x)
            count += m.cells[size_t(y) * size_t(m.cellsPerRow) + size_t(x)] != 0;
    *area = int64_t{x1 - x0} * (y1 - y0);
    return count;
}

} // namespace

extern "C" uint32_t MOT_semantic_filter(const FD_MOT_SEMANTIC_MASK* mask, FD_MOT_HANDLE* h, FD_MOT_TRACKLET* tracklets,
                                        FD_MOT_OUTPUT* out)
{
    if (mask == nullptr || h == nullptr || tracklets == nullptr || out == nullptr)
        return FD_MOT_ERR_NULL;
    FD_MOT_FIELDS& f = F(h);
    const float W = float(f.currentW), H = float(f.currentH);
    // Without a usable mask no track is tested, but the output step at the end still runs.
    if (mask->cells != nullptr && mask->cellsPerRow > 0 && mask->rows > 0)
        for (int32_t i = 0; i < f.trackNum; ++i) {
            FD_MOT_TRACKLET& t = tracklets[i];
            // The age must equal confirmCount, so a track is tested at that one age and not again
            // once older.
            if (t.state != FD_MOT_LIVE || (t.cls != 16 && t.cls != 32) || t.age != f.thr.confirmCount)
                continue;
            const float bottom = float(t.rect.y + t.rect.h), centre = float(t.rect.x) + float(t.rect.w) / 2.0f;
            if (!(bottom > kBottomShare * H) || centre < kLeftShare * W || centre > kRightShare * W)
                continue;
            int64_t area = 0;
            const int64_t count = masked_cells(*mask, t.rect, &area);
            // A 40 x 40 rectangle on even coordinates inside the mask covers 400 cells, so 161
            // non-zero ones clear the slot and 160 do not.
            if (area > 0 && float(count) > kMaskShare * float(area))
                clearSlot(t, f.thr.historyLength);
        }
    return MOT_rst_out(h, out);
}

extern "C" uint32_t MOT_set_obj_ipt(const FD_MOT_RANKING* ranking, FD_MOT_HANDLE* h, FD_MOT_TRACKLET* tracklets,
                                    int32_t* order)
{
    if (ranking == nullptr || h == nullptr || tracklets == nullptr || order == nullptr)
        return FD_MOT_ERR_NULL;
    const int32_t n = F(h).trackNum;
    // The identity is written before the lists are checked, so null lists still leave a complete
    // order.
    for (int32_t i = 0; i < n; ++i)
        order[i] = i;
    if (ranking->trackIds == nullptr || ranking->positions == nullptr)
        return 1;
    for (int32_t k = 0; k < ranking->count; ++k) {
        // Positions count from 1; zero, negative ones and those beyond the track count are
        // skipped.
        const int32_t place = ranking->positions[k] - 1;
        if (place < 0 || place >= n)
            continue;
        for (int32_t j = 0; j < n; ++j)
            if (tracklets[j].state != FD_MOT_FREE && tracklets[j].id == ranking->trackIds[k]) {
                // From the identity, slot 3 wanted at position 2 gives order[1] = 3 and order[3] =
                // 1.
                order[place] = j;
                order[j] = place;
                break;
            }
    }
    return 1;
}
