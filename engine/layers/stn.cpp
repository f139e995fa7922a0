// STN (3000): spatial transformer sampling input 0 on the grid of input 1, within the DSP's
// local-memory limits.
#include "layer_kit.h"

using namespace vez::layers;

namespace {

// Sixteen bytes copied as one block into StnParams::stored; only outW and outH are read again, by
// the shape step.
struct StnStored {
    uint32_t outW, outH;
    uint32_t passA, passB;
};
static_assert(sizeof(StnStored) == 16);

// The output lies between the two inputs, so bind places input and grid with separate calls.
struct StnParams {
    BlobRecord input;
    BlobRecord output;
    BlobRecord grid;
    StnStored stored;
    uint32_t reserved[3];
};
static_assert(sizeof(StnParams) == 220);
static_assert(offsetof(StnParams, output) == 64 && offsetof(StnParams, grid) == 128);
static_assert(offsetof(StnParams, stored) == 192 && offsetof(StnParams, stored.outH) == 196);
static_assert(findRecordRule(3000)->recordBytes == sizeof(StnParams));
static_assert(findRecordRule(3000)->outputAt == offsetof(StnParams, output));

} // namespace

extern "C" int32_t NT_CNN_STN_ConvertParameter(const void* s, void* r)
{
    if (s == nullptr || r == nullptr)
        return NT_CNN_ERR_NULL;
    auto p = load<StnParams>(r);
    p.stored = load<StnStored>(s);
    store(r, p);
    return 0;
}

// Checks input 0 and the requested size against the limits, then takes n and c from the input and
// rows and columns from the stored words. The grid blob is not examined. A refusal leaves the
// record unwritten.
extern "C" int32_t NT_CNN_STN_OutShape(void* r)
{
    if (r == nullptr)
        return NT_CNN_ERR_NULL;
    auto p = load<StnParams>(r);
    const BlobRecord& input = p.input;
    // Widened to 64 bits so that the limit products do not wrap for up to 8 channels; larger
    // counts are refused by their own test.
    const uint64_t outW = p.stored.outW, outH = p.stored.outH;
    const uint64_t n = input.n, c = input.c, h = input.h, w = input.w;
    if (input.layout != 1 || input.dataType != 0 || n < 1 || c < 1 || h < 1 || w < 1 || outH < 1 || outW < 1)
        return NT_CNN_ERR_RANGE;
    // Output width rounded up to a multiple of 64, plus 4: a width of 100 gives 132.
    const uint64_t a = (outW + 63) / 64 * 64 + 4;
    // For output width 100 and 3 channels, c * a is 396, and at most 279 rows fit, since 396 * 279
    // + 64 is 110548. With 8 channels the width cannot pass 64, because 65 already gives 8 * 132 =
    // 1056.
    if (w > 960 || outW >= 1024 || ((w + 63) / 64 * 64 + 4) * c * h + 64 > 110592 || a * c * outH + 64 > 110592 ||
        c > 8 || c * a >= 1024)
        return NT_CNN_ERR_RANGE;
    p.output.dense(input.n, input.c, static_cast<uint32_t>(outH), static_cast<uint32_t>(outW));
    // The output is marked layout 0, although the input had to be layout 1.
    p.output.format(input.dataType, 0);
    store(r, p);
    return 0;
}

// Valid only after a successful shape step, which sets the strides measured here.
extern "C" int32_t NT_CNN_STN_GetPlatMemSize(void* r, uint32_t* bytes)
{
    if (r == nullptr || bytes == nullptr)
        return NT_CNN_ERR_NULL;
    *bytes = align32(load<StnParams>(r).output.strideSize());
    return 0;
}

namespace {

// Input 0 is the map and input 1 the grid; if the first fails, the second is not attempted.
int32_t bind(BindContext& ctx)
{
    if (int32_t rc = ctx.bindInput(0, offsetof(StnParams, input)); rc != 0)
        return rc;
    return ctx.bindInput(1, offsetof(StnParams, grid));
}

} // namespace

namespace vez::layers {
extern const LayerType kStnLayer{.type = 3000,
                                 .storedBytes = sizeof(StnStored),
                                 .minInputs = 2,
                                 .maxInputs = 2,
                                 .convert = NT_CNN_STN_ConvertParameter,
                                 .shape = NT_CNN_STN_OutShape,
                                 .workSize = NT_CNN_STN_GetPlatMemSize,
                                 .bind = bind};
}
