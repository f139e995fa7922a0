// PROPOSAL (700): region proposals from anchors over a score map and a box-delta map; the
// anchor grid and the split tables that divide the firmware's work into parts.
#include <cmath>

#include "layer_kit.h"

using namespace vez::layers;

namespace {

// Both bounds are also the array lengths in AnchorGrid, so a larger count would index past the
// arrays. Convert and the anchor generator each compare the counts with them.
constexpr uint32_t kMaxRatios = 16, kMaxScales = 16;
// Smallest normal float. The ratio is a divisor, so zero and denormal ratios of either sign are
// turned away against this bound.
constexpr float kSmallestNormal = 1.1754943508222875e-38f;

// The anchor grid's parameters, stored and run-time alike.
struct AnchorGrid {
    // Carried over from the stored record; no step here reads it.
    uint32_t pass;
    uint32_t strideX, strideY; // anchor spacing
    uint32_t base;             // base anchor size
    uint32_t ratioCount;       // at most 16
    float ratios[kMaxRatios];
    uint32_t scaleCount; // at most 16
    float scales[kMaxScales];
    // Convert stops copying at this offset, so the run-time words keep what they held before.
    uint32_t unused152[17];
};
// Convert copies the leading bytes of the stored grid straight over the run-time grid, so a field
// inserted ahead of unused152 would shift both forms.
static_assert(sizeof(AnchorGrid) == 220);
static_assert(offsetof(AnchorGrid, ratioCount) == 16 && offsetof(AnchorGrid, ratios) == 20);
static_assert(offsetof(AnchorGrid, scaleCount) == 84 && offsetof(AnchorGrid, scales) == 88);

// Limits and counts, stored and run-time alike.
struct ProposalLimits {
    int32_t widthLimit, heightLimit; // below the region width and height
    int32_t preNms;
    // Becomes the number of output rows in the shape step.
    int32_t postNms; // below the pre-NMS count
    uint32_t passA, passB;
};
static_assert(sizeof(ProposalLimits) == 24);

struct ProposalStored {
    AnchorGrid grid;
    ProposalLimits limits;
};
static_assert(sizeof(ProposalStored) == 244);
static_assert(offsetof(ProposalStored, limits) == 220);

// Entries of the split tables, one part each; addresses are physical.
struct RowPart {
    uint32_t cells; // rows x w
    uint32_t w;
    uint32_t anchors, scoresA, deltas, scoresB, boxes;
    uint32_t unused28[5];
};
// Counts single values rather than cells: 9 anchors on a 38 x 50 map give 17100 values, where
// RowPart and CellPart count 1900 cells.
struct ValuePart {
    uint32_t values; // of A x h x w
    uint32_t unused4[4];
    uint32_t scores;
    uint32_t unused24[6];
};
struct CellPart {
    uint32_t cells; // of h x w
    uint32_t w;
    uint32_t unused8;
    uint32_t scoresA, boxesA, scoresB, boxesB, work3;
    uint32_t unused32[5];
};
struct TopPart {
    uint32_t positions; // the smaller of the pre-NMS count and the score elements
    uint32_t start;
    uint32_t unused8[2];
    uint32_t scoresA, work1A, boxesA, scoresB, work1B, boxesB, work3;
    uint32_t unused44[6];
};
// Has no count of its own, just the addresses of the blobs that the last stage works with.
struct FinalPart {
    uint32_t unused0[10];
    uint32_t scores, boxes, work1, work3, output;
    uint32_t unused60[3];
};
static_assert(sizeof(RowPart) == 48 && sizeof(ValuePart) == 48 && sizeof(CellPart) == 52);
static_assert(sizeof(TopPart) == 68 && sizeof(FinalPart) == 72);
static_assert(offsetof(RowPart, boxes) == 24 && offsetof(ValuePart, scores) == 20);
static_assert(offsetof(CellPart, scoresA) == 12 && offsetof(CellPart, work3) == 28);
static_assert(offsetof(TopPart, scoresA) == 16 && offsetof(TopPart, work3) == 40);
static_assert(offsetof(FinalPart, scores) == 40 && offsetof(FinalPart, output) == 56);

// The region size sits between the grid and the limits, so the limits lie at 228 here but at 220
// in the stored form. That is why convert copies the two blocks separately.
struct ProposalParams {
    AnchorGrid grid;
    int32_t regionW, regionH;
    ProposalLimits limits;
    BlobRecord anchors; // 1 x 4A x h x w, F32; its address pair is filled by the parser
    BlobRecord scores;
    BlobRecord deltas;
    BlobRecord output; // post-NMS count x 5 x 1 x 1, F32
    BlobRecord work1;  // 1 x A x h x w
    BlobRecord work2;  // 1 x 4A x h x w: decoded boxes
    BlobRecord work3;  // n x A x h x w, layout of the scores
    uint32_t unused700[6];
    RowPart rows;
    ValuePart values;
    CellPart cells;
    TopPart top;
    FinalPart final;
};
static_assert(sizeof(ProposalParams) == 1012);
static_assert(offsetof(ProposalParams, regionW) == 220 && offsetof(ProposalParams, limits) == 228);
static_assert(offsetof(ProposalParams, limits.postNms) == 240 && offsetof(ProposalParams, limits.passB) == 248);
static_assert(offsetof(ProposalParams, anchors) == 252 && offsetof(ProposalParams, anchors.phys) == 292);
static_assert(offsetof(ProposalParams, scores) == 316 && offsetof(ProposalParams, deltas) == 380);
static_assert(offsetof(ProposalParams, output) == 444 && offsetof(ProposalParams, work1) == 508);
static_assert(offsetof(ProposalParams, work2) == 572 && offsetof(ProposalParams, work3) == 636);
static_assert(offsetof(ProposalParams, rows) == 724 && offsetof(ProposalParams, values) == 772);
static_assert(offsetof(ProposalParams, cells) == 820 && offsetof(ProposalParams, top) == 872);
static_assert(offsetof(ProposalParams, final) == 940);
// Ties the record to the shared rule table at compile time: a changed size or output offset stops
// the build instead of misplacing data.
static_assert(findRecordRule(700)->recordBytes == sizeof(ProposalParams));
static_assert(findRecordRule(700)->outputAt == offsetof(ProposalParams, output));

// Anchors per cell: the score channels, halved for S8 scores (two scores per anchor).
uint32_t anchorsPerCell(const BlobRecord& scores)
{
    // An S8 map with 18 channels and a map of type 2 with 9 channels both mean 9 anchors. For type
    // 2, bind has already replaced the channel count with one taken from the deltas.
    return scores.dataType == 0 ? scores.c / 2 : scores.c;
}

// Rounds half away from zero, as the firmware's anchor tables expect.
int32_t roundHalfAway(double v)
{
    // The cast truncates toward zero, so the added half has to take the sign of v: 22.5 becomes 23
    // and -22.5 becomes -23, where rounding half to even would give 22.
    return static_cast<int32_t>(v < 0 ? v - 0.5 : v + 0.5);
}

// Needs the region and both inputs from bind. All checks come before the first blob is described,
// so a refused record is left unchanged.
int32_t shape(ProposalParams& p)
{
    const BlobRecord &scores = p.scores, &deltas = p.deltas;
    if (p.limits.widthLimit >= p.regionW || p.limits.heightLimit >= p.regionH)
        return NT_CNN_ERR_RANGE;
    const uint32_t a = anchorsPerCell(scores), h = scores.h, w = scores.w;
    // The deltas must cover the same cells as the scores with four values per anchor, for example
    // 36 channels for 9 anchors.
    if (deltas.h != h || deltas.w != w || deltas.c != 4 * a || deltas.n != scores.n)
        return NT_CNN_ERR_RANGE;
    const uint32_t sdt = scores.dataType, ddt = deltas.dataType;
    if ((sdt != 0 && sdt != 2) || (ddt != 6 && ddt != 0 && ddt != 2))
        return NT_CNN_ERR_BAD_KIND;
    p.anchors.dense(1, 4 * a, h, w);
    p.anchors.format(6, 1);
    // One row of five values per kept region, the same n x 5 x 1 x 1 F32 form that the ROIPOOL
    // layer asks of its boxes.
    p.output.dense(static_cast<uint32_t>(p.limits.postNms), 5, 1, 1);
    p.output.format(6, 1);
    p.work1.dense(1, a, h, w);
    p.work1.format(6, 1);
    p.work2.dense(1, 4 * a, h, w);
    p.work2.format(6, 1);
    // Unlike the other work blobs, this one follows the batch count and the layout of the scores.
    p.work3.dense(scores.n, a, h, w);
    p.work3.format(6, scores.layout);
    return 0;
}

// Fills the split tables for one part, starting at 0 with the full count.
void splitTables(ProposalParams& p)
{
    const BlobRecord& scores = p.scores;
    const uint32_t a = anchorsPerCell(scores), h = scores.h, w = scores.w;
    // The tables hold copies of these addresses, so the blobs must have their memory before this
    // runs, and moving one later means filling the tables again.
    const uint32_t scoresPa = scores.phys, boxes = p.work2.phys, work1 = p.work1.phys, work3 = p.work3.phys;
    p.rows = {.cells = h * w,
              .w = w,
              .anchors = p.anchors.phys,
              .scoresA = scoresPa,
              .deltas = p.deltas.phys,
              .scoresB = scoresPa,
              .boxes = boxes,
              .unused28 = {}};
    p.values = {.values = a * h * w, .unused4 = {}, .scores = scoresPa, .unused24 = {}};
    p.cells = {.cells = h * w,
               .w = w,
               .unused8 = 0,
               .scoresA = scoresPa,
               .boxesA = boxes,
               .scoresB = scoresPa,
               .boxesB = boxes,
               .work3 = work3,
               .unused32 = {}};
    // Compared in 64 bits. The smaller value cannot exceed the 32-bit pre-NMS count, so the cast
    // below loses nothing.
    const uint64_t all = elements(scores);
    const auto pre = static_cast<uint32_t>(p.limits.preNms);
    p.top = {.positions = static_cast<uint32_t>(pre < all ? pre : all),
             .start = 0,
             .unused8 = {},
             .scoresA = scoresPa,
             .work1A = work1,
             .boxesA = boxes,
             .scoresB = scoresPa,
             .work1B = work1,
             .boxesB = boxes,
             .work3 = work3,
             .unused44 = {}};
    p.final = {.unused0 = {},
               .scores = scoresPa,
               .boxes = boxes,
               .work1 = work1,
               .work3 = work3,
               .output = p.output.phys,
               .unused60 = {}};
}

} // namespace

namespace vez::layers {
// Bytes of the anchor buffer of a score map: four F32 coordinates per anchor and cell.
uint32_t proposalAnchorBytes(const void* r)
{
    // The padding applies to the number of floats, not to bytes: 9 anchors on 38 x 50 cells need
    // 68400 floats, padded to 68416, which is 273664 bytes.
    const BlobRecord scores = load<ProposalParams>(r).scores;
    return 4 * align32(4 * anchorsPerCell(scores) * scores.h * scores.w);
}
} // namespace vez::layers

// Starts from the current run-time record, so blobs and region that are already set survive the
// conversion.
extern "C" int32_t NT_CNN_PROPOSAL_ConvertParameter(const void* s, void* r)
{
    if (s == nullptr || r == nullptr)
        return NT_CNN_ERR_NULL;
    const auto st = load<ProposalStored>(s);
    auto p = load<ProposalParams>(r);
    // The grid up to the scales; the words after them stay as they are.
    std::memcpy(&p.grid, &st.grid, offsetof(AnchorGrid, unused152));
    p.limits = st.limits;
    // The record is written before the range checks, so after an error it holds the rejected
    // values.
    store(r, p);
    if (st.grid.ratioCount > kMaxRatios || st.grid.scaleCount > kMaxScales || st.limits.postNms >= st.limits.preNms)
        return NT_CNN_ERR_RANGE;
    return 0;
}

extern "C" int32_t NT_CNN_PROPOSAL_OutShape(void* r)
{
    if (r == nullptr)
        return NT_CNN_ERR_NULL;
    auto p = load<ProposalParams>(r);
    const int32_t rc = shape(p);
    store(r, p);
    return rc;
}

// Reads the strides that the shape step leaves in the blobs, so it has to run after it. The
// anchors are not part of this sum; bind reports their size through the model's inputBufferBytes.
extern "C" int32_t NT_CNN_PROPOSAL_GetPlatMemSize(void* r, uint32_t* bytes)
{
    if (r == nullptr || bytes == nullptr)
        return NT_CNN_ERR_NULL;
    const auto p = load<ProposalParams>(r);
    uint32_t total = 0;
    // Each blob is rounded up separately: 1500 F32 elements take 6000 bytes and count as 6016.
    for (const BlobRecord& b : {p.output, p.work1, p.work2, p.work3})
        total += align32(4 * b.sn * b.sc * b.sh * b.sw);
    *bytes = total;
    return 0;
}

// Builds the anchors of one cell around its centre, then adds each cell's offset to them. The
// capacity is in bytes, and the scratch memory holds just the intermediate tables; the result goes
// to the anchor blob's virtual address.
extern "C" int32_t NT_CNN_PROPOSAL_GenerateAnchor(void* r, float* scratch, uint32_t capacity)
{
    if (r == nullptr || scratch == nullptr)
        return NT_CNN_ERR_NULL;
    auto p = load<ProposalParams>(r);
    const AnchorGrid& g = p.grid;
    if (g.ratioCount > kMaxRatios || g.scaleCount > kMaxScales)
        return NT_CNN_ERR_RANGE;
    // The anchor count comes from the grid here, while the buffer is sized from the score
    // channels, so the two have to agree.
    const uint32_t a = g.ratioCount * g.scaleCount, h = p.scores.h, w = p.scores.w;
    // Room for four shifts per cell, one x per column, one y per row and four coordinates per base
    // anchor. With 38 x 50 cells and 9 anchors that is 7600 + 50 + 38 + 36 = 7724 floats, or 30896
    // bytes.
    const uint64_t words = 4ull * h * w + w + h + 4ull * a;
    if (words * 4 > capacity)
        return NT_CNN_ERR_NO_ROOM;
    // The four tables lie back to back in the scratch memory, in the order in which the sum above
    // counts them.
    float* shifts = scratch;
    float* xs = shifts + 4ull * h * w;
    float* ys = xs + w;
    float* bases = ys + h;
    for (uint32_t i = 0; i < w; ++i)
        xs[i] = static_cast<float>(static_cast<int32_t>(g.strideX * i));
    for (uint32_t j = 0; j < h; ++j)
        ys[j] = static_cast<float>(static_cast<int32_t>(g.strideY * j));
    // Cells run row by row. With w = 50 and strides of 16, cell 103 is column 3 of row 2 and gets
    // the shift 48, 32, 48, 32, so both corners move alike.
    for (uint64_t k = 0; k < uint64_t{h} * w; ++k) {
        shifts[4 * k] = shifts[4 * k + 2] = xs[k % w];
        shifts[4 * k + 1] = shifts[4 * k + 3] = ys[k / w];
    }
    // Centre of the first cell in inclusive pixel coordinates: a stride of 16 covers pixels 0 to
    // 15 and gives 7.5.
    const float cx = (static_cast<float>(g.strideX) - 1.0f) * 0.5f, cy = (static_cast<float>(g.strideY) - 1.0f) * 0.5f;
    for (uint32_t i = 0; i < g.ratioCount; ++i) {
        const float ratio = g.ratios[i];
        if (std::fabs(ratio) <= kSmallestNormal)
            return NT_CNN_ERR_BAD_VALUE;
        // The ratio is height over width. Base 16 with ratio 0.5 gives area 512 and width 22.63,
        // rounded to 23. The height follows from the rounded width, 11.5, and becomes 12, so the
        // order of the two roundings matters.
        const float area = static_cast<float>(g.base * g.base) / ratio;
        const int32_t ws = roundHalfAway(std::sqrt(static_cast<double>(area)));
        const int32_t hs = roundHalfAway(static_cast<float>(ws) * ratio);
        for (uint32_t j = 0; j < g.scaleCount; ++j) {
            const float scale = g.scales[j];
            // One is taken off because both edges belong to the box. At scale 8, the 23 x 12 shape
            // becomes 184 x 96 with half extents 91.5 and 47.5, which around 7.5 gives -84, -40,
            // 99, 55.
            const float hw = (static_cast<float>(ws) * scale - 1.0f) * 0.5f;
            const float hh = (static_cast<float>(hs) * scale - 1.0f) * 0.5f;
            // Scales vary fastest, so all sizes of one ratio are neighbours.
            float* anchor = bases + 4 * (i * g.scaleCount + j);
            anchor[0] = cx - hw, anchor[1] = cy - hh, anchor[2] = cx + hw, anchor[3] = cy + hh;
        }
    }
    p.anchors.dense(1, 4 * a, h, w);
    p.anchors.format(6, 1);
    // Stored before the address test, so the anchor shape is recorded even when no buffer has been
    // assigned yet.
    store(r, p);
    auto* out = reinterpret_cast<float*>(static_cast<uintptr_t>(p.anchors.virt));
    if (out == nullptr)
        return NT_CNN_ERR_NULL;
    // The four coordinates of an anchor stay together, then come the anchors of the cell, then the
    // next cell, although the blob is declared as 4A channels. The base anchor -84, -40, 99, 55
    // lands in cell 103 of the example as -36, -8, 147, 87.
    for (uint64_t k = 0; k < uint64_t{h} * w; ++k) {
        for (uint32_t b = 0; b < a; ++b) {
            for (uint32_t c = 0; c < 4; ++c)
                out[(k * a + b) * 4 + c] = bases[4 * b + c] + shifts[4 * k + c];
        }
    }
    return 0;
}

// Run this once the blobs have their addresses, since it copies them into the split tables.
extern "C" int32_t NT_CNN_PROPOSAL_Init(void* r)
{
    if (r == nullptr)
        return NT_CNN_ERR_NULL;
    auto p = load<ProposalParams>(r);
    const uint32_t ddt = p.deltas.dataType;
    // Accepts the same delta types as the shape step, but reports a different error code.
    if (ddt != 0 && ddt != 2 && ddt != 6)
        return NT_CNN_ERR_RANGE;
    splitTables(p);
    store(r, p);
    return 0;
}

namespace {

int32_t bind(BindContext& ctx)
{
    if (int32_t rc = ctx.bindInput(0, offsetof(ProposalParams, scores)); rc != 0)
        return rc;
    if (int32_t rc = ctx.bindInput(1, offsetof(ProposalParams, deltas)); rc != 0)
        return rc;
    // Loaded after both inputs are bound; an earlier copy would wipe out their records when it is
    // stored back.
    auto p = load<ProposalParams>(ctx.params());
    p.regionW = ctx.region()[2];
    p.regionH = ctx.region()[3];
    // Scores of type 2 take their channel count from the deltas, one per four delta channels, so
    // 36 delta channels give 9. The stride count is changed with it to keep the two in step.
    if (p.scores.dataType == 2) {
        p.scores.c = p.deltas.c / 4;
        p.scores.sc = p.deltas.sc / 4;
    }
    p.anchors.dense(1, 4 * anchorsPerCell(p.scores), p.scores.h, p.scores.w);
    p.anchors.format(6, 1);
    // With no address yet, the anchor generator returns its null error until a buffer is assigned.
    p.anchors.phys = p.anchors.virt = 0;
    store(ctx.params(), p);
    // Reads the record through the context, so it must follow the store above.
    ctx.model()->inputBufferBytes = proposalAnchorBytes(ctx.params());
    return 0;
}

} // namespace

namespace vez::layers {
// Anchor generation and Init are not among the steps listed here; both are separate exported
// functions.
extern const LayerType kProposalLayer{.type = 700,
                                      .storedBytes = sizeof(ProposalStored),
                                      .minInputs = 2,
                                      .maxInputs = 2,
                                      .convert = NT_CNN_PROPOSAL_ConvertParameter,
                                      .shape = NT_CNN_PROPOSAL_OutShape,
                                      .workSize = NT_CNN_PROPOSAL_GetPlatMemSize,
                                      .bind = bind};
}
