// The quality library's interface: work-mode selection in the caller's model bytes, version,
// handle and workspace life cycle over the caller's memory tables, the analyses through the
// handle's runner table, default thresholds, the threshold check, the best-shot choice, and
// release.
#include <cmath>
#include <cstddef>
#include <cstring>

#include "dfr_bin_reader.h"
#include "dfr_life_cycle.h"
#include "quality_internal.h"

namespace {

using namespace dfr::quality;
using dfr::batchOk;
using dfr::checkTable;

constexpr char kKey[] = DFR_QUALITY_SECTION_KEY;

constexpr dfr::LibraryVersion kVersion{DFR_QUALITY_VERSION_MAJOR, DFR_QUALITY_VERSION_MINOR,
                                       DFR_QUALITY_VERSION_REVISION, DFR_QUALITY_VERSION_BUILD,
                                       DFR_QUALITY_PACKED_VERSION};

// The section of the model as the selection edits it: where its head lies and its private
// data.
struct Section {
    uint64_t head = 0;
    uint32_t netCount = 0, privateOffset = 0, privateSize = 0;
};

uint32_t findSection(const DFR_MODEL& model, Section& s)
{
    const uint8_t* head = nullptr;
    const uint8_t* firstNet = nullptr;
    if (const uint32_t rc = GetModelInfoFromBin(model.size, model.data, kKey, &head, &firstNet); rc != DFR_OK)
        return rc;
    const dfr::BinReader file(model.data, model.size);
    s.head = static_cast<uint64_t>(head - model.data);
    if (!file.u32(s.head + DFR_SECTION_NET_COUNT_AT, s.netCount) ||
        !file.u32(s.head + DFR_SECTION_PRIVATE_OFFSET_AT, s.privateOffset) ||
        !file.u32(s.head + DFR_SECTION_PRIVATE_SIZE_AT, s.privateSize) || !file.inside(s.privateOffset, s.privateSize))
        return DFR_ERR_MODEL;
    return DFR_OK;
}

// Scratch bytes of one workspace: the prepared-image and net-input buffers of a batch.
uint64_t scratchBytes(const DFR_QUALITY_HANDLE& h, int mode, uint32_t batch)
{
    uint32_t H = 0, W = 0;
    preparedSize(modeHeader(h.privateData, mode), h.netCount, H, W);
    const uint64_t picture = uint64_t{batch} * H * W * h.cnnModule->config[0].shape[0][1];
    return 2 * uint64_t{dfr::alignedBytes(picture)};
}

static_assert(dfr::workspaceRecordBytes<DFR_QUALITY_WORKSPACE>() <= kWorkspaceBytes + DFR_MEM_ALIGN,
              "workspace records fit what sizing adds");

} // namespace

// Both builds export the selection under this name.
extern "C" uint32_t VEZFR_Quality_SetModel(DFR_MODEL* model, DFR_PROC_PARAM param)
{
    if (model == nullptr || model->data == nullptr)
        return DFR_ERR_NULL;
    if (model->size < DFR_BIN_MIN_SIZE)
        return DFR_ERR_MODEL;
    Section s;
    if (const uint32_t rc = findSection(*model, s); rc != DFR_OK)
        return rc;
    const uint8_t* priv = model->data + s.privateOffset;
    if (s.privateSize < kPrivateBytes)
        return DFR_ERR_MODEL;
    const int mode = modeIndex(param.workMode);
    if (mode < 0 || loadU32(modeHeader(priv, mode) + DFR_QH_PRESENT_AT) == 0)
        return DFR_ERR_MODE_MODEL;
    if (const uint32_t rc = checkPrivate(priv, s.privateSize, mode); rc != DFR_OK)
        return rc;

    // The mode's descriptors follow those of the modes before it in the list.
    uint64_t from = 0;
    for (int m = 0; m < mode; ++m)
        from += loadU32(modeHeader(priv, m) + DFR_QH_NET_COUNT_AT);
    const uint32_t count = loadU32(modeHeader(priv, mode) + DFR_QH_NET_COUNT_AT);
    const uint64_t descs = s.head + DFR_SECTION_HEAD_SIZE;
    if (count > DFR_MAX_NETS || from + count > s.netCount ||
        !dfr::BinReader(model->data, model->size).inside(descs, uint64_t{DFR_NET_DESC_SIZE} * (from + count)))
        return DFR_ERR_MODEL;
    if (from != 0)
        std::memmove(model->data + descs, model->data + descs + DFR_NET_DESC_SIZE * from, DFR_NET_DESC_SIZE * count);
    std::memcpy(model->data + s.head + DFR_SECTION_NET_COUNT_AT, &count, sizeof count);
    return DFR_OK;
}

extern "C" uint32_t DFR_QUALITY_API(GetVersion)(void* handle, DFR_VERSION* version)
{
    if (handle == nullptr || version == nullptr)
        return DFR_ERR_NULL;
    return dfr::fillVersion(static_cast<const DFR_QUALITY_HANDLE*>(handle)->cnnModule, kVersion, version);
}

extern "C" uint32_t DFR_QUALITY_API(GetModelSize_v4)(DFR_MODEL* model, DFR_PROC_PARAM param, MEM_TAB memTab[5])
{
    if (model == nullptr || memTab == nullptr)
        return DFR_ERR_NULL;
    if (const uint32_t rc = VEZFR_Quality_SetModel(model, param); rc != DFR_OK)
        return rc;
    return dfr::sizeHandle(model, param, kKey, memTab, kHandleBytes);
}

extern "C" uint32_t DFR_QUALITY_API(InitHandle_v4)(DFR_MODEL* model, DFR_PROC_PARAM param, MEM_TAB memTab[5],
                                                   void** handle)
{
    if (model == nullptr || model->data == nullptr || memTab == nullptr || handle == nullptr)
        return DFR_ERR_NULL;
    if (const uint32_t rc = checkTable(memTab, false); rc != DFR_OK)
        return rc;
    return dfr::buildHandle<DFR_QUALITY_HANDLE, DFR_QUALITY_RUNNERS>(
        model, param, kKey, memTab, DFR_ERR_CARVE, handle,
        [&](DFR_CNN_MODULE& module, DFR_QUALITY_HANDLE& h, DFR_QUALITY_RUNNERS& runners) {
            dfr::adoptModule(h, module);
            h.runners = &runners;
            const int mode = modeIndex(param.workMode);
            uint32_t rc = dfr::copyPrivate(module, h.privateData, kPrivateBytes, DFR_QUA_ERR_NO_NET, DFR_ERR_MODEL);
            if (rc == DFR_OK && mode >= 0)
                rc = checkPrivate(h.privateData, module.privateSize, mode);
            if (rc == DFR_OK && std::strncmp(module.algorithm, DFR_QUALITY_ALGORITHM, sizeof module.algorithm) != 0)
                rc = DFR_QUA_ERR_ALGORITHM;
            if (rc == DFR_OK && mode < 0)
                rc = DFR_ERR_MODE;
            if (rc == DFR_OK) {
                // Every step's net is one of the handle's.
                const uint8_t* header = modeHeader(h.privateData, mode);
                for (uint32_t i = 0; i < loadU32(header + DFR_QH_STEP_COUNT_AT); ++i)
                    if (loadU32(header + DFR_QH_STEP_NET_AT + 4 * i) >= h.netCount)
                        rc = DFR_ERR_MODEL;
            }
            runners = {DFR_Quality_SingleRunner, DFR_Quality_Runner};
            if (rc == DFR_OK)
                std::strncpy(h.name, modeName(param.workMode), sizeof h.name - 1);
            return rc;
        });
}

extern "C" uint32_t DFR_QUALITY_API(GetWorkSpaceSize_v4)(DFR_PROC_PARAM param, void* handle, MEM_TAB memTab[5])
{
    if (handle == nullptr || memTab == nullptr)
        return DFR_ERR_NULL;
    if (!batchOk(param.batchNum))
        return DFR_ERR_BATCH;
    const auto& h = *static_cast<const DFR_QUALITY_HANDLE*>(handle);
    const int mode = modeIndexOfName(h.name);
    if (mode < 0)
        return DFR_ERR_MODE;
    return dfr::sizeWorkspace(param, kKey, h.cnnModule, memTab, kWorkspaceBytes, scratchBytes(h, mode, param.batchNum));
}

extern "C" uint32_t DFR_QUALITY_API(InitWorkSpace_v4)(DFR_PROC_PARAM param, void* handle, MEM_TAB memTab[5],
                                                      void** workspace)
{
    if (handle == nullptr || memTab == nullptr || workspace == nullptr)
        return DFR_ERR_NULL;
    const auto& h = *static_cast<const DFR_QUALITY_HANDLE*>(handle);
    if (std::strncmp(h.module, kKey, sizeof h.module) != 0)
        return DFR_QUA_ERR_ALGORITHM;
    if (!batchOk(param.batchNum))
        return DFR_ERR_BATCH;
    if (const uint32_t rc = checkTable(memTab, true); rc != DFR_OK)
        return rc;
    const int mode = modeIndexOfName(h.name);
    if (mode < 0)
        return DFR_ERR_MODE;
    const dfr::WorkspaceLayout layout{sizeof(DFR_CNN_NET), scratchBytes(h, mode, param.batchNum), false, DFR_ERR_CARVE,
                                      DFR_ERR_CARVE};
    return dfr::buildWorkspace<DFR_QUALITY_WORKSPACE>(param, kKey, h.cnnModule, memTab, layout, workspace,
                                                      [](DFR_QUALITY_WORKSPACE& ws, uint8_t* scratch, uint32_t bytes) {
                                                          ws.scratch = scratch;
                                                          ws.scratchSize = bytes;
                                                      });
}

namespace {

uint32_t checkBatch(const DFR_QUALITY_WORKSPACE& ws, uint32_t count, const DFR_IMAGE* images, const DFR_FACE* faces,
                    const DFR_LANDMARK* landmarks)
{
    if (count < 1 || count > DFR_QUALITY_MAX_FACES || count > ws.cnnNet->param[0])
        return DFR_QUA_ERR_COUNT;
    for (uint32_t j = 0; j < count; ++j) {
        if (const uint32_t rc = checkImage(&images[j]); rc != DFR_OK)
            return rc;
        if (const uint32_t rc = checkFace(&faces[j]); rc != DFR_OK)
            return rc;
        if (!kCapture)
            if (const uint32_t rc = checkLandmark(&landmarks[j]); rc != DFR_OK)
                return rc;
    }
    return DFR_OK;
}

uint32_t analyse(void* handle, void* workspace, uint32_t count, const DFR_IMAGE* images, const DFR_FACE* faces,
                 const DFR_LANDMARK* landmarks, DFR_QUALITY_RESULT* results, bool single)
{
    if (handle == nullptr || workspace == nullptr || images == nullptr || faces == nullptr || results == nullptr ||
        (!kCapture && landmarks == nullptr))
        return DFR_ERR_NULL;
    if (const uint32_t rc =
            checkBatch(*static_cast<const DFR_QUALITY_WORKSPACE*>(workspace), count, images, faces, landmarks);
        rc != DFR_OK)
        return rc;
    const DFR_QUALITY_RUNNERS& run = *static_cast<const DFR_QUALITY_HANDLE*>(handle)->runners;
    return (single ? run.single : run.batch)(handle, workspace, count, images, faces, landmarks, results);
}

} // namespace

#if DFR_QUALITY_CAPTURE
extern "C" uint32_t VEZFD_Quality_SingleAnalysis_v4(void* handle, void* workspace, const DFR_IMAGE* image,
                                                    const DFR_FACE* face, DFR_QUALITY_RESULT* result)
{
    return analyse(handle, workspace, 1, image, face, nullptr, result, true);
}

extern "C" uint32_t VEZFD_Quality_BatchAnalysis_v4(void* handle, void* workspace, uint32_t count,
                                                   const DFR_IMAGE* images, const DFR_FACE* faces,
                                                   DFR_QUALITY_RESULT* results)
{
    return analyse(handle, workspace, count, images, faces, nullptr, results, false);
}

extern "C" uint32_t VEZFD_Quality_Choose_v4(const DFR_QUALITY_RESULT* first, const DFR_QUALITY_RESULT* second,
                                            uint32_t* choice)
{
    if (first == nullptr || second == nullptr || choice == nullptr)
        return DFR_ERR_NULL;
    *choice = first->faceScore < second->faceScore ? 1 : 0;
    return DFR_OK;
}
#else
extern "C" uint32_t VEZFR_Quality_SingleAnalysis_v4(void* handle, void* workspace, const DFR_IMAGE* image,
                                                    const DFR_FACE* face, const DFR_LANDMARK* landmark,
                                                    DFR_QUALITY_RESULT* result)
{
    return analyse(handle, workspace, 1, image, face, landmark, result, true);
}

extern "C" uint32_t VEZFR_Quality_BatchAnalysis_v4(void* handle, void* workspace, uint32_t count,
                                                   const DFR_IMAGE* images, const DFR_FACE* faces,
                                                   const DFR_LANDMARK* landmarks, DFR_QUALITY_RESULT* results)
{
    return analyse(handle, workspace, count, images, faces, landmarks, results, false);
}

namespace {

// Threshold word filled by each default pair (byte offset in the record), or -1.
constexpr int32_t kDefaultTarget[DFR_QUALITY_DEFAULT_PAIRS] = {4,
                                                               -1,
                                                               offsetof(DFR_QUALITY_THRESHOLD, minLandmarkScore),
                                                               offsetof(DFR_QUALITY_THRESHOLD, minEyeDistance),
                                                               offsetof(DFR_QUALITY_THRESHOLD, minColorConf),
                                                               offsetof(DFR_QUALITY_THRESHOLD, minGrayLevelCount),
                                                               offsetof(DFR_QUALITY_THRESHOLD, minGrayMean),
                                                               offsetof(DFR_QUALITY_THRESHOLD, maxGrayMean),
                                                               offsetof(DFR_QUALITY_THRESHOLD, minGrayStd),
                                                               offsetof(DFR_QUALITY_THRESHOLD, maxGrayStd),
                                                               offsetof(DFR_QUALITY_THRESHOLD, maxPitch),
                                                               offsetof(DFR_QUALITY_THRESHOLD, maxYaw),
                                                               -1,
                                                               52,
                                                               offsetof(DFR_QUALITY_THRESHOLD, minClarity),
                                                               offsetof(DFR_QUALITY_THRESHOLD, minSlot14),
                                                               offsetof(DFR_QUALITY_THRESHOLD, minFaceScore),
                                                               offsetof(DFR_QUALITY_THRESHOLD, minAuxScore)};

// The checks in the order of their switches; bit = 0x2 << index.
bool failing(uint32_t check, const DFR_QUALITY_THRESHOLD& t, const DFR_QUALITY_RESULT& r)
{
    switch (check) {
    case 0:
        return r.landmarkScore < t.minLandmarkScore;
    case 1:
        return r.eyeDistance < t.minEyeDistance;
    case 2:
        return r.colorConf < t.minColorConf;
    case 3:
        return r.grayLevelCount < t.minGrayLevelCount;
    case 4:
        return r.grayMean < t.minGrayMean || r.grayMean > t.maxGrayMean;
    case 5:
        return r.grayStd < t.minGrayStd || r.grayStd > t.maxGrayStd;
    case 6:
        return std::fabs(r.pitch) > t.maxPitch;
    case 7:
        return std::fabs(r.yaw) > t.maxYaw;
    case 8:
        return std::fabs(r.roll) > t.maxRoll;
    case 9:
        return r.clarity < t.minClarity;
    case 10:
        return r.slot14 < t.minSlot14;
    case 11:
        return r.auxScore < t.minAuxScore;
    case 12:
        return r.faceScore < t.minFaceScore;
    default:
        return false;
    }
}

} // namespace

extern "C" uint32_t VEZFR_Quality_GetDefaultThreshold_v4(void* handle, void* workspace, uint32_t set,
                                                         DFR_QUALITY_THRESHOLD* threshold)
{
    if (handle == nullptr || workspace == nullptr || threshold == nullptr)
        return DFR_ERR_NULL;
    if (set > 1)
        return DFR_QUA_ERR_PARAM;
    const auto& h = *static_cast<const DFR_QUALITY_HANDLE*>(handle);
    const int mode = modeIndexOfName(h.name);
    if (mode < 0)
        return DFR_ERR_MODE;
    const uint8_t* pairs = modeBlock(h.privateData, mode) + DFR_QB_DEFAULTS_AT;
    auto* words = reinterpret_cast<uint8_t*>(threshold);
    for (uint32_t k = 0; k < DFR_QUALITY_DEFAULT_PAIRS; ++k)
        if (kDefaultTarget[k] >= 0)
            std::memcpy(words + kDefaultTarget[k], pairs + 8 * k + 4 * set, 4);
    return DFR_OK;
}

extern "C" uint32_t VEZFR_Quality_Check_Score_v4(void* handle, void*, const DFR_QUALITY_THRESHOLD* threshold,
                                                 const DFR_QUALITY_RESULT* result, DFR_QUALITY_CHECK* check)
{
    if (handle == nullptr || threshold == nullptr || result == nullptr || check == nullptr)
        return DFR_ERR_NULL;
    const auto& h = *static_cast<const DFR_QUALITY_HANDLE*>(handle);
    const int mode = modeIndexOfName(h.name);
    if (mode < 0)
        return DFR_ERR_MODE;
    const uint8_t* switches = modeBlock(h.privateData, mode) + DFR_QB_SWITCHES_AT;
    uint32_t mask = 0;
    for (uint32_t k = 0; k < DFR_QUALITY_CHECKS; ++k)
        if (loadU32(switches + 4 * k) != 0 && failing(k, *threshold, *result))
            mask |= 0x2u << k;
    check->failMask = mask;
    check->failed = mask != 0 ? 1 : 0;
    return DFR_OK;
}
#endif

extern "C" uint32_t DFR_QUALITY_API(Release_Handle_v4)(void* handle)
{
    return dfr::releaseHandle<DFR_QUALITY_HANDLE>(handle);
}

extern "C" uint32_t DFR_QUALITY_API(Release_Workspace_v4)(void* workspace)
{
    return dfr::releaseWorkspace<DFR_QUALITY_WORKSPACE>(workspace);
}

extern "C" uint32_t DFR_QUALITY_API(GetInfo_v4)(void)
{
    return DFR_OK;
}
