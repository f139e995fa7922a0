// YLPROPOSAL (1202): YOLO-style proposals, seven F32 values per box and cell.
#include "layer_kit.h"

using namespace vez::layers;

namespace {
constexpr uint32_t kOutput = 708;
static_assert(findRecordRule(1202)->outputAt == kOutput, "output descriptor where consumers look for it");
} // namespace

extern "C" int32_t NT_CNN_YLPROPOSAL_ConvertParameter(const void* s, void* r)
{
    if (s == nullptr || r == nullptr)
        return NT_CNN_ERR_NULL;
    copy(r, 268, s, 0, 40);
    copy(r, 308, s, 40, 200);
    copy(r, 508, s, 240, 200);
    copy(r, 772, s, 440, 24);
    return 0;
}

extern "C" int32_t NT_CNN_YLPROPOSAL_OutShape(void* r)
{
    if (r == nullptr)
        return NT_CNN_ERR_NULL;
    const Blob grid = blob(r, 0);
    blob(r, kOutput).dense(grid.n() * grid.h() * grid.w() * rd(r, 268), 7, 1, 1);
    blob(r, kOutput).format(6, 0);
    return 0;
}

extern "C" int32_t NT_CNN_YLPROPOSAL_GetPlatMemSize(void* r, uint32_t* bytes)
{
    if (r == nullptr || bytes == nullptr)
        return NT_CNN_ERR_NULL;
    *bytes = align32(blob(r, kOutput).strideSize());
    return 0;
}

extern "C" int32_t NT_CNN_YLPROPOSAL_init(void* r)
{
    return r == nullptr ? NT_CNN_ERR_NULL : 0;
}

namespace {
// Four inputs: 192, 0, 64, 128; two inputs: 192 and 0, with a size word for the first only.
int32_t bind(BindContext& ctx)
{
    const uint32_t count = ctx.inputCount();
    if (count != 2 && count != 4)
        return NT_CNN_ERR_INPUT_COUNT;
    uint8_t* r = ctx.params();
    wr(r, 256, static_cast<uint32_t>(ctx.region()[2]));
    wr(r, 260, static_cast<uint32_t>(ctx.region()[3]));
    wr(r, 264, count);
    if (int32_t rc = ctx.bindInput(0, 192); rc != 0)
        return rc;
    if (int32_t rc = ctx.bindInput(1, 0, false, count == 4); rc != 0)
        return rc;
    for (uint32_t k = 2; k < count; ++k) {
        if (int32_t rc = ctx.bindInput(k, 64 * (k - 1)); rc != 0)
            return rc;
    }
    return 0;
}
} // namespace

namespace vez::layers {
extern const LayerType kYlProposalLayer{
    1202, 464, 2, 4, NT_CNN_YLPROPOSAL_ConvertParameter, NT_CNN_YLPROPOSAL_OutShape, NT_CNN_YLPROPOSAL_GetPlatMemSize,
    bind};
}
