// YLOUT (1200): decodes a YOLO grid into 64 boxes of seven F32 values per image.
#include "yolo_common.h"

using namespace vez::layers;

namespace {

// Values in one output row, handed to yoloOutput as the row width.
constexpr uint32_t kRowValues = 7;

// Each table has 20 words in use followed by 12 that convert skips, which is why tableB starts 128
// bytes after tableA.
struct YlOutStored {
    uint32_t perCell; // a
    uint32_t values;  // k
    uint32_t pass8;
    uint32_t passA[3];
    uint32_t passTail[2];
    uint32_t passMid[2];
    uint32_t tableA[20];
    uint32_t unused120[12];
    uint32_t tableB[20];
    uint32_t unused248[12];
    uint32_t passX, passY, passZ;
    uint32_t constA, constB; // offsets of two constant tables in the data region
};
static_assert(sizeof(YlOutStored) == 316);
static_assert(offsetof(YlOutStored, passA) == 12 && offsetof(YlOutStored, passTail) == 24);
static_assert(offsetof(YlOutStored, passMid) == 32 && offsetof(YlOutStored, tableA) == 40);
static_assert(offsetof(YlOutStored, tableB) == 168 && offsetof(YlOutStored, passX) == 296);
static_assert(offsetof(YlOutStored, constA) == 308 && offsetof(YlOutStored, constB) == 312);

// The tables are packed here without the stored gaps, and passZ, passY and passX run in reverse.
// The pass words have moved as well, so convert copies field by field.
struct YlOutParams {
    uint32_t perCell, values;
    uint32_t unused8;
    uint32_t pass8;
    // Not set by convert, which has no stored value for them.
    int32_t regionH, regionW;
    uint32_t passA[3];
    uint32_t tableA[20];
    uint32_t tableB[20];
    uint32_t passMid[2];
    BlobRecord grid; // input 1
    BlobRecord output;
    BlobRecord work;
    uint32_t passZ, passY, passX;
    AddressRecord constA, constB; // relocated
    uint32_t passTail[2];
    uint32_t reserved[4];
};
static_assert(sizeof(YlOutParams) == 448);
static_assert(offsetof(YlOutParams, pass8) == 12 && offsetof(YlOutParams, regionH) == 16);
static_assert(offsetof(YlOutParams, passA) == 24 && offsetof(YlOutParams, tableA) == 36);
static_assert(offsetof(YlOutParams, tableB) == 116 && offsetof(YlOutParams, passMid) == 196);
static_assert(offsetof(YlOutParams, grid) == 204 && offsetof(YlOutParams, output) == 268);
static_assert(offsetof(YlOutParams, work) == 332 && offsetof(YlOutParams, passZ) == 396);
static_assert(offsetof(YlOutParams, passX) == 404 && offsetof(YlOutParams, constA) == 408);
static_assert(offsetof(YlOutParams, constB) == 416 && offsetof(YlOutParams, passTail) == 424);
static_assert(findRecordRule(1200)->recordBytes == sizeof(YlOutParams));
static_assert(findRecordRule(1200)->outputAt == offsetof(YlOutParams, output));

} // namespace

// Moves each stored field to its new place and checks none of the values. The grid, region and
// work fields keep what the record held.
extern "C" int32_t NT_CNN_YLOUT_ConvertParameter(const void* s, void* r)
{
    if (s == nullptr || r == nullptr)
        return NT_CNN_ERR_NULL;
    const auto st = load<YlOutStored>(s);
    auto p = load<YlOutParams>(r);
    p.perCell = st.perCell, p.values = st.values, p.pass8 = st.pass8;
    std::memcpy(p.passA, st.passA, sizeof p.passA);
    // Copies the 80 bytes in use and so closes the gap that follows the table in the stored form.
    std::memcpy(p.tableA, st.tableA, sizeof p.tableA);
    std::memcpy(p.tableB, st.tableB, sizeof p.tableB);
    std::memcpy(p.passMid, st.passMid, sizeof p.passMid);
    p.passX = st.passX, p.passY = st.passY, p.passZ = st.passZ;
    // Only phys is replaced in each entry; the rest of the entry stays as it was. Both hold plain
    // offsets until bind relocates them, so convert has to run first.
    p.constA.phys = st.constA;
    p.constB.phys = st.constB;
    std::memcpy(p.passTail, st.passTail, sizeof p.passTail);
    store(r, p);
    return 0;
}

// Describes two blobs, the boxes and a work area. The box rows and their width are constants, so
// neither the grid nor the stored values change them.
extern "C" int32_t NT_CNN_YLOUT_OutShape(void* r)
{
    if (r == nullptr)
        return NT_CNN_ERR_NULL;
    auto p = load<YlOutParams>(r);
    yoloOutput(p.output, kYoloRows, kRowValues);
    // Reads the grid, so bind comes first. Seven is added to the stored count: 20 values are
    // passed as 27, along with perCell.
    yoloWork(p.work, p.values + 7, p.perCell, p.grid);
    store(r, p);
    return 0;
}

// Needs both blobs from the shape step, because the work area counts towards the size as well as
// the output.
extern "C" int32_t NT_CNN_YLOUT_GetPlatMemSize(void* r, uint32_t* bytes)
{
    if (r == nullptr || bytes == nullptr)
        return NT_CNN_ERR_NULL;
    const auto p = load<YlOutParams>(r);
    *bytes = yoloWorkSize(p.output, p.work);
    return 0;
}

namespace {

// Passes the grid's offset together with those of the two constant tables, so one call covers all
// three. A new relocated table would have to join this list.
int32_t bind(BindContext& ctx)
{
    return bindYoloGrid<YlOutParams>(ctx, offsetof(YlOutParams, grid),
                                     {offsetof(YlOutParams, constA), offsetof(YlOutParams, constB)});
}

} // namespace

namespace vez::layers {
// Exactly two inputs are required, though the record has a blob only for the grid, which is the
// second.
extern const LayerType kYlOutLayer{.type = 1200,
                                   .storedBytes = sizeof(YlOutStored),
                                   .minInputs = 2,
                                   .maxInputs = 2,
                                   .convert = NT_CNN_YLOUT_ConvertParameter,
                                   .shape = NT_CNN_YLOUT_OutShape,
                                   .workSize = NT_CNN_YLOUT_GetPlatMemSize,
                                   .bind = bind};
}
