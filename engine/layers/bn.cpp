// BN (400): per-channel batch normalisation with three constant arrays.
#include "layer_kit.h"

using namespace vez::layers;

namespace {

// Converts, shapes and binds the batch normalisation layer. The output repeats the input's shape,
// within a limit on the size of one row across the channels. The stored arrays get their channel
// count from the bound input, so binding has to attach the input before it touches them. The work
// size is derived from the output, so it needs the shape step first.
constexpr uint32_t kArrays = 3;

struct BnStored {
    uint32_t pass[3];
    // These two words are not carried over, so passA moves from offset 20 here to 12 in the
    // run-time record.
    uint32_t unused12[2];
    uint32_t passA, passB;
    uint32_t words[4];
    BlobRecord arrays[kArrays];
    uint32_t passC; // 0: the run-time record repeats pass[2]
};
static_assert(sizeof(BnStored) == 240);
static_assert(offsetof(BnStored, passA) == 20 && offsetof(BnStored, words) == 28);
static_assert(offsetof(BnStored, arrays) == 44 && offsetof(BnStored, passC) == 236);

struct BnParams {
    uint32_t pass[3];
    uint32_t passA, passB;
    uint32_t words[4];
    BlobRecord input;
    BlobRecord output;
    BlobRecord arrays[kArrays]; // per-channel: the input's channel count, relocated
    uint32_t passC;
    uint32_t reserved[2];
};
static_assert(sizeof(BnParams) == 368);
static_assert(offsetof(BnParams, passA) == 12 && offsetof(BnParams, words) == 20);
static_assert(offsetof(BnParams, input) == 36 && offsetof(BnParams, output) == 100);
static_assert(offsetof(BnParams, arrays) == 164 && offsetof(BnParams, passC) == 356);
static_assert(findRecordRule(400)->recordBytes == sizeof(BnParams));
static_assert(findRecordRule(400)->outputAt == offsetof(BnParams, output));

int32_t shape(BnParams& p)
{
    const BlobRecord& input = p.input;
    // Rounds the width up to a multiple of 16, so 100 becomes 112. Widening first keeps the + 15
    // from wrapping for a width near 2^32.
    const uint64_t row = (static_cast<uint64_t>(input.w) + 15) / 16 * 16;
    // The limit covers one padded row of all channels; height and batch don't count. With one byte
    // per element, 64 channels at width 1000 give 64 * 1008 = 64512 and pass, while two bytes per
    // element give 129024 and fail.
    if (byteWidth(input.dataType) * static_cast<uint64_t>(input.c) * row > 65536)
        return NT_CNN_ERR_RANGE;
    keepShape(input, p.output);
    // Comes after keepShape, so the output is already filled in when the type is refused.
    if (input.dataType != 0 && input.dataType != 2)
        return NT_CNN_ERR_RANGE;
    return 0;
}

} // namespace

extern "C" int32_t NT_CNN_BN_ConvertParameter(const void* s, void* r)
{
    if (s == nullptr || r == nullptr)
        return NT_CNN_ERR_NULL;
    const auto st = load<BnStored>(s);
    auto p = load<BnParams>(r);
    std::memcpy(p.pass, st.pass, sizeof p.pass);
    p.passA = st.passA, p.passB = st.passB;
    std::memcpy(p.words, st.words, sizeof p.words);
    std::memcpy(p.arrays, st.arrays, sizeof p.arrays);
    // Reads p.pass[2], so it has to follow the copy of pass above. A stored passC of 0 with
    // pass[2] = 5 gives 5.
    p.passC = st.passC != 0 ? st.passC : p.pass[2];
    store(r, p);
    return 0;
}

extern "C" int32_t NT_CNN_BN_OutShape(void* r)
{
    if (r == nullptr)
        return NT_CNN_ERR_NULL;
    auto p = load<BnParams>(r);
    const int32_t rc = shape(p);
    // Stored before the result is returned, so the record is written back on failure too.
    store(r, p);
    return rc;
}

extern "C" int32_t NT_CNN_BN_GetPlatMemSize(void* r, uint32_t* bytes)
{
    if (r == nullptr || bytes == nullptr)
        return NT_CNN_ERR_NULL;
    *bytes = align32(load<BnParams>(r).output.strideSize());
    return 0;
}

namespace {

int32_t bind(BindContext& ctx)
{
    if (int32_t rc = ctx.bindInput(0, offsetof(BnParams, input)); rc != 0)
        return rc;
    for (uint32_t k = 0; k < kArrays; ++k) {
        // Loaded afresh in each round: relocate works on the record behind ctx, and storing a copy
        // taken before the loop would undo the earlier relocations.
        auto p = load<BnParams>(ctx.params());
        // The channel count has to be in the record before relocate handles this array.
        p.arrays[k].c = p.input.c;
        store(ctx.params(), p);
        if (int32_t rc = ctx.relocate(offsetof(BnParams, arrays) + kBlobBytes * k); rc != 0)
            return rc;
    }
    return 0;
}

} // namespace

namespace vez::layers {
extern const LayerType kBnLayer{.type = 400,
                                .storedBytes = sizeof(BnStored),
                                .minInputs = 1,
                                .maxInputs = 1,
                                .convert = NT_CNN_BN_ConvertParameter,
                                .shape = NT_CNN_BN_OutShape,
                                .workSize = NT_CNN_BN_GetPlatMemSize,
                                .bind = bind};
}
