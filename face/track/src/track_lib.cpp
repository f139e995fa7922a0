// The face tracker's interface: version, handle and workspace over the caller's memory
// tables, configuration keys, one frame of detections through the tracker core, and reset.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "dfr_bin_reader.h"
#include "dfr_kit.h"
#include "face_track.h"
#include "fd_mot.h"

namespace {

constexpr char kKey[] = FD_TRACK_SECTION_KEY;
// The module record and the handle, each on a 128-byte boundary (7,808 bytes on the device).
constexpr uint32_t kHandleBytes =
    ((sizeof(DFR_CNN_MODULE) + 127) & ~size_t{127}) + ((sizeof(FD_TRACK_HANDLE) + 127) & ~size_t{127});
VEZ_DEVICE_ASSERT(kHandleBytes == 7808, "module record and handle take 7,808 bytes");
constexpr uint32_t kFrameFormat = 2;

// Rounds up to a multiple of 128: 1 gives 128, 128 stays, 129 gives 256. It works in 64 bits so
// that summed sizes near the 32-bit limit do not wrap.
uint64_t round128(uint64_t v)
{
    return (v + 127) & ~uint64_t{127};
}

uint32_t checkParam(const DFR_PROC_PARAM& p)
{
    // A power of two shares no bit with the number below it: 8 & 7 is 0 and passes, while 6 & 5 is
    // 4 and is refused.
    const bool batchOk = p.batchNum >= 1 && p.batchNum <= 256 && (p.batchNum & (p.batchNum - 1)) == 0;
    if (p.workMode > 3 || !batchOk || p.pitch != p.width || p.pitch == 0 || p.height == 0)
        return DFR_DET_ERR_PARAM;
    return DFR_OK;
}

// An entry with size zero needs no memory, so its base may be null.
bool basesSet(const MEM_TAB* memTab)
{
    for (uint32_t k = 0; k < DFR_MEM_TAB_COUNT; ++k)
        if (memTab[k].size != 0 && memTab[k].base == nullptr)
            return false;
    return true;
}

// The private block of the "Track" section: the count word and min(N, 14) values, inside the
// block and the file.
uint32_t readParams(const DFR_MODEL& model, uint32_t& count, float* values)
{
    const uint8_t* section = nullptr;
    const uint8_t* firstNet = nullptr;
    if (const uint32_t rc = GetModelInfoFromBin(model.size, model.data, kKey, &section, &firstNet); rc != DFR_OK)
        return rc;
    const dfr::BinReader file(model.data, model.size);
    // The reader works with offsets from the start of the file, so the section pointer is turned
    // back into one.
    const uint64_t head = static_cast<uint64_t>(section - model.data);
    uint32_t offset = 0, size = 0, n = 0;
    // The order matters: offset and size are read first, then the block is checked against the
    // file, and only then is its count word read.
    if (!file.u32(head + DFR_SECTION_PRIVATE_OFFSET_AT, offset) ||
        !file.u32(head + DFR_SECTION_PRIVATE_SIZE_AT, size) || !file.inside(offset, size) || size < 4 ||
        !file.u32(offset, n))
        return DFR_ERR_MODEL;
    count = std::min(n, FD_TRACK_MAX_PARAMS);
    // Only the values that will be used must fit. A count word of 20 is cut to 14, which needs 4 *
    // 15 = 60 bytes, so a 60-byte block passes.
    if (uint64_t{4} * (count + 1) > size)
        return DFR_ERR_MODEL;
    for (uint32_t i = 0; i < count; ++i) {
        uint32_t word = 0;
        // The result needs no test, since the word lies in a block already shown to be inside the
        // file. The bits are then copied unchanged into the float, with no numeric conversion.
        file.u32(uint64_t{offset} + 4 * (i + 1), word);
        std::memcpy(&values[i], &word, sizeof word);
    }
    return DFR_OK;
}

// Sizing and creation both use this, so the memory asked for and the core built in it follow the
// same settings. The pitch serves as width because checkParam requires them to be equal.
FD_MOT_PARAM coreParam(const DFR_PROC_PARAM& p)
{
    return {FD_TRACK_SCENE_FACE, FD_TRACK_MAX_OBJECTS, static_cast<int32_t>(p.pitch), static_cast<int32_t>(p.height),
            0};
}

// The 4-byte cell and the core's two entries, carved from workspace entry 0.
uint32_t coreBytes(const DFR_PROC_PARAM& p, VEZ_TRACK_MEM_TAB& core)
{
    // The core reports success as 1, not as DFR_OK, so callers compare with 1.
    const FD_MOT_PARAM mp = coreParam(p);
    return VCA_MOT_GetMemSize(&mp, &core);
}

// The workspace the caller holds is the address of a cell containing the core's handle. It must
// come from a successful VEZFD_Track_InitWorkSpace_v4, as nothing is tested here.
FD_MOT_HANDLE* core(void* workspace)
{
    return *static_cast<FD_MOT_HANDLE**>(workspace);
}

// Core configuration type of each key, with the key's exact length.
struct KeyInfo {
    uint32_t type, length;
};

// An unknown key returns false and leaves info untouched. The length is exact, not a minimum, and
// both the set and get calls enforce it.
bool keyInfo(uint32_t key, KeyInfo& info)
{
    switch (key) {
    case FD_TRACK_KEY_DET_SENSITIVITY:
        info = {FD_MOT_CFG_DET_SENSITIVITY, 4};
        return true;
    case FD_TRACK_KEY_TRACK_SENSITIVITY:
        info = {FD_MOT_CFG_TRACK_SENSITIVITY, 4};
        return true;
    case FD_TRACK_KEY_TRACK_NUM:
        info = {FD_MOT_CFG_TRACK_NUM, 4};
        return true;
    case FD_TRACK_KEY_RULE_LIST:
        info = {FD_MOT_CFG_RULES, sizeof(FD_RULE_LIST)};
        return true;
    case FD_TRACK_KEY_SHIELD_LIST:
        info = {FD_MOT_CFG_SHIELDS, sizeof(VCA_SHIELD_LIST_4)};
        return true;
    default:
        return false;
    }
}

bool imageOk(const DFR_IMAGE& image)
{
    // The size must be exactly four bytes per pixel, such as 921,600 for 640 by 360. The product
    // is formed in 64 bits so that large dimensions cannot wrap to a matching size.
    return image.plane[3] != nullptr && image.width != 0 && image.height != 0 && image.pitch == image.width &&
           image.format == kFrameFormat && uint64_t{image.size} == uint64_t{image.width} * image.height * 4;
}

bool unit(float v)
{
    return v >= 0.0f && v <= 1.0f;
}

bool detectionOk(const DFR_FACE& d)
{
    return unit(d.x) && unit(d.y) && d.w > 0.0f && d.w <= 1.0f && d.h > 0.0f && d.h <= 1.0f && unit(d.confidence);
}

} // namespace

extern "C" {

uint32_t VEZFD_Track_GetVersion(void* handle, DFR_VERSION* version)
{
    if (handle == nullptr || version == nullptr)
        return DFR_ERR_NULL;
    const auto* h = static_cast<const FD_TRACK_HANDLE*>(handle);
    // The module fills the record first; the algorithm string and packed version are then replaced
    // with the tracker's own, so this order must stay.
    if (const uint32_t rc = VEZFR_Cnn_Module_GetVersion(static_cast<const DFR_CNN_MODULE*>(h->cnnModule), version);
        rc != DFR_OK)
        return rc;
    std::snprintf(version->algVersion, sizeof version->algVersion, "DFRv%d.%d.%dbuild%x", FD_TRACK_VERSION_MAJOR,
                  FD_TRACK_VERSION_MINOR, FD_TRACK_VERSION_REVISION, FD_TRACK_VERSION_BUILD);
    version->packedVersion = FD_TRACK_PACKED_VERSION;
    return DFR_OK;
}

// First of the setup calls: the caller allocates the sizes given here, sets the bases and passes
// the same table to VEZFD_Track_InitHandle_v4.
uint32_t VEZFD_Track_GetModelSize_v4(const DFR_MODEL* model, DFR_PROC_PARAM param, MEM_TAB memTab[5])
{
    if (model == nullptr || model->data == nullptr || memTab == nullptr)
        return DFR_ERR_NULL;
    if (const uint32_t rc = checkParam(param); rc != DFR_OK)
        return rc;
    std::memset(memTab, 0, sizeof(MEM_TAB) * DFR_MEM_TAB_COUNT);
    uint32_t count = 0;
    float values[FD_TRACK_MAX_PARAMS];
    // The values are dropped here. Reading them makes a model with a bad parameter block fail
    // before the caller allocates anything.
    if (const uint32_t rc = readParams(*model, count, values); rc != DFR_OK)
        return rc;
    if (const uint32_t rc = DFR_Cnn_Module_InitHandle(model, param, kKey, memTab, nullptr); rc != DFR_OK)
        return rc;
    // Entry 0 also holds the module record and the tracker handle, which are carved off before the
    // kit gets the rest.
    memTab[0].size += kHandleBytes;
    // Entries in use get extra room for alignment. Unused ones stay at zero, so basesSet still
    // accepts them without memory.
    for (uint32_t k = 0; k < DFR_MEM_TAB_COUNT; ++k)
        if (memTab[k].size != 0)
            memTab[k].size += DFR_MEM_ALIGN;
    return DFR_OK;
}

uint32_t VEZFD_Track_InitHandle_v4(const DFR_MODEL* model, DFR_PROC_PARAM param, MEM_TAB memTab[5], void** handle)
{
    if (model == nullptr || model->data == nullptr || memTab == nullptr || handle == nullptr)
        return DFR_ERR_NULL;
    if (!basesSet(memTab))
        return DFR_ERR_NULL;
    if (const uint32_t rc = checkParam(param); rc != DFR_OK)
        return rc;
    uint32_t count = 0;
    // Zeroed because the whole array is later copied to the handle, so parameters the model lacks
    // read as 0.
    float values[FD_TRACK_MAX_PARAMS] = {};
    if (const uint32_t rc = readParams(*model, count, values); rc != DFR_OK)
        return rc;
    DFR_MEM_BUF cursor;
    auto* base = static_cast<uint8_t*>(memTab[0].base);
    // An entry with size zero may pass basesSet with a null base, so the end is not computed from
    // null.
    DFR_set_mem_buf(&cursor, base, base == nullptr ? nullptr : base + memTab[0].size, base);
    auto* module = static_cast<DFR_CNN_MODULE*>(DFR_alloc_buffer(&cursor, sizeof(DFR_CNN_MODULE), 1));
    auto* h = static_cast<FD_TRACK_HANDLE*>(DFR_alloc_buffer(&cursor, sizeof(FD_TRACK_HANDLE), 1));
    if (module == nullptr || h == nullptr)
        return DFR_ERR_MEMORY;
    // The kit gets a copy of the table whose entry 0 starts after the two records. The caller's
    // table keeps its own bases and sizes, and the kit cannot overwrite the records.
    MEM_TAB kitTable[DFR_MEM_TAB_COUNT];
    std::memcpy(kitTable, memTab, sizeof kitTable);
    kitTable[0].base = cursor.cur;
    kitTable[0].size = static_cast<uint32_t>(cursor.end - cursor.cur);
    if (const uint32_t rc = DFR_Cnn_Module_InitHandle(model, param, kKey, kitTable, &module); rc != DFR_OK)
        return rc;
    std::memcpy(h->moduleName, module->module, sizeof h->moduleName);
    std::memcpy(h->algName, module->algorithm, sizeof h->algName);
    h->netCount = module->netCount;
    h->paramCount = count;
    std::memcpy(h->param, values, sizeof h->param);
    // The handle keeps the module for version queries. The caller's pointer is written only now,
    // so a failed call leaves it unchanged.
    h->cnnModule = module;
    *handle = h;
    return DFR_OK;
}

uint32_t VEZFD_Track_GetWorkSpace_v4(DFR_PROC_PARAM param, void* handle, MEM_TAB memTab[5])
{
    if (const uint32_t rc = checkParam(param); rc != DFR_OK)
        return rc;
    if (handle == nullptr || memTab == nullptr)
        return DFR_ERR_NULL;
    std::memset(memTab, 0, sizeof(MEM_TAB) * DFR_MEM_TAB_COUNT);
    VEZ_TRACK_MEM_TAB tab;
    if (const uint32_t rc = coreBytes(param, tab); rc != 1)
        return rc;
    // With core entries of 1,000 and 200 bytes this is 1,024 + 256 + 256 = 1,536. The last 256
    // leave room for the pointer cell and for alignment.
    const uint64_t size = round128(tab.entry[0].size) + round128(tab.entry[1].size) + 256;
    // The table holds 32-bit sizes, so a larger total is refused before the cast would cut it.
    if (size > UINT32_MAX)
        return DFR_ERR_MEMORY;
    memTab[0].size = static_cast<uint32_t>(size);
    memTab[0].alignment = DFR_MEM_ALIGN;
    return DFR_OK;
}

// Carves the pointer cell and the core's entries from table entry 0, creates the core there, then
// loads model parameters and face defaults. The cell and the caller's pointer are written last, so
// a failure hands out no half-built workspace.
uint32_t VEZFD_Track_InitWorkSpace_v4(DFR_PROC_PARAM param, void* handle, MEM_TAB memTab[5], void** workspace)
{
    if (workspace == nullptr || memTab == nullptr || handle == nullptr)
        return DFR_ERR_NULL;
    if (const uint32_t rc = checkParam(param); rc != DFR_OK)
        return rc;
    if (!basesSet(memTab))
        return DFR_ERR_NULL;
    const auto* h = static_cast<const FD_TRACK_HANDLE*>(handle);
    DFR_MEM_BUF cursor;
    auto* base = static_cast<uint8_t*>(memTab[0].base);
    DFR_set_mem_buf(&cursor, base, base == nullptr ? nullptr : base + memTab[0].size, base);
    auto* cell = static_cast<FD_MOT_HANDLE**>(DFR_alloc_buffer(&cursor, sizeof(FD_MOT_HANDLE*), 1));
    if (cell == nullptr)
        return DFR_ERR_MEMORY;
    VEZ_TRACK_MEM_TAB tab;
    // The sizes are worked out again, so param should match the one given to the sizing call. If
    // the pieces no longer fit, the carving below fails with a memory error.
    if (const uint32_t rc = coreBytes(param, tab); rc != 1)
        return rc;
    for (int k = 0; k < 2; ++k) {
        if (tab.entry[k].size == 0)
            continue;
        if ((tab.entry[k].base = DFR_alloc_buffer(&cursor, tab.entry[k].size, 0)) == nullptr)
            return DFR_ERR_MEMORY;
    }
    const FD_MOT_PARAM mp = coreParam(param);
    FD_MOT_HANDLE* mot = nullptr;
    if (const uint32_t rc = VCA_MOT_Create(&mp, &tab, &mot); rc != 1)
        return rc;
    mot->f.paramCount = static_cast<int32_t>(std::min(h->paramCount, FD_TRACK_MAX_PARAMS));
    // The model stores these in thousandths: 500 becomes 0.5. They are in place before the
    // defaults are applied.
    for (int32_t i = 0; i < mot->f.paramCount; ++i)
        mot->f.modelParam[i] = h->param[i] / 1000.0f;
    if (const uint32_t rc = FD_MOT_SetConfig(mot, FD_MOT_CFG_FACE_DEFAULTS, nullptr, 0); rc != 1)
        return rc;
    *cell = mot;
    *workspace = cell;
    return DFR_OK;
}

uint32_t VEZFD_Track_SetConfig_v4(void* handle, void* workspace, uint32_t key, const void* value, uint32_t length)
{
    if (handle == nullptr || workspace == nullptr || value == nullptr)
        return DFR_ERR_NULL;
    KeyInfo info{};
    if (!keyInfo(key, info) || length != info.length)
        return FD_TRACK_ERR_VALUE;
    // Any refusal by the core becomes one value error, so the caller does not learn which check
    // failed.
    return FD_MOT_SetConfig(core(workspace), info.type, value, length) == 1 ? DFR_OK : FD_TRACK_ERR_VALUE;
}

uint32_t VEZFD_Track_GetConfig_v4(void* handle, void* workspace, uint32_t key, void* value, uint32_t length)
{
    if (handle == nullptr || workspace == nullptr || value == nullptr)
        return DFR_ERR_NULL;
    KeyInfo info{};
    if (!keyInfo(key, info))
        return FD_TRACK_ERR_VALUE;
    // A wrong length for the two list keys is reported as a memory error, and for the 4-byte keys
    // as a value error.
    if (length != info.length)
        return key == FD_TRACK_KEY_RULE_LIST || key == FD_TRACK_KEY_SHIELD_LIST ? DFR_ERR_MEMORY : FD_TRACK_ERR_VALUE;
    return FD_MOT_GetConfig(core(workspace), info.type, value, length) == 1 ? DFR_OK : FD_TRACK_ERR_VALUE;
}

// Checks the whole input, converts fractions to pixels, runs the core and converts its tracks
// back. The detection and output arrays live in the core handle, so a workspace can serve only one
// call at a time.
uint32_t VEZFD_Track_Process_v4(void* handle, void* workspace, const DFR_IMAGE* image, const DFR_FACE_LIST* detections,
                                FD_TRACK_RESULT* result)
{
    if (handle == nullptr || workspace == nullptr || image == nullptr || detections == nullptr || result == nullptr)
        return DFR_ERR_NULL;
    if (!imageOk(*image))
        return FD_TRACK_ERR_IMAGE;
    const auto count = static_cast<int32_t>(detections->count);
    if (count > static_cast<int32_t>(DFR_MAX_FACES))
        return FD_TRACK_ERR_IMAGE;
    FD_MOT_HANDLE* mot = core(workspace);
    FD_MOT_FIELDS& f = mot->f;
    const auto W = static_cast<float>(image->width);
    const auto H = static_cast<float>(image->height);
    // A negative count is taken as no detections, and the core still gets the frame.
    const int32_t n = std::max(count, 0);
    // All detections are checked before the first is stored, so a refused list never reaches the
    // core.
    for (int32_t i = 0; i < n; ++i)
        if (!detectionOk(detections->face[i]))
            return FD_TRACK_ERR_VALUE;
    for (int32_t i = 0; i < n; ++i) {
        const DFR_FACE& d = detections->face[i];
        FD_MOT_DET& m = f.det[i];
        std::memset(&m, 0, sizeof m);
        // The casts drop the fraction: width 1920 with x 0.3337 gives 640.7, stored as 640. A very
        // small box can thus reach the core with zero width or height.
        m.x = static_cast<int32_t>(W * d.x);
        m.y = static_cast<int32_t>(H * d.y);
        m.w = static_cast<int32_t>(W * d.w);
        m.h = static_cast<int32_t>(H * d.h);
        m.cls = FD_MOT_CLASS_FACE;
        // Records the position in the caller's list.
        m.index = i;
        m.confidence = d.confidence;
    }
    FD_MOT_FRAME frame{};
    frame.width = static_cast<int32_t>(image->width);
    frame.height = static_cast<int32_t>(image->height);
    frame.grey = image->plane[3];
    frame.colour = image->plane[0];
    frame.kind = 2;
    FD_MOT_DET_LIST list{};
    list.det = f.det;
    list.count = n;
    // Clears the previous frame's tracks before the core writes new ones.
    std::memset(f.out, 0, sizeof f.out);
    FD_MOT_OUTPUT out{};
    out.track = f.out;
    // A core error is passed on as it is, and result has not been written at that point.
    if (const uint32_t rc = VCA_MOT_Process(mot, &frame, &list, sizeof list, &out, sizeof out); rc != 1)
        return rc;
    result->count = static_cast<uint32_t>(out.count);
    // Up to trackNum entries: a caller with trackNum above 64 passes a larger area.
    DFR_FACE* entries = result->face;
    for (int32_t i = 0; i < out.count; ++i) {
        const FD_MOT_TRACK& t = f.out[i];
        DFR_FACE& r = entries[i];
        // The caller sees 1 for a live track and 0 for every other core state.
        r.state = t.state == FD_MOT_LIVE ? 1u : 0u;
        r.id = t.id;
        // Divides by the same sizes used on the way in: pixel 640 of 1920 becomes 0.3333.
        // Precision lost in the pixel casts is not regained.
        r.x = static_cast<float>(t.rect.x) / W;
        r.y = static_cast<float>(t.rect.y) / H;
        r.w = static_cast<float>(t.rect.w) / W;
        r.h = static_cast<float>(t.rect.h) / H;
        r.confidence = t.confidence;
    }
    return DFR_OK;
}

uint32_t VEZFD_Track_Reset_v4(void* handle, void* workspace, uint32_t type)
{
    if (handle == nullptr || workspace == nullptr)
        return DFR_ERR_NULL;
    if (type != FD_TRACK_RESET_ALL)
        return FD_TRACK_ERR_VALUE;
    FD_MOT_HANDLE* mot = core(workspace);
    // The core is cleared before the face defaults go in, the same defaults that a new workspace
    // starts with.
    if (const uint32_t rc = VCA_MOT_SubFunction(mot, FD_MOT_SUB_CLEAR); rc != 1)
        return rc;
    return FD_MOT_SetConfig(mot, FD_MOT_CFG_FACE_DEFAULTS, nullptr, 0);
}

// There is nothing to free, as the handle lies in the caller's memory tables; the caller releases
// that memory once the handle is no longer used.
uint32_t VEZFD_Track_Release_Handle_v4(void)
{
    return DFR_OK;
}

// The core and its pointer cell also lie in caller memory, so ending a workspace is left to its
// owner.
uint32_t VEZFD_Track_Release_Workspace_v4(void)
{
    return DFR_OK;
}

} // extern "C"
