/* Sync search over the RTP ring framing: finds the next framing header whose packet is
 * followed by another valid header (or runs to the end of the waiting data). */
#include <cstdio>

#include "demux_log.h"
#include "libdemux.h"
#include "ring_view.h"

namespace streamdemux {
namespace {

constexpr uint32_t kLongHeaderLen = 8;  // 88 77 66 55 03 00 len_hi len_lo
constexpr uint32_t kShortHeaderLen = 4; // 03 00 len_hi len_lo
/* A packet this close to the end of the waiting data is taken without looking behind it. */
constexpr uint32_t kLongTailSlack = 16;
constexpr uint32_t kShortTailSlack = 12;

class RingBytes {
public:
    explicit RingBytes(const LIBDEMUX_RING& ring) : ring_(ring) {}
    uint8_t operator[](uint64_t idx) const { return ring_.buf[idx % ring_.ringLen]; }
    uint32_t wrap(uint64_t idx) const { return static_cast<uint32_t>(idx % ring_.ringLen); }

private:
    const LIBDEMUX_RING& ring_;
};

bool isLongMagic(const RingBytes& b, uint64_t at)
{
    return b[at] == 0x88 && b[at + 1] == 0x77 && b[at + 2] == 0x66 && b[at + 3] == 0x55;
}

bool isShortMagic(const RingBytes& b, uint64_t at)
{
    return b[at] == 0x03 && b[at + 1] == 0x00;
}

/* What may follow a packet: another header, or a zero byte of padding that is not yet on
 * a 4-byte boundary. */
bool beginsValidHeader(const RingBytes& b, uint64_t at)
{
    return isLongMagic(b, at) || isShortMagic(b, at) || (b[at] == 0 && b.wrap(at) % 4 != 0);
}

int32_t searchStartCode(LIBDEMUX_RING* ring, EqualIndexes equal)
{
    if (!ringIsUsable(ring)) {
        demuxError("search rtp packet: bad ring\n");
        return -1;
    }
    const uint32_t waiting = ringWaiting(*ring, equal);
    if (waiting < LIBDEMUX_MIN_WAITING) {
        return -1;
    }
    const uint64_t start = ring->readIdx;
    if (start + waiting > ring->ringLen) {
        ringMirrorHead(*ring, kLongHeaderLen);
    }
    const RingBytes b(*ring);
    const uint32_t candidates = waiting - kLongHeaderLen;
    for (uint32_t k = 0; k < candidates; ++k) {
        const uint64_t at = start + k;
        const uint32_t rest = waiting - k; // waiting bytes from the candidate on
        if (isLongMagic(b, at)) {
            if (!isShortMagic(b, at + 4)) {
                demuxError("search rtp packet failed %d %d", b[at + 4], b[at + 5]);
                continue;
            }
            const uint32_t len = (uint32_t{b[at + 6]} << 8) | b[at + 7];
            const uint64_t next = at + kLongHeaderLen + len;
            if (rest > len + kLongTailSlack && !beginsValidHeader(b, next)) {
                demuxError("search 88 77 66 55 03 00,rtp demux sync lost!%x %x %x %x\n", b[next], b[next + 1],
                           b[next + 2], b[next + 3]);
                continue;
            }
            ring->readIdx = b.wrap(at + kLongHeaderLen);
            return static_cast<int32_t>(len);
        }
        if (isShortMagic(b, at)) {
            const uint32_t len = (uint32_t{b[at + 2]} << 8) | b[at + 3];
            const uint64_t next = at + kShortHeaderLen + len;
            if (rest > len + kShortTailSlack && !beginsValidHeader(b, next)) {
                demuxError("rtp demux sync lost!%x %x %x %x\n", b[next], b[next + 1], b[next + 2], b[next + 3]);
                continue;
            }
            ring->readIdx = b.wrap(at + kShortHeaderLen);
            return static_cast<int32_t>(len);
        }
    }
    ring->readIdx = b.wrap(start + candidates);
    return -1;
}

} // namespace
} // namespace streamdemux

extern "C" int32_t RTPUnPack_search_StartCode(LIBDEMUX_RING* ring)
{
    return streamdemux::searchStartCode(ring, streamdemux::EqualIndexes::Empty);
}

extern "C" int32_t RtpOverPsUnPack_search_StartCode(LIBDEMUX_RING* ring)
{
    return streamdemux::searchStartCode(ring, streamdemux::EqualIndexes::Full);
}
