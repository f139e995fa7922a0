// PERMUTE (1102): reorders the four dimensions of S8 data.
#include "layer_kit.h"

using namespace vez::layers;

namespace {

// Prepares the record of a layer that reorders dimensions. Conversion copies the order and tests
// the pairs, which are not kept in the record. The order itself is tested in the shape step, which
// then picks each output dimension from the bound input. The work size relies on the output format
// that the shape step sets.
struct PermuteStored {
    uint32_t order[4]; // each 0 to 3
    uint32_t pairs[4]; // pairs[0] = pairs[1] and pairs[2] = pairs[3]
};
static_assert(sizeof(PermuteStored) == 32);
static_assert(offsetof(PermuteStored, pairs) == 16);

struct PermuteParams {
    BlobRecord input;
    BlobRecord output;
    uint32_t order[4];
    uint32_t reserved[8];
};
static_assert(sizeof(PermuteParams) == 176);
static_assert(offsetof(PermuteParams, output) == 64 && offsetof(PermuteParams, order) == 128);
static_assert(findRecordRule(1102)->recordBytes == sizeof(PermuteParams));
static_assert(findRecordRule(1102)->outputAt == offsetof(PermuteParams, output));

// Changes the output only after all tests have passed, so a failure leaves the record as it was.
int32_t shape(PermuteParams& p)
{
    const uint32_t* order = p.order;
    for (uint32_t i = 0; i < 4; ++i) {
        // The values later index a four-element array, so anything above 3 has to be refused
        // first.
        if (order[i] > 3)
            return NT_CNN_ERR_RANGE;
    }
    if (!plainS8(p.input))
        return NT_CNN_ERR_RANGE;
    for (int i = 0; i < 4; ++i) {
        for (int j = i + 1; j < 4; ++j) {
            // With four distinct values from 0 to 3 each input dimension is used exactly once. An
            // order of 0, 1, 1, 3 would use one twice and drop another, changing the element
            // count.
            if (order[i] == order[j])
                return NT_CNN_ERR_RANGE;
        }
    }
    const uint32_t in[4] = {p.input.n, p.input.c, p.input.h, p.input.w};
    // Output dimension i is input dimension order[i]: an input of 1, 3, 4, 5 with the order 0, 2,
    // 3, 1 becomes 1, 4, 5, 3. The input's strides play no part.
    p.output.dense(in[order[0]], in[order[1]], in[order[2]], in[order[3]]);
    p.output.format(0, 1);
    return 0;
}

} // namespace

extern "C" int32_t NT_CNN_PERMUTE_ConvertParameter(const void* s, void* r)
{
    if (s == nullptr || r == nullptr)
        return NT_CNN_ERR_NULL;
    const auto st = load<PermuteStored>(s);
    auto p = load<PermuteParams>(r);
    std::memcpy(p.order, st.order, sizeof p.order);
    store(r, p);
    // Comes after the store, so the order is in the record even when the pairs do not match.
    if (st.pairs[0] != st.pairs[1] || st.pairs[2] != st.pairs[3])
        return NT_CNN_ERR_RANGE;
    return 0;
}

extern "C" int32_t NT_CNN_PERMUTE_OutShape(void* r)
{
    if (r == nullptr)
        return NT_CNN_ERR_NULL;
    auto p = load<PermuteParams>(r);
    const int32_t rc = shape(p);
    store(r, p);
    return rc;
}

extern "C" int32_t NT_CNN_PERMUTE_GetPlatMemSize(void* r, uint32_t* bytes)
{
    if (r == nullptr || bytes == nullptr)
        return NT_CNN_ERR_NULL;
    const BlobRecord output = load<PermuteParams>(r).output;
    // These are the values the shape step writes. A zero-filled record has layout 0 and is
    // refused, so asking for the size too early gives an error instead of a size.
    if (output.layout != 1 || output.dataType != 0)
        return NT_CNN_ERR_RANGE;
    *bytes = align32(output.strideSize());
    return 0;
}

namespace {

int32_t bind(BindContext& ctx)
{
    return ctx.bindInput(0, offsetof(PermuteParams, input));
}

} // namespace

namespace vez::layers {
extern const LayerType kPermuteLayer{.type = 1102,
                                     .storedBytes = sizeof(PermuteStored),
                                     .minInputs = 1,
                                     .maxInputs = 1,
                                     .convert = NT_CNN_PERMUTE_ConvertParameter,
                                     .shape = NT_CNN_PERMUTE_OutShape,
                                     .workSize = NT_CNN_PERMUTE_GetPlatMemSize,
                                     .bind = bind};
}
