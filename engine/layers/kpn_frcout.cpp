// KPN_FRCOUT (1900): final decoding of boxes with keypoints, 200 rows of 15 or 25 F32 values.
#include "layer_kit.h"

using namespace vez::layers;

namespace {
constexpr uint32_t kInputs = 16, kOutput = 272;
static_assert(findRecordRule(1900)->outputAt == kOutput, "output descriptor where consumers look for it");
} // namespace

extern "C" int32_t NT_CNN_KPN_FRCOUT_ConvertParameter(const void* s, void* r)
{
    if (s == nullptr || r == nullptr)
        return NT_CNN_ERR_NULL;
    wr(r, 8, rd(s, 16));
    wr(r, 12, rd(s, 20));
    wr(r, 336, rd(s, 0));
    return 0;
}

extern "C" int32_t NT_CNN_KPN_FRCOUT_OutShape(void* r)
{
    if (r == nullptr)
        return NT_CNN_ERR_NULL;
    blob(r, kOutput).dense(200, rd(r, 336) == 2 ? 25 : 15, 1, 1);
    blob(r, kOutput).format(6, 1);
    return 0;
}

extern "C" int32_t NT_CNN_KPN_FRCOUT_GetPlatMemSize(void* r, uint32_t* bytes)
{
    if (r == nullptr || bytes == nullptr)
        return NT_CNN_ERR_NULL;
    *bytes = align32(static_cast<uint32_t>(4 * elements(blob(r, kOutput))));
    return 0;
}

namespace {
// Inputs 0 to 3 are bound; the fifth is linked only.
int32_t bind(BindContext& ctx)
{
    wr(ctx.params(), 0, static_cast<uint32_t>(ctx.region()[2]));
    wr(ctx.params(), 4, static_cast<uint32_t>(ctx.region()[3]));
    return bindInputs(ctx, kInputs, 64, 4);
}
} // namespace

namespace vez::layers {
extern const LayerType kKpnFrcoutLayer{
    1900, 24, 5, 5, NT_CNN_KPN_FRCOUT_ConvertParameter, NT_CNN_KPN_FRCOUT_OutShape, NT_CNN_KPN_FRCOUT_GetPlatMemSize,
    bind};
}
