// POOL_3D (150): pooling over h, w and l of a five-dimensional tensor.
#include "layer_kit.h"

using namespace vez::layers;

namespace {

// Kernel, stride and pad triples are in the order w, h, l.
struct Pool3dStored {
    // Stored first but placed at byte 56 of the record, behind the triples and pass words.
    uint32_t method;
    int32_t kernel[3], stride[3], pad[3];
    uint32_t pass40;
    uint32_t unused44[2];
    uint32_t passWords[4];
};
static_assert(sizeof(Pool3dStored) == 68);
static_assert(offsetof(Pool3dStored, kernel) == 4 && offsetof(Pool3dStored, stride) == 16);
static_assert(offsetof(Pool3dStored, pad) == 28 && offsetof(Pool3dStored, pass40) == 40);
static_assert(offsetof(Pool3dStored, passWords) == 52);

// Holds 96-byte descriptors: the input runs from byte 60 to 155 and the output from 156 to 251,
// followed by one reserved word.
struct Pool3dParams {
    int32_t kernel[3], stride[3], pad[3];
    uint32_t pass40;
    uint32_t passWords[4];
    uint32_t method;
    Blob3dRecord input;
    Blob3dRecord output;
    uint32_t reserved;
};
static_assert(sizeof(Pool3dParams) == 256);
static_assert(offsetof(Pool3dParams, stride) == 12 && offsetof(Pool3dParams, pad) == 24);
static_assert(offsetof(Pool3dParams, pass40) == 36 && offsetof(Pool3dParams, passWords) == 40);
static_assert(offsetof(Pool3dParams, method) == 56 && offsetof(Pool3dParams, input) == 60);
static_assert(offsetof(Pool3dParams, output) == 156);
static_assert(findRecordRule(150)->recordBytes == sizeof(Pool3dParams));
static_assert(findRecordRule(150)->outputAt == offsetof(Pool3dParams, output));

// Rounds up for either sign: 7 / 3 gives 3, while -1 / 2 gives 0. The second case matters for a
// kernel slightly larger than the padded input, which still yields one output element.
int64_t ceilDiv(int64_t num, int64_t den)
{
    return num >= 0 ? (num + den - 1) / den : -((-num) / den);
}

// Works in two passes over the axes, because the trimming in the second needs to know whether any
// axis has padding. The output is written only when all three axes have passed, so a failure
// leaves the record unchanged.
int32_t shape(Pool3dParams& p)
{
    const Blob3dRecord& input = p.input;
    Blob3dRecord& output = p.output;
    // Dimension index of w, h, l in the descriptor, in the order of the record's triples.
    const int dimOf[3] = {3, 2, 4};
    int64_t q[3], out[3];
    bool padded = false;
    for (int i = 0; i < 3; ++i) {
        const int64_t kernel = p.kernel[i], stride = p.stride[i], pad = p.pad[i];
        // Must come before the division below.
        if (stride < 1)
            return NT_CNN_ERR_RANGE;
        padded = padded || pad != 0;
        // One axis of size 8 with pad 1, kernel 1 and stride 3 gives 9 / 3 = 3, so 4 elements
        // before trimming.
        q[i] = ceilDiv(static_cast<int64_t>(input.dim[dimOf[i]]) + 2 * pad - kernel, stride);
        out[i] = q[i] + 1;
    }
    for (int i = 0; i < 3; ++i) {
        const int64_t stride = p.stride[i], pad = p.pad[i];
        // Drops a last window that starts at or past the input plus its leading pad. In the
        // example above 8 + 1 <= 3 * 3 holds, so 3 elements remain. Padding on another axis is
        // enough: size 6, pad 0, kernel 1 and stride 3 give 3 elements if no axis is padded, but 2
        // if one is.
        if (padded && static_cast<int64_t>(input.dim[dimOf[i]]) + pad <= stride * q[i])
            out[i] = q[i];
        // Also guards the cast to 32 bits further down.
        if (out[i] < 1 || out[i] > UINT32_MAX)
            return NT_CNN_ERR_RANGE;
    }
    output.dim[0] = input.dim[0], output.stride[0] = input.dim[0];
    // The stride of dimension 1 is taken from the input, while the other strides equal their
    // dimensions.
    output.dim[1] = input.dim[1], output.stride[1] = input.stride[1];
    for (int i = 0; i < 3; ++i)
        output.dim[dimOf[i]] = output.stride[dimOf[i]] = static_cast<uint32_t>(out[i]);
    output.format(input.dataType, input.layout);
    return 0;
}

} // namespace

extern "C" int32_t NT_CNN_POOL_3D_ConvertParameter(const void* s, void* r)
{
    if (s == nullptr || r == nullptr)
        return NT_CNN_ERR_NULL;
    // Copied field by field because the two layouts differ; the two unused stored words are left
    // out. Nothing is checked here, so a stride of 0 is reported only by the shape step.
    const auto st = load<Pool3dStored>(s);
    auto p = load<Pool3dParams>(r);
    std::memcpy(p.kernel, st.kernel, sizeof p.kernel);
    std::memcpy(p.stride, st.stride, sizeof p.stride);
    std::memcpy(p.pad, st.pad, sizeof p.pad);
    p.pass40 = st.pass40;
    std::memcpy(p.passWords, st.passWords, sizeof p.passWords);
    p.method = st.method;
    store(r, p);
    return 0;
}

extern "C" int32_t NT_CNN_POOL_3D_OutShape(void* r)
{
    if (r == nullptr)
        return NT_CNN_ERR_NULL;
    auto p = load<Pool3dParams>(r);
    const int32_t rc = shape(p);
    store(r, p);
    return rc;
}

// Uses the output strides as they stand in the record, so the shape step has to run first.
extern "C" int32_t NT_CNN_POOL_3D_GetPlatMemSize(void* r, uint32_t* bytes)
{
    if (r == nullptr || bytes == nullptr)
        return NT_CNN_ERR_NULL;
    *bytes = align32(load<Pool3dParams>(r).output.strideSize());
    return 0;
}

namespace {

int32_t bind(BindContext& ctx)
{
    // The last argument is true because the input descriptor is the 96-byte kind, unlike in the 2D
    // layers.
    return ctx.bindInput(0, offsetof(Pool3dParams, input), true);
}

} // namespace

namespace vez::layers {
// Spelled with extern because a const object at namespace scope is otherwise local to its file,
// and the catalogue could not link to it.
extern const LayerType kPool3dLayer{.type = 150,
                                    .storedBytes = sizeof(Pool3dStored),
                                    .minInputs = 1,
                                    .maxInputs = 1,
                                    .convert = NT_CNN_POOL_3D_ConvertParameter,
                                    .shape = NT_CNN_POOL_3D_OutShape,
                                    .workSize = NT_CNN_POOL_3D_GetPlatMemSize,
                                    .bind = bind};
}
