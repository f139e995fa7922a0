/* The video packets of an RTP stream as a receiver follows them (see rtp_video_source.h). */
#include "rtp_video_source.h"

#include <algorithm>
#include <cstdlib>
#include <iterator>
#include <optional>

namespace streamdemux::rtp {
namespace {

/* Whether the packet brings payload: one without (padding alone, a header extension alone: a
 * sender's probe or keep-alive) belongs to no picture. */
bool carriesPayload(std::span<const uint8_t> packet)
{
    RTP_PACKET_HEADER h{};
    return RtpUnpack_ReadHeader(packet.data(), static_cast<uint32_t>(packet.size()), 1, &h) != RTP_HEADER_OK ||
           h.payloadLen > 0;
}

/* Whether a packet lies too far ahead of the number expected to belong to its numbering. */
bool farAhead(uint16_t expected, uint16_t seq)
{
    const auto forward = static_cast<uint16_t>(seq - expected);
    return forward < 0x8000 && forward > VideoSource::kDropoutMax;
}

/* Whether two packets of a jump lie close enough to be one run (a few places apart, perhaps
 * swapped). */
bool closeTo(uint16_t a, uint16_t b)
{
    const auto apart = static_cast<int16_t>(a - b);
    return apart != 0 && apart >= -static_cast<int16_t>(VideoSource::kHeldMax) &&
           apart <= static_cast<int16_t>(VideoSource::kHeldMax);
}

/* What tells a packet's bytes from another's of the same number and stamp, read without a pass
 * over them: its length, the first word of its payload (behind a fixed header) and its last two
 * words. A copy has them all; a sender that began again rarely sends a packet of the same
 * length ending the same. */
uint32_t printOf(std::span<const uint8_t> bytes)
{
    const auto word = [&](size_t at) {
        return at + 4 <= bytes.size() ? (uint32_t{bytes[at]} << 24) | (uint32_t{bytes[at + 1]} << 16) |
                                            (uint32_t{bytes[at + 2]} << 8) | bytes[at + 3]
                                      : 0u;
    };
    constexpr size_t kFixedHeader = 12;
    const size_t n = bytes.size();
    uint32_t h = static_cast<uint32_t>(n) * 2654435761u;
    h = (h ^ word(kFixedHeader)) * 2654435761u;
    h = (h ^ (n >= 8 ? word(n - 8) : 0u)) * 2654435761u;
    return h ^ (n >= 4 ? word(n - 4) : 0u);
}

/* A packet without payload in the video's type, of the number, stamp and source of one that
 * carries no picture: what the unpacker takes as its place in the numbering. */
std::vector<uint8_t> placeKeeper(std::span<const uint8_t> packet, uint32_t videoPT)
{
    constexpr size_t kFixedHeader = 12;
    std::vector<uint8_t> keeper(packet.begin(), packet.begin() + static_cast<std::ptrdiff_t>(kFixedHeader));
    keeper[0] = 0x80; // version 2, no padding, extension nor CSRC
    keeper[1] = static_cast<uint8_t>(videoPT & 0x7F);
    return keeper;
}

} // namespace

VideoSource::Turn VideoSource::arrive(const RTP_PACKET_HEADER& header, std::span<const uint8_t> packet, bool beginsKey)
{
    // A packet of the video's own type after them (not one swapped behind, nor a copy): a change
    // of type ended.
    if (known_ && header.ssrc == source_ && (!started_ || ahead(static_cast<uint16_t>(header.sequence)) < 0x8000))
        changedType_.reset();
    return arriveVideo(header, packet, beginsKey);
}

VideoSource::Turn VideoSource::arriveVideo(const RTP_PACKET_HEADER& header, std::span<const uint8_t> packet,
                                           bool beginsKey)
{
    const auto seq = static_cast<uint16_t>(header.sequence);
    if (!known_) {
        known_ = true;
        source_ = header.ssrc;
        beginNumbering();
    }
    if (header.ssrc != source_)
        return arriveOfOther(header, packet, beginsKey);
    ++arrivals_;
    const Took took = arriveOfSource(seq, header.timeStamp, packet);
    // A packet left out (late, sent twice, stale) or that may be a copy tells nothing of whether
    // the source goes on.
    if (took == Took::Now || took == Took::Kept) {
        lastOfVideo_ = arrivals_;
        othersSinceVideo_ = 0;
        judgeCandidates();
    }
    return took == Took::Now ? Turn::Now : Turn::Taken;
}

VideoSource::Turn VideoSource::arriveOtherType(const RTP_PACKET_HEADER& header, std::span<const uint8_t> packet,
                                               bool fits, uint32_t videoPT)
{
    // The video's payload in the video's numbering and on its clock: the sender changed its type.
    if (fits && (changedType_ == header.payloadType || inNumbering(header))) {
        changedType_ = header.payloadType;
        return arriveVideo(header, packet, false);
    }
    return keepPlace(header, packet, videoPT);
}

bool VideoSource::inNumbering(const RTP_PACKET_HEADER& header) const
{
    // Within a swap of the number expected or ahead of it within a dropout, and on the video's
    // clock, or of a numbering kept aside (copies held, a jump); a stream of its own (audio on
    // the video's SSRC) is not.
    const auto seq = static_cast<uint16_t>(header.sequence);
    const uint16_t near = started_ ? expected_ : (held_.empty() ? seq : held_.front().seq);
    const uint32_t clock = stampKnown_ ? latestStamp_ : (held_.empty() ? header.timeStamp : held_.front().stamp);
    const auto within = [&](uint16_t of) {
        return std::abs(static_cast<int16_t>(seq - of)) <= static_cast<int>(kHeldMax);
    };
    // On a clock: within the steps the video misses before it is quiet (a slow reordered video's
    // next picture may lie two steps on), and a step of its rhythm further for each packet a gap
    // before it took (a picture lost whole each), as far as an outage's at most.
    const uint32_t quiet = quietSpan();
    const auto onClock = [&](uint32_t of, uint16_t from) {
        const auto gap = static_cast<uint16_t>(seq - from);
        const uint64_t acrossGap =
            gap <= kDropoutMax ? std::min<uint64_t>(uint64_t{gap} * (quiet / kQuietSteps), kOutageSpanMax) : 0;
        const uint64_t off = static_cast<uint32_t>(std::abs(static_cast<int32_t>(header.timeStamp - of)));
        return off <= std::max(kProbationSpan, quiet) + acrossGap;
    };
    // Copies held are a numbering of their own, on a clock of their own: among them or ahead of
    // them within a dropout (a gap may lie before it) on their clock.
    const auto onCopiesClock = [&] {
        uint32_t latest = copies_.front().stamp;
        for (const Held& h : copies_)
            if (static_cast<int32_t>(h.stamp - latest) > 0)
                latest = h.stamp;
        return onClock(latest, static_cast<uint16_t>(copiesTop_ + 1));
    };
    const bool aside =
        (!copies_.empty() && (within(copiesTop_) || (ofCopies(seq) && onCopiesClock()))) ||
        std::any_of(jumps_.begin(), jumps_.end(), [&](const Held& h) { return !h.placeOnly && within(h.seq); });
    const bool ahead = static_cast<uint16_t>(seq - near) <= kDropoutMax; // (a gap may lie before it)
    return aside || ((within(near) || ahead) && onClock(clock, near));
}

VideoSource::Turn VideoSource::arrivePlaceOfCandidate(const RTP_PACKET_HEADER& header, std::span<const uint8_t> packet,
                                                      uint32_t videoPT)
{
    constexpr size_t kFixedHeader = 12;
    ++otherTypePackets_;
    if (packet.size() < kFixedHeader || !onProbation(header.ssrc))
        return Turn::Taken;
    RTP_PACKET_HEADER keeper = header;
    keeper.payloadType = videoPT;
    keeper.payloadLen = 0;
    return arriveOfOther(keeper, placeKeeper(packet, videoPT), false);
}

VideoSource::Turn VideoSource::keepPlace(const RTP_PACKET_HEADER& header, std::span<const uint8_t> packet,
                                         uint32_t videoPT)
{
    ++otherTypePackets_;
    constexpr size_t kFixedHeader = 12;
    if (!known_ || header.ssrc != source_ || packet.size() < kFixedHeader)
        return Turn::Taken;
    const auto seq = static_cast<uint16_t>(header.sequence);
    std::vector<uint8_t> keeper = placeKeeper(packet, videoPT);
    if (!inNumbering(header)) {
        // Perhaps the first to come of a far side (an outage's, a restart's), swapped before the
        // video's packets there: its place waits for them.
        if (started_)
            keepPlaceAside(seq, header.timeStamp, std::move(keeper));
        return Turn::Taken;
    }
    ++arrivals_;
    const bool was = replaying_;
    replaying_ = true; // (the keeper is a copy: it goes to the unpacker in its turn)
    const Took took = arriveOfSource(seq, header.timeStamp, keeper);
    replaying_ = was;
    if (took == Took::Now || took == Took::Kept) {
        lastOfVideo_ = arrivals_;
        othersSinceVideo_ = 0;
    }
    return Turn::Taken;
}

void VideoSource::keepPlaceAside(uint16_t seq, uint32_t stamp, std::vector<uint8_t>&& keeper)
{
    // (A stream of its own on the video's source, audio, keeps a few places aside at most, and
    // never makes a run: only the video's packets do.)
    const auto place = [](const Held& h) { return h.placeOnly; };
    if (static_cast<size_t>(std::count_if(jumps_.begin(), jumps_.end(), place)) >= kHeldMax)
        jumps_.erase(std::find_if(jumps_.begin(), jumps_.end(), place));
    if (std::any_of(jumps_.begin(), jumps_.end(), [&](const Held& h) { return h.seq == seq; }))
        return;
    if (jumps_.empty())
        jumpAge_ = 0;
    jumps_.push_back(Held{seq, stamp, std::move(keeper), false, false, true});
}

bool VideoSource::followsOnInJumps(uint16_t seq) const
{
    // Next to a packet of the video's kept aside, or to one across places kept aside between.
    for (const int step : {1, -1}) {
        for (auto at = static_cast<uint16_t>(seq + step);; at = static_cast<uint16_t>(at + step)) {
            const auto it = std::find_if(jumps_.begin(), jumps_.end(), [&](const Held& h) { return h.seq == at; });
            if (it == jumps_.end())
                break;
            if (!it->placeOnly)
                return true;
        }
    }
    return false;
}

void VideoSource::judgeCandidates()
{
    for (size_t i = candidates_.size(); i-- > 0;) {
        Candidate& c = candidates_[i];
        c.videoSinceRow += c.inRow ? 1 : 0;
        // Further behind its first than a swap across a sender's change moves a packet: the
        // video went on beside it.
        if (arrivals_ - c.firstArrival > kHeldMax)
            leaveCandidateOut(i, true);
    }
}

bool VideoSource::interleaved(const Candidate& a, const Candidate& b)
{
    return a.firstArrival + kSwapMax < b.lastArrival && b.firstArrival + kSwapMax < a.lastArrival;
}

VideoSource::Took VideoSource::arriveOfSource(uint16_t seq, uint32_t stamp, std::span<const uint8_t> packet)
{
    const auto sameSeq = [&](const Held& h) { return h.seq == seq; };
    if (!replayed_ && (!started_ || (ahead(seq) != 0 && ahead(seq) < 0x8000)) && isCopy(seq, stamp, packet)) {
        // At the start of a numbering or ahead of it, a copy of a packet an earlier numbering
        // took (a sender that began again, its clock going on, and sent its last packets again):
        // kept aside as copies are, stale while the numbering goes on.
        return arriveFar(seq, stamp, packet, true);
    }
    if (!started_ && !held_.empty() && (farAhead(held_.front().seq, seq) || farAhead(seq, held_.front().seq))) {
        // Not of the start held (its packets lie close together): the start begins the
        // numbering as it is, and this one jumps from it.
        startAtLowestHeld();
        releaseInTurn(true);
    }
    if (!started_) {
        if (std::any_of(held_.begin(), held_.end(), sameSeq)) {
            note(Event::Late, seq, source_);
            return Took::LeftOut;
        }
        // The start's packets in the order of their numbers (they lie close together).
        const uint16_t first = held_.empty() ? seq : held_.front().seq;
        const auto at = std::find_if(held_.begin(), held_.end(), [&](const Held& h) {
            return static_cast<int16_t>(h.seq - first) > static_cast<int16_t>(seq - first);
        });
        held_.insert(at, Held{seq, stamp, {packet.begin(), packet.end()}});
        if (held_.size() >= kHeldMax) {
            startAtLowestHeld();
            releaseInTurn(false);
        }
        return Took::Kept;
    }
    if (farAhead(expected_, seq))
        return arriveFar(seq, stamp, packet, isCopy(seq, stamp, packet));
    const uint16_t forward = ahead(seq);
    if (forward >= 0x8000 && outageAtRate(forward, stamp)) {
        // Behind by its 16 bits, but its clock moved on as far as the stream's packets a second
        // take its number ahead: the far side of an outage of over 32,768 packets.
        return arriveFar(seq, stamp, packet, false);
    }
    // (One of the numbering's last few packets sent twice, far from the top of the copies held,
    // is the numbering's, not theirs.)
    const bool twiceOfNumbering = forward >= 0x8000 && static_cast<uint16_t>(0x10000 - forward) <= kHeldMax &&
                                  static_cast<uint16_t>(seq - copiesTop_) > kHeldMax;
    if (forward >= 0x8000 && ofCopies(seq) && !twiceOfNumbering) {
        // The copies held go on (into the numbering's last places too: a capture played again).
        // Only new bytes at a number taken tell a sender that began again: one at a number never
        // taken (lost, or of another type left out) may be a copy as well as the rest.
        const Behind b = judgeBehind(seq, stamp, packet);
        const Took took = arriveFar(seq, stamp, packet, b != Behind::New);
        return b == Behind::Unknown && took == Took::Aside ? Took::Kept : took;
    }
    if (forward >= 0x8000) {
        switch (judgeBehind(seq, stamp, packet)) {
        case Behind::Missed:
            // A packet of a gap come late, unless its clock lies ahead of every packet taken: a
            // sender that began again at numbers the numbering never took, its clock going on.
            if (stampKnown_ && static_cast<int32_t>(stamp - latestStamp_) > 0)
                return arriveFar(seq, stamp, packet, false);
            note(Event::Late, seq, source_);
            return Took::LeftOut;
        case Behind::Copy:
            if (static_cast<uint16_t>(0x10000 - forward) <= kHeldMax) {
                note(Event::Late, seq, source_); // sent twice (a capture played again begins further back)
                return Took::LeftOut;
            }
            return arriveFar(seq, stamp, packet, true);
        case Behind::New:
            return arriveFar(seq, stamp, packet, false);
        case Behind::Unknown: {
            // (Not known to be a copy: it shows the source goes on, as a packet kept is.)
            const Took took = arriveFar(seq, stamp, packet, true);
            return took == Took::Aside ? Took::Kept : took;
        }
        }
    }
    if (forward != 0 && std::any_of(held_.begin(), held_.end(), sameSeq)) {
        note(Event::Late, seq, source_); // sent twice
        return Took::LeftOut;
    }
    if (forward != 0 && !gapCouldSpan(forward, static_cast<int32_t>(stamp - latestStamp_))) {
        // Numbers near, but a clock further on than the packets between could have taken: a
        // sender that began again, as one far away is.
        return arriveFar(seq, stamp, packet, false);
    }
    if (!jumps_.empty() && ++jumpAge_ > kHeldMax)
        dropJumps(); // the numbering went on: what jumped did not
    if (!copies_.empty() && ++copiesAge_ > kHeldMax)
        dropCopies();
    if (forward == 0) {
        expected_ = static_cast<uint16_t>(seq + 1);
        if (ready_.empty() && !pendingBegin_ && !replaying_) {
            taking(seq, stamp, packet);
            releaseInTurn(false);
            return Took::Now;
        }
        queue(Held{seq, stamp, {packet.begin(), packet.end()}});
        releaseInTurn(false);
        return Took::Kept;
    }
    const auto at = std::find_if(held_.begin(), held_.end(), [&](const Held& h) { return ahead(h.seq) > forward; });
    held_.insert(at, Held{seq, stamp, {packet.begin(), packet.end()}});
    releaseInTurn(false);
    return Took::Kept;
}

VideoSource::Behind VideoSource::judgeBehind(uint16_t seq, uint32_t stamp, std::span<const uint8_t> packet) const
{
    const auto back = static_cast<uint16_t>(expected_ - seq);
    // (Before the numbering's first packet it was never this numbering's to take: whose it is,
    // nothing remembered tells.)
    if (history_.empty() || back > kHistory || static_cast<uint16_t>(seq - numberingFrom_) >= 0x8000)
        return Behind::Unknown;
    const Seen& s = history_[seq % kHistory];
    if (!s.valid || s.seq != seq)
        return Behind::Missed;
    return isCopy(seq, stamp, packet) ? Behind::Copy : Behind::New;
}

bool VideoSource::isCopy(uint16_t seq, uint32_t stamp, std::span<const uint8_t> packet) const
{
    if (history_.empty())
        return false;
    const Seen& s = history_[seq % kHistory];
    // (Its bytes are read only here, where a copy is in question.)
    return s.valid && s.seq == seq && s.stamp == stamp && s.print == printOf(packet);
}

VideoSource::Took VideoSource::arriveFar(uint16_t seq, uint32_t stamp, std::span<const uint8_t> packet, bool mayBeCopy)
{
    if (ofCopies(seq))
        return keepWithCopies(seq, stamp, packet, mayBeCopy);
    // Packets of one jump lie close together, perhaps swapped: kept aside together. One far from
    // them (a stray, a packet of the far side sent again long after) begins a jump of its own
    // beside them, and the jump before it still follows on when its next packet comes.
    // (A place kept aside at its number was another stream's: the video's packet has it.)
    std::erase_if(jumps_, [&](const Held& h) { return h.placeOnly && h.seq == seq; });
    if (std::any_of(jumps_.begin(), jumps_.end(), [&](const Held& h) { return h.seq == seq; })) {
        note(Event::Late, seq, source_); // sent twice
        return Took::LeftOut;
    }
    const auto near = [&](const Held& h) { return closeTo(seq, h.seq); };
    if (std::none_of(jumps_.begin(), jumps_.end(), near)) {
        if (jumps_.size() >= kJumpsMax)
            jumps_.erase(jumps_.begin(), jumps_.end() - static_cast<std::ptrdiff_t>(kJumpsMax - 1));
        jumpAge_ = 0;
        if (!mayBeCopy)
            note(Event::Jump, seq, source_); // (copies are told as stale, once)
    }
    const bool followsOn = followsOnInJumps(seq);
    jumps_.push_back(Held{seq, stamp, {packet.begin(), packet.end()}, false, mayBeCopy, false, arrivals_});
    if (!followsOn)
        return mayBeCopy ? Took::Aside : Took::Kept;
    // The jump is this packet's run (each of its packets close to another): the others are strays.
    std::vector<Held> run;
    run.push_back(std::move(jumps_.back()));
    jumps_.pop_back();
    for (bool grew = true; grew;) {
        grew = false;
        for (auto it = jumps_.begin(); it != jumps_.end(); ++it)
            if (std::any_of(run.begin(), run.end(), [&](const Held& r) { return closeTo(r.seq, it->seq); })) {
                run.push_back(std::move(*it));
                jumps_.erase(it);
                grew = true;
                break;
            }
    }
    const auto lowest = std::min_element(run.begin(), run.end(), [&](const Held& a, const Held& b) {
        return static_cast<int16_t>(a.seq - seq) < static_cast<int16_t>(b.seq - seq);
    });
    // Copies held that the numbering never went on after, and that came before this run began,
    // their last perhaps swapped behind its first (a few strays between a jump's packets cost it
    // nothing: those go first only when more than a few).
    uint64_t runBegan = arrivals_;
    for (const Held& h : run)
        if (!h.placeOnly)
            runBegan = std::min(runBegan, h.arrival);
    const bool copiesBefore =
        copiesLastArrival_ < runBegan || (copiesFirstArrival_ < runBegan && copiesLastArrival_ <= runBegan + kSwapMax);
    const bool copiesFirst = copiesBeganAgain() && (copies_.size() > kHeldMax || copiesBefore);
    if (std::all_of(run.begin(), run.end(), [](const Held& h) { return h.mayBeCopy || h.placeOnly; })) {
        if (copiesFirst) {
            // The copies held were the sender begun again, and this run is far from them (the
            // far side of an outage of theirs, a restart): they go first, and it is judged
            // against their numbering.
            restartFromCopies();
            if (!started_ && !held_.empty())
                startAtLowestHeld();
            releaseInTurn(true);
            std::sort(run.begin(), run.end(), [&](const Held& a, const Held& b) {
                return static_cast<int16_t>(a.seq - seq) < static_cast<int16_t>(b.seq - seq);
            });
            const bool was = replaying_;
            replaying_ = true;
            for (Held& h : run)
                (void)arriveOfSource(h.seq, h.stamp, h.bytes);
            replaying_ = was;
            return Took::Kept;
        }
        // Perhaps copies: held until the live numbering tells (the strays stay kept aside).
        dropCopies();
        copiesTop_ = lowest->seq;
        for (const Held& h : run)
            if (static_cast<int16_t>(h.seq - copiesTop_) > 0)
                copiesTop_ = h.seq;
        copies_ = std::move(run);
        copiesAge_ = jumpAge_;
        copiesFirstArrival_ = runBegan;
        copiesLastArrival_ = arrivals_;
        return Took::Aside;
    }
    const uint16_t first = lowest->seq;
    const uint32_t firstStamp = lowest->stamp;
    // Copies held that nothing of the numbering came after were a sender begun again, the video
    // until this numbering: they go first; else they are stale.
    if (copiesFirst) {
        restartFromCopies();
        if (!started_ && !held_.empty())
            startAtLowestHeld();
        releaseInTurn(true);
    }
    dropCopies();
    jumps_ = std::move(run);
    const uint16_t forward = ahead(first);
    const auto across = static_cast<int32_t>(firstStamp - latestStamp_);
    // Ahead: the far side of an outage when the clock moved on as far as its packets could, or,
    // past half of 16 bits, as the stream's packets a second take its numbers on; else, and
    // behind (new bytes at numbers taken), a sender that began again (A.1: two in a row).
    if ((forward < 0x8000 && stampKnown_ && across > 0 && gapCouldSpan(forward, across)) ||
        outageAtRate(forward, firstStamp))
        bridge();
    else
        restart();
    return Took::Kept;
}

VideoSource::Took VideoSource::keepWithCopies(uint16_t seq, uint32_t stamp, std::span<const uint8_t> packet,
                                              bool mayBeCopy)
{
    if (!mayBeCopy && copiesAge_ > kSwapMax) {
        // New bytes among copies the numbering went on after: those were stale, and this packet
        // is judged on its own (a sender that began again with the bases it began with).
        dropCopies();
        return arriveFar(seq, stamp, packet, false);
    }
    const auto held = std::find_if(copies_.begin(), copies_.end(), [&](const Held& h) { return h.seq == seq; });
    const bool again = held != copies_.end() && held->stamp == stamp && printOf(held->bytes) == printOf(packet);
    if (again && static_cast<uint16_t>(copiesTop_ - seq) <= kHeldMax) {
        note(Event::Late, seq, source_); // sent twice
        return Took::LeftOut;
    }
    // (A copy of one held further back than a swap: the capture played once more, the copies
    // held a play of their own.)
    if (held != copies_.end() || beganAgainBelowCopies(seq, stamp)) {
        // Of a numbering other than theirs: the copies held are judged now (the sender begun
        // again when the numbering stayed quiet after them, else stale), and this packet against
        // the numbering they leave (new bytes at a number taken: A.1's two in a row).
        if (copiesBeganAgain()) {
            restartFromCopies();
            if (!started_ && !held_.empty())
                startAtLowestHeld();
            releaseInTurn(true);
        } else {
            dropCopies();
        }
        return arriveOfSource(seq, stamp, packet);
    }
    copies_.push_back(Held{seq, stamp, {packet.begin(), packet.end()}, false, mayBeCopy});
    copiesLastArrival_ = arrivals_;
    if (static_cast<int16_t>(seq - copiesTop_) > 0)
        copiesTop_ = seq;
    // New bytes, or more than a burst sent again while the numbering stayed quiet: a sender that
    // began again (a capture played once more).
    if (!mayBeCopy || copies_.size() >= kProbationPackets) {
        restartFromCopies();
        return Took::Kept;
    }
    return Took::Aside;
}

bool VideoSource::beganAgainBelowCopies(uint16_t seq, uint32_t stamp) const
{
    // Below their first, come after more of them than a swap moves a packet, its clock ahead of
    // every one of them: a sender that began again there, its clock going on (as at a number the
    // numbering never took), not one of theirs come late.
    if (copies_.size() <= kHeldMax)
        return false;
    const auto fromTop = [&](const Held& h) { return static_cast<int16_t>(h.seq - copiesTop_); };
    const int16_t lowest = fromTop(*std::min_element(
        copies_.begin(), copies_.end(), [&](const Held& a, const Held& b) { return fromTop(a) < fromTop(b); }));
    return static_cast<int16_t>(seq - copiesTop_) < lowest &&
           std::all_of(copies_.begin(), copies_.end(),
                       [&](const Held& h) { return static_cast<int32_t>(stamp - h.stamp) > 0; });
}

void VideoSource::dropCopies()
{
    if (copies_.empty())
        return;
    const auto first = std::min_element(copies_.begin(), copies_.end(), [&](const Held& a, const Held& b) {
        return static_cast<int16_t>(a.seq - copiesTop_) < static_cast<int16_t>(b.seq - copiesTop_);
    });
    leaveStale(first->seq, copies_.size());
    copies_.clear();
}

bool VideoSource::ofCopies(uint16_t seq) const
{
    // Copies held are a numbering of their own: a packet among their numbers (a few places
    // below them too), or ahead of them within a dropout, is of them.
    if (copies_.empty())
        return false;
    const auto below = static_cast<uint16_t>(copiesTop_ - seq);
    return static_cast<uint16_t>(seq - copiesTop_) <= kDropoutMax || below < copies_.size() + kHeldMax;
}

bool VideoSource::copiesBeganAgain() const
{
    // The numbering quiet after them but for a swap: packets not known to be copies that follow on
    // (RFC 3550 A.1), or known copies beyond a burst's few with nothing of the numbering after.
    if (copies_.empty() || copiesAge_ > kSwapMax)
        return false;
    const bool known =
        std::any_of(copies_.begin(), copies_.end(), [&](const Held& h) { return isCopy(h.seq, h.stamp, h.bytes); });
    return !known || (copiesAge_ == 0 && copies_.size() > kHeldMax);
}

void VideoSource::dropJumps()
{
    // (Those that may be copies are told as stale; the others were told as jumps.)
    for (const Held& h : jumps_)
        if (h.mayBeCopy)
            leaveStale(h.seq, 1);
    jumps_.clear();
}

void VideoSource::restartFromCopies()
{
    lastOfVideo_ = std::max(lastOfVideo_, copiesLastArrival_);
    jumps_ = std::move(copies_);
    copies_.clear();
    restart();
    replayed_ = true;
}

void VideoSource::leaveStale(uint16_t seq, uint64_t count)
{
    stalePackets_ += count;
    if (!staleTold_) {
        staleTold_ = true;
        note(Event::Stale, seq, source_, 0, count);
    }
}

VideoSource::Turn VideoSource::arriveOfOther(const RTP_PACKET_HEADER& header, std::span<const uint8_t> packet, bool key)
{
    const auto seq = static_cast<uint16_t>(header.sequence);
    if (leftOutAsRetransmission(header, packet))
        return Turn::Taken;
    if (isSecondSender(header.ssrc)) {
        ++otherSourcePackets_; // (named when it was found to send beside the video)
        ++othersSinceVideo_;
        return Turn::Taken;
    }
    auto it =
        std::find_if(candidates_.begin(), candidates_.end(), [&](const Candidate& c) { return c.ssrc == header.ssrc; });
    // (Sent twice: its number, stamp and bytes those of one kept; new bytes at a number kept are
    // the source begun again while on probation, judged when its packets are taken.)
    const auto keptBefore = [&](const Held& h) {
        return h.seq == seq && h.stamp == header.timeStamp && printOf(h.bytes) == printOf(packet);
    };
    if (it != candidates_.end() && std::any_of(it->packets.begin(), it->packets.end(), keptBefore)) {
        note(Event::Late, seq, header.ssrc); // sent twice
        return Turn::Taken;
    }
    ++arrivals_;
    ++othersSinceVideo_;
    if (it == candidates_.end()) {
        if (candidates_.size() >= kCandidatesMax)
            makeRoom();
        Candidate fresh;
        fresh.ssrc = header.ssrc;
        fresh.firstStamp = header.timeStamp;
        fresh.firstArrival = arrivals_;
        for (const Candidate& o : candidates_)
            if (o.inRow && o.stamps >= kProbationStamps)
                fresh.shownBefore.push_back(o.ssrc);
        candidates_.push_back(std::move(fresh));
        it = candidates_.end() - 1;
    } else if (leaveOutBeside(header.ssrc)) {
        it = std::find_if(candidates_.begin(), candidates_.end(),
                          [&](const Candidate& c) { return c.ssrc == header.ssrc; });
    }
    Candidate& c = *it;
    bool newStamp = true;
    for (const Held& h : c.packets) {
        c.inRow = c.inRow || static_cast<uint16_t>(h.seq + 1) == seq || static_cast<uint16_t>(seq + 1) == h.seq;
        newStamp = newStamp && h.stamp != header.timeStamp;
    }
    c.stamps += newStamp ? 1 : 0;
    c.span = std::max(c.span, static_cast<uint32_t>(std::abs(static_cast<int32_t>(header.timeStamp - c.firstStamp))));
    c.lastArrival = arrivals_;
    for (Candidate& o : candidates_)
        o.olderSince += c.firstArrival < o.firstArrival ? 1 : 0;
    c.packets.push_back(Held{seq, header.timeStamp, {packet.begin(), packet.end()}, key});
    const auto index = static_cast<size_t>(it - candidates_.begin());
    size_t kept = 0;
    bool most = true;
    for (const Candidate& o : candidates_) {
        kept += o.packets.size();
        most = most && o.packets.size() <= c.packets.size();
    }
    // Pictures of its own, following on, over a span of its clock long enough for the video to
    // have shown itself had it gone on.
    if (most && c.inRow && c.stamps >= kProbationStamps && c.span >= std::max(kProbationSpan, quietSpan(&c)))
        takeOver(index);
    else if (kept >= kProbationPackets)
        keepWithinBudget();
    return Turn::Taken;
}

bool VideoSource::leaveOutBeside(uint32_t ssrc)
{
    bool any = false;
    for (size_t i = candidates_.size(); i-- > 0;) {
        const Candidate& o = candidates_[i];
        // It began once this one had shown pictures of its own, and this one went on beside it
        // further than a swap moves a packet: a second sender, as one beside the video is.
        const bool beside = std::find(o.shownBefore.begin(), o.shownBefore.end(), ssrc) != o.shownBefore.end();
        if (beside && arrivals_ - o.firstArrival > kHeldMax) {
            leaveCandidateOut(i, true);
            any = true;
        }
    }
    return any;
}

uint32_t VideoSource::quietSpan(const Candidate* judged) const
{
    // The video's rhythm as it goes now: the middle of its latest steps (a pause once, or the
    // long step of a reordered picture, does not stretch it), or of its very latest where they
    // show it slowed down (a video that went from 11 pictures a second to 1 has shown its new
    // rhythm in a few steps, while most of the latest are still the old one's). Packets held as
    // copies that may be the sender begun again (its numbering quiet after them) are its latest:
    // their steps go on from those taken (one begun again that slowed down before another
    // source came has shown its new rhythm in them).
    // Sources on probation that went quiet before the one judged began were the video since (a
    // sender that began again under new sources), and their steps go on after those.
    Rhythm latest = rhythm_;
    const auto stepsOf = [&](const std::vector<Held>& packets) {
        latest.breakRun();
        for (const Held& h : packets) // (in the order they came: one swapped shows no step)
            latest.follow(h.seq, h.stamp, carriesPayload(h.bytes));
    };
    if (copiesBeganAgain())
        stepsOf(copies_);
    if (judged) {
        std::vector<const Candidate*> since;
        for (const Candidate& c : candidates_)
            if (wasVideoBefore(c, *judged))
                since.push_back(&c);
        std::sort(since.begin(), since.end(),
                  [](const Candidate* a, const Candidate* b) { return a->firstArrival < b->firstArrival; });
        for (const Candidate* c : since)
            stepsOf(c->packets);
    }
    return kQuietSteps * latest.now();
}

void VideoSource::makeRoom()
{
    const auto quietest =
        std::min_element(candidates_.begin(), candidates_.end(),
                         [](const Candidate& a, const Candidate& b) { return a.lastArrival < b.lastArrival; });
    const auto index = static_cast<size_t>(quietest - candidates_.begin());
    // It began after the video went quiet (else it would be a second sender) and went quiet in
    // turn: a sender that was the video for a while, once its pictures spanned long enough for
    // the video to have shown itself, else a stray.
    if (quietest->inRow && quietest->span >= quietSpan(&*quietest))
        takeOver(index);
    else
        leaveCandidateOut(index, false);
}

void VideoSource::keepWithinBudget()
{
    const auto most =
        std::max_element(candidates_.begin(), candidates_.end(),
                         [](const Candidate& a, const Candidate& b) { return a.packets.size() < b.packets.size(); });
    if (most->inRow && most->span >= quietSpan(&*most)) {
        takeOver(static_cast<size_t>(most - candidates_.begin()));
        return;
    }
    // The video may yet show itself (its steps are longer than this source's clock has spanned):
    // its packets from its latest key picture on are kept (else from its latest picture), the
    // rest left out and counted, and its probation goes on.
    std::vector<Held>& kept = most->packets;
    const auto key = std::find_if(kept.rbegin(), kept.rend(), [](const Held& h) { return h.key; });
    uint32_t from = key != kept.rend() ? key->stamp : kept.back().stamp;
    auto first = std::find_if(kept.begin(), kept.end(), [&](const Held& h) { return h.stamp == from; });
    if (first == kept.begin()) {
        from = kept.back().stamp;
        first = std::find_if(kept.begin(), kept.end(), [&](const Held& h) { return h.stamp == from; });
    }
    if (first == kept.begin())
        first = kept.end() - 1;
    otherSourcePackets_ += static_cast<uint64_t>(first - kept.begin());
    kept.erase(kept.begin(), first);
}

void VideoSource::restart()
{
    releaseInTurn(true);
    std::vector<Held> first = std::move(jumps_);
    jumps_.clear();
    const uint16_t from = first.front().seq;
    std::sort(first.begin(), first.end(), [&](const Held& a, const Held& b) {
        return static_cast<int16_t>(a.seq - from) < static_cast<int16_t>(b.seq - from);
    });
    note(Event::Restart, first.front().seq, source_);
    beginNumbering();
    // The new numbering's first packets, held as a start's are (one swapped behind them still
    // comes in its turn), from the lowest on.
    held_ = std::move(first);
    if (held_.size() >= kHeldMax) {
        startAtLowestHeld();
        releaseInTurn(false);
    }
}

bool VideoSource::gapCouldSpan(uint16_t packets, int32_t moved) const
{
    if (!stampKnown_)
        return true;
    // (Behind as far: a picture sent out of display order lies a few steps behind.)
    const uint64_t most = std::min<uint64_t>(kOutageSpanMax, (uint64_t{packets} + 1) * Rhythm::kStepMax);
    return static_cast<uint64_t>(std::abs(static_cast<int64_t>(moved))) <= most;
}

std::optional<VideoSource::Rate> VideoSource::rate() const
{
    // Its latest packets remembered over the clock they took (from the first packet of a picture
    // to the last of another: a step more than their stamps tell), over two steps of its rhythm
    // at least.
    if (!started_ || history_.empty())
        return std::nullopt;
    const auto last = static_cast<uint16_t>(expected_ - 1);
    const auto taken = [&](uint16_t back) {
        const Seen& s = history_[static_cast<uint16_t>(last - back) % kHistory];
        return s.valid && s.seq == static_cast<uint16_t>(last - back) ? &s : nullptr;
    };
    uint16_t back = std::min<uint16_t>(static_cast<uint16_t>(last - numberingFrom_), kHistory - 1);
    while (back > 0 && taken(back) == nullptr)
        --back;
    if (back == 0 || taken(0) == nullptr)
        return std::nullopt;
    const auto ticks = static_cast<int32_t>(taken(0)->stamp - taken(back)->stamp);
    if (ticks < 2 * static_cast<int32_t>(rhythm_.now()))
        return std::nullopt;
    return Rate{back, static_cast<uint64_t>(ticks) + rhythm_.now(), taken(0)->stamp};
}

bool VideoSource::onRate(uint16_t seq, uint32_t stamp) const
{
    // Its stamp where the stream's rate puts it back from the packet taken last, within an eighth
    // of the span and a second, where that lies two seconds back at least (clear of the latest
    // stamps, which a new source that kept the video's clock shows).
    const std::optional<Rate> r = rate();
    if (!r)
        return false;
    const uint64_t back = static_cast<uint16_t>(expected_ - 1 - seq);
    const auto ticksBack = static_cast<uint32_t>(std::min<uint64_t>(back * r->ticks / r->packets, INT32_MAX));
    const int32_t off = static_cast<int32_t>(stamp - (r->lastStamp - ticksBack));
    return ticksBack >= 2 * kProbationSpan &&
           static_cast<uint32_t>(std::abs(off)) <= ticksBack / kRateOffMax + kProbationSpan;
}

bool VideoSource::outageAtRate(uint16_t packets, uint32_t stamp) const
{
    // Numbers and clock that moved on together at the stream's rate (within an eighth of it),
    // for up to kRateOutageSpanMax, are the far side of an outage however many packets it took
    // and however long it lasted (a sender that restarted keeping both running reads so too).
    const auto across = static_cast<int32_t>(stamp - latestStamp_);
    const std::optional<Rate> r = rate();
    if (!r || !stampKnown_ || across <= 0 || static_cast<uint32_t>(across) > kRateOutageSpanMax)
        return false;
    const uint64_t expected = r->packets * static_cast<uint64_t>(across); // packets, times ticks
    const uint64_t came = uint64_t{packets} * r->ticks;
    const uint64_t off = came > expected ? came - expected : expected - came;
    return off * kRateOffMax <= expected;
}

void VideoSource::bridge()
{
    std::vector<Held> after = std::move(jumps_);
    jumps_.clear();
    const uint16_t from = after.front().seq;
    std::sort(after.begin(), after.end(), [&](const Held& a, const Held& b) {
        return static_cast<int16_t>(a.seq - from) < static_cast<int16_t>(b.seq - from);
    });
    releaseInTurn(true); // what waits behind smaller gaps goes first
    note(Event::Outage, expected_, source_, 0, static_cast<uint16_t>(after.front().seq - expected_));
    expected_ = after.front().seq;
    held_ = std::move(after);
    releaseInTurn(false);
}

bool VideoSource::leftOutAsRetransmission(const RTP_PACKET_HEADER& header, std::span<const uint8_t> packet)
{
    if (!known_ || header.ssrc == source_)
        return false;
    const bool retransmitter =
        std::find(retransmitters_.begin(), retransmitters_.end(), header.ssrc) != retransmitters_.end();
    if (!retransmitter && !retransmits(header, packet))
        return false;
    // Another source's copies of the video's packets (RFC 4588): never the video.
    ++retransmissions_;
    if (!retransmitter) {
        if (retransmitters_.size() >= kSecondSendersMax)
            retransmitters_.erase(retransmitters_.begin());
        retransmitters_.push_back(header.ssrc);
        const auto it = std::find_if(candidates_.begin(), candidates_.end(),
                                     [&](const Candidate& c) { return c.ssrc == header.ssrc; });
        if (it != candidates_.end()) {
            retransmissions_ += it->packets.size();
            candidates_.erase(it);
        }
    }
    return true;
}

bool VideoSource::retransmits(const RTP_PACKET_HEADER& header, std::span<const uint8_t> packet) const
{
    // An RTX payload begins with the original's number; it carries the original's stamp. The
    // original lies in the video's numbering and on its clock: a packet taken (its number and
    // stamp), or one that never came (a NACK asks for those: a number the numbering passed over,
    // its stamp among those of the packets taken around it); or so in the packets kept of a
    // source on probation (a sender restarted under a new source, whose lost packets were asked
    // for before it took over).
    if (header.payloadLen < 2 || header.payloadOffset + 2 > packet.size())
        return false;
    const auto original = static_cast<uint16_t>((packet[header.payloadOffset] << 8) | packet[header.payloadOffset + 1]);
    const uint32_t stamp = header.timeStamp;
    if (!history_.empty()) {
        const Seen& s = history_[original % kHistory];
        if (s.valid && s.seq == original ? s.stamp == stamp : lostOnClock(original, stamp))
            return true;
    }
    return std::any_of(candidates_.begin(), candidates_.end(), [&](const Candidate& c) {
        return c.ssrc != header.ssrc && amongKept(c.packets, original, stamp);
    });
}

bool VideoSource::amongKept(const std::vector<Held>& kept, uint16_t seq, uint32_t stamp)
{
    // One kept at its number, with its stamp; or none, between two kept, its stamp among theirs
    // (a second off at most, as a picture sent out of display order may be).
    const Held* below = nullptr;
    const Held* above = nullptr;
    for (const Held& h : kept) {
        const auto apart = static_cast<int16_t>(h.seq - seq);
        if (apart == 0)
            return h.stamp == stamp;
        if (apart < 0 && (below == nullptr || static_cast<int16_t>(h.seq - below->seq) > 0))
            below = &h;
        if (apart > 0 && (above == nullptr || static_cast<int16_t>(h.seq - above->seq) < 0))
            above = &h;
    }
    if (below == nullptr || above == nullptr)
        return false;
    const bool forward = static_cast<int32_t>(above->stamp - below->stamp) >= 0;
    const uint32_t from = forward ? below->stamp : above->stamp;
    const uint32_t to = forward ? above->stamp : below->stamp;
    return static_cast<int32_t>(stamp - from) >= -static_cast<int32_t>(kProbationSpan) &&
           static_cast<int32_t>(to - stamp) >= -static_cast<int32_t>(kProbationSpan);
}

bool VideoSource::lostOnClock(uint16_t seq, uint32_t stamp) const
{
    // Passed over: after the numbering's first, before the number expected or among the packets
    // held behind a gap. (Not one ahead of them: a new source that kept the video's clock, its
    // payload's first bytes a number just ahead, would read so.)
    const auto fromFirst = static_cast<uint16_t>(seq - numberingFrom_);
    const uint16_t top = held_.empty() ? expected_ : held_.back().seq;
    if (!started_ || fromFirst >= static_cast<uint16_t>(top - numberingFrom_))
        return false;
    if (static_cast<uint16_t>(expected_ - seq) > kHistory)
        return onRate(seq, stamp); // further back than remembered
    // The stamps of the packets taken (or held) nearest below and above it: its own lies among
    // them, or as far off as a picture sent out of display order may (a second).
    const auto takenAt = [&](uint16_t at) -> std::optional<uint32_t> {
        const Seen& t = history_[at % kHistory];
        if (t.valid && t.seq == at)
            return t.stamp;
        const auto h = std::find_if(held_.begin(), held_.end(), [&](const Held& x) { return x.seq == at; });
        return h != held_.end() ? std::optional<uint32_t>(h->stamp) : std::nullopt;
    };
    std::optional<uint32_t> below;
    std::optional<uint32_t> above;
    for (uint16_t at = seq; !below && at != numberingFrom_ && static_cast<uint16_t>(seq - at) < kHistory;)
        below = takenAt(--at);
    for (uint16_t at = seq; !above && at != top && static_cast<uint16_t>(at - seq) < kHistory;)
        above = takenAt(++at);
    if (!below || !above)
        return false;
    const auto within = [&](uint32_t from, uint32_t to) {
        return static_cast<int32_t>(stamp - from) >= -static_cast<int32_t>(kProbationSpan) &&
               static_cast<int32_t>(to - stamp) >= -static_cast<int32_t>(kProbationSpan);
    };
    return static_cast<int32_t>(*above - *below) >= 0 ? within(*below, *above) : within(*above, *below);
}

void VideoSource::leaveCandidateOut(size_t index, bool secondSender)
{
    const Candidate& c = candidates_[index];
    otherSourcePackets_ += c.packets.size();
    nameSource(c.packets.front().seq, c.ssrc);
    if (secondSender) {
        if (secondSenders_.size() >= kSecondSendersMax)
            secondSenders_.erase(secondSenders_.begin());
        secondSenders_.push_back(c.ssrc);
    }
    candidates_.erase(candidates_.begin() + static_cast<std::ptrdiff_t>(index));
}

bool VideoSource::onProbation(uint32_t ssrc) const
{
    return std::any_of(candidates_.begin(), candidates_.end(), [&](const Candidate& c) { return c.ssrc == ssrc; });
}

bool VideoSource::isSecondSender(uint32_t ssrc) const
{
    return std::find(secondSenders_.begin(), secondSenders_.end(), ssrc) != secondSenders_.end();
}

void VideoSource::nameSource(uint16_t seq, uint32_t ssrc)
{
    if (std::find(named_.begin(), named_.end(), ssrc) != named_.end())
        return;
    if (named_.size() < kNamedSourcesMax) {
        named_.push_back(ssrc);
        note(Event::OtherSource, seq, ssrc, source_);
    } else if (!moreNamed_) {
        moreNamed_ = true;
        note(Event::MoreSources, seq, ssrc, source_);
    }
}

bool VideoSource::wasVideoBefore(const Candidate& c, const Candidate& later)
{
    // (Its last packet may come swapped behind the later one's first.)
    const bool before =
        c.lastArrival < later.firstArrival || (c.firstArrival < later.firstArrival && later.olderSince <= 1);
    return &c != &later && c.inRow && c.videoSinceRow <= 1 && before;
}

void VideoSource::takeOver(size_t index)
{
    Candidate winner = std::move(candidates_[index]);
    candidates_.erase(candidates_.begin() + static_cast<std::ptrdiff_t>(index));
    // A source that began after the video went quiet and went quiet itself before this one began
    // was the video between them (a sender restarted twice): its packets go first.
    std::vector<Candidate> between;
    for (size_t i = candidates_.size(); i-- > 0;) {
        if (wasVideoBefore(candidates_[i], winner)) {
            between.insert(between.begin(), std::move(candidates_[i]));
            candidates_.erase(candidates_.begin() + static_cast<std::ptrdiff_t>(i));
        }
    }
    std::sort(between.begin(), between.end(),
              [](const Candidate& a, const Candidate& b) { return a.firstArrival < b.firstArrival; });
    // One sender at a time: of two whose packets came between each other's, the one that sent
    // more (the other a second sender) stays on probation.
    for (size_t i = 1; i < between.size();) {
        if (!interleaved(between[i], between[i - 1])) {
            ++i;
            continue;
        }
        const size_t fewer = between[i].packets.size() > between[i - 1].packets.size() ? i - 1 : i;
        candidates_.push_back(std::move(between[fewer]));
        between.erase(between.begin() + static_cast<std::ptrdiff_t>(fewer));
        i = std::max<size_t>(i - 1, 1);
    }
    // One that sent between the new video's packets is a second sender beside it.
    for (size_t i = candidates_.size(); i-- > 0;)
        if (interleaved(candidates_[i], winner))
            leaveCandidateOut(i, true);
    between.push_back(std::move(winner));
    for (Candidate& c : between)
        become(std::move(c));
    // The others are on probation beside the new video.
    for (Candidate& c : candidates_)
        c.videoSinceRow = 0;
}

void VideoSource::become(Candidate&& c)
{
    // Copies held that the old source's numbering never went on after were that source begun
    // again, the video until now; else they are stale.
    if (copiesBeganAgain())
        restartFromCopies();
    dropCopies();
    if (started_ || !held_.empty()) {
        if (!started_)
            startAtLowestHeld();
        releaseInTurn(true);
    }
    jumps_.clear();
    note(Event::SourceChange, c.packets.front().seq, c.ssrc, source_);
    source_ = c.ssrc;
    lastOfVideo_ = std::max(lastOfVideo_, c.lastArrival);
    othersSinceVideo_ = 0;
    history_.clear();
    rhythm_.clear();
    beginNumbering();
    replaying_ = true;
    for (Held& p : c.packets)
        (void)arriveOfSource(p.seq, p.stamp, p.bytes);
    replaying_ = false;
}

void VideoSource::beginNumbering()
{
    started_ = false;
    pendingBegin_ = true;
    held_.clear();
    jumps_.clear();
    copies_.clear();
    stampKnown_ = false;
    rhythm_.breakRun();
    replayed_ = false;
}

void VideoSource::startAtLowestHeld()
{
    started_ = true;
    expected_ = held_.empty() ? 0 : held_.front().seq;
    numberingFrom_ = expected_;
}

void VideoSource::releaseInTurn(bool flushing)
{
    while (!held_.empty()) {
        Held& first = held_.front();
        if (first.seq != expected_ && !flushing && held_.size() < kHeldMax)
            return;
        expected_ = static_cast<uint16_t>(first.seq + 1);
        Held taken = std::move(first);
        held_.erase(held_.begin());
        queue(std::move(taken));
    }
}

void VideoSource::queue(Held&& h)
{
    taking(h.seq, h.stamp, h.bytes);
    ready_.push_back(Ready{std::move(h.bytes), pendingBegin_, source_});
    pendingBegin_ = false;
}

void VideoSource::taking(uint16_t seq, uint32_t stamp, std::span<const uint8_t> bytes)
{
    // A probe or keep-alive keeps its place in the numbering: the picture taken last stays the
    // one before it.
    const bool ofPicture = carriesPayload(bytes);
    rhythm_.follow(seq, stamp, ofPicture); // the video's rhythm: the step between two pictures in a row
    if (!stampKnown_ || static_cast<int32_t>(stamp - latestStamp_) > 0)
        latestStamp_ = stamp;
    stampKnown_ = true;
    if (history_.empty())
        history_.resize(kHistory);
    history_[seq % kHistory] = Seen{seq, true, stamp, printOf(bytes)};
}

std::optional<VideoSource::Ready> VideoSource::next(bool flushing)
{
    if (flushing) {
        // Copies the numbering went on after (more than a swap), or a few at the very end: a
        // burst sent again; else packets that follow on after the numbering went quiet for good.
        if (!copiesBeganAgain())
            dropCopies();
        if (!copies_.empty())
            restartFromCopies();
        // A sender that began at the very end, the one that sent last; never one that sent
        // between the packets of one that sent more (a second sender's last packets).
        std::optional<size_t> last;
        for (size_t i = 0; i < candidates_.size(); ++i) {
            const Candidate& c = candidates_[i];
            const bool beside = std::any_of(candidates_.begin(), candidates_.end(), [&](const Candidate& o) {
                return o.packets.size() > c.packets.size() && interleaved(o, c);
            });
            if (c.inRow && c.videoSinceRow <= 1 && c.lastArrival > lastOfVideo_ && !beside &&
                (!last || c.lastArrival > candidates_[*last].lastArrival))
                last = i;
        }
        if (last)
            takeOver(*last);
        while (!candidates_.empty())
            leaveCandidateOut(candidates_.size() - 1, false);
        if (!started_ && !held_.empty())
            startAtLowestHeld();
        releaseInTurn(true);
        jumps_.clear();
        // What was left out, told once in a line each (again only when it grew).
        const auto total = [&](Event e, uint64_t count, uint64_t& told) {
            if (count != told) {
                told = count;
                note(e, 0, 0, source_, count);
            }
        };
        total(Event::StaleTotal, stalePackets_, stalePacketsTold_);
        total(Event::OtherTypeTotal, otherTypePackets_, otherTypePacketsTold_);
        total(Event::RetransmissionTotal, retransmissions_, retransmissionsTold_);
        total(Event::RtcpTotal, rtcpPackets_, rtcpPacketsTold_);
        total(Event::OtherSourceTotal, otherSourcePackets_, otherSourcePacketsTold_);
        // The stream went on without the video, under sources that are not its own: said, so
        // that no video ends unnoticed.
        if (othersSinceVideo_ > kHeldMax && !quietTold_) {
            quietTold_ = true;
            note(Event::VideoWentQuiet, 0, 0, source_, othersSinceVideo_);
        }
    }
    if (ready_.empty())
        return std::nullopt;
    Ready r = std::move(ready_.front());
    ready_.pop_front();
    return r;
}

std::vector<VideoSource::Note> VideoSource::takeNotes()
{
    std::vector<Note> notes;
    notes.swap(notes_);
    return notes;
}

void VideoSource::clear()
{
    *this = VideoSource{};
}

} // namespace streamdemux::rtp
