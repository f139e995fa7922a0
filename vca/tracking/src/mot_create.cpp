// Sizing and building a tracker in the caller's memory: parameter checks, the memory table,
// and Create, which lays every piece out by the shared memory plan.
#include <cstdint>
#include <cstring>
#include <limits>

#include "mot_layout.h"
#include "mot_steps.h"

namespace {

// GetMemSize and Create run the same check_param and the same plan_layout, so the sizes one
// reports are the sizes the other demands. Create makes its checks before it writes any memory,
// then zeroes entry 0, places the handle in it and turns layout offsets into pointers. The
// handle's settings come first because the list and image helpers read them, and the visual
// trackers and the association solver are created last. Every piece lies in entry 0 except the
// scratch buffer, which is entry 1.
constexpr uint32_t kAlign = VCA_MOT_MEM_ALIGN;

// Checks shared by GetMemSize and Create; fills the preset block of the scene type.
int32_t check_param(const VCA_MOT_PARAM& param, MOT_PARAM_THR* thr)
{
    // The first failing check decides the code, so a bad target count is reported before a bad
    // frame size.
    if (param.maxTargets <= 0 || param.maxTargets > VCA_MOT_MAX_TARGETS)
        return VCA_MOT_ERR_PARAM;
    if (param.pairRule != 0 && param.pairRule != 1)
        return VCA_MOT_ERR_PARAM;
    *thr = MOT_PARAM_THR{};
    // The block is zeroed first so that a field the preset call leaves alone still has a defined
    // value. Create stores the same 5 as the handle's sensitivity, so the two must change
    // together.
    const int32_t rc = MOT_set_param_thr(param.sceneType, 5, thr);
    if (rc != VCA_MOT_OK)
        return rc;
    // Both sides must be positive before the area test below: cast to uint64_t, two negative sides
    // could wrap to a small product and pass. A frame of 8192 x 8192 is exactly 1 << 26 pixels and
    // is still accepted.
    if (param.width <= 0 || param.height <= 0)
        return VCA_MOT_ERR_SIZE;
    if (param.rate > 100)
        return VCA_MOT_ERR_RATE;
    // Frames whose images could not be sized in a 32-bit table.
    if (static_cast<uint64_t>(param.width) * static_cast<uint64_t>(param.height) > (1u << 26))
        return VCA_MOT_ERR_SIZE;
    return VCA_MOT_OK;
}

// A negative offset marks a piece the layout left out and becomes a null pointer, which users of
// optional pieces test for.
template <typename T>
T* piece(uint8_t* base, int64_t offset)
{
    return offset < 0 ? nullptr : reinterpret_cast<T*>(base + offset);
}

// group[i] belongs to classCode[i]: code 32 is alone in group 0, while 112 and 64 share group 1.
void set_default_labels(VCA_MOT_LABEL_CFG& label)
{
    label = VCA_MOT_LABEL_CFG{};
    label.classCode[0] = 32;
    label.classCode[1] = 112;
    label.classCode[2] = 64;
    label.classCount = 3;
    label.group[0] = 0;
    label.group[1] = 1;
    label.group[2] = 1;
    label.groupCount = 2;
    label.groupsGiven = 1;
}

// Links the lists, tracklets and working list into their pieces.
void MOT_inner_list_create(VCA_MOT_HANDLE& h, uint8_t* base, const mot::Layout& l)
{
    const int32_t n = h.maxTargets;
    h.history = piece<MOT_DET_HISTORY>(base, l.historyHeaders);
    for (int32_t k = 0; k < h.thr.historyLists && k < 5; ++k)
        h.history[k].entry = piece<MOT_HISTORY_DET>(base, l.historyEntries[k]);
    h.order = piece<int32_t>(base, l.order);
    // The processing order starts as the identity, so it is a valid permutation of the slots from
    // the first frame.
    for (int32_t i = 0; i < n; ++i)
        h.order[i] = i;
    h.tracklets = piece<MOT_TRACKLET>(base, l.tracklets);
    auto* parts = piece<VCA_MOT_DET_PART>(base, l.parts);
    auto* traj = piece<MOT_TRAJ_POINT>(base, l.traj);
    auto* partDescriptors = piece<float>(base, l.partDescriptors);
    for (int32_t i = 0; i < n; ++i) {
        MOT_TRACKLET& t = h.tracklets[i];
        // Each tracklet owns a fixed slice of the shared part and trajectory blocks.
        // MOT_reset_tracklet carries these pointers across its memset, so they are linked once
        // here.
        t.parts = parts + static_cast<size_t>(i) * VCA_MOT_MAX_PARTS;
        t.traj = traj + static_cast<size_t>(i) * h.thr.historyLength;
        // Zeroed memory would read as a link to detection 0, hence the explicit -1.
        t.matchedDet = -1;
        t.keptDet = -1;
        // When the layout has no part descriptors the loop does not run and the pointers stay null
        // from the memset in Create.
        for (int32_t k = 0; partDescriptors != nullptr && k < VCA_MOT_MAX_PARTS; ++k)
            t.parts[k].descriptor =
                partDescriptors + (static_cast<size_t>(i) * VCA_MOT_MAX_PARTS + k) * VCA_MOT_DESCRIPTOR_FLOATS;
    }
    h.dets.det = piece<VCA_MOT_DET>(base, l.detCopies);
    h.dets.flow = piece<MOT_DET_FLOW>(base, l.detFlow);
    h.dets.detToTracklet = piece<int32_t>(base, l.detToTracklet);
    h.dets.origin = piece<int32_t>(base, l.origin);
    for (int32_t i = 0; i < n; ++i)
        h.dets.detToTracklet[i] = -1, h.dets.origin[i] = -1;
    h.descSlots = piece<float>(base, l.descSlots);
    h.descLength = piece<int32_t>(base, l.descLength);
    h.descType = piece<int32_t>(base, l.descType);
    h.descSlotCount = l.descSlotCount;
    h.partDescriptors = piece<uint8_t>(base, l.partDescriptors);
}

void MOT_inner_img_create(VCA_MOT_HANDLE& h, uint8_t* base, const mot::Layout& l)
{
    MOT_INNER_IMG& img = h.img;
    img.width = h.width;
    img.height = h.height;
    img.lumaOwn = piece<uint8_t>(base, l.lumaOwn);
    img.colour = piece<uint8_t>(base, l.colour);
    img.colourPrevOwn = piece<uint8_t>(base, l.colourPrev);
    img.lumaPrevOwn = piece<uint8_t>(base, l.lumaPrev);
    // Without a pyramid every level keeps width 0 and null pointers from the zeroed memory.
    if (h.thr.buildPyramid != 1)
        return;
    for (int k = 0; k < MOT_PYR_LEVELS; ++k) {
        MOT_PYR_LEVEL& level = img.pyr[k];
        level.width = mot::pyramid_side(h.width, h.height, k);
        // Width 0 marks the end of the usable levels, and MOT_cal_movedis stops its loop on it.
        if (level.width == 0)
            break;
        level.height = h.height >> k;
        // Level 0 of the current pyramid is the luma copy itself, so writing one changes the
        // other.
        level.curOwn = k == 0 ? img.lumaOwn : piece<uint8_t>(base, l.pyrCur[k]);
        level.prevOwn = piece<uint8_t>(base, l.pyrPrev[k]);
    }
}

} // namespace

extern "C" uint32_t VCA_MOT_GetVersion(void)
{
    return VCA_MOT_VERSION;
}
// Succeeds without writing through its pointers, so the caller's buffers stay as they were.
// CreateModel and GetConfig behave the same way.
extern "C" int32_t VCA_MOT_GetModelSize(void*, void*)
{
    return VCA_MOT_OK;
}
extern "C" int32_t VCA_MOT_CreateModel(void*, void*, void*)
{
    return VCA_MOT_OK;
}
extern "C" int32_t VCA_MOT_GetConfig(void*, int32_t, void*, int32_t)
{
    return VCA_MOT_OK;
}

extern "C" int32_t VCA_MOT_GetMemSize(const VCA_MOT_PARAM* param, VCA_MOT_MEM_TAB* tab)
{
    if (param == nullptr || tab == nullptr)
        return VCA_MOT_ERR_NULL;
    MOT_PARAM_THR thr;
    const int32_t rc = check_param(*param, &thr);
    if (rc != VCA_MOT_OK)
        return rc;
    const mot::Layout l = mot::plan_layout(*param, thr);
    // The table holds 32-bit sizes, so a larger plan is refused here instead of being cut short by
    // the cast below.
    if (l.entry0 > std::numeric_limits<uint32_t>::max())
        return VCA_MOT_ERR_SIZE;
    tab->entry[0] = VCA_MOT_MEM_ENTRY{static_cast<uint32_t>(l.entry0), kAlign, nullptr};
    tab->entry[1] = VCA_MOT_MEM_ENTRY{l.entry1, kAlign, nullptr};
    tab->entry[2] = VCA_MOT_MEM_ENTRY{0, kAlign, nullptr};
    return VCA_MOT_OK;
}

extern "C" int32_t VCA_MOT_Create(const VCA_MOT_PARAM* param, VCA_MOT_MEM_TAB* tab, VCA_MOT_HANDLE** handle)
{
    if (param == nullptr || tab == nullptr || handle == nullptr)
        return VCA_MOT_ERR_NULL;
    MOT_PARAM_THR thr;
    int32_t rc = check_param(*param, &thr);
    if (rc != VCA_MOT_OK)
        return rc;
    const VCA_MOT_MEM_ENTRY& e0 = tab->entry[0];
    const VCA_MOT_MEM_ENTRY& e1 = tab->entry[1];
    if (e0.base == nullptr)
        return VCA_MOT_ERR_NULL;
    // A null second buffer gives remainder 0 and passes here. It is refused further down, and only
    // if the plan needs entry 1.
    if (reinterpret_cast<uintptr_t>(e0.base) % kAlign != 0 || reinterpret_cast<uintptr_t>(e1.base) % kAlign != 0)
        return VCA_MOT_ERR_ALIGN;
    const mot::Layout l = mot::plan_layout(*param, thr);
    if (e0.size < l.entry0)
        return VCA_MOT_ERR_MEMORY;
    if (l.entry1 > 0 && e1.base == nullptr)
        return VCA_MOT_ERR_NULL;
    if (l.entry1 > 0 && e1.size < l.entry1)
        return VCA_MOT_ERR_MEMORY;

    auto* base = static_cast<uint8_t*>(e0.base);
    // Later steps rely on this zeroing for null pointers, empty counts and free tracklets (state
    // 0).
    std::memset(base, 0, l.entry0);
    // The handle is handed out before the last two creation steps, so success is told by the
    // return code and not by a non-null pointer.
    auto* h = piece<VCA_MOT_HANDLE>(base, l.handle);
    *handle = h;
    uint8_t* work = base + l.work;
    // The second member is the last usable byte, not one past it. Steps that use this pool rewind
    // its cursor before they allocate.
    h->work = MOT_MEM_POOL{work, work + MOT_WORK_BYTES - 1, work};
    set_default_labels(h->label);
    h->class2CatchAll = 0;
    h->maxTargets = param->maxTargets;
    h->width = param->width;
    h->height = param->height;
    h->sceneType = param->sceneType;
    h->mode = param->mode;
    h->sensitivity = 5;
    // A negative row means no reference, and MOT_scene_parse measures no camera shift until one is
    // set.
    h->referenceRow = -1;
    h->outputFlag = 1;
    h->signLabelCounter = MOT_LABEL_LIMIT;
    h->lightFlow = 0;
    h->pairRule = static_cast<uint8_t>(param->pairRule);
    h->pairKeep = 0;
    h->thr = thr;
    // Both helpers read maxTargets, width, height and thr from the handle, so those must be stored
    // before this point.
    MOT_inner_list_create(*h, base, l);
    MOT_inner_img_create(*h, base, l);
    h->pointTrackerMem = piece<uint8_t>(base, l.pointTracker);
    h->corrTrackerMem = piece<uint8_t>(base, l.corrTracker);
    h->scratch = l.entry1 > 0 ? static_cast<uint8_t*>(e1.base) : nullptr;
    h->scratchSize = l.entry1;
    // This call is given nothing but the handle, so the tracker memory and scratch fields above
    // are filled first.
    rc = MOT_create_visual_trackers(h);
    if (rc != VCA_MOT_OK)
        return rc;
    uint8_t* solver = base + l.solver;
    // The pool record is local and ends with this call, while the solver bytes it describes stay
    // in entry 0.
    MOT_MEM_POOL solverPool{solver, solver + MOT_asso_bytes_for(MOT_ASSO_MAX_SIDE) - 1, solver};
    return MOT_ASSO_Create(param, &solverPool, &h->solver);
}
