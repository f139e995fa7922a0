// Model kit: compare models and features of the face feature comparison.
#include "face_compare_kit.h"

#include <cstring>

#include "dfr_compare_model.h"

namespace modelkit {

namespace {

// Builds compare models and features as byte blocks for tests of the face comparison. The model
// functions start from binaryCompareModel and change what differs, then buildCompareModel turns
// the struct into bytes: a fixed part written at set offsets, followed by the tables' floats.
// Features are simpler, a 16-byte header with one byte per value behind it. Integers are stored
// lowest byte first by put32, which needs the four bytes to exist already.
void put32(std::vector<uint8_t>& bytes, uint32_t at, uint32_t value)
{
    for (uint32_t i = 0; i < 4; ++i)
        bytes[at + i] = static_cast<uint8_t>(value >> (8 * i));
}

void putFloats(std::vector<uint8_t>& bytes, const std::vector<float>& values)
{
    // Each float grows the vector by four bytes before put32 fills them, and its bit pattern is
    // stored unchanged.
    for (float v : values) {
        uint32_t bits = 0;
        std::memcpy(&bits, &v, sizeof bits);
        bytes.resize(bytes.size() + 4);
        put32(bytes, static_cast<uint32_t>(bytes.size() - 4), bits);
    }
}

CompareTable kitTable()
{
    return {{1.0f / 32000, 1.0f / 32000, 1.0f / 32000, 1.0f / 32000}, {0.5f, 0.5f, 0.5f, 0.5f}, {-16000.0f, 8000.0f}};
}

} // namespace

CompareModel binaryCompareModel()
{
    CompareModel m;
    std::memcpy(m.header.data(), "FR50", 4);
    m.header[7] = '5';
    m.header[8] = 15;
    // The lengths rise in steps of 256, starting 256, 512, 768, and are capped at
    // DFR_CMP_MAX_LENGTH.
    for (uint32_t k = 0; k < 8; ++k)
        m.lengths[k] = 256 * (k + 1) > DFR_CMP_MAX_LENGTH ? DFR_CMP_MAX_LENGTH : 256 * (k + 1);
    m.tables = {kitTable(), kitTable(), kitTable()};
    return m;
}

CompareModel featureKitCompareModel()
{
    // The kit's features are unit vectors in steps of 1/1024 (values up to 127): products up
    // to 256 x 127 x 127, about 4.1 million.
    constexpr float kWidth = 2097152.0f;
    // With kWidth = 2^21 the slope is 2^-23, so a product of 2 x kWidth = 4194304 scales to 0.5.
    // That is just above the largest product, 256 x 127 x 127 = 4129024.
    constexpr float kSlope = 1.0f / (4 * kWidth);
    const CompareTable wide{{kSlope, kSlope, kSlope, kSlope}, {0.5f, 0.5f, 0.5f, 0.5f}, {-2 * kWidth, kWidth}};
    CompareModel m = binaryCompareModel();
    m.name = "kit-compare wide v1";
    m.tables = {wide, wide, wide};
    return m;
}

CompareModel textCompareModel()
{
    CompareModel m = binaryCompareModel();
    m.form = 0;
    // Cleared first, because the binary header's bytes 7 and 8 would otherwise remain behind the
    // new four-letter mark.
    m.header = {};
    std::memcpy(m.header.data(), "FRv5", 4);
    m.header[15] = '5';
    m.textLength = 5;
    return m;
}

std::vector<uint8_t> buildCompareModel(const CompareModel& model)
{
    // Only the fixed part is allocated here. The floats are appended later, so they start exactly
    // at DFR_CMP_MODEL_FLOATS_AT.
    std::vector<uint8_t> bytes(DFR_CMP_MODEL_FLOATS_AT, 0);
    put32(bytes, DFR_CMP_MODEL_FORM_AT, model.form);
    put32(bytes, DFR_CMP_MODEL_WORD4_AT, model.word4);
    put32(bytes, DFR_CMP_MODEL_WORD8_AT, model.word8);
    std::memcpy(&bytes[DFR_CMP_MODEL_HEADER_AT], model.header.data(), model.header.size());
    // A longer name is cut to the field. A name that fills it has no closing zero, and a shorter
    // one is padded by the zeros already there.
    std::memcpy(&bytes[DFR_CMP_MODEL_NAME_AT], model.name.data(),
                model.name.size() < DFR_CMP_MODEL_NAME_SIZE ? model.name.size() : DFR_CMP_MODEL_NAME_SIZE);
    for (uint32_t k = 0; k < 8; ++k)
        put32(bytes, DFR_CMP_MODEL_LENGTHS_AT + 4 * k, model.lengths[k]);
    std::memcpy(&bytes[DFR_CMP_MODEL_CARRIED_AT], model.carried.data(), model.carried.size());
    for (uint32_t t = 0; t < 3; ++t) {
        // Only the sizes of A and C are stored, eight bytes per table; the size of B is not
        // written.
        put32(bytes, DFR_CMP_MODEL_TABLE_SIZES_AT + 8 * t, static_cast<uint32_t>(model.tables[t].A.size()));
        put32(bytes, DFR_CMP_MODEL_TABLE_SIZES_AT + 8 * t + 4, static_cast<uint32_t>(model.tables[t].C.size()));
    }
    put32(bytes, DFR_CMP_MODEL_TEXT_LEN_AT, model.textLength);
    // The order A, B, C, table after table, is part of the format, since no offsets are stored for
    // the lists.
    for (const CompareTable& t : model.tables) {
        putFloats(bytes, t.A);
        putFloats(bytes, t.B);
        putFloats(bytes, t.C);
    }
    return bytes;
}

std::vector<uint8_t> binaryFeature(uint8_t platform, uint8_t mask, const std::vector<int8_t>& values)
{
    std::vector<uint8_t> bytes(16, 0);
    std::memcpy(bytes.data(), "FR50", 4);
    bytes[7] = platform;
    bytes[8] = mask;
    // The cast keeps the bit pattern: -1 becomes 0xFF.
    for (int8_t v : values)
        bytes.push_back(static_cast<uint8_t>(v));
    return bytes;
}

std::vector<uint8_t> textFeature(const std::string& prefix, char letter, uint8_t platform,
                                 const std::vector<int8_t>& values)
{
    std::vector<uint8_t> bytes(16, 0);
    std::memcpy(bytes.data(), prefix.data(), prefix.size() < 15 ? prefix.size() : 15);
    // The letter follows the prefix directly: a prefix of four characters puts it at byte 4. The
    // platform has its fixed place in the last header byte.
    bytes[prefix.size()] = static_cast<uint8_t>(letter);
    bytes[15] = platform;
    for (int8_t v : values)
        bytes.push_back(static_cast<uint8_t>(v));
    return bytes;
}

} // namespace modelkit
