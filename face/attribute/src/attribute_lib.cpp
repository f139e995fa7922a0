// The attribute library's interface: work-mode selection in the caller's model bytes,
// version, handle and workspace life cycle over the caller's memory tables, the analyses
// through the handle's runner table, and release.
#include <sys/time.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "attribute_internal.h"
#include "dfr_bin_reader.h"
#include "dfr_mem_tab.h"

namespace {

using namespace dfr::attribute;
using dfr::addSlack;
using dfr::batchOk;
using dfr::checkTable;

constexpr char kKey[] = DFR_ATTRIBUTE_SECTION_KEY;
constexpr uint32_t kHandleBytes = 10880;

constexpr uint32_t round128(uint64_t v)
{
    return static_cast<uint32_t>((v + DFR_MEM_ALIGN - 1) & ~uint64_t{DFR_MEM_ALIGN - 1});
}

constexpr uint32_t kWorkspaceRecords = round128(sizeof(DFR_CNN_NET)) + round128(sizeof(DFR_ATTRIBUTE_WORKSPACE));

// Bytes of a workspace's crop buffer: the aligned faces and the net inputs of a batch.
uint64_t cropBytes(const DFR_ATTRIBUTE_HANDLE& h, uint32_t batch)
{
    const DFR_NET_CONFIG& first = h.cnnModule->config[0];
    const uint32_t channels = std::max(first.shape[0][1], planesOf(first.shape[0][1]));
    const uint64_t aligned = uint64_t{batch} * loadU32(h.privateData + DFR_AP_ALIGNED_WIDTH_AT) *
                             loadU32(h.privateData + DFR_AP_ALIGNED_HEIGHT_AT) * channels;
    const uint64_t input = uint64_t{batch} * first.shape[0][3] * first.shape[0][2] * channels;
    return uint64_t{round128(aligned)} + round128(input);
}

} // namespace

extern "C" uint32_t VEZFR_Attribute_SetModel(DFR_MODEL* model, uint32_t workMode, ...)
{
    if (model == nullptr || model->data == nullptr)
        return DFR_ERR_NULL;
    const uint8_t* head = nullptr;
    const uint8_t* firstNet = nullptr;
    if (const uint32_t rc = GetModelInfoFromBin(model->size, model->data, kKey, &head, &firstNet); rc != DFR_OK)
        return rc;
    const dfr::BinReader file(model->data, model->size);
    const uint64_t section = static_cast<uint64_t>(head - model->data);
    uint32_t netCount = 0, privateOffset = 0, privateSize = 0;
    if (!file.u32(section + DFR_SECTION_NET_COUNT_AT, netCount) ||
        !file.u32(section + DFR_SECTION_PRIVATE_OFFSET_AT, privateOffset) ||
        !file.u32(section + DFR_SECTION_PRIVATE_SIZE_AT, privateSize) || !file.inside(privateOffset, privateSize) ||
        privateSize < DFR_ATTRIBUTE_PRIVATE_BYTES)
        return DFR_ERR_MODEL;
    const int set = setOfMode(workMode);
    if (set < 0)
        return DFR_ERR_MODE;
    const uint8_t* priv = model->data + privateOffset;
    if (setEnabled(priv, set) == 0)
        return DFR_ERR_MODE_MODEL;
    uint64_t from = 0;
    if (set == DFR_ATTRIBUTE_SET_ACCURACY)
        from = setNetCount(priv, DFR_ATTRIBUTE_SET_BALANCE);
    else if (set == DFR_ATTRIBUTE_SET_SPEED)
        from = uint64_t{setNetCount(priv, DFR_ATTRIBUTE_SET_BALANCE)} + setNetCount(priv, DFR_ATTRIBUTE_SET_ACCURACY);
    const uint32_t count = setNetCount(priv, set);
    const uint64_t descs = section + DFR_SECTION_HEAD_SIZE;
    if (count > DFR_MAX_NETS || from + count > netCount ||
        !file.inside(descs, uint64_t{DFR_NET_DESC_SIZE} * (from + count)))
        return DFR_ERR_MODEL;
    if (from != 0)
        std::memmove(model->data + descs, model->data + descs + DFR_NET_DESC_SIZE * from, DFR_NET_DESC_SIZE * count);
    std::memcpy(model->data + section + DFR_SECTION_NET_COUNT_AT, &count, sizeof count);
    return DFR_OK;
}

extern "C" uint32_t VEZFR_Attribute_GetVersion(void* handle, DFR_VERSION* version)
{
    if (handle == nullptr || version == nullptr)
        return DFR_ERR_NULL;
    const auto* h = static_cast<const DFR_ATTRIBUTE_HANDLE*>(handle);
    if (std::strncmp(h->module, kKey, sizeof h->module) != 0)
        return DFR_ATT_ERR_SECTION;
    std::memset(version, 0, sizeof *version);
    if (const uint32_t rc = VEZFR_Cnn_Module_GetVersion(h->cnnModule, version); rc != DFR_OK)
        return rc;
    std::snprintf(version->algVersion, sizeof version->algVersion, "DFRv%d.%d.%dbuild%x", DFR_ATTRIBUTE_VERSION_MAJOR,
                  DFR_ATTRIBUTE_VERSION_MINOR, DFR_ATTRIBUTE_VERSION_REVISION, DFR_ATTRIBUTE_VERSION_BUILD);
    version->packedVersion = DFR_ATTRIBUTE_PACKED_VERSION;
    return DFR_OK;
}

extern "C" uint32_t VEZFR_Attribute_GetModelSize_v4(DFR_MODEL* model, DFR_PROC_PARAM param, MEM_TAB memTab[5])
{
    if (model == nullptr || memTab == nullptr)
        return DFR_ERR_NULL;
    if (const uint32_t rc = VEZFR_Attribute_SetModel(model, param.workMode); rc != DFR_OK)
        return rc;
    if (const uint32_t rc = DFR_Cnn_Module_InitHandle(model, param, kKey, memTab, nullptr); rc != DFR_OK)
        return rc;
    memTab[0].size += kHandleBytes;
    return addSlack(memTab) ? DFR_OK : DFR_ERR_MEMORY;
}

extern "C" uint32_t VEZFR_Attribute_InitHandle_v4(DFR_MODEL* model, DFR_PROC_PARAM param, MEM_TAB memTab[5],
                                                  void** handle)
{
    if (model == nullptr || model->data == nullptr || memTab == nullptr || handle == nullptr)
        return DFR_ERR_NULL;
    if (const uint32_t rc = checkTable(memTab); rc != DFR_OK)
        return rc;
    dfr::HandleRecords<DFR_ATTRIBUTE_HANDLE, DFR_ATTRIBUTE_RUNNERS> records;
    if (const uint32_t rc = dfr::carveHandle(model, param, kKey, memTab, DFR_ERR_CARVE, records); rc != DFR_OK)
        return rc;
    DFR_CNN_MODULE* module = records.module;
    DFR_ATTRIBUTE_HANDLE* h = records.handle;
    DFR_ATTRIBUTE_RUNNERS* runners = records.runners;

    // From here on a refusal releases the models the kit made.
    uint32_t rc = DFR_OK;
    std::memcpy(h->module, module->module, sizeof h->module);
    h->netCount = module->netCount;
    h->cnnModule = module;
    const int set = setOfMode(param.workMode);
    if (h->netCount == 0)
        rc = DFR_ATT_ERR_NO_NET;
    else if (module->privateSize < DFR_ATTRIBUTE_PRIVATE_BYTES)
        rc = DFR_ERR_MODEL;
    if (rc == DFR_OK) {
        std::memcpy(h->privateData, module->privateData, DFR_ATTRIBUTE_PRIVATE_BYTES);
        rc = set < 0 ? DFR_ERR_MODE : checkPrivate(h->privateData, module->privateSize, set);
    }
    if (rc != DFR_OK) {
        DFR_Cnn_Module_Release_Handle(module);
        return rc;
    }
    // A section of another algorithm gets no runners: its analyses are refused.
    if (std::strncmp(module->algorithm, DFR_ATTRIBUTE_ALGORITHM, sizeof module->algorithm) == 0) {
        *runners = {DFR_Attribute_SingleRunner, DFR_Attribute_Runner};
        h->runners = runners;
    }
    std::strncpy(h->name, setName(set), sizeof h->name - 1);
    *handle = h;
    return DFR_OK;
}

extern "C" uint32_t VEZFR_Attribute_GetWorkSpaceSize_v4(DFR_PROC_PARAM param, void* handle, MEM_TAB memTab[5])
{
    if (handle == nullptr || memTab == nullptr)
        return DFR_ERR_NULL;
    if (!batchOk(param.batchNum))
        return DFR_ERR_BATCH;
    const auto& h = *static_cast<const DFR_ATTRIBUTE_HANDLE*>(handle);
    if (std::strncmp(h.module, kKey, sizeof h.module) != 0)
        return DFR_ATT_ERR_SECTION;
    if (const uint32_t rc = DFR_Cnn_Module_Initworkspace(param, kKey, h.cnnModule, memTab, nullptr); rc != DFR_OK)
        return rc;
    const uint64_t entry1 = memTab[1].size + cropBytes(h, param.batchNum);
    if (entry1 > UINT32_MAX - DFR_MEM_ALIGN || memTab[0].size > UINT32_MAX - kWorkspaceRecords - DFR_MEM_ALIGN)
        return DFR_ERR_MEMORY;
    memTab[0].size += kWorkspaceRecords;
    memTab[1].size = static_cast<uint32_t>(entry1);
    return addSlack(memTab) ? DFR_OK : DFR_ERR_MEMORY;
}

extern "C" uint32_t VEZFR_Attribute_InitWorkSpace_v4(DFR_PROC_PARAM param, void* handle, MEM_TAB memTab[5],
                                                     void** workspace)
{
    if (handle == nullptr || memTab == nullptr || workspace == nullptr)
        return DFR_ERR_NULL;
    if (!batchOk(param.batchNum))
        return DFR_ERR_BATCH;
    const auto& h = *static_cast<const DFR_ATTRIBUTE_HANDLE*>(handle);
    if (std::strncmp(h.module, kKey, sizeof h.module) != 0)
        return DFR_ATT_ERR_SECTION;
    if (const uint32_t rc = checkTable(memTab); rc != DFR_OK)
        return rc;
    if (memTab[1].size == 0)
        return DFR_ERR_MEMORY;
    const uint64_t crop = cropBytes(h, param.batchNum);
    if (crop > UINT32_MAX)
        return DFR_ERR_MEMORY;
    dfr::WorkspaceCarve<DFR_ATTRIBUTE_WORKSPACE> carve(memTab);
    auto* ws = carve.workspace;
    if (!carve.recordsCarved())
        return DFR_ERR_CARVE;
    auto* cropBase = static_cast<uint8_t*>(carve.region1.take(static_cast<uint32_t>(crop), false));
    if (cropBase == nullptr)
        return DFR_ERR_MEMORY;
    ws->crop = cropBase;
    ws->cropSize = static_cast<uint32_t>(crop);
    ws->cnnNet = carve.net;
    if (const uint32_t rc = carve.initNets(param, kKey, h.cnnModule); rc != DFR_OK)
        return rc;
    *workspace = ws;
    return DFR_OK;
}

namespace {

uint32_t analyse(void* handle, void* workspace, uint32_t count, const DFR_IMAGE* images, const DFR_LANDMARK* landmarks,
                 DFR_ATTRIBUTE_RESULT* results, bool single)
{
    if (handle == nullptr || workspace == nullptr || images == nullptr || landmarks == nullptr || results == nullptr)
        return DFR_ERR_NULL;
    const auto& ws = *static_cast<const DFR_ATTRIBUTE_WORKSPACE*>(workspace);
    if (count < 1 || count > ws.cnnNet->param[0])
        return DFR_ATT_ERR_COUNT;
    for (uint32_t j = 0; j < count; ++j) {
        if (const uint32_t rc = checkImage(&images[j]); rc != DFR_OK)
            return rc;
        if (const uint32_t rc = checkLandmark(&landmarks[j]); rc != DFR_OK)
            return rc;
    }
    const DFR_ATTRIBUTE_RUNNERS* run = static_cast<const DFR_ATTRIBUTE_HANDLE*>(handle)->runners;
    if (run == nullptr)
        return DFR_ERR_NO_RUNNER;
    return (single ? run->single : run->batch)(handle, workspace, count, images, landmarks, results);
}

} // namespace

extern "C" uint32_t VEZFR_Attribtue_SingleAnalysis_v4(void* handle, void* workspace, const DFR_IMAGE* image,
                                                      const DFR_LANDMARK* landmark, DFR_ATTRIBUTE_RESULT* result)
{
    return analyse(handle, workspace, 1, image, landmark, result, true);
}

extern "C" uint32_t VEZFR_Attribute_BatchAnalysis_v4(void* handle, void* workspace, uint32_t count,
                                                     const DFR_IMAGE* images, const DFR_LANDMARK* landmarks,
                                                     DFR_ATTRIBUTE_RESULT* results)
{
    return analyse(handle, workspace, count, images, landmarks, results, false);
}

extern "C" uint32_t VEZFR_Attribute_Release_Handle_v4(void* handle)
{
    if (handle == nullptr)
        return DFR_ERR_NULL;
    return DFR_Cnn_Module_Release_Handle(static_cast<DFR_ATTRIBUTE_HANDLE*>(handle)->cnnModule);
}

extern "C" uint32_t VEZFR_Attribute_Release_Workspace_v4(void* workspace)
{
    if (workspace == nullptr)
        return DFR_ERR_NULL;
    return DFR_Cnn_Module_Release_Net(static_cast<DFR_ATTRIBUTE_WORKSPACE*>(workspace)->cnnNet);
}

extern "C" uint32_t VEZFR_Attribute_GetInfo_v4(void* handle)
{
    return handle != nullptr ? DFR_OK : DFR_ERR_NULL;
}

extern "C" int32_t get_time_us(void)
{
    timeval now{};
    gettimeofday(&now, nullptr);
    const uint32_t us = static_cast<uint32_t>(now.tv_sec) * 1000000u + static_cast<uint32_t>(now.tv_usec);
    return static_cast<int32_t>(us);
}
