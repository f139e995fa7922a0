// CONCAT (1000): joins 2 to 8 inputs along channels (axis 0) or batch (axis 3).
#include "layer_kit.h"

using namespace vez::layers;

namespace {

// Describes the layer that joins several four-dimensional inputs into one output. Conversion
// brings in the axis and the per-input words, binding deals with the inputs and their count, and
// the shape step adds up the joined dimension. The work size then follows from the strides of that
// output, so it has to be asked for last.
constexpr uint32_t kMaxInputs = 8;

struct ConcatStored {
    uint32_t axis;
    uint32_t perInput[kMaxInputs];
    uint32_t pass;
};
static_assert(sizeof(ConcatStored) == 40);

struct ConcatParams {
    uint32_t axis;
    // Has no counterpart in the stored record; conversion leaves it alone and bind passes its
    // offset to the input helper.
    uint32_t inputCount;
    BlobRecord inputs[kMaxInputs];
    BlobRecord output;
    uint32_t perInput[kMaxInputs];
    uint32_t pass;
    uint32_t reserved[2];
};
static_assert(sizeof(ConcatParams) == 628);
static_assert(offsetof(ConcatParams, inputs) == 8 && offsetof(ConcatParams, output) == 520);
static_assert(offsetof(ConcatParams, perInput) == 584 && offsetof(ConcatParams, pass) == 616);
static_assert(findRecordRule(1000)->recordBytes == sizeof(ConcatParams));
static_assert(findRecordRule(1000)->outputAt == offsetof(ConcatParams, output));

int32_t shape(ConcatParams& p)
{
    const uint32_t count = p.inputCount;
    // Guards the array: a count of 0 would leave no first input to copy from, and more than 8
    // would read past inputs.
    if (count < 1 || count > kMaxInputs)
        return NT_CNN_ERR_INPUT_COUNT;
    const BlobRecord& first = p.inputs[0];
    BlobRecord& output = p.output;
    uint32_t sum = 0, strideSum = 0;
    for (uint32_t k = 0; k < count; ++k) {
        const BlobRecord& input = p.inputs[k];
        // Another axis than 0 adds up batches here, which does no harm because the branches below
        // refuse anything but 0 and 3.
        sum += p.axis == 0 ? input.c : input.n;
        strideSum += p.axis == 0 ? input.sc : input.sn;
    }
    if (p.axis == 0) {
        output.shape(first.n, sum, first.h, first.w);
        // Channel strides are added separately, so the padding of each input stays in the output.
        // Inputs with c 10 and 20 and sc 16 and 32 give c 30 and sc 48.
        output.strides(first.n, strideSum, first.sh, first.sw);
    } else if (p.axis == 3) {
        // Batches of 2 and 3 give n = 5, with the other dimensions taken from the first input.
        output.shape(sum, first.c, first.h, first.w);
        output.strides(sum, first.sc, first.sh, first.sw);
    } else {
        return NT_CNN_ERR_AXIS;
    }
    // An unsupported type returns the same code as a bad axis. Type 6 is accepted here, unlike in
    // the five-dimensional variant.
    if (first.dataType != 0 && first.dataType != 2 && first.dataType != 6)
        return NT_CNN_ERR_AXIS;
    output.format(first.dataType, 1);
    return 0;
}

} // namespace

extern "C" int32_t NT_CNN_CONCAT_ConvertParameter(const void* s, void* r)
{
    if (s == nullptr || r == nullptr)
        return NT_CNN_ERR_NULL;
    const auto st = load<ConcatStored>(s);
    auto p = load<ConcatParams>(r);
    p.axis = st.axis;
    std::memcpy(p.perInput, st.perInput, sizeof p.perInput);
    p.pass = st.pass;
    store(r, p);
    return 0;
}

extern "C" int32_t NT_CNN_CONCAT_OutShape(void* r)
{
    if (r == nullptr)
        return NT_CNN_ERR_NULL;
    auto p = load<ConcatParams>(r);
    const int32_t rc = shape(p);
    // Written back whatever the result, so after an error the record may hold an output that is
    // partly filled.
    store(r, p);
    return rc;
}

extern "C" int32_t NT_CNN_CONCAT_GetPlatMemSize(void* r, uint32_t* bytes)
{
    if (r == nullptr || bytes == nullptr)
        return NT_CNN_ERR_NULL;
    *bytes = align32(load<ConcatParams>(r).output.strideSize());
    return 0;
}

namespace {

int32_t bind(BindContext& ctx)
{
    // The last argument is the distance between neighbouring input records, which lets the helper
    // step through the array.
    return bindAllInputs(ctx, offsetof(ConcatParams, inputCount), offsetof(ConcatParams, inputs), kBlobBytes);
}

} // namespace

namespace vez::layers {
extern const LayerType kConcatLayer{.type = 1000,
                                    .storedBytes = sizeof(ConcatStored),
                                    .minInputs = 2,
                                    .maxInputs = kMaxInputs,
                                    .convert = NT_CNN_CONCAT_ConvertParameter,
                                    .shape = NT_CNN_CONCAT_OutShape,
                                    .workSize = NT_CNN_CONCAT_GetPlatMemSize,
                                    .bind = bind};
}
