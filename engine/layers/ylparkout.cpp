// YLPARKOUT (1203): decodes a YOLO grid into 64 rows of ten F32 values per image.
#include "yolo_common.h"

using namespace vez::layers;

namespace {

// The row width is fixed, whereas the work values per box grow with k.
constexpr uint32_t kRowValues = 10;

// Each 20-word table is followed by 12 spare words, so the tables start 128 bytes apart, at 24,
// 152 and 280.
struct YlParkOutStored {
    uint32_t perCell; // a
    uint32_t values;  // k
    uint32_t unused8;
    uint32_t passA[3];
    uint32_t tableA[20];
    uint32_t unused104[12];
    uint32_t tableB[20];
    uint32_t unused232[12];
    uint32_t tableC[20];
    uint32_t unused360[12];
    uint32_t passB;
    uint32_t constA, constB; // offsets of two constant tables in the data region
    uint32_t passC;
};
static_assert(sizeof(YlParkOutStored) == 424);
static_assert(offsetof(YlParkOutStored, passA) == 12 && offsetof(YlParkOutStored, tableA) == 24);
static_assert(offsetof(YlParkOutStored, tableB) == 152 && offsetof(YlParkOutStored, tableC) == 280);
static_assert(offsetof(YlParkOutStored, passB) == 408 && offsetof(YlParkOutStored, constA) == 412);
static_assert(offsetof(YlParkOutStored, passC) == 420);

// Here the tables are packed 80 bytes apart, at 36, 116 and 196, which is why convert copies each
// one separately. The region and the grid come from bind, the output and work descriptors from the
// shape step.
struct YlParkOutParams {
    uint32_t perCell, values;
    uint32_t unused8[2];
    int32_t regionH, regionW;
    uint32_t passA[3];
    uint32_t tableA[20];
    uint32_t tableB[20];
    uint32_t tableC[20];
    uint32_t unused276[2];
    BlobRecord grid; // input 1
    BlobRecord output;
    BlobRecord work;
    uint32_t unused476[2];
    uint32_t passB;
    // Each pair takes eight bytes. Its physical word carries a data-region offset from convert
    // until bind relocates it.
    AddressRecord constA, constB; // relocated
    uint32_t passC;
    uint32_t reserved[5];
};
static_assert(sizeof(YlParkOutParams) == 528);
static_assert(offsetof(YlParkOutParams, regionH) == 16 && offsetof(YlParkOutParams, passA) == 24);
static_assert(offsetof(YlParkOutParams, tableA) == 36 && offsetof(YlParkOutParams, tableB) == 116);
static_assert(offsetof(YlParkOutParams, tableC) == 196 && offsetof(YlParkOutParams, grid) == 284);
static_assert(offsetof(YlParkOutParams, output) == 348 && offsetof(YlParkOutParams, work) == 412);
static_assert(offsetof(YlParkOutParams, passB) == 484 && offsetof(YlParkOutParams, constA) == 488);
static_assert(offsetof(YlParkOutParams, constB) == 496 && offsetof(YlParkOutParams, passC) == 504);
// A field added to the struct must be matched in the rule table, since the parser sizes and clears
// the parameter area from recordBytes.
static_assert(findRecordRule(1203)->recordBytes == sizeof(YlParkOutParams));
static_assert(findRecordRule(1203)->outputAt == offsetof(YlParkOutParams, output));

} // namespace

// Fills only what the blob supplies and keeps the rest of the record as loaded, so the zeros the
// parser wrote stay in the descriptors until bind and the shape step fill them.
extern "C" int32_t NT_CNN_YLPARKOUT_ConvertParameter(const void* s, void* r)
{
    if (s == nullptr || r == nullptr)
        return NT_CNN_ERR_NULL;
    const auto st = load<YlParkOutStored>(s);
    auto p = load<YlParkOutParams>(r);
    p.perCell = st.perCell, p.values = st.values;
    std::memcpy(p.passA, st.passA, sizeof p.passA);
    std::memcpy(p.tableA, st.tableA, sizeof p.tableA);
    std::memcpy(p.tableB, st.tableB, sizeof p.tableB);
    std::memcpy(p.tableC, st.tableC, sizeof p.tableC);
    p.passB = st.passB;
    // The stored offset goes into the physical word because relocation reads it from there and
    // writes the final pair over it.
    p.constA.phys = st.constA;
    p.constB.phys = st.constB;
    p.passC = st.passC;
    store(r, p);
    return 0;
}

extern "C" int32_t NT_CNN_YLPARKOUT_OutShape(void* r)
{
    if (r == nullptr)
        return NT_CNN_ERR_NULL;
    auto p = load<YlParkOutParams>(r);
    yoloOutput(p.output, kYoloRows, kRowValues);
    // The work area needs k + 7 values for each box in each cell, and takes h and w from the bound
    // grid. With k = 1, three boxes and a 20 x 20 grid it holds 8 * 3 * 400 = 9600 values.
    yoloWork(p.work, p.values + 7, p.perCell, p.grid);
    store(r, p);
    return 0;
}

// Takes both sizes from the descriptors, so it gives a meaningful result only after OutShape has
// set them.
extern "C" int32_t NT_CNN_YLPARKOUT_GetPlatMemSize(void* r, uint32_t* bytes)
{
    if (r == nullptr || bytes == nullptr)
        return NT_CNN_ERR_NULL;
    const auto p = load<YlParkOutParams>(r);
    *bytes = yoloWorkSize(p.output, p.work);
    return 0;
}

namespace {

int32_t bind(BindContext& ctx)
{
    // Stops at the first error, leaving earlier writes in the record. The constant offsets must
    // already be in place from convert. Input 0 gets no descriptor here, but linkProducers still
    // enters this layer in its producer's consumer list.
    return bindYoloGrid<YlParkOutParams>(ctx, offsetof(YlParkOutParams, grid),
                                         {offsetof(YlParkOutParams, constA), offsetof(YlParkOutParams, constB)});
}

} // namespace

namespace vez::layers {
// With both limits at two, the parser has confirmed that input 1 exists before bind asks for it.
extern const LayerType kYlParkOutLayer{.type = 1203,
                                       .storedBytes = sizeof(YlParkOutStored),
                                       .minInputs = 2,
                                       .maxInputs = 2,
                                       .convert = NT_CNN_YLPARKOUT_ConvertParameter,
                                       .shape = NT_CNN_YLPARKOUT_OutShape,
                                       .workSize = NT_CNN_YLPARKOUT_GetPlatMemSize,
                                       .bind = bind};
}
