// ATTENTION (2300): attention block with eight constant arrays.
#include "layer_kit.h"

using namespace vez::layers;

namespace {

// Turns a stored attention record into its run-time record and supplies the callbacks that size
// and bind the layer. Conversion copies the arrays and pass-through words, binding attaches the
// input and relocates the arrays, and the shape step derives the output from the input. The work
// size reads both input and output, so the shape has to be set before it is asked for.
constexpr uint32_t kArrays = 8;

// Words passed through for the firmware, named by their order in the stored record.
struct AttentionStored {
    // Eight 64-byte records take 512 bytes, which is where head starts.
    BlobRecord arrays[kArrays]; // weights 0, 2, 3, 4, 6, 7; biases 1, 5
    uint32_t head[5];
    uint32_t passA, passB, passC, passD, passE;
    uint32_t passF[6];
    uint32_t passG[4];
    uint32_t passH[2];
    uint32_t passI, passJ, passK, passL;
};
static_assert(sizeof(AttentionStored) == 616);
static_assert(offsetof(AttentionStored, head) == 512 && offsetof(AttentionStored, passA) == 532);
static_assert(offsetof(AttentionStored, passE) == 548 && offsetof(AttentionStored, passF) == 552);
static_assert(offsetof(AttentionStored, passG) == 576 && offsetof(AttentionStored, passH) == 592);
static_assert(offsetof(AttentionStored, passI) == 600 && offsetof(AttentionStored, passL) == 612);

struct AttentionParams {
    BlobRecord input;
    BlobRecord output;
    BlobRecord arrays[kArrays];
    uint32_t head[5];
    // The order differs from the stored record (B, C, A, L here), so these words have to be copied
    // by name and not as one block.
    uint32_t passB, passC, passA, passL;
    uint32_t passF[6];
    uint32_t passG[4];
    uint32_t passH[2];
    uint32_t passD, passE, passJ, passK, passI;
    uint32_t reserved[8];
};
static_assert(sizeof(AttentionParams) == 776);
static_assert(offsetof(AttentionParams, output) == 64 && offsetof(AttentionParams, arrays) == 128);
static_assert(offsetof(AttentionParams, head) == 640 && offsetof(AttentionParams, passB) == 660);
static_assert(offsetof(AttentionParams, passL) == 672 && offsetof(AttentionParams, passF) == 676);
static_assert(offsetof(AttentionParams, passG) == 700 && offsetof(AttentionParams, passH) == 716);
static_assert(offsetof(AttentionParams, passD) == 724 && offsetof(AttentionParams, passI) == 740);
// Ties the struct to the shared rule for type 2300: a changed record size or output offset stops
// the build until both agree.
static_assert(findRecordRule(2300)->recordBytes == sizeof(AttentionParams));
static_assert(findRecordRule(2300)->outputAt == offsetof(AttentionParams, output));

} // namespace

extern "C" int32_t NT_CNN_ATTENTION_ConvertParameter(const void* s, void* r)
{
    if (s == nullptr || r == nullptr)
        return NT_CNN_ERR_NULL;
    const auto st = load<AttentionStored>(s);
    // Starts from the present run-time record, so the input, output and reserved words survive the
    // conversion.
    auto p = load<AttentionParams>(r);
    std::memcpy(p.arrays, st.arrays, sizeof p.arrays);
    std::memcpy(p.head, st.head, sizeof p.head);
    p.passA = st.passA, p.passB = st.passB, p.passC = st.passC, p.passD = st.passD, p.passE = st.passE;
    std::memcpy(p.passF, st.passF, sizeof p.passF);
    std::memcpy(p.passG, st.passG, sizeof p.passG);
    std::memcpy(p.passH, st.passH, sizeof p.passH);
    p.passI = st.passI, p.passJ = st.passJ, p.passK = st.passK, p.passL = st.passL;
    store(r, p);
    return 0;
}

extern "C" int32_t NT_CNN_ATTENTION_OutShape(void* r)
{
    if (r == nullptr)
        return NT_CNN_ERR_NULL;
    auto p = load<AttentionParams>(r);
    // Keeps n, c and h and collapses the width: an input of 1 x 64 x 32 x 8 gives 1 x 64 x 32 x 1.
    p.output.dense(p.input.n, p.input.c, p.input.h, 1);
    // Data type and layout are fixed at 0, whatever the input has.
    p.output.format(0, 0);
    store(r, p);
    return 0;
}

extern "C" int32_t NT_CNN_ATTENTION_GetPlatMemSize(void* r, uint32_t* bytes)
{
    if (r == nullptr || bytes == nullptr)
        return NT_CNN_ERR_NULL;
    // Adding 63 before clearing the low five bits rounds the sum up to 32 and adds 32 bytes more:
    // a sum of 100 gives 163 & ~31 = 160, and a sum of 64 gives 96.
    const auto p = load<AttentionParams>(r);
    *bytes = (p.output.strideSize() + p.input.strideSize() + 63u) & ~31u;
    return 0;
}

namespace {

int32_t bind(BindContext& ctx)
{
    if (int32_t rc = ctx.bindInput(0, offsetof(AttentionParams, input)); rc != 0)
        return rc;
    for (uint32_t k = 0; k < kArrays; ++k) {
        if (int32_t rc = ctx.relocate(offsetof(AttentionParams, arrays) + kBlobBytes * k); rc != 0)
            return rc;
    }
    // The sizes come from the stored record, not from the run-time copies that the loop has just
    // relocated.
    const auto st = load<AttentionStored>(ctx.stored());
    uint32_t weights = 0;
    // The six weight arrays are summed into one figure, passed with the offset of array 0; the two
    // biases are likewise passed together with array 1.
    for (uint32_t k : {0u, 2u, 3u, 4u, 6u, 7u})
        weights += st.arrays[k].strideSize();
    setWeight(ctx, offsetof(AttentionParams, arrays[0]), weights);
    setBias(ctx, offsetof(AttentionParams, arrays[1]), st.arrays[1].strideSize() + st.arrays[5].strideSize());
    return 0;
}

} // namespace

namespace vez::layers {
// A const at namespace scope has internal linkage by default; extern lets other sources link to
// the descriptor.
extern const LayerType kAttentionLayer{.type = 2300,
                                       .storedBytes = sizeof(AttentionStored),
                                       .minInputs = 1,
                                       .maxInputs = 1,
                                       .convert = NT_CNN_ATTENTION_ConvertParameter,
                                       .shape = NT_CNN_ATTENTION_OutShape,
                                       .workSize = NT_CNN_ATTENTION_GetPlatMemSize,
                                       .bind = bind};
}
