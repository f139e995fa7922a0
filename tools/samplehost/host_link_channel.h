// Link channel 0 of remote mode: which remote host may stream on it, the stream in progress,
// and where its result lines go.
//
// The link serves one stream at a time, and the connect plugin sends a channel's results to the
// result connection opened last, so a remote host asks for the channel before it opens its
// connections (host command 104 on channel 0, token 0): it gets a claim, renews it with the same
// command and its token while it streams, and gives it back with host command 105. A claim's
// token is drawn from the kernel's random source (never 0, never the token before it), so that
// only the connection it was given to can name it: renew it, give it back or feed under it.
// While a claim holds, or a remote host that asked for none is streaming, another remote host
// that asks is refused at once; a stream without a claim that its remote host has ended holds
// the channel for kLease after its end at most, and its lines that come later go nowhere
// (counted). A claim lapses when it is not renewed for kLease, and at once when a line cannot
// be sent (its remote host has gone). Asking, renewing and giving back are answered at once,
// even while a line is being sent (only a claim given waits for that); a renewal or a giving
// back that names a claim that no longer holds is refused, with kLapsed when it lapsed.
//
// Inputs are told apart by their sender, the data connection they came on: the connect plugin
// reads each connection on a thread of its own, and the inputs of different connections reach
// the link in any order (a remote host that has closed its connections may still have inputs on
// their way). A stream's parts and end are fed only when they come from the sender of its media
// head. While a claim holds, a media head or a picture is fed only when it names the claim (its
// parameter record's private data: a head's is the token, a picture's its number and then the
// token) or comes from the sender of a head or picture that did: what a remote host without the
// claim still sends never reaches the claim's channel, nor its lines the claim's result
// connection. Such a head or picture is refused as it comes, before it waits for the input being
// fed: it holds nothing, even when the claim ends meanwhile. One that names no claim at all is
// refused with kUnnamed, and one that names another claim with kBusy. While no claim holds, one
// that names a claim (given back, lapsed, or never given) is refused with kBusy as well: its
// remote host takes itself for a claim's holder, and its stream would hold the channel from the
// next remote host that asks. A media head or a picture that names no claim, came while no claim
// held and is still on its way (waiting for the input being fed, for the
// end lines of the stream before, for a fresh channel) when a claim is given is not fed, and its
// remote host is told why on the result connection before the claim's answer goes out, while the
// result connection is still not the claim's. A remote host that asked without saying what it
// sends may not know that it must name its claim: while nothing has named its claim yet, a head
// or picture of its own refused for naming none gets an error line saying why on the result
// connection. Its own: of the first connection that began sending after the claim was given and
// sent such a head or picture (a remote host that says what it sends names its claim, and
// another's line would only mislead it).
//
// What the processing channel holds for a remote host that has gone is dropped, not analysed:
// once a claim ends (given back, lapsed, a line not sent), or a stream is cut off (its remote
// host gone, a new media head before its end, the host stopping), the input being fed gives up,
// what still comes of the stream is not fed, its lines go nowhere, and the processing channel is
// closed with all it holds (by tend() at once, even while an input call is still in the
// service, by the next input at the latest) and a fresh one opened before the next input. A
// stream whose end lines all went out has ended, and is not cut off, even when its remote host
// gives the channel back (or goes) while the last of them is still being sent. So
// each remote host starts on a fresh channel, its lines numbered from 1; with freshEachStream,
// so does each stream after the first.
//
// Lock order: feedMutex_, closeMutex_, sendMutex_, mutex_. The hooks that feed, close or open
// the processing channel run under feedMutex_ or closeMutex_ only: the service's result
// threads reach line() meanwhile. The kernel's random source is read under none of them, and a
// line is sent under sendMutex_ only.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "ai_api.h"
#include "host_results.h"

namespace samplehost {

class LinkChannel {
public:
    using Clock = std::chrono::steady_clock;

    // A claim not renewed for this long has lapsed; a stream without a claim whose remote host
    // has sent nothing and been sent nothing for this long is taken to be left, and one whose
    // remote host ended it this long ago gives the channel to a remote host that asks.
    static constexpr std::chrono::seconds kLease{10};
    // The answer to a remote host that asks while another one streams, or renews or gives back
    // a claim that is not its own (any more), and to a media head or picture that names another
    // claim.
    static constexpr uint32_t kBusy = AI_API_ERR_NO_CHAN;
    // The answer to a media head or picture that names no claim while one holds.
    static constexpr uint32_t kUnnamed = AI_API_ERR_PARAM;
    // The answer to a remote host that renews or gives back its claim after it lapsed.
    static constexpr uint32_t kLapsed = AI_ERR_MODULE_API | AI_ERR_VCA_HOST_CMD_TIME_OUT;
    // The answer to a remote host that asks when the kernel's random source gives no token.
    static constexpr uint32_t kNoToken = AI_ERR_MODULE_API | AI_ERR_NOT_OPEN;
    // Claim tokens lie from 1 to this.
    static constexpr uint32_t kLastToken = 0x7FFFFFFFu;
    // The data connection an input came on, numbered in the order the connections first send.
    using Sender = uint64_t;

    // A word from the kernel's random source (getrandom), nothing when it gives none.
    static std::optional<uint32_t> kernelRandomWord();

    struct Hooks {
        // Into the processing channel, offered again while it is full, until cutOff() says that
        // the remote host it came from has gone: 0 or the code.
        std::function<int32_t(AI_INPUT_DATA_INFO*, const std::function<bool()>& cutOff)> feed;
        // A result line to the remote host: false when it could not be sent.
        std::function<bool(uint32_t type, const std::string& line)> send;
        // The processing channel goes with all it still holds, nothing of which is analysed any
        // more; an input call still in the service returns meanwhile.
        std::function<void()> closeChannel;
        // A fresh processing channel in place of the one closed: its plugins have seen nothing
        // of the streams before and its lines are numbered from 1. Empty, or what went wrong.
        std::function<std::string()> openChannel;
        // Each stream after the first gets a fresh channel too (plugins that keep what they
        // learnt of a stream).
        bool freshEachStream = false;
        std::function<Clock::time_point()> now = [] { return Clock::now(); };
        // Where claim tokens come from.
        std::function<std::optional<uint32_t>()> randomWord = kernelRandomWord;
    };

    // endTypes: the analysis types whose end line a stream gets. drainLimit: how long the end
    // lines of a stream that its remote host ended are waited for while no line comes, before
    // the next stream.
    LinkChannel(std::vector<uint32_t> endTypes, Hooks hooks, std::chrono::milliseconds drainLimit);

    // A remote host asks for the channel (*token 0; saying: it said what it sends, as a remote
    // host that names its claim does) or renews its claim (*token its token): 0, with the
    // claim's token in *token; kBusy, kLapsed (a renewal), or kNoToken.
    uint32_t claim(uint32_t* token, bool saying = true);
    // Gives the claim back; what the processing channel still holds for it is dropped. 0, or
    // kBusy or kLapsed when the token names no claim that holds (nothing is given back).
    uint32_t release(uint32_t token);
    // One input of the link from sender: a stream's media head, part or end, or a picture. 0 or
    // the code (kUnnamed or kBusy for a media head or a picture refused while another remote host
    // holds the claim, or given it while the input was on its way; kBusy for one naming a claim
    // while none holds).
    int32_t input(AI_INPUT_DATA_INFO* info, Sender sender);
    // A result line of the service.
    void line(uint32_t type, Result::Kind kind, const std::string& text);
    // Now and then while the host serves: a claim that lapsed, or a stream without a claim whose
    // remote host has gone, ends here, and what the processing channel holds for it is dropped
    // at once unless an input is being fed (which then gives up and drops it).
    void tend();
    // The host stops: the input being fed gives up, nothing more is fed and no line is sent,
    // and the processing channel is closed with all it holds (unless its chain is held).
    void stop();
    // The end lines each stream gets.
    uint32_t endLines() const { return static_cast<uint32_t>(endTypes_.size()); }
    // Lines of the service that went nowhere: of a stream cut off, or of a processing channel
    // being dropped.
    uint64_t linesDropped() const { return linesDropped_; }

private:
    enum class Stream { None, Feeding, Ending };
    struct Claim {
        uint32_t token;
        Clock::time_point renewed;
        bool saying;                  // its remote host said what it sends when it asked
        std::optional<Sender> sender; // of the media head or picture that named it
        Sender sendersBefore;         // the newest sender when it was given
        std::optional<Sender> told;   // the connection told that its input names no claim
    };
    // What becomes of a media head or a picture: fed, or refused for naming no claim while one
    // holds, for naming another claim than the one that holds, or for naming a claim while none
    // holds.
    enum class Admission { Fed, NamesNoClaim, NamesAnotherClaim, NamesAGoneClaim };
    // A media head or a picture naming no claim that came while no claim held, from its coming
    // until it is fed or refused (on onItsWay_ meanwhile).
    struct OnItsWay {
        bool head;
        bool barred = false; // a claim was given meanwhile: it is not fed, and its host was told
    };

    // Whether the remote host of the claim or of the stream in progress is still there (under
    // mutex_).
    bool holderThere(Clock::time_point now) const;
    // Whether a media head or a picture from sender may be fed: no claim holds and it names none,
    // or it names the claim, or a head or picture of its sender did; one that names the claim
    // binds the claim to its sender (under mutex_).
    Admission admitted(const AI_INPUT_DATA_INFO& info, Sender sender);
    // Refuses a media head or a picture of sender that was not admitted: says why on standard
    // error and, to a remote host that may not know that it must name its claim, on the result
    // connection too (tellsUnnamed). Takes sendMutex_ and mutex_ for one naming no claim.
    // kUnnamed or kBusy.
    int32_t refuse(Admission why, bool head, Sender sender);
    // Whether a media head or a picture of sender that names no claim is told why: its remote
    // host asked without saying what it sends, nothing named the claim yet, and sender is the
    // first connection that began sending after the claim was given and sent such an input (under
    // mutex_).
    bool tellsUnnamed(Sender sender);
    // An error line for the result connection: the code a refused input got, and why.
    static std::string errorLine(uint32_t code, const std::string& cause);
    // The answer to the renewal or the giving back (what) of a claim that does not hold: kLapsed when
    // the token is that of the claim that lapsed last, else kBusy; says why on standard error
    // (under mutex_).
    uint32_t notHeld(uint32_t token, const char* what) const;
    // A fresh token for a claim: not 0, not before (the one before). Nothing when the kernel
    // gives none. Under no lock: the kernel's random source may keep its caller waiting.
    std::optional<uint32_t> drawToken(uint32_t before) const;
    // Gives the claim to a remote host that asked, unless the channel was taken meanwhile
    // (kBusy) or another claim was given and ended meanwhile (nothing: token may be that one's);
    // the remote hosts of inputs on their way are told why they are not fed, before the answer.
    std::optional<uint32_t> give(uint32_t token, bool saying, uint32_t before);
    // Whatever the processing channel holds goes nowhere and is dropped before anything else
    // is fed; the stream in progress is cut off, what still comes of it is not fed (under
    // mutex_). A stream whose last end line is being sent is told cut off only if that line is
    // not sent.
    void drop(const char* why);
    // Says on standard error that the stream in progress is cut off, and why.
    static void tellCutOff(const char* why);
    // The claim ends; so does what the processing channel holds for its remote host, and the
    // pictures that still come without a claim are its own (under mutex_). lapsed: it was not
    // renewed for kLease, which a renewal or a giving back that names it is told.
    void endClaim(const char* why, bool lapsed = false);
    // A claim that lapsed ends, as tend() ends it, before a media head that begins a stream (under
    // mutex_).
    void endIfLapsed(Clock::time_point now);
    // No stream in progress any more (under mutex_); held: its end did not come back, and its
    // chain may still hold frames.
    void markEnded(bool held = false);
    // The end lines of a stream its remote host ended, before the media head of the next one,
    // as long as its lines keep coming.
    void awaitEndLines();
    // Closes the processing channel when a fresh one is due and it is still open (under
    // closeMutex_).
    void closeIfDue();
    // A fresh processing channel when one is due (under feedMutex_). 0 or -1.
    int32_t freshChannelIfDue();
    // Notes what an input fed (ret: what feeding it gave) did; ret, or 0 for an input dropped
    // because its remote host went while it was fed.
    int32_t fed(AI_INPUT_DATA_INFO* info, Sender sender, bool head, int32_t ret, uint64_t drops);

    const std::vector<uint32_t> endTypes_;
    const Hooks hooks_;
    const std::chrono::milliseconds drainLimit_;

    std::mutex feedMutex_;  // one input at a time: a stream's parts stay in order
    std::mutex closeMutex_; // one close or open of the processing channel at a time
    std::mutex sendMutex_;  // a line's way (sent or dropped) and its sending are one step
    std::mutex mutex_;
    std::condition_variable changed_;
    std::optional<Claim> claim_;
    uint32_t lastToken_ = 0;
    std::optional<uint32_t> lapsedToken_; // of the claim that lapsed last
    Sender newestSender_ = 0;
    std::vector<OnItsWay*> onItsWay_;
    Clock::time_point endFed_{}; // when the end of the stream in progress was fed
    std::atomic<uint64_t> linesDropped_{0};
    uint64_t linesReported_ = 0; // of linesDropped_, told on standard error
    Stream stream_ = Stream::None;
    std::set<uint32_t> endsToCome_;
    bool lastEndOnItsWay_ = false;           // the stream's last end line is being sent
    const char* cutBeforeLastEnd_ = nullptr; // why it was dropped meanwhile: told if the line is not sent
    std::atomic<uint64_t> drops_{0};         // counts drop(): an input being fed gives up when it moves
    bool dropping_ = false;                  // the processing channel's lines go nowhere until it is fresh
    bool freshDue_ = false;                  // the processing channel is replaced before the next input
    bool channelClosed_ = false;             // ... and is closed already
    bool freshFailed_ = false;               // the last replacement failed: tend() leaves it to the next input
    bool orphanPictures_ = false;            // a claim ended since the last claim or media head: pictures are not fed
    bool channelUsed_ = false;               // something was fed into the processing channel since it was fresh
    bool chainHeld_ = false;                 // a stream's end did not come back: the channel is kept as it is
    bool stopped_ = false;
    std::optional<Sender> streamSender_; // of the last media head fed; none once its stream was cut off
    int inputs_ = 0;                     // inputs being fed
    uint64_t linesSeen_ = 0;
    Clock::time_point lastInput_{};
};

} // namespace samplehost
