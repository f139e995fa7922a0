/* The video packets of an RTP stream as a receiver follows them (RFC 3550, section 8 and
 * appendix A.1), before the unpacker sees them (internal to streamdemux). One per RTP handle,
 * used only by the task that runs the handle. Every rule is judged on one sender's own sequence
 * numbers and clock, never in packets of the stream as a whole (senders send 1 to 60 pictures a
 * second, 1 to 300 packets a picture); where nothing tells, no picture is taken from a source it
 * cannot be told to belong to, and no packet counts as lost that was not seen to be.
 *
 * Source. The video comes from one source (SSRC), the first to send video. Packets of another
 * source that may be video are kept aside while it is on probation (up to kCandidatesMax at
 * once). A packet of the video's taken more than kHeldMax places (packets of the video's and of
 * sources on probation) after one's first shows the video went on beside it: it is a second
 * sender, its packets left out (counted, each source named once, up to kNamedSourcesMax), and so
 * are all its later ones (the last kSecondSendersMax such sources are remembered); a packet of
 * one sent twice is left out. A source that began once another on probation had sent
 * kProbationStamps pictures, two of its packets in a row, is a second sender too when that one's
 * packets go on more than kHeldMax places after its first (the first to send after the video went
 * quiet is its sender restarted, one beginning beside it a second camera). One takes over (a
 * sender restarted under a new SSRC, which begins after the old one went quiet):
 * - once its packets follow on (two numbered in a row) and it has sent kProbationStamps pictures
 *   spanning, on its clock, kProbationSpan and kQuietSteps of the video's steps (its step: the
 *   largest, up to kStepMax, between two of its pictures whose packets follow on, kDefaultStep
 *   until one came; a video of a picture a second is quiet after three seconds), if it kept at
 *   least as many packets as any other on probation;
 * - or once the sources on probation kept kProbationPackets packets, the one that kept most, if
 *   its packets follow on and span kQuietSteps of the video's steps; else its kept packets but
 *   the last are left out and its probation goes on;
 * - or when a new source needs its place, the one that went quiet longest, if its packets follow
 *   on and span kQuietSteps of the video's steps (else it is left out: a stray);
 * - or at the end of the stream, the one that sent last (after the video's last), if it sent two
 *   packets numbered in a row with at most one of the video's after them (a swap) and sent not
 *   between the packets of one that sent more; a stream that went on without the video beyond
 *   a swap is told so.
 * Its kept packets then begin a new numbering, and none is lost; a source that began after the
 * video went quiet (as that one did) and itself went quiet before the new one began (a sender
 * that restarted twice; its last packet may come swapped behind the new one's first) was the
 * video between them, and its packets go first; of two such that sent at once, the one that sent
 * more. One that sent between the new video's packets is a second sender beside it.
 *
 * Order. Within a numbering, a packet that comes while the one before it is missing is held (a
 * copy) until the missing one comes or kHeldMax wait behind the gap; then the gap is a loss and
 * the held packets go on in order. A numbering's first packets are held the same way, so that
 * it begins at the lowest of them, in whatever order they came (one far from them, as a jump
 * is, ends the start: the numbering begins with those held). A packet whose turn has passed
 * (up to kLateMax behind, or a repeat) is left out.
 *
 * Jumps. A packet more than kLateMax behind or kDropoutMax ahead of the expected number is kept
 * aside, with those close to it, until two of them follow on from each other; else it is a
 * stray, left out (one far from them too is kept aside beside them, up to kJumpsMax packets:
 * a stray between a jump's first packets costs the jump nothing). Two that follow on are:
 * - an outage, when they lie ahead and the sender's clock moved on across the gap as its numbers
 *   did (its own rate, ticks per packet over its last kRateWindow to twice as many packets, or
 *   since its numbering began, at least kHeldMax of them, says the gap's packets took that time,
 *   within a factor kRateSlack, and at most kOutageSpanMax): the numbers between are lost, and
 *   the numbering goes on from them;
 * - else a sender that restarted its numbering: all then begin a new numbering, held and put in
 *   order as a start's are, and nothing counts as lost (up to kHeldMax packets of the old
 *   numbering may come between, and packets left out as late or stale do not count).
 * A jumping packet of a picture the stream has passed is a stale packet sent again, left out: a
 * copy of a packet taken (its number, time stamp and bytes those of one of the source's last
 * kHistory packets) however many come, and so is one that lies behind the numbering as far on
 * the sender's clock as in its numbers (at its rate, as an outage is judged: one of the
 * numbering's own packets sent again, however late); one whose time stamp is the latest of the
 * numbering (held packets' too) or lies behind it by at most kStaleSpan, but for a run of
 * kStaleRunMax in a row of such, which can only be a sender going on under a new numbering, and
 * but for the stamp of the packet with payload taken last while none is missing and its picture
 * has not ended: that picture goes on across a restart (its lost end sent again is stale). A
 * packet without payload (a probe, a keep-alive) takes its place in the numbering and belongs to
 * no picture.
 *
 * What is ready to unpack is given by next() in order, each marked when it begins a numbering;
 * a packet in its turn while nothing waits is unpacked at once from where it lies.
 *
 * Invariants: held_ lies 1 to kDropoutMax numbers ahead of expected_ (before the numbering
 * started: the packets of its start), sorted by number, none twice; each candidate's packets
 * are all of its ssrc, never of source_, and no two candidates have one ssrc; no candidate is a
 * second sender. */
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <span>
#include <vector>

#include "rtp_unpack.h"

namespace streamdemux::rtp {

/* The payload types RFC 3551 gives audio (0 to 23): never the video's, whatever their bytes. */
inline bool isStaticAudioType(uint32_t payloadType)
{
    constexpr uint32_t kLastStaticAudio = 23;
    return payloadType <= kLastStaticAudio;
}

/* Which RTP packets may be the stream's video: those of its video payload type, and those of a
 * source in another payload type that is neither the audio's, a static audio type nor the
 * private one (a sender that changed its payload type; the caller judges whether such a packet
 * of a new source looks like the stream's video). */
inline bool isOtherTypeVideo(const RTP_PACKET_HEADER& header, const RTP_UNPACK_FRAME_INFO& frame)
{
    return (frame.numbering != 0 || frame.seqKnown != 0) && header.ssrc == frame.videoSsrc &&
           header.payloadType != frame.videoPT && header.payloadType != frame.audioPT &&
           !isStaticAudioType(header.payloadType) && header.payloadType != RTP_UNPACK_PT_PRIVATE;
}

class VideoSource {
public:
    static constexpr size_t kHeldMax = 4;
    static constexpr size_t kJumpsMax = 2 * kHeldMax; /* packets kept aside far from the numbering */
    static constexpr uint64_t kSwapMax = 2;           /* places a packet comes from its turn across a sender's change */
    static constexpr uint16_t kLateMax = 1024;
    static constexpr uint16_t kDropoutMax = 3000;
    static constexpr uint32_t kStaleSpan = 10 * 90000; /* 10 s of the 90 kHz video clock */
    static constexpr uint32_t kStaleRunMax = 64;
    static constexpr size_t kHistory = 4096;
    static constexpr uint32_t kProbationStamps = 3;
    static constexpr uint32_t kProbationSpan = 90000; /* 1 s of the 90 kHz video clock */
    static constexpr uint32_t kQuietSteps = 3;
    static constexpr uint32_t kDefaultStep = 3600;   /* 25 pictures a second, until the video shows its own */
    static constexpr uint32_t kStepMax = kStaleSpan; /* a longer step is a pause, not the video's rhythm */
    static constexpr size_t kProbationPackets = 1024;
    static constexpr size_t kCandidatesMax = 4;
    static constexpr uint16_t kRateWindow = 1024;
    static constexpr uint32_t kRateSlack = 3;
    static constexpr uint32_t kOutageSpanMax = 60 * 90000; /* 60 s of the 90 kHz video clock */
    static constexpr size_t kNamedSourcesMax = 16;
    static constexpr size_t kSecondSendersMax = 256;

    enum class Turn {
        Now,   /* its turn, nothing waits before it: unpack it from where it lies */
        Taken, /* copied to be unpacked in its turn (next()), or left out */
    };
    /* Why a packet was left out or a numbering begun, for the driver's log line. */
    enum class Event {
        Late,             /* its turn had passed */
        Stale,            /* a packet of a picture the numbering has passed */
        Jump,             /* far from the numbering: kept aside until the next packet tells */
        OtherSource,      /* of a source that is not the video's: left out (told once a source) */
        MoreSources,      /* sources beyond the named ones are left out unnamed (told once) */
        OtherSourceTotal, /* count: packets of other sources left out so far (told when it grew) */
        VideoWentQuiet,   /* at the end: count packets of other sources came after the video's last */
        Restart,          /* the numbering begins afresh (the packet that began it and the next) */
        Outage,           /* count packets from seq on did not come: lost, the numbering goes on */
        SourceChange,     /* a new source took over */
    };
    struct Note {
        Event event;
        uint16_t seq;
        uint32_t ssrc;
        uint32_t before = 0; /* the video's source before the note (SourceChange: the one that went quiet) */
        uint64_t count = 0;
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
    /* Whether packets of the source are kept on probation (it may yet take over). */
    bool onProbation(uint32_t ssrc) const;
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
        uint32_t stamps = 0; /* distinct time stamps among its packets */
        uint32_t firstStamp = 0;
        uint32_t span = 0;          /* the farthest of its stamps from the first */
        bool inRow = false;         /* two of its packets are numbered one after the other */
        uint32_t videoSinceRow = 0; /* packets of the video's source since then */
        uint32_t olderSince = 0;    /* packets of sources on probation before it, since its first */
        /* Sources on probation that had sent kProbationStamps pictures, two packets in a row, when
         * it began: one of them that goes on beside it makes it a second sender. */
        std::vector<uint32_t> shownBefore;
    };
    /* The sender's rate: numbers and the latest stamp at two points of the numbering, the first
     * kRateWindow to twice as many packets back. */
    struct Rate {
        bool known = false;
        uint16_t fromSeq = 0;
        uint32_t fromStamp = 0;
        uint16_t midSeq = 0;
        uint32_t midStamp = 0;
    };

    uint16_t ahead(uint16_t seq) const { return static_cast<uint16_t>(seq - expected_); }
    enum class Took {
        Now,     /* as Turn::Now */
        Kept,    /* held, queued or kept aside */
        LeftOut, /* late, sent twice or stale */
    };
    Took arriveOfSource(uint16_t seq, uint32_t stamp, std::span<const uint8_t> packet);
    Took arriveFar(uint16_t seq, uint32_t stamp, std::span<const uint8_t> packet);
    Turn arriveOfOther(const RTP_PACKET_HEADER& header, std::span<const uint8_t> packet);
    void judgeCandidates(); /* after a packet of the video's taken: those it went on beside */
    /* After a packet of a source on probation: those that began beside it once it had shown
     * pictures of its own are second senders. Whether any was left out. */
    bool leaveOutBeside(uint32_t ssrc);
    void makeRoom();            /* a new source needs the place of the one quiet longest */
    void keepWithinBudget();    /* the packets kept on probation reached kProbationPackets */
    uint32_t quietSpan() const; /* of a candidate's clock that tells the video went quiet */
    void takeOver(size_t index);
    void become(Candidate&& c); /* the video's source from now on, its kept packets unpacked */
    void restart();             /* jumps_ begin a new numbering */
    void bridge();              /* the numbers before jumps_ were lost: the numbering goes on from them */
    /* Whether packets numbers took about moved ticks at the sender's rate (within kRateSlack, up
     * to kOutageSpanMax). */
    bool clockTook(uint16_t packets, int32_t moved) const;
    bool clockMovedAcross(uint16_t seq, uint32_t stamp) const;
    /* Whether a packet behind the numbering lies as far behind on the sender's clock. */
    bool isSentAgain(uint16_t seq, uint32_t stamp) const;
    void beginNumbering();
    void startAtLowestHeld();
    void releaseInTurn(bool flushing);
    void queue(Held&& h);
    void taking(uint16_t seq, uint32_t stamp, std::span<const uint8_t> bytes); /* a packet goes to the unpacker */
    void leaveCandidateOut(size_t index, bool secondSender);
    void nameSource(uint16_t seq, uint32_t ssrc); /* names a source left out, once */
    bool isSecondSender(uint32_t ssrc) const;
    bool isRepeat(uint16_t seq, uint32_t stamp, std::span<const uint8_t> bytes) const;
    // Whether the two sent at once: packets of each came between the other's, more than swapped.
    static bool interleaved(const Candidate& a, const Candidate& b);
    // Whether a jumping packet's stamp is of a picture the numbering has passed or holds.
    bool isOfPassedPicture(uint32_t stamp) const;
    void note(Event e, uint16_t seq, uint32_t ssrc, uint32_t before = 0, uint64_t count = 0)
    {
        notes_.push_back({e, seq, ssrc, before, count});
    }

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
    uint32_t lastStamp_ = 0; /* of the packet with payload taken last (a probe belongs to no picture) */
    bool lastEnded_ = false; /* that packet ended its picture (its marker) */
    uint16_t lastSeq_ = 0;   /* the number of the packet taken last */
    uint32_t videoStep_ = 0; /* the largest step between two of the video's pictures in a row; 0 none yet */
    Rate rate_;
    std::vector<Held> jumps_; /* packets far from the numbering (runs of packets at most kHeldMax apart) */
    uint32_t jumpAge_ = 0;    /* packets of the numbering since the first of jumps_ (a few are a swap) */
    struct Seen {
        uint16_t seq;
        bool valid;
        uint32_t stamp;
        uint32_t digest; /* of its bytes */
    };
    std::vector<Seen> history_; /* the source's packets by number modulo kHistory */
    uint16_t staleNext_ = 0;
    uint32_t staleRun_ = 0;
    std::vector<Candidate> candidates_;   /* sources on probation, in the order they began */
    uint64_t arrivals_ = 0;               /* packets of the video's source and of sources on probation */
    uint64_t lastOfVideo_ = 0;            /* arrivals_ at the video source's last packet */
    std::vector<uint32_t> named_;         /* sources named in a note */
    bool moreNamed_ = false;              /* the note that further sources go unnamed was given */
    std::vector<uint32_t> secondSenders_; /* sources that sent beside the video, the latest last */
    uint64_t otherSourcePackets_ = 0;
    uint64_t otherSourcePacketsTold_ = 0;
    uint64_t othersSinceVideo_ = 0; /* packets of other sources since the video's last */
    bool quietTold_ = false;
    std::vector<Note> notes_;
};

} // namespace streamdemux::rtp
