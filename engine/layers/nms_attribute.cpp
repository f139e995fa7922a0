// NMS_ATTRIBUTE (2501): non-maximum suppression over rows of 39 F32 values (box, score and
// attributes) from one or three inputs, keeping at most the configured count.
#include <algorithm>

#include "layer_kit.h"

using namespace vez::layers;

namespace {

// Prepares the record of a suppression layer whose input rows have 39 values and whose scratch
// rows have 41. Conversion takes over the threshold and the output limit, binding supplies the
// inputs, and the shape step describes two buffers, the output and a work area. The memory size is
// the sum of both, so the shape step has to come first. Parameters and inputs are tested again in
// the later steps, since conversion stores its values even when it rejects them.
constexpr uint32_t kRowValues = 39, kWorkValues = 41;

struct NmsAttributeStored {
    float threshold; // 0.0 to 1.0
    uint32_t pass;
    int32_t maxOutput; // at least 1
};
static_assert(sizeof(NmsAttributeStored) == 12);

struct NmsAttributeParams {
    BlobRecord inputs[8];
    BlobRecord output;
    BlobRecord work;
    // Follows the two buffer descriptors here, so its offset of 640 differs from that in the plain
    // NMS record.
    uint32_t inputCount; // 1 or 3
    int32_t maxOutput;
    float threshold;
    uint32_t pass;
    uint32_t reserved[2];
};
static_assert(sizeof(NmsAttributeParams) == 664);
static_assert(offsetof(NmsAttributeParams, output) == 512 && offsetof(NmsAttributeParams, work) == 576);
static_assert(offsetof(NmsAttributeParams, inputCount) == 640 && offsetof(NmsAttributeParams, maxOutput) == 644);
static_assert(offsetof(NmsAttributeParams, threshold) == 648 && offsetof(NmsAttributeParams, pass) == 652);
static_assert(findRecordRule(2501)->recordBytes == sizeof(NmsAttributeParams));
static_assert(findRecordRule(2501)->outputAt == offsetof(NmsAttributeParams, output));

bool paramsOk(const NmsAttributeParams& p)
{
    // A NaN threshold fails both comparisons and is rejected. The lower limit on maxOutput also
    // keeps the later cast to unsigned from turning a negative number into a huge one.
    return p.maxOutput >= 1 && p.threshold >= 0.0f && p.threshold <= 1.0f;
}

bool inputsOk(const NmsAttributeParams& p)
{
    // Has to precede the loop, which trusts the count as an index into the input array.
    if (p.inputCount != 1 && p.inputCount != 3)
        return false;
    for (uint32_t k = 0; k < p.inputCount; ++k) {
        const BlobRecord& input = p.inputs[k];
        // Each box is one row: c holds the 39 values, h and w are 1, and n counts the rows.
        if (input.c != kRowValues || input.h != 1 || input.w != 1 || input.dataType != 6)
            return false;
    }
    return true;
}

} // namespace

extern "C" int32_t NT_CNN_NMS_ATTRIBUTE_ConvertParameter(const void* s, void* r)
{
    if (s == nullptr || r == nullptr)
        return NT_CNN_ERR_NULL;
    const auto st = load<NmsAttributeStored>(s);
    auto p = load<NmsAttributeParams>(r);
    p.maxOutput = st.maxOutput;
    p.threshold = st.threshold;
    p.pass = st.pass;
    // Stored before the check, so a rejected record still shows the values that caused the error.
    store(r, p);
    return paramsOk(p) ? 0 : NT_CNN_ERR_RANGE;
}

extern "C" int32_t NT_CNN_NMS_ATTRIBUTE_OutShape(void* r)
{
    if (r == nullptr)
        return NT_CNN_ERR_NULL;
    auto p = load<NmsAttributeParams>(r);
    // Covers a caller that ignored the error from conversion, and inputs that were bound with
    // another row size.
    if (!paramsOk(p) || !inputsOk(p))
        return NT_CNN_ERR_RANGE;
    uint32_t total = 0;
    for (uint32_t k = 0; k < p.inputCount; ++k)
        total += p.inputs[k].n;
    // The work area has a row for every candidate and is not limited by maxOutput.
    p.work.dense(total, kWorkValues, 1, 1);
    p.work.format(6, 1);
    // Inputs with n of 300, 200 and 100 and a maxOutput of 200 give 600 work rows but 200 output
    // rows. With a maxOutput of 1000 the output has 600 rows.
    p.output.dense(std::min(total, static_cast<uint32_t>(p.maxOutput)), kRowValues, 1, 1);
    p.output.format(6, 1);
    store(r, p);
    return 0;
}

// Both buffers are aligned separately before they are added. On an error the caller's size is left
// untouched.
extern "C" int32_t NT_CNN_NMS_ATTRIBUTE_GetPlatMemSize(void* r, uint32_t* bytes)
{
    if (r == nullptr || bytes == nullptr)
        return NT_CNN_ERR_NULL;
    const auto p = load<NmsAttributeParams>(r);
    if (!paramsOk(p) || !inputsOk(p))
        return NT_CNN_ERR_RANGE;
    *bytes = align32(p.output.strideSize()) + align32(p.work.strideSize());
    return 0;
}

namespace {

int32_t bind(BindContext& ctx)
{
    // Two inputs lie within the minimum and maximum of the entry below, yet are refused here.
    if (ctx.inputCount() != 1 && ctx.inputCount() != 3)
        return NT_CNN_ERR_INPUT_COUNT;
    return bindAllInputs(ctx, offsetof(NmsAttributeParams, inputCount), offsetof(NmsAttributeParams, inputs),
                         kBlobBytes);
}

} // namespace

namespace vez::layers {
extern const LayerType kNmsAttributeLayer{.type = 2501,
                                          .storedBytes = sizeof(NmsAttributeStored),
                                          .minInputs = 1,
                                          .maxInputs = 3,
                                          .convert = NT_CNN_NMS_ATTRIBUTE_ConvertParameter,
                                          .shape = NT_CNN_NMS_ATTRIBUTE_OutShape,
                                          .workSize = NT_CNN_NMS_ATTRIBUTE_GetPlatMemSize,
                                          .bind = bind};
}
