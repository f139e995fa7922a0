// VEZHMS_COMBINE: sizing, creation and the frame of target fusion (class assignment, filters,
// pairing, blobs, count write-back), with the pre-filter and the blob step.
#include <algorithm>
#include <cstring>

#include "hms_combine_internal.h"
#include "hms_munkres.h"

namespace {

constexpr uint32_t kMaxTargetsLimit = 4096;
// These sizes and the allocations in Create belong together: GetMemSize adds them up and Create
// carves the same block. Larger records, more lists or more work memory need larger values here,
// or Create runs out and returns HMS_ERR_SIZE.
constexpr int64_t kPerTargetMem = 32800;
constexpr int64_t kFixedMem = 1311856;
constexpr int64_t kPerTargetWork = 6560;
constexpr int64_t kWorkExtra = 0x40020;

// Rounds up to a multiple of 16: 17 becomes 32, and 32 stays 32.
int64_t align16(int64_t v)
{
    return (v + 15) & ~int64_t{15};
}

// Shared by GetMemSize and Create, so both refuse the same frame sizes and formats. The rate and
// the target limit are checked in Create.
int32_t check_param(const HMS_COMBINE_PARAM* p)
{
    if (p->width < 1 || p->height < 1) {
        return HMS_ERR_FRAME_TOO_LARGE;
    }
    if (p->format != 0 && p->format != 5) {
        return HMS_ERR_FORMAT;
    }
    return HMS_OK;
}

// Class list of a target type; -1 for a type fusion ignores.
int32_t class_of(int32_t type)
{
    switch (type) {
    case HMS_TYPE_PEDESTRIAN:
    case HMS_TYPE_HUMAN:
        return HMS_CLASS_PED;
    case HMS_TYPE_HEAD_SHOULDER:
        return HMS_CLASS_HS;
    case HMS_TYPE_CLASS5:
        return HMS_CLASS_C5;
    case HMS_TYPE_FACE:
        return HMS_CLASS_FACE;
    case HMS_TYPE_VEHICLE:
        return HMS_CLASS_VEHICLE;
    case HMS_TYPE_PLATE:
        return HMS_CLASS_PLATE;
    case HMS_TYPE_BLOB:
        return HMS_CLASS_BLOB;
    case HMS_TYPE_TWO_WHEELER:
        return HMS_CLASS_2W;
    case HMS_TYPE_THREE_WHEELER:
        return HMS_CLASS_3W;
    default:
        return -1;
    }
}

// Bit c set: class c is fused for the scene code.
uint32_t classes_taken(uint32_t code)
{
    const uint32_t blob = 1u << HMS_CLASS_BLOB;
    switch (code) {
    case HMS_SCENE_11110000:
    case HMS_SCENE_21110000:
    case HMS_SCENE_20200000:
        return (1u << HMS_CLASS_PED) | (1u << HMS_CLASS_HS) | (1u << HMS_CLASS_C5) | (1u << HMS_CLASS_FACE) |
               (1u << HMS_CLASS_2W) | (1u << HMS_CLASS_3W) | blob;
    case HMS_SCENE_11120000:
    case HMS_SCENE_21120000:
        return (1u << HMS_CLASS_VEHICLE) | (1u << HMS_CLASS_PLATE) | blob;
    case HMS_SCENE_11130000:
    case HMS_SCENE_21130000:
    case HMS_SCENE_14030000:
    case HMS_SCENE_20300000:
        return (1u << HMS_CLASSES) - 1;
    default:
        return blob;
    }
}

// Guards every read of targets[0], which the class lookup of a list depends on.
bool usable(const VCA_TARGET_LIST* l)
{
    return l != nullptr && l->count > 0 && l->targets != nullptr;
}

// Files each input list under the class of its first target, so a list is expected to hold one
// kind of target. If two lists map to the same class, the later one replaces the earlier. Only the
// list header is copied: the records stay the caller's, and later filters change them in place.
void HMS_copy_trk_info(HMS_COMBINE_HANDLE* h, const HMS_COMBINE_INPUT* in)
{
    const VCA_TARGET_LIST* picked[HMS_CLASSES] = {};
    for (const VCA_TARGET_LIST* l : in->lists) {
        if (!usable(l)) {
            continue;
        }
        const int32_t c = class_of(l->targets[0].type);
        if (c >= 0) {
            picked[c] = l;
        }
    }
    const uint32_t taken = classes_taken(h->settings.sceneCode);
    for (int c = 0; c < HMS_CLASSES; ++c) {
        // Cleared first, so a class that is absent or not taken this frame does not keep last
        // frame's pointer and count.
        std::memset(&h->classes[c], 0, sizeof(VCA_TARGET_LIST));
        if (picked[c] != nullptr && (taken >> c) & 1u) {
            h->classes[c] = *picked[c];
        }
    }
}

// Writes the counts left after filtering back to the caller's lists, whose records were compacted
// in place. The class headers are copies, so l->count still holds the old number here and a list
// filtered down to nothing still passes the usable test and receives its 0.
void HMS_update_trk_info(const HMS_COMBINE_HANDLE* h, const HMS_COMBINE_INPUT* in)
{
    for (VCA_TARGET_LIST* l : in->lists) {
        if (!usable(l)) {
            continue;
        }
        const int32_t type = l->targets[0].type;
        if (type >= 1 && type <= 10) {
            l->count = h->classes[class_of(type)].count;
        }
    }
}

void HMS_TRK_combine_update_time(HMS_COMBINE_HANDLE* h, const VCA_IMAGE* image)
{
    HMS_COMBINE_FRAME& f = h->frame;
    f.frames += 1;
    f.word0 = image->kind;
    // Previous values are saved before the new ones overwrite them; swapping these lines would
    // make the difference always 0. The difference is unsigned, so a wrapped time stamp still
    // works: from 0xFFFFFFF0 to 0x10 gives 0x20.
    f.prevWord1 = f.word1;
    f.word1 = image->frameNum;
    f.prevFrameId = f.timeStamp;
    f.timeStamp = image->timeStamp;
    f.difference = f.timeStamp - f.prevFrameId;
    f.one = 1.0f;
}

// total is how many slots this frame may fill. It is capped at maxTargets because the list has no
// more records than that.
void clear_parts(VCA_TARGET_LIST* list, int64_t total, uint32_t maxTargets)
{
    const int64_t n = std::min<int64_t>(total, maxTargets);
    for (int64_t k = 0; k < n; ++k) {
        if (list->targets[k].part != nullptr) {
            std::memset(list->targets[k].part, 0, sizeof(HMS_TARGET_PARTS));
        }
    }
}

} // namespace

extern "C" {

int32_t VEZHMS_COMBINE_GetMemSize(const HMS_COMBINE_PARAM* param, MEM_TAB* mem)
{
    if (param == nullptr || mem == nullptr) {
        return HMS_ERR_NULL;
    }
    const int32_t rc = check_param(param);
    if (rc != HMS_OK) {
        return rc;
    }
    // Summed in 64 bits. For 100 targets the per-target and fixed parts give 3280000 + 1311856 =
    // 4591856 bytes, plus the aligned assignment memory.
    int64_t size = align16(HMS_MKS_MEM_SIZE) + param->maxTargets * kPerTargetMem + kFixedMem;
#if UINTPTR_MAX != 0xFFFFFFFF
    // Where pointers are not 32 bits wide, the records are larger. This adds the bytes beyond 68
    // for each record of the four output lists, plus 4096 bytes of slack.
    size += 4096 + static_cast<int64_t>(param->maxTargets) * 4 * static_cast<int64_t>(sizeof(VCA_TARGET) - 68);
#endif
    mem->size = static_cast<uint32_t>(size);
    mem->alignment = 16;
    // The caller allocates the block and sets base before Create, which refuses a null base.
    mem->base = nullptr;
    return HMS_OK;
}

// Builds the whole instance inside the caller's block: the handle first, then the output lists
// with their records and part blocks, then the work buffer. The block must therefore outlive the
// handle. *handle is written only on success.
int32_t VEZHMS_COMBINE_Create(const HMS_COMBINE_PARAM* param, MEM_TAB* mem, HMS_COMBINE_HANDLE** handle)
{
    if (param == nullptr || mem == nullptr || handle == nullptr || mem->base == nullptr) {
        return HMS_ERR_NULL;
    }
    if (mem->alignment != 16) {
        return HMS_ERR_SIZE;
    }
    int32_t rc = check_param(param);
    if (rc != HMS_OK) {
        return rc;
    }
    if (param->rate == 0 || param->maxTargets > kMaxTargetsLimit) {
        return HMS_ERR_VALUE;
    }
    TRK_COM_BUF buf;
    HMS_COM_buffer_init(&buf, mem->base, mem->size);
    auto* h = static_cast<HMS_COMBINE_HANDLE*>(TRK_COM_alloc_buffer(&buf, sizeof(HMS_COMBINE_HANDLE)));
    if (h == nullptr) {
        return HMS_ERR_SIZE;
    }
    h->settings.sceneCode = param->sceneCode;
    h->outputs = static_cast<VCA_TARGET_LIST**>(TRK_COM_alloc_buffer(&buf, 4 * sizeof(VCA_TARGET_LIST*)));
    if (h->outputs == nullptr) {
        return HMS_ERR_SIZE;
    }
    const uint32_t M = param->maxTargets;
    for (int k = 0; k < 4; ++k) {
        auto* list = static_cast<VCA_TARGET_LIST*>(TRK_COM_alloc_buffer(&buf, sizeof(VCA_TARGET_LIST)));
        auto* targets =
            static_cast<VCA_TARGET*>(TRK_COM_alloc_buffer(&buf, M * static_cast<uint32_t>(sizeof(VCA_TARGET))));
        // With maxTargets 0 an empty record array is accepted, so a null pointer counts as a
        // failure only when records were asked for.
        if (list == nullptr || (targets == nullptr && M > 0)) {
            return HMS_ERR_SIZE;
        }
        list->targets = targets;
        for (uint32_t s = 0; s < M; ++s) {
            // Each output record gets its part block once, here. The copy helpers keep these
            // pointers, so fusing a frame needs no new part memory for the output slots.
            targets[s].part = TRK_COM_alloc_buffer(&buf, sizeof(HMS_TARGET_PARTS));
            if (targets[s].part == nullptr) {
                return HMS_ERR_SIZE;
            }
        }
        h->outputs[k] = list;
    }
    // The work buffer grows with the target limit: at 4096 targets the per-target part is 26869760
    // bytes.
    const uint64_t workSize = M * kPerTargetWork + align16(HMS_MKS_MEM_SIZE) + kWorkExtra;
    auto* work = static_cast<uint8_t*>(TRK_COM_alloc_buffer_long(&buf, workSize));
    if (work == nullptr) {
        return HMS_ERR_SIZE;
    }
    HMS_COM_buffer_init(&h->work, work, static_cast<uint32_t>(workSize));
    h->settings.width = param->width;
    h->settings.height = param->height;
    h->settings.maxTargets = M;
    h->settings.fusionMode = param->fusionMode;
    h->settings.addUnmatched = param->addUnmatched;
    h->frame.word0 = static_cast<uint32_t>(param->rate);
    *handle = h;
    return HMS_OK;
}

// Keeps the boxes whose share of set mask cells is above the threshold, in their old order. The
// comparison is strict: with 0.1, a box of 100 cells needs 11 set cells, as 10 are not enough.
// Records past the new count keep their old contents.
int32_t HMS_TRK_blob_filter(VCA_TARGET_LIST* list, const void* unused, const uint8_t* mask, int32_t maskWidth,
                            float threshold, int32_t maskHeight, TRK_COM_BUF* work, uint32_t unused2)
{
    (void)unused;
    (void)unused2;
    if (list == nullptr || list->count <= 0 || list->targets == nullptr) {
        if (list != nullptr) {
            list->count = 0;
        }
        return HMS_OK;
    }
    // Allocations advance this copy and leave *work as it was, so the scratch memory is free again
    // on return and the next step starts from the same point.
    TRK_COM_BUF scratch = *work;
    const uint32_t n = static_cast<uint32_t>(list->count);
    auto* header = static_cast<VCA_TARGET_LIST*>(TRK_COM_alloc_buffer(&scratch, sizeof(VCA_TARGET_LIST)));
    auto* kept =
        static_cast<VCA_TARGET*>(TRK_COM_alloc_buffer(&scratch, n * static_cast<uint32_t>(sizeof(VCA_TARGET))));
    if (header == nullptr || kept == nullptr) {
        return HMS_ERR_SIZE;
    }
    for (uint32_t k = 0; k < n; ++k) {
        // The record copy moves part contents only when both sides have a part block. Without one
        // here, a survivor would lose its part data on the way back to its new slot.
        kept[k].part = TRK_COM_alloc_buffer(&scratch, sizeof(HMS_TARGET_PARTS));
        if (kept[k].part == nullptr) {
            return HMS_ERR_SIZE;
        }
    }
    int32_t count = 0;
    for (uint32_t k = 0; k < n; ++k) {
        if (HMS_COM_cal_rect_mask_ratio(&list->targets[k], mask, maskWidth, maskHeight) > threshold) {
            HMS_COMBINE_memcpy_obj_info(&kept[count++], &list->targets[k]);
        }
    }
    for (int32_t k = 0; k < count; ++k) {
        HMS_COMBINE_memcpy_obj_info(&list->targets[k], &kept[k]);
    }
    list->count = count;
    return HMS_OK;
}

// Filters eight of the nine classes against the mask and leaves blobs alone. An error stops at
// once, with the classes before it already filtered.
int32_t HMS_TRK_pre_filter_object_info(HMS_COMBINE_HANDLE* h, const HMS_COMBINE_INPUT* in)
{
    if (in->mask == nullptr) {
        return HMS_OK; // nothing to measure the boxes against
    }
    const int order[] = {HMS_CLASS_FACE,    HMS_CLASS_HS, HMS_CLASS_PED, HMS_CLASS_C5,
                         HMS_CLASS_VEHICLE, HMS_CLASS_2W, HMS_CLASS_3W,  HMS_CLASS_PLATE};
    for (int c : order) {
        // A vehicle needs more than 40 percent of its box set in the mask, other classes more than
        // 10 percent.
        const float threshold = c == HMS_CLASS_VEHICLE ? 0.4f : 0.1f;
        if (!usable(&h->classes[c])) {
            continue;
        }
        const int32_t rc = HMS_TRK_blob_filter(&h->classes[c], nullptr, in->mask, in->maskWidth, threshold,
                                               in->maskHeight, &h->work, 0);
        if (rc != HMS_OK) {
            return rc;
        }
    }
    return HMS_OK;
}

// Adds blobs that no target explains. A blob is dropped once the targets together cover more than
// 5 percent of it: two targets covering 3 percent each sum to 0.06 and drop it. Areas where
// targets overlap each other count more than once.
int32_t HMS_TRK_combine_target_and_blob_type3(VCA_TARGET_LIST* targets, const VCA_TARGET_LIST* blobs,
                                              VCA_TARGET_LIST* blobOut, uint32_t maxTargets, uint32_t sceneCode)
{
    if (!usable(blobs)) {
        blobOut->count = 0;
        return HMS_OK;
    }
    int32_t out = 0;
    for (int32_t b = 0; b < static_cast<int32_t>(blobs->count) && out < static_cast<int32_t>(maxTargets); ++b) {
        float sum = 0.0f;
        for (int32_t t = 0; t < static_cast<int32_t>(targets->count) && sum <= 0.05f; ++t) {
            sum += HMS_COM_cal_rect_blob_ratio(&blobs->targets[b], &targets->targets[t]);
        }
        if (sum > 0.05f) {
            continue;
        }
        std::memcpy(&blobOut->targets[out++], &blobs->targets[b], sizeof(VCA_TARGET));
    }
    blobOut->count = out;
    // Appending waits until all blobs are chosen. If blobs joined targets during the loop above,
    // an accepted blob would count as cover for the next one and could suppress it. A full target
    // list ends the loop, while blobOut keeps the whole selection.
    for (int32_t k = 0; k < out && static_cast<int32_t>(targets->count) < static_cast<int32_t>(maxTargets); ++k) {
        HMS_target_covert_obj_to_comb(&blobOut->targets[k], &targets->targets[targets->count], sceneCode);
        targets->count += 1;
    }
    return HMS_OK;
}

int32_t HMS_TRK_combine_target_and_blob(VCA_TARGET_LIST* targets, const VCA_TARGET_LIST* blobs,
                                        VCA_TARGET_LIST* blobOut, uint32_t maxTargets, uint32_t sceneCode)
{
    return HMS_TRK_combine_target_and_blob_type3(targets, blobs, blobOut, maxTargets, sceneCode);
}

// Appends without an overlap test until the list holds total records. Scene code 0 makes the
// conversion clear the part flags but leave the group counts.
int32_t HMS_TRK_combine_target_and_blob_type1(VCA_TARGET_LIST* list, const VCA_TARGET_LIST* second, uint32_t total)
{
    for (int32_t k = 0; usable(second) && k < static_cast<int32_t>(second->count) &&
                        static_cast<int32_t>(list->count) < static_cast<int32_t>(total);
         ++k) {
        HMS_target_covert_obj_to_comb(&second->targets[k], &list->targets[list->count], 0);
        list->count += 1;
    }
    return HMS_OK;
}

int32_t HMS_TRK_combine_target_and_blob_type2(VCA_TARGET_LIST* list, const VCA_TARGET_LIST* second, uint32_t total)
{
    return HMS_TRK_combine_target_and_blob_type1(list, second, total);
}

int32_t HMS_TRK_combine_process(HMS_COMBINE_HANDLE* h, int32_t blobSwitch)
{
    VCA_TARGET_LIST* cls = h->classes;
    const HMS_COMBINE_SETTINGS* s = &h->settings;
    const uint32_t M = s->maxTargets;
    VCA_TARGET_LIST* vehicleOut = h->outputs[HMS_OUT_VEHICLE];
    VCA_TARGET_LIST* human = h->outputs[HMS_OUT_HUMAN];
    VCA_TARGET_LIST* blobOut = h->outputs[HMS_OUT_BLOB];
    VCA_TARGET_LIST* targets = h->outputs[HMS_OUT_TARGET];

    // Duplicates go before pairing, so that one object detected twice does not take part in it
    // twice.
    int32_t rc = HMS_TRK_remove_inside_target(&cls[HMS_CLASS_FACE], &h->work);
    if (rc == HMS_OK) {
        rc = HMS_TRK_same_target_diff_class_unqiue(&cls[HMS_CLASS_2W], &cls[HMS_CLASS_3W], &h->work, 0.7f);
    }
    const int64_t persons = static_cast<int64_t>(cls[HMS_CLASS_PED].count) + cls[HMS_CLASS_HS].count +
                            cls[HMS_CLASS_C5].count + cls[HMS_CLASS_FACE].count + cls[HMS_CLASS_2W].count +
                            cls[HMS_CLASS_3W].count;
    if (rc == HMS_OK) {
        rc = HMS_TRK_same_target_diff_class_unqiue(&cls[HMS_CLASS_VEHICLE], &cls[HMS_CLASS_3W], &h->work, 0.7f);
    }
    if (rc != HMS_OK) {
        return rc;
    }
    // Output lists are reused from frame to frame, so counts and part blocks are reset before any
    // step appends to them.
    vehicleOut->count = human->count = targets->count = 0;
    clear_parts(targets, persons + cls[HMS_CLASS_VEHICLE].count, M);
    clear_parts(human, persons, M);
    clear_parts(vehicleOut, cls[HMS_CLASS_VEHICLE].count + (blobSwitch ? cls[HMS_CLASS_BLOB].count : 0), M);

    // Mode 2 pairs head-shoulders with faces and then adds pedestrians; modes 1 and 3 pair
    // pedestrians with head-shoulders and then add faces. The second call works on the human list
    // the first one filled. Any other mode skips person pairing.
    if (s->fusionMode == 2) {
        rc = HMS_TRK_combine_hesh_and_face(&cls[HMS_CLASS_HS], &cls[HMS_CLASS_FACE], s, &h->work, human);
        if (rc == HMS_OK) {
            rc = HMS_TRK_combine_ped_and_human(&cls[HMS_CLASS_PED], s, &h->work, human);
        }
    } else if (s->fusionMode == 1 || s->fusionMode == 3) {
        rc = HMS_TRK_combine_ped_and_hesh_gmot(&cls[HMS_CLASS_PED], &cls[HMS_CLASS_HS], s, &h->work, human);
        if (rc == HMS_OK) {
            rc = HMS_TRK_combine_face_and_human2(&cls[HMS_CLASS_FACE], s, &h->work, human);
        }
    }
    if (rc == HMS_OK) {
        rc = HMS_COM_formalize_human(human);
    }
    if (rc == HMS_OK) {
        rc = HMS_TRK_combine_twowheel_and_human_v2(&cls[HMS_CLASS_2W], s, &h->work, human);
    }
    if (rc == HMS_OK) {
        rc = HMS_TRK_combine_threewheel_and_human(&cls[HMS_CLASS_3W], s, &h->work, human);
    }
    if (rc == HMS_OK) {
        rc = HMS_TRK_combine_vehicle_and_plate(&cls[HMS_CLASS_VEHICLE], &cls[HMS_CLASS_PLATE], vehicleOut, s->width, 0,
                                               &h->work, M);
    }
    if (rc == HMS_OK) {
        // Joins the finished vehicle and human lists, so it has to follow every step that still
        // changes either of them.
        rc = HMS_TRK_combine_vehicle_and_human(vehicleOut, human, targets, &h->work, M);
    }
    if (rc != HMS_OK) {
        return rc;
    }
    if (blobSwitch) {
        // Blobs come last because they are compared with the complete target list. The step
        // returns HMS_OK on every path, so its result is not checked.
        HMS_TRK_combine_target_and_blob(targets, &cls[HMS_CLASS_BLOB], blobOut, M, s->sceneCode);
    }
    return HMS_OK;
}

int32_t VEZHMS_COMBINE_Process(HMS_COMBINE_HANDLE* handle, uint32_t unused, const VCA_IMAGE* image,
                               HMS_COMBINE_INPUT* in, int32_t inSize, VCA_TARGET_LIST* out, int32_t outSize)
{
    (void)unused;
    if (handle == nullptr || image == nullptr || in == nullptr || out == nullptr) {
        return HMS_ERR_NULL;
    }
    // The sizes must match exactly, which stops a caller built with a different structure layout.
    if (inSize != static_cast<int32_t>(sizeof(HMS_COMBINE_INPUT)) ||
        outSize != static_cast<int32_t>(sizeof(VCA_TARGET_LIST))) {
        return HMS_ERR_SIZE;
    }
    if (image->width == 0 || image->height == 0) {
        return HMS_ERR_FRAME_TOO_LARGE;
    }
    HMS_COMBINE_HANDLE* h = handle;
    h->settings.sizeFilterWord = in->sizeFilterWord;
    // Runs before the list checks, so a frame refused below has still advanced the frame counter
    // and time stamps.
    HMS_TRK_combine_update_time(h, image);
    // Every count is checked before any list is touched.
    for (VCA_TARGET_LIST* l : in->lists) {
        // The cast turns a negative count into a huge one, so a single comparison refuses both: -1
        // becomes 4294967295.
        if (l != nullptr && static_cast<uint32_t>(l->count) > HMS_MAX_LIST) {
            return HMS_ERR_VALUE;
        }
    }
    for (VCA_TARGET_LIST* l : in->lists) {
        if (l != nullptr) {
            // Must come before the class copy, which takes over each list's count as it stands.
            VEZHMS_TRK_check_obj_list(l);
        }
    }
    HMS_copy_trk_info(h, in);
    const int32_t W = h->settings.width;
    const int32_t H = h->settings.height;
    // Filters run only for scene codes whose top four bits equal 1; other codes go straight to
    // fusion.
    if ((h->settings.sceneCode >> 28) == 1) {
        int32_t rc = HMS_OK;
        if (in->preFilter) {
            rc = HMS_TRK_pre_filter_object_info(h, in);
            if (rc != HMS_OK) {
                return rc;
            }
        }
        if (in->sizeFilter) {
            HMS_TRK_filter_size_invalid_rect(h, 0);
        }
        if (in->blobSwitch) {
            VCA_TARGET_LIST* blobs = &h->classes[HMS_CLASS_BLOB];
            if (h->settings.sceneCode == HMS_SCENE_14030000) {
                HMS_TRK_filter_larger_smaller_size_blob_v2(blobs, W, H, 0, 0.5f, 0.000193f);
                HMS_TRK_filter_half_img_blob(blobs, W, H, 1.0f);
            } else {
                HMS_TRK_filter_larger_size_blob_v2(blobs, W, H, 50);
                HMS_TRK_filter_half_img_blob(blobs, W, H, 0.5f);
            }
        }
    }
    const int32_t rc = HMS_TRK_combine_process(h, in->blobSwitch);
    if (rc != HMS_OK) {
        return rc;
    }
    HMS_update_trk_info(h, in);
    out->count = h->outputs[HMS_OUT_TARGET]->count;
    // out receives a pointer into the instance, not a copy. The next Process call overwrites these
    // records, so the caller must finish with them first.
    out->targets = h->outputs[HMS_OUT_TARGET]->targets;
    return HMS_OK;
}

} // extern "C"
