// UPSAMPLE (1700): enlarges input 0 to the grid of its reference (input 1), undoing the rows or
// columns a pooling producer of the reference padded.
#include "layer_kit.h"

using namespace vez::layers;

namespace {

// Also the layer's maxInputs, so the inputs that can be bound and the blobs in the record keep the
// same limit.
constexpr uint32_t kMaxInputs = 8;

// The ten words at 32 are skipped by convert. The five pass words after them stand in plain order
// here but not in the run-time record.
struct UpsampleStored {
    uint32_t words[8];
    uint32_t unused32[10];
    uint32_t passA, passB, passC, passD, passE;
    uint32_t mode; // 0 or 1
    uint32_t modeWords[3];
};
static_assert(sizeof(UpsampleStored) == 108);
static_assert(offsetof(UpsampleStored, passA) == 72 && offsetof(UpsampleStored, passE) == 88);
static_assert(offsetof(UpsampleStored, mode) == 92);

// The pass words run A, E, D, B, C, so they are assigned by name; a block copy would mix them up.
// inputCount is not set by convert, and bind passes its offset to bindAllInputs.
struct UpsampleParams {
    uint32_t inputCount;
    uint32_t words[8];
    uint32_t passA, passE, passD, passB, passC;
    uint32_t mode;
    uint32_t modeWords[3];
    BlobRecord inputs[kMaxInputs]; // 0 the map to enlarge, 1 the reference
    BlobRecord output;
    uint32_t reserved[4];
};
static_assert(sizeof(UpsampleParams) == 664);
static_assert(offsetof(UpsampleParams, words) == 4 && offsetof(UpsampleParams, passA) == 36);
static_assert(offsetof(UpsampleParams, passC) == 52 && offsetof(UpsampleParams, mode) == 56);
static_assert(offsetof(UpsampleParams, inputs) == 72 && offsetof(UpsampleParams, output) == 584);
static_assert(findRecordRule(1700)->recordBytes == sizeof(UpsampleParams));
static_assert(findRecordRule(1700)->outputAt == offsetof(UpsampleParams, output));

// Checks every input, then sizes the output from the reference. All error returns come before the
// first write to the output.
int32_t shape(UpsampleParams& p)
{
    if (p.mode > 1)
        return NT_CNN_ERR_LAYER_TYPE;
    const uint32_t count = p.inputCount;
    // At least two are needed because inputs[1] is read below, and the upper bound keeps the loop
    // inside the array.
    if (count < 2 || count > kMaxInputs)
        return NT_CNN_ERR_INPUT_COUNT;
    const BlobRecord& first = p.inputs[0];
    // Widened before multiplying, so two large 32-bit values cannot wrap and slip under the limit.
    const uint64_t wc = static_cast<uint64_t>(first.w) * first.c;
    // The limit for type 2 is half that for type 0. With 64 channels, a row may have 864 columns
    // in type 0 and 432 in type 2.
    if (first.dataType == 0) {
        if (wc > 55296)
            return NT_CNN_ERR_INPUT_SHAPE;
    } else if (first.dataType == 2) {
        if (wc > 27648)
            return NT_CNN_ERR_INPUT_SHAPE;
    } else {
        return NT_CNN_ERR_LAYER_TYPE;
    }
    // Inputs after the reference are compared too, but only in n and c; their rows and columns may
    // differ.
    for (uint32_t k = 1; k < count; ++k) {
        if (p.inputs[k].n != first.n || p.inputs[k].c != first.c)
            return NT_CNN_ERR_INPUT_SHAPE;
    }
    const BlobRecord& reference = p.inputs[1];
    uint32_t h = reference.h, w = reference.w;
    const uint32_t padRows = reference.padRows, padCols = reference.padCols;
    // Cuts at most one direction, and only an even size greater than the padding, so the result
    // stays above zero. A width of 14 with padCols 1 and padRows 0 becomes 13. If both are 1 and
    // the height is 14, only the height is cut.
    if (padRows == 0 && padCols != 0 && w % 2 == 0 && padCols < w)
        w -= padCols;
    else if (padRows != 0 && h % 2 == 0 && padRows < h)
        h -= padRows;
    p.output.dense(reference.n, reference.c, h, w);
    // Type and layout come from the reference, not from the map being enlarged.
    p.output.format(reference.dataType, reference.layout);
    return 0;
}

} // namespace

// Copies without judging the mode; the shape step refuses values above 1.
extern "C" int32_t NT_CNN_UPSAMPLE_ConvertParameter(const void* s, void* r)
{
    if (s == nullptr || r == nullptr)
        return NT_CNN_ERR_NULL;
    const auto st = load<UpsampleStored>(s);
    auto p = load<UpsampleParams>(r);
    std::memcpy(p.words, st.words, sizeof p.words);
    p.passA = st.passA, p.passB = st.passB, p.passC = st.passC, p.passD = st.passD, p.passE = st.passE;
    p.mode = st.mode;
    std::memcpy(p.modeWords, st.modeWords, sizeof p.modeWords);
    store(r, p);
    return 0;
}

extern "C" int32_t NT_CNN_UPSAMPLE_OutShape(void* r)
{
    if (r == nullptr)
        return NT_CNN_ERR_NULL;
    auto p = load<UpsampleParams>(r);
    const int32_t rc = shape(p);
    store(r, p);
    return rc;
}

extern "C" int32_t NT_CNN_UPSAMPLE_GetPlatMemSize(void* r, uint32_t* bytes)
{
    if (r == nullptr || bytes == nullptr)
        return NT_CNN_ERR_NULL;
    // Two areas are added, one of the output's size and one of twice that, each aligned
    // separately. The shape step must have set the strides.
    const uint32_t size = load<UpsampleParams>(r).output.strideSize();
    *bytes = align32(size) + align32(2 * size);
    return 0;
}

namespace {

int32_t bind(BindContext& ctx)
{
    return bindAllInputs(ctx, offsetof(UpsampleParams, inputCount), offsetof(UpsampleParams, inputs), kBlobBytes);
}

} // namespace

namespace vez::layers {
extern const LayerType kUpsampleLayer{.type = 1700,
                                      .storedBytes = sizeof(UpsampleStored),
                                      .minInputs = 2,
                                      .maxInputs = kMaxInputs,
                                      .convert = NT_CNN_UPSAMPLE_ConvertParameter,
                                      .shape = NT_CNN_UPSAMPLE_OutShape,
                                      .workSize = NT_CNN_UPSAMPLE_GetPlatMemSize,
                                      .bind = bind};
}
