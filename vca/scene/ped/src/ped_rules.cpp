// Rule lists: validation, the rule table with one byte mask per rule, the configuration keys,
// the engine's own shield regions and the exported rule helpers.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "ped_engine.h"

namespace ped {
namespace {

// A NaN fails both comparisons and is refused as well.
bool in_unit(float v)
{
    return v >= 0.f && v <= 1.f;
}

// These events are drawn as a line of two points and need rule type 0; check_event demands type 1
// for the others it checks.
bool is_line_event(uint32_t ev)
{
    return is_traverse(ev) || ev == PED_EVT_LINE_ONLY;
}

} // namespace

// Float segment test: each segment's ends not strictly on the same side of the other's line,
// and the bounding boxes overlap (touching counts).
bool PED_COM_cross_line_detect_f(PED_POINT_F a, PED_POINT_F b, PED_POINT_F c, PED_POINT_F d)
{
    auto cross = [](PED_POINT_F o, PED_POINT_F p, PED_POINT_F q) {
        return double(p.x - o.x) * (q.y - o.y) - double(p.y - o.y) * (q.x - o.x);
    };
    // A positive product means both ends lie strictly on one side. An end exactly on the line
    // gives 0 and passes on to the next test, so touching counts as meeting.
    if (cross(a, b, c) * cross(a, b, d) > 0)
        return false;
    if (cross(c, d, a) * cross(c, d, b) > 0)
        return false;
    // Needed for segments on one common line, where all four cross products are 0. (0, 0)-(0.2, 0)
    // and (0.5, 0)-(0.8, 0) pass both side tests and are told apart only here, as 0.2 < 0.5.
    return std::max(a.x, b.x) >= std::min(c.x, d.x) && std::max(c.x, d.x) >= std::min(a.x, b.x) &&
           std::max(a.y, b.y) >= std::min(c.y, d.y) && std::max(c.y, d.y) >= std::min(a.y, b.y);
}

namespace {

// Edge i runs from vertex i to the next, the last one back to vertex 0. Neighbouring edges share a
// vertex and would always touch, so j starts at i + 2. Four vertices leave the pairs 0-2 and 1-3;
// three leave none, hence the callers ask only from four on.
template <typename Point, typename Touch>
bool non_adjacent_edges_cross(const Point* v, uint32_t n, Touch touch)
{
    for (uint32_t i = 0; i < n; ++i)
        for (uint32_t j = i + 2; j < n; ++j) {
            if (i == 0 && j == n - 1)
                continue; // adjacent through the closing edge
            if (touch(v[i], v[(i + 1) % n], v[j], v[(j + 1) % n]))
                return true;
        }
    return false;
}

} // namespace

// True when each vertex from the third on lies near the line through the first two; one clear
// exception is enough for false. If the first two coincide, all products are 0 and the polygon
// counts as straight.
bool PED_COM_straight_line(const PED_POLYGON_F& p)
{
    const PED_POINT_F a = p.point[0], b = p.point[1];
    for (uint32_t i = 2; i < p.vertex_num; ++i) {
        const double c = double(b.x - a.x) * (p.point[i].y - a.y) - double(b.y - a.y) * (p.point[i].x - a.x);
        // The bound applies to the cross product, twice a triangle's area, not to a distance. A
        // very small polygon is therefore straight too: (0, 0), (0.005, 0), (0.005, 0.005) gives
        // 0.000025.
        if (std::fabs(c) > 1e-4)
            return false;
    }
    return true;
}

namespace {

// Checks the parameters that the event type uses; which fields count, and their ranges, depend on
// the type. Vertices and the size filter are checked by later passes.
int check_event(const PED_RULE& r)
{
    const uint32_t ev = r.event_type;
    // This type skips even the match between event and rule type, so the later passes can meet a
    // rule type other than 0 or 1.
    if (ev == PED_EVT_UNCHECKED)
        return PED_OK;
    const bool line = is_line_event(ev);
    if (r.rule_type != (line ? 0 : 1))
        return PED_ERR_RULE;
    auto sens = [&] { return r.sensitivity >= 1 && r.sensitivity <= 100; };
    auto delay = [&](uint32_t lo) { return r.param.delay >= lo && r.param.delay <= 100; };
    auto ratio = [&] { return r.param.ratio >= 0.05f && r.param.ratio <= 1.f; };
    bool ok = true;
    if (is_traverse(ev))
        ok = r.param.cross_direction <= 2 && sens();
    else if (is_enter(ev) || is_exit(ev) || ev == PED_EVT_LINE_ONLY)
        ok = true;
    else if (is_intrusion(ev))
        ok = delay(0) && sens();
    else if (is_loiter(ev))
        ok = delay(0);
    else if (is_left_take_any(ev))
        ok = delay(2);
    else if (is_parking(ev))
        ok = delay(1) && sens();
    else if (is_running(ev))
        ok = ratio() && r.seconds >= 1 && r.seconds <= 60;
    else if (is_crowd(ev))
        ok = ratio() && r.seconds >= 1 && r.seconds <= 600;
    else
        ok = false; // 1024 and unknown codes
    return ok ? PED_OK : PED_ERR_RULE;
}

// Only mode 0 has its rectangles checked here; modes 1 to 4 are accepted with whatever rectangles
// they carry.
int check_size_filter(const PED_SIZE_FILTER& f)
{
    if (f.mode > 4)
        return PED_ERR_VALUE;
    if (f.mode != 0)
        return PED_OK;
    const PED_RECT_F* rects[2] = {&f.min_rect, &f.max_rect};
    float sum = 0.f;
    for (const PED_RECT_F* r : rects) {
        if (!in_unit(r->x) || !in_unit(r->y) || !in_unit(r->width) || !in_unit(r->height))
            return PED_ERR_SIZE_FILTER;
        if (r->x + r->width > 1.f || r->y + r->height > 1.f)
            return PED_ERR_SIZE_FILTER;
        sum += r->x + r->y + r->width + r->height;
    }
    if (sum <= 1e-7f)
        return PED_ERR_SIZE_FILTER;
    if (f.max_rect.width < 1e-7f || f.max_rect.height < 1e-7f)
        return PED_ERR_SIZE_FILTER;
    // Only the sizes are compared, not the positions: a minimum 0.2 wide with a maximum 0.1 wide
    // is refused wherever the two lie.
    if ((f.max_rect.width > 0.f && f.min_rect.width > f.max_rect.width) ||
        (f.max_rect.height > 0.f && f.min_rect.height > f.max_rect.height))
        return PED_ERR_SIZE_FILTER;
    return PED_OK;
}

// The later polygon checks loop up to vertex_num without a bound of their own, so this one has to
// pass first.
int check_vertex_count(const PED_RULE& r)
{
    const uint32_t n = r.polygon.vertex_num;
    if (n < 2 || n > PED_MAX_VERTICES)
        return PED_ERR_POLYGON;
    if (r.rule_type == 0 && n != 2)
        return PED_ERR_POLYGON;
    if (r.rule_type == 1 && n < 3)
        return PED_ERR_POLYGON;
    return PED_OK;
}

bool polygon_in_unit(const PED_POLYGON_F& p)
{
    for (uint32_t i = 0; i < p.vertex_num; ++i)
        if (!in_unit(p.point[i].x) || !in_unit(p.point[i].y))
            return false;
    return true;
}

} // namespace

// Needs s.pixels to be filled already. The mask is cleared in full because the slot may hold an
// earlier rule's area, then only the bounding rectangle is tested, and that rectangle is kept in
// the slot.
void PED_RLE_detect_rule_mask(RuleSlot& s, uint32_t width, uint32_t height)
{
    std::memset(s.mask, 0, size_t(width) * height);
    const Bounds b = PED_RLE_detect_rule_rect(s.pixels);
    s.bounds = b;
    for (int y = b.min_y; y <= b.max_y; ++y)
        for (int x = b.min_x; x <= b.max_x; ++x)
            if (PED_RLE_point_in_polygon(s.pixels, x, y))
                s.mask[size_t(y) * width + x] = 1;
}

// The number of enabled rules must be the list's count. A 16-rule list reaches here copied
// into 64 slots, the rest disabled.
int PED_RLE_check_rule_num(const PED_RULE* rules, uint32_t count)
{
    // Only the number of enabled rules matters, not their place: rules in slots 3 and 40 with a
    // count of 2 are fine.
    uint32_t enabled = 0;
    for (int i = 0; i < PED_MAX_RULES; ++i)
        enabled += rules[i].enable == 1;
    return enabled == count ? PED_OK : PED_ERR_RULE;
}

// Expects an array of PED_MAX_RULES entries. Each check runs over all enabled rules before the
// next begins, so with several bad rules the error returned is that of the earliest check, not of
// the first bad rule.
int PED_RLE_check_rule(PED_RULE* rules, uint32_t count)
{
    if (!rules)
        return PED_ERR_NULL;
    const int n = PED_MAX_RULES;
    if (PED_RLE_check_rule_num(rules, count) != PED_OK)
        return PED_ERR_RULE;
    for (int i = 0; i < n; ++i) {
        if (rules[i].enable != 1)
            continue;
        if (rules[i].ID < 1 || rules[i].ID > PED_MAX_RULES)
            return PED_ERR_RULE_ID;
        // Disabled rules may repeat an ID. Comparing with the earlier slots alone is enough to
        // meet each pair once.
        for (int j = 0; j < i; ++j)
            if (rules[j].enable == 1 && rules[j].ID == rules[i].ID)
                return PED_ERR_RULE_ID;
    }
    // Applies one check to the enabled rules and stops at the first failure. It reads enable
    // afresh in each pass, so a rule that a check has disabled is skipped by the passes after it.
    auto each = [&](auto check) {
        for (int i = 0; i < n; ++i) {
            if (rules[i].enable != 1)
                continue;
            int rc = check(rules[i]);
            if (rc != PED_OK)
                return rc;
        }
        return PED_OK;
    };
    // The order matters: the vertex count is settled before any pass reads the points.
    int rc = each(check_event);
    if (rc == PED_OK)
        rc = each([](PED_RULE& r) { return r.sizefilter.enable ? check_size_filter(r.sizefilter) : PED_OK; });
    if (rc == PED_OK)
        rc = each(check_vertex_count);
    if (rc == PED_OK)
        rc = each([](PED_RULE& r) { return polygon_in_unit(r.polygon) ? PED_OK : PED_ERR_POLYGON; });
    if (rc == PED_OK)
        rc = each([](PED_RULE& r) {
            const PED_POLYGON_F& p = r.polygon;
            if (p.vertex_num > 2) {
                // Straightness is asked first, so a polygon without area is refused before its
                // edges are compared.
                if (PED_COM_straight_line(p))
                    return PED_ERR_POLYGON;
                if (p.vertex_num >= 4 && non_adjacent_edges_cross(p.point, p.vertex_num, PED_COM_cross_line_detect_f))
                    return PED_ERR_POLYGON;
            } else if (p.point[0].x == p.point[1].x && p.point[0].y == p.point[1].y) {
                r.enable = 0; // a line of one point: disabled, not refused
            }
            return PED_OK;
        });
    if (rc == PED_OK)
        rc = each([](PED_RULE& r) {
            return r.reset_counter >= 2 || r.update_rule != 1 || r.enable_counter >= 2 ? PED_ERR_RULE : PED_OK;
        });
    return rc;
}

// Takes over a list as a whole or not at all. slots is the length of the caller's array, at most
// PED_MAX_RULES, and count the number of enabled rules it claims.
int PED_RLE_UpdateRule(RuleTable& table, PED_RULE* list, uint32_t slots, uint32_t count)
{
    if (!list)
        return PED_ERR_NULL;
    // Validate on a 64-slot copy so that a refused list leaves the table as it was; only the
    // disabling of a one-point line reaches the caller's list.
    static_assert(sizeof(PED_RULE) * PED_MAX_RULES < 16384);
    // Zeroed, so the slots a shorter list does not fill are disabled: 16 given slots leave 48 off.
    PED_RULE rules[PED_MAX_RULES] = {};
    std::memcpy(rules, list, sizeof(PED_RULE) * slots);
    int rc = PED_RLE_check_rule(rules, count);
    // Stands before the return, so the caller sees a disabled one-point line even when the list is
    // refused for another reason.
    for (uint32_t i = 0; i < slots; ++i)
        if (rules[i].enable == 0 && list[i].enable == 1)
            list[i].enable = 0;
    if (rc != PED_OK)
        return rc;
    // The caller's number, which still includes a one-point line that the check has just disabled.
    table.count = count;
    const uint32_t width = table.width, height = table.height;
    for (int i = 0; i < PED_MAX_RULES; ++i) {
        RuleSlot& s = table.slot[i];
        const PED_RULE& r = rules[i];
        // A disabled slot changes only this field. Its former ID, polygon and mask stay, so
        // readers must look at enable before they use them.
        s.enable = r.enable;
        if (r.enable != 1)
            continue;
        s.ID = r.ID;
        s.rule_type = r.rule_type;
        s.target_type = r.target_type;
        s.enable_counter = r.enable_counter;
        s.event_type = r.event_type;
        s.polygon = r.polygon;
        s.sensitivity = r.sensitivity;
        s.param = r.param;
        s.seconds = r.seconds;
        std::memcpy(s.rule_words, &r.param, sizeof(s.rule_words));
        s.sizefilter = r.sizefilter;
        // Must come before the mask is drawn, since the mask is made from these pixel points.
        PED_COM_polygon_import(r.polygon, width, height, s.pixels);
        s.mask_width = uint16_t(width);
        s.mask_height = uint16_t(height);
        if (r.rule_type == 1) {
            PED_RLE_detect_rule_mask(s, width, height);
        } else if (r.rule_type <= 2) {
            // A line covers no area, but the slot may have held a polygon before, so its old mask
            // is cleared. The two ends are kept in unit coordinates.
            std::memset(s.mask, 0, size_t(width) * height);
            s.line[0] = r.polygon.point[0];
            s.line[1] = r.polygon.point[1];
        }
    }
    return PED_OK;
}

// One shield's polygon: 3..10 vertices in [0, 1], no vertex from the third on collinear with
// the first two (in pixels) and no two non-adjacent edges that meet.
int PED_COM_check_polygon_region(const VCA_SHIELD_REGION& r, uint32_t width, uint32_t height)
{
    // The upper bound also protects the fixed pixel array below.
    const uint32_t n = r.vertexCount;
    if (n < 3 || n > VCA_SHIELD_MAX_VERTICES)
        return PED_ERR_POLYGON;
    PixelPoint px[VCA_SHIELD_MAX_VERTICES];
    for (uint32_t k = 0; k < n; ++k) {
        if (!in_unit(r.vertex[k].x) || !in_unit(r.vertex[k].y))
            return PED_ERR_POLYGON;
        // Truncated to pixels, so close vertices can fall together: at width 704 both 0.5 and
        // 0.501 become 352. The checks below judge these pixel points.
        px[k] = {int16_t(float(width) * r.vertex[k].x), int16_t(float(height) * r.vertex[k].y)};
    }
    // Stricter than PED_COM_straight_line: a single later vertex on the line through the first two
    // is enough to refuse. (0, 0), (10, 0), (20, 0), (20, 20) fails on its third point. If the
    // first two fall on one pixel, the shield is refused as well.
    for (uint32_t k = 2; k < n; ++k)
        if (int64_t(px[1].x - px[0].x) * (px[k].y - px[0].y) == int64_t(px[1].y - px[0].y) * (px[k].x - px[0].x))
            return PED_ERR_POLYGON;
    // The integer counterpart of PED_COM_cross_line_detect_f. The signs are exact, so no tolerance
    // is needed, and ends that touch count as meeting.
    auto touch = [](PixelPoint a, PixelPoint b, PixelPoint c, PixelPoint d) {
        auto cr = [](PixelPoint o, PixelPoint p, PixelPoint q) {
            return int64_t(p.x - o.x) * (q.y - o.y) - int64_t(p.y - o.y) * (q.x - o.x);
        };
        const int64_t d1 = cr(a, b, c), d2 = cr(a, b, d), d3 = cr(c, d, a), d4 = cr(c, d, b);
        if ((d1 > 0 && d2 > 0) || (d1 < 0 && d2 < 0) || (d3 > 0 && d4 > 0) || (d3 < 0 && d4 < 0))
            return false;
        return std::max(a.x, b.x) >= std::min(c.x, d.x) && std::max(c.x, d.x) >= std::min(a.x, b.x) &&
               std::max(a.y, b.y) >= std::min(c.y, d.y) && std::max(c.y, d.y) >= std::min(a.y, b.y);
    };
    if (n >= 4 && non_adjacent_edges_cross(px, n, touch))
        return PED_ERR_POLYGON;
    return PED_OK;
}

// The shield entries and the work-size mask: 1 where an enabled shield covers the pixel.
void PED_COM_update_shield_mask(ShieldRecord& shields, const VCA_SHIELD_LIST_4& list)
{
    // Relies on the checks of PED_CFG_UpdateShieldRegion: neither the number of shields nor that
    // of vertices is bounded here, and enable is stored without being asked. Overlapping shields
    // simply set the same pixel twice.
    const uint32_t width = shields.width, height = shields.height;
    std::memset(shields.mask, 0, size_t(width) * height);
    shields.count = list.count;
    for (uint32_t i = 0; i < list.count; ++i) {
        ShieldEntry& s = shields.entry[i];
        const VCA_SHIELD_REGION& r = list.region[i];
        s.ID = r.id;
        s.enable = r.enable;
        PED_POLYGON_F poly{};
        poly.vertex_num = r.vertexCount;
        for (uint32_t k = 0; k < r.vertexCount; ++k)
            poly.point[k] = {r.vertex[k].x, r.vertex[k].y};
        PED_COM_polygon_import(poly, width, height, s.pixels);
        // The bounds start inverted so that the first vertex sets all four.
        int16_t x0 = INT16_MAX, x1 = INT16_MIN, y0 = INT16_MAX, y1 = INT16_MIN;
        for (uint32_t k = 0; k < s.pixels.count; ++k) {
            x0 = std::min(x0, s.pixels.point[k].x);
            x1 = std::max(x1, s.pixels.point[k].x);
            y0 = std::min(y0, s.pixels.point[k].y);
            y1 = std::max(y1, s.pixels.point[k].y);
        }
        for (int y = y0; y <= y1; ++y)
            for (int x = x0; x <= x1; ++x)
                if (PED_COM_point_in_polygon(s.pixels, x, y))
                    shields.mask[size_t(y) * width + x] = 1;
    }
}

// All checks come before the first write, so a refused list leaves the present shields in force.
// An empty list is refused too and does not clear them.
int PED_CFG_UpdateShieldRegion(ShieldRecord& shields, const VCA_SHIELD_LIST_4& list)
{
    if (list.count < 1 || list.count > uint32_t(kMaxShields))
        return PED_ERR_POLYGON;
    const uint32_t width = shields.width, height = shields.height;
    for (uint32_t i = 0; i < list.count; ++i) {
        const VCA_SHIELD_REGION& r = list.region[i];
        // Disabled entries are passed over here only to be refused in the next loop. A bad ID or
        // polygon in an enabled entry is thus reported ahead of a disabled one.
        if (r.enable != 1)
            continue;
        if (r.id < 1 || r.id > kMaxShields)
            return PED_ERR_RULE_ID;
        if (const int rc = PED_COM_check_polygon_region(r, width, height); rc != PED_OK)
            return rc;
    }
    for (uint32_t i = 0; i < list.count; ++i)
        if (list.region[i].enable != 1)
            return PED_ERR_RULE;
    for (uint32_t i = 0; i < list.count; ++i)
        for (uint32_t j = 0; j < i; ++j)
            if (list.region[i].id == list.region[j].id)
                return PED_ERR_RULE_ID;
    // By now each entry is enabled, has its own ID and a checked polygon, which is what the mask
    // update depends on.
    PED_COM_update_shield_mask(shields, list);
    return PED_OK;
}

// Both keys are switches that take 0 or 1. A refused key or value leaves the block unchanged.
int PED_CFG_set_param(ConfigBlock& cfg, uint32_t key, uint32_t value)
{
    if (key != PED_KEY_A && key != PED_KEY_CLS)
        return PED_ERR_VALUE;
    if (value > 1)
        return PED_ERR_VALUE;
    (key == PED_KEY_A ? cfg.key_a : cfg.key_cls) = value;
    return PED_OK;
}

void PED_CFG_set_default_param(ConfigBlock& cfg)
{
    cfg.key_a = 0;
    cfg.key_cls = 0;
}

} // namespace ped

using namespace ped;

extern "C" {

// Works on the two lists alone and touches no engine. The matching rules are packed to the front,
// so their slot numbers change while their IDs stay.
int PED_RLE_SetViolentRule(const PED_RULE_LIST_EX* list, PED_RULE_LIST_EX* out)
{
    if (!list || !out)
        return PED_ERR_NULL;
    // The output is wiped before the input is read, so the two must be different lists.
    std::memset(out, 0, sizeof(*out));
    for (int i = 0; i < PED_MAX_RULES; ++i) {
        const PED_RULE& r = list->rule[i];
        if (r.enable != 1 || r.event_type != PED_EVT_VIOLENT_MOTION)
            continue;
        PED_RULE& copy = out->rule[out->count++];
        copy = r;
        copy.reserved0 = 0;
    }
    return PED_OK;
}

// Wider than PED_CFG_set_param: other keys pass here with values up to 65535, and the unsettable
// one with any value, though the setter accepts only two keys. A pass here does not promise that
// the key can be set.
int PED_CFG_check_param(uint32_t key, uint32_t value)
{
    if (key == PED_KEY_UNSETTABLE)
        return PED_OK;
    if (key == PED_KEY_A || key == PED_KEY_CLS)
        return value <= 1 ? PED_OK : PED_ERR_VALUE;
    return value <= 65535 ? PED_OK : PED_ERR_VALUE;
}

int PED_CFG_get_param(void* handle, uint32_t key, uint32_t* out)
{
    if (!handle || !out)
        return PED_ERR_NULL;
    if (key < 0x10000 || (key != PED_KEY_A && key != PED_KEY_CLS))
        return PED_ERR_VALUE;
    const ConfigBlock& cfg = static_cast<Engine*>(handle)->config;
    *out = key == PED_KEY_A ? cfg.key_a : cfg.key_cls;
    return PED_OK;
}

uint32_t PED_CFG_GetVersion(void)
{
    return PED_VERSION;
}

int PED_CFG_GetAbility(uint32_t* out)
{
    if (!out)
        return PED_ERR_NULL;
    *out = 0;
    return PED_OK;
}

// The polygons are converted back from the stored pixel points, so the coordinates are only as
// fine as the work size and may differ slightly from those that were set.
int PED_CFG_GetShieldRegion(void* handle, VCA_SHIELD_LIST_4* list)
{
    if (!handle || !list)
        return PED_ERR_NULL;
    const ShieldRecord& s = static_cast<Engine*>(handle)->shields;
    std::memset(list, 0, sizeof(*list));
    list->count = s.count;
    for (uint32_t i = 0; i < s.count && i < uint32_t(kMaxShields); ++i) {
        PED_POLYGON_F poly;
        PED_COM_polygon_export(s.entry[i].pixels, s.width, s.height, poly);
        VCA_SHIELD_REGION& r = list->region[i];
        r.id = s.entry[i].ID;
        r.enable = s.entry[i].enable;
        r.vertexCount = poly.vertex_num;
        for (uint32_t k = 0; k < poly.vertex_num; ++k)
            r.vertex[k] = {poly.point[k].x, poly.point[k].y};
    }
    return PED_OK;
}

// Scales a rule's mask to the caller's size by picking one mask pixel for each output pixel. out
// must hold width * height bytes. Bad sizes and slot numbers give the same error as a null
// pointer.
int PED_RLE_gen_rulelist_mask(void* handle, int slot, uint8_t* out, int shift, int width, int height)
{
    if (!handle || !out || slot < 0 || slot >= PED_MAX_RULES || width <= 0 || height <= 0)
        return PED_ERR_NULL;
    const RuleSlot& s = static_cast<Engine*>(handle)->rules.slot[slot];
    for (int i = 0; i < height; ++i)
        for (int j = 0; j < width; ++j) {
            // Row 99 of 100 on a mask 50 high gives 49.5, truncated to 49, the last mask row.
            const int row = int(float(i) / float(height) * float(s.mask_height));
            const int col = int(float(s.mask_width) * float(j) / float(width));
            const uint8_t v = s.mask[size_t(row) * s.mask_width + col];
            // A set pixel becomes the single bit chosen by shift, so 3 gives 8. From 8 on the bit
            // would leave the byte and the output is 0.
            out[size_t(i) * width + j] = shift >= 8 ? 0 : uint8_t(v << shift);
        }
    return PED_OK;
}

// Narrower than the filter check inside a rule: an enabled global filter must have mode 0, where a
// rule may use 1 to 4. A disabled one passes without a look at its mode or rectangles.
int PED_RLE_check_global_filter(const PED_SIZE_FILTER* filter)
{
    if (!filter)
        return PED_ERR_NULL;
    if (filter->enable >= 2)
        return PED_ERR_RULE;
    if (filter->enable == 1 && filter->mode != 0)
        return PED_ERR_RULE;
    if (filter->enable == 1)
        return check_size_filter(*filter);
    return PED_OK;
}

} // extern "C"
