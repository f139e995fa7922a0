// FC (200): fully connected layer; its weights are later reordered into the model's type buffer,
// at the offset this conversion assigns.
#include "fc_common.h"

using namespace vez::layers;

namespace {

// Sets up a fully connected layer and reserves its share of the model's type buffer. Conversion
// copies the stored fields and decides whether the alpha array is carried. Binding gives the
// weight the input's dimensions, attaches the constant data, and takes the next free offset from a
// running total kept in the model, so the order in which layers are bound fixes where their
// weights go. The shape step checks input against weight and bias and writes the output that the
// size step reads.
struct FcStored {
    uint32_t pass[3];
    uint32_t unused12[2];
    uint32_t alphaMode; // 16 carries the alpha array
    uint32_t floatOutput;
    uint32_t mode; // 0, 1 or 3
    uint32_t modeWords[3];
    BlobRecord weight; // n = outputs
    BlobRecord bias;
    uint32_t unused172[32];
    uint32_t pass300;
    uint32_t alphaFlag; // 1 carries the alpha array
    BlobRecord alpha;
};
static_assert(sizeof(FcStored) == 372);
static_assert(offsetof(FcStored, alphaMode) == 20 && offsetof(FcStored, floatOutput) == 24);
static_assert(offsetof(FcStored, mode) == 28 && offsetof(FcStored, weight) == 44);
static_assert(offsetof(FcStored, bias) == 108 && offsetof(FcStored, pass300) == 300);
static_assert(offsetof(FcStored, alphaFlag) == 304 && offsetof(FcStored, alpha) == 308);

// The descriptors change order: weight, bias, alpha in the stored record become weight, alpha,
// bias here, so they are copied one by one.
struct FcParams {
    uint32_t pass[3];
    uint32_t pass300;
    uint32_t floatOutput; // 0 or 1
    uint32_t mode;
    uint32_t modeWords[3];
    uint32_t alphaFlag;
    BlobRecord input;
    BlobRecord weight; // c, h, w and their strides are the input's; padRows: the weight offset
    BlobRecord alpha;  // zeros unless the flag is 1 or the alpha mode 16
    BlobRecord bias;
    BlobRecord output;
    uint32_t alphaMode;
    uint32_t reserved[4];
};
static_assert(sizeof(FcParams) == 380);
static_assert(offsetof(FcParams, pass300) == 12 && offsetof(FcParams, floatOutput) == 16);
static_assert(offsetof(FcParams, mode) == 20 && offsetof(FcParams, alphaFlag) == 36);
static_assert(offsetof(FcParams, input) == 40 && offsetof(FcParams, weight) == 104);
static_assert(offsetof(FcParams, alpha) == 168 && offsetof(FcParams, bias) == 232);
static_assert(offsetof(FcParams, output) == 296 && offsetof(FcParams, alphaMode) == 360);
// The word after the weight descriptor's address pair carries the layer's byte offset among all
// fully connected weights.
static_assert(offsetof(FcParams, weight.padRows) == 152);
static_assert(findRecordRule(200)->recordBytes == sizeof(FcParams));
static_assert(findRecordRule(200)->outputAt == offsetof(FcParams, output));

int32_t shape(FcParams& p)
{
    const BlobRecord &input = p.input, &weight = p.weight;
    if (int32_t rc = fcModeCheck(p.floatOutput, p.mode); rc != 0)
        return rc;
    // The number of input elements per batch item; 512 x 7 x 7 gives 25088.
    const uint64_t m = static_cast<uint64_t>(input.c) * input.h * input.w;
    // Only the products are compared, not the separate dimensions. The bias must have one entry
    // for each output, and weight.n is the output count.
    if (static_cast<uint64_t>(weight.c) * weight.h * weight.w != m || p.bias.n != weight.n)
        return NT_CNN_ERR_INPUT_SHAPE;
    if (int32_t rc = fcLimitCheck(input.dataType, input.n, m); rc != 0)
        return rc;
    // Each batch item gives weight.n values in a 1 x 1 plane. The channel stride is the weight's
    // sn, so any padding in its output count carries over.
    p.output.shape(input.n, weight.n, 1, 1);
    p.output.strides(input.sn, weight.sn, 1, 1);
    // The output has type 6 when floatOutput is 1, and otherwise keeps the input's type.
    p.output.format(p.floatOutput == 1 ? 6 : input.dataType, input.layout);
    return 0;
}

} // namespace

extern "C" int32_t NT_CNN_FC_ConvertParameter(const void* s, void* r)
{
    if (s == nullptr || r == nullptr)
        return NT_CNN_ERR_NULL;
    const auto st = load<FcStored>(s);
    auto p = load<FcParams>(r);
    std::memcpy(p.pass, st.pass, sizeof p.pass);
    p.pass300 = st.pass300;
    p.floatOutput = st.floatOutput;
    p.mode = st.mode;
    std::memcpy(p.modeWords, st.modeWords, sizeof p.modeWords);
    p.alphaFlag = st.alphaFlag;
    p.weight = st.weight;
    p.bias = st.bias;
    p.alphaMode = st.alphaMode;
    // Either marker is enough: flag 0 with alpha mode 16 still carries the array. Without one, the
    // descriptor is cleared so that no earlier contents of the record remain in it.
    p.alpha = st.alphaFlag == 1 || st.alphaMode == 16 ? st.alpha : BlobRecord{};
    store(r, p);
    return 0;
}

extern "C" int32_t NT_CNN_FC_OutShape(void* r)
{
    if (r == nullptr)
        return NT_CNN_ERR_NULL;
    auto p = load<FcParams>(r);
    const int32_t rc = shape(p);
    store(r, p);
    return rc;
}

extern "C" int32_t NT_CNN_FC_GetPlatMemSize(void* r, uint32_t* bytes)
{
    if (r == nullptr || bytes == nullptr)
        return NT_CNN_ERR_NULL;
    *bytes = align32(load<FcParams>(r).output.strideSize());
    return 0;
}

namespace {

int32_t bind(BindContext& ctx)
{
    if (int32_t rc = ctx.bindInput(0, offsetof(FcParams, input)); rc != 0)
        return rc;
    {
        // The weight takes the input's c, h and w, with strides equal to them, while n and sn keep
        // their stored values. This has to be stored before relocate works on the same descriptor,
        // and the inner scope keeps the outdated copy from being used later.
        auto p = load<FcParams>(ctx.params());
        p.weight.c = p.input.c, p.weight.h = p.input.h, p.weight.w = p.input.w;
        p.weight.sc = p.input.c, p.weight.sh = p.input.h, p.weight.sw = p.input.w;
        store(ctx.params(), p);
    }
    constexpr uint32_t weight = offsetof(FcParams, weight), bias = offsetof(FcParams, bias),
                       alpha = offsetof(FcParams, alpha);
    for (uint32_t d : {weight, bias, alpha}) {
        if (int32_t rc = ctx.relocate(d); rc != 0)
            return rc;
    }
    const auto st = load<FcStored>(ctx.stored());
    // Measured on the stored descriptor, because the run-time one now has the input's dimensions.
    // The same number sets the weight size and advances the buffer total.
    const uint32_t weightBytes = st.weight.strideSize();
    setWeight(ctx, weight, weightBytes);
    setBias(ctx, bias, st.bias.strideSize());
    setThird(ctx, alpha, st.alpha.strideSize());
    // A fresh load, so that the store below keeps what relocate and the set calls did to the
    // record.
    auto p = load<FcParams>(ctx.params());
    // The total so far is this layer's offset. Starting from 0, layers of 4096 and 1000 bytes get
    // offsets 0 and 4096 and leave a total of 5096; no padding is added between them.
    p.weight.padRows = ctx.model()->typeBufferBytes;
    store(ctx.params(), p);
    // Advanced last, so an earlier failure reserves nothing. Binding the same layer twice would
    // reserve a second range.
    ctx.model()->typeBufferBytes += weightBytes;
    return 0;
}

} // namespace

namespace vez::layers {
extern const LayerType kFcLayer{.type = 200,
                                .storedBytes = sizeof(FcStored),
                                .minInputs = 1,
                                .maxInputs = 1,
                                .convert = NT_CNN_FC_ConvertParameter,
                                .shape = NT_CNN_FC_OutShape,
                                .workSize = NT_CNN_FC_GetPlatMemSize,
                                .bind = bind};
}
