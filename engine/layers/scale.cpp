// SCALE (2700): scales its data input by a second input.
#include "layer_kit.h"

using namespace vez::layers;

namespace {

// The stored form of the layer. It is copied as one block into ScaleParams::stored, so a change to
// its fields moves the run-time record as well as the reading of stored data.
struct ScaleStored {
    uint32_t pass[3];
    uint32_t shift; // must be 8
    uint32_t words[3];
};
static_assert(sizeof(ScaleStored) == 28);
static_assert(offsetof(ScaleStored, shift) == 12);

// Three 64-byte blobs, then the 28 stored bytes at 192 and 36 reserved bytes make 256. data and
// factor must stay neighbours in this order, because bind fills both from one start offset with a
// step of kBlobBytes.
struct ScaleParams {
    BlobRecord data;
    BlobRecord factor;
    BlobRecord output;
    ScaleStored stored;
    uint32_t reserved[9];
};
static_assert(sizeof(ScaleParams) == 256);
static_assert(offsetof(ScaleParams, factor) == 64 && offsetof(ScaleParams, output) == 128);
static_assert(offsetof(ScaleParams, stored) == 192 && offsetof(ScaleParams, stored.shift) == 204);
static_assert(findRecordRule(2700)->recordBytes == sizeof(ScaleParams));
static_assert(findRecordRule(2700)->outputAt == offsetof(ScaleParams, output));

} // namespace

// Loads the record before replacing stored, so that the blobs and reserved words survive the write
// back.
extern "C" int32_t NT_CNN_SCALE_ConvertParameter(const void* s, void* r)
{
    if (s == nullptr || r == nullptr)
        return NT_CNN_ERR_NULL;
    auto p = load<ScaleParams>(r);
    p.stored = load<ScaleStored>(s);
    store(r, p);
    // The record has already been written here, so a shift other than 8 is kept in it even though
    // the call fails.
    return p.stored.shift == 8 ? 0 : NT_CNN_ERR_RANGE;
}

// The output follows data alone; factor is not compared with it. A data type other than 0 is
// refused before the store, which leaves the record as it was.
extern "C" int32_t NT_CNN_SCALE_OutShape(void* r)
{
    if (r == nullptr)
        return NT_CNN_ERR_NULL;
    auto p = load<ScaleParams>(r);
    if (p.data.dataType != 0)
        return NT_CNN_ERR_RANGE;
    keepShape(p.data, p.output);
    store(r, p);
    return 0;
}

// Reads the output blob, so the shape step has to run first.
extern "C" int32_t NT_CNN_SCALE_GetPlatMemSize(void* r, uint32_t* bytes)
{
    if (r == nullptr || bytes == nullptr)
        return NT_CNN_ERR_NULL;
    *bytes = align32(load<ScaleParams>(r).output.strideSize());
    return 0;
}

namespace {

int32_t bind(BindContext& ctx)
{
    return bindInputs(ctx, offsetof(ScaleParams, data), kBlobBytes, 2);
}

} // namespace

namespace vez::layers {
extern const LayerType kScaleLayer{.type = 2700,
                                   .storedBytes = sizeof(ScaleStored),
                                   .minInputs = 2,
                                   .maxInputs = 2,
                                   .convert = NT_CNN_SCALE_ConvertParameter,
                                   .shape = NT_CNN_SCALE_OutShape,
                                   .workSize = NT_CNN_SCALE_GetPlatMemSize,
                                   .bind = bind};
}
