// 3D classification: the sampling counters that pace requests, the choice of one object behind
// a pending alert, the request in the output, and the classifier's answer.
#include <algorithm>
#include <cstring>

#include "ped_engine.h"
#include "ped_object_exports.h"

namespace ped {
namespace {

// Only exact zeros in all four fields mark a slot as unused; a box at the origin with a size still
// counts as filled.
bool history_empty(const PED_RECT_F& r)
{
    return r.x == 0.f && r.y == 0.f && r.width == 0.f && r.height == 0.f;
}

} // namespace

// The object to classify this frame, or -1.
int PED_CLS_find_object_cls(Engine& e)
{
    // Entries are tried in list order and the search ends with the first that fits, so a call
    // picks at most one object.
    for (uint32_t k = 0; k < e.alerts.count; ++k) {
        PED_ALERT& a = e.alerts.entry[k];
        if (a.chosen_for_cls)
            continue;
        const int slot = find_object(e, a.object_ID);
        if (slot < 0)
            continue;
        Object& o = e.object[slot];
        // The wait grows with the attempts already made: 8 counted frames are needed at attempts
        // 0, 16 at attempts 1.
        if (o.attempts >= kMaxClsAttempts || o.frames_counted < 8 * (o.attempts + 1))
            continue;
        bool newest_empty = true;
        for (int h = 0; h < 7; ++h)
            newest_empty = newest_empty && history_empty(o.history[h]);
        if (newest_empty) {
            if (o.object_class < 3)
                return -1;
            if (history_empty(o.history[7]))
                continue;
        } else if (o.object_class <= 2) {
            return -1;
        }
        // The choice is booked here, before the caller has built a request, so a second call in
        // the same frame would use up another entry and another attempt.
        a.chosen_for_cls = 1;
        o.result_received = 0;
        ++o.attempts;
        return slot;
    }
    return -1;
}

namespace {

PED_RECT_F history_union(const Object& o)
{
    const PED_RECT_F& n = o.history[0];
    float x0 = n.x, y0 = n.y, x1 = n.x, y1 = n.y;
    if (n.width >= 1e-5f) {
        x1 = n.x + n.width;
        y1 = n.y + n.height;
    }
    for (int h = 1; h < PED_HISTORY_FRAMES; ++h) {
        const PED_RECT_F& r = o.history[h];
        if (r.x < 1e-5f)
            continue;
        x0 = std::min(x0, r.x);
        y0 = std::min(y0, r.y);
        x1 = std::max(x1, r.x + r.width);
        y1 = std::max(y1, r.y + r.height);
    }
    // Corners are turned back into origin and size: boxes at x 0.2 and 0.25, both 0.1 wide, give
    // x0 0.2, x1 0.35 and a width of 0.15.
    return {x0, y0, x1 - x0, y1 - y0};
}

} // namespace

void PED_Cutout_Roi_Resize_and_Save(Object& o, uint32_t frame_id)
{
    if (!o.active || !(o.confirmed || o.taken_left_active))
        return;
    if (o.attempts > 2 || o.object_class < 2)
        return;
    // Kept before the count moves, so a difference between the two tells that this call took a
    // sample; the class gate in PED_EVT_detect_objects_event tests the same pair.
    o.prev_boxes_sampled = o.boxes_sampled;
    if (o.frames_counted <= uint32_t(kMaxCountedFrames)) {
        // Sampling starts dense and then thins out: counts 0, 2, 4 up to 14 give the first eight
        // boxes, after which counts 20, 30 and so on add one.
        if (o.boxes_sampled <= 7) {
            if (o.frames_counted % 2 == 0)
                ++o.boxes_sampled;
        } else if (o.frames_counted % 10 == 0) {
            ++o.boxes_sampled;
        }
    }
    if (o.boxes_sampled != o.prev_boxes_sampled) {
        // The count is already raised, hence the minus one; with eight slots the tenth sample goes
        // to (10 - 1) % 8 = 1 and overwrites the second.
        const uint32_t at = (o.boxes_sampled - 1) % PED_HISTORY_FRAMES;
        o.sample_box[at] = o.rect;
        o.sample_frame_id[at] = frame_id;
    }
    if (o.frames_counted < uint32_t(kMaxCountedFrames))
        ++o.frames_counted; // at most 500 are counted
}

int PED_CLS_find_object_cls_3D(Frame& f)
{
    Engine& e = f.e;
    const int slot = PED_CLS_find_object_cls(e);
    // Cleared before the early return, so a frame without a choice leaves no object marked from an
    // earlier one.
    for (Object& o : e.object)
        o.chosen = 0;
    if (slot < 0)
        return PED_OK;
    Object& o = e.object[slot];
    o.chosen = 1;
    o.request_box = history_union(o);
    PED_CLS_REQUEST& req = f.out.request;
    req.flag = 1;
    req.object_ID = o.ID;
    req.frame_count = PED_HISTORY_FRAMES;
    for (int k = 0; k < PED_HISTORY_FRAMES; ++k) {
        req.frame[k].words[2] = e.frame_history[k].words[2];
        // The same union box goes with all the frames, so it covers the object's path and not its
        // place in one frame.
        req.box[k] = o.request_box;
        o.request_frame_id[k] = e.frame_history[k].words[2];
    }
    return PED_OK;
}

int PED_CLS_decide_object_type(Engine& e, int type, PED_CLS_RESULT* result, int size)
{
    // Cleared ahead of the checks, so a refused call leaves zeros here too.
    std::memset(&e.pos.result, 0, sizeof(e.pos.result));
    (void)e.config.key_cls; // read before a result is taken; its value changes nothing
    if (type != PED_SUB_CLS_RESULT)
        return PED_ERR_VALUE;
    if (size != int(sizeof(PED_CLS_RESULT)))
        return PED_ERR_SIZE;
    if (!result)
        return PED_ERR_NULL;
    if (result->count < 1 || result->count > 64)
        return PED_ERR_VALUE;
    const int slot = find_active_object(e, result->target_ID);
    // Together with the mark set at the end, this leaves at most one object flagged as having an
    // answer from this call.
    for (Object& o : e.object)
        o.result_arrived = 0;
    if (slot < 0)
        return PED_OK; // the object is gone: the result is dropped
    Object& o = e.object[slot];
    // A length of zero means no features are expected and the pointer is not read. Both checks
    // come before the object's result fields are written, so a refusal keeps its previous class
    // and score.
    if (e.feature_length) {
        if (result->feature_count != e.feature_length)
            return PED_ERR_FEATURE_COUNT;
        if (!result->features)
            return PED_ERR_NULL;
        std::memcpy(o.features, result->features, sizeof(float) * e.feature_length);
    }
    o.result_attempts = o.attempts;
    const int32_t raw = result->cls[0];
    // Classes 0 and 1 are kept and any other value becomes 3, so a raw 2 is stored as 3;
    // result_class below keeps the raw value.
    o.object_class = raw == 0 || raw == 1 ? raw : 3;
    // The score is in thousandths, cut and not rounded: 0.75 becomes 750.
    o.score = int32_t(result->confidence[0] * 1000.f);
    std::memset(o.result_class, 0, sizeof(o.result_class));
    std::memset(o.result_confidence, 0, sizeof(o.result_confidence));
    o.result_class[0] = raw;
    o.result_confidence[0] = result->confidence[0];
    // This flag stays until PED_CLS_find_object_cls picks the object again, while result_arrived
    // is cleared by the next answer that passes the argument checks.
    o.result_received = 1;
    o.result_arrived = 1;
    return PED_OK;
}

} // namespace ped

extern "C" int PED_find_object_to_CLS(void* handle, ped::Object* copy, int* index, PED_PROC_OUTPUT* output)
{
    using namespace ped;
    if (!handle || !copy || !index || !output)
        return PED_ERR_NULL;
    Engine& e = *static_cast<Engine*>(handle);
    *index = PED_CLS_find_object_cls(e);
    for (Object& o : e.object)
        o.chosen = 0;
    if (*index < 0)
        return PED_OK;
    Object& o = e.object[*index];
    // Set before the copy is made, so the caller's copy carries the mark as well.
    o.chosen = 1;
    *copy = o;
    // The sampled boxes, oldest first: the ring starts at the oldest of the newest eight.
    const uint32_t n = std::min<uint32_t>(o.boxes_sampled, PED_HISTORY_FRAMES);
    // With 10 boxes sampled and eight slots, n is 8 and first is 2, so the slots are read as 2 to
    // 7, then 0 and 1.
    const uint32_t first = o.boxes_sampled - n;
    PED_CLS_REQUEST& req = output->request;
    req.flag = 1;
    req.object_ID = o.ID;
    req.frame_count = n;
    for (uint32_t k = 0; k < n; ++k) {
        const uint32_t at = (first + k) % PED_HISTORY_FRAMES;
        req.frame[k].words[2] = o.sample_frame_id[at];
        req.box[k] = o.sample_box[at];
    }
    return PED_OK;
}
