// SOFTMAX (300): softmax over channels; the mode chooses the output precision.
#include "layer_kit.h"

using namespace vez::layers;

namespace {

// The two words at 12 are not carried over. The others reach the record one by one, because their
// places differ there.
struct SoftmaxStored {
    uint32_t mode; // 0 fixed point, 3 S8 with a float copy, else float
    uint32_t passA, passB;
    uint32_t unused12[2];
    uint32_t passC, passD;
    uint32_t table; // offset of the lookup table in the data region
};
static_assert(sizeof(SoftmaxStored) == 32);
static_assert(offsetof(SoftmaxStored, passC) == 20 && offsetof(SoftmaxStored, passD) == 24);
static_assert(offsetof(SoftmaxStored, table) == 28);

// Four blobs follow the mode word, so they start at 4, 68, 132 and 196. passD stands after the
// table entry, apart from passC, which rules out copying the pass words as one block.
struct SoftmaxParams {
    uint32_t mode;
    BlobRecord input;
    BlobRecord channel;   // n x 1 x h x w
    BlobRecord floatCopy; // mode 3 only
    BlobRecord output;
    uint32_t passA, passB;
    uint32_t unused268[2];
    uint32_t passC;
    AddressRecord table; // relocated
    uint32_t passD;
};
static_assert(sizeof(SoftmaxParams) == 292);
static_assert(offsetof(SoftmaxParams, input) == 4 && offsetof(SoftmaxParams, channel) == 68);
static_assert(offsetof(SoftmaxParams, floatCopy) == 132 && offsetof(SoftmaxParams, output) == 196);
static_assert(offsetof(SoftmaxParams, passA) == 260 && offsetof(SoftmaxParams, passC) == 276);
static_assert(offsetof(SoftmaxParams, table) == 280 && offsetof(SoftmaxParams, passD) == 288);
static_assert(findRecordRule(300)->recordBytes == sizeof(SoftmaxParams));
static_assert(findRecordRule(300)->outputAt == offsetof(SoftmaxParams, output));

// Chooses the data type first, then fills the blobs. The only error return comes before the first
// write, so a refused input leaves every blob as it was.
int32_t shape(SoftmaxParams& p)
{
    const BlobRecord& input = p.input;
    // Modes other than 0 and 3 keep this type whatever the input's type is.
    uint32_t dataType = 6;
    if (p.mode == 0) {
        if (input.dataType == 0)
            dataType = 2;
        else if (input.dataType != 2)
            return NT_CNN_ERR_RANGE;
    } else if (p.mode == 3) {
        dataType = 0;
    }
    // Same rows and columns as the input but a single channel: an input of 2 x 21 x 8 x 8 gives 2
    // x 1 x 8 x 8.
    p.channel.dense(input.n, 1, input.h, input.w);
    // In mode 3 the output is type 0, yet this blob is type 6, the same as floatCopy.
    p.channel.format(p.mode == 3 ? 6 : dataType, 1);
    p.output.dense(input.n, input.c, input.h, input.w);
    p.output.format(dataType, 1);
    // In other modes floatCopy keeps what the record already held, so it must not be read without
    // checking the mode.
    if (p.mode == 3) {
        p.floatCopy.dense(input.n, input.c, input.h, input.w);
        p.floatCopy.format(6, 1);
    }
    return 0;
}

} // namespace

// Does not judge the mode; an unknown value is stored and treated as float by the shape step.
extern "C" int32_t NT_CNN_SOFTMAX_ConvertParameter(const void* s, void* r)
{
    if (s == nullptr || r == nullptr)
        return NT_CNN_ERR_NULL;
    const auto st = load<SoftmaxStored>(s);
    auto p = load<SoftmaxParams>(r);
    p.mode = st.mode;
    p.passA = st.passA, p.passB = st.passB, p.passC = st.passC, p.passD = st.passD;
    // Sets the raw offset with a zero second part. Bind relocates it, so convert has to come
    // first.
    p.table = {st.table, 0};
    store(r, p);
    return 0;
}

// Passes on the result of shape after writing the record back; on an error that write changes
// nothing.
extern "C" int32_t NT_CNN_SOFTMAX_OutShape(void* r)
{
    if (r == nullptr)
        return NT_CNN_ERR_NULL;
    auto p = load<SoftmaxParams>(r);
    const int32_t rc = shape(p);
    store(r, p);
    return rc;
}

// Depends on the output strides set by the shape step and counts the output blob alone.
extern "C" int32_t NT_CNN_SOFTMAX_GetPlatMemSize(void* r, uint32_t* bytes)
{
    if (r == nullptr || bytes == nullptr)
        return NT_CNN_ERR_NULL;
    *bytes = align32(load<SoftmaxParams>(r).output.strideSize());
    return 0;
}

namespace {

// Binds the input before relocating the table, and stops at the first error.
int32_t bind(BindContext& ctx)
{
    if (int32_t rc = ctx.bindInput(0, offsetof(SoftmaxParams, input)); rc != 0)
        return rc;
    return ctx.relocatePair(offsetof(SoftmaxParams, table));
}

} // namespace

namespace vez::layers {
extern const LayerType kSoftmaxLayer{.type = 300,
                                     .storedBytes = sizeof(SoftmaxStored),
                                     .minInputs = 1,
                                     .maxInputs = 1,
                                     .convert = NT_CNN_SOFTMAX_ConvertParameter,
                                     .shape = NT_CNN_SOFTMAX_OutShape,
                                     .workSize = NT_CNN_SOFTMAX_GetPlatMemSize,
                                     .bind = bind};
}
