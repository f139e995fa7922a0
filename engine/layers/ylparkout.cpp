// YLPARKOUT (1203): decodes a YOLO grid into 64 rows of ten F32 values per image.
#include "yolo_common.h"

using namespace vez::layers;

namespace {
constexpr uint32_t kGrid = 284, kOutput = 348, kWork = 412;
static_assert(findRecordRule(1203)->outputAt == kOutput, "output descriptor where consumers look for it");
} // namespace

extern "C" int32_t NT_CNN_YLPARKOUT_ConvertParameter(const void* s, void* r)
{
    if (s == nullptr || r == nullptr)
        return NT_CNN_ERR_NULL;
    copy(r, 0, s, 0, 8);
    copy(r, 24, s, 12, 12);
    copy(r, 36, s, 24, 80);
    copy(r, 116, s, 152, 80);
    copy(r, 196, s, 280, 80);
    wr(r, 484, rd(s, 408));
    wr(r, 488, rd(s, 412));
    wr(r, 496, rd(s, 416));
    wr(r, 504, rd(s, 420));
    return 0;
}

extern "C" int32_t NT_CNN_YLPARKOUT_OutShape(void* r)
{
    if (r == nullptr)
        return NT_CNN_ERR_NULL;
    yoloOutput(r, kOutput, 64, 10);
    yoloWork(r, kWork, rd(r, 4) + 7, rd(r, 0), blob(r, kGrid));
    return 0;
}

extern "C" int32_t NT_CNN_YLPARKOUT_GetPlatMemSize(void* r, uint32_t* bytes)
{
    if (r == nullptr || bytes == nullptr)
        return NT_CNN_ERR_NULL;
    *bytes = yoloWorkSize(r, kOutput, kWork);
    return 0;
}

namespace {
int32_t bind(BindContext& ctx)
{
    return bindYoloGrid(ctx, 20, 16, kGrid, {488u, 496u});
}
} // namespace

namespace vez::layers {
extern const LayerType kYlParkOutLayer{
    1203, 424, 2, 2, NT_CNN_YLPARKOUT_ConvertParameter, NT_CNN_YLPARKOUT_OutShape, NT_CNN_YLPARKOUT_GetPlatMemSize,
    bind};
}
