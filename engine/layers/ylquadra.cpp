// YLQUADRA (1201): decodes a YOLO grid into quadrilaterals, 64 rows of eleven F32 values per
// image; with four inputs, inputs 2 and 3 carry further maps over the same grid.
#include "yolo_common.h"

using namespace vez::layers;

namespace {

// A work entry takes twelve values, one more than an output row.
constexpr uint32_t kRowValues = 11, kWorkValues = 12, kLowWords = 7;

struct YlQuadraStored {
    // Signed, so a stored word with its top bit set reads as negative and fails paramsOk instead
    // of acting as a huge count.
    int32_t counts[3]; // each at least 1; the first is the per-cell count
    uint32_t lowWord;  // only its low byte is kept
    uint32_t passA, passB;
    uint32_t block[192];
    uint32_t lowWords[kLowWords]; // only their low bytes are kept
};
static_assert(sizeof(YlQuadraStored) == 820);
static_assert(offsetof(YlQuadraStored, lowWord) == 12 && offsetof(YlQuadraStored, passA) == 16);
static_assert(offsetof(YlQuadraStored, block) == 24 && offsetof(YlQuadraStored, lowWords) == 792);

// Unlike the stored form, the descriptors come first and the counts follow the block. bind fills
// the inputs and the region, and shape fills output and work from them.
struct YlQuadraParams {
    BlobRecord grid;   // input 1
    BlobRecord extra2; // input 2 (four inputs), else cleared
    BlobRecord extra3; // input 3 (four inputs), else cleared
    BlobRecord output;
    BlobRecord work;
    uint32_t unused320[6];
    uint32_t passA, passB;
    uint32_t block[192];
    int32_t counts[3];
    int32_t regionH, regionW;
    uint32_t unused1140;
    // Entry 0 comes from lowWord and entries 1 to 7 from lowWords. The eight bytes fill 1144 to
    // 1152, so the reserved words stay aligned.
    uint8_t lowBytes[1 + kLowWords];
    uint32_t reserved[4];
};
static_assert(sizeof(YlQuadraParams) == 1168);
static_assert(offsetof(YlQuadraParams, extra2) == 64 && offsetof(YlQuadraParams, extra3) == 128);
static_assert(offsetof(YlQuadraParams, output) == 192 && offsetof(YlQuadraParams, work) == 256);
static_assert(offsetof(YlQuadraParams, passA) == 344 && offsetof(YlQuadraParams, block) == 352);
static_assert(offsetof(YlQuadraParams, counts) == 1120 && offsetof(YlQuadraParams, regionH) == 1132);
static_assert(offsetof(YlQuadraParams, regionW) == 1136 && offsetof(YlQuadraParams, lowBytes) == 1144);
static_assert(findRecordRule(1201)->recordBytes == sizeof(YlQuadraParams));
static_assert(findRecordRule(1201)->outputAt == offsetof(YlQuadraParams, output));

// Tested in convert, so a zero or negative count stops the conversion before shape multiplies by
// counts[0].
bool paramsOk(const YlQuadraParams& p)
{
    return p.counts[0] >= 1 && p.counts[1] >= 1 && p.counts[2] >= 1;
}

// Derives output and work from the bound inputs. The checks come before the first write, so a
// refused grid leaves both descriptors as they were.
int32_t shape(YlQuadraParams& p)
{
    const BlobRecord& grid = p.grid;
    if (!wellFormed(grid))
        return NT_CNN_ERR_RANGE;
    // A nonzero n in extra2 stands for the four-input case: convert clears the record and bind
    // leaves both extras at zero with two inputs. When it is set, extra3 must pass too. Only n, h
    // and w are compared, so the maps may differ in channels.
    if (p.extra2.n != 0) {
        for (const BlobRecord* extra : {&p.extra2, &p.extra3}) {
            if (!wellFormed(*extra) || extra->n != grid.n || extra->h != grid.h || extra->w != grid.w)
                return NT_CNN_ERR_RANGE;
        }
    }
    // Rows scale with the images: two images give 128 rows of eleven values.
    p.output.shape(grid.n * kYoloRows, kRowValues, 1, 1);
    // The row stride follows the grid's n stride rather than its n, so padding there carries over:
    // n = 2 with sn = 4 gives 128 rows in a stride of 256.
    p.output.strides(grid.sn * kYoloRows, kRowValues, 1, 1);
    p.output.format(6, 1);
    // Per cell and box, without the image count: counts[0] = 3 on a 13 x 13 grid needs 3 * 169 *
    // 12 = 6084 values. The cast loses nothing because convert accepts only counts of at least 1.
    p.work.dense(static_cast<uint32_t>(p.counts[0]) * grid.h * grid.w * kWorkValues, 1, 1, 1);
    p.work.format(6, 1);
    return 0;
}

} // namespace

extern "C" int32_t NT_CNN_YLQUADRA_ConvertParameter(const void* s, void* r)
{
    if (s == nullptr || r == nullptr)
        return NT_CNN_ERR_NULL;
    const auto st = load<YlQuadraStored>(s);
    // Starts from zeros instead of loading the record, so storing it wipes any descriptor already
    // there. It therefore has to run before bind, and the cleared extras are what shape relies on.
    YlQuadraParams p{};
    p.passA = st.passA, p.passB = st.passB;
    std::memcpy(p.block, st.block, sizeof p.block);
    std::memcpy(p.counts, st.counts, sizeof p.counts);
    // The cast keeps the low eight bits, so a stored 511 becomes 255 without an error.
    p.lowBytes[0] = static_cast<uint8_t>(st.lowWord);
    for (uint32_t i = 0; i < kLowWords; ++i)
        p.lowBytes[1 + i] = static_cast<uint8_t>(st.lowWords[i]);
    // Stored before the counts are judged, so the record holds the converted values even when the
    // range error is returned.
    store(r, p);
    return paramsOk(p) ? 0 : NT_CNN_ERR_RANGE;
}

extern "C" int32_t NT_CNN_YLQUADRA_OutShape(void* r)
{
    if (r == nullptr)
        return NT_CNN_ERR_NULL;
    auto p = load<YlQuadraParams>(r);
    const int32_t rc = shape(p);
    store(r, p);
    return rc;
}

extern "C" int32_t NT_CNN_YLQUADRA_GetPlatMemSize(void* r, uint32_t* bytes)
{
    if (r == nullptr || bytes == nullptr)
        return NT_CNN_ERR_NULL;
    const auto p = load<YlQuadraParams>(r);
    // Sizes are taken only from well-formed descriptors; otherwise *bytes is left unwritten.
    if (!wellFormed(p.output) || !wellFormed(p.work))
        return NT_CNN_ERR_RANGE;
    *bytes = yoloWorkSize(p.output, p.work);
    return 0;
}

namespace {

// The grid is input 1; with four inputs inputs 2 and 3 follow, with two they stay cleared.
int32_t bind(BindContext& ctx)
{
    // Three inputs pass the parser's limits but would leave extra3 empty beside a filled extra2,
    // so they are refused.
    const uint32_t count = ctx.inputCount();
    if (count != 2 && count != 4)
        return NT_CNN_ERR_INPUT_COUNT;
    // Loads and stores the whole record, so it goes ahead of the bindInput calls, which write into
    // that record directly.
    setYoloRegion<YlQuadraParams>(ctx);
    if (int32_t rc = ctx.bindInput(1, offsetof(YlQuadraParams, grid)); rc != 0)
        return rc;
    if (count == 4) {
        if (int32_t rc = ctx.bindInput(2, offsetof(YlQuadraParams, extra2)); rc != 0)
            return rc;
        return ctx.bindInput(3, offsetof(YlQuadraParams, extra3));
    }
    return 0;
}

} // namespace

namespace vez::layers {
// The parser tests the stored length against storedBytes before convert, so a layer declaring
// fewer than 820 bytes is turned down without being read.
extern const LayerType kYlQuadraLayer{.type = 1201,
                                      .storedBytes = sizeof(YlQuadraStored),
                                      .minInputs = 2,
                                      .maxInputs = 4,
                                      .convert = NT_CNN_YLQUADRA_ConvertParameter,
                                      .shape = NT_CNN_YLQUADRA_OutShape,
                                      .workSize = NT_CNN_YLQUADRA_GetPlatMemSize,
                                      .bind = bind};
}
