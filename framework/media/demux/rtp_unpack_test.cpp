/* The RTP unpacker on hand-made packets: header handling, loss reports, every payload
 * format and its refusals, private-information packets, and the RTP driver's reset. */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>

#include "rtp_test_support.h"

using namespace rtptest;

namespace {

// Names the type of a byte list, so that a literal can stand next to ByteVec values such as
// ByteVec(8, 1) within one cat call.
ByteVec bytesOf(std::initializer_list<uint8_t> b)
{
    return ByteVec(b);
}

ByteVec cat(std::initializer_list<ByteVec> parts)
{
    return demuxtest::concat(parts);
}

// The expected form of a NAL unit handed on whole: the four bytes of kStartCode, then the unit
// unchanged, so the five bytes of kSlice become nine.
ByteVec startCode(const ByteVec& nal)
{
    return cat({{0, 0, 0, 1}, nal});
}

/* An unpacker context over a caller frame buffer, driven packet by packet. */
class Unpacker {
public:
    // Sets up the context by hand: RtpUnpack_Create writes only the channel into the frame record,
    // so the buffer, its size and the payload types must be filled in here before the first
    // packet.
    explicit Unpacker(uint32_t streamType, uint32_t videoPt = 96, uint32_t bufSize = RTP_UNPACK_FRAME_BUF_SIZE)
        : buffer_(bufSize)
    {
        RTP_UNPACK_CREATE_PARAM param{};
        EXPECT_EQ(RtpUnpack_GetMemSize(&param), 1u);
        // The new bytes are zero, and the tests rely on it: RtpUnpack_Create leaves fields such as
        // seqKnown and videoSourcePT as it finds them, and zero there means that no video packet
        // has come yet.
        memory_.resize(param.memSize);
        param.chan = 1;
        param.streamType = streamType;
        param.buffer = memory_.data();
        param.callback = &RtpCollector::callback;
        void* h = nullptr;
        EXPECT_EQ(RtpUnpack_Create(&param, &h), 1u);
        // The handle is the start of memory_ itself, so ctx holds only while memory_ is neither
        // resized nor replaced. A copied Unpacker would still point into the first one's memory.
        ctx = static_cast<RTP_UNPACK_CTX*>(h);
        frame().frameBuf = buffer_.data();
        frame().bufSize = bufSize;
        frame().streamType = streamType;
        frame().videoPT = videoPt;
        // Packets of payload type 8 take the audio branch, which copies the payload straight to
        // the output and leaves the video numbering alone.
        frame().audioPT = 8;
        // Makes the first packet count as one that follows a finished frame. processVideo looks
        // for an unknown stream type only when the previous marker was set.
        frame().marker = 1;
    }

    RTP_UNPACK_FRAME_INFO& frame() { return ctx->frame; }

    // Keeps its own copy of the packet, because a pass-through payload leaves frame().data
    // pointing into it. What output() and outputInPacket() tell therefore holds until the next
    // call.
    uint32_t process(const ByteVec& packet)
    {
        packet_ = packet;
        frame().pkt = packet_.data();
        frame().pktLen = static_cast<uint32_t>(packet_.size());
        // RtpUnpack_Process refuses a null data pointer before it gets to restoring it from
        // frameBuf, so the pointer has to be set ahead of the first call. Later it also undoes the
        // redirection of a pass-through packet.
        frame().data = frame().frameBuf;
        return RtpUnpack_Process(&frame(), ctx);
    }
    uint32_t process(const Rtp& rtp) { return process(rtp.bytes()); }

    // Meaningful after a result of 1. A packet refused for its length or its header returns before
    // dataLen is cleared, so the length of the packet before it would still stand.
    ByteVec output() const { return ByteVec(ctx->frame.data, ctx->frame.data + ctx->frame.dataLen); }
    bool outputInPacket() const
    {
        return ctx->frame.data >= packet_.data() && ctx->frame.data < packet_.data() + packet_.size();
    }

    RTP_UNPACK_CTX* ctx = nullptr;

private:
    ByteVec memory_;
    ByteVec buffer_;
    ByteVec packet_;
};

TEST(RtpUnpackCreate, SizesAndRefusesBadRecords)
{
    RTP_UNPACK_CREATE_PARAM param{};
    EXPECT_EQ(RtpUnpack_GetMemSize(nullptr), VEZ_DEMUX_LIB_E_PARA_NULL);
    ASSERT_EQ(RtpUnpack_GetMemSize(&param), 1u);
    EXPECT_EQ(param.memSize, sizeof(RTP_UNPACK_CTX));
    ByteVec memory(param.memSize);
    void* h = nullptr;
    // memSize is already right at this point, so the missing buffer alone causes the refusal.
    EXPECT_EQ(RtpUnpack_Create(&param, &h), VEZ_DEMUX_LIB_E_PARA_NULL); // no buffer
    param.buffer = memory.data();
    // The size must equal sizeof(RTP_UNPACK_CTX) exactly; a record four bytes short is refused
    // although its buffer is large enough.
    param.memSize -= 4;
    EXPECT_EQ(RtpUnpack_Create(&param, &h), VEZ_DEMUX_LIB_E_PARA_NULL);
    param.memSize += 4;
    EXPECT_EQ(RtpUnpack_Create(&param, nullptr), VEZ_DEMUX_LIB_E_PARA_NULL);
    EXPECT_EQ(RtpUnpack_Create(&param, &h), 1u);
    // Nothing is allocated by the unpacker: the handle is the caller's buffer, which has to
    // outlive it.
    EXPECT_EQ(h, memory.data());
    Unpacker u(RTP_STREAM_H264);
    u.frame().pkt = nullptr;
    EXPECT_EQ(RtpUnpack_Process(&u.frame(), u.ctx), VEZ_DEMUX_LIB_E_PARA_NULL);
    EXPECT_EQ(RtpUnpack_Process(nullptr, u.ctx), VEZ_DEMUX_LIB_E_PARA_NULL);
}

// A result of 0 stands for a packet skipped at its length or header, 1 for one that was handled,
// possibly with no output. The output is compared only for 1.
struct HeaderCase {
    const char* name;
    ByteVec packet;
    uint32_t result;
    ByteVec output;
    const char* message; // expected on standard output, or ""
};

// GoogleTest finds this by argument-dependent lookup and prints the case name in place of a dump
// of the record's bytes.
void PrintTo(const HeaderCase& c, std::ostream* os)
{
    *os << c.name;
}

class RtpUnpackHeader : public ::testing::TestWithParam<HeaderCase> {};

TEST_P(RtpUnpackHeader, PayloadIsFoundOrThePacketSkipped)
{
    const HeaderCase& c = GetParam();
    Unpacker u(RTP_STREAM_H264);
    testing::internal::CaptureStdout();
    EXPECT_EQ(u.process(c.packet), c.result);
    const std::string out = testing::internal::GetCapturedStdout();
    if (c.result == 1) {
        EXPECT_EQ(u.output(), c.output);
    }
    // An empty message leaves the printed text unchecked; it does not demand silence.
    if (std::strlen(c.message) != 0) {
        EXPECT_NE(out.find(c.message), std::string::npos) << out;
    }
}

// The low five bits of 0x65 are 5, an ordinary single NAL unit, so the H.264 path puts one start
// code in front and copies the rest.
const ByteVec kSlice{0x65, 0x88, 0x84, 0x00, 0x33};

// The cases walk the header in its order: 12 fixed bytes, CSRC list, extension, payload, padding.
// In csrc_list_past_packet the first byte 0x83 announces three sources, 12 bytes, where 8 follow;
// in extension_past_packet the count of 9 words asks for 36 bytes where 8 follow. Both give 0. A
// header that holds but leaves no payload gives 1 and an empty output.
INSTANTIATE_TEST_SUITE_P(
    Cases, RtpUnpackHeader,
    ::testing::Values(
        HeaderCase{"header_only", Rtp{}.bytes(), 1, {}, "RTPUnpack: payload_len=0 inbuf_len = 12 \n"},
        HeaderCase{"padding_past_payload",
                   [] {
                       // The packet is 12 header bytes and 3 of payload. With the P bit set its
                       // last byte, 20, is the padding count, so the payload length is 3 - 20 =
                       // -17 and the packet goes the way of one without payload.
                       ByteVec p = Rtp{.payload = {0x65, 1, 20}}.bytes();
                       p[0] |= 0x20; // 20 bytes of padding in a 3-byte payload
                       return p;
                   }(),
                   1,
                   {},
                   "RTPUnpack: payload_len=-17 inbuf_len = 15 \n"},
        HeaderCase{"padding_removed", Rtp{.payload = kSlice, .padding = 3}.bytes(), 1, startCode(kSlice), ""},
        HeaderCase{"shorter_than_header", ByteVec(11, 0x80), 0, {}, ""},
        HeaderCase{"longer_than_65536", cat({Rtp{}.bytes(), ByteVec(65525, 0x41)}), 0, {}, ""},
        HeaderCase{"extension_skipped", Rtp{.payload = kSlice, .extension = ByteVec(8, 0xEE)}.bytes(), 1,
                   startCode(kSlice), ""},
        HeaderCase{
            "extension_fills_packet", Rtp{.extension = ByteVec(8, 0xEE)}.bytes(), 1, {}, "Ext header payload_len err"},
        HeaderCase{"extension_past_packet",
                   cat({bytesOf({0x90, 96, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1, 0xBE, 0xDE, 0, 9}), ByteVec(8, 1)}),
                   0,
                   {},
                   ""},
        HeaderCase{"extension_bit_without_room", bytesOf({0x90, 96, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1, 0x65}), 0, {}, ""},
        // Contributing sources (a mixer's) come between the fixed header and the extension.
        HeaderCase{"csrc_list_skipped", Rtp{.payload = kSlice, .csrc = {0xC0C0C0C0, 0xC1C1C1C1}}.bytes(), 1,
                   startCode(kSlice), ""},
        HeaderCase{"csrc_list_then_extension",
                   Rtp{.payload = kSlice, .extension = ByteVec(8, 0xEE), .csrc = {7, 8, 9}}.bytes(), 1,
                   startCode(kSlice), ""},
        HeaderCase{"csrc_list_then_padding", Rtp{.payload = kSlice, .padding = 2, .csrc = {7}}.bytes(), 1,
                   startCode(kSlice), ""},
        HeaderCase{"csrc_list_fills_packet", Rtp{.csrc = {7}}.bytes(), 1, {},
                   "RTPUnpack: payload_len=0 inbuf_len = 16 \n"},
        HeaderCase{"csrc_list_past_packet", cat({bytesOf({0x83, 96, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1}), ByteVec(8, 1)}),
                   0, {}, ""},
        HeaderCase{"extension_past_packet_behind_csrc_list",
                   [] {
                       // The fixed header and one source fill 16 bytes, so the extension header
                       // starts at offset 16 and not at 12. The X bit has to be set by hand
                       // because the packet is built without an extension.
                       ByteVec p = cat({Rtp{.csrc = {7}}.bytes(), bytesOf({0xBE, 0xDE, 0, 2, 0x65, 1})});
                       p[0] |= 0x10; // two words announced, two bytes there
                       return p;
                   }(),
                   0,
                   {},
                   ""},
        HeaderCase{"audio_copied", Rtp{.pt = 8, .payload = {1, 2, 3}}.bytes(), 1, {1, 2, 3}, ""},
        HeaderCase{"other_payload_type_ignored", Rtp{.pt = 127, .payload = {1, 2, 3}}.bytes(), 1, {}, ""}));

TEST(RtpUnpackHeaderFields, PrivatePacketsKeepTheirExtensionBitAndOtherTypesSetTheMarker)
{
    Unpacker u(RTP_STREAM_H264);
    // Payload type 112 carries the extension bit without an extension.
    ByteVec info = Rtp{.pt = 112, .payload = {0x00, 0x03, 0x00, 0x01, 0xAA, 0xBB, 0xCC, 0xDD}}.bytes();
    // Were the bit believed, 00 03 00 01 would read as an extension header of one word, the
    // extension would fill the packet and no payload would be left. process therefore reads the
    // header a second time, without the extension, for this payload type.
    info[0] |= 0x10;
    ASSERT_EQ(u.process(info), 1u);
    EXPECT_EQ(u.frame().privtType, 3u);
    // Type 3 is one of the listed types, which are copied whole: the four bytes of type and length
    // are part of the output.
    EXPECT_EQ(u.output(), ByteVec(info.begin() + 12, info.end()));
    ASSERT_EQ(u.process(Rtp{.pt = 127, .seq = 7, .ts = 1234, .payload = {9}}), 1u);
    // The packet itself carries no marker; process sets it for a payload type that is neither
    // video, audio, private nor the video source's own.
    EXPECT_EQ(u.frame().marker, 1u);
    EXPECT_EQ(u.frame().payloadType, 127u);
    EXPECT_EQ(u.frame().timeStamp, 1234u);
    EXPECT_EQ(u.frame().dataLen, 0u);
}

// A sender that changes its video's payload type (96 to 97, and back): the packets of the
// video's source in the new type are unpacked to nothing but marked, keep their place in the
// numbering and tell the change once; another source's packets of an unknown type, or packets
// before any video, are left alone as before.
TEST(RtpUnpackOtherType, PacketsOfTheVideoSourceInAnotherPayloadTypeAreMarked)
{
    struct Step {
        Rtp packet;
        uint32_t otherTypeVideo;
        uint32_t changed;
        uint32_t errCode;
    };
    // The change is measured against the type of the last video packet: 97 at number 11 differs
    // from 96 and is told, 12 finds 97 already noted. Number 14 after 12 is a gap. The foreign
    // source and the audio packet leave lastSeq at 14, so video number 15 follows without loss,
    // and its return to 96 is told as a change again.
    const std::vector<Step> steps = {
        {Rtp{.pt = 97, .seq = 9, .payload = kSlice}, 0, 0, 0}, // no video yet
        {Rtp{.seq = 10, .payload = kSlice}, 0, 0, 0},
        {Rtp{.pt = 97, .seq = 11, .payload = kSlice}, 1, 1, 0},
        {Rtp{.pt = 97, .seq = 12, .payload = kSlice}, 1, 0, 0},
        {Rtp{.pt = 97, .seq = 14, .payload = kSlice}, 1, 0, RTP_UNPACK_E_LOST},
        {Rtp{.pt = 127, .seq = 3, .payload = kSlice, .ssrc = 0x5A5A5A5A}, 0, 0, 0}, // another source
        {Rtp{.pt = 8, .seq = 15, .payload = {1, 2}}, 0, 0, 0},                      // audio
        {Rtp{.seq = 15, .payload = kSlice}, 0, 1, 0},
        {Rtp{.seq = 16, .payload = kSlice}, 0, 0, 0},
    };
    // One unpacker runs through all the steps, since each expectation rests on the numbering and
    // payload type left by the packets before it. Reordering the steps changes the results.
    Unpacker u(RTP_STREAM_H264);
    for (const Step& s : steps) {
        SCOPED_TRACE(s.packet.seq);
        ASSERT_EQ(u.process(s.packet), 1u);
        EXPECT_EQ(u.frame().otherTypeVideo, s.otherTypeVideo);
        EXPECT_EQ(u.frame().payloadTypeChanged, s.changed);
        EXPECT_EQ(u.frame().errCode, s.errCode);
        if (s.otherTypeVideo != 0) {
            EXPECT_EQ(u.frame().dataLen, 0u);
        }
    }
}

TEST(RtpUnpackLoss, EveryGapInTheVideoNumbersIsReported)
{
    struct Step {
        uint32_t seq;
        bool marker;
        uint32_t errCode;
    };
    // The next number is (lastSeq + 1) & 0xFFFF: after 65535 it is 0, so 0 is in order and 1 is a
    // loss. After 100, number 102 is a loss, but lastSeq becomes 102 and 103 is in order again.
    const std::vector<std::vector<Step>> runs = {
        // 101 lost inside a frame: reported on 102 only.
        {{100, false, 0}, {102, false, RTP_UNPACK_E_LOST}, {103, false, 0}},
        // A gap right after a marker: the first packets of the next frame were lost.
        {{100, true, 0}, {102, false, RTP_UNPACK_E_LOST}, {103, true, 0}},
        // A wrap of the sequence number is no gap; a gap across it is one.
        {{65534, false, 0}, {65535, false, 0}, {0, false, 0}, {1, true, 0}},
        {{65535, true, 0}, {1, false, RTP_UNPACK_E_LOST}},
        // The first packet, numbered 0, has nothing before it.
        {{0, false, 0}, {1, false, 0}},
    };
    for (const auto& run : runs) {
        // Each run needs a fresh context: with seqKnown still set from the run before, its first
        // packet would be compared with an unrelated number.
        Unpacker u(RTP_STREAM_H264);
        u.frame().marker = 0;
        for (const Step& s : run) {
            ASSERT_EQ(u.process(Rtp{.seq = s.seq, .marker = s.marker, .payload = kSlice}), 1u);
            EXPECT_EQ(u.frame().errCode, s.errCode) << s.seq;
            EXPECT_EQ(u.frame().lastSeq, s.seq) << s.seq;
        }
    }
}

// Packets without payload (padding alone, as WebRTC senders probe after a picture's marker; a
// header extension alone, a keep-alive) keep their place in the numbering: no gap is reported
// behind them, a gap before one is reported with it; their marker is not taken.
TEST(RtpUnpackLoss, PacketsWithoutPayloadKeepTheirPlaceInTheNumbering)
{
    struct Step {
        Rtp packet;
        uint32_t errCode;
        uint32_t state;
        uint32_t marker;
    };
    // Number 103 has its marker set, but the expected value is the 0 left by 102. Number 105 ends
    // with its extension and takes the first of the two exits in process; 109 has padding behind
    // its extension, so it is caught by the payload length instead. Both exits go through
    // keepPlace. Number 107 follows 105 and reports the gap itself, leaving none for 108.
    const std::vector<Step> steps = {
        {Rtp{.seq = 100, .marker = true, .payload = kSlice}, 0, RTP_PAYLOAD_READ, 1},
        {Rtp{.seq = 101, .padding = 200}, 0, RTP_PAYLOAD_NONE, 1},
        {Rtp{.seq = 102, .payload = kSlice}, 0, RTP_PAYLOAD_READ, 0},
        {Rtp{.seq = 103, .marker = true, .padding = 8}, 0, RTP_PAYLOAD_NONE, 0},
        {Rtp{.seq = 104, .marker = true, .payload = kSlice}, 0, RTP_PAYLOAD_READ, 1},
        {Rtp{.seq = 105, .extension = ByteVec(4, 0xEE)}, 0, RTP_PAYLOAD_NONE, 1},
        {Rtp{.seq = 107, .padding = 4}, RTP_UNPACK_E_LOST, RTP_PAYLOAD_NONE, 1},
        {Rtp{.seq = 108, .payload = kSlice}, 0, RTP_PAYLOAD_READ, 0},
        {Rtp{.seq = 109, .extension = ByteVec(4, 0xEE), .padding = 4}, 0, RTP_PAYLOAD_NONE, 0},
        {Rtp{.seq = 110, .marker = true, .payload = kSlice}, 0, RTP_PAYLOAD_READ, 1},
    };
    Unpacker u(RTP_STREAM_H264);
    for (const Step& s : steps) {
        SCOPED_TRACE(s.packet.seq);
        ASSERT_EQ(u.process(s.packet), 1u);
        EXPECT_EQ(u.frame().errCode, s.errCode);
        EXPECT_EQ(u.frame().payloadState, s.state);
        EXPECT_EQ(u.frame().marker, s.marker);
        EXPECT_EQ(u.frame().lastSeq, s.packet.seq);
    }
}

// The streamType column holds the numeric values of the RTP_STREAM constants: 27 for H.264, 36 for
// H.265, 128 for SVAC. These are not RTP payload types. The output and nalEnd are compared only
// when the result is 1.
struct PayloadCase {
    const char* name;
    uint32_t streamType;
    ByteVec payload;
    uint32_t result;
    ByteVec output;
    uint32_t nalEnd;
};

void PrintTo(const PayloadCase& c, std::ostream* os)
{
    *os << c.name;
}

class RtpUnpackPayload : public ::testing::TestWithParam<PayloadCase> {};

TEST_P(RtpUnpackPayload, BecomesStartCodeNalUnitsOrIsRefused)
{
    const PayloadCase& c = GetParam();
    Unpacker u(c.streamType, c.streamType == RTP_STREAM_SVAC ? 99 : 96);
    u.frame().lastTs = 1;
    testing::internal::CaptureStdout();
    // The packet is sent in the unpacker's own video payload type; in another one it would not
    // reach the H.26x and SVAC processors at all.
    EXPECT_EQ(u.process(Rtp{.pt = u.frame().videoPT, .payload = c.payload}), c.result);
    testing::internal::GetCapturedStdout();
    if (c.result == 1) {
        EXPECT_EQ(u.output(), c.output);
        EXPECT_EQ(u.frame().nalEnd, c.nalEnd);
    } else {
        // After a failure process clears the context's stream type and accumulated length. A
        // length left over would make the next packet's output start behind the remains of this
        // one. The frame record keeps its stream type, which is copied back into the context at
        // the next packet.
        EXPECT_EQ(u.ctx->streamType, 0u);
        EXPECT_EQ(u.ctx->accLen, 0u);
    }
}

// Both sets are four bytes long, which the size fields {0, 4} in the aggregation cases rely on.
const ByteVec kSps{0x67, 0x42, 0x00, 0x1E};
const ByteVec kPps{0x68, 0xCE, 0x38, 0x80};

// In an FU-A the NAL header is rebuilt from two bytes: 0x7C gives the upper three bits, 0x60, and
// the FU header 0x85 gives the type 5, together 0x65. Bit 0x80 of the FU header marks the start
// and brings the start code, bit 0x40 the end and sets nalEnd; with both set (0xC5) nalEnd is
// expected to stay 0. A STAP-A puts a two-byte size before each unit, and a size of 9 with four
// bytes left is refused.
INSTANTIATE_TEST_SUITE_P(
    H264, RtpUnpackPayload,
    ::testing::Values(
        PayloadCase{"single_nal", 27, kSlice, 1, startCode(kSlice), 1},
        PayloadCase{"stap_a", 27, cat({{0x78, 0, 4}, kSps, {0, 4}, kPps}), 1, cat({startCode(kSps), startCode(kPps)}),
                    0},
        PayloadCase{"stap_a_unit_past_end", 27, cat({{0x78, 0, 4}, kSps, {0, 9}, kPps}), RTP_UNPACK_E_MEM_OVER, {}, 0},
        PayloadCase{"stap_a_too_short", 27, {0x78, 0, 1}, RTP_UNPACK_E_PAYLOAD, {}, 0},
        PayloadCase{"fu_a_start", 27, {0x7C, 0x85, 0xAA, 0xBB}, 1, {0, 0, 0, 1, 0x65, 0xAA, 0xBB}, 0},
        PayloadCase{"fu_a_middle", 27, {0x7C, 0x05, 0xAA, 0xBB}, 1, {0xAA, 0xBB}, 0},
        PayloadCase{"fu_a_end", 27, {0x7C, 0x45, 0xAA}, 1, {0xAA}, 1},
        PayloadCase{"fu_a_start_and_end", 27, {0x7C, 0xC5, 0xAA}, 1, {0, 0, 0, 1, 0x65, 0xAA}, 0},
        PayloadCase{"fu_a_own_start_code", 27, {0x1C, 0x80, 0, 0, 1, 0x67, 0x42}, 1, {0, 0, 0, 1, 0x67, 0x42}, 0},
        PayloadCase{"fu_a_own_start_code_missing", 27, {0x1C, 0x80, 0, 1, 1, 0x67}, RTP_UNPACK_E_PAYLOAD, {}, 0},
        PayloadCase{"fu_a_without_header", 27, {0x7C}, RTP_UNPACK_E_PAYLOAD, {}, 0},
        PayloadCase{"annex_b_payload", 27, {0, 0, 0, 1, 0x65, 0x11}, 1, {0, 0, 0, 1, 0x65, 0x11}, 1},
        PayloadCase{"type_0_without_start_code", 27, {0, 0, 1, 0x65}, RTP_UNPACK_E_PAYLOAD, {}, 0},
        PayloadCase{"stap_b", 27, {0x79, 0, 0, 0, 2, 0x65, 0}, RTP_UNPACK_E_PAYLOAD, {}, 0},
        PayloadCase{"fu_b", 27, {0x7D, 0x85, 0, 0, 0x11}, RTP_UNPACK_E_PAYLOAD, {}, 0}));

// The H.265 type sits in bits 1 to 6 of the first byte: 0x60 is type 48 (aggregation), 0x62 is 49
// (FU) and 0x64 is 50 (PACI). The payload header takes two bytes, so sizes and the FU header start
// at offset 2. In the FU header 0x93 is the start bit with type 19, 0x53 the end bit with the same
// type.
INSTANTIATE_TEST_SUITE_P(
    H265, RtpUnpackPayload,
    ::testing::Values(
        PayloadCase{"single_nal", 36, {0x40, 0x01, 0x0C, 0x01}, 1, {0, 0, 0, 1, 0x40, 0x01, 0x0C, 0x01}, 1},
        // An aggregation packet (VPS and SPS headers in two units) is read as a STAP-A is.
        PayloadCase{"aggregation",
                    36,
                    {0x60, 0x01, 0, 2, 0x40, 0x01, 0, 3, 0x42, 0x01, 0x01},
                    1,
                    {0, 0, 0, 1, 0x40, 0x01, 0, 0, 0, 1, 0x42, 0x01, 0x01},
                    0},
        PayloadCase{"aggregation_unit_past_end", 36, {0x60, 0x01, 0, 5, 0x40, 0x01}, RTP_UNPACK_E_MEM_OVER, {}, 0},
        PayloadCase{"aggregation_too_short", 36, {0x60, 0x01, 0, 1}, RTP_UNPACK_E_PAYLOAD, {}, 0},
        // A PACI packet is handed on empty, marked as not read (its picture is dropped for it).
        PayloadCase{"paci_not_read", 36, {0x64, 0x01, 0, 0}, 1, {}, 0},
        // Type 19 (IDR_W_RADL) in the FU header: the rebuilt NAL header is 26 01.
        PayloadCase{"fu_start", 36, {0x62, 0x01, 0x93, 0xAF, 0x01}, 1, {0, 0, 0, 1, 0x26, 0x01, 0xAF, 0x01}, 0},
        PayloadCase{"fu_middle", 36, {0x62, 0x01, 0x13, 0xAF}, 1, {0xAF}, 0},
        PayloadCase{"fu_end", 36, {0x62, 0x01, 0x53, 0xAF}, 1, {0xAF}, 1},
        PayloadCase{"fu_start_header_only", 36, {0x62, 0x01, 0x93}, 1, {0, 0, 0, 1, 0x26, 0x01}, 0},
        PayloadCase{"fu_without_fu_header", 36, {0x62, 0x01}, RTP_UNPACK_E_PAYLOAD, {}, 0}));

// The low five bits decide most cases: 0x7C gives 28, a fragment, and 0x79 gives 25, which is
// refused. 0x20 and 0x40 both give 0, yet only 0x20 is accepted, so the upper bits count as well.
INSTANTIATE_TEST_SUITE_P(
    Svac, RtpUnpackPayload,
    ::testing::Values(
        // A short sequence header reads as an FU by its low bits but is one NAL unit.
        PayloadCase{"sequence_header", 128, {0x5C, 0x01, 0x02, 0x03}, 1, {0, 0, 0, 1, 0x5C, 0x01, 0x02, 0x03}, 1},
        PayloadCase{"picture_parameter_set", 128, {0x20, 0x11}, 1, {0, 0, 0, 1, 0x20, 0x11}, 1},
        PayloadCase{"type_0_other", 128, {0x40, 0x11}, RTP_UNPACK_E_PAYLOAD, {}, 0},
        PayloadCase{"type_25", 128, {0x79, 0x11}, RTP_UNPACK_E_PAYLOAD, {}, 0},
        PayloadCase{"fu_start", 128, {0x7C, 0x85, 0xAA}, 1, {0, 0, 0, 1, 0x65, 0xAA}, 0}));

TEST(RtpUnpackSvac, LaterFragmentPassesThroughWithoutCopy)
{
    Unpacker u(RTP_STREAM_SVAC, 99);
    // The FU header 0x45 has the end bit and no start bit, so no NAL header has to be rebuilt and
    // the two data bytes can be used where they lie in the packet.
    ASSERT_EQ(u.process(Rtp{.pt = 99, .payload = {0x7C, 0x45, 0xAA, 0xBB}}), 1u);
    EXPECT_TRUE(u.outputInPacket());
    EXPECT_EQ(u.output(), (ByteVec{0xAA, 0xBB}));
    EXPECT_EQ(u.frame().nalEnd, 1u);
    // A sequence header with the marker, or of an already seen time stamp, is a fragment.
    u.frame().lastTs = 90000;
    // The same first byte, 0x5C, was a whole NAL unit in the case table. Here the time stamp
    // equals lastTs, so the two leading bytes are dropped as fragment headers and only 0x01 is
    // left.
    EXPECT_EQ(u.process(Rtp{.pt = 99, .ts = 90000, .payload = {0x5C, 0x45, 0x01}}), 1u);
    EXPECT_EQ(u.output(), (ByteVec{0x01}));
}

// The frame buffer holds 32 bytes and every payload carries at least 40. UnpackOutput checks the
// whole piece before it writes, so nothing is cut short to fit. The MPEG-4 and MPEG-2 cases copy
// nothing, but passThrough holds them to bufSize too.
TEST(RtpUnpackOutput, NeverWritesPastTheFrameBuffer)
{
    const ByteVec big(40, 0x11);
    struct Case {
        uint32_t streamType;
        ByteVec payload;
    };
    const std::vector<Case> cases = {
        {RTP_STREAM_H264, cat({{0x65}, big})},
        {RTP_STREAM_H264, cat({{0x78, 0, 41, 0x65}, big})},
        {RTP_STREAM_H264, cat({{0x7C, 0x85}, big})},
        {RTP_STREAM_H265, cat({{0x62, 0x01, 0x93}, big})},
        {RTP_STREAM_MJPEG, cat({{0, 0, 0, 0, 1, 50, 8, 8}, big})}, // header alone needs 618 bytes
        {RTP_STREAM_MPEG2, cat({{0, 0, 0, 0}, big})},
        {RTP_STREAM_MPEG4, big},
    };
    for (const Case& c : cases) {
        Unpacker u(c.streamType, 96, 32);
        EXPECT_EQ(u.process(Rtp{.payload = c.payload}), RTP_UNPACK_E_MEM_OVER) << c.streamType;
    }
    // Audio has its own way out of process and its own check: 40 bytes do not fit in 32.
    Unpacker audio(RTP_STREAM_H264, 96, 32);
    EXPECT_EQ(audio.process(Rtp{.pt = 8, .payload = big}), RTP_UNPACK_E_MEM_OVER);
}

struct DetectCase {
    const char* name;
    uint32_t videoPt;
    ByteVec payload;
    uint32_t streamType;
};

void PrintTo(const DetectCase& c, std::ostream* os)
{
    *os << c.name;
}

class RtpUnpackDetect : public ::testing::TestWithParam<DetectCase> {};

// The type found must show in the frame record, not just in the context: the context's copy is
// overwritten from the frame at each packet.
TEST_P(RtpUnpackDetect, FirstVideoPayloadDecidesAnUnknownStreamType)
{
    const DetectCase& c = GetParam();
    Unpacker u(RTP_STREAM_UNKNOWN, c.videoPt);
    testing::internal::CaptureStdout();
    const uint32_t result = u.process(Rtp{.pt = c.videoPt, .payload = c.payload});
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(u.frame().streamType, c.streamType);
    if (c.streamType == RTP_STREAM_UNKNOWN) {
        // With the type still unknown processVideo returns 0, which process passes on as its
        // result after clearing the accumulated length.
        EXPECT_EQ(result, 0u);
        // The message shows twelve bytes. The payload has four, so the other eight are the zeros
        // of the local array.
        EXPECT_NE(out.find("<DEMUX_ERR>RTP GetStreamType: 7b 1 2 3 0 0 0 0 0 0 0 0"), std::string::npos) << out;
    } else {
        EXPECT_EQ(result, 1u);
    }
}

// The order of the tests matters. The low five bits of 0x7B are 27, a type on the forbidden list,
// so nothing is guessed. A payload starting 00 00 01 is MPEG-4, one starting with four zeros is
// JPEG, as the first fragment has a zero offset there. Whatever remains is SVAC or H.264 by the
// payload type.
INSTANTIATE_TEST_SUITE_P(
    Cases, RtpUnpackDetect,
    ::testing::Values(DetectCase{"svac_by_payload_type", 99, {0x41, 0x9A}, RTP_STREAM_SVAC},
                      DetectCase{"h264", 96, {0x41, 0x9A}, RTP_STREAM_H264},
                      DetectCase{"mpeg4", 96, {0, 0, 1, 0xB0, 1}, RTP_STREAM_MPEG4},
                      DetectCase{"mjpeg", 96, {0, 0, 0, 0, 1, 50, 2, 2, 0xAB}, RTP_STREAM_MJPEG},
                      DetectCase{"aggregation_type_is_not_guessed", 96, {0x7B, 1, 2, 3}, RTP_STREAM_UNKNOWN}));

TEST(RtpUnpackDetect, OnlyAfterAPacketWithTheMarker)
{
    Unpacker u(RTP_STREAM_UNKNOWN);
    // Without a marker before it the packet may be the middle of a frame, whose first bytes say
    // nothing reliable about the stream type, so detection is not tried.
    u.frame().marker = 0;
    EXPECT_EQ(u.process(Rtp{.payload = kSlice}), 0u);
    EXPECT_EQ(u.frame().streamType, RTP_STREAM_UNKNOWN);
}

/* A private-information packet: type, length in words, data. */
ByteVec privatePacket(uint32_t type, const ByteVec& data, int extraWords = 0)
{
    // The length counts 4-byte words after the 4-byte header. The data should be a multiple of
    // four, as a remainder is dropped from the count. extraWords raises the declared length
    // without adding bytes: 12 bytes of data and one extra word declare 16.
    const size_t words = data.size() / 4 + extraWords;
    return cat({{static_cast<uint8_t>(type >> 8), static_cast<uint8_t>(type), static_cast<uint8_t>(words >> 8),
                 static_cast<uint8_t>(words)},
                data});
}

ByteVec streamDescriptor(uint8_t videoType)
{
    // The video type passed in comes back as the stream type: 0x1B is 27, the value of
    // RTP_STREAM_H264.
    ByteVec d(VEZDSC_STREAM_SIZE);
    VZDSC_fill_stream_descriptor_dsp(d.data(), videoType, 0x0F, 0x01020304);
    return d;
}

ByteVec basicDescriptor()
{
    ByteVec d(VEZDSC_BASIC_SIZE);
    const PSDEMUX_DESC_DATE date{2024, 2, 29, 23, 59, 58, 999};
    VZDSC_fill_basic_descriptor_dsp(d.data(), &date, 1, VEZDSC_COMPANY_MARK, 7);
    return d;
}

TEST(RtpUnpackPrivate, DescriptorsSetTheStreamTypeAndTheStreamInformation)
{
    Unpacker u(RTP_STREAM_UNKNOWN);
    u.frame().marker = 0; // no detection from the video payload
    ASSERT_EQ(u.process(Rtp{.pt = 112, .payload = privatePacket(1, cat({streamDescriptor(0x1B), basicDescriptor()}))}),
              1u);
    EXPECT_EQ(u.frame().streamType, RTP_STREAM_H264);
    // infoValid and the stream_info pointer both depend on an accepted basic descriptor; a stream
    // descriptor alone would set the type but leave the pointer null.
    EXPECT_EQ(u.frame().infoValid, 1u);
    EXPECT_EQ(u.frame().stream_info, &u.ctx->streamInfo);
    EXPECT_EQ(u.ctx->streamInfo.date.year, 2024u);
    EXPECT_EQ(u.frame().dataLen, 0u);
    // The marker is still 0 here, so the H.264 output shows that the type came from the descriptor
    // and was kept in the frame record.
    ASSERT_EQ(u.process(Rtp{.payload = kSlice}), 1u);
    EXPECT_EQ(u.output(), startCode(kSlice));
}

TEST(RtpUnpackPrivate, PacketsAreBoundedByWhatTheyCarry)
{
    Unpacker u(RTP_STREAM_H264);
    testing::internal::CaptureStdout();
    // Declares one word more than it carries.
    EXPECT_EQ(u.process(Rtp{.pt = 112, .payload = privatePacket(1, streamDescriptor(0x1B), 1)}), RTP_UNPACK_E_PAYLOAD);
    // The declared length is checked before the type is looked at, so a data packet is bounded
    // just as a descriptor is: 203 words are 812 bytes, and 12 are there.
    EXPECT_EQ(u.process(Rtp{.pt = 112, .payload = privatePacket(0x20, ByteVec(12, 1), 200)}), RTP_UNPACK_E_PAYLOAD);
    EXPECT_EQ(u.process(Rtp{.pt = 112, .payload = {0, 1, 0}}), RTP_UNPACK_E_PAYLOAD);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("<DEMUX_ERR>rtp private info type 0x1 declares 16 bytes, carries 12"), std::string::npos) << out;
    // The refusal comes before the descriptor parser runs, so the stored stream information is
    // untouched.
    EXPECT_EQ(u.ctx->streamInfo.video.streamType, 0u);
}

TEST(RtpUnpackPrivate, DataPacketsAreCopiedWithTheirValues)
{
    Unpacker u(RTP_STREAM_H264);
    // Descriptor packets whose bytes 4-5 are 1 or 2 carry private data.
    const ByteVec tagged = privatePacket(2, {0, 2, 0xAA, 0xBB});
    ASSERT_EQ(u.process(Rtp{.pt = 112, .payload = tagged}), 1u);
    EXPECT_EQ(u.output(), tagged);
    // The flag tells private data apart from a descriptor packet, which leaves it at 0.
    EXPECT_EQ(u.frame().privtFlag, 1u);
    // Listed types are copied whole.
    const ByteVec listed = privatePacket(0x102, {1, 2, 3, 4});
    ASSERT_EQ(u.process(Rtp{.pt = 112, .payload = listed}), 1u);
    EXPECT_EQ(u.output(), listed);
    EXPECT_EQ(u.frame().privtType, 0x102u);
    // Other types: value from bytes 7, 8, 10, 11, the data after the 12-byte header.
    const ByteVec other = privatePacket(0x20, {0x12, 0x34, 0, 0xA1, 0xA2, 0, 0xA3, 0xA4, 0xD0, 0xD1, 0xD2, 0xD3});
    // The accumulated length must be 0 at this point. Otherwise an unlisted type counts as a later
    // packet of the same data and is copied whole, header included, with no values read from it.
    ASSERT_EQ(u.process(Rtp{.pt = 112, .payload = other}), 1u);
    EXPECT_EQ(u.frame().privtType, 0x20u);
    EXPECT_EQ(u.frame().privtLen, 0x1234u);
    // The value joins two 16-bit halves that do not touch: 0xA1A2 from offset 7 shifted up by 16,
    // and 0xA3A4 from offset 10. The bytes at offsets 6 and 9 are skipped.
    EXPECT_EQ(u.frame().privtValue, 0xA1A2A3A4u);
    EXPECT_EQ(u.output(), (ByteVec{0xD0, 0xD1, 0xD2, 0xD3}));
    // 4 header bytes and 8 of data make 12, the length of the data header itself, so no data is
    // left and the result is 0.
    EXPECT_EQ(u.process(Rtp{.pt = 112, .payload = privatePacket(0x20, ByteVec(8, 1))}), 0u); // no data
}

ByteVec jpegPayload(uint32_t offset, uint8_t q, uint8_t w8, uint8_t h8, const ByteVec& scan)
{
    // The RTP/JPEG main header of eight bytes: a type-specific byte, the 24-bit fragment offset,
    // type 1, Q, then width and height in units of 8 pixels.
    return cat({{0, static_cast<uint8_t>(offset >> 16), static_cast<uint8_t>(offset >> 8), static_cast<uint8_t>(offset),
                 1, q, w8, h8},
                scan});
}

TEST(RtpUnpackMjpeg, HeaderGoesInFrontOfTheFirstFragmentOnly)
{
    Unpacker u(RTP_STREAM_MJPEG);
    const ByteVec scan{0x12, 0x34, 0x56};
    // A Q not read: refused, so that decode control drops and counts the picture.
    for (uint8_t q : {0, 100, 127, 255}) {
        // A refused picture still returns 1, and payloadState alone tells it from a good packet.
        // Both ends of the refused range are tried: 0, then 100 and above.
        EXPECT_EQ(u.process(Rtp{.payload = jpegPayload(0, q, 8, 6, scan)}), 1u) << int{q};
        EXPECT_EQ(u.frame().payloadState, RTP_PAYLOAD_REFUSED) << int{q};
        EXPECT_EQ(u.frame().dataLen, 0u) << int{q};
    }
    ASSERT_EQ(u.process(Rtp{.payload = jpegPayload(0, 50, 8, 6, scan)}), 1u);
    const ByteVec first = u.output();
    // Type 1 has no restart markers, so the header is JPEG_HDR_SIZE without the extra restart
    // interval segment.
    ASSERT_EQ(first.size(), JPEG_HDR_SIZE + scan.size());
    EXPECT_EQ(ByteVec(first.begin(), first.begin() + 2), (ByteVec{0xFF, 0xD8}));
    EXPECT_EQ(ByteVec(first.end() - 3, first.end()), scan);
    EXPECT_EQ(u.frame().jpegQ, 50u);
    // The offset 3 is the number of scan bytes already sent. Any offset other than 0 means no
    // header is written, and jpegQ is still taken from each packet.
    ASSERT_EQ(u.process(Rtp{.payload = jpegPayload(3, 51, 8, 6, scan)}), 1u);
    EXPECT_EQ(u.output(), scan);
    EXPECT_EQ(u.frame().jpegQ, 51u);
    // A packet shorter than its main header is refused, so that its picture is dropped, never
    // delivered without the packet.
    EXPECT_EQ(u.process(Rtp{.payload = {0, 0, 0, 0, 1, 50, 8}}), 1u);
    EXPECT_EQ(u.frame().payloadState, RTP_PAYLOAD_REFUSED);
    EXPECT_EQ(u.frame().dataLen, 0u);
}

TEST(RtpUnpackMjpeg, PictureSizeComesFromTheVideoDescriptorWhenTheHeaderHasNone)
{
    Unpacker u(RTP_STREAM_MJPEG);
    PSDEMUX_VIDEO_DESC_INFO video{};
    // 2560 / 8 is 320, more than the one-byte width field can hold. Such a sender puts 0 in both
    // size fields and gives the size in a descriptor.
    video.width = 2560;
    video.height = 1440;
    ByteVec desc(VEZDSC_VIDEO_SIZE);
    VZDSC_fill_video_descriptor_dsp(desc.data(), &video);
    ASSERT_EQ(u.process(Rtp{.pt = 112, .payload = privatePacket(1, desc)}), 1u);
    ASSERT_EQ(u.process(Rtp{.payload = jpegPayload(0, 50, 0, 0, {0x11})}), 1u);
    const ByteVec out = u.output();
    // The start of the frame header segment: marker FF C0, length 17, 8 bits a sample, then height
    // 0x05A0 = 1440 before width 0x0A00 = 2560. A swap of the two sizes would fail here.
    const ByteVec sof{0xFF, 0xC0, 0x00, 0x11, 0x08, 0x05, 0xA0, 0x0A, 0x00};
    EXPECT_NE(std::search(out.begin(), out.end(), sof.begin(), sof.end()), out.end());
}

TEST(RtpUnpackPassThrough, Mpeg4PointsIntoThePacketAndMpeg2LosesItsPayloadHeader)
{
    Unpacker m4(RTP_STREAM_MPEG4);
    const ByteVec vop{0, 0, 1, 0xB6, 0x11, 0x22};
    ASSERT_EQ(m4.process(Rtp{.payload = vop}), 1u);
    EXPECT_TRUE(m4.outputInPacket());
    EXPECT_EQ(m4.output(), vop);

    Unpacker m2(RTP_STREAM_MPEG2, 32);
    const ByteVec es{0, 0, 1, 0xB3, 0x0B, 0x00};
    // The first payload byte has bit 0x04 clear, so four bytes are skipped and the six of the
    // elementary stream remain.
    ASSERT_EQ(m2.process(Rtp{.pt = 32, .payload = cat({{0, 0, 0x1A, 0x0F}, es})}), 1u);
    EXPECT_EQ(m2.output(), es);
    // The T bit announces 4 more header bytes.
    ASSERT_EQ(m2.process(Rtp{.pt = 32, .payload = cat({{0x04, 0, 0x1A, 0x0F, 1, 2, 3, 4}, es})}), 1u);
    EXPECT_EQ(m2.output(), es);
    // Only the payload header is there. A packet with nothing behind it is an error in this
    // format, not an empty success.
    EXPECT_EQ(m2.process(Rtp{.pt = 32, .payload = {0, 0, 0x1A, 0x0F}}), RTP_UNPACK_E_PAYLOAD);
}

TEST(RtpDriverReset, MapsVideoCodesAndStoresParameterSetsBehindStartCodes)
{
    // Each pair is the video code given to the driver and the stream type it must set. Codes 6 and
    // 0 both give stream type 0.
    const std::vector<std::pair<uint32_t, uint32_t>> codes = {{2, 27},  {3, 16},  {4, 177}, {5, 2},
                                                              {9, 128}, {10, 36}, {6, 0},   {0, 0}};
    for (const auto& [code, type] : codes) {
        RtpHandle h(code, 96);
        EXPECT_EQ(h.frame().streamType, type) << code;
        EXPECT_EQ(h.frame().needSearch, 1u);
        // A reset leaves the marker set, which lets the first video packet decide an unknown
        // stream type.
        EXPECT_EQ(h.frame().marker, 1u);
    }
    RtpHandle h(2, 96);
    auto sets = std::make_unique<RTP_UNPACK_PARAM_SETS>();
    sets->count = 2;
    sets->len[0] = 4;
    std::memcpy(sets->data[0], kSps.data(), 4);
    // 1020 bytes and the 4-byte start code give 1024, while 1021 is refused further down, so this
    // is the longest set that can be stored.
    sets->len[1] = 1020;
    std::memset(sets->data[1], 0x68, 1020);
    ASSERT_EQ(LibDemux_ResetRtpUnpack(h.handle, sets.get(), 2, 96, 8, 0), 1u);
    EXPECT_EQ(h.frame().paramSets.count, 2u);
    EXPECT_EQ(h.frame().paramSets.len[0], 8u);
    EXPECT_EQ(ByteVec(h.frame().paramSets.data[0], h.frame().paramSets.data[0] + 8), startCode(kSps));
    EXPECT_EQ(h.frame().paramSets.len[1], 1024u);
    // The last stored byte is checked to show that the set was moved up by four bytes without
    // losing its end.
    EXPECT_EQ(h.frame().paramSets.data[1][1023], 0x68);
    sets->len[1] = 1021; // no room for the start code
    testing::internal::CaptureStdout();
    EXPECT_EQ(LibDemux_ResetRtpUnpack(h.handle, sets.get(), 2, 96, 8, 0), VEZ_DEMUX_LIB_E_PARA_BAD);
    // Puts the length back in range, so that the count of 5 is the only thing left to refuse.
    sets->len[1] = 4;
    sets->count = 5;
    EXPECT_EQ(LibDemux_ResetRtpUnpack(h.handle, sets.get(), 2, 96, 8, 0), VEZ_DEMUX_LIB_E_PARA_BAD);
    testing::internal::GetCapturedStdout();
}

// A video packet whose payload is refused goes on empty, marked refused (its picture is
// dropped for it), and the next is found.
TEST(RtpDriverProcess, ARefusedPacketGoesOnEmptyAndTheNextIsFound)
{
    // Video code 10 selects H.265, so the second packet's first byte 0x60 is read as an
    // aggregation; its unit claims 9 bytes where 2 follow.
    RtpHandle h(10, 96);
    RtpCollector c;
    const std::vector<ByteVec> packets = {
        Rtp{.seq = 1, .payload = {0x40, 0x01, 0x0C}}.bytes(),
        Rtp{.seq = 2, .payload = {0x60, 0x01, 0, 9, 0x40, 0x01}}.bytes(), // an aggregation unit past its end
        Rtp{.seq = 3, .marker = true, .payload = {0x26, 0x01, 0xAF}}.bytes(),
    };
    h.feed(frameForRing(packets, Framing::Long), c, 1, 4096);
    ASSERT_EQ(c.deliveries.size(), 4u); // the filler, then three video packets as the stream ends
    EXPECT_EQ(c.deliveries[0].payloadType, 127u);
    EXPECT_EQ(c.deliveries[1].data, (ByteVec{0, 0, 0, 1, 0x40, 0x01, 0x0C}));
    EXPECT_EQ(c.deliveries[2].payloadState, static_cast<uint32_t>(RTP_PAYLOAD_REFUSED));
    EXPECT_TRUE(c.deliveries[2].data.empty());
    EXPECT_EQ(c.deliveries[3].data, (ByteVec{0, 0, 0, 1, 0x26, 0x01, 0xAF}));
    EXPECT_EQ(c.deliveries[3].errCode, 0u); // the refused packet still set lastSeq
}

TEST(RtpDriverProcess, APacketLongerThanTheRingIsSkippedInsteadOfAwaited)
{
    RtpHandle h(2, 96);
    RtpCollector c;
    const ByteVec a = Rtp{.seq = 1, .marker = true, .payload = kSlice}.bytes();
    const ByteVec b = Rtp{.seq = 2, .marker = true, .payload = {0x41, 0x22}}.bytes();
    ByteVec stream = frameForRing({a}, Framing::Short, false);
    // A damaged header near the end of the waiting data claims 3,000 bytes.
    stream.insert(stream.end(), {0x03, 0x00, 0x0B, 0xB8});
    // 0x0BB8 is 3000. The ring search looks behind a packet only when more than its length plus 12
    // bytes are waiting, and the 204 bytes here are far fewer, so the damaged header is accepted.
    // The filler 0x55 starts neither kind of header.
    stream.insert(stream.end(), 200, 0x55);
    const ByteVec rest = frameForRing({b}, Framing::Short);
    testing::internal::CaptureStdout();
    // The ring is smaller than the 3,000 bytes claimed, so that packet could never be complete,
    // and waiting for it would hold up everything behind it.
    demuxtest::RingFeeder feeder(2048);
    auto op = [&](LIBDEMUX_RING* ring) {
        ring->userArg = &c;
        return LibDemux_RtpProcess(h.handle, ring);
    };
    feeder.write(stream);
    // The damaged header is met before the second packet is written, so the test shows that the
    // driver gets past it and finds a packet that arrives later.
    feeder.drain(op, LIBDEMUX_MIN_WAITING);
    feeder.write(rest);
    feeder.drain(op, LIBDEMUX_MIN_WAITING);
    EXPECT_EQ(LibDemux_RtpFlush(h.handle, &c), 1u); // the stream's end
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("<DEMUX_ERR>(2)rtp packet of 3000 bytes cannot fit the ring of 2048"), std::string::npos) << out;
    std::vector<ByteVec> video;
    for (const Delivery& d : c.deliveries)
        if (d.payloadType == 96)
            video.push_back(d.data);
    // Deliveries of other payload types are left out above. What remains must be both good
    // packets, in order, with nothing from the damaged stretch between them.
    EXPECT_EQ(video, (std::vector<ByteVec>{startCode(kSlice), {0, 0, 0, 1, 0x41, 0x22}}));
}

} // namespace
