// PROPOSAL (700): region proposals from anchors over a score map and a box-delta map; the
// anchor grid and the split tables that divide the firmware's work into parts.
#include <cmath>

#include "layer_kit.h"

using namespace vez::layers;

namespace {
constexpr uint32_t kScores = 316, kDeltas = 380, kOutput = 444, kWork1 = 508, kWork2 = 572, kWork3 = 636,
                   kAnchors = 252;
constexpr uint32_t kRows = 724, kValues = 772, kCells = 820, kTop = 872, kFinal = 940;
constexpr uint32_t kMaxRatios = 16, kMaxScales = 16;
constexpr float kSmallestNormal = 1.1754943508222875e-38f;
static_assert(findRecordRule(700)->outputAt == kOutput, "output descriptor where consumers look for it");

// Anchors per cell: the score channels, halved for S8 scores (two scores per anchor).
uint32_t anchorsPerCell(const Blob& scores)
{
    return scores.dataType() == 0 ? scores.c() / 2 : scores.c();
}

uint32_t pa(void* r, uint32_t descriptor)
{
    return rd(r, descriptor + 40);
}

// Rounds half away from zero, as the firmware's anchor tables expect.
int32_t roundHalfAway(double v)
{
    return static_cast<int32_t>(v < 0 ? v - 0.5 : v + 0.5);
}
} // namespace

namespace vez::layers {
// Bytes of the anchor buffer of a score map: four F32 coordinates per anchor and cell.
uint32_t proposalAnchorBytes(const void* r)
{
    const Blob scores{const_cast<uint8_t*>(static_cast<const uint8_t*>(r)) + kScores};
    return 4 * align32(4 * anchorsPerCell(scores) * scores.h() * scores.w());
}
} // namespace vez::layers

extern "C" int32_t NT_CNN_PROPOSAL_ConvertParameter(const void* s, void* r)
{
    if (s == nullptr || r == nullptr)
        return NT_CNN_ERR_NULL;
    copy(r, 0, s, 0, 20);
    copy(r, 20, s, 20, 64);
    wr(r, 84, rd(s, 84));
    copy(r, 88, s, 88, 64);
    copy(r, 228, s, 220, 24);
    if (rd(r, 16) > kMaxRatios || rd(r, 84) > kMaxScales || rdi(r, 240) >= rdi(r, 236))
        return NT_CNN_ERR_RANGE;
    return 0;
}

extern "C" int32_t NT_CNN_PROPOSAL_OutShape(void* r)
{
    if (r == nullptr)
        return NT_CNN_ERR_NULL;
    const Blob scores = blob(r, kScores), deltas = blob(r, kDeltas);
    if (rdi(r, 228) >= rdi(r, 220) || rdi(r, 232) >= rdi(r, 224))
        return NT_CNN_ERR_RANGE;
    const uint32_t a = anchorsPerCell(scores), h = scores.h(), w = scores.w();
    if (deltas.h() != h || deltas.w() != w || deltas.c() != 4 * a || deltas.n() != scores.n())
        return NT_CNN_ERR_RANGE;
    const uint32_t sdt = scores.dataType(), ddt = deltas.dataType();
    if ((sdt != 0 && sdt != 2) || (ddt != 6 && ddt != 0 && ddt != 2))
        return NT_CNN_ERR_BAD_KIND;
    blob(r, kAnchors).dense(1, 4 * a, h, w);
    blob(r, kAnchors).format(6, 1);
    blob(r, kOutput).dense(rd(r, 240), 5, 1, 1);
    blob(r, kOutput).format(6, 1);
    blob(r, kWork1).dense(1, a, h, w);
    blob(r, kWork1).format(6, 1);
    blob(r, kWork2).dense(1, 4 * a, h, w);
    blob(r, kWork2).format(6, 1);
    blob(r, kWork3).dense(scores.n(), a, h, w);
    blob(r, kWork3).format(6, scores.layout());
    return 0;
}

extern "C" int32_t NT_CNN_PROPOSAL_GetPlatMemSize(void* r, uint32_t* bytes)
{
    if (r == nullptr || bytes == nullptr)
        return NT_CNN_ERR_NULL;
    uint32_t total = 0;
    for (uint32_t d : {kOutput, kWork1, kWork2, kWork3}) {
        const Blob b = blob(r, d);
        total += align32(4 * b.sn() * b.sc() * b.sh() * b.sw());
    }
    *bytes = total;
    return 0;
}

extern "C" int32_t NT_CNN_PROPOSAL_GenerateAnchor(void* r, float* scratch, uint32_t capacity)
{
    if (r == nullptr || scratch == nullptr)
        return NT_CNN_ERR_NULL;
    const Blob scores = blob(r, kScores);
    const uint32_t strideX = rd(r, 4), strideY = rd(r, 8), base = rd(r, 12);
    const uint32_t ratios = rd(r, 16), scales = rd(r, 84);
    if (ratios > kMaxRatios || scales > kMaxScales)
        return NT_CNN_ERR_RANGE;
    const uint32_t a = ratios * scales, h = scores.h(), w = scores.w();
    const uint64_t words = 4ull * h * w + w + h + 4ull * a;
    if (words * 4 > capacity)
        return NT_CNN_ERR_NO_ROOM;
    float* shifts = scratch;
    float* xs = shifts + 4ull * h * w;
    float* ys = xs + w;
    float* bases = ys + h;
    for (uint32_t i = 0; i < w; ++i)
        xs[i] = static_cast<float>(static_cast<int32_t>(strideX * i));
    for (uint32_t j = 0; j < h; ++j)
        ys[j] = static_cast<float>(static_cast<int32_t>(strideY * j));
    for (uint64_t k = 0; k < uint64_t{h} * w; ++k) {
        shifts[4 * k] = shifts[4 * k + 2] = xs[k % w];
        shifts[4 * k + 1] = shifts[4 * k + 3] = ys[k / w];
    }
    const float cx = (static_cast<float>(strideX) - 1.0f) * 0.5f, cy = (static_cast<float>(strideY) - 1.0f) * 0.5f;
    for (uint32_t i = 0; i < ratios; ++i) {
        const float ratio = rdf(r, 20 + 4 * i);
        if (std::fabs(ratio) <= kSmallestNormal)
            return NT_CNN_ERR_BAD_VALUE;
        const float area = static_cast<float>(base * base) / ratio;
        const int32_t ws = roundHalfAway(std::sqrt(static_cast<double>(area)));
        const int32_t hs = roundHalfAway(static_cast<float>(ws) * ratio);
        for (uint32_t j = 0; j < scales; ++j) {
            const float scale = rdf(r, 88 + 4 * j);
            const float hw = (static_cast<float>(ws) * scale - 1.0f) * 0.5f;
            const float hh = (static_cast<float>(hs) * scale - 1.0f) * 0.5f;
            float* anchor = bases + 4 * (i * scales + j);
            anchor[0] = cx - hw, anchor[1] = cy - hh, anchor[2] = cx + hw, anchor[3] = cy + hh;
        }
    }
    blob(r, kAnchors).dense(1, 4 * a, h, w);
    blob(r, kAnchors).format(6, 1);
    auto* out = reinterpret_cast<float*>(static_cast<uintptr_t>(rd(r, kAnchors + 44)));
    if (out == nullptr)
        return NT_CNN_ERR_NULL;
    for (uint64_t k = 0; k < uint64_t{h} * w; ++k) {
        for (uint32_t b = 0; b < a; ++b) {
            for (uint32_t c = 0; c < 4; ++c)
                out[(k * a + b) * 4 + c] = bases[4 * b + c] + shifts[4 * k + c];
        }
    }
    return 0;
}

extern "C" int32_t NT_CNN_PROPOSAL_Init(void* r)
{
    if (r == nullptr)
        return NT_CNN_ERR_NULL;
    const Blob scores = blob(r, kScores), deltas = blob(r, kDeltas);
    const uint32_t ddt = deltas.dataType();
    if (ddt != 0 && ddt != 2 && ddt != 6)
        return NT_CNN_ERR_RANGE;
    const uint32_t a = anchorsPerCell(scores), h = scores.h(), w = scores.w();
    const uint32_t scoresPa = pa(r, kScores), boxes = pa(r, kWork2), work1 = pa(r, kWork1), work3 = pa(r, kWork3);
    // One part each, starting at 0 with the full count.
    std::memset(at(r, kRows), 0, 1012 - kRows);
    wr(r, kRows + 0, h * w);
    wr(r, kRows + 4, w);
    wr(r, kRows + 8, pa(r, kAnchors));
    wr(r, kRows + 12, scoresPa);
    wr(r, kRows + 16, pa(r, kDeltas));
    wr(r, kRows + 20, scoresPa);
    wr(r, kRows + 24, boxes);
    wr(r, kValues + 0, a * h * w);
    wr(r, kValues + 20, scoresPa);
    wr(r, kCells + 0, h * w);
    wr(r, kCells + 4, w);
    wr(r, kCells + 12, scoresPa);
    wr(r, kCells + 20, scoresPa);
    wr(r, kCells + 16, boxes);
    wr(r, kCells + 24, boxes);
    wr(r, kCells + 28, work3);
    const uint64_t all = elements(scores);
    const uint32_t pre = rd(r, 236);
    wr(r, kTop + 0, static_cast<uint32_t>(pre < all ? pre : all));
    wr(r, kTop + 4, 0);
    wr(r, kTop + 16, scoresPa);
    wr(r, kTop + 28, scoresPa);
    wr(r, kTop + 20, work1);
    wr(r, kTop + 32, work1);
    wr(r, kTop + 24, boxes);
    wr(r, kTop + 36, boxes);
    wr(r, kTop + 40, work3);
    wr(r, kFinal + 40, scoresPa);
    wr(r, kFinal + 44, boxes);
    wr(r, kFinal + 48, work1);
    wr(r, kFinal + 52, work3);
    wr(r, kFinal + 56, pa(r, kOutput));
    return 0;
}

namespace {

int32_t bind(BindContext& ctx)
{
    uint8_t* r = ctx.params();
    if (int32_t rc = ctx.bindInput(0, kScores); rc != 0)
        return rc;
    if (int32_t rc = ctx.bindInput(1, kDeltas); rc != 0)
        return rc;
    wr(r, 220, static_cast<uint32_t>(ctx.region()[2]));
    wr(r, 224, static_cast<uint32_t>(ctx.region()[3]));
    const Blob scores = blob(r, kScores), deltas = blob(r, kDeltas);
    if (scores.dataType() == 2) {
        wr(scores.p, 4, deltas.c() / 4);
        wr(scores.p, 20, deltas.sc() / 4);
    }
    blob(r, kAnchors).dense(1, 4 * anchorsPerCell(scores), scores.h(), scores.w());
    blob(r, kAnchors).format(6, 1);
    wr(r, kAnchors + 40, 0), wr(r, kAnchors + 44, 0);
    ctx.model()->inputBufferBytes = proposalAnchorBytes(r);
    return 0;
}

} // namespace

namespace vez::layers {
extern const LayerType kProposalLayer{
    700, 244, 2, 2, NT_CNN_PROPOSAL_ConvertParameter, NT_CNN_PROPOSAL_OutShape, NT_CNN_PROPOSAL_GetPlatMemSize, bind};
}
