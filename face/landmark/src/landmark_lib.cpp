// The landmark library's interface: version, handle and workspace life cycle over the
// caller's memory tables, the locate calls through the handle's runner table, and release.
#include <cstring>

#include "dfr_life_cycle.h"
#include "landmark_internal.h"

namespace {

using dfr::basesSet;

// The same key goes into all four sizing and building calls and is what isLandmark compares, so a
// changed key must change for all of them together.
constexpr char kKey[] = DFR_LANDMARK_SECTION_KEY;

// Tells a landmark handle by the key in its module field. The comparison stops at the field's
// size, so a name that fills the field without a terminator is not read past its end.
bool isLandmark(const DFR_LANDMARK_HANDLE& h)
{
    return std::strncmp(h.module, kKey, sizeof h.module) == 0;
}

// The library's own share of the version report; GetVersion passes it to fillVersion together with
// the handle's network module.
constexpr dfr::LibraryVersion kVersion{DFR_LANDMARK_VERSION_MAJOR, DFR_LANDMARK_VERSION_MINOR,
                                       DFR_LANDMARK_VERSION_REVISION, DFR_LANDMARK_VERSION_BUILD,
                                       DFR_LANDMARK_PACKED_VERSION};

// One network's input: one 4-dimensional u8 input of layout 0 and format 6.
bool plainInput(const DFR_NET_CONFIG& c)
{
    return c.inputCount == 1 && c.ndims[0] == 4 && c.layout[0] == 0 && c.dataType[0] == 1 && c.format[0] == 6;
}

bool side112(const DFR_NET_CONFIG& c)
{
    // One matching side is enough: 112 x 96 passes, 96 x 96 does not.
    return c.shape[0][2] == 112 || c.shape[0][3] == 112;
}

uint32_t channelsOf(const DFR_NET_CONFIG& c)
{
    return c.shape[0][1];
}

// The networks the handle's algorithm needs; the runners of its locator.
uint32_t checkNets(const DFR_LANDMARK_HANDLE& h, DFR_LANDMARK_RUNNERS& runners)
{
    // The entries of c may be read once netCount is known, so each branch compares the count
    // before it looks at c[0] or beyond.
    const DFR_NET_CONFIG* c = h.cnnModule->config;
    // The comparisons are exact, so "CTF" does not catch "CTFP" and the branches could stand in
    // either order.
    if (std::strcmp(h.algorithm, "HS") == 0) {
        if (h.netCount != 1)
            return DFR_LMK_ERR_HANDLE;
        // A one-channel network may have other sides; one with more channels needs a side of 112.
        // So 1 x 96 x 96 passes and 3 x 96 x 96 is refused.
        if (!plainInput(c[0]) || !(channelsOf(c[0]) == 1 || side112(c[0])))
            return DFR_LMK_ERR_NET;
        // The table is written after the checks, so a refused model leaves it unfilled.
        runners = {FRLandmark_HS_Locate_v4, FRLandmark_HS_BatchLocate_v4};
        return DFR_OK;
    }
    if (std::strcmp(h.algorithm, "CTFP") == 0) {
        if (h.netCount != 2)
            return DFR_LMK_ERR_HANDLE;
        if (c[0].outputCount != 2 || c[1].outputCount != 4)
            return DFR_LMK_ERR_NET;
        for (uint32_t k = 0; k < 2; ++k)
            if (!plainInput(c[k]) || !(channelsOf(c[k]) == 1 || side112(c[k])))
                return DFR_LMK_ERR_NET;
        runners = {FRLandmark_CTFP_Locate_v4, FRLandmark_CTFP_BatchLocate_v4};
        return DFR_OK;
    }
    if (std::strcmp(h.algorithm, "CTF") == 0) {
        if (h.netCount != 3)
            return DFR_LMK_ERR_HANDLE;
        if (c[0].outputCount != 1 || c[1].outputCount != 4 || c[2].outputCount != 1)
            return DFR_LMK_ERR_NET;
        if (!(channelsOf(c[0]) == 1 || channelsOf(c[1]) == 1 || channelsOf(c[2]) == 2))
            return DFR_LMK_ERR_NET;
        // Stricter than the other two algorithms: here a single channel does not excuse a network
        // from having a side of 112.
        for (uint32_t k = 0; k < 3; ++k)
            if (!plainInput(c[k]) || !side112(c[k]))
                return DFR_LMK_ERR_NET;
        // The cue image's first plane is read from the aligned square.
        const uint64_t s1 = c[1].shape[0][2];
        // Widened to 64 bits so that the product of two 32-bit sides cannot wrap. With s1 = 112
        // the limit is 12,544: a 112 x 112 cue image just fits, a 224 x 112 one (25,088) is
        // refused.
        if (uint64_t{c[2].shape[0][2]} * c[2].shape[0][3] > s1 * s1)
            return DFR_LMK_ERR_NET;
        runners = {FRLandmark_CTF_Locate_v4, FRLandmark_CTF_BatchLocate_v4};
        return DFR_OK;
    }
    return DFR_ERR_MODEL;
}

// The workspace checks shared by sizing and building; `buffer` gets the bytes of the runner
// area and the locator buffer.
uint32_t checkWorkspace(const DFR_PROC_PARAM& param, const DFR_LANDMARK_HANDLE& h, uint32_t& buffer)
{
    if (!isLandmark(h))
        return DFR_LMK_ERR_HANDLE;
    if (!dfr::batchOk(param.batchNum, kLandmarkMaxBatch))
        return DFR_ERR_BATCH;
    // The size depends on the handle's algorithm and networks as well as on the batch, so the
    // handle is identified first. A result of 0 means there is no usable size, and `buffer` then
    // stays unwritten.
    const uint32_t locator = dfr::locatorBufferBytes(h, param.batchNum);
    if (locator == 0)
        return DFR_ERR_MEMORY;
    buffer = kLandmarkRunnerBytes + locator;
    return DFR_OK;
}

} // namespace

extern "C" uint32_t VEZFR_Landmark_GetVersion(void* handle, DFR_VERSION* version)
{
    if (handle == nullptr || version == nullptr)
        return DFR_ERR_NULL;
    const auto& h = *static_cast<const DFR_LANDMARK_HANDLE*>(handle);
    // The module field is checked before cnnModule is followed, so a handle with another key is
    // turned away first.
    if (!isLandmark(h))
        return DFR_LMK_ERR_HANDLE;
    return dfr::fillVersion(h.cnnModule, kVersion, version);
}

// First call of the life cycle: it fills the sizes for which the caller then provides bases.
// Whether the networks suit the algorithm is decided later, in InitHandle.
extern "C" uint32_t VEZFR_Landmark_GetModelSize_v4(const DFR_MODEL* model, DFR_PROC_PARAM param, MEM_TAB memTab[5])
{
    if (model == nullptr || model->data == nullptr || memTab == nullptr)
        return DFR_ERR_NULL;
    if (!dfr::batchOk(param.batchNum, kLandmarkMaxBatch))
        return DFR_ERR_BATCH;
    // The two record types named here must match those given to buildHandle, or the sized region
    // would not hold the handle and its runner table.
    return dfr::sizeHandle(model, param, kKey, memTab,
                           dfr::handleRecordBytes<DFR_LANDMARK_HANDLE, DFR_LANDMARK_RUNNERS>());
}

extern "C" uint32_t VEZFR_Landmark_InitHandle_v4(const DFR_MODEL* model, DFR_PROC_PARAM param, MEM_TAB memTab[5],
                                                 void** handle)
{
    // basesSet stands last because it reads memTab, which the earlier test has shown to be
    // non-null.
    if (model == nullptr || model->data == nullptr || memTab == nullptr || handle == nullptr || !basesSet(memTab))
        return DFR_ERR_NULL;
    if (!dfr::batchOk(param.batchNum, kLandmarkMaxBatch))
        return DFR_ERR_BATCH;
    return dfr::buildHandle<DFR_LANDMARK_HANDLE, DFR_LANDMARK_RUNNERS>(
        model, param, kKey, memTab, DFR_ERR_MEMORY, handle,
        [](DFR_CNN_MODULE& module, DFR_LANDMARK_HANDLE& h, DFR_LANDMARK_RUNNERS& runners) {
            // Comes first because checkNets reads cnnModule and netCount from the handle, and
            // nothing later in this function sets them.
            dfr::adoptModule(h, module);
            // The algorithm name must be in the handle before the private record is checked and
            // the runners are chosen, since both go by it.
            std::memcpy(h.algorithm, module.algorithm, sizeof h.algorithm);
            // The handle points at the table now, and checkNets fills it as the last step.
            h.runners = &runners;
            uint32_t rc = dfr::copyPrivate(module, &h.privateRecord, sizeof h.privateRecord, DFR_LMK_ERR_NO_NET,
                                           DFR_LMK_ERR_PRIVATE);
            if (rc == DFR_OK)
                rc = DFR_Landmark_Check_Private(&h.privateRecord, h.algorithm);
            return rc == DFR_OK ? checkNets(h, runners) : rc;
        });
}

extern "C" uint32_t VEZFR_Landmark_GetWorkSpaceSize_v4(DFR_PROC_PARAM param, void* handle, MEM_TAB memTab[5])
{
    if (handle == nullptr || memTab == nullptr)
        return DFR_ERR_NULL;
    const auto& h = *static_cast<const DFR_LANDMARK_HANDLE*>(handle);
    uint32_t buffer = 0;
    if (const uint32_t rc = checkWorkspace(param, h, buffer); rc != DFR_OK)
        return rc;
    return dfr::sizeWorkspace(param, kKey, h.cnnModule, memTab, dfr::workspaceRecordBytes<DFR_LANDMARK_WORKSPACE>(),
                              buffer);
}

extern "C" uint32_t VEZFR_Landmark_InitWorkSpace_v4(DFR_PROC_PARAM param, void* handle, MEM_TAB memTab[5],
                                                    void** workspace)
{
    if (handle == nullptr || memTab == nullptr || workspace == nullptr || !basesSet(memTab))
        return DFR_ERR_NULL;
    // A zeroed table gets past basesSet, which asks for no base where the size is 0, so a table
    // that was never sized is stopped here.
    if (memTab[0].size == 0 || memTab[1].size == 0)
        return DFR_ERR_MEMORY;
    const auto& h = *static_cast<const DFR_LANDMARK_HANDLE*>(handle);
    uint32_t bufferBytes = 0;
    if (const uint32_t rc = checkWorkspace(param, h, bufferBytes); rc != DFR_OK)
        return rc;
    // The buffer size is worked out again from param and the handle, not taken from the table. A
    // batch larger than the sized one therefore needs more than the table holds.
    const dfr::WorkspaceLayout layout{sizeof(DFR_CNN_NET), bufferBytes, true, DFR_ERR_MEMORY, DFR_ERR_MEMORY};
    return dfr::buildWorkspace<DFR_LANDMARK_WORKSPACE>(param, kKey, h.cnnModule, memTab, layout, workspace,
                                                       [](DFR_LANDMARK_WORKSPACE& ws, uint8_t* buffer, uint32_t bytes) {
                                                           ws.buffer = buffer;
                                                           ws.bufferSize = bytes;
                                                       });
}

extern "C" uint32_t VEZFR_Landmark_Locate_v4(void* handle, void* workspace, const DFR_IMAGE* image,
                                             const DFR_FACE_LIST* faces, DFR_LANDMARK_LIST* out)
{
    if (handle == nullptr || workspace == nullptr || image == nullptr || faces == nullptr || out == nullptr)
        return DFR_ERR_NULL;
    const auto& h = *static_cast<const DFR_LANDMARK_HANDLE*>(handle);
    if (!isLandmark(h))
        return DFR_LMK_ERR_HANDLE;
    const auto& ws = *static_cast<const DFR_LANDMARK_WORKSPACE*>(workspace);
    // Besides the fixed limit, the workspace sets its own through param[0], so a list that is
    // allowed in general can still be too long for this workspace.
    if (faces->count < 1 || faces->count > DFR_MAX_FACES || faces->count > ws.cnnNet->param[0])
        return DFR_LMK_ERR_LIST;
    // The picture is shared by the whole list, so it is checked once, with no face; the faces
    // follow one by one, with no picture.
    if (const uint32_t rc = DFR_Landmark_Check_Input(image, nullptr); rc != DFR_OK)
        return rc;
    for (uint32_t i = 0; i < faces->count; ++i)
        if (const uint32_t rc = DFR_Landmark_Check_Input(nullptr, &faces->face[i]); rc != DFR_OK)
            return rc;
    // One face without an id refuses the whole list before the runner is called, which leaves
    // `out` as the caller had it.
    for (uint32_t i = 0; i < faces->count; ++i)
        if (faces->face[i].id == -1)
            return DFR_LMK_ERR_FACE;
    // The algorithm was settled when the handle was built, so no name is compared here.
    return h.runners->locate(handle, workspace, image, faces, out);
}

// Works on pairs: faces[i] lies in images[i] and its result goes to out[i], so all three arrays
// need `count` entries.
extern "C" uint32_t VEZFR_Landmark_BatchLocate_v4(void* handle, void* workspace, uint32_t count,
                                                  const DFR_IMAGE* images, const DFR_FACE* faces, DFR_LANDMARK* out)
{
    if (handle == nullptr || workspace == nullptr || images == nullptr || faces == nullptr || out == nullptr)
        return DFR_ERR_NULL;
    const auto& h = *static_cast<const DFR_LANDMARK_HANDLE*>(handle);
    if (!isLandmark(h))
        return DFR_LMK_ERR_HANDLE;
    const auto& ws = *static_cast<const DFR_LANDMARK_WORKSPACE*>(workspace);
    if (count < 1 || count > kLandmarkMaxBatch || count > ws.cnnNet->param[0])
        return DFR_LMK_ERR_COUNT;
    // An id of -1 is not refused here as it is in Locate; the runner gets such faces too.
    for (uint32_t i = 0; i < count; ++i)
        if (const uint32_t rc = DFR_Landmark_Check_Input(&images[i], &faces[i]); rc != DFR_OK)
            return rc;
    return h.runners->batchLocate(handle, workspace, count, images, faces, out);
}

extern "C" uint32_t VEZFR_Landmark_Release_Handle_v4(void* handle)
{
    return dfr::releaseHandle<DFR_LANDMARK_HANDLE>(handle);
}

extern "C" uint32_t VEZFR_Landmark_Release_Workspace_v4(void* workspace)
{
    return dfr::releaseWorkspace<DFR_LANDMARK_WORKSPACE>(workspace);
}

extern "C" uint32_t VEZFR_Landmark_GetInfo_v3(void)
{
    return DFR_OK;
}
