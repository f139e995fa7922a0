// SIGMOID (2600): table-driven sigmoid on S8 data.
#include "layer_kit.h"

using namespace vez::layers;

namespace {

// The four words are carried over unread; only table is checked and turned into an address record.
struct SigmoidStored {
    uint32_t words[4];
    uint32_t table; // offset of the lookup table in the data region; never 0
};
static_assert(sizeof(SigmoidStored) == 20);
static_assert(offsetof(SigmoidStored, table) == 16);

// The words come first here, so the input blob starts at 16. The eight bytes of table at 144 and
// the two reserved words bring the record to 160.
struct SigmoidParams {
    uint32_t words[4];
    BlobRecord input;
    BlobRecord output;
    AddressRecord table; // relocated
    uint32_t reserved[2];
};
static_assert(sizeof(SigmoidParams) == 160);
static_assert(offsetof(SigmoidParams, input) == 16 && offsetof(SigmoidParams, output) == 80);
static_assert(offsetof(SigmoidParams, table) == 144);
static_assert(findRecordRule(2600)->recordBytes == sizeof(SigmoidParams));
static_assert(findRecordRule(2600)->outputAt == offsetof(SigmoidParams, output));

} // namespace

// Copies the words even when the table offset is missing, so a failed call still changes the
// record.
extern "C" int32_t NT_CNN_SIGMOID_ConvertParameter(const void* s, void* r)
{
    if (s == nullptr || r == nullptr)
        return NT_CNN_ERR_NULL;
    const auto st = load<SigmoidStored>(s);
    auto p = load<SigmoidParams>(r);
    std::memcpy(p.words, st.words, sizeof p.words);
    // A zero offset leaves the record's earlier table entry in place and is reported as
    // NT_CNN_ERR_NULL below. A nonzero one replaces both parts of the entry, the second with 0.
    if (st.table != 0)
        p.table = {st.table, 0};
    store(r, p);
    return st.table != 0 ? 0 : NT_CNN_ERR_NULL;
}

extern "C" int32_t NT_CNN_SIGMOID_OutShape(void* r)
{
    if (r == nullptr)
        return NT_CNN_ERR_NULL;
    auto p = load<SigmoidParams>(r);
    // Type 0 is the only input type taken. The return comes before the store, so a refused input
    // leaves the old output shape in the record.
    if (p.input.dataType != 0)
        return NT_CNN_ERR_RANGE;
    keepShape(p.input, p.output);
    store(r, p);
    return 0;
}

// The size comes from the output blob's strides, which the shape step derives from the input;
// called earlier, it would measure whatever the record held.
extern "C" int32_t NT_CNN_SIGMOID_GetPlatMemSize(void* r, uint32_t* bytes)
{
    if (r == nullptr || bytes == nullptr)
        return NT_CNN_ERR_NULL;
    *bytes = align32(load<SigmoidParams>(r).output.strideSize());
    return 0;
}

namespace {

// The input goes first, and its error ends the step with the table still unrelocated.
int32_t bind(BindContext& ctx)
{
    if (int32_t rc = ctx.bindInput(0, offsetof(SigmoidParams, input)); rc != 0)
        return rc;
    // Convert must have put the offset in place by now. Running convert again later would write
    // the raw offset over the relocated entry.
    return ctx.relocatePair(offsetof(SigmoidParams, table));
}

} // namespace

namespace vez::layers {
extern const LayerType kSigmoidLayer{.type = 2600,
                                     .storedBytes = sizeof(SigmoidStored),
                                     .minInputs = 1,
                                     .maxInputs = 1,
                                     .convert = NT_CNN_SIGMOID_ConvertParameter,
                                     .shape = NT_CNN_SIGMOID_OutShape,
                                     .workSize = NT_CNN_SIGMOID_GetPlatMemSize,
                                     .bind = bind};
}
