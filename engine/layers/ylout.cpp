// YLOUT (1200): decodes a YOLO grid into 64 boxes of seven F32 values per image.
#include "yolo_common.h"

using namespace vez::layers;

namespace {
constexpr uint32_t kGrid = 204, kOutput = 268, kWork = 332;
static_assert(findRecordRule(1200)->outputAt == kOutput, "output descriptor where consumers look for it");
} // namespace

extern "C" int32_t NT_CNN_YLOUT_ConvertParameter(const void* s, void* r)
{
    if (s == nullptr || r == nullptr)
        return NT_CNN_ERR_NULL;
    copy(r, 0, s, 0, 8);
    wr(r, 12, rd(s, 8));
    copy(r, 24, s, 12, 12);
    copy(r, 36, s, 40, 80);
    copy(r, 116, s, 168, 80);
    copy(r, 196, s, 32, 8);
    wr(r, 396, rd(s, 304));
    wr(r, 400, rd(s, 300));
    wr(r, 404, rd(s, 296));
    wr(r, 408, rd(s, 308));
    wr(r, 416, rd(s, 312));
    copy(r, 424, s, 24, 8);
    return 0;
}

extern "C" int32_t NT_CNN_YLOUT_OutShape(void* r)
{
    if (r == nullptr)
        return NT_CNN_ERR_NULL;
    yoloOutput(r, kOutput, 64, 7);
    yoloWork(r, kWork, rd(r, 4) + 7, rd(r, 0), blob(r, kGrid));
    return 0;
}

extern "C" int32_t NT_CNN_YLOUT_GetPlatMemSize(void* r, uint32_t* bytes)
{
    if (r == nullptr || bytes == nullptr)
        return NT_CNN_ERR_NULL;
    *bytes = yoloWorkSize(r, kOutput, kWork);
    return 0;
}

namespace {
int32_t bind(BindContext& ctx)
{
    return bindYoloGrid(ctx, 20, 16, kGrid, {408u, 416u});
}
} // namespace

namespace vez::layers {
extern const LayerType kYlOutLayer{
    1200, 316, 2, 2, NT_CNN_YLOUT_ConvertParameter, NT_CNN_YLOUT_OutShape, NT_CNN_YLOUT_GetPlatMemSize, bind};
}
