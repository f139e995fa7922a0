// RESHAPE (1101): new dimensions for S8 data; 0 keeps a dimension, -1 infers one.
#include "layer_kit.h"

using namespace vez::layers;

namespace {

// Since 0 means keep, a request cannot ask for an empty dimension; a zero can come just from the
// input.
constexpr int32_t kInferred = -1, kKept = 0;

struct ReshapeStored {
    int32_t dims[4]; // requested n, c, h, w
};
static_assert(sizeof(ReshapeStored) == 16);

struct ReshapeParams {
    BlobRecord input;
    BlobRecord output;
    int32_t dims[4];
    uint32_t reserved;
};
static_assert(sizeof(ReshapeParams) == 148);
static_assert(offsetof(ReshapeParams, output) == 64 && offsetof(ReshapeParams, dims) == 128);
static_assert(findRecordRule(1101)->recordBytes == sizeof(ReshapeParams));
static_assert(findRecordRule(1101)->outputAt == offsetof(ReshapeParams, output));

// Resolves the four requests against the input and accepts the result when the element count is
// unchanged. The output is written last, so a refusal leaves it alone.
int32_t shape(ReshapeParams& p)
{
    const BlobRecord& input = p.input;
    // Rejects anything below -1 first, so that the unsigned cast further down sees positive
    // values.
    for (int32_t asked : p.dims) {
        if (asked < kInferred)
            return NT_CNN_ERR_RANGE;
    }
    if (!plainS8(input))
        return NT_CNN_ERR_RANGE;
    const uint32_t in[4] = {input.n, input.c, input.h, input.w};
    uint64_t out[4], known = 1;
    // Index of the dimension to infer, or -1 while none has been asked for.
    int inferred = -1;
    for (int i = 0; i < 4; ++i) {
        const int32_t asked = p.dims[i];
        if (asked == kInferred) {
            // Two unknown dimensions have no unique solution.
            if (inferred >= 0)
                return NT_CNN_ERR_RANGE;
            inferred = i;
            // The inferred dimension stays out of the known product, which later serves as the
            // divisor.
            continue;
        }
        out[i] = asked == kKept ? in[i] : static_cast<uint32_t>(asked);
        known *= out[i];
    }
    const uint64_t total = static_cast<uint64_t>(in[0]) * in[1] * in[2] * in[3];
    if (inferred < 0) {
        if (known != total)
            return NT_CNN_ERR_RANGE;
    } else {
        // The zero test must come first, as it guards the remainder and the division. An input of
        // 1 x 32 x 7 x 7 holds 1568 elements; asking for 2, -1, 1, 1 makes the known product 2 and
        // infers 784. A remainder means that no whole dimension fits.
        if (known == 0 || total % known != 0 || total / known > UINT32_MAX)
            return NT_CNN_ERR_RANGE;
        out[inferred] = total / known;
    }
    p.output.dense(static_cast<uint32_t>(out[0]), static_cast<uint32_t>(out[1]), static_cast<uint32_t>(out[2]),
                   static_cast<uint32_t>(out[3]));
    p.output.format(0, 1);
    return 0;
}

} // namespace

extern "C" int32_t NT_CNN_RESHAPE_ConvertParameter(const void* s, void* r)
{
    if (s == nullptr || r == nullptr)
        return NT_CNN_ERR_NULL;
    // Keeps the blobs that the record already holds.
    auto p = load<ReshapeParams>(r);
    std::memcpy(p.dims, load<ReshapeStored>(s).dims, sizeof p.dims);
    store(r, p);
    return 0;
}

extern "C" int32_t NT_CNN_RESHAPE_OutShape(void* r)
{
    if (r == nullptr)
        return NT_CNN_ERR_NULL;
    auto p = load<ReshapeParams>(r);
    const int32_t rc = shape(p);
    store(r, p);
    return rc;
}

extern "C" int32_t NT_CNN_RESHAPE_GetPlatMemSize(void* r, uint32_t* bytes)
{
    if (r == nullptr || bytes == nullptr)
        return NT_CNN_ERR_NULL;
    const BlobRecord output = load<ReshapeParams>(r).output;
    // Goes by the output's format, which the shape step sets to S8 with layout 1.
    if (output.layout != 1 || output.dataType != 0)
        return NT_CNN_ERR_RANGE;
    *bytes = align32(output.strideSize());
    return 0;
}

namespace {

int32_t bind(BindContext& ctx)
{
    return ctx.bindInput(0, offsetof(ReshapeParams, input));
}

} // namespace

namespace vez::layers {
extern const LayerType kReshapeLayer{.type = 1101,
                                     .storedBytes = sizeof(ReshapeStored),
                                     .minInputs = 1,
                                     .maxInputs = 1,
                                     .convert = NT_CNN_RESHAPE_ConvertParameter,
                                     .shape = NT_CNN_RESHAPE_OutShape,
                                     .workSize = NT_CNN_RESHAPE_GetPlatMemSize,
                                     .bind = bind};
}
