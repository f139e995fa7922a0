// The three alert lists: detections are pushed onto the alert list (one entry per object and
// rule), one alert per frame is popped when the object's class fits the event, undecided
// alerts wait on the held list, and alerts on objects of uncertain level on the reliable list.
// At the stream's end the alerts still waiting are released one by one.
#include <cstring>

#include "ped_engine.h"

namespace ped {
namespace {

void remove_at(AlertList& list, uint32_t i)
{
    std::memmove(&list.entry[i], &list.entry[i + 1], sizeof(PED_ALERT) * (list.count - i - 1));
    --list.count;
}

bool repeat_counted(uint32_t ev)
{
    return is_left_take_detector(ev);
}

// The class that an event needs to go out; -1 never.
bool class_fits(uint32_t ev, int32_t cls)
{
    if (is_traverse(ev) || is_enter(ev) || is_exit(ev) || is_intrusion(ev))
        return cls == 0 || cls == 1;
    if (is_loiter(ev) || is_running(ev) || is_crowd(ev))
        return cls == 0;
    if (is_parking(ev))
        return cls == 1;
    if (is_left_take_output(ev))
        return cls == 3;
    return false;
}

bool dropped_by_filter(const PED_ALERT& a, int32_t cls)
{
    const uint32_t ev = a.event_type;
    if (is_parking(ev) && cls == 0)
        return true;
    if ((is_loiter(ev) || is_running(ev) || is_crowd(ev)) && cls == 1)
        return true;
    if (is_left_take_any(ev) && (cls == 0 || cls == 1))
        return true;
    if (is_left_take_any(ev) && a.repeat == 255 && a.chosen_for_cls == 0)
        return true;
    return false;
}

void merge_into_held(AlertList& held, const PED_ALERT& a)
{
    for (uint32_t i = 0; i < held.count; ++i)
        if (held.entry[i].object_ID == a.object_ID) {
            held.entry[i] = a;
            return;
        }
    if (held.count < uint32_t(kMaxHeldAlerts))
        held.entry[held.count++] = a;
}

// The alert goes out with class 3 (other) and the alert level of its object, if any is left.
void give_out_as_other(const Engine& e, const PED_ALERT& a, PED_ALERT& out)
{
    out = a;
    out.object_class = 3;
    const int slot = find_object(e, out.object_ID);
    out.level = uint8_t(slot >= 0 ? PED_judge_alert_level_by_object_level(e.object[slot].level) : 0);
}

void held_output(Engine& e, PED_ALERT& out)
{
    if (e.held.count == 0)
        return;
    give_out_as_other(e, e.held.entry[0], out);
    remove_at(e.held, 0);
}

// Drops the entries whose object's class rules the event out; the others close up in order.
void filter_alerts(Engine& e)
{
    AlertList& list = e.alerts;
    uint32_t kept = 0;
    for (uint32_t i = 0; i < list.count; ++i) {
        const int slot = find_object(e, list.entry[i].object_ID);
        const int32_t cls = slot >= 0 ? e.object[slot].object_class : -1;
        if (!dropped_by_filter(list.entry[i], cls))
            list.entry[kept++] = list.entry[i];
    }
    list.count = kept;
}

// The rule slot of an alert's rule, or null when the rule is gone.
RuleSlot* rule_of(Engine& e, const PED_ALERT& a)
{
    for (RuleSlot& s : e.rules.slot)
        if (s.enable == 1 && s.ID == a.rule_ID)
            return &s;
    return nullptr;
}

void emit(Engine& e, const PED_ALERT& a, Object& o, uint8_t cls, PED_ALERT& out)
{
    out = a;
    out.object_class = cls;
    out.level = uint8_t(PED_judge_alert_level_by_object_level(o.level));
    if (const RuleSlot* s = rule_of(e, a))
        o.alerted[s->index] = 1;
}

} // namespace

void PED_EVT_alert_list_push(Engine& e, const RuleSlot& rule, Object& o, uint32_t frame_id)
{
    AlertList& list = e.alerts;
    if (list.count >= uint32_t(kMaxAlerts))
        return;
    uint32_t repeat = 0;
    PED_ALERT* entry = nullptr;
    for (uint32_t i = 0; i < list.count; ++i) {
        if (list.entry[i].object_ID != o.ID || list.entry[i].rule_ID != rule.ID)
            continue;
        const uint32_t old_repeat = list.entry[i].repeat;
        std::memmove(&list.entry[1], &list.entry[0], sizeof(PED_ALERT) * i);
        entry = &list.entry[0];
        if (repeat_counted(rule.event_type))
            repeat = old_repeat < 255 ? old_repeat + 1 : 255;
        break;
    }
    if (!entry)
        entry = &list.entry[list.count++];
    PED_ALERT& a = *entry;
    std::memset(&a, 0, sizeof(a));
    a.present = 1;
    a.repeat = uint8_t(repeat);
    a.rule_ID = rule.ID;
    a.rule_type = rule.rule_type;
    a.event_type = rule.event_type;
    std::memcpy(a.rule_words, rule.rule_words, sizeof(a.rule_words));
    PED_COM_polygon_export(rule.pixels, e.rules.width, e.rules.height, a.polygon);
    a.object_ID = o.ID;
    a.object_class = uint8_t(o.object_class);
    a.object_mark = 1;
    a.object_rect = o.rect;
    a.chosen_for_cls = 0;

    const int slot = rule.index;
    const uint32_t before = o.alert_count[slot]++;
    o.alerted_this_frame[slot] = 1;
    if (before == 0) {
        a.first_frame_id = frame_id;
        a.first_rect = o.rect;
        o.first_alert_frame[slot] = frame_id;
        o.first_alert_rect[slot] = o.rect;
        o.first_alert_rule[slot] = rule.ID;
    } else if (o.first_alert_rule[slot] == rule.ID && o.first_alert_frame[slot] != 0) {
        a.first_frame_id = o.first_alert_frame[slot];
        a.first_rect = o.first_alert_rect[slot];
    }
}

void PED_EVT_alert_list_pop(Engine& e, PED_ALERT& out)
{
    AlertList& list = e.alerts;
    filter_alerts(e);
    if (list.count == 0) {
        held_output(e, out);
        return;
    }
    uint32_t first_active = list.count;
    for (uint32_t i = 0; i < list.count && first_active == list.count; ++i)
        if (find_active_object(e, list.entry[i].object_ID) >= 0)
            first_active = i;
    if (first_active == list.count) {
        for (uint32_t i = 0; i < list.count; ++i)
            merge_into_held(e.held, list.entry[i]);
        list.count = 0;
        return;
    }
    for (uint32_t i = 0; i < first_active; ++i)
        merge_into_held(e.held, list.entry[i]);
    std::memmove(&list.entry[0], &list.entry[first_active], sizeof(PED_ALERT) * (list.count - first_active));
    list.count -= first_active;

    uint32_t i = 0;
    for (uint32_t steps = list.count; steps > 0 && i < list.count; --steps) {
        const PED_ALERT& a = list.entry[i];
        const int slot = find_active_object(e, a.object_ID);
        if (slot < 0 || e.object[slot].score == 0) {
            ++i;
            continue;
        }
        Object& o = e.object[slot];
        if (class_fits(a.event_type, o.object_class)) {
            emit(e, a, o, uint8_t(o.object_class), out);
            if (is_left_take_output(a.event_type) || o.result_received)
                remove_at(list, i);
            return;
        }
        if (!o.result_received) {
            ++i;
            continue;
        }
        // The answer does not fit the event (class 3 where a person or a vehicle is needed).
        // Before the classifier's last look the alert waits for the next one: it may be chosen
        // again, and an object that leaves first gives it through the held list with class 3.
        // After the last look a class-3 object's alert goes out with class 3, also when the
        // answer came in a frame whose pop ended at another alert.
        if (o.attempts < kMaxClsAttempts) {
            list.entry[i].chosen_for_cls = 0;
            ++i;
            continue;
        }
        const bool give_up = o.object_class == 3;
        if (give_up)
            emit(e, a, o, 3, out);
        remove_at(list, i);
        if (give_up)
            return;
        break;
    }
    held_output(e, out);
}

// The stream has ended: no object comes back and no classification answer follows, so nothing
// waits any longer. The held list gives out its entries first (class 3, as the pop does); then
// the alert list's entries that the class filter keeps, in list order, each with its object's
// class when that class fits the event and class 3 otherwise. An entry whose alert already went
// out for its object and rule (emitted, kept until the object's answer) is not given out again.
// One alert per call; out.present is 0 when nothing is left.
void PED_EVT_alert_list_release(Engine& e, PED_ALERT& out)
{
    std::memset(&out, 0, sizeof out);
    filter_alerts(e);
    if (e.held.count != 0) {
        held_output(e, out);
        return;
    }
    AlertList& list = e.alerts;
    while (list.count != 0) {
        const PED_ALERT a = list.entry[0];
        remove_at(list, 0);
        const int slot = find_object(e, a.object_ID);
        const RuleSlot* rule = rule_of(e, a);
        if (slot < 0) {
            give_out_as_other(e, a, out);
            return;
        }
        Object& o = e.object[slot];
        if (rule != nullptr && o.alerted[rule->index] != 0)
            continue;
        if (class_fits(a.event_type, o.object_class))
            emit(e, a, o, uint8_t(o.object_class), out);
        else
            give_out_as_other(e, a, out);
        return;
    }
}

// An alert of uncertain level (2) waits on the reliable list, in place of an older one of that
// level when the list is full.
void PED_EVT_reliable_alert_list_push(const PED_ALERT& out, AlertList& rel)
{
    if (!out.present || out.level != 2)
        return;
    bool room = rel.count < uint32_t(kMaxReliableAlerts);
    for (uint32_t i = 0; i < rel.count && !room; ++i)
        if (rel.entry[i].level == 2) {
            remove_at(rel, i);
            room = true;
        }
    if (room)
        rel.entry[rel.count++] = out;
}

// Without an alert this frame, the first confirmed (level 3) entry goes out.
void PED_EVT_reliable_alert_list_pop(PED_ALERT& out, AlertList& rel)
{
    if (out.present)
        return;
    for (uint32_t i = 0; i < rel.count; ++i)
        if (rel.entry[i].level == 3) {
            out = rel.entry[i];
            remove_at(rel, i);
            break;
        }
}

// Step 9 of a frame: entries whose object reached level 4 are confirmed (level 3), entries of
// objects that are gone are dropped; then the push and the pop.
void PED_EVT_reliable_alert_list_update(Engine& e, PED_ALERT& out)
{
    AlertList& rel = e.reliable;
    uint32_t kept = 0;
    for (uint32_t i = 0; i < rel.count; ++i) {
        PED_ALERT a = rel.entry[i];
        if (a.level != 3) {
            const int slot = find_object(e, a.object_ID);
            if (slot < 0)
                continue;
            const Object& o = e.object[slot];
            if (o.level == 4) {
                a.level = 3;
                a.object_rect = o.rect;
                a.upgraded = 1;
            }
        }
        rel.entry[kept++] = a;
    }
    rel.count = kept;
    PED_EVT_reliable_alert_list_push(out, rel);
    PED_EVT_reliable_alert_list_pop(out, rel);
}

} // namespace ped
