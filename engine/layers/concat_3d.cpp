// CONCAT_3D (1050): joins 2 to 8 five-dimensional inputs along channels.
#include "layer_kit.h"

using namespace vez::layers;

namespace {

// Describes the layer that joins five-dimensional inputs along their channels. It runs like the
// four-dimensional join: conversion copies the axis and per-input words, binding deals with the
// inputs and their count, and the shape step adds up the channels. The work size is taken from the
// finished output, so the shape has to come first.
constexpr uint32_t kMaxInputs = 8;

struct Concat3dStored {
    uint32_t axis;
    uint32_t perInput[kMaxInputs];
    uint32_t pass;
};
static_assert(sizeof(Concat3dStored) == 40);

struct Concat3dParams {
    uint32_t axis;
    uint32_t inputCount;
    // Each five-dimensional record takes 96 bytes, so the eight inputs end at 8 + 8 * 96 = 776,
    // where output begins.
    Blob3dRecord inputs[kMaxInputs];
    Blob3dRecord output;
    uint32_t perInput[kMaxInputs];
    uint32_t pass;
    uint32_t reserved[2];
};
static_assert(sizeof(Concat3dParams) == 916);
static_assert(offsetof(Concat3dParams, inputs) == 8 && offsetof(Concat3dParams, output) == 776);
static_assert(offsetof(Concat3dParams, perInput) == 872 && offsetof(Concat3dParams, pass) == 904);
static_assert(findRecordRule(1050)->recordBytes == sizeof(Concat3dParams));
static_assert(findRecordRule(1050)->outputAt == offsetof(Concat3dParams, output));

int32_t shape(Concat3dParams& p)
{
    const uint32_t count = p.inputCount;
    // The count has to be checked before inputs[0] is used and before the loop indexes the array.
    if (count < 1 || count > kMaxInputs)
        return NT_CNN_ERR_INPUT_COUNT;
    // Channels are the one axis supported here; there is no batch join.
    if (p.axis != 0)
        return NT_CNN_ERR_AXIS;
    const Blob3dRecord& first = p.inputs[0];
    Blob3dRecord& output = p.output;
    uint32_t c = 0, strideC = 0;
    for (uint32_t k = 0; k < count; ++k) {
        // Index 1 is the channel dimension. Sizes and strides are summed apart, so c 10 and 20
        // with strides 16 and 32 give 30 and 48.
        c += p.inputs[k].dim[1];
        strideC += p.inputs[k].stride[1];
    }
    // The batch stride is set to the batch size itself, not to the first input's batch stride.
    output.dim[0] = first.dim[0], output.stride[0] = first.dim[0];
    output.dim[1] = c, output.stride[1] = strideC;
    // The three remaining dimensions keep the size and stride of the first input.
    for (int i = 2; i < 5; ++i) {
        output.dim[i] = first.dim[i];
        output.stride[i] = first.stride[i];
    }
    if (first.dataType != 0 && first.dataType != 2)
        return NT_CNN_ERR_AXIS;
    // Layout 4 is the one that the five-dimensional convolution demands of its input.
    output.format(first.dataType, 4);
    return 0;
}

} // namespace

extern "C" int32_t NT_CNN_CONCAT_3D_ConvertParameter(const void* s, void* r)
{
    if (s == nullptr || r == nullptr)
        return NT_CNN_ERR_NULL;
    const auto st = load<Concat3dStored>(s);
    // Loading the old record first keeps inputCount and the blobs, which the stored record doesn't
    // have.
    auto p = load<Concat3dParams>(r);
    p.axis = st.axis;
    std::memcpy(p.perInput, st.perInput, sizeof p.perInput);
    p.pass = st.pass;
    store(r, p);
    return 0;
}

extern "C" int32_t NT_CNN_CONCAT_3D_OutShape(void* r)
{
    if (r == nullptr)
        return NT_CNN_ERR_NULL;
    auto p = load<Concat3dParams>(r);
    const int32_t rc = shape(p);
    store(r, p);
    return rc;
}

extern "C" int32_t NT_CNN_CONCAT_3D_GetPlatMemSize(void* r, uint32_t* bytes)
{
    if (r == nullptr || bytes == nullptr)
        return NT_CNN_ERR_NULL;
    *bytes = align32(load<Concat3dParams>(r).output.strideSize());
    return 0;
}

namespace {

int32_t bind(BindContext& ctx)
{
    // The step is the size of a five-dimensional record, and the final true selects that record
    // kind.
    return bindAllInputs(ctx, offsetof(Concat3dParams, inputCount), offsetof(Concat3dParams, inputs), kBlob3dBytes,
                         true);
}

} // namespace

namespace vez::layers {
extern const LayerType kConcat3dLayer{.type = 1050,
                                      .storedBytes = sizeof(Concat3dStored),
                                      .minInputs = 2,
                                      .maxInputs = kMaxInputs,
                                      .convert = NT_CNN_CONCAT_3D_ConvertParameter,
                                      .shape = NT_CNN_CONCAT_3D_OutShape,
                                      .workSize = NT_CNN_CONCAT_3D_GetPlatMemSize,
                                      .bind = bind};
}
