// Configuration of a running tracker (SetConfig) and its sub-functions (SubFunction): one
// handler per type, each checking the record size and values before changing anything.
#include <algorithm>
#include <cstdint>
#include <cstring>

#include "mot_steps.h"

namespace {

using SetHandler = int32_t (*)(VCA_MOT_HANDLE&, void*);

// memcpy lets the caller's pointer have any alignment. Four readable bytes are required, which the
// entry points check through the size.
int32_t read_i32(const void* value)
{
    int32_t v;
    std::memcpy(&v, value, sizeof v);
    return v;
}

// A higher value asks for longer chains before a tracklet starts: 3 means an entry must be linked
// through three lists. MOT_tracklet_new uses at most 5 levels, so values above that add no further
// delay.
int32_t set_sensitivity(VCA_MOT_HANDLE& h, void* value)
{
    const int32_t v = read_i32(value);
    if (v < 1 || v > 10)
        return VCA_MOT_ERR_PARAM;
    h.sensitivity = v;
    MOT_set_param_thr(h.sceneType, v, &h.thr);
    if (v > h.thr.historyLists)
        return VCA_MOT_ERR_PARAM;
    // Set after the thresholds are loaded, so that the load cannot replace it.
    h.thr.historyLevel = v;
    return VCA_MOT_OK;
}

int32_t set_labels(VCA_MOT_HANDLE& h, void* value)
{
    const auto* cfg = static_cast<const VCA_MOT_LABEL_CFG*>(value);
    if (cfg->classCount < 0 || cfg->classCount > 32)
        return VCA_MOT_ERR_PARAM;
    h.label = *cfg;
    VCA_MOT_LABEL_CFG& label = h.label;
    if (label.groupsGiven == 1) {
        if (label.classCount < label.groupCount)
            return VCA_MOT_ERR_PARAM;
    } else {
        // Without given groups each class gets its own, so entries link only within their class.
        // Three classes become groups 0, 1 and 2 with a groupCount of 3. The limit of 32 classes
        // keeps the numbers within uint8_t.
        for (int32_t i = 0; i < label.classCount; ++i)
            label.group[i] = static_cast<uint8_t>(i);
        label.groupCount = static_cast<uint8_t>(label.classCount);
        label.groupsGiven = 1;
    }
    if (label.classCount > 0 && label.classCode[label.classCount - 1] == 2)
        h.class2CatchAll = 1;
    return VCA_MOT_OK;
}

int32_t set_flow_runs(VCA_MOT_HANDLE& h, void* value)
{
    h.thr.flowRunsMax = read_i32(value);
    return VCA_MOT_OK;
}

int32_t set_reference_row(VCA_MOT_HANDLE& h, void* value)
{
    const int32_t row = read_i32(value);
    // Keeps 100 rows above the reference row and at least 99 below it. A height of 1080 allows 100
    // to 980; a frame of fewer than 200 rows allows none.
    if (row < 100 || row >= h.height - 99)
        return VCA_MOT_ERR_PARAM;
    h.referenceRow = row;
    return VCA_MOT_OK;
}

int32_t set_keep(VCA_MOT_HANDLE& h, void* value)
{
    // As unsigned, a negative value becomes very large, so one comparison leaves only 0 and 1.
    const uint32_t v = static_cast<uint32_t>(read_i32(value));
    if (v > 1)
        return VCA_MOT_ERR_PARAM;
    h.keepFlag = v;
    return VCA_MOT_OK;
}

int32_t set_output(VCA_MOT_HANDLE& h, void* value)
{
    const uint32_t v = static_cast<uint32_t>(read_i32(value));
    if (v > 1)
        return VCA_MOT_ERR_PARAM;
    h.outputFlag = v;
    return VCA_MOT_OK;
}

// Shield regions arrive as fractions of the frame; the caller's record is turned into pixels in
// place and then copied.
int32_t set_shields(VCA_MOT_HANDLE& h, void* value)
{
    auto* list = static_cast<VCA_SHIELD_LIST_8*>(value);
    if (list->count > 8)
        return VCA_MOT_ERR_PARAM;
    // The vertex counts of the used regions are checked before scaling begins, so a refused record
    // is handed back unchanged.
    for (uint32_t k = 0; k < list->count; ++k)
        if (list->region[k].vertexCount > VCA_SHIELD_MAX_VERTICES)
            return VCA_MOT_ERR_PARAM;
    // The caller's record holds pixels afterwards and must be filled with fractions again before
    // another call. At a width of 1920 an x of 0.5 becomes 960, and a second pass would multiply
    // that once more.
    for (uint32_t k = 0; k < list->count; ++k) {
        for (VCA_SHIELD_POINT& p : list->region[k].vertex) {
            p.x *= static_cast<float>(h.width);
            p.y *= static_cast<float>(h.height);
        }
    }
    std::memcpy(&h.shields, list, sizeof(VCA_SHIELD_LIST_8));
    return VCA_MOT_OK;
}

int32_t set_descriptors(VCA_MOT_HANDLE& h, void* value)
{
    const int32_t v = read_i32(value);
    // Descriptors can be switched on only if the store exists, while switching them off is always
    // accepted.
    if (v != 0 && h.descSlots == nullptr)
        return VCA_MOT_ERR_PARAM;
    // Stored as exactly 1 because the tracking code compares with 1.
    h.thr.useDescriptor = v != 0 ? 1 : 0;
    return VCA_MOT_OK;
}

struct SetEntry {
    int32_t type;
    int32_t size;
    SetHandler handler;
};

// The handlers cast the value without checking its size, so the byte sizes here are what protects
// those reads. A change to a record's layout must be carried over to its row.
constexpr SetEntry kSetTable[] = {
    {VCA_MOT_CFG_SENSITIVITY, 4, set_sensitivity},
    {VCA_MOT_CFG_LABELS, 256, set_labels},
    {VCA_MOT_CFG_FLOW_RUNS, 4, set_flow_runs},
    {VCA_MOT_CFG_REFERENCE_ROW, 4, set_reference_row},
    {VCA_MOT_CFG_KEEP, 4, set_keep},
    {VCA_MOT_CFG_OUTPUT, 4, set_output},
    {VCA_MOT_CFG_SHIELDS, 708, set_shields},
    {VCA_MOT_CFG_DESCRIPTORS, 4, set_descriptors},
};

// Returns tracking to its start while thresholds, labels and shields stay as configured. Label
// counters start again from 0, so ids from before the reset can come back.
int32_t reset_all(VCA_MOT_HANDLE& h)
{
    h.labelCounter = 0;
    h.signLabelCounter = 0;
    h.time = MOT_TIME_INFO{};
    for (int32_t i = 0; i < h.maxTargets; ++i) {
        const int32_t rc = MOT_reset_tracklet(&h.tracklets[i], &h);
        if (rc != VCA_MOT_OK)
            return rc;
    }
    // Setting the counts to 0 is enough, since linking and the walk in births stay below them.
    for (int32_t k = 0; k < h.thr.historyLists && k < 5; ++k)
        h.history[k].count = 0;
    return VCA_MOT_OK;
}

int32_t drop_track_id(VCA_MOT_HANDLE& h, const void* in)
{
    const int32_t id = read_i32(in);
    if (id < 0)
        return VCA_MOT_ERR_PARAM;
    // The search goes on after a hit, and an id that no slot holds still gives VCA_MOT_OK.
    for (int32_t i = 0; i < h.maxTargets; ++i) {
        if (h.tracklets[i].trackId != static_cast<uint32_t>(id))
            continue;
        const int32_t rc = MOT_reset_tracklet(&h.tracklets[i], &h);
        if (rc != VCA_MOT_OK)
            return rc;
    }
    return VCA_MOT_OK;
}

// The sums are made in 64 bits, since an x near the int32_t maximum plus a width would overflow
// and could pass as inside.
bool box_in_frame(const VCA_MOT_HANDLE& h, const VCA_MOT_MOVE_DIS& r)
{
    return r.x >= 0 && r.y >= 0 && r.width > 0 && r.height > 0 && int64_t{r.x} + r.width <= h.width &&
           int64_t{r.y} + r.height <= h.height;
}

int32_t move_distance(VCA_MOT_HANDLE& h, void* in, int32_t inSize, void* out, int32_t outSize)
{
    // outSize must match even when out is null and the result is wanted only in the input record.
    if (inSize != static_cast<int32_t>(sizeof(VCA_MOT_MOVE_DIS)) ||
        outSize != static_cast<int32_t>(sizeof(VCA_MOT_MOVE_DIS)))
        return VCA_MOT_ERR_PARAM;
    auto* rec = static_cast<VCA_MOT_MOVE_DIS*>(in);
    // The request must name the frame whose time the tracker currently holds, as imageId is
    // compared with that time.
    if (h.pointTracker == nullptr || h.thr.buildPyramid != 1 || h.framesProcessed == 0 ||
        rec->imageId != h.time.timeMs || !box_in_frame(h, *rec))
        return VCA_MOT_ERR_PARAM;
    const int32_t rc = MOT_cal_movedis(h.pointTracker, &h, rec);
    // The record is copied out even when the calculation fails, so callers must look at the return
    // code first. The pointer comparison avoids copying a record onto itself.
    if (out != nullptr && out != in)
        std::memcpy(out, rec, sizeof(*rec));
    return rc;
}

// The output is also an input here: the caller must supply a record whose track array is already
// set.
int32_t semantic_filter(VCA_MOT_HANDLE& h, void* in, int32_t inSize, void* out, int32_t outSize)
{
    if (inSize != static_cast<int32_t>(sizeof(VCA_MOT_SEMANTIC_MASK)) || out == nullptr ||
        outSize != static_cast<int32_t>(sizeof(VCA_MOT_OUTPUT)))
        return VCA_MOT_ERR_PARAM;
    const auto* mask = static_cast<const VCA_MOT_SEMANTIC_MASK*>(in);
    auto* output = static_cast<VCA_MOT_OUTPUT*>(out);
    if (mask->cells == nullptr || mask->cellsPerRow <= 0 || mask->rows <= 0 || output->track == nullptr)
        return VCA_MOT_ERR_PARAM;
    return MOT_semantic_filter(mask, &h, h.tracklets, output);
}

int32_t rank_tracklets(VCA_MOT_HANDLE& h, void* in, int32_t inSize)
{
    if (inSize != static_cast<int32_t>(sizeof(VCA_MOT_RANKING)))
        return VCA_MOT_ERR_PARAM;
    const auto* ranking = static_cast<const VCA_MOT_RANKING*>(in);
    if (ranking->trackIds == nullptr || ranking->positions == nullptr)
        return VCA_MOT_ERR_NULL;
    // The count must stay below maxTargets, so 64 targets allow at most 63 ranked ids.
    if (ranking->count < 0 || ranking->count >= h.maxTargets)
        return VCA_MOT_ERR_PARAM;
    // Positions count from 1, and one bad value refuses the whole ranking before the order is
    // touched.
    for (int32_t k = 0; k < ranking->count; ++k)
        if (ranking->positions[k] < 1 || ranking->positions[k] > h.maxTargets)
            return VCA_MOT_ERR_PARAM;
    return MOT_set_obj_ipt(ranking, &h, h.tracklets, h.order);
}

} // namespace

extern "C" int32_t VCA_MOT_SetConfig(VCA_MOT_HANDLE* handle, int32_t type, void* value, int32_t size)
{
    if (handle == nullptr || value == nullptr)
        return VCA_MOT_ERR_NULL;
    // The size must match the table exactly; a larger buffer is refused too. An unknown type is an
    // error here, whereas VCA_MOT_SubFunction accepts one and does nothing.
    for (const SetEntry& e : kSetTable) {
        if (e.type != type)
            continue;
        if (size != e.size)
            return VCA_MOT_ERR_PARAM;
        return e.handler(*handle, value);
    }
    return VCA_MOT_ERR_PARAM;
}

extern "C" int32_t VCA_MOT_SubFunction(VCA_MOT_HANDLE* handle, int32_t type, void* in, int32_t inSize, void* out,
                                       int32_t outSize)
{
    if (handle == nullptr)
        return VCA_MOT_ERR_NULL;
    // Reset is the one type that reads no input, so it alone may come with a null pointer.
    if (type != VCA_MOT_SUB_RESET && in == nullptr)
        return VCA_MOT_ERR_NULL;
    VCA_MOT_HANDLE& h = *handle;
    switch (type) {
    case VCA_MOT_SUB_RESET:
        return reset_all(h);
    case VCA_MOT_SUB_DROP_ID:
        if (inSize != 4)
            return VCA_MOT_ERR_PARAM;
        return drop_track_id(h, in);
    case VCA_MOT_SUB_SEMANTIC:
        return semantic_filter(h, in, inSize, out, outSize);
    case VCA_MOT_SUB_ORDER:
        return rank_tracklets(h, in, inSize);
    case VCA_MOT_SUB_MOVE_DIS:
        return move_distance(h, in, inSize, out, outSize);
    case VCA_MOT_SUB_PREBUILT:
        if (inSize != static_cast<int32_t>(sizeof(VCA_MOT_PREBUILT_IMG)))
            return VCA_MOT_ERR_PARAM;
        std::memcpy(&h.prebuilt, in, sizeof(VCA_MOT_PREBUILT_IMG));
        return VCA_MOT_OK;
    case VCA_MOT_SUB_CAMERA:
        if (inSize != static_cast<int32_t>(sizeof(VCA_MOT_CAMERA_MOTION)))
            return VCA_MOT_ERR_PARAM;
        std::memcpy(&h.camera, in, sizeof(VCA_MOT_CAMERA_MOTION));
        return VCA_MOT_OK;
    default:
        return VCA_MOT_OK;
    }
}
