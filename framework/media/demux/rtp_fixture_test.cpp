/* RTP streams made by GStreamer's payloaders, fed through the library's RTP driver in random
 * chunks, against the access units ffmpeg extracts from the same sources. */
#include <gtest/gtest.h>

#include <random>

#include "rtp_test_support.h"

using namespace rtptest;

namespace {

constexpr uint32_t kVideoPt = 96;

void expectUnitsMatch(const std::vector<AccessUnit>& units, size_t unitFrom, const std::vector<RefUnit>& ref,
                      size_t refFrom, size_t count, bool hevc, const std::string& what)
{
    ASSERT_LE(unitFrom + count, units.size()) << what;
    ASSERT_LE(refFrom + count, ref.size()) << what;
    for (size_t i = 0; i < count; ++i) {
        const AccessUnit& u = units[unitFrom + i];
        const RefUnit& r = ref[refFrom + i];
        EXPECT_EQ(u.data.size(), r.size) << what << " unit " << unitFrom + i;
        EXPECT_EQ(adler32(u.data), r.adler) << what << " unit " << unitFrom + i;
        EXPECT_EQ(isKeyUnit(u.data, hevc), r.key) << what << " unit " << unitFrom + i;
        EXPECT_FALSE(u.lossReported) << what << " unit " << unitFrom + i;
    }
}

struct AnnexBCase {
    const char* name;
    uint32_t videoCode; // media-head video type code
    bool hevc;
};

void PrintTo(const AnnexBCase& c, std::ostream* os)
{
    *os << c.name;
}

class RtpAnnexBFixture : public ::testing::TestWithParam<AnnexBCase> {
protected:
    std::vector<ByteVec> packets() const { return readRtpStream(std::string(GetParam().name) + ".rtpstream"); }
    std::vector<RefUnit> ref() const { return readRef(std::string(GetParam().name) + ".ref"); }

    std::vector<AccessUnit> run(const std::vector<ByteVec>& pkts, Framing framing = Framing::Short, uint32_t seed = 1,
                                uint32_t ringLen = 70000) const
    {
        RtpHandle h(GetParam().videoCode, kVideoPt);
        RtpCollector c;
        h.feed(frameForRing(pkts, framing), c, seed, ringLen);
        return c.accessUnits(kVideoPt);
    }
};

TEST_P(RtpAnnexBFixture, AccessUnitsEqualFfmpegsInEveryFramingAndChunking)
{
    const auto pkts = packets();
    const auto r = ref();
    ASSERT_FALSE(pkts.empty());
    ASSERT_FALSE(r.empty());
    for (Framing framing : {Framing::Short, Framing::Long, Framing::PaddedShort}) {
        for (uint32_t seed : {1u, 2u, 3u}) {
            for (uint32_t ringLen : {70000u, 131072u}) {
                const std::string what = "framing " + std::to_string(static_cast<int>(framing)) + " seed " +
                                         std::to_string(seed) + " ring " + std::to_string(ringLen);
                const auto units = run(pkts, framing, seed, ringLen);
                ASSERT_EQ(units.size(), r.size()) << what;
                expectUnitsMatch(units, 0, r, 0, r.size(), GetParam().hevc, what);
            }
        }
    }
}

TEST_P(RtpAnnexBFixture, PacketLostMidFrameIsReportedOnTheNextPacketOnly)
{
    auto pkts = packets();
    const auto r = ref();
    // The first picture is noise: its slice spans many fragments. Drop one in its middle.
    const size_t dropped = 6;
    ASSERT_FALSE(markerOf(pkts[dropped - 1]));
    pkts.erase(pkts.begin() + dropped);
    RtpHandle h(GetParam().videoCode, kVideoPt);
    RtpCollector c;
    h.feed(frameForRing(pkts, Framing::Short), c, 7, 70000);
    size_t reports = 0;
    for (size_t i = 0; i < c.deliveries.size(); ++i) {
        if (c.deliveries[i].errCode != 0) {
            EXPECT_EQ(c.deliveries[i].errCode, RTP_UNPACK_E_LOST);
            EXPECT_EQ(i, dropped); // the packet after the gap
            ++reports;
        }
    }
    EXPECT_EQ(reports, 1u);
    const auto units = c.accessUnits(kVideoPt);
    ASSERT_EQ(units.size(), r.size());
    EXPECT_TRUE(units[0].lossReported);
    EXPECT_LT(units[0].data.size(), r[0].size);
    expectUnitsMatch(units, 1, r, 1, r.size() - 1, GetParam().hevc, "after the loss");
}

TEST_P(RtpAnnexBFixture, SequenceWrapInsideAFrameIsNoLoss)
{
    auto pkts = packets();
    const auto r = ref();
    const uint32_t wrapAt = 9; // inside the first picture
    for (size_t i = 0; i < pkts.size(); ++i) {
        setSeq(pkts[i], static_cast<uint32_t>(65536 - wrapAt + i) & 0xFFFF);
    }
    ASSERT_FALSE(markerOf(pkts[wrapAt - 1]));
    const auto units = run(pkts);
    ASSERT_EQ(units.size(), r.size());
    expectUnitsMatch(units, 0, r, 0, r.size(), GetParam().hevc, "wrapped");
}

// Packets that come out of their order, a few places at most (inside a picture, across two
// pictures, the sequence number wrapping between them), are unpacked in their order.
TEST_P(RtpAnnexBFixture, PacketsOutOfOrderArePutBackInOrder)
{
    auto pkts = packets();
    const auto r = ref();
    for (size_t i = 0; i < pkts.size(); ++i) {
        setSeq(pkts[i], static_cast<uint32_t>(65536 - 20 + i) & 0xFFFF);
    }
    std::swap(pkts[3], pkts[4]);
    std::rotate(pkts.begin() + 8, pkts.begin() + 11, pkts.begin() + 12); // 11 comes three places early
    std::swap(pkts[19], pkts[20]);
    const size_t boundary = static_cast<size_t>(
        std::find_if(pkts.begin() + 25, pkts.end(), [](const ByteVec& p) { return markerOf(p); }) - pkts.begin());
    std::swap(pkts[boundary], pkts[boundary + 1]); // a picture's last packet after the next one's first
    const auto units = run(pkts);
    ASSERT_EQ(units.size(), r.size());
    expectUnitsMatch(units, 0, r, 0, r.size(), GetParam().hevc, "reordered");
}

// A packet later than the order waits for is a loss where it was missing, and is left out when
// it comes; packets held behind a gap at the stream's end come out when the driver is flushed.
TEST_P(RtpAnnexBFixture, APacketTooLateIsALossAndLeftOut)
{
    auto pkts = packets();
    const auto r = ref();
    const size_t late = 6; // inside the first picture
    ASSERT_FALSE(markerOf(pkts[late - 1]));
    std::rotate(pkts.begin() + late, pkts.begin() + late + 1, pkts.begin() + late + 7); // six places late
    ASSERT_TRUE(markerOf(pkts[pkts.size() - 3]));
    pkts.erase(pkts.end() - 3); // a picture of one packet: the stream ends two packets behind a gap
    RtpHandle h(GetParam().videoCode, kVideoPt);
    RtpCollector c;
    testing::internal::CaptureStdout();
    h.feedPart(frameForRing(pkts, Framing::Short), c, 3, 70000);
    EXPECT_NE(testing::internal::GetCapturedStdout().find("came after its turn: left out"), std::string::npos);
    // Every video packet but the late one and the two held, and the filler behind them.
    EXPECT_EQ(c.deliveries.size(), pkts.size() - 3 + 1);
    EXPECT_EQ(LibDemux_RtpFlush(h.handle, &c), 1u);
    EXPECT_EQ(c.deliveries.size(), pkts.size() - 1 + 1);
    EXPECT_EQ(LibDemux_RtpFlush(nullptr, &c), VEZ_DEMUX_LIB_E_PARA_NULL);
    const auto units = c.accessUnits(kVideoPt);
    ASSERT_EQ(units.size(), r.size() - 1);
    EXPECT_TRUE(units[0].lossReported);
    EXPECT_LT(units[0].data.size(), r[0].size) << "the late packet is not in it";
    expectUnitsMatch(units, 1, r, 1, r.size() - 4, GetParam().hevc, "between the gaps");
    const AccessUnit& afterGap = units[units.size() - 2];
    EXPECT_TRUE(afterGap.lossReported);
    EXPECT_EQ(adler32(afterGap.data), r[r.size() - 2].adler);
    expectUnitsMatch(units, units.size() - 1, r, r.size() - 1, 1, GetParam().hevc, "the last");
}

// A sender whose numbering starts afresh far behind, or a new source (SSRC) whose numbering
// starts anywhere: its packets are unpacked, none lost, not taken as late; a new stream's head
// forgets what the old one held back.
TEST_P(RtpAnnexBFixture, NumberingThatStartsAfreshGoesOn)
{
    auto pkts = packets();
    const auto r = ref();
    for (size_t i = 0; i < pkts.size(); ++i) {
        setSeq(pkts[i], static_cast<uint32_t>(i < pkts.size() / 2 ? 30000 + i : 100 + i));
    }
    testing::internal::CaptureStdout();
    auto units = run(pkts);
    EXPECT_NE(testing::internal::GetCapturedStdout().find("numbering begins afresh at"), std::string::npos);
    ASSERT_EQ(units.size(), r.size());
    expectUnitsMatch(units, 0, r, 0, r.size(), GetParam().hevc, "afresh far behind");
    for (size_t i = pkts.size() / 2; i < pkts.size(); ++i) {
        setSeq(pkts[i], static_cast<uint32_t>(29990 + i)); // a little behind: late, but for the new source
        pkts[i][8] ^= 0xFF;
    }
    units = run(pkts);
    ASSERT_EQ(units.size(), r.size());
    expectUnitsMatch(units, 0, r, 0, r.size(), GetParam().hevc, "a new source");

    RtpHandle h(GetParam().videoCode, kVideoPt);
    RtpCollector c;
    auto held = std::vector<ByteVec>(pkts.begin(), pkts.begin() + 3);
    setSeq(held[2], seqOf(held[2]) + 1); // held behind a missing number
    h.feedPart(frameForRing(held, Framing::Short), c, 1, 70000);
    ASSERT_EQ(LibDemux_ResetRtpUnpack(h.handle, nullptr, GetParam().videoCode, kVideoPt, 8, 0), 1u);
    c.deliveries.clear();
    EXPECT_EQ(LibDemux_RtpFlush(h.handle, &c), 1u);
    EXPECT_TRUE(c.deliveries.empty());
}

// A packet sent again long after (more numbers behind than any late packet) is stale: left out
// and told, costing nothing, alone or two apart; the numbering goes on from the packets
// around it.
TEST_P(RtpAnnexBFixture, AStalePacketFarBehindIsLeftOut)
{
    auto pkts = packets();
    const auto r = ref();
    const uint32_t base = 3000;
    for (size_t i = 0; i < pkts.size(); ++i) {
        setSeq(pkts[i], static_cast<uint32_t>(base + i));
    }
    // Copies of packets from 1,100 and 2,000 numbers back, as a sender's old packets resent.
    ByteVec stale = pkts[2];
    setSeq(stale, base + 2 - 1100);
    ByteVec older = pkts[5];
    setSeq(older, base + 5 - 2000);
    pkts.insert(pkts.begin() + 20, stale);
    pkts.insert(pkts.begin() + 22, older);
    pkts.insert(pkts.end() - 1, stale);
    testing::internal::CaptureStdout();
    const auto units = run(pkts);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("a stale packet, left out"), std::string::npos) << out;
    EXPECT_EQ(out.find("numbering begins afresh"), std::string::npos) << out;
    ASSERT_EQ(units.size(), r.size());
    expectUnitsMatch(units, 0, r, 0, r.size(), GetParam().hevc, "with stale packets");
}

TEST_P(RtpAnnexBFixture, SyncSearchSkipsGarbageAndLosesOnlyThePacketItFollows)
{
    const auto pkts = packets();
    const auto r = ref();
    // Leading garbage, and garbage behind the last packet of the first access unit (the
    // garbage makes the search refuse that packet: nothing valid follows it).
    size_t garbageAfter = 0;
    while (!markerOf(pkts[garbageAfter])) {
        ++garbageAfter;
    }
    std::mt19937 rng(11);
    std::uniform_int_distribution<int> junk(0x10, 0x7F); // no 0x00, 0x03 or 0x88
    auto garbage = [&](size_t n) {
        ByteVec g(n);
        for (auto& b : g) {
            b = static_cast<uint8_t>(junk(rng));
        }
        return g;
    };
    ByteVec stream = garbage(1000);
    const auto head = std::vector<ByteVec>(pkts.begin(), pkts.begin() + garbageAfter + 1);
    const auto tail = std::vector<ByteVec>(pkts.begin() + garbageAfter + 1, pkts.end());
    const ByteVec framedHead = frameForRing(head, Framing::Short, false);
    stream.insert(stream.end(), framedHead.begin(), framedHead.end());
    const ByteVec middle = garbage(333);
    stream.insert(stream.end(), middle.begin(), middle.end());
    const ByteVec framedTail = frameForRing(tail, Framing::Short);
    stream.insert(stream.end(), framedTail.begin(), framedTail.end());

    RtpHandle h(GetParam().videoCode, kVideoPt);
    RtpCollector c;
    testing::internal::CaptureStdout();
    h.feed(stream, c, 5, 70000);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("<DEMUX_ERR>rtp demux sync lost!"), std::string::npos);
    const auto units = c.accessUnits(kVideoPt);
    // Unit 0 lost its last packet and runs into unit 1, whose first packet reports the loss.
    ASSERT_EQ(units.size(), r.size() - 1);
    EXPECT_TRUE(units[0].lossReported);
    expectUnitsMatch(units, 1, r, 2, r.size() - 2, GetParam().hevc, "after the garbage");
}

TEST_P(RtpAnnexBFixture, StreamWithoutInBandParameterSetsIsDeliveredWithoutThem)
{
    const bool hevc = GetParam().hevc;
    auto isParameterSet = [hevc](uint32_t type) {
        return hevc ? (type >= 32 && type <= 34) : (type == 7 || type == 8);
    };
    const auto r = ref();
    std::vector<ByteVec> kept;
    std::vector<size_t> removed(r.size(), 0); // bytes taken out of each access unit
    size_t unit = 0;
    for (const ByteVec& p : packets()) {
        ByteVec payload(p.begin() + 12, p.end());
        const uint32_t type = hevc ? (payload[0] >> 1) & 0x3F : payload[0] & 0x1F;
        if (!hevc && type == 24) {
            ByteVec stap{payload[0]};
            for (size_t off = 1; off + 2 <= payload.size();) {
                const size_t size = (size_t{payload[off]} << 8) | payload[off + 1];
                if (isParameterSet(payload[off + 2] & 0x1F)) {
                    removed[unit] += 4 + size;
                } else {
                    stap.insert(stap.end(), payload.begin() + off, payload.begin() + off + 2 + size);
                }
                off += 2 + size;
            }
            payload = stap;
        } else if (isParameterSet(type)) {
            removed[unit] += 4 + payload.size();
            payload.clear();
        }
        if (payload.size() > 1) {
            ByteVec packet(p.begin(), p.begin() + 12);
            packet.insert(packet.end(), payload.begin(), payload.end());
            kept.push_back(packet);
        } else {
            ASSERT_FALSE(markerOf(p));
        }
        unit += markerOf(p) ? 1 : 0;
    }
    ASSERT_GT(removed[0], 0u);
    const auto units = run(kept);
    ASSERT_EQ(units.size(), r.size());
    for (size_t i = 0; i < r.size(); ++i) {
        EXPECT_EQ(units[i].data.size() + removed[i], r[i].size) << i;
        EXPECT_EQ(isKeyUnit(units[i].data, hevc), r[i].key) << i;
        for (uint32_t t : nalTypes(units[i].data, hevc)) {
            EXPECT_FALSE(isParameterSet(t)) << i;
        }
        if (removed[i] == 0) {
            EXPECT_EQ(adler32(units[i].data), r[i].adler) << i;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Payloaders, RtpAnnexBFixture,
                         ::testing::Values(AnnexBCase{"rtp_h264", 2, false}, AnnexBCase{"rtp_h265", 10, true}));

TEST(RtpMpegFixture, Mpeg2ArrivesWholeWithoutItsPayloadHeaders)
{
    const auto pkts = readRtpStream("rtp_mpeg2.rtpstream");
    const auto r = readRef("rtp_mpeg2.ref"); // one line: the whole elementary stream
    ASSERT_FALSE(pkts.empty());
    ASSERT_EQ(r.size(), 1u);
    RtpHandle h(5, 32);
    RtpCollector c;
    h.feed(frameForRing(pkts, Framing::Long), c, 3, 70000);
    ByteVec all;
    for (const AccessUnit& u : c.accessUnits(32)) {
        all.insert(all.end(), u.data.begin(), u.data.end());
    }
    EXPECT_EQ(all.size(), r[0].size);
    EXPECT_EQ(adler32(all), r[0].adler);
}

TEST(RtpMpegFixture, Mpeg4PassesThroughWholeWhetherTheTypeIsGivenOrDetected)
{
    const auto pkts = readRtpStream("rtp_mpeg4.rtpstream");
    const ByteVec es = demuxtest::readFile(demuxtest::fixturePath("rtp_mpeg4.m4v"));
    ASSERT_FALSE(es.empty());
    for (uint32_t videoCode : {3u, 0u}) {
        RtpHandle h(videoCode, kVideoPt);
        RtpCollector c;
        h.feed(frameForRing(pkts, Framing::Short), c, 9, 70000);
        ByteVec all;
        for (const AccessUnit& u : c.accessUnits(kVideoPt)) {
            all.insert(all.end(), u.data.begin(), u.data.end());
        }
        EXPECT_EQ(all, es) << "video code " << videoCode;
        ASSERT_FALSE(c.deliveries.empty());
        EXPECT_EQ(c.deliveries.front().streamType, RTP_STREAM_MPEG4);
    }
}

// Q 255 with its tables in the packets is not read: every packet is refused, so that decode
// control drops and counts each picture, with a line a picture that names the Q.
TEST(RtpMjpegFixture, InBandQuantisationTablesAreRefused)
{
    const auto pkts = readRtpStream("rtp_mjpeg_q255.rtpstream");
    ASSERT_FALSE(pkts.empty());
    RtpHandle h(4, 26);
    RtpCollector c;
    testing::internal::CaptureStdout();
    h.feed(frameForRing(pkts, Framing::Short), c, 4, 70000);
    const std::string log = testing::internal::GetCapturedStdout();
    size_t video = 0;
    for (const Delivery& d : c.deliveries) {
        if (d.payloadType == 26u) {
            ++video;
            EXPECT_EQ(d.payloadState, RTP_PAYLOAD_REFUSED);
            EXPECT_TRUE(d.data.empty());
        }
    }
    EXPECT_EQ(video, pkts.size());
    const std::string told = "rtp/jpeg picture of Q 255 refused";
    size_t lines = 0;
    for (size_t at = log.find(told); at != std::string::npos; at = log.find(told, at + 1)) {
        ++lines;
    }
    EXPECT_EQ(lines, 2u) << "one a picture: " << log;
}

} // namespace
