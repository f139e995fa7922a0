// KPN_FRCOUT (1900): final decoding of boxes with keypoints, 200 rows of 15 or 25 F32 values.
#include "layer_kit.h"

using namespace vez::layers;

namespace {

// Sets up a decoding step with a fixed number of output rows whose width depends on the mode.
// Convert brings in the mode and two pass-through words, and bind adds the region size and the
// first four input descriptors. The shape step reads the mode, so it must follow convert, and the
// memory size in turn reads the shape it leaves behind.
constexpr uint32_t kBoundInputs = 4, kRows = 200, kWideMode = 2;

struct KpnFrcoutStored {
    uint32_t mode; // 2: 25 values per row, else 15
    uint32_t unused4[3];
    uint32_t passA, passB;
};
static_assert(sizeof(KpnFrcoutStored) == 24);
static_assert(offsetof(KpnFrcoutStored, passA) == 16);

struct KpnFrcoutParams {
    int32_t regionW, regionH;
    uint32_t passA, passB;
    // Room for four descriptors, at bytes 16, 80, 144 and 208. A fifth bound at the same step
    // would land on byte 272 and overwrite the output.
    BlobRecord inputs[kBoundInputs];
    BlobRecord output;
    uint32_t mode;
    uint32_t reserved[3];
};
static_assert(sizeof(KpnFrcoutParams) == 352);
static_assert(offsetof(KpnFrcoutParams, passA) == 8 && offsetof(KpnFrcoutParams, inputs) == 16);
static_assert(offsetof(KpnFrcoutParams, output) == 272 && offsetof(KpnFrcoutParams, mode) == 336);
static_assert(findRecordRule(1900)->recordBytes == sizeof(KpnFrcoutParams));
static_assert(findRecordRule(1900)->outputAt == offsetof(KpnFrcoutParams, output));

} // namespace

extern "C" int32_t NT_CNN_KPN_FRCOUT_ConvertParameter(const void* s, void* r)
{
    if (s == nullptr || r == nullptr)
        return NT_CNN_ERR_NULL;
    const auto st = load<KpnFrcoutStored>(s);
    auto p = load<KpnFrcoutParams>(r);
    p.passA = st.passA, p.passB = st.passB;
    // The mode moves from the front of the stored record to the words behind the output.
    p.mode = st.mode;
    store(r, p);
    return 0;
}

extern "C" int32_t NT_CNN_KPN_FRCOUT_OutShape(void* r)
{
    if (r == nullptr)
        return NT_CNN_ERR_NULL;
    auto p = load<KpnFrcoutParams>(r);
    // A mode other than 2 falls back to 15 values and is not rejected. The buffer is 200 x 25 x 4
    // = 20000 bytes in mode 2 and 12000 otherwise, both already multiples of 32.
    p.output.dense(kRows, p.mode == kWideMode ? 25 : 15, 1, 1);
    p.output.format(6, 1);
    store(r, p);
    return 0;
}

extern "C" int32_t NT_CNN_KPN_FRCOUT_GetPlatMemSize(void* r, uint32_t* bytes)
{
    if (r == nullptr || bytes == nullptr)
        return NT_CNN_ERR_NULL;
    *bytes = align32(static_cast<uint32_t>(4 * elements(load<KpnFrcoutParams>(r).output)));
    return 0;
}

namespace {

// Inputs 0 to 3 are bound; the fifth is linked only.
int32_t bind(BindContext& ctx)
{
    auto p = load<KpnFrcoutParams>(ctx.params());
    p.regionW = ctx.region()[2];
    p.regionH = ctx.region()[3];
    // Written back before binding, which edits the record directly; storing this copy afterwards
    // would wipe the bound descriptors.
    store(ctx.params(), p);
    return bindInputs(ctx, offsetof(KpnFrcoutParams, inputs), kBlobBytes, kBoundInputs);
}

} // namespace

namespace vez::layers {
// Exactly five inputs are required, one more than bind copies into the record.
extern const LayerType kKpnFrcoutLayer{.type = 1900,
                                       .storedBytes = sizeof(KpnFrcoutStored),
                                       .minInputs = 5,
                                       .maxInputs = 5,
                                       .convert = NT_CNN_KPN_FRCOUT_ConvertParameter,
                                       .shape = NT_CNN_KPN_FRCOUT_OutShape,
                                       .workSize = NT_CNN_KPN_FRCOUT_GetPlatMemSize,
                                       .bind = bind};
}
