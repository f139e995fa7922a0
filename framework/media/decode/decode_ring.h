// The input rings of a decode channel: orgBuf and decPriBuf. One writer (the host's thread,
// under muOnSendData) and one reader (the demultiplexing task) share a ring through its two
// indexes: the writer moves the write index only after the bytes it covers are in place, the
// reader moves the read index only after it has used what it covers.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <span>

#include "decode_ctrl.h"

namespace decode {

// The fixed part of a picture record (which begins with AI_DECODE_PICTURE_MAGIC): the
// caller's 812-byte parameter record and the 172-byte group header.
inline constexpr uint32_t kPictureParamLen = sizeof(AI_INPUT_DATA_PARAM);
inline constexpr uint32_t kPictureRecordHead = kPictureParamLen + DEC_GROUP_HEAD_SIZE;
static_assert(kPictureRecordHead == 984, "a picture record starts with 984 bytes");

inline constexpr uint64_t roundUp32(uint64_t n)
{
    return (n + 31u) & ~uint64_t{31};
}

// An index word of the channel record that the other side of the ring reads concurrently.
inline uint32_t loadIndex(uint32_t& word)
{
    return std::atomic_ref<uint32_t>(word).load(std::memory_order_acquire);
}
inline void storeIndex(uint32_t& word, uint32_t value)
{
    std::atomic_ref<uint32_t>(word).store(value, std::memory_order_release);
}

// One ring as both sides see it: its bytes and its two index words.
class InputRing {
public:
    InputRing(AI_DECODE_RING& ring, uint32_t& readIdx, uint32_t& writeIdx)
        : bytes_(static_cast<uint8_t*>(ring.mem.pVirAddr), ring.mem.pVirAddr != nullptr ? ring.bufLen : 0),
          readIdx_(readIdx), writeIdx_(writeIdx)
    {
    }

    uint32_t length() const { return static_cast<uint32_t>(bytes_.size()); }
    uint32_t readIndex() const { return loadIndex(readIdx_); }
    uint32_t writeIndex() const { return loadIndex(writeIdx_); }

    // Bytes written and not yet read.
    uint32_t pending() const
    {
        if (bytes_.empty())
            return 0;
        const uint64_t len = length();
        return static_cast<uint32_t>((writeIndex() + len - readIndex()) % len);
    }
    // Room for the writer: the writer never lets its index reach the reader's, so an input
    // needs strictly more room than its length.
    uint32_t freeSpace() const
    {
        const uint32_t w = writeIndex();
        const uint32_t r = readIndex();
        return w < r ? r - w : length() - w + r;
    }

    uint32_t advance(uint32_t pos, uint64_t by) const
    {
        return length() == 0 ? 0 : static_cast<uint32_t>((pos + by) % length());
    }

    // Copies into the ring at pos, continuing at the ring start past its end.
    void copyIn(uint32_t pos, std::span<const uint8_t> src) const
    {
        const size_t first = std::min(src.size(), bytes_.size() - pos);
        std::memcpy(bytes_.data() + pos, src.data(), first);
        std::memcpy(bytes_.data(), src.data() + first, src.size() - first);
    }
    void copyOut(uint32_t pos, std::span<uint8_t> dst) const
    {
        const size_t first = std::min(dst.size(), bytes_.size() - pos);
        std::memcpy(dst.data(), bytes_.data() + pos, first);
        std::memcpy(dst.data() + first, bytes_.data(), dst.size() - first);
    }
    // The bytes at pos when they lie before the ring end; empty when they wrap.
    std::span<uint8_t> inPlace(uint32_t pos, uint32_t len) const
    {
        if (static_cast<uint64_t>(pos) + len > bytes_.size())
            return {};
        return bytes_.subspan(pos, len);
    }

    void publishWrite(uint32_t w) { storeIndex(writeIdx_, w); }
    void publishRead(uint32_t r) { storeIndex(readIdx_, r); }

private:
    std::span<uint8_t> bytes_;
    uint32_t& readIdx_;
    uint32_t& writeIdx_;
};

inline InputRing orgRing(AI_DECODE_CHAN_CTRL& ch)
{
    return {ch.orgBuf, ch.orgReadIdx, ch.orgWriteIdx};
}
inline InputRing priRing(AI_DECODE_CHAN_CTRL& ch)
{
    return {ch.decPriBuf, ch.priReadIdx, ch.priWriteIdx};
}

} // namespace decode
