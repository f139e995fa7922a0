// Face rule and shield lists: validation, the detection mask and size filter from the first
// enabled rule, and the shield regions cut out of the mask.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "fd_rule.h"

namespace {

// Both ends count as inside. NaN fails each comparison, so it is refused like any value out of
// range.
bool inUnit(float v)
{
    return v >= 0.0f && v <= 1.0f;
}

// Enabled entries (any non-zero enable byte) need a non-zero id distinct from the others'.
template <typename Entry, size_t N>
uint32_t checkIds(const Entry (&entries)[N])
{
    // Comparing an entry with later ones alone still covers each pair once. Disabled entries are
    // skipped on both sides, so they may hold id zero or repeat an id.
    for (size_t i = 0; i < N; ++i) {
        if (entries[i].enable == 0)
            continue;
        if (entries[i].id == 0)
            return FD_RLE_ERR_ID;
        for (size_t j = i + 1; j < N; ++j)
            if (entries[j].enable != 0 && entries[j].id == entries[i].id)
                return FD_RLE_ERR_ID;
    }
    return 1;
}

// Reads count pairs without a limit of its own, so callers must bound the count against the array
// first.
bool pointsInUnit(const float (*points)[2], uint32_t count)
{
    for (uint32_t k = 0; k < count; ++k)
        if (!inUnit(points[k][0]) || !inUnit(points[k][1]))
            return false;
    return true;
}

FD_MOT_FIELDS& fields(FD_MOT_HANDLE* h)
{
    return h->f;
}

} // namespace

extern "C" {

// Success is 1 here and in the checks below. The stored count must equal the number of rules with
// enable 1, and at most one may be enabled; an empty list with count 0 passes.
uint32_t FD_RLE_check_rule_num(const FD_RULE_LIST* list)
{
    if (list == nullptr)
        return FD_RLE_ERR_NULL;
    uint32_t enabled = 0;
    for (const FD_RULE& r : list->rule)
        enabled += r.enable == 1;
    if (enabled != list->count)
        return FD_RLE_ERR_COUNT;
    return enabled < 2 ? 1 : FD_RLE_ERR_RULE;
}

// Each rectangle is x, y, width, height as fractions of the frame. An all-zero rectangle means
// that bound is not set, but at least one of the two must be set.
uint32_t FD_RLE_check_rect(const float minRect[4], const float maxRect[4])
{
    if (minRect == nullptr || maxRect == nullptr)
        return FD_RLE_ERR_NULL;
    float sum = 0.0f;
    for (const float* r : {minRect, maxRect}) {
        for (int k = 0; k < 4; ++k) {
            if (!inUnit(r[k]))
                return FD_RLE_ERR_SIZE;
            sum += r[k];
        }
        // The right and bottom edges must stay in the frame: x 0.6 with width 0.5 gives 1.1 and is
        // refused.
        if (r[0] + r[2] > 1.0f || r[1] + r[3] > 1.0f)
            return FD_RLE_ERR_SIZE;
    }
    // All eight values are known to be non-negative here, so a sum near zero means that both
    // rectangles are empty.
    if (sum < 1e-6f)
        return FD_RLE_ERR_SIZE;
    for (const float* r : {minRect, maxRect}) {
        // A rectangle with any value set needs a real area. For example, x 0.2 with zero width is
        // refused, and so is 0.0005 by 0.001, whose area is 5e-7.
        const bool any = r[0] != 0.0f || r[1] != 0.0f || r[2] != 0.0f || r[3] != 0.0f;
        if (any && r[2] * r[3] < 1e-6f)
            return FD_RLE_ERR_SIZE;
    }
    // The sides are compared only when the maximum has one; with no maximum set,
    // FD_RLE_set_size_filter derives it from the minimum.
    if (maxRect[2] > 0.0f && minRect[2] > maxRect[2])
        return FD_RLE_ERR_SIZE;
    if (maxRect[3] > 0.0f && minRect[3] > maxRect[3])
        return FD_RLE_ERR_SIZE;
    return 1;
}

// The steps go from cheap to costly, and each loop relies on the ones before it. The first call
// also refuses a null list, which the later loops do not test.
uint32_t FD_RLE_check_rule(const FD_RULE_LIST* list)
{
    if (const uint32_t rc = FD_RLE_check_rule_num(list); rc != 1)
        return rc;
    if (const uint32_t rc = checkIds(list->rule); rc != 1)
        return rc;
    for (const FD_RULE& r : list->rule) {
        if (r.enable == 0 || r.sizeFilterEnable == 0)
            continue;
        if (r.sizeFilterMode != 0)
            return FD_RLE_ERR_SIZE;
        if (const uint32_t rc = FD_RLE_check_rect(r.minRect, r.maxRect); rc != 1)
            return rc;
    }
    for (const FD_RULE& r : list->rule) {
        if (r.enable == 0)
            continue;
        if (r.kind != 1)
            return FD_RLE_ERR_RULE;
        // This bound must come before the coordinate loop below, which reads pointCount points
        // from a fixed array.
        if (r.pointCount < 4 || r.pointCount > FD_RULE_MAX_POINTS)
            return FD_RLE_ERR_POLYGON;
    }
    for (const FD_RULE& r : list->rule)
        if (r.enable != 0 && !pointsInUnit(r.point, r.pointCount))
            return FD_RLE_ERR_POLYGON;
    // The shape tests run last, on points whose number and range are already checked.
    for (const FD_RULE& r : list->rule)
        if (r.enable != 0 &&
            (!FD_polygon_not_collinear(r.point, r.pointCount) || !FD_polygon_simple(r.point, r.pointCount)))
            return FD_RLE_ERR_POLYGON;
    return 1;
}

// The result points into the given list and is valid only as long as that list is, so
// FD_RLE_SetRule looks it up in the handle's own copy.
const FD_RULE* FD_RLE_GetFirstEnabledRule(const FD_RULE_LIST* list)
{
    if (list == nullptr)
        return nullptr;
    for (const FD_RULE& r : list->rule)
        if (r.enable == 1)
            return &r;
    return nullptr;
}

uint32_t FD_RLE_update_det_region(FD_MOT_HANDLE* h, const FD_RULE* rule)
{
    if (h == nullptr)
        return FD_RLE_ERR_NULL;
    FD_MOT_FIELDS& f = fields(h);
    // Without a rule only the active flag changes. The mask and the saved points stay, so the last
    // region remains in force.
    if (rule == nullptr) {
        f.ruleActive = 0;
        return 1;
    }
    f.ruleActive = 1;
    // The fractional points are kept so that FD_rebuild_masks can draw this region again at
    // another frame size after the rule is gone.
    f.maskRulePointCount = std::min<uint32_t>(rule->pointCount, FD_RULE_MAX_POINTS);
    std::memcpy(f.maskRulePoint, rule->point, sizeof f.maskRulePoint);
    // The drawing call reads rulePolygon and returns at once while ruleActive is 0, so both must
    // be set before it.
    FD_polygon_f_to_n(rule->point, rule->pointCount, f.currentW, f.currentH, &f.rulePolygon);
    FD_set_inner_det_region(h);
    return 1;
}

uint32_t FD_RLE_set_size_filter(FD_MOT_HANDLE* h, const FD_RULE* rule, int32_t clamp)
{
    if (h == nullptr)
        return FD_RLE_ERR_NULL;
    FD_MOT_FIELDS& f = fields(h);
    // These defaults return before the clamp step, so they are stored as they are even when clamp
    // is set.
    if (rule == nullptr || rule->sizeFilterEnable == 0) {
        f.minW = f.minH = FD_RLE_DEFAULT_MIN_SIDE;
        f.maxW = f.maxH = FD_RLE_DEFAULT_MAX_SIDE;
        return 1;
    }
    const float W = static_cast<float>(f.currentW);
    const float H = static_cast<float>(f.currentH);
    const float* mn = rule->minRect;
    const float* mx = rule->maxRect;
    if (mn[2] * mn[3] < 1e-6f) {
        f.minW = f.minH = FD_RLE_DEFAULT_MIN_SIDE;
    } else {
        // Adding 0.5 rounds to the nearest pixel: width 704 with 0.2 gives 140.8, then 141.3,
        // stored as 141.
        f.minW = static_cast<int32_t>(0.5f + W * mn[2]);
        f.minH = static_cast<int32_t>(0.5f + H * mn[3]);
    }
    if (mx[2] * mx[3] < 1e-6f) {
        // An unset maximum is twice the minimum, limited to the frame: minimum 400 on width 704
        // gives 704, not 800. The minimum must therefore be worked out first.
        f.maxW = std::min(2 * f.minW, f.currentW);
        f.maxH = std::min(2 * f.minH, f.currentH);
    } else {
        f.maxW = static_cast<int32_t>(0.5f + W * mx[2]);
        f.maxH = static_cast<int32_t>(0.5f + H * mx[3]);
    }
    if (clamp != 0) {
        f.minW = std::min(f.minW, f.currentW);
        f.maxW = std::min(f.maxW, f.currentW);
        f.minH = std::min(f.minH, f.currentH);
        f.maxH = std::min(f.maxH, f.currentH);
    }
    return 1;
}

// Validation comes before any write, so a refused list leaves the handle's rule, mask and filter
// as they were.
uint32_t FD_RLE_SetRule(FD_MOT_HANDLE* h, const FD_RULE_LIST* list, int32_t clamp)
{
    if (h == nullptr || list == nullptr)
        return FD_RLE_ERR_NULL;
    if (const uint32_t rc = FD_RLE_check_rule(list); rc != 1)
        return rc;
    FD_MOT_FIELDS& f = fields(h);
    std::memcpy(&f.ruleList, list, sizeof f.ruleList);
    const FD_RULE* rule = FD_RLE_GetFirstEnabledRule(&f.ruleList);
    FD_RLE_update_det_region(h, rule);
    // The accepted shields stay cut out of whatever the rule now allows. Drawing the rule alone
    // would drop them from the mask until the shield list came again, while configuration reads
    // still return them: a host that changes only its rule (the capture plugin hands a changed
    // rule list over by itself) would silently lose its shields.
    FD_rebuild_masks(h);
    return FD_RLE_set_size_filter(h, rule, clamp);
}

// Unlike rules, any number of regions may be enabled, provided that count matches.
uint32_t FD_SHD_check_shield_num(const VCA_SHIELD_LIST_4* list)
{
    if (list == nullptr)
        return FD_RLE_ERR_NULL;
    uint32_t enabled = 0;
    for (const VCA_SHIELD_REGION& r : list->region)
        enabled += r.enable == 1;
    return enabled == list->count ? 1 : FD_RLE_ERR_COUNT;
}

uint32_t FD_SHD_check_mask_region(const VCA_SHIELD_LIST_4* list)
{
    if (const uint32_t rc = FD_SHD_check_shield_num(list); rc != 1)
        return rc;
    if (const uint32_t rc = checkIds(list->region); rc != 1)
        return rc;
    for (const VCA_SHIELD_REGION& r : list->region) {
        if (r.enable == 0)
            continue;
        // A region record holds ten vertices; a larger count cannot be honoured.
        if (r.vertexCount < 3 || r.vertexCount > VCA_SHIELD_MAX_VERTICES)
            return FD_RLE_ERR_POLYGON;
        // The vertices are read as consecutive x, y float pairs so that the rule polygon helpers
        // can take them.
        const auto* points = reinterpret_cast<const float(*)[2]>(r.vertex);
        if (!pointsInUnit(points, r.vertexCount) || !FD_polygon_not_collinear(points, r.vertexCount))
            return FD_RLE_ERR_POLYGON;
        // A triangle whose points are not on one line cannot cross itself, so this test matters
        // only from four vertices up.
        if (r.vertexCount >= 4 && !FD_polygon_simple(points, r.vertexCount))
            return FD_RLE_ERR_POLYGON;
    }
    return 1;
}

// The list is stored only after it passes. With an active rule, the rebuild draws the rule region
// first, so the area of a removed shield opens again.
uint32_t FD_RLE_UpdateShieldRegion(FD_MOT_HANDLE* h, const VCA_SHIELD_LIST_4* list)
{
    if (h == nullptr || list == nullptr)
        return FD_RLE_ERR_NULL;
    if (const uint32_t rc = FD_SHD_check_mask_region(list); rc != 1)
        return rc;
    std::memcpy(&fields(h).shieldList, list, sizeof fields(h).shieldList);
    FD_rebuild_masks(h);
    return 1;
}

void FD_set_inner_det_region(FD_MOT_HANDLE* h)
{
    FD_MOT_FIELDS& f = fields(h);
    if (f.ruleActive == 0)
        return;
    // The clear covers the created size while drawing uses the current one, so cells set at an
    // earlier frame size do not linger.
    std::memset(f.detMask, 0, static_cast<size_t>(f.createdW) * f.createdH);
    FD_set_polygon(f.detMask, f.currentW, f.currentH, &f.rulePolygon, 1);
}

// The shield mask starts at 1, meaning allowed, and each enabled shield writes 0 into its polygon.
// Overlapping shields need no special care.
void FD_EVT_detect_shield_mask(FD_MOT_HANDLE* h)
{
    FD_MOT_FIELDS& f = fields(h);
    std::memset(f.shieldMask, 1, static_cast<size_t>(f.createdW) * f.createdH);
    for (const FD_SHIELD_STATE& s : f.shield)
        if (s.enable == 1)
            FD_set_polygon(f.shieldMask, f.currentW, f.currentH, &s.polygon, 0);
}

// Works from the lists stored in the handle, so callers must copy a new list in before calling.
// The order is rule region, shield polygons, shield mask, then the cut.
void FD_rebuild_masks(FD_MOT_HANDLE* h)
{
    FD_MOT_FIELDS& f = fields(h);
    if (const FD_RULE* rule = FD_RLE_GetFirstEnabledRule(&f.ruleList); rule != nullptr && f.ruleActive != 0) {
        FD_polygon_f_to_n(rule->point, rule->pointCount, f.currentW, f.currentH, &f.rulePolygon);
        FD_set_inner_det_region(h);
    } else if (f.maskW != f.currentW || f.maskH != f.currentH) {
        // No active rule keeps the mask's region; on a new frame size it is drawn again with
        // the new row length from the rule that last drew it (none: nothing allowed).
        FD_polygon_f_to_n(f.maskRulePoint, f.maskRulePointCount, f.currentW, f.currentH, &f.rulePolygon);
        std::memset(f.detMask, 0, static_cast<size_t>(f.createdW) * f.createdH);
        if (f.rulePolygon.count > 0)
            FD_set_polygon(f.detMask, f.currentW, f.currentH, &f.rulePolygon, 1);
    }
    // Pixel polygons depend on the frame size, so they are derived from the fractional list each
    // time. Zeroing first leaves a disabled slot with no old vertices.
    for (int k = 0; k < FD_MOT_MAX_SHIELDS; ++k) {
        const VCA_SHIELD_REGION& r = f.shieldList.region[k];
        FD_SHIELD_STATE& s = f.shield[k];
        s.id = r.id;
        s.enable = r.enable;
        std::memset(&s.polygon, 0, sizeof s.polygon);
        if (r.enable != 0)
            FD_polygon_f_to_n(reinterpret_cast<const float(*)[2]>(r.vertex),
                              std::min<uint32_t>(r.vertexCount, VCA_SHIELD_MAX_VERTICES), f.currentW, f.currentH,
                              &s.polygon);
    }
    FD_EVT_detect_shield_mask(h);
    const size_t pixels = static_cast<size_t>(f.currentW) * f.currentH;
    // Rows are packed at currentW, so one flat index serves both masks. The cut only clears cells,
    // so it has to follow the drawing of the rule, which would otherwise fill them again.
    for (size_t k = 0; k < pixels; ++k)
        if (f.shieldMask[k] == 0)
            f.detMask[k] = 0;
    // Remembering the size lets the next call tell whether a mask without an active rule still
    // fits.
    f.maskW = f.currentW;
    f.maskH = f.currentH;
}

// Builds one rule over the whole frame that passes FD_RLE_check_rule. The minimum rectangle stays
// zero, so the filter takes the default smallest side, and the maximum becomes the full frame.
void FD_default_rule_list(FD_RULE_LIST* list)
{
    std::memset(list, 0, sizeof *list);
    list->count = 1;
    FD_RULE& r = list->rule[0];
    r.id = 1;
    r.enable = 1;
    r.kind = 1;
    r.sizeFilterEnable = 1;
    r.sizeFilterMode = 0;
    r.maxRect[2] = 1.0f;
    r.maxRect[3] = 1.0f;
    r.pointCount = 4;
    // The corners run around the frame in order, as a simple polygon needs, and four is the fewest
    // points a rule may have.
    const float corners[4][2] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
    std::memcpy(r.point, corners, sizeof corners);
}

uint32_t FD_set_default_rule_list(FD_MOT_HANDLE* h)
{
    if (h == nullptr)
        return FD_RLE_ERR_NULL;
    FD_RULE_LIST list;
    FD_default_rule_list(&list);
    // FD_RLE_SetRule copies the list, so a local one is enough. Clamp 1 keeps the default smallest
    // side from exceeding a small frame.
    return FD_RLE_SetRule(h, &list, 1);
}

} // extern "C"
