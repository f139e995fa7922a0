#include "host_link_channel.h"

#include <sys/random.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "host_codes.h"

namespace samplehost {
namespace {

// The claim an input names, 0 for none: the private data of a media head's parameter record is
// the token; a picture's is its number and then the token.
uint32_t namedClaim(const AI_INPUT_DATA_INFO& info)
{
    const AI_INPUT_DATA_PARAM* param = info.pParam;
    uint32_t named = 0;
    const size_t at = info.dataType == AI_ANALYZE_DATA_HEADER ? 0 : sizeof(uint32_t);
    if (param != nullptr && param->privDataLen == at + sizeof named)
        std::memcpy(&named, param->privData + at, sizeof named);
    return named;
}

} // namespace

LinkChannel::LinkChannel(std::vector<uint32_t> endTypes, Hooks hooks, std::chrono::milliseconds drainLimit)
    : endTypes_(std::move(endTypes)), hooks_(std::move(hooks)), drainLimit_(drainLimit)
{
}

std::optional<uint32_t> LinkChannel::kernelRandomWord()
{
    uint32_t word = 0;
    for (;;) {
        const ssize_t got = ::getrandom(&word, sizeof word, 0);
        if (got == static_cast<ssize_t>(sizeof word))
            return word;
        if (got < 0 && errno != EINTR)
            return std::nullopt;
    }
}

std::optional<uint32_t> LinkChannel::drawToken()
{
    // Two words in a row that give no token have a chance of one in 2^30; a source that keeps
    // giving them is broken.
    for (int tries = 0; tries < 16; ++tries) {
        const std::optional<uint32_t> word = hooks_.randomWord();
        if (!word)
            return std::nullopt;
        const uint32_t token = *word & kLastToken;
        if (token != 0 && token != lastToken_)
            return token;
    }
    return std::nullopt;
}

bool LinkChannel::holderThere(Clock::time_point now) const
{
    if (claim_)
        return now - claim_->renewed < kLease;
    // A remote host that asked for no claim: there while it feeds its stream, and for kLease
    // after it ended its stream while the end lines are still to come.
    if (stream_ == Stream::None || dropping_)
        return false;
    if (stream_ == Stream::Ending)
        return now - endFed_ < kLease;
    return inputs_ > 0 || now - lastInput_ < kLease;
}

LinkChannel::Admission LinkChannel::admitted(const AI_INPUT_DATA_INFO& info, Sender sender)
{
    if (!claim_)
        return Admission::Fed;
    const uint32_t named = namedClaim(info);
    if (named == claim_->token)
        claim_->sender = sender;
    if (claim_->sender == sender)
        return Admission::Fed;
    return named == 0 ? Admission::NamesNoClaim : Admission::NamesAnotherClaim;
}

int32_t LinkChannel::refuse(Admission why, bool head)
{
    const char* what = head ? "media head" : "picture";
    if (why == Admission::NamesAnotherClaim) {
        std::fprintf(stderr,
                     "samplehost: a %s on link channel 0 refused: another remote host holds the channel, and the "
                     "%s names a claim that is not the channel's\n",
                     what, what);
        return static_cast<int32_t>(kBusy);
    }
    std::fprintf(stderr,
                 "samplehost: a %s on link channel 0 refused: the channel is claimed, and the %s names no claim "
                 "(a claim's holder names its token in the private data of the %s's parameter record)\n",
                 what, what, what);
    std::lock_guard sending(sendMutex_);
    bool tell = false;
    {
        // A remote host that asked without saying what it sends may not know that it must name
        // its claim, and while nothing named the claim the result connection is likely its own.
        std::lock_guard lock(mutex_);
        tell = claim_ && !claim_->saying && !claim_->sender && !stopped_;
    }
    if (tell) {
        const std::string line = std::string("{\"event\":\"error\",\"code\":\"") + hexCode(kUnnamed) +
                                 "\",\"name\":\"" + codeName(kUnnamed) +
                                 "\",\"cause\":\"link channel 0 is claimed, and this " + what +
                                 " names no claim: the claim's holder names the token the claim's answer gave it " +
                                 (head ? "as the private data of its media head's parameter record"
                                       : "after the picture's number in the private data of its parameter record") +
                                 "\"}";
        (void)hooks_.send(endTypes_.empty() ? 0 : endTypes_.front(), line);
    }
    return static_cast<int32_t>(kUnnamed);
}

uint32_t LinkChannel::claim(uint32_t* token, bool saying)
{
    // No line is on its way between its decision and its sending meanwhile: once the claim is
    // given, no line of what an earlier remote host left reaches the new one's result connection.
    std::lock_guard sending(sendMutex_);
    std::lock_guard lock(mutex_);
    const Clock::time_point now = hooks_.now();
    if (*token != 0) {
        if (!claim_ || claim_->token != *token)
            return kBusy;
        claim_->renewed = now;
        return 0;
    }
    if (stopped_ || holderThere(now))
        return kBusy;
    const std::optional<uint32_t> drawn = drawToken();
    if (!drawn) {
        std::fprintf(stderr, "samplehost: link channel 0 refused to a remote host: the kernel's random source gave "
                             "no claim token\n");
        return kBusy;
    }
    static_assert(kLease == std::chrono::seconds(10), "the message below names the lease");
    drop(stream_ == Stream::Ending ? "its end lines did not come within 10 s of its end, and another remote host "
                                     "asks for the channel"
                                   : "its remote host has gone");
    lastToken_ = *drawn;
    claim_ = Claim{lastToken_, now, saying, std::nullopt};
    orphanPictures_ = false;
    *token = lastToken_;
    return 0;
}

void LinkChannel::release(uint32_t token)
{
    std::lock_guard sending(sendMutex_);
    std::lock_guard lock(mutex_);
    if (!claim_ || claim_->token != token)
        return;
    endClaim("its remote host gave the channel back before its end");
}

void LinkChannel::endClaim(const char* why)
{
    claim_.reset();
    orphanPictures_ = true;
    drop(why);
}

void LinkChannel::drop(const char* why)
{
    streamSender_.reset();
    if (!channelUsed_ && stream_ == Stream::None && inputs_ == 0)
        return;
    if (stream_ != Stream::None && !dropping_) {
        std::fprintf(stderr,
                     "samplehost: the stream on link channel 0 is cut off (%s): what the device holds of it is "
                     "dropped, not analysed, and its last lines go nowhere\n",
                     why);
    }
    dropping_ = true;
    freshDue_ = true;
    ++drops_;
    changed_.notify_all();
}

void LinkChannel::markEnded(bool held)
{
    chainHeld_ = chainHeld_ || held;
    stream_ = Stream::None;
    dropping_ = false;
    endsToCome_.clear();
    changed_.notify_all();
}

int32_t LinkChannel::input(AI_INPUT_DATA_INFO* info, Sender sender)
{
    std::lock_guard feeding(feedMutex_);
    const bool head = info->dataType == AI_ANALYZE_DATA_HEADER;
    const bool part = info->dataType == AI_ANALYZE_BIT_STREAM || info->dataType == AI_ANALYZE_DATA_END;
    // A media head or a picture: what a claim's holder names it in.
    const bool naming = !part;
    Admission admission = Admission::Fed;
    {
        std::lock_guard lock(mutex_);
        if (stopped_)
            return -1;
        lastInput_ = hooks_.now();
        // What still comes from a remote host that has gone is not fed: a stream's parts come
        // from the sender of its media head, and not after it was cut off; the pictures after a
        // claim ended wait for the next claim.
        if ((part && streamSender_ != sender) || (!head && !part && orphanPictures_))
            return 0;
        // A claim that lapsed is not the claim of a stream that begins now.
        if (head && claim_ && lastInput_ - claim_->renewed >= kLease)
            claim_.reset();
        if (naming)
            admission = admitted(*info, sender);
        if (admission == Admission::Fed) {
            if (head && stream_ == Stream::Feeding && !dropping_)
                drop("a new stream began before its end");
            ++inputs_;
        }
    }
    if (admission != Admission::Fed)
        return refuse(admission, head);
    if (head)
        awaitEndLines();
    if (head && hooks_.freshEachStream) {
        std::lock_guard lock(mutex_);
        freshDue_ = freshDue_ || channelUsed_;
    }
    if (freshChannelIfDue() != 0) {
        std::lock_guard lock(mutex_);
        --inputs_;
        return -1;
    }
    uint64_t drops = 0;
    {
        // A claim given while the input waited: a head or picture is its holder's, or it is not
        // fed.
        std::lock_guard lock(mutex_);
        if (naming)
            admission = admitted(*info, sender);
        if (admission != Admission::Fed)
            --inputs_;
        drops = drops_;
    }
    if (admission != Admission::Fed)
        return refuse(admission, head);
    return fed(info, sender, head, hooks_.feed(info, [this, drops] { return drops_ != drops; }), drops);
}

void LinkChannel::closeIfDue()
{
    {
        std::lock_guard lock(mutex_);
        // A channel whose chain holds a frame is kept: closing it would wait for that frame.
        if (!freshDue_ || channelClosed_ || chainHeld_)
            return;
    }
    hooks_.closeChannel();
    std::lock_guard lock(mutex_);
    channelClosed_ = true;
    // The last lines of the channel came while it closed.
    if (const uint64_t dropped = linesDropped_ - linesReported_; dropped != 0)
        std::fprintf(stderr, "samplehost: %llu lines of link channel 0 went nowhere: their stream was cut off\n",
                     static_cast<unsigned long long>(dropped));
    linesReported_ = linesDropped_;
}

int32_t LinkChannel::freshChannelIfDue()
{
    std::lock_guard closing(closeMutex_);
    {
        std::lock_guard lock(mutex_);
        if (!freshDue_ || stopped_)
            return 0;
        if (chainHeld_) {
            freshDue_ = false;
            markEnded();
            return 0;
        }
    }
    closeIfDue();
    const std::string failure = hooks_.openChannel();
    std::lock_guard lock(mutex_);
    if (!failure.empty()) {
        std::fprintf(stderr, "samplehost: no fresh channel for link channel 0: %s\n", failure.c_str());
        freshFailed_ = true;
        return -1;
    }
    freshFailed_ = false;
    freshDue_ = false;
    channelClosed_ = false;
    channelUsed_ = false;
    markEnded();
    return 0;
}

int32_t LinkChannel::fed(AI_INPUT_DATA_INFO* info, Sender sender, bool head, int32_t ret, uint64_t drops)
{
    std::lock_guard lock(mutex_);
    --inputs_;
    lastInput_ = hooks_.now();
    // Its remote host went while it was fed: it goes with what the processing channel holds.
    if (drops_ != drops)
        return 0;
    if (ret != 0)
        return ret;
    channelUsed_ = true;
    if (head) {
        endsToCome_ = {endTypes_.begin(), endTypes_.end()};
        stream_ = endsToCome_.empty() ? Stream::None : Stream::Feeding;
        streamSender_ = sender;
        orphanPictures_ = false;
    } else if (info->dataType == AI_ANALYZE_DATA_END && stream_ == Stream::Feeding) {
        stream_ = Stream::Ending;
        endFed_ = lastInput_;
    }
    return 0;
}

void LinkChannel::awaitEndLines()
{
    std::unique_lock lock(mutex_);
    uint64_t seen = linesSeen_;
    while (stream_ == Stream::Ending && !dropping_) {
        if (!changed_.wait_for(lock, drainLimit_,
                               [&] { return stream_ != Stream::Ending || dropping_ || linesSeen_ != seen; })) {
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
        drop = dropping_ || stopped_;
    }
    const bool sent = drop || hooks_.send(type, text);
    std::lock_guard lock(mutex_);
    ++linesSeen_;
    if (drop)
        ++linesDropped_;
    if (!sent) {
        // Its remote host has gone (or another one took its result connection over): it gets
        // nothing more either way.
        if (claim_)
            endClaim("its remote host has gone");
        else
            this->drop("its remote host has gone");
    } else if (!drop && kind == Result::Kind::End && stream_ != Stream::None && endsToCome_.erase(type) != 0 &&
               endsToCome_.empty()) {
        // A stream has ended once its end lines are out.
        markEnded();
    }
    changed_.notify_all();
}

void LinkChannel::tend()
{
    {
        std::lock_guard lock(mutex_);
        if (stopped_)
            return;
        const Clock::time_point now = hooks_.now();
        if (claim_ && now - claim_->renewed >= kLease)
            endClaim("its remote host has gone");
        else if (!claim_ && stream_ == Stream::Feeding && !dropping_ && !holderThere(now))
            drop("its remote host has gone");
        if (!freshDue_ || freshFailed_)
            return;
    }
    // What the channel holds is dropped now, even while an input call is still in the service;
    // the fresh channel comes at once unless an input is being fed, which then opens it.
    {
        std::lock_guard closing(closeMutex_);
        closeIfDue();
    }
    std::unique_lock feeding(feedMutex_, std::try_to_lock);
    if (feeding.owns_lock())
        (void)freshChannelIfDue();
}

void LinkChannel::stop()
{
    {
        std::lock_guard lock(mutex_);
        stopped_ = true;
        drop("the host is stopping");
    }
    std::lock_guard closing(closeMutex_);
    {
        // What the channel holds goes with it, and no fresh one follows.
        std::lock_guard lock(mutex_);
        freshDue_ = true;
    }
    closeIfDue();
}

} // namespace samplehost
