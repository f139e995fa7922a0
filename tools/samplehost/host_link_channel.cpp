#include "host_link_channel.h"

#include <sys/random.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <utility>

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

const char* inputName(bool head)
{
    return head ? "media head" : "picture";
}

// Why a claim ends, or a stream without one is cut off, when the host finds its remote host gone:
// a line not sent, or nothing from it for kLease (killed, or held up for as long).
constexpr const char* kGone = "its remote host has gone";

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

std::optional<uint32_t> LinkChannel::drawToken(uint32_t before) const
{
    // Two words in a row that give no token have a chance of one in 2^30; a source that keeps
    // giving them is broken.
    for (int tries = 0; tries < 16; ++tries) {
        const std::optional<uint32_t> word = hooks_.randomWord();
        if (!word)
            return std::nullopt;
        const uint32_t token = *word & kLastToken;
        if (token != 0 && token != before)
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
    const uint32_t named = namedClaim(info);
    // A claim that no longer holds (given back, lapsed) or never did: its remote host would begin
    // a stream nobody asked for, holding the channel from the next one that asks.
    if (!claim_)
        return named == 0 ? Admission::Fed : Admission::NamesAGoneClaim;
    if (named == claim_->token)
        claim_->sender = sender;
    if (claim_->sender == sender)
        return Admission::Fed;
    return named == 0 ? Admission::NamesNoClaim : Admission::NamesAnotherClaim;
}

std::string LinkChannel::errorLine(uint32_t code, const std::string& cause)
{
    return "{\"event\":\"error\",\"code\":\"" + hexCode(code) + "\",\"name\":\"" + codeName(code) + "\",\"cause\":\"" +
           cause + "\"}";
}

bool LinkChannel::tellsUnnamed(Sender sender)
{
    // While nothing named the claim, the result connection is likely its holder's; an input is its
    // holder's when its connection began sending after the claim was given, the first to send one
    // that names no claim (the connections that sent before are other remote hosts').
    if (!claim_ || claim_->saying || claim_->sender || stopped_ || sender <= claim_->sendersBefore)
        return false;
    if (!claim_->told)
        claim_->told = sender;
    return claim_->told == sender;
}

int32_t LinkChannel::refuse(Admission why, bool head, Sender sender)
{
    const char* what = inputName(head);
    if (why == Admission::NamesAnotherClaim || why == Admission::NamesAGoneClaim) {
        std::fprintf(
            stderr,
            "samplehost: a %s on link channel 0 refused: %s, and the %s names a claim that is not the channel's%s\n",
            what,
            why == Admission::NamesAnotherClaim ? "another remote host holds the channel"
                                                : "no claim holds the channel",
            what, why == Admission::NamesAnotherClaim ? "" : " (given back or lapsed, or never given)");
        return static_cast<int32_t>(kBusy);
    }
    std::fprintf(stderr,
                 "samplehost: a %s on link channel 0 refused: the channel is claimed, and the %s names no claim "
                 "(a claim's holder names its token in the private data of the %s's parameter record)\n",
                 what, what, what);
    std::lock_guard sending(sendMutex_);
    bool tell = false;
    {
        std::lock_guard lock(mutex_);
        tell = tellsUnnamed(sender);
    }
    if (tell) {
        const std::string cause = std::string("link channel 0 is claimed, and this ") + what +
                                  " names no claim: the claim's holder names the token the claim's answer gave it " +
                                  (head ? "as the private data of its media head's parameter record"
                                        : "after the picture's number in the private data of its parameter record");
        (void)hooks_.send(endTypes_.empty() ? 0 : endTypes_.front(), errorLine(kUnnamed, cause));
    }
    return static_cast<int32_t>(kUnnamed);
}

uint32_t LinkChannel::notHeld(uint32_t token, const char* what) const
{
    static_assert(kLease == std::chrono::seconds(10), "the message below names the lease");
    const bool lapsed = token == lapsedToken_;
    const char* why = lapsed   ? "the claim lapsed, not renewed for 10 s"
                      : claim_ ? "the channel's claim has another token"
                               : "no claim holds";
    std::fprintf(stderr, "samplehost: link channel 0 refused the %s of a claim: %s%s\n", what, why,
                 lapsed && claim_ ? ", and the channel has been given to another remote host since" : "");
    return lapsed ? kLapsed : kBusy;
}

uint32_t LinkChannel::claim(uint32_t* token, bool saying)
{
    if (*token != 0) {
        // A renewal changes nothing a line depends on: answered at once, even while a line is
        // being sent.
        std::lock_guard lock(mutex_);
        if (!claim_ || claim_->token != *token)
            return notHeld(*token, "renewal");
        claim_->renewed = hooks_.now();
        return 0;
    }
    for (;;) {
        // Refused at once while the channel is held; the token is drawn under no lock.
        uint32_t before = 0;
        {
            std::lock_guard lock(mutex_);
            if (stopped_ || holderThere(hooks_.now()))
                return kBusy;
            before = lastToken_;
        }
        const std::optional<uint32_t> drawn = drawToken(before);
        if (!drawn) {
            std::fprintf(stderr, "samplehost: link channel 0 refused to a remote host: the kernel's random source "
                                 "gave no claim token\n");
            return kNoToken;
        }
        if (const std::optional<uint32_t> ret = give(*drawn, saying, before)) {
            if (*ret == 0)
                *token = *drawn;
            return *ret;
        }
    }
}

std::optional<uint32_t> LinkChannel::give(uint32_t token, bool saying, uint32_t before)
{
    // No line is on its way between its decision and its sending meanwhile: once the claim is
    // given, no line of what an earlier remote host left reaches the new one's result connection.
    std::lock_guard sending(sendMutex_);
    std::vector<std::string> told;
    {
        std::lock_guard lock(mutex_);
        const Clock::time_point now = hooks_.now();
        if (stopped_ || holderThere(now))
            return kBusy;
        if (lastToken_ != before)
            return std::nullopt;
        static_assert(kLease == std::chrono::seconds(10), "the message below names the lease");
        if (claim_)
            endClaim(kGone, true);
        else
            drop(stream_ == Stream::Ending ? "its end lines did not come within 10 s of its end, and another remote "
                                             "host asks for the channel"
                                           : kGone);
        lastToken_ = token;
        claim_ = Claim{token, now, saying, std::nullopt, newestSender_, std::nullopt};
        orphanPictures_ = false;
        // The inputs on their way are not fed: their remote hosts are told now, while the result
        // connection is not yet the claim's (its holder opens it once it has the answer).
        for (OnItsWay* way : onItsWay_) {
            if (way->barred)
                continue;
            way->barred = true;
            const char* what = inputName(way->head);
            std::fprintf(stderr,
                         "samplehost: a %s on link channel 0 refused: another remote host was given the channel "
                         "while the %s was on its way\n",
                         what, what);
            told.push_back(
                errorLine(kUnnamed, std::string("link channel 0 was given to another remote host while this ") + what +
                                        " was on its way: a remote host asks for the channel (host command "
                                        "104) before it streams or sends pictures"));
        }
    }
    for (const std::string& line : told)
        (void)hooks_.send(endTypes_.empty() ? 0 : endTypes_.front(), line);
    return 0;
}

uint32_t LinkChannel::release(uint32_t token)
{
    // Answered at once, even while a line is being sent (to the remote host giving back, which
    // may read no more): nothing is given, so no line can reach a new holder.
    std::lock_guard lock(mutex_);
    if (!claim_ || claim_->token != token)
        return notHeld(token, "giving back");
    endClaim("its remote host gave the channel back before its end");
    return 0;
}

void LinkChannel::endClaim(const char* why, bool lapsed)
{
    if (lapsed)
        lapsedToken_ = claim_->token;
    claim_.reset();
    orphanPictures_ = true;
    drop(why);
}

void LinkChannel::endIfLapsed(Clock::time_point now)
{
    if (claim_ && now - claim_->renewed >= kLease)
        endClaim(kGone, true);
}

void LinkChannel::tellCutOff(const char* why)
{
    std::fprintf(stderr,
                 "samplehost: the stream on link channel 0 is cut off (%s): what the device holds of it is "
                 "dropped, not analysed, and its last lines go nowhere\n",
                 why);
}

void LinkChannel::drop(const char* why)
{
    streamSender_.reset();
    if (!channelUsed_ && stream_ == Stream::None && inputs_ == 0)
        return;
    if (stream_ != Stream::None && !dropping_) {
        // A stream whose last end line is on its way has ended unless that line is not sent.
        if (lastEndOnItsWay_)
            cutBeforeLastEnd_ = why;
        else
            tellCutOff(why);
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
    const bool head = info->dataType == AI_ANALYZE_DATA_HEADER;
    const bool part = info->dataType == AI_ANALYZE_BIT_STREAM || info->dataType == AI_ANALYZE_DATA_END;
    // A media head or a picture: what a claim's holder names it in.
    const bool naming = !part;
    OnItsWay way{head};
    // Off onItsWay_ once it is fed or refused, however input() ends.
    struct Unlisting {
        LinkChannel& link;
        OnItsWay& way;
        bool listed = false;
        ~Unlisting()
        {
            if (!listed)
                return;
            std::lock_guard lock(link.mutex_);
            std::erase(link.onItsWay_, &way);
        }
    } unlisting{*this, way};
    Admission admission = Admission::Fed;
    {
        // Judged as it comes: while a claim holds, a head or picture of another remote host is
        // refused at once, not once the input being fed is done (the claim may have ended by
        // then, and it would begin a stream nobody asked for).
        std::lock_guard lock(mutex_);
        if (stopped_)
            return -1;
        newestSender_ = std::max(newestSender_, sender);
        if (naming) {
            if (head && claim_)
                endIfLapsed(hooks_.now());
            admission = admitted(*info, sender);
            if (admission == Admission::Fed && !claim_) {
                onItsWay_.push_back(&way);
                unlisting.listed = true;
            }
        }
    }
    if (admission != Admission::Fed)
        return refuse(admission, head, sender);
    std::lock_guard feeding(feedMutex_);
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
        if (head)
            endIfLapsed(lastInput_);
        // A claim given since it came: a head or picture is its holder's, or it is not fed.
        if (way.barred)
            return static_cast<int32_t>(kUnnamed);
        if (naming)
            admission = admitted(*info, sender);
        if (admission == Admission::Fed) {
            if (head && stream_ == Stream::Feeding && !dropping_)
                drop("a new stream began before its end");
            ++inputs_;
        }
    }
    if (admission != Admission::Fed)
        return refuse(admission, head, sender);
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
    bool barred = false;
    {
        // A claim given while the input waited: a head or picture is its holder's, or it is not
        // fed. Off onItsWay_ from here: a claim given from now on finds it fed.
        std::lock_guard lock(mutex_);
        barred = way.barred;
        if (unlisting.listed)
            std::erase(onItsWay_, &way);
        unlisting.listed = false;
        if (naming && !barred)
            admission = admitted(*info, sender);
        if (barred || admission != Admission::Fed)
            --inputs_;
        drops = drops_;
    }
    if (barred)
        return static_cast<int32_t>(kUnnamed);
    if (admission != Admission::Fed)
        return refuse(admission, head, sender);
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
        // The stream's last end line: its remote host may give the channel back as soon as it has
        // it, before this call is done sending it.
        lastEndOnItsWay_ = !drop && kind == Result::Kind::End && stream_ != Stream::None && endsToCome_.size() == 1 &&
                           endsToCome_.contains(type);
    }
    const bool sent = drop || hooks_.send(type, text);
    std::lock_guard lock(mutex_);
    ++linesSeen_;
    if (drop)
        ++linesDropped_;
    lastEndOnItsWay_ = false;
    const char* cutMeanwhile = std::exchange(cutBeforeLastEnd_, nullptr);
    if (!sent) {
        // The stream was cut off after all: its last end line did not go out.
        if (cutMeanwhile != nullptr)
            tellCutOff(cutMeanwhile);
        // Its remote host has gone (or another one took its result connection over): it gets
        // nothing more either way.
        if (claim_)
            endClaim(kGone);
        else
            this->drop(kGone);
    } else if (!drop && kind == Result::Kind::End && stream_ != Stream::None && endsToCome_.erase(type) != 0 &&
               endsToCome_.empty() && cutMeanwhile == nullptr) {
        // A stream has ended once its end lines are out (one dropped meanwhile stays dropping until
        // its fresh channel).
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
            endClaim(kGone, true);
        else if (!claim_ && stream_ == Stream::Feeding && !dropping_ && !holderThere(now))
            drop(kGone);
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
