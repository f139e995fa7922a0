// KPN_PROPOSAL (1800): keypoint proposals; five F32 values per input image.
#include "layer_kit.h"

using namespace vez::layers;

namespace {
constexpr uint32_t kInput = 4, kOutput = 68;
static_assert(findRecordRule(1800)->outputAt == kOutput, "output descriptor where consumers look for it");
} // namespace

extern "C" int32_t NT_CNN_KPN_PROPOSAL_ConvertParameter(const void* s, void* r)
{
    if (s == nullptr || r == nullptr)
        return NT_CNN_ERR_NULL;
    wr(r, 0, rd(s, 0));
    return 0;
}

extern "C" int32_t NT_CNN_KPN_PROPOSAL_OutShape(void* r)
{
    if (r == nullptr)
        return NT_CNN_ERR_NULL;
    const Blob input = blob(r, kInput), output = blob(r, kOutput);
    output.shape(input.n(), 5, 1, 1);
    output.strides(input.sn(), 5, 1, 1);
    wr(output.p, 32, 6);
    return 0;
}

extern "C" int32_t NT_CNN_KPN_PROPOSAL_GetPlatMemSize(void* r, uint32_t* bytes)
{
    if (r == nullptr || bytes == nullptr)
        return NT_CNN_ERR_NULL;
    if (blob(r, kInput).c() != 7)
        return NT_CNN_ERR_RANGE;
    *bytes = align32(blob(r, kOutput).strideSize());
    return 0;
}

namespace {
// The second input is linked only.
int32_t bind(BindContext& ctx)
{
    return ctx.bindInput(0, kInput);
}
} // namespace

namespace vez::layers {
extern const LayerType kKpnProposalLayer{1800,
                                         4,
                                         2,
                                         2,
                                         NT_CNN_KPN_PROPOSAL_ConvertParameter,
                                         NT_CNN_KPN_PROPOSAL_OutShape,
                                         NT_CNN_KPN_PROPOSAL_GetPlatMemSize,
                                         bind};
}
