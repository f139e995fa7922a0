// YLOUTLAND (1204): decodes a YOLO grid into 64 boxes with p point pairs per image.
#include "yolo_common.h"

using namespace vez::layers;

namespace {
constexpr uint32_t kGrid = 608, kOutput = 864, kWork = 928;
static_assert(findRecordRule(1204)->outputAt == kOutput, "output descriptor where consumers look for it");
} // namespace

extern "C" int32_t NT_CNN_YLOUTLAND_ConvertParameter(const void* s, void* r)
{
    if (s == nullptr || r == nullptr)
        return NT_CNN_ERR_NULL;
    copy(r, 0, s, 0, 12);
    wr(r, 16, rd(s, 16));
    wr(r, 28, rd(s, 32));
    copy(r, 32, s, 24, 8);
    copy(r, 40, s, 44, 80);
    copy(r, 120, s, 244, 80);
    copy(r, 200, s, 444, 200);
    copy(r, 400, s, 956, 200);
    wr(r, 992, rd(s, 1508));
    wr(r, 996, rd(s, 1504));
    wr(r, 1000, rd(s, 1500));
    copy(r, 1004, s, 1468, 32);
    wr(r, 1036, rd(s, 1512));
    wr(r, 1044, rd(s, 1516));
    wr(r, 1052, rd(s, 20));
    return 0;
}

extern "C" int32_t NT_CNN_YLOUTLAND_OutShape(void* r)
{
    if (r == nullptr)
        return NT_CNN_ERR_NULL;
    const uint32_t points = rd(r, 8);
    yoloOutput(r, kOutput, 64, 2 * points + 7);
    yoloWork(r, kWork, rd(r, 4) + 7 + 2 * points, rd(r, 0), blob(r, kGrid));
    return 0;
}

extern "C" int32_t NT_CNN_YLOUTLAND_GetPlatMemSize(void* r, uint32_t* bytes)
{
    if (r == nullptr || bytes == nullptr)
        return NT_CNN_ERR_NULL;
    *bytes = yoloWorkSize(r, kOutput, kWork);
    return 0;
}

namespace {
// Inputs 1 to 4 are bound, the grid first; input 0 is linked only.
int32_t bind(BindContext& ctx)
{
    wr(ctx.params(), 24, static_cast<uint32_t>(ctx.region()[2]));
    wr(ctx.params(), 20, static_cast<uint32_t>(ctx.region()[3]));
    for (uint32_t k = 1; k <= 4; ++k) {
        if (int32_t rc = ctx.bindInput(k, kGrid + 64 * (k - 1)); rc != 0)
            return rc;
    }
    for (uint32_t pair : {1036u, 1044u}) {
        if (int32_t rc = ctx.relocatePair(pair); rc != 0)
            return rc;
    }
    return 0;
}
} // namespace

namespace vez::layers {
extern const LayerType kYlOutLandLayer{
    1204, 1520, 5, 5, NT_CNN_YLOUTLAND_ConvertParameter, NT_CNN_YLOUTLAND_OutShape, NT_CNN_YLOUTLAND_GetPlatMemSize,
    bind};
}
