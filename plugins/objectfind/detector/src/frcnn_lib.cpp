// The detector library's interface: model sizing and creation from packages, detector sizing
// and creation (carving every list, target array and attribute record from caller memory),
// per-call processing through the core and the post-processing, release and configuration.
#include <cmath>
#include <cstring>

#include "frcnn_debug.h"
#include "frcnn_lib.h"
#include "frcnn_package.h"
#include "model_head.h"
#include "objectfind_errors.h"

namespace {

// Runs a two-stage life cycle: a model is sized and created from packages, then a detector is
// sized and created around that model, and the caller supplies all memory through tables between
// the steps. Sizing and creation go through the same helpers for checks, geometry, attribute
// counts and core parameters, because creation carves from blocks that sizing measured. Processing
// copies the first picture into the core's input, runs the core, moves its lists into the handle's
// per-class arrays, lets the post-processing work on those and publishes pointers to them. Results
// therefore live in the handle's memory until the next call reuses it.
constexpr const char* kSource = "faster_rcnn_lib";
constexpr float kExact = 1e-7f;

// Reports and returns in one step. The line numbers are literals passed by the callers, so they
// stay fixed when code moves.
int refuse(int line, const char* function, int code)
{
    frcnn_error_line(kSource, line, function);
    return code;
}

// The result is narrowed to 32 bits, so the input must stay below 4 GiB; callers add up the
// rounded parts in 64 bits.
uint32_t round128(uint64_t v)
{
    return static_cast<uint32_t>((v + 127) / 128 * 128);
}

// The allocator takes an int, so a larger request is refused here before the cast could make it
// negative. Callers treat null as out of memory.
void* carve(FRCNN_ALLOC_WINDOW* w, uint64_t bytes, bool zero = true)
{
    if (bytes > INT32_MAX)
        return nullptr;
    return FASTER_RCNN_COM_alloc_buffer(w, static_cast<int>(bytes), zero ? 1 : 0);
}

// The package of an entry behind a model head of a detector letter.
int packageOf(const FRCNN_PACKAGE_ENTRY& entry, const uint8_t** package, uint32_t* length)
{
    // Only a truncated head counts as a failure. Any other result goes on to the unpacking with
    // the package and length that were reported.
    return mdl_head_locate(entry.package, entry.size, MDL_HEAD_DETECTOR_LETTERS, package, length) == MDL_HEAD_TRUNCATED
               ? FRCNN_ERR_PACKAGE
               : VCA_LIB_OK;
}

// Finds the package behind its head, unpacks the description into info and points source at the
// blob. GetModelMemSize and CreateModel both read packages this way, so they ask the engine about
// the same blob. Source is meaningful only when the status is OK.
int readPackage(const FRCNN_PACKAGE_ENTRY& entry, FRCNN_MODEL_INFO* info, FRCNN_MODEL_SOURCE* source)
{
    const uint8_t* package = nullptr;
    uint32_t length = 0;
    int rc = packageOf(entry, &package, &length);
    if (rc != VCA_LIB_OK)
        return rc;
    rc = FASTER_RCNN_analysis_model_info_depack(package, length, info, &source->blob, &source->size);
    source->carried = entry.carried;
    return rc;
}

// The attribute outputs of the first package: count and value counts.
struct Attributes {
    uint32_t count = 0;
    uint32_t values[FRCNN_MAX_BLOBS] = {};
    // Number of floats over all attributes of one target, so a target needs 4 * total bytes of
    // values.
    uint64_t total = 0;
};

// Looks at the first stage of the first net in the first package; later packages do not add
// attributes. With two blobs of 2 and 3 elements, count is 2 and total is 5. The count is capped
// because values has FRCNN_MAX_BLOBS slots.
Attributes attributesOf(const FRCNN_MODEL& model)
{
    Attributes a;
    const FRCNN_STAGE_INFO& stage = model.info[0].nets[0].stages[0];
    a.count = stage.blobCount < FRCNN_MAX_BLOBS ? stage.blobCount : FRCNN_MAX_BLOBS;
    for (uint32_t k = 0; k < a.count; ++k) {
        a.values[k] = stage.blobs[k].elementCount;
        a.total += a.values[k];
    }
    return a;
}

// A target array of `capacity` targets, each with its attribute set when the model has one.
VCA_TARGET* carveTargets(FRCNN_ALLOC_WINDOW* w, uint32_t capacity, const Attributes& a, int* line, int arrayLine,
                         int setLine, int valueLine)
{
    auto* targets = static_cast<VCA_TARGET*>(carve(w, uint64_t(sizeof(VCA_TARGET)) * capacity));
    if (targets == nullptr) {
        *line = arrayLine;
        return nullptr;
    }
    // Without attributes the targets keep the null attrSet they got from the zeroed block.
    if (a.count == 0)
        return targets;
    for (uint32_t i = 0; i < capacity; ++i) {
        // The set and its attribute array in one block, the value arrays in another.
        auto* set = static_cast<VCA_TARGET_ATTR_SET*>(
            carve(w, sizeof(VCA_TARGET_ATTR_SET) + uint64_t(sizeof(VCA_TARGET_ATTR)) * a.count));
        if (set == nullptr) {
            *line = setLine;
            return nullptr;
        }
        auto* values = static_cast<float*>(carve(w, 4 * a.total));
        if (values == nullptr) {
            *line = valueLine;
            return nullptr;
        }
        set->count = a.count;
        // The attribute array starts right behind the set in the same block, which is why that
        // carve asked for both sizes.
        set->attrs = reinterpret_cast<VCA_TARGET_ATTR*>(set + 1);
        for (uint32_t k = 0; k < a.count; ++k) {
            VCA_TARGET_ATTR& attr = set->attrs[k];
            attr.count = a.values[k];
            attr.channels = attr.height = attr.width = 1;
            // Attributes share one value block and take consecutive slices: with counts 2 and 3,
            // the first starts at float 0 and the second at float 2.
            attr.values = values;
            values += a.values[k];
        }
        targets[i].attrSet = set;
    }
    return targets;
}

// What prepare derives from the picture and the region: the region in pixels, the canvas size, the
// processing mode and the number of core passes. Sizing and creation must get equal values for the
// carving to fit.
struct Geometry {
    FRCNN_RECT_F pixels;
    int canvasWidth, canvasHeight, mode, passes;
};

// Raises a small object limit to FRCNN_MIN_OBJECTS. The caller's param keeps its old value, so
// later code must use *maxObjects and not param->maxObjects. The upper limit is tested by prepare
// beforehand.
int checkCommon(const FRCNN_INPUT_INFO& input, FRCNN_CREATE_PARAM* param, int* maxObjects)
{
    *maxObjects = param->maxObjects < FRCNN_MIN_OBJECTS ? FRCNN_MIN_OBJECTS : param->maxObjects;
    (void)input;
    return VCA_LIB_OK;
}

// Sizing and creation both build the core's parameters here; a field set in just one of them could
// make the core ask for more memory than was measured. The clear at the start gives fields that
// are not assigned a defined zero.
void coreParamOf(const FRCNN_CREATE_PARAM& p, const Geometry& g, int maxObjects, FRCNN_CORE_PARAM* core)
{
    std::memset(core, 0, sizeof *core);
    core->framesPerInput = p.batchType == 0 ? 1 : static_cast<uint32_t>(p.framesPerInput);
    core->canvasHeight = static_cast<uint32_t>(g.canvasHeight);
    core->canvasWidth = static_cast<uint32_t>(g.canvasWidth);
    core->regionX = p.region.x;
    core->regionY = p.region.y;
    core->regionW = p.region.w;
    core->regionH = p.region.h;
    core->carried8 = p.carried8;
    core->model = p.model;
    core->maxObjects = static_cast<uint32_t>(maxObjects);
    core->carried52 = p.carried52;
    core->noStitch = p.noStitch;
}

} // namespace

extern "C" uint32_t DEZUVIROZ_OZUZ_GetVersion(void)
{
    return FRCNN_VERSION_WORD;
}

// Table layout: entry 0 is for the FRCNN_MODEL record, and package i owns the entries from 1 + 8 *
// i. Entry k = 2 of package 1 is therefore table[11]. CreateModel relies on the same indexing.
extern "C" int DEZUVIROZ_OZUZ_GetModelMemSize(FRCNN_MODEL_PARAM* param, MEM_TAB* table)
{
    constexpr const char* fn = "DEZUVIROZ_OZUZ_GetModelMemSize";
    if (param == nullptr)
        return refuse(1775, fn, VCA_LIB_ERR_NULL);
    if (table == nullptr)
        return refuse(1776, fn, VCA_LIB_ERR_NULL);
    if (param->count == 0 || param->count > FRCNN_MAX_PACKAGES)
        return refuse(1785, fn, VCA_LIB_ERR_PARAM);
    std::memset(table, 0, sizeof(MEM_TAB) * FRCNN_MODEL_TABLE_ENTRIES(param->count));
    // CreateModel refuses a first entry smaller than sizeof(FRCNN_MODEL), so this constant has to
    // cover that record.
    table[0].size = FRCNN_MODEL_ENTRY_BYTES;
    table[0].alignment = FRCNN_ALLOC_ALIGN;
    for (uint32_t i = 0; i < param->count; ++i) {
        const FRCNN_PACKAGE_ENTRY& entry = param->packages[i];
        if (entry.package == nullptr)
            return refuse(1788, fn, VCA_LIB_ERR_NULL);
        if (entry.size == 0)
            return refuse(1789, fn, VCA_LIB_ERR_PARAM);
        FRCNN_MODEL_INFO scratch; // the description is needed only for its blob here
        FRCNN_MODEL_SOURCE source{};
        int rc = readPackage(entry, &scratch, &source);
        if (rc != VCA_LIB_OK)
            return refuse(1816, fn, rc);
        MEM_TAB engine[FRCNN_CORE_TABLE_ENTRIES];
        rc = VEZFRCNN_GetModelMemSize(&source, engine);
        if (rc != VCA_LIB_OK)
            return rc;
        for (int k = 0; k < FRCNN_CORE_TABLE_ENTRIES; ++k) {
            MEM_TAB& t = table[1 + 8 * i + k];
            const MEM_TAB& e = engine[k];
            // Entries the engine does not need stay zeroed from the clear above, and CreateModel
            // accepts a null base for them.
            if (e.size == 0)
                continue;
            t.size = round128(e.size);
            // The engine's alignment is kept when it is stricter than the library's own.
            t.alignment = e.alignment > FRCNN_ALLOC_ALIGN ? e.alignment : FRCNN_ALLOC_ALIGN;
            t.space = e.space == 18 || e.space == 19 ? FRCNN_SPACE_NET : FRCNN_SPACE_WORK;
            t.attrs = e.attrs;
            t.plat = e.plat;
        }
    }
    // Has to come after the loop, which is what fills table[1].
    table[0].space = table[1].space;
    return VCA_LIB_OK;
}

// Repeats the unpacking and the engine's sizing for each package, then matches the fresh sizes
// with the caller's blocks. The model record is built in place in table[0], so that block must
// outlive the model. The output pointer is set only after all packages succeed.
extern "C" int DEZUVIROZ_OZUZ_CreateModel(FRCNN_MODEL_PARAM* param, MEM_TAB* table, FRCNN_MODEL** model)
{
    constexpr const char* fn = "DEZUVIROZ_OZUZ_CreateModel";
    if (param == nullptr)
        return refuse(1879, fn, VCA_LIB_ERR_NULL);
    if (table == nullptr || table[0].base == nullptr)
        return refuse(1881, fn, VCA_LIB_ERR_NULL);
    if (model == nullptr)
        return refuse(1883, fn, VCA_LIB_ERR_NULL);
    if (table[0].size < sizeof(FRCNN_MODEL))
        return refuse(1890, fn, VCA_LIB_ERR_NULL);
    if (param->count == 0 || param->count > FRCNN_MAX_PACKAGES)
        return refuse(1894, fn, VCA_LIB_ERR_PARAM);
    auto* m = static_cast<FRCNN_MODEL*>(table[0].base);
    // Clears the record first so that engine slots beyond count hold null.
    std::memset(m, 0, sizeof *m);
    m->count = param->count;
    for (uint32_t i = 0; i < param->count; ++i) {
        const FRCNN_PACKAGE_ENTRY& entry = param->packages[i];
        if (entry.package == nullptr)
            return refuse(1899, fn, VCA_LIB_ERR_NULL);
        if (entry.size == 0)
            return refuse(1900, fn, VCA_LIB_ERR_PARAM);
        FRCNN_MODEL_SOURCE source{};
        int rc = readPackage(entry, &m->info[i], &source);
        if (rc != VCA_LIB_OK)
            return refuse(1923, fn, rc);
        MEM_TAB engine[FRCNN_CORE_TABLE_ENTRIES];
        rc = VEZFRCNN_GetModelMemSize(&source, engine);
        if (rc != VCA_LIB_OK)
            return rc;
        for (int k = 0; k < FRCNN_CORE_TABLE_ENTRIES; ++k) {
            const MEM_TAB& t = table[1 + 8 * i + k];
            // The engine's unrounded size is compared, so a block of the rounded size from
            // GetModelMemSize passes. A block that is too small is reported with the same code as
            // a missing one.
            if (engine[k].size != 0 && (t.base == nullptr || t.size < engine[k].size))
                return refuse(1923, fn, VCA_LIB_ERR_NULL);
            engine[k].base = t.base;
        }
        rc = VEZFRCNN_CreateModel(&source, engine, &m->engine[i]);
        if (rc != VCA_LIB_OK)
            return rc;
    }
    *model = m;
    return VCA_LIB_OK;
}

// Stops at the first engine that fails to release and leaves the later ones as they are. The
// blocks from the table are not freed here; they belong to the caller.
extern "C" int DEZUVIROZ_OZUZ_ReleaseModel(FRCNN_MODEL* model)
{
    if (model == nullptr)
        return VCA_LIB_ERR_NULL;
    for (uint32_t i = 0; i < model->count && i < FRCNN_MAX_PACKAGES; ++i) {
        const int rc = VEZFRCNN_ReleaseModel(model->engine[i]);
        if (rc != VZANN_OK)
            return refuse(1965, "DEZUVIROZ_OZUZ_ReleaseModel", rc);
    }
    return VCA_LIB_OK;
}

namespace {

// Checks and geometry shared by sizing and creation. Lines: sizing's, or creation's.
struct Lines {
    const char* fn;
    // The initialisers below are positional, so this order must match theirs: in kSizeLines,
    // objects is 537, batch 541 and region 545.
    int null, format, size, model, objects, batch, region, width, height, canvas, mode;
    bool batchCode; // creation reports a failed batch check as a parameter error
};
constexpr Lines kSizeLines{"DEZUVIROZ_OZUZ_GetMemSize", 507, 510, 513, 530, 537, 541, 545, 554, 555, 572, 580, false};
constexpr Lines kCreateLines{"DEZUVIROZ_OZUZ_Create", 870, 873, 876, 891, 901, 909, 905, 882, 883, 926, 942, true};

// Validates the input and derives the geometry for both entry points. Creation tests the picture
// size early and the region before the batch; sizing tests the batch before the region and the
// picture size late. So a 32 pixel wide picture with a null model gives a size error from creation
// and a null error from sizing.
int prepare(FRCNN_INPUT_INFO* input, FRCNN_CREATE_PARAM* param, int paramSize, const Lines& l, int* maxObjects,
            Geometry* g)
{
    if (input == nullptr || param == nullptr)
        return refuse(l.null, l.fn, VCA_LIB_ERR_NULL);
    if (input->image.format != VCA_IMAGE_FORMAT_NV12)
        return refuse(l.format, l.fn, VCA_LIB_ERR_IMAGE_FORMAT);
    if (paramSize != static_cast<int>(sizeof(FRCNN_CREATE_PARAM)))
        return refuse(l.size, l.fn, VCA_LIB_ERR_PARAM);
    // The flag that selects the error code for the batch check also selects creation's order of
    // checks.
    const bool create = l.batchCode;
    if (create) {
        if (input->image.width < 64)
            return refuse(l.width, l.fn, VCA_LIB_ERR_SIZE);
        if (input->image.height < 64)
            return refuse(l.height, l.fn, VCA_LIB_ERR_SIZE);
    }
    if (param->model == nullptr)
        return refuse(l.model, l.fn, VCA_LIB_ERR_NULL);
    // The upper limit is tested on the caller's value before checkCommon applies the lower one, so
    // an excessive request is an error while a small one is raised quietly.
    if (param->maxObjects > FRCNN_MAX_OBJECTS)
        return refuse(l.objects, l.fn, VCA_LIB_ERR_PARAM);
    checkCommon(*input, param, maxObjects);
    int rc;
    if (create) {
        if ((rc = FASTER_RCNN_check_roi(&param->region)) != VCA_LIB_OK)
            return refuse(l.region, l.fn, rc);
        if (FASTER_RCNN_check_batch(static_cast<int>(param->batchType), param->framesPerCall, param->framesPerInput) !=
            VCA_LIB_OK)
            return refuse(l.batch, l.fn, VCA_LIB_ERR_PARAM);
    } else {
        if ((rc = FASTER_RCNN_check_batch(static_cast<int>(param->batchType), param->framesPerCall,
                                          param->framesPerInput)) != VCA_LIB_OK)
            return refuse(l.batch, l.fn, rc);
        if ((rc = FASTER_RCNN_check_roi(&param->region)) != VCA_LIB_OK)
            return refuse(l.region, l.fn, rc);
    }
    // Stitched batches would split results from a canvas the process path never builds.
    if (param->batchType != 0)
        return refuse(l.batch, l.fn, FRCNN_ERR_BATCH_TYPE);
    if (!create) {
        if (input->image.width < 64)
            return refuse(l.width, l.fn, VCA_LIB_ERR_SIZE);
        if (input->image.height < 64)
            return refuse(l.height, l.fn, VCA_LIB_ERR_SIZE);
    }
    const FRCNN_RECT_F region{param->region.x, param->region.y, param->region.w, param->region.h};
    DEZUVIROZ_OZUZ_adjust_roi(&region, input->image.width, input->image.height, &g->pixels, param->region.scale);
    // The canvas and the mode are derived from the region's whole pixels, not from the full frame.
    const int w = static_cast<int>(g->pixels.w), h = static_cast<int>(g->pixels.h);
    if ((rc = DEZUVIROZ_OZUZ_get_proc_w_h(w, h, &g->canvasWidth, &g->canvasHeight, static_cast<int>(param->batchType),
                                          param->framesPerInput, param->framesPerCall)) != VCA_LIB_OK)
        return refuse(l.canvas, l.fn, rc);
    if ((rc = DEZUVIROZ_OZUZ_get_proc_mode(&g->mode, &g->passes, static_cast<int>(param->batchType),
                                           param->framesPerInput, w, h, param->framesPerCall,
                                           static_cast<int>(param->noStitch))) != VCA_LIB_OK)
        return refuse(l.mode, l.fn, rc);
    // Even after a successful status, an empty canvas is refused, because its size feeds the
    // core's parameters.
    if (g->canvasWidth <= 0 || g->canvasHeight <= 0)
        return refuse(l.canvas, l.fn, VCA_LIB_ERR_PARAM);
    return VCA_LIB_OK;
}

} // namespace

// Adds up all that DEZUVIROZ_OZUZ_Create will carve and reports two blocks, one for work memory
// and one for the net. It must be given the same input and param as the later creation.
extern "C" int DEZUVIROZ_OZUZ_GetMemSize(FRCNN_INPUT_INFO* input, MEM_TAB table[4], FRCNN_CREATE_PARAM* param,
                                         int paramSize)
{
    constexpr const char* fn = "DEZUVIROZ_OZUZ_GetMemSize";
    // Clears all trace flags of the library, not just those for sizing. Flags set earlier are
    // lost, so tracing has to be switched on after this call.
    VEZ_FASTER_RCNN_DEBUG_INIT_LOG_LEVEL();
    VEZ_FASTER_RCNN_DEBUG_PRT(0, 2, "[faster rcnn lib] getmemsize start...\r\n", 0);
    if (table == nullptr)
        return refuse(507, fn, VCA_LIB_ERR_NULL);
    int maxObjects = 0;
    Geometry g{};
    int rc = prepare(input, param, paramSize, kSizeLines, &maxObjects, &g);
    if (rc != VCA_LIB_OK)
        return rc;
    std::memset(table, 0, sizeof(MEM_TAB) * FRCNN_TABLE_ENTRIES);

    FRCNN_OBJ_MEM post[3];
    if ((rc = FRCNN_OBJ_GetMemSize(input, &maxObjects, post)) != VCA_LIB_OK)
        return refuse(585, fn, rc);
    FRCNN_CORE_PARAM core;
    coreParamOf(*param, g, maxObjects, &core);
    MEM_TAB coreTable[FRCNN_CORE_TABLE_ENTRIES];
    if ((rc = VEZFRCNN_GetMemSize(&core, coreTable)) != VCA_LIB_OK)
        return refuse(636, fn, rc);

    const uint64_t m = static_cast<uint64_t>(maxObjects);
    uint64_t work = 0, net = 0;
    for (const auto& e : post)
        work += round128(e.size);
    // Core entries marked FRCNN_SPACE_NET go to the second block and the rest to the first;
    // creation makes the same choice when carving.
    for (const auto& e : coreTable)
        (e.space == FRCNN_SPACE_NET ? net : work) += round128(e.size);
    // Covers 448 arrays of m targets, each array rounded to 128 bytes.
    work += 448ull * round128(sizeof(VCA_TARGET) * m) + 32128;
    const Attributes a = attributesOf(*param->model);
    // 57344 is 448 * 128, so a target in each array gets 128 * (count + 1) bytes for its attribute
    // set plus its rounded values. With 2 attributes and 5 floats that is 384 + 128 = 512 bytes.
    if (a.count != 0)
        work += m * 57344 * (a.count + 1) + 448ull * m * round128(4 * a.total);
    work += 1024;
    // The table's sizes are 32 bits wide, so the 64-bit sums are tested before the casts.
    if (work > UINT32_MAX || net > UINT32_MAX)
        return refuse(636, fn, VCA_LIB_ERR_PARAM);
    table[0] = MEM_TAB{static_cast<uint32_t>(work), FRCNN_ALLOC_ALIGN, FRCNN_SPACE_WORK, 1, nullptr, 0, 0};
    table[1] = MEM_TAB{static_cast<uint32_t>(net), FRCNN_ALLOC_ALIGN, FRCNN_SPACE_NET, 1, nullptr, 0, 0};
    VEZ_FASTER_RCNN_DEBUG_PRT(0, 2, "[faster rcnn lib] mem_tab_frcnn_c[0].size = 0x%x \r\n", static_cast<int>(work));
    return VCA_LIB_OK;
}

// Carves the handle, the post-processing, the core and the target arrays from the two blocks in
// table. Checks and geometry are computed anew by prepare, not taken from the sizing call. The
// caller's pointer is written at the very end, so a failed creation leaves it unchanged.
extern "C" int DEZUVIROZ_OZUZ_Create(FRCNN_INPUT_INFO* input, MEM_TAB table[4], FRCNN_HANDLE** handle,
                                     FRCNN_CREATE_PARAM* param, int paramSize)
{
    constexpr const char* fn = "DEZUVIROZ_OZUZ_Create";
    VEZ_FASTER_RCNN_DEBUG_PRT(1, 2, "[faster rcnn lib] DEZUVIROZ_OZUZ_Create start... \r\n", 0);
    if (table == nullptr || handle == nullptr)
        return refuse(870, fn, VCA_LIB_ERR_NULL);
    int maxObjects = 0;
    Geometry g{};
    int rc = prepare(input, param, paramSize, kCreateLines, &maxObjects, &g);
    if (rc != VCA_LIB_OK)
        return rc;
    const uint32_t capacity = static_cast<uint32_t>(maxObjects);
    FRCNN_ALLOC_WINDOW work, net;
    // Carving moves forward through these two windows. Each carve below needs its share in
    // DEZUVIROZ_OZUZ_GetMemSize, or a later one fails with a buffer error.
    FASTER_RCNN_COM_init_window(&work, table[0].base, table[0].size);
    FASTER_RCNN_COM_init_window(&net, table[1].base, table[1].size);

    auto* h = static_cast<FRCNN_HANDLE*>(carve(&work, sizeof(FRCNN_HANDLE)));
    if (h == nullptr)
        return refuse(959, fn, VCA_LIB_ERR_BUFFER);
    h->carried0 = param->carried0;
    h->framesPerCall = static_cast<uint32_t>(param->framesPerCall);
    h->framesPerInput = static_cast<uint32_t>(param->framesPerInput);
    h->passes = static_cast<uint32_t>(g.passes);
    h->batchType = param->batchType;
    h->mode = static_cast<uint32_t>(g.mode);
    h->frameWidth = h->frameWidth2 = input->image.width;
    h->frameHeight = h->frameHeight2 = input->image.height;
    h->canvasWidth = static_cast<uint32_t>(g.canvasWidth);
    h->canvasHeight = static_cast<uint32_t>(g.canvasHeight);
    h->carried52 = param->carried52;
    h->carried56 = param->noStitch;
    h->maxObjects = capacity;
    h->region = param->region;
    const Attributes a = attributesOf(*param->model);
    h->info.attrCount = a.count;
    std::memcpy(h->info.attrValues, a.values, sizeof a.values);

    FRCNN_OBJ_MEM post[3];
    if ((rc = FRCNN_OBJ_GetMemSize(input, &maxObjects, post)) != VCA_LIB_OK)
        return refuse(1004, fn, rc);
    // Entries with a nonzero attr are carved without clearing; the others start as zeros. Empty
    // entries are skipped.
    for (auto& e : post)
        if (e.size != 0 && (e.base = carve(&work, e.size, e.attr == 0)) == nullptr)
            return refuse(1023, fn, VCA_LIB_ERR_BUFFER);
    if ((rc = FRCNN_OBJ_Create(input, &maxObjects, post, &h->obj)) != VCA_LIB_OK)
        return refuse(1036, fn, rc);

    FRCNN_CORE_PARAM core;
    coreParamOf(*param, g, maxObjects, &core);
    MEM_TAB coreTable[FRCNN_CORE_TABLE_ENTRIES];
    if ((rc = VEZFRCNN_GetMemSize(&core, coreTable)) != VCA_LIB_OK)
        return refuse(1064, fn, rc);
    // The blocks must be in place before VEZFRCNN_Create, which receives them through this table.
    for (auto& e : coreTable)
        if (e.size != 0 && (e.base = carve(e.space == FRCNN_SPACE_NET ? &net : &work, e.size)) == nullptr)
            return refuse(1084, fn, VCA_LIB_ERR_BUFFER);
    if ((rc = VEZFRCNN_Create(&core, coreTable, &h->core)) != VCA_LIB_OK)
        return refuse(1100, fn, rc);

    int line = 0;
    // These arrays hold the results by class and pass, while coreOut below receives the core's raw
    // lists. Both are carved with the same capacity because processing copies from one to the
    // other.
    for (auto& array : h->classArrays) {
        array = static_cast<VCA_TARGET_LIST*>(carve(&work, sizeof(VCA_TARGET_LIST) * FRCNN_FRAMES));
        if (array == nullptr)
            return refuse(1106, fn, VCA_LIB_ERR_BUFFER);
        for (int k = 0; k < FRCNN_FRAMES; ++k)
            if ((array[k].targets = carveTargets(&work, capacity, a, &line, 1112, 1121, 1140)) == nullptr)
                return refuse(line, fn, VCA_LIB_ERR_BUFFER);
    }
    for (auto& group : h->coreOut)
        for (auto& list : group.lists)
            if ((list.targets = carveTargets(&work, capacity, a, &line, 1158, 1169, 1177)) == nullptr)
                return refuse(line, fn, VCA_LIB_ERR_BUFFER);

    // Only values fixed at creation are stored here. DEZUVIROZ_OZUZ_Process adds those of the
    // current call, and the caller sees the record through out->info.
    FRCNN_PROC_INFO& info = h->info;
    info.inputWidth = input->image.width;
    info.inputHeight = input->image.height;
    info.inputLumaPitch = input->image.lumaPitch;
    info.inputChromaPitch = input->image.chromaPitch;
    info.carried52 = param->carried52;
    info.carried56 = param->noStitch;
    info.framesPerInput = static_cast<uint8_t>(param->framesPerInput);
    info.framesPerCall = static_cast<uint8_t>(param->framesPerCall);
    info.regionScale = param->region.scale;
    info.batchType = param->batchType;
    info.regionX = g.pixels.x;
    info.regionY = g.pixels.y;
    info.regionW = g.pixels.w;
    info.regionH = g.pixels.h;
    info.zero = 0;
    *handle = h;
    return VCA_LIB_OK;
}

namespace {

// Compares a picture with picture 0 and with the frame size given at creation: a smaller frame is
// accepted, a larger one is not. The two pitches must be equal and at least the width, since an
// interleaved chroma row is as long as a luma row. The third plane must be set although
// copyPicture does not read it.
int checkPicture(const VCA_IMAGE& p, const VCA_IMAGE& first, const FRCNN_HANDLE& h)
{
    constexpr const char* fn = "DEZUVIROZ_OZUZ_Process";
    if (p.luma == nullptr)
        return refuse(1451, fn, VCA_LIB_ERR_NULL);
    if (p.chroma == nullptr)
        return refuse(1452, fn, VCA_LIB_ERR_NULL);
    if (p.third == nullptr)
        return refuse(1453, fn, VCA_LIB_ERR_NULL);
    if (p.lumaPitch < p.width)
        return refuse(1454, fn, VCA_LIB_ERR_PARAM);
    if (p.chromaPitch < p.width)
        return refuse(1455, fn, VCA_LIB_ERR_PARAM);
    if (p.lumaPitch != p.chromaPitch)
        return refuse(1456, fn, VCA_LIB_ERR_PARAM);
    if (p.width != first.width)
        return refuse(1457, fn, VCA_LIB_ERR_PARAM);
    if (p.height != first.height)
        return refuse(1458, fn, VCA_LIB_ERR_PARAM);
    if (first.width > h.frameWidth)
        return refuse(1459, fn, VCA_LIB_ERR_PARAM);
    if (first.height > h.frameHeight)
        return refuse(1460, fn, VCA_LIB_ERR_PARAM);
    if (p.format != VCA_IMAGE_FORMAT_NV12)
        return refuse(1461, fn, VCA_LIB_ERR_IMAGE_FORMAT);
    if (p.width < 64)
        return refuse(1462, fn, VCA_LIB_ERR_SIZE);
    if (p.height < 64)
        return refuse(1463, fn, VCA_LIB_ERR_SIZE);
    return VCA_LIB_OK;
}

// Copies picture 0 row by row into the network input (canvas rows; a pitch above the width
// is skipped, a picture larger than the canvas is cut).
void copyPicture(const VCA_IMAGE& p, const FRCNN_CORE_HANDLE& core)
{
    const uint32_t cw = core.canvasWidth, ch = core.canvasHeight;
    // For a 640 x 480 canvas and a 700 x 400 picture with pitch 704, 640 bytes are taken from each
    // of 400 rows, and the source advances by 704 per row.
    const uint32_t w = p.width < cw ? p.width : cw;
    const uint32_t rows = p.height < ch ? p.height : ch;
    for (uint32_t r = 0; r < rows; ++r)
        std::memcpy(core.input + size_t(r) * cw, p.luma + size_t(r) * p.lumaPitch, w);
    // Chroma starts behind the full canvas luma, however many rows were copied: at 640 * 480 =
    // 307200 in that example.
    uint8_t* chroma = core.input + size_t(cw) * ch;
    for (uint32_t r = 0; r < rows / 2; ++r)
        std::memcpy(chroma + size_t(r) * cw, p.chroma + size_t(r) * p.chromaPitch, w);
}

// A NaN fails the comparison and so counts as not near, which makes the caller refuse it.
bool near(float v, float target)
{
    return std::fabs(v - target) <= kExact;
}

} // namespace

// Runs one call: checks, core passes, post-processing, then output. The published lists and info
// point into the handle, so the caller must use or copy them before the next call on the same
// handle.
extern "C" int DEZUVIROZ_OZUZ_Process(FRCNN_HANDLE* handle, VCA_IMAGE images[], FRCNN_PROC_PARAM* param, int paramSize,
                                      FRCNN_OUT_INFO* out, int outSize)
{
    constexpr const char* fn = "DEZUVIROZ_OZUZ_Process";
    VEZ_FASTER_RCNN_DEBUG_PRT(2, 2, "[faster rcnn lib] DEZUVIROZ_OZUZ_Process start \r\n", 0);
    if (handle == nullptr || images == nullptr || param == nullptr || out == nullptr)
        return refuse(1409, fn, VCA_LIB_ERR_NULL);
    // The sizes show whether the caller was built with the same struct layouts, so they are tested
    // before any field is read.
    if (outSize != static_cast<int>(sizeof(FRCNN_OUT_INFO)) || paramSize != static_cast<int>(sizeof(FRCNN_PROC_PARAM)))
        return refuse(1413, fn, VCA_LIB_ERR_BUFFER);
    FRCNN_HANDLE& h = *handle;
    if (param->frameCount != static_cast<int32_t>(h.framesPerCall))
        return refuse(1421, fn, FRCNN_ERR_COUNT);
    if (!near(param->offsetX, 0) || !near(param->offsetY, 0) || !near(param->scaleX, 1) || !near(param->scaleY, 1))
        return refuse(1427, fn, VCA_LIB_ERR_PARAM);
    if (!near(param->procScale, 1))
        return refuse(1428, fn, VCA_LIB_ERR_PARAM);
    // The values were close enough to pass, and are now set to the exact ones so that later steps
    // see no rounding residue. This writes to the caller's param.
    param->offsetX = param->offsetY = 0.0f;
    param->scaleX = param->scaleY = param->procScale = 1.0f;
    // The region has to span the full frame, with width and height of at least 1. The negated form
    // also refuses a NaN. procScale is 1 by now, so a region scale above 1 fails here.
    if (!(h.region.w >= 1.0f) || !(h.region.h >= 1.0f) || param->procScale < h.region.scale)
        return refuse(1441, fn, VCA_LIB_ERR_PARAM);
    if (h.region.scale > 1.0f)
        return refuse(1443, fn, VCA_LIB_ERR_PARAM);
    const VCA_IMAGE& first = images[0];
    // All pictures are checked, even though only the first one is copied into the core's input.
    for (int k = 0; k < param->frameCount; ++k) {
        const int rc = checkPicture(images[k], first, h);
        if (rc != VCA_LIB_OK)
            return rc;
    }
    // Passes may fill fewer slots than FRCNN_FRAMES, and the output loop reads all of them, so old
    // counts have to go first.
    for (auto* array : h.classArrays)
        for (int k = 0; k < FRCNN_FRAMES; ++k)
            array[k].count = 0;

    FRCNN_CORE_INPUT in{};
    std::memcpy(in.enables, param->enables, sizeof in.enables);
    std::memcpy(in.selectors, param->selectors, sizeof in.selectors);
    in.pictures = 1;
    in.width = first.width;
    in.height = first.height;
    auto* coreOut = reinterpret_cast<FRCNN_CORE_OUTPUT*>(h.coreOut);
    for (uint32_t p = 0; p < h.passes && p < FRCNN_FRAMES; ++p) {
        copyPicture(first, *h.core);
        const int rc = VEZFRCNN_Process(h.core, nullptr, &in, sizeof in, coreOut, sizeof *coreOut);
        if (rc != VCA_LIB_OK)
            return refuse(1588, fn, rc);
        // Saves the core's lists for this pass, because the next pass writes to the same coreOut.
        for (int c = 0; c < FRCNN_CLASSES; ++c) {
            const VCA_TARGET_LIST& src = h.coreOut[0].lists[c];
            VCA_TARGET_LIST& dst = h.classArrays[c][p];
            // The target arrays were carved for maxObjects entries, so a longer list is cut to
            // that length.
            dst.count = src.count < h.maxObjects ? src.count : h.maxObjects;
            dst.modelValueA = src.modelValueA;
            dst.modelValueB = src.modelValueB;
            // Copies the structs as they are: attrSet travels as a pointer and the attribute
            // values are not duplicated.
            std::memcpy(dst.targets, src.targets, sizeof(VCA_TARGET) * dst.count);
        }
    }

    FRCNN_OBJ_INFO obj{};
    obj.offsetX = param->offsetX;
    obj.offsetY = param->offsetY;
    obj.scaleX = param->scaleX;
    obj.scaleY = param->scaleY;
    obj.procScale = param->procScale;
    obj.batchType = h.batchType;
    obj.mode = h.mode;
    obj.width = first.width;
    obj.height = first.height;
    // This copies pointers to the lists, not the lists. The post-processing works on the handle's
    // own arrays, and the output loop below publishes what it leaves there.
    std::memcpy(obj.classes, h.classArrays, sizeof obj.classes);
    const int rc =
        FRCNN_OBJ_Process(h.obj, &obj, static_cast<int>(h.passes), param->frameCount, static_cast<int>(h.mode));
    if (rc != VCA_LIB_OK)
        return refuse(1714, fn, rc);
    VEZ_FASTER_RCNN_DEBUG_PRT(2, 2, "[faster rcnn lib] FRCNN_IPP_Process_V2 end \r\n", 0);

    out->frameNum = param->frameCount;
    uint32_t total = 0;
    for (int k = 0; k < FRCNN_FRAMES; ++k) {
        FRCNN_FRAME_OUT& frame = out->frames[k];
        // This is the core's count from before post-processing, the same for all frames; the
        // counts in the lists are those from after it.
        frame.total = h.coreOut[0].total;
        for (int c = 0; c < FRCNN_CLASSES; ++c) {
            const VCA_TARGET_LIST& src = h.classArrays[c][k];
            frame.lists[c] = VCA_TARGET_LIST{};
            frame.lists[c].count = src.count;
            // The targets stay in the handle's memory and are not for the caller to free.
            frame.lists[c].targets = src.targets;
            frame.lists[c].modelValueA = src.modelValueA;
            frame.lists[c].modelValueB = src.modelValueB;
            total += src.count;
        }
    }
    out->info = &h.info;
    VEZ_FASTER_RCNN_DEBUG_PRT(2, 2, "[faster rcnn lib]frcnn_out_info->frame_num = %d \r\n", out->frameNum);
    // Out->info already points to this record, so values written after that assignment still reach
    // the caller.
    h.info.totalTargets = total;
    h.info.procScale = param->procScale;
    h.info.width = first.width;
    h.info.height = first.height;
    h.info.lumaPitch = first.lumaPitch;
    h.info.chromaPitch = first.chromaPitch;
    return VCA_LIB_OK;
}

// Releases the core and passes its error code on. The handle and the arrays lie in the caller's
// table blocks, which are not freed here.
extern "C" int DEZUVIROZ_OZUZ_Release(FRCNN_HANDLE* handle)
{
    if (handle == nullptr)
        return refuse(1981, "DEZUVIROZ_OZUZ_Release", VCA_LIB_ERR_NULL);
    const int rc = VEZFRCNN_Release(handle->core);
    if (rc != VCA_LIB_OK)
        return refuse(1983, "DEZUVIROZ_OZUZ_Release", rc);
    return VCA_LIB_OK;
}

// Type 7 returns the version word and does not touch the handle, so it can be asked before a
// detector exists. For other types a null handle is a null error and a valid one a parameter
// error.
extern "C" int DEZUVIROZ_OZUZ_GetConfig(FRCNN_HANDLE* handle, int type, void* out, int outSize)
{
    constexpr const char* fn = "DEZUVIROZ_OZUZ_GetConfig";
    if (type != 7)
        return handle != nullptr ? VCA_LIB_ERR_PARAM : refuse(2031, fn, VCA_LIB_ERR_NULL);
    if (out == nullptr)
        return refuse(2039, fn, VCA_LIB_ERR_NULL);
    if (outSize != 4)
        return refuse(2040, fn, VCA_LIB_ERR_BUFFER);
    const uint32_t version = FRCNN_VERSION_WORD;
    // A byte copy puts no alignment demand on the caller's 4-byte buffer.
    std::memcpy(out, &version, sizeof version);
    return VCA_LIB_OK;
}
