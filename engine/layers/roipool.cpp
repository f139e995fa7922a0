// ROIPOOL (800): max pooling of S8 features inside each box to a fixed grid.
#include "layer_kit.h"

using namespace vez::layers;

namespace {
constexpr uint32_t kFeatures = 16, kBoxes = 80, kOutput = 144, kWidthLimit = 1024;
static_assert(findRecordRule(800)->outputAt == kOutput, "output descriptor where consumers look for it");

bool paramsOk(const void* r)
{
    uint16_t a, b;
    std::memcpy(&a, static_cast<const uint8_t*>(r) + 208, 2);
    std::memcpy(&b, static_cast<const uint8_t*>(r) + 210, 2);
    return rdi(r, 0) >= 1 && rdi(r, 4) >= 1 && rdf(r, 8) > 0.0f && rdf(r, 12) > 0.0f && a == b;
}

// Parameters, boxes and features as the firmware takes them.
bool shapeOk(void* r)
{
    if (!paramsOk(r))
        return false;
    const Blob boxes = blob(r, kBoxes), features = blob(r, kFeatures);
    if (boxes.dataType() != 6 || boxes.n() < 1 || boxes.c() != 5 || boxes.h() != 1 || boxes.w() != 1 ||
        !wellFormed(boxes))
        return false;
    return features.layout() == 1 && features.dataType() == 0 && wellFormed(features) && features.w() < kWidthLimit &&
           features.sw() < kWidthLimit;
}
} // namespace

extern "C" int32_t NT_CNN_ROIPOOL_ConvertParameter(const void* s, void* r)
{
    if (s == nullptr || r == nullptr)
        return NT_CNN_ERR_NULL;
    copy(r, 0, s, 0, 16);
    copy(r, 208, s, 16, 2);
    copy(r, 210, s, 20, 2);
    wr(r, 212, rd(s, 24));
    return paramsOk(r) ? 0 : NT_CNN_ERR_RANGE;
}

extern "C" int32_t NT_CNN_ROIPOOL_OutShape(void* r)
{
    if (r == nullptr)
        return NT_CNN_ERR_NULL;
    if (!shapeOk(r))
        return NT_CNN_ERR_RANGE;
    const Blob boxes = blob(r, kBoxes), features = blob(r, kFeatures), output = blob(r, kOutput);
    output.dense(boxes.n(), features.c(), rd(r, 4), rd(r, 0));
    output.format(features.dataType(), features.layout());
    return output.w() < kWidthLimit ? 0 : NT_CNN_ERR_RANGE;
}

extern "C" int32_t NT_CNN_ROIPOOL_GetPlatMemSize(void* r, uint32_t* bytes)
{
    if (r == nullptr || bytes == nullptr)
        return NT_CNN_ERR_NULL;
    if (!shapeOk(r) || blob(r, kOutput).w() >= kWidthLimit || blob(r, kOutput).sw() >= kWidthLimit)
        return NT_CNN_ERR_RANGE;
    *bytes = align32(blob(r, kOutput).strideSize());
    return 0;
}

namespace {
int32_t bind(BindContext& ctx)
{
    return bindInputs(ctx, kFeatures, 64, 2);
}
} // namespace

namespace vez::layers {
extern const LayerType kRoiPoolLayer{
    800, 28, 2, 2, NT_CNN_ROIPOOL_ConvertParameter, NT_CNN_ROIPOOL_OutShape, NT_CNN_ROIPOOL_GetPlatMemSize, bind};
}
