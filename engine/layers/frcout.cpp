// FRCOUT (900): final box decoding of a two-stage detector, 64 rows of seven F32 values.
#include "layer_kit.h"

using namespace vez::layers;

namespace {
constexpr uint32_t kInputs = 32, kOutput = 224;
static_assert(findRecordRule(900)->outputAt == kOutput, "output descriptor where consumers look for it");
} // namespace

extern "C" int32_t NT_CNN_FRCOUT_ConvertParameter(const void* s, void* r)
{
    if (s == nullptr || r == nullptr)
        return NT_CNN_ERR_NULL;
    wr(r, 4, rd(s, 4));
    wr(r, 0, rd(s, 8));
    wr(r, 20, rd(s, 0));
    wr(r, 24, rd(s, 12));
    wr(r, 288, rd(s, 20));
    return 0;
}

extern "C" int32_t NT_CNN_FRCOUT_OutShape(void* r)
{
    if (r == nullptr)
        return NT_CNN_ERR_NULL;
    blob(r, kOutput).dense(64, 7, 1, 1);
    blob(r, kOutput).format(6, 1);
    return 0;
}

extern "C" int32_t NT_CNN_FRCOUT_GetPlatMemSize(void* r, uint32_t* bytes)
{
    if (r == nullptr || bytes == nullptr)
        return NT_CNN_ERR_NULL;
    const uint64_t values =
        uint64_t{blob(r, kInputs).n()} + elements(blob(r, kInputs + 128)) + elements(blob(r, kOutput));
    *bytes = align32(static_cast<uint32_t>(4 * values));
    return 0;
}

namespace {
int32_t bind(BindContext& ctx)
{
    wr(ctx.params(), 12, static_cast<uint32_t>(ctx.region()[2]));
    wr(ctx.params(), 16, static_cast<uint32_t>(ctx.region()[3]));
    return bindInputs(ctx, kInputs, 64, 3);
}
} // namespace

namespace vez::layers {
extern const LayerType kFrcoutLayer{
    900, 24, 3, 3, NT_CNN_FRCOUT_ConvertParameter, NT_CNN_FRCOUT_OutShape, NT_CNN_FRCOUT_GetPlatMemSize, bind};
}
