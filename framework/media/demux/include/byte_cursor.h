// The one reader of outside bytes for the media libraries: a bounded big-endian cursor over
// a byte range. A read or skip that would pass the end reads as zero, leaves the cursor at
// the end and sets a sticky overrun mark, so a parser can read a whole header and check
// once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace media {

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
    uint64_t take(size_t n)
    {
        if (n > remaining()) {
            cursor_ = end_;
            overrun_ = true;
            return 0;
        }
        uint64_t v = 0;
        for (size_t i = 0; i < n; ++i)
            v = (v << 8) | cursor_[i];
        cursor_ += n;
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

} // namespace media
