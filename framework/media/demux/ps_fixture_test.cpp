/* Program streams made by outside tools, fed through the PS ring driver in random chunks,
 * against the packet lists ffprobe made of them. */
#include <gtest/gtest.h>

#include "demux_test_support.h"
#include "libdemux.h"

using namespace demuxtest;

namespace {

struct PsHandle {
    PsHandle() { EXPECT_EQ(LibDemux_InitPsDemux(&handle, 3, &Collector::callback), 1u); }
    ~PsHandle() { LibDemux_DestroyPsDemuxLib(handle); }
    void* handle = nullptr;
};

std::vector<int32_t> feedPs(const ByteVec& stream, uint32_t seed, uint32_t ringLen = 200003)
{
    PsHandle ps;
    return feedInChunks(stream, seed, ringLen,
                        [&](LIBDEMUX_RING* ring) { return LibDemux_PsProcess(ps.handle, ring); });
}

std::vector<ProbePacket> probeOf(const std::vector<ProbePacket>& all, const std::string& type)
{
    std::vector<ProbePacket> out;
    for (const ProbePacket& p : all) {
        if (p.type == type) {
            out.push_back(p);
        }
    }
    return out;
}

/* Frames, sizes and 45 kHz time stamps match ffprobe's packets; key flags too when asked. */
void expectFramesMatch(const std::vector<Frame>& frames, const std::vector<ProbePacket>& probe, bool checkKeys,
                       const std::string& what)
{
    ASSERT_EQ(frames.size(), probe.size()) << what;
    for (size_t i = 0; i < frames.size(); ++i) {
        EXPECT_EQ(frames[i].pts, static_cast<uint32_t>(probe[i].pts90k / 2)) << what << " frame " << i;
        EXPECT_EQ(frames[i].data.size(), probe[i].size) << what << " frame " << i;
        if (checkKeys) {
            EXPECT_EQ(frames[i].frameType == PSDEMUX_FRAME_I, probe[i].key)
                << what << " frame " << i << " type " << frames[i].frameType;
        }
    }
}

struct FixtureCase {
    const char* name;
    bool keysFromPayload; // the demultiplexer reads the frame type from the payload
    bool hasAudio;
};

void PrintTo(const FixtureCase& c, std::ostream* os)
{
    *os << c.name;
}

class PsFixture : public ::testing::TestWithParam<FixtureCase> {};

TEST_P(PsFixture, RandomChunksGiveFfprobesFramesAndTimeStamps)
{
    const FixtureCase& c = GetParam();
    const ByteVec stream = readFile(fixturePath(std::string(c.name) + ".ps"));
    const auto probe = readProbeFile(fixturePath(std::string(c.name) + ".packets"));
    ASSERT_FALSE(stream.empty());
    ASSERT_FALSE(probe.empty());
    for (uint32_t seed : {1u, 2u, 3u, 4u}) {
        for (uint32_t ringLen : {70001u, 200003u}) {
            Collector collector;
            const auto results = feedPs(stream, seed, ringLen);
            for (int32_t r : results) {
                ASSERT_EQ(r, 1) << "seed " << seed;
            }
            const std::string what =
                std::string(c.name) + " seed " + std::to_string(seed) + " ring " + std::to_string(ringLen);
            const auto video = collector.frames(false);
            expectFramesMatch(video, probeOf(probe, "video"), c.keysFromPayload, what);
            ASSERT_FALSE(video.empty());
            // The first frame follows the map, which marks it as a key frame for any codec.
            EXPECT_EQ(video.front().frameType, PSDEMUX_FRAME_I) << what;
            if (c.hasAudio) {
                expectFramesMatch(collector.frames(true), probeOf(probe, "audio"), false, what);
            }
            for (const Delivery& d : collector.deliveries) {
                EXPECT_EQ(d.channel, 3u);
            }
        }
    }
}

// MPEG-2 video carries no frame type the demultiplexer reads: the held type (3 after a
// map, 1 after a pack header) goes out, so only the first frame's key flag is certain.
INSTANTIATE_TEST_SUITE_P(Streams, PsFixture,
                         ::testing::Values(FixtureCase{"ps_h264_mp2", true, true}, FixtureCase{"ps_mpeg4", true, false},
                                           FixtureCase{"ps_mpeg2", false, false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(PsFixtureStreams, H264KeyFrameSpanningTwoPesPacketsIsOneFrame)
{
    Collector collector;
    feedPs(readFile(fixturePath("ps_h264_mp2.ps")), 9);
    const auto video = collector.frames(false);
    ASSERT_FALSE(video.empty());
    EXPECT_EQ(video.front().packets, 2u);
    EXPECT_GT(video.front().data.size(), 65500u);
}

TEST(PsFixtureStreams, StreamWithoutProgramStreamMapDeliversNothing)
{
    Collector collector;
    const auto results = feedPs(readFile(fixturePath("ps_nopsm.ps")), 5);
    EXPECT_TRUE(collector.deliveries.empty());
    for (int32_t r : results) {
        EXPECT_EQ(r, 1);
    }
}

/* Offsets of every start code 00 00 01 <id> of a stream. */
std::vector<size_t> startCodes(const ByteVec& s, uint8_t id)
{
    std::vector<size_t> out;
    for (size_t i = 0; i + 4 <= s.size(); ++i) {
        if (s[i] == 0 && s[i + 1] == 0 && s[i + 2] == 1 && s[i + 3] == id) {
            out.push_back(i);
        }
    }
    return out;
}

TEST(PsFixtureStreams, CorruptedStartCodeResyncsAtTheNextPackHeader)
{
    const ByteVec clean = readFile(fixturePath("ps_h264_mp2.ps"));
    const auto packs = startCodes(clean, 0xBA);
    const auto videoPes = startCodes(clean, 0xE0);
    ASSERT_GE(packs.size(), 2u);
    ASSERT_GE(videoPes.size(), 6u);
    const size_t hit = videoPes[4];
    ASSERT_LT(hit, packs[1]);

    Collector reference;
    feedPs(clean, 7);
    const auto refFrames = reference.frames(false);
    reference.deliveries.clear();

    ByteVec broken = clean;
    broken[hit + 2] = 0x7E;
    testing::internal::CaptureStdout();
    Collector collector;
    const auto results = feedPs(broken, 7);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("<DEMUX_ERR>PSDEMUX_parse_PES_StartCode_Error!!buf=0 0 7e e0"), std::string::npos);
    EXPECT_NE(out.find("<DEMUX_ERR>@@@Ps demux sync lost! "), std::string::npos);
    for (int32_t r : results) {
        EXPECT_EQ(r, 1);
    }
    // Frames before the broken packet come through; then everything up to the next pack
    // header is lost; the frames behind it are the reference's, byte for byte.
    const auto frames = collector.frames(false);
    ASSERT_LT(frames.size(), refFrames.size());
    size_t kept = 0;
    while (kept < frames.size() && frames[kept].pts == refFrames[kept].pts) {
        EXPECT_EQ(frames[kept].data, refFrames[kept].data);
        ++kept;
    }
    EXPECT_EQ(kept, 3u); // the first frame spans two packets; the broken one began the fourth
    const size_t lost = refFrames.size() - frames.size();
    for (size_t i = kept; i < frames.size(); ++i) {
        EXPECT_EQ(frames[i].pts, refFrames[i + lost].pts);
        EXPECT_EQ(frames[i].data, refFrames[i + lost].data);
        EXPECT_GE(refFrames[i + lost].pts, refFrames[kept].pts);
    }
    EXPECT_GT(frames.size(), kept);
}

} // namespace
