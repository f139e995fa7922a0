// The liveness library's interface: version, handle and workspace life cycle over the
// caller's memory tables, the detect call through the handle's runner cell, and release.
#include <cstring>

#include "dfr_kit.h"
#include "dfr_life_cycle.h"
#include "face_liveness.h"

namespace {

using dfr::basesSet;

constexpr char kKey[] = DFR_LIVENESS_SECTION_KEY;
// Sizing and building both use this value, through `kWorkspaceRecords` and the layout in
// `VEZFR_Liveness_InitWorkSpace_v4`. Changing it moves both, and the 256-byte assert below then
// has to be revisited.
constexpr uint32_t kNetRecordArea = 112;
static_assert(sizeof(DFR_CNN_NET) <= kNetRecordArea, "the net record fits its area");

constexpr dfr::LibraryVersion kVersion{DFR_LIVENESS_VERSION_MAJOR, DFR_LIVENESS_VERSION_MINOR,
                                       DFR_LIVENESS_VERSION_REVISION, DFR_LIVENESS_VERSION_BUILD,
                                       DFR_LIVENESS_PACKED_VERSION};
constexpr uint32_t kHandleRecords = dfr::handleRecordBytes<DFR_LIVENESS_HANDLE, DFR_LIVENESS_RUNNER>();
constexpr uint32_t kWorkspaceRecords = dfr::workspaceRecordBytes<DFR_LIVENESS_WORKSPACE>(kNetRecordArea);
static_assert(kHandleRecords == 8064, "module record, handle and runner cell take 8,064 bytes");
static_assert(kWorkspaceRecords == 256, "net area and workspace record take 256 bytes");

// Bytes of the input buffer: net 0's input n x c x h x w, rounded up to 128.
uint64_t inputBytes(const DFR_CNN_MODULE& module)
{
    const uint32_t* s = module.config[0].shape[0];
    // The first factor is widened to 64 bits, so the product is not cut at 32 bits. An input of 1
    // x 3 x 32 x 32 gives 3,072 bytes, already a multiple of 128.
    return dfr::alignedBytes(uint64_t{s[0]} * s[1] * s[2] * s[3]);
}

// Runs as the last step of the handle build, when the module record is filled. The order of the
// checks decides the code reported: private block first, then its values, then the algorithm name,
// so a model with both a bad parameter and a foreign name reports the parameter.
uint32_t fillHandle(DFR_LIVENESS_HANDLE& h, DFR_CNN_MODULE& module)
{
    std::memcpy(h.moduleName, module.module, sizeof h.moduleName);
    std::memcpy(h.algName, module.algorithm, sizeof h.algName);
    h.netCount = module.netCount;
    h.cnnModule = &module;
    // The two codes passed in are the ones a model without nets (`DFR_LIV_ERR_NETS`) and a private
    // block of 111 bytes (`DFR_ERR_MODEL`) come back with.
    if (const uint32_t rc = dfr::copyPrivate(module, &h.param, sizeof h.param, DFR_LIV_ERR_NETS, DFR_ERR_MODEL);
        rc != DFR_OK)
        return rc;
    // The null picture, face and landmark skip their checks, so this tests the parameters alone;
    // the channel count 0 is not read without a picture.
    if (const uint32_t rc = DFR_Liveness_Check_Input(nullptr, nullptr, nullptr, &h.param, 0); rc != DFR_OK)
        return rc;
    // The compare is bounded by the field, since the name was copied at full width and need not
    // end in a zero byte.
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
    // A handle record whose module was not set yet is refused here, before the module is read for
    // its version.
    if (h->cnnModule == nullptr)
        return DFR_ERR_NULL;
    return dfr::fillVersion(static_cast<const DFR_CNN_MODULE*>(h->cnnModule), kVersion, version);
}

extern "C" uint32_t VEZFR_Liveness_GetModelSize_v4(const DFR_MODEL* model, DFR_PROC_PARAM param, MEM_TAB memTab[5])
{
    if (model == nullptr || model->data == nullptr || memTab == nullptr)
        return DFR_ERR_NULL;
    if (model->size == 0)
        return DFR_ERR_MODEL;
    if (param.workMode != 0)
        return DFR_ERR_MODE_MODEL;
    return dfr::sizeHandle(model, param, kKey, memTab, kHandleRecords);
}

// Takes the table that `VEZFR_Liveness_GetModelSize_v4` filled, after the caller has set the
// bases. The table is tested before the work mode, so an empty entry 0 gives `DFR_ERR_MEMORY` even
// when the mode is wrong too.
extern "C" uint32_t VEZFR_Liveness_InitHandle_v4(const DFR_MODEL* model, DFR_PROC_PARAM param, MEM_TAB memTab[5],
                                                 void** handle)
{
    if (model == nullptr || model->data == nullptr || memTab == nullptr || handle == nullptr)
        return DFR_ERR_NULL;
    if (memTab[0].size == 0)
        return DFR_ERR_MEMORY;
    if (memTab[0].base == nullptr || !basesSet(memTab, 1))
        return DFR_ERR_NULL;
    // Tested again although sizing tests it: nothing ties the table to the parameters it was sized
    // with.
    if (param.workMode != 0)
        return DFR_ERR_MODE_MODEL;
    return dfr::buildHandle<DFR_LIVENESS_HANDLE, DFR_LIVENESS_RUNNER>(
        model, param, kKey, memTab, DFR_ERR_MEMORY, handle,
        [](DFR_CNN_MODULE& module, DFR_LIVENESS_HANDLE& h, DFR_LIVENESS_RUNNER& runner) {
            // The runner is stored in its own cell and the handle keeps the cell's address, which
            // is why the detect call dereferences twice. The cell lies in the handle's memory and
            // must live as long as the handle.
            runner = FRLiveness_CascadeCnn_Faces_v4;
            h.runner = &runner;
            return fillHandle(h, module);
        });
}

extern "C" uint32_t VEZFR_Liveness_GetWorkSpaceSize_v4(DFR_PROC_PARAM param, void* handle, MEM_TAB memTab[5])
{
    if (handle == nullptr || memTab == nullptr)
        return DFR_ERR_NULL;
    const auto& module = *static_cast<const DFR_CNN_MODULE*>(static_cast<DFR_LIVENESS_HANDLE*>(handle)->cnnModule);
    // Net 0 alone sizes the input buffer, and the nets share it. A net 1 with a larger input does
    // not enlarge it.
    return dfr::sizeWorkspace(param, kKey, &module, memTab, kWorkspaceRecords, inputBytes(module));
}

extern "C" uint32_t VEZFR_Liveness_InitWorkSpace_v4(DFR_PROC_PARAM param, void* handle, MEM_TAB memTab[5],
                                                    void** workspace)
{
    if (handle == nullptr || memTab == nullptr || workspace == nullptr)
        return DFR_ERR_NULL;
    // Two entries are needed: sizes are tested before bases, so an unsized table reports
    // `DFR_ERR_MEMORY` and a sized one without memory `DFR_ERR_NULL`.
    if (memTab[0].size == 0 || memTab[1].size == 0)
        return DFR_ERR_MEMORY;
    if (memTab[0].base == nullptr || memTab[1].base == nullptr || !basesSet(memTab, 2))
        return DFR_ERR_NULL;
    auto& module = *static_cast<DFR_CNN_MODULE*>(static_cast<DFR_LIVENESS_HANDLE*>(handle)->cnnModule);
    // Record area and input bytes must match what the sizing call used, or the build would lay out
    // more than the caller was told to allocate.
    const dfr::WorkspaceLayout layout{kNetRecordArea, inputBytes(module), true, DFR_ERR_MEMORY, DFR_ERR_MEMORY};
    // Net 0's configuration is saved here and written back after the build, on failure as well.
    // The module belongs to the handle, so later workspaces and detect calls read the same shape
    // as this one.
    DFR_NET_CONFIG first;
    std::memcpy(&first, &module.config[0], sizeof first);
    const uint32_t rc =
        dfr::buildWorkspace<DFR_LIVENESS_WORKSPACE>(param, kKey, &module, memTab, layout, workspace,
                                                    [](DFR_LIVENESS_WORKSPACE& ws, uint8_t* input, uint32_t bytes) {
                                                        ws.inputBuf = input;
                                                        ws.inputBufSize = bytes;
                                                    });
    std::memcpy(&module.config[0], &first, sizeof first);
    return rc;
}

extern "C" uint32_t VEZFR_Liveness_Detect_v4(void* handle, void* workspace, const DFR_LIVENESS_INPUT* input,
                                             uint32_t mode, DFR_LIVENESS_RESULT* result)
{
    if (handle == nullptr || workspace == nullptr || input == nullptr || result == nullptr)
        return DFR_ERR_NULL;
    // The mode is judged before the pictures, so a bad mode with a bad picture reports
    // `DFR_LIV_ERR_MODE`.
    if (mode > DFR_LIVENESS_MODE_FUSED)
        return DFR_LIV_ERR_MODE;
    // A picture is checked only if its net will run: in grey mode entry 0 may hold anything.
    // Refusals up to this point leave the caller's result unwritten, unlike those of the runner.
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
    return dfr::releaseHandle<DFR_LIVENESS_HANDLE>(handle);
}

extern "C" uint32_t VEZFR_Liveness_Release_Workspace_v4(void* workspace)
{
    return dfr::releaseWorkspace<DFR_LIVENESS_WORKSPACE>(workspace);
}

// Accepts whatever it is given, null pointers included, and changes nothing.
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
