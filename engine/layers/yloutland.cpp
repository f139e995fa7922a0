// YLOUTLAND (1204): decodes a YOLO grid into 64 boxes with p point pairs per image.
#include "yolo_common.h"

using namespace vez::layers;

namespace {

// A box takes seven values besides its point pairs, so a row holds 2 * p + 7 values: 15 when p is
// 4. kInputs counts the descriptors that bind copies, one fewer than the layer's five inputs.
constexpr uint32_t kInputs = 4, kBoxValues = 7;

// Byte layout of the parameters in the blob. The unused words hold the later fields at their
// offsets: tableA starts at 44 and takes 80 bytes, so the 30 words after it bring tableB to 244.
struct YlOutLandStored {
    uint32_t perCell; // a
    uint32_t values;  // k
    uint32_t points;  // p, two values each
    uint32_t unused12;
    uint32_t passA, passB;
    uint32_t passC[2];
    uint32_t passD;
    uint32_t unused36[2];
    uint32_t tableA[20];
    uint32_t unused124[30];
    uint32_t tableB[20];
    uint32_t unused324[30];
    uint32_t tableC[50];
    uint32_t unused644[78];
    uint32_t tableD[50];
    uint32_t unused1156[78];
    uint32_t block[8];
    uint32_t passX, passY, passZ;
    uint32_t constA, constB; // offsets of two constant tables in the data region
};
static_assert(sizeof(YlOutLandStored) == 1520);
static_assert(offsetof(YlOutLandStored, passA) == 16 && offsetof(YlOutLandStored, passC) == 24);
static_assert(offsetof(YlOutLandStored, passD) == 32 && offsetof(YlOutLandStored, tableA) == 44);
static_assert(offsetof(YlOutLandStored, tableB) == 244 && offsetof(YlOutLandStored, tableC) == 444);
static_assert(offsetof(YlOutLandStored, tableD) == 956 && offsetof(YlOutLandStored, block) == 1468);
static_assert(offsetof(YlOutLandStored, passX) == 1500 && offsetof(YlOutLandStored, constA) == 1512);

// The same values in another order, so convert copies them field by field. The descriptors and the
// region come later, from bind and the shape step; the unused and reserved words keep the zeros
// the parser put there.
struct YlOutLandParams {
    uint32_t perCell, values, points;
    uint32_t unused12;
    uint32_t passA;
    // Height comes before width here, while the region array has width at index 2 and height at 3.
    // setYoloRegion assigns by name, so both names must stay.
    int32_t regionH, regionW;
    uint32_t passD;
    uint32_t passC[2];
    uint32_t tableA[20];
    uint32_t tableB[20];
    uint32_t tableC[50];
    uint32_t tableD[50];
    uint32_t unused600[2];
    BlobRecord inputs[kInputs]; // inputs 1 to 4, the grid first
    BlobRecord output;
    BlobRecord work;
    uint32_t passZ, passY, passX;
    uint32_t block[8];
    AddressRecord constA, constB; // relocated
    uint32_t passB;
    uint32_t reserved[5];
};
static_assert(sizeof(YlOutLandParams) == 1076);
static_assert(offsetof(YlOutLandParams, passA) == 16 && offsetof(YlOutLandParams, regionH) == 20);
static_assert(offsetof(YlOutLandParams, passD) == 28 && offsetof(YlOutLandParams, passC) == 32);
static_assert(offsetof(YlOutLandParams, tableA) == 40 && offsetof(YlOutLandParams, tableB) == 120);
static_assert(offsetof(YlOutLandParams, tableC) == 200 && offsetof(YlOutLandParams, tableD) == 400);
static_assert(offsetof(YlOutLandParams, inputs) == 608 && offsetof(YlOutLandParams, output) == 864);
static_assert(offsetof(YlOutLandParams, work) == 928 && offsetof(YlOutLandParams, passZ) == 992);
static_assert(offsetof(YlOutLandParams, block) == 1004 && offsetof(YlOutLandParams, constA) == 1036);
static_assert(offsetof(YlOutLandParams, constB) == 1044 && offsetof(YlOutLandParams, passB) == 1052);
// The parser clears recordBytes bytes before convert runs, so the rule table has to agree with
// this struct.
static_assert(findRecordRule(1204)->recordBytes == sizeof(YlOutLandParams));
static_assert(findRecordRule(1204)->outputAt == offsetof(YlOutLandParams, output));

} // namespace

// First step on the cleared record. It loads the record, changes the fields the blob supplies and
// stores it whole, so words it does not set survive.
extern "C" int32_t NT_CNN_YLOUTLAND_ConvertParameter(const void* s, void* r)
{
    if (s == nullptr || r == nullptr)
        return NT_CNN_ERR_NULL;
    const auto st = load<YlOutLandStored>(s);
    auto p = load<YlOutLandParams>(r);
    p.perCell = st.perCell, p.values = st.values, p.points = st.points;
    p.passA = st.passA, p.passB = st.passB, p.passD = st.passD;
    std::memcpy(p.passC, st.passC, sizeof p.passC);
    std::memcpy(p.tableA, st.tableA, sizeof p.tableA);
    std::memcpy(p.tableB, st.tableB, sizeof p.tableB);
    std::memcpy(p.tableC, st.tableC, sizeof p.tableC);
    std::memcpy(p.tableD, st.tableD, sizeof p.tableD);
    p.passX = st.passX, p.passY = st.passY, p.passZ = st.passZ;
    std::memcpy(p.block, st.block, sizeof p.block);
    // Still an offset into the data region at this point. bind replaces it with an address pair,
    // so convert must come first, and a second relocation would take the address for an offset.
    p.constA.phys = st.constA;
    p.constB.phys = st.constB;
    store(r, p);
    return 0;
}

extern "C" int32_t NT_CNN_YLOUTLAND_OutShape(void* r)
{
    if (r == nullptr)
        return NT_CNN_ERR_NULL;
    auto p = load<YlOutLandParams>(r);
    yoloOutput(p.output, kYoloRows, 2 * p.points + kBoxValues);
    // Reads the grid from inputs[0], which is input 1, so bind must have run. With k = 1, p = 4,
    // three boxes per cell and a 13 x 13 grid this is 16 * 3 * 169 = 8112 values.
    yoloWork(p.work, p.values + kBoxValues + 2 * p.points, p.perCell, p.inputs[0]);
    store(r, p);
    return 0;
}

// Adds the output and work sizes, each aligned on its own before the sum. Both descriptors must
// already have been filled by OutShape.
extern "C" int32_t NT_CNN_YLOUTLAND_GetPlatMemSize(void* r, uint32_t* bytes)
{
    if (r == nullptr || bytes == nullptr)
        return NT_CNN_ERR_NULL;
    const auto p = load<YlOutLandParams>(r);
    *bytes = yoloWorkSize(p.output, p.work);
    return 0;
}

namespace {

// Inputs 1 to 4 are bound, the grid first; input 0 is linked only.
int32_t bind(BindContext& ctx)
{
    setYoloRegion<YlOutLandParams>(ctx);
    // Input k lands in slot k - 1: input 1 at 608, input 4 at 800, ending at 864 where the output
    // descriptor begins.
    for (uint32_t k = 1; k <= kInputs; ++k) {
        if (int32_t rc = ctx.bindInput(k, offsetof(YlOutLandParams, inputs) + kBlobBytes * (k - 1)); rc != 0)
            return rc;
    }
    return relocatePairs(ctx, {offsetof(YlOutLandParams, constA), offsetof(YlOutLandParams, constB)});
}

} // namespace

namespace vez::layers {
// Equal limits make the parser refuse any count but five before bind runs, so inputs 1 to 4 exist
// when the loop asks for them.
extern const LayerType kYlOutLandLayer{.type = 1204,
                                       .storedBytes = sizeof(YlOutLandStored),
                                       .minInputs = 5,
                                       .maxInputs = 5,
                                       .convert = NT_CNN_YLOUTLAND_ConvertParameter,
                                       .shape = NT_CNN_YLOUTLAND_OutShape,
                                       .workSize = NT_CNN_YLOUTLAND_GetPlatMemSize,
                                       .bind = bind};
}
