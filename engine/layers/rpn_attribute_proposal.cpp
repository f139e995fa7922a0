// RPN_ATTRIBUTE_PROPOSAL (1205): proposals with attribute values from four maps (scores, box
// deltas, a third map and the attributes), clamped to the anchor total.
#include "layer_kit.h"

using namespace vez::layers;

namespace {
constexpr uint32_t kInputs = 0, kOutput = 256, kBoxes = 320, kValues = 384;
constexpr uint64_t kDspLimit = 503296;
static_assert(findRecordRule(1205)->outputAt == kOutput, "output descriptor where consumers look for it");

bool paramsOk(const void* r)
{
    const float threshold = rdf(r, 460);
    if (!(threshold > 0.0f && threshold <= 1.0f))
        return false;
    for (uint32_t word : {448u, 464u, 476u, 480u, 484u}) {
        if (rdi(r, word) < 1)
            return false;
    }
    for (uint32_t count : {520u, 564u}) {
        if (rd(r, count) < 1 || rd(r, count) > 10)
            return false;
    }
    return true;
}
} // namespace

extern "C" int32_t NT_CNN_RPN_ATTRIBUTE_PROPOSAL_ConvertParameter(const void* s, void* r)
{
    if (s == nullptr || r == nullptr)
        return NT_CNN_ERR_NULL;
    copy(r, 448, s, 0, 20);  // count, two words, threshold, one word
    copy(r, 476, s, 20, 12); // three words
    copy(r, 488, s, 32, 32); // two runs of four words
    copy(r, 520, s, 64, 88); // both anchor-parameter lists
    wr(r, 608, rd(s, 152));
    wr(r, 612, 0);
    for (uint32_t i = 0; i < 6; ++i)
        lowByte(r, 616 + i, s, 156 + 4 * i);
    return paramsOk(r) ? 0 : NT_CNN_ERR_RANGE;
}

extern "C" int32_t NT_CNN_RPN_ATTRIBUTE_PROPOSAL_OutShape(void* r)
{
    if (r == nullptr)
        return NT_CNN_ERR_NULL;
    if (!paramsOk(r))
        return NT_CNN_ERR_RANGE;
    const Blob in0 = blob(r, kInputs), in1 = blob(r, kInputs + 64), in3 = blob(r, kInputs + 192);
    const uint64_t a = uint64_t{rd(r, 520)} * rd(r, 564);
    const uint64_t t = a * in0.w() * in0.h();
    const uint64_t d = uint64_t{in3.c()} + 7;
    if (rd(r, 448) > t)
        wr(r, 448, static_cast<uint32_t>(t));
    if (in0.n() != 1)
        return NT_CNN_ERR_RANGE;
    for (const Blob& b : {in1, in3}) {
        if (b.n() != in0.n() || b.h() != in0.h() || b.w() != in0.w())
            return NT_CNN_ERR_RANGE;
    }
    if (in1.c() != 4 * a || in0.c() < a || in3.c() > 32 * a || in3.c() % a != 0)
        return NT_CNN_ERR_RANGE;
    const uint64_t valuesBytes = 4 * t * d;
    const uint64_t w0 = in0.w();
    const uint64_t span =
        w0 * in0.c() + uint64_t{in1.w()} * in1.c() + uint64_t{in3.w()} * in3.c() + 16 * a * w0 + 4 * d * a * w0;
    if (valuesBytes > kDspLimit || span > kDspLimit)
        return NT_CNN_ERR_RANGE;
    blob(r, kBoxes).dense(static_cast<uint32_t>(t), 4, 1, 1);
    blob(r, kBoxes).format(6, 1);
    blob(r, kValues).dense(static_cast<uint32_t>(t), static_cast<uint32_t>(d), 1, 1);
    blob(r, kValues).format(6, 1);
    blob(r, kOutput).dense(rd(r, 448) * in0.n(), 39, 1, 1);
    blob(r, kOutput).format(6, 1);
    return 0;
}

extern "C" int32_t NT_CNN_RPN_ATTRIBUTE_PROPOSAL_GetPlatMemSize(void* r, uint32_t* bytes)
{
    if (r == nullptr || bytes == nullptr)
        return NT_CNN_ERR_NULL;
    if (!paramsOk(r))
        return NT_CNN_ERR_RANGE;
    *bytes = align32(blob(r, kOutput).strideSize()) + align32(blob(r, kBoxes).strideSize()) +
             align32(blob(r, kValues).strideSize());
    return 0;
}

namespace {
int32_t bind(BindContext& ctx)
{
    wr(ctx.params(), 468, static_cast<uint32_t>(ctx.region()[2]));
    wr(ctx.params(), 472, static_cast<uint32_t>(ctx.region()[3]));
    return bindInputs(ctx, kInputs, 64, 4);
}
} // namespace

namespace vez::layers {
extern const LayerType kRpnAttributeProposalLayer{1205,
                                                  180,
                                                  4,
                                                  4,
                                                  NT_CNN_RPN_ATTRIBUTE_PROPOSAL_ConvertParameter,
                                                  NT_CNN_RPN_ATTRIBUTE_PROPOSAL_OutShape,
                                                  NT_CNN_RPN_ATTRIBUTE_PROPOSAL_GetPlatMemSize,
                                                  bind};
}
