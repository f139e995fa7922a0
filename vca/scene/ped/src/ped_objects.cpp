// The object list: targets become objects (after the engine's shield filter), objects age out,
// object levels, intrusion membership, save-picture signals and output targets.
#include <algorithm>
#include <cstring>

#include "ped_engine.h"

namespace ped {

// 1 when the target type is one of the detector's kinds (counted as a detection), else 0.
uint8_t PED_OBJ_convert_obj_type(uint32_t type)
{
    return type == 32 || type == 64 || type == 96 || type == 112 ? 1 : 0;
}

namespace {

// A match resets the missed counter, so an object survives 12 missed frames in a row and is
// deleted on the 13th.
constexpr int kMaxMissedFrames = 12;

// Both tracking paths store this rectangle, so it is kept non-empty and inside the picture. The
// corner has to be clamped before the size, because the size limit is what remains to the right of
// it: x = 0.9 with width 0.3 becomes width 0.099. At x = 0.999 nothing remains and the final max
// still gives 0.001.
void clamp_rect(PED_RECT_F& r)
{
    r.x = std::clamp(r.x, 0.001f, 0.999f);
    r.y = std::clamp(r.y, 0.001f, 0.999f);
    r.width = std::max(std::min(r.width, 0.999f - r.x), 0.001f);
    r.height = std::max(std::min(r.height, 0.999f - r.y), 0.001f);
}

// Truncates to whole pixels of the given grid. The tracks use the foreground size for this, while
// the shield filter computes its centre on the work size, so the two are not interchangeable.
void centre_of(const PED_RECT_F& r, uint32_t width, uint32_t height, int32_t& x, int32_t& y)
{
    x = int32_t((r.x + r.width / 2) * float(width));
    y = int32_t((r.y + r.height / 2) * float(height));
}

// Index 0 is the newest point and count - 1 the oldest. A full track drops its oldest point and
// keeps its count at kMaxTrackPoints. The ranges overlap, hence memmove.
void push_front(Track& t, int32_t x, int32_t y)
{
    const uint32_t keep = std::min<uint32_t>(t.count, kMaxTrackPoints - 1);
    std::memmove(&t.point[1], &t.point[0], sizeof(t.point[0]) * keep);
    t.point[0] = {x, y};
    t.count = keep + 1;
}

// The crossing track after an update: the new centre, then the first n points of the position
// track as it now stands (its own newest point, the new centre, among them), n being the crossing
// track's length before. Its oldest point is therefore never the place the object was first or
// last restarted at, but the one after it: a track that first shows up at a stale place (one born
// on a frame that repeats the last detections starts at the box of the frame before) does not
// count as coming from there. A position track emptied by the jump test gives what it holds.
void rebuild_crossing(Track& crossing, const Track& position)
{
    // Worked example: after creation both tracks hold P0. The update to P1 makes the position
    // track P1, P0 and n = 1, so the crossing track becomes P1, P1. The update to P2 gives n = 2
    // and P2, P2, P1. P0 never returns, and the newest point stands twice.
    const uint32_t n = std::min<uint32_t>({crossing.count, position.count, kMaxTrackPoints - 1});
    crossing.point[0] = position.point[0];
    std::memcpy(&crossing.point[1], &position.point[0], sizeof(position.point[0]) * n);
    crossing.count = n + 1;
}

// history[0] is the newest frame and the oldest box falls off the end. Missed frames are pushed as
// empty boxes, so an index means frames back, not detections back.
void shift_history(Object& o, const PED_RECT_F& newest)
{
    std::memmove(&o.history[1], &o.history[0], sizeof(PED_RECT_F) * (PED_HISTORY_FRAMES - 1));
    o.history[0] = newest;
}

} // namespace

// Drops each target whose centre falls in a shield. It runs before matching, so an object whose
// targets are shielded counts as missed and ages out like one that has disappeared.
void PED_shield_area_filter(Engine& e, PED_TARGET_AREA& targets)
{
    if (e.shields.count == 0)
        return;
    uint32_t i = 0;
    while (i < targets.count) {
        const PED_RECT_F& r = targets.target[i].rect;
        const int x = int((r.x + r.width / 2) * float(e.work_width));
        const int y = int((r.y + r.height / 2) * float(e.work_height));
        if (PED_check_point_in_shield(e.shields, x, y)) {
            // The last target fills the gap and i stays where it is, since the moved target has
            // not been tested yet. The order of the list is therefore not kept.
            targets.target[i] = targets.target[targets.count - 1];
            --targets.count;
        } else {
            ++i;
        }
    }
}

// Takes the first free slot and rebuilds it from zero, so no per-rule counter, flag or alert of
// the slot's former object carries over.
void PED_OBJ_obj_new(Engine& e, const PED_TARGET& t)
{
    Object* slot = nullptr;
    for (Object& o : e.object)
        if (!o.active) {
            slot = &o;
            break;
        }
    if (!slot)
        return; // a full list drops new targets
    Object& o = *slot;
    // The track, crossing track and feature buffers and the index belong to the slot, not to the
    // object. They are saved before the memset and put back after it; without that the slot would
    // lose its buffers.
    const PED_RECT_F old_rect = o.rect;
    Track* track = o.track;
    Track* crossing = o.crossing_track;
    float* features = o.features;
    const uint32_t feature_count = o.feature_count;
    const uint16_t index = o.index;
    std::memset(static_cast<void*>(&o), 0, sizeof(o));
    o.track = track;
    o.crossing_track = crossing;
    o.features = features;
    o.feature_count = feature_count;
    if (features)
        std::memset(features, 0, sizeof(float) * feature_count);
    o.index = index;
    o.ID = t.ID;
    o.active = 1;
    o.updated = 1;
    // State 2 means created on this frame, 0 matched and 1 unmatched. It keeps a new object out of
    // the pass in PED_OBJ_tgt2obj that pushes an empty box for state 1.
    o.match_state = 2;
    o.prev_rect = old_rect;
    o.rect = t.rect;
    o.history[0] = t.rect;
    int32_t x = 0, y = 0;
    centre_of(t.rect, e.foreground.width, e.foreground.height, x, y);
    // The memset cleared only the object record. The track storage lies behind the pointers and
    // still holds the former object's points until its counts are reset here.
    track->count = 0;
    crossing->count = 0;
    push_front(*track, x, y);
    push_front(*crossing, x, y);
    o.confirmed = uint8_t(t.confirmed);
    o.detections = PED_OBJ_convert_obj_type(t.type) && t.confidence > 300 ? 1 : 0;
    // Class 3 is neither 0 nor 1, so PED_OBJ_level_determine starts the object on the lower scale:
    // level 2 when this first target counted as a detection (2 * 1 >= 1 track point), otherwise 0.
    o.object_class = 3;
    PED_Cutout_Roi_Resize_and_Save(o, e.work.timeStamp);
}

// Moves a known object to its new target. The old rectangle has to be saved to prev_rect before it
// is overwritten, and the missed counter is left to the caller.
void PED_OBJ_obj_update(Engine& e, Object& o, const PED_TARGET& t)
{
    o.prev_rect = o.rect;
    o.rect = t.rect;
    shift_history(o, t.rect);
    o.confirmed = uint8_t(t.confirmed);
    int32_t x = 0, y = 0;
    centre_of(t.rect, e.foreground.width, e.foreground.height, x, y);
    push_front(*o.track, x, y);
    // Must follow the push above, because it takes the new centre from the front of the position
    // track.
    rebuild_crossing(*o.crossing_track, *o.track);
    PED_Cutout_Roi_Resize_and_Save(o, e.work.timeStamp);
    // The count stops at kMaxCountedFrames. Targets of another type or with a confidence of 300 or
    // less still move the object but do not add to it.
    if (PED_OBJ_convert_obj_type(t.type) && t.confidence > 300 && o.detections < kMaxCountedFrames)
        ++o.detections;
}

// Frees the slot without touching its buffers. The fields not cleared here are wiped when
// PED_OBJ_obj_new reuses the slot.
void PED_OBJ_obj_del(Object& o)
{
    o.active = 0;
    o.confirmed = 0;
    std::memset(o.history, 0, sizeof(o.history));
}

// Direction test on the two newest track points; 1 when the track moves consistently.
int PED_obg_track_normal_judge(Object& o)
{
    // The result rests on counters that add up over the object's life, and each call counts the
    // newest step once more, so this is not a pure query. A step without movement on an axis
    // counts for neither side, and y grows downward, so a smaller y counts as up.
    const Track& t = *o.track;
    if (t.count < 2)
        return 0;
    const auto& p0 = t.point[0];
    const auto& p1 = t.point[1];
    if (p0.x < p1.x)
        ++o.dir_left;
    else if (p0.x != p1.x)
        ++o.dir_right;
    if (p0.y < p1.y)
        ++o.dir_up;
    else if (p0.y != p1.y)
        ++o.dir_down;
    // One direction must lead its opposite by more than 5 steps: 6 against 0 passes, 7 against 2
    // does not, 8 against 2 does. One axis is enough.
    auto consistent = [](uint32_t a, uint32_t b) {
        const uint32_t hi = std::max(a, b), lo = std::min(a, b);
        return hi > 5 && hi - lo > 5;
    };
    return consistent(o.dir_left, o.dir_right) || consistent(o.dir_up, o.dir_down);
}

// Runs in a fixed order: filter the targets, mark all active objects as unmatched, match or
// create, then age whatever is still unmarked. Filtering and clamping change the frame's own
// target list, so later readers of the frame see the result.
int PED_OBJ_tgt2obj(Frame& f)
{
    Engine& e = f.e;
    PED_TARGET_AREA& targets = f.in.targets;
    PED_shield_area_filter(e, targets);
    for (Object& o : e.object) {
        if (o.active) {
            o.updated = 0;
            // Provisional: a matching target sets this back to 0 below, and what is still 1
            // afterwards was missed.
            o.match_state = 1;
        }
        o.reserved_word = 0;
    }
    for (uint32_t i = 0; i < targets.count; ++i) {
        PED_TARGET& t = targets.target[i];
        clamp_rect(t.rect);
        const int slot = find_active_object(e, t.ID);
        if (slot >= 0) {
            Object& o = e.object[slot];
            o.updated = 1;
            o.match_state = 0;
            o.missed = 0;
            PED_OBJ_obj_update(e, o, t);
        } else {
            PED_OBJ_obj_new(e, t);
        }
    }
    // A missed object gets an empty box so that its history stays in step with the frames. Its
    // rect and track keep their last values.
    for (Object& o : e.object)
        if (o.active && o.match_state == 1)
            shift_history(o, PED_RECT_F{});
    for (Object& o : e.object) {
        if (!o.active || o.updated)
            continue;
        o.match_state = 1;
        // Deletion comes after the matching loop, so a slot freed here can be taken by a new
        // target on the next frame at the earliest.
        if (++o.missed > kMaxMissedFrames)
            PED_OBJ_obj_del(o);
    }
    return PED_OK;
}

// Frees all slots at once by their flags alone. The box histories stay, unlike in PED_OBJ_obj_del,
// but PED_OBJ_obj_new zeroes the whole record before reuse.
void PED_OBJ_clear_list(Engine& e)
{
    for (Object& o : e.object) {
        o.active = 0;
        o.confirmed = 0;
    }
}

int PED_OBJ_level_determine(Engine& e)
{
    for (Object& o : e.object) {
        if (!o.active)
            continue;
        // Backed means at least two counted detections, or detections for at least half of the
        // track. With one detection, a track of 2 points is backed (2 >= 2) and one of 3 points is
        // not.
        const bool backed = o.detections > 1 || 2 * o.detections >= o.track->count;
        // The direction test stands before the length test on purpose of its side effect: its
        // counters must run from the first frames although moving is granted only from 10 points
        // on. Once set, moving stays set and the counting stops.
        if (!o.moving && PED_obg_track_normal_judge(o) && o.track->count > 9)
            o.moving = 1;
        // Classes 0 and 1 get 4 or 3, so they never fall below an object of another class, which
        // gets 2 or 0. Movement helps only the other classes.
        if (o.object_class == 0 || o.object_class == 1)
            o.level = backed ? 4 : 3;
        else
            o.level = backed || o.moving ? 2 : 0;
    }
    return PED_OK;
}

// Share of the object's pixels that lie on the rule's mask, in percent. The width passed in is
// also the row stride of the mask, so it must be the width the mask was built with.
float PED_EVT_analyse_object_in_rule(Object& o, const RuleSlot& rule, uint32_t width, uint32_t height, int slot)
{
    const PED_RECT_F& r = o.rect;
    const float fx = r.x * float(width), fy = r.y * float(height);
    // The first counted column and row are 1, not 0, while the right and bottom edges are
    // inclusive and limited to the last pixel.
    const int x0 = fx <= 1.f ? 1 : int(fx);
    const int y0 = fy <= 1.f ? 1 : int(fy);
    const int x1 = std::min(int((r.x + r.width) * float(width)), int(width) - 1);
    const int y1 = std::min(int((r.y + r.height) * float(height)), int(height) - 1);
    uint32_t set = 0, cols = 0, rows = 0;
    if (x1 >= x0 && y1 >= y0) {
        cols = uint32_t(x1 - x0 + 1);
        rows = uint32_t(y1 - y0 + 1);
        for (int y = y0; y <= y1; ++y)
            for (int x = x0; x <= x1; ++x)
                set += rule.mask[size_t(y) * width + x] != 0;
    }
    // The small term keeps an empty box from dividing by zero and gives 0. The caller gets the
    // exact share and the object a truncated one: 3 of 8 pixels return 37.5 and store 37.
    const float p = float(100.0 * set / (double(rows) * cols + 1e-7));
    o.intrusion_percent[slot] = uint32_t(p);
    return p;
}

// Rebuilds in_region from nothing for each object. An entry holds the ID of the rule rather than a
// flag, and stays 0 for rules that are disabled or not of the intrusion kind.
void PED_judge_obj_in_region(Engine& e, uint32_t rate)
{
    for (Object& o : e.object)
        std::memset(o.in_region, 0, sizeof(o.in_region));
    for (int r = 0; r < PED_MAX_RULES; ++r) {
        const RuleSlot& s = e.rules.slot[r];
        if (s.enable != 1 || !is_intrusion(s.event_type))
            continue;
        for (Object& o : e.object) {
            // With rate 25 and delay 3 the object needs more than 75 counted frames, so it
            // qualifies from the 76th on. With delay 0 it still needs one.
            if (!o.active || o.intrusion_frames[r] <= rate * s.param.delay)
                continue;
            const float p = PED_EVT_analyse_object_in_rule(o, s, e.work_width, e.work_height, r);
            // Higher sensitivity asks for less overlap: at 80 more than 20 percent of the object
            // must lie in the rule, at 100 anything above 0.
            if (p > 100.f - float(s.sensitivity))
                o.in_region[r] = s.ID;
            else if (p < 1.f)
                o.in_region[r] = 0;
        }
    }
}

// Appends to the list without resetting it, so the caller must hand over a valid count.
void PED_OBJ_output_save_src_img_signal(Frame& f)
{
    Engine& e = f.e;
    PED_SAVE_SIGNAL_LIST& list = f.out.signals;
    for (Object& o : e.object)
        for (int r = 0; r < PED_MAX_RULES; ++r) {
            // Only the first alert of an object for a rule gives a signal, and only on the frame
            // it is raised. Further signals are dropped once the list holds 64.
            if (o.alert_count[r] != 1 || o.alerted_this_frame[r] != 1 || list.count >= 64)
                continue;
            const RuleSlot& s = e.rules.slot[r];
            list.frame_id = f.frame_id();
            PED_SAVE_SIGNAL& sig = list.signal[list.count++];
            sig.object_ID = o.ID;
            sig.rect = o.rect;
            sig.rule_ID = s.ID;
            PED_COM_polygon_export(s.pixels, e.rules.width, e.rules.height, sig.polygon);
            sig.rule_type = s.rule_type;
            sig.event_type = s.event_type;
        }
}

// Appends one entry per active object. The track and feature pointers refer to the object's own
// buffers, so their contents change with later updates.
void PED_COM_output_target(Engine& e, PED_OUT_TARGET_LIST& list)
{
    bool left_take_rule = false;
    for (const RuleSlot& s : e.rules.slot)
        left_take_rule = left_take_rule || (s.enable == 1 && is_left_take_output(s.event_type));
    for (Object& o : e.object) {
        if (!o.active)
            continue;
        PED_OUT_TARGET& t = list.target[list.count++];
        t.one = 1;
        // One enabled rule of the left/take kind marks all targets for output, even unconfirmed
        // ones.
        t.output_flag = left_take_rule ? 1 : o.confirmed;
        t.ID = o.ID;
        t.object_class = uint32_t(o.object_class);
        t.rect = o.rect;
        t.score = o.score;
        t.feature_count = o.feature_count;
        t.features = o.features;
        t.level = o.level;
        t.track = o.track;
        t.boxes_sampled = o.boxes_sampled;
        t.reserved1 = 0;
        std::memcpy(t.in_region, o.in_region, sizeof(t.in_region));
    }
}

// Collects the debug record of the frame. The alert must already be in the output, because it is
// copied from there.
int PED_pos_update(Engine& e, PED_PROC_OUTPUT& out)
{
    PED_POS_INFO& pos = e.pos;
    std::memset(&pos, 0, sizeof(pos));
    for (Object& o : e.object) {
        if (o.chosen != 1)
            continue;
        // Clearing the flag and leaving the loop hands over one chosen object per call; a second
        // one keeps its flag for the next call. Arrived results are treated the same way further
        // down.
        o.chosen = 0;
        pos.cls_object_ID = o.ID;
        pos.cls_frames_counted = o.frames_counted;
        pos.cls_score = o.score;
        pos.cls_reserved = o.reserved_word;
        std::memcpy(pos.cls_frame_id, o.request_frame_id, sizeof(pos.cls_frame_id));
        for (PED_RECT_F& box : pos.cls_box)
            box = o.request_box;
        break;
    }
    pos.alert_present = out.alert.present;
    pos.alert_object_ID = out.alert.object_ID;
    pos.alert_rect = out.alert.object_rect;
    pos.alert_rule_ID = out.alert.rule_ID;
    pos.alert_level = out.alert.level;
    pos.frame_rate = e.work.kind;
    pos.frame_counter = e.work.frameNum;
    pos.frame_id = e.work.timeStamp;

    int rules = 0;
    for (const RuleSlot& s : e.rules.slot) {
        if (rules == 4)
            break;
        const uint32_t ev = s.event_type;
        // Slots with one of these event types are listed even when disabled, and they use up one
        // of the four places.
        if (!(ev == 8 || ev == 1 || ev == PED_EVT_INTRUSION_EX || ev == PED_EVT_TRAVERSE_PLANE_EX || s.enable == 1))
            continue;
        PED_POS_RULE& pr = pos.rule[rules++];
        pr.ID = s.ID;
        pr.event_type = ev;
        pr.polygon = s.polygon;
        pr.sensitivity = s.sensitivity;
        pr.param = s.param.delay;
        pr.sizefilter_enable = s.sizefilter.enable;
        pr.mode = s.sizefilter.mode;
        pr.min_rect = s.sizefilter.min_rect;
        pr.max_rect = s.sizefilter.max_rect;
    }

    int objects = 0;
    for (Object& o : e.object) {
        if (objects == 15)
            break;
        if (!o.active || !o.confirmed)
            continue;
        PED_POS_OBJECT& po = pos.object[objects++];
        po.ID = o.ID;
        po.rect = o.rect;
        po.object_class = uint32_t(o.object_class);
        po.size_pass = uint8_t(o.size_pass);
        po.attempts = uint8_t(o.attempts);
        po.frames_counted = o.frames_counted;
        int matches = 0;
        for (int r = 0; r < PED_MAX_RULES && matches < 4; ++r) {
            // fired_rule holds a rule ID, not a slot number, which is why it is looked up among
            // the listed rules.
            const uint8_t fired = o.fired_rule[r];
            if (!fired)
                continue;
            for (int k = 0; k < rules && matches < 4; ++k) {
                if (pos.rule[k].ID == 0 || pos.rule[k].ID != fired)
                    continue;
                po.rule_ID[matches] = fired;
                // The listed rules are packed, so k and r differ: with only slots 0 and 5 listed,
                // slot 5 is entry k = 1. The type is read at k, the object's percentages at r.
                if (is_traverse(pos.rule[k].event_type)) {
                    po.value_a[matches] = uint16_t(o.traverse_percent[r]);
                    po.value_b[matches] = 0;
                } else {
                    po.value_a[matches] = uint16_t(o.intrusion_percent[r]);
                    po.value_b[matches] = uint16_t(o.intrusion_copy[r]);
                }
                ++matches;
            }
        }
    }

    for (Object& o : e.object) {
        if (o.result_arrived != 1)
            continue;
        o.result_arrived = 0;
        pos.result.object_ID = o.ID;
        for (int k = 0; k < 8; ++k) {
            pos.result.result_class[k] = o.result_class[k];
            // Thousandths as an integer: 0.875 becomes 875.
            pos.result.confidence[k] = int32_t(o.result_confidence[k] * 1000.f);
        }
        pos.result.attempts = o.result_attempts;
        break;
    }
    // The record belongs to the engine and is cleared by the next call, so a receiver that needs
    // it longer must copy it.
    out.pos_info = &pos;
    out.pos_info_size = sizeof(PED_POS_INFO);
    return PED_OK;
}

} // namespace ped
