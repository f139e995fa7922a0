/* Checked view of a LIBDEMUX_RING (internal to streamdemux). */
#ifndef RING_VIEW_H
#define RING_VIEW_H

#include <cstdint>
#include <cstring>

#include "libdemux.h"

namespace streamdemux {

/* Whether equal read and write indexes mean a full ring (PS, RTP-over-PS) or an empty one
 * (RTP). */
enum class EqualIndexes { Full, Empty };

/* A ring whose indexes lie inside it and whose storage is present. */
inline bool ringIsUsable(const LIBDEMUX_RING* ring)
{
    return ring != nullptr && ring->buf != nullptr && ring->ringLen != 0 && ring->readIdx < ring->ringLen &&
           ring->writeIdx <= ring->ringLen;
}

inline uint32_t ringWaiting(const LIBDEMUX_RING& ring, EqualIndexes equal)
{
    if (ring.ringLen == 0) {
        return 0;
    }
    // A writer may leave its index at the ring's length: that is the ring's start, and a
    // reader that has wrapped to 0 behind it has taken everything.
    const uint32_t w = ring.writeIdx % ring.ringLen;
    const uint32_t r = ring.readIdx % ring.ringLen;
    if (w > r) {
        return w - r;
    }
    if (w == r) {
        return equal == EqualIndexes::Full ? ring.ringLen : 0;
    }
    return ring.ringLen - r + w;
}

inline uint32_t ringAdvance(const LIBDEMUX_RING& ring, uint32_t from, uint64_t by)
{
    return static_cast<uint32_t>((uint64_t{from} + by) % ring.ringLen);
}

/* Copies the first count bytes of the ring to just past its end (count is at most
 * LIBDEMUX_RING_SPARE), so that data that wraps can be read in one piece. */
inline void ringMirrorHead(LIBDEMUX_RING& ring, uint32_t count)
{
    if (count > LIBDEMUX_RING_SPARE) {
        count = LIBDEMUX_RING_SPARE;
    }
    if (count > ring.ringLen) {
        count = ring.ringLen;
    }
    std::memmove(ring.buf + ring.ringLen, ring.buf, count);
}

} // namespace streamdemux

#endif /* RING_VIEW_H */
