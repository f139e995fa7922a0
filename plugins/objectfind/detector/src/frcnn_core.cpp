// The detector core: one engine network per package (task), run on the NV12 input buffer; the
// decoded detection records of each network become targets in per-class lists.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "frcnn_debug.h"
#include "frcnn_lib.h"
#include "float_to_int.h"
#include "objectfind_errors.h"

namespace {

// Runs the network of each enabled task on one shared input buffer and sorts the resulting records
// into target lists per picture and class. The caller asks for sizes, supplies the memory and then
// creates, first for the models and then for the core, which carves everything from two windows.
// VEZFRCNN_Process clears the list counts, gives each task its own range of lists, places its
// records and merges the lists that several network labels feed. The core handle holds the input
// pointer, the networks and the merge scratch, so calls on one handle share that state.
constexpr const char* kSource = "frcnn_lib";
// The floats that open a record: label, score, left, top, right, bottom and picture index.
// Attribute values follow from index 7.
constexpr uint32_t kRecordHead = 7;

int refuse(int line, const char* function, int code)
{
    frcnn_error_line(kSource, line, function);
    return code;
}

uint32_t round128(uint64_t v)
{
    // Rounds up to the allocator's 128-byte step, so that 130 counts as 256. The size estimate
    // thereby includes the padding that carving adds between blocks.
    return static_cast<uint32_t>((v + 127) / 128 * 128);
}

bool netSpace(uint32_t space)
{
    // Engine memory in these spaces is counted into, and carved from, the second window; the rest
    // goes to the work window. Sizing and creation must both use this test or a window runs short.
    return space == 18 || space == 19;
}

void buildCreate(const FRCNN_CORE_PARAM& p, VZANN_MODEL* model, VZANN_CREATE_PARAM* create)
{
    // Sizing and creation both build their parameters here, so the engine is asked for memory and
    // created with identical shapes. The shape is ordered batch, channels, height, width.
    std::memset(create, 0, sizeof *create);
    create->inputCount = 1;
    VZANN_BLOB& blob = create->inputs[0].blob;
    blob.ndims = 4;
    blob.shape[0] = 1;
    blob.shape[1] = 3;
    blob.shape[2] = p.canvasHeight;
    blob.shape[3] = p.canvasWidth;
    create->extCount = 1;
    create->ext[0].kind = 0;
    create->ext[0].value = model;
}

uint64_t inputBytes(const FRCNN_CORE_PARAM& p)
{
    // NV12 takes one and a half bytes per pixel: two frames of 1280x720 need 2764800 bytes. The
    // first factor is widened so that the whole product is 64-bit, and the halving comes last.
    return uint64_t(p.framesPerInput) * p.canvasHeight * p.canvasWidth * 3 / 2;
}

void* carve(FRCNN_ALLOC_WINDOW* w, uint64_t bytes, bool zero = true)
{
    // The allocator takes an int, so a larger request has to fail here instead of being narrowed.
    if (bytes > INT32_MAX)
        return nullptr;
    return FASTER_RCNN_COM_alloc_buffer(w, static_cast<int>(bytes), zero ? 1 : 0);
}

// Writes one detection record into its list, or drops it (full list, low score, no box left).
void placeDetection(const float* rec, uint32_t recordLength, const FRCNN_DET_INFO& det, VCA_TARGET_LIST& list,
                    uint32_t capacity, int width, int height, const uint32_t* attrCounts, uint32_t attrCount,
                    const FRCNN_CLS_INFO* attrs)
{
    // A full list drops further records in arrival order, without comparing scores.
    if (list.count >= capacity)
        return;
    // Scores are kept in thousandths, and the score must exceed the threshold: 0.75 becomes 750
    // and is dropped at a threshold of 750.
    const int32_t score = vez::truncToInt(rec[1] * 1000.0f);
    if (static_cast<uint32_t>(score) <= det.threshold)
        return;
    // The box is cut to the last valid pixel. With a width of 1280, a box from 1200 to 1300 ends
    // at 1279 and is stored with a width of 79 / 1280. A box with equal edges is kept with size
    // zero.
    const int32_t left = std::max(vez::truncToInt(rec[2]), 0);
    const int32_t top = std::max(vez::truncToInt(rec[3]), 0);
    const int32_t right = std::min(vez::truncToInt(rec[4]), width - 1);
    const int32_t bottom = std::min(vez::truncToInt(rec[5]), height - 1);
    if (right < left || bottom < top)
        return; // nothing of the box is left inside the picture
    VCA_TARGET& t = list.targets[list.count];
    t.type = det.classValue;
    t.subType = det.spare;
    t.confidence = score;
    const float w = static_cast<float>(width), h = static_cast<float>(height);
    t.x = static_cast<float>(left) / w;
    t.y = static_cast<float>(top) / h;
    t.w = static_cast<float>(right - left) / w;
    t.h = static_cast<float>(bottom - top) / h;
    // The attribute storage hangs on the list slot and is filled in place; a slot without it still
    // receives the box.
    if (t.attrSet != nullptr) {
        uint32_t at = kRecordHead;
        for (uint32_t k = 0; k < attrCount && k < t.attrSet->count; ++k) {
            VCA_TARGET_ATTR& a = t.attrSet->attrs[k];
            a.count = attrCounts[k];
            a.channels = a.height = a.width = 1;
            a.word = attrs[k].blobWord;
            // The values are copied only if they lie inside the record.
            if (a.values != nullptr && at + attrCounts[k] <= recordLength)
                std::memcpy(a.values, rec + at, sizeof(float) * attrCounts[k]);
            // Advances even when nothing was copied, so the next attribute is still read from its
            // own place. With counts 2 and 3, the values start at 7 and 9.
            at += attrCounts[k];
        }
    }
    // Counted last, so a record dropped above leaves its slot free for the next one.
    ++list.count;
}

} // namespace

extern "C" int VEZFRCNN_GetModelMemSize(const FRCNN_MODEL_SOURCE* source, MEM_TAB table[8])
{
    constexpr const char* fn = "VEZFRCNN_GetModelMemSize";
    if (source == nullptr)
        return refuse(921, fn, VCA_LIB_ERR_NULL);
    if (table == nullptr)
        return refuse(922, fn, VCA_LIB_ERR_NULL);
    // The whole table is cleared, and only the first three entries are filled, with the engine's
    // requests in the engine's order.
    std::memset(table, 0, sizeof(MEM_TAB) * FRCNN_CORE_TABLE_ENTRIES);
    VZANN_MODEL_PARAM mp{};
    mp.size = source->size;
    mp.blob = const_cast<void*>(source->blob);
    MEM_TAB engine[3] = {};
    const int rc = VZANN_GetModelMemSize(&mp, engine);
    if (rc != VZANN_OK)
        return refuse(942, fn, rc);
    for (int i = 0; i < 3; ++i)
        table[i] = engine[i];
    return VCA_LIB_OK;
}

extern "C" int VEZFRCNN_CreateModel(const FRCNN_MODEL_SOURCE* source, MEM_TAB table[8], VZANN_MODEL** model)
{
    constexpr const char* fn = "VEZFRCNN_CreateModel";
    if (source == nullptr)
        return refuse(984, fn, VCA_LIB_ERR_NULL);
    if (table == nullptr)
        return refuse(985, fn, VCA_LIB_ERR_NULL);
    if (model == nullptr)
        return refuse(986, fn, VCA_LIB_ERR_NULL);
    VZANN_MODEL_PARAM mp{};
    mp.size = source->size;
    mp.blob = const_cast<void*>(source->blob);
    // Expects the entries from VEZFRCNN_GetModelMemSize in the same order, now with their memory
    // attached. The engine works on a copy, so the caller's table is left unchanged.
    MEM_TAB engine[3] = {table[0], table[1], table[2]};
    const int rc = VZANN_CreateModel(&mp, engine, model);
    if (rc != VZANN_OK)
        return refuse(1007, fn, rc);
    return VCA_LIB_OK;
}

extern "C" int VEZFRCNN_ReleaseModel(VZANN_MODEL* model)
{
    return VZANN_ReleaseModel(model);
}

// Adds up what VEZFRCNN_Create will carve and reports it as two entries, work memory and network
// memory. Each block carved there must be counted here with the same size, so the two methods have
// to be changed together.
extern "C" int VEZFRCNN_GetMemSize(const FRCNN_CORE_PARAM* param, MEM_TAB table[8])
{
    if (param == nullptr || table == nullptr || param->model == nullptr)
        return VCA_LIB_ERR_NULL;
    std::memset(table, 0, sizeof(MEM_TAB) * FRCNN_CORE_TABLE_ENTRIES);
    const uint64_t m = param->maxObjects;
    // The products stand for the labels, rects, accum and conf arrays, each rounded separately
    // because each is carved separately. For 100 objects they give 1280 + 1664 + 2816 + 512 = 6272
    // bytes, and 7040 with the fixed 768.
    uint64_t work = 768 + round128(12 * m) + round128(16 * m) + round128(28 * m) + round128(4 * m);
    uint64_t net = 0;
    for (uint32_t t = 0; t < param->model->count && t < FRCNN_MAX_PACKAGES; ++t) {
        VZANN_CREATE_PARAM create;
        buildCreate(*param, param->model->engine[t], &create);
        MEM_TAB engine[3] = {};
        const int rc = VZANN_GetMemSize(&create, engine);
        if (rc != VZANN_OK)
            return refuse(171, "VEZFRCNN_GetMemSize", rc);
        for (const auto& e : engine)
            (netSpace(e.space) ? net : work) += round128(e.size);
    }
    work += round128(inputBytes(*param));
    // The table holds 32-bit sizes; a larger sum is refused instead of being cut to a small
    // number.
    if (work > UINT32_MAX || net > UINT32_MAX)
        return VCA_LIB_ERR_PARAM;
    table[0].size = static_cast<uint32_t>(work);
    table[0].alignment = FRCNN_ALLOC_ALIGN;
    table[0].space = FRCNN_SPACE_WORK;
    table[0].attrs = 1;
    table[1].size = static_cast<uint32_t>(net);
    table[1].alignment = FRCNN_ALLOC_ALIGN;
    table[1].space = FRCNN_SPACE_NET;
    table[1].attrs = 1;
    return VCA_LIB_OK;
}

// Builds the core inside the caller's two windows. The handle is carved first and the networks
// last, and *core is written only when everything has succeeded.
extern "C" int VEZFRCNN_Create(const FRCNN_CORE_PARAM* param, MEM_TAB table[8], FRCNN_CORE_HANDLE** core)
{
    constexpr const char* fn = "VEZFRCNN_Create";
    if (param == nullptr || table == nullptr || param->model == nullptr || core == nullptr)
        return VCA_LIB_ERR_NULL;
    FRCNN_ALLOC_WINDOW work, net;
    FASTER_RCNN_COM_init_window(&work, table[0].base, table[0].size);
    FASTER_RCNN_COM_init_window(&net, table[1].base, table[1].size);
    // Carved cleared, which the code below depends on: the merge counters start from zero, and
    // VEZFRCNN_Release can tell unused networks by their null pointer.
    auto* h = static_cast<FRCNN_CORE_HANDLE*>(carve(&work, sizeof(FRCNN_CORE_HANDLE)));
    if (h == nullptr)
        return refuse(264, fn, VCA_LIB_ERR_BUFFER);
    h->framesPerInput = param->framesPerInput;
    h->channels = 3;
    h->canvasHeight = param->canvasHeight;
    h->canvasWidth = param->canvasWidth;
    h->carried52 = param->carried52;
    h->noStitch = param->noStitch;
    h->taskCount = param->model->count < FRCNN_MAX_PACKAGES ? param->model->count : FRCNN_MAX_PACKAGES;
    h->input = static_cast<uint8_t*>(carve(&work, inputBytes(*param)));
    if (h->input == nullptr)
        return refuse(279, fn, VCA_LIB_ERR_BUFFER);
    const uint64_t m = param->maxObjects;
    h->merge = static_cast<FRCNN_MERGE_SCRATCH*>(carve(&work, sizeof(FRCNN_MERGE_SCRATCH)));
    if (h->merge == nullptr)
        return refuse(309, fn, VCA_LIB_ERR_BUFFER);
    h->merge->maxObjects = param->maxObjects;
    if ((h->merge->rects = static_cast<int32_t*>(carve(&work, 16 * m))) == nullptr)
        return refuse(315, fn, VCA_LIB_ERR_BUFFER);
    if ((h->merge->accum = static_cast<uint32_t*>(carve(&work, 28 * m))) == nullptr)
        return refuse(318, fn, VCA_LIB_ERR_BUFFER);
    if ((h->merge->conf = static_cast<int32_t*>(carve(&work, 4 * m))) == nullptr)
        return refuse(321, fn, VCA_LIB_ERR_BUFFER);
    // Three words per object: one for the label and two for the partition nodes behind it.
    if ((h->merge->labels = static_cast<int32_t*>(carve(&work, 12 * m))) == nullptr)
        return refuse(324, fn, VCA_LIB_ERR_BUFFER);

    for (uint32_t t = 0; t < h->taskCount; ++t) {
        VZANN_CREATE_PARAM create;
        buildCreate(*param, param->model->engine[t], &create);
        MEM_TAB engine[3] = {};
        int rc = VZANN_GetMemSize(&create, engine);
        if (rc != VZANN_OK)
            return refuse(366, fn, rc);
        for (auto& e : engine) {
            // The engine may leave entries unused; they get no block and keep the base they came
            // with.
            if (e.size == 0)
                continue;
            // Engine blocks are handed over uncleared, unlike the core's own blocks.
            e.base = carve(netSpace(e.space) ? &net : &work, e.size, false);
            if (e.base == nullptr)
                return refuse(395, fn, VCA_LIB_ERR_BUFFER);
        }
        rc = VZANN_Create(&create, engine, &h->nets[t]);
        if (rc != VZANN_OK)
            return refuse(403, fn, rc);
        const FRCNN_MODEL_INFO& info = param->model->info[t];
        // Only the address is kept, so the model information has to outlive the core.
        h->tasks[t] = &info;
        const FRCNN_STAGE_INFO& stage = info.nets[0].stages[0];
        // Counts how many network labels lead to each class slot. If two labels share slot 3, its
        // counter becomes 2 and VEZFRCNN_Process merges the boxes of that list.
        for (uint32_t e = 0; e < stage.detCount && e < FRCNN_MAX_DET_ENTRIES; ++e)
            if (stage.det[e].slot < FRCNN_CLASSES)
                ++h->mergeCounters[t][stage.det[e].slot];
    }
    *core = h;
    return VCA_LIB_OK;
}

// Returns the first stage of the net whose position equals the selector, or null if there is none.
// The attribute list always comes from the first stage of the first net, whatever the selector,
// and is filled even when no net matches.
extern "C" const FRCNN_STAGE_INFO* VEZFRCNN_get_cls_info_list(uint32_t selector, const FRCNN_MODEL_INFO* task,
                                                              uint32_t* list)
{
    if (task == nullptr) {
        frcnn_error_line(kSource, 471, "VEZFRCNN_get_cls_info_list");
        return nullptr;
    }
    const FRCNN_STAGE_INFO& first = task->nets[0].stages[0];
    if (list != nullptr) {
        const uint32_t count = first.blobCount < FRCNN_MAX_BLOBS ? first.blobCount : FRCNN_MAX_BLOBS;
        // The count goes into word 0 and the entries follow directly, so the caller needs room for
        // one word plus FRCNN_MAX_BLOBS entries.
        list[0] = count;
        std::memcpy(list + 1, first.blobs, sizeof(FRCNN_CLS_INFO) * count);
    }
    for (uint32_t j = 0; j < task->netCount && j < FRCNN_MAX_NETS; ++j)
        if (task->nets[j].position == selector)
            return task->nets[j].stageCount > 0 ? &task->nets[j].stages[0] : nullptr;
    return nullptr;
}

extern "C" const FRCNN_DET_INFO* VEZFRCNN_get_det_info(uint32_t label, const FRCNN_STAGE_INFO* stage)
{
    if (stage == nullptr) {
        frcnn_error_line(kSource, 511, "VEZFRCNN_get_det_info");
        return nullptr;
    }
    // The first entry with the label wins; null tells the caller that the network gave a label the
    // stage does not describe.
    for (uint32_t e = 0; e < stage->detCount && e < FRCNN_MAX_DET_ENTRIES; ++e)
        if (stage->det[e].label == label)
            return &stage->det[e];
    return nullptr;
}

extern "C" VCA_TARGET_LIST* VEZFRCNN_get_obj_list(uint32_t slot, FRCNN_FRAME_LISTS* group)
{
    // The slot is an index into one picture's lists, and the bound keeps it inside them.
    if (group == nullptr || slot >= FRCNN_CLASSES) {
        frcnn_error_line(kSource, 545, "VEZFRCNN_get_obj_list");
        return nullptr;
    }
    return &group->lists[slot];
}

// Handles one batch of pictures already present in the input buffer; the second argument is
// ignored. Tasks run one after the other, and an error returns at once, leaving the lists of
// earlier tasks filled.
extern "C" int VEZFRCNN_Process(FRCNN_CORE_HANDLE* core, void*, const FRCNN_CORE_INPUT* in, int inSize,
                                FRCNN_CORE_OUTPUT* out, int outSize)
{
    constexpr const char* fn = "VEZFRCNN_Process";
    if (core == nullptr || in == nullptr || out == nullptr)
        return refuse(661, fn, VCA_LIB_ERR_NULL);
    // Both sizes must match exactly, so a caller built with other structure layouts is turned away
    // before any field is read.
    if (inSize != static_cast<int>(sizeof(FRCNN_CORE_INPUT)) || outSize != static_cast<int>(sizeof(FRCNN_CORE_OUTPUT)))
        return refuse(665, fn, VCA_LIB_ERR_PARAM);
    const uint32_t groups = in->pictures;
    if (groups > FRCNN_CLASSES)
        return VCA_LIB_ERR_PARAM;
    const int width = static_cast<int>(in->width), height = static_cast<int>(in->height);
    // Lists are filled only up to the size of the merge scratch, so merging does not have to cut
    // them.
    const uint32_t capacity = core->merge->maxObjects;

    VZANN_PROC_INPUT pin;
    std::memset(&pin, 0, sizeof pin);
    pin.inputCount = 1;
    VZANN_BLOB& blob = pin.inputs[0].blob;
    blob.ndims = 4;
    blob.shape[0] = groups;
    blob.shape[1] = 3;
    blob.shape[2] = in->height;
    blob.shape[3] = in->width;
    blob.dataType = VZANN_DT_U8;
    // Taken from the handle on each call, because VEZFRCNN_CopyData may have changed the pointer.
    blob.data = core->input;
    const int32_t minusOne = -1;
    std::memcpy(pin.tail, &minusOne, sizeof minusOne);

    // Only the counts are reset. The targets keep their attribute storage pointers, which
    // placeDetection needs.
    for (uint32_t g = 0; g < groups; ++g)
        for (auto& list : out->groups[g].lists)
            list.count = 0;
    uint32_t offset = 0;
    for (uint32_t t = 0; t < core->taskCount; ++t) {
        uint32_t attrList[1 + 3 * FRCNN_MAX_BLOBS] = {};
        const FRCNN_STAGE_INFO* stage = VEZFRCNN_get_cls_info_list(in->selectors[t], core->tasks[t], attrList);
        if (stage == nullptr)
            return refuse(751, fn, FRCNN_ERR_STAGE);
        // Each task owns the next classCount lists. If the first task has 3 classes, it uses lists
        // 0 to 2, and slot 1 of the second task lands in list 4.
        const uint32_t distinct = stage->classCount;
        if (offset + distinct > FRCNN_CLASSES)
            return refuse(756, fn, FRCNN_ERR_CLASS_SLOT);
        for (uint32_t g = 0; g < groups; ++g)
            for (uint32_t c = offset; c < offset + distinct; ++c) {
                // Set for disabled tasks too, so that even their empty lists carry the values of
                // their model.
                out->groups[g].lists[c].modelValueA = core->tasks[t]->firstValue;
                out->groups[g].lists[c].modelValueB = core->tasks[t]->groupValue;
            }
        const auto* attrs = reinterpret_cast<const FRCNN_CLS_INFO*>(attrList + 1);
        const uint32_t attrCount = attrList[0];
        uint32_t attrCounts[FRCNN_MAX_BLOBS] = {};
        // The expected record length: attributes of 2 and 3 elements give 7 + 2 + 3 = 12 floats.
        uint64_t length = kRecordHead;
        for (uint32_t k = 0; k < attrCount; ++k) {
            attrCounts[k] = attrs[k].elementCount;
            length += attrs[k].elementCount;
        }
        // A disabled task skips its network, but the offset still moves on below, so the lists of
        // later tasks do not shift.
        if (in->enables[t] != 0) {
            VZANN_PROC_OUTPUT pout;
            const int rc = VZANN_Process(core->nets[t], VZANN_PROC_NORMAL, &pin, sizeof pin, &pout, sizeof pout);
            if (rc != VZANN_OK)
                return refuse(785, fn, rc);
            const VZANN_BLOB& result = pout.outputs[0];
            // The length is also the stride through the records; with any other value each record
            // after the first would be read from the wrong place.
            if (pout.outputCount < 1 || result.shape[1] != length)
                return refuse(821, fn, FRCNN_ERR_COUNT);
            const auto* records = static_cast<const float*>(result.data);
            for (uint32_t r = 0; records != nullptr && r < result.shape[0]; ++r) {
                const float* rec = records + size_t(r) * length;
                const int32_t label = vez::truncToInt(rec[0]);
                // Label -1 marks a record without a detection; later records may still hold one,
                // so the loop goes on.
                if (label == -1)
                    continue;
                const FRCNN_DET_INFO* det = VEZFRCNN_get_det_info(static_cast<uint32_t>(label), stage);
                if (det == nullptr) {
                    std::printf("cannot find det_info !!!!! \n");
                    continue;
                }
                const int32_t picture = vez::truncToInt(rec[6]);
                const uint32_t slot = det->slot + offset;
                // Picture and slot come from network output and model data and are used as
                // indexes, so a record outside either range is dropped.
                if (picture < 0 || static_cast<uint32_t>(picture) >= groups || slot >= FRCNN_CLASSES)
                    continue;
                placeDetection(rec, static_cast<uint32_t>(length), *det, out->groups[picture].lists[slot], capacity,
                               width, height, attrCounts, attrCount, attrs);
            }
            // Runs after all records of the task are placed, since merging rewrites the lists.
            // Lists fed by a single label are left alone, so their overlapping boxes stay
            // separate.
            for (uint32_t c = 0; c < FRCNN_CLASSES; ++c)
                if (core->mergeCounters[t][c] > 1 && c + offset < FRCNN_CLASSES)
                    for (uint32_t g = 0; g < groups; ++g)
                        FRCNN_combine_obj(&out->groups[g].lists[c + offset], core->merge, width, height);
        }
        offset += distinct;
    }
    // The number of lists in use over all tasks, disabled ones included.
    for (uint32_t g = 0; g < groups; ++g)
        out->groups[g].total = offset;
    return VCA_LIB_OK;
}

extern "C" int VEZFRCNN_Release(FRCNN_CORE_HANDLE* core)
{
    if (core == nullptr)
        return refuse(1047, "VEZFRCNN_Release", VCA_LIB_ERR_NULL);
    // Releases the engine networks only; the core's memory came from the caller's table and is not
    // freed here. The first failure ends the loop, leaving the later networks unreleased.
    for (uint32_t t = 0; t < core->taskCount; ++t)
        if (core->nets[t] != nullptr) {
            const int rc = VZANN_Release(core->nets[t]);
            if (rc != VZANN_OK)
                return rc;
        }
    return VCA_LIB_OK;
}

extern "C" int VEZFRCNN_ReCreate(FRCNN_CORE_HANDLE* core, int width, int height)
{
    if (core == nullptr)
        return refuse(450, "VEZFRCNN_ReCreate", VCA_LIB_ERR_NULL);
    // Only the stored canvas size changes. The networks and the input buffer remain as
    // VEZFRCNN_Create made them, and VEZFRCNN_Process takes its picture size from its own input.
    core->canvasWidth = static_cast<uint32_t>(width);
    core->canvasHeight = static_cast<uint32_t>(height);
    return VCA_LIB_OK;
}

extern "C" int VEZFRCNN_CopyData(FRCNN_CORE_HANDLE* core, uint8_t* const* data)
{
    if (core == nullptr || data == nullptr)
        return refuse(592, "VEZFRCNN_CopyData", VCA_LIB_ERR_NULL);
    // Despite the name no bytes are copied: the core now reads the caller's buffer, which must
    // stay valid and filled until VEZFRCNN_Process has used it.
    core->input = *data;
    return VCA_LIB_OK;
}
