// SLICE (1600): splits its input along channels at up to 31 points into up to 32 outputs.
#include "layer_kit.h"

using namespace vez::layers;

namespace {
constexpr uint32_t kInput = 140, kSlot0 = 204, kMaxSlices = 32;
// The stored points, kept after the run-time words so that the shape step (which turns the
// points at 8 into slice sizes) gives the same result however often it runs.
constexpr uint32_t kStoredPoints = 2384;
static_assert(kStoredPoints + 4 * (kMaxSlices - 1) <= 2516, "stored points inside the record");
static_assert(findRecordRule(1600)->outputAt == kSlot0, "output descriptor where consumers look for it");
} // namespace

extern "C" int32_t NT_CNN_SLICE_ConvertParameter(const void* s, void* r)
{
    if (s == nullptr || r == nullptr)
        return NT_CNN_ERR_NULL;
    const uint32_t points = rd(s, 4);
    if (points >= kMaxSlices)
        return NT_CNN_ERR_RANGE;
    wr(r, 0, rd(s, 0));
    wr(r, 4, points + 1);
    copy(r, 8, s, 8, 4 * points);
    copy(r, kStoredPoints, s, 8, 4 * points);
    wr(r, 2252, rd(s, 136));
    copy(r, 2256, s, 140, 4 * (points + 1));
    return 0;
}

extern "C" int32_t NT_CNN_SLICE_OutShape(void* r)
{
    if (r == nullptr)
        return NT_CNN_ERR_NULL;
    if (rd(r, 0) != 0)
        return NT_CNN_ERR_AXIS;
    const uint32_t slices = rd(r, 4);
    if (slices < 1 || slices > kMaxSlices)
        return NT_CNN_ERR_RANGE;
    const Blob input = blob(r, kInput);
    // Points rise strictly inside the channels, so that every slice has channels.
    uint32_t previous = 0;
    for (uint32_t k = 0; k + 1 < slices; ++k) {
        const uint32_t point = rd(r, kStoredPoints + 4 * k);
        if (point <= previous || point >= input.c())
            return NT_CNN_ERR_RANGE;
        wr(r, 8 + 4 * k, point - previous);
        previous = point;
    }
    wr(r, 8 + 4 * (slices - 1), input.c() - previous);
    for (uint32_t k = 0; k < slices; ++k) {
        const Blob slot = blob(r, kSlot0 + 64 * k);
        slot.dense(input.n(), rd(r, 8 + 4 * k), input.h(), input.w());
        slot.format(input.dataType(), input.layout());
        wr(slot.p, 40, 0);
    }
    return 0;
}

extern "C" int32_t NT_CNN_SLICE_GetPlatMemSize(void* r, uint32_t* bytes)
{
    if (r == nullptr || bytes == nullptr)
        return NT_CNN_ERR_NULL;
    uint32_t total = 0;
    for (uint32_t k = 0; k < rd(r, 4) && k < kMaxSlices; ++k)
        total += align32(blob(r, kSlot0 + 64 * k).strideSize());
    *bytes = total;
    return 0;
}

namespace {

int32_t bind(BindContext& ctx)
{
    return ctx.bindInput(0, kInput);
}

} // namespace

namespace vez::layers {
extern const LayerType kSliceLayer{
    1600, 268, 0, 0, NT_CNN_SLICE_ConvertParameter, NT_CNN_SLICE_OutShape, NT_CNN_SLICE_GetPlatMemSize, bind};
}
