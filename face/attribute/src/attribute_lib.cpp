// The attribute library's interface: work-mode selection in the caller's model bytes,
// version, handle and workspace life cycle over the caller's memory tables, the analyses
// through the handle's runner table, and release.
#include <sys/time.h>

#include <algorithm>
#include <cstring>

#include "attribute_internal.h"
#include "dfr_bin_reader.h"
#include "dfr_life_cycle.h"

namespace {

using namespace dfr::attribute;
using dfr::batchOk;
using dfr::checkTable;

// Guards and parameterises the shared life-cycle helpers for the attribute library. GetModelSize
// first has SetModel rewrite the model bytes to the nets of one work mode, and InitHandle then
// builds from those bytes, so the order and the work mode must match. The handle keeps a copy of
// the private data and the runner table; the workspace adds the crop buffer, sized from that
// handle and the batch number. Each analysis validates its inputs in analyse and then jumps
// through the handle's runner table.
constexpr char kKey[] = DFR_ATTRIBUTE_SECTION_KEY;
constexpr uint32_t kHandleBytes = 10880;

constexpr dfr::LibraryVersion kVersion{DFR_ATTRIBUTE_VERSION_MAJOR, DFR_ATTRIBUTE_VERSION_MINOR,
                                       DFR_ATTRIBUTE_VERSION_REVISION, DFR_ATTRIBUTE_VERSION_BUILD,
                                       DFR_ATTRIBUTE_PACKED_VERSION};

// Bytes of a workspace's crop buffer: the aligned faces and the net inputs of a batch.
uint64_t cropBytes(const DFR_ATTRIBUTE_HANDLE& h, uint32_t batch)
{
    // Only the first net's input shape sizes the buffer. The maximum matters only for a channel
    // count of 0, which becomes 1; counts of 1, 3 or 4 stay as they are.
    const DFR_NET_CONFIG& first = h.cnnModule->config[0];
    const uint32_t channels = std::max(first.shape[0][1], planesOf(first.shape[0][1]));
    // Starting from a 64-bit batch keeps the whole product in 64 bits. Each of the two areas is
    // rounded up separately, so the second can start on an aligned offset.
    const uint64_t aligned = uint64_t{batch} * loadU32(h.privateData + DFR_AP_ALIGNED_WIDTH_AT) *
                             loadU32(h.privateData + DFR_AP_ALIGNED_HEIGHT_AT) * channels;
    const uint64_t input = uint64_t{batch} * first.shape[0][3] * first.shape[0][2] * channels;
    return uint64_t{dfr::alignedBytes(aligned)} + dfr::alignedBytes(input);
}

} // namespace

// Moves the chosen set's net descriptors to the front of the section and shrinks its net count.
// All checks come before the first write, so a refused call leaves the model unchanged. The
// private data keeps the counts of every set.
extern "C" uint32_t VEZFR_Attribute_SetModel(DFR_MODEL* model, uint32_t workMode, ...)
{
    if (model == nullptr || model->data == nullptr)
        return DFR_ERR_NULL;
    const uint8_t* head = nullptr;
    const uint8_t* firstNet = nullptr;
    if (const uint32_t rc = GetModelInfoFromBin(model->size, model->data, kKey, &head, &firstNet); rc != DFR_OK)
        return rc;
    // The three fields are read relative to the section, but privateOffset counts from the start
    // of the model data.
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
    // A known mode that this model does not enable gets a different error from an unknown mode.
    if (setEnabled(priv, set) == 0)
        return DFR_ERR_MODE_MODEL;
    // Descriptors lie in the order balance, accuracy, speed, so the start is the sum of the counts
    // before the chosen set. With counts 2, 3 and 1, accuracy starts at 2 and speed at 5.
    uint64_t from = 0;
    if (set == DFR_ATTRIBUTE_SET_ACCURACY)
        from = setNetCount(priv, DFR_ATTRIBUTE_SET_BALANCE);
    else if (set == DFR_ATTRIBUTE_SET_SPEED)
        from = uint64_t{setNetCount(priv, DFR_ATTRIBUTE_SET_BALANCE)} + setNetCount(priv, DFR_ATTRIBUTE_SET_ACCURACY);
    const uint32_t count = setNetCount(priv, set);
    const uint64_t descs = section + DFR_SECTION_HEAD_SIZE;
    // This also stops a second selection on the same bytes. With counts 2, 3 and 1, choosing speed
    // leaves a net count of 1, and a repeat fails because 5 + 1 exceeds 1. A set that starts at 0
    // can be chosen again unchanged.
    if (count > DFR_MAX_NETS || from + count > netCount ||
        !file.inside(descs, uint64_t{DFR_NET_DESC_SIZE} * (from + count)))
        return DFR_ERR_MODEL;
    // Source and target can overlap, as when three descriptors move down by two, so memmove is
    // required.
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
    return dfr::fillVersion(h->cnnModule, kVersion, version);
}

// Changes the model as well as measuring it, because sizeHandle must see only the nets of the
// chosen mode.
extern "C" uint32_t VEZFR_Attribute_GetModelSize_v4(DFR_MODEL* model, DFR_PROC_PARAM param, MEM_TAB memTab[5])
{
    if (model == nullptr || memTab == nullptr)
        return DFR_ERR_NULL;
    if (const uint32_t rc = VEZFR_Attribute_SetModel(model, param.workMode); rc != DFR_OK)
        return rc;
    return dfr::sizeHandle(model, param, kKey, memTab, kHandleBytes);
}

// Does not select the work mode itself; it relies on the model bytes as GetModelSize left them.
extern "C" uint32_t VEZFR_Attribute_InitHandle_v4(DFR_MODEL* model, DFR_PROC_PARAM param, MEM_TAB memTab[5],
                                                  void** handle)
{
    if (model == nullptr || model->data == nullptr || memTab == nullptr || handle == nullptr)
        return DFR_ERR_NULL;
    if (const uint32_t rc = checkTable(memTab); rc != DFR_OK)
        return rc;
    return dfr::buildHandle<DFR_ATTRIBUTE_HANDLE, DFR_ATTRIBUTE_RUNNERS>(
        model, param, kKey, memTab, DFR_ERR_CARVE, handle,
        [&](DFR_CNN_MODULE& module, DFR_ATTRIBUTE_HANDLE& h, DFR_ATTRIBUTE_RUNNERS& runners) {
            dfr::adoptModule(h, module);
            const int set = setOfMode(param.workMode);
            // The private data is copied first and the copy is what gets checked, so later reads
            // use the handle and not the model.
            uint32_t rc =
                dfr::copyPrivate(module, h.privateData, DFR_ATTRIBUTE_PRIVATE_BYTES, DFR_ATT_ERR_NO_NET, DFR_ERR_MODEL);
            if (rc == DFR_OK)
                rc = set < 0 ? DFR_ERR_MODE : checkPrivate(h.privateData, module.privateSize, set);
            if (rc != DFR_OK)
                return rc;
            // A section of another algorithm gets no runners: its analyses are refused.
            if (std::strncmp(module.algorithm, DFR_ATTRIBUTE_ALGORITHM, sizeof module.algorithm) == 0) {
                // The handle stores the address of the runner record supplied by buildHandle, not
                // a copy of it.
                runners = {DFR_Attribute_SingleRunner, DFR_Attribute_Runner};
                h.runners = &runners;
            }
            // Runs only after a negative set has been refused. At most 15 characters are copied,
            // so the last byte of name is not written here.
            std::strncpy(h.name, setName(set), sizeof h.name - 1);
            return rc;
        });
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
    return dfr::sizeWorkspace(param, kKey, h.cnnModule, memTab, dfr::workspaceRecordBytes<DFR_ATTRIBUTE_WORKSPACE>(),
                              cropBytes(h, param.batchNum));
}

// The batch number must not exceed the one used for sizing, since cropBytes is computed afresh
// from it here.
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
    const dfr::WorkspaceLayout layout{sizeof(DFR_CNN_NET), cropBytes(h, param.batchNum), false, DFR_ERR_CARVE,
                                      DFR_ERR_MEMORY};
    return dfr::buildWorkspace<DFR_ATTRIBUTE_WORKSPACE>(param, kKey, h.cnnModule, memTab, layout, workspace,
                                                        [](DFR_ATTRIBUTE_WORKSPACE& ws, uint8_t* crop, uint32_t bytes) {
                                                            ws.crop = crop;
                                                            ws.cropSize = bytes;
                                                        });
}

namespace {

// Shared gate of both analyses. Every picture and landmark set is checked before the runner
// starts, so one bad face refuses the whole batch before any result is written.
uint32_t analyse(void* handle, void* workspace, uint32_t count, const DFR_IMAGE* images, const DFR_LANDMARK* landmarks,
                 DFR_ATTRIBUTE_RESULT* results, bool single)
{
    if (handle == nullptr || workspace == nullptr || images == nullptr || landmarks == nullptr || results == nullptr)
        return DFR_ERR_NULL;
    const auto& ws = *static_cast<const DFR_ATTRIBUTE_WORKSPACE*>(workspace);
    // The workspace's network holds the largest accepted count in param[0]; zero faces are refused
    // too.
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

// Passes a count of 1 and selects the single runner, which works on a local result.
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
    return dfr::releaseHandle<DFR_ATTRIBUTE_HANDLE>(handle);
}

extern "C" uint32_t VEZFR_Attribute_Release_Workspace_v4(void* workspace)
{
    return dfr::releaseWorkspace<DFR_ATTRIBUTE_WORKSPACE>(workspace);
}

// Only tests the handle for null; nothing is read from it.
extern "C" uint32_t VEZFR_Attribute_GetInfo_v4(void* handle)
{
    return handle != nullptr ? DFR_OK : DFR_ERR_NULL;
}

extern "C" int32_t get_time_us(void)
{
    timeval now{};
    gettimeofday(&now, nullptr);
    // Unsigned arithmetic makes the overflow well defined. The value wraps about every 71.6
    // minutes: 5000 s gives 705032704. As a signed result it can be negative, so take differences
    // in uint32_t and only over shorter spans.
    const uint32_t us = static_cast<uint32_t>(now.tv_sec) * 1000000u + static_cast<uint32_t>(now.tv_usec);
    return static_cast<int32_t>(us);
}
