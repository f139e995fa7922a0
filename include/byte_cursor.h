// The one reader of outside bytes: a bounded cursor over a byte range that reads big-endian
// fields (streams, network protocols) and little-endian ones (device records, images, model
// files). A read or skip that would pass the end reads as zero, leaves the cursor at the end
// and sets a sticky overrun mark, so a parser can read a whole header and check once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>

namespace vez {

class ByteCursor {
public:
    ByteCursor() = default;
    ByteCursor(const uint8_t* data, size_t size)
        : begin_(data), cursor_(data), end_(data == nullptr ? data : data + size)
    {
    }
    explicit ByteCursor(std::span<const uint8_t> bytes) : ByteCursor(bytes.data(), bytes.size()) {}

    const uint8_t* begin() const { return begin_; }
    const uint8_t* cursor() const { return cursor_; }
    const uint8_t* end() const { return end_; }
    size_t offset() const { return static_cast<size_t>(cursor_ - begin_); }
    size_t remaining() const { return static_cast<size_t>(end_ - cursor_); }
    size_t size() const { return static_cast<size_t>(end_ - begin_); }
    // True once any read or skip went past the end.
    bool overrun() const { return overrun_; }
    bool ok() const { return !overrun_; }
    // At least n bytes left to read.
    bool has(size_t n) const { return remaining() >= n; }

    uint8_t u8() { return static_cast<uint8_t>(take(1)); }
    uint32_t be16() { return static_cast<uint32_t>(take(2)); }
    uint32_t be24() { return static_cast<uint32_t>(take(3)); }
    uint32_t be32() { return static_cast<uint32_t>(take(4)); }
    uint32_t le16() { return static_cast<uint32_t>(takeLittle(2)); }
    uint32_t le32() { return static_cast<uint32_t>(takeLittle(4)); }
    int32_t le32s() { return static_cast<int32_t>(le32()); }
    float leF32()
    {
        const uint32_t bits = le32();
        float v;
        std::memcpy(&v, &bits, sizeof v);
        return v;
    }

    ByteCursor& skip(size_t n)
    {
        if (n > remaining()) {
            cursor_ = end_;
            overrun_ = true;
        } else {
            cursor_ += n;
        }
        return *this;
    }

    // A cursor over the same range, at offset from its beginning (the overrun mark is not
    // shared).
    ByteCursor at(size_t offset) const
    {
        ByteCursor c(begin_, size());
        c.skip(offset);
        return c;
    }

    // The next n bytes as a span (empty, with the overrun mark, when fewer are left).
    std::span<const uint8_t> bytes(size_t n)
    {
        if (n > remaining()) {
            skip(n);
            return {};
        }
        const uint8_t* from = cursor_;
        cursor_ += n;
        return {from, n};
    }

private:
    // The next n bytes, or null with the overrun mark when fewer are left.
    const uint8_t* claim(size_t n)
    {
        if (n > remaining()) {
            cursor_ = end_;
            overrun_ = true;
            return nullptr;
        }
        const uint8_t* from = cursor_;
        cursor_ += n;
        return from;
    }
    uint64_t take(size_t n)
    {
        const uint8_t* p = claim(n);
        uint64_t v = 0;
        for (size_t i = 0; p != nullptr && i < n; ++i)
            v = (v << 8) | p[i];
        return v;
    }
    uint64_t takeLittle(size_t n)
    {
        const uint8_t* p = claim(n);
        uint64_t v = 0;
        for (size_t i = n; p != nullptr && i-- > 0;)
            v = (v << 8) | p[i];
        return v;
    }

    const uint8_t* begin_ = nullptr;
    const uint8_t* cursor_ = nullptr;
    const uint8_t* end_ = nullptr;
    bool overrun_ = false;
};

// Big-endian fields at a fixed offset of a range (zero, never a read outside it, when the
// field does not lie inside).
inline uint32_t be16At(std::span<const uint8_t> bytes, size_t offset)
{
    return ByteCursor(bytes).at(offset).be16();
}
inline uint32_t be24At(std::span<const uint8_t> bytes, size_t offset)
{
    return ByteCursor(bytes).at(offset).be24();
}
inline uint32_t be32At(std::span<const uint8_t> bytes, size_t offset)
{
    return ByteCursor(bytes).at(offset).be32();
}

// Little-endian fields at a fixed offset, by the same rule.
inline uint32_t le16At(std::span<const uint8_t> bytes, size_t offset)
{
    return ByteCursor(bytes).at(offset).le16();
}
inline uint32_t le32At(std::span<const uint8_t> bytes, size_t offset)
{
    return ByteCursor(bytes).at(offset).le32();
}

} // namespace vez

// The media libraries' names for it.
namespace media {
using vez::be16At;
using vez::be24At;
using vez::be32At;
using vez::ByteCursor;
} // namespace media
