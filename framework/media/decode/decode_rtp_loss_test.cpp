// What packets lost from an RTP stream cost, through the frame callback into a real channel's
// decode buffer: pictures lost whole are counted under their own numbers, the pictures after a
// lost one that may refer to it wait for the next key picture, and a picture of several slices
// that lost one is not handed on in part.
#include "decode_rtp_test_support.h"
#include "log_capture.h"
#include "vezlog.h"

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
    // A camera's picture n: a key picture (its sets and IDR slice), or a P or B picture (a
    // reference, or none) whose slice holds `bytes` bytes.
    static Bytes cameraPicture(uint32_t n, bool key, bool bPicture = false, uint32_t bytes = 45)
    {
        return key ? cat({h264Sps(20, 15), h264Pps(), h264Slice(0x65, 7, 60)})
                   : h264Slice(bPicture ? 0x01 : 0x41, bPicture ? 6 : 5, bytes, static_cast<uint8_t>(n));
    }
    // The picture in `parts` packets (FU-A fragments) at the stamp, or all of them lost; the first
    // packet after a loss carries the unpacker's word of it.
    void sendInParts(const Bytes& picture, size_t parts, uint32_t ts, bool lost)
    {
        const auto pieces = fragments(picture, (picture.size() + parts - 1) / parts);
        if (lost) {
            losePackets(static_cast<uint32_t>(pieces.size()));
            lossBefore_ = true;
            return;
        }
        for (size_t i = 0; i < pieces.size(); ++i)
            send(pieces[i], ts, i + 1 == pieces.size(), kVideoPt, i == 0 && lossBefore_ ? RTP_UNPACK_E_LOST : 0);
        lossBefore_ = false;
    }
    // A new stream, numbered from 0, nothing handed to the decoder yet.
    void restart()
    {
        lossBefore_ = false;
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

private:
    bool lossBefore_ = false;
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
// counted, no more; the numbers after them stay the sender's. A camera whose new rate is no whole
// multiple of the old (32 and 50 a second) is followed once three steps of the new rhythm show:
// steps of the old rhythm read as slots of the new one (one and a half) would make a rhythm of
// neither.
TEST_F(RtpLoss, PicturesLostWholeAreCountedByTheSendersRhythmAsItChanges)
{
    struct Case {
        const char* what;
        uint32_t stepFrom8;    // ticks between pictures from picture changeAt on
        int32_t jitter;        // largest shift of a stamp
        uint32_t step = kStep; // ticks between pictures before picture changeAt
        bool offAtTheGap = false;
        uint32_t changeAt = 8;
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
        {"32 a second, then 50 from picture 16", 1800, 0, 2812, false, 16},
        {"50 a second, then 32 from picture 16", 2812, 0, 1800, false, 16},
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
            const uint32_t ts = kTs0 +
                                (n < c.changeAt ? n * c.step : c.changeAt * c.step + (n - c.changeAt) * c.stepFrom8) +
                                static_cast<uint32_t>(shift);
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

// A stream at 50 pictures a second that sends B pictures behind the P picture they lean on, its
// stamps 1 to 2 ms off its rhythm: the parameter sets in front of key picture 9 are lost, and the
// P picture after it comes two slots on, a little more than the stream's reordering depth before
// it. The slot between is not lost: the B picture sent next comes into it, off its rhythm as far
// behind the P picture as a step and a half of stamps a few ms off may be. Nothing is counted
// lost, and every picture keeps its number.
TEST_F(RtpLoss, ASlotABPictureMayStillFillIsNotLostForStampsAFewMsOff)
{
    // Decode order, each picture's stamp (ticks of its slot at 1,800 a slot, off by 1 to 2 ms).
    constexpr uint32_t kStamps[] = {125,   3490,  1700,  7031,  5244,  10910, 9153, 14497,
                                    12703, 16311, 19940, 17858, 23574, 21719, 27112};
    constexpr uint32_t kKeyAt = 9;
    restart();
    for (uint32_t n = 0; n < std::size(kStamps); ++n) {
        const uint32_t ts = kTs0 + kStamps[n];
        const auto tag = static_cast<uint8_t>(n);
        if (n == 0 || n == kKeyAt) {
            if (n == kKeyAt)
                losePackets(1);
            else
                send(cat({h264Sps(20, 15), h264Pps()}), ts, false);
            send(h264Slice(0x65, 7, 60, tag), ts, true, kVideoPt, n == kKeyAt ? RTP_UNPACK_E_LOST : 0);
            continue;
        }
        const bool bPicture = n < kKeyAt ? n % 2 == 0 : n % 2 == 1;
        send(h264Slice(bPicture ? 0x01 : 0x41, bPicture ? 6 : 5, 40, tag), ts, true);
    }
    std::vector<uint32_t> expected(std::size(kStamps));
    std::iota(expected.begin(), expected.end(), 0u);
    EXPECT_EQ(delivered(), expected);
    expectCounts(static_cast<uint32_t>(std::size(kStamps)), 0);
}

// At 6 pictures a second, B pictures sent behind the P picture they lean on and a key picture in
// its own slot every five, stamps 1 to 2 ms off (a hundredth of a step): a picture lost whole
// beside one that lost only some of its packets (three a picture) is counted once, the other
// dropped, and no picture that was never sent is counted (the slot a B picture fills after a key
// picture that came behind the loss stays open for it); the pictures after them wait for the next
// key picture.
TEST_F(RtpLoss, APictureLostWholeBesideAPartLostOneAt6PicturesASecondIsCountedOnce)
{
    constexpr uint32_t kSlotStep = 15000, kPictures = 15, kKeyEvery = 5;
    // Decode order 0 1 2 3 4 5 6 7 ... shows as 0 2 1 4 3 5 7 6 ...
    const auto shown = [](uint32_t n) {
        const uint32_t j = n % kKeyEvery;
        return j == 0 ? n : j % 2 == 1 ? n + 1 : n - 1;
    };
    using Packets = std::vector<std::pair<uint32_t, uint32_t>>; // (picture, packet)
    const auto whole = [](uint32_t n) { return Packets{{n, 0}, {n, 1}, {n, 2}}; };
    const auto with = [](Packets a, const Packets& b) {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    };
    struct Case {
        const char* what;
        Packets lost;
    };
    const std::vector<Case> cases = {
        {"B picture 4 whole, the start of key picture 5", with(whole(4), {{5, 0}})},
        {"the end of P picture 3, B picture 4 whole", with({{3, 2}}, whole(4))},
        {"P picture 6 whole, the end of B picture 7", with(whole(6), {{7, 2}})},
        {"the end of B picture 4, key picture 5 whole, the start of P picture 6",
         with(with({{4, 2}}, whole(5)), {{6, 0}})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        for (uint32_t seed = 1; seed <= 16; ++seed) {
            SCOPED_TRACE(seed);
            restart();
            uint32_t random = seed;
            bool lossBefore = false;
            for (uint32_t n = 0; n < kPictures; ++n) {
                random = random * 1103515245 + 12345;
                const auto ms = static_cast<int32_t>(90 + (random >> 16) % 91);
                const int32_t off = (random & 0x100) != 0 ? ms : -ms;
                const uint32_t ts = kTs0 + shown(n) * kSlotStep + static_cast<uint32_t>(off);
                const bool key = n % kKeyEvery == 0;
                const bool bPicture = shown(n) < n;
                const Bytes picture = cameraPicture(n, key, bPicture);
                const auto parts = fragments(picture, (picture.size() + 2) / 3);
                ASSERT_EQ(parts.size(), 3u);
                for (uint32_t i = 0; i < parts.size(); ++i) {
                    if (std::find(c.lost.begin(), c.lost.end(), std::pair{n, i}) != c.lost.end()) {
                        losePackets(1);
                        lossBefore = true;
                        continue;
                    }
                    send(parts[i], ts, i + 1 == parts.size(), kVideoPt, lossBefore ? RTP_UNPACK_E_LOST : 0);
                    lossBefore = false;
                }
            }
            const std::vector<uint32_t> got = delivered();
            expectCounts(kPictures, static_cast<uint32_t>(kPictures - got.size()));
        }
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
        EXPECT_EQ(ch().framesReceived, kPictures) << "the steps of the old rhythm hold no slots of the new one";
    }
}

// A camera that sends B pictures behind the P picture they lean on speeds up from 3 to 55 pictures
// a second, or from 1 to 45: the reordering depth it showed at the old rate reaches back across the
// change, where a step of the old rhythm spans eighteen and a third, or forty-five, of the new one.
// A P picture (three packets) lost whole a few pictures after the change is counted once: the old
// step holds no slots of the new rhythm.
TEST_F(RtpLoss, APictureLostSoonAfterABFrameCameraSpeedsUpIsCountedOnce)
{
    constexpr uint32_t kFastFrom = 10, kPictures = 41, kLost = 21;
    // Decode order 0 1 2 3 4 ... shows as 0 2 1 4 3 ...
    const auto shown = [](uint32_t n) { return n == 0 ? 0 : n % 2 == 1 ? n + 1 : n - 1; };
    for (const auto& [oldStep, newStep] : {std::pair{30000u, 1636u}, std::pair{90000u, 2000u}}) {
        SCOPED_TRACE(newStep);
        const auto stampOf = [&](uint32_t slot) {
            return kTs0 + (slot < kFastFrom ? slot * oldStep : kFastFrom * oldStep + (slot - kFastFrom) * newStep);
        };
        restart();
        for (uint32_t n = 0; n < kPictures; ++n) {
            const bool key = n == 0;
            const bool bPicture = !key && n % 2 == 0;
            sendInParts(cameraPicture(n, key, bPicture), 3, stampOf(shown(n)), n == kLost);
        }
        std::vector<uint32_t> expected(kLost);
        std::iota(expected.begin(), expected.end(), 0u);
        EXPECT_EQ(delivered(), expected);
        expectCounts(kPictures, kPictures - kLost);
    }
}

// A camera that sends B pictures behind the P picture they lean on, at 4 pictures a second and then
// at 50 (the reordering depth it showed at the old rate, thirteen slots of the new one, kept): an
// outage takes 100 pictures, the last a P picture shown after the B picture that comes first after
// it, and a P picture is lost whole soon after. The outage's slot beside the pictures after it is
// accounted lost with it (of more than the stamps kept, the latest are): the later gap does not
// count it again.
TEST_F(RtpLoss, AnOutagesLatestSlotsAreNotCountedAgainByAGapSoonAfter)
{
    constexpr uint32_t kFastFrom = 10, kOldStep = 22500, kNewStep = 1800, kPictures = 161;
    constexpr uint32_t kOutageFrom = 40, kOutageTo = 140, kLostAfter = 147;
    // Decode order 0 1 2 3 4 ... shows as 0 2 1 4 3 ...
    const auto shown = [](uint32_t n) { return n == 0 ? 0 : n % 2 == 1 ? n + 1 : n - 1; };
    const auto stampOf = [](uint32_t slot) {
        return kTs0 + (slot < kFastFrom ? slot * kOldStep : kFastFrom * kOldStep + (slot - kFastFrom) * kNewStep);
    };
    restart();
    for (uint32_t n = 0; n < kPictures; ++n) {
        const bool key = n == 0;
        const bool bPicture = !key && n % 2 == 0;
        sendInParts(cameraPicture(n, key, bPicture), 3, stampOf(shown(n)),
                    (n >= kOutageFrom && n < kOutageTo) || n == kLostAfter);
    }
    std::vector<uint32_t> expected(kOutageFrom);
    std::iota(expected.begin(), expected.end(), 0u);
    EXPECT_EQ(delivered(), expected);
    expectCounts(kPictures, kPictures - kOutageFrom);
}

// A camera that sends B pictures behind the P picture they lean on changes its rate: it slows down
// from 40 pictures a second to 4, or from 50 to 4 (the B picture shown before the first picture of
// the new rate comes one step of it behind, ten or twelve and a half of the old rhythm), or speeds
// up from 3 to 55 (the rhythm learnt passing through two steps of the new one on its way). A P
// picture is lost whole among the new rate's pictures, and the sender restarts (a new numbering,
// a key picture first) a few pictures after it: the gap's slot, four steps of the new rhythm
// behind the latest, is lost for sure, and the pictures of the new numbering go on under their
// own numbers.
TEST_F(RtpLoss, APictureLostAfterABFrameCameraChangedItsRateIsCountedBeforeANewNumbering)
{
    constexpr uint32_t kChangeAt = 12, kLost = 31, kRestartAt = 37, kPictures = 47;
    // Decode order 0 1 2 3 4 ... shows as 0 2 1 4 3 ...
    const auto shown = [](uint32_t n) { return n == 0 ? 0 : n % 2 == 1 ? n + 1 : n - 1; };
    for (const auto& [oldStep, newStep] :
         {std::pair{2250u, 22500u}, std::pair{1800u, 22500u}, std::pair{30000u, 1636u}}) {
        SCOPED_TRACE(oldStep);
        const auto stampOf = [&](uint32_t slot) {
            return kTs0 + (slot < kChangeAt ? slot * oldStep : kChangeAt * oldStep + (slot - kChangeAt) * newStep);
        };
        restart();
        for (uint32_t n = 0; n < kPictures; ++n) {
            if (n == kRestartAt)
                ++f().numbering;
            // The new numbering sends its pictures in display order.
            const bool key = n == 0 || n == kRestartAt;
            const bool bPicture = n < kRestartAt && !key && n % 2 == 0;
            sendInParts(cameraPicture(n, key, bPicture), 2, stampOf(n < kRestartAt ? shown(n) : n), n == kLost);
        }
        std::vector<uint32_t> expected(kLost);
        std::iota(expected.begin(), expected.end(), 0u);
        for (uint32_t n = kRestartAt; n < kPictures; ++n)
            expected.push_back(n);
        EXPECT_EQ(delivered(), expected);
        expectCounts(kPictures, kPictures - static_cast<uint32_t>(expected.size()));
    }
}

// A camera in display order goes from 37 to 58 pictures a second, its stamps 1 to 2 ms off (the
// first step of the new rhythm a fifth short), and an outage takes 200 pictures seven steps after
// the change. The step of the old rhythm before them reads as two of the new one less a quarter:
// in a stream whose gaps leave their slots accounted it is no steps of the new rhythm, and the
// outage is counted by the seven new ones, within what stamps 2 ms off allow (four in a hundred).
TEST_F(RtpLoss, AnOutageSoonAfterARateChangeIsCountedByTheNewStepsAlone)
{
    // Each picture's stamp before the outage (the fuzzer's sender at 37, then 58 a second, from
    // picture 12 on).
    constexpr uint32_t kBefore[] = {0,     2722,  4824,  7285,  10026, 12184, 14848, 17331, 19704, 22180,
                                    24328, 26711, 29460, 30700, 32296, 33811, 35623, 37175, 38517, 40005};
    constexpr uint32_t kChangeAt = 12, kNewStep = 1551, kLost = 200, kAfter = 12;
    constexpr uint32_t kPictures = std::size(kBefore) + kLost + kAfter;
    restart();
    for (uint32_t n = 0; n < kPictures; ++n) {
        const uint32_t ts =
            kTs0 + (n < std::size(kBefore) ? kBefore[n] : kBefore[kChangeAt] + (n - kChangeAt) * kNewStep);
        sendInParts(cameraPicture(n, n == 0), 3, ts, n >= std::size(kBefore) && n < std::size(kBefore) + kLost);
    }
    (void)delivered();
    const uint32_t counted = ch().framesReceived - std::size(kBefore) - kAfter;
    EXPECT_GE(counted, kLost * 96 / 100);
    EXPECT_LE(counted, kLost * 104 / 100);
}

// Two pictures of one packet each lost at 27 pictures a second (the others take two), the picture
// before them stamped 2 ms early and the one after 2 ms late: the gap spans a little more than the
// three steps its two packets allow, and is still counted by its slots, two pictures (its packets,
// over those a picture took before, would tell one).
TEST_F(RtpLoss, AGapStretchedByStampsAFewMsOffIsCountedByItsSlots)
{
    constexpr uint32_t kSlotStep = 3333, kPictures = 16;
    restart();
    for (uint32_t n = 0; n < kPictures; ++n) {
        const int32_t off = n == 12 ? -170 : n == 15 ? 170 : 0;
        const uint32_t ts = kTs0 + n * kSlotStep + static_cast<uint32_t>(off);
        // The two lost take a packet each, the others two.
        const bool lost = n == 13 || n == 14;
        sendInParts(cameraPicture(n, n == 0, false, 40), lost ? 1 : 2, ts, lost);
    }
    std::vector<uint32_t> expected(13);
    std::iota(expected.begin(), expected.end(), 0u);
    EXPECT_EQ(delivered(), expected);
    expectCounts(kPictures, kPictures - 13);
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
    for (uint32_t n = 0; n < kBefore + kLost + kAfter; ++n) {
        const uint32_t ts = stamp(n) + (n >= kBefore + kLost ? kJump : 0);
        sendInParts(cameraPicture(n, n == 0 || n == kBefore + kLost), kParts, ts, n >= kBefore && n < kBefore + kLost);
    }
    std::vector<uint32_t> expected(kBefore);
    std::iota(expected.begin(), expected.end(), 0u);
    for (uint32_t n = kBefore + kLost; n < kBefore + kLost + kAfter; ++n)
        expected.push_back(n);
    EXPECT_EQ(delivered(), expected);
    expectCounts(kBefore + kLost + kAfter, kLost);
    EXPECT_TRUE(log.containsAtLeast(VEZLOG_LEVEL_WARN, "an estimate"))
        << "the log names the count an estimate, at WARN (a run folder's log keeps WARN and up)";
}

// A gap counted by the sender's rhythm is an estimate where the stamps before it show a rhythm the
// count may be off by (one picture): stamps 2 ms off it, over a burst of ten pictures at 60 a
// second; a sender of variable rate, whose steps of two slots leave one empty, which a gap next to
// it may count as a picture lost. The log says so at WARN; a sender of exact stamps at a constant
// rate gets no such line.
TEST_F(RtpLoss, AGapCountedByARhythmItMayBeOffByIsSaidAnEstimate)
{
    constexpr uint32_t kPictures = 40, kLostFrom = 20, kLostTo = 29;
    struct Case {
        const char* what;
        uint32_t step;
        bool jitter;
        bool emptySlots; // steps of one and two slots in turn
        const char* told;
    };
    const std::vector<Case> cases = {
        {"60 a second, exact stamps", 1500, false, false, nullptr},
        {"60 a second, stamps 2 ms off", 1500, true, false, "the sender's stamps lie off its rhythm"},
        {"25 a second, steps of one and two slots", kStep, false, true, "the sender leaves slots empty"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        restart();
        LogCapture log;
        for (uint32_t n = 0; n < kPictures; ++n) {
            const uint32_t slot = c.emptySlots ? n + n / 2 : n;
            const int32_t off = c.jitter ? (static_cast<int32_t>(n * 7 % 5) - 2) * 90 : 0;
            const uint32_t ts = kTs0 + slot * c.step + static_cast<uint32_t>(off);
            sendInParts(cameraPicture(n, n == 0 || n == kLostTo + 1), 2, ts, n >= kLostFrom && n <= kLostTo);
        }
        (void)delivered();
        if (c.told == nullptr) {
            EXPECT_FALSE(log.contains("an estimate"));
        } else {
            EXPECT_TRUE(log.containsAtLeast(VEZLOG_LEVEL_WARN, c.told)) << "the doubt told at WARN";
            EXPECT_TRUE(log.containsAtLeast(VEZLOG_LEVEL_WARN, "an estimate"));
        }
    }
}

// An outage within which the sender changed its rate: nothing tells where within it the rate
// changed, and the slots of either rhythm tell a count far off (100 or 49 for 60 where it halved).
// The packets the gap held tell it (three a picture), within what the two rhythms allow: an
// estimate the log names, a picture off at most where a picture took as many packets before the
// gap as in it. Where pictures took fewer packets before (two), the packets tell more than the
// faster rhythm allows, and that rhythm bounds the count: it is learnt over as many steps after the
// gap as before it, so that stamps 2 ms off (the first steps after it short) do not make it faster
// than the sender's (27, then 42 pictures a second: 73 slots in the gap's span).
TEST_F(RtpLoss, AnOutageWithinWhichTheRateChangedIsCountedByItsPacketsWithinBothRhythms)
{
    constexpr uint32_t kBefore = 20, kLost = 60, kAfter = 20, kChangeAt = 40;
    struct Case {
        const char* what;
        uint32_t step;        // ticks between pictures before kChangeAt ...
        uint32_t stepFrom;    // ... and from it on
        uint32_t partsBefore; // packets of a picture before the gap (three in and after it)
        uint32_t lostMin, lostMax;
        bool offAfterTheGap = false;
        bool burstAfter = false; // pictures 86 to 90 lost whole too, key picture 91 after them
    };
    const std::vector<Case> cases = {
        {"the rate halved", kStep, 2 * kStep, 3, 60, 61},
        {"27, then 42 pictures a second, stamps 2 ms off after the gap", 3333, 2142, 2, 45, 72, true},
        {"the rate halved, a burst of five soon after", kStep, 2 * kStep, 3, 59, 61, false, true},
        {"the rate doubled, a burst of five soon after", kStep, kStep / 2, 3, 59, 61, false, true},
    };
    constexpr uint32_t kBurstFrom = 86, kBurstTo = 90;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        restart();
        LogCapture log;
        const auto inBurst = [&](uint32_t n) { return c.burstAfter && n >= kBurstFrom && n <= kBurstTo; };
        for (uint32_t n = 0; n < kBefore + kLost + kAfter; ++n) {
            const bool key = n == 0 || n == kBefore + kLost || (c.burstAfter && n == kBurstTo + 1);
            const uint32_t first = kBefore + kLost;
            const int32_t off = !c.offAfterTheGap ? 0 : n == first ? 180 : n > first && n <= first + 3 ? -180 : 0;
            const uint32_t ts = kTs0 +
                                (n < kChangeAt ? n * c.step : kChangeAt * c.step + (n - kChangeAt) * c.stepFrom) +
                                static_cast<uint32_t>(off);
            sendInParts(cameraPicture(n, key), n < kBefore ? c.partsBefore : 3, ts,
                        (n >= kBefore && n < kBefore + kLost) || inBurst(n));
        }
        // The numbers after the gap are off by as much as the count, all of them; a burst after it
        // is counted by the new rhythm.
        const std::vector<uint32_t> got = delivered();
        const uint32_t counted = ch().framesReceived;
        EXPECT_GE(counted, kBefore + c.lostMin + kAfter);
        EXPECT_LE(counted, kBefore + c.lostMax + kAfter);
        std::vector<uint32_t> expected(kBefore);
        std::iota(expected.begin(), expected.end(), 0u);
        for (uint32_t n = kBefore + kLost; n < kBefore + kLost + kAfter; ++n)
            if (!inBurst(n))
                expected.push_back(n + counted - (kBefore + kLost + kAfter));
        EXPECT_EQ(got, expected);
        EXPECT_EQ(ch().framesDropped, counted - expected.size());
        EXPECT_TRUE(log.contains("(the sender's rhythm changed within it): an estimate"));
    }
}

// A camera that sends B pictures behind the P picture they lean on, a key picture every twelve,
// speeds up from 5 to 25 pictures a second: the B picture one step behind at the old rate showed a
// reordering of one slot, five of the new rhythm in ticks. An outage takes 194 pictures after the
// change, and four pictures are lost whole five after it (a key picture among those five), the
// first of them in a slot within five of the outage's first picture after it. Each gap counts its own pictures: the
// later one's slot is no slot of the outage, and the pictures after the next key picture go on under their own numbers.
TEST_F(RtpLoss, AGapSoonAfterAnOutageKeepsItsSlotsWhenTheCameraSpedUpSince)
{
    constexpr uint32_t kOldStep = 18000, kNewStep = 3600, kFastFrom = 23, kGroup = 12;
    constexpr uint32_t kOutageFrom = 33, kOutageTo = 227, kBurstFrom = 232, kBurstTo = 235, kPictures = 270;
    // Within each group, decode order 0 1 2 3 4 ... 10 11 shows as 0 2 1 4 3 ... 9 11.
    const auto shown = [](uint32_t n) {
        const uint32_t m = n % kGroup;
        return m == 0 || m == kGroup - 1 ? n : m % 2 == 1 ? n + 1 : n - 1;
    };
    const auto stampOf = [](uint32_t slot) {
        return kTs0 + (slot < kFastFrom ? slot * kOldStep : kFastFrom * kOldStep + (slot - kFastFrom) * kNewStep);
    };
    restart();
    for (uint32_t n = 0; n < kPictures; ++n) {
        const bool key = n % kGroup == 0;
        const uint32_t m = n % kGroup;
        const bool bPicture = !key && m != kGroup - 1 && m % 2 == 0;
        sendInParts(cameraPicture(n, key, bPicture), 2, stampOf(shown(n)),
                    (n >= kOutageFrom && n < kOutageTo) || (n >= kBurstFrom && n <= kBurstTo));
    }
    // Decoding begins again at the key picture after the outage, and at the next one after the
    // four.
    std::vector<uint32_t> expected(kOutageFrom);
    std::iota(expected.begin(), expected.end(), 0u);
    for (uint32_t n = (kOutageTo / kGroup + 1) * kGroup; n < kBurstFrom; ++n)
        expected.push_back(n);
    for (uint32_t n = (kBurstTo / kGroup + 1) * kGroup; n < kPictures; ++n)
        expected.push_back(n);
    EXPECT_EQ(delivered(), expected);
    expectCounts(kPictures, kPictures - static_cast<uint32_t>(expected.size()));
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
    for (uint32_t n = 0; n < kCount; ++n) {
        // The lost pictures take a packet each.
        const bool lost = (n >= kBefore && n < kKeyAt) || n == kKeyAt + 1;
        sendInParts(cameraPicture(n, n == 0 || n == kKeyAt), lost ? 1 : kParts, stamp(n), lost);
    }
    std::vector<uint32_t> expected(kBefore);
    std::iota(expected.begin(), expected.end(), 0u);
    expected.push_back(kKeyAt);
    EXPECT_EQ(delivered(), expected);
    expectCounts(kCount, kCount - kBefore - 1);
}
