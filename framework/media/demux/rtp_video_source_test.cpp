/* The video's source, order and numberings as the driver follows them: packets described by
 * their source, sequence number and time stamp go in, the order they are unpacked in and the
 * numberings they begin come out. */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "rtp_video_source.h"

using streamdemux::rtp::VideoSource;

namespace {

// A packet: its number in two bytes, or (as) a whole RTP packet, with a byte of payload or,
// a probe, with padding alone.
enum class As { Number, Packet, MarkedPacket, Probe };
struct Sent {
    uint32_t ssrc;
    uint16_t seq;
    uint32_t stamp;
    As as = As::Number;
    uint8_t content = 0x33; // a packet's last payload byte: what tells a picture's bytes from another's
    bool key = false;       // it begins a key picture
};

std::vector<uint8_t> bytesOf(const Sent& s)
{
    if (s.as == As::Number)
        return {static_cast<uint8_t>(s.seq >> 8), static_cast<uint8_t>(s.seq)};
    std::vector<uint8_t> p = {s.as == As::Probe ? uint8_t{0xA0} : uint8_t{0x80},
                              static_cast<uint8_t>(s.as == As::MarkedPacket ? 0xE0 : 0x60),
                              static_cast<uint8_t>(s.seq >> 8),
                              static_cast<uint8_t>(s.seq),
                              static_cast<uint8_t>(s.stamp >> 24),
                              static_cast<uint8_t>(s.stamp >> 16),
                              static_cast<uint8_t>(s.stamp >> 8),
                              static_cast<uint8_t>(s.stamp),
                              0,
                              0,
                              0,
                              static_cast<uint8_t>(s.ssrc)};
    p.insert(p.end(), {0x41, 0x9A, 0x22, s.as == As::Probe ? uint8_t{4} : s.content});
    return p;
}

// What came out: "seq" per packet unpacked, "|seq" where it begins a numbering.
std::string run(const std::vector<Sent>& packets, std::vector<VideoSource::Note>* notes = nullptr,
                uint64_t* leftOut = nullptr)
{
    VideoSource source;
    std::string out;
    const auto take = [&](const VideoSource::Ready& r) {
        const size_t at = r.bytes.size() > 2 ? 2 : 0;
        const uint32_t seq = (uint32_t{r.bytes[at]} << 8) | r.bytes[at + 1];
        out += (out.empty() ? "" : " ") + std::string(r.beginsNumbering ? "|" : "") + std::to_string(seq);
    };
    for (const Sent& s : packets) {
        RTP_PACKET_HEADER h{};
        h.sequence = s.seq;
        h.timeStamp = s.stamp;
        h.ssrc = s.ssrc;
        const std::vector<uint8_t> bytes = bytesOf(s);
        if (source.arrive(h, bytes, s.key) == VideoSource::Turn::Now)
            take({bytes, false, s.ssrc});
        while (auto r = source.next(false))
            take(*r);
    }
    while (auto r = source.next(true))
        take(*r);
    if (notes != nullptr)
        *notes = source.takeNotes();
    if (leftOut != nullptr)
        *leftOut = source.otherSourcePackets();
    return out;
}

constexpr uint32_t kA = 0xA;
constexpr uint32_t kB = 0xB;
constexpr uint32_t kStep = 3600;

// count packets of source ssrc from seq on, a picture of perPicture packets each step.
std::vector<Sent> stream(uint32_t ssrc, uint16_t seq, uint32_t stamp, size_t count, size_t perPicture = 1)
{
    std::vector<Sent> out;
    for (size_t i = 0; i < count; ++i)
        out.push_back({ssrc, static_cast<uint16_t>(seq + i), static_cast<uint32_t>(stamp + i / perPicture * kStep)});
    return out;
}

// count whole packets of a sender whose pictures bear `content`, perPicture packets a picture
// every step, a key picture every keyEvery pictures (0: none).
std::vector<Sent> sent(uint32_t ssrc, uint16_t seq, uint32_t stamp, size_t count, uint8_t content,
                       size_t perPicture = 1, uint32_t step = kStep, size_t keyEvery = 0)
{
    std::vector<Sent> out;
    for (size_t i = 0; i < count; ++i) {
        const size_t picture = i / perPicture;
        out.push_back({ssrc, static_cast<uint16_t>(seq + i), static_cast<uint32_t>(stamp + picture * step), As::Packet,
                       content, keyEvery != 0 && picture % keyEvery == 0 && i % perPicture == 0});
    }
    return out;
}

std::string numbers(uint16_t from, size_t count)
{
    std::string out;
    for (size_t i = 0; i < count; ++i)
        out += (i == 0 ? "" : " ") + std::to_string(static_cast<uint16_t>(from + i));
    return out;
}

std::vector<Sent> joined(std::initializer_list<std::vector<Sent>> parts)
{
    std::vector<Sent> out;
    for (const auto& p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

// ---- senders beside each other, judged by their own numbers and clocks ----

// A sender: its source, first number and stamp, the ticks between its pictures, the packets a
// picture takes, how many pictures, and when (ticks of a common clock) it sends its first.
struct Sender {
    uint32_t ssrc;
    uint16_t seq;
    uint32_t stamp;
    uint32_t step;
    size_t perPicture;
    size_t pictures;
    uint64_t start = 0;
};

// The senders' packets in the order they were sent (a picture's packets spread over its step).
std::vector<Sent> merged(std::initializer_list<Sender> senders)
{
    std::vector<std::pair<uint64_t, Sent>> timed;
    for (const Sender& s : senders)
        for (size_t n = 0; n < s.pictures; ++n)
            for (size_t k = 0; k < s.perPicture; ++k)
                timed.push_back({s.start + n * s.step + k * s.step / s.perPicture,
                                 {s.ssrc, static_cast<uint16_t>(s.seq + n * s.perPicture + k),
                                  static_cast<uint32_t>(s.stamp + n * s.step)}});
    std::stable_sort(timed.begin(), timed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<Sent> out;
    for (const auto& t : timed)
        out.push_back(t.second);
    return out;
}

TEST(RtpVideoSource, PacketsSwappedWithinTheWindowComeOutInOrderFromTheFirstOn)
{
    auto packets = stream(kA, 100, 0, 10);
    std::swap(packets[0], packets[1]); // the stream's first two
    std::swap(packets[2], packets[5]); // three places
    EXPECT_EQ(run(packets), "|" + numbers(100, 10));
    auto wrapping = stream(kA, 65534, 0, 6);
    std::swap(wrapping[0], wrapping[3]);
    EXPECT_EQ(run(wrapping), "|65534 65535 0 1 2 3");
}

TEST(RtpVideoSource, LateAndRepeatedPacketsAreLeftOutAndAGapGoesOnWithoutIt)
{
    auto packets = stream(kA, 100, 0, 12);
    packets.erase(packets.begin() + 6);              // 106 comes ...
    packets.push_back({kA, 106, 6 * kStep});         // ... after its turn
    packets.insert(packets.begin() + 9, packets[8]); // a repeat
    std::vector<VideoSource::Note> notes;
    EXPECT_EQ(run(packets, &notes), "|100 101 102 103 104 105 107 108 109 110 111");
    ASSERT_EQ(notes.size(), 2u);
    EXPECT_EQ(notes[0].event, VideoSource::Event::Late);
    EXPECT_EQ(notes[1].seq, 106);
}

// A sender that restarts its numbering forward or back (a new base and a clock elsewhere): the
// packet that began it and the next begin a numbering, nothing lost; a lone stray is left out.
TEST(RtpVideoSource, ARestartIsANewNumberingOnceTheNextPacketFollowsOn)
{
    const auto forward = joined({stream(kA, 100, 0, 5), stream(kA, 20105, 100000000, 5)});
    EXPECT_EQ(run(forward), "|" + numbers(100, 5) + " |" + numbers(20105, 5));
    const auto back = joined({stream(kA, 40000, 0, 5), stream(kA, 7, 3000000000u, 5)});
    EXPECT_EQ(run(back), "|" + numbers(40000, 5) + " |" + numbers(7, 5));
    // Its first packets swapped, and the old numbering's last packet behind them.
    auto swapped = forward;
    std::swap(swapped[5], swapped[6]);
    std::swap(swapped[4], swapped[5]);
    EXPECT_EQ(run(swapped), "|" + numbers(100, 5) + " |" + numbers(20105, 5));
    // Its first packet two places behind the next ones; and packets sent twice or stale between
    // the first and the next.
    auto later = forward;
    std::rotate(later.begin() + 5, later.begin() + 6, later.begin() + 8);
    EXPECT_EQ(run(later), "|" + numbers(100, 5) + " |" + numbers(20105, 5));
    auto between = forward;
    const std::vector<Sent> again = {{kA, 103, 3 * kStep}, {kA, 104, 4 * kStep}, {kA, 103, 3 * kStep},
                                     {kA, 104, 4 * kStep}, {kA, 2, 2 * kStep},   {kA, 3, 3 * kStep}};
    between.insert(between.begin() + 6, again.begin(), again.end());
    EXPECT_EQ(run(between), "|" + numbers(100, 5) + " |" + numbers(20105, 5));
    // A copy of its first packet, sent again long after (a number far from both), between it and
    // the next: the restart begins at its first all the same.
    auto copied = forward;
    copied.insert(copied.begin() + 6, {kA, 19005, 100000000});
    EXPECT_EQ(run(copied), "|" + numbers(100, 5) + " |" + numbers(20105, 5));
    auto twice = forward;
    twice.insert(twice.begin() + 6, twice[5]);
    EXPECT_EQ(run(twice), "|" + numbers(100, 5) + " |" + numbers(20105, 5));
    auto stray = stream(kA, 100, 0, 8);
    stray.insert(stray.begin() + 4, {kA, 30000, 5000000});
    std::vector<VideoSource::Note> notes;
    EXPECT_EQ(run(stray, &notes), "|" + numbers(100, 8));
    ASSERT_EQ(notes.size(), 1u);
    EXPECT_EQ(notes[0].event, VideoSource::Event::Jump);
}

// Copies of packets taken (number, stamp and bytes), sent again while the numbering goes on, are
// stale however many come in a row: they begin no numbering, and are told once, then counted.
// Packets of new numbers are no copies, whatever their stamps: two in a row begin a numbering
// (a sender that began again with its clock kept), but a picture in progress, nothing of it
// missing, goes on across it.
TEST(RtpVideoSource, CopiesSentAgainAreStaleAndToldOnce)
{
    auto packets = stream(kA, 100, 0, 1100);
    const std::vector<Sent> resent = {{kA, 100, 0}, {kA, 101, kStep}, {kA, 102, 2 * kStep}};
    packets.insert(packets.begin() + 1050, resent.begin(), resent.end());
    std::vector<VideoSource::Note> notes;
    EXPECT_EQ(run(packets, &notes), "|" + numbers(100, 1100));
    ASSERT_EQ(notes.size(), 2u);
    EXPECT_EQ(notes[0].event, VideoSource::Event::Stale);
    EXPECT_EQ(notes[0].seq, 100);
    EXPECT_EQ(notes[1].event, VideoSource::Event::StaleTotal);
    EXPECT_EQ(notes[1].count, 3u);
    // New numbers with the latest picture's stamp, or a passed one's: a sender that began again.
    const std::vector<Sent> latest = {{kA, 100, 0},           {kA, 101, 2 * kStep},   {kA, 102, 2 * kStep},
                                      {kA, 103, kStep},       {kA, 30001, 2 * kStep}, {kA, 30002, 2 * kStep},
                                      {kA, 30003, 4 * kStep}, {kA, 30004, 4 * kStep}};
    EXPECT_EQ(run(latest), "|" + numbers(100, 4) + " |" + numbers(30001, 4));
    // A sender restarting inside a picture with its clock kept: the picture goes on.
    const std::vector<Sent> cut = {{kA, 100, 0},           {kA, 101, 0},          {kA, 102, kStep},
                                   {kA, 103, kStep},       {kA, 30001, kStep},    {kA, 30002, kStep},
                                   {kA, 30003, 2 * kStep}, {kA, 30004, 2 * kStep}};
    EXPECT_EQ(run(cut), "|" + numbers(100, 4) + " |" + numbers(30001, 4));
}

// A new source (a sender restarted under a new SSRC) takes over once it has sent a second of
// pictures with nothing of the old source between: none of its packets is lost, and a packet of
// the old source swapped behind its first costs nothing either.
TEST(RtpVideoSource, ANewSourceTakesOverAfterItsProbationLosingNothing)
{
    auto packets = joined({stream(kA, 100, 0, 10), stream(kB, 9000, 777777, 40)});
    std::swap(packets[9], packets[10]);
    std::vector<VideoSource::Note> notes;
    EXPECT_EQ(run(packets, &notes), "|" + numbers(100, 10) + " |" + numbers(9000, 40));
    ASSERT_FALSE(notes.empty());
    EXPECT_EQ(notes.back().event, VideoSource::Event::SourceChange);
    EXPECT_EQ(notes.back().ssrc, kB);
    // One that restarts its numbering while on probation: its first packet is a numbering of
    // its own, not the start of the next.
    EXPECT_EQ(run(joined({stream(kA, 100, 0, 10), stream(kB, 9000, 777777, 1), stream(kB, 21367, 100777777, 9)})),
              "|" + numbers(100, 10) + " |9000 |" + numbers(21367, 9));
    // One that restarted twice: the source between was the video for a while.
    constexpr uint32_t kC = 0xC;
    EXPECT_EQ(run(joined({stream(kA, 100, 0, 10), stream(kB, 9000, 777777, 2), stream(kC, 500, 5555555, 40)})),
              "|" + numbers(100, 10) + " |9000 9001 |" + numbers(500, 40));
    // At the stream's end a new source that sent two packets in a row takes over too.
    EXPECT_EQ(run(joined({stream(kA, 100, 0, 10), stream(kB, 9000, 777777, 3)})),
              "|" + numbers(100, 10) + " |" + numbers(9000, 3));
    // ... its first packet swapped ahead of the old source's last two, and a restart twice
    // over so swapped.
    auto swapped = joined({stream(kA, 100, 0, 10), stream(kB, 9000, 777777, 3)});
    std::rotate(swapped.begin() + 8, swapped.begin() + 10, swapped.begin() + 11);
    EXPECT_EQ(run(swapped), "|" + numbers(100, 10) + " |" + numbers(9000, 3));
    auto twice = joined({stream(kA, 100, 0, 10), stream(kB, 9000, 777777, 3), stream(kC, 500, 5555555, 40)});
    std::rotate(twice.begin() + 8, twice.begin() + 10, twice.begin() + 11);
    EXPECT_EQ(run(twice), "|" + numbers(100, 10) + " |" + numbers(9000, 3) + " |" + numbers(500, 40));
}

// Two senders' packets in one stream: the video keeps to the first; the other's are left out,
// counted, and named once.
TEST(RtpVideoSource, ASecondSourceBetweenTheVideosPacketsIsLeftOut)
{
    std::vector<Sent> packets;
    for (uint16_t n = 0; n < 200; ++n) {
        for (uint16_t k = 0; k < 3; ++k)
            packets.push_back({kA, static_cast<uint16_t>(1000 + 3 * n + k), n * kStep});
        for (uint16_t k = 0; k < 2; ++k)
            packets.push_back({kB, static_cast<uint16_t>(5000 + 2 * n + k), 12345u + n * kStep});
    }
    std::vector<VideoSource::Note> notes;
    uint64_t leftOut = 0;
    EXPECT_EQ(run(packets, &notes, &leftOut), "|" + numbers(1000, 600));
    EXPECT_EQ(leftOut, 400u);
    ASSERT_EQ(notes.size(), 2u);
    EXPECT_EQ(notes[0].event, VideoSource::Event::OtherSource);
    EXPECT_EQ(notes[0].ssrc, kB);
    EXPECT_EQ(notes[1].event, VideoSource::Event::OtherSourceTotal); // at the end, once
    EXPECT_EQ(notes[1].count, 400u);
}

// A second camera outlasting the video: its packets after the video's last are left out, and the
// video's going quiet is told at the end.
TEST(RtpVideoSource, AVideoThatWentQuietBeforeTheEndIsTold)
{
    std::vector<Sent> packets;
    for (uint16_t n = 0; n < 60; ++n) {
        if (n < 20)
            packets.push_back({kA, static_cast<uint16_t>(100 + n), n * kStep});
        packets.push_back({kB, static_cast<uint16_t>(7000 + n), 555u + n * kStep});
    }
    std::vector<VideoSource::Note> notes;
    EXPECT_EQ(run(packets, &notes), "|" + numbers(100, 20));
    ASSERT_FALSE(notes.empty());
    EXPECT_EQ(notes.back().event, VideoSource::Event::VideoWentQuiet);
    EXPECT_EQ(notes.back().count, 41u); // the camera's packets from its 20th on
}

// The video's sender restarts under a new source while a second sender goes on beside it: the
// new source, never seen before, is the video's; the second sender stays left out.
TEST(RtpVideoSource, ASenderRestartingBesideASecondSenderIsTheVideosNewSource)
{
    constexpr uint32_t kC = 0xC;
    std::vector<Sent> packets;
    for (uint16_t n = 0; n < 100; ++n) {
        for (uint16_t k = 0; k < 3; ++k)
            packets.push_back({n < 50 ? kA : kC, static_cast<uint16_t>((n < 50 ? 1000 : 20000) + 3 * (n % 50) + k),
                               (n < 50 ? 0u : 99999999u) + n * kStep});
        if (n % 5 == 4) // one of them just before the restart
            packets.push_back({kB, static_cast<uint16_t>(5000 + n), 12345u + n * kStep});
    }
    uint64_t leftOut = 0;
    EXPECT_EQ(run(packets, nullptr, &leftOut), "|" + numbers(1000, 150) + " |" + numbers(20000, 150));
    EXPECT_EQ(leftOut, 20u);
    // Copies of the old source's packets sent again after it went quiet do not keep the new one out.
    auto resent = joined({stream(kA, 100, 0, 20), stream(kC, 9000, 777777, 3)});
    resent.push_back({kA, 110, 10 * kStep});
    resent.push_back({kA, 111, 11 * kStep});
    const auto rest = stream(kC, 9003, 777777 + kStep, 2);
    resent.insert(resent.end(), rest.begin(), rest.end());
    EXPECT_EQ(run(resent), "|" + numbers(100, 20) + " |" + numbers(9000, 5));
}

// An outage of the source (more packets lost than a restart's jump) while its clock moved on
// as its numbers did, at its own rate: a gap of the numbering, its packets lost, however many
// (past 32,768, whose numbers read as behind) and for up to 10 minutes, as the stream's packets a
// second take its numbers on. A jump whose clock moved otherwise (elsewhere, too little, too far
// for the stream's packets a second, or longer than that) is a restart.
TEST(RtpVideoSource, AnOutageWhoseClockMovedOnWithItsNumbersIsAGap)
{
    struct Case {
        const char* what;
        size_t perPicture; // packets a picture (a picture every kStep)
        size_t lost;       // packets after five pictures (or 300 packets)
        int64_t moved;     // ticks the clock moved across them besides its own rate
        bool gap;
    };
    const Case cases[] = {
        {"5,000 packets at 30 a picture", 30, 5000, 0, true},
        {"20,000 packets at 300 a picture", 300, 20000, 0, true},
        {"the clock elsewhere", 30, 5000, 100000000, false},
        {"the clock moved on by a picture (a restart that kept its clock reads so)", 30, 5000, -5000 / 30 * kStep,
         true},
        {"the clock went back", 30, 5000, -6000 / 30 * kStep, false},
        {"4,000 packets of a picture each: 160 s", 1, 4000, 0, true},
        {"4,000 packets of a picture each, the clock 20 minutes on", 1, 4000, 26000 * kStep, false},
        {"34,097 packets at 55 a picture: more than 16 bits' half", 55, 34097, 0, true},
        {"60,000 packets at 300 a picture: behind by 16 bits", 300, 60000, 0, true},
        {"34,097 packets whose clock moved on twice as far", 55, 34097, 34097 / 55 * kStep * 2, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const size_t before = std::max<size_t>(300, 5 * c.perPicture);
        auto packets = stream(kA, 100, 0, before + c.lost + 200, c.perPicture);
        const auto gap = packets.begin() + static_cast<std::ptrdiff_t>(before);
        packets.erase(gap, gap + static_cast<std::ptrdiff_t>(c.lost));
        for (size_t k = before; k < packets.size(); ++k)
            packets[k].stamp = static_cast<uint32_t>(packets[k].stamp + c.moved);
        std::vector<VideoSource::Note> notes;
        const auto after = static_cast<uint16_t>(100 + before + c.lost);
        EXPECT_EQ(run(packets, &notes), "|" + numbers(100, before) + (c.gap ? " " : " |") + numbers(after, 200));
        const bool told = std::any_of(notes.begin(), notes.end(), [&](const VideoSource::Note& n) {
            return n.event == VideoSource::Event::Outage && n.seq == 100 + before && n.count == c.lost;
        });
        EXPECT_EQ(told, c.gap);
    }
}

// A slow video beside a second camera in its payload type keeps its source: the camera's
// packets are left out however many it sends between the video's pictures, judged by the
// video's own steps; also once it slowed down from 11 pictures a second to 1, three steps of
// its new rhythm shown as the camera begins (a second of the camera holds more packets than a
// source on probation keeps).
TEST(RtpVideoSource, ASlowVideoBesideASecondCameraKeepsItsSource)
{
    struct Case {
        const char* what;
        Sender video;
        Sender camera;
        Sender slowed = {kA, 0, 0, 1, 1, 0}; // the video going on at another rate
    };
    constexpr uint32_t kFast = 8181, kSlowFrom = 12 * kFast;
    const Case cases[] = {
        {"1 picture a second beside 25", {kA, 100, 0, 90000, 1, 10}, {kB, 5000, 7777, 3600, 2, 240, 45000}},
        {"3 pictures a second beside 25", {kA, 100, 0, 30000, 1, 30}, {kB, 5000, 7777, 3600, 2, 240, 15000}},
        {"25 a second beside 300 packets a picture", {kA, 100, 0, 3600, 2, 50}, {kB, 5000, 7777, 3600, 300, 45, 1800}},
        {"11 a second, then 1, beside 37 of 33 packets",
         {kA, 100, 0, kFast, 1, 12},
         {kB, 5000, 7777, 2432, 33, 60, kSlowFrom + 3 * 90000 + 1000},
         {kA, 112, kSlowFrom, 90000, 1, 8, kSlowFrom}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<VideoSource::Note> notes;
        uint64_t leftOut = 0;
        EXPECT_EQ(run(merged({c.video, c.camera, c.slowed}), &notes, &leftOut),
                  "|" + numbers(100, c.video.pictures * c.video.perPicture + c.slowed.pictures * c.slowed.perPicture));
        EXPECT_EQ(leftOut, c.camera.pictures * c.camera.perPicture);
    }
}

// A video that began its numbering again further back than the packets remembered (held as what
// may be copies, the numbering quiet after them) and slowed down there from 35 pictures a second
// to 1 keeps its source beside a camera that begins between two of its slow pictures: the steps
// of the packets held are its rhythm, and the camera's second (more packets than a source on
// probation keeps) is shorter than three of them.
TEST(RtpVideoSource, AVideoBegunAgainThatSlowedDownWhileHeldAsCopiesKeepsItsSourceBesideACamera)
{
    constexpr uint32_t kFast = 2571, kSlow = 90000, kAgain = 500000;
    const auto before = sent(kA, 30000, 0, 4, 1, 1, kFast);
    const auto fast = sent(kA, 100, kAgain, 10, 2, 1, kFast);
    const auto slowed = sent(kA, 110, kAgain + 10 * kFast, 6, 2, 1, kSlow);
    const auto camera = sent(kB, 7000, 555555, 32 * 40, 3, 32, kSlow / 52);
    const auto goesOn = sent(kA, 116, kAgain + 10 * kFast + 6 * kSlow, 3, 2, 1, kSlow);
    uint64_t leftOut = 0;
    EXPECT_EQ(run(joined({before, fast, slowed, camera, goesOn}), nullptr, &leftOut),
              "|" + numbers(30000, 4) + " |" + numbers(100, 19));
    EXPECT_EQ(leftOut, camera.size());
}

// A video that began again under a new source twice at 35 pictures a second (the first new one
// sent more packets than the second, so neither took over yet) and slowed down to 1 under the
// second keeps it beside a camera of 32 packets a picture that begins between two of its slow
// pictures: the steps of the sources that were the video since count in its rhythm, and the
// camera's second (more packets than sources on probation keep) is shorter than three of them.
TEST(RtpVideoSource, AVideoBegunAgainUnderNewSourcesThatSlowedDownKeepsItsSourceBesideACamera)
{
    constexpr uint32_t kC = 0xC, kD = 0xD;
    constexpr uint32_t kFast = 2571, kSlow = 90000, kAgain = 9000000, kSlowFrom = kAgain + 9 * kFast + kSlow;
    const auto before = sent(kA, 1000, 0, 8, 1, 1, kFast);
    const auto first = sent(kC, 14000, 4000000, 40, 2, 2, kFast);
    const auto fast = sent(kD, 27000, kAgain, 10, 3, 1, kFast);
    const auto slowed = sent(kD, 27010, kSlowFrom, 4, 3, 1, kSlow);
    const auto camera = sent(kB, 7000, 555555, 32 * 40, 4, 32, kSlow / 52);
    const auto goesOn = sent(kD, 27014, kSlowFrom + 4 * kSlow, 3, 3, 1, kSlow);
    uint64_t leftOut = 0;
    EXPECT_EQ(run(joined({before, first, fast, slowed, camera, goesOn}), nullptr, &leftOut),
              "|" + numbers(1000, 8) + " |" + numbers(14000, 40) + " |" + numbers(27000, 17));
    EXPECT_EQ(leftOut, camera.size());
}

// The video's sender restarts under a new source while a second camera streams beside it: the
// new source is followed from its first packet, the camera's packets left out.
TEST(RtpVideoSource, ASenderRestartedBesideASecondCameraIsFollowed)
{
    constexpr uint32_t kC = 0xC;
    for (const size_t cameraPackets : {size_t{1}, size_t{2}, size_t{40}}) {
        SCOPED_TRACE(cameraPackets);
        const Sender before{kA, 1000, 0, 3600, 3, 50};
        const Sender after{kC, 20000, 99999999, 3600, 3, 100, 50 * 3600};
        const Sender camera{kB, 5000, 12345, 3600, cameraPackets, 150, 1000};
        uint64_t leftOut = 0;
        EXPECT_EQ(run(merged({before, after, camera}), nullptr, &leftOut),
                  "|" + numbers(1000, 150) + " |" + numbers(20000, 300));
        EXPECT_EQ(leftOut, 150 * cameraPackets);
    }
}

// A second camera that begins after the video's sender restarted under a new source, while that
// source is still on probation (it has sent a few pictures, not a second of them): the new source
// sent first and goes on beside the camera, so the camera is the second sender, however many
// packets a picture it sends, at the stream's end as before it.
TEST(RtpVideoSource, ACameraBeginningBesideARestartedSenderOnProbationIsLeftOut)
{
    constexpr uint32_t kC = 0xC;
    for (const size_t pictures : {size_t{15}, size_t{60}}) {
        SCOPED_TRACE(pictures);
        const Sender before{kA, 1000, 0, 3600, 3, 4};
        const Sender after{kC, 20000, 99999999, 3600, 3, pictures, 4 * 3600};
        const Sender camera{kB, 5000, 12345, 2571, 20, pictures, 9 * 3600 + 100};
        uint64_t leftOut = 0;
        EXPECT_EQ(run(merged({before, after, camera}), nullptr, &leftOut),
                  "|" + numbers(1000, 12) + " |" + numbers(20000, 3 * pictures));
        EXPECT_EQ(leftOut, 20 * pictures);
    }
}

// Sources that went quiet free their places: short-lived senders one after another, each of
// them the video for a while, and then a lasting one; a source changing every 200 packets,
// pictures of ten packets each (under a second each). None is left out, and nothing is told of them but
// their changes.
TEST(RtpVideoSource, SourcesThatWentQuietFreeTheirPlaces)
{
    std::vector<Sent> shortLived = stream(kA, 100, 0, 40, 2);
    std::string expected = "|" + numbers(100, 40);
    for (uint32_t s = 0; s < 4; ++s) {
        const auto seq = static_cast<uint16_t>(3000 + 1000 * s);
        const auto more = stream(0x100 + s, seq, 1000000 * (s + 1), 20, 2); // 10 pictures: under a second
        shortLived.insert(shortLived.end(), more.begin(), more.end());
        expected += " |" + numbers(seq, 20);
    }
    const auto lasting = stream(0x200, 40000, 9000000, 200, 2);
    shortLived.insert(shortLived.end(), lasting.begin(), lasting.end());
    expected += " |" + numbers(40000, 200);
    EXPECT_EQ(run(shortLived), expected);

    std::vector<Sent> changing;
    expected.clear();
    for (uint32_t s = 0; s < 24; ++s) {
        const auto seq = static_cast<uint16_t>(1000 + 2000 * s);
        const auto more = stream(0x300 + s, seq, 5000000 * s, 200, 10);
        changing.insert(changing.end(), more.begin(), more.end());
        expected += std::string(s == 0 ? "|" : " |") + numbers(seq, 200);
    }
    std::vector<VideoSource::Note> notes;
    EXPECT_EQ(run(changing, &notes), expected);
    EXPECT_TRUE(std::none_of(notes.begin(), notes.end(), [](const VideoSource::Note& n) {
        return n.event == VideoSource::Event::OtherSource || n.event == VideoSource::Event::MoreSources;
    }));
}

// Strays of two packets each between a slow video's pictures, more than there are places on
// probation: each gives its place up without taking over (its pictures spanned less than the
// video's steps).
TEST(RtpVideoSource, StraysBetweenASlowVideosPicturesGiveTheirPlacesUp)
{
    std::vector<Sent> packets;
    for (uint16_t n = 0; n < 6; ++n) {
        packets.push_back({kA, static_cast<uint16_t>(100 + n), n * 90000u});
        for (uint32_t s = 0; n == 2 && s < 6; ++s)
            for (uint16_t k = 0; k < 2; ++k)
                packets.push_back({0x50 + s, static_cast<uint16_t>(9000 + 100 * s + k), 777 + k * kStep});
    }
    uint64_t leftOut = 0;
    EXPECT_EQ(run(packets, nullptr, &leftOut), "|" + numbers(100, 6));
    EXPECT_EQ(leftOut, 12u);
}

// Many second senders beside the video: the first sixteen are named, the rest told once.
TEST(RtpVideoSource, SourcesBeyondTheSixteenthAreToldOnce)
{
    std::vector<Sent> packets;
    for (uint16_t n = 0; n < 400; ++n) {
        packets.push_back({kA, static_cast<uint16_t>(100 + n), n * kStep});
        packets.push_back({0x1000u + n % 40, static_cast<uint16_t>(7000 + n), 555u + n * kStep});
    }
    std::vector<VideoSource::Note> notes;
    uint64_t leftOut = 0;
    EXPECT_EQ(run(packets, &notes, &leftOut), "|" + numbers(100, 400));
    EXPECT_EQ(leftOut, 400u);
    const auto count = [&](VideoSource::Event e) {
        return std::count_if(notes.begin(), notes.end(), [&](const VideoSource::Note& n) { return n.event == e; });
    };
    EXPECT_EQ(count(VideoSource::Event::OtherSource), 16);
    EXPECT_EQ(count(VideoSource::Event::MoreSources), 1);
    ASSERT_EQ(count(VideoSource::Event::OtherSourceTotal), 1);
    EXPECT_EQ(notes.back().count, 400u);
}

// A replayed burst: copies of packets taken, far behind, are stale however many come in a row.
TEST(RtpVideoSource, CopiesOfPacketsTakenAreStaleHoweverManyCome)
{
    auto packets = stream(kA, 100, 0, 1400);
    const std::vector<Sent> copies(packets.begin() + 50, packets.begin() + 250);
    packets.insert(packets.begin() + 1300, copies.begin(), copies.end());
    std::vector<VideoSource::Note> notes;
    EXPECT_EQ(run(packets, &notes), "|" + numbers(100, 1400));
    EXPECT_TRUE(std::none_of(notes.begin(), notes.end(),
                             [](const VideoSource::Note& n) { return n.event == VideoSource::Event::Restart; }));
    // Copies later than the packets remembered (30 packets a picture: 6 s of the clock), as far
    // behind on the sender's clock as in their numbers.
    auto later = stream(kA, 100, 0, 4700, 30);
    const std::vector<Sent> old(later.begin() + 5, later.begin() + 205);
    later.insert(later.begin() + 4600, old.begin(), old.end());
    EXPECT_EQ(run(later, &notes), "|" + numbers(100, 4700));
    EXPECT_TRUE(std::none_of(notes.begin(), notes.end(),
                             [](const VideoSource::Note& n) { return n.event == VideoSource::Event::Restart; }));
}

// A sender that began again, whatever its bases: with the same sequence and stamp bases after a
// long run and a short one (new pictures), its clock under 10 s behind the latest, or a capture
// played again from its start (copies of what was taken, or of packets beyond those remembered),
// each time it is played: a new numbering, from its first packet on, nothing left out.
TEST(RtpVideoSource, ARestartIsARestartWhateverItsBases)
{
    struct Case {
        const char* what;
        std::vector<Sent> before;
        std::vector<Sent> after;
        size_t times = 1; // after comes so many times
    };
    const Case cases[] = {
        {"fixed bases after a long run", sent(kA, 0, 0, 5000, 1), sent(kA, 0, 0, 300, 2)},
        {"fixed bases after a short run", sent(kA, 0, 0, 300, 1), sent(kA, 0, 0, 300, 2)},
        {"numbers on, clock 5 s behind", sent(kA, 0, 0, 400, 1), sent(kA, 20000, 400 * kStep - 450000, 300, 2)},
        {"a capture played twice", sent(kA, 0, 0, 1500, 1), sent(kA, 0, 0, 1500, 1)},
        {"a short capture played twice", sent(kA, 0, 0, 600, 1), sent(kA, 0, 0, 600, 1)},
        {"a long capture played twice", sent(kA, 0, 0, 6000, 1), sent(kA, 0, 0, 6000, 1)},
        {"a short capture played three times", sent(kA, 0, 0, 600, 1), sent(kA, 0, 0, 600, 1), 2},
        {"a short capture played four times", sent(kA, 0, 0, 600, 1), sent(kA, 0, 0, 600, 1), 3},
        {"a capture played four times", sent(kA, 0, 0, 1500, 1), sent(kA, 0, 0, 1500, 1), 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<Sent> packets = c.before;
        std::string expected = "|" + numbers(c.before.front().seq, c.before.size());
        for (size_t i = 0; i < c.times; ++i) {
            packets.insert(packets.end(), c.after.begin(), c.after.end());
            expected += " |" + numbers(c.after.front().seq, c.after.size());
        }
        std::vector<VideoSource::Note> notes;
        EXPECT_EQ(run(packets, &notes), expected);
        EXPECT_TRUE(std::none_of(notes.begin(), notes.end(), [](const VideoSource::Note& n) {
            return n.event == VideoSource::Event::Stale || n.event == VideoSource::Event::Late;
        }));
    }
}

// The video's silence judged on its recent rhythm: a camera restarted under a new source after a
// video that paused 9 s once is followed from its first packet; after a video of a picture a
// second, whose quiet takes three seconds of the camera's clock, the camera's packets kept while
// it waits are bounded from its latest key picture on, and the rest counted.
TEST(RtpVideoSource, ANewCameraAfterASlowOrPausedVideoIsFollowed)
{
    const auto camera = sent(kB, 7000, 5555555, 3000, 9, 20, kStep, 25);
    auto paused = joined({sent(kA, 100, 0, 100, 1), sent(kA, 200, 99 * kStep + 9 * 90000, 20, 1)});
    uint64_t leftOut = 0;
    EXPECT_EQ(run(joined({paused, camera}), nullptr, &leftOut), "|" + numbers(100, 120) + " |" + numbers(7000, 3000));
    EXPECT_EQ(leftOut, 0u);
    const auto slow = sent(kA, 100, 0, 10, 1, 1, 90000);
    EXPECT_EQ(run(joined({slow, camera}), nullptr, &leftOut), "|" + numbers(100, 10) + " |" + numbers(8000, 2000));
    EXPECT_EQ(leftOut, 1000u); // the camera's first 50 pictures, before its key picture at 50
}

// An outage is judged by the clock alone: a jump of numbers and clock within what the gap's
// packets could span is an outage, also just after the sender changed its rate many times over;
// a clock further on than that is a restart, even where the numbers land near.
TEST(RtpVideoSource, AnOutageIsJudgedByTheClock)
{
    // 25 pictures a second of a packet each, then 20 packets a picture at 15 a second, then 4,000
    // packets lost (13 s at the new rate).
    auto changed = joined({sent(kA, 100, 0, 2000, 1), sent(kA, 2100, 2000 * kStep, 1000, 1, 20, 6000)});
    const auto after = sent(kA, 7100, 2000 * kStep + 250 * 6000, 200, 1, 20, 6000);
    std::vector<VideoSource::Note> notes;
    EXPECT_EQ(run(joined({changed, after}), &notes), "|" + numbers(100, 3000) + " " + numbers(7100, 200));
    EXPECT_TRUE(std::any_of(notes.begin(), notes.end(), [](const VideoSource::Note& n) {
        return n.event == VideoSource::Event::Outage && n.seq == 3100 && n.count == 4000;
    }));
    // 50 packets lost while the clock moved on 3.2 hours: a restart.
    const auto far = joined({sent(kA, 100, 0, 300, 1), sent(kA, 450, 300 * kStep + 1036800000u, 100, 1)});
    EXPECT_EQ(run(far), "|" + numbers(100, 300) + " |" + numbers(450, 100));
}

} // namespace

// Packets of the video's source, some in another payload type (the video's payload: fits), as the
// driver hands them on; what came out as run() tells it.
struct TypedRun {
    static constexpr uint32_t kVideoType = 0x60;
    static constexpr uint32_t kOtherType = 97;
    VideoSource source;
    std::string out;

    void take(const VideoSource::Ready& r)
    {
        const uint32_t seq = (uint32_t{r.bytes[2]} << 8) | r.bytes[3];
        out += (out.empty() ? "" : " ") + std::string(r.beginsNumbering ? "|" : "") + std::to_string(seq);
    }
    // fits: the other type's payload is the video's (else FEC, RED, audio).
    void send(const Sent& s, bool otherType, bool fits = true)
    {
        RTP_PACKET_HEADER h{};
        h.sequence = s.seq;
        h.timeStamp = s.stamp;
        h.ssrc = s.ssrc;
        h.payloadType = otherType ? kOtherType : kVideoType;
        std::vector<uint8_t> bytes = bytesOf(s);
        bytes[1] = static_cast<uint8_t>((bytes[1] & 0x80) | h.payloadType);
        const VideoSource::Turn turn =
            otherType ? source.arriveOtherType(h, bytes, fits, kVideoType) : source.arrive(h, bytes, s.key);
        if (turn == VideoSource::Turn::Now)
            take({bytes, false, s.ssrc});
        while (auto r = source.next(false))
            take(*r);
    }
    bool restarted()
    {
        while (auto r = source.next(true))
            take(*r);
        const std::vector<VideoSource::Note> notes = source.takeNotes();
        return std::any_of(notes.begin(), notes.end(),
                           [](const VideoSource::Note& n) { return n.event == VideoSource::Event::Restart; });
    }
};

constexpr uint32_t kSecond = 90000;

// A slow video's picture in another type (a change of type) whose clock lies a reordered step on
// (2 s at a picture a second) is of the video's numbering and clock: it keeps its place.
TEST(RtpVideoSource, ASlowVideosPictureInAnotherTypeIsOfItsNumbering)
{
    TypedRun r;
    const std::vector<Sent> packets = sent(kA, 100, 0, 36, 0x33, 3, 2 * kSecond);
    for (size_t i = 0; i < packets.size(); ++i)
        r.send(packets[i], i / 3 == 5);
    EXPECT_FALSE(r.restarted());
    EXPECT_EQ(r.out, "|" + numbers(100, 36));
}

// Packets of the video's source at numbers never taken (here of another type, far on the clock
// from the packet before: no part of the numbering), sent again among copies of the packets
// around them: they may be copies as the rest are, so the run is stale and begins no numbering.
TEST(RtpVideoSource, CopiesAtNumbersNeverTakenAreNoNewBytes)
{
    TypedRun r;
    // A picture of three packets every 2 s; the sixth in another type, 20 s on.
    std::vector<Sent> packets = sent(kA, 100, 0, 36, 0x33, 3, 2 * kSecond);
    for (size_t i = 15; i < 18; ++i)
        packets[i].stamp += 20 * kSecond;
    const auto other = [](size_t i) { return i / 3 == 5; };
    for (size_t i = 0; i < 24; ++i)
        r.send(packets[i], other(i));
    for (size_t i = 0; i < 24; ++i) // the run sent again, the packets of the other type too
        r.send(packets[i], other(i));
    for (size_t i = 24; i < packets.size(); ++i)
        r.send(packets[i], false);
    EXPECT_FALSE(r.restarted());
    EXPECT_EQ(r.out, "|" + numbers(100, 15) + " " + numbers(118, 18)); // (the other type's: lost)
}

// Copies the numbering went on after by more than a swap, and then a sender that began again with
// the bases it began with (new bytes at the copies' numbers): the copies were stale, and the new
// numbering begins at the restart's first packet.
TEST(RtpVideoSource, CopiesTheNumberingWentOnAfterAreStaleWhenARestartLandsAmongThem)
{
    const std::vector<Sent> first = sent(kA, 100, 0, 20, 0x33);
    const std::vector<Sent> copies(first.begin(), first.begin() + 12);
    const std::vector<Sent> more = sent(kA, 120, 20 * kStep, 4, 0x33);
    const std::vector<Sent> again = sent(kA, 100, 0, 20, 0x44); // the same bases, new pictures
    std::vector<VideoSource::Note> notes;
    EXPECT_EQ(run(joined({first, copies, more, again}), &notes), "|" + numbers(100, 24) + " |" + numbers(100, 20));
    const auto stale = std::find_if(notes.begin(), notes.end(),
                                    [](const VideoSource::Note& n) { return n.event == VideoSource::Event::Stale; });
    EXPECT_NE(stale, notes.end());
}

// The far side of an outage or a restart whose first packet to come is a FEC packet (another
// type, no video payload) swapped before the video's: it keeps its place in the numbering the
// video's packets then take up, so no number of it is missing.
TEST(RtpVideoSource, AFecPacketFirstOnTheFarSideKeepsItsPlace)
{
    const auto farSide = [](uint16_t seq, uint32_t stamp) {
        std::vector<Sent> packets = sent(kA, seq, stamp, 12, 0x44);
        std::swap(packets[0], packets[1]); // the FEC packet (the second sent) first
        return packets;
    };
    struct Case {
        const char* what;
        uint16_t seq;
        uint32_t stamp;
        bool restart;
    };
    const Case cases[] = {
        {"an outage of 3,500 numbers over 30 s", 100 + 40 + 3500, 40 * kStep + 30 * kSecond, false},
        {"a restart behind", 60, 900 * kSecond, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TypedRun r;
        for (const Sent& s : sent(kA, 100, 0, 40, 0x33))
            r.send(s, false);
        const std::vector<Sent> after = farSide(c.seq, c.stamp);
        for (const Sent& s : after)
            r.send(s, s.seq == static_cast<uint16_t>(c.seq + 1), false);
        EXPECT_EQ(r.restarted(), c.restart);
        EXPECT_EQ(r.out, "|" + numbers(100, 40) + (c.restart ? " |" : " ") + numbers(c.seq, 12));
    }
}

// A numbering restarted back beyond the packets remembered (its bytes cannot be checked) for a
// few pictures, then again with a clock far from both, landing a few numbers past the first
// numbering's last or far behind both, its first packet perhaps swapped before the short
// numbering's last: the short numbering came before the jump began and nothing of the first went
// on after it, so it was the sender begun again; its pictures are no copies.
TEST(RtpVideoSource, AShortRestartBackBeforeAnotherRestartIsANumbering)
{
    const auto first = sent(kA, 1000, 0, 40, 0x33);
    const auto backFrom = static_cast<uint16_t>(1040 - 20000);
    const auto back = sent(kA, backFrom, 4000000000u, 3, 0x44);
    struct Case {
        const char* what;
        uint16_t from;
        bool swapped;
    };
    const Case cases[] = {
        {"a few numbers past the first's last", 1043, false},
        {"a few numbers past the first's last, swapped", 1043, true},
        {"far behind both, swapped", static_cast<uint16_t>(1040 - 5874), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<Sent> packets = joined({first, back, sent(kA, c.from, 4000000000u + 100000000u, 20, 0x55)});
        if (c.swapped)
            std::swap(packets[42], packets[43]);
        std::vector<VideoSource::Note> notes;
        EXPECT_EQ(run(packets, &notes),
                  "|" + numbers(1000, 40) + " |" + numbers(backFrom, 3) + " |" + numbers(c.from, 20));
        EXPECT_TRUE(std::none_of(notes.begin(), notes.end(),
                                 [](const VideoSource::Note& n) { return n.event == VideoSource::Event::Stale; }));
    }
}

// A sender that began its numbering again back, its clock going on, where the numbering lost
// packets: its first packets lie at numbers never taken, and come after their turn by their
// numbers, but their clock lies ahead of every packet taken: they begin the new numbering.
TEST(RtpVideoSource, ARestartThatKeptItsClockAtNumbersNeverTakenIsNoLatePacket)
{
    std::vector<Sent> before = sent(kA, 1000, 0, 150, 0x33);
    before.erase(before.begin() + 28, before.begin() + 36);
    const std::vector<Sent> after = sent(kA, 1028, 150 * kStep, 60, 0x44);
    EXPECT_EQ(run(joined({before, after})),
              "|" + numbers(1000, 28) + " " + numbers(1036, 114) + " |" + numbers(1028, 60));
    // Packets of the gap that come late, behind on the clock, are left out.
    const std::vector<Sent> lost = sent(kA, 1028, 28 * kStep, 8, 0x33);
    EXPECT_EQ(run(joined({before, lost, after})),
              "|" + numbers(1000, 28) + " " + numbers(1036, 114) + " |" + numbers(1028, 60));
}

// A sender that began its numbering again further back than the numbering's first, its clock
// going on, and then sent again the last packets it sent before: those are the old numbering's,
// sent twice, and leave the new one's first packets (held, as they may be copies) as they were.
TEST(RtpVideoSource, PacketsSentTwiceBesideARestartBehindTheNumberingsFirstAreLate)
{
    const std::vector<Sent> before = sent(kA, 1000, 0, 100, 0x33);
    const std::vector<Sent> after = sent(kA, 979, 100 * kStep, 60, 0x44);
    const std::vector<Sent> copies = {before[98], before[97]};
    EXPECT_EQ(run(joined({before, {after.begin(), after.begin() + 2}, copies, {after.begin() + 2, after.end()}})),
              "|" + numbers(1000, 100) + " |" + numbers(979, 60));
}

// A sender that began its numbering again (back or on) with its clock going on at its rhythm,
// and then sent again the last packets it sent before: their numbers lie ahead of the new
// numbering, their stamps just behind it, and their bytes are those taken. They are copies, stale,
// and take no place of the new numbering's packets of those numbers.
TEST(RtpVideoSource, CopiesFromBeforeARestartThatKeptItsClockAreStale)
{
    for (const uint16_t newBase : {uint16_t{1000}, uint16_t{1050}, uint16_t{1090}}) {
        SCOPED_TRACE(newBase);
        const std::vector<Sent> before = sent(kA, 1000, 0, 120, 0x33);
        const std::vector<Sent> after = sent(kA, newBase, 120 * kStep, 60, 0x44);
        const std::vector<Sent> copies = {before[119], before[118]};
        std::vector<VideoSource::Note> notes;
        EXPECT_EQ(
            run(joined({before, {after.begin(), after.begin() + 3}, copies, {after.begin() + 3, after.end()}}), &notes),
            "|" + numbers(1000, 120) + " |" + numbers(newBase, 60));
        EXPECT_TRUE(std::any_of(notes.begin(), notes.end(),
                                [](const VideoSource::Note& n) { return n.event == VideoSource::Event::Stale; }));
    }
}

// A new source that begins its numbering again back, its clock going on, while still on
// probation: its packets at numbers it sent before bring new bytes, and are no copies of those.
TEST(RtpVideoSource, ANewSourceBegunAgainOnProbationKeepsItsNewPackets)
{
    const auto video = sent(kA, 100, 0, 40, 0x33);
    const auto first = sent(kB, 5000, 50 * kStep, 10, 0x44);
    const auto again = sent(kB, 4995, 60 * kStep, 10, 0x55);
    EXPECT_EQ(run(joined({video, first, again})),
              "|" + numbers(100, 40) + " |" + numbers(5000, 10) + " |" + numbers(4995, 10));
}

// A slow video (three packets a picture, a picture a second) that loses three pictures whole and
// then sends two in another type (it changed its type): those lie in its numbering past the gap,
// and on its clock as far on as the pictures the gap took, and keep their places there, at the
// stream's end and when a new source takes over after them; so too where the video is a sender
// that began again with its numbers far behind, held as what may be copies until the numbering
// tells.
TEST(RtpVideoSource, PicturesInAnotherTypeAfterPicturesLostWholeAreOfTheirNumbering)
{
    for (const bool asCopies : {false, true})
        for (const bool newSource : {false, true}) {
            SCOPED_TRACE(std::string(asCopies ? "a restart far behind" : "the video") +
                         (newSource ? ", then a new source takes over" : ", then the stream ends"));
            TypedRun r;
            const uint16_t from = asCopies ? 10000 : 100;
            std::string expected;
            if (asCopies) {
                for (const Sent& s : sent(kA, 30000, 1000 * kSecond, 30, 0x33, 1, kSecond))
                    r.send(s, false);
                expected = "|" + numbers(30000, 30) + " ";
            }
            // The fourth to sixth picture lost whole, the seventh and eighth in another type.
            const std::vector<Sent> video = sent(kA, from, 0, 24, 0x44, 3, kSecond);
            for (size_t i = 0; i < video.size(); ++i)
                if (i / 3 < 3 || i / 3 > 5)
                    r.send(video[i], i / 3 >= 6);
            if (newSource)
                for (const Sent& s : sent(kB, 500, 77 * kSecond, 15, 0x55, 3, kSecond))
                    r.send(s, false);
            EXPECT_EQ(r.restarted(), asCopies);
            expected += "|" + numbers(from, 9) + " " + numbers(static_cast<uint16_t>(from + 18), 6);
            EXPECT_EQ(r.out, newSource ? expected + " |" + numbers(500, 15) : expected);
        }
}

// A sender that began its numbering again far back (held as what may be copies while the old
// numbering stays quiet), then began it again a few pictures on with its clock going on: its new
// numbers land among the held ones, or a few below the first of them, with new bytes. Those are
// no copies sent twice: the held packets were the sender begun again, and the new ones begin a
// numbering of their own; nothing of either is left out or mixed into the other.
TEST(RtpVideoSource, ARestartWithItsClockOnAmongPacketsHeldAsPossibleCopiesBeginsANumbering)
{
    const std::vector<Sent> first = sent(kA, 1000, 0, 40, 0x33);
    const auto back = static_cast<uint16_t>(1040 - 20000);
    constexpr uint32_t kBackStamp = 4000000000u;
    const std::vector<Sent> held = sent(kA, back, kBackStamp, 60, 0x44, 3);
    for (const uint16_t landing : {uint16_t{back + 12}, uint16_t{back - 3}}) {
        SCOPED_TRACE(landing);
        const std::vector<Sent> again = sent(kA, landing, kBackStamp + 20 * kStep, 90, 0x55, 3);
        std::vector<VideoSource::Note> notes;
        EXPECT_EQ(run(joined({first, held, again}), &notes),
                  "|" + numbers(1000, 40) + " |" + numbers(back, 60) + " |" + numbers(landing, 90));
        EXPECT_TRUE(std::none_of(notes.begin(), notes.end(), [](const VideoSource::Note& n) {
            return n.event == VideoSource::Event::Late || n.event == VideoSource::Event::Stale;
        }));
    }
}
