// Exported blob extraction (contour tracing over a byte mask) and the heat-map filter family
// that suppresses repeated alerts where alerts already happened. No caller in the engine.
#include "ped_heatmap.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

// Builds up heat where alerts fall, turns hot regions into remembered areas, and reclassifies
// objects that resemble what was stored there. PED_repeated_alert_filter drives the chain: the
// heat map is aged and raised, thresholded into a mask, traced into blobs and merged into the
// record, then the object's features are compared with the stored ones and finally saved. The heat
// map and the record carry state from call to call and must be kept by the caller; mask and
// scratch are overwritten work space.
constexpr int kDx[8] = {1, 1, 0, -1, -1, -1, 0, 1}; // E, NE, N, NW, W, SW, S, SE
constexpr int kDy[8] = {0, -1, -1, -1, 0, 1, 1, 1};

struct BoxI {
    int min_x, max_x, min_y, max_y;
};

// Inverse of the two tables. trace_contour passes the offset between two adjacent ring positions,
// which is one step along an axis, so the fallback 4 is not reached from there.
int direction_of(int dx, int dy)
{
    for (int d = 0; d < 8; ++d)
        if (kDx[d] == dx && kDy[d] == dy)
            return d;
    return 4;
}

// Follows the contour that starts at (x, y), entered from its unset west neighbour; contour
// pixels are marked 2. Returns the contour's bounding box.
BoxI trace_contour(uint8_t* m, int width, int height, int x, int y)
{
    BoxI b{x, x, y, y};
    // Pixels marked 2 count as set too, so a contour may run again over pixels it has already
    // marked.
    auto set = [&](int px, int py) { return px >= 0 && py >= 0 && px < width && py < height && m[py * width + px]; };
    m[y * width + x] = 2;
    int cx = x, cy = y, back = 4; // the west neighbour is unset
    int second_x = -1, second_y = -1;
    // A bound on the steps, so the loop ends even if the stop condition below is not met.
    const long limit = 4L * width * height + 8;
    for (long step = 0; step < limit; ++step) {
        int found = -1;
        // Directions are numbered counterclockwise on screen and the search begins just after the
        // unset neighbour, so it hugs the background. With back 4 the order is SW, S, SE, E and
        // onward, west last.
        for (int k = 1; k <= 8; ++k) {
            const int d = (back + k) % 8;
            if (set(cx + kDx[d], cy + kDy[d])) {
                found = d;
                break;
            }
        }
        if (found < 0)
            break; // an isolated pixel
        const int prev = (found + 7) % 8;
        const int nx = cx + kDx[found], ny = cy + kDy[found];
        if (cx == x && cy == y) {
            // A start pixel on a thin part can be passed several times before the contour is
            // complete, so reaching it is not enough to stop. Coordinates are not negative here,
            // so -1 can mean that no second pixel is known yet.
            if (second_x < 0) {
                second_x = nx;
                second_y = ny;
            } else if (nx == second_x && ny == second_y) {
                break; // back at the start, leaving the same way
            }
        }
        // the last unset neighbour checked, seen from the new pixel
        back = direction_of(cx + kDx[prev] - nx, cy + kDy[prev] - ny);
        cx = nx;
        cy = ny;
        m[cy * width + cx] = 2;
        b.min_x = std::min(b.min_x, cx);
        b.max_x = std::max(b.max_x, cx);
        b.min_y = std::min(b.min_y, cy);
        b.max_y = std::max(b.max_y, cy);
    }
    return b;
}

float rect_area_overlap(const PED_RECT_F& a, const PED_RECT_F& b)
{
    const float w = std::min(a.x + a.width, b.x + b.width) - std::max(a.x, b.x);
    const float h = std::min(a.y + a.height, b.y + b.height) - std::max(a.y, b.y);
    return w > 0.f && h > 0.f ? w * h : 0.f;
}

} // namespace

extern "C" {

// Lists the bounding boxes of the contours found in row order. The work happens in scratch, which
// needs width * height bytes, so mask stays unchanged. Too small a scratch leaves an empty list,
// and a full list ends the scan with PED_OK.
int PED_IMG_get_blob_list(PED_BLOB_LIST* list, const uint8_t* mask, int width, int height, int min_size,
                          uint8_t* scratch, int scratch_size)
{
    if (!list || !mask || !scratch || width <= 0 || height <= 0)
        return PED_ERR_NULL;
    list->count = 0;
    if (int64_t(width) * height > scratch_size)
        return PED_ERR_SIZE;
    uint8_t* m = scratch;
    // Clearing the border keeps x - 1 valid in the scan and cuts blobs off at the frame's edge.
    // The values become exactly 0 or 1, which leaves 2 free as the contour mark.
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            m[y * width + x] = (x == 0 || y == 0 || x == width - 1 || y == height - 1) ? 0 : (mask[y * width + x] != 0);
    for (int y = 1; y < height - 1 && list->count < PED_MAX_BLOBS; ++y)
        for (int x = 1; x < width - 1 && list->count < PED_MAX_BLOBS; ++x) {
            // A start is an untraced pixel with background to its west. Pixels inside a blob have
            // a set west neighbour and are skipped, but an unmarked pixel just right of a hole
            // qualifies, so the hole's border can be listed as a blob of its own.
            if (m[y * width + x] != 1 || m[y * width + x - 1] != 0)
                continue;
            const BoxI b = trace_contour(m, width, height, x, y);
            // The shorter side decides, so with min_size 5 a streak of 40 by 4 is dropped. Its
            // contour stays marked and is not traced again.
            if (std::min(b.max_x - b.min_x + 1, b.max_y - b.min_y + 1) < min_size)
                continue;
            PED_BLOB& blob = list->blob[list->count++];
            blob = {};
            blob.cx = int16_t((b.min_x + b.max_x) / 2);
            blob.cy = int16_t((b.min_y + b.max_y) / 2);
            // Halves round down: columns 10 to 14 give centre 12 and half width 2, columns 10 to
            // 15 give centre 12 and half width 3.
            blob.half_width = int16_t((b.max_x - b.min_x + 1) / 2);
            blob.half_height = int16_t((b.max_y - b.min_y + 1) / 2);
            blob.valid = 1;
        }
    return PED_OK;
}

void PED_IMG_sort_blob_list(PED_BLOB_LIST* list)
{
    if (!list)
        return;
    // The count is taken from the low 16 bits and capped at the array size.
    const uint32_t n = std::min<uint32_t>(list->count & 0xFFFF, PED_MAX_BLOBS);
    auto size = [](const PED_BLOB& b) { return int(b.half_width) * b.half_height; };
    for (uint32_t i = 0; i + 1 < n; ++i)
        for (uint32_t j = 0; j + 1 < n - i; ++j)
            if (size(list->blob[j]) < size(list->blob[j + 1]))
                std::swap(list->blob[j], list->blob[j + 1]);
}

// Largest first matters to PED_combine_blob_list, which takes blobs in list order while the record
// has room.
int PED_CCL_process(PED_BLOB_LIST* list, const uint8_t* mask, int width, int height, uint8_t* scratch, int scratch_size)
{
    const int rc = PED_IMG_get_blob_list(list, mask, width, height, 5, scratch, scratch_size);
    if (rc == PED_OK)
        PED_IMG_sort_blob_list(list);
    return rc;
}

float PED_COM_cal_sim(const float* a, const float* b, int n)
{
    double ab = 0, aa = 0, bb = 0;
    for (int i = 0; i < n; ++i) {
        ab += double(a[i]) * b[i];
        aa += double(a[i]) * a[i];
        bb += double(b[i]) * b[i];
    }
    // Cosine similarity; the small terms keep the divisor above zero, so an all-zero vector gives
    // 0.
    return float(ab / std::sqrt((aa + 1e-4) * (bb + 1e-4)));
}

// Dividing by the smaller area makes a box wholly inside a larger one score about 1, however
// different their sizes. The small constant covers boxes of zero area.
float PED_COM_cal_rect_include_ratio(const PED_RECT_F* a, const PED_RECT_F* b)
{
    if (!a || !b)
        return 0.f;
    const float smaller = std::min(a->width * a->height, b->width * b->height);
    return rect_area_overlap(*a, *b) / (smaller + 1e-7f);
}

void PED_combine_blob_list(PED_HEAT_RECORD* record, const PED_BLOB_LIST* list, int width, int height)
{
    if (!record || !list || width <= 0 || height <= 0)
        return;
    const uint32_t n = std::min<uint32_t>(list->count & 0xFFFF, PED_MAX_BLOBS);
    for (uint32_t i = 0; i < n; ++i) {
        const PED_BLOB& b = list->blob[i];
        auto axis = [](int c, int half, int size, float& pos, float& len) {
            const int start = std::max(c - half, 0);
            pos = start > size ? 1.f : float(start) / float(size);
            len = 2 * half >= size ? 1.f : float(2 * half) / float(size);
        };
        PED_RECT_F r{};
        axis(b.cx, b.half_width, width, r.x, r.width);
        axis(b.cy, b.half_height, height, r.y, r.height);
        if (record->count == 0) {
            record->area[0].rect = r;
            record->area[0].stored = 0;
            record->count = 1;
            continue;
        }
        uint32_t best = 0;
        float best_ratio = -1.f;
        for (uint32_t k = 0; k < record->count; ++k) {
            const float ratio = PED_COM_cal_rect_include_ratio(&record->area[k].rect, &r);
            if (ratio > best_ratio) {
                best_ratio = ratio;
                best = k;
            }
        }
        // Above half overlap the blob replaces the area's rectangle and keeps its stored features,
        // so an area can follow its hot region. Below 0.001 it becomes a new area if there is
        // room. A ratio in between, such as 0.3, changes nothing.
        if (best_ratio > 0.5f) {
            record->area[best].rect = r;
        } else if (best_ratio < 0.001f && record->count < PED_HEAT_AREAS) {
            record->area[record->count].rect = r;
            record->area[record->count].stored = 0;
            ++record->count;
        }
    }
}

int PED_event_detect_heatmap(uint32_t frame_counter, int width, int height, uint8_t* heat_map, int cx, int cy,
                             int size_w, int size_h, uint8_t* mask, int mode, PED_HEAT_RECORD* record, uint8_t* scratch,
                             int scratch_size)
{
    if (!heat_map || !mask || !record || !scratch || width <= 0 || height <= 0)
        return PED_ERR_NULL;
    const size_t n = size_t(width) * height;
    // Remainders 0 and 1 both halve, so a cell of 200 falls to 100 and then 50 when both frames
    // are processed. The areas are dropped with their features and are rebuilt from the remaining
    // heat.
    if (frame_counter % 10000 < 2) {
        for (size_t i = 0; i < n; ++i)
            heat_map[i] = uint8_t(heat_map[i] >> 1);
        record->count = 0;
    }
    if (frame_counter % 2160000 == 0) {
        std::memset(heat_map, 0, n);
        record->count = 0;
    }
    // Other modes age the map but add no heat and leave mask and areas as they are.
    if (mode != 2 && mode != 3)
        return PED_OK;
    // Clamping both ends keeps the box in the frame; one lying wholly outside collapses onto the
    // nearest border row or column.
    const int x0 = std::clamp(cx - size_w / 2, 0, width - 1), x1 = std::clamp(cx + size_w / 2, 0, width - 1);
    const int y0 = std::clamp(cy - size_h / 2, 0, height - 1), y1 = std::clamp(cy + size_h / 2, 0, height - 1);
    for (int y = y0; y <= y1; ++y)
        for (int x = x0; x <= x1; ++x)
            heat_map[size_t(y) * width + x] = uint8_t(std::min(heat_map[size_t(y) * width + x] + 2, 255));
    // A pass adds 2, so from zero a pixel turns hot on its 17th: 16 passes give 32, 17 give 34.
    for (size_t i = 0; i < n; ++i)
        mask[i] = heat_map[i] >= 33;
    PED_BLOB_LIST blobs;
    const int rc = PED_CCL_process(&blobs, mask, width, height, scratch, scratch_size);
    if (rc != PED_OK)
        return rc;
    PED_combine_blob_list(record, &blobs, width, height);
    return PED_OK;
}

// Changes objects of class 0 or 1 to class 3 with score 600 once a single feature pair in an
// overlapping area exceeds 0.5; otherwise the object stays as it was.
int PED_event_happen_heatmap_feature_for_sim_filter(const float* features, PED_HEAT_OBJECT* object,
                                                    const PED_HEAT_RECORD* record)
{
    if (!features || !object || !record)
        return PED_ERR_NULL;
    if ((object->object_class != 0 && object->object_class != 1) || record->count == 0)
        return PED_OK;
    const uint32_t vectors = std::min<uint32_t>(object->boxes_sampled, PED_HEAT_OBJECT_FEATURES);
    for (uint32_t k = 0; k < std::min<uint32_t>(record->count, PED_HEAT_AREAS); ++k) {
        const PED_HEAT_AREA& area = record->area[k];
        if (PED_COM_cal_rect_include_ratio(&area.rect, &object->rect) <= 0.1f)
            continue;
        // stored counts the writes made, not the vectors held, so it is capped at the ring size.
        const uint32_t stored = std::min<uint32_t>(area.stored, PED_HEAT_RING);
        for (uint32_t v = 0; v < vectors; ++v)
            for (uint32_t s = 0; s < stored; ++s)
                if (PED_COM_cal_sim(features + size_t(v) * PED_HEAT_FEATURE, area.feature[s], PED_HEAT_FEATURE) >
                    0.5f) {
                    object->object_class = 3;
                    object->score = 600;
                    return PED_OK;
                }
    }
    return PED_OK;
}

int PED_save_feature_in_heatmap(const float* features, const PED_HEAT_OBJECT* object, PED_HEAT_RECORD* record)
{
    if (!features || !object || !record)
        return PED_ERR_NULL;
    if ((object->object_class != 2 && object->object_class != 3) || record->count == 0)
        return PED_OK;
    const uint32_t vectors = std::min<uint32_t>(object->boxes_sampled, PED_HEAT_OBJECT_FEATURES);
    for (uint32_t k = 0; k < std::min<uint32_t>(record->count, PED_HEAT_AREAS); ++k) {
        PED_HEAT_AREA& area = record->area[k];
        if (PED_COM_cal_rect_include_ratio(&area.rect, &object->rect) <= 0.1f)
            continue;
        for (uint32_t v = 0; v < vectors; ++v) {
            // Once the ring is full the oldest vector is overwritten. An object overlapping
            // several areas is saved in each of them.
            std::memcpy(area.feature[area.stored % PED_HEAT_RING], features + size_t(v) * PED_HEAT_FEATURE,
                        sizeof(float) * PED_HEAT_FEATURE);
            ++area.stored;
        }
    }
    return PED_OK;
}

int PED_repeated_alert_filter(uint32_t frame_counter, int width, int height, uint8_t* heat_map, int cx, int cy,
                              int size_w, int size_h, uint8_t* mask, int mode, PED_HEAT_RECORD* record,
                              uint8_t* scratch, int scratch_size, const float* features, PED_HEAT_OBJECT* object)
{
    if (!heat_map || !mask || !record || !scratch || !features || !object)
        return PED_ERR_NULL;
    int rc = PED_event_detect_heatmap(frame_counter, width, height, heat_map, cx, cy, size_w, size_h, mask, mode,
                                      record, scratch, scratch_size);
    if (rc != PED_OK)
        return rc;
    rc = PED_event_happen_heatmap_feature_for_sim_filter(features, object, record);
    if (rc != PED_OK)
        return rc;
    // Comparing before saving keeps an object from matching its own features. One just changed to
    // class 3 passes the class check here, so its features are stored in the same call and
    // strengthen later matches.
    return PED_save_feature_in_heatmap(features, object, record);
}

} // extern "C"
