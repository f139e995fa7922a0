// The core's memory plan, creation from the caller's table and the clearing of all tracks.
#include "fd_mot_internal.h"
#include "fd_mot_subtrackers.h"

using namespace fdmot;

namespace {

// Sizes and builds a tracker inside memory that the caller owns. VCA_MOT_GetMemSize checks the
// parameters and reports the blocks needed, the caller supplies them, and VCA_MOT_Create cuts the
// handle, lists, images, subtrackers and solver out of the persistent one. The size functions and
// the carving functions are pairs: a buffer added to one side needs the same size and condition on
// the other. VCA_MOT_SubFunction later empties the tracks without touching this layout.
constexpr uint32_t kAppearanceFloats = 512;

// The order of the tests decides which error is reported when several values are bad. The
// thresholds are filled only to learn whether the scene type is known, then discarded.
uint32_t checkParam(const FD_MOT_PARAM* p)
{
    if (p == nullptr)
        return FD_MOT_ERR_NULL;
    if (p->maxObjects <= 0)
        return FD_MOT_ERR_VALUE;
    if (p->fifth > 100)
        return FD_MOT_ERR_FIFTH;
    if (p->width <= 0 || p->height <= 0)
        return FD_MOT_ERR_FRAME;
    FD_MOT_THRESHOLDS thr;
    return MOT_set_param_thr(&thr, p->sceneType);
}

// Inner lists, in carving order: the candidate ring, the order array, the tracklets, their
// histories, the accepted detections, the detection-to-track and link arrays, and with the
// appearance flag four appearance buffers.
uint64_t MOT_inner_list_memsize(const FD_MOT_PARAM& p, const FD_MOT_THRESHOLDS& thr)
{
    // Widened before the multiplications below, so that large object counts do not overflow 32
    // bits.
    const uint64_t M = static_cast<uint64_t>(p.maxObjects);
    // Each ring slot is carved separately, so the rounding to 128 is applied per slot and not to
    // the total.
    uint64_t bytes = FD_MOT_RING * uint64_t{round128(M * sizeof(FD_MOT_CANDIDATE))};
    bytes += round128(M * 4) + round128(M * sizeof(FD_MOT_TRACKLET));
    bytes += round128(M * FD_MOT_HISTORY * sizeof(FD_MOT_HISTORY_REC));
    bytes += round128(M * sizeof(FD_MOT_DET)) + 2 * uint64_t{round128(M * 4)};
    if (thr.appearance != 0)
        bytes += 4 * uint64_t{round128(M * kAppearanceFloats * sizeof(float))};
    return bytes;
}

// Pyramid levels 1 to 4 of frames at least 60, 120, 240 and 480 pixels on both sides.
int pyramidLevels(const FD_MOT_PARAM& p)
{
    // A frame of 640 x 360 passes 60, 120 and 240 but not 480, so it gets three levels.
    int levels = 0;
    for (int side = 60; levels < 4 && p.width >= side && p.height >= side; side *= 2)
        ++levels;
    return levels;
}

// Inner images: the current and previous grey frame unless skipped, the current and
// previous colour frame, and two images per pyramid level.
uint64_t MOT_inner_img_memsize(const FD_MOT_PARAM& p, const FD_MOT_THRESHOLDS& thr)
{
    const uint64_t pixels = static_cast<uint64_t>(p.width) * p.height;
    uint64_t bytes = 0;
    if (thr.skipGrey == 0)
        bytes += 2 * uint64_t{round128(pixels)};
    if (thr.colourImages != 0)
        bytes += 2 * uint64_t{round128(pixels * 3)};
    // Both sides are halved per level and rounded down. For 640 x 360, level 1 takes 320 * 180 =
    // 57600 bytes per image.
    if (thr.pyramidImages != 0)
        for (int l = 1; l <= pyramidLevels(p); ++l)
            bytes +=
                2 * uint64_t{round128((static_cast<uint64_t>(p.width) >> l) * (static_cast<uint64_t>(p.height) >> l))};
    return bytes;
}

// The persistent total is kept in 64 bits, so that one too large for a 32-bit table entry can be
// recognised instead of wrapping.
struct Plan {
    uint64_t persistent = 0;
    uint32_t scratch = 0;
};

uint32_t plan(const FD_MOT_PARAM& p, const FD_MOT_THRESHOLDS& thr, Plan& out)
{
    uint32_t subPersistent = 0, subScratch = 0;
    if (const uint32_t rc = FD_MOT_subtracker_mem(&p, &thr, &subPersistent, &subScratch); rc != 1)
        return rc;
    VEZ_TRACK_MEM_TAB solver;
    MOT_ASSO_GetMemSize(&p, &solver);
    const uint64_t pixels = static_cast<uint64_t>(p.width) * p.height;
    // Must cover each carve made in VCA_MOT_Create. The two pixel blocks are the detection mask
    // and the shield mask.
    out.persistent = round128(sizeof(FD_MOT_HANDLE)) + FD_MOT_SCRATCH_BYTES + 2 * uint64_t{round128(pixels)} +
                     MOT_inner_list_memsize(p, thr) + MOT_inner_img_memsize(p, thr) + subPersistent +
                     solver.entry[0].size;
    // The larger need is taken, not the sum, so subtrackers and solver share this block and must
    // not hold data in it at the same time.
    out.scratch = std::max(subScratch, solver.entry[1].size);
    return out.persistent > UINT32_MAX ? FD_MOT_ERR_FRAME : 1;
}

// Cuts the next block, aligned to 128 bytes, and callers treat null as out of memory. The cast
// loses nothing, because VCA_MOT_Create runs the plan first and that refuses totals above
// UINT32_MAX.
template <typename T>
T* carve(FD_MOT_REGION& r, uint64_t bytes)
{
    return static_cast<T*>(MOT_alloc_buf(&r, static_cast<uint32_t>(bytes), 128, 0));
}

bool aligned(const void* p)
{
    return (reinterpret_cast<uintptr_t>(p) & 127u) == 0;
}

// Carves in the order that MOT_inner_list_memsize adds up. It reads f.thr for the appearance flag,
// so the thresholds must be set before.
uint32_t carveLists(FD_MOT_FIELDS& f, FD_MOT_REGION& r, const FD_MOT_PARAM& p)
{
    const int32_t M = p.maxObjects;
    for (FD_MOT_RING_SLOT& slot : f.ring)
        if ((slot.cand = carve<FD_MOT_CANDIDATE>(r, uint64_t{sizeof(FD_MOT_CANDIDATE)} * M)) == nullptr)
            return FD_MOT_ERR_MEMORY;
    f.order = carve<int32_t>(r, uint64_t{4} * M);
    f.tracklet = carve<FD_MOT_TRACKLET>(r, uint64_t{sizeof(FD_MOT_TRACKLET)} * M);
    // One block serves all tracks. Track i owns the FD_MOT_HISTORY records from i * FD_MOT_HISTORY
    // on.
    auto* history = carve<FD_MOT_HISTORY_REC>(r, uint64_t{sizeof(FD_MOT_HISTORY_REC)} * FD_MOT_HISTORY * M);
    f.accepted = carve<FD_MOT_DET>(r, uint64_t{sizeof(FD_MOT_DET)} * M);
    f.detTrack = carve<int32_t>(r, uint64_t{4} * M);
    f.detLink = carve<int32_t>(r, uint64_t{4} * M);
    if (f.order == nullptr || f.tracklet == nullptr || history == nullptr || f.accepted == nullptr ||
        f.detTrack == nullptr || f.detLink == nullptr)
        return FD_MOT_ERR_MEMORY;
    for (int32_t i = 0; i < M; ++i) {
        f.tracklet[i].history = history + i * FD_MOT_HISTORY;
        f.order[i] = i;
        // Zero is a valid index, so having no track or no link is marked by -1.
        f.detTrack[i] = -1;
        f.detLink[i] = -1;
    }
    if (f.thr.appearance != 0)
        for (int k = 0; k < 4; ++k)
            if ((f.appearanceBuf[k] = carve<float>(r, uint64_t{kAppearanceFloats} * sizeof(float) * M)) == nullptr)
                return FD_MOT_ERR_MEMORY;
    return 1;
}

// Uses the same flags as MOT_inner_img_memsize. Images that are switched off are not carved and
// their pointers are not assigned here.
uint32_t carveImages(FD_MOT_FIELDS& f, FD_MOT_REGION& r, const FD_MOT_PARAM& p)
{
    const uint64_t pixels = static_cast<uint64_t>(p.width) * p.height;
    if (f.thr.skipGrey == 0 &&
        ((f.greyCur = carve<uint8_t>(r, pixels)) == nullptr || (f.greyPrev = carve<uint8_t>(r, pixels)) == nullptr))
        return FD_MOT_ERR_MEMORY;
    if (f.thr.colourImages != 0 && ((f.colourCur = carve<uint8_t>(r, pixels * 3)) == nullptr ||
                                    (f.colourPrev = carve<uint8_t>(r, pixels * 3)) == nullptr))
        return FD_MOT_ERR_MEMORY;
    if (f.thr.pyramidImages != 0)
        for (int l = 1; l <= pyramidLevels(p); ++l) {
            const uint64_t bytes = (static_cast<uint64_t>(p.width) >> l) * (static_cast<uint64_t>(p.height) >> l);
            if ((f.pyramid[0][l - 1] = carve<uint8_t>(r, bytes)) == nullptr ||
                (f.pyramid[1][l - 1] = carve<uint8_t>(r, bytes)) == nullptr)
                return FD_MOT_ERR_MEMORY;
        }
    return 1;
}

// Label 32 has a group of its own, while 80 and 64 share group 1, so a track of one of these can
// be compared with a detection of the other.
void initialLabels(FD_MOT_LABEL_CFG& labels)
{
    labels = {};
    labels.label[0] = 32;
    labels.label[1] = 80;
    labels.label[2] = 64;
    labels.labelCount = 3;
    labels.group[0] = 0;
    labels.group[1] = 1;
    labels.group[2] = 1;
    labels.groupCount = 2;
    labels.groupsSet = 1;
}

} // namespace

extern "C" {

uint32_t VCA_MOT_GetVersion(void)
{
    return FD_MOT_VERSION;
}

uint32_t VCA_MOT_GetModelSize(void)
{
    return 1;
}

uint32_t VCA_MOT_CreateModel(void)
{
    return 1;
}

uint32_t MOT_log_out(void)
{
    return 1;
}

// The table is written only once all checks have passed, so an error leaves the caller's copy as
// it was.
uint32_t VCA_MOT_GetMemSize(const FD_MOT_PARAM* param, VEZ_TRACK_MEM_TAB* tab)
{
    if (param == nullptr || tab == nullptr)
        return FD_MOT_ERR_NULL;
    if (const uint32_t rc = checkParam(param); rc != 1)
        return rc;
    FD_MOT_THRESHOLDS thr;
    // The result can be ignored, since checkParam has just made the same call with this scene
    // type.
    MOT_set_param_thr(&thr, param->sceneType);
    Plan p;
    if (const uint32_t rc = plan(*param, thr, p); rc != 1)
        return rc;
    std::memset(tab, 0, sizeof *tab);
    tab->entry[0] = {static_cast<uint32_t>(p.persistent), 128, 3, 1, nullptr, 0};
    tab->entry[1] = {p.scratch, 128, 5, 0, nullptr, 0};
    tab->entry[2] = {0, 128, 4, 1, nullptr, 1};
    return 1;
}

// The handle lies inside the caller's persistent block, so that memory must outlive it. The output
// pointer is written only at the very end, and a failure on the way leaves it unchanged.
uint32_t VCA_MOT_Create(const FD_MOT_PARAM* param, VEZ_TRACK_MEM_TAB* tab, FD_MOT_HANDLE** handle)
{
    if (param == nullptr || tab == nullptr || handle == nullptr || tab->entry[0].base == nullptr)
        return FD_MOT_ERR_NULL;
    if (!aligned(tab->entry[0].base) || !aligned(tab->entry[1].base) || tab->entry[0].attribute != 1)
        return FD_MOT_ERR_ALIGN;
    VEZ_TRACK_MEM_TAB need;
    // Repeats the parameter checks and the total size limit before anything is carved.
    if (const uint32_t rc = VCA_MOT_GetMemSize(param, &need); rc != 1)
        return rc;
    auto* base = static_cast<uint8_t*>(tab->entry[0].base);
    // The region holds the start, the end and the position of the next carve, so the handle comes
    // first in the block.
    FD_MOT_REGION region{base, base + tab->entry[0].size, base};
    auto* h = carve<FD_MOT_HANDLE>(region, sizeof(FD_MOT_HANDLE));
    if (h == nullptr)
        return FD_MOT_ERR_MEMORY;
    FD_MOT_FIELDS& f = h->f;
    auto* scratchBase = carve<uint8_t>(region, FD_MOT_SCRATCH_BYTES);
    const uint64_t pixels = static_cast<uint64_t>(param->width) * param->height;
    f.detMask = carve<uint8_t>(region, pixels);
    f.shieldMask = carve<uint8_t>(region, pixels);
    if (scratchBase == nullptr || f.detMask == nullptr || f.shieldMask == nullptr)
        return FD_MOT_ERR_MEMORY;
    // This scratch region is part of the persistent block and is what resetScratch and scratch
    // work on. The caller's second block is kept apart, in scratchEntry.
    f.scratch = {scratchBase, scratchBase + FD_MOT_SCRATCH_BYTES, scratchBase};
    f.sceneType = param->sceneType;
    f.maxObjects = param->maxObjects;
    // Has to come before the lists, images and subtrackers, because their flags decide what is
    // carved.
    MOT_set_param_thr(&f.thr, param->sceneType);
    if (const uint32_t rc = carveLists(f, region, *param); rc != 1)
        return rc;
    if (const uint32_t rc = carveImages(f, region, *param); rc != 1)
        return rc;
    f.scratchEntry = static_cast<uint8_t*>(tab->entry[1].base);
    f.scratchEntrySize = tab->entry[1].size;
    f.createdW = f.currentW = f.maskW = param->width;
    f.createdH = f.currentH = f.maskH = param->height;
    f.sceneRefRow = -1;
    if (const uint32_t rc = FD_MOT_subtracker_create(h, param, &region); rc != 1)
        return rc;
    if (const uint32_t rc = MOT_ASSO_Create(param, &region, &f.solver); rc != 1)
        return rc;
    initialLabels(f.labels);
    // Starts with as many tracks as the slot tables and the fixed upper limit allow.
    f.trackNum = std::min(param->maxObjects, FD_MOT_MAX_OBJECTS);
    f.trackSensitivity = 5;
    // nextId adds one before it hands out a number, so the first special id after creation is
    // 10001.
    f.idCounterSpecial = 10000;
    *handle = h;
    return 1;
}

// Clearing is the one function offered. Labels, thresholds, rules and other settings stay in
// force.
uint32_t VCA_MOT_SubFunction(FD_MOT_HANDLE* h, int32_t type)
{
    if (h == nullptr)
        return FD_MOT_ERR_NULL;
    if (type != FD_MOT_SUB_CLEAR)
        return FD_MOT_ERR_VALUE;
    FD_MOT_FIELDS& f = F(h);
    f.idCounter = 0;
    f.idCounterSpecial = 0;
    // Every slot, not only those in use, so that a larger trackNum later finds none left over.
    for (int32_t i = 0; i < std::min(f.maxObjects, FD_MOT_MAX_OBJECTS); ++i)
        clearSlot(f.tracklet[i], f.thr.historyLength);
    // Setting the counts to zero is enough, because candidates are read only below their slot's
    // count.
    for (FD_MOT_RING_SLOT& slot : f.ring)
        slot.count = 0;
    // This also resets the frame counter, and MOT_tracklet_new links no candidates until it is
    // above 1 again.
    f.clock = {};
    return 1;
}

} // extern "C"
