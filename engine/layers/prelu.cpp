// PRELU (3100): parametric ReLU with per-channel slopes, within the DSP's local-memory limits.
#include "layer_kit.h"

using namespace vez::layers;

namespace {

// Five words passed to the firmware; the first three must leave a window: c + a - b >= 0.
struct PreluWindow {
    // With a = 2 and b = 5, a c of 3 gives 0 and is accepted, while 2 gives -1 and is refused.
    int32_t a, b, c;
    uint32_t words[2];
    // Starting the sum with a 64-bit value keeps the whole calculation in 64 bits, so large 32-bit
    // values cannot overflow.
    bool ok() const { return static_cast<int64_t>(c) + a - b >= 0; }
};
static_assert(sizeof(PreluWindow) == 20);

// Only the slopes offset and the window are taken over; the unused words are skipped.
struct PreluStored {
    uint32_t unused0[10];
    uint32_t slopes; // offset of the slopes in the data region
    uint32_t unused44[5];
    PreluWindow window;
};
static_assert(sizeof(PreluStored) == 84);
static_assert(offsetof(PreluStored, slopes) == 40 && offsetof(PreluStored, window) == 64);

struct PreluParams {
    BlobRecord input;
    BlobRecord output;
    // Holds the stored offset after conversion and is relocated during binding, so conversion has
    // to come first.
    AddressRecord slopes; // relocated
    uint32_t channels;    // the input's
    PreluWindow window;
    uint32_t reserved[9];
};
static_assert(sizeof(PreluParams) == 196);
static_assert(offsetof(PreluParams, output) == 64 && offsetof(PreluParams, slopes) == 128);
static_assert(offsetof(PreluParams, channels) == 136 && offsetof(PreluParams, window) == 140);
static_assert(findRecordRule(3100)->recordBytes == sizeof(PreluParams));
static_assert(findRecordRule(3100)->outputAt == offsetof(PreluParams, output));

int32_t shape(PreluParams& p)
{
    // Repeated here because conversion stores a bad window along with its error.
    if (!p.window.ok())
        return NT_CNN_ERR_RANGE;
    const BlobRecord& input = p.input;
    // A zero dimension or stride would pass the upper limits below, so it is refused separately.
    if (input.n < 1 || input.c < 1 || input.h < 1 || input.w < 1 || input.sc < 1 || input.sh < 1 || input.sw < 1)
        return NT_CNN_ERR_PRELU_LIMIT;
    // Widened before multiplying: 65536 times 65536 would wrap to 0 in 32 bits and slip under the
    // limits.
    const uint64_t cw = static_cast<uint64_t>(input.c) * input.w;
    const uint64_t strideCw = static_cast<uint64_t>(input.sc) * input.sw;
    // The third limit matters for small w. With w = 1 and sc equal to c, a c of 65536 gives
    // exactly 131072 and passes; 65537 fails although both products are within 110592.
    if (cw > 110592 || strideCw > 110592 || cw + input.sc > 131072)
        return NT_CNN_ERR_PRELU_LIMIT;
    // Reported as a range error, but only once the size limits have passed; an input that breaks
    // both gets the limit error.
    if (input.dataType != 0 || input.layout != 1)
        return NT_CNN_ERR_RANGE;
    keepShape(input, p.output);
    return 0;
}

} // namespace

extern "C" int32_t NT_CNN_PRELU_ConvertParameter(const void* s, void* r)
{
    if (s == nullptr || r == nullptr)
        return NT_CNN_ERR_NULL;
    const auto st = load<PreluStored>(s);
    auto p = load<PreluParams>(r);
    // The second word starts at 0 until binding relocates the pair.
    p.slopes = {st.slopes, 0};
    p.window = st.window;
    store(r, p);
    return st.window.ok() ? 0 : NT_CNN_ERR_RANGE;
}

extern "C" int32_t NT_CNN_PRELU_OutShape(void* r)
{
    if (r == nullptr)
        return NT_CNN_ERR_NULL;
    auto p = load<PreluParams>(r);
    const int32_t rc = shape(p);
    store(r, p);
    return rc;
}

extern "C" int32_t NT_CNN_PRELU_GetPlatMemSize(void* r, uint32_t* bytes)
{
    if (r == nullptr || bytes == nullptr)
        return NT_CNN_ERR_NULL;
    *bytes = align32(load<PreluParams>(r).output.strideSize());
    return 0;
}

namespace {

int32_t bind(BindContext& ctx)
{
    if (int32_t rc = ctx.bindInput(0, offsetof(PreluParams, input)); rc != 0)
        return rc;
    // Loaded only after the input is bound, since the channel count is read from that descriptor.
    auto p = load<PreluParams>(ctx.params());
    p.channels = p.input.c;
    // Has to happen before the relocation. Storing this copy afterwards would put the plain offset
    // back in place of the relocated slopes.
    store(ctx.params(), p);
    return ctx.relocatePair(offsetof(PreluParams, slopes));
}

} // namespace

namespace vez::layers {
extern const LayerType kPreluLayer{.type = 3100,
                                   .storedBytes = sizeof(PreluStored),
                                   .minInputs = 1,
                                   .maxInputs = 1,
                                   .convert = NT_CNN_PRELU_ConvertParameter,
                                   .shape = NT_CNN_PRELU_OutShape,
                                   .workSize = NT_CNN_PRELU_GetPlatMemSize,
                                   .bind = bind};
}
