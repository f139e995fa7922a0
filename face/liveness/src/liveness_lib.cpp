// The liveness library's interface: version, handle and workspace life cycle over the
// caller's memory tables, the detect call through the handle's runner cell, and release.
#include <cstdio>
#include <cstring>

#include "dfr_kit.h"
#include "dfr_mem_tab.h"
#include "face_liveness.h"

namespace {

using dfr::basesSet;
using dfr::grow;

constexpr char kKey[] = DFR_LIVENESS_SECTION_KEY;
constexpr uint32_t kNetRecordArea = 112;
static_assert(sizeof(DFR_CNN_NET) <= kNetRecordArea, "the net record fits its area");

constexpr uint32_t round128(uint64_t v)
{
    return static_cast<uint32_t>((v + DFR_MEM_ALIGN - 1) & ~uint64_t{DFR_MEM_ALIGN - 1});
}

constexpr uint32_t kHandleRecords =
    round128(sizeof(DFR_CNN_MODULE)) + round128(sizeof(DFR_LIVENESS_HANDLE)) + round128(sizeof(DFR_LIVENESS_RUNNER));
constexpr uint32_t kWorkspaceRecords = round128(kNetRecordArea) + round128(sizeof(DFR_LIVENESS_WORKSPACE));
static_assert(kHandleRecords == 8064, "module record, handle and runner cell take 8,064 bytes");
static_assert(kWorkspaceRecords == 256, "net area and workspace record take 256 bytes");

// Bytes of the input buffer: net 0's input n x c x h x w, rounded up to 128.
uint64_t inputBytes(const DFR_CNN_MODULE& module)
{
    const uint32_t* s = module.config[0].shape[0];
    return round128(uint64_t{s[0]} * s[1] * s[2] * s[3]);
}

uint32_t fillHandle(DFR_LIVENESS_HANDLE& h, DFR_CNN_MODULE& module)
{
    std::memcpy(h.moduleName, module.module, sizeof h.moduleName);
    std::memcpy(h.algName, module.algorithm, sizeof h.algName);
    h.netCount = module.netCount;
    h.cnnModule = &module;
    if (h.netCount == 0)
        return DFR_LIV_ERR_NETS;
    if (module.privateSize < sizeof h.param)
        return DFR_ERR_MODEL;
    std::memcpy(&h.param, module.privateData, sizeof h.param);
    if (const uint32_t rc = DFR_Liveness_Check_Input(nullptr, nullptr, nullptr, &h.param, 0); rc != DFR_OK)
        return rc;
    if (std::strncmp(h.algName, DFR_LIVENESS_ALGORITHM, sizeof h.algName) != 0)
        return DFR_ERR_MODE;
    return DFR_OK;
}

} // namespace

extern "C" uint32_t VEZFR_Liveness_GetVersion(void* handle, DFR_VERSION* version)
{
    if (handle == nullptr || version == nullptr)
        return DFR_ERR_NULL;
    const auto* h = static_cast<const DFR_LIVENESS_HANDLE*>(handle);
    if (h->cnnModule == nullptr)
        return DFR_ERR_NULL;
    std::memset(version, 0, sizeof *version);
    if (const uint32_t rc = VEZFR_Cnn_Module_GetVersion(static_cast<const DFR_CNN_MODULE*>(h->cnnModule), version);
        rc != DFR_OK)
        return rc;
    std::snprintf(version->algVersion, sizeof version->algVersion, "DFRv%d.%d.%dbuild%x", DFR_LIVENESS_VERSION_MAJOR,
                  DFR_LIVENESS_VERSION_MINOR, DFR_LIVENESS_VERSION_REVISION, DFR_LIVENESS_VERSION_BUILD);
    version->packedVersion = DFR_LIVENESS_PACKED_VERSION;
    return DFR_OK;
}

extern "C" uint32_t VEZFR_Liveness_GetModelSize_v4(const DFR_MODEL* model, DFR_PROC_PARAM param, MEM_TAB memTab[5])
{
    if (model == nullptr || model->data == nullptr || memTab == nullptr)
        return DFR_ERR_NULL;
    if (model->size == 0)
        return DFR_ERR_MODEL;
    if (param.workMode != 0)
        return DFR_ERR_MODE_MODEL;
    if (const uint32_t rc = DFR_Cnn_Module_InitHandle(model, param, kKey, memTab, nullptr); rc != DFR_OK)
        return rc;
    if ((memTab[0].size != 0 && !grow(memTab[0], kHandleRecords + DFR_MEM_ALIGN)) || !dfr::addSlack(memTab, 1))
        return DFR_ERR_MEMORY;
    return DFR_OK;
}

extern "C" uint32_t VEZFR_Liveness_InitHandle_v4(const DFR_MODEL* model, DFR_PROC_PARAM param, MEM_TAB memTab[5],
                                                 void** handle)
{
    if (model == nullptr || model->data == nullptr || memTab == nullptr || handle == nullptr)
        return DFR_ERR_NULL;
    if (memTab[0].size == 0)
        return DFR_ERR_MEMORY;
    if (memTab[0].base == nullptr || !basesSet(memTab, 1))
        return DFR_ERR_NULL;
    if (param.workMode != 0)
        return DFR_ERR_MODE_MODEL;
    dfr::HandleRecords<DFR_LIVENESS_HANDLE, DFR_LIVENESS_RUNNER> records;
    if (const uint32_t rc = dfr::carveHandle(model, param, kKey, memTab, DFR_ERR_MEMORY, records); rc != DFR_OK)
        return rc;
    DFR_CNN_MODULE* module = records.module;
    DFR_LIVENESS_HANDLE* h = records.handle;
    DFR_LIVENESS_RUNNER* runner = records.runners;
    if (const uint32_t rc = fillHandle(*h, *module); rc != DFR_OK) {
        DFR_Cnn_Module_Release_Handle(module);
        return rc;
    }
    *runner = FRLiveness_CascadeCnn_Faces_v4;
    h->runner = runner;
    *handle = h;
    return DFR_OK;
}

extern "C" uint32_t VEZFR_Liveness_GetWorkSpaceSize_v4(DFR_PROC_PARAM param, void* handle, MEM_TAB memTab[5])
{
    if (handle == nullptr || memTab == nullptr)
        return DFR_ERR_NULL;
    const auto& module = *static_cast<const DFR_CNN_MODULE*>(static_cast<DFR_LIVENESS_HANDLE*>(handle)->cnnModule);
    if (const uint32_t rc = DFR_Cnn_Module_Initworkspace(param, kKey, &module, memTab, nullptr); rc != DFR_OK)
        return rc;
    if ((memTab[0].size != 0 && !grow(memTab[0], kWorkspaceRecords + DFR_MEM_ALIGN)) ||
        !grow(memTab[1], inputBytes(module)) || !dfr::addSlack(memTab, 1))
        return DFR_ERR_MEMORY;
    return DFR_OK;
}

extern "C" uint32_t VEZFR_Liveness_InitWorkSpace_v4(DFR_PROC_PARAM param, void* handle, MEM_TAB memTab[5],
                                                    void** workspace)
{
    if (handle == nullptr || memTab == nullptr || workspace == nullptr)
        return DFR_ERR_NULL;
    if (memTab[0].size == 0 || memTab[1].size == 0)
        return DFR_ERR_MEMORY;
    if (memTab[0].base == nullptr || memTab[1].base == nullptr || !basesSet(memTab, 2))
        return DFR_ERR_NULL;
    auto& module = *static_cast<DFR_CNN_MODULE*>(static_cast<DFR_LIVENESS_HANDLE*>(handle)->cnnModule);
    dfr::WorkspaceCarve<DFR_LIVENESS_WORKSPACE> carve(memTab, kNetRecordArea);
    auto* ws = carve.workspace;
    const uint64_t bytes = inputBytes(module);
    auto* buffer = bytes > UINT32_MAX ? nullptr : static_cast<uint8_t*>(carve.region1.take(uint32_t(bytes), true));
    if (!carve.recordsCarved() || (buffer == nullptr && bytes != 0))
        return DFR_ERR_MEMORY;
    ws->inputBuf = buffer;
    ws->inputBufSize = static_cast<uint32_t>(bytes);
    DFR_NET_CONFIG first;
    std::memcpy(&first, &module.config[0], sizeof first);
    const uint32_t rc = carve.initNets(param, kKey, &module);
    std::memcpy(&module.config[0], &first, sizeof first);
    if (rc != DFR_OK)
        return rc;
    ws->cnnNet = carve.net;
    *workspace = ws;
    return DFR_OK;
}

extern "C" uint32_t VEZFR_Liveness_Detect_v4(void* handle, void* workspace, const DFR_LIVENESS_INPUT* input,
                                             uint32_t mode, DFR_LIVENESS_RESULT* result)
{
    if (handle == nullptr || workspace == nullptr || input == nullptr || result == nullptr)
        return DFR_ERR_NULL;
    if (mode > DFR_LIVENESS_MODE_FUSED)
        return DFR_LIV_ERR_MODE;
    if (mode != DFR_LIVENESS_MODE_GREY)
        if (const uint32_t rc = DFR_Liveness_Check_Input(&input->image[0], nullptr, &input->landmark[0], nullptr, 3);
            rc != DFR_OK)
            return rc;
    if (mode != DFR_LIVENESS_MODE_COLOUR)
        if (const uint32_t rc = DFR_Liveness_Check_Input(&input->image[1], nullptr, &input->landmark[1], nullptr, 1);
            rc != DFR_OK)
            return rc;
    return (*static_cast<DFR_LIVENESS_HANDLE*>(handle)->runner)(handle, workspace, input, mode, result);
}

extern "C" uint32_t VEZFR_Liveness_Release_Handle_v4(void* handle)
{
    if (handle == nullptr)
        return DFR_ERR_NULL;
    return DFR_Cnn_Module_Release_Handle(
        static_cast<DFR_CNN_MODULE*>(static_cast<DFR_LIVENESS_HANDLE*>(handle)->cnnModule));
}

extern "C" uint32_t VEZFR_Liveness_Release_Workspace_v4(void* workspace)
{
    if (workspace == nullptr)
        return DFR_ERR_NULL;
    return DFR_Cnn_Module_Release_Net(
        static_cast<DFR_CNN_NET*>(static_cast<DFR_LIVENESS_WORKSPACE*>(workspace)->cnnNet));
}

extern "C" uint32_t VEZFR_Liveness_SetConfig_v4(void*, void*, uint32_t, const void*, uint32_t)
{
    return DFR_OK;
}

extern "C" uint32_t VEZFR_Liveness_GetConfig_v4(void*, void*, uint32_t, void*, uint32_t)
{
    return DFR_OK;
}

extern "C" uint32_t VEZFR_Liveness_GetInfo_v4(void*, void*, void*)
{
    return DFR_OK;
}
