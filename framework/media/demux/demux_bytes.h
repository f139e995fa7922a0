/* Bounds-checked byte access for the program-stream code of streamdemux (internal). */
#ifndef DEMUX_BYTES_H
#define DEMUX_BYTES_H

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <span>

namespace streamdemux {

using Bytes = std::span<const uint8_t>;

/* Big-endian fields; the caller has checked that off + width <= bytes.size(). */
inline uint32_t be16(Bytes bytes, size_t off) {
    return (uint32_t{bytes[off]} << 8) | bytes[off + 1];
}

inline uint32_t be32(Bytes bytes, size_t off) {
    return (uint32_t{bytes[off]} << 24) | (uint32_t{bytes[off + 1]} << 16) |
           (uint32_t{bytes[off + 2]} << 8) | bytes[off + 3];
}

inline bool hasPrefix(Bytes bytes, size_t off, std::initializer_list<uint8_t> prefix) {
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

inline bool isStartCode(Bytes bytes, size_t off, uint8_t id) {
    return hasPrefix(bytes, off, {0x00, 0x00, 0x01, id});
}

/* The first offset i with i + 5 <= size at which 00 00 01 <id> begins (the searches of
 * the demultiplexer leave the last byte out). */
inline std::optional<size_t> findStartCode(Bytes bytes, uint8_t id) {
    for (size_t i = 0; i + 5 <= bytes.size(); ++i) {
        if (bytes[i] == 0 && bytes[i + 1] == 0 && bytes[i + 2] == 1 && bytes[i + 3] == id) {
            return i;
        }
    }
    return std::nullopt;
}

/* The last offset i <= from at which 00 00 01 <id> begins. */
inline std::optional<size_t> findStartCodeBackwards(Bytes bytes, uint8_t id, size_t from) {
    for (size_t i = from + 1; i-- > 0;) {
        if (isStartCode(bytes, i, id)) {
            return i;
        }
    }
    return std::nullopt;
}

}  // namespace streamdemux

#endif /* DEMUX_BYTES_H */
