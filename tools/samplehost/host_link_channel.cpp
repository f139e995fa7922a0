#include "host_link_channel.h"

#include <cstdio>

namespace samplehost {

LinkChannel::LinkChannel(std::vector<uint32_t> endTypes, Hooks hooks, std::chrono::milliseconds drainLimit)
    : endTypes_(std::move(endTypes)), hooks_(std::move(hooks)), drainLimit_(drainLimit)
{
}

bool LinkChannel::holderThere(Clock::time_point now) const
{
    // A remote host whose lines can no longer be sent has gone (or another one took its result
    // connection over): it gets nothing more either way.
    if (linesLost_)
        return false;
    if (claim_)
        return now - claim_->renewed < kLease;
    // A remote host that asked for no claim: there while it feeds its stream, and until the end
    // lines of a stream it has ended.
    if (stream_ == Stream::None || dropping_)
        return false;
    return stream_ == Stream::Ending || inputs_ > 0 || now - lastInput_ < kLease;
}

uint32_t LinkChannel::claim(uint32_t* token)
{
    // No line is on its way between its decision and its sending meanwhile: once the claim is
    // given, no line of a stream cut off reaches the new remote host's result connection.
    std::lock_guard sending(sendMutex_);
    std::lock_guard lock(mutex_);
    const Clock::time_point now = hooks_.now();
    if (*token != 0) {
        if (!claim_ || claim_->token != *token)
            return kBusy;
        claim_->renewed = now;
        return 0;
    }
    if (holderThere(now))
        return kBusy;
    if (stream_ != Stream::None && !dropping_)
        cutOff("its remote host has gone");
    if (++lastToken_ == 0)
        ++lastToken_;
    claim_ = Claim{lastToken_, now};
    linesLost_ = false;
    *token = lastToken_;
    return 0;
}

void LinkChannel::release(uint32_t token)
{
    std::lock_guard sending(sendMutex_);
    std::lock_guard lock(mutex_);
    if (!claim_ || claim_->token != token)
        return;
    claim_.reset();
    if (stream_ != Stream::None && !dropping_)
        cutOff("its remote host gave the channel back before its end");
}

void LinkChannel::cutOff(const char* why)
{
    dropping_ = true;
    orphanParts_ = true;
    std::fprintf(stderr,
                 "samplehost: the stream on link channel 0 is cut off (%s): it is ended before the next input, "
                 "its last lines go nowhere\n",
                 why);
}

void LinkChannel::markEnded(bool held)
{
    chainHeld_ = chainHeld_ || held;
    stream_ = Stream::None;
    dropping_ = false;
    endsToCome_.clear();
    changed_.notify_all();
}

int32_t LinkChannel::input(AI_INPUT_DATA_INFO* info)
{
    std::lock_guard feeding(feedMutex_);
    const bool head = info->dataType == AI_ANALYZE_DATA_HEADER;
    const bool part = info->dataType == AI_ANALYZE_BIT_STREAM || info->dataType == AI_ANALYZE_DATA_END;
    {
        std::lock_guard lock(mutex_);
        lastInput_ = hooks_.now();
        // What still comes of a stream that was cut off belongs to no stream: a stream begins
        // with its media head.
        if (part && orphanParts_)
            return 0;
        // A claim that lapsed is not the claim of a stream that begins now.
        if (head && claim_ && lastInput_ - claim_->renewed >= kLease)
            claim_.reset();
        ++inputs_;
    }
    settleStreamBefore(head);
    const int32_t ret = head ? freshChannelBefore() : 0;
    if (ret != 0) {
        std::lock_guard lock(mutex_);
        --inputs_;
        return ret;
    }
    return fed(info, head, hooks_.feed(info));
}

int32_t LinkChannel::freshChannelBefore()
{
    {
        std::lock_guard lock(mutex_);
        if (!hooks_.freshChannel || !channelUsed_ || chainHeld_)
            return 0;
    }
    if (const std::string failure = hooks_.freshChannel(); !failure.empty()) {
        std::fprintf(stderr, "samplehost: no channel for the next stream on link channel 0: %s\n", failure.c_str());
        return -1;
    }
    std::lock_guard lock(mutex_);
    channelUsed_ = false;
    return 0;
}

int32_t LinkChannel::fed(AI_INPUT_DATA_INFO* info, bool head, int32_t ret)
{
    std::lock_guard lock(mutex_);
    --inputs_;
    lastInput_ = hooks_.now();
    if (ret == 0 && head) {
        channelUsed_ = true;
        endsToCome_ = {endTypes_.begin(), endTypes_.end()};
        stream_ = endsToCome_.empty() ? Stream::None : Stream::Feeding;
        orphanParts_ = false;
        linesLost_ = false;
    } else if (ret == 0 && info->dataType == AI_ANALYZE_DATA_END && stream_ == Stream::Feeding) {
        stream_ = Stream::Ending;
    }
    return ret;
}

void LinkChannel::settleStreamBefore(bool head)
{
    std::unique_lock lock(mutex_);
    if (stream_ == Stream::None)
        return;
    if (!dropping_) {
        if (!head)
            return; // the stream in progress goes on
        // A stream that has ended keeps its end lines, which come before the next one's lines.
        if (stream_ == Stream::Feeding)
            cutOff("a new stream began before its end");
    }
    if (stream_ == Stream::Feeding) {
        lock.unlock();
        AI_INPUT_DATA_PACKET packet{};
        AI_INPUT_DATA_INFO end{};
        end.dataType = AI_ANALYZE_DATA_END;
        end.pDataPacket = &packet;
        const int32_t ret = hooks_.feed(&end);
        lock.lock();
        if (ret != 0) {
            std::fprintf(stderr,
                         "samplehost: the end of the stream cut off was refused (%s): its end lines do not come\n",
                         codeText(static_cast<uint32_t>(ret)).c_str());
            markEnded(true);
            return;
        }
        if (stream_ == Stream::Feeding)
            stream_ = Stream::Ending;
    }
    // Its end lines, as long as its lines keep coming.
    uint64_t seen = linesSeen_;
    while (stream_ != Stream::None) {
        if (!changed_.wait_for(lock, drainLimit_, [&] { return stream_ == Stream::None || linesSeen_ != seen; })) {
            std::fprintf(stderr,
                         "samplehost: the end lines of the stream before did not come within %lld ms: the next "
                         "input is fed without them\n",
                         static_cast<long long>(drainLimit_.count()));
            markEnded(true);
            return;
        }
        seen = linesSeen_;
    }
}

void LinkChannel::line(uint32_t type, Result::Kind kind, const std::string& text)
{
    std::lock_guard sending(sendMutex_);
    bool drop = false;
    {
        std::lock_guard lock(mutex_);
        drop = dropping_;
    }
    const bool sent = drop || hooks_.send(type, text);
    // A stream has ended once its end lines are out (or dropped).
    std::lock_guard lock(mutex_);
    if (!sent)
        linesLost_ = true;
    ++linesSeen_;
    if (kind == Result::Kind::End && stream_ != Stream::None && endsToCome_.erase(type) != 0 && endsToCome_.empty())
        markEnded();
    changed_.notify_all();
}

} // namespace samplehost
