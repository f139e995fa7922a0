// The detector's interface: version, handle and workspace life cycle over the caller's
// memory tables, the process calls through the handle's runner table, and release.
#include <algorithm>
#include <cstring>

#include "detect_internal.h"
#include "dfr_life_cycle.h"

namespace {

using dfr::basesSet;
using dfr::batchOk;

constexpr char kKey[] = DFR_DETECT_SECTION_KEY;
constexpr uint32_t kPrivateBytes = sizeof(DFR_DETECT_CONFIG);

// The picture size given here is the one the memory is planned for, and 32 pixels is the same
// lower limit that checkPicture and the single-scale fit apply. Work modes run from 0 to 3.
uint32_t checkParam(const DFR_PROC_PARAM& p)
{
    if (p.pitch != p.width || p.width < 32 || p.height < 32 || !batchOk(p.batchNum) || p.workMode >= 4)
        return DFR_DET_ERR_PARAM;
    return DFR_OK;
}

// The private block of the section: at least the 100 bytes of the configuration.
uint32_t checkPrivate(const DFR_MODEL& model)
{
    const uint8_t* section = nullptr;
    const uint8_t* firstNet = nullptr;
    if (const uint32_t rc = GetModelInfoFromBin(model.size, model.data, kKey, &section, &firstNet); rc != DFR_OK)
        return rc;
    uint32_t privateSize = 0;
    // The size is copied out bytewise, so its place in the section needs no alignment.
    std::memcpy(&privateSize, section + DFR_SECTION_PRIVATE_SIZE_AT, sizeof privateSize);
    // A longer private block passes, and only its first kPrivateBytes matter to the configuration.
    return privateSize < kPrivateBytes ? DFR_ERR_MODEL : DFR_OK;
}

constexpr dfr::LibraryVersion kVersion{DFR_DETECT_VERSION_MAJOR, DFR_DETECT_VERSION_MINOR, DFR_DETECT_VERSION_REVISION,
                                       DFR_DETECT_VERSION_BUILD, DFR_DETECT_PACKED_VERSION};

// The workspace's net configurations: input 0 fixed to the workspace's network input.
struct NetInput {
    uint32_t c, h, w;
};

// Chooses the network input by priority: the configured fixed size, then the declared picture size
// in the capture build, or the model's own input shape in the recognition build. The channel count
// comes from the model in all three cases.
uint32_t workspaceInput(const DFR_DETECT_HANDLE& h, const DFR_PROC_PARAM& p, NetInput& in)
{
    const DFR_DETECT_CONFIG& c = h.config;
    const DFR_NET_CONFIG& net = h.cnnModule->config[0];
    in.c = net.shape[0][1];
    if (c.fixedSize != 0) {
        // The fixed size may not exceed the picture size that the caller declared. With 640 x 480
        // declared, a fixed width of 800 is refused.
        if (c.fixedWidth > p.width || c.fixedHeight > p.height)
            return DFR_DET_ERR_PARAM;
        in.w = c.fixedWidth;
        in.h = c.fixedHeight;
    } else if (DFR_DETECT_CAPTURE) {
        in.w = p.width;
        in.h = p.height;
    } else {
        in.w = net.shape[0][3];
        in.h = net.shape[0][2];
    }
    return DFR_OK;
}

// shape and dims must agree, so both are set. Batch size and channels, at indexes 0 and 1, stay as
// the model gave them.
void fixInput(DFR_NET_CONFIG& config, const NetInput& in)
{
    config.shape[0][2] = config.dims[0][2] = in.h;
    config.shape[0][3] = config.dims[0][3] = in.w;
}

// Bytes of the input buffer: the face lists of a batch, the region rectangles and the input
// tensor of a whole batch; in the multi-scale mode the two level buffers of one picture.
uint64_t inputBufferBytes(const DFR_PROC_PARAM& p, const NetInput& in)
{
    // Widening the first factor makes the whole product 64-bit, so a large input does not wrap at
    // 32 bits.
    const uint64_t picture = uint64_t{in.c} * in.h * in.w;
    uint64_t tensor = p.batchNum * picture;
    // The pyramid runner needs a source and a target level at the same time. For a 1 x 640 x 640
    // input and a batch of one, the tensor takes 409,600 bytes but the two levels at least
    // 819,200, so the larger need wins.
    if (!DFR_DETECT_CAPTURE && p.workMode == 2)
        tensor = std::max<uint64_t>(tensor, 2 * uint64_t{dfr::alignedBytes(picture)} + DFR_MEM_ALIGN);
    // The spare bytes are the 857,088 of the face lists plus 4,096, which is room for 256
    // rectangles of 16 bytes.
    return dfr::alignedBytes(tensor) + kDetectInputSpare;
}

// A copy of the handle's module whose configurations carry the workspace's network input.
uint32_t workspaceModule(const DFR_DETECT_HANDLE& h, const DFR_PROC_PARAM& p, DFR_CNN_MODULE& module, NetInput& in)
{
    if (const uint32_t rc = workspaceInput(h, p, in); rc != DFR_OK)
        return rc;
    // The handle's module stays untouched, so one handle can serve workspaces with different input
    // sizes.
    module = *h.cnnModule;
    fixInput(module.config[0], in);
    return DFR_OK;
}

} // namespace

extern "C" uint32_t DFR_DETECT_API(GetVersion)(void* handle, DFR_VERSION* version)
{
    if (handle == nullptr || version == nullptr)
        return DFR_ERR_NULL;
    return dfr::fillVersion(static_cast<const DFR_DETECT_HANDLE*>(handle)->cnnModule, kVersion, version);
}

// First step of the handle's life cycle: the caller provides the memory described in memTab and
// then passes the same model and param to InitHandle.
extern "C" uint32_t DFR_DETECT_API(GetModelSize_v4)(const DFR_MODEL* model, DFR_PROC_PARAM param, MEM_TAB memTab[5])
{
    if (model == nullptr || memTab == nullptr)
        return DFR_ERR_NULL;
    if (const uint32_t rc = checkParam(param); rc != DFR_OK)
        return rc;
    // Room for the handle record and its runner table, which share an entry with the network
    // module.
    const uint32_t records = dfr::handleRecordBytes<DFR_DETECT_HANDLE, DFR_DETECT_RUNNERS>();
    if (const uint32_t rc = dfr::sizeHandle(model, param, kKey, memTab, records); rc != DFR_OK)
        return rc;
    return checkPrivate(*model);
}

extern "C" uint32_t DFR_DETECT_API(InitHandle_v4)(const DFR_MODEL* model, DFR_PROC_PARAM param, MEM_TAB memTab[5],
                                                  void** handle)
{
    if (model == nullptr || memTab == nullptr || handle == nullptr)
        return DFR_ERR_NULL;
    if (const uint32_t rc = checkParam(param); rc != DFR_OK)
        return rc;
    // The table must come back from the caller with its memory attached.
    if (!basesSet(memTab))
        return DFR_ERR_NULL;
    // The block's length is proved before the build step copies a whole configuration out of it.
    if (const uint32_t rc = checkPrivate(*model); rc != DFR_OK)
        return rc;
    return dfr::buildHandle<DFR_DETECT_HANDLE, DFR_DETECT_RUNNERS>(
        model, param, kKey, memTab, DFR_ERR_MEMORY, handle,
        [&](DFR_CNN_MODULE& module, DFR_DETECT_HANDLE& h, DFR_DETECT_RUNNERS& runners) {
            dfr::adoptModule(h, module);
            std::memcpy(h.algorithm, module.algorithm, sizeof h.algorithm);
            h.runners = &runners;
            uint32_t rc = dfr::copyPrivate(module, &h.config, sizeof h.config, DFR_DET_ERR_NO_NET, DFR_ERR_MODEL);
            // Only the configuration is given, so the picture and face checks are skipped. From
            // here on the handle holds a checked configuration, and SetConfig keeps it so.
            if (rc == DFR_OK)
                rc = DFR_Detect_Check_Input(nullptr, 0, nullptr, &h.config);
            // rc is tested first so that an earlier error is not replaced by this one.
            if (rc == DFR_OK && std::strcmp(h.algorithm, "YOLO") != 0)
                rc = DFR_ERR_MODEL;
            // Mode 2 of the recognition build handles one picture at a time, so its batch slots
            // stay empty and the batch calls answer DFR_ERR_NO_RUNNER. The capture build uses the
            // single-scale runners in mode 2 as well.
            if (!DFR_DETECT_CAPTURE && param.workMode == 2)
                runners = {DFR_Detect_YOLO_Faces_Accuracy_v4, DFR_Detect_YOLO_SingleFace_Accuracy_v4, nullptr, nullptr};
            else
                runners = {DFR_Detect_YOLO_Faces_v4, DFR_Detect_YOLO_SingleFace_v4, DFR_Detect_YOLO_BatchFaces_v4,
                           DFR_Detect_YOLO_BatchSingleFaces_v4};
            return rc;
        });
}

// Sizes the workspace from a temporary module that carries the chosen network input; the handle
// must therefore be built first.
extern "C" uint32_t DFR_DETECT_API(GetWorkSpaceSize_v4)(DFR_PROC_PARAM param, void* handle, MEM_TAB memTab[5])
{
    if (handle == nullptr || memTab == nullptr)
        return DFR_ERR_NULL;
    if (const uint32_t rc = checkParam(param); rc != DFR_OK)
        return rc;
    const auto& h = *static_cast<const DFR_DETECT_HANDLE*>(handle);
    DFR_CNN_MODULE module;
    NetInput in{};
    if (const uint32_t rc = workspaceModule(h, param, module, in); rc != DFR_OK)
        return rc;
    return dfr::sizeWorkspace(param, kKey, &module, memTab, dfr::workspaceRecordBytes<DFR_DETECT_WORKSPACE>(),
                              inputBufferBytes(param, in));
}

// Works out the network input and buffer size again instead of reading them from the table. param
// and the handle's fixed size must be the same as in GetWorkSpaceSize, or the two calls would plan
// different layouts.
extern "C" uint32_t DFR_DETECT_API(InitWorkSpace_v4)(DFR_PROC_PARAM param, void* handle, MEM_TAB memTab[5],
                                                     void** workspace)
{
    if (handle == nullptr || memTab == nullptr || workspace == nullptr)
        return DFR_ERR_NULL;
    if (const uint32_t rc = checkParam(param); rc != DFR_OK)
        return rc;
    if (!basesSet(memTab))
        return DFR_ERR_NULL;
    const auto& h = *static_cast<const DFR_DETECT_HANDLE*>(handle);
    DFR_CNN_MODULE module;
    NetInput in{};
    if (const uint32_t rc = workspaceModule(h, param, module, in); rc != DFR_OK)
        return rc;
    const dfr::WorkspaceLayout layout{sizeof(DFR_CNN_NET), inputBufferBytes(param, in), true, DFR_ERR_MEMORY,
                                      DFR_ERR_MEMORY};
    return dfr::buildWorkspace<DFR_DETECT_WORKSPACE>(param, kKey, &module, memTab, layout, workspace,
                                                     [&](DFR_DETECT_WORKSPACE& ws, uint8_t* input, uint32_t bytes) {
                                                         ws.inputBuffer = input;
                                                         ws.inputSize = bytes;
                                                         // The module is a local variable, so its
                                                         // configurations are copied into the workspace. The
                                                         // runners later read the network's width, height and
                                                         // channels from this copy.
                                                         std::memcpy(ws.config, module.config, sizeof ws.config);
                                                     });
}

extern "C" uint32_t DFR_DETECT_API(Faces_v4)(void* handle, void* workspace, const DFR_IMAGE* image, DFR_FACE_LIST* list)
{
    if (handle == nullptr || workspace == nullptr || image == nullptr || list == nullptr)
        return DFR_ERR_NULL;
    // The work mode was settled when the handle was built; the call only follows the slot, so
    // single-scale and multi-scale handles share this entry point.
    const DFR_DETECT_FACES_FN run = static_cast<DFR_DETECT_HANDLE*>(handle)->runners->Faces;
    return run == nullptr ? DFR_ERR_NO_RUNNER : run(handle, workspace, image, list);
}

extern "C" uint32_t DFR_DETECT_API(BatchFaces_v4)(void* handle, void* workspace, uint32_t count,
                                                  const DFR_IMAGE* images, DFR_FACE_LIST* lists)
{
    if (handle == nullptr || workspace == nullptr || images == nullptr || lists == nullptr)
        return DFR_ERR_NULL;
    // count is not tested here; the runner compares it with the batch size of the workspace's
    // network.
    const DFR_DETECT_BATCH_FN run = static_cast<DFR_DETECT_HANDLE*>(handle)->runners->BatchFaces;
    return run == nullptr ? DFR_ERR_NO_RUNNER : run(handle, workspace, count, images, lists);
}

#if !DFR_DETECT_CAPTURE
extern "C" uint32_t VEZFR_Detect_SingleFace_v4(void* handle, void* workspace, const DFR_IMAGE* image, DFR_FACE* face)
{
    if (handle == nullptr || workspace == nullptr || image == nullptr || face == nullptr)
        return DFR_ERR_NULL;
    // In mode 2 this slot holds the multi-scale runner, so single-face calls work there although
    // batch calls do not.
    const DFR_DETECT_SINGLE_FN run = static_cast<DFR_DETECT_HANDLE*>(handle)->runners->SingleFace;
    return run == nullptr ? DFR_ERR_NO_RUNNER : run(handle, workspace, image, face);
}

extern "C" uint32_t VEZFR_Detect_BatchSingleFaces_v4(void* handle, void* workspace, uint32_t count,
                                                     const DFR_IMAGE* images, DFR_FACE* faces)
{
    if (handle == nullptr || workspace == nullptr || images == nullptr || faces == nullptr)
        return DFR_ERR_NULL;
    // images and faces must both have count entries, as the runner reads one picture and writes
    // one face for each index.
    const DFR_DETECT_BATCH_SINGLE_FN run = static_cast<DFR_DETECT_HANDLE*>(handle)->runners->BatchSingleFaces;
    return run == nullptr ? DFR_ERR_NO_RUNNER : run(handle, workspace, count, images, faces);
}
#endif

extern "C" uint32_t DFR_DETECT_API(GetInfo_v4)(void* handle, void* workspace, void* info)
{
    return handle != nullptr && workspace != nullptr && info != nullptr ? DFR_OK : DFR_ERR_NULL;
}

extern "C" uint32_t DFR_DETECT_API(Release_Handle_v4)(void* handle)
{
    return dfr::releaseHandle<DFR_DETECT_HANDLE>(handle);
}

extern "C" uint32_t DFR_DETECT_API(Release_Workspace_v4)(void* workspace)
{
    return dfr::releaseWorkspace<DFR_DETECT_WORKSPACE>(workspace);
}
