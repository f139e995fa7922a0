// Choosing one face of a list (most centred, biggest, most confident; the first face wins
// ties) and suppressing overlapping faces.
#include <algorithm>

#include "detect_internal.h"

namespace {

// Three selectors share one search for the smallest key and differ only in the key they hand to
// it. A rule number is mapped to its selector, and the checked entry point validates its arguments
// before calling through that mapping. Suppression stands apart: it walks the list in the order
// given, copies the survivors to a second list and relies on stronger faces coming first. No state
// is kept between calls.
uint32_t faceCount(const DFR_FACE_LIST& list)
{
    return std::min(list.count, DFR_MAX_FACES);
}

// The face with the smallest key, the first one on ties.
template <typename KeyFn>
uint32_t chooseSmallest(const DFR_FACE_LIST* list, const DFR_FACE** chosen, KeyFn key)
{
    if (list == nullptr || chosen == nullptr)
        return DFR_ERR_NULL;
    const uint32_t n = faceCount(*list);
    // On an empty list *chosen is left untouched, so a caller must look at the return code before
    // using it.
    if (n == 0)
        return DFR_DET_ERR_EMPTY;
    uint32_t best = 0;
    float bestKey = key(list->face[0]);
    for (uint32_t i = 1; i < n; ++i)
        if (const float k = key(list->face[i]); k < bestKey) {
            best = i;
            bestKey = k;
        }
    *chosen = &list->face[best];
    return DFR_OK;
}

} // namespace

extern "C" uint32_t DFR_Detect_select_most_center(uint32_t width, uint32_t height, const DFR_FACE_LIST* list,
                                                  const DFR_FACE** chosen)
{
    const float W = static_cast<float>(width), H = static_cast<float>(height);
    return chooseSmallest(list, chosen, [W, H](const DFR_FACE& f) {
        // Offsets are scaled to pixels first, because equal fractions are not equal distances: at
        // 960 x 544, 0.1 is 96 pixels across but 54.4 down. The square root is left out since it
        // would not change the order.
        const float dx = (f.x + f.w / 2 - 0.5f) * W, dy = (f.y + f.h / 2 - 0.5f) * H;
        return dx * dx + dy * dy;
    });
}

extern "C" uint32_t DFR_Detect_select_biggest(uint32_t, uint32_t, const DFR_FACE_LIST* list, const DFR_FACE** chosen)
{
    // Negating turns the largest area into the smallest key.
    return chooseSmallest(list, chosen, [](const DFR_FACE& f) { return -(f.w * f.h); });
}

extern "C" uint32_t DFR_Detect_select_highest_conf(uint32_t, uint32_t, const DFR_FACE_LIST* list,
                                                   const DFR_FACE** chosen)
{
    return chooseSmallest(list, chosen, [](const DFR_FACE& f) { return -f.confidence; });
}

namespace dfr {

DFR_DETECT_SELECT_FN selectRule(uint32_t type)
{
    switch (type) {
    case 0:
        return DFR_Detect_select_most_center;
    case 1:
        return DFR_Detect_select_biggest;
    case 2:
        return DFR_Detect_select_highest_conf;
    default:
        return nullptr;
    }
}

} // namespace dfr

extern "C" float overlap(const DFR_FACE* a, const DFR_FACE* b, float offset)
{
    const float iw = std::min(a->x + a->w, b->x + b->w) - std::max(a->x, b->x) + offset;
    const float ih = std::min(a->y + a->h, b->y + b->h) - std::max(a->y, b->y) + offset;
    if (!(iw > 0.0f) || !(ih > 0.0f))
        return 0.0f;
    const float inter = iw * ih;
    // Intersection over union: 0.3 x 0.3 faces at x 0 and 0.1 share 0.2 * 0.3 = 0.06 of 0.18 -
    // 0.06 = 0.12, which gives 0.5.
    return inter / (a->w * a->h + b->w * b->h - inter);
}

extern "C" int DFR_Detect_compare_nms(const void* a, const void* b)
{
    const float ca = static_cast<const DFR_FACE*>(a)->confidence, cb = static_cast<const DFR_FACE*>(b)->confidence;
    return ca > cb ? -1 : ca < cb ? 1 : 0;
}

extern "C" uint32_t DFR_Detect_NMS(const DFR_FACE_LIST* in, DFR_FACE_LIST* out, float threshold)
{
    if (in == nullptr || out == nullptr)
        return DFR_ERR_NULL;
    const uint32_t n = faceCount(*in);
    bool suppressed[DFR_MAX_FACES] = {};
    // n is read before this reset and the write index never passes i, so in and out may be the
    // same list.
    out->count = 0;
    for (uint32_t i = 0; i < n; ++i) {
        if (suppressed[i])
            continue;
        // Face i beats the later faces it overlaps whatever their confidence, so the input must be
        // sorted strongest first. A suppressed face suppresses nothing itself.
        for (uint32_t j = i + 1; j < n; ++j)
            if (!suppressed[j] && overlap(&in->face[i], &in->face[j], 0.0f) >= threshold)
                suppressed[j] = true;
        out->face[out->count++] = in->face[i];
    }
    return DFR_OK;
}

#if !DFR_DETECT_CAPTURE
extern "C" uint32_t VEZFR_Detect_SelectFace_v4(const DFR_FACE_LIST* list, uint32_t width, uint32_t height,
                                               uint32_t rule, const DFR_FACE** chosen)
{
    if (list == nullptr || chosen == nullptr)
        return DFR_ERR_NULL;
    if (rule > 2)
        return DFR_DET_ERR_RULE;
    if (width == 0 || height == 0)
        return DFR_DET_ERR_SIZE;
    // The selectors would cut the count to the maximum; here a larger one is refused before the
    // loop reads past the array.
    if (list->count > DFR_MAX_FACES)
        return DFR_DET_ERR_FACE;
    for (uint32_t i = 0; i < list->count; ++i)
        if (const uint32_t rc = DFR_Detect_Check_Input(nullptr, 0, &list->face[i], nullptr); rc != DFR_OK)
            return rc;
    // The rule was checked to be at most 2, so the function pointer is not null.
    return dfr::selectRule(rule)(width, height, list, chosen);
}
#endif
