// SLICE (1600): splits its input along channels at up to 31 points into up to 32 outputs.
#include <algorithm>

#include "layer_kit.h"

using namespace vez::layers;

namespace {

// Sizes the arrays of both the stored and the run-time record, so changing it moves nearly every
// offset asserted below.
constexpr uint32_t kMaxSlices = 32;

// point and perSlice have room for 32 entries each, but only the first points entries of one and
// points + 1 of the other are read.
struct SliceStored {
    uint32_t axis;
    uint32_t points; // slice points; one slice more than points
    uint32_t point[kMaxSlices];
    uint32_t pass;
    uint32_t perSlice[kMaxSlices];
};
static_assert(sizeof(SliceStored) == 268);
static_assert(offsetof(SliceStored, point) == 8 && offsetof(SliceStored, pass) == 136);
static_assert(offsetof(SliceStored, perSlice) == 140);

// storedPoints needs one entry fewer than the other arrays, since 32 slices have 31 points between
// them. The output slots lie side by side from 204, one blob for each possible slice.
struct SliceParams {
    uint32_t axis;
    uint32_t slices;
    uint32_t sizes[kMaxSlices]; // the stored points, turned into slice sizes by the shape step
    uint32_t unused136;
    BlobRecord input;
    BlobRecord slots[kMaxSlices];
    uint32_t pass;
    uint32_t perSlice[kMaxSlices];
    // The stored points, kept after the run-time words so that the shape step gives the same
    // result however often it runs.
    uint32_t storedPoints[kMaxSlices - 1];
    uint32_t reserved[2];
};
static_assert(sizeof(SliceParams) == 2516);
static_assert(offsetof(SliceParams, sizes) == 8 && offsetof(SliceParams, input) == 140);
static_assert(offsetof(SliceParams, slots) == 204 && offsetof(SliceParams, pass) == 2252);
static_assert(offsetof(SliceParams, perSlice) == 2256 && offsetof(SliceParams, storedPoints) == 2384);
static_assert(findRecordRule(1600)->recordBytes == sizeof(SliceParams));
static_assert(findRecordRule(1600)->outputAt == offsetof(SliceParams, slots));
static_assert(findRecordRule(1600)->slots == kMaxSlices);

// Turns points into sizes by taking the distance from the point before. With 10 channels and
// points 3 and 7, the loop gives 3 and 4, and the last slice takes the remaining 3.
int32_t shape(SliceParams& p)
{
    if (p.axis != 0)
        return NT_CNN_ERR_AXIS;
    const uint32_t slices = p.slices;
    // Must come before the loops: it keeps their indexes inside the 32-entry arrays and keeps
    // slices - 1 from wrapping at zero.
    if (slices < 1 || slices > kMaxSlices)
        return NT_CNN_ERR_RANGE;
    const BlobRecord& input = p.input;
    // Points rise strictly inside the channels, so that every slice has channels.
    uint32_t previous = 0;
    for (uint32_t k = 0; k + 1 < slices; ++k) {
        const uint32_t point = p.storedPoints[k];
        // The strict comparisons also keep both subtractions from wrapping. A repeated point, such
        // as 3 after 3, is refused.
        if (point <= previous || point >= input.c)
            return NT_CNN_ERR_RANGE;
        p.sizes[k] = point - previous;
        previous = point;
    }
    // With a single slice the loop above does not run, and this gives it all the input's channels.
    p.sizes[slices - 1] = input.c - previous;
    for (uint32_t k = 0; k < slices; ++k) {
        BlobRecord& slot = p.slots[k];
        slot.dense(input.n, p.sizes[k], input.h, input.w);
        slot.format(input.dataType, input.layout);
        // Clears the address in each slot in use; slots from slices upward are not touched.
        slot.phys = 0;
    }
    return 0;
}

} // namespace

extern "C" int32_t NT_CNN_SLICE_ConvertParameter(const void* s, void* r)
{
    if (s == nullptr || r == nullptr)
        return NT_CNN_ERR_NULL;
    const auto st = load<SliceStored>(s);
    // Tested before adding one, so a huge count cannot wrap. At the limit, 31 points fill
    // storedPoints exactly and 32 entries fill perSlice.
    if (st.points >= kMaxSlices)
        return NT_CNN_ERR_RANGE;
    auto p = load<SliceParams>(r);
    p.axis = st.axis;
    p.slices = st.points + 1;
    // The shape step overwrites this copy with sizes and reads only the one in storedPoints.
    std::copy_n(st.point, st.points, p.sizes);
    std::copy_n(st.point, st.points, p.storedPoints);
    p.pass = st.pass;
    std::copy_n(st.perSlice, st.points + 1, p.perSlice);
    store(r, p);
    return 0;
}

// Stores the record on failure too. With 10 channels and points 3 and 12, sizes[0] becomes 3
// before the second point is refused; a later run starts again from storedPoints.
extern "C" int32_t NT_CNN_SLICE_OutShape(void* r)
{
    if (r == nullptr)
        return NT_CNN_ERR_NULL;
    auto p = load<SliceParams>(r);
    const int32_t rc = shape(p);
    store(r, p);
    return rc;
}

// Aligns each slot's size on its own before adding, so the total can exceed the aligned size of
// all slices together.
extern "C" int32_t NT_CNN_SLICE_GetPlatMemSize(void* r, uint32_t* bytes)
{
    if (r == nullptr || bytes == nullptr)
        return NT_CNN_ERR_NULL;
    const auto p = load<SliceParams>(r);
    uint32_t total = 0;
    // slices is not validated in this method, so the second test keeps the loop inside slots.
    for (uint32_t k = 0; k < p.slices && k < kMaxSlices; ++k)
        total += align32(p.slots[k].strideSize());
    *bytes = total;
    return 0;
}

namespace {

int32_t bind(BindContext& ctx)
{
    return ctx.bindInput(0, offsetof(SliceParams, input));
}

} // namespace

namespace vez::layers {
extern const LayerType kSliceLayer{.type = 1600,
                                   .storedBytes = sizeof(SliceStored),
                                   .minInputs = 0,
                                   .maxInputs = 0,
                                   .convert = NT_CNN_SLICE_ConvertParameter,
                                   .shape = NT_CNN_SLICE_OutShape,
                                   .workSize = NT_CNN_SLICE_GetPlatMemSize,
                                   .bind = bind};
}
