// RELU_NONE (2900): activation on S8 data.
#include "layer_kit.h"

using namespace vez::layers;

namespace {

// A single word that is carried into the run-time record without being interpreted here.
struct ReluNoneStored {
    uint32_t pass;
};

// Input and output lead the record; the stored word follows at 128, so convert copies it as a
// field and not as a block.
struct ReluNoneParams {
    BlobRecord input;
    BlobRecord output;
    uint32_t pass;
    uint32_t reserved[4];
};
static_assert(sizeof(ReluNoneParams) == 148);
static_assert(offsetof(ReluNoneParams, output) == 64 && offsetof(ReluNoneParams, pass) == 128);
static_assert(findRecordRule(2900)->recordBytes == sizeof(ReluNoneParams));
static_assert(findRecordRule(2900)->outputAt == offsetof(ReluNoneParams, output));

} // namespace

extern "C" int32_t NT_CNN_RELU_NONE_ConvertParameter(const void* s, void* r)
{
    if (s == nullptr || r == nullptr)
        return NT_CNN_ERR_NULL;
    // Loading the whole record first keeps the blobs while the one word is replaced.
    auto p = load<ReluNoneParams>(r);
    p.pass = load<ReluNoneStored>(s).pass;
    store(r, p);
    return 0;
}

extern "C" int32_t NT_CNN_RELU_NONE_OutShape(void* r)
{
    if (r == nullptr)
        return NT_CNN_ERR_NULL;
    auto p = load<ReluNoneParams>(r);
    // Tested before the output is touched, so data other than S8 leaves the record as it was.
    if (p.input.dataType != 0)
        return NT_CNN_ERR_RANGE;
    keepShape(p.input, p.output);
    store(r, p);
    return 0;
}

// Measures the output blob, so the shape step has to come first.
extern "C" int32_t NT_CNN_RELU_NONE_GetPlatMemSize(void* r, uint32_t* bytes)
{
    if (r == nullptr || bytes == nullptr)
        return NT_CNN_ERR_NULL;
    *bytes = align32(load<ReluNoneParams>(r).output.strideSize());
    return 0;
}

namespace {

int32_t bind(BindContext& ctx)
{
    // Just the input is bound here; the output's dimensions come from the shape step.
    return ctx.bindInput(0, offsetof(ReluNoneParams, input));
}

} // namespace

namespace vez::layers {
extern const LayerType kReluNoneLayer{.type = 2900,
                                      .storedBytes = sizeof(ReluNoneStored),
                                      .minInputs = 1,
                                      .maxInputs = 1,
                                      .convert = NT_CNN_RELU_NONE_ConvertParameter,
                                      .shape = NT_CNN_RELU_NONE_OutShape,
                                      .workSize = NT_CNN_RELU_NONE_GetPlatMemSize,
                                      .bind = bind};
}
