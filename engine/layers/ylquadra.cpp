// YLQUADRA (1201): decodes a YOLO grid into quadrilaterals, 64 rows of eleven F32 values per
// image; with four inputs, inputs 2 and 3 carry further maps over the same grid.
#include "yolo_common.h"

using namespace vez::layers;

namespace {
constexpr uint32_t kGrid = 0, kExtra2 = 64, kExtra3 = 128, kOutput = 192, kWork = 256;
constexpr uint32_t kRecordBytes = 1168;
static_assert(findRecordRule(1201)->outputAt == kOutput, "output descriptor where consumers look for it");
static_assert(findRecordRule(1201)->recordBytes == kRecordBytes, "record length");

bool paramsOk(const void* r)
{
    return rdi(r, 1120) >= 1 && rdi(r, 1124) >= 1 && rdi(r, 1128) >= 1;
}
} // namespace

extern "C" int32_t NT_CNN_YLQUADRA_ConvertParameter(const void* s, void* r)
{
    if (s == nullptr || r == nullptr)
        return NT_CNN_ERR_NULL;
    std::memset(r, 0, kRecordBytes);
    wr(r, 344, rd(s, 16));
    wr(r, 348, rd(s, 20));
    copy(r, 352, s, 24, 768);
    copy(r, 1120, s, 0, 12);
    lowByte(r, 1144, s, 12);
    for (uint32_t i = 0; i < 7; ++i)
        lowByte(r, 1145 + i, s, 792 + 4 * i);
    return paramsOk(r) ? 0 : NT_CNN_ERR_RANGE;
}

extern "C" int32_t NT_CNN_YLQUADRA_OutShape(void* r)
{
    if (r == nullptr)
        return NT_CNN_ERR_NULL;
    const Blob grid = blob(r, kGrid);
    if (!wellFormed(grid))
        return NT_CNN_ERR_RANGE;
    if (blob(r, kExtra2).n() != 0) {
        for (uint32_t at : {kExtra2, kExtra3}) {
            const Blob extra = blob(r, at);
            if (!wellFormed(extra) || extra.n() != grid.n() || extra.h() != grid.h() || extra.w() != grid.w())
                return NT_CNN_ERR_RANGE;
        }
    }
    const Blob output = blob(r, kOutput);
    output.shape(grid.n() * 64, 11, 1, 1);
    output.strides(grid.sn() * 64, 11, 1, 1);
    output.format(6, 1);
    blob(r, kWork).dense(rd(r, 1120) * grid.h() * grid.w() * 12, 1, 1, 1);
    blob(r, kWork).format(6, 1);
    return 0;
}

extern "C" int32_t NT_CNN_YLQUADRA_GetPlatMemSize(void* r, uint32_t* bytes)
{
    if (r == nullptr || bytes == nullptr)
        return NT_CNN_ERR_NULL;
    if (!wellFormed(blob(r, kOutput)) || !wellFormed(blob(r, kWork)))
        return NT_CNN_ERR_RANGE;
    *bytes = yoloWorkSize(r, kOutput, kWork);
    return 0;
}

namespace {
// The grid is input 1; with four inputs inputs 2 and 3 follow, with two they stay cleared.
int32_t bind(BindContext& ctx)
{
    const uint32_t count = ctx.inputCount();
    if (count != 2 && count != 4)
        return NT_CNN_ERR_INPUT_COUNT;
    wr(ctx.params(), 1136, static_cast<uint32_t>(ctx.region()[2]));
    wr(ctx.params(), 1132, static_cast<uint32_t>(ctx.region()[3]));
    if (int32_t rc = ctx.bindInput(1, kGrid); rc != 0)
        return rc;
    if (count == 4) {
        if (int32_t rc = ctx.bindInput(2, kExtra2); rc != 0)
            return rc;
        return ctx.bindInput(3, kExtra3);
    }
    return 0;
}
} // namespace

namespace vez::layers {
extern const LayerType kYlQuadraLayer{
    1201, 820, 2, 4, NT_CNN_YLQUADRA_ConvertParameter, NT_CNN_YLQUADRA_OutShape, NT_CNN_YLQUADRA_GetPlatMemSize, bind};
}
