// The one reader of face model files: bounds-checked little-endian fields of the bytes the
// caller gave, offsets summed in 64 bits so that no sum wraps.
#pragma once

#include <cstdint>
#include <cstring>

namespace dfr {

class BinReader {
public:
    BinReader(const uint8_t* data, uint32_t size) : data_(data), size_(size) {}

    bool inside(uint64_t offset, uint64_t length) const { return offset <= size_ && length <= size_ - offset; }
    // The word at `offset`, or false when it does not lie inside.
    bool u32(uint64_t offset, uint32_t& value) const
    {
        if (!inside(offset, 4))
            return false;
        const uint8_t* p = data_ + offset;
        value = uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
        return true;
    }
    const uint8_t* at(uint64_t offset) const { return data_ + offset; }
    uint32_t size() const { return size_; }

private:
    const uint8_t* data_;
    uint32_t size_;
};

// A field of a record the library keeps in memory (host order; the caller keeps the field
// inside the record).
inline uint32_t loadU32(const uint8_t* p)
{
    uint32_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

inline float loadF32(const uint8_t* p)
{
    float v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

// Copies a NUL-terminated text field of `field` bytes into `out` of `outSize` bytes, cut to
// fit and always terminated.
inline void copyText(char* out, size_t outSize, const uint8_t* field, size_t fieldSize)
{
    size_t n = 0;
    while (n < fieldSize && n + 1 < outSize && field[n] != 0)
        ++n;
    std::memcpy(out, field, n);
    std::memset(out + n, 0, outSize - n);
}

} // namespace dfr
