// NMS (2500): non-maximum suppression over the boxes of one or three inputs.
#include "layer_kit.h"

using namespace vez::layers;

namespace {

// Prepares the parameter record of a suppression layer that merges the boxes of its inputs into
// one output. Conversion copies three words into the record, binding fills in the inputs and their
// count, and the shape step then sizes the output from them. The work size is read from that
// output, so it is meaningful only after the shape step. Every step works on a copy of the record
// and writes it back if it changes it.
struct NmsStored {
    uint32_t words[3];
};
static_assert(sizeof(NmsStored) == 12);

struct NmsParams {
    BlobRecord inputs[8];
    uint32_t words[3];
    uint32_t inputCount; // 1 or 3
    BlobRecord output;
};
static_assert(sizeof(NmsParams) == 592);
static_assert(offsetof(NmsParams, words) == 512 && offsetof(NmsParams, inputCount) == 524);
static_assert(offsetof(NmsParams, output) == 528);
// A type without a table row would make this dereference a null pointer in a constant expression,
// which stops the build.
static_assert(findRecordRule(2500)->recordBytes == sizeof(NmsParams));
static_assert(findRecordRule(2500)->outputAt == offsetof(NmsParams, output));

bool countOk(uint32_t count)
{
    return count == 1 || count == 3;
}

} // namespace

extern "C" int32_t NT_CNN_NMS_ConvertParameter(const void* s, void* r)
{
    if (s == nullptr || r == nullptr)
        return NT_CNN_ERR_NULL;
    auto p = load<NmsParams>(r);
    // The three words are passed on unchecked. The rest of the record, including inputs that are
    // already bound, keeps its contents.
    std::memcpy(p.words, load<NmsStored>(s).words, sizeof p.words);
    store(r, p);
    return 0;
}

extern "C" int32_t NT_CNN_NMS_OutShape(void* r)
{
    if (r == nullptr)
        return NT_CNN_ERR_NULL;
    auto p = load<NmsParams>(r);
    // Checked before the loop, because the count is used as an index limit for the eight input
    // descriptors.
    if (!countOk(p.inputCount))
        return NT_CNN_ERR_INPUT_COUNT;
    uint32_t n = 0;
    // Every box of every input may survive, so the counts add up: inputs with n of 100, 50 and 25
    // give an output n of 175. The other dimensions come from input 0.
    for (uint32_t k = 0; k < p.inputCount; ++k)
        n += p.inputs[k].n;
    const BlobRecord& first = p.inputs[0];
    p.output.dense(n, first.c, first.h, first.w);
    p.output.format(6, 0);
    store(r, p);
    return 0;
}

extern "C" int32_t NT_CNN_NMS_GetPlatMemSize(void* r, uint32_t* bytes)
{
    if (r == nullptr || bytes == nullptr)
        return NT_CNN_ERR_NULL;
    *bytes = align32(load<NmsParams>(r).output.strideSize());
    return 0;
}

// Only a null record is an error; the record is neither read nor changed.
extern "C" int32_t NT_CNN_NMS_init(void* r)
{
    return r == nullptr ? NT_CNN_ERR_NULL : 0;
}

namespace {

int32_t bind(BindContext& ctx)
{
    // The entry below gives a range of 1 to 3 inputs, which includes 2; this check excludes it.
    if (!countOk(ctx.inputCount()))
        return NT_CNN_ERR_INPUT_COUNT;
    return bindAllInputs(ctx, offsetof(NmsParams, inputCount), offsetof(NmsParams, inputs), kBlobBytes);
}

} // namespace

namespace vez::layers {
extern const LayerType kNmsLayer{.type = 2500,
                                 .storedBytes = sizeof(NmsStored),
                                 .minInputs = 1,
                                 .maxInputs = 3,
                                 .convert = NT_CNN_NMS_ConvertParameter,
                                 .shape = NT_CNN_NMS_OutShape,
                                 .workSize = NT_CNN_NMS_GetPlatMemSize,
                                 .bind = bind};
}
