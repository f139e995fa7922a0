// What packets lost from an RTP stream cost, through the frame callback into a real channel's
// decode buffer: pictures lost whole are counted under their own numbers, the pictures after a
// lost one that may refer to it wait for the next key picture, and a picture of several slices
// that lost one is not handed on in part.
#include "decode_rtp_test_support.h"
#include "log_capture.h"

using namespace rtpgroup;

namespace {

constexpr uint32_t kTs0 = 90000;
constexpr uint32_t kStep = 3600; // 40 ms
constexpr uint32_t kSlices = 4;
constexpr uint32_t kMbsPerSlice = 75; // a 320x240 picture in four slices

class RtpLoss : public RtpChannel {
protected:
    void SetUp() override
    {
        RtpChannel::SetUp();
        setStreamType(RTP_STREAM_H264);
    }
    static uint32_t stamp(uint32_t picture) { return kTs0 + picture * kStep; }
    // Picture n as a parameter-set packet and its IDR slice, or as one P slice packet;
    // lossBefore: the unpacker reports a loss before its first packet.
    void sendPicture(uint32_t n, bool key, bool lossBefore = false)
    {
        const uint32_t err = lossBefore ? RTP_UNPACK_E_LOST : 0;
        if (key) {
            send(cat({h264Sps(20, 15), h264Pps()}), stamp(n), false, kVideoPt, err);
            send(h264Slice(0x65, 7, 60, static_cast<uint8_t>(n)), stamp(n), true);
        } else {
            send(h264Slice(0x41, 5, 40, static_cast<uint8_t>(n)), stamp(n), true, kVideoPt, err);
        }
    }
    // Picture n in four P slices, one packet each, but the slice lost (none for kSlices).
    void sendSlicedPicture(uint32_t n, uint32_t lost)
    {
        for (uint32_t i = 0; i < kSlices; ++i)
            if (i != lost)
                send(h264Slice(0x41, 5, 40, static_cast<uint8_t>(n + i), i * kMbsPerSlice), stamp(n), i + 1 == kSlices,
                     kVideoPt, i != 0 && i == lost + 1 ? RTP_UNPACK_E_LOST : 0);
    }
    // A new stream, numbered from 0, nothing handed to the decoder yet.
    void restart()
    {
        restartStream();
        f().frameNo = 0;
        std::lock_guard lock(fakevdec::state().mutex);
        fakevdec::state().inputs.clear();
    }
    // The frame numbers of the pictures handed to the decoder; the counts come out as the
    // stream ends.
    std::vector<uint32_t> delivered()
    {
        endStream();
        return handedOn();
    }
    void expectCounts(uint32_t received, uint32_t dropped)
    {
        EXPECT_EQ(ch().framesReceived, received);
        EXPECT_EQ(ch().framesDropped, dropped);
    }
};

// Whole pictures lost in a gap (one packet each, or a key picture's two) are counted where the
// stream goes on, as many as the time-stamp step says; the pictures after them may refer to
// them, and wait for the next key picture (every fourth).
TEST_F(RtpLoss, PicturesLostWholeAreCountedUnderTheirOwnNumbers)
{
    struct Case {
        const char* what;
        std::vector<uint32_t> lost;
        std::vector<uint32_t> expected;
    };
    const std::vector<Case> cases = {
        {"nothing lost", {}, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13}},
        {"P pictures 5 and 6", {5, 6}, {0, 1, 2, 3, 4, 8, 9, 10, 11, 12, 13}},
        {"key picture 8", {8}, {0, 1, 2, 3, 4, 5, 6, 7, 12, 13}},
        {"a burst of 7 to 9", {7, 8, 9}, {0, 1, 2, 3, 4, 5, 6, 12, 13}},
        {"P picture 2, before the key interval shows", {2}, {0, 1, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        restart();
        bool lossBefore = false;
        for (uint32_t n = 0; n < 14; ++n) {
            const bool lost = std::find(c.lost.begin(), c.lost.end(), n) != c.lost.end();
            const bool key = n % 4 == 0;
            if (lost) {
                losePackets(key ? 2 : 1);
                lossBefore = true;
                continue;
            }
            sendPicture(n, key, lossBefore);
            lossBefore = false;
        }
        EXPECT_EQ(delivered(), c.expected);
        expectCounts(14, static_cast<uint32_t>(14 - c.expected.size()));
    }
}

// The step between pictures is the sender's as it goes now: a camera that halves its rate, or
// stamps its pictures as they come (up to 2 ms early or late, where at 60 pictures a second a
// step may be a quarter longer or shorter than the rhythm), loses ten pictures whole, and ten are
// counted, no more; the numbers after them stay the sender's.
TEST_F(RtpLoss, PicturesLostWholeAreCountedByTheSendersRhythmAsItChanges)
{
    struct Case {
        const char* what;
        uint32_t stepFrom8;    // ticks between pictures from picture 8 on
        int32_t jitter;        // largest shift of a stamp
        uint32_t step = kStep; // ticks between pictures before picture 8
        bool offAtTheGap = false;
    };
    // Stamps 1 to 2 ms off, as a sender that stamps its pictures as they come, around the gap: a
    // step there is up to a quarter longer or shorter than the rhythm.
    const auto offAtTheGap = [](uint32_t n) {
        constexpr int32_t kOff[] = {-165, -137, 170, -167, -150, 160, -114, 159};
        return n >= 12 && n < 20 ? kOff[n - 12] : n == 30 ? 140 : 0;
    };
    const std::vector<Case> cases = {
        {"the rate halved at picture 8", 2 * kStep, 0},
        {"the rate doubled at picture 8", kStep / 2, 0},
        {"stamps up to 2 ms off", kStep, 180},
        {"60 a second, stamps 1 to 2 ms off around the gap", 1500, 0, 1500, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        restart();
        uint32_t seed = 1;
        bool lossBefore = false;
        for (uint32_t n = 0; n < 40; ++n) {
            // Every picture in three packets: the packets a gap held allow more than it took.
            const auto parts = fragments(n == 0 ? cat({h264Sps(20, 15), h264Pps(), h264Slice(0x65, 7, 60)})
                                                : h264Slice(0x41, 5, 45, static_cast<uint8_t>(n)),
                                         n == 0 ? 40 : 15);
            if (n >= 20 && n < 30) {
                losePackets(static_cast<uint32_t>(parts.size()));
                lossBefore = true;
                continue;
            }
            seed = seed * 1103515245 + 12345;
            const int32_t shift = c.offAtTheGap   ? offAtTheGap(n)
                                  : c.jitter == 0 ? 0
                                                  : static_cast<int32_t>(seed >> 16) % (2 * c.jitter + 1) - c.jitter;
            const uint32_t ts =
                kTs0 + (n < 8 ? n * c.step : 8 * c.step + (n - 8) * c.stepFrom8) + static_cast<uint32_t>(shift);
            for (size_t i = 0; i < parts.size(); ++i)
                send(parts[i], ts, i + 1 == parts.size(), kVideoPt, i == 0 && lossBefore ? RTP_UNPACK_E_LOST : 0);
            lossBefore = false;
        }
        std::vector<uint32_t> expected(20);
        std::iota(expected.begin(), expected.end(), 0u);
        EXPECT_EQ(delivered(), expected);
        expectCounts(40, 20);
    }
}

// A stream that sends pictures out of display order (a B picture behind the P picture it
// leans on, as x264enc does by default) shows time stamps that go back: the display slots no
// picture filled tell how many a gap took, once the pictures that may still fill them (as deep
// as the stream reorders) have come; the pictures after the gap wait for their numbers till
// then. Every picture is one packet, a key picture (every fourth) too.
TEST_F(RtpLoss, PicturesLostWholeFromAStreamOutOfDisplayOrderAreCountedByTheirSlots)
{
    // Decode order 0 1 2 3 4 ... shows as 0 2 1 4 3 6 5 ...
    const auto shown = [](uint32_t n) { return n == 0 ? 0 : n % 2 == 1 ? n + 1 : n - 1; };
    struct Case {
        const char* what;
        std::vector<uint32_t> lost;
        std::vector<uint32_t> expected;
    };
    const std::vector<Case> cases = {
        {"P picture 5 and B picture 6", {5, 6}, {0, 1, 2, 3, 4, 8, 9, 10, 11, 12, 13}},
        {"B picture 10", {10}, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 12, 13}},
        {"a burst of 6 to 9, key picture 8 among them", {6, 7, 8, 9}, {0, 1, 2, 3, 4, 5, 12, 13}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        restart();
        bool lossBefore = false;
        for (uint32_t n = 0; n < 14; ++n) {
            if (std::find(c.lost.begin(), c.lost.end(), n) != c.lost.end()) {
                losePackets(1);
                lossBefore = true;
                continue;
            }
            const uint32_t err = lossBefore ? RTP_UNPACK_E_LOST : 0;
            const auto tag = static_cast<uint8_t>(n);
            send(n % 4 == 0 ? cat({h264Sps(20, 15), h264Pps(), h264Slice(0x65, 7, 60, tag)})
                            : h264Slice(0x41, 5, 40, tag),
                 stamp(shown(n)), true, kVideoPt, err);
            lossBefore = false;
        }
        EXPECT_EQ(delivered(), c.expected);
        expectCounts(14, static_cast<uint32_t>(14 - c.expected.size()));
    }
}

// x264's B-pyramid order: a P picture, the reference B picture two slots behind it, then the B
// pictures on either side of that one (nothing refers to them). Where the reference B pictures
// of two groups in a row were lost, the pictures that come in a row are never a slot apart; a
// plain B picture lost after them still takes its slot, one step of the sender's, and is
// counted so. A key picture follows the 33 pictures of the first group of pictures.
TEST_F(RtpLoss, PicturesLostWholeAreCountedBySlotsOfTheStepWhenPicturesInARowShowOnlyItsMultiples)
{
    constexpr uint32_t kKeyAt = 33, kPictures = 46;
    // Decode order 0 1 2 3 4 5 ... shows as 0 4 2 1 3 8 6 5 7 ...
    const auto shown = [](uint32_t n) {
        const uint32_t base = n < kKeyAt ? 0 : kKeyAt;
        const uint32_t m = n - base;
        constexpr uint32_t kPlace[] = {4, 2, 1, 3};
        return m == 0 ? base : base + 4 * ((m - 1) / 4) + kPlace[(m - 1) % 4];
    };
    const std::vector<uint32_t> lost = {14, 18, 23}; // the reference B pictures of two groups, a plain B picture
    restart();
    bool lossBefore = false;
    for (uint32_t n = 0; n < kPictures; ++n) {
        if (std::find(lost.begin(), lost.end(), n) != lost.end()) {
            losePackets(1);
            lossBefore = true;
            continue;
        }
        const uint32_t err = lossBefore ? RTP_UNPACK_E_LOST : 0;
        const auto tag = static_cast<uint8_t>(n);
        const bool referenced = n % kKeyAt == 0 || (n % kKeyAt) % 4 <= 2;
        send(n % kKeyAt == 0 ? cat({h264Sps(20, 15), h264Pps(), h264Slice(0x65, 7, 60, tag)})
                             : h264Slice(referenced ? 0x41 : 0x01, referenced ? 5 : 6, 40, tag),
             stamp(shown(n)), true, kVideoPt, err);
        lossBefore = false;
    }
    std::vector<uint32_t> expected(14);
    std::iota(expected.begin(), expected.end(), 0u);
    for (uint32_t n = kKeyAt; n < kPictures; ++n)
        expected.push_back(n);
    EXPECT_EQ(delivered(), expected);
    expectCounts(kPictures, static_cast<uint32_t>(kPictures - expected.size()));
}

// Pictures 6 to 9 in another payload type (a sender that changed it and back), picture 7 of
// them lost whole, a packet whose payload is not read (as an H.265 PACI packet is not) in
// picture 11: each is counted with its reason, the lost one too (the packets of another type,
// which bring nothing unpacked, still tell where a picture begins), and the pictures after them
// keep their numbers, from the key picture at 12 on.
TEST_F(RtpLoss, PicturesAroundAnotherPayloadTypeAndAPayloadNotReadAreCountedUnderTheirNumbers)
{
    restart();
    LogCapture log;
    bool lossBefore = false;
    for (uint32_t n = 0; n < 16; ++n) {
        const uint32_t err = lossBefore ? RTP_UNPACK_E_LOST : 0;
        lossBefore = false;
        if (n == 7) {
            losePackets(1);
            lossBefore = true;
        } else if (n >= 6 && n <= 9) {
            f().otherTypeVideo = 1;
            send({}, stamp(n), true, 97, err);
            f().otherTypeVideo = 0;
        } else if (n == 11) {
            f().payloadState = RTP_PAYLOAD_REFUSED;
            send({}, stamp(n), true, kVideoPt, err);
            f().payloadState = RTP_PAYLOAD_READ;
        } else {
            sendPicture(n, n % 4 == 0, err != 0);
        }
    }
    EXPECT_EQ(delivered(), (std::vector<uint32_t>{0, 1, 2, 3, 4, 5, 12, 13, 14, 15}));
    expectCounts(16, 6);
    EXPECT_TRUE(log.contains("chan 0 frame 7 dropped: packets of it were lost"));
    EXPECT_TRUE(log.contains("chan 0 frame 11 dropped: a packet of it came in a form that is not read"));
}

// Packets without payload (padding-only probes behind a picture's marker or inside a picture,
// a keep-alive behind the last picture) take their place in the numbering and cost nothing: no
// picture begins or ends at them, and a gap before one is the gap before the next picture.
TEST_F(RtpLoss, PacketsWithoutPayloadCostNothing)
{
    restart();
    const auto probe = [&](uint32_t n, bool lossBefore = false) {
        f().payloadState = RTP_PAYLOAD_NONE;
        send({}, stamp(n), f().marker != 0, kVideoPt, lossBefore ? RTP_UNPACK_E_LOST : 0);
        f().payloadState = RTP_PAYLOAD_READ;
    };
    for (uint32_t n = 0; n < 12; ++n) {
        if (n == 9) {
            losePackets(1); // picture 9 lost whole, before the probe behind it
            probe(8, true);
            continue;
        }
        if (n == 5) {
            send(h264Slice(0x41, 5, 40, 5, 0), stamp(n), false);
            probe(n);
            send(h264Slice(0x41, 5, 40, 6, kMbsPerSlice), stamp(n), true);
            continue;
        }
        sendPicture(n, n % 4 == 0);
        if (n % 3 == 2)
            probe(n);
    }
    probe(11);
    EXPECT_EQ(delivered(), (std::vector<uint32_t>{0, 1, 2, 3, 4, 5, 6, 7, 8}));
    expectCounts(12, 3);
}

// A picture of four slices that loses its first, a middle or its last slice is not handed on
// in part; it is counted as dropped, and the pictures around it keep their numbers (the key
// picture after it ends the wait of the pictures that refer to it).
TEST_F(RtpLoss, APictureOfSeveralSlicesThatLostOneIsNotHandedOn)
{
    for (const uint32_t lost : {0u, 1u, 2u, 3u}) {
        SCOPED_TRACE(lost);
        restart();
        sendPicture(0, true);
        sendSlicedPicture(1, kSlices);
        sendSlicedPicture(2, lost);
        // The loss of a last slice is reported at the next picture's first packet.
        sendPicture(3, true, lost + 1 == kSlices);
        EXPECT_EQ(delivered(), (std::vector<uint32_t>{0, 1, 3}));
        expectCounts(4, 1);
    }
}

} // namespace

// A camera that sends B pictures behind the P picture they lean on (x264's -bf 2, one key picture
// in hundreds) speeds up from 1 to 15 pictures a second: the reordering it showed at the old rate
// spans two seconds, thirty pictures at the new one, and the slots of a gap stay open past what the
// queue holds. Whatever the count then, no picture is handed on across a reference picture that did
// not come: the pictures after the gap wait for the next key picture.
TEST_F(RtpLoss, NoPictureIsHandedOnAcrossAGapAfterABFrameCameraSpeedsUp)
{
    constexpr uint32_t kFastFrom = 9; // the display slot the camera speeds up at
    constexpr uint32_t kKeyAt = 97, kPictures = 110;
    // Decode order 0 1 2 3 4 ... shows as 0 3 1 2 6 4 5 ... within each group of pictures.
    const auto shown = [](uint32_t n) {
        const uint32_t base = n < kKeyAt ? 0 : kKeyAt;
        const uint32_t m = n - base;
        if (m == 0)
            return base;
        const uint32_t group = (m - 1) / 3, j = (m - 1) % 3;
        return base + 3 * group + (j == 0 ? 3 : j);
    };
    const auto stampOf = [](uint32_t slot) {
        return kTs0 + (slot < kFastFrom ? slot * 90000 : kFastFrom * 90000 + (slot - kFastFrom) * 6000);
    };
    struct Case {
        const char* what;
        std::vector<uint32_t> lost;
    };
    const std::vector<Case> cases = {
        {"a P picture lost whole", {40}},
        {"a burst of five pictures", {52, 53, 54, 55, 56}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        restart();
        bool lossBefore = false;
        for (uint32_t n = 0; n < kPictures; ++n) {
            if (std::find(c.lost.begin(), c.lost.end(), n) != c.lost.end()) {
                losePackets(1);
                lossBefore = true;
                continue;
            }
            const uint32_t err = lossBefore ? RTP_UNPACK_E_LOST : 0;
            const auto tag = static_cast<uint8_t>(n);
            const bool key = n % kKeyAt == 0;
            const bool bPicture = !key && (n % kKeyAt - 1) % 3 != 0;
            send(key ? cat({h264Sps(20, 15), h264Pps(), h264Slice(0x65, 7, 60, tag)})
                     : h264Slice(bPicture ? 0x01 : 0x41, bPicture ? 6 : 5, 40, tag),
                 stampOf(shown(n)), true, kVideoPt, err);
            lossBefore = false;
        }
        const std::vector<uint32_t> got = delivered();
        const uint32_t firstLost = c.lost.front();
        for (const uint32_t n : got)
            EXPECT_TRUE(n < firstLost || n >= kKeyAt) << "picture " << n << " handed on across the gap";
        EXPECT_TRUE(std::find(got.begin(), got.end(), kKeyAt) != got.end()) << "the key picture after the gap";
        EXPECT_EQ(ch().framesReceived, ch().framesDropped + got.size());
    }
}

// A gap whose sender's clock moved on further than its packets could span (the numbers 200 on,
// the clock 3.2 hours): the slots tell more pictures than the packets could hold, and the packets
// tell it instead, over the packets a picture takes (four here), an estimate the log names; the
// numbers after it stay the sender's.
TEST_F(RtpLoss, AGapWhoseClockRanFurtherThanItsPacketsIsCountedByItsPackets)
{
    constexpr uint32_t kBefore = 20, kLost = 50, kAfter = 20, kParts = 4;
    constexpr uint32_t kJump = 3 * 3600 * 90000u + 12 * 60 * 90000u; // 3.2 hours of the clock
    restart();
    LogCapture log;
    bool lossBefore = false;
    for (uint32_t n = 0; n < kBefore + kLost + kAfter; ++n) {
        const bool key = n == 0 || n == kBefore + kLost;
        const Bytes picture = key ? cat({h264Sps(20, 15), h264Pps(), h264Slice(0x65, 7, 60)})
                                  : h264Slice(0x41, 5, 45, static_cast<uint8_t>(n));
        const auto parts = fragments(picture, (picture.size() + kParts - 1) / kParts);
        if (n >= kBefore && n < kBefore + kLost) {
            losePackets(kParts);
            lossBefore = true;
            continue;
        }
        ASSERT_EQ(parts.size(), kParts);
        const uint32_t ts = stamp(n) + (n >= kBefore + kLost ? kJump : 0);
        for (size_t i = 0; i < parts.size(); ++i)
            send(parts[i], ts, i + 1 == parts.size(), kVideoPt, i == 0 && lossBefore ? RTP_UNPACK_E_LOST : 0);
        lossBefore = false;
    }
    std::vector<uint32_t> expected(kBefore);
    std::iota(expected.begin(), expected.end(), 0u);
    for (uint32_t n = kBefore + kLost; n < kBefore + kLost + kAfter; ++n)
        expected.push_back(n);
    EXPECT_EQ(delivered(), expected);
    expectCounts(kBefore + kLost + kAfter, kLost);
    EXPECT_TRUE(log.contains("an estimate")) << "the log names the count an estimate";
}

// An outage within which the sender halved its rate: nothing tells where within it the rate
// changed, and the slots of either rhythm tell a count far off (100 or 49 for 60). The packets the
// gap held tell it (three a picture), within what the two rhythms allow: an estimate the log names,
// a picture off at most here.
TEST_F(RtpLoss, AnOutageWithinWhichTheRateChangedIsCountedByItsPacketsWithinBothRhythms)
{
    constexpr uint32_t kBefore = 20, kLost = 60, kAfter = 20, kHalvedAt = 40, kParts = 3;
    restart();
    LogCapture log;
    bool lossBefore = false;
    for (uint32_t n = 0; n < kBefore + kLost + kAfter; ++n) {
        const bool key = n == 0 || n == kBefore + kLost;
        const Bytes picture = key ? cat({h264Sps(20, 15), h264Pps(), h264Slice(0x65, 7, 60)})
                                  : h264Slice(0x41, 5, 45, static_cast<uint8_t>(n));
        const auto parts = fragments(picture, (picture.size() + kParts - 1) / kParts);
        if (n >= kBefore && n < kBefore + kLost) {
            losePackets(kParts);
            lossBefore = true;
            continue;
        }
        const uint32_t ts = n < kHalvedAt ? stamp(n) : stamp(kHalvedAt) + (n - kHalvedAt) * 2 * kStep;
        for (size_t i = 0; i < parts.size(); ++i)
            send(parts[i], ts, i + 1 == parts.size(), kVideoPt, i == 0 && lossBefore ? RTP_UNPACK_E_LOST : 0);
        lossBefore = false;
    }
    // The packets a picture took on average before the gap (a key picture's among them) tell 60
    // or 61: the numbers after the gap are off by as much, all of them.
    const std::vector<uint32_t> got = delivered();
    const uint32_t counted = ch().framesReceived;
    EXPECT_GE(counted, kBefore + kLost + kAfter);
    EXPECT_LE(counted, kBefore + kLost + kAfter + 1);
    std::vector<uint32_t> expected(kBefore);
    std::iota(expected.begin(), expected.end(), 0u);
    for (uint32_t n = counted - kAfter; n < counted; ++n)
        expected.push_back(n);
    EXPECT_EQ(got, expected);
    EXPECT_EQ(ch().framesDropped, counted - kBefore - kAfter);
    EXPECT_TRUE(log.contains("(the sender's rhythm changed within it): an estimate"));
}

// A gap of 16 pictures (of a packet each) at an unchanged rhythm, then a key picture, a picture
// lost whole and one more: the two pictures after the gap lie two steps apart across the second
// gap, which shows no new rhythm. The slots count the first gap (not the packets a picture took
// before it, three), so the key picture keeps its number.
TEST_F(RtpLoss, PicturesAfterAGapSeparatedByAnotherShowNoNewRhythm)
{
    constexpr uint32_t kBefore = 24, kLost = 16, kParts = 3;
    constexpr uint32_t kKeyAt = kBefore + kLost, kCount = kKeyAt + 3;
    restart();
    bool lossBefore = false;
    for (uint32_t n = 0; n < kCount; ++n) {
        if ((n >= kBefore && n < kKeyAt) || n == kKeyAt + 1) {
            losePackets(1);
            lossBefore = true;
            continue;
        }
        const bool key = n == 0 || n == kKeyAt;
        const Bytes picture = key ? cat({h264Sps(20, 15), h264Pps(), h264Slice(0x65, 7, 60)})
                                  : h264Slice(0x41, 5, 45, static_cast<uint8_t>(n));
        const auto parts = fragments(picture, (picture.size() + kParts - 1) / kParts);
        for (size_t i = 0; i < parts.size(); ++i)
            send(parts[i], stamp(n), i + 1 == parts.size(), kVideoPt, i == 0 && lossBefore ? RTP_UNPACK_E_LOST : 0);
        lossBefore = false;
    }
    std::vector<uint32_t> expected(kBefore);
    std::iota(expected.begin(), expected.end(), 0u);
    expected.push_back(kKeyAt);
    EXPECT_EQ(delivered(), expected);
    expectCounts(kCount, kCount - kBefore - 1);
}
