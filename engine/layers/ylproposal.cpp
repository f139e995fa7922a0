// YLPROPOSAL (1202): YOLO-style proposals, seven F32 values per box and cell.
#include "layer_kit.h"

using namespace vez::layers;

namespace {

constexpr uint32_t kBoxValues = 7;

// Words for the firmware; the first is the number of boxes per cell, the sixth the score
// threshold that the platform layer's score-threshold setting rewrites.
struct YlProposalWords {
    uint32_t boxesPerCell;
    uint32_t words[4];
    // Sits at 20 within the words and, as the words start at 268 in the record, at 288 there. The
    // assertions pin both places so that code rewriting the threshold finds it.
    float scoreThreshold;
    uint32_t more[4];
};
static_assert(sizeof(YlProposalWords) == 40 && offsetof(YlProposalWords, scoreThreshold) == 20);

// Has no gaps: 40 bytes of words, two blocks of 200 and a tail of 24 make the 464 bytes asserted
// below.
struct YlProposalStored {
    YlProposalWords words;
    uint32_t blockA[50];
    uint32_t blockB[50];
    uint32_t tail[6];
};
static_assert(sizeof(YlProposalStored) == 464);
static_assert(offsetof(YlProposalStored, blockA) == 40 && offsetof(YlProposalStored, blockB) == 240);
static_assert(offsetof(YlProposalStored, tail) == 440);

// Four inputs: input 0 at the fourth descriptor, inputs 1 to 3 before it; two inputs: input 0
// and input 1 alone.
struct YlProposalParams {
    // maps[k - 1] belongs to input k. With two inputs maps[1] and maps[2] stay zero from the
    // parser's clearing, and inputCount tells the two cases apart.
    BlobRecord maps[3]; // inputs 1 to 3
    BlobRecord first;   // input 0
    int32_t regionW, regionH;
    uint32_t inputCount;
    YlProposalWords words;
    uint32_t blockA[50];
    uint32_t blockB[50];
    BlobRecord output;
    uint32_t tail[6];
};
static_assert(sizeof(YlProposalParams) == 796);
static_assert(offsetof(YlProposalParams, first) == 192 && offsetof(YlProposalParams, regionW) == 256);
static_assert(offsetof(YlProposalParams, inputCount) == 264 && offsetof(YlProposalParams, words) == 268);
static_assert(offsetof(YlProposalParams, words.scoreThreshold) == 288);
static_assert(offsetof(YlProposalParams, blockA) == 308 && offsetof(YlProposalParams, blockB) == 508);
static_assert(offsetof(YlProposalParams, output) == 708 && offsetof(YlProposalParams, tail) == 772);
static_assert(findRecordRule(1202)->recordBytes == sizeof(YlProposalParams));
static_assert(findRecordRule(1202)->outputAt == offsetof(YlProposalParams, output));

} // namespace

extern "C" int32_t NT_CNN_YLPROPOSAL_ConvertParameter(const void* s, void* r)
{
    if (s == nullptr || r == nullptr)
        return NT_CNN_ERR_NULL;
    const auto st = load<YlProposalStored>(s);
    auto p = load<YlProposalParams>(r);
    // The stored form and the record share this struct, so one assignment carries all ten words,
    // the box count and the threshold among them.
    p.words = st.words;
    std::memcpy(p.blockA, st.blockA, sizeof p.blockA);
    std::memcpy(p.blockB, st.blockB, sizeof p.blockB);
    std::memcpy(p.tail, st.tail, sizeof p.tail);
    store(r, p);
    return 0;
}

extern "C" int32_t NT_CNN_YLPROPOSAL_OutShape(void* r)
{
    if (r == nullptr)
        return NT_CNN_ERR_NULL;
    auto p = load<YlProposalParams>(r);
    // The size comes from input 1 alone, not from input 0 or the further maps, and needs the
    // descriptor that bind copied.
    const BlobRecord& grid = p.maps[0];
    // One row for each box in each cell of each image: one image, a 10 x 20 grid and three boxes
    // per cell give 600 rows of seven values.
    p.output.dense(grid.n * grid.h * grid.w * p.words.boxesPerCell, kBoxValues, 1, 1);
    p.output.format(6, 0);
    store(r, p);
    return 0;
}

// This layer has no work descriptor, so the aligned output size is the whole amount. It must be
// asked for after OutShape.
extern "C" int32_t NT_CNN_YLPROPOSAL_GetPlatMemSize(void* r, uint32_t* bytes)
{
    if (r == nullptr || bytes == nullptr)
        return NT_CNN_ERR_NULL;
    *bytes = align32(load<YlProposalParams>(r).output.strideSize());
    return 0;
}

// Only tests the pointer; the record is neither read nor changed.
extern "C" int32_t NT_CNN_YLPROPOSAL_init(void* r)
{
    return r == nullptr ? NT_CNN_ERR_NULL : 0;
}

namespace {

// Two inputs bind a size word for input 0 only.
int32_t bind(BindContext& ctx)
{
    // The parser's limits of two to four let three inputs through, so that count is turned down
    // here, before the record is touched.
    const uint32_t count = ctx.inputCount();
    if (count != 2 && count != 4)
        return NT_CNN_ERR_INPUT_COUNT;
    // The changed copy must be stored before the first bindInput. bindInput writes descriptors
    // straight into the record, and storing this copy afterwards would put the old bytes back over
    // them.
    auto p = load<YlProposalParams>(ctx.params());
    p.regionW = ctx.region()[2];
    p.regionH = ctx.region()[3];
    p.inputCount = count;
    store(ctx.params(), p);
    if (int32_t rc = ctx.bindInput(0, offsetof(YlProposalParams, first)); rc != 0)
        return rc;
    // The last argument decides whether the input's size is recorded. With two inputs only input 0
    // gets a size word; with four, input 1 takes the second word and the order of the sizes
    // follows the inputs.
    if (int32_t rc = ctx.bindInput(1, offsetof(YlProposalParams, maps), false, count == 4); rc != 0)
        return rc;
    // Runs for four inputs only: input 2 goes to maps[1] at 64 and input 3 to maps[2] at 128, just
    // below first at 192.
    for (uint32_t k = 2; k < count; ++k) {
        if (int32_t rc = ctx.bindInput(k, offsetof(YlProposalParams, maps) + kBlobBytes * (k - 1)); rc != 0)
            return rc;
    }
    return 0;
}

} // namespace

namespace vez::layers {
extern const LayerType kYlProposalLayer{.type = 1202,
                                        .storedBytes = sizeof(YlProposalStored),
                                        .minInputs = 2,
                                        .maxInputs = 4,
                                        .convert = NT_CNN_YLPROPOSAL_ConvertParameter,
                                        .shape = NT_CNN_YLPROPOSAL_OutShape,
                                        .workSize = NT_CNN_YLPROPOSAL_GetPlatMemSize,
                                        .bind = bind};
}
