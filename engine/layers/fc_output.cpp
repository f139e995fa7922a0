// FC_OUTPUT (2100): the float output stage of a fully connected head.
#include "layer_kit.h"

using namespace vez::layers;

namespace {

// Prepares a stage that turns its input into a tightly packed float tensor of the same shape.
// Convert normalises the axis and copies the remaining words, bind supplies the input descriptor,
// and the shape step derives the output from that input. The memory size comes from the output
// descriptor, so it is valid once the shape step has run.
struct FcOutputStored {
    int32_t axis; // negative counts from the end
    uint32_t words[8];
};
static_assert(sizeof(FcOutputStored) == 36);

struct FcOutputParams {
    int32_t axis;
    uint32_t words[8];
    BlobRecord input;
    BlobRecord output;
    uint32_t reserved[4];
};
static_assert(sizeof(FcOutputParams) == 180);
static_assert(offsetof(FcOutputParams, input) == 36 && offsetof(FcOutputParams, output) == 100);
static_assert(findRecordRule(2100)->recordBytes == sizeof(FcOutputParams));
static_assert(findRecordRule(2100)->outputAt == offsetof(FcOutputParams, output));

} // namespace

extern "C" int32_t NT_CNN_FC_OUTPUT_ConvertParameter(const void* s, void* r)
{
    if (s == nullptr || r == nullptr)
        return NT_CNN_ERR_NULL;
    auto st = load<FcOutputStored>(s);
    // A negative axis counts from the end; the stored record keeps the normalised axis.
    if (st.axis < 0) {
        // The tensor has four dimensions, so -1 becomes 3 and -4 becomes 0.
        st.axis += 4;
        // The axis is the first field, so this writes just the first four bytes of the stored
        // record. The memory behind s must therefore be writable despite the const parameter. A
        // repeated conversion finds the normalised axis and leaves it alone.
        store(const_cast<void*>(s), st.axis);
    }
    auto p = load<FcOutputParams>(r);
    p.axis = st.axis;
    std::memcpy(p.words, st.words, sizeof p.words);
    store(r, p);
    return 0;
}

extern "C" int32_t NT_CNN_FC_OUTPUT_OutShape(void* r)
{
    if (r == nullptr)
        return NT_CNN_ERR_NULL;
    auto p = load<FcOutputParams>(r);
    // Strides are set to the dimensions, which drops the input's padding: 10 channels with a
    // stride of 16 come out as 10 packed values, or 40 bytes, and the memory size rounds that up
    // to 64.
    p.output.dense(p.input.n, p.input.c, p.input.h, p.input.w);
    p.output.format(6, p.input.layout);
    store(r, p);
    return 0;
}

extern "C" int32_t NT_CNN_FC_OUTPUT_GetPlatMemSize(void* r, uint32_t* bytes)
{
    if (r == nullptr || bytes == nullptr)
        return NT_CNN_ERR_NULL;
    *bytes = align32(load<FcOutputParams>(r).output.strideSize());
    return 0;
}

namespace {

int32_t bind(BindContext& ctx)
{
    // There are no constants to relocate, so the result of binding the one input is the result of
    // the step.
    return ctx.bindInput(0, offsetof(FcOutputParams, input));
}

} // namespace

namespace vez::layers {
extern const LayerType kFcOutputLayer{.type = 2100,
                                      .storedBytes = sizeof(FcOutputStored),
                                      .minInputs = 1,
                                      .maxInputs = 1,
                                      .convert = NT_CNN_FC_OUTPUT_ConvertParameter,
                                      .shape = NT_CNN_FC_OUTPUT_OutShape,
                                      .workSize = NT_CNN_FC_OUTPUT_GetPlatMemSize,
                                      .bind = bind};
}
