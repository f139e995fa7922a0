// The model slots: the six model files of ./model/DFR/ read whole once, one handle per face
// library, and their release.
#include <cstdio>
#include <cstring>

#include "ai_frc.h"
#include "dfr_ctrl.h"
#include "dfr_model_files.h"
#include "face_attribute.h"
#include "face_detect.h"
#include "face_feature.h"
#include "face_landmark.h"
#include "face_quality.h"
#include "kit_mem_tab.h"
#include "vezlog.h"

namespace dfr_plugin {

namespace {

/* The calls of one face library's life cycle, and its names in the log: the loader's
 * (ai_dfr_load<short>Model) and the library's (VEZFR_<library>_...). */
struct LibCalls {
    const char* name;
    const char* library;
    // Fills the memory table that loadLib allocates from and then passes to initHandle, so this
    // call has to come first.
    uint32_t (*getModelSize)(DFR_MODEL*, DFR_PROC_PARAM, MEM_TAB*);
    uint32_t (*initHandle)(DFR_MODEL*, DFR_PROC_PARAM, MEM_TAB*, void**);
    uint32_t (*getVersion)(void*, DFR_VERSION*);
    uint32_t (*releaseHandle)(void*);
};

// The detector, landmark and feature calls go through these forwarders, which have exactly the
// signatures that LibCalls points to and add no logic.
uint32_t detSize(DFR_MODEL* m, DFR_PROC_PARAM p, MEM_TAB* t)
{
    return VEZFR_Detect_GetModelSize_v4(m, p, t);
}
uint32_t detInit(DFR_MODEL* m, DFR_PROC_PARAM p, MEM_TAB* t, void** h)
{
    return VEZFR_Detect_InitHandle_v4(m, p, t, h);
}
uint32_t landSize(DFR_MODEL* m, DFR_PROC_PARAM p, MEM_TAB* t)
{
    return VEZFR_Landmark_GetModelSize_v4(m, p, t);
}
uint32_t landInit(DFR_MODEL* m, DFR_PROC_PARAM p, MEM_TAB* t, void** h)
{
    return VEZFR_Landmark_InitHandle_v4(m, p, t, h);
}
uint32_t featSize(DFR_MODEL* m, DFR_PROC_PARAM p, MEM_TAB* t)
{
    return VEZFR_Feature_GetModelSize_v4(m, p, t);
}
uint32_t featInit(DFR_MODEL* m, DFR_PROC_PARAM p, MEM_TAB* t, void** h)
{
    return VEZFR_Feature_InitHandle_v4(m, p, t, h);
}

// Indexed by Lib, so the rows must keep the enum's order kDet, kLand, kFeat, kAttr, kQual. A
// swapped row would give one library's handle to another library's release call.
const LibCalls kLibs[kLibCount] = {
    {"Det", "Detect", detSize, detInit, VEZFR_Detect_GetVersion, VEZFR_Detect_Release_Handle_v4},
    {"Land", "Landmark", landSize, landInit, VEZFR_Landmark_GetVersion, VEZFR_Landmark_Release_Handle_v4},
    {"Feat", "Feature", featSize, featInit, VEZFR_Feature_GetVersion, VEZFR_Feature_Release_Handle_v4},
    {"Attr", "Attribute", VEZFR_Attribute_GetModelSize_v4, VEZFR_Attribute_InitHandle_v4, VEZFR_Attribute_GetVersion,
     VEZFR_Attribute_Release_Handle_v4},
    {"Qual", "Quality", VEZFR_Quality_GetModelSize_v4, VEZFR_Quality_InitHandle_v4, VEZFR_Quality_GetVersion,
     VEZFR_Quality_Release_Handle_v4},
};

struct ModelEntry {
    const char* file;
    uint32_t classIndex;
    uint32_t modelType; /* 1 detector, 2 landmark, 3 feature, 4 attribute, 5 quality, 6 comparison */
};

// Row order is the load order, and the row number is also the slot in Models::file. The library is
// picked by modelType and not by position: row 4 has type 3, and kLibOfType[3] is kFeat.
const ModelEntry kEntries[6] = {
    {DFR_DETECT_MODEL_FILE, 0, 1},  {DFR_LANDMARK_MODEL_FILE, 1, 2}, {DFR_ATTRIBUTE_MODEL_FILE, 2, 4},
    {DFR_QUALITY_MODEL_FILE, 3, 5}, {DFR_FEATURE_MODEL_FILE, 4, 3},  {DFR_COMPARE_MODEL_FILE, 5, 6},
};

// Types start at 1, so kLibCount only fills index 0. The table ends at type 5; type 6 must be
// handled before any lookup here.
constexpr Lib kLibOfType[] = {kLibCount, kDet, kLand, kFeat, kAttr, kQual};
constexpr uint32_t kMaxClassIndex = 7;

// Reads a whole file into one DSP memory block. The out parameter is written only after a complete
// read, so a failure leaves the slot as it was and nothing allocated. On success the caller owns
// the block and frees it with DspVcaFreeMem.
bool readFile(const char* path, MemBlock& out)
{
    std::FILE* f = std::fopen(path, "rb");
    if (f == nullptr)
        return false;
    // Stays -1 when the seek fails, so the single check below catches a failed seek, a failed
    // ftell and an empty file.
    long size = -1;
    if (std::fseek(f, 0, SEEK_END) == 0)
        size = std::ftell(f);
    if (size <= 0 || std::fseek(f, 0, SEEK_SET) != 0) {
        AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "fileSize %ld error", size);
        std::fclose(f);
        return false;
    }
    void* phy = nullptr;
    void* vir = nullptr;
    if (DspVcaAllocMem(&phy, &vir, static_cast<uint32_t>(size), 32, 1, "fdModelMem") != 0) {
        std::fclose(f);
        return false;
    }
    // A short read counts as failure: a truncated model must not reach a library's init call.
    const bool whole = std::fread(vir, 1, static_cast<size_t>(size), f) == static_cast<size_t>(size);
    std::fclose(f);
    if (!whole) {
        DspVcaFreeMem(phy, vir);
        return false;
    }
    out = {vir, phy, static_cast<uint32_t>(size)};
    return true;
}

// Clears one library slot whatever state it is in. A missing handle or a failed release is only
// logged, and the memory table is still freed, which loadLib relies on when initHandle fails after
// the allocation.
void releaseHandle(Lib lib)
{
    Models& m = state().models;
    if (m.handle[lib] == nullptr) {
        AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "*ppHandle %p error", m.handle[lib]);
    } else if (const uint32_t rc = kLibs[lib].releaseHandle(m.handle[lib]); rc != DFR_OK) {
        AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "VEZFR_%s_Release_Handle error 0x%x", kLibs[lib].library,
               static_cast<unsigned>(rc));
    }
    // The handle is dropped even if its release failed, because the memory behind it is freed
    // next.
    m.handle[lib] = nullptr;
    DspVcaFreeMemTab(m.tab[lib], 5);
    // Zeroed so that a second release of the same slot finds no stale table entries.
    std::memset(m.tab[lib], 0, sizeof m.tab[lib]);
}

// Brings one library up in a fixed order: size query, allocation, init, version query. Returns 0
// or the error of the step that failed; the handle ends up in the library's slot of Models.
uint32_t loadLib(Lib lib, const MemBlock& file)
{
    Models& m = state().models;
    const LibCalls& calls = kLibs[lib];
    // Points at the file block without copying it. The block stays allocated until
    // ai_dfr_unLoadModel, which frees it after the handles.
    DFR_MODEL model{file.size, static_cast<uint8_t*>(file.vir)};
    // One parameter record serves both the size query and the init, so the memory is sized for the
    // same work mode and picture size that the handle gets.
    const DFR_PROC_PARAM param = procParamFor(lib);
    MEM_TAB tab[5]{};
    uint32_t rc = calls.getModelSize(&model, param, tab);
    if (rc != DFR_OK) {
        AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "VEZFR_%s_GetModelSize: %x", calls.library, static_cast<unsigned>(rc));
        return rc;
    }
    // The slot's own table is kept for the later free, while the local one goes to initHandle.
    if (const int32_t a = ai_dfr_allocMemTab(m.tab[lib], tab); a != 0) {
        AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "ai_dfr_allocMemTab: %x", static_cast<unsigned>(a));
        return static_cast<uint32_t>(a);
    }
    rc = calls.initHandle(&model, param, tab, &m.handle[lib]);
    if (rc != DFR_OK) {
        AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "VEZFR_%s_InitHandle: %x", calls.library, static_cast<unsigned>(rc));
        // Needed although init failed: the memory allocated just above still belongs to the slot.
        releaseHandle(lib);
        return rc;
    }
    // The version query is also a condition for success: if it fails, the new handle is released
    // again.
    DFR_VERSION version{};
    rc = calls.getVersion(m.handle[lib], &version);
    if (rc != DFR_OK) {
        AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "VEZFR_%s_GetVersion: %x", calls.library, static_cast<unsigned>(rc));
        releaseHandle(lib);
        return rc;
    }
    AI_LOG(VEZLOG_LEVEL_INFO, kSource, "ai_dfr_load%sModel model_version %.32s alg_version %.32s success", calls.name,
           version.modelVersion, version.algVersion);
    return 0;
}

} // namespace

DFR_PROC_PARAM procParamFor(Lib lib)
{
    /* The feature library runs one patch (work mode 0): its features carry the one-patch header
     * that the face feature libraries store and compare, so a host enrols exactly what a picture
     * result hands it. The other libraries run work mode 1. */
    const uint32_t workMode = lib == kFeat ? 0 : 1;
    return DFR_PROC_PARAM{workMode, 1, kPicWidth, kPicWidth, kPicHeight, 0, 0, 0};
}

// Reduces every allocation failure to AI_DFR_ERR_MEM, so callers see a plugin code and not the
// kit's own return value.
int32_t ai_dfr_allocMemTab(DSP_VCA_MEM_TAB dst[5], MEM_TAB src[5])
{
    return plugin_kit::allocFaceMemTab(dst, src, 5, "AIVcaDfrMemTab", kSource) == 0
               ? 0
               : static_cast<int32_t>(AI_DFR_ERR_MEM);
}

// Also serves as the rollback of ai_dfr_loadModel, so it has to cope with slots that were never
// filled; each library without a handle then logs an error line. The parameter is only tested for
// null, and the return value is 0 in either case.
int ai_dfr_unLoadModel(void* modelParam)
{
    if (modelParam == nullptr) {
        AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "param error");
        return 0;
    }
    Models& m = state().models;
    // The counter is a signed int because kDet is 0: the loop ends when it reaches -1, a value an
    // unsigned counter could not take.
    for (int lib = kQual; lib >= kDet; --lib)
        releaseHandle(static_cast<Lib>(lib));
    AiVcaFrcUnLoadModel();
    /* The model bytes go with their handles: the next load reads the files again. */
    for (MemBlock& f : m.file)
        if (f.vir != nullptr) {
            // Emptying the slot after the free keeps a repeated unload from freeing the block
            // twice.
            DspVcaFreeMem(f.phy, f.vir);
            f = {};
        }
    m.loaded = 0;
    return 0;
}

// All or nothing: a failure at any of the six entries unloads everything loaded so far and returns
// AI_DFR_ERR_MODEL, whatever the library's own code was; that code appears only in the log.
int ai_dfr_loadModel(void* modelParam)
{
    if (modelParam == nullptr) {
        AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "param error");
        return AI_DFR_ERR_PARAM;
    }
    Models& m = state().models;
    // A repeated load succeeds without touching the slots. Reading again would overwrite the block
    // pointers and handles still in use.
    if (m.loaded != 0) {
        AI_LOG(VEZLOG_LEVEL_INFO, kSource, "AiVcaDfrLoadModel been loaded:%p", m.handle[kDet]);
        return 0;
    }
    for (uint32_t i = 0; i < 6; ++i) {
        const ModelEntry& e = kEntries[i];
        char path[128];
        std::snprintf(path, sizeof path, "%s%s", DFR_MODEL_DIR, e.file);
        if (!readFile(path, m.file[i])) {
            AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "i %d", static_cast<int>(i));
            ai_dfr_unLoadModel(modelParam);
            return AI_DFR_ERR_MODEL;
        }
        if (e.classIndex > kMaxClassIndex) {
            AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "classIndex %d error", static_cast<int>(e.classIndex));
            ai_dfr_unLoadModel(modelParam);
            return AI_DFR_ERR_MODEL;
        }
        uint32_t rc = 0;
        // The comparison model has no row in kLibs. AiVcaFrcLoadModel takes no arguments, so the
        // bytes just read are not passed to it here.
        if (e.modelType == 6) {
            rc = static_cast<uint32_t>(AiVcaFrcLoadModel());
            if (rc != 0)
                AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "AiVcaFrcLoadModel modelType %d fail 0x%x",
                       static_cast<int>(e.modelType), static_cast<unsigned>(rc));
        } else {
            const Lib lib = kLibOfType[e.modelType];
            rc = loadLib(lib, m.file[i]);
            if (rc != 0)
                AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "ai_dfr_load%sModel modelType %d fail 0x%x", kLibs[lib].name,
                       static_cast<int>(e.modelType), static_cast<unsigned>(rc));
        }
        if (rc != 0) {
            ai_dfr_unLoadModel(modelParam);
            return AI_DFR_ERR_MODEL;
        }
    }
    // Set only after all six entries have succeeded, so a failed load can be tried again.
    m.loaded = 1;
    AI_LOG(VEZLOG_LEVEL_INFO, kSource, "AiVcaDfrLoadModel success memory is not release");
    return 0;
}

} // namespace dfr_plugin
