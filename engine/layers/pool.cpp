// POOL (100): max or average pooling with ceil rounding; a second consumer reads the input-sized
// output slot.
#include <algorithm>

#include "layer_kit.h"

using namespace vez::layers;

namespace {

constexpr uint32_t kInput = 48, kSlot0 = 112, kOutputCount = 624, kGlobal = 628;
static_assert(findRecordRule(100)->outputAt == kSlot0, "output descriptor where consumers look for it");

// ceil(num / den) for den >= 1.
int64_t ceilDiv(int64_t num, int64_t den)
{
    return num >= 0 ? (num + den - 1) / den : -((-num) / den);
}

uint32_t outputCount(void* r)
{
    const uint32_t count = rd(r, kOutputCount);
    return count == 0 ? 1 : count;
}

} // namespace

extern "C" int32_t NT_CNN_POOL_ConvertParameter(const void* s, void* r)
{
    if (s == nullptr || r == nullptr)
        return NT_CNN_ERR_NULL;
    copy(r, 0, s, 4, 24); // kernel w, h; stride w, h; pad w, h
    wr(r, 24, rd(s, 28));
    copy(r, 28, s, 40, 16);
    wr(r, 44, rd(s, 0));
    wr(r, kGlobal, rd(s, 56));
    return 0;
}

extern "C" int32_t NT_CNN_POOL_OutShape(void* r)
{
    if (r == nullptr)
        return NT_CNN_ERR_NULL;
    const Blob input = blob(r, kInput);
    if (rd(r, kGlobal) == 1) {
        wr(r, 0, input.w()), wr(r, 4, input.h());
        wr(r, 8, input.w()), wr(r, 12, input.h());
        wr(r, 16, 0), wr(r, 20, 0);
    }
    const int64_t kw = rdi(r, 0), kh = rdi(r, 4), sw = rdi(r, 8), sh = rdi(r, 12), pw = rdi(r, 16), ph = rdi(r, 20);
    const int64_t h = input.h(), w = input.w();
    if (sw < 1 || sh < 1)
        return NT_CNN_ERR_RANGE;
    const int64_t qh = ceilDiv(h + 2 * ph - kh, sh), qw = ceilDiv(w + 2 * pw - kw, sw);
    int64_t oh = qh + 1, ow = qw + 1;
    if (ph != 0 || pw != 0) {
        if (h + ph <= sh * qh)
            oh = qh;
        if (w + pw <= sw * qw)
            ow = qw;
    }
    if (oh < 1 || ow < 1 || oh > UINT32_MAX || ow > UINT32_MAX)
        return NT_CNN_ERR_RANGE;
    // Rows and columns the pooled grid covers beyond the input; none when it covers less.
    const uint32_t padRows = static_cast<uint32_t>(std::max<int64_t>(0, sh * oh - h));
    const uint32_t padCols = static_cast<uint32_t>(std::max<int64_t>(0, sw * ow - w));
    const uint32_t count = rd(r, kOutputCount);
    for (uint32_t k = 0; k < count && k < 2; ++k) {
        const Blob slot = blob(r, kSlot0 + 64 * k);
        const uint32_t sh2 = k == 0 ? static_cast<uint32_t>(oh) : input.h();
        const uint32_t sw2 = k == 0 ? static_cast<uint32_t>(ow) : input.w();
        slot.shape(input.n(), input.c(), sh2, sw2);
        slot.strides(input.n(), input.sc(), sh2, sw2);
        slot.format(input.dataType(), input.layout());
        wr(slot.p, 48, padRows);
        wr(slot.p, 52, padCols);
    }
    return 0;
}

extern "C" int32_t NT_CNN_POOL_GetPlatMemSize(void* r, uint32_t* bytes)
{
    if (r == nullptr || bytes == nullptr)
        return NT_CNN_ERR_NULL;
    uint32_t total = 0;
    const uint32_t count = std::min<uint32_t>(outputCount(r), 2);
    for (uint32_t k = 0; k < count; ++k)
        total += align32(blob(r, kSlot0 + 64 * k).strideSize());
    *bytes = total;
    return 0;
}

namespace {

int32_t bind(BindContext& ctx)
{
    // One slot per consumer, up to two; a layer without consumers still gets one, so that its
    // shape and work size are defined.
    const uint32_t consumers = rd(ctx.storedHeader(), 144);
    wr(ctx.params(), kOutputCount, consumers >= 1 && consumers <= 2 ? consumers : 1);
    return ctx.bindInput(0, kInput);
}

} // namespace

namespace vez::layers {
extern const LayerType kPoolLayer{
    100, 60, 1, 1, NT_CNN_POOL_ConvertParameter, NT_CNN_POOL_OutShape, NT_CNN_POOL_GetPlatMemSize, bind};
}
