// POOL (100): max or average pooling with ceil rounding; a second consumer reads the input-sized
// output slot.
#include <algorithm>

#include "layer_kit.h"

using namespace vez::layers;

namespace {

// Prepares the record of a pooling layer with up to two output slots. Conversion copies the window
// settings, binding sets the number of slots from the consumers and attaches the input, and the
// shape step fills in that many slots. The work size adds up the slots. The order matters: with a
// slot count of 0 the shape step would describe no output at all.
constexpr uint32_t kSlots = 2;

struct PoolStored {
    uint32_t method; // 0 max pooling, any other value average pooling
    int32_t kernelW, kernelH, strideW, strideH, padW, padH;
    uint32_t pass28;
    uint32_t unused32[2];
    uint32_t passWords[4];
    uint32_t global; // 1 pools the whole input
};
static_assert(sizeof(PoolStored) == 60);
static_assert(offsetof(PoolStored, kernelW) == 4 && offsetof(PoolStored, padH) == 24);
static_assert(offsetof(PoolStored, pass28) == 28 && offsetof(PoolStored, passWords) == 40);
static_assert(offsetof(PoolStored, global) == 56);

// The fields are not in the stored order: method moves behind the pass words, and the two unused
// stored words are dropped. Conversion therefore copies field by field.
struct PoolParams {
    int32_t kernelW, kernelH, strideW, strideH, padW, padH;
    uint32_t pass28;
    uint32_t passWords[4];
    uint32_t method;
    BlobRecord input;
    BlobRecord slots[kSlots]; // slot 1: the input's height and width, for a second consumer
    uint32_t unused240[96];
    uint32_t outputCount; // 0, 1 or 2, set at binding
    uint32_t global;
    uint32_t reserved[3];
};
static_assert(sizeof(PoolParams) == 644);
static_assert(offsetof(PoolParams, pass28) == 24 && offsetof(PoolParams, passWords) == 28);
static_assert(offsetof(PoolParams, method) == 44 && offsetof(PoolParams, input) == 48);
static_assert(offsetof(PoolParams, slots) == 112 && offsetof(PoolParams, slots[1]) == 176);
static_assert(offsetof(PoolParams, outputCount) == 624 && offsetof(PoolParams, global) == 628);
static_assert(findRecordRule(100)->recordBytes == sizeof(PoolParams));
static_assert(findRecordRule(100)->outputAt == offsetof(PoolParams, slots));
static_assert(findRecordRule(100)->slots == kSlots);

// ceil(num / den) for den >= 1.
int64_t ceilDiv(int64_t num, int64_t den)
{
    // Division in C++ truncates toward zero, which for a negative quotient is already the ceiling.
    // So 5 / 2 gives 3 and -5 / 2 gives -2.
    return num >= 0 ? (num + den - 1) / den : -((-num) / den);
}

int32_t shape(PoolParams& p)
{
    const BlobRecord& input = p.input;
    // Kernel and stride equal to the input make the quotient 0 and the output 1 by 1. The new
    // values stay in the record, replacing the converted ones, and are derived again on each call
    // because the global flag remains set.
    if (p.global == 1) {
        p.kernelW = static_cast<int32_t>(input.w), p.kernelH = static_cast<int32_t>(input.h);
        p.strideW = static_cast<int32_t>(input.w), p.strideH = static_cast<int32_t>(input.h);
        p.padW = 0, p.padH = 0;
    }
    const int64_t kw = p.kernelW, kh = p.kernelH, sw = p.strideW, sh = p.strideH, pw = p.padW, ph = p.padH;
    const int64_t h = input.h, w = input.w;
    // Runs after the global case, so an input with a zero height or width is caught here too,
    // before the stride is used as a divisor.
    if (sw < 1 || sh < 1)
        return NT_CNN_ERR_RANGE;
    // Ceil rounding keeps a last window that is only partly filled: 6 rows, kernel 3, stride 2 and
    // no pad give a quotient of 2 and 3 output rows.
    const int64_t qh = ceilDiv(h + 2 * ph - kh, sh), qw = ceilDiv(w + 2 * pw - kw, sw);
    int64_t oh = qh + 1, ow = qw + 1;
    if (ph != 0 || pw != 0) {
        // The last window starts at stride times quotient. If that is at or beyond the input plus
        // its leading pad, the window would see only padding and is dropped. With 5 rows, pad 1,
        // kernel 2 and stride 2 the quotient is 3; 5 + 1 <= 6 holds, so the output has 3 rows, not
        // 4. Padding on either axis turns on the test for both.
        if (h + ph <= sh * qh)
            oh = qh;
        if (w + pw <= sw * qw)
            ow = qw;
    }
    // A kernel much larger than the padded input ends here: 2 rows, kernel 7 and stride 2 give a
    // quotient of -2 and an output of -1.
    if (oh < 1 || ow < 1 || oh > UINT32_MAX || ow > UINT32_MAX)
        return NT_CNN_ERR_RANGE;
    // Rows and columns the pooled grid covers beyond the input; none when it covers less.
    const uint32_t padRows = static_cast<uint32_t>(std::max<int64_t>(0, sh * oh - h));
    // With 5 columns, stride 2 and 3 output columns the grid covers 6, so the value is 1.
    const uint32_t padCols = static_cast<uint32_t>(std::max<int64_t>(0, sw * ow - w));
    for (uint32_t k = 0; k < p.outputCount && k < kSlots; ++k) {
        BlobRecord& slot = p.slots[k];
        const uint32_t sh2 = k == 0 ? static_cast<uint32_t>(oh) : input.h;
        const uint32_t sw2 = k == 0 ? static_cast<uint32_t>(ow) : input.w;
        slot.shape(input.n, input.c, sh2, sw2);
        // n, height and width are packed, while sc is carried over from the input.
        slot.strides(input.n, input.sc, sh2, sw2);
        slot.format(input.dataType, input.layout);
        slot.padRows = padRows;
        slot.padCols = padCols;
    }
    return 0;
}

} // namespace

extern "C" int32_t NT_CNN_POOL_ConvertParameter(const void* s, void* r)
{
    if (s == nullptr || r == nullptr)
        return NT_CNN_ERR_NULL;
    const auto st = load<PoolStored>(s);
    auto p = load<PoolParams>(r);
    p.kernelW = st.kernelW, p.kernelH = st.kernelH, p.strideW = st.strideW, p.strideH = st.strideH;
    p.padW = st.padW, p.padH = st.padH;
    p.pass28 = st.pass28;
    std::memcpy(p.passWords, st.passWords, sizeof p.passWords);
    p.method = st.method;
    p.global = st.global;
    store(r, p);
    return 0;
}

extern "C" int32_t NT_CNN_POOL_OutShape(void* r)
{
    if (r == nullptr)
        return NT_CNN_ERR_NULL;
    auto p = load<PoolParams>(r);
    const int32_t rc = shape(p);
    // Stored on failure as well, so the window values set for global pooling are kept even then.
    store(r, p);
    return rc;
}

extern "C" int32_t NT_CNN_POOL_GetPlatMemSize(void* r, uint32_t* bytes)
{
    if (r == nullptr || bytes == nullptr)
        return NT_CNN_ERR_NULL;
    const auto p = load<PoolParams>(r);
    uint32_t total = 0;
    // Limited to the two slots that exist; a count of 0 is treated as 1.
    const uint32_t count = std::min<uint32_t>(p.outputCount == 0 ? 1 : p.outputCount, kSlots);
    for (uint32_t k = 0; k < count; ++k)
        total += align32(p.slots[k].strideSize());
    *bytes = total;
    return 0;
}

namespace {

int32_t bind(BindContext& ctx)
{
    // One slot per consumer, up to two; a layer without consumers still gets one, so that its
    // shape and work size are defined.
    const uint32_t consumers = ctx.consumerCount();
    auto p = load<PoolParams>(ctx.params());
    // Two consumers give two slots; 0, or 3 and more, give one.
    p.outputCount = consumers >= 1 && consumers <= kSlots ? consumers : 1;
    // The copy goes back before the input is bound. Stored afterwards, it would overwrite the new
    // input descriptor with the old one.
    store(ctx.params(), p);
    return ctx.bindInput(0, offsetof(PoolParams, input));
}

} // namespace

namespace vez::layers {
extern const LayerType kPoolLayer{.type = 100,
                                  .storedBytes = sizeof(PoolStored),
                                  .minInputs = 1,
                                  .maxInputs = 1,
                                  .convert = NT_CNN_POOL_ConvertParameter,
                                  .shape = NT_CNN_POOL_OutShape,
                                  .workSize = NT_CNN_POOL_GetPlatMemSize,
                                  .bind = bind};
}
