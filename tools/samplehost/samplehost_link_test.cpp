// Remote mode's link channel as the connect plugin's threads and the service's result threads
// drive it: one remote host streams at a time, and a stream cut off is ended before anything
// else is fed, its last lines going nowhere.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "host_link_channel.h"

using namespace samplehost;
using namespace std::chrono_literals;

namespace {

constexpr uint32_t kVideo = AI_VCA_DECODE_VIDEO;
using Kind = Result::Kind;

std::string inputName(uint32_t dataType)
{
    switch (dataType) {
    case AI_ANALYZE_DATA_HEADER:
        return "head";
    case AI_ANALYZE_DATA_END:
        return "end";
    case AI_ANALYZE_BIT_STREAM:
        return "part";
    default:
        return "picture";
    }
}

// A link channel whose feeding, sending and fresh processing channels are written down in the
// order they happen, on a clock the test sets.
struct Bench {
    Bench() : link({kVideo}, hooks(), 120s) {}

    LinkChannel::Hooks hooks()
    {
        LinkChannel::Hooks h;
        h.feed = [this](AI_INPUT_DATA_INFO* info) {
            note("fed " + inputName(info->dataType));
            if (onFeed)
                onFeed(info->dataType);
            return 0;
        };
        h.send = [this](uint32_t, const std::string& line) {
            note("sent " + line);
            return sendable;
        };
        h.freshChannel = [this] {
            note("fresh channel");
            return std::string();
        };
        h.now = [this] {
            ++clockReads;
            return now;
        };
        return h;
    }

    void note(const std::string& event)
    {
        std::lock_guard lock(mutex);
        events.push_back(event);
    }
    std::vector<std::string> written()
    {
        std::lock_guard lock(mutex);
        return events;
    }

    int32_t input(uint32_t dataType)
    {
        AI_INPUT_DATA_PACKET packet{};
        AI_INPUT_DATA_INFO info{};
        info.dataType = dataType;
        info.pDataPacket = &packet;
        return link.input(&info);
    }
    // A new claim's token, 0 when it is refused.
    uint32_t claim()
    {
        uint32_t token = 0;
        return link.claim(&token) == 0 ? token : 0;
    }
    uint32_t renew(uint32_t token) { return link.claim(&token); }

    std::mutex mutex;
    std::vector<std::string> events;
    std::function<void(uint32_t)> onFeed;
    bool sendable = true;
    LinkChannel::Clock::time_point now{};
    std::atomic<int> clockReads{0}; // the link reads the clock as an input begins
    LinkChannel link;               // last: its hooks use the members above
};

TEST(LinkChannel, AnotherRemoteHostIsRefusedWhileTheOneStreamingIsThere)
{
    struct Case {
        const char* holder;
        std::function<uint32_t(Bench&)> hold; // the holder's claim token (0: none)
        std::function<void(Bench&, uint32_t)> then;
        bool granted;
    };
    const auto stream = [](Bench& b) {
        b.input(AI_ANALYZE_DATA_HEADER);
        b.input(AI_ANALYZE_BIT_STREAM);
        return 0u;
    };
    const auto claimed = [](Bench& b) { return b.claim(); };
    const Case cases[] = {
        {"a claim renewed in time", claimed,
         [](Bench& b, uint32_t token) {
             b.now += LinkChannel::kLease - 1ms;
             ASSERT_EQ(b.renew(token), 0u);
             b.now += LinkChannel::kLease - 1ms;
         },
         false},
        {"a claim given back", claimed, [](Bench& b, uint32_t token) { b.link.release(token); }, true},
        {"a claim given back with another token", claimed, [](Bench& b, uint32_t token) { b.link.release(token + 1); },
         false},
        {"a claim not renewed for its lease", claimed, [](Bench& b, uint32_t) { b.now += LinkChannel::kLease; }, true},
        {"a claim whose lines cannot be sent", claimed,
         [](Bench& b, uint32_t) {
             b.sendable = false;
             b.link.line(kVideo, Kind::Frame, "{}");
         },
         true},
        {"a stream without a claim, fed a moment ago", stream,
         [](Bench& b, uint32_t) { b.now += LinkChannel::kLease - 1ms; }, false},
        {"a stream without a claim, fed nothing for the lease", stream,
         [](Bench& b, uint32_t) { b.now += LinkChannel::kLease; }, true},
        {"a stream without a claim, ended, its end line to come", stream,
         [](Bench& b, uint32_t) {
             b.input(AI_ANALYZE_DATA_END);
             b.now += 10 * LinkChannel::kLease;
         },
         false},
        {"a stream without a claim whose end line came", stream,
         [](Bench& b, uint32_t) {
             b.input(AI_ANALYZE_DATA_END);
             b.link.line(kVideo, Kind::End, "{end}");
         },
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.holder);
        Bench b;
        const uint32_t token = c.hold(b);
        c.then(b, token);
        const uint32_t next = b.claim();
        EXPECT_EQ(next != 0, c.granted);
        // A claim given to another remote host is no longer renewed for its first holder.
        if (token != 0 && next != 0) {
            EXPECT_EQ(b.renew(token), LinkChannel::kBusy);
        }
    }
}

// A stream cut off, by its remote host giving the channel back or by the media head of another
// stream: what still comes of it is not fed, its last lines (the end line the host's own end
// causes among them) go nowhere, and the next stream, on a fresh channel, has its lines go out.
TEST(LinkChannel, AStreamCutOffEndsBeforeTheNextOneWithoutALine)
{
    const std::vector<std::string> expected = {"fed head",      "fed part", "sent {a1}", "fed end",
                                               "fresh channel", "fed head", "sent {b1}"};
    for (const bool givenBack : {true, false}) {
        SCOPED_TRACE(givenBack ? "given back" : "a new media head");
        Bench b;
        const uint32_t first = b.claim();
        b.input(AI_ANALYZE_DATA_HEADER);
        b.input(AI_ANALYZE_BIT_STREAM);
        b.link.line(kVideo, Kind::Frame, "{a1}");
        if (givenBack) {
            b.link.release(first);
            b.link.line(kVideo, Kind::Frame, "{a2}");
            b.input(AI_ANALYZE_BIT_STREAM);
            ASSERT_NE(b.claim(), 0u);
        }
        b.onFeed = [&](uint32_t dataType) {
            if (dataType == AI_ANALYZE_DATA_END)
                b.link.line(kVideo, Kind::End, "{a-end}");
        };
        b.input(AI_ANALYZE_DATA_HEADER);
        b.link.line(kVideo, Kind::Frame, "{b1}");
        EXPECT_EQ(b.written(), expected);
    }
}

// The media head of a stream that follows one its remote host ended waits for the end line of
// that one, which still goes out, and gets a fresh channel.
TEST(LinkChannel, AStreamAfterOneThatEndedWaitsForItsEndLine)
{
    Bench b;
    b.input(AI_ANALYZE_DATA_HEADER);
    b.input(AI_ANALYZE_DATA_END);
    const int reads = b.clockReads;
    std::thread next([&] { b.input(AI_ANALYZE_DATA_HEADER); });
    // The end line comes once the head is on its way.
    const auto limit = std::chrono::steady_clock::now() + 30s;
    while (b.clockReads == reads && std::chrono::steady_clock::now() < limit)
        std::this_thread::sleep_for(1ms);
    EXPECT_NE(b.clockReads, reads) << "the head did not reach the link";
    b.link.line(kVideo, Kind::End, "{end}");
    next.join();
    const std::vector<std::string> expected = {"fed head", "fed end", "sent {end}", "fresh channel", "fed head"};
    EXPECT_EQ(b.written(), expected);
}

} // namespace
