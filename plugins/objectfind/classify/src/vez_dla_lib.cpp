// The DLA library's model and network life cycle: sizing and creating the model description
// and engine model, sizing and laying out a network handle with its result storage, the
// configuration keys and the informational calls.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "cls_error.h"
#include "dla_internal.h"
#include "dla_package.h"
#include "objectfind_errors.h"
#include "ssl_feat_head.h"

namespace {

// Alignment of each carve from an arena, and the alignment reported for memory entry 0 of both
// models and networks.
constexpr uint32_t kDescAlign = 128;

// Zeroes the whole array, so the caller must pass DLA_MEM_TAB_COUNT entries rather than a single
// one. Both sizing calls run it before they fill anything in.
void clearTable(MEM_TAB* table)
{
    std::memset(table, 0, sizeof(MEM_TAB) * DLA_MEM_TAB_COUNT);
}

// Reads the first model slot and no other; the returned reference points at the caller's package
// bytes and owns nothing.
MDL_PACKAGE_REF packageOf(const CLS_MODEL_PARAM* param)
{
    return MDL_PACKAGE_REF{param->models[0].package, param->models[0].length};
}

void initArena(CLS_MEM_ARENA* arena, const MEM_TAB& entry)
{
    DLA_init_arena(arena, entry.base, entry.size);
}

// Takes count objects of T from the arena, zeroed unless told otherwise. The byte count is worked
// out in 64 bits because the allocator takes 32: a count of 2^30 floats needs 4294967296 bytes and
// gives nullptr instead of wrapping to 0. Callers rely on the zeroing for fields they do not set,
// and must test the result.
template <class T>
T* carve(CLS_MEM_ARENA* arena, uint64_t count, bool zero = true)
{
    const uint64_t bytes = count * sizeof(T);
    if (bytes > UINT32_MAX)
        return nullptr;
    return static_cast<T*>(DLA_alloc_buffer(arena, static_cast<uint32_t>(bytes), kDescAlign, zero ? 1 : 0));
}

struct Geometry {
    uint32_t maxWidth, maxHeight; // W, H
    uint32_t netWidth, netHeight; // the package's, or W, H for width 0
    uint32_t evenWidth, evenHeight;
    uint32_t pictures, batch;
};

// Shared by the sizing and the creating call, so both work from the same numbers. A package width
// of 0 switches both dimensions to the caller's maximum, and the package's height is then ignored.
// The picture count is one byte, hence at most 255.
Geometry geometryOf(const CLS_CREATE_PARAM* param, const DLA_MODEL_INFO& info)
{
    Geometry g{};
    g.maxWidth = cls_create_get_u32(param, CLS_CREATE_MAX_WIDTH_OFFSET);
    g.maxHeight = cls_create_get_u32(param, CLS_CREATE_MAX_HEIGHT_OFFSET);
    g.netWidth = info.width != 0 ? info.width : g.maxWidth;
    g.netHeight = info.width != 0 ? info.height : g.maxHeight;
    g.evenWidth = dla::roundEven(g.netWidth);
    g.evenHeight = dla::roundEven(g.netHeight);
    g.pictures = param->bytes[CLS_CREATE_PICTURES_OFFSET];
    g.batch = dla::batchOf(g.pictures, info);
    return g;
}

// Bytes of the work buffers of entry 0 besides the kind-dependent part.
uint64_t planeBytes(const Geometry& g)
{
    // Matches the four plane carves in VEZDLA_Create: two chroma planes, the crop and the resized
    // picture. They are rounded one by one because each carve is aligned on its own. For a 1920 x
    // 1080 maximum and a 224 x 224 net this is 2 * 518400 + 3110400 + 75264 = 4222464 bytes.
    const uint64_t wh = uint64_t(g.maxWidth) * g.maxHeight;
    const uint64_t net = uint64_t(g.evenWidth) * g.evenHeight;
    return 2 * dla::a128(wh / 4) + dla::a128(3 * wh / 2) + dla::a128(3 * net / 2);
}

// Must stay in step with what VEZDLA_Create and the two layout functions carve from entry 0: a new
// carve there needs bytes here, or creation runs out of arena. The featureLength counts only for a
// classification package with the feature switch on.
uint64_t kindBytes(const DLA_MODEL_INFO& info, const Geometry& g, bool featureOutput, uint32_t featureLength)
{
    const DLA_NET_ENTRY& net = info.nets[0];
    const dla::NetCounts c = dla::countNet(net);
    const uint64_t n = g.batch;
    if (info.kind == DLA_KIND_CLASSIFICATION) {
        if (!featureOutput)
            return n * (128 * c.tasks + 384) + dla::a128(12 * c.outputs) + 1536;
        // The 32 bytes over the feature itself are the 8 extra floats layOutClassification carves,
        // since a feature with its head goes into the same record.
        return n * (128 * c.tasks + 768) + n * dla::a128(4 * uint64_t(featureLength) + 32) + dla::a128(12 * c.outputs) +
               1664;
    }
    uint64_t k = n * (128 * c.records + 384) + 1536 + dla::a128(12 * c.outputs);
    dla::forEachTask(net, [&](const DLA_TASK_INFO& task) {
        // The element count is capped so that the multiplications cannot wrap 64 bits. A tensor at
        // the cap still adds about 17 GB, which pushes the total past UINT32_MAX, so
        // VEZDLA_GetMemSize refuses it.
        if (task.taskType == 16)
            k += n * dla::a128(4 * std::min<uint64_t>(dla::tensorElements(task), UINT32_MAX));
        else if (task.taskType == 4)
            k += n * dla::a128(4 * uint64_t(task.blobElements) + 32);
    });
    return k;
}

// Turns the memory space of the input entry into an input mode and the bytes per input value, 4
// for float and 1 otherwise. Both outputs are left untouched on failure.
int inputModeOf(uint32_t space, bool frames, uint32_t* mode, uint64_t* factor)
{
    switch (space) {
    case DLA_SPACE_VU:
    case DLA_SPACE_VU_ALT:
        *mode = DLA_INPUT_MODE_VU;
        *factor = 1;
        return VCA_LIB_OK;
    case DLA_SPACE_UV:
        *mode = DLA_INPUT_MODE_UV;
        *factor = 1;
        return VCA_LIB_OK;
    case DLA_SPACE_DEFAULT:
        *mode = DLA_INPUT_MODE_DEFAULT;
        *factor = 1;
        return VCA_LIB_OK;
    case DLA_SPACE_FLOAT:
        // Frame packages are filled by the byte conversion in VEZDLA_Process, so a float input is
        // refused for them.
        if (frames)
            return VCA_LIB_ERR_BUFFER;
        *mode = DLA_INPUT_MODE_FLOAT;
        *factor = 4;
        return VCA_LIB_OK;
    default:
        return VCA_LIB_ERR_BUFFER;
    }
}

// The result storage of a classification handle.
int layOutClassification(DLA_HANDLE* h, CLS_MEM_ARENA* arena, const dla::NetCounts& c)
{
    // List 0 holds the class results and list 1, present when feature output is on, the raw
    // feature. The handle's batch, listCount and featureLength must be set before this runs.
    for (uint32_t l = 0; l < h->listCount; ++l) {
        CLS_TARGET_LIST& list = h->lists[l];
        list.targets = carve<CLS_TARGET>(arena, h->batch);
        if (list.targets == nullptr)
            return VCA_LIB_ERR_BUFFER;
        for (uint32_t j = 0; j < h->batch; ++j) {
            CLS_TARGET& target = list.targets[j];
            target.valid = 1;
            target.result = carve<CLS_RESULT_BLOCK>(arena, 1);
            if (target.result == nullptr)
                return VCA_LIB_ERR_BUFFER;
            if (l == 0) {
                // Room for one record per task of the first net. decodeClasses replaces this count
                // with the number it really wrote.
                target.result->count = static_cast<uint32_t>(c.tasks);
                target.result->kind = CLS_BLOCK_CLASSES;
                target.result->records = carve<CLS_CLASS_RESULT>(arena, c.tasks);
            } else {
                target.result->kind = CLS_BLOCK_BLOBS;
                target.result->word = 4;
                // The 8 floats beyond the feature length leave space for the head that
                // SSL_feat_add_head puts with the data when that key is set.
                target.result->records = carve<float>(arena, uint64_t(h->featureLength) + 8);
            }
            if (target.result->records == nullptr)
                return VCA_LIB_ERR_BUFFER;
        }
    }
    return VCA_LIB_OK;
}

// The result storage of a feature handle: one record per type-4 task and per tensor entry of
// the first net, in task order.
int layOutFeature(DLA_HANDLE* h, CLS_MEM_ARENA* arena, const dla::NetCounts& c)
{
    CLS_TARGET_LIST& list = h->lists[0];
    list.targets = carve<CLS_TARGET>(arena, h->batch);
    if (list.targets == nullptr)
        return VCA_LIB_ERR_BUFFER;
    for (uint32_t j = 0; j < h->batch; ++j) {
        CLS_TARGET& target = list.targets[j];
        target.valid = 1;
        target.result = carve<CLS_RESULT_BLOCK>(arena, 1);
        if (target.result == nullptr)
            return VCA_LIB_ERR_BUFFER;
        target.result->kind = CLS_BLOCK_BLOBS;
        auto* records = carve<CLS_BLOB>(arena, c.records);
        if (records == nullptr)
            return VCA_LIB_ERR_BUFFER;
        target.result->records = records;
        // Counts records across the tasks of one target. decodeFeatures advances its own counter
        // in the same task order, so the two walks must stay alike.
        uint32_t r = 0;
        int rc = VCA_LIB_OK;
        dla::forEachTask(h->info->nets[0], [&](const DLA_TASK_INFO& task) {
            // The callback cannot stop the walk, so after a failure the remaining tasks are
            // skipped here and the first error code survives.
            if (rc != VCA_LIB_OK)
                return;
            if (task.taskType == 4) {
                CLS_BLOB& rec = records[r++];
                rec.ndims = 1;
                rec.dims[0] = task.blobElements;
                rec.dataType = VZANN_DT_F32;
                rec.layout = 18;
                rec.data = carve<float>(arena, uint64_t(task.blobElements) + 8);
                rc = rec.data != nullptr ? VCA_LIB_OK : VCA_LIB_ERR_BUFFER;
            } else if (task.taskType == 16) {
                const uint64_t elements = dla::tensorElements(task);
                // One block serves the whole tensor, and the records of its entries point into it
                // instead of owning storage. More than 8 dimensions are refused before the
                // record's dims are written.
                float* block = carve<float>(arena, elements);
                if (block == nullptr || task.tensorDimCount > 8) {
                    rc = block == nullptr ? VCA_LIB_ERR_BUFFER : DLA_ERR_PACKAGE;
                    return;
                }
                for (uint32_t i = 0; i < task.tensorCount && rc == VCA_LIB_OK; ++i) {
                    const uint64_t start = task.tensorEntries[i].offset;
                    // An entry runs to the next entry's offset, and the last one to the end of the
                    // tensor. With offsets 0 and 100 in 150 elements the entries hold 100 and 50.
                    // Offsets that go backwards or past the end are a package error, as they would
                    // put data pointers outside the block.
                    const uint64_t end = i + 1 < task.tensorCount ? task.tensorEntries[i + 1].offset : elements;
                    if (start > end || end > elements) {
                        rc = DLA_ERR_PACKAGE;
                        break;
                    }
                    CLS_BLOB& rec = records[r++];
                    rec.ndims = task.tensorDimCount;
                    uint64_t q = end - start;
                    // Fits the tensor's dims to the entry's element count from the innermost
                    // outwards. For dims {2, 3, 4} and 12 elements, 12 / 4 leaves 3, 3 / 3 leaves
                    // 1, and 1 / 2 leaves 0, so the record gets {1, 3, 4}. Once the quotient
                    // reaches 0 the outer dims become 1. decodeFeatures multiplies these dims to
                    // know how much to copy.
                    for (int d = static_cast<int>(task.tensorDimCount) - 1; d >= 0; --d) {
                        const uint32_t dim = task.tensorDims[d];
                        const uint64_t next = dim != 0 ? q / dim : 0;
                        rec.dims[d] = next != 0 ? dim : 1;
                        q = next;
                    }
                    rec.dataType = VZANN_DT_F32;
                    rec.value = task.tensorEntries[i].value;
                    rec.data = block + start;
                }
            }
        });
        if (rc != VCA_LIB_OK)
            return rc;
        // This count is later the record capacity that decodeFeatures checks against, so it has to
        // stay as laid out.
        target.result->count = r;
    }
    return VCA_LIB_OK;
}

} // namespace

// Reports the memory a model needs without creating anything. The byte count starts with the 128
// bytes set aside for the VEZDLA_MODEL, and dla_get_model_file receives it by pointer along with
// the package.
extern "C" int VEZDLA_GetModelMemSize(const CLS_MODEL_PARAM* param, MEM_TAB* table)
{
    if (param == nullptr || table == nullptr || param->models[0].package == nullptr)
        return VCA_LIB_ERR_NULL;
    clearTable(table);
    uint32_t bytes = kDescAlign; // VEZDLA_MODEL
    const MDL_PACKAGE_REF ref = packageOf(param);
    DLA_MODEL_FILE file{};
    int rc = dla_get_model_file(&ref, &file, &bytes);
    if (rc != VCA_LIB_OK)
        return rc;
    rc = DLA_GetModelMemSize(param, &file, table);
    if (rc != VCA_LIB_OK)
        return rc;
    // Entry 0 is filled after the engine's sizing call so that these values stand whatever that
    // call left there.
    table[0].alignment = kDescAlign;
    table[0].size = bytes;
    return VCA_LIB_OK;
}

// Builds the model inside the caller's entry 0, so that memory must outlive the model and every
// network made from it: networks keep a pointer to the same info. The output pointer is written
// only on success.
extern "C" int VEZDLA_CreateModel(const CLS_MODEL_PARAM* param, const MDL_HEAD_VERSION* version, char letter,
                                  MEM_TAB* table, VEZDLA_MODEL** model)
{
    if (param == nullptr || table == nullptr || model == nullptr || table[0].base == nullptr)
        return VCA_LIB_ERR_NULL;
    CLS_MEM_ARENA arena;
    initArena(&arena, table[0]);
    // The model, its info and then the info's tables come from one arena, in that order. The
    // tables are carved by dla_carve_model_info before dla_file_depack receives the info, so these
    // two calls cannot be swapped.
    auto* m = carve<VEZDLA_MODEL>(&arena, 1);
    auto* info = carve<DLA_MODEL_INFO>(&arena, 1);
    if (m == nullptr || info == nullptr)
        return VCA_LIB_ERR_NULL;
    const MDL_PACKAGE_REF ref = packageOf(param);
    int rc = dla_carve_model_info(&ref, &arena, info);
    if (rc != VCA_LIB_OK)
        return rc;
    DLA_MODEL_FILE file{};
    rc = dla_file_depack(&ref, &file, info);
    if (rc != VCA_LIB_OK)
        return rc;
    m->info = info;

    SSL_FEAT_HEAD head{};
    std::memcpy(head.magic, "VPSL", 4);
    head.letter = static_cast<uint8_t>(letter);
    // Without a version the numeric fields stay 0 and the head carries just the magic and the
    // letter. Revision and year are cut to 8 bits, so a revision of 300 would be stored as 44.
    if (version != nullptr) {
        head.major = version->major;
        head.minor = version->minor;
        head.revision = static_cast<uint8_t>(version->revision);
        head.year = static_cast<uint8_t>(version->year);
        head.month = version->month;
        head.day = version->day;
    }
    std::memcpy(m->headTemplate, &head, sizeof head);

    rc = DLA_CreateModel(param, &file, table, &m->engine);
    if (rc != VZANN_OK)
        return rc;
    *model = m;
    return VCA_LIB_OK;
}

// Sizes a network for the given creation parameters. The model must exist already, since its info
// decides the sizes. Kinds other than classification are sized like feature packages here;
// VEZDLA_Create is where unknown kinds are refused.
extern "C" int VEZDLA_GetMemSize(const CLS_CREATE_PARAM* param, MEM_TAB* table)
{
    if (param == nullptr || table == nullptr)
        return VCA_LIB_ERR_NULL;
    const auto* model = static_cast<const VEZDLA_MODEL*>(cls_create_model(param));
    if (model == nullptr || model->info == nullptr)
        return VCA_LIB_ERR_NULL;
    clearTable(table);
    const DLA_MODEL_INFO& info = *model->info;
    if (info.channels != 3 && info.channels != 24) {
        std::printf("model error,channels != %d && channels != %d\n", 3, 24);
        return DLA_ERR_PACKAGE;
    }
    const Geometry g = geometryOf(param, info);
    if (g.batch == 0)
        return VCA_LIB_ERR_CONFIG;
    // A frame package's batch may be given in samples or in the pictures that make them up.
    const uint32_t batchSize = param->bytes[CLS_CREATE_BATCH_OFFSET];
    // With 8 frames and a batch of 2, both 2 and 16 are accepted. Without frames the number must
    // equal the computed batch exactly.
    if (batchSize != g.batch && (info.frameCount == 0 || batchSize != uint64_t(g.batch) * info.frameCount)) {
        std::printf("input batch_size error!\n");
        return VCA_LIB_ERR_CONFIG;
    }
    const bool featureOutput = param->bytes[CLS_CREATE_FEATURE_SWITCH_OFFSET] != 0;
    const uint64_t k = kindBytes(info, g, featureOutput, cls_create_get_u32(param, CLS_CREATE_FEATURE_LENGTH_OFFSET));
    const int rc = DLA_GetMemSize(param, table);
    if (rc != VCA_LIB_OK)
        return rc;
    const uint64_t size = planeBytes(g) + k;
    // The size field of a memory entry has 32 bits, so a larger sum is reported as an error
    // instead of being truncated.
    if (size > UINT32_MAX)
        return VCA_LIB_ERR_PARAM;
    table[0].alignment = kDescAlign;
    table[0].size = static_cast<uint32_t>(size);
    return VCA_LIB_OK;
}

// Builds the handle and its working storage in entry 0 and the network input in entry 1.
// Parameters should be those given to VEZDLA_GetMemSize, because the carves follow the same
// geometry. The handle pointer is handed out at the very end, so a failed call leaves the caller's
// pointer unchanged.
extern "C" int VEZDLA_Create(const CLS_CREATE_PARAM* param, MEM_TAB* table, DLA_HANDLE** handle)
{
    if (param == nullptr || table == nullptr || handle == nullptr)
        return VCA_LIB_ERR_NULL;
    const auto* model = static_cast<const VEZDLA_MODEL*>(cls_create_model(param));
    if (model == nullptr || model->info == nullptr)
        return VCA_LIB_ERR_NULL;
    const DLA_MODEL_INFO& info = *model->info;
    if (info.kind != DLA_KIND_CLASSIFICATION && info.kind != DLA_KIND_FEATURE)
        return VCA_LIB_ERR_MODEL_KIND;
    CLS_MEM_ARENA work, input;
    initArena(&work, table[0]);
    initArena(&input, table[1]);

    DLA_HANDLE* h = carve<DLA_HANDLE>(&work, 1);
    if (h == nullptr)
        return VCA_LIB_ERR_BUFFER;
    const Geometry g = geometryOf(param, info);
    h->info = model->info;
    h->engineModel = model->engine;
    h->netWidth = g.netWidth;
    h->netHeight = g.netHeight;
    h->frameCount = info.frameCount;
    h->channels = info.channels;
    h->batch = g.batch;
    h->pictures = g.pictures;
    h->maxWidth = g.maxWidth;
    h->maxHeight = g.maxHeight;
    h->maxTargets = cls_create_max_targets(param);
    const dla::NetCounts c = dla::countNet(info.nets[0]);
    // The feature switch matters only to classification packages. It brings a second result list
    // and a feature length; otherwise the length is 0 and one list is enough.
    h->featureOutput = info.kind == DLA_KIND_CLASSIFICATION && param->bytes[CLS_CREATE_FEATURE_SWITCH_OFFSET] != 0;
    h->featureLength = h->featureOutput ? cls_create_get_u32(param, CLS_CREATE_FEATURE_LENGTH_OFFSET) : 0;
    h->listCount = h->featureOutput ? 2 : 1;
    h->refs = carve<DLA_OUTPUT_REF>(&work, c.outputs);
    h->lists = carve<CLS_TARGET_LIST>(&work, h->listCount);
    if (h->refs == nullptr || h->lists == nullptr)
        return VCA_LIB_ERR_BUFFER;
    h->refCount = static_cast<uint32_t>(c.outputs);
    // The list label is the package label followed directly by the group value, with no separator
    // added.
    std::memcpy(h->lists[0].label, info.label, sizeof info.label);
    std::memcpy(h->lists[0].label + sizeof info.label, info.groupValue, sizeof info.groupValue);

    int rc = DLA_Create(param, table, &h->engine);
    if (rc != VZANN_OK)
        return rc;
    // Runs after the batch, list count and feature length are stored in the handle, since both
    // layouts read them from there.
    rc = info.kind == DLA_KIND_CLASSIFICATION ? layOutClassification(h, &work, c) : layOutFeature(h, &work, c);
    if (rc != VCA_LIB_OK)
        return rc;

    const uint64_t wh = uint64_t(g.maxWidth) * g.maxHeight;
    const uint64_t net = uint64_t(g.evenWidth) * g.evenHeight;
    uint8_t* crop = carve<uint8_t>(&work, 3 * wh / 2);
    uint8_t* resized = carve<uint8_t>(&work, 3 * net / 2);
    h->chromaU = carve<uint8_t>(&work, wh / 4);
    h->chromaV = carve<uint8_t>(&work, wh / 4);
    if (crop == nullptr || resized == nullptr || h->chromaU == nullptr || h->chromaV == nullptr)
        return VCA_LIB_ERR_BUFFER;
    // Planar layout with quarter-size chroma: for 1920 x 1080 the U plane starts at 2073600, V at
    // 2592000, and the buffer ends at 3110400. The resized planes use the even dimensions so the
    // chroma halves come out whole.
    h->crop = DLA_PLANES{crop, crop + wh, crop + wh + wh / 4};
    h->resized = DLA_PLANES{resized, resized + net, resized + net + net / 4};

    uint64_t factor = 1;
    // The space of entry 1 selects the input mode, so the caller's choice there must be in place
    // before this call.
    rc = inputModeOf(table[1].space, info.frameCount != 0, &h->inputMode, &factor);
    if (rc != VCA_LIB_OK)
        return rc;
    const uint64_t frames = info.frameCount != 0 ? info.frameCount : 1;
    // The leading 64-bit factor keeps the whole product in 64 bits. Byte input, batch 8, 3
    // channels and 224 x 224 give 1204224 bytes.
    const uint64_t inputBytes = factor * g.batch * info.channels * info.height * info.width * frames;
    // Left unzeroed because VEZDLA_Process writes its pictures here before the network runs. carve
    // refuses more than UINT32_MAX bytes, which is why the narrowing below loses nothing.
    h->input = carve<uint8_t>(&input, inputBytes, false);
    if (h->input == nullptr)
        return VCA_LIB_ERR_BUFFER;
    h->inputBytes = static_cast<uint32_t>(inputBytes);
    std::memcpy(h->headTemplate, model->headTemplate, sizeof h->headTemplate);
    *handle = h;
    return VCA_LIB_OK;
}

// Applies one key to an existing handle; the change takes effect at the next VEZDLA_Process. A
// refused value leaves the handle as it was.
extern "C" int DLA_CFG_set_param(DLA_HANDLE* handle, const CLS_CONFIG_PARAM* pair)
{
    if (handle == nullptr || pair == nullptr)
        return VCA_LIB_ERR_NULL;
    switch (pair->key) {
    case DLA_KEY_NOP:
        return VCA_LIB_OK;
    case DLA_KEY_NET_INDEX: {
        // The result storage was laid out from the first net: a net needing more is refused.
        const DLA_MODEL_INFO& info = *handle->info;
        // The sign is tested first, as a negative value would otherwise turn into a huge unsigned
        // index.
        if (pair->value < 0 || static_cast<uint32_t>(pair->value) >= info.netCount)
            return VCA_LIB_ERR_PARAM;
        const dla::NetCounts first = dla::countNet(info.nets[0]);
        const dla::NetCounts chosen = dla::countNet(info.nets[pair->value]);
        if (chosen.outputs > first.outputs || chosen.tasks > first.tasks || chosen.records > first.records ||
            chosen.maxClasses > first.maxClasses)
            return VCA_LIB_ERR_PARAM;
        if (info.kind == DLA_KIND_FEATURE && pair->value != 0) {
            // Feature records are sized per task: the chosen net's tasks must match the first's.
            uint32_t t = 0;
            bool same = chosen.tasks == first.tasks;
            // Holds the first net's tasks by position so the second walk can compare pair by pair.
            // Tasks beyond 1024 have no stored partner and make the nets count as different.
            const DLA_TASK_INFO* firstTasks[1024] = {};
            dla::forEachTask(info.nets[0], [&](const DLA_TASK_INFO& task) {
                if (t < 1024)
                    firstTasks[t] = &task;
                ++t;
            });
            t = 0;
            dla::forEachTask(info.nets[pair->value], [&](const DLA_TASK_INFO& task) {
                const DLA_TASK_INFO* other = t < 1024 ? firstTasks[t] : nullptr;
                // The entry tables are compared over their full array, unused slots included, so
                // nets that differ just in those slots are refused too.
                same = same && other != nullptr && other->taskType == task.taskType &&
                       other->blobElements == task.blobElements && other->tensorCount == task.tensorCount &&
                       dla::tensorElements(*other) == dla::tensorElements(task) &&
                       std::memcmp(other->tensorEntries, task.tensorEntries, sizeof task.tensorEntries) == 0;
                ++t;
            });
            if (!same)
                return VCA_LIB_ERR_PARAM;
        }
        handle->netIndex = static_cast<uint32_t>(pair->value);
        return VCA_LIB_OK;
    }
    case DLA_KEY_FEATURE_HEAD:
        // Only 0 and 1 are accepted. The switch changes the length of decoded features, since the
        // head is counted in.
        if (pair->value < 0 || pair->value > 1) {
            cls::errorLine("vez_dla", "DLA_CFG_set_param", 752, VCA_LIB_ERR_CONFIG);
            return VCA_LIB_ERR_CONFIG;
        }
        handle->featureHead = static_cast<uint32_t>(pair->value);
        return VCA_LIB_OK;
    default:
        return VCA_LIB_ERR_PARAM;
    }
}

// Applies the pairs in order and stops at the first failure; pairs before it stay in effect. The
// count is checked first, so an oversized list changes nothing.
extern "C" int DLA_CFG_set_param_list(DLA_HANDLE* handle, const CLS_CONFIG_PARAM_LIST* list)
{
    if (handle == nullptr || list == nullptr)
        return VCA_LIB_ERR_NULL;
    if (list->count > DLA_MAX_KEY_PAIRS)
        return VCA_LIB_ERR_PARAM;
    for (uint32_t i = 0; i < list->count; ++i) {
        const int rc = DLA_CFG_set_param(handle, &list->pairs[i]);
        if (rc != VCA_LIB_OK)
            return rc;
    }
    return VCA_LIB_OK;
}

// Accepts a region and ignores it, null arguments included. Together with the next function it
// makes the ROI configuration a call that succeeds without changing the handle.
extern "C" int DLA_CFG_UpdateROIRegion(DLA_HANDLE*, const void*)
{
    return VCA_LIB_OK;
}

extern "C" int DLA_CFG_UpdateModelParam(DLA_HANDLE*, const void*)
{
    return VCA_LIB_OK;
}

// The type decides what the data pointer is cast to, and config->length must equal the size of
// that structure before the cast is made. A wrong outer length gives the null error, a wrong inner
// one the buffer error.
extern "C" int VEZDLA_SetConfig(DLA_HANDLE* handle, int type, const CLS_CONFIG* config, int length)
{
    if (handle == nullptr || config == nullptr || length != static_cast<int>(sizeof(CLS_CONFIG)))
        return VCA_LIB_ERR_NULL;
    if (config->data == nullptr)
        return VCA_LIB_ERR_NULL;
    switch (type) {
    case DLA_CONFIG_KEY:
        if (config->length != sizeof(CLS_CONFIG_PARAM))
            return VCA_LIB_ERR_BUFFER;
        return DLA_CFG_set_param(handle, static_cast<const CLS_CONFIG_PARAM*>(config->data));
    case DLA_CONFIG_KEY_LIST:
        if (config->length != sizeof(CLS_CONFIG_PARAM_LIST))
            return VCA_LIB_ERR_BUFFER;
        return DLA_CFG_set_param_list(handle, static_cast<const CLS_CONFIG_PARAM_LIST*>(config->data));
    case DLA_CONFIG_ROI:
        if (config->length != 20)
            return VCA_LIB_ERR_BUFFER;
        DLA_CFG_UpdateROIRegion(handle, config->data);
        return DLA_CFG_UpdateModelParam(handle, config->data);
    default:
        return VCA_LIB_ERR_PARAM;
    }
}

// Copies values out, so the result stays usable after the model is released. A width of 0 is
// passed on as it stands and means the network takes its size from the pictures.
extern "C" int VEZDLA_GetPkgInfo(const VEZDLA_MODEL* model, DLA_PKG_INFO* out)
{
    if (model == nullptr || out == nullptr || model->info == nullptr)
        return VCA_LIB_ERR_NULL;
    const DLA_MODEL_INFO& info = *model->info;
    std::memcpy(out->label, info.label, sizeof out->label);
    std::memcpy(out->groupValue, info.groupValue, sizeof out->groupValue);
    out->width = info.width;
    out->height = info.height;
    out->channels = info.channels;
    out->frameCount = info.frameCount;
    return VCA_LIB_OK;
}

// The null test is the only work done here. The handle itself lies in the memory the caller
// supplied as entry 0.
extern "C" int VEZDLA_Release(DLA_HANDLE* handle)
{
    if (handle == nullptr)
        return VCA_LIB_ERR_NULL;
    return DLA_Release(handle);
}

extern "C" int VEZDLA_ReleaseModel(VEZDLA_MODEL* model)
{
    if (model == nullptr)
        return VCA_LIB_ERR_NULL;
    return DLA_ReleaseModel(model);
}

// Hands the three numbers on unchanged and unchecked.
extern "C" int VEZDLA_ReleaseModelEX(VEZDLA_MODEL* model, uint32_t a, uint32_t b, uint32_t c)
{
    if (model == nullptr)
        return VCA_LIB_ERR_NULL;
    return DLA_ReleaseModelEX(model, a, b, c);
}
