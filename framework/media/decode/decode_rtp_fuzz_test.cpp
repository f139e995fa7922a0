// Seeded fuzz of the RTP frame callback: random pieces of every stream type, with and without
// the marker, stepping and repeating time stamps, reported losses, audio of every format and
// stored parameter sets. The decode buffer must stay readable: every group the reader hands
// the decoder is a complete video group found at its place, in order. And a seeded stream of
// whole pictures that loses packets: every picture is handed on whole or counted.
#include <functional>
#include <random>

#include <set>

#include "decode_rtp_test_support.h"

using namespace rtpgroup;

namespace {

class Fuzz {
public:
    explicit Fuzz(uint32_t seed) : rng_(seed) {}

    uint32_t below(uint32_t n) { return std::uniform_int_distribution<uint32_t>(0, n - 1)(rng_); }
    bool chance(uint32_t percent) { return below(100) < percent; }
    uint8_t byte() { return static_cast<uint8_t>(below(256)); }

    // A piece as a frame builder may see it: NAL units behind start codes, a bare fragment,
    // a picture or codec start code, or noise.
    Bytes piece(uint32_t maxLen)
    {
        Bytes out;
        const uint32_t parts = 1 + below(3);
        for (uint32_t i = 0; i < parts; ++i) {
            switch (below(6)) {
            case 0:
                out = cat({out, {0, 0, 0, 1, byte()}});
                break;
            case 1:
                out = cat({out, {0, 0, 1, byte()}});
                break;
            case 2:
                out = cat({out, {0xFF, 0xD8, 0xFF}});
                break;
            case 3:
                out = cat({out, h264Sps(1 + below(400), 1 + below(300))});
                break;
            default:
                break;
            }
            const uint32_t len = below(maxLen / parts + 1);
            for (uint32_t k = 0; k < len; ++k)
                out.push_back(chance(3) ? 0 : byte());
        }
        return out;
    }

private:
    std::mt19937 rng_;
};

class RtpFuzz : public RtpChannel, public ::testing::WithParamInterface<uint32_t> {};

TEST_P(RtpFuzz, DecodeBufferStaysReadable)
{
    const uint32_t streamTypes[] = {
        RTP_STREAM_H264, RTP_STREAM_H265, RTP_STREAM_SVAC, RTP_STREAM_MPEG4, RTP_STREAM_MPEG2, RTP_STREAM_MJPEG, 0xB0};
    const uint32_t audioTypes[] = {0, 8, 9, 14, 97, 102, 120};
    Fuzz fuzz(GetParam());
    setStreamType(streamTypes[GetParam() % std::size(streamTypes)]);
    if (fuzz.chance(50))
        storeParamSets({{0, h264Sps(20, 15)}, {1, h264Pps()}, {2, {0, 0, 1, 0xB3, 0x0B, 0x00, 0x90, 0x13}}});
    PSDEMUX_STREAM_INFO info{};
    info.basicAccepted = 1;
    info.video.smartStream = 1;
    info.video.frameInterval = 3600;
    info.audio.flag = 1;

    uint32_t ts = 1000;
    for (int n = 0; n < 1500 && ch().writeIdx < decode::kDecBufSize - 100000; ++n) {
        const uint32_t step = fuzz.below(10);
        ts += step < 6 ? 0 : step < 9 ? 3600 : static_cast<uint32_t>(-(int32_t)fuzz.below(5000));
        f().stream_info = fuzz.chance(20) ? &info : nullptr;
        f().infoValid = f().stream_info != nullptr ? 1 : 0;
        f().jpegQ = fuzz.below(100);
        const uint32_t maxLen = fuzz.chance(2) ? 70000 : 600;
        if (fuzz.chance(15)) {
            const uint32_t pt = audioTypes[fuzz.below(std::size(audioTypes))];
            f().audioPT = pt;
            send(fuzz.piece(maxLen), ts, fuzz.chance(30), pt);
        } else {
            send(fuzz.piece(maxLen), ts, fuzz.chance(25), kVideoPt, fuzz.chance(3) ? RTP_UNPACK_E_LOST : 0);
        }
        ASSERT_LE(ch().audioStockLen, decode::kAudioStockCapacity);
        ASSERT_LE(group().nalu_number, DEC_GROUP_COUNT_BIAS + DEC_GROUP_MAX_NALU);
    }

    // The groups tile what was written: each begins where the one before ends, or, behind a
    // discarded group, where the reader's four-byte steps from its header's end arrive.
    const auto all = groups();
    ASSERT_FALSE(all.empty());
    uint32_t next = 0;
    bool stepping = false;
    for (const Group& g : all) {
        SCOPED_TRACE(g.head.writeIdx);
        if (stepping) {
            ASSERT_EQ((g.head.writeIdx - next) % 4, 0u);
        } else {
            ASSERT_EQ(g.head.writeIdx, next);
        }
        next = g.head.writeIdx + DEC_GROUP_HEAD_SIZE + (g.discarded() ? 0 : static_cast<uint32_t>(g.data.size()));
        stepping = g.discarded();
    }
    const Group& last = all.back();
    if (!last.open()) {
        EXPECT_EQ((ch().writeIdx - next) % 4, 0u);
    }
    if (!last.open() && !last.discarded()) {
        EXPECT_EQ(next, ch().writeIdx);
    }

    // The reader gets through to the end, or to the group still being written, and hands the
    // decoder only complete groups, in order.
    const auto in = readAll();
    if (last.open()) {
        EXPECT_EQ(ch().readerPos, last.head.writeIdx);
    } else {
        EXPECT_EQ((ch().writeIdx - ch().readerPos) % 4, 0u);
    }
    auto candidate = all.begin();
    for (const auto& input : in) {
        candidate = std::find_if(candidate, all.end(), [&](const Group& g) {
            return !g.audio() && g.head.group_state == DEC_GROUP_STATE_COMPLETE && g.data == input.data;
        });
        ASSERT_NE(candidate, all.end()) << "a decoder input that is no complete group";
        ++candidate;
    }
}

INSTANTIATE_TEST_SUITE_P(Seeds, RtpFuzz, ::testing::Range(1u, 15u));

// A seeded H.264 stream of pictures of one to four slices, each slice one to three packets,
// a key picture (its parameter sets in a packet of their own) every few pictures, of which
// packets are lost one by one, in bursts, as whole pictures and as whole slices. Every picture
// sent is received once and either handed to the decoder whole, under its own number, or
// counted as dropped. (The first two pictures, which show the stream's time-stamp step, and
// the last, after which no packet tells of a loss, lose nothing.)
class RtpLossFuzz : public RtpChannel, public ::testing::WithParamInterface<uint32_t> {};

TEST_P(RtpLossFuzz, EveryPictureIsDeliveredWholeUnderItsNumberOrCounted)
{
    struct Packet {
        Bytes piece;
        uint32_t picture;
        bool marker;
        bool sets; // the parameter sets in front of a key picture's slices
    };
    Fuzz fuzz(GetParam());
    setStreamType(RTP_STREAM_H264);
    const uint32_t keyEvery = 3 + fuzz.below(8);
    const uint32_t pictures = 40 + fuzz.below(40);
    std::vector<Packet> packets;
    std::vector<Bytes> whole(pictures);
    for (uint32_t n = 0; n < pictures; ++n) {
        const bool key = n % keyEvery == 0;
        if (key) {
            packets.push_back({cat({h264Sps(20, 15), h264Pps()}), n, false, true});
            whole[n] = packets.back().piece;
        }
        const uint32_t slices = 1 + fuzz.below(4);
        for (uint32_t i = 0; i < slices; ++i) {
            const Bytes slice = h264Slice(key ? 0x65 : 0x41, key ? 7 : 5, 20 + fuzz.below(300),
                                          static_cast<uint8_t>(fuzz.byte()), i * 300 / slices);
            whole[n] = cat({whole[n], slice});
            for (const Bytes& part : fragments(slice, 1 + slice.size() / (1 + fuzz.below(3))))
                packets.push_back({part, n, false, false});
        }
        packets.back().marker = true;
    }
    std::vector<bool> lost(packets.size(), false);
    const auto firstOf = [&](uint32_t n) {
        return static_cast<size_t>(
            std::find_if(packets.begin(), packets.end(), [&](const Packet& p) { return p.picture == n; }) -
            packets.begin());
    };
    const size_t from = firstOf(2);
    const size_t to = firstOf(pictures - 1);
    for (int i = 0; i < 12; ++i) {
        const size_t at = from + fuzz.below(static_cast<uint32_t>(to - from));
        switch (fuzz.below(4)) {
        case 0: // one packet
            lost[at] = true;
            break;
        case 1: // a burst
            for (size_t k = at; k < std::min(to, at + 2 + fuzz.below(12)); ++k)
                lost[k] = true;
            break;
        case 2: // the picture whole
            for (size_t k = firstOf(packets[at].picture); k < to && packets[k].picture == packets[at].picture; ++k)
                lost[k] = true;
            break;
        default: // the packet and the rest of its slice
            for (size_t k = at; k < to && packets[k].picture == packets[at].picture; ++k) {
                lost[k] = true;
                if (k + 1 < packets.size() && decode::rtp::startsWith4ByteStartCode(packets[k + 1].piece))
                    break;
            }
            break;
        }
    }
    // A picture that lost a piece of a slice is damaged; one that lost only its parameter sets,
    // which the stream showed before, may be handed on with them.
    std::vector<bool> damaged(pictures, false);
    uint32_t lostRun = 0;
    for (size_t k = 0; k < packets.size(); ++k) {
        if (lost[k]) {
            damaged[packets[k].picture] = damaged[packets[k].picture] || !packets[k].sets;
            ++lostRun;
            continue;
        }
        losePackets(lostRun);
        send(packets[k].piece, 90000 + packets[k].picture * 3600, packets[k].marker, kVideoPt,
             lostRun != 0 ? RTP_UNPACK_E_LOST : 0);
        lostRun = 0;
    }
    endStream();

    std::vector<fakevdec::Input> in;
    const std::vector<uint32_t> numbers = handedOn(&in);
    if (HasFailure())
        return;
    EXPECT_TRUE(std::adjacent_find(numbers.begin(), numbers.end(), std::greater_equal<>()) == numbers.end())
        << "handed on more than once or out of order: " << ::testing::PrintToString(numbers);
    const std::set<uint32_t> handed(numbers.begin(), numbers.end());
    for (size_t i = 0; i < numbers.size(); ++i) {
        ASSERT_LT(numbers[i], pictures);
        EXPECT_FALSE(damaged[numbers[i]]) << "picture " << numbers[i] << " lost a packet and was handed on";
        EXPECT_EQ(in[i].data, whole[numbers[i]]) << "picture " << numbers[i] << " is not what was sent";
        // Every P picture refers to the pictures before it back to its key picture.
        for (uint32_t before = numbers[i] - numbers[i] % keyEvery; before < numbers[i]; ++before)
            EXPECT_TRUE(handed.contains(before))
                << "picture " << numbers[i] << " was handed on without picture " << before << ", which it refers to";
    }
    EXPECT_EQ(ch().framesReceived, pictures);
    EXPECT_EQ(ch().framesDropped, pictures - numbers.size());
    if (std::none_of(lost.begin(), lost.end(), [](bool l) { return l; })) {
        EXPECT_EQ(numbers.size(), pictures);
    }
}

INSTANTIATE_TEST_SUITE_P(Seeds, RtpLossFuzz, ::testing::Range(1u, 41u));

} // namespace
