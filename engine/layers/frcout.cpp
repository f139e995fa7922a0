// FRCOUT (900): final box decoding of a two-stage detector, 64 rows of seven F32 values.
#include "layer_kit.h"

using namespace vez::layers;

namespace {

// Sets up the decoding step that ends a detector, with an output of fixed size whatever the inputs
// hold. Convert moves the score threshold and the pass-through words into the run-time record, and
// bind adds the region size and three input descriptors. The shape step needs none of this, but
// the memory size reads both the bound inputs and the output shape, so it has to come last.
constexpr uint32_t kInputs = 3, kRows = 64, kRowValues = 7;

struct FrcoutStored {
    uint32_t passA;
    float scoreThreshold; // rewritten by the platform layer's score-threshold setting
    uint32_t passB, passC;
    uint32_t unused16;
    uint32_t passD;
};
static_assert(sizeof(FrcoutStored) == 24);
static_assert(offsetof(FrcoutStored, passD) == 20);

struct FrcoutParams {
    uint32_t passB;
    float scoreThreshold;
    uint32_t unused8;
    // Not part of the stored record; bind takes both from the network's input region.
    int32_t regionW, regionH;
    uint32_t passA, passC;
    uint32_t unused28;
    BlobRecord inputs[kInputs];
    BlobRecord output;
    uint32_t passD;
    uint32_t reserved[3];
};
static_assert(sizeof(FrcoutParams) == 304);
static_assert(offsetof(FrcoutParams, regionW) == 12 && offsetof(FrcoutParams, passA) == 20);
static_assert(offsetof(FrcoutParams, inputs) == 32 && offsetof(FrcoutParams, output) == 224);
static_assert(offsetof(FrcoutParams, passD) == 288);
static_assert(findRecordRule(900)->recordBytes == sizeof(FrcoutParams));
static_assert(findRecordRule(900)->outputAt == offsetof(FrcoutParams, output));

} // namespace

extern "C" int32_t NT_CNN_FRCOUT_ConvertParameter(const void* s, void* r)
{
    if (s == nullptr || r == nullptr)
        return NT_CNN_ERR_NULL;
    const auto st = load<FrcoutStored>(s);
    auto p = load<FrcoutParams>(r);
    p.scoreThreshold = st.scoreThreshold;
    // Copied by name because the two records order these words differently: passA is first in the
    // stored record but sits at byte 20 here, where passB comes first.
    p.passA = st.passA, p.passB = st.passB, p.passC = st.passC, p.passD = st.passD;
    store(r, p);
    return 0;
}

extern "C" int32_t NT_CNN_FRCOUT_OutShape(void* r)
{
    if (r == nullptr)
        return NT_CNN_ERR_NULL;
    auto p = load<FrcoutParams>(r);
    p.output.dense(kRows, kRowValues, 1, 1);
    p.output.format(6, 1);
    store(r, p);
    return 0;
}

extern "C" int32_t NT_CNN_FRCOUT_GetPlatMemSize(void* r, uint32_t* bytes)
{
    if (r == nullptr || bytes == nullptr)
        return NT_CNN_ERR_NULL;
    const auto p = load<FrcoutParams>(r);
    // Counts four-byte values: one per row of input 0, the elements of input 2 and the 448 of the
    // output. With 300 rows and an input 2 of 300 x 84, that is 300 + 25200 + 448 = 25948 values,
    // or 103792 bytes, rounded up to 103808.
    const uint64_t values = uint64_t{p.inputs[0].n} + elements(p.inputs[2]) + elements(p.output);
    *bytes = align32(static_cast<uint32_t>(4 * values));
    return 0;
}

namespace {

int32_t bind(BindContext& ctx)
{
    auto p = load<FrcoutParams>(ctx.params());
    // Region words are x, y, width, height, so indices 2 and 3 are the size.
    p.regionW = ctx.region()[2];
    p.regionH = ctx.region()[3];
    // Stored before the inputs are bound, because binding writes descriptors into the same record
    // and a later store of this copy would overwrite them.
    store(ctx.params(), p);
    // Descriptors land at bytes 32, 96 and 160, ending right where the output begins at 224.
    return bindInputs(ctx, offsetof(FrcoutParams, inputs), kBlobBytes, kInputs);
}

} // namespace

namespace vez::layers {
extern const LayerType kFrcoutLayer{.type = 900,
                                    .storedBytes = sizeof(FrcoutStored),
                                    .minInputs = kInputs,
                                    .maxInputs = kInputs,
                                    .convert = NT_CNN_FRCOUT_ConvertParameter,
                                    .shape = NT_CNN_FRCOUT_OutShape,
                                    .workSize = NT_CNN_FRCOUT_GetPlatMemSize,
                                    .bind = bind};
}
