// Most-significant-bit-first reader over a byte span; every bit past the span reads as zero.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace streamdemux::es {

class MsbBitReader {
public:
    MsbBitReader() = default;
    explicit MsbBitReader(std::span<const uint8_t> data) : data_(data) {}

    // The next n bits (0..32) without moving.
    uint32_t peek(unsigned n) const
    {
        if (n == 0)
            return 0;
        if (n > 32)
            n = 32;
        const size_t first = position_ / 8;
        uint64_t window = 0;
        for (size_t i = 0; i < 5; ++i)
            window = (window << 8) | byteAt(first + i);
        const unsigned shift = 40 - static_cast<unsigned>(position_ % 8) - n;
        return static_cast<uint32_t>((window >> shift) & ((uint64_t{1} << n) - 1));
    }

    uint32_t read(unsigned n)
    {
        const uint32_t value = peek(n);
        skip(n > 32 ? 32 : n);
        return value;
    }

    bool readFlag() { return read(1) != 0; }

    void skip(size_t bits) { position_ = bits > kMaxPosition - position_ ? kMaxPosition : position_ + bits; }

    // Unsigned exp-Golomb code of up to 32 bits. A prefix of 32 zeros (no valid code)
    // gives 0xFFFFFFFF.
    uint32_t readUe()
    {
        unsigned zeros = 0;
        while (zeros < 32 && read(1) == 0)
            ++zeros;
        if (zeros == 32)
            return 0xFFFFFFFFu;
        const uint32_t info = read(zeros);
        return static_cast<uint32_t>((uint64_t{1} << zeros) - 1 + info);
    }

    // Signed exp-Golomb code: (v + 1) / 2 for odd v, -(v / 2) for even v.
    int32_t readSe()
    {
        const uint64_t v = readUe();
        return (v & 1) ? static_cast<int32_t>((v + 1) / 2) : -static_cast<int32_t>(v / 2);
    }

    size_t position() const { return position_; }
    size_t bitLength() const { return data_.size() * 8; }
    bool exhausted() const { return position_ >= bitLength(); }

private:
    static constexpr size_t kMaxPosition = SIZE_MAX / 2;

    uint8_t byteAt(size_t index) const { return index < data_.size() ? data_[index] : 0; }

    std::span<const uint8_t> data_;
    size_t position_ = 0;
};

// A byte span from a caller's pointer and signed length: empty for a null pointer or a
// length of zero or less.
inline std::span<const uint8_t> callerBytes(const uint8_t* data, int32_t length)
{
    if (data == nullptr || length <= 0)
        return {};
    return {data, static_cast<size_t>(length)};
}

} // namespace streamdemux::es
