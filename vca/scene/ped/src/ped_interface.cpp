// The rule engine's public operations: sizing, creation inside the caller's block, the
// per-frame step, configuration and the version word.
#include <cstring>
#include <new>

#include "ped_engine.h"

namespace ped {
namespace {

// Least number of pixels for both the picture and the analysis size; 160 x 90 just passes.
constexpr uint32_t kMinArea = 14400;
// Flat share of the block size. The sum below has no term of its own for Engine or Track, so
// enlarging either uses up room and calls for a new look at the sizing.
constexpr uint32_t kFixedBytes = 1350144;
// Side of the square small_image, whose buffer takes 256 * 256 * 3 / 2 = 98304 bytes.
constexpr uint32_t kSmallSide = 256;

// Rounds up to a multiple of kAlign; an exact multiple stays as it is, one byte more adds a whole
// kAlign.
uint32_t round_up(uint64_t n)
{
    return static_cast<uint32_t>((n + kAlign - 1) / kAlign * kAlign);
}

// Shared by sizing and creation, so both refuse the same pictures with the same codes. Size and
// pitch are judged before the format.
int check_create_image(const PED_CREATE_PARAM& p)
{
    const VCA_IMAGE& img = p.image;
    if (uint32_t(img.width) * img.height < kMinArea || img.width > img.lumaPitch || img.width > img.chromaPitch ||
        uint64_t(p.analysis_width) * p.analysis_height < kMinArea)
        return PED_ERR_IMAGE;
    if (img.format != VCA_IMAGE_FORMAT_NV12)
        return PED_ERR_FORMAT;
    return PED_OK;
}

// wh is the work size, WH the picture size and AB the analysis size. Buffers are rounded one by
// one because the allocator aligns each start. A 1920 x 1080 picture has wh = 240 * 135 = 32400.
// The sum is 64-bit so that RAVURO_GetMemSize can detect a total beyond 32 bits.
uint64_t RAVURO_GetMemSize_common(const PED_CREATE_PARAM& p)
{
    uint32_t w = 0, h = 0;
    adjust_resolution(p.image.width, p.image.height, w, h);
    const uint64_t wh = uint64_t(w) * h;
    const uint64_t WH = uint64_t(p.image.width) * p.image.height;
    const uint64_t AB = uint64_t(p.analysis_width) * p.analysis_height;
    return uint64_t(round_up(4 * wh)) + round_up(3 * wh / 2) + 64ull * round_up(4ull * p.feature_length) +
           68ull * round_up(wh) + round_up(3 * AB / 2) + 4ull * round_up(3 * WH / 2) + kFixedBytes;
}

// A null handle stays null, so callers test the result.
Engine* as_engine(void* handle)
{
    return static_cast<Engine*>(handle);
}

// Carves the engine and its buffers out of the caller's block in a fixed sequence, then leaves the
// rest as scratch. Any shortage ends in PED_ERR_SIZE with out not written.
int RAVURO_Create_common(Engine*& out, const PED_CREATE_PARAM& p, const MEM_TAB& entry)
{
    Allocator a;
    a.start = a.current = reinterpret_cast<uintptr_t>(entry.base);
    a.end = a.start + entry.size;
    void* block = PED_COM_alloc_buffer(a, sizeof(Engine));
    if (!block)
        return PED_ERR_SIZE;
    // Placement new builds the engine inside the block, so the memory stays the caller's and must
    // outlive the handle.
    Engine* e = new (block) Engine();
    adjust_resolution(p.image.width, p.image.height, e->work_width, e->work_height);
    const size_t wh = size_t(e->work_width) * e->work_height;
    // The picture's kind field is taken as the frame rate, which is why creation refuses 0 there.
    e->frame_rate = p.image.kind;
    e->feature_length = p.feature_length;

    // Gives null when the block is used up; the results are gathered in ok and judged once at the
    // end.
    auto bytes = [&](size_t n) { return static_cast<uint8_t*>(PED_COM_alloc_buffer(a, n)); };
    e->work.width = uint16_t(e->work_width);
    e->work.height = uint16_t(e->work_height);
    e->work.lumaPitch = e->work.chromaPitch = e->work_width;
    e->work.format = VCA_IMAGE_FORMAT_NV12;
    e->work.luma = bytes(wh);
    e->foreground = {0, uint16_t(e->work_width), uint16_t(e->work_height), bytes(wh)};
    e->background = {0, uint16_t(e->work_width), uint16_t(e->work_height), bytes(wh)};
    e->rules.width = uint16_t(e->work_width);
    e->rules.height = uint16_t(e->work_height);
    bool ok = e->work.luma && e->foreground.data && e->background.data;
    // Each rule slot owns a mask of the work size, so rules can be replaced later without
    // allocating.
    for (int i = 0; i < PED_MAX_RULES; ++i) {
        RuleSlot& s = e->rules.slot[i];
        s.index = uint8_t(i);
        s.mask = bytes(wh);
        s.mask_width = uint16_t(e->work_width);
        s.mask_height = uint16_t(e->work_height);
        ok = ok && s.mask;
    }
    e->shields.mask = bytes(wh);
    e->shields.width = uint16_t(e->work_width);
    e->shields.height = uint16_t(e->work_height);
    e->label_image = static_cast<int32_t*>(PED_COM_alloc_buffer(a, 4 * wh));
    e->label_bytes = bytes(wh);
    e->small_image.width = e->small_image.height = kSmallSide;
    e->small_image.lumaPitch = e->small_image.chromaPitch = kSmallSide;
    e->small_image.format = VCA_IMAGE_FORMAT_NV12;
    e->small_image.luma = bytes(kSmallSide * kSmallSide * 3 / 2);
    // The offset is added only to a real buffer; chroma starts after the 65536 luma bytes, and
    // third points to the same place.
    e->small_image.chroma = e->small_image.third =
        e->small_image.luma ? e->small_image.luma + kSmallSide * kSmallSide : nullptr;
    ok = ok && e->shields.mask && e->label_image && e->label_bytes && e->small_image.luma;
    // Testing ok in the loop condition stops at the first object that does not fit. With
    // feature_length 0 no feature array is requested, and that does not count as a failure.
    for (int i = 0; i < PED_MAX_OBJECTS && ok; ++i) {
        Object& o = e->object[i];
        o.index = uint16_t(i);
        o.object_class = 3;
        o.track = static_cast<Track*>(PED_COM_alloc_buffer(a, sizeof(Track)));
        o.crossing_track = static_cast<Track*>(PED_COM_alloc_buffer(a, sizeof(Track)));
        o.feature_count = p.feature_length;
        if (p.feature_length)
            o.features = static_cast<float*>(PED_COM_alloc_buffer(a, 4ull * p.feature_length));
        ok = o.track && o.crossing_track && (!p.feature_length || o.features);
    }
    if (!ok)
        return PED_ERR_SIZE;
    // Must come last: whatever is carved from a after this copy would overlap the scratch space of
    // the frames.
    e->scratch = a;
    out = e;
    return PED_OK;
}

// Tests run from pointers to contents, and the first failure decides the code. Nothing in the
// engine is changed here, so a refused call leaves it as it was.
int check_process(Engine* e, VCA_IMAGE* image, PED_PROC_INPUT* in, int in_size, PED_PROC_OUTPUT* out, int out_size)
{
    if (!e || !image || !out || !in)
        return PED_ERR_NULL;
    if (image->width > image->lumaPitch || image->width > image->chromaPitch)
        return PED_ERR_IMAGE;
    if (image->format != 0 && image->format != 2 && image->format != VCA_IMAGE_FORMAT_NV12)
        return PED_ERR_FORMAT;
    if (image->kind == 0)
        return PED_ERR_VALUE;
    if (!image->luma || !image->chroma || !image->third)
        return PED_ERR_NULL;
    // The sizes must match exactly, which catches a caller built with another layout; this has to
    // precede the reading of the counts in the input.
    if (out_size != int(sizeof(PED_PROC_OUTPUT)) || in_size != int(sizeof(PED_PROC_INPUT)))
        return PED_ERR_SIZE;
    if (in->targets.count > PED_MAX_TARGETS || in->region_count > PED_MAX_TARGETS)
        return PED_ERR_VALUE;
    if (!in->src_image || !*in->src_image)
        return PED_ERR_NULL;
    // The source picture must carry the same time stamp as the image, so both belong to one frame.
    const VCA_IMAGE* src = *in->src_image;
    if (!src->luma || !src->chroma || !src->third)
        return PED_ERR_NULL;
    if (src->timeStamp != image->timeStamp)
        return PED_ERR_VALUE;
    return PED_OK;
}

// Runs one frame through the engine in a fixed order. The first step to return an error ends the
// frame; what earlier steps changed in the engine is not rolled back.
int run_steps(Frame& f)
{
    Engine& e = f.e;
    // Comes first because it fills the work-size luma, the foreground and the background that
    // detectors read.
    int rc = PED_IMP_Process(f);
    if (rc != PED_OK)
        return rc;
    if ((rc = PED_OBJ_tgt2obj(f)) != PED_OK)
        return rc;
    if ((rc = PED_OBJ_level_determine(e)) != PED_OK)
        return rc;
    if ((rc = PED_EVT_OBJ_Process(f)) != PED_OK)
        return rc;
    if ((rc = PED_CLS_find_object_cls_3D(f)) != PED_OK)
        return rc;
    PED_OBJ_output_save_src_img_signal(f);
    PED_judge_obj_in_region(e, f.rate());
    // The pop comes before the reliable list's update, which is handed the same output alert.
    PED_EVT_alert_list_pop(e, f.out.alert);
    PED_EVT_reliable_alert_list_update(e, f.out.alert);
    PED_COM_output_target(e, f.out.targets);
    return PED_pos_update(e, f.out);
}

// Drops objects, alerts and the background image. Rules, shields, settings and frame_counter are
// not reset here, so frame numbers run on.
void PED_CFG_RestartLib(Engine& e)
{
    PED_OBJ_clear_list(e);
    e.alerts.count = 0;
    e.held.count = 0;
    e.reliable.count = 0;
    std::memset(e.background.data, 0, size_t(e.background.width) * e.background.height);
}

} // namespace

// Bump allocator: aligns the current position, checks the room and moves on. There is no free;
// code that needs temporary memory works on a copy of the Allocator, as PED_IMP_Process does, and
// the space is available again once the copy is gone.
void* PED_COM_alloc_buffer(Allocator& a, size_t size, bool clean)
{
    const uintptr_t begin = (a.current + kAlign - 1) / kAlign * kAlign;
    // The first test catches wrap-around from the rounding. Comparing size with the remaining
    // room, rather than adding it to begin, cannot overflow. On failure the allocator is
    // unchanged.
    if (begin < a.current || begin > a.end || size > a.end - begin)
        return nullptr;
    a.current = begin + size;
    void* block = reinterpret_cast<void*>(begin);
    if (clean)
        std::memset(block, 0, size);
    return block;
}

// Skips the clearing, so the block may hold bytes from an earlier use.
void* PED_COM_GPU_alloc_buffer(Allocator& a, size_t size)
{
    return PED_COM_alloc_buffer(a, size, false);
}

// Halves both sides until the area is below 129600, dropping remainders. 1920 x 1080 goes through
// 960 x 540 and 480 x 270, which is exactly 129600 and so is halved again, to 240 x 135. Smaller
// pictures keep their size.
void adjust_resolution(uint32_t width, uint32_t height, uint32_t& w, uint32_t& h)
{
    w = width;
    h = height;
    while (uint64_t(w) * h >= 129600) {
        w /= 2;
        h /= 2;
    }
}

} // namespace ped

using namespace ped;

extern "C" {

uint32_t PED_GetVersion(void)
{
    return PED_VERSION;
}

// First call of the sequence: the caller allocates table[0].size bytes at the given alignment,
// stores the address in base and passes the table to RAVURO_Create with the same parameters.
int RAVURO_GetMemSize(PED_CREATE_PARAM* param, MEM_TAB* table)
{
    if (!param || !table)
        return PED_ERR_NULL;
    int rc = check_create_image(*param);
    if (rc != PED_OK)
        return rc;
    if (param->image.kind == 0)
        return PED_ERR_VALUE;
    const uint64_t size = RAVURO_GetMemSize_common(*param);
    if (size > UINT32_MAX)
        return PED_ERR_SIZE;
    // The table must have three entries; only the first asks for memory, the other two keep size
    // 0.
    std::memset(table, 0, 3 * sizeof(MEM_TAB));
    table[0].size = uint32_t(size);
    table[0].alignment = kAlign;
    table[0].space = 16;
    table[0].attrs = 0;
    table[1].alignment = kAlign;
    table[2].alignment = kAlign;
    return PED_OK;
}

// Uses only table[0]. The handle is written after everything has succeeded, so on an error it
// keeps its old value.
int RAVURO_Create(PED_CREATE_PARAM* param, MEM_TAB* table, void** handle)
{
    if (!param || !table || !handle || !table[0].base)
        return PED_ERR_NULL;
    int rc = check_create_image(*param);
    if (rc != PED_OK)
        return rc;
    if (reinterpret_cast<uintptr_t>(table[0].base) % kAlign)
        return PED_ERR_SIZE;
    if (param->image.kind == 0)
        return PED_ERR_VALUE;
    Engine* e = nullptr;
    rc = RAVURO_Create_common(e, *param, table[0]);
    if (rc != PED_OK)
        return rc;
    PED_CFG_set_default_param(e->config);
    *handle = e;
    return PED_OK;
}

// The output is cleared only after the checks, so a refused call leaves it untouched.
int RAVURO_Process(void* handle, VCA_IMAGE* image, PED_PROC_INPUT* in, int in_size, PED_PROC_OUTPUT* out, int out_size)
{
    Engine* e = as_engine(handle);
    int rc = check_process(e, image, in, in_size, out, out_size);
    if (rc != PED_OK)
        return rc;
    e->work.kind = image->kind;
    e->work.timeStamp = image->timeStamp;
    // Counted before the steps run, so the first accepted frame is number 1, the one from which
    // PED_IMP_Process seeds the background.
    e->work.frameNum = ++e->frame_counter;
    std::memset(out, 0, sizeof(*out));
    Frame f{*e, *image, *in, *out, e->scratch};
    return run_steps(f);
}

int RAVURO_SetConfig(void* handle, int type, void* buffer, int size)
{
    Engine* e = as_engine(handle);
    if (!e)
        return PED_ERR_NULL;
    // A missing buffer is reported before a wrong size, and the size has to match exactly.
    auto sized = [&](size_t want) {
        if (!buffer)
            return PED_ERR_NULL;
        return size == int(want) ? PED_OK : PED_ERR_SIZE;
    };
    int rc = PED_OK;
    switch (type) {
    case PED_SET_KEY: {
        if ((rc = sized(8)) != PED_OK)
            return rc;
        uint32_t kv[2];
        // Copied out bytewise, so the caller's buffer needs no particular alignment.
        std::memcpy(kv, buffer, sizeof(kv));
        return PED_CFG_set_param(e->config, kv[0], kv[1]);
    }
    // Needs neither buffer nor size; both are ignored.
    case PED_SET_RESTART:
        PED_CFG_RestartLib(*e);
        return PED_OK;
    case PED_SET_SHIELDS:
        if ((rc = sized(sizeof(VCA_SHIELD_LIST_4))) != PED_OK)
            return rc;
        return PED_CFG_UpdateShieldRegion(e->shields, *static_cast<VCA_SHIELD_LIST_4*>(buffer));
    // The two rule lists differ in capacity, 16 here and PED_MAX_RULES in the extended one; both
    // end in the same update.
    case PED_SET_RULES: {
        if ((rc = sized(sizeof(PED_RULE_LIST))) != PED_OK)
            return rc;
        auto* list = static_cast<PED_RULE_LIST*>(buffer);
        return PED_RLE_UpdateRule(e->rules, list->rule, 16, list->count);
    }
    case PED_SET_RULES_EX: {
        if ((rc = sized(sizeof(PED_RULE_LIST_EX))) != PED_OK)
            return rc;
        auto* list = static_cast<PED_RULE_LIST_EX*>(buffer);
        return PED_RLE_UpdateRule(e->rules, list->rule, PED_MAX_RULES, list->count);
    }
    default:
        return PED_ERR_VALUE;
    }
}

// The version can be asked for without a handle. For any other type the handle only decides
// between PED_ERR_VALUE and PED_ERR_NULL.
int RAVURO_GetConfig(void* handle, int type, uint32_t* out, int size)
{
    if (type != PED_GET_VERSION)
        return handle ? PED_ERR_VALUE : PED_ERR_NULL;
    if (!out)
        return PED_ERR_NULL;
    if (size != 4)
        return PED_ERR_SIZE;
    *out = PED_VERSION;
    return PED_OK;
}

int RAVURO_SubFunction(void* handle, int type, PED_CLS_RESULT* result, int /*reserved*/, int size, int fill)
{
    Engine* e = as_engine(handle);
    if (!e)
        return PED_ERR_NULL;
    // Only a fill of 0 is accepted; type, result and size go on to the classifier, whose code is
    // returned.
    if (fill != 0)
        return PED_ERR_SIZE;
    return PED_CLS_decide_object_type(*e, type, result, size);
}

int RAVURO_ReleaseAlert(void* handle, PED_ALERT* alert)
{
    Engine* e = as_engine(handle);
    if (!e || !alert)
        return PED_ERR_NULL;
    // The release reports nothing back, so PED_OK means only that both pointers were given.
    PED_EVT_alert_list_release(*e, *alert);
    return PED_OK;
}

} // extern "C"
