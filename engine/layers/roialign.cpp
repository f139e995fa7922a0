// ROIALIGN (2000): bilinear pooling of S8 features inside each box to a 7 x 7 grid.
#include "layer_kit.h"

using namespace vez::layers;

namespace {

// The grid size is fixed: the stored sizes are compared with it, and the output shape uses it
// directly.
constexpr uint32_t kPooled = 7;

struct RoiAlignStored {
    uint32_t pooledW, pooledH; // both exactly 7
    uint32_t passA, passB, passC, passD;
};
static_assert(sizeof(RoiAlignStored) == 24);

// The stored words do not stay together here: the first four lead the record and the last two
// follow the blobs, so convert copies them one by one.
struct RoiAlignParams {
    uint32_t pooledW, pooledH;
    uint32_t passA, passB;
    BlobRecord features;
    BlobRecord boxes;
    BlobRecord output;
    uint32_t passC, passD;
    uint32_t reserved[2];
};
static_assert(sizeof(RoiAlignParams) == 224);
static_assert(offsetof(RoiAlignParams, features) == 16 && offsetof(RoiAlignParams, boxes) == 80);
static_assert(offsetof(RoiAlignParams, output) == 144 && offsetof(RoiAlignParams, passC) == 208);
static_assert(findRecordRule(2000)->recordBytes == sizeof(RoiAlignParams));
static_assert(findRecordRule(2000)->outputAt == offsetof(RoiAlignParams, output));

// Shared by the shape and size steps, so neither works from a record that the other would refuse.
// The feature channels must be a multiple of 32 and each box has five values.
bool shapeOk(const RoiAlignParams& p)
{
    return p.pooledW == kPooled && p.pooledH == kPooled && p.features.c % 32 == 0 && p.boxes.c == 5 &&
           p.features.layout == 1 && p.features.dataType == 0;
}

} // namespace

extern "C" int32_t NT_CNN_ROIALIGN_ConvertParameter(const void* s, void* r)
{
    if (s == nullptr || r == nullptr)
        return NT_CNN_ERR_NULL;
    const auto st = load<RoiAlignStored>(s);
    auto p = load<RoiAlignParams>(r);
    p.pooledW = st.pooledW, p.pooledH = st.pooledH, p.passA = st.passA, p.passB = st.passB;
    p.passC = st.passC, p.passD = st.passD;
    // Written back before the result is decided, so a wrong grid size still ends up in the record,
    // where the later steps refuse it again.
    store(r, p);
    return p.pooledW == kPooled && p.pooledH == kPooled ? 0 : NT_CNN_ERR_RANGE;
}

extern "C" int32_t NT_CNN_ROIALIGN_OutShape(void* r)
{
    if (r == nullptr)
        return NT_CNN_ERR_NULL;
    auto p = load<RoiAlignParams>(r);
    if (!shapeOk(p))
        return NT_CNN_ERR_RANGE;
    // One pooled block per box: 300 boxes on 256 feature channels give 300 x 256 x 7 x 7.
    p.output.dense(p.boxes.n, p.features.c, kPooled, kPooled);
    p.output.format(p.features.dataType, p.features.layout);
    store(r, p);
    return 0;
}

extern "C" int32_t NT_CNN_ROIALIGN_GetPlatMemSize(void* r, uint32_t* bytes)
{
    if (r == nullptr || bytes == nullptr)
        return NT_CNN_ERR_NULL;
    // The output strides have to be in place from the shape step; the check below covers the
    // inputs and grid size, not the output.
    const auto p = load<RoiAlignParams>(r);
    if (!shapeOk(p))
        return NT_CNN_ERR_RANGE;
    *bytes = align32(p.output.strideSize());
    return 0;
}

namespace {

int32_t bind(BindContext& ctx)
{
    // The inputs are adjacent records, features at 16 and boxes at 80, so one start offset and a
    // step of one blob reach both.
    return bindInputs(ctx, offsetof(RoiAlignParams, features), kBlobBytes, 2);
}

} // namespace

namespace vez::layers {
extern const LayerType kRoiAlignLayer{.type = 2000,
                                      .storedBytes = sizeof(RoiAlignStored),
                                      .minInputs = 2,
                                      .maxInputs = 2,
                                      .convert = NT_CNN_ROIALIGN_ConvertParameter,
                                      .shape = NT_CNN_ROIALIGN_OutShape,
                                      .workSize = NT_CNN_ROIALIGN_GetPlatMemSize,
                                      .bind = bind};
}
