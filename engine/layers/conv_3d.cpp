// CONV_3D (50): convolution over five-dimensional tensors (h, w and l).
#include "conv_common.h"

using namespace vez::layers;

namespace {

// Carries a convolution over height, width and length from its stored form to the run-time record.
// Conversion copies the fields and then checks strides and padding; binding attaches the input,
// relocates kernel, bias and alpha and passes on their sizes. The shape step checks input against
// kernel and writes a dense output, from which the work size is taken. In the blobs, dim runs n,
// c, h, w, l, while the padding and stride fields run W, H, L, so the two must be paired by name.
struct Conv3dStored {
    int32_t padW, padH, padL;
    int32_t strideW, strideH, strideL;
    uint32_t passA, passB, passC;
    uint32_t unused36[2];
    uint32_t pass44;
    uint32_t unused48;
    uint32_t passWords[4];
    Blob3dRecord kernel; // n = output channels, c, h, w, l = kernel
    Blob3dRecord bias;
    Blob3dRecord alpha;
};
static_assert(sizeof(Conv3dStored) == 356);
static_assert(offsetof(Conv3dStored, strideW) == 12 && offsetof(Conv3dStored, passA) == 24);
static_assert(offsetof(Conv3dStored, pass44) == 44 && offsetof(Conv3dStored, passWords) == 52);
// Dimensions start at the head of the record: the kernel begins at 68, so dim[2] is at 68 + 2 * 4
// = 76.
static_assert(offsetof(Conv3dStored, kernel.dim[2]) == 76 && offsetof(Conv3dStored, kernel.dim[3]) == 80);
static_assert(offsetof(Conv3dStored, kernel.dim[4]) == 84);
static_assert(offsetof(Conv3dStored, bias) == 164 && offsetof(Conv3dStored, alpha) == 260);

struct Conv3dParams {
    uint32_t unused0;
    int32_t padW, padH, padL;
    int32_t strideW, strideH, strideL;
    uint32_t unused28;
    // passC comes before passB here, the other way round from the stored record, so a block copy
    // would swap them.
    uint32_t passA, passC, passB;
    uint32_t passWords[4];
    // Five 96-byte blobs follow one another from offset 60, which puts pass44 at 60 + 5 * 96 =
    // 540.
    Blob3dRecord input;
    Blob3dRecord kernel;
    Blob3dRecord bias;
    Blob3dRecord alpha; // always copied
    Blob3dRecord output;
    uint32_t pass44;
    uint32_t reserved;
};
static_assert(sizeof(Conv3dParams) == 548);
static_assert(offsetof(Conv3dParams, padW) == 4 && offsetof(Conv3dParams, strideL) == 24);
static_assert(offsetof(Conv3dParams, passA) == 32 && offsetof(Conv3dParams, passB) == 40);
static_assert(offsetof(Conv3dParams, passWords) == 44 && offsetof(Conv3dParams, input) == 60);
static_assert(offsetof(Conv3dParams, kernel) == 156 && offsetof(Conv3dParams, bias) == 252);
static_assert(offsetof(Conv3dParams, alpha) == 348 && offsetof(Conv3dParams, output) == 444);
static_assert(offsetof(Conv3dParams, pass44) == 540);
static_assert(findRecordRule(50)->recordBytes == sizeof(Conv3dParams));
static_assert(findRecordRule(50)->outputAt == offsetof(Conv3dParams, output));

int32_t shape(Conv3dParams& p)
{
    const Blob3dRecord &input = p.input, &kernel = p.kernel;
    // A zero in either blob is refused before it can reach the size calculation.
    for (int i = 0; i < 5; ++i) {
        if (input.dim[i] < 1 || kernel.dim[i] < 1)
            return NT_CNN_ERR_RANGE;
    }
    // The kernel must cover all input channels, so there is no grouped form. The input also has to
    // be of type 0 or 2 and in the five-dimensional layout 4.
    if (kernel.dim[1] != input.dim[1] || (input.dataType != 0 && input.dataType != 2) || input.layout != 4)
        return NT_CNN_ERR_RANGE;
    // Each axis takes its own padding, kernel extent and stride: index 2 is the height, 3 the
    // width and 4 the length.
    const uint32_t h = convOut(input.dim[2], p.padH, kernel.dim[2], p.strideH);
    const uint32_t w = convOut(input.dim[3], p.padW, kernel.dim[3], p.strideW);
    const uint32_t l = convOut(input.dim[4], p.padL, kernel.dim[4], p.strideL);
    // A 0 from convOut marks an axis without a usable output size, and one such axis refuses the
    // layer.
    if (h == 0 || w == 0 || l == 0)
        return NT_CNN_ERR_RANGE;
    // The output channels are the kernel's n: a batch of 2 and a kernel of 16 x 3 x 3 x 3 x 3 give
    // an output starting 2 x 16.
    const uint32_t dims[5] = {input.dim[0], kernel.dim[0], h, w, l};
    // Strides equal the dimensions, so the output has no padding.
    for (int i = 0; i < 5; ++i)
        p.output.dim[i] = p.output.stride[i] = dims[i];
    p.output.format(input.dataType, 4);
    return 0;
}

} // namespace

extern "C" int32_t NT_CNN_CONV_3D_ConvertParameter(const void* s, void* r)
{
    if (s == nullptr || r == nullptr)
        return NT_CNN_ERR_NULL;
    const auto st = load<Conv3dStored>(s);
    auto p = load<Conv3dParams>(r);
    p.padW = st.padW, p.padH = st.padH, p.padL = st.padL;
    p.strideW = st.strideW, p.strideH = st.strideH, p.strideL = st.strideL;
    p.passA = st.passA, p.passB = st.passB, p.passC = st.passC;
    std::memcpy(p.passWords, st.passWords, sizeof p.passWords);
    p.kernel = st.kernel, p.bias = st.bias, p.alpha = st.alpha;
    p.pass44 = st.pass44;
    // The record is stored before the checks, so it holds the converted values even when
    // NT_CNN_ERR_RANGE is returned.
    store(r, p);
    // Padding is checked against the kernel extent of the same axis, so padW goes with dim[3] and
    // padH with dim[2].
    if (!strideOk(st.strideW) || !strideOk(st.strideH) || !strideOk(st.strideL) || !padOk(st.padW, st.kernel.dim[3]) ||
        !padOk(st.padH, st.kernel.dim[2]) || !padOk(st.padL, st.kernel.dim[4]))
        return NT_CNN_ERR_RANGE;
    return 0;
}

extern "C" int32_t NT_CNN_CONV_3D_OutShape(void* r)
{
    if (r == nullptr)
        return NT_CNN_ERR_NULL;
    auto p = load<Conv3dParams>(r);
    const int32_t rc = shape(p);
    store(r, p);
    return rc;
}

extern "C" int32_t NT_CNN_CONV_3D_GetPlatMemSize(void* r, uint32_t* bytes)
{
    if (r == nullptr || bytes == nullptr)
        return NT_CNN_ERR_NULL;
    *bytes = align32(load<Conv3dParams>(r).output.strideSize());
    return 0;
}

namespace {

int32_t bind(BindContext& ctx)
{
    // The true here and in the calls below selects the five-dimensional blob record; the default
    // is the four-dimensional one.
    if (int32_t rc = ctx.bindInput(0, offsetof(Conv3dParams, input), true); rc != 0)
        return rc;
    constexpr uint32_t kernel = offsetof(Conv3dParams, kernel), bias = offsetof(Conv3dParams, bias),
                       alpha = offsetof(Conv3dParams, alpha);
    for (uint32_t d : {kernel, bias, alpha}) {
        if (int32_t rc = ctx.relocate(d, true); rc != 0)
            return rc;
    }
    // Sizes are taken from the stored blobs, which relocation of the run-time copies doesn't
    // touch.
    const auto st = load<Conv3dStored>(ctx.stored());
    setWeight(ctx, kernel, st.kernel.strideSize(), true);
    // As in the 2D layer, bias and alpha sizes are multiplied by 4 and the kernel size is passed
    // as it is.
    setBias(ctx, bias, 4 * st.bias.strideSize(), true);
    setThird(ctx, alpha, 4 * st.alpha.strideSize(), true);
    return 0;
}

} // namespace

namespace vez::layers {
extern const LayerType kConv3dLayer{.type = 50,
                                    .storedBytes = sizeof(Conv3dStored),
                                    .minInputs = 1,
                                    .maxInputs = 1,
                                    .convert = NT_CNN_CONV_3D_ConvertParameter,
                                    .shape = NT_CNN_CONV_3D_OutShape,
                                    .workSize = NT_CNN_CONV_3D_GetPlatMemSize,
                                    .bind = bind};
}
