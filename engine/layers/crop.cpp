// CROP (1400): crops input 0 to the height and width of input 1.
#include "layer_kit.h"

using namespace vez::layers;

namespace {

// Describes a crop whose result has the batch and channels of the first input and the height and
// width of the second. Conversion passes the mode and offsets through untouched, binding fills
// both input descriptors, and the shape step combines them into the output that the size step
// reads. The offsets play no part in the shape.
constexpr uint32_t kCropAxis = 2; // the one supported: height and width

struct CropStored {
    uint32_t mode;
    uint32_t offsets[4]; // crop offsets for the firmware
};
static_assert(sizeof(CropStored) == 20);

// The record holds two input descriptors before the output.
struct CropParams {
    uint32_t mode;
    // Conversion leaves this alone; bind hands its offset to bindAllInputs.
    uint32_t inputCount;
    uint32_t offsets[4];
    uint32_t unused24[4];
    // The two inputs must stay adjacent and in this order, because bind walks them as an array in
    // steps of kBlobBytes: 40 for data, 104 for reference.
    BlobRecord data;
    BlobRecord reference;
    BlobRecord output;
    uint32_t reserved[2];
};
static_assert(sizeof(CropParams) == 240);
static_assert(offsetof(CropParams, offsets) == 8 && offsetof(CropParams, data) == 40);
static_assert(offsetof(CropParams, reference) == 104 && offsetof(CropParams, output) == 168);
static_assert(findRecordRule(1400)->recordBytes == sizeof(CropParams));
static_assert(findRecordRule(1400)->outputAt == offsetof(CropParams, output));

} // namespace

extern "C" int32_t NT_CNN_CROP_ConvertParameter(const void* s, void* r)
{
    if (s == nullptr || r == nullptr)
        return NT_CNN_ERR_NULL;
    const auto st = load<CropStored>(s);
    // The whole record is loaded first, so descriptors and counts that conversion does not own
    // survive the store below.
    auto p = load<CropParams>(r);
    p.mode = st.mode;
    std::memcpy(p.offsets, st.offsets, sizeof p.offsets);
    store(r, p);
    return 0;
}

extern "C" int32_t NT_CNN_CROP_OutShape(void* r)
{
    if (r == nullptr)
        return NT_CNN_ERR_NULL;
    auto p = load<CropParams>(r);
    // Checked before anything is written, so a refusal leaves the record as it was. Only data type
    // 0 passes, which makes the output type 0 as well.
    if (p.mode != kCropAxis || p.data.dataType != 0)
        return NT_CNN_ERR_AXIS;
    const BlobRecord &data = p.data, &reference = p.reference;
    // Data of 1 x 16 x 40 x 40 with a 38 x 38 reference gives 1 x 16 x 38 x 38. The row and column
    // strides also follow the reference, while the channel stride follows the data.
    p.output.shape(data.n, data.c, reference.h, reference.w);
    p.output.strides(data.n, data.sc, reference.sh, reference.sw);
    p.output.format(data.dataType, 1);
    store(r, p);
    return 0;
}

extern "C" int32_t NT_CNN_CROP_GetPlatMemSize(void* r, uint32_t* bytes)
{
    if (r == nullptr || bytes == nullptr)
        return NT_CNN_ERR_NULL;
    *bytes = align32(load<CropParams>(r).output.strideSize());
    return 0;
}

namespace {

int32_t bind(BindContext& ctx)
{
    return bindAllInputs(ctx, offsetof(CropParams, inputCount), offsetof(CropParams, data), kBlobBytes);
}

} // namespace

namespace vez::layers {
extern const LayerType kCropLayer{.type = 1400,
                                  .storedBytes = sizeof(CropStored),
                                  .minInputs = 2,
                                  .maxInputs = 2,
                                  .convert = NT_CNN_CROP_ConvertParameter,
                                  .shape = NT_CNN_CROP_OutShape,
                                  .workSize = NT_CNN_CROP_GetPlatMemSize,
                                  .bind = bind};
}
