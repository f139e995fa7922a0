/* Sequence-number order of an RTP stream's video packets (see rtp_video_order.h). */
#include "rtp_video_order.h"

#include <algorithm>

namespace streamdemux::rtp {

// Sorts a packet by its distance from expected_, copying its bytes only for Held and Stale.
// Restart leaves held_ and expected_ untouched, so the old numbering can still be flushed before
// startAt().
VideoOrder::Arrival VideoOrder::arrive(uint16_t seq, uint32_t ssrc, std::span<const uint8_t> packet)
{
    if (!known_) {
        ssrc_ = ssrc;
        startAt(seq);
        return Arrival::Now;
    }
    if (ssrc != ssrc_) {
        ssrc_ = ssrc;
        staleKept_ = false;
        restartFirst_.bytes.clear();
        return Arrival::Restart;
    }
    // The distance wraps at 65,536: with 65,534 expected, number 1 is 3 ahead, while 65,530 gives
    // 65,532, which means 4 behind.
    const uint16_t forward = ahead(seq);
    if (forward >= 0x8000 && static_cast<uint16_t>(0x10000 - forward) > kLateMax) {
        if (staleKept_ && seq == static_cast<uint16_t>(stale_.seq + 1)) {
            staleKept_ = false;
            restartFirst_ = std::move(stale_);
            stale_ = {};
            return Arrival::Restart;
        }
        // One stale packet is remembered at a time, so a later one that does not follow on
        // replaces it.
        staleKept_ = true;
        stale_ = Held{seq, {packet.begin(), packet.end()}};
        return Arrival::Stale;
    }
    staleKept_ = false; // a stale packet the numbering did not go on from
    if (forward == 0) {
        expected_ = static_cast<uint16_t>(seq + 1);
        return Arrival::Now;
    }
    if (forward >= 0x8000)
        return Arrival::Late;
    // Stopping at the first number not below this one finds both a repeat and the place that keeps
    // held_ sorted.
    const auto at = std::find_if(held_.begin(), held_.end(), [&](const Held& h) { return ahead(h.seq) >= forward; });
    if (at != held_.end() && at->seq == seq)
        return Arrival::Late; // a repeat of a held packet
    held_.insert(at, Held{seq, {packet.begin(), packet.end()}});
    return Arrival::Held;
}

std::span<const uint8_t> VideoOrder::next(bool flushing) const
{
    if (held_.empty())
        return {};
    const Held& first = held_.front();
    if (first.seq == expected_ || flushing || held_.size() >= kHeldMax)
        return first.bytes;
    return {};
}

void VideoOrder::taken()
{
    if (held_.empty())
        return;
    // Counting from the packet's own number steps over a lost gap: with 10 expected and 12 taken,
    // 13 comes next.
    expected_ = static_cast<uint16_t>(held_.front().seq + 1);
    held_.erase(held_.begin());
}

std::vector<uint8_t> VideoOrder::restartFirst()
{
    std::vector<uint8_t> first = std::move(restartFirst_.bytes);
    restartFirst_ = {};
    return first;
}

// Held packets must be gone by now, as their distances would be measured from the new number.
void VideoOrder::startAt(uint16_t seq)
{
    known_ = true;
    expected_ = static_cast<uint16_t>(seq + 1);
}

void VideoOrder::clear()
{
    known_ = false;
    expected_ = 0;
    ssrc_ = 0;
    held_.clear();
    staleKept_ = false;
    stale_ = {};
    restartFirst_ = {};
}

} // namespace streamdemux::rtp
