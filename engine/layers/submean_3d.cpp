// SUBMEAN_3D (650): the input stage of five-dimensional networks.
#include "layer_kit.h"

using namespace vez::layers;

namespace {

// The word at 4 of every input stage's record.
constexpr uint32_t kInputStage = 11;

// depth stands apart from the mean because the network input is described by a four-dimensional
// blob, which has no place for it.
struct Submean3dStored {
    uint32_t meanMode; // must be 1
    uint32_t passA, passB;
    uint32_t precision; // output bits: 8 or 16
    Blob3dRecord mean;
    uint32_t depth; // l of the network input
};
static_assert(sizeof(Submean3dStored) == 116);
static_assert(offsetof(Submean3dStored, mean) == 16 && offsetof(Submean3dStored, depth) == 112);

// Each five-dimensional blob takes 96 bytes, so input, mean and output start at 12, 108 and 204
// and the region at 300. Index 4 of dim and stride holds the depth.
struct Submean3dParams {
    uint32_t meanMode;
    uint32_t stage;
    uint32_t unused8;
    Blob3dRecord input; // n, c, h, w, strides and data type of the network input; l from the record
    Blob3dRecord mean;  // relocated
    Blob3dRecord output;
    RegionRecord region;
    uint32_t passA, passB;
    uint32_t precision;
    uint32_t reserved[4];
};
static_assert(sizeof(Submean3dParams) == 344);
static_assert(offsetof(Submean3dParams, input) == 12 && offsetof(Submean3dParams, input.dim[4]) == 28);
static_assert(offsetof(Submean3dParams, input.stride) == 44 && offsetof(Submean3dParams, input.stride[4]) == 60);
static_assert(offsetof(Submean3dParams, input.dataType) == 76 && offsetof(Submean3dParams, mean) == 108);
static_assert(offsetof(Submean3dParams, output) == 204 && offsetof(Submean3dParams, region) == 300);
static_assert(offsetof(Submean3dParams, passA) == 316 && offsetof(Submean3dParams, precision) == 324);
static_assert(findRecordRule(650)->recordBytes == sizeof(Submean3dParams));
static_assert(findRecordRule(650)->outputAt == offsetof(Submean3dParams, output));

} // namespace

// Must run before bind, which measures the input using the depth set here.
extern "C" int32_t NT_CNN_SUBMEAN_3D_ConvertParameter(const void* s, void* r)
{
    if (s == nullptr || r == nullptr)
        return NT_CNN_ERR_NULL;
    const auto st = load<Submean3dStored>(s);
    auto p = load<Submean3dParams>(r);
    p.meanMode = st.meanMode;
    p.stage = kInputStage;
    // The depth is both size and stride, so there is no padding along it. Bind fills indexes 0 to
    // 3 and leaves this one alone.
    p.input.dim[4] = st.depth;
    p.input.stride[4] = st.depth;
    p.mean = st.mean;
    p.passA = st.passA, p.passB = st.passB;
    p.precision = st.precision;
    store(r, p);
    // Checked after the store, so a refused record keeps the values. Unlike the four-dimensional
    // stage, mean mode 0 and precision 0 are not accepted.
    if (st.meanMode != 1 || (st.precision != 8 && st.precision != 16))
        return NT_CNN_ERR_RANGE;
    return 0;
}

// Crops rows and columns to the region and keeps images, channels and depth. A region that does
// not fit returns before the output is changed.
extern "C" int32_t NT_CNN_SUBMEAN_3D_OutShape(void* r)
{
    if (r == nullptr)
        return NT_CNN_ERR_NULL;
    auto p = load<Submean3dParams>(r);
    const Blob3dRecord& input = p.input;
    // Width is index 3 and height index 2, so they are passed in reverse order of the array.
    if (!p.region.fits(input.dim[3], input.dim[2]))
        return NT_CNN_ERR_RANGE;
    const auto height = static_cast<uint32_t>(p.region.height), width = static_cast<uint32_t>(p.region.width);
    // For one image of 3 channels, a 112 x 112 region and depth 16, this is 1, 3, 112, 112, 16.
    const uint32_t dims[5] = {input.dim[0], input.dim[1], height, width, input.dim[4]};
    // Differs from dims only in the first two entries, which keep the input's strides.
    const uint32_t strides[5] = {input.stride[0], input.stride[1], height, width, input.dim[4]};
    for (int i = 0; i < 5; ++i) {
        p.output.dim[i] = dims[i];
        p.output.stride[i] = strides[i];
    }
    // Precision 16 gives type 2 and 8 gives type 0, with 4 as the layout.
    p.output.format(p.precision == 16 ? 2 : 0, 4);
    store(r, p);
    return 0;
}

// Twice the output's stride size, aligned after doubling; the shape step has to come first.
extern "C" int32_t NT_CNN_SUBMEAN_3D_GetPlatMemSize(void* r, uint32_t* bytes)
{
    if (r == nullptr || bytes == nullptr)
        return NT_CNN_ERR_NULL;
    *bytes = align32(2 * load<Submean3dParams>(r).output.strideSize());
    return 0;
}

namespace {

// Builds the five-dimensional input from the network's blob and the depth already in the record.
int32_t bind(BindContext& ctx)
{
    const auto net = load<BlobRecord>(ctx.netInput());
    auto p = load<Submean3dParams>(ctx.params());
    const uint32_t dims[4] = {net.n, net.c, net.h, net.w}, strides[4] = {net.sn, net.sc, net.sh, net.sw};
    // Copies 16 bytes, four of the five entries. Using the size of the destination would read past
    // dims and lose the depth.
    std::memcpy(p.input.dim, dims, sizeof dims);
    std::memcpy(p.input.stride, strides, sizeof strides);
    p.input.dataType = net.dataType;
    p.region = load<RegionRecord>(ctx.region());
    store(ctx.params(), p);
    // Comes after the strides are complete, since their size is what gets added.
    ctx.addInputBytes(p.input.strideSize());
    // Changes the record in place, so the local copy must not be stored again after it.
    return ctx.relocate(offsetof(Submean3dParams, mean), true);
}

} // namespace

namespace vez::layers {
extern const LayerType kSubmean3dLayer{.type = 650,
                                       .storedBytes = sizeof(Submean3dStored),
                                       .minInputs = 0,
                                       .maxInputs = 0,
                                       .convert = NT_CNN_SUBMEAN_3D_ConvertParameter,
                                       .shape = NT_CNN_SUBMEAN_3D_OutShape,
                                       .workSize = NT_CNN_SUBMEAN_3D_GetPlatMemSize,
                                       .bind = bind};
}
