/* The video packets of an RTP stream as a receiver follows them (RFC 3550, section 8 and
 * appendix A.1), before the unpacker sees them (internal to streamdemux). One per RTP handle,
 * used only by the task that runs the handle.
 *
 * Source. The video comes from one source (SSRC), the first to send video. The packets of other
 * sources (up to kCandidatesMax of them; more are left out at once) are kept aside while each is
 * on probation; more than kHeldMax packets of the video's source since one began (fewer are a
 * swap across a sender's change; those left out tell nothing), or of any other source between
 * two of its own, end its probation, and its kept packets are left out (counted, each source
 * named once), so that two senders' pictures never mix; a packet of one sent twice is left out.
 * A source takes over once it has sent kProbationStamps pictures over kProbationSpan of its
 * clock with nothing of the video's between them (a sender restarted under a new SSRC), or once
 * the sources on probation kept kProbationPackets packets, if it sent at least as many of them
 * as any other; at the end of the stream, the one that sent last (after the video's last), if it
 * sent two packets numbered in a row with at most one of the video's after them (a swap), was
 * never left out before and sent not between the packets of one that sent more. Its kept
 * packets then begin a new numbering, and none is lost; a source that began after the video
 * went quiet (as that one did) and itself went quiet before the new one began (a sender that
 * restarted twice; its last packet may come swapped behind the new one's first) was the video
 * between them, and its packets go first; of two such that sent at once, the one that sent
 * more. One that sent between the new video's packets is left out then.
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
 * from each other (all then begin a new numbering, held and put in order as a start's are, and
 * nothing counts as lost; up to kHeldMax packets of the old numbering may come between, and
 * packets left out as late or stale do not count), else strays, left out. A jumping
 * packet of a picture the stream has passed is a stale packet sent again, left out however many
 * come in a row (but for a run of kStaleRunMax in a row, which can only be a sender going on):
 * one whose number and time stamp the source's last kHistory packets had, or whose time stamp
 * is the latest of the numbering (held packets' too) or lies behind it by at most kStaleSpan,
 * but for the stamp of the packet taken last while none is missing and its picture has not
 * ended: that picture goes on across a restart (its lost end sent again is stale).
 *
 * What is ready to unpack is given by next() in order, each marked when it begins a numbering;
 * a packet in its turn while nothing waits is unpacked at once from where it lies.
 *
 * Invariants: held_ lies 1 to kDropoutMax numbers ahead of expected_ (before the numbering
 * started: the packets of its start), sorted by number, none twice; each candidate's packets
 * are all of its ssrc, never of source_, and no two candidates have one ssrc. */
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
    static constexpr uint64_t kSwapMax = 2; /* places a packet comes from its turn across a sender's change */
    static constexpr uint16_t kLateMax = 1024;
    static constexpr uint16_t kDropoutMax = 3000;
    static constexpr uint32_t kStaleSpan = 10 * 90000; /* 10 s of the 90 kHz video clock */
    static constexpr uint32_t kStaleRunMax = 64;
    static constexpr size_t kHistory = 4096;
    static constexpr uint32_t kProbationStamps = 3;
    static constexpr uint32_t kProbationSpan = 90000; /* 1 s of the 90 kHz video clock */
    static constexpr size_t kProbationPackets = 1024;
    static constexpr size_t kCandidatesMax = 4;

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
        uint32_t before = 0; /* the video's source before the note (SourceChange: the one that went quiet) */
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
        uint64_t firstArrival = 0; /* arrivals_ at its first packet, and at its last */
        uint64_t lastArrival = 0;
        std::vector<Held> packets;
        uint32_t stamps = 0; /* distinct time stamps among them */
        uint32_t firstStamp = 0;
        uint32_t span = 0;          /* the farthest of its stamps from the first */
        uint32_t videoSince = 0;    /* packets of the video's source since its first */
        bool inRow = false;         /* two of its packets are numbered one after the other */
        uint32_t videoSinceRow = 0; /* packets of the video's source since then */
        uint32_t olderSince = 0;    /* packets of sources on probation before it, since its first */
    };

    uint16_t ahead(uint16_t seq) const { return static_cast<uint16_t>(seq - expected_); }
    enum class Took {
        Now,     /* as Turn::Now */
        Kept,    /* held, queued or kept aside */
        LeftOut, /* late, sent twice or stale */
    };
    Took arriveOfSource(uint16_t seq, uint32_t stamp, std::span<const uint8_t> packet);
    Turn arriveOfOther(const RTP_PACKET_HEADER& header, std::span<const uint8_t> packet);
    void takeOver(size_t index);
    void become(Candidate&& c); /* the video's source from now on, its kept packets unpacked */
    void restart();             /* jumps_ begin a new numbering */
    void beginNumbering();
    void startAtLowestHeld();
    void releaseInTurn(bool flushing);
    void queue(Held&& h);
    void noteStamp(uint32_t stamp, bool ended);
    void leaveCandidateOut(size_t index);
    void tellSource(uint16_t seq, uint32_t ssrc); /* names a source left out, once */
    bool told(uint32_t ssrc) const;               /* a source left out before */
    void remember(uint16_t seq, uint32_t stamp);
    bool isRepeat(uint16_t seq, uint32_t stamp) const;
    // Whether the two sent at once: packets of each came between the other's, more than swapped.
    static bool interleaved(const Candidate& a, const Candidate& b);
    // Whether a jumping packet's stamp is of a picture the numbering has passed or holds.
    bool isOfPassedPicture(uint32_t stamp) const;
    void note(Event e, uint16_t seq, uint32_t ssrc, uint32_t before = 0) { notes_.push_back({e, seq, ssrc, before}); }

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
    uint32_t lastStamp_ = 0;  /* of the packet taken last */
    bool lastEnded_ = false;  /* that packet ended its picture (its marker) */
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
    std::vector<Candidate> candidates_; /* sources on probation, in the order they began */
    uint64_t arrivals_ = 0;             /* video packets of any source since the stream began */
    uint64_t lastOfVideo_ = 0;          /* arrivals_ at the video source's last packet */
    std::vector<uint32_t> toldSources_;
    uint64_t otherSourcePackets_ = 0;
    std::vector<Note> notes_;
};

} // namespace streamdemux::rtp
