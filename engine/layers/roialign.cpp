// ROIALIGN (2000): bilinear pooling of S8 features inside each box to a 7 x 7 grid.
#include "layer_kit.h"

using namespace vez::layers;

namespace {
constexpr uint32_t kFeatures = 16, kBoxes = 80, kOutput = 144, kPooled = 7;
static_assert(findRecordRule(2000)->outputAt == kOutput, "output descriptor where consumers look for it");

bool shapeOk(void* r)
{
    const Blob boxes = blob(r, kBoxes), features = blob(r, kFeatures);
    return rd(r, 0) == kPooled && rd(r, 4) == kPooled && features.c() % 32 == 0 && boxes.c() == 5 &&
           features.layout() == 1 && features.dataType() == 0;
}
} // namespace

extern "C" int32_t NT_CNN_ROIALIGN_ConvertParameter(const void* s, void* r)
{
    if (s == nullptr || r == nullptr)
        return NT_CNN_ERR_NULL;
    copy(r, 0, s, 0, 16);
    wr(r, 208, rd(s, 16));
    wr(r, 212, rd(s, 20));
    return rd(r, 0) == kPooled && rd(r, 4) == kPooled ? 0 : NT_CNN_ERR_RANGE;
}

extern "C" int32_t NT_CNN_ROIALIGN_OutShape(void* r)
{
    if (r == nullptr)
        return NT_CNN_ERR_NULL;
    if (!shapeOk(r))
        return NT_CNN_ERR_RANGE;
    const Blob boxes = blob(r, kBoxes), features = blob(r, kFeatures), output = blob(r, kOutput);
    output.dense(boxes.n(), features.c(), kPooled, kPooled);
    output.format(features.dataType(), features.layout());
    return 0;
}

extern "C" int32_t NT_CNN_ROIALIGN_GetPlatMemSize(void* r, uint32_t* bytes)
{
    if (r == nullptr || bytes == nullptr)
        return NT_CNN_ERR_NULL;
    if (!shapeOk(r))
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
extern const LayerType kRoiAlignLayer{
    2000, 24, 2, 2, NT_CNN_ROIALIGN_ConvertParameter, NT_CNN_ROIALIGN_OutShape, NT_CNN_ROIALIGN_GetPlatMemSize, bind};
}
