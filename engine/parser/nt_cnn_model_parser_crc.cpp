// Checksum of a model blob's net section: bytes taken in reverse order within each 4-byte
// group of their offset from the blob start, through the engine's table step.
#include <array>
#include <cstdint>

#include "nt_cnn_model_parser.h"

namespace {

constexpr uint32_t kMinEnd = 256;
constexpr uint32_t kMaxEnd = 0x20000000;

constexpr std::array<uint32_t, 256> makeTable()
{
    std::array<uint32_t, 256> table{};
    for (uint32_t i = 0; i < 256; ++i) {
        uint32_t c = i;
        for (int bit = 0; bit < 8; ++bit)
            c = (c >> 1) ^ ((c & 1u) != 0 ? 0xEDB88320u : 0u);
        table[i] = c;
    }
    return table;
}

constexpr std::array<uint32_t, 256> kTable = makeTable();

// The table entry replaces the state before the shift step.
uint32_t step(uint32_t state, uint8_t byte)
{
    state = kTable[(state ^ byte) & 0xFFu];
    return state ^ (state >> 8);
}

} // namespace

extern "C" int32_t NT_CNN_MODEL_PARSER_CrcCheck(const void* blob)
{
    if (blob == nullptr)
        return NT_CNN_ERR_CHECKSUM;
    const auto* head = static_cast<const NT_CNN_MODEL_BLOB*>(blob);
    const uint32_t begin = head->netOffset;
    const uint32_t end = head->endOffset;
    if (end < kMinEnd || end >= kMaxEnd)
        return NT_CNN_ERR_CHECKSUM;
    const auto* bytes = static_cast<const uint8_t*>(blob);
    uint32_t state = 0xFFFFFFFFu;
    // Groups of four offsets from the blob start, each read from its last byte down; bytes of
    // a group outside [begin, end) are not read.
    for (uint32_t group = begin & ~3u; group < end; group += 4) {
        for (uint32_t k = 4; k-- > 0;) {
            const uint32_t offset = group + k;
            if (offset >= begin && offset < end)
                state = step(state, bytes[offset]);
        }
    }
    return ~state == head->checksum ? 0 : NT_CNN_ERR_CHECKSUM;
}
