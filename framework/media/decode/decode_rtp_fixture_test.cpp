// RTP streams made by GStreamer's payloaders go through a channel's own RTP unpacker into
// its decode buffer; the groups the reader hands the decoder are checked against the access
// units ffmpeg extracts from the same sources.
#include "rtp_test_support.h"
#include "decode_rtp_test_support.h"
#include "log_capture.h"

using namespace rtpgroup;
using rtptest::Framing;

namespace {

struct StreamCase {
    const char* name;
    uint32_t videoCode; // video type of the media head
    bool hevc;
    size_t lostPacket;             // a packet of a frame whose packet before it carries no marker
    std::vector<size_t> lostUnits; // the units it costs: its frame's, and those that refer to it
};

void PrintTo(const StreamCase& c, std::ostream* os)
{
    *os << c.name;
}

class RtpStream : public RtpChannel {
protected:
    // The channel's unpacker set up for a stream, as a media head leaves it.
    void resetUnpacker(uint32_t videoCode, uint32_t videoPt, uint32_t audioPt = kAudioPt)
    {
        ASSERT_EQ(LibDemux_ResetRtpUnpack(ch().rtpDemux, nullptr, videoCode, videoPt, audioPt, 0), 1u);
    }
    // Framed packets through the unpacker in random chunks, as the demultiplexing task runs it.
    void feed(const std::vector<Bytes>& packets, uint32_t seed = 1)
    {
        const Bytes framed = rtptest::frameForRing(packets, Framing::Short);
        demuxtest::feedInChunks(framed, seed, 70000, [&](LIBDEMUX_RING* ring) {
            ring->userArg = &group();
            return LibDemux_RtpProcess(ch().rtpDemux, ring);
        });
    }
};

class RtpAnnexBStream : public RtpStream, public ::testing::WithParamInterface<StreamCase> {
protected:
    void SetUp() override
    {
        RtpStream::SetUp();
        resetUnpacker(GetParam().videoCode, kVideoPt);
        packets_ = rtptest::readRtpStream(std::string(GetParam().name) + ".rtpstream");
        ref_ = rtptest::readRef(std::string(GetParam().name) + ".ref");
        ASSERT_FALSE(packets_.empty());
        ASSERT_EQ(ref_.size(), 12u);
    }

    // Every group matches its access unit; key groups are key frames.
    void expectGroupsMatch(const std::vector<Group>& groups, const std::vector<size_t>& refUnits)
    {
        ASSERT_EQ(groups.size(), refUnits.size());
        for (size_t i = 0; i < groups.size(); ++i) {
            const rtptest::RefUnit& r = ref_[refUnits[i]];
            EXPECT_EQ(groups[i].head.group_state, DEC_GROUP_STATE_COMPLETE) << i;
            EXPECT_EQ(groups[i].data.size(), r.size) << i;
            EXPECT_EQ(rtptest::adler32(groups[i].data), r.adler) << i;
            if (groups[i].key()) {
                EXPECT_TRUE(r.key) << i;
            }
        }
    }
    // What the reader hands the decoder: the groups from the first key group on.
    void expectDecoderInput(const std::vector<Group>& groups)
    {
        const auto first = std::find_if(groups.begin(), groups.end(), [](const Group& g) { return g.key(); });
        const auto in = readAll();
        EXPECT_EQ(ch().readerPos, ch().writeIdx) << "the reader got through";
        ASSERT_EQ(in.size(), static_cast<size_t>(groups.end() - first));
        for (size_t i = 0; i < in.size(); ++i) {
            EXPECT_EQ(in[i].data, first[static_cast<std::ptrdiff_t>(i)].data) << i;
            EXPECT_EQ(in[i].key != 0, first[static_cast<std::ptrdiff_t>(i)].key()) << i;
        }
    }
    static std::vector<size_t> allBut(size_t count, const std::vector<size_t>& lost = {})
    {
        std::vector<size_t> units;
        for (size_t i = 0; i < count; ++i)
            if (std::find(lost.begin(), lost.end(), i) == lost.end())
                units.push_back(i);
        return units;
    }

    std::vector<Bytes> packets_;
    std::vector<rtptest::RefUnit> ref_;
};

TEST_P(RtpAnnexBStream, AccessUnitsReachTheDecoderAsFfmpegExtractsThem)
{
    // G.711 packets between the video packets (no more than a long key frame can hold back).
    std::vector<Bytes> mixed;
    Bytes pcm;
    uint32_t audioSeq = 500;
    for (size_t i = 0; i < packets_.size(); ++i) {
        mixed.push_back(packets_[i]);
        if (i % 5 == 4) {
            const Bytes samples = filler(160, static_cast<uint8_t>(i));
            pcm = cat({pcm, samples});
            mixed.push_back(
                rtptest::Rtp{.pt = kAudioPt, .seq = audioSeq, .ts = 160 * audioSeq, .marker = false, .payload = samples}
                    .bytes());
            ++audioSeq;
        }
    }
    feed(mixed, 3);
    const auto all = groups();
    const auto video = videoGroups(all);
    expectGroupsMatch(video, allBut(ref_.size()));
    EXPECT_TRUE(video[0].key());
    EXPECT_EQ(video[0].head.info.video.width, 176u);
    EXPECT_EQ(video[0].head.info.video.height, 144u);
    if (!GetParam().hevc) {
        EXPECT_TRUE(video[6].key()) << "the second key frame brings its parameter sets";
    }
    expectDecoderInput(video);

    Bytes heard;
    for (const Group& g : all)
        if (g.audio())
            heard = cat({heard, g.data});
    // What is not written yet waits in the stock for the next packet or video frame.
    const uint8_t* held = decode::audioStockData(ch());
    EXPECT_EQ(cat({heard, Bytes(held, held + ch().audioStockLen)}), pcm);
    EXPECT_GT(heard.size(), pcm.size() / 2);
}

// A packet lost inside a frame costs that frame and the frames that refer to it, up to the
// next key picture (and the pictures that lead that one in display order, which refer to
// pictures before it): each is counted as dropped, the rest reach the decoder.
TEST_P(RtpAnnexBStream, PacketLostInsideAFrameCostsThatFrameAndThoseReferringToIt)
{
    auto pkts = packets_;
    ASSERT_FALSE(rtptest::markerOf(pkts[GetParam().lostPacket - 1]));
    pkts.erase(pkts.begin() + static_cast<std::ptrdiff_t>(GetParam().lostPacket));
    feed(pkts, 5);
    const auto all = groups();
    const auto dropped = std::count_if(all.begin(), all.end(), [](const Group& g) { return g.dropped(); });
    EXPECT_EQ(static_cast<size_t>(dropped), GetParam().lostUnits.size());
    std::vector<Group> kept;
    std::copy_if(all.begin(), all.end(), std::back_inserter(kept), [](const Group& g) { return !g.dropped(); });
    expectGroupsMatch(kept, allBut(ref_.size(), GetParam().lostUnits));
    expectDecoderInput(kept);
    // Every frame received: the decoder took it or it was counted as dropped.
    EXPECT_EQ(ch().framesReceived, ref_.size());
    EXPECT_EQ(ch().framesReceived, ch().framesDropped + fakevdec::state().inputs.size());
}

TEST_P(RtpAnnexBStream, SequenceNumbersWrappingInsideAFrameAreNoLoss)
{
    auto pkts = packets_;
    for (size_t i = 0; i < pkts.size(); ++i)
        rtptest::setSeq(pkts[i], static_cast<uint32_t>(65536 - 9 + i) & 0xFFFF);
    feed(pkts, 7);
    const auto video = videoGroups(groups());
    expectGroupsMatch(video, allBut(ref_.size()));
    expectDecoderInput(video);
}

TEST_P(RtpAnnexBStream, WithoutInBandParameterSetsNoKeyFrameIsMade)
{
    const bool hevc = GetParam().hevc;
    auto isParameterSet = [hevc](uint32_t type) {
        return hevc ? (type >= 32 && type <= 34) : (type == 7 || type == 8);
    };
    std::vector<Bytes> kept;
    for (const Bytes& p : packets_) {
        Bytes payload(p.begin() + 12, p.end());
        const uint32_t type = hevc ? (payload[0] >> 1) & 0x3F : payload[0] & 0x1F;
        if (!hevc && type == 24) { // STAP-A: keep what is not a parameter set
            Bytes stap{payload[0]};
            for (size_t off = 1; off + 2 <= payload.size();) {
                const size_t size = size_t{payload[off]} << 8 | payload[off + 1];
                if (!isParameterSet(payload[off + 2] & 0x1F))
                    stap.insert(stap.end(), payload.begin() + static_cast<std::ptrdiff_t>(off),
                                payload.begin() + static_cast<std::ptrdiff_t>(off + 2 + size));
                off += 2 + size;
            }
            payload = stap;
        } else if (isParameterSet(type)) {
            payload.clear();
        }
        if (payload.size() > 1)
            kept.push_back(cat({Bytes(p.begin(), p.begin() + 12), payload}));
    }
    LogCapture log;
    feed(kept, 9);
    const auto video = videoGroups(groups());
    EXPECT_EQ(video.size(), ref_.size());
    for (const Group& g : video)
        if (g.key()) {
            EXPECT_EQ(g.head.info.video.width, 0u);
        }
    EXPECT_TRUE(log.contains(hevc ? "H265 demux err!no param info for a key picture"
                                  : "H264 demux err!no param info for a key picture"));
    EXPECT_TRUE(readAll().empty()) << "the decoder waits for a key frame";
    EXPECT_EQ(ch().framesReceived, ref_.size());
    EXPECT_EQ(ch().framesDropped, ref_.size());
}

INSTANTIATE_TEST_SUITE_P(Payloaders, RtpAnnexBStream,
                         ::testing::Values(
                             // A P picture: the B and P pictures after it up to the next IDR picture.
                             StreamCase{"rtp_h264", 2, false, 38, {1, 2, 3, 4, 5}},
                             // The IDR picture: the pictures up to the CRA picture, and the two RASL
                             // pictures that lead it.
                             StreamCase{"rtp_h265", 10, true, 10, {0, 1, 2, 3, 5, 6}}));

bool startsWithStartCode(const Bytes& b)
{
    return b.size() >= 4 && b[0] == 0 && b[1] == 0 && b[2] == 1;
}

TEST_F(RtpStream, Mpeg2PicturesAreGroupedWhole)
{
    resetUnpacker(5, 32);
    const auto ref = rtptest::readRef("rtp_mpeg2.ref"); // the whole elementary stream
    ASSERT_EQ(ref.size(), 1u);
    feed(rtptest::readRtpStream("rtp_mpeg2.rtpstream"));
    const auto video = videoGroups(groups());
    ASSERT_GE(video.size(), 4u);
    Bytes all;
    for (const Group& g : video) {
        EXPECT_TRUE(startsWithStartCode(g.data));
        EXPECT_EQ(g.head.video_type, 5u);
        all = cat({all, g.data});
    }
    EXPECT_TRUE(video[0].key());
    EXPECT_EQ(video[0].head.info.video.width, 176u);
    EXPECT_EQ(all.size(), ref[0].size);
    EXPECT_EQ(rtptest::adler32(all), ref[0].adler);
    EXPECT_EQ(readAll().size(), video.size());
}

TEST_F(RtpStream, Mpeg4FramesAreGroupedWholeWhetherTheTypeIsGivenOrDetected)
{
    const Bytes es = demuxtest::readFile(demuxtest::fixturePath("rtp_mpeg4.m4v"));
    for (uint32_t videoCode : {3u, 0u}) {
        SCOPED_TRACE(videoCode);
        restartStream();
        resetUnpacker(videoCode, kVideoPt);
        feed(rtptest::readRtpStream("rtp_mpeg4.rtpstream"));
        const auto video = videoGroups(groups());
        ASSERT_GE(video.size(), 2u);
        Bytes all;
        for (const Group& g : video) {
            EXPECT_TRUE(startsWithStartCode(g.data));
            EXPECT_EQ(g.head.group_state, DEC_GROUP_STATE_COMPLETE);
            all = cat({all, g.data});
        }
        EXPECT_TRUE(video[0].key());
        EXPECT_EQ(all, es);
    }
}

// RTP/JPEG packets (RFC 2435, type 1, Q 50) of one baseline 4:2:0 picture's scan.
std::vector<Bytes> jpegPackets(const Bytes& picture, uint32_t seq, uint32_t ts)
{
    size_t scan = 0;
    for (size_t i = 0; i + 3 < picture.size(); ++i)
        if (picture[i] == 0xFF && picture[i + 1] == 0xDA) {
            scan = i + 2 + (size_t{picture[i + 2]} << 8 | picture[i + 3]);
            break;
        }
    std::vector<Bytes> out;
    for (size_t at = scan; at < picture.size(); at += 300) {
        const size_t offset = at - scan;
        const size_t end = std::min(picture.size(), at + 300);
        const Bytes header{0,
                           static_cast<uint8_t>(offset >> 16),
                           static_cast<uint8_t>(offset >> 8),
                           static_cast<uint8_t>(offset),
                           1,
                           50,
                           64 / 8,
                           48 / 8};
        out.push_back(rtptest::Rtp{.pt = 26,
                                   .seq = seq++,
                                   .ts = ts,
                                   .marker = end == picture.size(),
                                   .payload = cat({header, Bytes(picture.begin() + static_cast<std::ptrdiff_t>(at),
                                                                 picture.begin() + static_cast<std::ptrdiff_t>(end))})}
                          .bytes());
    }
    return out;
}

TEST_F(RtpStream, MjpegPicturesAreGroupedWhole)
{
    resetUnpacker(4, 26);
    const Bytes picture = demuxtest::readFile(demuxtest::fixturePath("rtp_jpeg_q50.jpg"));
    auto packets = jpegPackets(picture, 100, 9000);
    const auto second = jpegPackets(picture, static_cast<uint32_t>(100 + packets.size()), 12600);
    packets.insert(packets.end(), second.begin(), second.end());
    feed(packets);
    const auto video = videoGroups(groups());
    ASSERT_EQ(video.size(), 2u);
    for (const Group& g : video) {
        EXPECT_TRUE(g.key());
        EXPECT_EQ(g.head.group_state, DEC_GROUP_STATE_COMPLETE);
        ASSERT_GT(g.data.size(), 3u);
        EXPECT_EQ(Bytes(g.data.begin(), g.data.begin() + 3), (Bytes{0xFF, 0xD8, 0xFF}));
        EXPECT_EQ(g.head.info.video.width, 64u);
        EXPECT_EQ(g.head.info.video.height, 48u);
        EXPECT_EQ(g.head.info.video.jpeg_q, 50u);
    }
    EXPECT_EQ(video[0].data, video[1].data);
    EXPECT_EQ(readAll().size(), 2u);
}

} // namespace
