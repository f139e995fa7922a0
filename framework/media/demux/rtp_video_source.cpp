/* The video packets of an RTP stream as a receiver follows them (see rtp_video_source.h). */
#include "rtp_video_source.h"

#include <algorithm>
#include <cstdlib>

namespace streamdemux::rtp {
namespace {

// The marker: the packet ends its picture.
bool endsPicture(std::span<const uint8_t> packet)
{
    return packet.size() > 1 && (packet[1] & 0x80) != 0;
}

/* Whether the packet brings payload: one without (padding alone, a header extension alone: a
 * sender's probe or keep-alive) belongs to no picture. */
bool carriesPayload(std::span<const uint8_t> packet)
{
    RTP_PACKET_HEADER h{};
    return RtpUnpack_ReadHeader(packet.data(), static_cast<uint32_t>(packet.size()), 1, &h) != RTP_HEADER_OK ||
           h.payloadLen > 0;
}

/* Whether a time stamp is the latest's or lies behind it by at most span. */
bool stampWithin(uint32_t stamp, uint32_t latest, uint32_t span)
{
    const auto diff = static_cast<int32_t>(latest - stamp);
    return diff >= 0 && static_cast<uint32_t>(diff) <= span;
}

/* Whether a packet lies too far from the number expected to belong to its numbering: more than
 * kLateMax behind it or kDropoutMax ahead. */
bool farFrom(uint16_t expected, uint16_t seq)
{
    const auto forward = static_cast<uint16_t>(seq - expected);
    return forward >= 0x8000 ? static_cast<uint16_t>(0x10000 - forward) > VideoSource::kLateMax
                             : forward > VideoSource::kDropoutMax;
}

/* Whether two packets of a jump lie close enough to be one run (a few places apart, perhaps
 * swapped). */
bool closeTo(uint16_t a, uint16_t b)
{
    const auto apart = static_cast<int16_t>(a - b);
    return apart != 0 && apart >= -static_cast<int16_t>(VideoSource::kHeldMax) &&
           apart <= static_cast<int16_t>(VideoSource::kHeldMax);
}

/* What tells a packet's bytes from another's of the same number and stamp (FNV-1a over its
 * length and first bytes: a copy has them all). */
uint32_t digestOf(std::span<const uint8_t> bytes)
{
    constexpr size_t kDigested = 80;
    uint32_t h = 2166136261u ^ static_cast<uint32_t>(bytes.size());
    for (const uint8_t b : bytes.first(std::min(bytes.size(), kDigested)))
        h = (h ^ b) * 16777619u;
    return h;
}

} // namespace

VideoSource::Turn VideoSource::arrive(const RTP_PACKET_HEADER& header, std::span<const uint8_t> packet)
{
    const auto seq = static_cast<uint16_t>(header.sequence);
    if (!known_) {
        known_ = true;
        source_ = header.ssrc;
        beginNumbering();
    }
    if (header.ssrc != source_)
        return arriveOfOther(header, packet);
    ++arrivals_;
    const Took took = arriveOfSource(seq, header.timeStamp, packet);
    // A packet left out (late, sent twice, stale) tells nothing of whether the source goes on.
    if (took != Took::LeftOut) {
        lastOfVideo_ = arrivals_;
        othersSinceVideo_ = 0;
        judgeCandidates();
    }
    return took == Took::Now ? Turn::Now : Turn::Taken;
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
    if (!started_ && !held_.empty() && farFrom(held_.front().seq, seq)) {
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
    if (farFrom(expected_, seq))
        return arriveFar(seq, stamp, packet);
    staleRun_ = 0;
    const uint16_t forward = ahead(seq);
    const bool behind = forward >= 0x8000;
    if (forward != 0 && (behind || std::any_of(held_.begin(), held_.end(), sameSeq))) {
        note(Event::Late, seq, source_);
        return Took::LeftOut;
    }
    if (!jumps_.empty() && ++jumpAge_ > kHeldMax)
        jumps_.clear(); // the numbering went on: what jumped did not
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

VideoSource::Took VideoSource::arriveFar(uint16_t seq, uint32_t stamp, std::span<const uint8_t> packet)
{
    if (isRepeat(seq, stamp, packet) || isSentAgain(seq, stamp)) {
        note(Event::Stale, seq, source_); // a copy of a packet taken, however many come
        return Took::LeftOut;
    }
    if (isOfPassedPicture(stamp)) {
        staleRun_ = staleRun_ != 0 && seq == staleNext_ ? staleRun_ + 1 : 1;
        staleNext_ = static_cast<uint16_t>(seq + 1);
        if (staleRun_ < kStaleRunMax) {
            note(Event::Stale, seq, source_); // (what jumped before it still may follow on)
            return Took::LeftOut;
        }
        // So long a run in a row is a sender going on under a new numbering.
        jumps_.clear();
        jumps_.push_back(Held{seq, stamp, {packet.begin(), packet.end()}});
        restart();
        return Took::Kept;
    }
    staleRun_ = 0;
    // Packets of one jump lie close together, perhaps swapped: kept aside together. One far from
    // them (a stray, a packet of the far side sent again long after) begins a jump of its own
    // beside them, and the jump before it still follows on when its next packet comes.
    if (std::any_of(jumps_.begin(), jumps_.end(), [&](const Held& h) { return h.seq == seq; })) {
        note(Event::Late, seq, source_); // sent twice
        return Took::LeftOut;
    }
    const auto near = [&](const Held& h) { return closeTo(seq, h.seq); };
    if (std::none_of(jumps_.begin(), jumps_.end(), near)) {
        if (jumps_.size() >= kJumpsMax)
            jumps_.erase(jumps_.begin(), jumps_.end() - static_cast<std::ptrdiff_t>(kJumpsMax - 1));
        jumpAge_ = 0;
        note(Event::Jump, seq, source_);
    }
    jumps_.push_back(Held{seq, stamp, {packet.begin(), packet.end()}});
    const bool followsOn = std::any_of(jumps_.begin(), jumps_.end() - 1, [&](const Held& h) {
        return static_cast<uint16_t>(h.seq + 1) == seq || static_cast<uint16_t>(seq + 1) == h.seq;
    });
    if (!followsOn)
        return Took::Kept;
    // The jump is this packet's run (each of its packets close to another): the others were strays.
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
    jumps_ = std::move(run);
    const auto lowest = std::min_element(jumps_.begin(), jumps_.end(), [&](const Held& a, const Held& b) {
        return static_cast<int16_t>(a.seq - seq) < static_cast<int16_t>(b.seq - seq);
    });
    if (clockMovedAcross(lowest->seq, lowest->stamp))
        bridge();
    else
        restart();
    return Took::Kept;
}

VideoSource::Turn VideoSource::arriveOfOther(const RTP_PACKET_HEADER& header, std::span<const uint8_t> packet)
{
    const auto seq = static_cast<uint16_t>(header.sequence);
    if (isSecondSender(header.ssrc)) {
        ++otherSourcePackets_; // (named when it was found to send beside the video)
        ++othersSinceVideo_;
        return Turn::Taken;
    }
    auto it =
        std::find_if(candidates_.begin(), candidates_.end(), [&](const Candidate& c) { return c.ssrc == header.ssrc; });
    if (it != candidates_.end() &&
        std::any_of(it->packets.begin(), it->packets.end(), [&](const Held& h) { return h.seq == seq; })) {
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
    c.packets.push_back(Held{seq, header.timeStamp, {packet.begin(), packet.end()}});
    const auto index = static_cast<size_t>(it - candidates_.begin());
    size_t kept = 0;
    bool most = true;
    for (const Candidate& o : candidates_) {
        kept += o.packets.size();
        most = most && o.packets.size() <= c.packets.size();
    }
    // Pictures of its own, following on, over a span of its clock long enough for the video to
    // have shown itself had it gone on.
    if (most && c.inRow && c.stamps >= kProbationStamps && c.span >= std::max(kProbationSpan, quietSpan()))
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

uint32_t VideoSource::quietSpan() const
{
    return kQuietSteps * (videoStep_ != 0 ? videoStep_ : kDefaultStep);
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
    if (quietest->inRow && quietest->span >= quietSpan())
        takeOver(index);
    else
        leaveCandidateOut(index, false);
}

void VideoSource::keepWithinBudget()
{
    const auto most =
        std::max_element(candidates_.begin(), candidates_.end(),
                         [](const Candidate& a, const Candidate& b) { return a.packets.size() < b.packets.size(); });
    if (most->inRow && most->span >= quietSpan()) {
        takeOver(static_cast<size_t>(most - candidates_.begin()));
        return;
    }
    // The video may yet show itself (its steps are longer than this source's clock has spanned):
    // what it kept goes, its probation goes on.
    otherSourcePackets_ += most->packets.size() - 1;
    most->packets.erase(most->packets.begin(), most->packets.end() - 1);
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

bool VideoSource::clockTook(uint16_t packets, int32_t moved) const
{
    if (!rate_.known || !stampKnown_)
        return false;
    const auto sent = static_cast<uint16_t>(expected_ - rate_.fromSeq);
    const auto ticks = static_cast<int32_t>(latestStamp_ - rate_.fromStamp);
    if (packets >= 0x8000 || sent < kHeldMax || sent >= 0x8000 || ticks <= 0 || moved <= 0 ||
        static_cast<uint32_t>(moved) > kOutageSpanMax)
        return false;
    // The ticks the packets took at the sender's rate.
    const uint64_t took = uint64_t{packets} * static_cast<uint64_t>(ticks) / sent;
    return static_cast<uint64_t>(moved) * kRateSlack >= took && static_cast<uint64_t>(moved) <= took * kRateSlack;
}

bool VideoSource::clockMovedAcross(uint16_t seq, uint32_t stamp) const
{
    return clockTook(static_cast<uint16_t>(seq - expected_), static_cast<int32_t>(stamp - latestStamp_));
}

bool VideoSource::isSentAgain(uint16_t seq, uint32_t stamp) const
{
    return clockTook(static_cast<uint16_t>(expected_ - seq), static_cast<int32_t>(latestStamp_ - stamp));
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

bool VideoSource::isRepeat(uint16_t seq, uint32_t stamp, std::span<const uint8_t> bytes) const
{
    if (history_.empty())
        return false;
    const Seen& s = history_[seq % kHistory];
    return s.valid && s.seq == seq && s.stamp == stamp && s.digest == digestOf(bytes);
}

bool VideoSource::isOfPassedPicture(uint32_t stamp) const
{
    if (held_.empty() && (!stampKnown_ || (stamp == lastStamp_ && !lastEnded_)))
        return false; // (the picture in progress, nothing of it missing, goes on across a restart)
    // The latest stamp of the numbering, held packets' (a gap's far side) too.
    uint32_t latest = stampKnown_ ? latestStamp_ : held_.front().stamp;
    for (const Held& h : held_)
        if (static_cast<int32_t>(h.stamp - latest) > 0)
            latest = h.stamp;
    return stampWithin(stamp, latest, kStaleSpan);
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

void VideoSource::takeOver(size_t index)
{
    Candidate winner = std::move(candidates_[index]);
    candidates_.erase(candidates_.begin() + static_cast<std::ptrdiff_t>(index));
    // A source that began after the video went quiet and went quiet itself before this one began
    // was the video between them (a sender restarted twice): its packets go first.
    std::vector<Candidate> between;
    for (size_t i = candidates_.size(); i-- > 0;) {
        const Candidate& c = candidates_[i];
        // (Its last packet may come swapped behind the new one's first.)
        const bool before =
            c.lastArrival < winner.firstArrival || (c.firstArrival < winner.firstArrival && winner.olderSince <= 1);
        if (c.inRow && c.videoSinceRow <= 1 && before) {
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
    videoStep_ = 0;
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
    staleRun_ = 0;
    stampKnown_ = false;
    rate_ = Rate{};
}

void VideoSource::startAtLowestHeld()
{
    started_ = true;
    expected_ = held_.empty() ? 0 : held_.front().seq;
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
    // one before it, ended or in progress.
    const bool ofPicture = carriesPayload(bytes);
    // The video's rhythm: the step between two pictures in a row.
    if (ofPicture && stampKnown_ && seq == static_cast<uint16_t>(lastSeq_ + 1) && stamp != lastStamp_) {
        const auto step = static_cast<int32_t>(stamp - lastStamp_);
        if (step > 0 && static_cast<uint32_t>(step) <= kStepMax)
            videoStep_ = std::max(videoStep_, static_cast<uint32_t>(step));
    }
    if (ofPicture || !stampKnown_) {
        lastEnded_ = !ofPicture || endsPicture(bytes);
        lastStamp_ = stamp;
    }
    if (!stampKnown_ || static_cast<int32_t>(stamp - latestStamp_) > 0)
        latestStamp_ = stamp;
    lastSeq_ = seq;
    stampKnown_ = true;
    if (history_.empty())
        history_.resize(kHistory);
    history_[seq % kHistory] = Seen{seq, true, stamp, digestOf(bytes)};
    // The sender's rate, over its last kRateWindow to twice as many packets.
    if (!rate_.known) {
        rate_ = Rate{true, seq, latestStamp_, seq, latestStamp_};
    } else if (const auto since = static_cast<uint16_t>(seq - rate_.midSeq); since >= kRateWindow && since < 0x8000) {
        rate_.fromSeq = rate_.midSeq;
        rate_.fromStamp = rate_.midStamp;
        rate_.midSeq = seq;
        rate_.midStamp = latestStamp_;
    }
}

std::optional<VideoSource::Ready> VideoSource::next(bool flushing)
{
    if (flushing) {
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
        if (otherSourcePackets_ != otherSourcePacketsTold_) {
            otherSourcePacketsTold_ = otherSourcePackets_;
            note(Event::OtherSourceTotal, 0, 0, source_, otherSourcePackets_);
        }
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
