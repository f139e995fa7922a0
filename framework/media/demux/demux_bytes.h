/* Start-code searches and bounded field reads for the program-stream and RTP code of
 * streamdemux (internal). */
#ifndef DEMUX_BYTES_H
#define DEMUX_BYTES_H

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <span>

#include "byte_cursor.h"

namespace streamdemux {

using Bytes = std::span<const uint8_t>;

/* Big-endian fields at an offset: the one bounded reader (zero outside the bytes). */
using media::be16At;
using media::be24At;
using media::be32At;

inline bool hasPrefix(Bytes bytes, size_t off, std::initializer_list<uint8_t> prefix)
{
    if (off > bytes.size() || bytes.size() - off < prefix.size()) {
        return false;
    }
    size_t i = off;
    for (uint8_t b : prefix) {
        if (bytes[i++] != b) {
            return false;
        }
    }
    return true;
}

inline bool isStartCode(Bytes bytes, size_t off, uint8_t id)
{
    return hasPrefix(bytes, off, {0x00, 0x00, 0x01, id});
}

/* The first offset i with i + 5 <= size at which 00 00 01 <id> begins (the searches of
 * the demultiplexer leave the last byte out). */
inline std::optional<size_t> findStartCode(Bytes bytes, uint8_t id)
{
    for (size_t i = 0; i + 5 <= bytes.size(); ++i) {
        if (bytes[i] == 0 && bytes[i + 1] == 0 && bytes[i + 2] == 1 && bytes[i + 3] == id) {
            return i;
        }
    }
    return std::nullopt;
}

/* The last offset i <= from at which 00 00 01 <id> begins. */
inline std::optional<size_t> findStartCodeBackwards(Bytes bytes, uint8_t id, size_t from)
{
    for (size_t i = from + 1; i-- > 0;) {
        if (isStartCode(bytes, i, id)) {
            return i;
        }
    }
    return std::nullopt;
}

} // namespace streamdemux

#endif /* DEMUX_BYTES_H */
