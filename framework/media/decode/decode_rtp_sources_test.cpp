// The video's sources as the channel's own RTP driver and unpacker follow them into its decode
// buffer: an outage of the source is a gap whose pictures are counted; a new numbering (a
// restart, a new source) waits for a picture decoding may begin at; a new source's key picture
// that lost its parameter sets is not decoded with the old source's; audio of a static payload
// type is never video, whatever its bytes.
#include <set>

#include "rtp_header_edit.h"
#include "rtp_test_support.h"
#include "decode_media.h"
#include "decode_rtp_test_support.h"
#include "log_capture.h"

using namespace rtpgroup;

namespace {

constexpr uint32_t kStep = 3600; // 25 pictures a second

// An RTX packet (RFC 4588) of `original`: payload type 97 in source 0xB, the original's number in
// front of its payload, the original's stamp and marker.
Bytes retransmissionOf(const Bytes& original, uint32_t rtxSeq)
{
    Bytes payload = {original[2], original[3]};
    payload.insert(payload.end(), original.begin() + 12, original.end());
    const uint32_t ts =
        (uint32_t{original[4]} << 24) | (uint32_t{original[5]} << 16) | (uint32_t{original[6]} << 8) | original[7];
    return rtptest::Rtp{
        .pt = 97, .seq = rtxSeq, .ts = ts, .marker = (original[1] & 0x80) != 0, .payload = payload, .ssrc = 0xB}
        .bytes();
}

// An H.264 camera: picture n is a key picture every keyEvery (its SPS and PPS in packets of
// their own, then its IDR slice) or a P picture, its slice in FU-A fragments, perPicture
// packets a picture (at least 3).
struct Camera {
    uint32_t ssrc;
    uint32_t seq0;
    uint32_t stamp0;
    uint32_t perPicture;
    uint32_t keyEvery;
    uint32_t widthMbs = 11;
    uint32_t heightMbs = 9;

    uint32_t firstSeq(uint32_t n) const { return seq0 + n * perPicture; }
    bool key(uint32_t n) const { return n % keyEvery == 0; }
    std::vector<Bytes> picture(uint32_t n) const
    {
        const uint32_t ts = stamp0 + n * kStep;
        uint32_t seq = firstSeq(n);
        std::vector<Bytes> out;
        const auto packet = [&](const Bytes& payload, bool marker) {
            out.push_back(rtptest::Rtp{
                .pt = 96, .seq = seq++ & 0xFFFF, .ts = ts, .marker = marker, .payload = payload, .ssrc = ssrc}
                              .bytes());
        };
        uint32_t fragments = perPicture;
        if (key(n)) {
            const Bytes sps = h264Sps(widthMbs, heightMbs);
            const Bytes pps = h264Pps();
            packet(Bytes(sps.begin() + 4, sps.end()), false);
            packet(Bytes(pps.begin() + 4, pps.end()), false);
            fragments -= 2;
        }
        const Bytes slice = h264Slice(key(n) ? 0x65 : 0x41, key(n) ? 7 : 5, 6 + 4 * fragments, static_cast<uint8_t>(n));
        const Bytes nal(slice.begin() + 4, slice.end());
        const size_t body = nal.size() - 1;
        for (uint32_t i = 0; i < fragments; ++i) {
            const size_t from = 1 + body * i / fragments;
            const size_t to = 1 + body * (i + 1) / fragments;
            Bytes fu{static_cast<uint8_t>((nal[0] & 0xE0) | 28),
                     static_cast<uint8_t>((i == 0 ? 0x80 : 0) | (i + 1 == fragments ? 0x40 : 0) | (nal[0] & 0x1F))};
            fu.insert(fu.end(), nal.begin() + static_cast<std::ptrdiff_t>(from),
                      nal.begin() + static_cast<std::ptrdiff_t>(to));
            packet(fu, i + 1 == fragments);
        }
        return out;
    }
    // Pictures from .. to - 1, one after the other.
    std::vector<Bytes> pictures(uint32_t from, uint32_t to) const
    {
        std::vector<Bytes> out;
        for (uint32_t n = from; n < to; ++n) {
            const auto p = picture(n);
            out.insert(out.end(), p.begin(), p.end());
        }
        return out;
    }
};

std::vector<Bytes> joined(std::initializer_list<std::vector<Bytes>> parts)
{
    std::vector<Bytes> out;
    for (const auto& p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

std::vector<uint32_t> range(uint32_t from, uint32_t to)
{
    std::vector<uint32_t> out;
    for (uint32_t n = from; n < to; ++n)
        out.push_back(n);
    return out;
}

std::vector<uint32_t> operator+(std::vector<uint32_t> a, const std::vector<uint32_t>& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

class RtpSources : public RtpChannel {
protected:
    void SetUp() override
    {
        RtpChannel::SetUp();
        resetUnpacker(kAudioPt);
    }
    void resetUnpacker(uint32_t audioPt)
    {
        ASSERT_EQ(LibDemux_ResetRtpUnpack(ch().rtpDemux, nullptr, 2, kVideoPt, audioPt, 0), 1u);
    }
    // The packets through the channel's driver and unpacker, in chunks, and the stream's end.
    std::vector<uint32_t> run(const std::vector<Bytes>& packets)
    {
        const Bytes framed = rtptest::frameForRing(packets, rtptest::Framing::Short);
        demuxtest::feedInChunks(framed, 3, 70000, [&](LIBDEMUX_RING* ring) {
            ring->userArg = &group();
            return LibDemux_RtpProcess(ch().rtpDemux, ring);
        });
        decode::finishRtpStream(ch());
        return handedOn();
    }
    void expectCounts(uint32_t received, size_t delivered)
    {
        EXPECT_EQ(ch().framesReceived, received);
        EXPECT_EQ(ch().framesDropped, received - delivered);
    }
};

// Thousands of packets of the source lost at a high bit rate (a few seconds of it): its clock
// moved on as its numbers did, so the gap's pictures are counted, and the pictures after it
// wait for the next key picture.
TEST_F(RtpSources, AnOutageOfTheSourceIsAGapWhosePicturesAreCounted)
{
    struct Case {
        uint32_t perPicture;
        uint32_t from, to; // the pictures lost
        const char* told;
    };
    // (The second: 34,260 packets, more than half the numbers, 23 s of a camera of 1,500 packets
    // a second, its far side no key picture.)
    const Case cases[] = {{40, 30, 160, "rtp video packets 2200 to 7399 did not come (source 0xa)"},
                          {60, 30, 601, "rtp video packets 2800 to 37059 did not come (source 0xa)"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.told);
        if (&c != cases) { // a fresh channel for each
            TearDown();
            SetUp();
        }
        const Camera cam{0xA, 1000, 90000, c.perPicture, 25};
        ::testing::internal::CaptureStdout();
        const auto delivered = run(joined({cam.pictures(0, c.from), cam.pictures(c.to, c.to + 40)}));
        const std::string said = ::testing::internal::GetCapturedStdout();
        const uint32_t key = (c.to + 24) / 25 * 25;
        EXPECT_EQ(delivered, range(0, c.from) + range(key, c.to + 40));
        expectCounts(c.to + 40, c.from + c.to + 40 - key);
        EXPECT_NE(said.find(c.told), std::string::npos) << said;
    }
}

// A new numbering of the packets, whose first picture is no key picture, waits for one: the
// sender restarted under its source or a new one, or came back from an outage longer than a
// restart's jump tells from one.
TEST_F(RtpSources, ANewNumberingWaitsForAKeyPicture)
{
    const Camera cam{0xA, 1000, 90000, 3, 25};
    struct Case {
        const char* what;
        Camera after;
    };
    const Case cases[] = {
        {"a restart forward", {0xA, 21000, 100090000, 3, 25}},
        {"a restart back", {0xA, 60000, 3000000000u, 3, 25}},
        {"a new source", {0xC, 40000, 777777, 3, 25}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        restartStream();
        resetUnpacker(kAudioPt);
        f().frameNo = 0;
        {
            std::lock_guard lock(fakevdec::state().mutex);
            fakevdec::state().inputs.clear();
        }
        EXPECT_EQ(run(joined({cam.pictures(0, 30), c.after.pictures(30, 80)})), range(0, 30) + range(50, 80));
        expectCounts(80, 60);
    }
}

// A new source whose first packet, its SPS, was lost: its key picture is not decoded with the
// old source's sets, nor are the pictures after it, up to its next key picture, which brings
// its own.
TEST_F(RtpSources, ANewSourcesKeyPictureWithoutItsSetsIsNotDecodedWithTheOldOnes)
{
    const Camera old{0xA, 1000, 90000, 4, 10, 11, 9};
    const Camera next{0xC, 40000, 777777, 4, 10, 40, 22};
    auto packets = joined({old.pictures(0, 20), next.pictures(20, 60)});
    packets.erase(packets.begin() + 20 * 4); // the new source's SPS
    LogCapture log;
    EXPECT_EQ(run(packets), range(0, 20) + range(30, 60));
    expectCounts(60, 50);
    EXPECT_TRUE(log.contains("frame 20 dropped: its parameter sets were lost, and the decoder holds another source's"));
    for (const Group& g : video())
        if (g.key() && !g.dropped() && g.head.frame_num - DEC_GROUP_COUNT_BIAS >= 20) {
            EXPECT_EQ(g.head.info.video.width, 640u);
        }
}

// A sender that changes its source and its payload type at once, and probes (padding alone)
// behind its first picture in the new type, three pictures before the stream ends: the probe
// keeps its place in the new source's numbering while that source is on probation, so no
// packet of it is missed and no picture counted lost (nothing after it shows the step that
// would tell). The picture in the other type is counted as dropped, the ones after it wait for
// a key picture.
TEST_F(RtpSources, AProbeOfANewSourceInAnotherPayloadTypeKeepsItsPlace)
{
    const Camera old{0xA, 1000, 90000, 3, 25};
    const Camera next{0xC, 40000, 777777, 3, 25};
    std::vector<Bytes> after = next.pictures(30, 33);
    for (size_t i = 0; i < 3; ++i)
        rtptest::setPayloadType(after[i], 97);
    after.insert(after.begin() + 3,
                 rtptest::Rtp{.pt = 97, .seq = 0, .ts = 777777 + 30 * kStep, .padding = 200, .ssrc = 0xC}.bytes());
    for (size_t i = 0; i < after.size(); ++i)
        rtptest::setSeq(after[i], 40090 + static_cast<uint32_t>(i));
    LogCapture log;
    EXPECT_EQ(run(joined({old.pictures(0, 30), after})), range(0, 30));
    expectCounts(33, 30);
    EXPECT_FALSE(log.contains("packets of it were lost"));
}

// G.711 A-law (static payload type 8) from a source of its own, outlasting the video, with
// bytes an H.264 payloader could have written, while the media head names another audio type:
// never the video.
TEST_F(RtpSources, AudioOfAStaticPayloadTypeIsNeverTheVideo)
{
    resetUnpacker(0);
    const Camera cam{0xA, 1000, 90000, 3, 25};
    std::vector<Bytes> packets;
    for (uint32_t n = 0; n < 500; ++n) { // 20 s of audio
        if (n < 50) {
            const auto p = cam.picture(n);
            packets.insert(packets.end(), p.begin(), p.end());
        }
        for (uint32_t k = 0; k < 2; ++k) {
            const uint32_t i = 2 * n + k;
            packets.push_back(rtptest::Rtp{.pt = 8,
                                           .seq = 7000 + i,
                                           .ts = 160 * i,
                                           .marker = i == 0,
                                           .payload = filler(160, static_cast<uint8_t>(i)),
                                           .ssrc = 0xA1A1}
                                  .bytes());
            packets.back()[12] = 0x41; // a P slice's NAL header
        }
    }
    EXPECT_EQ(run(packets), range(0, 50));
    expectCounts(50, 50);
}

// Packets of other payload types on the video's own source make no picture: ULPFEC (RFC 5109)
// in the video's numbering after every 5th picture keeps its place there, and Opus under its
// own numbering is left out; both are counted apart, and every picture is delivered.
TEST_F(RtpSources, FecAndAudioOnTheVideosSourceMakeNoPicture)
{
    const Camera cam{0xA, 1000, 90000, 3, 25};
    std::vector<Bytes> withFec;
    for (uint32_t n = 0; n < 60; ++n) {
        const auto p = cam.picture(n);
        withFec.insert(withFec.end(), p.begin(), p.end());
        if (n % 5 == 4) {
            Bytes fec = {0x00, 0x60, 0x00, 0x01, 0x00, 0x01, 0x5F, 0x90, 0x00, 0x40, 0x00, 0x10, 0xFF, 0xFF};
            const Bytes xored = filler(40, static_cast<uint8_t>(n));
            fec.insert(fec.end(), xored.begin(), xored.end());
            withFec.push_back(
                rtptest::Rtp{.pt = 127, .seq = 0, .ts = cam.stamp0 + n * kStep, .payload = fec, .ssrc = 0xA}.bytes());
        }
    }
    for (size_t i = 0; i < withFec.size(); ++i)
        rtptest::setSeq(withFec[i], 1000 + static_cast<uint32_t>(i)); // FEC takes numbers of the video's
    LogCapture log;
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(run(withFec), range(0, 60));
    const std::string said = ::testing::internal::GetCapturedStdout();
    expectCounts(60, 60);
    EXPECT_NE(said.find("12 rtp packets of the video's source in other payload types"), std::string::npos) << said;
    EXPECT_FALSE(log.contains("video now comes in RTP payload type 127"));

    restartStream();
    resetUnpacker(kAudioPt);
    f().frameNo = 0;
    {
        std::lock_guard lock(fakevdec::state().mutex);
        fakevdec::state().inputs.clear();
    }
    std::vector<Bytes> withOpus;
    for (uint32_t n = 0; n < 60; ++n) {
        const auto p = cam.picture(n);
        withOpus.insert(withOpus.end(), p.begin(), p.end());
        for (uint32_t k = 0; k < 2; ++k) { // 20 ms each, its own numbering and clock
            Bytes opus = {0x78, 0x41, 0x9A};
            const Bytes frame = filler(60, static_cast<uint8_t>(n));
            opus.insert(opus.end(), frame.begin(), frame.end());
            withOpus.push_back(rtptest::Rtp{
                .pt = 111, .seq = 30000 + 2 * n + k, .ts = 123456 + 960 * (2 * n + k), .payload = opus, .ssrc = 0xA}
                                   .bytes());
        }
    }
    EXPECT_EQ(run(withOpus), range(0, 60));
    expectCounts(60, 60);
}

// RTX (RFC 4588: a source of its own, the original's number in front of its payload, the
// original's stamp) beside the video and after its last packet never takes the video over.
TEST_F(RtpSources, RetransmissionsNeverTakeTheVideoOver)
{
    const Camera cam{0xA, 1000, 90000, 3, 25};
    std::vector<Bytes> packets = cam.pictures(0, 60);
    uint32_t rtxSeq = 700;
    const auto retransmission = [&](size_t of) { return retransmissionOf(packets[of], rtxSeq++); };
    std::vector<Bytes> sent;
    for (size_t i = 0; i < packets.size(); ++i) {
        sent.push_back(packets[i]);
        if (i % 30 == 29)
            sent.push_back(retransmission(i - 2));
    }
    for (size_t i = packets.size() - 6; i < packets.size(); ++i) // after the video's last
        sent.push_back(retransmission(i));
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(run(sent), range(0, 60));
    const std::string said = ::testing::internal::GetCapturedStdout();
    expectCounts(60, 60);
    EXPECT_NE(said.find("12 rtp retransmissions (RTX) of the video's packets were left out"), std::string::npos)
        << said;
}

// Retransmissions (RFC 4588) of packets that were lost, under a sequence base whose high byte
// reads as an H.264 slice header: told by an original number and stamp that lie in the video's
// numbering and clock (never taken), never a source that takes the video over, at the stream's
// end too (a NACK's answer after the video's last packet).
TEST_F(RtpSources, RetransmissionsOfLostPacketsAreToldByTheVideosNumberingAndClock)
{
    const Camera cam{0xA, 0x4100, 90000, 3, 25};
    const std::vector<Bytes> packets = cam.pictures(0, 60);
    const std::set<size_t> lost = {cam.firstSeq(30) - cam.seq0 + 1, cam.firstSeq(55) - cam.seq0 + 1,
                                   cam.firstSeq(57) - cam.seq0 + 2};
    uint32_t rtxSeq = 0x6100;
    const auto retransmission = [&](size_t of) { return retransmissionOf(packets[of], rtxSeq++); };
    std::vector<Bytes> sent;
    for (size_t i = 0; i < packets.size(); ++i) {
        if (lost.count(i) == 0)
            sent.push_back(packets[i]);
        if (i == cam.firstSeq(32) - cam.seq0)
            sent.push_back(retransmission(*lost.begin()));
    }
    for (auto it = std::next(lost.begin()); it != lost.end(); ++it) // after the video's last
        sent.push_back(retransmission(*it));
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(run(sent), range(0, 30) + range(50, 55));
    const std::string said = ::testing::internal::GetCapturedStdout();
    expectCounts(60, 35);
    EXPECT_NE(said.find("3 rtp retransmissions (RTX) of the video's packets were left out"), std::string::npos) << said;
    EXPECT_EQ(said.find("takes over"), std::string::npos) << said;
    EXPECT_EQ(said.find("no part of the video"), std::string::npos) << said;
}

// A sender restarted under a new source at a key picture, one of its packets lost and sent again
// as RTX (a source of its own) while the new source is still on probation: a retransmission of
// that source's packets, never a source of the video.
TEST_F(RtpSources, RetransmissionsOfANewSourcesLostPacketsAreNoSource)
{
    const Camera before{0xA, 1000, 90000, 3, 25};
    const Camera after{0xC, 40000, 5000000, 3, 25};
    std::vector<Bytes> restarted = after.pictures(50, 60);
    const size_t lost = after.firstSeq(52) - after.firstSeq(50) + 1;
    const Bytes& original = restarted[lost];
    Bytes payload = {original[2], original[3]};
    payload.insert(payload.end(), original.begin() + 12, original.end());
    const Bytes rtx =
        rtptest::Rtp{.pt = 97, .seq = 0x7A00, .ts = after.stamp0 + 52 * kStep, .payload = payload, .ssrc = 0xD}.bytes();
    restarted.erase(restarted.begin() + static_cast<std::ptrdiff_t>(lost));
    restarted.insert(restarted.begin() + static_cast<std::ptrdiff_t>(lost + 5), rtx);
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(run(joined({before.pictures(0, 50), restarted})), range(0, 52));
    const std::string said = ::testing::internal::GetCapturedStdout();
    expectCounts(60, 52);
    EXPECT_NE(said.find("1 rtp retransmissions (RTX) of the video's packets were left out"), std::string::npos) << said;
    EXPECT_EQ(said.find("no part of the video"), std::string::npos) << said;
}

// RTCP on the stream's port (RFC 5761): a sender report, whose NTP word lies where an RTP
// packet's source does, and a receiver report whose block names the video's source there, are
// no source's packets: the video goes on whole, and no source nor loss is named that is not
// there.
TEST_F(RtpSources, RtcpOnTheStreamsPortIsNoSource)
{
    const Camera cam{0xA, 1000, 90000, 3, 25};
    const Bytes senderReport = {0x80, 200,  0x00, 0x06, 0,    0,    0, 0xA, 0xE5, 0, 0, 0, 0x12, 0x34,
                                0x56, 0x78, 0,    1,    0x5F, 0x90, 0, 0,   0,    9, 0, 0, 0x10, 0};
    const Bytes receiverReport = {0x81, 201, 0x00, 0x07, 0, 0, 0xCA, 0xFE, 0, 0, 0, 0xA, 0, 0, 0, 0,
                                  0,    0,   0x03, 0xE8, 0, 0, 0,    5,    0, 0, 0, 0,   0, 0, 0, 0};
    std::vector<Bytes> sent;
    for (uint32_t n = 0; n < 60; ++n) {
        const auto p = cam.picture(n);
        sent.insert(sent.end(), p.begin(), p.end());
        if (n % 10 == 4)
            sent.insert(sent.end(), {senderReport, receiverReport});
    }
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(run(sent), range(0, 60));
    const std::string said = ::testing::internal::GetCapturedStdout();
    expectCounts(60, 60);
    EXPECT_NE(said.find("12 rtcp packets on the stream's port (RFC 5761) were left out"), std::string::npos) << said;
    for (const char* absent : {"no part of the video", "came after its turn", "other payload types", "did not come"})
        EXPECT_EQ(said.find(absent), std::string::npos) << absent << "\n" << said;
}

} // namespace

// A packet whose payload the unpacker refuses (an FU-A of one byte, a STAP-A unit running past
// its packet's end) keeps its place and costs its picture, and the pictures that refer to it, up
// to the next key picture: never a picture handed on without it.
TEST_F(RtpSources, APacketWhosePayloadDoesNotHoldCostsItsPicture)
{
    const Camera cam{0xA, 1000, 90000, 5, 5};
    std::vector<Bytes> packets = cam.pictures(0, 13);
    const auto withPayload = [&](size_t at, const Bytes& payload) {
        Bytes bad(packets[at].begin(), packets[at].begin() + 12); // the header as it came
        bad.insert(bad.end(), payload.begin(), payload.end());
        packets[at] = bad;
    };
    withPayload(3 * cam.perPicture + 2, {0x7C});                // an FU-A without its header
    withPayload(7 * cam.perPicture + 1, {0x78, 0, 9, 0x67, 1}); // a unit past the packet's end
    LogCapture log;
    EXPECT_EQ(run(packets), range(0, 3) + range(5, 7) + range(10, 13));
    expectCounts(13, 8);
}
