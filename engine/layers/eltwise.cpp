// ELTWISE (500): element-wise combination of 2 to 8 equally shaped inputs.
#include "layer_kit.h"

using namespace vez::layers;

namespace {

// Sets up an element-wise combination whose output has the dimensions, type and layout of input 0.
// Conversion reorders the stored words, binding attaches the inputs and their count, and the shape
// step applies the mode, count, size and equality checks before it writes the output. The size
// step works from that output, so it depends on a successful shape.
constexpr uint32_t kMaxInputs = 8;

struct EltwiseStored {
    uint32_t passA;
    uint32_t perInputA[kMaxInputs];
    uint32_t perInputB[kMaxInputs];
    uint32_t passB;
    uint32_t unused72[9];
    uint32_t passC;
    uint32_t mode; // 0 or 1
    uint32_t modeWords[3];
    uint32_t passD; // 0: the run-time record repeats passB
};
static_assert(sizeof(EltwiseStored) == 132);
static_assert(offsetof(EltwiseStored, perInputA) == 4 && offsetof(EltwiseStored, perInputB) == 36);
static_assert(offsetof(EltwiseStored, passB) == 68 && offsetof(EltwiseStored, passC) == 108);
static_assert(offsetof(EltwiseStored, mode) == 112 && offsetof(EltwiseStored, passD) == 128);

// The two per-input arrays swap places: A comes first in the stored record, while here B is at
// offset 8 and A at 48.
struct EltwiseParams {
    uint32_t passA;
    uint32_t inputCount;
    uint32_t perInputB[kMaxInputs];
    uint32_t passB;
    uint32_t passC;
    uint32_t perInputA[kMaxInputs];
    uint32_t mode;
    uint32_t modeWords[3];
    // Eight descriptors of 64 bytes fill offsets 96 to 608, so the output follows directly. bind
    // steps through them by kBlobBytes.
    BlobRecord inputs[kMaxInputs];
    BlobRecord output;
    uint32_t unused672[16];
    uint32_t passD;
    uint32_t reserved[4];
};
static_assert(sizeof(EltwiseParams) == 756);
static_assert(offsetof(EltwiseParams, inputCount) == 4 && offsetof(EltwiseParams, perInputB) == 8);
static_assert(offsetof(EltwiseParams, passB) == 40 && offsetof(EltwiseParams, passC) == 44);
static_assert(offsetof(EltwiseParams, perInputA) == 48 && offsetof(EltwiseParams, mode) == 80);
static_assert(offsetof(EltwiseParams, inputs) == 96 && offsetof(EltwiseParams, output) == 608);
static_assert(offsetof(EltwiseParams, passD) == 736);
static_assert(findRecordRule(500)->recordBytes == sizeof(EltwiseParams));
static_assert(findRecordRule(500)->outputAt == offsetof(EltwiseParams, output));

int32_t shape(EltwiseParams& p)
{
    if (p.mode > 1)
        return NT_CNN_ERR_LAYER_TYPE;
    const uint32_t count = p.inputCount;
    if (count < 2 || count > kMaxInputs)
        return NT_CNN_ERR_INPUT_COUNT;
    const BlobRecord& first = p.inputs[0];
    // Multiplied in 64 bits, so a large width and channel count cannot wrap to a small product and
    // slip under the limits below.
    const uint64_t wc = static_cast<uint64_t>(first.w) * first.c;
    // Width x channels is limited by data type. A width of 1920 with 32 channels gives 61440: type
    // 0 accepts that with exactly two inputs and refuses three, while type 2 refuses it for any
    // count. Types other than 0 and 2 are refused outright.
    if (first.dataType == 0) {
        if (wc > 55296 && count != 2)
            return NT_CNN_ERR_LAYER_TYPE;
    } else if (first.dataType == 2) {
        if (wc > 27648)
            return NT_CNN_ERR_INPUT_SHAPE;
    } else {
        return NT_CNN_ERR_LAYER_TYPE;
    }
    // Only dimensions are compared; the data type and layout of the later inputs are not checked,
    // and the output takes those of input 0.
    for (uint32_t k = 1; k < count; ++k) {
        const BlobRecord& other = p.inputs[k];
        if (other.n != first.n || other.c != first.c || other.h != first.h || other.w != first.w)
            return NT_CNN_ERR_INPUT_SHAPE;
    }
    p.output.dense(first.n, first.c, first.h, first.w);
    p.output.format(first.dataType, first.layout);
    return 0;
}

} // namespace

extern "C" int32_t NT_CNN_ELTWISE_ConvertParameter(const void* s, void* r)
{
    if (s == nullptr || r == nullptr)
        return NT_CNN_ERR_NULL;
    const auto st = load<EltwiseStored>(s);
    auto p = load<EltwiseParams>(r);
    p.passA = st.passA;
    std::memcpy(p.perInputB, st.perInputB, sizeof p.perInputB);
    p.passB = st.passB;
    p.passC = st.passC;
    std::memcpy(p.perInputA, st.perInputA, sizeof p.perInputA);
    p.mode = st.mode;
    std::memcpy(p.modeWords, st.modeWords, sizeof p.modeWords);
    // Reads p.passB, so it must come after that field is copied. With passB 5, a stored passD of 0
    // becomes 5 and a stored 7 stays 7.
    p.passD = st.passD != 0 ? st.passD : p.passB;
    store(r, p);
    return 0;
}

extern "C" int32_t NT_CNN_ELTWISE_OutShape(void* r)
{
    if (r == nullptr)
        return NT_CNN_ERR_NULL;
    auto p = load<EltwiseParams>(r);
    const int32_t rc = shape(p);
    // Also reached after a refusal, when the output descriptor is still what it was before the
    // call.
    store(r, p);
    return rc;
}

extern "C" int32_t NT_CNN_ELTWISE_GetPlatMemSize(void* r, uint32_t* bytes)
{
    if (r == nullptr || bytes == nullptr)
        return NT_CNN_ERR_NULL;
    // The request is the sum of two parts, one for the output size and one for twice that size,
    // each aligned separately. Other layer types such as CROP ask for the first part alone.
    const uint32_t size = load<EltwiseParams>(r).output.strideSize();
    *bytes = align32(size) + align32(2 * size);
    return 0;
}

namespace {

int32_t bind(BindContext& ctx)
{
    return bindAllInputs(ctx, offsetof(EltwiseParams, inputCount), offsetof(EltwiseParams, inputs), kBlobBytes);
}

} // namespace

namespace vez::layers {
// The input limits match the range the shape step tests again on the recorded count.
extern const LayerType kEltwiseLayer{.type = 500,
                                     .storedBytes = sizeof(EltwiseStored),
                                     .minInputs = 2,
                                     .maxInputs = kMaxInputs,
                                     .convert = NT_CNN_ELTWISE_ConvertParameter,
                                     .shape = NT_CNN_ELTWISE_OutShape,
                                     .workSize = NT_CNN_ELTWISE_GetPlatMemSize,
                                     .bind = bind};
}
