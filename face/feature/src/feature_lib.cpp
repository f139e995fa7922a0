// The feature library's interface: version, work mode, handle and workspace life cycle over
// the caller's memory tables, the extraction calls through the handle's runner table, and
// release.
#include <cstring>

#include "dfr_bin_reader.h"
#include "dfr_life_cycle.h"
#include "feature_internal.h"

namespace {

using namespace dfr::feature;
using dfr::basesSet;
using dfr::batchOk;

// The one key handed to the sizing, handle and workspace calls alike, so they look up the same
// section of the model.
constexpr char kKey[] = DFR_FEATURE_SECTION_KEY;

constexpr dfr::LibraryVersion kVersion{DFR_FEATURE_VERSION_MAJOR, DFR_FEATURE_VERSION_MINOR,
                                       DFR_FEATURE_VERSION_REVISION, DFR_FEATURE_VERSION_BUILD,
                                       DFR_FEATURE_PACKED_VERSION};
constexpr uint32_t kHandleRecords = dfr::handleRecordBytes<DFR_FEATURE_HANDLE, DFR_FEATURE_RUNNERS>();
constexpr uint32_t kWorkspaceRecords = dfr::workspaceRecordBytes<DFR_FEATURE_WORKSPACE>(kNetRecordArea);
// Adding a field to a record stops the build here instead of silently changing the sizes callers
// are told. The tests expect this same 8,320 on top of the kit's 30,720 bytes.
static_assert(kHandleRecords + DFR_MEM_ALIGN == 8320, "the handle's records and slack take 8,320 bytes");
static_assert(kWorkspaceRecords + DFR_MEM_ALIGN == 384, "the workspace's records and slack take 384 bytes");
// The workspace sets aside kNetRecordArea bytes for the net record, both when it is sized and when
// it is laid out, so a larger record would run into what follows it.
static_assert(sizeof(DFR_CNN_NET) <= kNetRecordArea, "the net record fits its area");

// Sets the section's net count in the caller's model bytes to the work mode's.
uint32_t selectNets(const DFR_MODEL& model, uint32_t workMode)
{
    const uint8_t* section = nullptr;
    const uint8_t* firstNet = nullptr;
    if (const uint32_t rc = GetModelInfoFromBin(model.size, model.data, kKey, &section, &firstNet); rc != DFR_OK)
        return rc;
    const dfr::BinReader file(model.data, model.size);
    // The lookup gives a pointer, the reader takes offsets from the start of the file. Going
    // through the reader keeps the read of the count within model.size.
    const uint64_t at = static_cast<uint64_t>(section - model.data) + DFR_SECTION_NET_COUNT_AT;
    uint32_t available = 0;
    if (!file.u32(at, available) || available > DFR_MAX_NETS)
        return DFR_ERR_MODEL;
    uint32_t nets = 0;
    // A mode the model has too few nets for is refused here, before a byte of the model has
    // changed.
    if (const uint32_t rc = netsForMode(workMode, available, nets); rc != DFR_OK)
        return rc;
    // Written low byte first, so two nets become 02 00 00 00. The model bytes must therefore be
    // writable although the model record is const. Running this again with the same mode is
    // harmless: mode 1 writes 2, then finds 2 available and writes 2 again.
    for (uint32_t k = 0; k < 4; ++k)
        model.data[at + k] = static_cast<uint8_t>(nets >> (8 * k));
    return DFR_OK;
}

// The handle's records once the kit has made the models.
uint32_t fillHandle(DFR_FEATURE_HANDLE& h, DFR_CNN_MODULE& module, uint32_t workMode)
{
    dfr::adoptModule(h, module);
    std::memcpy(h.algorithm, module.algorithm, sizeof h.algorithm);
    // The private record has to be in the handle before the next steps, which change and check
    // that copy and not the model's bytes.
    if (const uint32_t rc = dfr::copyPrivate(module, &h.priv, sizeof h.priv, DFR_FEA_ERR_NO_NET, DFR_ERR_MODEL);
        rc != DFR_OK)
        return rc;
    if (const uint32_t rc = applyWorkMode(workMode, h.netCount, h.priv); rc != DFR_OK)
        return rc;
    // The order of the checks decides which code the caller sees: wrong dimensions are reported
    // before a wrong algorithm name, and the limits come last.
    if (const uint32_t rc = checkDimensions(h.priv); rc != DFR_OK)
        return rc;
    // The compare is bounded by the field's size, so a name that fills the field without a closing
    // zero is not read past its end.
    if (std::strncmp(h.algorithm, DFR_FEATURE_ALGORITHM, sizeof h.algorithm) != 0)
        return DFR_FEA_ERR_ALGORITHM;
    return checkLimits(h.priv, h.netCount);
}

} // namespace

extern "C" uint32_t VEZFR_Feature_GetVersion(void* handle, DFR_VERSION* version)
{
    if (handle == nullptr || version == nullptr)
        return DFR_ERR_NULL;
    return dfr::fillVersion(static_cast<const DFR_FEATURE_HANDLE*>(handle)->cnnModule, kVersion, version);
}

extern "C" uint32_t VEZFR_Feature_GetModelSize_v4(const DFR_MODEL* model, DFR_PROC_PARAM param, MEM_TAB memTab[5])
{
    if (model == nullptr || model->data == nullptr || memTab == nullptr)
        return DFR_ERR_NULL;
    // The net count is cut to the work mode's before sizing, so that the memory is worked out from
    // the same model bytes the handle is later built from.
    if (const uint32_t rc = selectNets(*model, param.workMode); rc != DFR_OK)
        return rc;
    return dfr::sizeHandle(model, param, kKey, memTab, kHandleRecords);
}

extern "C" uint32_t VEZFR_Feature_InitHandle_v4(const DFR_MODEL* model, DFR_PROC_PARAM param, MEM_TAB memTab[5],
                                                void** handle)
{
    if (model == nullptr || model->data == nullptr || memTab == nullptr || handle == nullptr)
        return DFR_ERR_NULL;
    // The size is tested before the bases, so a table that was not filled in gives DFR_ERR_MEMORY,
    // while a sized table without memory gives DFR_ERR_NULL.
    if (memTab[0].size == 0)
        return DFR_ERR_MEMORY;
    if (!basesSet(memTab))
        return DFR_ERR_NULL;
    // Done again here because the caller may pass another copy of the model than the one it had
    // sized.
    if (const uint32_t rc = selectNets(*model, param.workMode); rc != DFR_OK)
        return rc;
    return dfr::buildHandle<DFR_FEATURE_HANDLE, DFR_FEATURE_RUNNERS>(
        model, param, kKey, memTab, DFR_ERR_MEMORY, handle,
        [&](DFR_CNN_MODULE& module, DFR_FEATURE_HANDLE& h, DFR_FEATURE_RUNNERS& runners) {
            runners = {DFR_Feature_ResNet_Extract_v4, DFR_Feature_ResNet_BatchExtract_v4};
            // The runner table is a record in the caller's handle memory, counted in
            // kHandleRecords, so this pointer holds as long as the handle does.
            h.runners = &runners;
            return fillHandle(h, module, param.workMode);
        });
}

extern "C" uint32_t VEZFR_Feature_GetWorkSpaceSize_v4(DFR_PROC_PARAM param, void* handle, MEM_TAB memTab[5])
{
    if (handle == nullptr || memTab == nullptr)
        return DFR_ERR_NULL;
    if (!batchOk(param.batchNum))
        return DFR_FEA_ERR_BATCH;
    const auto& h = *static_cast<const DFR_FEATURE_HANDLE*>(handle);
    // The scratch grows with the batch number: with 4-byte pointers, two faces take 2 * 107,520 +
    // 34,304 = 249,344 bytes. The workspace must be initialised with the same batch number it was
    // sized for.
    return dfr::sizeWorkspace(param, kKey, h.cnnModule, memTab, kWorkspaceRecords, scratchBytes(param.batchNum));
}

extern "C" uint32_t VEZFR_Feature_InitWorkSpace_v4(DFR_PROC_PARAM param, void* handle, MEM_TAB memTab[5],
                                                   void** workspace)
{
    if (handle == nullptr || memTab == nullptr || workspace == nullptr)
        return DFR_ERR_NULL;
    if (memTab[0].size == 0 || memTab[1].size == 0)
        return DFR_ERR_MEMORY;
    if (!basesSet(memTab))
        return DFR_ERR_NULL;
    if (!batchOk(param.batchNum))
        return DFR_FEA_ERR_BATCH;
    const auto& h = *static_cast<const DFR_FEATURE_HANDLE*>(handle);
    const dfr::WorkspaceLayout layout{kNetRecordArea, scratchBytes(param.batchNum), false, DFR_ERR_MEMORY,
                                      DFR_ERR_MEMORY};
    return dfr::buildWorkspace<DFR_FEATURE_WORKSPACE>(param, kKey, h.cnnModule, memTab, layout, workspace,
                                                      [&](DFR_FEATURE_WORKSPACE& ws, uint8_t* scratch, uint32_t bytes) {
                                                          // These three belong together: the runner carves its
                                                          // blocks for batchNum faces out of scratch and gives
                                                          // up with DFR_ERR_MEMORY when scratchSize does not
                                                          // hold them.
                                                          ws.scratch = scratch;
                                                          ws.scratchSize = bytes;
                                                          ws.batchNum = param.batchNum;
                                                      });
}

extern "C" uint32_t VEZFR_Feature_Extract_v4(void* handle, void* workspace, const DFR_IMAGE* image,
                                             const DFR_FACE* face, const DFR_LANDMARK* landmark, DFR_FEATURE* feature)
{
    if (handle == nullptr || workspace == nullptr || image == nullptr || face == nullptr || landmark == nullptr ||
        feature == nullptr)
        return DFR_ERR_NULL;
    // Checked here for a single face. An id of -1 passes this check and is refused by the runner;
    // the batch runner makes the same check itself, face by face.
    if (const uint32_t rc = checkInput(*image, *face, *landmark); rc != DFR_OK)
        return rc;
    return static_cast<DFR_FEATURE_HANDLE*>(handle)->runners->extract(handle, workspace, image, face, landmark,
                                                                      feature);
}

extern "C" uint32_t VEZFR_Feature_BatchExtract_v4(void* handle, void* workspace, uint32_t count,
                                                  const DFR_IMAGE* images, const DFR_FACE* faces,
                                                  const DFR_LANDMARK* landmarks, DFR_FEATURE* features)
{
    if (handle == nullptr || workspace == nullptr || images == nullptr || faces == nullptr || landmarks == nullptr ||
        features == nullptr)
        return DFR_ERR_NULL;
    const uint32_t batch = static_cast<DFR_FEATURE_WORKSPACE*>(workspace)->batchNum;
    // The limit is the workspace's batch number, not the handle's. The 256 matches the fixed
    // arrays of scores and positions in the runner.
    if (count < 1 || count > batch || batch > 256)
        return DFR_FEA_ERR_COUNT;
    return static_cast<DFR_FEATURE_HANDLE*>(handle)->runners->batchExtract(handle, workspace, count, images, faces,
                                                                           landmarks, features);
}

extern "C" uint32_t VEZFR_Feature_GetInfo_v4(void)
{
    return DFR_OK;
}

extern "C" uint32_t VEZFR_Feature_Release_Handle_v4(void* handle)
{
    // The caller's memory tables are not passed in here, so freeing that memory stays with the
    // caller.
    return dfr::releaseHandle<DFR_FEATURE_HANDLE>(handle);
}

extern "C" uint32_t VEZFR_Feature_Release_Workspace_v4(void* workspace)
{
    return dfr::releaseWorkspace<DFR_FEATURE_WORKSPACE>(workspace);
}
