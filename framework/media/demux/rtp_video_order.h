/* The video packets of an RTP stream put back in sequence-number order before the unpacker
 * sees them, as a receiver of RTP over a network does in a small way: a packet that comes
 * while the one before it is missing is held (a copy) until the missing one comes, or until
 * kHeldMax packets wait behind the gap; then the gap is a loss, and the held packets go on in
 * order (the unpacker reports the gap). A packet whose turn has passed (one later than that, or
 * a repeat) is left out: its picture was given up or finished without it. A sequence number
 * far behind the expected one is a stale packet (a repeat sent long after) or a sender that
 * started its numbering afresh: as RFC 3550 (appendix A.1) tells them apart, it begins a new
 * numbering only once the next packet follows on from it; until then it is kept aside (a copy),
 * and a lone one is left out. A packet of another source (SSRC) begins a new numbering at once.
 *
 * Invariant: every held packet lies 1 to 32,767 numbers ahead of the expected one, and they
 * are held in the order of their numbers. One per RTP handle, used only by the task that
 * runs the handle. */
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace streamdemux::rtp {

class VideoOrder {
public:
    /* Packets held at most behind a missing one. */
    static constexpr size_t kHeldMax = 4;
    /* A packet up to this many numbers behind the expected one is late; further behind, it is
     * stale or begins a new numbering. */
    static constexpr uint16_t kLateMax = 1024;

    enum class Arrival {
        Now,     /* its turn: unpack it */
        Held,    /* copied, to be unpacked in its turn */
        Late,    /* its turn has passed: left out */
        Stale,   /* far behind, kept aside: left out unless the next packet follows on from it */
        Restart, /* a new numbering: unpack the held packets (next(true)), then restartFirst()
                  * if any, startAt, then it */
    };

    Arrival arrive(uint16_t seq, uint32_t ssrc, std::span<const uint8_t> packet);
    /* After Restart: the packet kept aside that began the new numbering (to be unpacked before
     * the one that confirmed it), or empty; it is given once. */
    std::vector<uint8_t> restartFirst();
    /* The held packet to unpack next: the expected one, or the first held when kHeldMax wait
     * or when flushing (the numbers before it are lost). Empty when none. */
    std::span<const uint8_t> next(bool flushing) const;
    /* The packet next() gave went to the unpacker: the one after it is expected. */
    void taken();
    /* The numbering goes on after seq, which is unpacked now. */
    void startAt(uint16_t seq);
    /* A new stream: nothing held, no number expected. */
    void clear();

private:
    struct Held {
        uint16_t seq;
        std::vector<uint8_t> bytes;
    };
    uint16_t ahead(uint16_t seq) const { return static_cast<uint16_t>(seq - expected_); }

    bool known_ = false;
    uint16_t expected_ = 0;
    uint32_t ssrc_ = 0;
    std::vector<Held> held_;
    bool staleKept_ = false;
    Held stale_{};        /* the last stale packet, which a new numbering may begin with */
    Held restartFirst_{}; /* what restartFirst() gives */
};

} // namespace streamdemux::rtp
