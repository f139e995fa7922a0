// NORMALIZE (1300): normalisation with 8- or 16-bit precision words.
#include "layer_kit.h"

using namespace vez::layers;

namespace {

// Prepares the record of a normalisation layer with one input and one output. The stored block is
// copied unchanged to the start of the record, and the output descriptor is derived from the
// input's. Binding must supply the input before the shape step, and the shape step must run before
// the work size is asked for.
struct NormalizeStored {
    uint32_t pass[2];
    uint32_t precision[2]; // each 8 or 16
};
static_assert(sizeof(NormalizeStored) == 16);
static_assert(offsetof(NormalizeStored, precision) == 8);

// The stored block takes bytes 0 to 15, so the input starts at 16 and the output at 80.
struct NormalizeParams {
    NormalizeStored stored;
    BlobRecord input;
    BlobRecord output;
    uint32_t reserved[4];
};
static_assert(sizeof(NormalizeParams) == 160);
static_assert(offsetof(NormalizeParams, input) == 16 && offsetof(NormalizeParams, output) == 80);
static_assert(findRecordRule(1300)->recordBytes == sizeof(NormalizeParams));
static_assert(findRecordRule(1300)->outputAt == offsetof(NormalizeParams, output));

} // namespace

extern "C" int32_t NT_CNN_NORMALIZE_ConvertParameter(const void* s, void* r)
{
    if (s == nullptr || r == nullptr)
        return NT_CNN_ERR_NULL;
    auto p = load<NormalizeParams>(r);
    p.stored = load<NormalizeStored>(s);
    // Written back before the precision test, so the record holds the new words even if the call
    // fails.
    store(r, p);
    for (uint32_t precision : p.stored.precision) {
        // Both words must pass: 8 and 16 together are accepted, 8 and 12 are not.
        if (precision != 8 && precision != 16)
            return NT_CNN_ERR_RANGE;
    }
    return 0;
}

extern "C" int32_t NT_CNN_NORMALIZE_OutShape(void* r)
{
    if (r == nullptr)
        return NT_CNN_ERR_NULL;
    auto p = load<NormalizeParams>(r);
    // An input of another data type returns before the store, so the output descriptor in the
    // record stays as it was.
    if (p.input.dataType != 0 && p.input.dataType != 2)
        return NT_CNN_ERR_RANGE;
    keepShape(p.input, p.output);
    store(r, p);
    return 0;
}

// Reads the output strides without testing them; they are those left by the last successful shape
// step.
extern "C" int32_t NT_CNN_NORMALIZE_GetPlatMemSize(void* r, uint32_t* bytes)
{
    if (r == nullptr || bytes == nullptr)
        return NT_CNN_ERR_NULL;
    *bytes = align32(load<NormalizeParams>(r).output.strideSize());
    return 0;
}

namespace {

int32_t bind(BindContext& ctx)
{
    return ctx.bindInput(0, offsetof(NormalizeParams, input));
}

} // namespace

namespace vez::layers {
extern const LayerType kNormalizeLayer{.type = 1300,
                                       .storedBytes = sizeof(NormalizeStored),
                                       .minInputs = 1,
                                       .maxInputs = 1,
                                       .convert = NT_CNN_NORMALIZE_ConvertParameter,
                                       .shape = NT_CNN_NORMALIZE_OutShape,
                                       .workSize = NT_CNN_NORMALIZE_GetPlatMemSize,
                                       .bind = bind};
}
