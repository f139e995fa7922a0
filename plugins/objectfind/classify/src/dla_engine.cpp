// The DLA network runner: one engine model and one engine instance per DLA handle, sized,
// created, run and released through the engine interface.
#include <cstring>

#include "dla_internal.h"
#include "objectfind_errors.h"

namespace {

// Gate for sizing, creation and each run: a package of another kind ends with
// VCA_LIB_ERR_MODEL_KIND before the engine is called.
bool kindRuns(uint32_t kind)
{
    return kind == DLA_KIND_CLASSIFICATION || kind == DLA_KIND_FEATURE;
}

const VEZDLA_MODEL* modelOf(const CLS_CREATE_PARAM* param)
{
    return static_cast<const VEZDLA_MODEL*>(cls_create_model(param));
}

// Channels of the engine input: a frame package's input holds every frame's planes, so the
// engine sees frame count x channels planes per batch entry.
uint32_t engineChannels(const DLA_MODEL_INFO& info)
{
    // A package with 3 channels and 5 frames gives 15 planes; a frame count of 0 marks a package
    // without frames and leaves the 3.
    return info.frameCount != 0 ? info.channels * info.frameCount : info.channels;
}

// The engine's create record: one input of batch n, the package's channels and size.
void buildCreate(const CLS_CREATE_PARAM* param, const VEZDLA_MODEL* model, VZANN_CREATE_PARAM* create)
{
    // Neither model nor info is tested here, so callers must have rejected null for both.
    const DLA_MODEL_INFO& info = *model->info;
    std::memset(create, 0, sizeof *create);
    create->inputCount = 1;
    VZANN_BLOB& blob = create->inputs[0].blob;
    blob.ndims = 4;
    // The batch comes from the one-byte picture count together with the package description.
    blob.shape[0] = dla::batchOf(param->bytes[CLS_CREATE_PICTURES_OFFSET], info);
    blob.shape[1] = engineChannels(info);
    blob.shape[2] = info.height;
    blob.shape[3] = info.width;
    create->extCount = 1;
    // The engine model reaches the instance through this extension entry, not through a field of
    // its own.
    create->ext[0].kind = 0;
    create->ext[0].value = model->engine;
}

} // namespace

extern "C" int DLA_GetModelMemSize(const CLS_MODEL_PARAM* param, const DLA_MODEL_FILE* file, MEM_TAB* table)
{
    if (param == nullptr || file == nullptr || table == nullptr)
        return VCA_LIB_ERR_NULL;
    VZANN_MODEL_PARAM mp{};
    mp.size = file->blobSize;
    mp.blob = const_cast<void*>(file->blob);
    // The engine describes its memory in its own small table. Only its first entry is carried
    // over, into entry 1 of the caller's table; entry 0 is not touched.
    MEM_TAB engine[3] = {};
    const int rc = VZANN_GetModelMemSize(&mp, engine);
    if (rc != VZANN_OK)
        return rc;
    table[1].size = engine[0].size;
    table[1].alignment = engine[0].alignment;
    table[1].attrs = engine[0].attrs;
    table[1].space = VZANN_MEM_SPACE;
    table[1].plat = VZANN_MEM_PLAT;
    return VCA_LIB_OK;
}

extern "C" int DLA_CreateModel(const CLS_MODEL_PARAM* param, const DLA_MODEL_FILE* file, MEM_TAB* table,
                               VZANN_MODEL** model)
{
    if (param == nullptr || file == nullptr || table == nullptr || model == nullptr)
        return VCA_LIB_ERR_NULL;
    VZANN_MODEL_PARAM mp{};
    mp.size = file->blobSize;
    mp.blob = const_cast<void*>(file->blob);
    // Reverses the mapping of DLA_GetModelMemSize: the caller's entry 1 goes back to the engine's
    // slot 0.
    MEM_TAB engine[3] = {table[1], {}, {}};
    return VZANN_CreateModel(&mp, engine, model);
}

extern "C" int DLA_GetMemSize(const CLS_CREATE_PARAM* param, MEM_TAB* table)
{
    if (param == nullptr || table == nullptr || modelOf(param) == nullptr || modelOf(param)->info == nullptr)
        return VCA_LIB_ERR_NULL;
    const VEZDLA_MODEL* model = modelOf(param);
    const DLA_MODEL_INFO& info = *model->info;
    if (!kindRuns(info.kind))
        return VCA_LIB_ERR_MODEL_KIND;
    VZANN_CREATE_PARAM create;
    buildCreate(param, model, &create);
    MEM_TAB engine[3] = {};
    const int rc = VZANN_GetMemSize(&create, engine);
    if (rc != VZANN_OK)
        return rc;
    // The engine's entries 0 and 1 move to 2 and 3, since entry 1 holds the network input.
    // DLA_Create undoes this shift, so both must change together.
    table[2] = engine[0];
    table[3] = engine[1];
    const uint64_t frames = info.frameCount != 0 ? info.frameCount : 1;
    // The first factor is widened so that the whole product is computed in 64 bits. Batch 2, 3
    // channels, 224 x 224 and 5 frames make 1,505,280 bytes before a128 is applied.
    const uint64_t bytes =
        dla::a128(uint64_t(create.inputs[0].blob.shape[0]) * info.channels * info.height * info.width * frames);
    // Entry sizes are 32 bits wide; without this test a huge shape would be cut down to a small
    // size and pass as valid.
    if (bytes > UINT32_MAX)
        return VCA_LIB_ERR_PARAM;
    table[1].size = static_cast<uint32_t>(bytes);
    table[1].alignment = 4096;
    table[1].space = DLA_SPACE_DEFAULT;
    table[1].plat = VZANN_MEM_PLAT;
    // Only the space and plat of entry 0 are set here; its size is left as found.
    table[0].space = DLA_SPACE_UV;
    table[0].plat = 0;
    return VCA_LIB_OK;
}

extern "C" int DLA_Create(const CLS_CREATE_PARAM* param, MEM_TAB* table, void** engine)
{
    if (param == nullptr || table == nullptr || engine == nullptr || modelOf(param) == nullptr ||
        modelOf(param)->info == nullptr)
        return VCA_LIB_ERR_NULL;
    const VEZDLA_MODEL* model = modelOf(param);
    if (!kindRuns(model->info->kind))
        return VCA_LIB_ERR_MODEL_KIND;
    VZANN_CREATE_PARAM create;
    // Builds the same record as the sizing call, so the instance gets the shape its memory was
    // measured for.
    buildCreate(param, model, &create);
    MEM_TAB entries[3] = {table[2], table[3], {}};
    return VZANN_Create(&create, entries, engine);
}

// Runs the network once over the prepared input buffer and publishes the results in the handle. If
// the engine fails, outputCount and refs keep the values of the previous run, so a caller must
// look at the return code before reading them.
extern "C" int DLA_Process(DLA_HANDLE* handle, VZANN_PROC_OUTPUT* output)
{
    if (handle == nullptr || output == nullptr || handle->info == nullptr)
        return VCA_LIB_ERR_NULL;
    const DLA_MODEL_INFO& info = *handle->info;
    if (!kindRuns(info.kind))
        return VCA_LIB_ERR_MODEL_KIND;
    VZANN_PROC_INPUT in;
    std::memset(&in, 0, sizeof in);
    in.inputCount = 1;
    VZANN_INPUT_BLOB& input = in.inputs[0];
    input.blob.ndims = 4;
    // This shape has to describe the bytes already in handle->input: a single picture without
    // frames, otherwise batch entries of stacked frame planes.
    input.blob.shape[0] = info.frameCount == 0 ? 1 : handle->batch;
    input.blob.shape[1] = engineChannels(info);
    input.blob.shape[2] = info.height;
    input.blob.shape[3] = info.width;
    input.blob.dataType = VZANN_DT_U8;
    input.blob.data = handle->input;
    input.format = info.frameCount == 0 ? 0 : 6;
    const int32_t minusOne = -1;
    // Only the first four bytes of the tail receive -1; the rest stays zero from the memset above.
    std::memcpy(in.tail, &minusOne, sizeof minusOne);
    std::memset(output, 0, sizeof *output);
    const int rc = VZANN_Process(handle->engine, VZANN_PROC_NORMAL, &in, sizeof in, output, sizeof *output);
    if (rc != VZANN_OK)
        return rc;
    // Guards the loop below against a count larger than the output array.
    const uint32_t count = output->outputCount < VZANN_MAX_OUTPUTS ? output->outputCount : VZANN_MAX_OUTPUTS;
    handle->outputCount = count;
    for (uint32_t i = 0; i < count && i < handle->refCount; ++i) {
        handle->refs[i].shape = output->outputs[i].shape;
        handle->refs[i].one = 1;
        handle->refs[i].data = static_cast<const float*>(output->outputs[i].data);
    }
    return VCA_LIB_OK;
}

// Releases the engine instance but does not clear the pointer in the handle, so call it once per
// handle.
extern "C" int DLA_Release(DLA_HANDLE* handle)
{
    if (handle == nullptr || handle->engine == nullptr)
        return VCA_LIB_ERR_NULL;
    return VZANN_Release(handle->engine);
}

extern "C" int DLA_ReleaseModel(VEZDLA_MODEL* model)
{
    if (model == nullptr || model->engine == nullptr)
        return VCA_LIB_ERR_NULL;
    return VZANN_ReleaseModel(model->engine);
}

// Does no work and ignores its arguments; DLA_ReleaseModel is the call that hands the engine model
// back.
extern "C" int DLA_ReleaseModelEX(VEZDLA_MODEL*, uint32_t, uint32_t, uint32_t)
{
    return VCA_LIB_OK;
}
