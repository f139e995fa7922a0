/* The video packets of an RTP stream as a receiver follows them (RFC 3550, section 8 and
 * appendix A.1), before the unpacker sees them (internal to streamdemux). One per RTP handle,
 * used only by the task that runs the handle. Four principles, each judged on one sender's own
 * packets (senders send 1 to 60 pictures a second, 1 to 300 packets a picture):
 *
 * Copies by their bytes. A packet is a copy when its number, time stamp and bytes are those of
 * one taken (the source's last kHistory packets are remembered; beyond them nothing is known
 * either way). Copies, and packets behind the numbering that may be copies, are kept aside: while
 * the live numbering goes on around them they are stale, left out and counted; once they follow
 * on from each other and the live numbering has gone quiet (kProbationPackets of them, or at a
 * source change, the stream's end or a jump that came after them two in a row not known to be
 * copies, more than a swap's of known ones, or a packet of another numbering among them: new
 * bytes at one of their numbers, or below them on a clock ahead of theirs) they are a sender that
 * began again (a capture played again) and begin a numbering. A packet behind whose number was never taken came after
 * its turn, left out, unless its clock lies ahead of every packet taken (a sender that began
 * again there, its clock going on).
 *
 * Numberings as RFC 3550 A.1. Within a numbering packets swapped by up to kHeldMax places are put
 * back in order, and a gap that long waits is a loss. A packet far from the numbering (new bytes
 * at a number taken, or more than kDropoutMax ahead) is kept aside until the next follows on from
 * it (two in a row); then the two begin a new numbering, unless the clock calls it an outage.
 *
 * Outages by the clock. Two packets that follow on ahead of the numbering, whose clock moved on
 * across the gap by no more than its packets could span (Rhythm::kStepMax each, at most
 * kOutageSpanMax), are the far side of an outage: the numbers between are lost and the numbering
 * goes on. A clock beyond that is a restart, wherever the numbers land (a gap within kDropoutMax
 * too).
 *
 * Sources by their own packets. The video is the first source to send video. Another is kept on
 * probation (up to kCandidatesMax at once): a packet of the video's taken more than kHeldMax
 * places after its first makes it a second sender, left out for good and counted; a source whose
 * packets retransmit the video's (RFC 4588: a number taken and its stamp, or a number the
 * numbering passed over and a stamp among those of the packets taken around it) is left out and
 * counted apart. One takes over (a sender restarted under a new SSRC) once its own packets, two in a row,
 * span on its clock kProbationStamps pictures, a second and kQuietSteps of the video's recent
 * steps (the video went quiet); when the budget of kProbationPackets is reached, the one that
 * kept most keeps its packets from its latest key picture on (the rest counted) until it may;
 * sources that went quiet give their places up; at the stream's end the one that sent last after
 * the video's last. Packets of the video's source in another payload type keep their places in
 * the numbering and make no picture (FEC, RED, audio: counted apart), unless they carry the
 * video's payload in its numbering (the sender changed its type).
 *
 * A packet without payload (a probe, a keep-alive) takes its place in the numbering and belongs to
 * no picture. What is ready to unpack is given by next() in order, each marked when it begins a
 * numbering; a packet in its turn while nothing waits is unpacked at once from where it lies. */
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <span>
#include <vector>

#include "rtp_rhythm.h"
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

/* Whether a packet on the stream's port is RTCP (RFC 5761): its second byte is a sender or receiver
 * report, source description, BYE or APP (200 to 204, payload types 72 to 76 with the marker
 * bit): never a source's packet, whatever its bytes 8 to 11 hold. */
inline bool isRtcp(std::span<const uint8_t> packet)
{
    constexpr uint8_t kFirstType = 200, kLastType = 204;
    return packet.size() >= 2 && packet[1] >= kFirstType && packet[1] <= kLastType;
}

/* Whether an RTP payload begins a key picture of the stream type (where decoding may begin: a
 * parameter set, an H.264 IDR or H.265 IRAP unit, every RTP/JPEG picture); rtp_payload_fits.cpp. */
bool payloadBeginsKey(uint32_t streamType, std::span<const uint8_t> payload);

class VideoSource {
public:
    /* Places a network swaps a packet by, and packets that wait behind a gap before it is a loss. */
    static constexpr size_t kHeldMax = 4;
    static constexpr size_t kJumpsMax = 2 * kHeldMax; /* strays kept aside far from the numbering */
    static constexpr uint64_t kSwapMax = 2;           /* places a packet comes from its turn across a sender's change */
    static constexpr uint16_t kDropoutMax = 3000;     /* RFC 3550 A.1's MAX_DROPOUT */
    /* Packets remembered to tell a copy by its bytes: seconds of a stream of hundreds of packets
     * a second. */
    static constexpr size_t kHistory = 4096;
    /* Packets a receiver keeps of a sender it cannot yet judge (a source on probation, packets
     * that may be copies): a second of a 4K camera. */
    static constexpr size_t kProbationPackets = 1024;
    static constexpr uint32_t kProbationStamps = 3;        /* pictures: a sender's rhythm shows in two steps */
    static constexpr uint32_t kProbationSpan = 90000;      /* 1 s of the 90 kHz video clock */
    static constexpr uint32_t kQuietSteps = 3;             /* steps the video misses before it is quiet */
    static constexpr uint32_t kOutageSpanMax = 60 * 90000; /* 60 s: a longer silence is a sender begun again */
    /* An outage's packets off the stream's rate by an eighth at most, over 10 minutes at most
     * (past half the numbers, or past kOutageSpanMax): beyond, a sender begun again. */
    static constexpr uint64_t kRateOffMax = 8;
    static constexpr uint32_t kRateOutageSpanMax = 600 * 90000;
    static constexpr size_t kCandidatesMax = 4;      /* a sender restarting beside two cameras, and a stray */
    static constexpr size_t kNamedSourcesMax = 16;   /* log lines a stream of many sources is worth */
    static constexpr size_t kSecondSendersMax = 256; /* sources remembered as left out for good */

    enum class Turn {
        Now,   /* its turn, nothing waits before it: unpack it from where it lies */
        Taken, /* copied to be unpacked in its turn (next()), or left out */
    };
    /* Why a packet was left out or a numbering begun, for the driver's log line. */
    enum class Event {
        Late,                /* its turn had passed */
        Stale,               /* copies sent again while the numbering went on (told at the first) */
        StaleTotal,          /* count: stale packets left out so far (told at the end) */
        Jump,                /* far from the numbering: kept aside until the next packet tells */
        OtherSource,         /* of a source that is not the video's: left out (told once a source) */
        MoreSources,         /* sources beyond the named ones are left out unnamed (told once) */
        OtherSourceTotal,    /* count: packets of other sources left out so far (told when it grew) */
        OtherTypeTotal,      /* count: packets of the video's source in other payload types (at the end) */
        RetransmissionTotal, /* count: retransmissions (RTX) left out (at the end) */
        RtcpTotal,           /* count: RTCP packets on the stream's port left out (at the end) */
        VideoWentQuiet,      /* at the end: count packets of other sources came after the video's last */
        Restart,             /* the numbering begins afresh (the packet that began it and the next) */
        Outage,              /* count packets from seq on did not come: lost, the numbering goes on */
        SourceChange,        /* a new source took over */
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

    /* A video packet (its header read); beginsKey: its payload begins a key picture. */
    Turn arrive(const RTP_PACKET_HEADER& header, std::span<const uint8_t> packet, bool beginsKey = false);
    /* A packet of the video's source in a payload type other than videoPT; fits: its payload is
     * one the video's payloader writes. Fitting, in the video's numbering and on its clock (or of
     * a type the sender changed to, until the video's own type comes again), it carries the video
     * (the sender changed its type) and is unpacked as it is; else it keeps its place in the
     * numbering as a packet without payload in videoPT would (FEC, RED, audio), or, far from the
     * numbering or its clock, is kept aside for a place among the video's packets of a far side
     * (an outage's, a restart's), and left out when none comes (a stream of its own). */
    Turn arriveOtherType(const RTP_PACKET_HEADER& header, std::span<const uint8_t> packet, bool fits, uint32_t videoPT);
    /* A packet of another source that retransmits the video's (RFC 4588: its payload begins with
     * the number of one taken and it carries that one's stamp, or with a number the numbering
     * passed over and a stamp among its neighbours'), or of a source found doing so:
     * left out and counted. Whether it was. */
    bool leftOutAsRetransmission(const RTP_PACKET_HEADER& header, std::span<const uint8_t> packet);
    /* A packet of a source on probation in a payload type not videoPT whose payload is no video
     * (FEC, RED, audio): its place in that source's numbering, as a packet without payload. */
    Turn arrivePlaceOfCandidate(const RTP_PACKET_HEADER& header, std::span<const uint8_t> packet, uint32_t videoPT);
    /* An RTCP packet on the stream's port (isRtcp): left out and counted, no source's. */
    void leaveOutRtcp() { ++rtcpPackets_; }
    /* Whether the source is the video's. */
    bool isVideoSource(uint32_t ssrc) const { return known_ && ssrc == source_; }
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
    /* Packets of the video's source in other payload types, and retransmissions, left out. */
    uint64_t otherTypePackets() const { return otherTypePackets_; }
    uint64_t retransmissions() const { return retransmissions_; }
    uint64_t stalePackets() const { return stalePackets_; }
    /* A new stream: nothing held, no source, no number expected. */
    void clear();

private:
    struct Held {
        uint16_t seq;
        uint32_t stamp;
        std::vector<uint8_t> bytes;
        bool key = false;       /* it begins a key picture */
        bool mayBeCopy = false; /* kept aside: its bytes may be a copy of one taken */
        /* Kept aside only for its place (another payload type, far from the numbering): it joins
         * a run of the video's packets it lies among, and begins none. */
        bool placeOnly = false;
        uint64_t arrival = 0; /* arrivals_ when a packet far from the numbering came */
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
    /* What the source's memory says of a packet behind the numbering. */
    enum class Behind {
        Copy,    /* its number, stamp and bytes are those of one taken */
        New,     /* its number was taken with other bytes: a sender that began again */
        Unknown, /* its number lies beyond the packets remembered */
        Missed,  /* its number was never taken: it came after its turn */
    };

    uint16_t ahead(uint16_t seq) const { return static_cast<uint16_t>(seq - expected_); }
    enum class Took {
        Now,     /* as Turn::Now */
        Kept,    /* held, queued or kept aside */
        Aside,   /* kept aside as what may be a copy: it tells nothing of whether the source goes on */
        LeftOut, /* late, sent twice or stale */
    };
    Turn arriveVideo(const RTP_PACKET_HEADER& header, std::span<const uint8_t> packet, bool beginsKey);
    Turn keepPlace(const RTP_PACKET_HEADER& header, std::span<const uint8_t> packet, uint32_t videoPT);
    bool inNumbering(const RTP_PACKET_HEADER& header) const; /* near the numbering and its clock */
    Took arriveOfSource(uint16_t seq, uint32_t stamp, std::span<const uint8_t> packet);
    Took arriveFar(uint16_t seq, uint32_t stamp, std::span<const uint8_t> packet, bool mayBeCopy);
    Took keepWithCopies(uint16_t seq, uint32_t stamp, std::span<const uint8_t> packet, bool mayBeCopy);
    void keepPlaceAside(uint16_t seq, uint32_t stamp, std::vector<uint8_t>&& keeper);
    bool followsOnInJumps(uint16_t seq) const; /* a jump's packet, perhaps across places kept aside */
    Turn arriveOfOther(const RTP_PACKET_HEADER& header, std::span<const uint8_t> packet, bool key);
    Behind judgeBehind(uint16_t seq, uint32_t stamp, std::span<const uint8_t> packet) const;
    bool isCopy(uint16_t seq, uint32_t stamp, std::span<const uint8_t> packet) const;
    /* Whether a packet of another source retransmits one of the video's, taken or lost (RFC 4588). */
    bool retransmits(const RTP_PACKET_HEADER& header, std::span<const uint8_t> packet) const;
    /* Whether a number and stamp are those of a packet kept, or lie among them (one lost). */
    static bool amongKept(const std::vector<Held>& kept, uint16_t seq, uint32_t stamp);
    /* Whether a number the numbering passed over lies, with its stamp, among the packets taken
     * (further back than remembered: where the stream's rate puts it). */
    bool lostOnClock(uint16_t seq, uint32_t stamp) const;
    /* Whether a stamp lies where the stream's rate puts a number's back from the packet taken last. */
    bool onRate(uint16_t seq, uint32_t stamp) const;
    /* The stream's packets a second: packets over ticks, the latest taken's stamp. */
    struct Rate {
        uint64_t packets;
        uint64_t ticks;
        uint32_t lastStamp;
    };
    std::optional<Rate> rate() const;
    void judgeCandidates(); /* after a packet of the video's taken: those it went on beside */
    /* After a packet of a source on probation: those that began beside it once it had shown
     * pictures of its own are second senders. Whether any was left out. */
    bool leaveOutBeside(uint32_t ssrc);
    void makeRoom();         /* a new source needs the place of the one quiet longest */
    void keepWithinBudget(); /* the packets kept on probation reached kProbationPackets */
    /* Of a candidate's clock that tells the video went quiet (judged: the candidate whose clock
     * it is, the sources that were the video before it counted in the video's rhythm). */
    uint32_t quietSpan(const Candidate* judged = nullptr) const;
    /* c went quiet before later began, after packets of its own in a row: it was the video
     * between the video's source and later. */
    static bool wasVideoBefore(const Candidate& c, const Candidate& later);
    void takeOver(size_t index);
    void become(Candidate&& c); /* the video's source from now on, its kept packets unpacked */
    void restart();             /* jumps_ begin a new numbering */
    void bridge();              /* the numbers before jumps_ were lost: the numbering goes on from them */
    void dropJumps();           /* the numbering went on: what jumped did not */
    void dropCopies();          /* the numbering went on: the copies held are stale */
    void restartFromCopies();   /* the copies held begin a new numbering */
    /* Whether a packet below the copies held is of a sender that began again there. */
    bool beganAgainBelowCopies(uint16_t seq, uint32_t stamp) const;
    bool copiesBeganAgain() const;
    bool ofCopies(uint16_t seq) const;
    /* whether a packet is of the copies held */ /* whether the copies held are a sender begun again, the numbering
                                                    quiet */
    /* Whether packets lost across a gap of their numbers ahead reach a stamp as the stream's
     * packets a second do: an outage however many packets it took (past half the numbers too),
     * for up to kRateOutageSpanMax. */
    bool outageAtRate(uint16_t packets, uint32_t stamp) const;
    /* Whether packets lost across a gap could span moved ticks of the sender's clock. */
    bool gapCouldSpan(uint16_t packets, int32_t moved) const;
    void beginNumbering();
    void startAtLowestHeld();
    void releaseInTurn(bool flushing);
    void queue(Held&& h);
    void taking(uint16_t seq, uint32_t stamp, std::span<const uint8_t> bytes); /* a packet goes to the unpacker */
    void leaveCandidateOut(size_t index, bool secondSender);
    void nameSource(uint16_t seq, uint32_t ssrc); /* names a source left out, once */
    bool isSecondSender(uint32_t ssrc) const;
    void leaveStale(uint16_t seq, uint64_t count);
    // Whether the two sent at once: packets of each came between the other's, more than swapped.
    static bool interleaved(const Candidate& a, const Candidate& b);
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
    uint16_t numberingFrom_ = 0; /* the number the numbering began at */
    bool replayed_ = false;      /* the numbering began from copies held (a capture played again) */
    std::vector<Held> held_;
    std::deque<Ready> ready_;
    bool stampKnown_ = false;
    uint32_t latestStamp_ = 0;
    Rhythm rhythm_;           /* the video's, over the packets taken */
    std::vector<Held> jumps_; /* packets far from the numbering (runs of packets at most kHeldMax apart) */
    uint32_t jumpAge_ = 0;    /* packets of the numbering since the first of jumps_ (a few are a swap) */
    /* Packets that follow on and may be copies of packets taken: held until the numbering tells. */
    std::vector<Held> copies_;
    uint32_t copiesAge_ = 0;          /* packets of the numbering since their first */
    uint16_t copiesTop_ = 0;          /* their highest number */
    uint64_t copiesFirstArrival_ = 0; /* arrivals_ at the first of them */
    uint64_t copiesLastArrival_ = 0;  /* and at the latest */
    struct Seen {
        uint16_t seq;
        bool valid;
        uint32_t stamp;
        uint32_t print; /* of its bytes */
    };
    std::vector<Seen> history_;            /* the source's packets by number modulo kHistory */
    std::vector<Candidate> candidates_;    /* sources on probation, in the order they began */
    uint64_t arrivals_ = 0;                /* packets of the video's source and of sources on probation */
    uint64_t lastOfVideo_ = 0;             /* arrivals_ at the video source's last packet */
    std::vector<uint32_t> named_;          /* sources named in a note */
    bool moreNamed_ = false;               /* the note that further sources go unnamed was given */
    std::vector<uint32_t> secondSenders_;  /* sources that sent beside the video, the latest last */
    std::vector<uint32_t> retransmitters_; /* sources found retransmitting the video's packets */
    uint64_t otherSourcePackets_ = 0;
    uint64_t otherSourcePacketsTold_ = 0;
    uint64_t othersSinceVideo_ = 0; /* packets of other sources since the video's last */
    uint64_t otherTypePackets_ = 0;
    uint64_t otherTypePacketsTold_ = 0;
    uint64_t retransmissions_ = 0;
    uint64_t retransmissionsTold_ = 0;
    uint64_t rtcpPackets_ = 0;
    uint64_t rtcpPacketsTold_ = 0;
    uint64_t stalePackets_ = 0;
    uint64_t stalePacketsTold_ = 0;
    bool staleTold_ = false;
    bool quietTold_ = false;
    /* A payload type the video's source changed to, until the video's own type comes again. */
    std::optional<uint32_t> changedType_;
    std::vector<Note> notes_;
};

} // namespace streamdemux::rtp
