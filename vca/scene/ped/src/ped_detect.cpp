// Event detectors: every enabled rule against every object, with the size filter and the
// class gate in front of the alert list; line crossing, enter, exit, intrusion, loitering,
// parking, running and crowd gathering (left or taken lives in ped_left_take.cpp).
#include <algorithm>
#include <cmath>
#include <cstring>

#include "ped_detect.h"

namespace ped {
namespace {

int64_t line_side(PixelPoint p0, PixelPoint p1, int x, int y)
{
    const int64_t v = int64_t(y - p0.y) * (p1.x - p0.x) - int64_t(x - p0.x) * (p1.y - p0.y);
    return (v > 0) - (v < 0);
}

int side_code(int64_t s) { return s < 0 ? 1 : (s > 0 ? 2 : 0); }

void leave(Object& o, int slot)
{
    o.alerted[slot] = 0;
    o.alert_count[slot] = 0;
}

int fire_unless_alerted(const Object& o, int slot) { return o.alerted[slot] ? 0 : 1; }

int detect_enter(DetectContext& c)
{
    Object& o = c.o;
    if (!inside(c, o.track->point[0].x, o.track->point[0].y)) {
        leave(o, c.slot);
        return 0;
    }
    const uint32_t n = o.track->count;
    if (n == 0) return 0;
    const uint32_t back = std::min<uint32_t>(n - 1, 10);
    if (inside(c, o.track->point[back].x, o.track->point[back].y)) return 0;
    return fire_unless_alerted(o, c.slot);
}

int detect_exit(DetectContext& c)
{
    Object& o = c.o;
    if (inside(c, o.track->point[0].x, o.track->point[0].y)) {
        leave(o, c.slot);
        return 0;
    }
    const uint32_t n = o.track->count;
    if (n == 0) return 0;
    const uint32_t back = std::min<uint32_t>(n - 1, 10);
    if (!inside(c, o.track->point[back].x, o.track->point[back].y)) return 0;
    return fire_unless_alerted(o, c.slot);
}

int detect_loiter(DetectContext& c)
{
    Object& o = c.o;
    if (!inside_now(c)) {
        o.loiter_frames[c.slot] = 0;
        leave(o, c.slot);
        return 0;
    }
    if (++o.loiter_frames[c.slot] > c.rate * c.rule.param.delay) {
        o.loiter_frames[c.slot] = 0;
        return fire_unless_alerted(o, c.slot);
    }
    return 0;
}

int detect_parking(DetectContext& c)
{
    Object& o = c.o;
    if (!inside_now(c)) {
        o.parking_frames[c.slot] = 0;
        leave(o, c.slot);
        return 0;
    }
    calculate_speed(c);
    if (o.speed < 10.f / float(101 - int(c.rule.sensitivity))) {
        ++o.parking_frames[c.slot];
    } else {
        o.parking_frames[c.slot] = 0;
        o.alerted[c.slot] = 0;
    }
    if (o.parking_frames[c.slot] > c.rate * c.rule.param.delay) {
        o.parking_frames[c.slot] = 0;
        return fire_unless_alerted(o, c.slot);
    }
    return 0;
}

int detect_running(DetectContext& c)
{
    Object& o = c.o;
    calculate_speed(c);
    if (!inside_now(c)) {
        o.alerted[c.slot] = 0;
        return 0;
    }
    if (o.speed > 0.15f * c.rule.param.ratio) ++o.running_frames[c.slot];
    if (o.running_frames[c.slot] > c.rate * c.rule.seconds) {
        o.running_frames[c.slot] = 0;
        return fire_unless_alerted(o, c.slot);
    }
    return 0;
}

int detect_intrusion(DetectContext& c)
{
    Object& o = c.o;
    const float p = inside_percentage(o, c.rule, c.width, c.height, c.slot);
    uint32_t& counter = o.intrusion_frames[c.slot];
    if (p > 100.f - float(c.rule.sensitivity)) {
        if (counter < c.rate * 100 + 1) ++counter;
    } else if (p < 1.f) {
        counter = 0;
        leave(o, c.slot);
    }
    o.intrusion_copy[c.slot] = counter;
    if (counter <= c.rate * c.rule.param.delay) return 0;
    o.fired_rule[c.slot] = c.rule.ID;
    if (o.alerted[c.slot]) return o.last_intrusion_event != c.rule.event_type ? 1 : 0;
    o.last_intrusion_event = c.rule.event_type;
    return 1;
}

int detect_traverse(DetectContext& c)
{
    Object& o = c.o;
    const int W = int(c.width), H = int(c.height);
    const PED_RECT_F& r = o.rect;
    // the object's blob and its bounds
    const int cx = std::min(int((r.x + r.width / 2) * float(W)), W);
    const int cy = std::min(int((r.y + r.height / 2) * float(H)), H);
    const int a = int(r.width / 2 * float(W)), b = int(r.height / 2 * float(H));
    const int x0 = std::max(cx - a, 0), x1 = std::min(cx + a, W - 1);
    const int y0 = std::max(cy - b, 0), y1 = std::min(cy + b, H - 1);

    PixelPoint p0 = c.rule.pixels.point[0], p1 = c.rule.pixels.point[1];
    const PixelPoint corner[4] = {{int16_t(x0), int16_t(y0)},
                                  {int16_t(x1), int16_t(y0)},
                                  {int16_t(x1), int16_t(y1)},
                                  {int16_t(x0), int16_t(y1)}};
    bool touching = false;
    for (int k = 0; k < 4 && !touching; ++k) touching = segments_cross(p0, p1, corner[k], corner[(k + 1) % 4]);
    auto in_bounds = [&](PixelPoint p) { return p.x >= x0 && p.x <= x1 && p.y >= y0 && p.y <= y1; };
    touching = touching || (in_bounds(p0) && in_bounds(p1));

    uint32_t direction = c.rule.param.cross_direction;
    if (p0.y < p1.y || (p0.y == p1.y && p1.x < p0.x)) {
        std::swap(p0, p1);
        direction = direction == 1 ? 2 : (direction == 2 ? 1 : direction);
    }
    Track& crossing = *o.crossing_track;
    const uint32_t oldest_index = crossing.count ? crossing.count - 1 : 0;
    const auto oldest = crossing.point[oldest_index];
    const int origin = side_code(line_side(p0, p1, oldest.x, oldest.y));
    const uint32_t threshold = 100 - c.rule.sensitivity;

    if (touching) {
        uint32_t on_side1 = 0, total = 0;
        for (int y = y0; y <= y1; ++y)
            for (int x = x0; x <= x1; ++x) {
                ++total;
                on_side1 += line_side(p0, p1, x, y) <= 0;
            }
        const float u = total ? 100.f * float(on_side1) / float(total) : 0.f;
        const float v = 100.f - u;
        bool fired = false;
        if (direction == 1)
            fired = origin == 1 && v > float(threshold);
        else if (direction == 2)
            fired = origin == 2 && u > float(threshold);
        else
            fired = (origin == 1 && v > float(threshold)) || (origin == 2 && u > float(threshold));
        if (fired) o.crossing[c.slot] = 1;
        o.traverse_percent[c.slot] = uint32_t(direction == 1 ? v : u);
        o.fired_rule[c.slot] = c.rule.ID;
        return fired ? fire_unless_alerted(o, c.slot) : 0;
    }
    if (o.crossing[c.slot]) {
        o.crossing[c.slot] = 0;
        crossing.count = 1;
        leave(o, c.slot);
        return 0;
    }
    // A crossing completed between two frames without touching the line.
    const int rx = std::min(int(r.x * float(W)), W), ry = std::min(int(r.y * float(H)), H);
    const int rw = int(r.width * float(W)), rh = int(r.height * float(H));
    const int rect_corner[4][2] = {{rx, ry}, {rx + rw, ry}, {rx, ry + rh}, {rx + rw, ry + rh}};
    int sides[3] = {0, 0, 0};
    for (const auto& k : rect_corner) ++sides[side_code(line_side(p0, p1, k[0], k[1]))];
    int from = 0;
    if (sides[1] == 4 && origin == 2) from = 2;
    if (sides[2] == 4 && origin == 1) from = 1;
    if (from) {
        const auto newest = crossing.point[0];
        crossing.count = 1;
        const PixelPoint a_pt{int16_t(oldest.x), int16_t(oldest.y)}, b_pt{int16_t(newest.x), int16_t(newest.y)};
        if (segments_cross(a_pt, b_pt, p0, p1) && (direction == 0 || uint32_t(from) == direction)) {
            o.crossing[c.slot] = 1;
            const uint32_t p = from == 1 ? 0 : 100;
            o.traverse_percent[c.slot] = direction == 1 ? 100 - p : p;
            o.fired_rule[c.slot] = c.rule.ID;
            return fire_unless_alerted(o, c.slot);
        }
    }
    leave(o, c.slot);
    return 0;
}

bool size_filter_passes(const RuleSlot& rule, const Object& o)
{
    const PED_SIZE_FILTER& f = rule.sizefilter;
    if (!f.enable) return true;
    const float w = o.rect.width, h = o.rect.height;
    if (f.mode >= 2) {
        const float area = w * h;
        return area > f.min_rect.width * f.min_rect.height && area < f.max_rect.width * f.max_rect.height;
    }
    return w > f.min_rect.width && w < f.max_rect.width && h > f.min_rect.height && h < f.max_rect.height;
}

int run_detector(DetectContext& c)
{
    const uint32_t ev = c.rule.event_type;
    if (is_traverse(ev)) return detect_traverse(c);
    if (is_enter(ev)) return detect_enter(c);
    if (is_exit(ev)) return detect_exit(c);
    if (is_intrusion(ev)) return detect_intrusion(c);
    if (is_loiter(ev)) return detect_loiter(c);
    if (is_left_take_detector(ev)) return detect_taken_left(c);
    if (is_parking(ev)) return detect_parking(c);
    if (is_running(ev)) return detect_running(c);
    return 0;
}

int detect_object_event(DetectContext& c)
{
    Object& o = c.o;
    const uint32_t ev = c.rule.event_type;
    if (!o.confirmed && !is_left_take_detector(ev)) return 0;
    if (!run_detector(c)) return 0;
    const bool pass = size_filter_passes(c.rule, o);
    o.size_pass = pass;
    if (!pass) return 0;
    // class gate
    if (o.object_class == 2) return 0;
    const bool classified = o.object_class == 0 || o.object_class == 1;
    bool push = classified || ev == PED_EVT_LEFT || ev == PED_EVT_TAKE;
    if (!push && o.attempts < 3)
        push = o.boxes_sampled != o.prev_boxes_sampled || (o.attempts == 0 && o.prev_boxes_sampled > 0);
    if (push) push_alert(c.e, c.rule, o, c.frame_id);
    return 1;
}

void detect_crowd(Engine& e, RuleSlot& rule, uint32_t rate, uint32_t frame_id)
{
    const float W = float(e.work_width), H = float(e.work_height);
    uint64_t sum = 0;
    uint32_t largest_area = 0;
    Object* largest = nullptr;
    for (Object& o : e.object) {
        if (!o.active || !o.confirmed) continue;
        const auto& p = o.track->point[0];
        if (!mask_at(rule, e.work_width, e.work_height, p.x, p.y)) continue;
        const uint32_t area = uint32_t(o.rect.width * o.rect.height * W * H);
        sum += area;
        if (!largest || area > largest_area) {
            largest = &o;
            largest_area = area;
        }
    }
    const int span_x = rule.bounds.max_x - rule.bounds.min_x, span_y = rule.bounds.max_y - rule.bounds.min_y;
    // A polygon that collapses to a line or a point holds no crowd.
    const bool dense =
        span_x > 0 && span_y > 0 && double(sum) / (double(span_x) * span_y) >= double(rule.param.ratio);
    rule.crowd_frames = dense ? rule.crowd_frames + 1 : 0;
    if (rule.crowd_frames > rate * rule.seconds) {
        rule.crowd_frames = 0;
        if (largest && !largest->alerted[rule.index]) push_alert(e, rule, *largest, frame_id);
    }
}

} // namespace

bool mask_at(const RuleSlot& rule, uint32_t width, uint32_t height, int x, int y)
{
    x = std::clamp(x, 0, int(width) - 1);
    y = std::clamp(y, 0, int(height) - 1);
    return rule.mask[size_t(y) * width + x] != 0;
}

bool inside(const DetectContext& c, int x, int y) { return mask_at(c.rule, c.width, c.height, x, y); }

bool inside_now(const DetectContext& c) { return inside(c, c.o.track->point[0].x, c.o.track->point[0].y); }

int calculate_speed(DetectContext& c)
{
    Object& o = c.o;
    if (!inside_now(c)) {
        o.alerted[c.slot] = 0;
        o.speed = 0.f;
        return 0;
    }
    Track& t = *o.track;
    const uint32_t n = std::min(c.rate, t.count);
    float displacement = 0.f;
    if (n >= 2) {
        const auto p0 = t.point[0], pc = t.point[n - 1];
        const float dx = float(p0.x - pc.x) / float(n - 1);
        const float dy = float(c.width) / float(c.height) * float(p0.y - pc.y) / float(n - 1);
        displacement = std::sqrt(dx * dx + dy * dy);
        const auto p1 = t.point[1];
        const PED_RECT_F& r = o.rect;
        const PED_RECT_F& pr = o.prev_rect;
        const float prev_area = pr.width * pr.height;
        const bool jump = std::abs(p0.x - p1.x) > 17 || std::abs(p0.y - p1.y) > 17 ||
                          (prev_area > 0.f && r.width * r.height / prev_area < 0.5f) ||
                          std::fabs(r.width - pr.width) >= 0.1f || std::fabs(r.height - pr.height) >= 0.1f ||
                          (r.height / r.width < 1.5f &&
                           r.y + r.height > 0.97f * float(c.rule.bounds.max_y) / float(c.rule.mask_height));
        if (jump) {
            t.count = 0;
            o.speed = 0.f;
            return 1;
        }
    }
    const PED_RECT_F& r = o.rect;
    const float heights = o.history[0].height + o.history[1].height;
    if (r.x <= 0.05f || r.y <= 0.05f || r.y + r.height >= 0.95f || r.x + r.width >= 0.95f || heights <= 0.f) {
        o.speed = 0.f; // at the frame border, or no height to measure by (a lost object)
    } else {
        o.speed = displacement / (heights * float(c.width) / 2.f);
        ++o.speed_samples;
    }
    return 1;
}

int detect_events(Frame& f)
{
    Engine& e = f.e;
    for (Object& o : e.object) std::memset(o.alerted_this_frame, 0, sizeof(o.alerted_this_frame));
    for (int r = 0; r < PED_MAX_RULES; ++r) {
        RuleSlot& rule = e.rules.slot[r];
        if (rule.enable != 1) continue;
        if (rule.event_type == PED_EVT_HIGH_DENSITY) {
            detect_crowd(e, rule, f.rate(), f.frame_id());
            continue;
        }
        for (Object& o : e.object) {
            if (!o.active) continue;
            DetectContext c{e, f, o, rule, r, f.rate(), e.work_width, e.work_height, f.frame_id()};
            detect_object_event(c);
        }
    }
    return PED_OK;
}

} // namespace ped
