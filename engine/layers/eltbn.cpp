// ELTBN (2800): element-wise combination followed by a per-channel transform. Its record holds
// three input descriptors before the output and constant descriptors, so it takes 2 or 3 inputs.
#include "layer_kit.h"

using namespace vez::layers;

namespace {

// Sets up a combination of two or three equally shaped inputs that also uses three constant
// arrays, one value count per channel of input 0. Binding records how many inputs there are,
// attaches them, and only then sizes and relocates the constants, because the channel count comes
// from the bound input. The shape step relies on that recorded count, and the size step on the
// output it writes.
constexpr uint32_t kMaxInputs = 3, kConstants = 3;

struct EltbnStored {
    uint32_t perInput[kMaxInputs];
    uint32_t words[4];
    BlobRecord constants[kConstants];
};
static_assert(sizeof(EltbnStored) == 220);
static_assert(offsetof(EltbnStored, words) == 12 && offsetof(EltbnStored, constants) == 28);

struct EltbnParams {
    // There are three slots even when two inputs are bound, which keeps the output at offset 192.
    // The shape step ignores a slot beyond the count.
    BlobRecord inputs[kMaxInputs];
    BlobRecord output;
    BlobRecord constants[kConstants]; // channel count of input 0, relocated
    uint32_t perInput[kMaxInputs];    // equal for every input
    uint32_t words[4];
    uint32_t inputCount;
    uint32_t reserved[4];
};
static_assert(sizeof(EltbnParams) == 496);
static_assert(offsetof(EltbnParams, output) == 192 && offsetof(EltbnParams, constants) == 256);
static_assert(offsetof(EltbnParams, perInput) == 448 && offsetof(EltbnParams, words) == 460);
static_assert(offsetof(EltbnParams, inputCount) == 476);
static_assert(findRecordRule(2800)->recordBytes == sizeof(EltbnParams));
static_assert(findRecordRule(2800)->outputAt == offsetof(EltbnParams, output));

// Compares every later input with input 0 and writes the output only when all agree. With two
// inputs, perInput[2] is not looked at.
int32_t shape(EltbnParams& p)
{
    const uint32_t count = p.inputCount;
    if (count < 2 || count > kMaxInputs)
        return NT_CNN_ERR_INPUT_COUNT;
    const BlobRecord& first = p.inputs[0];
    for (uint32_t k = 1; k < count; ++k) {
        if (p.perInput[k] != p.perInput[0])
            return NT_CNN_ERR_BAD_VALUE;
        const BlobRecord& other = p.inputs[k];
        if (other.n != first.n || other.c != first.c || other.h != first.h || other.w != first.w)
            return NT_CNN_ERR_INPUT_SHAPE;
    }
    // dense() gets the dimensions alone, so input 0's own strides are not handed on to the output.
    p.output.dense(first.n, first.c, first.h, first.w);
    p.output.format(first.dataType, first.layout);
    return 0;
}

} // namespace

extern "C" int32_t NT_CNN_ELTBN_ConvertParameter(const void* s, void* r)
{
    if (s == nullptr || r == nullptr)
        return NT_CNN_ERR_NULL;
    const auto st = load<EltbnStored>(s);
    auto p = load<EltbnParams>(r);
    // Each copy is sized by its destination; the stored arrays have the same lengths, so nothing
    // is read past them.
    std::memcpy(p.constants, st.constants, sizeof p.constants);
    std::memcpy(p.perInput, st.perInput, sizeof p.perInput);
    std::memcpy(p.words, st.words, sizeof p.words);
    store(r, p);
    return 0;
}

extern "C" int32_t NT_CNN_ELTBN_OutShape(void* r)
{
    if (r == nullptr)
        return NT_CNN_ERR_NULL;
    auto p = load<EltbnParams>(r);
    const int32_t rc = shape(p);
    store(r, p);
    return rc;
}

extern "C" int32_t NT_CNN_ELTBN_GetPlatMemSize(void* r, uint32_t* bytes)
{
    if (r == nullptr || bytes == nullptr)
        return NT_CNN_ERR_NULL;
    *bytes = align32(load<EltbnParams>(r).output.strideSize());
    return 0;
}

namespace {

int32_t bind(BindContext& ctx)
{
    auto p = load<EltbnParams>(ctx.params());
    p.inputCount = ctx.inputCount();
    // Stored before bindInputs, which works on the record itself; storing this copy later would
    // overwrite what it wrote.
    store(ctx.params(), p);
    if (int32_t rc = bindInputs(ctx, offsetof(EltbnParams, inputs), kBlobBytes, ctx.inputCount()); rc != 0)
        return rc;
    for (uint32_t k = 0; k < kConstants; ++k) {
        // Reloaded on every pass, since the previous relocate worked on the record and an old copy
        // would undo its changes.
        p = load<EltbnParams>(ctx.params());
        // Replaces the stored channel count, and has to reach the record before this same
        // descriptor is relocated. Constant 1, for instance, sits at 256 + 64 = 320.
        p.constants[k].c = p.inputs[0].c;
        store(ctx.params(), p);
        if (int32_t rc = ctx.relocate(offsetof(EltbnParams, constants) + kBlobBytes * k); rc != 0)
            return rc;
    }
    return 0;
}

} // namespace

namespace vez::layers {
extern const LayerType kEltbnLayer{.type = 2800,
                                   .storedBytes = sizeof(EltbnStored),
                                   .minInputs = 2,
                                   .maxInputs = kMaxInputs,
                                   .convert = NT_CNN_ELTBN_ConvertParameter,
                                   .shape = NT_CNN_ELTBN_OutShape,
                                   .workSize = NT_CNN_ELTBN_GetPlatMemSize,
                                   .bind = bind};
}
