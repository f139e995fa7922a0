// RPN_ATTRIBUTE_PROPOSAL (1205): proposals with attribute values from four maps (scores, box
// deltas, a third map and the attributes), clamped to the anchor total.
#include "layer_kit.h"

using namespace vez::layers;

namespace {

constexpr uint32_t kInputs = 4, kMaxAnchorValues = 10, kOutputValues = 39, kLowBytes = 6;
// Upper bound in bytes for both the whole attribute work blob and the per-row total in the shape
// step.
constexpr uint64_t kDspLimit = 503296;

// The checked head, stored and run-time alike apart from the region between its two parts.
struct RpnCounts {
    int32_t proposals; // at least 1; clamped to the anchor total by the shape step
    uint32_t passA, passB;
    float threshold;  // above 0 and at most 1
    int32_t minimumA; // at least 1
};
// The two lists have fixed room for ten entries each. The product of their counts is the number of
// anchors per cell.
struct RpnLists {
    int32_t minimums[3]; // each at least 1
    uint32_t runA[4], runB[4];
    uint32_t firstCount; // 1 to 10
    uint32_t first[kMaxAnchorValues];
    uint32_t secondCount; // 1 to 10
    uint32_t second[kMaxAnchorValues];
};
static_assert(sizeof(RpnCounts) == 20 && sizeof(RpnLists) == 132);
static_assert(offsetof(RpnLists, runA) == 12 && offsetof(RpnLists, firstCount) == 44);
static_assert(offsetof(RpnLists, secondCount) == 88);

// Counts and lists are adjacent here, while the run-time record puts the region size between them,
// so they are copied as two blocks.
struct RpnStored {
    RpnCounts counts;
    RpnLists lists;
    uint32_t pass;
    uint32_t lowWords[kLowBytes]; // only their low bytes are kept
};
static_assert(sizeof(RpnStored) == 180);
static_assert(offsetof(RpnStored, lists) == 20 && offsetof(RpnStored, lists.firstCount) == 64);
static_assert(offsetof(RpnStored, lists.second) == 112 && offsetof(RpnStored, pass) == 152);
static_assert(offsetof(RpnStored, lowWords) == 156);

// The four inputs come first and back to back, which lets bind fill them in one pass.
struct RpnParams {
    BlobRecord inputs[kInputs];
    BlobRecord output; // proposals x 39 values
    BlobRecord boxes;  // work: 4 values per anchor and cell
    BlobRecord values; // work: the attribute values
    RpnCounts counts;
    int32_t regionW, regionH;
    RpnLists lists;
    uint32_t pass;
    uint32_t zero;
    uint8_t lowBytes[kLowBytes];
    uint8_t reserved[10];
};
static_assert(sizeof(RpnParams) == 632);
static_assert(offsetof(RpnParams, output) == 256 && offsetof(RpnParams, boxes) == 320);
static_assert(offsetof(RpnParams, values) == 384 && offsetof(RpnParams, counts) == 448);
static_assert(offsetof(RpnParams, counts.threshold) == 460 && offsetof(RpnParams, regionW) == 468);
static_assert(offsetof(RpnParams, lists) == 476 && offsetof(RpnParams, lists.runA) == 488);
static_assert(offsetof(RpnParams, lists.firstCount) == 520 && offsetof(RpnParams, lists.secondCount) == 564);
static_assert(offsetof(RpnParams, pass) == 608 && offsetof(RpnParams, zero) == 612);
static_assert(offsetof(RpnParams, lowBytes) == 616);
static_assert(findRecordRule(1205)->recordBytes == sizeof(RpnParams));
static_assert(findRecordRule(1205)->outputAt == offsetof(RpnParams, output));

bool paramsOk(const RpnParams& p)
{
    const float threshold = p.counts.threshold;
    // Written as a negated range so that NaN, for which both comparisons are false, is refused
    // too.
    if (!(threshold > 0.0f && threshold <= 1.0f))
        return false;
    for (int32_t word :
         {p.counts.proposals, p.counts.minimumA, p.lists.minimums[0], p.lists.minimums[1], p.lists.minimums[2]}) {
        if (word < 1)
            return false;
    }
    for (uint32_t count : {p.lists.firstCount, p.lists.secondCount}) {
        if (count < 1 || count > kMaxAnchorValues)
            return false;
    }
    return true;
}

// Derives the anchor total, clamps the proposal count to it, checks the maps against each other
// and against the memory limit, and then describes the output and both work blobs.
int32_t shape(RpnParams& p)
{
    if (!paramsOk(p))
        return NT_CNN_ERR_RANGE;
    const BlobRecord &in0 = p.inputs[0], &in1 = p.inputs[1], &in3 = p.inputs[3];
    // Three first values and three second values make 9 anchors per cell; a 20 x 10 map then has t
    // = 1800 anchors in total.
    const uint64_t a = uint64_t{p.lists.firstCount} * p.lists.secondCount;
    const uint64_t t = a * in0.w * in0.h;
    // Values per anchor in the attribute work blob: the channels of the fourth map plus 7, so 18
    // channels give 25.
    const uint64_t d = uint64_t{in3.c} + 7;
    // The clamped count stays in the record, even if a later check fails, because the caller
    // stores it either way. It can shrink but not grow again until convert reloads it. The cast
    // fits, since t is below a positive 32-bit count here.
    if (static_cast<uint32_t>(p.counts.proposals) > t)
        p.counts.proposals = static_cast<int32_t>(static_cast<uint32_t>(t));
    if (in0.n != 1)
        return NT_CNN_ERR_RANGE;
    for (const BlobRecord* b : {&in1, &in3}) {
        if (b->n != in0.n || b->h != in0.h || b->w != in0.w)
            return NT_CNN_ERR_RANGE;
    }
    // The parameter check has made a at least 1, so the remainder has a valid divisor. With 9
    // anchors the deltas need 36 channels, and the attributes a multiple of 9 up to 288.
    if (in1.c != 4 * a || in0.c < a || in3.c > 32 * a || in3.c % a != 0)
        return NT_CNN_ERR_RANGE;
    // Size of the whole attribute blob at four bytes per value: 4 * 1800 * 25 = 180000 in the
    // example.
    const uint64_t valuesBytes = 4 * t * d;
    const uint64_t w0 = in0.w;
    // One map row of each of the three inputs at a byte per element, plus the boxes and attribute
    // values of that row at four bytes each. With 18, 36 and 18 channels and width 20 this is 1440
    // + 2880 + 18000 = 22320.
    const uint64_t span = w0 * in0.c + uint64_t{in1.w} * in1.c + uint64_t{in3.w} * in3.c + 16 * a * w0 + 4 * d * a * w0;
    if (valuesBytes > kDspLimit || span > kDspLimit)
        return NT_CNN_ERR_RANGE;
    p.boxes.dense(static_cast<uint32_t>(t), 4, 1, 1);
    p.boxes.format(6, 1);
    p.values.dense(static_cast<uint32_t>(t), static_cast<uint32_t>(d), 1, 1);
    p.values.format(6, 1);
    // The batch count was checked to be 1 above, so the output has one row per proposal.
    p.output.dense(static_cast<uint32_t>(p.counts.proposals) * in0.n, kOutputValues, 1, 1);
    p.output.format(6, 1);
    return 0;
}

} // namespace

extern "C" int32_t NT_CNN_RPN_ATTRIBUTE_PROPOSAL_ConvertParameter(const void* s, void* r)
{
    if (s == nullptr || r == nullptr)
        return NT_CNN_ERR_NULL;
    const auto st = load<RpnStored>(s);
    // Region and blobs are kept from the existing record; just the converted fields are replaced.
    auto p = load<RpnParams>(r);
    p.counts = st.counts;
    p.lists = st.lists;
    p.pass = st.pass;
    p.zero = 0;
    // Each stored word is narrowed to its low byte; the upper 24 bits are dropped.
    for (uint32_t i = 0; i < kLowBytes; ++i)
        p.lowBytes[i] = static_cast<uint8_t>(st.lowWords[i]);
    store(r, p);
    return paramsOk(p) ? 0 : NT_CNN_ERR_RANGE;
}

extern "C" int32_t NT_CNN_RPN_ATTRIBUTE_PROPOSAL_OutShape(void* r)
{
    if (r == nullptr)
        return NT_CNN_ERR_NULL;
    auto p = load<RpnParams>(r);
    const int32_t rc = shape(p);
    store(r, p);
    return rc;
}

// Needs the shape step first, because it adds up the output and both work blobs from their
// strides. Each is aligned separately before the sum.
extern "C" int32_t NT_CNN_RPN_ATTRIBUTE_PROPOSAL_GetPlatMemSize(void* r, uint32_t* bytes)
{
    if (r == nullptr || bytes == nullptr)
        return NT_CNN_ERR_NULL;
    const auto p = load<RpnParams>(r);
    if (!paramsOk(p))
        return NT_CNN_ERR_RANGE;
    *bytes = align32(p.output.strideSize()) + align32(p.boxes.strideSize()) + align32(p.values.strideSize());
    return 0;
}

namespace {

int32_t bind(BindContext& ctx)
{
    auto p = load<RpnParams>(ctx.params());
    p.regionW = ctx.region()[2];
    p.regionH = ctx.region()[3];
    // Stored before the inputs are bound; writing this copy back afterwards would overwrite their
    // records with old contents.
    store(ctx.params(), p);
    return bindInputs(ctx, offsetof(RpnParams, inputs), kBlobBytes, kInputs);
}

} // namespace

namespace vez::layers {
// The minimum and maximum are equal, so exactly four inputs are asked for, matching the fixed
// input array.
extern const LayerType kRpnAttributeProposalLayer{.type = 1205,
                                                  .storedBytes = sizeof(RpnStored),
                                                  .minInputs = kInputs,
                                                  .maxInputs = kInputs,
                                                  .convert = NT_CNN_RPN_ATTRIBUTE_PROPOSAL_ConvertParameter,
                                                  .shape = NT_CNN_RPN_ATTRIBUTE_PROPOSAL_OutShape,
                                                  .workSize = NT_CNN_RPN_ATTRIBUTE_PROPOSAL_GetPlatMemSize,
                                                  .bind = bind};
}
