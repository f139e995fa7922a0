// Blobs of background subtraction: the outer 8-connected components of a mask in raster order
// of their first pixel (components inside another's hole give none), their sorting, box sums,
// the scene check and the conversion into result entries.
#include <algorithm>
#include <cstring>

#include "hmsbgs_internal.h"

namespace {

// Each cell of the work plane holds one state: 0 is background the flood has not reached, 1 is
// foreground still to visit, and 2 and 3 are final. A cell leaves 0 or 1 only once. The flood that
// writes kOutside must finish before any component is traced, because tracing decides `outer` by
// looking for that value.
constexpr uint8_t kForeground = 1;
constexpr uint8_t kVisited = 2;
constexpr uint8_t kOutside = 3;

// Marks with kOutside every background pixel 4-connected to the cleared border.
void mark_outside(uint8_t* plane, int32_t* queue, int32_t w, int32_t h)
{
    int32_t head = 0;
    int32_t tail = 0;
    // Marks at push time, not when the pixel is taken out, so an index enters the queue at most
    // once. That is why w * h entries suffice without wrapping, and why corners offered by both
    // border loops do no harm.
    auto push = [&](int32_t i) {
        if (plane[i] == 0) {
            plane[i] = kOutside;
            queue[tail++] = i;
        }
    };
    for (int32_t x = 0; x < w; ++x) {
        push(x);
        push((h - 1) * w + x);
    }
    for (int32_t y = 0; y < h; ++y) {
        push(y * w);
        push(y * w + w - 1);
    }
    while (head < tail) {
        const int32_t i = queue[head++];
        const int32_t x = i % w;
        const int32_t y = i / w;
        // The x tests stop a step from wrapping into the next or previous row: at x = 0, i - 1 is
        // the last pixel of the row above. Only four directions are used, so the flood cannot slip
        // through a diagonal gap in an outline that counts as closed for 8-connected foreground.
        if (x > 0)
            push(i - 1);
        if (x + 1 < w)
            push(i + 1);
        if (y > 0)
            push(i - w);
        if (y + 1 < h)
            push(i + w);
    }
}

// Box bounds are inclusive, so the width is x1 - x0 + 1. `outer` becomes true once any pixel has a
// 4-neighbour marked kOutside.
struct Component {
    int32_t x0, x1, y0, y1;
    bool outer;
};

// Visits the 8-connected component from `start` (never on the border), marking it visited.
Component trace_component(uint8_t* plane, int32_t* queue, int32_t w, int32_t start)
{
    Component c{start % w, start % w, start / w, start / w, false};
    int32_t head = 0;
    int32_t tail = 0;
    plane[start] = kVisited;
    queue[tail++] = start;
    while (head < tail) {
        const int32_t i = queue[head++];
        const int32_t x = i % w;
        const int32_t y = i / w;
        c.x0 = std::min(c.x0, x);
        c.x1 = std::max(c.x1, x);
        c.y0 = std::min(c.y0, y);
        c.y1 = std::max(c.y1, y);
        // These neighbours are read without bounds tests, which works only because the border is
        // cleared and foreground is therefore interior. For a ring with a dot in its hole, the
        // hole is still 0, so the dot touches no kOutside and stays inner while the ring is outer.
        if (plane[i - 1] == kOutside || plane[i + 1] == kOutside || plane[i - w] == kOutside ||
            plane[i + w] == kOutside) {
            c.outer = true;
        }
        for (int dy = -1; dy <= 1; ++dy) {
            for (int dx = -1; dx <= 1; ++dx) {
                const int32_t j = i + dy * w + dx;
                if (plane[j] == kForeground) {
                    plane[j] = kVisited;
                    queue[tail++] = j;
                }
            }
        }
    }
    return c;
}

} // namespace

extern "C" {

// Needs 5 bytes of scratch per pixel, one for the plane and four for the queue, and returns
// HMS_ERR_SIZE if either allocation fails. Either list may be null. Counts are reset before any
// early return, so a failed call or a frame under 3 pixels a side leaves empty lists.
int32_t HMSBGS_IMG_get_blob_list(const uint8_t* mask, int32_t w, int32_t h, int32_t minSize, HMSBGS_BLOB_LIST* list1,
                                 HMSBGS_BLOB_LIST* list2, TRK_COM_BUF scratch)
{
    if (list1 != nullptr) {
        list1->count = 0;
    }
    if (list2 != nullptr) {
        list2->count = 0;
    }
    if (w < 3 || h < 3) {
        return HMS_OK;
    }
    const int32_t n = w * h;
    auto* plane = static_cast<uint8_t*>(HMSBGS_COM_alloc_buffer_no_clean(&scratch, n));
    auto* queue = static_cast<int32_t*>(HMSBGS_COM_alloc_buffer_no_clean(&scratch, n * 4));
    if (plane == nullptr || queue == nullptr) {
        return HMS_ERR_SIZE;
    }
    // The buffer comes uncleaned, so every cell is written here. Any nonzero mask value becomes 1,
    // the only value the tracer follows.
    for (int32_t i = 0; i < n; ++i) {
        plane[i] = mask[i] != 0 ? kForeground : 0;
    }
    // Clearing the frame's edge gives the flood its starting pixels and lets the tracer read all
    // neighbours unchecked. A shape touching the edge loses its outermost row or column.
    std::memset(plane, 0, static_cast<size_t>(w));
    std::memset(plane + (h - 1) * w, 0, static_cast<size_t>(w));
    for (int32_t y = 0; y < h; ++y) {
        plane[y * w] = 0;
        plane[y * w + w - 1] = 0;
    }
    mark_outside(plane, queue, w, h);
    for (int32_t y = 1; y < h - 1; ++y) {
        for (int32_t x = 1; x < w - 1; ++x) {
            if (plane[y * w + x] != kForeground) {
                continue;
            }
            // Inner components are traced too, since that marks them visited; otherwise each of
            // their pixels would start a new trace.
            const Component c = trace_component(plane, queue, w, y * w + x);
            if (!c.outer) {
                continue;
            }
            HMSBGS_BLOB blob{};
            // Centre and half size are rounded down: columns 10 to 15 give cx 12 and rx 3, columns
            // 10 to 14 give cx 12 and rx 2. A component one pixel wide has rx 0.
            blob.cx = static_cast<uint16_t>((c.x0 + c.x1) >> 1);
            blob.cy = static_cast<uint16_t>((c.y0 + c.y1) >> 1);
            blob.rx = static_cast<uint16_t>((c.x1 - c.x0 + 1) >> 1);
            blob.ry = static_cast<uint16_t>((c.y1 - c.y0 + 1) >> 1);
            // The shorter side decides: a 12 x 3 box with minSize 4 gets flag 0 and goes to list2
            // only, while list1 takes just the flagged ones.
            blob.flag = std::min(c.x1 - c.x0 + 1, c.y1 - c.y0 + 1) >= minSize ? 1 : 0;
            if (blob.flag && list1 != nullptr) {
                list1->blob[list1->count++] = blob;
            }
            if (list2 != nullptr) {
                list2->blob[list2->count++] = blob;
            }
            // Stops as soon as either list is full, which keeps the next write inside the array.
            // Later components are then missing from both lists, even if the other has room.
            if ((list1 != nullptr && list1->count >= HMSBGS_BLOB_CAPACITY) ||
                (list2 != nullptr && list2->count >= HMSBGS_BLOB_CAPACITY)) {
                return HMS_OK;
            }
        }
    }
    return HMS_OK;
}

void HMSBGS_IMG_sort_blob_list(HMSBGS_BLOB_LIST* list)
{
    // Largest first by half width x half height; equal areas keep their scan order.
    std::stable_sort(list->blob, list->blob + std::min<uint16_t>(list->count, HMSBGS_BLOB_CAPACITY),
                     [](const HMSBGS_BLOB& a, const HMSBGS_BLOB& b) {
                         // Without the cast the 16-bit factors would multiply as signed int, and
                         // 65535 x 65535 overflows that but fits uint32_t. The comparison must
                         // stay strict, as the sort requires.
                         return static_cast<uint32_t>(a.rx) * a.ry > static_cast<uint32_t>(b.rx) * b.ry;
                     });
}

// Both lists must exist here, because sorting dereferences them although the search accepts null.
// Afterwards index 0 is the largest blob, no longer the first in raster order.
void HMSBGS_CCL_process(HMSBGS_HANDLE* h)
{
    int32_t minSize = 0;
    HMSBGS_CFG_get_param(h->cfg.params, HMSBGS_KEY_MIN_BLOB, &minSize, 0);
    HMSBGS_IMG_get_blob_list(h->img.fin, h->img.width, h->img.height, minSize, h->list1, h->list2, h->scratch);
    HMSBGS_IMG_sort_blob_list(h->list1);
    HMSBGS_IMG_sort_blob_list(h->list2);
}

void HMSBGS_COM_blob_to_rect(const HMSBGS_BLOB* blob, HMS_COM_RECT* rect, int32_t w, int32_t h)
{
    const HMS_COM_BLOB b = {blob->cx, blob->cy, blob->rx, blob->ry};
    HMS_COM_blob_to_rect(&b, rect, w, h);
}

int32_t HMSBGS_COM_check_blob_intersect(const HMSBGS_BLOB* a, const HMSBGS_BLOB* b)
{
    const HMS_COM_BLOB ba = {a->cx, a->cy, a->rx, a->ry};
    const HMS_COM_BLOB bb = {b->cx, b->cy, b->rx, b->ry};
    return HMS_COM_check_blob_intersect(&ba, &bb);
}

int32_t HMSBGS_COM_check_blob_include(const HMSBGS_BLOB* a, const HMSBGS_BLOB* b)
{
    const HMS_COM_BLOB ba = {a->cx, a->cy, a->rx, a->ry};
    const HMS_COM_BLOB bb = {b->cx, b->cy, b->rx, b->ry};
    return HMS_COM_check_blob_include(&ba, &bb);
}

int32_t HMSBGS_COM_check_blob_geometry(HMS_COM_BLOB_TEST test, const void* user, const void* a, const void* b)
{
    return HMS_COM_check_blob_geometry(test, user, a, b);
}

uint32_t HMSBGS_COM_rect_fg_num(const uint8_t* plane, int32_t w, const HMS_COM_RECT* rect)
{
    return HMS_COM_rect_fg_num(plane, w, rect);
}

// One box, computed once, serves all three planes, which must share the row width w. The counts of
// planeA and planeB are stored in the blob; that of planeS is only returned.
uint32_t HMSBGS_COM_blob_num(HMSBGS_BLOB* blob, int32_t w, int32_t h, const uint8_t* planeS, uint8_t threshold,
                             const uint8_t* planeA, const uint8_t* planeB)
{
    HMS_COM_RECT r;
    HMSBGS_COM_blob_to_rect(blob, &r, w, h);
    blob->sumA = HMS_COM_rect_fg_num(planeA, w, &r);
    blob->sumB = HMS_COM_rect_fg_num(planeB, w, &r);
    return HMS_COM_rect_static_num(planeS, w, &r, threshold);
}

void HMSBGS_IMG_cal_fg_num(HMSBGS_BLOB_LIST* list, const uint8_t* plane, int32_t w, int32_t h)
{
    for (uint32_t k = 0; k < list->count && k < HMSBGS_BLOB_CAPACITY; ++k) {
        HMSBGS_BLOB& b = list->blob[k];
        HMS_COM_RECT r;
        HMSBGS_COM_blob_to_rect(&b, &r, w, h);
        // Keeps the converted left and top but derives the far edges from the half sizes, capped
        // at the last column and row: left 95 with rx 3 in a 100-pixel row gives 99, not 101.
        r.right = static_cast<int16_t>(std::min<int32_t>(r.left + 2 * b.rx, w - 1));
        r.bottom = static_cast<int16_t>(std::min<int32_t>(r.top + 2 * b.ry, h - 1));
        b.sumA = HMS_COM_rect_fg_num(plane, w, &r);
        b.sumB = 0;
    }
}

int32_t HMSBGS_COM_rects_intersect(const HMS_COM_RECT* a, const HMS_COM_RECT* b)
{
    const int32_t dx = std::min(a->right, b->right) - std::max(a->left, b->left);
    const int32_t dy = std::min(a->bottom, b->bottom) - std::max(a->top, b->top);
    // Both extents must be positive, since two negative gaps would multiply to a positive area.
    // Boxes that share only an edge give 0; an overlap of 4 by 3 gives 12.
    return dx > 0 && dy > 0 ? dx * dy : 0;
}

void HMSBGS_COM_target_covert_blob_to_obj(const HMSBGS_BLOB* blob, HMSBGS_RESULT_ENTRY* entry, int32_t id, int32_t w,
                                          int32_t h)
{
    // Clears the fields that are not set below. Positions and sizes become fractions of the frame,
    // so w and h must be nonzero: cx 50 and rx 10 in a width of 200 give x 0.2 and w 0.1.
    std::memset(entry, 0, sizeof(*entry));
    const float fw = static_cast<float>(w);
    const float fh = static_cast<float>(h);
    entry->id = id;
    entry->classWord = HMSBGS_CLASS_WORD;
    entry->x = std::max(0.0f, static_cast<float>(blob->cx - blob->rx) / fw);
    entry->y = std::max(0.0f, static_cast<float>(blob->cy - blob->ry) / fh);
    entry->w = static_cast<float>(2 * blob->rx) / fw;
    entry->h = static_cast<float>(2 * blob->ry) / fh;
    entry->confidence = 100;
}

void HMSBGS_SCENE_process(HMSBGS_BLOB_LIST* list1, const HMSBGS_IMG* img, uint32_t* restart)
{
    uint64_t s1 = 0;
    uint64_t s2 = 0;
    for (uint32_t k = 0; k < list1->count && k < HMSBGS_BLOB_CAPACITY; ++k) {
        HMSBGS_BLOB& b = list1->blob[k];
        b.flag = 0;
        // This call must come before sumA is read, as it fills sumA from the fin plane and sumB
        // from the diff plane.
        s2 += HMSBGS_COM_blob_num(&b, img->width, img->height, img->still, 200, img->fin, img->diff);
        s1 += b.sumA;
    }
    const uint64_t area = static_cast<uint64_t>(img->width) * img->height;
    // Pixels under overlapping boxes count once per box, so the totals can exceed the frame: three
    // boxes of 20000 against 320 x 180 = 57600 ask for a restart. Equality does not. The flag is
    // only ever raised here, so the caller must clear it.
    if (s2 > area || s1 > area) {
        *restart = 1;
    }
}

} // extern "C"
