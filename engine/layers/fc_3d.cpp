// FC_3D (250): fully connected layer over a five-dimensional input.
#include "fc_common.h"

using namespace vez::layers;

namespace {

// Carries a fully connected layer from its stored record to a run-time record with its output,
// buffer size and constant addresses worked out. Convert copies the stored fields, bind adds the
// input descriptor and relocates weight, bias and alpha, and the shape step reads both to build
// the output, whose strides give the memory size. The steps share the run-time record, so order
// matters: converting again after bind would put the stored weight, bias and alpha descriptors
// back over the relocated ones.
struct Fc3dStored {
    uint32_t pass[3];
    uint32_t unused12[2];
    uint32_t pass20;
    uint32_t unused24;
    uint32_t floatOutput;
    uint32_t mode;
    uint32_t modeWords[3];
    Blob3dRecord weight;
    Blob3dRecord bias;
    Blob3dRecord alpha;
};
// Records are copied as raw bytes, so a shifted field would be read from the wrong place without
// any error; these checks stop the build instead.
static_assert(sizeof(Fc3dStored) == 336);
static_assert(offsetof(Fc3dStored, pass20) == 20 && offsetof(Fc3dStored, floatOutput) == 28);
static_assert(offsetof(Fc3dStored, mode) == 32 && offsetof(Fc3dStored, weight) == 48);
static_assert(offsetof(Fc3dStored, bias) == 144 && offsetof(Fc3dStored, alpha) == 240);

struct Fc3dParams {
    uint32_t pass[3];
    uint32_t floatOutput; // 0 or 1
    uint32_t mode;        // 0, 1 or 3
    uint32_t modeWords[3];
    Blob3dRecord input;
    Blob3dRecord weight; // c, h, w, l and strides are the input's; reserved2[0]: the weight offset
    Blob3dRecord bias;
    Blob3dRecord alpha; // always copied
    Blob3dRecord output;
    uint32_t pass20;
    uint32_t reserved[5];
};
static_assert(sizeof(Fc3dParams) == 536);
static_assert(offsetof(Fc3dParams, floatOutput) == 12 && offsetof(Fc3dParams, mode) == 16);
static_assert(offsetof(Fc3dParams, input) == 32 && offsetof(Fc3dParams, weight) == 128);
static_assert(offsetof(Fc3dParams, bias) == 224 && offsetof(Fc3dParams, alpha) == 320);
static_assert(offsetof(Fc3dParams, output) == 416 && offsetof(Fc3dParams, pass20) == 512);
// The layer's byte offset among all fully connected weights.
static_assert(offsetof(Fc3dParams, weight.reserved2[0]) == 208);
static_assert(findRecordRule(250)->recordBytes == sizeof(Fc3dParams));
static_assert(findRecordRule(250)->outputAt == offsetof(Fc3dParams, output));

int32_t shape(Fc3dParams& p)
{
    const Blob3dRecord &input = p.input, &weight = p.weight;
    if (int32_t rc = fcModeCheck(p.floatOutput, p.mode); rc != 0)
        return rc;
    // The cast makes the product 64-bit: 2048 x 2048 x 1024 is 2^32, which would wrap to 0 in 32
    // bits and pass the limit check.
    const uint64_t m = static_cast<uint64_t>(input.dim[1]) * input.dim[2] * input.dim[3];
    // After bind the weight's dimensions 1 to 3 equal the input's, so on such a record the
    // comparison that can still fail is the bias count against the weight count.
    if (static_cast<uint64_t>(weight.dim[1]) * weight.dim[2] * weight.dim[3] != m || p.bias.dim[0] != weight.dim[0])
        return NT_CNN_ERR_INPUT_SHAPE;
    // The batch size changes the limit: for data type 0, 512 x 8 x 9 = 36864 passes with a batch
    // of 1 (limit 131072) but fails with a batch of 2 (limit 32768).
    if (int32_t rc = fcLimitCheck(input.dataType, input.dim[0], m); rc != 0)
        return rc;
    const uint32_t dims[5] = {input.dim[0], weight.dim[0], 1, 1, 1};
    const uint32_t strides[5] = {input.stride[0], weight.stride[0], 1, 1, 1};
    for (int i = 0; i < 5; ++i) {
        p.output.dim[i] = dims[i];
        p.output.stride[i] = strides[i];
    }
    p.output.format(p.floatOutput == 1 ? 6 : input.dataType, input.layout);
    return 0;
}

} // namespace

extern "C" int32_t NT_CNN_FC_3D_ConvertParameter(const void* s, void* r)
{
    if (s == nullptr || r == nullptr)
        return NT_CNN_ERR_NULL;
    const auto st = load<Fc3dStored>(s);
    auto p = load<Fc3dParams>(r);
    std::memcpy(p.pass, st.pass, sizeof p.pass);
    p.floatOutput = st.floatOutput;
    p.mode = st.mode;
    std::memcpy(p.modeWords, st.modeWords, sizeof p.modeWords);
    p.weight = st.weight, p.bias = st.bias, p.alpha = st.alpha;
    p.pass20 = st.pass20;
    store(r, p);
    return 0;
}

extern "C" int32_t NT_CNN_FC_3D_OutShape(void* r)
{
    if (r == nullptr)
        return NT_CNN_ERR_NULL;
    auto p = load<Fc3dParams>(r);
    const int32_t rc = shape(p);
    // Harmless after an error, since shape() returns before it touches the output and the same
    // bytes go back.
    store(r, p);
    return rc;
}

extern "C" int32_t NT_CNN_FC_3D_GetPlatMemSize(void* r, uint32_t* bytes)
{
    if (r == nullptr || bytes == nullptr)
        return NT_CNN_ERR_NULL;
    *bytes = align32(load<Fc3dParams>(r).output.strideSize());
    return 0;
}

namespace {

int32_t bind(BindContext& ctx)
{
    if (int32_t rc = ctx.bindInput(0, offsetof(Fc3dParams, input), true); rc != 0)
        return rc;
    {
        auto p = load<Fc3dParams>(ctx.params());
        // Starts at 1 because dimension 0 is the weight's own count, which becomes the output's
        // second dimension.
        for (int i = 1; i < 5; ++i) {
            p.weight.dim[i] = p.input.dim[i];
            p.weight.stride[i] = p.input.stride[i];
        }
        // Must be written before relocate, which works on the record itself; storing this copy
        // later would undo the new addresses.
        store(ctx.params(), p);
    }
    constexpr uint32_t weight = offsetof(Fc3dParams, weight), bias = offsetof(Fc3dParams, bias),
                       alpha = offsetof(Fc3dParams, alpha);
    for (uint32_t d : {weight, bias, alpha}) {
        if (int32_t rc = ctx.relocate(d, true); rc != 0)
            return rc;
    }
    const auto st = load<Fc3dStored>(ctx.stored());
    // Taken from the stored descriptor, because the run-time weight now carries the input's
    // strides.
    const uint32_t weightBytes = st.weight.strideSize();
    setWeight(ctx, weight, weightBytes, true);
    setBias(ctx, bias, st.bias.strideSize(), true);
    setThird(ctx, alpha, st.alpha.strideSize(), true);
    // Loaded afresh to pick up the relocated addresses.
    auto p = load<Fc3dParams>(ctx.params());
    // Takes the running total before this layer is added: with the total at 4096 and 1024 weight
    // bytes, this layer records 4096 and the total becomes 5120.
    p.weight.reserved2[0] = ctx.model()->typeBufferBytes;
    store(ctx.params(), p);
    ctx.model()->typeBufferBytes += weightBytes;
    return 0;
}

} // namespace

namespace vez::layers {
extern const LayerType kFc3dLayer{.type = 250,
                                  .storedBytes = sizeof(Fc3dStored),
                                  .minInputs = 1,
                                  .maxInputs = 1,
                                  .convert = NT_CNN_FC_3D_ConvertParameter,
                                  .shape = NT_CNN_FC_3D_OutShape,
                                  .workSize = NT_CNN_FC_3D_GetPlatMemSize,
                                  .bind = bind};
}
