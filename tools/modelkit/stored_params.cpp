// The stored-record table: for every layer type its stored length and named fields by offset.
#include "stored_params.h"

#include <cstring>
#include <stdexcept>

namespace modelkit {

namespace {

// Builds the zero-filled parameter record of one layer type and lets callers fill it by field name
// instead of by byte offset. A static table gives each listed type its record length and its
// fields' offsets; the constructor takes the length from it, and the named setters look up an
// offset there. All writes then end in word(), the one place that touches the bytes and grows the
// record. The setters return the object so that calls can be chained, and their order matters only
// where two of them write the same bytes.
struct Field {
    const char* name;
    uint32_t offset;
};

// One layer type's row: `length` is the record size in bytes, and the field offsets count bytes
// from the start of the record. The fields name only some of the bytes; the rest stay zero unless
// word() writes them by raw offset.
struct TypeTable {
    uint32_t type;
    uint32_t length;
    std::vector<Field> fields;
};

// A row's type number must be unique, because find() stops at the first match and a second row
// would never be reached.
const std::vector<TypeTable>& table()
{
    // Built on the first call and kept until the program ends, so the references that find() hands
    // out stay valid.
    static const std::vector<TypeTable> types = {
        {0,
         384,
         {{"pad_w", 0},
          {"pad_h", 4},
          {"stride_w", 8},
          {"stride_h", 12},
          {"mode", 36},
          {"weight", 56},
          {"bias", 120},
          {"alpha_flag", 312},
          {"alpha", 316}}},
        {1, 184, {{"pad_w", 0}, {"pad_h", 4}, {"stride_w", 8}, {"stride_h", 12}, {"weight", 56}, {"bias", 120}}},
        {50,
         356,
         {{"pad_w", 0},
          {"pad_h", 4},
          {"pad_l", 8},
          {"stride_w", 12},
          {"stride_h", 16},
          {"stride_l", 20},
          {"kernel", 68},
          {"bias", 164},
          {"alpha", 260}}},
        {2200,
         252,
         {{"stride_w", 0},
          {"stride_h", 4},
          {"pad_w", 8},
          {"pad_h", 12},
          {"kernel", 60},
          {"bias", 124},
          {"alpha", 188}}},
        {2400,
         384,
         {{"pad_w", 0},
          {"pad_h", 4},
          {"stride_w", 8},
          {"stride_h", 12},
          {"groups", 40},
          {"kernel", 60},
          {"bias", 124},
          {"alpha", 320}}},
        {200,
         372,
         {{"mode_word", 20},
          {"float_out", 24},
          {"mode", 28},
          {"weight", 44},
          {"bias", 108},
          {"alpha_flag", 304},
          {"alpha", 308}}},
        {250, 336, {{"float_out", 28}, {"mode", 32}, {"weight", 48}, {"bias", 144}, {"alpha", 240}}},
        {2100, 36, {{"axis", 0}}},
        {2300,
         616,
         {{"const0", 0},
          {"const1", 64},
          {"const2", 128},
          {"const3", 192},
          {"const4", 256},
          {"const5", 320},
          {"const6", 384},
          {"const7", 448}}},
        {100,
         60,
         {{"method", 0},
          {"kernel_w", 4},
          {"kernel_h", 8},
          {"stride_w", 12},
          {"stride_h", 16},
          {"pad_w", 20},
          {"pad_h", 24},
          {"global", 56}}},
        {150,
         68,
         {{"method", 0},
          {"kernel_w", 4},
          {"kernel_h", 8},
          {"kernel_l", 12},
          {"stride_w", 16},
          {"stride_h", 20},
          {"stride_l", 24},
          {"pad_w", 28},
          {"pad_h", 32},
          {"pad_l", 36}}},
        {500, 132, {{"mode", 112}}},
        {2800, 220, {{"word0", 0}, {"word1", 4}, {"word2", 8}, {"const0", 28}, {"const1", 92}, {"const2", 156}}},
        {400, 240, {{"const0", 44}, {"const1", 108}, {"const2", 172}}},
        {2700, 28, {{"word3", 12}}},
        {3100, 84, {{"slopes", 40}, {"a", 64}, {"b", 68}, {"c", 72}}},
        {2900, 4, {}},
        {2600, 20, {{"table", 16}}},
        {1300, 16, {{"precision_a", 8}, {"precision_b", 12}}},
        {300, 32, {{"mode", 0}, {"table", 28}}},
        {600, 80, {{"mode", 0}, {"precision", 12}, {"mean", 16}}},
        {650, 116, {{"mode", 0}, {"precision", 12}, {"mean", 16}, {"l", 112}}},
        {1000, 40, {{"axis", 0}}},
        {1050, 40, {{"axis", 0}}},
        {1600, 268, {{"axis", 0}, {"points", 4}, {"point0", 8}, {"point1", 12}, {"point2", 16}}},
        {1400, 20, {{"mode", 0}}},
        {1700, 108, {{"mode", 92}}},
        {1101, 16, {{"n", 0}, {"c", 4}, {"h", 8}, {"w", 12}}},
        {1102,
         32,
         {{"order0", 0},
          {"order1", 4},
          {"order2", 8},
          {"order3", 12},
          {"check0", 16},
          {"check1", 20},
          {"check2", 24},
          {"check3", 28}}},
        {1100, 0, {}},
        {3000, 16, {{"out_w", 0}, {"out_h", 4}}},
        {700,
         244,
         {{"feat_stride_x", 4},
          {"feat_stride_y", 8},
          {"base_size", 12},
          {"ratio_count", 16},
          {"ratio0", 20},
          {"ratio1", 24},
          {"ratio2", 28},
          {"scale_count", 84},
          {"scale0", 88},
          {"scale1", 92},
          {"scale2", 96},
          {"width_limit", 220},
          {"height_limit", 224},
          {"pre_nms", 228},
          {"post_nms", 232}}},
        {1800, 4, {{"word0", 0}}},
        {1205,
         180,
         {{"count", 0},
          {"threshold", 12},
          {"word16", 16},
          {"word20", 20},
          {"word24", 24},
          {"word28", 28},
          {"anchors_a", 64},
          {"anchors_b", 108}}},
        {1202, 464, {{"per_cell", 0}, {"threshold", 20}}},
        {800, 28, {{"pooled_w", 0}, {"pooled_h", 4}, {"scale_a", 8}, {"scale_b", 12}, {"half_a", 16}, {"half_b", 20}}},
        {2000, 24, {{"pooled_w", 0}, {"pooled_h", 4}}},
        {900, 24, {{"threshold", 4}}},
        {1900, 24, {{"mode", 0}}},
        {2500, 12, {{"word0", 0}}},
        {2501, 12, {{"threshold", 0}, {"word4", 4}, {"max_out", 8}}},
        {1200, 316, {{"per_cell", 0}, {"values", 4}, {"table0", 308}, {"table1", 312}}},
        {1203, 424, {{"per_cell", 0}, {"values", 4}, {"table0", 412}, {"table1", 416}}},
        {1204, 1520, {{"per_cell", 0}, {"values", 4}, {"points", 8}, {"table0", 1512}, {"table1", 1516}}},
        {1201, 820, {{"per_cell", 0}, {"word4", 4}, {"word8", 8}}},
    };
    return types;
}

// Scans the rows in order and throws on an unknown type, so no caller has to handle a missing row.
const TypeTable& find(uint32_t type)
{
    for (const TypeTable& t : table()) {
        if (t.type == type)
            return t;
    }
    throw std::invalid_argument("no stored record for layer type " + std::to_string(type));
}

uint32_t fieldOffset(uint32_t type, const std::string& name)
{
    // The std::string comparison compares the characters, not the pointers, and is case-sensitive.
    // A type with an empty field list, such as 2900, always falls through to the throw and can be
    // written only by raw offset.
    for (const Field& f : find(type).fields) {
        if (name == f.name)
            return f.offset;
    }
    throw std::invalid_argument("layer type " + std::to_string(type) + " has no field " + name);
}

} // namespace

// The lookup runs while the members are being initialised, so an unknown type throws before any
// object exists. Type 1100 has length 0 and starts as an empty record.
StoredParams::StoredParams(uint32_t type) : type_(type), bytes_(find(type).length, 0) {}

StoredParams& StoredParams::word(uint32_t offset, int32_t value)
{
    // The record grows just far enough to hold the word, and the gap is zeroed. On the empty
    // record of type 1100, a word at offset 8 gives 12 bytes, the first 8 of them zero. A write
    // inside the table's length leaves the size alone.
    if (bytes_.size() < offset + 4)
        bytes_.resize(offset + 4, 0);
    // Copied bytewise in the host's byte order, so the offset need not be aligned.
    std::memcpy(bytes_.data() + offset, &value, 4);
    return *this;
}

StoredParams& StoredParams::set(const std::string& field, int32_t value)
{
    return word(fieldOffset(type_, field), value);
}

StoredParams& StoredParams::setFloat(const std::string& field, float value)
{
    // The float's bit pattern is carried through word() as an integer. A plain conversion would
    // store 1.0f as the integer 1 instead of 0x3F800000.
    int32_t bits;
    std::memcpy(&bits, &value, 4);
    return word(fieldOffset(type_, field), bits);
}

// Writes a tensor descriptor from the field's offset on. The 2D form spans 44 bytes and the 3D
// form 76, so the field needs that much room before the next one: the kernel of type 50 starts at
// 68 and its 3D descriptor ends at 144, ahead of the bias at 164.
StoredParams& StoredParams::blob(const std::string& field, const BlobSpec& spec)
{
    const uint32_t at = fieldOffset(type_, field);
    // Only a negative stride means "use the dimension"; an explicit 0 is stored as 0.
    auto stride = [&](int i, uint32_t dim) {
        return spec.strides[i] >= 0 ? spec.strides[i] : static_cast<int32_t>(dim);
    };
    // `l` alone picks the form. Here the four dimensions take bytes 0 to 15, the strides 16 to 31,
    // and type, layout and data offset follow at 32, 36 and 40.
    if (spec.l == 0) {
        const uint32_t dims[4] = {spec.n, spec.c, spec.h, spec.w};
        for (int i = 0; i < 4; ++i) {
            word(at + 4 * i, static_cast<int32_t>(dims[i]));
            word(at + 16 + 4 * i, stride(i, dims[i]));
        }
        word(at + 32, static_cast<int32_t>(spec.dataType));
        word(at + 36, static_cast<int32_t>(spec.layout));
        word(at + 40, static_cast<int32_t>(spec.dataOffset));
    } else {
        // With five dimensions the blocks move: dimensions at 0 to 19, strides at 32 to 51, and
        // the last three words from 64 on. The bytes between the blocks are not written and keep
        // their earlier value, zero in a fresh record.
        const uint32_t dims[5] = {spec.n, spec.c, spec.h, spec.w, spec.l};
        for (int i = 0; i < 5; ++i) {
            word(at + 4 * i, static_cast<int32_t>(dims[i]));
            word(at + 32 + 4 * i, stride(i, dims[i]));
        }
        word(at + 64, static_cast<int32_t>(spec.dataType));
        // Layout 1, the default of BlobSpec, is stored as 4 in the 3D form, so a caller can leave
        // the layout unset for either form. Other values pass unchanged.
        word(at + 68, static_cast<int32_t>(spec.layout == 1 ? 4 : spec.layout));
        word(at + 72, static_cast<int32_t>(spec.dataOffset));
    }
    return *this;
}

} // namespace modelkit
