// Exported object-and-rule operations outside the detectors' path: the direction of a track
// inside a rule and the check that an object has left a rule's area.
#include <algorithm>
#include <cmath>

#include "ped_detect.h"
#include "ped_object_exports.h"

namespace {

constexpr uint32_t kDirectionPoints = 12;

bool usable(const ped::Object* o, const ped::RuleSlot* r)
{
    return o && r && r->mask && r->mask_width && r->mask_height && r->index < PED_MAX_RULES;
}

} // namespace

extern "C" int PED_EVT_calculate_dir(ped::Object* object, const ped::RuleSlot* rule, int width, int height, int frames,
                                     int* out)
{
    if (!usable(object, rule) || !object->track || !out || width <= 0 || height <= 0)
        return 0;
    ped::Object& o = *object;
    const ped::Track& t = *o.track;
    *out = 0;
    if (t.count == 0 || !ped::mask_at(*rule, rule->mask_width, rule->mask_height, t.point[0].x, t.point[0].y)) {
        o.alerted[rule->index] = 0;
        o.alert_count[rule->index] = 0;
        return 0;
    }
    if (t.count < kDirectionPoints)
        return 1;
    // The point c places back, c = min(frames, length); the oldest point when c is the length.
    const uint32_t c = std::min<uint32_t>(uint32_t(std::max(frames, 0)), t.count - 1);
    const auto p0 = t.point[0], pc = t.point[c];
    const float dx = float(std::abs(p0.x - pc.x)) / float(width);
    const float dy = float(std::abs(p0.y - pc.y)) / float(height);
    if (dx == 0.f || dy == 0.f)
        return 1;
    if (p0.y > pc.y && dx < dy && dx / dy < 0.2f)
        *out = 1;
    return 1;
}

extern "C" int PED_EVT_get_object_area_in_rule_rate(ped::Object* object, const ped::RuleSlot* rule)
{
    if (!usable(object, rule))
        return 1;
    const int W = rule->mask_width, H = rule->mask_height;
    const PED_RECT_F& r = object->rect;
    const int x0 = std::clamp(int(r.x * float(W)), 0, W - 1),
              x1 = std::clamp(int((r.x + r.width) * float(W)), 0, W - 1);
    const int y0 = std::clamp(int(r.y * float(H)), 0, H - 1),
              y1 = std::clamp(int((r.y + r.height) * float(H)), 0, H - 1);
    for (int y = y0; y <= y1; ++y)
        for (int x = x0; x <= x1; ++x)
            if (rule->mask[size_t(y) * W + x])
                return 1;
    object->alerted[rule->index] = 0;
    return 1;
}
