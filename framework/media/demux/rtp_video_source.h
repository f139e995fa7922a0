/* The video packets of an RTP stream as a receiver follows them (RFC 3550, section 8 and
 * appendix A.1), before the unpacker sees them (internal to streamdemux). One per RTP handle,
 * used only by the task that runs the handle.
 *
 * Source. The video comes from one source (SSRC), the first to send video. A packet of another
 * source is kept aside while that source is on probation; more than kHeldMax packets of the
 * video's source since it began (fewer are a swap across a sender's change; those left out
 * tell nothing) end the probation, and the kept packets are left out (counted, each source named
 * once), so that two senders' pictures never mix. A new source takes over once it has sent
 * kProbationStamps pictures over kProbationSpan of its clock (or kProbationPackets packets) with
 * nothing of the old source between them (a sender restarted under a new SSRC); or when a third
 * source comes while it sent two packets in a row and nothing of the old source came since its
 * first (a sender that restarted twice; else the third's packets are left out at once, unless
 * the one on probation was left out before and the third was not: it takes its place); or, at
 * the end of the stream, having sent two packets in a row with at most one of the old source's
 * after its first (a swap), unless it was left out before. Its kept packets then begin a new
 * numbering, and none is lost.
 *
 * Order. Within a numbering, a packet that comes while the one before it is missing is held (a
 * copy) until the missing one comes or kHeldMax wait behind the gap; then the gap is a loss and
 * the held packets go on in order. A numbering's first packets are held the same way, so that
 * it begins at the lowest of them, in whatever order they came (one far from them, as a jump
 * is, ends the start: the numbering begins with those held). A packet whose turn has passed
 * (up to kLateMax behind, or a repeat) is left out.
 *
 * Jumps. A packet more than kLateMax behind or kDropoutMax ahead of the expected number is kept
 * aside, with those close to it: a sender that restarted its numbering, once two of them follow on
 * from each other (all then begin a new numbering, from the lowest, and nothing counts as lost;
 * they may come swapped, and up to kHeldMax packets of the old numbering between), else strays,
 * left out. A jumping
 * packet of a picture the stream has passed is a stale packet sent again, left out however many
 * come in a row (but for a run of kStaleRunMax in a row, which can only be a sender going on):
 * one whose number and time stamp the source's last kHistory packets had, or whose time stamp
 * is the latest of the numbering or lies behind it by at most kStaleSpan (but the stamp of the
 * packet taken last: its picture goes on across a restart).
 *
 * What is ready to unpack is given by next() in order, each marked when it begins a numbering;
 * a packet in its turn while nothing waits is unpacked at once from where it lies.
 *
 * Invariants: held_ lies 1 to kDropoutMax numbers ahead of expected_ (before the numbering
 * started: the packets of its start), sorted by number, none twice; the candidate's packets
 * are all of candidate_.ssrc and never of source_. */
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <span>
#include <vector>

#include "rtp_unpack.h"

namespace streamdemux::rtp {

/* Which RTP packets may be the stream's video: those of its video payload type, and those of a
 * source in another payload type that is neither the audio's nor the private one (a sender that
 * changed its payload type; the caller judges whether such a packet of a new source looks like
 * the stream's video). */
inline bool isOtherTypeVideo(const RTP_PACKET_HEADER& header, const RTP_UNPACK_FRAME_INFO& frame)
{
    return (frame.numbering != 0 || frame.seqKnown != 0) && header.ssrc == frame.videoSsrc &&
           header.payloadType != frame.videoPT && header.payloadType != frame.audioPT &&
           header.payloadType != RTP_UNPACK_PT_PRIVATE;
}

class VideoSource {
public:
    static constexpr size_t kHeldMax = 4;
    static constexpr uint16_t kLateMax = 1024;
    static constexpr uint16_t kDropoutMax = 3000;
    static constexpr uint32_t kStaleSpan = 10 * 90000; /* 10 s of the 90 kHz video clock */
    static constexpr uint32_t kStaleRunMax = 64;
    static constexpr size_t kHistory = 4096;
    static constexpr uint32_t kProbationStamps = 3;
    static constexpr uint32_t kProbationSpan = 90000; /* 1 s of the 90 kHz video clock */
    static constexpr size_t kProbationPackets = 1024;

    enum class Turn {
        Now,   /* its turn, nothing waits before it: unpack it from where it lies */
        Taken, /* copied to be unpacked in its turn (next()), or left out */
    };
    /* Why a packet was left out or a numbering begun, for the driver's log line. */
    enum class Event {
        Late,         /* its turn had passed */
        Stale,        /* a packet of a picture the numbering has passed */
        Jump,         /* far from the numbering: kept aside until the next packet tells */
        OtherSource,  /* of a source that is not the video's: left out (told once a source) */
        Restart,      /* the numbering begins afresh (the packet that began it and the next) */
        SourceChange, /* a new source took over */
    };
    struct Note {
        Event event;
        uint16_t seq;
        uint32_t ssrc;
    };
    struct Ready {
        std::vector<uint8_t> bytes;
        bool beginsNumbering;
        uint32_t ssrc;
    };

    /* A video packet (its header read). */
    Turn arrive(const RTP_PACKET_HEADER& header, std::span<const uint8_t> packet);
    /* The next packet to unpack, or nothing; flushing (the stream's end): every packet held
     * goes (the numbers missing before them are lost), and a source on probation that sent
     * two packets in a row takes over first. */
    std::optional<Ready> next(bool flushing);
    /* What arrive() and next() had to tell since the last call, in order. */
    std::vector<Note> takeNotes();
    /* Packets of other sources left out since the stream began. */
    uint64_t otherSourcePackets() const { return otherSourcePackets_; }
    /* A new stream: nothing held, no source, no number expected. */
    void clear();

private:
    struct Held {
        uint16_t seq;
        uint32_t stamp;
        std::vector<uint8_t> bytes;
    };
    struct Candidate {
        uint32_t ssrc = 0;
        std::vector<Held> packets;
        uint32_t stamps = 0; /* distinct time stamps among them */
        uint32_t firstStamp = 0;
        uint32_t span = 0;       /* the farthest of its stamps from the first */
        uint32_t videoSince = 0; /* packets of the video's source since its first */
        bool inRow = false;      /* two of its packets came one after the other */
    };

    uint16_t ahead(uint16_t seq) const { return static_cast<uint16_t>(seq - expected_); }
    enum class Took {
        Now,     /* as Turn::Now */
        Kept,    /* held, queued or kept aside */
        LeftOut, /* late, sent twice or stale */
    };
    Took arriveOfSource(uint16_t seq, uint32_t stamp, std::span<const uint8_t> packet);
    Turn arriveOfOther(const RTP_PACKET_HEADER& header, std::span<const uint8_t> packet);
    void takeOver();
    void restart(); /* jumps_ begin a new numbering */
    void beginNumbering();
    void startAtLowestHeld();
    void releaseInTurn(bool flushing);
    void queue(Held&& h);
    void noteStamp(uint32_t stamp);
    void leaveCandidateOut();
    void tellSource(uint16_t seq, uint32_t ssrc); /* names a source left out, once */
    bool told(uint32_t ssrc) const;               /* a source left out before */
    void remember(uint16_t seq, uint32_t stamp);
    bool isRepeat(uint16_t seq, uint32_t stamp) const;
    void note(Event e, uint16_t seq, uint32_t ssrc) { notes_.push_back({e, seq, ssrc}); }

    bool known_ = false; /* source_ holds the video's source */
    uint32_t source_ = 0;
    bool started_ = false;      /* the numbering began: expected_ holds */
    bool pendingBegin_ = false; /* the next packet queued begins a numbering */
    bool replaying_ = false;    /* a new source's kept packets are being taken: none is unpacked at once */
    uint16_t expected_ = 0;
    std::vector<Held> held_;
    std::deque<Ready> ready_;
    bool stampKnown_ = false;
    uint32_t latestStamp_ = 0;
    uint32_t lastStamp_ = 0; /* of the packet taken last */
    std::vector<Held> jumps_; /* packets far from the numbering, close to each other (at most kHeldMax apart) */
    uint32_t jumpAge_ = 0;    /* packets of the numbering since the first of jumps_ (a few are a swap) */
    struct Seen {
        uint16_t seq;
        bool valid;
        uint32_t stamp;
    };
    std::vector<Seen> history_; /* the source's packets by number modulo kHistory */
    uint16_t staleNext_ = 0;
    uint32_t staleRun_ = 0;
    Candidate candidate_;
    std::vector<uint32_t> toldSources_;
    uint64_t otherSourcePackets_ = 0;
    std::vector<Note> notes_;
};

} // namespace streamdemux::rtp
