/* Face capture plugin: the three library handles (detector, tracker, quality), their model
 * files and memory tables. */
#include <cstdio>
#include <cstring>

#include "ai_fd_model.h"
#include "dfr_model_files.h"
#include "face_detect.h"
#include "face_quality.h"
#include "face_track.h"
#include "vezlog.h"

namespace {

// Loads the detector, tracker and quality libraries through one shared routine and releases them
// again. Each stage's handle, buffers and model file live in g_aiFd.model, and the tables of
// paths, names and calls are indexed by the same stage number. For one stage, loadOne reads the
// file, asks the library how much memory it needs, allocates that and creates the handle; a
// failure along this chain ends in releaseModel. bModelLoaded is set only once every stage has
// loaded, and one failing stage unloads the others too.
constexpr uint32_t kModelAlign = 32;
constexpr uint32_t kMemTabExtra = 0x20000;
constexpr uint32_t kMemTabSpacePlain = 4;

// The order must match the stage numbers, as in kLoaderName and kCalls; a swapped entry would hand
// one library another's model file.
const char* const kModelPath[AI_FD_STAGES] = {FD_MODEL_DIR FD_DETECT_MODEL_FILE, FD_MODEL_DIR FD_TRACK_MODEL_FILE,
                                              FD_MODEL_DIR FD_QUALITY_MODEL_FILE};
const char* const kLoaderName[AI_FD_STAGES] = {"ai_fd_loadDetectModel", "ai_fd_loadTrackModel", "ai_fd_loadQuaModel"};

/* One error line from a message with one code in it. */
void logCode(const char* format, uint32_t code)
{
    // The format must hold exactly one conversion for an unsigned value, as the messages in kCalls
    // do. Text beyond 127 characters is cut off.
    char text[128];
    std::snprintf(text, sizeof text, format, code);
    AI_LOG(VEZLOG_LEVEL_ERROR, kAiFdSource, "%s", text);
}

// Clearing the record makes a second call harmless, which matters because releaseModel also runs
// for stages that were never loaded.
void freeModelFile(AiFdModel& model)
{
    if (model.file.pVir != nullptr)
        DspVcaFreeMem(model.file.pPhy, model.file.pVir);
    model.file = AI_FD_MEM{};
}

/* Reads the whole model file into a new "fdModelMem" buffer; 0 or -1 (the buffer freed). */
int ai_fd_getModelFile(const char* path, AI_FD_MEM& out)
{
    FILE* f = std::fopen(path, "rb");
    if (f == nullptr)
        return -1;
    // Stays -1 until the whole file has been read, so a failed seek, allocation or read falls
    // through to the one fclose below.
    int rc = -1;
    long size = -1;
    if (std::fseek(f, 0, SEEK_END) == 0)
        size = std::ftell(f);
    // Catches an empty file as well as a failed seek or ftell, which both leave -1 here.
    if (size <= 0) {
        AI_LOG(VEZLOG_LEVEL_ERROR, kAiFdSource, "fileSize %ld error", size);
    } else if (std::fseek(f, 0, SEEK_SET) == 0 &&
               DspVcaAllocMem(&out.pPhy, &out.pVir, static_cast<uint32_t>(size), kModelAlign, 1, "fdModelMem") == 0) {
        out.size = static_cast<uint32_t>(size);
        // A short read counts as failure. The buffer is freed and out cleared at once, so the
        // later releaseModel does not free it again.
        if (std::fread(out.pVir, 1, out.size, f) == out.size)
            rc = 0;
        else {
            DspVcaFreeMem(out.pPhy, out.pVir);
            out = AI_FD_MEM{};
        }
    }
    std::fclose(f);
    return rc;
}

/* The calls that differ between the three libraries. */
struct LibraryCalls {
    // Called in this order: getModelSize fills the memory table, then initHandle takes the same
    // table with its base addresses set. getVersion and releaseHandle may be null, and loadOne and
    // releaseModel then skip that step.
    uint32_t (*getModelSize)(DFR_MODEL*, DFR_PROC_PARAM, MEM_TAB*);
    uint32_t (*initHandle)(DFR_MODEL*, DFR_PROC_PARAM, MEM_TAB*, void**);
    uint32_t (*getVersion)(void*, DFR_VERSION*);
    uint32_t (*releaseHandle)(void*);
    const char* sizeFail;
    const char* handleFail;
    const char* versionFail;
    const char* releaseFail;
};

uint32_t detectModelSize(DFR_MODEL* m, DFR_PROC_PARAM p, MEM_TAB* t)
{
    return VEZFD_Detect_GetModelSize_v4(m, p, t);
}
uint32_t detectInit(DFR_MODEL* m, DFR_PROC_PARAM p, MEM_TAB* t, void** h)
{
    return VEZFD_Detect_InitHandle_v4(m, p, t, h);
}
uint32_t trackModelSize(DFR_MODEL* m, DFR_PROC_PARAM p, MEM_TAB* t)
{
    return VEZFD_Track_GetModelSize_v4(m, p, t);
}
uint32_t trackInit(DFR_MODEL* m, DFR_PROC_PARAM p, MEM_TAB* t, void** h)
{
    return VEZFD_Track_InitHandle_v4(m, p, t, h);
}

// The quality library has no version call here and the tracker no release call, so releasing the
// tracker only frees its memory and forgets the handle.
const LibraryCalls kCalls[AI_FD_STAGES] = {
    {detectModelSize, detectInit, VEZFD_Detect_GetVersion, VEZFD_Detect_Release_Handle_v4,
     "VEZFD_Detect_GetModelSize failed:0x%x", "VEZFD_Detect_InitHandle failed:0x%x",
     "VEZFD_Detect_GetVersion failed:0x%x", "VEZFD_Detect_Release_Handle error 0x%x"},
    {trackModelSize, trackInit, VEZFD_Track_GetVersion, nullptr, "VEZFD_Track_GetModelSize failed:0x%x",
     "VEZFD_Track_InitHandle failed:0x%x", "VEZFD_Track_GetVersion failed:0x%x", nullptr},
    {VEZFD_Quality_GetModelSize_v4, VEZFD_Quality_InitHandle_v4, nullptr, VEZFD_Quality_Release_Handle_v4,
     "VEZFD_Quality_GetModelSize failed:0x%x", "VEZFD_Quality_InitHandle failed:0x%x", nullptr,
     "VEZFD_Quality_Release_Handle error 0x%x"},
};

/* Releases one handle (when set), frees its table and its model file. */
void releaseModel(uint32_t stage)
{
    AiFdModel& model = g_aiFd.model[stage];
    const LibraryCalls& calls = kCalls[stage];
    // The handle goes first, while the memory it was created with still exists. A failed release
    // is only logged, and the memory is freed all the same.
    if (model.handle != nullptr && calls.releaseHandle != nullptr) {
        const uint32_t rc = calls.releaseHandle(model.handle);
        if (rc != DFR_OK)
            logCode(calls.releaseFail, rc);
    }
    DspVcaFreeMemTab(model.memTab, DFR_MEM_TAB_COUNT);
    // Forgets the freed addresses, so that another release of this stage does not pass them to
    // DspVcaFreeMemTab again.
    std::memset(model.memTab, 0, sizeof model.memTab);
    model.handle = nullptr;
    /* The libraries point into the model file while a handle lives; once it is gone the file
     * buffer is given back, and the next load reads the file again. */
    freeModelFile(model);
}

int loadOne(uint32_t stage, AI_MODEL_PARAM* param)
{
    if (param == nullptr) {
        AI_LOG(VEZLOG_LEVEL_ERROR, kAiFdSource, "param error");
        return AI_FD_ERR(AI_ERR_INVALID_PARAM);
    }
    AiFdModel& model = g_aiFd.model[stage];
    const LibraryCalls& calls = kCalls[stage];
    MEM_TAB request[DFR_MEM_TAB_COUNT] = {};
    DFR_VERSION version{};
    if (param->pVcaModelParam == nullptr) {
        AI_LOG(VEZLOG_LEVEL_ERROR, kAiFdSource, "pVcaModelParam param error");
        return AI_FD_ERR(AI_ERR_INVALID_PARAM);
    }
    // Loading a loaded stage succeeds without reading anything, so a repeated ai_fd_loadModel
    // keeps the existing handles.
    if (model.handle != nullptr) {
        if (stage == AI_FD_STAGE_DETECT)
            AI_LOG(VEZLOG_LEVEL_ERROR, kAiFdSource, "ai_fd_loadDetectModel been loaded:%p", model.handle);
        return 0;
    }
    std::memset(model.memTab, 0, sizeof model.memTab);
    // pVcaModelParam must point to at least a readable 32-bit value, and the tracker and quality
    // stages accept only 0 there. The detector stage does not look at it. Nothing has been
    // allocated yet, so this return needs no cleanup.
    if (stage != AI_FD_STAGE_DETECT) {
        const uint32_t modelType = *static_cast<const uint32_t*>(param->pVcaModelParam);
        if (modelType != 0) {
            AI_LOG(VEZLOG_LEVEL_ERROR, kAiFdSource, " modelTye error modelTye:%d", static_cast<int>(modelType));
            AI_LOG(VEZLOG_LEVEL_ERROR, kAiFdSource, "ai_fd_getTrackModelInfo failed:%x",
                   AI_FD_ERR(AI_ERR_INVALID_PARAM));
            return -1;
        }
    }
    // The size query and the handle creation get the same parameters, so the memory measured is
    // the memory used.
    const DFR_PROC_PARAM procParam = ai_fd_procParam();
    bool ok = false;
    if (ai_fd_getModelFile(kModelPath[stage], model.file) != 0) {
        AI_LOG(VEZLOG_LEVEL_ERROR, kAiFdSource, "ai_fd_getModelFile failed:%s", kModelPath[stage]);
    } else {
        DFR_MODEL file{model.file.size, static_cast<uint8_t*>(model.file.pVir)};
        // Fills request with size, alignment and space per entry; ai_fd_allocMemTab later adds the
        // base addresses that initHandle receives.
        uint32_t rc = calls.getModelSize(&file, procParam, request);
        if (rc != DFR_OK) {
            logCode(calls.sizeFail, rc);
        } else if (ai_fd_allocMemTab(model.memTab, request) == 0) {
            rc = calls.initHandle(&file, procParam, request, &model.handle);
            if (rc != DFR_OK) {
                logCode(calls.handleFail, rc);
            } else {
                // A failed version query is logged but does not fail the load, because the handle
                // already exists.
                if (calls.getVersion != nullptr && (rc = calls.getVersion(model.handle, &version)) != DFR_OK)
                    logCode(calls.versionFail, rc);
                ok = true;
            }
        }
    }
    if (ok) {
        AI_LOG(VEZLOG_LEVEL_INFO, kAiFdSource, "%s success", kLoaderName[stage]);
        return 0;
    }
    // Undoes whatever part of the chain was reached, leaving the stage empty for a new attempt.
    releaseModel(stage);
    return AI_FD_ERR(AI_ERR_MODEL_LOAD_FAILED);
}

} // namespace

// Turns a library's memory request into real buffers: sizes go from request to table, addresses
// come back from table to request. Entries of size 0 are skipped in both directions, so the caller
// must pass a cleared table. On failure nothing is released here; loadOne does that through
// releaseModel.
int ai_fd_allocMemTab(DSP_VCA_MEM_TAB table[5], MEM_TAB request[5])
{
    // The first entry decides for all of them whether alignment room is added.
    const bool aligned = request[0].alignment > 1;
    for (uint32_t i = 0; i < DFR_MEM_TAB_COUNT; ++i) {
        if (request[i].size == 0)
            continue;
        table[i].alignment = request[i].alignment;
        // A request of 1000 bytes aligned to 32 becomes 1000 + 40 + 131072 = 132112 bytes.
        table[i].size = request[i].size + (aligned ? request[i].alignment + 8 : 0) + kMemTabExtra;
        table[i].space = request[i].space == kMemTabSpacePlain ? DSP_VCA_MEM_SPACE_UNCACHED : DSP_VCA_MEM_SPACE_CACHED;
        AI_LOG(VEZLOG_LEVEL_ERROR, kAiFdSource, "i:%d,space:%d,alignment:%d,attrs:%d,size:%d,plat:%d",
               static_cast<int>(i), static_cast<int>(request[i].space), static_cast<int>(request[i].alignment),
               static_cast<int>(request[i].attrs), static_cast<int>(request[i].size),
               static_cast<int>(request[i].plat));
    }
    if (DspVcaAllocMemTab(table, DFR_MEM_TAB_COUNT, "AIVcaFdMemTab") != 0)
        return AI_FD_ERR(AI_ERR_MEM_ALLOC_FAILED);
    for (uint32_t i = 0; i < DFR_MEM_TAB_COUNT; ++i)
        if (request[i].size != 0)
            request[i].base = table[i].pVirAddr;
    return 0;
}

extern "C" {

// Only checks that param is not null and never reads it; a null param returns 0 too, but leaves
// the models loaded. No channel may still be using the handles, since ai_fd_detect takes the
// detector's from the same g_aiFd.model entry.
int ai_fd_unloadModel(AI_MODEL_PARAM* param)
{
    if (param == nullptr) {
        AI_LOG(VEZLOG_LEVEL_ERROR, kAiFdSource, "param error");
        return 0;
    }
    for (uint32_t stage = 0; stage < AI_FD_STAGES; ++stage)
        releaseModel(stage);
    g_aiFd.bModelLoaded = 0;
    return 0;
}

// Loads the stages in order and reports every stage failure as AI_ERR_MODEL_LOAD_FAILED; the
// stage's own code appears only in the log.
int ai_fd_loadModel(AI_MODEL_PARAM* param)
{
    if (param == nullptr) {
        AI_LOG(VEZLOG_LEVEL_ERROR, kAiFdSource, "param error");
        return AI_FD_ERR(AI_ERR_INVALID_PARAM);
    }
    for (uint32_t stage = 0; stage < AI_FD_STAGES; ++stage) {
        const int rc = loadOne(stage, param);
        if (rc != 0) {
            AI_LOG(VEZLOG_LEVEL_ERROR, kAiFdSource, "%s failed:0x%x", kLoaderName[stage], static_cast<unsigned>(rc));
            // Also drops the stages loaded before the failing one, so the result is either all
            // handles or none.
            ai_fd_unloadModel(param);
            return AI_FD_ERR(AI_ERR_MODEL_LOAD_FAILED);
        }
    }
    g_aiFd.bModelLoaded = 1;
    return 0;
}

} // extern "C"
