/* The RTP packer: payload formats, the packet room, padding, private data, information
 * packets and the encryption extension, and round trips of real streams through the RTP
 * unpacker. With RTP_PACK_DUMP_DIR set, the round trips also write what the packer made as
 * rtpstreampay files for testdata/check_rtp_pack_gst.sh (GStreamer's depayloaders). */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>

#include "rtp_pack.h"
#include "rtp_test_support.h"

using namespace rtptest;

namespace {

// Runs the RTP packer through its C interface and checks the bytes it writes. Packer holds the
// handle memory; its pack method sends one unit through RTPPACK_Process, splits the output at the
// framing headers and returns bare RTP packets, from which payloadOf takes the payload.
// streamParam and unitFrame supply defaults that the tests then change. The first tests compare
// against literal bytes, while the round trips feed the packets to the unpacker and compare with
// the input. A handle keeps its counters and headers between pack calls, so the order of calls
// within a test matters.
constexpr uint32_t kVideoPt = 96;
constexpr uint32_t kAudioPt = 8;
constexpr size_t kGuard = 64; // bytes behind the output that must stay untouched

ByteVec cat(std::initializer_list<ByteVec> parts)
{
    return demuxtest::concat(parts);
}

RTPPACK_STREAM_PARAM streamParam(uint32_t videoType, uint32_t maxPacket, uint32_t audioType = 0)
{
    RTPPACK_STREAM_PARAM p{};
    // Both streams are present: planCodecInfo reads bit 0 as video and bit 1 as audio.
    p.streamFlags = 3;
    p.videoStreamType = videoType;
    p.audioStreamType = audioType;
    p.maxPacket = maxPacket;
    // Three different values, so that a packet sent under the wrong stream's SSRC shows up.
    p.videoSsrc = 0x11111111;
    p.audioSsrc = 0x22222222;
    p.privateSsrc = 0x33333333;
    p.videoPayloadType = kVideoPt;
    p.audioPayloadType = kAudioPt;
    return p;
}

struct Packed {
    uint32_t result = 0;
    std::vector<ByteVec> packets; // RTP packets without their framing
    // What the call left in frame.outLen; a call that does not set it leaves the 0xDEAD that pack
    // puts there.
    uint32_t outLen = 0;
    uint32_t packetCount = 0;
};

/* A packer over its own handle memory. */
class Packer {
public:
    explicit Packer(const RTPPACK_STREAM_PARAM& stream)
    {
        uint32_t size = 0;
        EXPECT_EQ(RTPPACK_GetMemSize(&size), 1u);
        // The handle works on this buffer, so it must keep its size and place as long as the
        // handle is used.
        memory_.resize(size);
        RTPPACK_CREATE_PARAM param{};
        param.memSize = size;
        param.buffer = memory_.data();
        param.stream = stream;
        // The result is stored and not checked, so that tests can also construct packers with
        // refused settings.
        created = RTPPACK_Create(&param, &handle);
    }
    // Valid only if created is 1; the tests with refused settings check that first.
    RTPPACK_HANDLE& h() { return *static_cast<RTPPACK_HANDLE*>(handle); }

    /* Packs data into an output of outSize bytes (with guard bytes behind it) and splits
     * the output at its framing headers. */
    Packed pack(RTPPACK_FRAME_PARAM frame, const ByteVec& data, uint32_t outSize = 1 << 20)
    {
        // The fill value 0xEE serves twice: it reveals writes past outSize, and it cannot be
        // mistaken for a framing header when a failed call's output is searched.
        ByteVec out(outSize + kGuard, 0xEE);
        // frame is a copy, so the pointers into the local buffer do not reach the caller's
        // parameters, which tests use again.
        frame.data = data.data();
        frame.dataLen = static_cast<uint32_t>(data.size());
        frame.out = out.data();
        frame.outSize = outSize;
        frame.outLen = 0xDEAD;
        Packed p;
        p.result = RTPPACK_Process(handle, &frame);
        // The call must give back the input pointer and length unchanged, also when it fails.
        EXPECT_EQ(frame.data, data.data());
        EXPECT_EQ(frame.dataLen, data.size());
        for (size_t i = outSize; i < out.size(); ++i) {
            EXPECT_EQ(out[i], 0xEE) << "written past the output at " << i;
        }
        p.outLen = frame.outLen;
        p.packetCount = frame.packetCount;
        // After a failure outLen says nothing about the output, so all of it is searched; packets
        // finished before the failure are found this way.
        const size_t written = p.result == 1 ? frame.outLen : outSize;
        // A framing header is 03 00 and a little-endian 16-bit length that includes these 4 bytes:
        // a 1400-byte packet has 1404, written 7C 05.
        for (size_t pos = 0; pos + 4 <= written && out[pos] == 0x03 && out[pos + 1] == 0x00;) {
            const size_t total = out[pos + 2] | (size_t{out[pos + 3]} << 8);
            // A length below 4 would not move pos past the header, and 0 would loop for ever.
            if (total < 4 || pos + total > written) {
                break;
            }
            p.packets.emplace_back(out.begin() + pos + 4, out.begin() + pos + total);
            pos += total;
        }
        return p;
    }

    void* handle = nullptr;
    uint32_t created = 0;

private:
    ByteVec memory_;
};

// Describes a unit that is a whole frame by itself; tests clear the start and end flags to
// describe pieces.
RTPPACK_FRAME_PARAM unitFrame(uint32_t frameType = 1)
{
    RTPPACK_FRAME_PARAM f{};
    f.frameType = frameType;
    f.newFrame = 1;
    f.frameEnd = 1;
    f.unitStart = 1;
    f.unitEnd = 1;
    // Appears as 00 00 0E 10 in the RTP header, which the header test checks.
    f.timestamp = 3600;
    return f;
}

ByteVec payloadOf(const ByteVec& packet)
{
    size_t start = 12;
    // Information packets also set the extension bit, but tests want their tag and length as
    // payload, so private packets are cut only behind the fixed 12 bytes.
    if ((packet[0] & 0x10) != 0 && (packet[1] & 0x7F) != RTPPACK_PT_PRIVATE) {
        // The extension has 4 bytes of its own and then as many words as bytes 14 and 15 say: 2
        // words put the payload at 12 + 4 + 8 = 24.
        start += 4 + 4 * ((size_t{packet[14]} << 8) | packet[15]);
    }
    size_t end = packet.size();
    // The last byte of a padded packet counts the padding bytes, itself included.
    if ((packet[0] & 0x20) != 0) {
        end -= packet.back();
    }
    return ByteVec(packet.begin() + start, packet.begin() + end);
}

ByteVec patterned(size_t n, uint8_t seed)
{
    ByteVec v(n);
    for (size_t i = 0; i < n; ++i) {
        // Steps of 7 repeat only after 256 bytes, so lost or swapped slices change the joined
        // data. Neighbours always differ, so no start code can arise.
        v[i] = static_cast<uint8_t>(seed + i * 7);
    }
    return v;
}

TEST(RtpPackCreate, MaxPacketIsAdjustedOrRefused)
{
    struct Case {
        uint32_t given;
        uint32_t result;
        uint32_t used;
    };
    // Multiples of 4 within the limits are used as given. Others are rounded up (1499, 8190) or
    // replaced by 5120 (1001, 1019, 10001). 60 and 65524 lie outside the accepted range, 64 and
    // 65520 inside.
    const std::vector<Case> cases = {
        {1500, 1, 1500},
        {1499, 1, 1500},
        {10001, 1, 5120},
        {1001, 1, 5120},
        {8190, 1, 8192},
        {1019, 1, 5120},
        {64, 1, 64},
        {60, VEZ_DEMUX_LIB_E_PARA_BAD, 0},
        {0, VEZ_DEMUX_LIB_E_PARA_BAD, 0},
        {65520, 1, 65520},
        {65524, VEZ_DEMUX_LIB_E_PARA_BAD, 0},
    };
    // Whatever is printed to stdout during these calls is kept out of the test log.
    testing::internal::CaptureStdout();
    for (const Case& c : cases) {
        Packer p(streamParam(27, c.given));
        EXPECT_EQ(p.created, c.result) << c.given;
        // A refused packer has no handle to look into.
        if (c.result == 1) {
            EXPECT_EQ(p.h().maxPacket, c.used) << c.given;
        }
    }
    testing::internal::GetCapturedStdout();
}

TEST(RtpPackCreate, RefusesNullAndSmallMemoryAndUnsupportedCalls)
{
    uint32_t size = 0;
    EXPECT_EQ(RTPPACK_GetMemSize(nullptr), VEZ_DEMUX_LIB_E_PARA_NULL);
    EXPECT_EQ(RTPPACK_GetMemSize(&size), 1u);
    // The size is pinned, so a change to the handle that alters it shows up here.
    EXPECT_EQ(size, 176u);
    ByteVec memory(size);
    RTPPACK_CREATE_PARAM param{};
    param.memSize = size - 1;
    param.buffer = memory.data();
    param.stream = streamParam(27, 1400);
    void* handle = nullptr;
    // Memory that is one byte short gets the same code as a null pointer.
    EXPECT_EQ(RTPPACK_Create(&param, &handle), VEZ_DEMUX_LIB_E_PARA_NULL);
    EXPECT_EQ(RTPPACK_Create(nullptr, &handle), VEZ_DEMUX_LIB_E_PARA_NULL);
    // The secure values are passed with each frame instead, as the encryption test does.
    EXPECT_EQ(RTPPACK_SetSecureInfo(memory.data(), nullptr), RTPPACK_E_NOT_SUPPORTED);
    Packer p(streamParam(27, 1400));
    EXPECT_EQ(RTPPACK_Process(nullptr, nullptr), VEZ_DEMUX_LIB_E_PARA_NULL);
    RTPPACK_FRAME_PARAM f = unitFrame();
    f.dataLen = 10; // without data
    EXPECT_EQ(RTPPACK_Process(p.handle, &f), VEZ_DEMUX_LIB_E_PARA_NULL);
    testing::internal::CaptureStdout();
    // The start code is removed first and leaves an empty unit, which unitPayload reports as
    // TooShort.
    EXPECT_EQ(p.pack(unitFrame(), {0, 0, 0, 1}).result, VEZ_DEMUX_LIB_E_PARA_BAD); // no NAL header
    testing::internal::GetCapturedStdout();
}

TEST(RtpPackH264, LongNalUnitGoesOutAsFuAWithEndBitAndMarkerWhereTheUnitEnds)
{
    // Each packet holds 1400 - 12 - 2 = 1386 bytes, so the 2999 bytes behind the NAL header go out
    // as 1386, 1386 and 227.
    const ByteVec nal = cat({{0x65}, patterned(2999, 1)});
    struct Case {
        uint32_t unitEnd, frameEnd;
        bool endBit, marker;
    };
    // Ending the unit gives the end bit, and only together with the end of the frame also the
    // marker. In the third case the unit stays open, so frameEnd alone gives neither.
    for (const Case& c : {Case{1, 1, true, true}, Case{1, 0, true, false}, Case{0, 1, false, false}}) {
        Packer p(streamParam(27, 1400));
        RTPPACK_FRAME_PARAM f = unitFrame();
        f.unitEnd = c.unitEnd;
        f.frameEnd = c.frameEnd;
        const Packed out = p.pack(f, cat({{0, 0, 0, 1}, nal}));
        ASSERT_EQ(out.result, 1u);
        ASSERT_EQ(out.packets.size(), 3u);
        EXPECT_EQ(out.packetCount, 3u);
        ByteVec joined;
        for (size_t i = 0; i < out.packets.size(); ++i) {
            const ByteVec& pkt = out.packets[i];
            const bool last = i + 1 == out.packets.size();
            EXPECT_LE(pkt.size(), 1400u);
            EXPECT_EQ(pkt[1] & 0x7F, kVideoPt);
            EXPECT_EQ((pkt[1] & 0x80) != 0, last && c.marker) << i;
            const ByteVec payload = payloadOf(pkt);
            EXPECT_EQ(payload[0], i == 0 ? 0x7C : 0x7C & 0x7F) << i; // F bit only on the first
            // Type 5 with the start bit, then bare, then with the end bit if the unit ends: 85,
            // 05, 45.
            EXPECT_EQ(payload[1], (i == 0 ? 0x80 : 0x00) | (last && c.endBit ? 0x40 : 0x00) | 0x05) << i;
            joined.insert(joined.end(), payload.begin() + 2, payload.end());
        }
        // The NAL header is missing from the joined data because it travels in the FU bytes.
        EXPECT_EQ(joined, ByteVec(nal.begin() + 1, nal.end()));
        // 12 + 2 + 1386: the FU bytes are counted inside maxPacket, unlike the MPEG-2 and MPEG
        // audio headers.
        EXPECT_EQ(out.packets[0].size(), 1400u);
    }
}

TEST(RtpPackH264, ShortUnitIsASingleNalPacketAndAContinuationKeepsTheHeader)
{
    Packer p(streamParam(27, 1400));
    const ByteVec nal{0x41, 0x9A, 0x02};
    const Packed single = p.pack(unitFrame(), cat({{0, 0, 0, 1}, nal}));
    ASSERT_EQ(single.packets.size(), 1u);
    EXPECT_EQ(payloadOf(single.packets[0]), nal);
    // A NAL unit handed over in two calls: the second continues the first's fragments.
    RTPPACK_FRAME_PARAM first = unitFrame();
    // The three bytes would fit into one packet, but an open unit must go out as a fragment so
    // that the next call can continue it.
    first.unitEnd = 0;
    const Packed a = p.pack(first, cat({{0, 0, 0, 1}, nal}));
    ASSERT_EQ(a.packets.size(), 1u);
    // Header 0x41 splits into 0x40 | 28 = 0x5C and, with the start bit, 0x80 | 1 = 0x81.
    EXPECT_EQ(payloadOf(a.packets[0]), (ByteVec{0x5C, 0x81, 0x9A, 0x02}));
    RTPPACK_FRAME_PARAM second = unitFrame();
    second.unitStart = 0;
    // This data has neither start code nor NAL header; the FU bytes are built from the header the
    // previous call left in the handle.
    const Packed b = p.pack(second, {0x33, 0x44});
    ASSERT_EQ(b.packets.size(), 1u);
    // 0x41 is here the end bit 0x40 with type 1, not the NAL header, though the value is the same.
    EXPECT_EQ(payloadOf(b.packets[0]), (ByteVec{0x5C, 0x41, 0x33, 0x44}));
}

TEST(RtpPackH265, FragmentsCarryTheNalTypeInEveryFuHeader)
{
    Packer p(streamParam(36, 1000));
    // With 1000 - 12 - 3 = 985 bytes per packet, the 2500 bytes behind the header split into 985,
    // 985 and 530.
    const ByteVec nal = cat({{0x26, 0x01}, patterned(2500, 3)}); // IDR_W_RADL (19)
    const Packed out = p.pack(unitFrame(), cat({{0, 0, 0, 1}, nal}));
    ASSERT_EQ(out.result, 1u);
    ASSERT_EQ(out.packets.size(), 3u);
    const uint8_t fuHeaders[3] = {0x93, 0x13, 0x53};
    // The NAL header is put in by hand, since the packer does not send it as data.
    ByteVec joined{0x26, 0x01};
    for (size_t i = 0; i < 3; ++i) {
        const ByteVec payload = payloadOf(out.packets[i]);
        // 0x26 with its type replaced by 49 gives 49 << 1 = 0x62.
        EXPECT_EQ(payload[0], 0x62);
        EXPECT_EQ(payload[1], 0x01);
        EXPECT_EQ(payload[2], fuHeaders[i]);
        joined.insert(joined.end(), payload.begin() + 3, payload.end());
    }
    EXPECT_EQ(joined, nal);
}

TEST(RtpPackAudio, PayloadHeadersByAudioType)
{
    {
        Packer p(streamParam(27, 1400, 15)); // AAC: the ADTS header is dropped
        const ByteVec au = patterned(293, 9);
        const Packed out = p.pack(unitFrame(RTPPACK_FRAME_AUDIO), cat({ByteVec(7, 0xFF), au}));
        ASSERT_EQ(out.packets.size(), 1u);
        EXPECT_EQ(out.packets[0][1], 0x80 | kAudioPt);
        // The AU header carries 293, the size without the 7 dropped bytes: 293 >> 5 = 0x09 and
        // (293 & 31) << 3 = 0x28.
        EXPECT_EQ(payloadOf(out.packets[0]), cat({{0x00, 0x10, 0x09, 0x28}, au}));
    }
    {
        Packer p(streamParam(27, 500, 3)); // MPEG audio: the fragment offset in the header
        const ByteVec frame = patterned(1000, 2);
        const Packed out = p.pack(unitFrame(RTPPACK_FRAME_AUDIO), frame);
        ASSERT_EQ(out.packets.size(), 3u);
        const ByteVec second = payloadOf(out.packets[1]);
        EXPECT_EQ(ByteVec(second.begin(), second.begin() + 4), (ByteVec{0, 0, 0x01, 0xE8})); // 488 bytes before it
        EXPECT_EQ(out.packets[1].size(), 504u); // the header comes on top of the room
    }
    {
        // Types 154/155: a one-byte header; the marker follows the first byte and the state.
        Packer p(streamParam(27, 1400, 154));
        struct Step {
            uint8_t first;
            bool marker;
        };
        // The flag is set in a new handle, so the first 0x00 gets the marker and clears it. 0x48
        // (9) sets it again for 0x10 (2). 0x58 (11) sets it once more, but 0x40 (8) is not below
        // the limit and gets no marker.
        const std::vector<Step> steps = {{0x00, true}, {0x00, false}, {0x48, false},
                                         {0x10, true}, {0x58, false}, {0x40, false}};
        RTPPACK_FRAME_PARAM f = unitFrame(RTPPACK_FRAME_AUDIO);
        f.audioNibble = 0xA;
        for (const Step& s : steps) {
            const Packed out = p.pack(f, {s.first, 1, 2});
            ASSERT_EQ(out.packets.size(), 1u);
            EXPECT_EQ((out.packets[0][1] & 0x80) != 0, s.marker) << int{s.first};
            // The nibble 0xA is sent in the upper half of the byte.
            EXPECT_EQ(payloadOf(out.packets[0])[0], 0xA0);
        }
    }
}

TEST(RtpPackPadding, PacketsArePaddedToWholeWords)
{
    // Stream type 99 has no payload format of its own, so the data goes out without any extra
    // header.
    RTPPACK_STREAM_PARAM s = streamParam(99, 1400);
    s.padToWord = 1;
    Packer p(s);
    const Packed out = p.pack(unitFrame(), {0x42});
    ASSERT_EQ(out.packets.size(), 1u);
    const ByteVec& pkt = out.packets[0];
    // 12 + 1 = 13 bytes are filled up with 3. The 4 framing bytes then make outLen 20.
    ASSERT_EQ(pkt.size(), 16u);
    EXPECT_EQ(pkt[0] & 0x20, 0x20);
    EXPECT_EQ(ByteVec(pkt.begin() + 12, pkt.end()), (ByteVec{0x42, 0, 0, 3}));
    EXPECT_EQ(out.outLen, 20u);
}

TEST(RtpPackMpeg2, VideoHeaderMarksSequenceHeaderBeginAndEnd)
{
    Packer p(streamParam(2, 600));
    RTPPACK_FRAME_PARAM f = unitFrame(RTPPACK_FRAME_VIDEO_I);
    f.temporalReference = 0x2A5;
    f.withInfo = 1;
    // 600 - 12 = 588 bytes per packet: 588, 588 and 24.
    const ByteVec picture = patterned(1200, 4);
    const Packed out = p.pack(f, picture);
    ASSERT_EQ(out.packets.size(), 3u);
    // Third byte: 0x31 is sequence header, begin and picture type 1; 0x01 the type alone; 0x09 the
    // end bit and the type. The first two bytes are the temporal reference.
    const ByteVec expected[3] = {{0x02, 0xA5, 0x31, 0x00}, {0x02, 0xA5, 0x01, 0x00}, {0x02, 0xA5, 0x09, 0x00}};
    ByteVec joined;
    for (size_t i = 0; i < 3; ++i) {
        const ByteVec payload = payloadOf(out.packets[i]);
        EXPECT_EQ(ByteVec(payload.begin(), payload.begin() + 4), expected[i]) << i;
        joined.insert(joined.end(), payload.begin() + 4, payload.end());
    }
    EXPECT_EQ(joined, picture);
    EXPECT_EQ(out.packets[0].size(), 604u);
    f.frameType = 1;
    f.withInfo = 0;
    const Packed p2 = p.pack(f, {1, 2});
    ASSERT_EQ(p2.packets.size(), 1u);
    const ByteVec single = payloadOf(p2.packets[0]);
    EXPECT_EQ(ByteVec(single.begin(), single.begin() + 4), (ByteVec{0x02, 0xA5, 0x1A, 0x0F}));
}

TEST(RtpPackRoom, EveryPacketNeedsRoomForAWholeFramedPacket)
{
    const ByteVec nal = cat({{0, 0, 0, 1, 0x65}, patterned(3000, 5)});
    RTPPACK_STREAM_PARAM s = streamParam(27, 1400);
    s.padToWord = 1;
    Packer p(s);
    // One full packet needs its framing and padding on top of maxPacket.
    EXPECT_EQ(p.pack(unitFrame(), nal, 1399).result, RTPPACK_E_OUT_FULL);
    // Exactly one full packet with 4 framing and 3 padding bytes fits, so the second one is
    // refused.
    Packed partial = p.pack(unitFrame(), nal, 1400 + 4 + 3);
    EXPECT_EQ(partial.result, RTPPACK_E_OUT_FULL);
    EXPECT_EQ(partial.packets.size(), 1u); // the first packet stays
    // outLen keeps its preset value, so after a refusal a caller cannot read from it how much was
    // written.
    EXPECT_EQ(partial.outLen, 0xDEADu);
    // The refused calls before must not leave a half-packed unit behind: this one starts again and
    // gives all three packets.
    const Packed all = p.pack(unitFrame(), nal, 3 * (1400 + 4 + 3));
    EXPECT_EQ(all.result, 1u);
    EXPECT_EQ(all.packets.size(), 3u);
    // MPEG-2 video headers come on top of maxPacket.
    Packer m2(streamParam(2, 600));
    // A full packet is 12 + 4 + 588 = 604 bytes and needs 608 with its framing. The next line
    // shows that 608 is enough.
    EXPECT_EQ(m2.pack(unitFrame(), patterned(1200, 1), 604).result, RTPPACK_E_OUT_FULL);
    EXPECT_EQ(m2.pack(unitFrame(), patterned(588, 1), 608).result, 1u);
}

TEST(RtpPackMjpeg, StrippingKeepsOnlyTheScanAndFillsFragmentOffsets)
{
    const ByteVec jpeg = demuxtest::readFile(demuxtest::fixturePath("rtp_jpeg_q50.jpg"));
    size_t scanStart = 0;
    // jpegSegments finds the scan independently of the packer, which gives the test its expected
    // start.
    jpegSegments(jpeg, &scanStart);
    ASSERT_GT(scanStart, 0u);
    Packer p(streamParam(177, 400));
    RTPPACK_FRAME_PARAM f = unitFrame();
    f.stripJpegHeaders = 1;
    // The 0xAA bytes stand where the fragment offset goes, so an offset that is not filled in
    // would be noticed.
    const uint8_t main[8] = {0, 0xAA, 0xAA, 0xAA, 1, 50, 8, 6};
    std::memcpy(f.jpegHeader, main, sizeof(main));
    const Packed out = p.pack(f, jpeg);
    ASSERT_EQ(out.result, 1u);
    ByteVec joined;
    for (const ByteVec& pkt : out.packets) {
        const ByteVec payload = payloadOf(pkt);
        const uint32_t offset = (uint32_t{payload[1]} << 16) | (payload[2] << 8) | payload[3];
        // Each packet must announce as offset exactly the scan bytes that went before it, starting
        // from 0.
        EXPECT_EQ(offset, joined.size());
        EXPECT_EQ(ByteVec(payload.begin() + 4, payload.begin() + 8), (ByteVec{1, 50, 8, 6}));
        joined.insert(joined.end(), payload.begin() + 8, payload.end());
    }
    EXPECT_EQ(joined, ByteVec(jpeg.begin() + scanStart, jpeg.end()));
    // No usable start-of-scan segment: nothing is written.
    const std::vector<ByteVec> unusable = {
        {0xFF, 0xD8, 0xFF, 0xD9},                // none
        {0xFF, 0xD8, 0xFF, 0xDA},                // no length field
        {0xFF, 0xD8, 0xFF, 0xDA, 0x00},          // half a length field
        {0xFF, 0xD8, 0xFF, 0xDA, 0x00, 0x0C, 1}, // the segment runs past the data
    };
    for (const ByteVec& bad : unusable) {
        const Packed none = p.pack(f, bad);
        // A missing scan gives 0, unlike a missing NAL header, which gives an error code.
        EXPECT_EQ(none.result, 0u);
        EXPECT_TRUE(none.packets.empty());
    }
}

TEST(RtpPackPrivate, LargeFramesAreSplitBehindTheirPrivateHeader)
{
    const uint32_t maxPacket = 100; // 76 data bytes per fragment
    Packer p(streamParam(27, maxPacket));
    // 76 bytes are the most that go out untouched, without a separate private header in front.
    const Packed small = p.pack(unitFrame(RTPPACK_FRAME_PRIVATE), patterned(76, 1));
    ASSERT_EQ(small.packets.size(), 1u);
    EXPECT_EQ(small.packets[0][1], 0x80 | RTPPACK_PT_PRIVATE);
    EXPECT_EQ(payloadOf(small.packets[0]), patterned(76, 1));

    struct Case {
        ByteVec header;
        size_t dataBytes;
        size_t packets;
    };
    const ByteVec counted{0x10, 0x02, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    const ByteVec plain{0x00, 0x20, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    // 152 is exactly two parts of 76, while 153 needs a third packet for its last byte. The plain
    // frame splits into 76 and 24.
    for (const Case& c : {Case{counted, 152, 2}, Case{counted, 153, 3}, Case{plain, 100, 2}}) {
        const bool isCounted = c.header[0] == 0x10;
        const ByteVec data = patterned(c.dataBytes, 7);
        const Packed out = p.pack(unitFrame(RTPPACK_FRAME_PRIVATE), cat({c.header, data}));
        ASSERT_EQ(out.result, 1u);
        ASSERT_EQ(out.packets.size(), c.packets) << c.dataBytes;
        ByteVec joined;
        for (size_t i = 0; i < out.packets.size(); ++i) {
            const ByteVec& pkt = out.packets[i];
            EXPECT_LE(pkt.size(), maxPacket);
            const ByteVec payload = payloadOf(pkt);
            const size_t part = payload.size() - 12;
            // The length field covers the data and the 8 header bytes behind it, in whole words:
            // 24 data bytes give 8.
            EXPECT_EQ((size_t{payload[2]} << 8) | payload[3], (part + 8) / 4);
            const bool last = i + 1 == out.packets.size();
            // A counted frame has the marker on every packet, so there only the count and index
            // show which one is last.
            EXPECT_EQ((pkt[1] & 0x80) != 0, last || isCounted) << i;
            if (isCounted) {
                EXPECT_EQ(payload[7], c.packets);
                EXPECT_EQ(payload[8], i);
            }
            joined.insert(joined.end(), payload.begin() + 12, payload.end());
        }
        EXPECT_EQ(joined, data);
    }
}

TEST(RtpPackInfo, InformationPacketsAreReadBackByTheUnpacker)
{
    RTPPACK_STREAM_PARAM s = streamParam(27, 1400, 15);
    s.infoEnabled = 1;
    for (int i = 0; i < 16; ++i) {
        s.deviceId[i] = static_cast<uint8_t>('A' + i);
    }
    s.video.width = 1920;
    s.video.height = 1080;
    s.video.frameInterval = 3600;
    s.video.clipPresent = 1;
    s.video.clipWidth = 640;
    s.audio.sampleRate = 16000;
    Packer p(s);
    RTPPACK_FRAME_PARAM f = unitFrame();
    // With infoEnabled set, this flag puts the basic and the codec information packets in front of
    // the video packet.
    f.withInfo = 1;
    f.streamWord = 77;
    f.markWord = VEZDSC_COMPANY_MARK;
    f.date = {2025, 3, 14, 15, 9, 26, 535};
    const Packed out = p.pack(f, {0, 0, 0, 1, 0x65, 0x11});
    ASSERT_EQ(out.result, 1u);
    ASSERT_EQ(out.packets.size(), 3u);
    EXPECT_EQ(out.packetCount, 3u);
    for (size_t i = 0; i < 2; ++i) {
        EXPECT_EQ(out.packets[i][0], 0x90) << "extension bit on the information packets";
        EXPECT_EQ(out.packets[i][1], 0x80 | RTPPACK_PT_PRIVATE);
    }
    // 12 bytes of RTP header, 4 of information header and 48 of descriptors, which the length
    // field gives as 12 words.
    EXPECT_EQ(out.packets[0].size(), 64u);
    EXPECT_EQ(ByteVec(out.packets[0].begin() + 12, out.packets[0].begin() + 16), (ByteVec{0, 1, 0, 12}));
    // The 10 words cover the video, clip and audio descriptors; without clipPresent the number
    // would be smaller.
    EXPECT_EQ(ByteVec(out.packets[1].begin() + 12, out.packets[1].begin() + 16), (ByteVec{0, 2, 0, 10}));
    // The video packet has no extension, since the frame's secure values are all zero.
    EXPECT_EQ(out.packets[2][0], 0x80);

    // No video codec is given, so the unpacker has to learn it from the information packets.
    RtpHandle h(0, kVideoPt);
    RtpCollector c;
    h.feed(frameForRing(out.packets, Framing::Short), c, 1, 8192);
    const PSDEMUX_STREAM_INFO& info = static_cast<RTP_UNPACK_CTX*>(h.handle)->streamInfo;
    EXPECT_EQ(info.basicAccepted, 1u);
    EXPECT_EQ(info.date.year, 2025u);
    EXPECT_EQ(info.date.millisecond, 535u);
    EXPECT_EQ(info.devicePresent, 1u);
    // The last of the 16 bytes, 'A' + 15, shows that the device id was not cut short.
    EXPECT_EQ(info.deviceId[15], 'P');
    EXPECT_EQ(info.video.streamType, 27u);
    // streamWord from the frame parameters comes back as the frame number.
    EXPECT_EQ(info.video.frameNumber, 77u);
    EXPECT_EQ(info.audio.streamType, 15u);
    EXPECT_EQ(info.video.width, 1920u);
    EXPECT_EQ(info.video.frameInterval, 3600u);
    EXPECT_EQ(info.video.clipWidth, 640u);
    EXPECT_EQ(info.audio.sampleRate, 16000u);
    // The stream type came from the descriptor: the slice is unpacked as H.264.
    const auto slice = std::find_if(c.deliveries.begin(), c.deliveries.end(),
                                    [](const Delivery& d) { return d.payloadType == kVideoPt; });
    ASSERT_NE(slice, c.deliveries.end());
    EXPECT_EQ(slice->data, (ByteVec{0, 0, 0, 1, 0x65, 0x11}));
}

TEST(RtpPackSecure, EncryptionInformationAddsTheExtensionAndWrapsNalUnits)
{
    RTPPACK_STREAM_PARAM s = streamParam(27, 1400);
    s.infoEnabled = 1;
    Packer p(s);
    RTPPACK_FRAME_PARAM f = unitFrame();
    // Four non-zero values and a 1 at the end are what secureInForce asks for.
    const uint8_t secure[5] = {1, 2, 3, 4, 1};
    std::memcpy(f.secure, secure, 5);
    f.wrapNalHeader = 0x61;
    const ByteVec nal{0x65, 0x11, 0x22};
    const Packed out = p.pack(f, cat({{0, 0, 0, 1}, nal}));
    // withInfo is 0, so infoEnabled alone adds no information packets.
    ASSERT_EQ(out.packets.size(), 1u);
    const ByteVec& pkt = out.packets[0];
    EXPECT_EQ(pkt[0], 0x90);
    EXPECT_EQ(ByteVec(pkt.begin() + 12, pkt.begin() + 24),
              (ByteVec{0x40, 0x00, 0x00, 0x02, 0x80, 0x06, 0x00, 0x01, 0x13, 0x14, 0x02, 0x01}));
    // Behind the 12-byte header and the 12-byte extension come the wrapping header and then the
    // complete NAL unit, its own 0x65 included.
    EXPECT_EQ(ByteVec(pkt.begin() + 24, pkt.end()), cat({{0x61}, nal}));
    // Fragments of the wrapped form are built from the wrapping header.
    const ByteVec big = cat({{0x65}, patterned(2000, 3)});
    // The extension lowers the data per packet to 1400 - 24 - 2 = 1374, so 2001 bytes give 1374
    // and 627.
    const Packed frags = p.pack(f, cat({{0, 0, 0, 1}, big}));
    ASSERT_EQ(frags.packets.size(), 2u);
    const ByteVec first = payloadOf(frags.packets[0]);
    // 7C 81 is made from 0x61, not from 0x65, which stays in the body as its first byte.
    EXPECT_EQ(ByteVec(first.begin(), first.begin() + 3), (ByteVec{0x7C, 0x81, 0x65}));
    EXPECT_LE(frags.packets[0].size(), 1400u);
    // The end bit 0x40 with type 1 of the wrapping header.
    EXPECT_EQ(payloadOf(frags.packets[1])[1], 0x41);
    // Without e5 = 1 nothing is added.
    f.secure[4] = 2;
    EXPECT_EQ(p.pack(f, cat({{0, 0, 0, 1}, nal})).packets[0][0], 0x80);
}

TEST(RtpPackHeader, SequenceCountersPerPayloadTypeWrapAt65536)
{
    Packer p(streamParam(99, 1400));
    // Set directly in the handle, so that the 16-bit wrap falls between the first and second
    // packet.
    p.h().videoSeq = 65535;
    // 3000 bytes at 1388 per packet need three packets, enough to see the counter before and after
    // the wrap.
    const Packed a = p.pack(unitFrame(), patterned(3000, 1));
    ASSERT_EQ(a.packets.size(), 3u);
    EXPECT_EQ(seqOf(a.packets[0]), 65535u);
    EXPECT_EQ(seqOf(a.packets[1]), 0u);
    EXPECT_EQ(seqOf(a.packets[2]), 1u);
    // Time stamp 3600 (0x0E10) followed by the video SSRC, both big-endian.
    EXPECT_EQ(ByteVec(a.packets[0].begin() + 4, a.packets[0].begin() + 12),
              (ByteVec{0, 0, 0x0E, 0x10, 0x11, 0x11, 0x11, 0x11}));
    const uint32_t audioSeq = p.h().audioSeq;
    const Packed b = p.pack(unitFrame(RTPPACK_FRAME_AUDIO), {1, 2, 3});
    EXPECT_EQ(seqOf(b.packets[0]), audioSeq);
    EXPECT_EQ(ByteVec(b.packets[0].begin() + 8, b.packets[0].begin() + 12), (ByteVec{0x22, 0x22, 0x22, 0x22}));
    // Three video packets moved the counter from 65535 to 2, and the audio packet in between left
    // it alone.
    EXPECT_EQ(p.h().videoSeq, 2u);
}

/* ---- Round trips: what the packer makes, the unpacker reads back unchanged ---- */

void dumpForGstreamer(const std::string& name, const std::vector<ByteVec>& packets, const ByteVec& expected)
{
    const char* dir = std::getenv("RTP_PACK_DUMP_DIR");
    if (dir == nullptr) {
        return;
    }
    std::ofstream stream(std::string(dir) + "/" + name + ".rtpstream", std::ios::binary);
    for (const ByteVec& p : packets) {
        // Each packet is preceded by its length as two big-endian bytes, the layout that
        // rtpstreampay writes.
        const char len[2] = {static_cast<char>(p.size() >> 8), static_cast<char>(p.size())};
        stream.write(len, 2);
        stream.write(reinterpret_cast<const char*>(p.data()), static_cast<std::streamsize>(p.size()));
    }
    std::ofstream es(std::string(dir) + "/" + name + ".es", std::ios::binary);
    es.write(reinterpret_cast<const char*>(expected.data()), static_cast<std::streamsize>(expected.size()));
}

/* NAL units of an Annex-B access unit with four-byte start codes, without them. */
std::vector<ByteVec> splitNals(const ByteVec& au)
{
    std::vector<size_t> starts;
    for (size_t i = 0; i + 4 <= au.size(); ++i) {
        if (au[i] == 0 && au[i + 1] == 0 && au[i + 2] == 0 && au[i + 3] == 1) {
            starts.push_back(i);
        }
    }
    std::vector<ByteVec> nals;
    for (size_t k = 0; k < starts.size(); ++k) {
        // A piece reaches from its own start code, which it keeps, to the next one or the end.
        // Bytes before the first start code would be dropped.
        const size_t end = k + 1 < starts.size() ? starts[k + 1] : au.size();
        nals.emplace_back(au.begin() + starts[k], au.begin() + end);
    }
    return nals;
}

/* Access units of a fixture stream, through the unpacker (checked against ffmpeg elsewhere). */
std::vector<ByteVec> fixtureUnits(const std::string& name, uint32_t videoCode, uint32_t pt)
{
    // The fixture passes through the unpacker first, so the reference units already have the form
    // in which the unpacker returns the repacked ones.
    RtpHandle h(videoCode, pt);
    RtpCollector c;
    h.feed(frameForRing(readRtpStream(name), Framing::Short), c, 1, 70000);
    std::vector<ByteVec> units;
    for (const AccessUnit& u : c.accessUnits(pt)) {
        units.push_back(u.data);
    }
    return units;
}

/* Packs every unit piece by piece (pieces of one unit share its time stamp; the last piece
 * ends the frame) and unpacks the result; returns the access units read back. */
std::vector<ByteVec> roundTrip(const std::string& name, const RTPPACK_STREAM_PARAM& stream, uint32_t videoCode,
                               const std::vector<std::vector<ByteVec>>& unitPieces,
                               const RTPPACK_FRAME_PARAM& base = unitFrame())
{
    // One packer serves all units, so sequence numbers run on and the unpacker sees a single
    // unbroken stream.
    Packer p(stream);
    EXPECT_EQ(p.created, 1u);
    std::vector<ByteVec> packets;
    for (size_t u = 0; u < unitPieces.size(); ++u) {
        for (size_t k = 0; k < unitPieces[u].size(); ++k) {
            RTPPACK_FRAME_PARAM f = base;
            f.timestamp = static_cast<uint32_t>(3600 * u);
            f.newFrame = k == 0 ? 1 : 0;
            // Only the last piece may end the frame; otherwise the marker would split the access
            // unit.
            f.frameEnd = k + 1 == unitPieces[u].size() ? 1 : 0;
            const Packed out = p.pack(f, unitPieces[u][k]);
            EXPECT_EQ(out.result, 1u) << name << " unit " << u;
            // The packet count reported by the packer must agree with the number found through the
            // framing headers.
            EXPECT_EQ(out.packets.size(), out.packetCount);
            packets.insert(packets.end(), out.packets.begin(), out.packets.end());
        }
    }
    ByteVec expected;
    for (const auto& pieces : unitPieces) {
        for (const ByteVec& piece : pieces) {
            expected.insert(expected.end(), piece.begin(), piece.end());
        }
    }
    dumpForGstreamer(name, packets, expected);
    // The unpacker must be given the payload type the packer used, or the video packets would not
    // be matched.
    RtpHandle h(videoCode, stream.videoPayloadType);
    RtpCollector c;
    h.feed(frameForRing(packets, Framing::Short), c, 2, 70000);
    std::vector<ByteVec> units;
    for (const AccessUnit& u : c.accessUnits(stream.videoPayloadType)) {
        // A gap in the sequence numbers would be reported as loss, so this checks the counters as
        // well as the data.
        EXPECT_FALSE(u.lossReported) << name;
        units.push_back(u.data);
    }
    return units;
}

TEST(RtpPackRoundTrip, H264AndH265AccessUnitsComeBackUnchanged)
{
    struct Case {
        const char* fixture;
        uint32_t videoCode;
        uint32_t streamType;
        uint32_t maxPacket;
        uint32_t padToWord;
    };
    for (const Case& c :
         {Case{"rtp_h264", 2, 27, 700, 0}, Case{"rtp_h264", 2, 27, 1022, 1}, Case{"rtp_h265", 10, 36, 700, 1}}) {
        const auto units = fixtureUnits(std::string(c.fixture) + ".rtpstream", c.videoCode, kVideoPt);
        // Guards against a fixture that yields next to nothing, which would let the comparison
        // below pass without testing much.
        ASSERT_GT(units.size(), 5u);
        std::vector<std::vector<ByteVec>> pieces;
        for (const ByteVec& au : units) {
            pieces.push_back(splitNals(au));
        }
        RTPPACK_STREAM_PARAM s = streamParam(c.streamType, c.maxPacket);
        s.padToWord = c.padToWord;
        // substr(4) drops the rtp_ prefix. The suffix keeps the two H.264 cases from writing the
        // same dump file.
        const std::string name = "pack_" + std::string(c.fixture).substr(4) + (c.padToWord != 0 ? "_padded" : "");
        const auto back = roundTrip(name, s, c.videoCode, pieces);
        ASSERT_EQ(back.size(), units.size()) << name;
        for (size_t i = 0; i < units.size(); ++i) {
            EXPECT_EQ(back[i], units[i]) << name << " unit " << i;
        }
    }
}

/* An MPEG video elementary stream cut into pictures: a new unit begins at a start code of
 * headerCodes or at the picture start code once the unit holds a picture. */
std::vector<std::vector<ByteVec>> splitPictures(const ByteVec& es, uint8_t pictureCode,
                                                std::initializer_list<uint8_t> headerCodes)
{
    std::vector<std::vector<ByteVec>> units;
    size_t from = 0;
    bool holdsPicture = false;
    for (size_t i = 0; i + 4 <= es.size(); ++i) {
        if (es[i] != 0 || es[i + 1] != 0 || es[i + 2] != 1) {
            continue;
        }
        const uint8_t code = es[i + 3];
        const bool begins =
            code == pictureCode || std::find(headerCodes.begin(), headerCodes.end(), code) != headerCodes.end();
        // Headers in front of a picture stay with it: the codes B3, B8, 00, 00 give one unit with
        // B3, B8 and the first picture, and another with the second picture.
        if (begins && holdsPicture) {
            units.push_back({ByteVec(es.begin() + from, es.begin() + i)});
            from = i;
            holdsPicture = false;
        }
        // Done after the cut, because a picture code can both close the old unit and be the first
        // picture of the new one.
        holdsPicture |= code == pictureCode;
    }
    // The last unit has no start code behind it to close it, so it is added here.
    units.push_back({ByteVec(es.begin() + from, es.end())});
    return units;
}

ByteVec joinUnits(const std::vector<ByteVec>& units)
{
    ByteVec all;
    for (const ByteVec& u : units) {
        all.insert(all.end(), u.begin(), u.end());
    }
    return all;
}

TEST(RtpPackRoundTrip, Mpeg2AndMpeg4StreamsComeBackWhole)
{
    const ByteVec m4v = demuxtest::readFile(demuxtest::fixturePath("rtp_mpeg4.m4v"));
    const auto m4Units = splitPictures(m4v, 0xB6, {0xB0, 0xB3});
    ASSERT_GT(m4Units.size(), 5u);
    // The joined stream is compared, so every byte must come back but the places where units are
    // divided are not checked.
    EXPECT_EQ(joinUnits(roundTrip("pack_mpeg4", streamParam(16, 500), 3, m4Units)), m4v);

    // MPEG-2: the packer adds the payload headers that the unpacker takes off again.
    const ByteVec m2v = joinUnits(fixtureUnits("rtp_mpeg2.rtpstream", 5, 32));
    const auto m2Units = splitPictures(m2v, 0x00, {0xB3, 0xB8});
    ASSERT_GT(m2Units.size(), 5u);
    RTPPACK_STREAM_PARAM s2 = streamParam(2, 500);
    // 32 is the static RTP payload type of MPEG video, and the type under which the fixture was
    // read.
    s2.videoPayloadType = 32;
    EXPECT_EQ(joinUnits(roundTrip("pack_mpeg2", s2, 5, m2Units)), m2v);
}

TEST(RtpPackRoundTrip, MjpegScanComesBackBehindARebuiltHeader)
{
    const ByteVec jpeg = demuxtest::readFile(demuxtest::fixturePath("rtp_jpeg_q75.jpg"));
    size_t scanStart = 0;
    jpegSegments(jpeg, &scanStart);
    RTPPACK_FRAME_PARAM f = unitFrame();
    f.stripJpegHeaders = 1;
    // Type 1, Q 75 and the size in blocks of 8 pixels, so 64 x 48 becomes 8 and 6. The offset
    // bytes are left 0 for the packer to fill in.
    const uint8_t main[8] = {0, 0, 0, 0, 1, 75, 64 / 8, 48 / 8};
    std::memcpy(f.jpegHeader, main, sizeof(main));
    RTPPACK_STREAM_PARAM s = streamParam(177, 400);
    s.videoPayloadType = 26;
    // Sending the same picture twice also checks that the fragment offset starts from 0 again for
    // the second one.
    const auto back = roundTrip("pack_mjpeg", s, 4, {{jpeg}, {jpeg}}, f);
    ASSERT_EQ(back.size(), 2u);
    for (const ByteVec& picture : back) {
        // The unpacker puts a header of fixed size in front, so only the scan behind it can be
        // compared byte by byte with the file.
        ASSERT_EQ(picture.size(), JPEG_HDR_SIZE + jpeg.size() - scanStart);
        EXPECT_EQ(ByteVec(picture.begin() + JPEG_HDR_SIZE, picture.end()),
                  ByteVec(jpeg.begin() + scanStart, jpeg.end()));
        // The rebuilt quantisation tables are those of the original (Q 75).
        const auto a = jpegSegmentsOf(jpegSegments(jpeg), 0xDB);
        const auto b = jpegSegmentsOf(jpegSegments(picture), 0xDB);
        // The tables are not sent; the unpacker derives them from the Q value, so equality shows
        // that Q arrived intact.
        EXPECT_EQ(a, b);
    }
}

} // namespace
