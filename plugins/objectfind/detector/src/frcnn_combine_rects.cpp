// Merging boxes of one class list that describe the same object: OpenCV's disjoint-set
// partition over a similarity of integer rectangles, then one averaged box per class with the
// best member's confidence and attribute set.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "frcnn_debug.h"
#include "float_to_int.h"
#include "frcnn_obj.h"
#include "objectfind_errors.h"

namespace {

// Groups the targets of one list by how closely their pixel rectangles agree and replaces each
// group with one averaged target. FRCNN_combine_obj fills the scratch rectangles and confidences,
// FRCNN_partition_label turns the rectangles into group numbers, and the sums per group are then
// written back over the front of the same list. The scratch arrays are shared working memory, so
// one scratch serves one list at a time.
constexpr int64_t kSimilarNum = 9830; // / 65536, about 0.15

struct Rect {
    int32_t x, y, w, h;
};

bool similar(const Rect& a, const Rect& b)
{
    // The largest shift among the left, top, right and bottom edges. For sizes 100x200 and 110x190
    // the limit is 0.15 * (100 + 190), so a shift of 43 pixels still matches and 44 does not.
    // 64-bit arithmetic keeps the products from overflowing.
    const int64_t d =
        std::max<int64_t>({std::llabs(int64_t(a.x) - b.x), std::llabs(int64_t(a.y) - b.y),
                           std::llabs(int64_t(a.x) + a.w - b.x - b.w), std::llabs(int64_t(a.y) + a.h - b.y - b.h)});
    return d * 65536 <= kSimilarNum * (int64_t(std::min(a.w, b.w)) + std::min(a.h, b.h));
}

Rect rectAt(const FRCNN_MERGE_SCRATCH& s, int i)
{
    return Rect{s.rects[4 * i], s.rects[4 * i + 1], s.rects[4 * i + 2], s.rects[4 * i + 3]};
}

// Half away from zero.
int32_t roundAway(float v)
{
    return vez::truncToInt(v < 0 ? v - 0.5f : v + 0.5f);
}

} // namespace

extern "C" int FRCNN_partition_label(FRCNN_MERGE_SCRATCH* scratch, int count)
{
    // The count must not exceed maxObjects because the node arrays start at fixed distances of
    // maxObjects words behind the labels.
    if (scratch == nullptr || scratch->rects == nullptr || scratch->labels == nullptr || count < 0 ||
        static_cast<uint32_t>(count) > scratch->maxObjects) {
        frcnn_error_line("frcnn_combine_rects", 95, "FRCNN_partition_label");
        return VCA_LIB_ERR_NULL;
    }
    int32_t* labels = scratch->labels;
    int32_t* parent = labels + scratch->maxObjects;
    int32_t* rank = parent + scratch->maxObjects;
    for (int i = 0; i < count; ++i) {
        // A parent of -1 marks a root; each rectangle starts as its own group.
        parent[i] = -1;
        rank[i] = 0;
    }
    for (int i = 0; i < count; ++i) {
        int root = i;
        while (parent[root] >= 0)
            root = parent[root];
        for (int j = 0; j < count; ++j) {
            if (i == j || !similar(rectAt(*scratch, i), rectAt(*scratch, j)))
                continue;
            int root2 = j;
            while (parent[root2] >= 0)
                root2 = parent[root2];
            if (root2 == root)
                continue;
            // The shallower tree is hung under the deeper one, and the rank grows only when both
            // were equal. The variable root must follow the surviving root, as the remaining
            // comparisons of i use it.
            if (rank[root] > rank[root2]) {
                parent[root2] = root;
            } else {
                parent[root] = root2;
                rank[root2] += rank[root] == rank[root2];
                root = root2;
            }
            // Path compression: the nodes passed on the way up from j, and below from i, are
            // pointed straight at the root to keep later searches short.
            for (int k = j, p; (p = parent[k]) >= 0; k = p)
                parent[k] = root;
            for (int k = i, p; (p = parent[k]) >= 0; k = p)
                parent[k] = root;
        }
    }
    int classes = 0;
    for (int i = 0; i < count; ++i) {
        int root = i;
        while (parent[root] >= 0)
            root = parent[root];
        // The rank of a root is reused to hold its group number inverted. Negative means already
        // numbered: the first root gets -1, the second -2, and inverting again gives 0 and 1.
        if (rank[root] >= 0)
            rank[root] = ~classes++;
        labels[i] = ~rank[root];
    }
    return classes;
}

extern "C" int FRCNN_combine_obj(VCA_TARGET_LIST* list, FRCNN_MERGE_SCRATCH* scratch, int width, int height)
{
    if (list == nullptr || scratch == nullptr || scratch->rects == nullptr || scratch->accum == nullptr ||
        scratch->conf == nullptr || scratch->labels == nullptr)
        return VCA_LIB_ERR_NULL;
    // Targets beyond maxObjects take no part and are cut off when the new count is stored.
    const int n = static_cast<int>(list->count < scratch->maxObjects ? list->count : scratch->maxObjects);
    if (n < 1)
        return VCA_LIB_OK;
    const float fw = static_cast<float>(width), fh = static_cast<float>(height);
    for (int i = 0; i < n; ++i) {
        const VCA_TARGET& t = list->targets[i];
        // Fractions become whole pixels here and are divided by the same width and height at the
        // end, so both must be non-zero.
        scratch->rects[4 * i] = vez::truncToInt(fw * t.x);
        scratch->rects[4 * i + 1] = vez::truncToInt(fh * t.y);
        scratch->rects[4 * i + 2] = vez::truncToInt(fw * t.w);
        scratch->rects[4 * i + 3] = vez::truncToInt(fh * t.h);
        scratch->conf[i] = t.confidence;
    }
    const int classes = FRCNN_partition_label(scratch, n);
    if (classes < 0)
        return classes;
    // Per class, seven words: sums of x, y, w, h, member count, best confidence, best member.
    struct Accum {
        float x, y, w, h;
        uint32_t members;
        int32_t best;
        int32_t bestMember;
    };
    static_assert(sizeof(Accum) == 7 * 4, "seven words per class");
    auto* acc = reinterpret_cast<Accum*>(scratch->accum);
    std::memset(acc, 0, sizeof(Accum) * static_cast<size_t>(classes));
    for (int i = 0; i < n; ++i) {
        Accum& a = acc[scratch->labels[i]];
        const Rect r = rectAt(*scratch, i);
        a.x += static_cast<float>(r.x);
        a.y += static_cast<float>(r.y);
        a.w += static_cast<float>(r.w);
        a.h += static_cast<float>(r.h);
        // The first member is taken whatever its confidence; on a tie the later member wins.
        if (a.members == 0 || scratch->conf[i] >= a.best) {
            a.best = scratch->conf[i];
            a.bestMember = i;
        }
        ++a.members;
    }
    // Read before slot 0 is overwritten; the whole merged list takes the type of its first target.
    const uint32_t type = list->targets[0].type;
    const uint32_t subType = list->targets[0].subType;
    const int written =
        classes < static_cast<int>(scratch->maxObjects) ? classes : static_cast<int>(scratch->maxObjects);
    // The best members' attribute sets are taken before any slot is rewritten; the rectangle
    // words, no longer needed, hold them.
    for (int c = 0; c < written; ++c) {
        // A group's best member may sit in a slot that an earlier group overwrites. Four words per
        // object leave room for one pointer each, and memcpy avoids reading the integer array
        // through a pointer type.
        VCA_TARGET_ATTR_SET* attr = list->targets[acc[c].bestMember].attrSet;
        std::memcpy(&scratch->rects[4 * c], &attr, sizeof attr);
    }
    for (int c = 0; c < written; ++c) {
        const Accum& a = acc[c];
        const float s = 1.0f / static_cast<float>(a.members);
        VCA_TARGET& t = list->targets[c];
        // The mean is rounded to a whole pixel first: x values 100 and 103 average 101.5, stored
        // as 102 / width.
        t.x = static_cast<float>(roundAway(a.x * s)) / fw;
        t.y = static_cast<float>(roundAway(a.y * s)) / fh;
        t.w = static_cast<float>(roundAway(a.w * s)) / fw;
        t.h = static_cast<float>(roundAway(a.h * s)) / fh;
        t.confidence = a.best;
        std::memcpy(&t.attrSet, &scratch->rects[4 * c], sizeof t.attrSet);
        t.type = type;
        t.subType = subType;
    }
    list->count = static_cast<uint32_t>(written);
    return VCA_LIB_OK;
}
