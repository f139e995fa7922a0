#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "ai_scheduler.h"

namespace {

// Reads the source byte by byte; every read is bounds-checked.
class SourceReader {
public:
    explicit SourceReader(std::span<const uint8_t> bytes) : bytes_(bytes) {}

    bool atEnd() const { return position_ >= bytes_.size(); }

    std::optional<uint8_t> next()
    {
        if (atEnd())
            return std::nullopt;
        return bytes_[position_++];
    }

    // A number of 7-bit groups, most significant first, the top bit marking "more follows".
    // Refuses a number cut off by the end of the source or wider than 32 bits.
    std::optional<uint32_t> nextNumber()
    {
        auto first = next();
        if (!first)
            return std::nullopt;
        return numberStartingWith(*first);
    }

    // The same, when its first byte has already been read.
    std::optional<uint32_t> numberStartingWith(uint8_t byte)
    {
        uint64_t value = byte & 0x7Fu;
        while (byte & 0x80u) {
            auto more = next();
            if (!more)
                return std::nullopt;
            byte = *more;
            value = (value << 7) | (byte & 0x7Fu);
            if (value > UINT32_MAX)
                return std::nullopt;
        }
        return static_cast<uint32_t>(value);
    }

private:
    std::span<const uint8_t> bytes_;
    size_t position_ = 0;
};

constexpr int32_t kRefused = -1;

} // namespace

extern "C" int32_t LZ_Uncompress(const uint8_t* source, uint8_t* destination, uint32_t sourceLength,
                                 uint32_t destinationCapacity)
{
    if (sourceLength == 0)
        return 0;
    if (source == nullptr || (destination == nullptr && destinationCapacity != 0))
        return kRefused;
    // Byte counts are returned as int32_t.
    if (destinationCapacity > static_cast<uint32_t>(INT32_MAX))
        destinationCapacity = INT32_MAX;

    SourceReader in({source, sourceLength});
    std::span<uint8_t> out(destination, destinationCapacity);
    const uint8_t marker = *in.next();
    size_t written = 0;

    while (!in.atEnd()) {
        const uint8_t byte = *in.next();
        if (byte != marker) {
            if (written >= out.size())
                return kRefused;
            out[written++] = byte;
            continue;
        }
        auto follower = in.next();
        if (!follower)
            return kRefused;
        if (*follower == 0) {
            if (written >= out.size())
                return kRefused;
            out[written++] = marker;
            continue;
        }
        // The byte after the marker is the first group of the length.
        auto length = in.numberStartingWith(*follower);
        auto offset = in.nextNumber();
        if (!length || !offset || *offset == 0 || *offset > written)
            return kRefused;
        if (*length > out.size() - written)
            return kRefused;
        for (uint32_t i = 0; i < *length; ++i, ++written)
            out[written] = out[written - *offset];
    }
    return static_cast<int32_t>(written);
}
