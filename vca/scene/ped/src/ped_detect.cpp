// Event detectors: every enabled rule against every object, with the size filter and the
// class gate in front of the alert list; line crossing, enter, exit, intrusion, loitering,
// parking, running and crowd gathering (left or taken lives in ped_left_take.cpp).
#include <algorithm>
#include <cmath>
#include <cstring>

#include "ped_detect.h"

namespace ped {

// The sign of (y - p0.y)(p1.x - p0.x) - (x - p0.x)(p1.y - p0.y): -1, 0 on the line, or 1.
int PED_EVT_cal_point_aside_line(PixelPoint p0, PixelPoint p1, int x, int y)
{
    // The first factor of each product is widened before multiplying, so the products are formed
    // in 64 bits. For p0 (0,10), p1 (10,10) and the point (5,4) the value is -6 * 10 - 5 * 0 =
    // -60, so the result is -1.
    const int64_t v = int64_t(y - p0.y) * (p1.x - p0.x) - int64_t(x - p0.x) * (p1.y - p0.y);
    return (v > 0) - (v < 0);
}

// The side of (x, y) against the line p0 p1: 1 or 2, 0 on the line.
int PED_EVT_check_point_direction(PixelPoint p0, PixelPoint p1, int x, int y)
{
    const int s = PED_EVT_cal_point_aside_line(p0, p1, x, y);
    // The negative sign is side 1. Swapping p0 and p1 swaps the two sides, so callers must keep
    // one order of the ends for all the values they compare.
    return s < 0 ? 1 : (s > 0 ? 2 : 0);
}

// The pixel bounds of an object's blob (centre and half sizes of its rectangle) in a W x H image.
Bounds PED_COM_blob_to_rect(const PED_RECT_F& r, int W, int H)
{
    // Centre and half sizes are cut to whole pixels separately, then the bounds are clamped to the
    // image. At W 100, x 0.25 and width 0.5 give centre 50, half size 25 and bounds 25 to 75.
    const int cx = std::min(int((r.x + r.width / 2) * float(W)), W);
    const int cy = std::min(int((r.y + r.height / 2) * float(H)), H);
    const int a = int(r.width / 2 * float(W)), b = int(r.height / 2 * float(H));
    return Bounds{int16_t(std::max(cx - a, 0)), int16_t(std::min(cx + a, W - 1)), int16_t(std::max(cy - b, 0)),
                  int16_t(std::min(cy + b, H - 1))};
}

// The touch test of a line and a rectangle: the segment p0 p1 crosses one of the bounds' edges,
// or both ends lie inside the bounds.
bool PED_EVT_line_cross_rect_detect(PixelPoint p0, PixelPoint p1, const Bounds& b)
{
    // The corners go round the rectangle, so neighbours in the array form an edge and the modulo
    // closes the last one back to the first.
    const PixelPoint corner[4] = {{b.min_x, b.min_y}, {b.max_x, b.min_y}, {b.max_x, b.max_y}, {b.min_x, b.max_y}};
    for (int k = 0; k < 4; ++k)
        if (PED_EVT_detect_line_cross(p0, p1, corner[k], corner[(k + 1) % 4]))
            return true;
    // A short line wholly within the object crosses no edge and is caught here. A line with one
    // end inside has to cross an edge, so it belongs to the loop.
    auto in_bounds = [&](PixelPoint p) { return p.x >= b.min_x && p.x <= b.max_x && p.y >= b.min_y && p.y <= b.max_y; };
    return in_bounds(p0) && in_bounds(p1);
}

// The rule line p0 p1 touches the object's bounds.
bool PED_EVT_check_cross(PixelPoint p0, PixelPoint p1, const Bounds& b)
{
    return PED_EVT_line_cross_rect_detect(p0, p1, b);
}

// The side of the line p0 p1 the object comes from: that of the oldest point of its crossing
// track (1 or 2, 0 on the line).
int PED_EVT_get_object_moving_direction(const Track& crossing, PixelPoint p0, PixelPoint p1)
{
    // Point 0 is the newest and count - 1 the oldest. An empty track falls back to index 0, since
    // the unsigned subtraction would wrap.
    const uint32_t oldest_index = crossing.count ? crossing.count - 1 : 0;
    const auto oldest = crossing.point[oldest_index];
    return PED_EVT_check_point_direction(p0, p1, oldest.x, oldest.y);
}

// The percentage of the bounds' pixels on side 1 of the line p0 p1 (pixels on the line count).
float PED_EVT_compute_separate_area(PixelPoint p0, PixelPoint p1, const Bounds& b)
{
    uint32_t on_side1 = 0, total = 0;
    // Both bounds are inclusive and each pixel is tested, so the cost grows with the object's
    // area.
    for (int y = b.min_y; y <= b.max_y; ++y)
        for (int x = b.min_x; x <= b.max_x; ++x) {
            ++total;
            on_side1 += PED_EVT_cal_point_aside_line(p0, p1, x, y) <= 0;
        }
    return total ? 100.f * float(on_side1) / float(total) : 0.f;
}

// A crossing completed between two frames: 2 when all four corners of the rectangle lie on side
// 1 and the origin is side 2, 1 the other way round, else 0.
int PED_EVT_check_trkpnts_aside_line(PixelPoint p0, PixelPoint p1, const PED_RECT_F& r, int W, int H, int origin)
{
    const int rx = std::min(int(r.x * float(W)), W), ry = std::min(int(r.y * float(H)), H);
    const int rw = int(r.width * float(W)), rh = int(r.height * float(H));
    const int rect_corner[4][2] = {{rx, ry}, {rx + rw, ry}, {rx, ry + rh}, {rx + rw, ry + rh}};
    int sides[3] = {0, 0, 0};
    // A corner exactly on the line is counted in sides[0], so such a rectangle cannot reach four
    // on either side and no crossing is reported.
    for (const auto& k : rect_corner)
        ++sides[PED_EVT_check_point_direction(p0, p1, k[0], k[1])];
    // The value returned is the side the object came from, not the one it is on now, so the caller
    // can compare it with the rule's direction.
    if (sides[1] == 4 && origin == 2)
        return 2;
    if (sides[2] == 4 && origin == 1)
        return 1;
    return 0;
}

// The crossing track's way from its oldest to its newest point crosses the line p0 p1.
bool PED_EVT_check_trkline_cross(const Track& crossing, PixelPoint p0, PixelPoint p1)
{
    const auto oldest = crossing.point[crossing.count ? crossing.count - 1 : 0];
    const auto newest = crossing.point[0];
    const PixelPoint a{int16_t(oldest.x), int16_t(oldest.y)}, b{int16_t(newest.x), int16_t(newest.y)};
    return PED_EVT_detect_line_cross(a, b, p0, p1);
}

namespace {

// Arms the rule again for this object: with the flag cleared, fire_unless_alerted lets the next
// event through.
void leave(Object& o, int slot)
{
    o.alerted[slot] = 0;
    o.alert_count[slot] = 0;
}

int fire_unless_alerted(const Object& o, int slot)
{
    return o.alerted[slot] ? 0 : 1;
}

} // namespace

int PED_EVT_detect_enter(DetectContext& c)
{
    Object& o = c.o;
    // Being outside arms the rule again, so an object that leaves and comes back can raise a new
    // event.
    if (!inside(c, o.track->point[0].x, o.track->point[0].y)) {
        leave(o, c.slot);
        return 0;
    }
    const uint32_t n = o.track->count;
    if (n == 0)
        return 0;
    // The look back is at most 10 points: 25 points give index 10, 4 points give index 3. A single
    // point gives index 0, which was just found inside, so nothing fires.
    const uint32_t back = std::min<uint32_t>(n - 1, 10);
    if (inside(c, o.track->point[back].x, o.track->point[back].y))
        return 0;
    return fire_unless_alerted(o, c.slot);
}

int PED_EVT_detect_exit(DetectContext& c)
{
    Object& o = c.o;
    // The mirror image of enter: being inside arms the rule, and an event needs the newest point
    // outside with the older one inside.
    if (inside(c, o.track->point[0].x, o.track->point[0].y)) {
        leave(o, c.slot);
        return 0;
    }
    const uint32_t n = o.track->count;
    if (n == 0)
        return 0;
    const uint32_t back = std::min<uint32_t>(n - 1, 10);
    if (!inside(c, o.track->point[back].x, o.track->point[back].y))
        return 0;
    return fire_unless_alerted(o, c.slot);
}

int PED_EVT_detect_loiter(DetectContext& c)
{
    Object& o = c.o;
    // One frame outside starts the wait over, so the time inside must be unbroken.
    if (!inside_now(c)) {
        o.loiter_frames[c.slot] = 0;
        leave(o, c.slot);
        return 0;
    }
    // The comparison is strict: with rate 25 and delay 10 the 251st frame in a row passes. The
    // counter then restarts whether or not the object was already alerted.
    if (++o.loiter_frames[c.slot] > c.rate * c.rule.param.delay) {
        o.loiter_frames[c.slot] = 0;
        return fire_unless_alerted(o, c.slot);
    }
    return 0;
}

int PED_EVT_detect_parking(DetectContext& c)
{
    Object& o = c.o;
    if (!inside_now(c)) {
        o.parking_frames[c.slot] = 0;
        leave(o, c.slot);
        return 0;
    }
    // Must run before the comparison, which reads the speed it stores in the object.
    PED_EVT_calculate_speed(c);
    // A higher sensitivity accepts faster movement as standing: the limit is 0.1 at sensitivity 1
    // and 10 at 100. The value has to stay below 101 to keep the divisor positive.
    if (o.speed < 10.f / float(101 - int(c.rule.sensitivity))) {
        ++o.parking_frames[c.slot];
    } else {
        // Movement breaks the wait and allows a new alert, but alert_count stays, unlike in leave.
        o.parking_frames[c.slot] = 0;
        o.alerted[c.slot] = 0;
    }
    if (o.parking_frames[c.slot] > c.rate * c.rule.param.delay) {
        o.parking_frames[c.slot] = 0;
        return fire_unless_alerted(o, c.slot);
    }
    return 0;
}

int PED_EVT_detect_run(DetectContext& c)
{
    Object& o = c.o;
    PED_EVT_calculate_speed(c);
    if (!inside_now(c)) {
        o.alerted[c.slot] = 0;
        return 0;
    }
    // Frames at or below the limit neither add nor clear, so the counter sums the fast frames and
    // does not need them in a row. With ratio 2 the limit is 0.3.
    if (o.speed > 0.15f * c.rule.param.ratio)
        ++o.running_frames[c.slot];
    if (o.running_frames[c.slot] > c.rate * c.rule.seconds) {
        o.running_frames[c.slot] = 0;
        return fire_unless_alerted(o, c.slot);
    }
    return 0;
}

int PED_EVT_detect_intrusion(DetectContext& c)
{
    Object& o = c.o;
    const float p = PED_EVT_analyse_object_in_rule(o, c.rule, c.width, c.height, c.slot);
    uint32_t& counter = o.intrusion_frames[c.slot];
    // Three bands: at sensitivity 80 a share above 20 counts the frame, a share below 1 resets
    // everything, and anything between holds the counter as it is.
    if (p > 100.f - float(c.rule.sensitivity)) {
        // The cap keeps the counter from wrapping for an object that stays, yet lets it pass any
        // delay up to 100.
        if (counter < c.rate * 100 + 1)
            ++counter;
    } else if (p < 1.f) {
        counter = 0;
        leave(o, c.slot);
    }
    o.intrusion_copy[c.slot] = counter;
    // The counter is not reset after an event, so once past the delay it keeps passing, and the
    // alerted flag decides about repeats.
    if (counter <= c.rate * c.rule.param.delay)
        return 0;
    o.fired_rule[c.slot] = c.rule.ID;
    // An alerted object reports again only while the intrusion event last recorded on it has
    // another type than this rule's.
    if (o.alerted[c.slot])
        return o.last_intrusion_event != c.rule.event_type ? 1 : 0;
    o.last_intrusion_event = c.rule.event_type;
    return 1;
}

int PED_EVT_detect_traverseplane(DetectContext& c)
{
    Object& o = c.o;
    const int W = int(c.width), H = int(c.height);
    const PED_RECT_F& r = o.rect;
    const Bounds bounds = PED_COM_blob_to_rect(r, W, H);
    PixelPoint p0 = c.rule.pixels.point[0], p1 = c.rule.pixels.point[1];
    const bool touching = PED_EVT_check_cross(p0, p1, bounds);

    uint32_t direction = c.rule.param.cross_direction;
    // The line is put in one order, lower end first or left end first when level, so side numbers
    // do not depend on how it was drawn. Swapping the ends swaps the sides, so direction 1 and 2
    // change places too; 0 stands for both ways.
    if (p0.y < p1.y || (p0.y == p1.y && p1.x < p0.x)) {
        std::swap(p0, p1);
        direction = direction == 1 ? 2 : (direction == 2 ? 1 : direction);
    }
    Track& crossing = *o.crossing_track;
    // Taken after the swap, so the origin uses the same side numbers as the area shares below.
    const int origin = PED_EVT_get_object_moving_direction(crossing, p0, p1);
    const uint32_t threshold = 100 - c.rule.sensitivity;

    if (touching) {
        // u is the share on side 1 and v the rest. An object from side 1 must have enough of
        // itself on side 2: at sensitivity 60 the threshold is 40, so v of 45 fires and 40 does
        // not.
        const float u = PED_EVT_compute_separate_area(p0, p1, bounds);
        const float v = 100.f - u;
        bool fired = false;
        if (direction == 1)
            fired = origin == 1 && v > float(threshold);
        else if (direction == 2)
            fired = origin == 2 && u > float(threshold);
        else
            fired = (origin == 1 && v > float(threshold)) || (origin == 2 && u > float(threshold));
        // Remembers the crossing while the object still touches the line; the first frame without
        // contact uses it to close the event.
        if (fired)
            o.crossing[c.slot] = 1;
        o.traverse_percent[c.slot] = uint32_t(direction == 1 ? v : u);
        o.fired_rule[c.slot] = c.rule.ID;
        return fired ? fire_unless_alerted(o, c.slot) : 0;
    }
    // The crossing is over: cutting the track to its newest point makes that point the new origin,
    // so a way back counts as a fresh crossing, and leave arms the rule for it.
    if (o.crossing[c.slot]) {
        o.crossing[c.slot] = 0;
        crossing.count = 1;
        leave(o, c.slot);
        return 0;
    }
    // A crossing completed between two frames without touching the line.
    const int from = PED_EVT_check_trkpnts_aside_line(p0, p1, r, W, H, origin);
    if (from) {
        // This needs the whole track, so it must come before the cut on the next line. The cut
        // happens even without a crossing, as the object now lies wholly on the other side.
        const bool crossed = PED_EVT_check_trkline_cross(crossing, p0, p1);
        crossing.count = 1;
        if (crossed && (direction == 0 || uint32_t(from) == direction)) {
            o.crossing[c.slot] = 1;
            // Matches the shares of the touching case: coming from side 1, the object has 0
            // percent left on side 1, which direction 1 reports as 100.
            const uint32_t p = from == 1 ? 0 : 100;
            o.traverse_percent[c.slot] = direction == 1 ? 100 - p : p;
            o.fired_rule[c.slot] = c.rule.ID;
            return fire_unless_alerted(o, c.slot);
        }
    }
    leave(o, c.slot);
    return 0;
}

bool PED_EVT_size_filt(const RuleSlot& rule, const Object& o)
{
    const PED_SIZE_FILTER& f = rule.sizefilter;
    if (!f.enable)
        return true;
    const float w = o.rect.width, h = o.rect.height;
    // Area mode can accept what side mode refuses: with a minimum of 0.2 x 0.1 and a maximum of
    // 0.5 x 0.5, an object of 0.1 x 0.4 has area 0.04 and passes, but its width fails. The limits
    // themselves are excluded in both modes.
    if (f.mode >= 2) {
        const float area = w * h;
        return area > f.min_rect.width * f.min_rect.height && area < f.max_rect.width * f.max_rect.height;
    }
    return w > f.min_rect.width && w < f.max_rect.width && h > f.min_rect.height && h < f.max_rect.height;
}

namespace {

// The first matching test decides, and an event type that matches none returns 0 and so raises
// nothing.
int run_detector(DetectContext& c)
{
    const uint32_t ev = c.rule.event_type;
    if (is_traverse(ev))
        return PED_EVT_detect_traverseplane(c);
    if (is_enter(ev))
        return PED_EVT_detect_enter(c);
    if (is_exit(ev))
        return PED_EVT_detect_exit(c);
    if (is_intrusion(ev))
        return PED_EVT_detect_intrusion(c);
    if (is_loiter(ev))
        return PED_EVT_detect_loiter(c);
    if (is_left_take_detector(ev))
        return PED_EVT_detect_taken_left(c);
    if (is_parking(ev))
        return PED_EVT_detect_parking(c);
    if (is_running(ev))
        return PED_EVT_detect_run(c);
    return 0;
}

} // namespace

int PED_EVT_detect_objects_event(DetectContext& c)
{
    Object& o = c.o;
    const uint32_t ev = c.rule.event_type;
    // Objects not yet confirmed reach only the left and taken detector.
    if (!o.confirmed && !is_left_take_detector(ev))
        return 0;
    // The detector runs ahead of the size filter, so its counters and flags advance even for
    // objects the filter then refuses.
    if (!run_detector(c))
        return 0;
    const bool pass = PED_EVT_size_filt(c.rule, o);
    o.size_pass = pass;
    if (!pass)
        return 0;
    // class gate
    if (o.object_class == 2)
        return 0;
    const bool classified = o.object_class == 0 || o.object_class == 1;
    bool push = classified || ev == PED_EVT_LEFT || ev == PED_EVT_TAKE;
    // An object without a class 0 or 1 is let through while it has fewer than three attempts, and
    // then on a frame that took a new box, or before the first attempt once an earlier sample
    // exists.
    if (!push && o.attempts < 3)
        push = o.boxes_sampled != o.prev_boxes_sampled || (o.attempts == 0 && o.prev_boxes_sampled > 0);
    if (push)
        PED_EVT_alert_list_push(c.e, c.rule, o, c.frame_id);
    // Returned even when the gate held the alert back: it says that the rule fired and the size
    // passed.
    return 1;
}

// Crowd gathering, once per rule and frame: 1 when the rule's crowd counter runs past its time,
// with the largest confirmed object inside the rule (or none) in `largest`.
int PED_EVT_detect_crowd_gather_event(Engine& e, RuleSlot& rule, uint32_t rate, Object*& largest)
{
    const float W = float(e.work_width), H = float(e.work_height);
    uint64_t sum = 0;
    uint32_t largest_area = 0;
    largest = nullptr;
    for (Object& o : e.object) {
        if (!o.active || !o.confirmed)
            continue;
        // The newest track point alone decides membership; the object's whole area then counts,
        // even where its box reaches outside the rule.
        const auto& p = o.track->point[0];
        if (!mask_at(rule, e.work_width, e.work_height, p.x, p.y))
            continue;
        const uint32_t area = uint32_t(o.rect.width * o.rect.height * W * H);
        sum += area;
        // On equal areas the earlier object stays.
        if (!largest || area > largest_area) {
            largest = &o;
            largest_area = area;
        }
    }
    const int span_x = rule.bounds.max_x - rule.bounds.min_x, span_y = rule.bounds.max_y - rule.bounds.min_y;
    // A polygon that collapses to a line or a point holds no crowd.
    const bool dense = span_x > 0 && span_y > 0 && double(sum) / (double(span_x) * span_y) >= double(rule.param.ratio);
    // A single frame below the ratio clears the counter, so the crowd must hold without a break.
    rule.crowd_frames = dense ? rule.crowd_frames + 1 : 0;
    if (rule.crowd_frames <= rate * rule.seconds)
        return 0;
    rule.crowd_frames = 0;
    return 1;
}

void PED_EVT_detect_crowd_event(Engine& e, RuleSlot& rule, uint32_t rate, uint32_t frame_id)
{
    Object* largest = nullptr;
    // The crowd test stands first so that its counter runs in every call, also while the largest
    // object is already alerted. A ratio of 0 can pass with nobody inside, hence the null check.
    if (PED_EVT_detect_crowd_gather_event(e, rule, rate, largest) && largest && !largest->alerted[rule.index])
        PED_EVT_alert_list_push(e, rule, *largest, frame_id);
}

bool mask_at(const RuleSlot& rule, uint32_t width, uint32_t height, int x, int y)
{
    // Points outside the image take the value of the nearest border pixel. Width and height must
    // be at least 1, and the mask must hold width * height entries in rows of width.
    x = std::clamp(x, 0, int(width) - 1);
    y = std::clamp(y, 0, int(height) - 1);
    return rule.mask[size_t(y) * width + x] != 0;
}

bool inside(const DetectContext& c, int x, int y)
{
    return mask_at(c.rule, c.width, c.height, x, y);
}

bool inside_now(const DetectContext& c)
{
    return inside(c, c.o.track->point[0].x, c.o.track->point[0].y);
}

int PED_EVT_calculate_speed(DetectContext& c)
{
    Object& o = c.o;
    if (!inside_now(c)) {
        o.alerted[c.slot] = 0;
        o.speed = 0.f;
        return 0;
    }
    Track& t = *o.track;
    // The window is at most rate points, so the speed follows recent movement and not the whole
    // track.
    const uint32_t n = std::min(c.rate, t.count);
    float displacement = 0.f;
    if (n >= 2) {
        const auto p0 = t.point[0], pc = t.point[n - 1];
        // n points span n - 1 steps, which makes this a mean per step: 30 units over 11 points
        // give 3. Only the two ends matter, so a back and forth movement cancels out.
        const float dx = float(p0.x - pc.x) / float(n - 1);
        const float dy = float(c.width) / float(c.height) * float(p0.y - pc.y) / float(n - 1);
        displacement = std::sqrt(dx * dx + dy * dy);
        const auto p1 = t.point[1];
        const PED_RECT_F& r = o.rect;
        const PED_RECT_F& pr = o.prev_rect;
        const float prev_area = pr.width * pr.height;
        // Signs that the box no longer follows the same movement: a step over 17, an area under
        // half of the last, a side changed by 0.1 or more, or a squat box near the rule's lower
        // bound. The test on prev_area keeps the division from a zero area.
        const bool jump = std::abs(p0.x - p1.x) > 17 || std::abs(p0.y - p1.y) > 17 ||
                          (prev_area > 0.f && r.width * r.height / prev_area < 0.5f) ||
                          std::fabs(r.width - pr.width) >= 0.1f || std::fabs(r.height - pr.height) >= 0.1f ||
                          (r.height / r.width < 1.5f &&
                           r.y + r.height > 0.97f * float(c.rule.bounds.max_y) / float(c.rule.mask_height));
        if (jump) {
            // Emptying the track makes the next speed start from new points. The track belongs to
            // the object, so enter and exit rules in later slots see a count of 0 and return
            // nothing.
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
        // Half the sum of the two heights is their mean, so the speed is in object heights per
        // step, which evens out near and far objects. Heights of 0.2 and 0.2 at width 400 give 80,
        // and a displacement of 8 gives 0.1.
        o.speed = displacement / (heights * float(c.width) / 2.f);
        ++o.speed_samples;
    }
    return 1;
}

int PED_EVT_OBJ_Process(Frame& f)
{
    Engine& e = f.e;
    // Cleared for all objects before the first rule runs, since the flags are kept per frame
    // across the rules.
    for (Object& o : e.object)
        std::memset(o.alerted_this_frame, 0, sizeof(o.alerted_this_frame));
    for (int r = 0; r < PED_MAX_RULES; ++r) {
        RuleSlot& rule = e.rules.slot[r];
        if (rule.enable != 1)
            continue;
        // Crowd rules look at all objects together, so they run once here and skip the loop over
        // single objects.
        if (rule.event_type == PED_EVT_HIGH_DENSITY) {
            PED_EVT_detect_crowd_event(e, rule, f.rate(), f.frame_id());
            continue;
        }
        for (Object& o : e.object) {
            if (!o.active)
                continue;
            // The rule's slot number r goes in as c.slot, the index of the object's counters and
            // flags, so two rules of the same type keep separate state there.
            DetectContext c{e, f, o, rule, r, f.rate(), e.work_width, e.work_height, f.frame_id()};
            PED_EVT_detect_objects_event(c);
        }
    }
    return PED_OK;
}

} // namespace ped
