// Link channel 0 of remote mode: which remote host may stream on it, the stream in progress,
// and where its result lines go.
//
// The link serves one stream at a time, and the connect plugin sends a channel's results to the
// result connection opened last, so a remote host asks for the channel before it opens its
// connections (host command 104 on channel 0, token 0): it gets a claim, renews it with the same
// command and its token while it streams, and gives it back with host command 105. While a
// claim holds, or a remote host that asked for none is streaming, another remote host that asks
// is refused. A claim lapses when it is not renewed for kLease, and so does everything once a
// line cannot be sent (the remote host has gone).
//
// A stream cut off (its remote host gone, or a new media head before its end) is ended here
// before anything else is fed: its end goes in, and its last lines, the frames still in the
// decoder among them, go nowhere until its end lines have come. The next stream then starts
// afresh, its lines numbered from 1 (and, with the freshChannel hook, on a channel of its own).
#pragma once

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
    // has sent nothing and been sent nothing for this long is taken to be left.
    static constexpr std::chrono::seconds kLease{10};
    // The answer to a remote host that asks while another one streams, or renews a claim that
    // is no longer its own.
    static constexpr uint32_t kBusy = AI_API_ERR_NO_CHAN;

    struct Hooks {
        // Into the processing channel, offered again while it is full: 0 or the code.
        std::function<int32_t(AI_INPUT_DATA_INFO*)> feed;
        // A result line to the remote host: false when it could not be sent.
        std::function<bool(uint32_t type, const std::string& line)> send;
        // When set: a fresh processing channel for each stream after the first, one whose plugins
        // have seen nothing of the streams before. Empty, or what went wrong.
        std::function<std::string()> freshChannel;
        std::function<Clock::time_point()> now = [] { return Clock::now(); };
    };

    // endTypes: the analysis types whose end line a stream gets. drainLimit: how long a stream
    // that is cut off may go without a line before its end is no longer waited for.
    LinkChannel(std::vector<uint32_t> endTypes, Hooks hooks, std::chrono::milliseconds drainLimit);

    // A remote host asks for the channel (*token 0) or renews its claim (*token its token):
    // 0, with the claim's token in *token, or kBusy.
    uint32_t claim(uint32_t* token);
    // Gives the claim back; a stream of it that has not ended is cut off.
    void release(uint32_t token);
    // One input of the link: a stream's media head, part or end, or a picture. 0 or the code.
    int32_t input(AI_INPUT_DATA_INFO* info);
    // A result line of the service.
    void line(uint32_t type, Result::Kind kind, const std::string& text);
    // The end lines each stream gets.
    uint32_t endLines() const { return static_cast<uint32_t>(endTypes_.size()); }

private:
    enum class Stream { None, Feeding, Ending };
    struct Claim {
        uint32_t token;
        Clock::time_point renewed;
    };

    // Whether the remote host of the claim or of the stream in progress is still there (under
    // mutex_).
    bool holderThere(Clock::time_point now) const;
    // Cuts off the stream in progress: its last lines go nowhere, what still comes of it is not
    // fed (under mutex_).
    void cutOff(const char* why);
    // Ends a stream that was cut off, or waits for the end lines of one that ended, before the
    // input that comes next (the media head of another stream: head).
    void settleStreamBefore(bool head);
    // No stream in progress any more (under mutex_); held: its end did not come back, and its
    // chain may still hold frames.
    void markEnded(bool held = false);
    // Before a media head: a fresh channel when a stream went through this one. 0 or -1.
    int32_t freshChannelBefore();
    // Notes what an input fed (ret: what feeding it gave) did to the stream; ret.
    int32_t fed(AI_INPUT_DATA_INFO* info, bool head, int32_t ret);

    const std::vector<uint32_t> endTypes_;
    const Hooks hooks_;
    const std::chrono::milliseconds drainLimit_;

    std::mutex feedMutex_; // one input at a time: a stream's parts stay in order
    std::mutex sendMutex_; // a line's way (sent or dropped) and its sending are one step
    std::mutex mutex_;
    std::condition_variable changed_;
    std::optional<Claim> claim_;
    uint32_t lastToken_ = 0;
    Stream stream_ = Stream::None;
    std::set<uint32_t> endsToCome_;
    bool dropping_ = false;    // the stream in progress was cut off: its lines go nowhere
    bool orphanParts_ = false; // a stream was cut off since the last media head: its parts are not fed
    bool linesLost_ = false;   // a line could not be sent since the last claim or stream began
    bool channelUsed_ = false; // a stream went through the processing channel
    bool chainHeld_ = false;   // a stream's end did not come back: the channel is kept as it is
    int inputs_ = 0;           // inputs being fed
    uint64_t linesSeen_ = 0;
    Clock::time_point lastInput_{};
};

} // namespace samplehost
