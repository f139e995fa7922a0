// ROIPOOL (800): max pooling of S8 features inside each box to a fixed grid.
#include "layer_kit.h"

using namespace vez::layers;

namespace {

// An exclusive limit: 1023 is the largest width that passes.
constexpr uint32_t kWidthLimit = 1024;

struct RoiPoolStored {
    int32_t pooledW, pooledH; // at least 1
    float scaleA, scaleB;     // above 0
    uint32_t halfA, halfB;    // their low halves are kept and must be equal
    uint32_t pass;
};
static_assert(sizeof(RoiPoolStored) == 28);
static_assert(offsetof(RoiPoolStored, halfA) == 16 && offsetof(RoiPoolStored, pass) == 24);

// Differs from the stored form in two ways: the blobs sit between the scales and the halves, and
// the halves shrink to 16 bits.
struct RoiPoolParams {
    int32_t pooledW, pooledH;
    float scaleA, scaleB;
    BlobRecord features;
    BlobRecord boxes;
    BlobRecord output;
    uint16_t halfA, halfB;
    uint32_t pass;
    uint32_t reserved[2];
};
static_assert(sizeof(RoiPoolParams) == 224);
static_assert(offsetof(RoiPoolParams, features) == 16 && offsetof(RoiPoolParams, boxes) == 80);
static_assert(offsetof(RoiPoolParams, output) == 144 && offsetof(RoiPoolParams, halfA) == 208);
static_assert(offsetof(RoiPoolParams, halfB) == 210 && offsetof(RoiPoolParams, pass) == 212);
static_assert(findRecordRule(800)->recordBytes == sizeof(RoiPoolParams));
static_assert(findRecordRule(800)->outputAt == offsetof(RoiPoolParams, output));

// Compares the halves after narrowing, so stored words that differ just in their upper 16 bits
// still match. A NaN scale fails, because its comparison with zero is false.
bool paramsOk(const RoiPoolParams& p)
{
    return p.pooledW >= 1 && p.pooledH >= 1 && p.scaleA > 0.0f && p.scaleB > 0.0f && p.halfA == p.halfB;
}

// Parameters, boxes and features as the firmware takes them.
bool shapeOk(const RoiPoolParams& p)
{
    if (!paramsOk(p))
        return false;
    const BlobRecord &boxes = p.boxes, &features = p.features;
    // Boxes must be F32 rows of five values, with at least one row.
    if (boxes.dataType != 6 || boxes.n < 1 || boxes.c != 5 || boxes.h != 1 || boxes.w != 1 || !wellFormed(boxes))
        return false;
    // The stride is limited as well as the width, since padding can make a row longer than its
    // data.
    return features.layout == 1 && features.dataType == 0 && wellFormed(features) && features.w < kWidthLimit &&
           features.sw < kWidthLimit;
}

} // namespace

extern "C" int32_t NT_CNN_ROIPOOL_ConvertParameter(const void* s, void* r)
{
    if (s == nullptr || r == nullptr)
        return NT_CNN_ERR_NULL;
    const auto st = load<RoiPoolStored>(s);
    auto p = load<RoiPoolParams>(r);
    p.pooledW = st.pooledW, p.pooledH = st.pooledH, p.scaleA = st.scaleA, p.scaleB = st.scaleB;
    // The cast drops the upper half of the word on purpose; the equality test works on what is
    // left.
    p.halfA = static_cast<uint16_t>(st.halfA);
    p.halfB = static_cast<uint16_t>(st.halfB);
    p.pass = st.pass;
    store(r, p);
    // Tested on the run-time record, after it has been stored, so a failed conversion leaves the
    // new values in place.
    return paramsOk(p) ? 0 : NT_CNN_ERR_RANGE;
}

extern "C" int32_t NT_CNN_ROIPOOL_OutShape(void* r)
{
    if (r == nullptr)
        return NT_CNN_ERR_NULL;
    auto p = load<RoiPoolParams>(r);
    if (!shapeOk(p))
        return NT_CNN_ERR_RANGE;
    // Height goes before width here, the reverse of the parameter order. With pooledW 7 and
    // pooledH 5, each box gives c x 5 x 7.
    p.output.dense(p.boxes.n, p.features.c, static_cast<uint32_t>(p.pooledH), static_cast<uint32_t>(p.pooledW));
    p.output.format(p.features.dataType, p.features.layout);
    store(r, p);
    // The output is already stored when its width is tested, so an error here still leaves the new
    // shape in the record.
    return p.output.w < kWidthLimit ? 0 : NT_CNN_ERR_RANGE;
}

extern "C" int32_t NT_CNN_ROIPOOL_GetPlatMemSize(void* r, uint32_t* bytes)
{
    if (r == nullptr || bytes == nullptr)
        return NT_CNN_ERR_NULL;
    const auto p = load<RoiPoolParams>(r);
    // Repeats the width limit and adds the output stride, which the shape step does not test.
    if (!shapeOk(p) || p.output.w >= kWidthLimit || p.output.sw >= kWidthLimit)
        return NT_CNN_ERR_RANGE;
    *bytes = align32(p.output.strideSize());
    return 0;
}

namespace {

int32_t bind(BindContext& ctx)
{
    // Features and boxes are neighbouring records in input order, so they are bound in one pass.
    return bindInputs(ctx, offsetof(RoiPoolParams, features), kBlobBytes, 2);
}

} // namespace

namespace vez::layers {
extern const LayerType kRoiPoolLayer{.type = 800,
                                     .storedBytes = sizeof(RoiPoolStored),
                                     .minInputs = 2,
                                     .maxInputs = 2,
                                     .convert = NT_CNN_ROIPOOL_ConvertParameter,
                                     .shape = NT_CNN_ROIPOOL_OutShape,
                                     .workSize = NT_CNN_ROIPOOL_GetPlatMemSize,
                                     .bind = bind};
}
