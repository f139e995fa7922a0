// KPN_PROPOSAL (1800): keypoint proposals; five F32 values per input image.
#include "layer_kit.h"

using namespace vez::layers;

namespace {

// Sets up a step that yields five floats per image from a seven-channel input. Convert copies a
// single word, bind adds the first input's descriptor, and the shape step sizes the output from
// that input's batch. The channel count is checked when the memory size is asked for, not in the
// shape step, so a successful shape step does not mean the input is accepted.
constexpr uint32_t kKeypointChannels = 7;

struct KpnProposalStored {
    uint32_t pass;
};

struct KpnProposalParams {
    uint32_t pass;
    BlobRecord input;
    BlobRecord output;
};
static_assert(sizeof(KpnProposalParams) == 132);
static_assert(offsetof(KpnProposalParams, input) == 4 && offsetof(KpnProposalParams, output) == 68);
static_assert(findRecordRule(1800)->recordBytes == sizeof(KpnProposalParams));
static_assert(findRecordRule(1800)->outputAt == offsetof(KpnProposalParams, output));

} // namespace

extern "C" int32_t NT_CNN_KPN_PROPOSAL_ConvertParameter(const void* s, void* r)
{
    if (s == nullptr || r == nullptr)
        return NT_CNN_ERR_NULL;
    auto p = load<KpnProposalParams>(r);
    p.pass = load<KpnProposalStored>(s).pass;
    store(r, p);
    return 0;
}

extern "C" int32_t NT_CNN_KPN_PROPOSAL_OutShape(void* r)
{
    if (r == nullptr)
        return NT_CNN_ERR_NULL;
    auto p = load<KpnProposalParams>(r);
    p.output.shape(p.input.n, 5, 1, 1);
    // The batch stride follows the input, so padded batches stay padded: n = 3 with a stride of 4
    // reserves 4 x 5 x 4 = 80 bytes, rounded up to 96.
    p.output.strides(p.input.sn, 5, 1, 1);
    // Sets just the data type; the layout word keeps what the record already held.
    p.output.dataType = 6;
    store(r, p);
    return 0;
}

extern "C" int32_t NT_CNN_KPN_PROPOSAL_GetPlatMemSize(void* r, uint32_t* bytes)
{
    if (r == nullptr || bytes == nullptr)
        return NT_CNN_ERR_NULL;
    const auto p = load<KpnProposalParams>(r);
    // Reads the bound input, so bind must have run; on a mismatch *bytes is left unwritten.
    if (p.input.c != kKeypointChannels)
        return NT_CNN_ERR_RANGE;
    *bytes = align32(p.output.strideSize());
    return 0;
}

namespace {

// The second input is linked only.
int32_t bind(BindContext& ctx)
{
    return ctx.bindInput(0, offsetof(KpnProposalParams, input));
}

} // namespace

namespace vez::layers {
extern const LayerType kKpnProposalLayer{.type = 1800,
                                         .storedBytes = sizeof(KpnProposalStored),
                                         .minInputs = 2,
                                         .maxInputs = 2,
                                         .convert = NT_CNN_KPN_PROPOSAL_ConvertParameter,
                                         .shape = NT_CNN_KPN_PROPOSAL_OutShape,
                                         .workSize = NT_CNN_KPN_PROPOSAL_GetPlatMemSize,
                                         .bind = bind};
}
