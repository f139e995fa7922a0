// SUBMEAN (600): the input stage; crops the network input to the region and subtracts a mean.
#include "layer_kit.h"

using namespace vez::layers;

namespace {

// The word at 4 of every input stage's record.
constexpr uint32_t kInputStage = 11;

// Carries a whole blob record for the mean, which convert copies unchanged and bind then relocates
// in the run-time record.
struct SubmeanStored {
    uint32_t meanMode; // 0 or 1
    uint32_t passA, passB;
    uint32_t precision; // output bits: 0, 8 or 16
    BlobRecord mean;
};
static_assert(sizeof(SubmeanStored) == 80);
static_assert(offsetof(SubmeanStored, precision) == 12 && offsetof(SubmeanStored, mean) == 16);

// The fields come from two steps: convert sets the mode, stage, mean, pass words and precision,
// while bind sets input and region. The shape step needs both.
struct SubmeanParams {
    uint32_t meanMode;
    uint32_t stage;
    uint32_t unused8;
    BlobRecord input; // the network input
    BlobRecord mean;  // relocated
    BlobRecord output;
    RegionRecord region;
    uint32_t passA, passB;
    uint32_t precision;
    uint32_t reserved[4];
};
static_assert(sizeof(SubmeanParams) == 248);
static_assert(offsetof(SubmeanParams, stage) == 4 && offsetof(SubmeanParams, input) == 12);
static_assert(offsetof(SubmeanParams, mean) == 76 && offsetof(SubmeanParams, output) == 140);
static_assert(offsetof(SubmeanParams, region) == 204 && offsetof(SubmeanParams, passA) == 220);
static_assert(offsetof(SubmeanParams, precision) == 228);
static_assert(findRecordRule(600)->recordBytes == sizeof(SubmeanParams));
static_assert(findRecordRule(600)->outputAt == offsetof(SubmeanParams, output));

} // namespace

// Writes the record before checking it, so rejected values stay visible there after
// NT_CNN_ERR_RANGE.
extern "C" int32_t NT_CNN_SUBMEAN_ConvertParameter(const void* s, void* r)
{
    if (s == nullptr || r == nullptr)
        return NT_CNN_ERR_NULL;
    const auto st = load<SubmeanStored>(s);
    auto p = load<SubmeanParams>(r);
    p.meanMode = st.meanMode;
    p.stage = kInputStage;
    p.mean = st.mean;
    p.passA = st.passA, p.passB = st.passB;
    p.precision = st.precision;
    store(r, p);
    if (st.meanMode > 1 || (st.precision != 0 && st.precision != 8 && st.precision != 16))
        return NT_CNN_ERR_RANGE;
    return 0;
}

extern "C" int32_t NT_CNN_SUBMEAN_OutShape(void* r)
{
    if (r == nullptr)
        return NT_CNN_ERR_NULL;
    auto p = load<SubmeanParams>(r);
    const BlobRecord& input = p.input;
    // Bind must have copied the region and the network input by now. The test also comes before
    // the conversions below, so they see only a region that fits accepted.
    if (!p.region.fits(input.w, input.h))
        return NT_CNN_ERR_RANGE;
    const auto height = static_cast<uint32_t>(p.region.height), width = static_cast<uint32_t>(p.region.width);
    // Images and channels come from the input, rows and columns from the region. A region 320 wide
    // and 240 high on a 640 x 480 input gives h 240 and w 320.
    p.output.shape(input.n, input.c, height, width);
    // The n and c strides are taken over from the input, while those of rows and columns shrink to
    // the region.
    p.output.strides(input.sn, input.sc, height, width);
    // Precision 16 selects type 2; both 8 and 0 select type 0.
    p.output.format(p.precision == 16 ? 2 : 0, 1);
    store(r, p);
    return 0;
}

// Asks for twice the output's stride size, with the doubling done before the alignment.
extern "C" int32_t NT_CNN_SUBMEAN_GetPlatMemSize(void* r, uint32_t* bytes)
{
    if (r == nullptr || bytes == nullptr)
        return NT_CNN_ERR_NULL;
    *bytes = align32(2 * load<SubmeanParams>(r).output.strideSize());
    return 0;
}

namespace {

// Fills in what only the network knows: its input blob and the region.
int32_t bind(BindContext& ctx)
{
    ctx.bindNetworkInput(offsetof(SubmeanParams, input));
    // Loaded after the network input is bound; a copy taken earlier would put the old input back
    // when stored.
    auto p = load<SubmeanParams>(ctx.params());
    p.region = load<RegionRecord>(ctx.region());
    store(ctx.params(), p);
    // Works on the record itself, so it follows the store, which would otherwise overwrite the
    // relocated mean.
    return ctx.relocate(offsetof(SubmeanParams, mean));
}

} // namespace

namespace vez::layers {
extern const LayerType kSubmeanLayer{.type = 600,
                                     .storedBytes = sizeof(SubmeanStored),
                                     .minInputs = 0,
                                     .maxInputs = 0,
                                     .convert = NT_CNN_SUBMEAN_ConvertParameter,
                                     .shape = NT_CNN_SUBMEAN_OutShape,
                                     .workSize = NT_CNN_SUBMEAN_GetPlatMemSize,
                                     .bind = bind};
}
