// RTP dumps made by GStreamer and edited as mixers, renegotiating senders and networks change
// streams (make_fixtures_rtp_packets.sh beside the dumps), fed as the sample host feeds them:
// packets with CSRC entries, header extensions and padding lose nothing; pictures sent in a
// payload type other than the media head's are counted as dropped with their reason and told;
// a packet sent again long after is left out and costs nothing; the pictures that refer to a
// picture dropped or lost wait for the next key picture. In every case the stream's status
// accounts for every picture sent (received = decoded + dropped), and each picture delivered
// comes under its own number.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <utility>
#include <vector>

#include "host_rtp_dump.h"
#include "log_capture.h"
#include "road_test_support.h"

using namespace roadtest;

namespace {

struct PacketRoad {
    const char* dump; // in the demultiplexer's test data
    Road road;
    uint16_t videoFormat; // the media head's, as the sample host finds it in the dump
    size_t pictures;      // pictures the sender numbered
    size_t resent;        // packets sent again, each a run of its own time stamp in the dump
    size_t dropFrom;      // the pictures dropFrom .. dropTo - 1 are dropped, the others delivered
    size_t dropTo;
    const char* told;            // in the service log, or ""
    std::set<uint32_t> absent{}; // pictures whose packets the dump lacks: lost whole on the way
    // Runs [from, to) of pictures dropped as they refer to one dropped or lost before them.
    std::vector<std::pair<uint32_t, uint32_t>> waiting{};
};

void PrintTo(const PacketRoad& r, std::ostream* os)
{
    *os << r.dump;
}

constexpr const char* kOtherTypeReason = "its packets came in a payload type other than the media head's";
constexpr const char* kReferenceReason = "a picture it refers to was lost or dropped";

class RtpPackets : public ServiceRoad, public ::testing::WithParamInterface<PacketRoad> {};

TEST_P(RtpPackets, EveryPictureIsDeliveredUnderItsOwnNumberOrCountedAndTold)
{
    const PacketRoad& c = GetParam();
    const std::string path = testdata(c.dump);
    const std::vector<uint8_t> bytes = fileBytes(path);
    ASSERT_EQ(picturesOf(c.road, dumpPackets(bytes)).size(), c.pictures - c.absent.size() + c.resent);
    ASSERT_EQ(rtpDumpVideoFormat(bytes), c.videoFormat);

    LogCapture log;
    DumpRun run;
    runRtpDump(path, c.videoFormat, 11, 120s, run);
    if (HasFatalFailure())
        return;
    const std::vector<uint32_t>& delivered = run.delivered;
    const DSP_VCA_STREAM_STATUS& status = run.status;
    const auto waits = [&](uint32_t n) {
        return std::any_of(c.waiting.begin(), c.waiting.end(),
                           [&](const auto& w) { return n >= w.first && n < w.second; });
    };
    size_t waited = 0;
    for (const auto& w : c.waiting)
        waited += w.second - w.first;
    std::vector<uint32_t> expected;
    for (uint32_t n = 0; n < c.pictures; ++n)
        if ((n < c.dropFrom || n >= c.dropTo) && !c.absent.contains(n) && !waits(n))
            expected.push_back(n);
    EXPECT_EQ(delivered, expected);
    EXPECT_EQ(status.decodeStatus.vRecvStreamFrames, c.pictures);
    EXPECT_EQ(status.decodeStatus.vDecodeStreamFrames, expected.size());
    EXPECT_EQ(status.decodeStatus.vDecErrCnt, c.dropTo - c.dropFrom + c.absent.size() + waited);
    if (!c.absent.empty()) {
        // Later drops of one reason that come close behind are summed in one line.
        const std::string lost = "frame " + std::to_string(*c.absent.begin()) + " dropped: packets of it were lost";
        EXPECT_TRUE(log.contains(lost)) << lost;
    }
    if (c.dropFrom < c.dropTo) {
        const std::string first = "frame " + std::to_string(c.dropFrom) + " dropped: " + kOtherTypeReason;
        EXPECT_TRUE(log.contains(first)) << first;
    }
    for (const auto& w : c.waiting) {
        const std::string first = "frame " + std::to_string(w.first) + " dropped: " + kReferenceReason;
        EXPECT_TRUE(log.contains(first)) << first;
    }
    if (std::string(c.told).size() != 0) {
        EXPECT_TRUE(log.contains(c.told)) << c.told;
    }
}

constexpr uint16_t kH264 = 0x100, kH265 = 5, kMjpeg = 4;
constexpr const char* kOtherType = "now comes in RTP payload type 97, not the media head's";
constexpr const char* kOtherTypeBack = "video comes in the media head's RTP payload type 96 again";

INSTANTIATE_TEST_SUITE_P(
    Roads, RtpPackets,
    ::testing::Values(
        // Two CSRC entries in every packet, a header extension behind them from picture 8 on,
        // padding from picture 16 on.
        PacketRoad{"rtp_csrc_h264.rtpstream", Road::H264, kH264, 24, 0, 0, 0, ""},
        PacketRoad{"rtp_csrc_h265.rtpstream", Road::H265, kH265, 24, 0, 0, 0, ""},
        PacketRoad{"rtp_csrc_mjpeg.rtpstream", Road::Mjpeg, kMjpeg, 24, 0, 0, 0, ""},
        // Payload type 97 from picture 12 on.
        PacketRoad{"rtp_pt_h264.rtpstream", Road::H264, kH264, 24, 0, 12, 24, kOtherType},
        PacketRoad{"rtp_pt_h265.rtpstream", Road::H265, kH265, 24, 0, 12, 24, kOtherType},
        PacketRoad{"rtp_pt_mjpeg.rtpstream", Road::Mjpeg, kMjpeg, 24, 0, 12, 24, kOtherType},
        // Payload type 97 for pictures 5 to 7 (no key picture among them), then 96 again: the
        // pictures after them that refer to them wait for the key picture 12, and the rest are
        // delivered under their own numbers.
        PacketRoad{"rtp_pt_back_h264.rtpstream", Road::H264, kH264, 24, 0, 5, 8, kOtherTypeBack, {}, {{8, 12}}},
        // 1,200 pictures of one packet each, the first packet of picture 100 sent again 1,100
        // packets later; the payloader's output lacks pictures 326 and 655 (a gap of one
        // sequence number and two time-stamp steps each), which are counted as lost whole, and
        // the pictures after each wait for the next key picture (350, 700).
        PacketRoad{
            "rtp_stale_h264.rtpstream", Road::H264, kH264, 1200, 1, 0, 0, "", {326, 655}, {{327, 350}, {656, 700}}}),
    [](const auto& info) {
        const std::string name = info.param.dump;
        return name.substr(0, name.find('.'));
    });

} // namespace
