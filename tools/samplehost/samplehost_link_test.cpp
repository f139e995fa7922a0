// Remote mode's link channel as the connect plugin's threads and the service's result threads
// drive it: one remote host streams at a time, and what the processing channel holds for a
// remote host that has gone is dropped with the channel, its last lines going nowhere.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "host_link_channel.h"
#include "wait_until.h"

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

// A link channel whose feeding, sending, closing and opening of processing channels are
// written down in the order they happen, on a clock the test sets. A part fed while holdParts
// is set is held in the feed until the link says that its remote host has gone; an end fed
// while holdEnds is set stays in the service until the processing channel is closed; a
// processing channel opened while holdOpen is set is held open until it is cleared; so is a line
// sent while holdSend is set (its remote host reads nothing meanwhile), and a claim's token drawn
// while holdDraw is set (the kernel's random source keeps its caller waiting).
struct Bench {
    explicit Bench(bool freshEachStream = true) : link({kVideo}, hooks(freshEachStream), 120s) {}

    LinkChannel::Hooks hooks(bool freshEachStream)
    {
        LinkChannel::Hooks h;
        h.feed = [this](AI_INPUT_DATA_INFO* info, const std::function<bool()>& cutOff) {
            note("fed " + inputName(info->dataType));
            if (onFeed)
                onFeed(info->dataType);
            if (info->dataType == AI_ANALYZE_BIT_STREAM && holdParts) {
                holding = true;
                if (!waitUntil(cutOff, 60s, "the link giving up the part being fed"))
                    return -1;
                note("gave up");
            }
            if (info->dataType == AI_ANALYZE_DATA_END && holdEnds) {
                holding = true;
                if (!waitUntil([this] { return closes.load() != 0; }, 60s, "the channel closed under the end"))
                    return -1;
                note("end returned");
            }
            return 0;
        };
        h.send = [this](uint32_t, const std::string& line) {
            if (holdSend) {
                sendHeld = true;
                if (!waitUntil([this] { return !holdSend.load(); }, 60s, "the line's send let go"))
                    return false;
            }
            const bool sent = sendable;
            note((sent ? "sent " : "unsent ") + line);
            // What the remote host does as soon as it has the line, before the send returns.
            if (onSent)
                onSent(line);
            return sent;
        };
        h.closeChannel = [this] {
            note("closed channel");
            // The service's last results come while it closes the channel.
            if (lineOnClose)
                link.line(kVideo, Kind::Frame, "{late}");
            ++closes;
        };
        h.openChannel = [this] {
            note("opened channel");
            if (holdOpen) {
                opening = true;
                if (!waitUntil([this] { return !holdOpen.load(); }, 60s, "the opening let go"))
                    return std::string("held");
            }
            return std::string();
        };
        h.freshEachStream = freshEachStream;
        h.now = [this] {
            ++clockReads;
            return now.load();
        };
        h.randomWord = [this]() -> std::optional<uint32_t> {
            if (holdDraw) {
                drawHeld = true;
                if (!waitUntil([this] { return !holdDraw.load(); }, 60s, "the draw let go"))
                    return std::nullopt;
            }
            std::lock_guard lock(mutex);
            if (draws.empty())
                return LinkChannel::kernelRandomWord();
            const std::optional<uint32_t> word = draws.front();
            draws.pop_front();
            return word;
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
    std::vector<std::string> writtenSince(size_t from)
    {
        const std::vector<std::string> all = written();
        return {all.begin() + static_cast<std::ptrdiff_t>(std::min(from, all.size())), all.end()};
    }
    void advance(std::chrono::milliseconds by) { now = now.load() + by; }

    // An input of the remote host on data connection `sender`; a media head names the claim last
    // given here, or `named` when it is given (0: none).
    int32_t input(uint32_t dataType, LinkChannel::Sender sender = 1, std::optional<uint32_t> named = std::nullopt)
    {
        AI_INPUT_DATA_PACKET packet{};
        auto param = std::make_unique<AI_INPUT_DATA_PARAM>();
        const uint32_t token = named.value_or(lastClaim.load());
        param->privDataLen = sizeof token;
        std::memcpy(param->privData, &token, sizeof token);
        AI_INPUT_DATA_INFO info{};
        info.dataType = dataType;
        info.pDataPacket = &packet;
        info.pParam = param.get();
        return link.input(&info, sender);
    }
    // A media head of a remote host that does not know claims: no parameter record.
    int32_t headWithoutParam(LinkChannel::Sender sender)
    {
        AI_INPUT_DATA_PACKET packet{};
        AI_INPUT_DATA_INFO info{};
        info.dataType = AI_ANALYZE_DATA_HEADER;
        info.pDataPacket = &packet;
        return link.input(&info, sender);
    }
    // Picture `number` of the remote host on data connection `sender`, naming the claim `named`
    // after its number (0: its number only).
    int32_t picture(LinkChannel::Sender sender, uint32_t number, uint32_t named)
    {
        AI_INPUT_DATA_PACKET packet{};
        auto param = std::make_unique<AI_INPUT_DATA_PARAM>();
        const uint32_t words[] = {number, named};
        param->privDataLen = named != 0 ? sizeof words : sizeof number;
        std::memcpy(param->privData, words, param->privDataLen);
        AI_INPUT_DATA_INFO info{};
        info.dataType = AI_ANALYZE_VIDEO_PIC;
        info.pDataPacket = &packet;
        info.pParam = param.get();
        return link.input(&info, sender);
    }
    // A new claim's token, 0 when it is refused; saying: its remote host said what it sends.
    uint32_t claim(bool saying = true)
    {
        uint32_t token = 0;
        if (link.claim(&token, saying) != 0)
            return 0;
        lastClaim = token;
        return token;
    }
    uint32_t renew(uint32_t token) { return link.claim(&token); }

    std::mutex mutex;
    std::vector<std::string> events;
    std::function<void(uint32_t)> onFeed;
    std::function<void(const std::string&)> onSent;
    std::atomic<bool> sendable{true};
    std::atomic<bool> holdParts{false};
    std::atomic<bool> holdEnds{false};
    std::atomic<bool> holding{false};
    std::atomic<int> closes{0};
    std::atomic<bool> holdOpen{false};
    std::atomic<bool> opening{false};
    std::atomic<bool> holdSend{false};
    std::atomic<bool> sendHeld{false};
    std::atomic<bool> holdDraw{false};
    std::atomic<bool> drawHeld{false};
    std::atomic<uint32_t> lastClaim{0};
    bool lineOnClose = false;
    std::atomic<LinkChannel::Clock::time_point> now{};
    std::atomic<int> clockReads{0};            // the link reads the clock as an input begins
    std::deque<std::optional<uint32_t>> draws; // the random words given before the kernel's
    LinkChannel link;                          // last: its hooks use the members above
};

TEST(LinkChannel, AnotherRemoteHostIsRefusedWhileTheOneStreamingIsThere)
{
    struct Case {
        const char* holder;
        std::function<uint32_t(Bench&)> hold; // the holder's claim token (0: none)
        std::function<void(Bench&, uint32_t)> then;
        bool granted;
        uint32_t renewedAfter = LinkChannel::kBusy; // the first holder's renewal once another has the claim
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
             b.advance(LinkChannel::kLease - 1ms);
             ASSERT_EQ(b.renew(token), 0u);
             b.advance(LinkChannel::kLease - 1ms);
         },
         false},
        {"a claim given back", claimed, [](Bench& b, uint32_t token) { b.link.release(token); }, true},
        {"a claim given back with another token", claimed,
         [](Bench& b, uint32_t token) { EXPECT_EQ(b.link.release(token + 1), LinkChannel::kBusy); }, false},
        {"a claim not renewed for its lease", claimed, [](Bench& b, uint32_t) { b.advance(LinkChannel::kLease); }, true,
         LinkChannel::kLapsed},
        {"a claim whose lines cannot be sent", claimed,
         [](Bench& b, uint32_t) {
             b.sendable = false;
             b.link.line(kVideo, Kind::Frame, "{}");
         },
         true},
        {"a stream without a claim, fed a moment ago", stream,
         [](Bench& b, uint32_t) { b.advance(LinkChannel::kLease - 1ms); }, false},
        {"a stream without a claim, fed nothing for the lease", stream,
         [](Bench& b, uint32_t) { b.advance(LinkChannel::kLease); }, true},
        {"a stream without a claim, ended a moment ago, its end line to come", stream,
         [](Bench& b, uint32_t) {
             b.input(AI_ANALYZE_DATA_END);
             b.advance(LinkChannel::kLease - 1ms);
         },
         false},
        {"a stream without a claim, ended the lease ago, its lines still coming", stream,
         [](Bench& b, uint32_t) {
             b.input(AI_ANALYZE_DATA_END);
             b.advance(LinkChannel::kLease - 1ms);
             b.link.line(kVideo, Kind::Frame, "{1}");
             b.advance(1ms);
         },
         true},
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
            EXPECT_EQ(b.renew(token), c.renewedAfter);
        }
    }
}

// A stream without a claim that its remote host ended holds the channel while its end lines are
// to come, but only for the lease after its end: then a remote host that asks gets the channel,
// and the stream's lines that still come go nowhere and are counted. While nobody asks, the
// stream keeps the channel however long its end lines take.
TEST(LinkChannel, AStreamWithoutAClaimThatEndedGivesTheChannelBackAfterTheLease)
{
    Bench b;
    b.input(AI_ANALYZE_DATA_HEADER);
    b.input(AI_ANALYZE_DATA_END);
    b.advance(2 * LinkChannel::kLease);
    b.link.tend();
    b.link.line(kVideo, Kind::Frame, "{1}");
    ASSERT_NE(b.claim(), 0u);
    b.link.line(kVideo, Kind::Frame, "{2}");
    b.link.line(kVideo, Kind::End, "{end}");
    b.link.tend();
    const std::vector<std::string> expected = {"fed head", "fed end", "sent {1}", "closed channel", "opened channel"};
    EXPECT_EQ(b.written(), expected);
    EXPECT_EQ(b.link.linesDropped(), 2u);
}

// A claim's token is drawn from the kernel's random source: a remote host that knows the last
// token cannot name the next one, and so neither renews nor gives back another's claim. A token
// is never 0 nor the one before, and leaves the bit that asks anew clear; a source that gives
// nothing gives no claim.
TEST(LinkChannel, ClaimTokensAreDrawnAtRandom)
{
    {
        SCOPED_TRACE("the kernel's source");
        Bench b;
        uint32_t last = b.claim();
        for (int i = 0; i < 32; ++i) {
            b.link.release(last);
            const uint32_t next = b.claim();
            ASSERT_NE(next, 0u);
            EXPECT_LE(next, LinkChannel::kLastToken);
            EXPECT_NE(next, last + 1);
            EXPECT_EQ(b.renew(last + 1), next == last + 1 ? 0u : LinkChannel::kBusy);
            b.link.release(last + 1);
            EXPECT_EQ(b.renew(next), 0u) << "the claim given back by a stranger naming the token after the last";
            last = next;
        }
    }
    {
        SCOPED_TRACE("words that give no token");
        Bench b;
        b.draws = {0x80000005u, 5u, 0u, 0x80000000u, 9u};
        EXPECT_EQ(b.claim(), 5u);
        b.link.release(5);
        EXPECT_EQ(b.claim(), 9u);
        b.link.release(9);
        b.draws = {std::nullopt};
        uint32_t token = 0;
        EXPECT_EQ(b.link.claim(&token), LinkChannel::kNoToken) << "a source that gives nothing is no busy channel";
        EXPECT_EQ(token, 0u);
    }
}

// The kernel's random source may keep the one drawing a token waiting: meanwhile the link goes on
// (lines sent, inputs fed, the host tending it), and the claim is given once the token comes.
TEST(LinkChannel, AClaimsTokenIsDrawnWhileTheLinkGoesOn)
{
    Bench b;
    b.holdDraw = true;
    uint32_t token = 0;
    uint32_t answer = 1;
    std::thread asking([&] { answer = b.link.claim(&token); });
    ASSERT_TRUE(waitUntil([&] { return b.drawHeld.load(); }, 30s, "the token being drawn"));
    std::atomic<bool> done{false};
    std::thread going([&] {
        b.link.line(kVideo, Kind::Frame, "{earlier}");
        b.link.tend();
        b.picture(1, 1, 0);
        done = true;
    });
    EXPECT_TRUE(waitUntil([&] { return done.load(); }, 30s, "a line sent and a picture fed while the token is drawn"));
    b.holdDraw = false;
    going.join();
    asking.join();
    EXPECT_EQ(answer, 0u);
    EXPECT_NE(token, 0u);
    EXPECT_EQ(b.written(), (std::vector<std::string>{"sent {earlier}", "fed picture"}));
}

// While a claim holds, a media head or a picture that names no claim is refused as such, apart
// from one that names another claim (busy). A remote host that asked without saying what it sends
// may not know that it must name its claim: while nothing named the claim yet, it is told why
// on the result connection. A remote host that said what it sends names its claim, and once a
// connection has named it, a head naming none is another remote host's: nothing is sent then.
TEST(LinkChannel, AHeadOrPictureNamingNoClaimIsToldWhy)
{
    constexpr auto kUnnamed = static_cast<int32_t>(LinkChannel::kUnnamed);
    constexpr auto kBusy = static_cast<int32_t>(LinkChannel::kBusy);
    const auto told = [](const std::vector<std::string>& written, const char* what) {
        return written.size() == 1 && written[0].starts_with("sent {\"event\":\"error\",\"code\":\"0x1000000\"") &&
               written[0].find(std::string("this ") + what + " names no claim") != std::string::npos;
    };
    {
        SCOPED_TRACE("asked without saying, nothing named yet");
        Bench b;
        const uint32_t token = b.claim(false);
        ASSERT_NE(token, 0u);
        EXPECT_EQ(b.headWithoutParam(1), kUnnamed);
        EXPECT_TRUE(told(b.written(), "media head")) << ::testing::PrintToString(b.written());
        size_t before = b.written().size();
        EXPECT_EQ(b.picture(1, 1, 0), kUnnamed);
        EXPECT_TRUE(told(b.writtenSince(before), "picture")) << ::testing::PrintToString(b.written());
        before = b.written().size();
        EXPECT_EQ(b.input(AI_ANALYZE_DATA_HEADER, 2, token + 1), kBusy);
        EXPECT_EQ(b.input(AI_ANALYZE_DATA_HEADER, 1, token), 0);
        EXPECT_EQ(b.headWithoutParam(2), kUnnamed);
        EXPECT_EQ(b.writtenSince(before), (std::vector<std::string>{"fed head"}));
    }
    {
        SCOPED_TRACE("asked saying what it sends");
        Bench b;
        ASSERT_NE(b.claim(true), 0u);
        EXPECT_EQ(b.headWithoutParam(2), kUnnamed);
        EXPECT_EQ(b.picture(2, 1, 0), kUnnamed);
        EXPECT_TRUE(b.written().empty()) << ::testing::PrintToString(b.written());
    }
}

// A stream cut off, by its remote host giving the channel back or by the media head of another
// stream: what still comes of it is not fed, its last lines go nowhere, and the next stream
// starts on a fresh channel, which drops what the one before still held (its end is not fed,
// nor waited for), and has its lines go out.
TEST(LinkChannel, AStreamCutOffIsDroppedWithItsChannelBeforeTheNextOne)
{
    const std::vector<std::string> expected = {"fed head",       "fed part", "sent {a1}", "closed channel",
                                               "opened channel", "fed head", "sent {b1}"};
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
            b.input(AI_ANALYZE_DATA_END);
            ASSERT_NE(b.claim(), 0u);
        }
        b.input(AI_ANALYZE_DATA_HEADER);
        b.link.line(kVideo, Kind::Frame, "{b1}");
        EXPECT_EQ(b.written(), expected);
    }
}

// A remote host that gives the channel back as soon as it has its stream's end line, while the
// line is still being sent: the stream ended, and is not said to be cut off. When that line could
// not be sent after all, the stream was cut off, and that is said. The next remote host gets a
// fresh channel either way.
TEST(LinkChannel, AStreamWhoseEndLineWentOutIsNotCutOffByAGivingBackMeanwhile)
{
    constexpr const char* kCutOff = "the stream on link channel 0 is cut off (its remote host gave the channel back";
    for (const bool endSent : {true, false}) {
        SCOPED_TRACE(endSent ? "the end line sent" : "the end line not sent");
        Bench b;
        const uint32_t token = b.claim();
        ASSERT_NE(token, 0u);
        b.input(AI_ANALYZE_DATA_HEADER);
        b.input(AI_ANALYZE_BIT_STREAM);
        b.link.line(kVideo, Kind::Frame, "{1}");
        b.input(AI_ANALYZE_DATA_END);
        b.sendable = endSent;
        b.onSent = [&](const std::string& line) {
            if (line == "{end}") {
                EXPECT_EQ(b.link.release(token), 0u);
            }
        };
        testing::internal::CaptureStderr();
        b.link.line(kVideo, Kind::End, "{end}");
        b.link.tend();
        const std::string said = testing::internal::GetCapturedStderr();
        EXPECT_EQ(said.find(kCutOff) != std::string::npos, !endSent) << said;
        b.onSent = nullptr;
        b.sendable = true;
        ASSERT_NE(b.claim(), 0u);
        b.input(AI_ANALYZE_DATA_HEADER);
        const std::vector<std::string> expected = {"fed head",
                                                   "fed part",
                                                   "sent {1}",
                                                   "fed end",
                                                   std::string(endSent ? "sent" : "unsent") + " {end}",
                                                   "closed channel",
                                                   "opened channel",
                                                   "fed head"};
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
    waitUntil([&] { return b.clockReads != reads; }, 30s, "the head reaching the link");
    b.link.line(kVideo, Kind::End, "{end}");
    next.join();
    const std::vector<std::string> expected = {"fed head",       "fed end",        "sent {end}",
                                               "closed channel", "opened channel", "fed head"};
    EXPECT_EQ(b.written(), expected);
}

// A remote host that goes while a part of its stream waits for room in the processing channel:
// the part gives up at once (dropped, not refused), and the channel is closed with all it holds
// as soon as the host tends the link, before any other remote host comes. Nothing more of the
// stream is fed, nor pictures that still come without a claim; none of its lines goes out. The
// next remote host gets a fresh channel and its pictures are fed. A host that stops closes the
// channel and opens none, and feeds nothing after.
TEST(LinkChannel, WhatARemoteHostThatWentLeftIsDroppedAtOnce)
{
    struct Case {
        const char* how;
        std::function<void(Bench&, uint32_t)> go;
        std::vector<std::string> noted; // what going itself writes down
        bool stops;
    };
    const Case cases[] = {
        {"it gives its claim back", [](Bench& b, uint32_t token) { b.link.release(token); }, {}, false},
        {"its line cannot be sent",
         [](Bench& b, uint32_t) {
             b.sendable = false;
             b.link.line(kVideo, Kind::Frame, "{lost}");
             b.sendable = true;
         },
         {"unsent {lost}"},
         false},
        {"its claim lapses",
         [](Bench& b, uint32_t) {
             b.advance(LinkChannel::kLease);
             b.link.tend();
         },
         {},
         false},
        {"the host stops", [](Bench& b, uint32_t) { b.link.stop(); }, {}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.how);
        Bench b;
        b.lineOnClose = true;
        const uint32_t token = b.claim();
        ASSERT_NE(token, 0u);
        b.input(AI_ANALYZE_DATA_HEADER);
        b.holdParts = true;
        int32_t ret = -2;
        std::thread feeding([&] { ret = b.input(AI_ANALYZE_BIT_STREAM); });
        ASSERT_TRUE(waitUntil([&] { return b.holding.load(); }, 30s, "the part being fed"));
        c.go(b, token);
        feeding.join();
        b.holdParts = false;
        EXPECT_EQ(ret, 0);
        b.link.tend();
        b.input(AI_ANALYZE_BIT_STREAM);
        b.picture(1, 1, 0);
        // After the part fed: its giving up, and the channel closed (the order of the two is the
        // threads'), then a fresh one opened.
        std::vector<std::string> after = b.writtenSince(2);
        std::sort(after.begin(), after.end());
        std::vector<std::string> expected = c.noted;
        expected.insert(expected.end(), {"closed channel", "gave up"});
        if (!c.stops)
            expected.push_back("opened channel");
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(after, expected);
        if (c.stops) {
            EXPECT_EQ(b.input(AI_ANALYZE_DATA_HEADER), -1);
            EXPECT_EQ(b.claim(), 0u);
            continue;
        }
        ASSERT_NE(b.claim(), 0u);
        b.lineOnClose = false;
        const size_t before = b.written().size();
        b.picture(1, 1, b.lastClaim);
        b.link.line(kVideo, Kind::Frame, "{picture}");
        EXPECT_EQ(b.writtenSince(before), (std::vector<std::string>{"fed picture", "sent {picture}"}));
    }
}

// An input call that stays in the service until the processing channel is closed (a stream's
// end waiting behind what the service still decodes): when its remote host has gone, tending
// the link closes the channel all the same, and the call returns.
TEST(LinkChannel, AChannelIsClosedWhileAnInputCallIsStillInTheService)
{
    Bench b;
    const uint32_t token = b.claim();
    b.input(AI_ANALYZE_DATA_HEADER);
    b.holdEnds = true;
    std::thread feeding([&] { b.input(AI_ANALYZE_DATA_END); });
    ASSERT_TRUE(waitUntil([&] { return b.holding.load(); }, 30s, "the end being fed"));
    b.link.release(token);
    b.link.tend();
    feeding.join();
    b.holdEnds = false;
    b.link.tend();
    const std::vector<std::string> expected = {"fed head", "fed end", "closed channel", "end returned",
                                               "opened channel"};
    EXPECT_EQ(b.written(), expected);
}

// While a claim holds, only its holder streams: a media head that does not name the claim, from
// another remote host than the one whose head did, is refused at once and nothing of its stream
// is fed; the holder's parts and end are, and so is its next stream, named or not.
TEST(LinkChannel, WhileAClaimHoldsOnlyItsHoldersStreamIsFed)
{
    constexpr LinkChannel::Sender kHolder = 1;
    constexpr LinkChannel::Sender kOther = 2;
    Bench b;
    const uint32_t token = b.claim();
    ASSERT_NE(token, 0u);
    EXPECT_EQ(b.input(AI_ANALYZE_DATA_HEADER, kOther, 0), static_cast<int32_t>(LinkChannel::kUnnamed));
    EXPECT_EQ(b.input(AI_ANALYZE_DATA_HEADER, kOther, token + 1), static_cast<int32_t>(LinkChannel::kBusy));
    EXPECT_EQ(b.input(AI_ANALYZE_DATA_HEADER, kHolder, token), 0);
    b.input(AI_ANALYZE_BIT_STREAM, kOther);
    b.input(AI_ANALYZE_DATA_END, kOther);
    EXPECT_EQ(b.input(AI_ANALYZE_DATA_HEADER, kOther, 0), static_cast<int32_t>(LinkChannel::kUnnamed));
    b.input(AI_ANALYZE_BIT_STREAM, kHolder);
    b.input(AI_ANALYZE_DATA_END, kHolder);
    b.link.line(kVideo, Kind::End, "{end}");
    EXPECT_EQ(b.input(AI_ANALYZE_DATA_HEADER, kHolder, 0), 0);
    const std::vector<std::string> expected = {"fed head",       "fed part",       "fed end", "sent {end}",
                                               "closed channel", "opened channel", "fed head"};
    EXPECT_EQ(b.written(), expected);
}

// A media head or a picture naming a claim while none holds (given back, lapsed, or a token never
// given) is refused as one naming another claim is: its remote host takes itself for a claim's
// holder, and fed, its stream would hold the channel from the next remote host that asks. It
// holds nothing: the next remote host is given the channel at once.
TEST(LinkChannel, AHeadOrPictureNamingAClaimThatDoesNotHoldIsRefused)
{
    constexpr LinkChannel::Sender kGone = 2;
    struct Case {
        const char* claim;
        std::function<uint32_t(Bench&)> end; // ends a claim (or gives none): the token then named
    };
    const Case cases[] = {
        {"given back",
         [](Bench& b) {
             const uint32_t token = b.claim();
             b.link.release(token);
             return token;
         }},
        {"lapsed",
         [](Bench& b) {
             const uint32_t token = b.claim();
             b.advance(LinkChannel::kLease);
             b.link.tend();
             return token;
         }},
        {"never given", [](Bench&) { return 0x1234u; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.claim);
        Bench b;
        const uint32_t token = c.end(b);
        ASSERT_NE(token, 0u);
        testing::internal::CaptureStderr();
        const int32_t head = b.input(AI_ANALYZE_DATA_HEADER, kGone, token);
        const int32_t picture = b.picture(kGone, 1, token);
        const std::string said = testing::internal::GetCapturedStderr();
        EXPECT_EQ(head, static_cast<int32_t>(LinkChannel::kBusy));
        EXPECT_EQ(picture, static_cast<int32_t>(LinkChannel::kBusy));
        EXPECT_NE(said.find("a media head on link channel 0 refused: no claim holds the channel, and the media head "
                            "names a claim that is not the channel's"),
                  std::string::npos)
            << said;
        EXPECT_NE(said.find("a picture on link channel 0 refused"), std::string::npos) << said;
        b.input(AI_ANALYZE_BIT_STREAM, kGone);
        b.input(AI_ANALYZE_DATA_END, kGone);
        EXPECT_NE(b.claim(), 0u) << "the next remote host kept out by a head naming a claim that did not hold";
        const std::vector<std::string> written = b.written();
        EXPECT_EQ(
            std::count_if(written.begin(), written.end(), [](const std::string& e) { return e.starts_with("fed"); }), 0)
            << ::testing::PrintToString(written);
    }
}

// While a claim holds, only its holder's pictures are fed: a picture that does not name the claim
// after its number, from another remote host than the one whose head or picture did, is refused
// at once (its number is no token, even when it equals one), and its line never reaches the
// claim's result connection; the holder's pictures are fed, named or not once one was.
TEST(LinkChannel, WhileAClaimHoldsOnlyItsHoldersPicturesAreFed)
{
    constexpr LinkChannel::Sender kHolder = 1;
    constexpr LinkChannel::Sender kOther = 2;
    constexpr LinkChannel::Sender kStreamer = 3;
    constexpr auto kBusy = static_cast<int32_t>(LinkChannel::kBusy);
    constexpr auto kUnnamed = static_cast<int32_t>(LinkChannel::kUnnamed);
    Bench b;
    const uint32_t token = b.claim();
    ASSERT_NE(token, 0u);
    EXPECT_EQ(b.picture(kOther, 1, 0), kUnnamed);
    EXPECT_EQ(b.picture(kOther, token, 0), kUnnamed);
    EXPECT_EQ(b.picture(kOther, 1, token + 1), kBusy);
    EXPECT_EQ(b.picture(kHolder, 1, token), 0);
    EXPECT_EQ(b.picture(kOther, 2, 0), kUnnamed);
    EXPECT_EQ(b.picture(kHolder, 2, 0), 0);
    b.link.line(kVideo, Kind::Frame, "{1}");
    EXPECT_EQ(b.written(), (std::vector<std::string>{"fed picture", "fed picture", "sent {1}"}));
    // A media head of the claim's holder binds its connection's pictures too.
    b.link.release(token);
    b.link.tend();
    const uint32_t next = b.claim();
    ASSERT_NE(next, 0u);
    const size_t before = b.written().size();
    EXPECT_EQ(b.input(AI_ANALYZE_DATA_HEADER, kStreamer, next), 0);
    EXPECT_EQ(b.picture(kStreamer, 1, 0), 0);
    EXPECT_EQ(b.picture(kHolder, 3, 0), kUnnamed);
    EXPECT_EQ(b.writtenSince(before), (std::vector<std::string>{"fed head", "fed picture"}));
}

// A picture of a remote host without a claim still on its way (a fresh channel being opened for
// it) when another remote host is given the claim: it is not fed, and the claim's picture is.
TEST(LinkChannel, APictureOnItsWayWhenAClaimIsGivenIsNotFed)
{
    constexpr LinkChannel::Sender kEarlier = 1;
    constexpr LinkChannel::Sender kOnItsWay = 2;
    constexpr LinkChannel::Sender kHolder = 3;
    Bench b;
    // A stream whose remote host has gone: a fresh channel is due before the next input.
    b.input(AI_ANALYZE_DATA_HEADER, kEarlier);
    b.sendable = false;
    b.link.line(kVideo, Kind::Frame, "{lost}");
    b.sendable = true;
    b.holdOpen = true;
    int32_t ret = -2;
    std::thread onItsWay([&] { ret = b.picture(kOnItsWay, 1, 0); });
    ASSERT_TRUE(waitUntil([&] { return b.opening.load(); }, 30s, "the picture opening its fresh channel"));
    const uint32_t token = b.claim();
    b.holdOpen = false;
    onItsWay.join();
    EXPECT_EQ(ret, static_cast<int32_t>(LinkChannel::kUnnamed));
    ASSERT_NE(token, 0u);
    const size_t before = b.written().size();
    EXPECT_EQ(b.picture(kHolder, 1, token), 0);
    b.link.line(kVideo, Kind::Frame, "{1}");
    EXPECT_EQ(b.writtenSince(before), (std::vector<std::string>{"fed picture", "sent {1}"}));
}

// A remote host that streams without a claim, its media head still on its way (its fresh channel
// being opened) when another remote host is given the claim: the head is not fed, and neither is
// the end that follows it on its connection once the claim's stream has begun. The claim's
// stream gets its own end, and its end line is the only one sent.
TEST(LinkChannel, AHeadOnItsWayWhenAClaimIsGivenIsNotFed)
{
    constexpr LinkChannel::Sender kHolder = 1;
    constexpr LinkChannel::Sender kEarlier = 2;
    constexpr LinkChannel::Sender kOnItsWay = 3;
    Bench b;
    b.input(AI_ANALYZE_DATA_HEADER, kEarlier);
    b.input(AI_ANALYZE_DATA_END, kEarlier);
    b.link.line(kVideo, Kind::End, "{earlier end}");
    b.holdOpen = true;
    int32_t ret = -2;
    std::thread onItsWay([&] { ret = b.input(AI_ANALYZE_DATA_HEADER, kOnItsWay, 0); });
    ASSERT_TRUE(waitUntil([&] { return b.opening.load(); }, 30s, "the head opening its fresh channel"));
    const uint32_t token = b.claim();
    b.holdOpen = false;
    onItsWay.join();
    EXPECT_EQ(ret, static_cast<int32_t>(LinkChannel::kUnnamed));
    ASSERT_NE(token, 0u);
    const size_t before = b.written().size();
    b.input(AI_ANALYZE_DATA_HEADER, kHolder, token);
    b.input(AI_ANALYZE_DATA_END, kOnItsWay);
    b.input(AI_ANALYZE_BIT_STREAM, kHolder);
    b.link.line(kVideo, Kind::Frame, "{1}");
    b.input(AI_ANALYZE_DATA_END, kHolder);
    b.link.line(kVideo, Kind::End, "{end}");
    const std::vector<std::string> expected = {"fed head", "fed part", "sent {1}", "fed end", "sent {end}"};
    EXPECT_EQ(b.writtenSince(before), expected);
}

// Each remote host starts on a fresh channel, even after a stream whose end lines all came: the
// lines of its pictures are numbered from 1. A channel with nothing fed is kept.
TEST(LinkChannel, EachRemoteHostStartsOnAFreshChannel)
{
    Bench b(false);
    uint32_t token = b.claim();
    b.input(AI_ANALYZE_DATA_HEADER);
    b.input(AI_ANALYZE_DATA_END);
    b.link.line(kVideo, Kind::End, "{end}");
    b.link.release(token);
    b.link.tend();
    token = b.claim();
    b.link.release(token);
    b.link.tend();
    token = b.claim();
    b.picture(1, 1, token);
    const std::vector<std::string> expected = {"fed head",       "fed end",        "sent {end}",
                                               "closed channel", "opened channel", "fed picture"};
    EXPECT_EQ(b.written(), expected);
}

// While a claim holds, another remote host's media heads are refused as they come, even while
// the holder's input is still being fed: they wait for nothing and hold nothing, so that once
// the holder gives the claim back the next remote host is given the channel at once, and
// nothing of the refused heads is fed.
TEST(LinkChannel, AnotherRemoteHostsHeadsAreRefusedAsTheyComeAndHoldNothing)
{
    constexpr LinkChannel::Sender kHolder = 1;
    constexpr LinkChannel::Sender kStranger = 2;
    Bench b;
    const uint32_t token = b.claim();
    ASSERT_NE(token, 0u);
    b.input(AI_ANALYZE_DATA_HEADER, kHolder);
    b.holdParts = true;
    std::thread feeding([&] { b.input(AI_ANALYZE_BIT_STREAM, kHolder); });
    ASSERT_TRUE(waitUntil([&] { return b.holding.load(); }, 30s, "the holder's part being fed"));
    std::atomic<bool> refused{false};
    int32_t unnamed = -2;
    int32_t wrong = -2;
    std::thread stranger([&] {
        unnamed = b.input(AI_ANALYZE_DATA_HEADER, kStranger, 0);
        wrong = b.input(AI_ANALYZE_DATA_HEADER, kStranger, token + 1);
        refused = true;
    });
    EXPECT_TRUE(waitUntil([&] { return refused.load(); }, 30s, "the stranger's heads answered while the part is fed"));
    b.link.release(token);
    feeding.join();
    stranger.join();
    b.holdParts = false;
    EXPECT_EQ(unnamed, static_cast<int32_t>(LinkChannel::kUnnamed));
    EXPECT_EQ(wrong, static_cast<int32_t>(LinkChannel::kBusy));
    EXPECT_NE(b.claim(), 0u) << "the next remote host kept out by heads that were refused";
    const std::vector<std::string> fed = b.written();
    EXPECT_EQ(std::count(fed.begin(), fed.end(), "fed head"), 1) << ::testing::PrintToString(fed);
}

// Asking for the channel, renewing a claim and giving it back are answered at once, even while a
// line is being sent to a remote host that reads nothing meanwhile: another remote host that asks
// while the claim holds is refused then and there, and not given the channel later, once the
// claim it waited behind has lapsed (the connect plugin runs host commands one at a time, so the
// holder's renewals wait behind the one asking).
TEST(LinkChannel, AskingAndRenewingAreAnsweredWhileALineIsBeingSent)
{
    Bench b;
    const uint32_t token = b.claim();
    ASSERT_NE(token, 0u);
    b.input(AI_ANALYZE_DATA_HEADER);
    b.holdSend = true;
    std::thread result([&] { b.link.line(kVideo, Kind::Frame, "{1}"); });
    ASSERT_TRUE(waitUntil([&] { return b.sendHeld.load(); }, 30s, "the line being sent"));
    std::atomic<bool> asked{false};
    uint32_t other = 0;
    uint32_t answer = 1;
    std::thread asking([&] {
        answer = b.link.claim(&other);
        asked = true;
    });
    EXPECT_TRUE(waitUntil([&] { return asked.load(); }, 30s, "the other remote host answered at once"));
    std::atomic<bool> renewed{false};
    uint32_t renewal = 1;
    std::thread renewing([&] {
        renewal = b.renew(token);
        renewed = true;
    });
    EXPECT_TRUE(waitUntil([&] { return renewed.load(); }, 30s, "the renewal answered at once"));
    std::atomic<bool> givenBack{false};
    uint32_t release = 1;
    std::thread givingBack([&] {
        release = b.link.release(token);
        givenBack = true;
    });
    EXPECT_TRUE(waitUntil([&] { return givenBack.load(); }, 30s, "the giving back answered at once"));
    b.advance(LinkChannel::kLease);
    b.holdSend = false;
    result.join();
    asking.join();
    renewing.join();
    givingBack.join();
    EXPECT_EQ(answer, LinkChannel::kBusy);
    EXPECT_EQ(renewal, 0u);
    EXPECT_EQ(release, 0u);
}

// A claim not renewed for its lease (its remote host held up) still holds until the host finds
// it lapsed: renewed then, it goes on with its stream. Once found lapsed, by tending or by a
// stream that begins, it is over, its stream with it (the new stream waits for none of its end
// lines): its renewal and its giving back are refused as lapsed, not as if another remote host
// had been given it.
TEST(LinkChannel, AClaimThatLapsedIsRefusedAsLapsed)
{
    constexpr LinkChannel::Sender kHolder = 1;
    constexpr LinkChannel::Sender kStranger = 2;
    {
        SCOPED_TRACE("renewed before the host found it lapsed");
        Bench b;
        const uint32_t token = b.claim();
        b.input(AI_ANALYZE_DATA_HEADER, kHolder);
        b.advance(LinkChannel::kLease + 1s);
        EXPECT_EQ(b.renew(token), 0u);
        b.link.tend();
        b.input(AI_ANALYZE_BIT_STREAM, kHolder);
        EXPECT_EQ(b.written(), (std::vector<std::string>{"fed head", "fed part"}));
    }
    {
        SCOPED_TRACE("found lapsed by tending");
        Bench b;
        const uint32_t token = b.claim();
        b.input(AI_ANALYZE_DATA_HEADER, kHolder);
        b.advance(LinkChannel::kLease);
        b.link.tend();
        EXPECT_EQ(b.renew(token), LinkChannel::kLapsed);
        EXPECT_EQ(b.link.release(token), LinkChannel::kLapsed);
        EXPECT_EQ(b.renew(token + 1), LinkChannel::kBusy);
    }
    {
        SCOPED_TRACE("found lapsed by a stream that begins while its end lines are to come");
        Bench b;
        const uint32_t token = b.claim();
        b.input(AI_ANALYZE_DATA_HEADER, kHolder);
        b.input(AI_ANALYZE_DATA_END, kHolder);
        b.advance(LinkChannel::kLease);
        const int reads = b.clockReads;
        std::thread stranger([&] { b.input(AI_ANALYZE_DATA_HEADER, kStranger, 0); });
        ASSERT_TRUE(waitUntil([&] { return b.clockReads != reads; }, 30s, "the stranger's head reaching the link"));
        EXPECT_EQ(b.renew(token), LinkChannel::kLapsed);
        // Its stream is over: the new stream waits for none of its end lines.
        EXPECT_TRUE(waitUntil(
            [&] {
                const std::vector<std::string> written = b.written();
                return std::count(written.begin(), written.end(), "fed head") == 2;
            },
            30s, "the stranger's head fed without the lapsed claim's end line"));
        b.link.line(kVideo, Kind::End, "{end}");
        stranger.join();
    }
}

// A remote host that asked without saying what it sends is told why its own head or picture
// naming no claim is refused, and only it: not a remote host whose connection sent before the
// claim was given, nor one that began after the holder's connection. Its result connection is
// the holder's by then, and another's line would only mislead it.
TEST(LinkChannel, ANamesNoClaimLineGoesOnlyToTheHolder)
{
    constexpr LinkChannel::Sender kEarlier = 1;
    constexpr LinkChannel::Sender kHolder = 2;
    constexpr LinkChannel::Sender kLater = 3;
    constexpr auto kUnnamed = static_cast<int32_t>(LinkChannel::kUnnamed);
    Bench b;
    b.input(AI_ANALYZE_DATA_HEADER, kEarlier);
    b.input(AI_ANALYZE_DATA_END, kEarlier);
    b.link.line(kVideo, Kind::End, "{earlier end}");
    ASSERT_NE(b.claim(false), 0u);
    size_t before = b.written().size();
    EXPECT_EQ(b.input(AI_ANALYZE_DATA_HEADER, kEarlier, 0), kUnnamed);
    EXPECT_EQ(b.writtenSince(before), std::vector<std::string>{}) << "the earlier remote host's line sent";
    before = b.written().size();
    EXPECT_EQ(b.headWithoutParam(kHolder), kUnnamed);
    const std::vector<std::string> told = b.writtenSince(before);
    ASSERT_EQ(told.size(), 1u);
    EXPECT_NE(told[0].find("this media head names no claim"), std::string::npos) << told[0];
    before = b.written().size();
    EXPECT_EQ(b.headWithoutParam(kLater), kUnnamed);
    EXPECT_EQ(b.picture(kHolder, 1, 0), kUnnamed);
    const std::vector<std::string> after = b.writtenSince(before);
    ASSERT_EQ(after.size(), 1u) << "a later remote host's line sent: " << ::testing::PrintToString(after);
    EXPECT_NE(after[0].find("this picture names no claim"), std::string::npos) << after[0];
}

// A media head or a picture of a remote host without a claim, still on its way (its fresh channel
// being opened) when another remote host is given the claim, is not fed, and its remote host is
// told why on the result connection before the claim's answer goes out: the result connection
// is then still the one it opened, never the new holder's, whatever the holder asked with.
TEST(LinkChannel, AnInputOnItsWayWhenAClaimIsGivenIsToldWhyBeforeTheAnswer)
{
    struct Case {
        const char* what;
        bool head;
        bool saying;
    };
    const Case cases[] = {
        {"media head", true, true},
        {"media head", true, false},
        {"picture", false, true},
        {"picture", false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.what) + (c.saying ? ", the holder said what it sends" : ", the holder did not say"));
        Bench b;
        // A stream whose remote host has gone: a fresh channel is due before the next input.
        b.input(AI_ANALYZE_DATA_HEADER, 1);
        b.sendable = false;
        b.link.line(kVideo, Kind::Frame, "{lost}");
        b.sendable = true;
        b.holdOpen = true;
        int32_t ret = -2;
        std::thread onItsWay([&] { ret = c.head ? b.input(AI_ANALYZE_DATA_HEADER, 2, 0) : b.picture(2, 1, 0); });
        ASSERT_TRUE(waitUntil([&] { return b.opening.load(); }, 30s, "the input opening its fresh channel"));
        const size_t before = b.written().size();
        ASSERT_NE(b.claim(c.saying), 0u);
        b.note("answered");
        b.holdOpen = false;
        onItsWay.join();
        EXPECT_EQ(ret, static_cast<int32_t>(LinkChannel::kUnnamed));
        // Told, and then answered.
        const std::vector<std::string> written = b.writtenSince(before);
        const bool toldFirst =
            written.size() == 2 && written[0].starts_with("sent {\"event\":\"error\",\"code\":\"0x1000000\"") &&
            written[0].find(std::string("while this ") + c.what + " was on its way") != std::string::npos &&
            written[1] == "answered";
        EXPECT_TRUE(toldFirst) << ::testing::PrintToString(written);
    }
}

} // namespace
