// VEZHMS: sizing, creation, configuration and the per-frame call of a scene-analysis instance.
// The instance record and every sub-library are carved from the caller's one block.
#include <algorithm>
#include <cstring>

#include "hms_cfg.h"
#include "hms_combine.h"
#include "hms_index.h"
#include "hms_mot.h"
#include "hms_mot_ops.h"
#include <cstdio>
#include "hmsbgs.h"
#include "vezhms.h"
#include "hms_handle.h"

namespace {

constexpr uint32_t kAcceptedModes = 0xd6; // bit v set: mode v accepted (1, 2, 4, 6, 7)
constexpr int32_t kInstanceReserve = 3456;
constexpr int32_t kBgsRecords = 3584;
constexpr int32_t kPerTarget = 80;
constexpr int32_t kCombineRecords = 384;
constexpr uint32_t kBlobClassWord = 0x10000000u;
constexpr int32_t kBlobType = 3;
constexpr int32_t kBlobConfidence = 100;
constexpr int32_t kTrackerRecords = 384;
constexpr int32_t kNewTargetThreshold = 10;
constexpr uint32_t kThresholdKeys[] = {5, 6, 7, 8, 9, 10};

// Rounds up to the next multiple of 128: 130 becomes 256 and 256 stays. The mask works because 128
// is a power of two.
int64_t align128(int64_t v)
{
    return (v + 127) & ~int64_t{127};
}

// The range test comes first because a shift is defined just for counts below the word's width.
// Mode 6 finds bit 6 of 0xd6 set and passes; mode 3 finds a zero and is refused.
bool mode_accepted(uint32_t mode)
{
    return mode < 8 && ((kAcceptedModes >> mode) & 1u) != 0;
}

bool scene_accepted(uint32_t code)
{
    switch (code) {
    case HMS_SCENE_14030000:
    case HMS_SCENE_11120000:
    case HMS_SCENE_11110000:
    case HMS_SCENE_11130000:
    case HMS_SCENE_21110000:
    case HMS_SCENE_21120000:
    case HMS_SCENE_21130000:
    case HMS_SCENE_20200000:
    case HMS_SCENE_20300000:
        return true;
    default:
        return false;
    }
}

// Scene codes whose frames must have exactly the created size and a non-zero image word 0.
bool exact_size_scene(uint32_t code)
{
    return code == HMS_SCENE_14030000 || code == HMS_SCENE_11120000 || code == HMS_SCENE_11110000 ||
           code == HMS_SCENE_11130000;
}

bool bgs_format(int32_t format)
{
    return format == 5 || format == 0 || format == 2;
}

// The picture background subtraction runs on: reduced for scene code 0x14030000 unless the
// instance does nothing else.
void bgs_picture(const VEZHMS_CREATE_PARAM* p, int32_t* w, int32_t* h)
{
    if (p->sceneCode == HMS_SCENE_14030000 && p->mode != HMS_MODE_BGS) {
        VEZHMS_GetIMGSize(p->width, p->height, w, h);
    } else {
        *w = p->width;
        *h = p->height;
    }
}

// Sizing and creation both build the parameter here, so the memory asked for and the memory used
// rest on the same picture size and blob limit.
HMSBGS_CREATE_PARAM bgs_param(const VEZHMS_CREATE_PARAM* p)
{
    HMSBGS_CREATE_PARAM b{};
    b.kind = p->sceneCode == HMS_SCENE_14030000 ? 2 : 1;
    bgs_picture(p, &b.width, &b.height);
    b.format = p->format;
    b.rate = p->rate;
    b.maxBlobs = p->maxTargets;
    return b;
}

HMS_COMBINE_PARAM combine_param(const VEZHMS_CREATE_PARAM* p)
{
    HMS_COMBINE_PARAM c{};
    c.sceneCode = p->sceneCode;
    c.width = p->width;
    c.height = p->height;
    c.format = p->format;
    c.rate = p->rate;
    c.maxTargets = p->maxTargets;
    c.fusionMode = p->fusionMode;
    // Cleared for fusion mode 2 alone; mot_param derives its flag from the same test, so fusion
    // and tracker agree.
    c.addUnmatched = p->fusionMode != 2 ? 1 : 0;
    return c;
}

HMS_MOT_CREATE_PARAM mot_param(const VEZHMS_CREATE_PARAM* p)
{
    HMS_MOT_CREATE_PARAM m{};
    m.sceneCode = p->sceneCode;
    m.width = p->width;
    m.height = p->height;
    m.format = p->format;
    m.rate = p->rate;
    m.maxTargets = p->maxTargets;
    m.trackerByte = p->trackerByte;
    m.mode = p->fusionMode;
    m.flag = p->fusionMode != 2 ? 1 : 0;
    return m;
}

// Fusion output types as callers of mode 2 see them: person parts are pedestrians, plates vehicles.
uint32_t main_type_cvt(uint32_t type)
{
    if (type >= 4 && type <= 7) {
        return 1;
    }
    return type == 8 ? 2 : type;
}

// Path for HMS_MODE_COMBINE on its own: shield filter, fusion, then the type conversion. The
// tracker is not involved, so the ids are those the fusion gave.
int32_t run_combine(HMS_HANDLE* h, VCA_IMAGE* image, const HMS_PROC_PARAM* param, HMS_PROC_OUTPUT* out)
{
    // Targets whose centre lies in a shield region take no part in fusion.
    HMS_shield_area_filter(h->cfg.shields, h->cfg.gridW, h->cfg.gridH, param->lists, nullptr);
    auto* in = static_cast<HMS_COMBINE_INPUT*>(h->combineParam);
    // The record lives in the instance and is reused between frames, so it is cleared to keep old
    // lists and switches out of this one.
    std::memset(in, 0, sizeof(*in));
    in->word0 = param->fusionWord;
    for (int k = 0; k < HMS_MAX_CLASS_LISTS; ++k) {
        in->lists[k] = param->lists[k];
    }
    in->carried = param->carried;
    in->maskWidth = param->maskWidth;
    in->maskHeight = param->maskHeight;
    in->mask = param->mask;
    int32_t sizeFilter = 0;
    HMS_CFG_get_param(h->cfg.params, HMS_KEY_SIZE_FILTER, &sizeFilter);
    in->sizeFilter = sizeFilter;
    // Both switches are fixed at 0 in this path; run_tracker reads them from the configuration.
    in->preFilter = 0;
    in->blobSwitch = 0;
    const int32_t rc = VEZHMS_COMBINE_Process(static_cast<HMS_COMBINE_HANDLE*>(h->combine), 0, image, in,
                                              sizeof(HMS_COMBINE_INPUT), h->combineOut, sizeof(VCA_TARGET_LIST));
    if (rc != HMS_OK) {
        return rc;
    }
    for (int32_t k = 0; k < static_cast<int32_t>(h->combineOut->count); ++k) {
        h->combineOut->targets[k].type = main_type_cvt(h->combineOut->targets[k].type);
    }
    // Copies the list record, not the targets: out then points at the same target records as the
    // fusion result, so they are not the caller's own copy.
    out->targets = *h->combineOut;
    return HMS_OK;
}

// Restarts the sub-libraries named by h->mode, which is the mode of the latest frame call or,
// before one, of creation. A missing sub-library is skipped, or reported as HMS_ERR_NULL when
// requireSubLibraries is set. Subtraction goes first, and its failure leaves the tracker as it
// was.
int32_t restart(HMS_HANDLE* h, bool requireSubLibraries)
{
    if (h->mode & HMS_MODE_BGS) {
        if (h->bgs != nullptr) {
            const int32_t rc = VEZHMSBGS_SetConfig(h->bgs, 5, nullptr, 0);
            if (rc != HMS_OK) {
                return rc;
            }
        } else if (requireSubLibraries) {
            return HMS_ERR_NULL;
        }
    }
    if (h->mode & HMS_MODE_TRACK) {
        if (h->tracker != nullptr) {
            return VEZHMS_MOT_SetConfig(static_cast<HMS_MOT_HANDLE*>(h->tracker), HMS_MOT_SETCFG_RESTART);
        }
        if (requireSubLibraries) {
            return HMS_ERR_NULL;
        }
    }
    return HMS_OK;
}

// Three rules apply in turn: subtraction alone on scene 0x14030000 needs the size that subtraction
// was created with, the exact-size scenes need the created size, and the other scenes accept up to
// the created number of pixels.
int32_t check_frame_size(const HMS_HANDLE* h, const VCA_IMAGE* image, uint32_t mode)
{
    const int32_t w = image->width;
    const int32_t ht = image->height;
    if (mode == HMS_MODE_BGS && h->sceneCode == HMS_SCENE_14030000) {
        return w == h->bgsWidth && ht == h->bgsHeight ? HMS_OK : HMS_ERR_VALUE;
    }
    if (exact_size_scene(h->sceneCode)) {
        return w == h->width && ht == h->height ? HMS_OK : HMS_ERR_VALUE;
    }
    // The product alone counts here: an instance created for 1920 by 1080 also takes 1080 by 1920.
    // Two 32-bit sides cannot overflow the 64-bit product.
    const int64_t pixels = static_cast<int64_t>(w) * ht;
    if (pixels > HMS_MAX_PIXELS) {
        return HMS_ERR_FRAME_TOO_LARGE;
    }
    return pixels <= static_cast<int64_t>(h->width) * h->height ? HMS_OK : HMS_ERR_VALUE;
}

int32_t run_bgs(HMS_HANDLE* h, VCA_IMAGE* image, HMS_PROC_OUTPUT* out)
{
    const int32_t rc = VEZHMSBGS_Process(h->bgs, image, nullptr, nullptr, h->bgsResult, sizeof(HMSBGS_RESULT));
    if (rc != HMS_OK) {
        return rc;
    }
    // The mask is handed over by pointer, so its pixels stay with the subtraction result and are
    // not copied for the caller.
    out->fgMask = h->bgsResult->mask;
    out->maskWidth = h->bgsResult->maskWidth;
    out->maskHeight = h->bgsResult->maskHeight;
    VCA_TARGET* targets = h->blobList->targets;
    // The target array was allocated for maxTargets records, so a longer result is cut to that
    // number and the blobs past it are dropped.
    const uint32_t count = std::min<uint32_t>(h->bgsResult->count, h->maxTargets);
    for (uint32_t k = 0; k < count; ++k) {
        const HMSBGS_RESULT_ENTRY& e = h->bgsResult->entry[k];
        VCA_TARGET& t = targets[k];
        // Fields without a counterpart in the subtraction result stay zero; type, subType and
        // confidence are fixed values shared by the blobs.
        std::memset(&t, 0, sizeof(t));
        t.id = e.id;
        t.type = kBlobType;
        t.subType = kBlobClassWord; // the class word
        t.confidence = kBlobConfidence;
        t.x = e.x;
        t.y = e.y;
        t.w = e.w;
        t.h = e.h;
    }
    h->blobList->count = static_cast<int32_t>(count);
    out->blobTargets = *h->blobList;
    return rc;
}

// The tracker wrapper with its process parameter and lists, then the new-target thresholds.
int32_t create_tracker(HMS_HANDLE* h, const VEZHMS_CREATE_PARAM* param, TRK_COM_BUF* buf)
{
    const HMS_MOT_CREATE_PARAM m = mot_param(param);
    MEM_TAB mem{};
    // VEZHMS_GetMemSize made the same call with the same derived parameter, and so reserved the
    // room that is taken from the buffer below.
    int32_t rc = VEZHMS_MOT_GetMemSize(&m, &mem);
    if (rc != HMS_OK) {
        return rc;
    }
    auto* proc = static_cast<HMS_MOT_PROC_PARAM*>(HMS_COM_alloc_buffer(buf, sizeof(HMS_MOT_PROC_PARAM)));
    auto* list = static_cast<VCA_TARGET_LIST*>(HMS_COM_alloc_buffer(buf, sizeof(VCA_TARGET_LIST)));
    auto* targets = static_cast<VCA_TARGET*>(
        HMS_COM_alloc_buffer(buf, static_cast<int32_t>(sizeof(VCA_TARGET)) * param->maxTargets));
    void* spare = HMS_COM_alloc_buffer(buf, sizeof(VCA_TARGET_LIST));
    mem.base = HMS_COM_GPU_alloc_buffer(buf, static_cast<int32_t>(mem.size));
    if (proc == nullptr || list == nullptr || targets == nullptr || spare == nullptr || mem.base == nullptr) {
        return HMS_ERR_SIZE;
    }
    list->targets = targets;
    proc->list = list;
    HMS_MOT_HANDLE* mot = nullptr;
    if ((rc = VEZHMS_MOT_Create(&m, &mem, &mot)) != HMS_OK) {
        return rc;
    }
    h->tracker = mot;
    h->trackerParam = proc;
    // HMS_CFG_Create ran earlier in VEZHMS_Create, so the parameter table exists by now. A refused
    // key makes the whole creation fail.
    for (uint32_t key : kThresholdKeys) {
        if ((rc = HMS_CFG_set_param(h->cfg.params, key, kNewTargetThreshold)) != HMS_OK) {
            std::printf("HMS库新建目标检测阈值参数配置错误 0x%x\n", static_cast<unsigned>(rc));
            return rc;
        }
    }
    return HMS_OK;
}

// The result code is dropped: v starts at 0, so a lookup that writes nothing reads as 0.
int32_t param_value(const HMS_HANDLE* h, uint32_t key)
{
    int32_t v = 0;
    HMS_CFG_get_param(h->cfg.params, key, &v);
    return v;
}

// Ids times 10; part track ids follow the id (two- and three-wheelers number their boxes).
void number_parts(VCA_TARGET_LIST* out)
{
    for (uint32_t k = 0; k < out->count; ++k) {
        VCA_TARGET& t = out->targets[k];
        // The factor 10 makes room for a box number in the last digit. Id 12 becomes 120; a
        // wheeler's boxes get 121, 122 and so on, while the boxes of other types get 120.
        // Numbering starts again in each group, so the first face box and the first body box share
        // 121.
        t.id *= 10;
        auto* p = static_cast<HMS_TARGET_PARTS*>(t.part);
        if (p == nullptr) {
            continue;
        }
        const bool wheeler = t.type == HMS_TYPE_TWO_WHEELER || t.type == HMS_TYPE_THREE_WHEELER;
        for (HMS_PART_GROUP* g : {&p->face, &p->headShoulder, &p->body}) {
            // The loop is bounded by the array size as well, so a larger stated count cannot lead
            // past the box array.
            for (uint32_t j = 0; j < HMS_PART_GROUP_BOXES && j < g->count; ++j) {
                g->box[j].trackId = wheeler ? t.id + j + 1 : t.id;
            }
        }
    }
}

// Serves the modes that include the tracker. Track-only frames turn the caller's lists into the
// instance's own list and go straight to the tracker; the others pass through fusion first and
// have their ids and parts numbered afterwards.
int32_t run_tracker(HMS_HANDLE* h, VCA_IMAGE* image, HMS_PROC_PARAM* param, HMS_PROC_OUTPUT* out, uint32_t mode)
{
    auto* proc = static_cast<HMS_MOT_PROC_PARAM*>(h->trackerParam);
    auto* mot = static_cast<HMS_MOT_HANDLE*>(h->tracker);
    proc->outputValue = static_cast<uint32_t>(param_value(h, HMS_KEY_TRACKER_SHIELDS));
    proc->sensitivityValue = static_cast<uint32_t>(param_value(h, HMS_KEY_SENSITIVITY));
    HMS_shield_area_filter(h->cfg.shields, h->cfg.gridW, h->cfg.gridH, param->lists, nullptr);
    if (mode == HMS_MODE_TRACK) {
        // The list outlasts the frame, so the previous frame's targets are discarded before the
        // conversion.
        proc->list->count = 0;
        HMS_target_covert_hmsinput_to_comb(param, proc->list, h->maxTargets);
        return VEZHMS_MOT_Process(mot, h->cfg.params, image, proc, sizeof(*proc), &out->targets, sizeof(out->targets));
    }
    auto* in = static_cast<HMS_COMBINE_INPUT*>(h->combineParam);
    std::memset(in, 0, sizeof(*in));
    in->word0 = param->fusionWord;
    for (int k = 0; k < HMS_MAX_CLASS_LISTS; ++k) {
        in->lists[k] = param->lists[k];
    }
    in->carried = param->carried;
    in->maskWidth = param->maskWidth;
    in->maskHeight = param->maskHeight;
    in->mask = param->mask;
    in->sizeFilter = param_value(h, HMS_KEY_SIZE_FILTER);
    in->blobSwitch = param_value(h, HMS_KEY_BLOB_FILTER);
    // The pre-filter setting counts when the caller supplied a mask; without one it is forced to
    // 0.
    in->preFilter = param->mask == nullptr ? 0 : param_value(h, HMS_KEY_PREFILTER);
    int32_t rc = VEZHMS_COMBINE_Process(static_cast<HMS_COMBINE_HANDLE*>(h->combine), 0, image, in,
                                        sizeof(HMS_COMBINE_INPUT), h->combineOut, sizeof(VCA_TARGET_LIST));
    if (rc != HMS_OK) {
        return rc;
    }
    // A copy takes the fused list so that proc keeps pointing at the instance's own list, which a
    // later track-only frame fills.
    HMS_MOT_PROC_PARAM fused = *proc;
    fused.list = h->combineOut;
    rc = VEZHMS_MOT_Process(mot, h->cfg.params, image, &fused, sizeof(fused), &out->targets, sizeof(out->targets));
    if (rc != HMS_OK) {
        return rc;
    }
    // Must come before the index, whose entries then carry the multiplied ids. It changes the
    // output in place, so a second call would multiply them again.
    number_parts(&out->targets);
    if (h->sceneCode == HMS_SCENE_14030000 && h->index != nullptr) {
        HMS_INDEX_Process(static_cast<HMS_INDEX*>(h->index), out, image->dateTime, out);
    }
    return rc;
}

} // namespace

extern "C" {

// Divides both sides by 2, 4 or 8 according to the pixel count. 704 by 576 has 405504 pixels and
// becomes 352 by 288; 960 by 544 has exactly 522240 and becomes 240 by 136; 1920 by 1080 becomes
// 240 by 135.
int32_t VEZHMS_GetIMGSize(int32_t width, int32_t height, int32_t* outWidth, int32_t* outHeight)
{
    const int64_t pixels = static_cast<int64_t>(width) * height;
    int shift = 2;
    if (pixels > 522240) {
        shift = 3;
    } else if (pixels <= 518400) {
        shift = 1;
    }
    *outWidth = width >> shift;
    *outHeight = height >> shift;
    return HMS_OK;
}

// Validates the parameters and adds up what VEZHMS_Create will carve from the block: configuration
// and instance record, then index, subtraction, fusion and tracker as scene and mode require. A
// new allocation in creation needs its share added here too.
int32_t VEZHMS_GetMemSize(VEZHMS_CREATE_PARAM* param, MEM_TAB* tab)
{
    if (tab == nullptr || param == nullptr) {
        return HMS_ERR_NULL;
    }
    param->scratchByte = 0;
    if (param->rate < 1 || param->rate > 25 || param->maxTargets < 1 || param->maxTargets > 128 ||
        param->fusionMode < 1 || param->fusionMode > 3 || !mode_accepted(param->mode) ||
        !scene_accepted(param->sceneCode)) {
        return HMS_ERR_VALUE;
    }
    if (static_cast<int64_t>(param->width) * param->height > HMS_MAX_PIXELS) {
        return HMS_ERR_FRAME_TOO_LARGE;
    }
    if ((param->mode & HMS_MODE_BGS) && !bgs_format(param->format)) {
        return HMS_ERR_FORMAT;
    }
    int64_t size = align128(HMS_CFG_GetMemSize(HMS_CFG_GRID_W, HMS_CFG_GRID_H)) + kInstanceReserve;
    if (param->sceneCode == HMS_SCENE_14030000) {
        size += align128(HMS_INDEX_get_mem());
    }
    if (param->mode & HMS_MODE_BGS) {
        const HMSBGS_CREATE_PARAM b = bgs_param(param);
        HMSBGS_MEM mem{};
        const int32_t rc = VEZHMSBGS_GetMemSize(&b, &mem);
        if (rc != HMS_OK) {
            return rc;
        }
        size += kPerTarget * param->maxTargets + align128(mem.size) + kBgsRecords;
    }
    if (param->mode & HMS_MODE_COMBINE) {
        const HMS_COMBINE_PARAM c = combine_param(param);
        MEM_TAB mem{};
        const int32_t rc = VEZHMS_COMBINE_GetMemSize(&c, &mem);
        if (rc != HMS_OK) {
            return rc;
        }
        size += align128(mem.size) + kCombineRecords;
    }
    if (param->mode & HMS_MODE_TRACK) {
        const HMS_MOT_CREATE_PARAM m = mot_param(param);
        MEM_TAB mem{};
        const int32_t rc = VEZHMS_MOT_GetMemSize(&m, &mem);
        if (rc != HMS_OK) {
            return rc;
        }
        size += kPerTarget * param->maxTargets + align128(mem.size) + kTrackerRecords;
    }
#if UINTPTR_MAX != 0xFFFFFFFF
    size += 4096 + static_cast<int64_t>(sizeof(VCA_TARGET) - 68) * param->maxTargets; // wider pointers
#endif
    // Three entries are cleared though one is filled, so the caller must pass an array of at least
    // three.
    std::memset(tab, 0, 3 * sizeof(MEM_TAB));
    tab[0].size = static_cast<uint32_t>(size);
    tab[0].alignment = 128;
    tab[0].space = 15;
    tab[0].base = nullptr;
    return HMS_OK;
}

// Builds the instance inside tab[0].base, which the caller allocates with the size and alignment
// found by VEZHMS_GetMemSize. The handle is written at the very end, so a failed creation leaves
// it untouched; the block is not released here.
int32_t VEZHMS_Create(VEZHMS_CREATE_PARAM* param, MEM_TAB* tab, void** handle)
{
    if (handle == nullptr || tab == nullptr || param == nullptr || tab[0].base == nullptr) {
        return HMS_ERR_NULL;
    }
    // The low seven bits must be zero, which means an address that is a multiple of 128, as
    // tab[0].alignment asked.
    if ((reinterpret_cast<uintptr_t>(tab[0].base) & 127u) != 0) {
        return HMS_ERR_SIZE;
    }
    param->scratchByte = 0;
    if (param->rate < 1 || param->rate > 25) {
        return HMS_ERR_VALUE;
    }
    if (static_cast<int64_t>(param->width) * param->height > HMS_MAX_PIXELS) {
        return HMS_ERR_FRAME_TOO_LARGE;
    }
    if (!mode_accepted(param->mode) || !scene_accepted(param->sceneCode) || param->maxTargets < 1 ||
        param->maxTargets > 128) {
        return HMS_ERR_VALUE;
    }
    TRK_COM_BUF buf;
    // The records and sub-library blocks below come from this one buffer; creation answers a null
    // from it with HMS_ERR_SIZE.
    HMS_COM_buffer_init(&buf, tab[0].base, tab[0].size);
    auto* h = static_cast<HMS_HANDLE*>(HMS_COM_alloc_buffer(&buf, sizeof(HMS_HANDLE)));
    if (h == nullptr) {
        return HMS_ERR_SIZE;
    }
    h->mode = param->mode;
    h->createdMode = param->mode;
    h->sceneCode = param->sceneCode;
    h->width = static_cast<uint16_t>(param->width);
    h->height = static_cast<uint16_t>(param->height);
    h->maxTargets = param->maxTargets;
    // The configuration has to exist before create_tracker, which writes thresholds into it.
    int32_t rc = HMS_CFG_Create(&h->cfg, &buf, HMS_CFG_GRID_W, HMS_CFG_GRID_H);
    if (rc != HMS_OK) {
        return rc;
    }
    if (param->mode & HMS_MODE_BGS) {
        if (!bgs_format(param->format)) {
            return HMS_ERR_FORMAT;
        }
        HMSBGS_CREATE_PARAM b = bgs_param(param);
        // check_frame_size compares subtraction-only frames with this size. It is reduced by
        // VEZHMS_GetIMGSize when scene 0x14030000 is created with further modes, and full
        // otherwise.
        h->bgsWidth = b.width;
        h->bgsHeight = b.height;
        h->bgsFullSize = param->sceneCode == HMS_SCENE_14030000 && param->mode == HMS_MODE_BGS;
        HMSBGS_MEM mem{};
        if ((rc = VEZHMSBGS_GetMemSize(&b, &mem)) != HMS_OK) {
            return rc;
        }
        h->bgsResult = static_cast<HMSBGS_RESULT*>(HMS_COM_alloc_buffer(&buf, sizeof(HMSBGS_RESULT)));
        mem.base = HMS_COM_GPU_alloc_buffer(&buf, static_cast<int32_t>(mem.size));
        if (h->bgsResult == nullptr || mem.base == nullptr) {
            return HMS_ERR_SIZE;
        }
        if ((rc = VEZHMSBGS_Create(&b, &mem, &h->bgs)) != HMS_OK) {
            return rc;
        }
        h->blobList = static_cast<VCA_TARGET_LIST*>(HMS_COM_alloc_buffer(&buf, sizeof(VCA_TARGET_LIST)));
        auto* targets = static_cast<VCA_TARGET*>(
            HMS_COM_alloc_buffer(&buf, static_cast<int32_t>(sizeof(VCA_TARGET)) * param->maxTargets));
        if (h->blobList == nullptr || targets == nullptr) {
            return HMS_ERR_SIZE;
        }
        h->blobList->targets = targets;
    }
    if (param->mode & HMS_MODE_COMBINE) {
        const HMS_COMBINE_PARAM c = combine_param(param);
        MEM_TAB mem{};
        if ((rc = VEZHMS_COMBINE_GetMemSize(&c, &mem)) != HMS_OK) {
            return rc;
        }
        h->combineParam = HMS_COM_alloc_buffer(&buf, sizeof(HMS_COMBINE_INPUT));
        h->combineOut = static_cast<VCA_TARGET_LIST*>(HMS_COM_alloc_buffer(&buf, sizeof(VCA_TARGET_LIST)));
        mem.base = HMS_COM_GPU_alloc_buffer(&buf, static_cast<int32_t>(mem.size));
        if (h->combineParam == nullptr || h->combineOut == nullptr || mem.base == nullptr) {
            return HMS_ERR_SIZE;
        }
        HMS_COMBINE_HANDLE* combine = nullptr;
        if ((rc = VEZHMS_COMBINE_Create(&c, &mem, &combine)) != HMS_OK) {
            return rc;
        }
        h->combine = combine;
    }
    if (param->mode & HMS_MODE_TRACK) {
        if ((rc = create_tracker(h, param, &buf)) != HMS_OK) {
            return rc;
        }
    }
    // Depends on the scene and not on the mode, as in VEZHMS_GetMemSize; run_tracker feeds the
    // index after fusion and tracking.
    if (param->sceneCode == HMS_SCENE_14030000) {
        h->index = HMS_INDEX_create(&buf);
        if (h->index == nullptr) {
            return HMS_ERR_SIZE;
        }
    }
    *handle = h;
    return HMS_OK;
}

// Checks the request, then runs one path chosen by param->mode. The mode may differ from the
// created one as long as the sub-libraries it names exist.
int32_t VEZHMS_Process(void* handle, VCA_IMAGE* image, HMS_PROC_PARAM* param, int32_t paramSize, HMS_PROC_OUTPUT* out,
                       int32_t outSize)
{
    auto* h = static_cast<HMS_HANDLE*>(handle);
    if (h == nullptr || image == nullptr || param == nullptr || out == nullptr) {
        return HMS_ERR_NULL;
    }
    const uint32_t mode = param->mode;
    // Stored for restart, which picks the sub-libraries by this value.
    h->mode = mode;
    if (!mode_accepted(mode) || !scene_accepted(h->sceneCode)) {
        return HMS_ERR_VALUE;
    }
    param->flag = 0;
    // A mode whose sub-library the instance lacks has no records to fill.
    if ((mode & HMS_MODE_BGS) && h->bgs == nullptr) {
        return HMS_ERR_NULL;
    }
    if ((mode & HMS_MODE_COMBINE) && h->combine == nullptr) {
        return HMS_ERR_NULL;
    }
    if ((mode & HMS_MODE_TRACK) && h->tracker == nullptr) {
        return HMS_ERR_NULL;
    }
    if (mode & HMS_MODE_BGS) {
        if (!bgs_format(static_cast<int32_t>(image->format))) {
            return HMS_ERR_FORMAT;
        }
        if (image->luma == nullptr || image->chroma == nullptr || image->third == nullptr) {
            return HMS_ERR_NULL;
        }
    }
    int32_t rc = check_frame_size(h, image, mode);
    if (rc != HMS_OK) {
        return rc;
    }
    // An interleaved chroma row has width / 2 pairs of two bytes, so both pitches are held against
    // the same width.
    if (image->lumaPitch < image->width || image->chromaPitch < image->width) {
        return HMS_ERR_VALUE;
    }
    if (exact_size_scene(h->sceneCode) && image->kind == 0) {
        return HMS_ERR_VALUE;
    }
    // An exact match turns away a caller whose records are laid out at another size.
    if (paramSize != static_cast<int32_t>(sizeof(HMS_PROC_PARAM)) ||
        outSize != static_cast<int32_t>(sizeof(HMS_PROC_OUTPUT))) {
        return HMS_ERR_SIZE;
    }
    if (mode == HMS_MODE_BGS) {
        return run_bgs(h, image, out);
    }
    if (mode == HMS_MODE_COMBINE) {
        return run_combine(h, image, param, out);
    }
    // Tracking alone and the combined modes end here. Subtraction runs when the mode is exactly
    // HMS_MODE_BGS, so a combined mode gets its mask from param.
    return run_tracker(h, image, param, out, mode);
}

// Types that carry data demand a buffer of exactly the matching record's size; restoring the
// defaults and restarting ignore buffer and size.
int32_t VEZHMS_SetConfig(void* handle, int32_t type, void* buffer, int32_t size)
{
    auto* h = static_cast<HMS_HANDLE*>(handle);
    if (h == nullptr) {
        return HMS_ERR_NULL;
    }
    switch (type) {
    case HMS_CFG_TYPE_PARAM: {
        if (buffer == nullptr) {
            return HMS_ERR_NULL;
        }
        if (size != static_cast<int32_t>(sizeof(HMS_CFG_PARAM))) {
            return HMS_ERR_SIZE;
        }
        const auto* p = static_cast<const HMS_CFG_PARAM*>(buffer);
        return HMS_CFG_set_param(h->cfg.params, p->key, p->value);
    }
    case HMS_CFG_TYPE_PARAM_LIST:
        if (buffer == nullptr) {
            return HMS_ERR_NULL;
        }
        if (size != static_cast<int32_t>(sizeof(HMS_CFG_PARAM_LIST))) {
            return HMS_ERR_SIZE;
        }
        return HMS_CFG_set_param_list(h->cfg.params, static_cast<const HMS_CFG_PARAM_LIST*>(buffer));
    case HMS_CFG_TYPE_DEFAULTS:
        HMS_CFG_set_default_param(h->cfg.params);
        return HMS_OK;
    case HMS_CFG_TYPE_RESTART:
        // Lenient form: a sub-library the instance lacks is not an error, unlike in
        // VEZHMS_SubFunction.
        return restart(h, false);
    case HMS_CFG_TYPE_SHIELDS_SET: {
        if (buffer == nullptr) {
            return HMS_ERR_NULL;
        }
        if (size != static_cast<int32_t>(sizeof(VCA_SHIELD_LIST_8))) {
            return HMS_ERR_SIZE;
        }
        const auto* list = static_cast<const VCA_SHIELD_LIST_8*>(buffer);
        // The configuration is updated first and a refusal ends the call, so the tracker does not
        // receive regions that the configuration rejected.
        const int32_t rc = HMS_CFG_UpdateShieldRegion(&h->cfg, list);
        if (rc != HMS_OK || h->tracker == nullptr) {
            return rc; // without a tracker the regions are only stored
        }
        // The tracker scales its own copy to pixels; the caller's list stays as it was.
        VCA_SHIELD_LIST_8 copy{};
        // copy has room for eight regions, so a larger count is cut to 8. With fewer, the regions
        // past the count keep the zeros they were created with.
        copy.count = std::min<uint32_t>(list->count, 8);
        for (uint32_t k = 0; k < copy.count; ++k) {
            copy.region[k] = list->region[k];
        }
        return VCA_MOT_SetConfig(HMS_MOT_tracker(static_cast<HMS_MOT_HANDLE*>(h->tracker)), VCA_MOT_CFG_SHIELDS, &copy,
                                 sizeof(copy));
    }
    default:
        return HMS_ERR_VALUE;
    }
}

// The version can be asked for without an instance, so a null handle passes for that type; a
// buffer is required for every type.
int32_t VEZHMS_GetConfig(void* handle, int32_t type, void* buffer, int32_t size)
{
    auto* h = static_cast<HMS_HANDLE*>(handle);
    if (h == nullptr && type != HMS_CFG_TYPE_VERSION) {
        return HMS_ERR_NULL;
    }
    if (buffer == nullptr) {
        return HMS_ERR_NULL;
    }
    switch (type) {
    case HMS_CFG_TYPE_PARAM: {
        if (size != static_cast<int32_t>(sizeof(HMS_CFG_PARAM))) {
            return HMS_ERR_SIZE;
        }
        auto* p = static_cast<HMS_CFG_PARAM*>(buffer);
        // The record works both ways: the caller fills in key and receives value.
        return HMS_CFG_get_param(h->cfg.params, p->key, &p->value);
    }
    case HMS_CFG_TYPE_PARAM_LIST:
        if (size != static_cast<int32_t>(sizeof(HMS_CFG_PARAM_LIST))) {
            return HMS_ERR_SIZE;
        }
        HMS_CFG_get_param_list(h->cfg.params, static_cast<HMS_CFG_PARAM_LIST*>(buffer));
        return HMS_OK;
    case HMS_CFG_TYPE_SHIELDS_GET:
        if (size != static_cast<int32_t>(sizeof(VCA_SHIELD_LIST_8))) {
            return HMS_ERR_SIZE;
        }
        HMS_CFG_GetShieldRegion(&h->cfg, static_cast<VCA_SHIELD_LIST_8*>(buffer));
        return HMS_OK;
    case HMS_CFG_TYPE_VERSION:
        if (size != 4) {
            return HMS_ERR_SIZE;
        }
        *static_cast<uint32_t*>(buffer) = HMS_GetVersion();
        return HMS_OK;
    default:
        return HMS_ERR_VALUE;
    }
}

// Types 0 and 1 both restart, and here a sub-library that the current mode names but the instance
// lacks gives HMS_ERR_NULL. Other types do nothing and return HMS_OK.
int32_t VEZHMS_SubFunction(void* handle, int32_t type)
{
    auto* h = static_cast<HMS_HANDLE*>(handle);
    if (h == nullptr) {
        return HMS_ERR_NULL;
    }
    if (type == 0 || type == 1) {
        return restart(h, true);
    }
    return HMS_OK;
}

} // extern "C"
