/* The program-stream demultiplexer on hand-made streams: where it starts, how it reads
 * packets, maps and pack headers, and how it loses and finds sync. */
#include <gtest/gtest.h>

#include "demux_test_support.h"
#include "ps_descriptors.h"
#include "psdemux.h"

using namespace demuxtest;

namespace {

// NAL type 7 in the low five bits of 0x67, behind a 4-byte start code.
const ByteVec kSps{0x00, 0x00, 0x00, 0x01, 0x67, 0x42, 0x00, 0x1E};
// The byte after the NAL header holds two Exp-Golomb codes, first_mb_in_slice and slice_type. 0xC0
// starts with the bits 1 and 1, so both are 0.
const ByteVec kPSlice{0x00, 0x00, 0x00, 0x01, 0x41, 0xC0, 0x11, 0x22}; // slice_type 0 (P)
// 0xB0 is 1 011 0000 in bits: first_mb_in_slice 0, then the code 011 for the value 2.
const ByteVec kISlice{0x00, 0x00, 0x00, 0x01, 0x41, 0xB0, 0x11, 0x22}; // slice_type 2 (I)
// 0xA0 is 1 010 0000 in bits, and the code 010 stands for the value 1.
const ByteVec kBSlice{0x00, 0x00, 0x00, 0x01, 0x01, 0xA0, 0x11, 0x22}; // slice_type 1 (B)
const ByteVec kIdr{0x00, 0x00, 0x00, 0x01, 0x65, 0x88, 0x80, 0x40};
// The first 6 bytes are the access unit delimiter alone, which one of the frame type cases cuts
// out; an IDR slice follows.
const ByteVec kAud{0x00, 0x00, 0x00, 0x01, 0x09, 0xF0, 0x00, 0x00, 0x00, 0x01, 0x65, 0x88};

// Options for a packet with a time stamp, given in the 45 kHz units that the frame record reports.
PesOptions at(uint32_t pts45k)
{
    PesOptions o;
    o.pts45k = pts45k;
    return o;
}

PesOptions noPts()
{
    PesOptions o;
    o.withPts = false;
    return o;
}

// Names video 0xE0 and audio 0xC0, the same ids a new context starts with.
ByteVec h264Map()
{
    return programStreamMap({{0x1B, 0xE0, {}}, {0x0F, 0xC0, {}}});
}

/* Pack header and an H.264 + AAC map in front of the given packets. */
ByteVec mapped(std::initializer_list<ByteVec> packets)
{
    // The map comes after the pack header, so the type held for the first packet is I.
    ByteVec v = concat({packHeader(900), h264Map()});
    for (const ByteVec& p : packets) {
        v.insert(v.end(), p.begin(), p.end());
    }
    return v;
}

TEST(PsDemuxStart, NothingIsDeliveredBeforeTheFirstMap)
{
    Collector c;
    DirectDemux d;
    ASSERT_EQ(d.created, 1u);
    // The input starts inside a pack: a PES before the map is not delivered, and reading
    // starts at the pack header in front of the map (whose SCR the frame then carries).
    ByteVec s = concat({ByteVec{0x12, 0x00, 0x01, 0xE0}, pesPacket(0xE0, kPSlice, at(10)), packHeader(4321), h264Map(),
                        pesPacket(0xE0, kSps, at(20))});
    EXPECT_EQ(d.process(s), 1u);
    // One delivery out of two video packets: the walk begins behind the first one, and the pack
    // header in front of the map is read before the map.
    ASSERT_EQ(c.deliveries.size(), 1u);
    EXPECT_EQ(c.deliveries[0].data, kSps);
    EXPECT_EQ(c.deliveries[0].scr, 4321u);
    EXPECT_EQ(c.deliveries[0].channel, 5u);
    // Everything up to the end was consumed, the unread start of the input included.
    EXPECT_EQ(d.input.unconsumed, 0u);
}

// Complete packets with the default video id do not help: while the map count is 0 the parser
// looks for a map first and leaves without walking any packet.
TEST(PsDemuxStart, WithoutAMapOnlyFourBytesAreKept)
{
    Collector c;
    DirectDemux d;
    ByteVec s = concat({packHeader(1), pesPacket(0xE0, kSps, at(20)), pesPacket(0xE0, kPSlice, at(30))});
    EXPECT_EQ(d.process(s), 1u);
    EXPECT_TRUE(c.deliveries.empty());
    EXPECT_EQ(d.input.unconsumed, 4u);
}

TEST(PsDemuxStart, ShortInputsAreOfferedAgainWhole)
{
    Collector c;
    DirectDemux d;
    // Eight is the largest input that is returned whole while in sync; the comparison includes the
    // limit.
    ByteVec eight(8, 0x00);
    EXPECT_EQ(d.process(eight), 1u);
    EXPECT_EQ(d.input.unconsumed, 8u);
    d.ctx->lostSync = 1; // after a sync loss 19 bytes are not enough to look for a pack
    ByteVec nineteen(19, 0x00);
    EXPECT_EQ(d.process(nineteen), 1u);
    EXPECT_EQ(d.input.unconsumed, 19u);
}

// The PES length excludes the 6 bytes in front of it, so 65530 makes a packet of 65536 bytes,
// which passes, and 65531 makes one of 65537, which does not.
TEST(PsDemuxPes, LongestPesIsAcceptedOneMoreByteLosesSync)
{
    for (const uint32_t pesLength : {65530u, 65531u}) {
        Collector c;
        DirectDemux d;
        // Three fixed header bytes and five time stamp bytes count towards the PES length, which
        // leaves 65522 payload bytes in the first round. The filler 0x11 cannot form a pack start
        // code, which would cut the video packet.
        const ByteVec payload(pesLength - 3 - 5, 0x11);
        ByteVec s = mapped({pesPacket(0xE0, payload, at(5)), packHeader(77), pesPacket(0xE0, kSps, at(9))});
        // The demultiplexer prints its messages to standard output, so the text is captured for
        // the comparison below.
        testing::internal::CaptureStdout();
        const uint32_t r = d.process(s);
        const std::string out = testing::internal::GetCapturedStdout();
        if (pesLength == 65530u) {
            EXPECT_EQ(r, 1u);
            ASSERT_EQ(c.deliveries.size(), 2u);
            EXPECT_EQ(c.deliveries[0].data.size(), payload.size());
        } else {
            EXPECT_EQ(r, VEZ_PSDEMUX_LIB_E_SYNC_LOST);
            EXPECT_NE(out.find("<DEMUX_ERR>PSDEMUX_parse_PES: pes_len =65537>MAX_PES_PACKET_LEN!!"), std::string::npos);
            EXPECT_TRUE(c.deliveries.empty());
            // Reading resumes at the next pack header.
            const size_t packAt = s.size() - pesPacket(0xE0, kSps, at(9)).size() - 14;
            EXPECT_EQ(d.input.unconsumed, s.size() - packAt);
            EXPECT_EQ(d.ctx->lostSync, 0u);
        }
    }
}

// Follows lastPts through five packets of one block. It starts at 0, so the first 100 is a change,
// the second is not, the packet without a stamp changes nothing and 200 is a change again.
TEST(PsDemuxPes, NewFrameWhenThePtsChanges)
{
    Collector c;
    DirectDemux d;
    const ByteVec piece{0x55, 0x66, 0x77};
    ByteVec s =
        mapped({pesPacket(0xE0, piece, at(100)), pesPacket(0xE0, piece, at(100)), pesPacket(0xE0, piece, noPts()),
                pesPacket(0xE0, piece, at(200)), pesPacket(0xC0, piece, at(200))});
    EXPECT_EQ(d.process(s), 1u);
    ASSERT_EQ(c.deliveries.size(), 5u);
    // The last entry is the audio packet: it repeats the 200 of the video packet before it, and
    // both streams compare with the same lastPts.
    const uint32_t newFrames[] = {1, 0, 0, 1, 0};
    // The third value is inherited, since a packet without a time stamp leaves pts as it was.
    const uint32_t pts[] = {100, 100, 100, 200, 200};
    for (size_t i = 0; i < 5; ++i) {
        EXPECT_EQ(c.deliveries[i].newFrame, newFrames[i]) << i;
        EXPECT_EQ(c.deliveries[i].pts, pts[i]) << i;
    }
    EXPECT_EQ(c.deliveries[4].frameType, PSDEMUX_FRAME_AUDIO);
    EXPECT_EQ(c.deliveries[4].streamFlagsSeen, PSDEMUX_STREAM_VIDEO | PSDEMUX_STREAM_AUDIO);
}

// The three packets are 6, 7 and 8 bytes long in all, one to three short of the 9-byte fixed
// header. Each is stepped over by its own length, so the walk lands on the video packet.
TEST(PsDemuxPes, PacketsShorterThanTheirFixedHeaderAreSteppedOver)
{
    Collector c;
    DirectDemux d;
    const ByteVec piece{0x55, 0x66, 0x77};
    // Audio packets of 0, 1 and 2 bytes after their length field, then a whole video packet.
    ByteVec s = mapped({ByteVec{0x00, 0x00, 0x01, 0xC0, 0x00, 0x00}, ByteVec{0x00, 0x00, 0x01, 0xC0, 0x00, 0x01, 0x80},
                        ByteVec{0x00, 0x00, 0x01, 0xC0, 0x00, 0x02, 0x80, 0x80}, pesPacket(0xE0, piece, at(100))});
    EXPECT_EQ(d.process(s), 1u);
    ASSERT_EQ(c.deliveries.size(), 1u) << "the video packet after them is delivered";
    EXPECT_EQ(c.deliveries[0].frameType != PSDEMUX_FRAME_AUDIO, true);
    EXPECT_EQ(c.deliveries[0].pts, 100u);
    // Stepping over the short packets is not a sync loss.
    EXPECT_EQ(d.ctx->lostSync, 0u);

    // The fuzzer's minimised input: nothing is delivered and nothing read past the end.
    const char* hex = "00ffffffff16000001bc0006000000000000000001c000000700a7";
    ByteVec fuzzed;
    // Two hex digits make one byte; the loop condition looks at both digits before they are used.
    for (size_t i = 0; hex[i] != 0 && hex[i + 1] != 0; i += 2)
        fuzzed.push_back(static_cast<uint8_t>(std::stoul(std::string(hex + i, 2), nullptr, 16)));
    // A second collector and demultiplexer, so the packet delivered above does not count here.
    Collector quiet;
    DirectDemux direct;
    (void)direct.process(fuzzed);
    EXPECT_TRUE(quiet.deliveries.empty());
}

TEST(PsDemuxPes, H264FrameTypeFromTheFirstNalUnits)
{
    struct Case {
        const char* what;
        ByteVec payload;
        bool packFirst; // a pack header right before (held type 1), else the map (held 3)
        uint32_t type;
    };
    const Case cases[] = {
        {"sequence parameter set", concat({kSps, kIdr}), true, PSDEMUX_FRAME_I},
        {"P slice", kPSlice, false, PSDEMUX_FRAME_P},
        {"I slice", kISlice, true, PSDEMUX_FRAME_I},
        {"B slice", kBSlice, true, PSDEMUX_FRAME_B},
        {"IDR slice", kIdr, true, PSDEMUX_FRAME_I},
        // An access unit delimiter in front says nothing: the IDR slice behind it decides.
        {"delimiter after a pack", kAud, true, PSDEMUX_FRAME_I},
        {"delimiter after a map", kAud, false, PSDEMUX_FRAME_I},
        // Nothing but a delimiter: the held type goes out.
        {"bare delimiter after a pack", ByteVec(kAud.begin(), kAud.begin() + 6), true, PSDEMUX_FRAME_P},
        // x264's form: delimiter, then a P slice behind a 3-byte start code.
        {"delimiter and short start code", ByteVec{0x00, 0x00, 0x00, 0x01, 0x09, 0x30, 0x00, 0x00, 0x01, 0x41, 0x9A},
         false, PSDEMUX_FRAME_P},
        {"no start code", ByteVec{0x00, 0x00, 0x01, 0x41, 0xC0}, true, PSDEMUX_FRAME_P},
    };
    for (const Case& k : cases) {
        Collector c;
        DirectDemux d;
        // Ends with the map, so without the extra pack header the packet starts out as type I.
        ByteVec s = mapped({});
        if (k.packFirst) {
            s = concat({s, packHeader(950)});
        }
        s = concat({s, pesPacket(0xE0, k.payload, at(3000))});
        EXPECT_EQ(d.process(s), 1u) << k.what;
        ASSERT_EQ(c.deliveries.size(), 1u) << k.what;
        EXPECT_EQ(c.deliveries[0].frameType, k.type) << k.what;
        // The stamp 3000 differs from the initial lastPts of 0, whatever the payload is.
        EXPECT_EQ(c.deliveries[0].newFrame, 1u) << k.what;
    }
}

// A pack header stands between map and packet, so P is held in all cases. Where P is expected
// without a P picture in the payload, the held type has come through.
TEST(PsDemuxPes, OtherCodecsSetFrameTypeAndNewFrame)
{
    struct Case {
        const char* what;
        uint8_t streamType;
        ByteVec payload;
        PesOptions options;
        uint32_t type;
        // Without a time stamp parseElementary leaves newFrame at 0, so a 1 in those cases was set
        // while the payload was classified. The reverse shows in the SVAC case without leading
        // zeros, where a time stamp is present and the result is 0.
        uint32_t newFrame;
        size_t skipped; // payload bytes in front of what is handed over
    };
    PesOptions lowPriority = at(700);
    PesOptions highPriority = at(700);
    // 0x88 is the mandatory top bit plus bit 3, the PES priority flag.
    highPriority.flags6 = 0x88;
    const Case cases[] = {
        {"MPEG-4 I-VOP",
         0x10,
         {0x00, 0x00, 0x01, 0xB3, 0x00, 0x00, 0x01, 0xB6, 0x10, 0x00},
         noPts(),
         PSDEMUX_FRAME_I,
         1,
         0},
        {"MPEG-4 P-VOP", 0x10, {0x00, 0x00, 0x01, 0xB6, 0x50, 0x00}, noPts(), PSDEMUX_FRAME_P, 1, 0},
        {"MPEG-4 B-VOP", 0x10, {0x00, 0x00, 0x01, 0xB6, 0x90, 0x00}, noPts(), PSDEMUX_FRAME_B, 1, 0},
        {"MPEG-4 S-VOP keeps the type", 0x10, {0x00, 0x00, 0x01, 0xB6, 0xD0, 0x00}, noPts(), PSDEMUX_FRAME_P, 0, 0},
        {"own format, low priority", 0xB0, {1, 2, 3}, lowPriority, PSDEMUX_FRAME_B, 1, 0},
        {"own format, high priority", 0xB0, {1, 2, 3}, highPriority, PSDEMUX_FRAME_P, 1, 0},
        {"H.265 with a PTS", 0x24, {0x00, 0x00, 0x00, 0x01, 0x40, 0x01}, at(700), PSDEMUX_FRAME_P, 1, 0},
        {"H.265 without a PTS", 0x24, {0x00, 0x00, 0x00, 0x01, 0x40, 0x01}, noPts(), PSDEMUX_FRAME_P, 0, 0},
        {"SVAC sequence header",
         0x80,
         {0x00, 0x00, 0x00, 0x01, 0x1C, 0x00, 0x00, 0x00},
         noPts(),
         PSDEMUX_FRAME_I,
         1,
         0},
        {"SVAC starting late", 0x80, {0x00, 0x00, 0x00, 0x00, 0x01, 0x1C, 0x00, 0x00}, noPts(), PSDEMUX_FRAME_I, 1, 1},
        {"SVAC without leading zeros", 0x80, {0x01, 0x00, 0x00, 0x01, 0x1C, 0x00}, at(700), PSDEMUX_FRAME_P, 0, 0},
        {"MPEG-2 keeps the held type", 0x02, {0x00, 0x00, 0x01, 0x00, 0x00, 0x0F}, at(700), PSDEMUX_FRAME_P, 1, 0},
    };
    for (const Case& k : cases) {
        Collector c;
        DirectDemux d;
        ByteVec s = concat({packHeader(900), programStreamMap({{k.streamType, 0xE0, {}}}), packHeader(950),
                            pesPacket(0xE0, k.payload, k.options)});
        // Captured and dropped, because the cases do not compare messages.
        testing::internal::CaptureStdout();
        EXPECT_EQ(d.process(s), 1u) << k.what;
        testing::internal::GetCapturedStdout();
        ASSERT_EQ(c.deliveries.size(), 1u) << k.what;
        EXPECT_EQ(c.deliveries[0].frameType, k.type) << k.what;
        EXPECT_EQ(c.deliveries[0].newFrame, k.newFrame) << k.what;
        // The payload is compared from the skipped byte on; SVAC starting late loses its first
        // zero, the other cases arrive whole.
        EXPECT_EQ(c.deliveries[0].data, ByteVec(k.payload.begin() + k.skipped, k.payload.end())) << k.what;
    }
}

// A callback that sets dataLen to 0 stops the walk at that packet. The packet must come first in
// the next call and be announced as a frame start again, although its time stamp was already seen
// once.
TEST(PsDemuxPes, RefusedPacketIsOfferedFirstAgainAsTheSameFrameStart)
{
    Collector c;
    DirectDemux d;
    const ByteVec second = pesPacket(0xE0, kPSlice, at(200));
    ByteVec s = mapped({pesPacket(0xE0, kSps, at(100)), second, pesPacket(0xE0, kPSlice, at(300))});
    c.refuseNext = 0;
    // Refuse the second packet.
    struct Refuser {
        static int32_t cb(PSDEMUX_FRAME_INFO* f)
        {
            static int calls = 0;
            // Call 1 is the first packet, call 2 the refused one. Its repetition is call 3 and
            // goes through to the collector.
            if (++calls == 2) {
                f->dataLen = 0;
                return 0;
            }
            return Collector::callback(f);
        }
    };
    d.ctx->callback = &Refuser::cb;
    EXPECT_EQ(d.process(s), 1u);
    ASSERT_EQ(c.deliveries.size(), 1u);
    const size_t rest = d.input.unconsumed;
    // The refused packet and the one behind it are waiting; the third packet was not tried in this
    // call.
    ASSERT_EQ(rest, second.size() + pesPacket(0xE0, kPSlice, at(300)).size());
    // The caller's part of the contract: the next input begins with the unconsumed tail.
    ByteVec again(s.end() - static_cast<ptrdiff_t>(rest), s.end());
    EXPECT_EQ(d.process(again), 1u);
    ASSERT_EQ(c.deliveries.size(), 3u);
    EXPECT_EQ(c.deliveries[1].pts, 200u);
    // lastPts went back to 100 on the refusal. Had it stayed at 200, the repeated packet would
    // compare equal and give 0.
    EXPECT_EQ(c.deliveries[1].newFrame, 1u);
    EXPECT_EQ(c.deliveries[1].data, kPSlice);
}

// Covers the 12 private bytes at the start of a private payload: under 12 the packet is dropped,
// for type 3 they are removed, for type 7 they stay in front of the data.
TEST(PsDemuxPes, PrivatePacketsAndTheirPrivateHeader)
{
    struct Case {
        const char* what;
        ByteVec payload;
        bool delivered;
        size_t dataLen;
    };
    // Type 3 in bytes 0 and 1, length 0x0102 in bytes 4 and 5, value 0x1122 in bytes 7 and 8 and
    // 0x3344 in bytes 10 and 11. The bytes AA, BB, CC and DD belong to no checked field, so a
    // wrong offset would show up in the results.
    const ByteVec type3Header{0x00, 0x03, 0xAA, 0xBB, 0x01, 0x02, 0xCC, 0x11, 0x22, 0xDD, 0x33, 0x44};
    ByteVec type7Header = type3Header;
    type7Header[1] = 0x07;
    const Case cases[] = {
        {"shorter than the private fields", ByteVec(11, 0x00), false, 0},
        {"type 3 with nothing behind its header", type3Header, false, 0},
        {"type 3 with data", concat({type3Header, ByteVec{9, 8, 7, 6}}), true, 4},
        {"type 7 keeps its header", concat({type7Header, ByteVec{9, 8}}), true, 14},
    };
    for (const Case& k : cases) {
        Collector c;
        DirectDemux d;
        // The stream type 0xBD makes the entry a private one, and its stream id happens to be the
        // same number.
        ByteVec s = concat({packHeader(900), programStreamMap({{0x1B, 0xE0, {}}, {0xBD, 0xBD, {}}}),
                            pesPacket(0xBD, k.payload, at(50)), pesPacket(0xE0, kPSlice, at(60))});
        EXPECT_EQ(d.process(s), 1u) << k.what;
        // A video packet follows in every case, so one delivery means that the private packet was
        // dropped and the walk went on.
        ASSERT_EQ(c.deliveries.size(), k.delivered ? 2u : 1u) << k.what;
        EXPECT_EQ(c.deliveries.back().data, kPSlice) << k.what;
        if (k.delivered) {
            const Delivery& p = c.deliveries[0];
            EXPECT_EQ(p.frameType, PSDEMUX_FRAME_PRIVATE);
            // 16 payload bytes less the 12 removed leave 4 for type 3; type 7 keeps 12 + 2 = 14.
            EXPECT_EQ(p.data.size(), k.dataLen);
            EXPECT_EQ(p.privLen, 0x0102u);
            EXPECT_EQ(p.privValue, 0x11223344u);
        }
    }
}

// With skipP set, a packet passes only while the held type is above 2, and that type comes from
// whatever was read before it.
TEST(PsDemuxPes, SkipFlagDropsPacketsWhileTheHeldTypeIsNotAKeyFrame)
{
    Collector c;
    DirectDemux d;
    d.ctx->skipP = 1;
    // After the map (type 3) the SPS frame and the P slice that follows it are delivered;
    // the P slice leaves type 1 held, so the next packets are dropped, audio included,
    // until the next map.
    ByteVec s = mapped({pesPacket(0xE0, kSps, at(10)), pesPacket(0xE0, kPSlice, at(20)),
                        pesPacket(0xE0, kPSlice, at(30)), pesPacket(0xC0, {1, 2}, at(30)), packHeader(1000),
                        pesPacket(0xE0, kSps, at(40)), h264Map(), pesPacket(0xC0, {3, 4}, at(50))});
    EXPECT_EQ(d.process(s), 1u);
    // Three of six packets arrive. The pack header at 1000 sets the held type to P, so the
    // parameter set at 40 is dropped before its payload is looked at. The map behind it sets I,
    // and the audio packet at 50 passes.
    ASSERT_EQ(c.deliveries.size(), 3u);
    EXPECT_EQ(c.deliveries[0].pts, 10u);
    EXPECT_EQ(c.deliveries[1].pts, 20u);
    EXPECT_EQ(c.deliveries[2].pts, 50u);
    EXPECT_EQ(c.deliveries[2].frameType, PSDEMUX_FRAME_AUDIO);
}

// The limit is the maxFrame given at creation, here 100, and it applies to the payload without the
// PES header. 100 bytes pass and 101 fail.
TEST(PsDemuxPes, FrameOverTheLimitFails)
{
    for (const size_t size : {100u, 101u}) {
        Collector c;
        DirectDemux d(100);
        ByteVec s = mapped({pesPacket(0xE0, ByteVec(size, 0x01), at(10))});
        testing::internal::CaptureStdout();
        const uint32_t r = d.process(s);
        const std::string out = testing::internal::GetCapturedStdout();
        if (size == 100) {
            EXPECT_EQ(r, 1u);
            EXPECT_EQ(c.deliveries.size(), 1u);
        } else {
            EXPECT_EQ(r, VEZ_PSDEMUX_LIB_E_MEM_OVER);
            // data_len is 0 because the pack header clears it and no packet has been delivered
            // since.
            EXPECT_NE(out.find("<DEMUX_ERR>VEZ_PSDEMUX_LIB_E_MEM_OVER data_len 0 pes_payload_len 101 "
                               "max_frame_size 100 \n"),
                      std::string::npos);
            EXPECT_TRUE(c.deliveries.empty());
        }
    }
}

// Whatever breaks the header, the outcome is the same: the packet before it stays delivered, the
// call reports the loss, and the next pack header is the first unconsumed byte.
TEST(PsDemuxSync, BrokenHeadersResyncAtTheNextPack)
{
    struct Case {
        const char* what;
        ByteVec broken;
        const char* message; // nullptr: lost without a message
    };
    ByteVec noMarker = pesPacket(0xE0, kSps, at(10));
    // 0x40 clears the top bit that parseElementary requires in this byte.
    noMarker[6] = 0x40;
    ByteVec tooShort = pesPacket(0xE0, {}, noPts());
    // The packet has 3 bytes after its length field, but 7 header bytes would need 3 + 7 = 10.
    tooShort[8] = 7; // header data length beyond the packet
    ByteVec ptsWithoutRoom = pesPacket(0xE0, kSps, noPts());
    ptsWithoutRoom[7] = 0x80; // announces a PTS the 0-byte header cannot hold
    ByteVec mpeg1Pack = packHeader(5);
    // 0x21 has 00 in its top two bits where an MPEG-2 pack header has 01. The start code is still
    // a valid pack start code, so the search for the next pack must begin behind it.
    mpeg1Pack[4] = 0x21;
    const Case cases[] = {
        {"no start code", ByteVec{0x00, 0x00, 0x02, 0xE0, 0x00, 0x05, 0x80, 0x00, 0x00, 0x00, 0x00},
         "<DEMUX_ERR>PSDEMUX_parse_PES_StartCode_Error!!buf=0 0 2 e0\n"},
        {"header without its marker bit", noMarker, "<DEMUX_ERR>PSDEMUX_parse_elementary_PES error: buf[6]=40\n"},
        {"header longer than the packet", tooShort, nullptr},
        {"PTS without room", ptsWithoutRoom, nullptr},
        {"MPEG-1 pack header", concat({mpeg1Pack, ByteVec(8, 0xFF)}), nullptr},
    };
    for (const Case& k : cases) {
        Collector c;
        DirectDemux d;
        const ByteVec tail = concat({packHeader(2000), pesPacket(0xE0, kSps, at(99))});
        ByteVec s = concat({mapped({pesPacket(0xE0, kPSlice, at(20))}), k.broken, tail});
        testing::internal::CaptureStdout();
        EXPECT_EQ(d.process(s), VEZ_PSDEMUX_LIB_E_SYNC_LOST) << k.what;
        const std::string out = testing::internal::GetCapturedStdout();
        if (k.message != nullptr) {
            // Compared as a whole, so a second message would fail the case too.
            EXPECT_EQ(out, k.message) << k.what;
        } else {
            EXPECT_EQ(out, "") << k.what;
        }
        // The tail starts with its pack header, so this size means that reading resumes exactly
        // there.
        EXPECT_EQ(d.input.unconsumed, tail.size()) << k.what;
        EXPECT_EQ(c.deliveries.size(), 1u) << k.what;
        ByteVec rest = tail;
        // Works without another map: losing sync does not reset the map count or the stream ids.
        EXPECT_EQ(d.process(rest), 1u) << k.what;
        ASSERT_EQ(c.deliveries.size(), 2u) << k.what;
        EXPECT_EQ(c.deliveries[1].pts, 99u) << k.what;
    }
}

// Without a pack header in the rest of the block the loss outlasts the call: lostSync stays 1 and
// the next call has to search before it can read packets.
TEST(PsDemuxSync, LostSyncWithoutPackKeepsFourBytesAndWaits)
{
    Collector c;
    DirectDemux d;
    ByteVec s = concat({mapped({}), ByteVec{0x00, 0x00, 0x05, 0x00}, ByteVec(40, 0x33)});
    testing::internal::CaptureStdout();
    EXPECT_EQ(d.process(s), VEZ_PSDEMUX_LIB_E_SYNC_LOST);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(d.input.unconsumed, 4u);
    EXPECT_EQ(d.ctx->lostSync, 1u);
    // Garbage then a pack: found by the entry search, no map needed again.
    ByteVec next = concat({ByteVec(30, 0x33), packHeader(5), pesPacket(0xE0, kPSlice, at(7))});
    // The four kept bytes are not put in front here; the search steps over the 30 filler bytes and
    // finds the pack header.
    EXPECT_EQ(d.process(next), 1u);
    ASSERT_EQ(c.deliveries.size(), 1u);
    EXPECT_EQ(d.ctx->lostSync, 0u);
}

// If the end code were read like a PES packet, the 00 00 of the following pack header would be
// taken as its length. The walk would step 6 bytes instead of 4 and land inside that header.
TEST(PsDemuxSync, ProgramEndCodeIsABareStartCode)
{
    Collector c;
    DirectDemux d;
    ByteVec s = concat({mapped({pesPacket(0xE0, kSps, at(1))}), ByteVec{0x00, 0x00, 0x01, 0xB9}, packHeader(3),
                        pesPacket(0xE0, kPSlice, at(2))});
    EXPECT_EQ(d.process(s), 1u);
    EXPECT_EQ(c.deliveries.size(), 2u);
}

TEST(PsDemuxPack, PackHeaderFieldsAndTheFrameNumberInItsStuffing)
{
    Collector c;
    DirectDemux d;
    // Six bytes, the one stuffing length that is read for its content. Bytes 2 to 5 are
    // 0x00003039, which is 12345.
    const ByteVec stuffing{0xAB, 0xCD, 0x00, 0x00, 0x30, 0x39};
    ByteVec s = concat({mapped({}), packHeader(0x87654321u, stuffing, 1), pesPacket(0xE0, kPSlice, at(2))});
    EXPECT_EQ(d.process(s), 1u);
    ASSERT_EQ(c.deliveries.size(), 1u);
    EXPECT_EQ(c.deliveries[0].scr, 0x87654321u);
    // The low bit of the 33-bit clock base, passed as the last argument of packHeader. The scr
    // field holds the upper 32 bits.
    EXPECT_EQ(d.ctx->streamInfo.psFlag, 1u);
    EXPECT_EQ(d.ctx->streamInfo.video.frameNumber, 12345u);
    // program_mux_rate bytes 11-12 of the header, then stuffing bytes 0-1.
    EXPECT_EQ(d.ctx->streamInfo.video.day, 0x89C3ABCDu);
}

// Ids come from the stream type of an entry, not from its id or position: type 0x02 makes 0xE2 the
// video stream, 0x0F makes 0xC3 audio and 0xBD makes 0xBF private. Type 0x06 is none of them.
TEST(PsDemuxMap, StreamTypesChooseTheStreamIds)
{
    Collector c;
    DirectDemux d;
    ByteVec s = concat({packHeader(1),
                        programStreamMap({{0x06, 0xE5, {}}, {0x02, 0xE2, {}}, {0x0F, 0xC3, {}}, {0xBD, 0xBF, {}}}),
                        pesPacket(0xE2, {1}, at(5)), pesPacket(0xC3, {2}, at(6)), pesPacket(0xE5, {3}, at(7))});
    EXPECT_EQ(d.process(s), 1u);
    // The video, audio and private flags together.
    EXPECT_EQ(d.ctx->streamFlags, 7u);
    EXPECT_EQ(d.ctx->videoId, 0xE2);
    EXPECT_EQ(d.ctx->audioId, 0xC3);
    EXPECT_EQ(d.ctx->privateId, 0xBFu);
    EXPECT_EQ(d.ctx->streamInfo.video.streamType, 0x02u);
    EXPECT_EQ(d.ctx->streamInfo.audio.streamType, 0x0Fu);
    EXPECT_EQ(d.ctx->streamInfo.privateStreamType, 0xBDu);
    EXPECT_EQ(d.ctx->psmCount, 1u);
    EXPECT_EQ(c.deliveries.size(), 2u); // the unmapped stream 0xE5 is stepped over

    // A second map on the same context starts with empty stream flags, so only video remains. For
    // SVAC the id 0xFE is replaced by the default video id 0xE0.
    ByteVec svac = concat({packHeader(1), programStreamMap({{0x80, 0xFE, {}}})});
    EXPECT_EQ(d.process(svac), 1u);
    EXPECT_EQ(d.ctx->videoId, 0xE0);
    EXPECT_EQ(d.ctx->streamFlags, PSDEMUX_STREAM_VIDEO);
}

// Raises one length at a time in a map of 26 bytes. The descriptor area would need 12 + 40 = 52
// bytes, the entry 16 + 4 + 12 = 32.
TEST(PsDemuxMap, LengthsRunningPastTheMapMakeItBroken)
{
    struct Case {
        const char* what;
        size_t at; // offset in the map of the length to raise
        uint32_t value;
    };
    // Map: 6-byte head, 2 flag bytes, info length at 8, 4 bytes of descriptors, es map
    // length at 14, entry at 16 with its info length at 18 and 2 descriptor bytes, CRC.
    const Case cases[] = {
        {"descriptor area past the map", 8, 40},
        {"entry descriptors past the map", 18, 12},
    };
    for (const Case& k : cases) {
        Collector c;
        DirectDemux d;
        ByteVec map = programStreamMap({{0x1B, 0xE0, {0x99, 0x00}}}, {0x1C, 0x02, 0x00, 0x00});
        // Map lengths are 16-bit values with the high byte first.
        map[k.at] = static_cast<uint8_t>(k.value >> 8);
        map[k.at + 1] = static_cast<uint8_t>(k.value);
        ByteVec s = concat({packHeader(1), map, packHeader(2), h264Map(), pesPacket(0xE0, kSps, at(4))});
        testing::internal::CaptureStdout();
        EXPECT_EQ(d.process(s), VEZ_PSDEMUX_LIB_E_SYNC_LOST) << k.what;
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_NE(out.find("<DEMUX_ERR>PSDEMUX_parse_PSM: map lengths run past the map"), std::string::npos);
        // The broken map has not been counted, so the rest of the input needs the intact map
        // behind the second pack header before its packet can be delivered.
        EXPECT_EQ(d.ctx->psmCount, 0u) << k.what;
        ByteVec rest(s.end() - d.input.unconsumed, s.end());
        EXPECT_EQ(d.process(rest), 1u) << k.what;
        EXPECT_EQ(c.deliveries.size(), 1u) << k.what;
    }
}

// A basic descriptor in the program area sets basicAccepted. From then on each time stamp starts a
// frame, and the PES header also brings end marks and an extension byte.
TEST(PsDemuxMap, PrivateDescriptorsBringMarksAndDescriptorFields)
{
    Collector c;
    DirectDemux d;
    ByteVec basic(VEZDSC_BASIC_SIZE);
    const PSDEMUX_DESC_DATE date{2024, 2, 29, 23, 59, 58, 999};
    VZDSC_fill_basic_descriptor_dsp(basic.data(), &date, 5, VEZDSC_COMPANY_MARK, 0x42);
    PSDEMUX_VIDEO_DESC_INFO video{};
    video.year = 2024;
    video.month = 2;
    video.width = 1920;
    video.height = 1080;
    video.frameInterval = 3600;
    ByteVec videoDesc(VEZDSC_VIDEO_SIZE);
    VZDSC_fill_video_descriptor_dsp(videoDesc.data(), &video);

    // Mark bytes: bit 0 clear ends a unit, bits 0 and 2 clear end the frame; the byte at
    // offset 14 is the extension byte.
    auto marked = [](uint8_t mark, uint32_t pts) {
        PesOptions o = at(pts);
        // Behind the 5 time stamp bytes these three land at offsets 14, 15 and 16. 0x80 sets the
        // extension bit, and the mark is the last header byte.
        o.extraHeader = {0x80, 0xFF, mark};
        return o;
    };
    PesOptions unmarked = noPts();
    // This one byte is both the extension byte at offset 9 and the last header byte. Bit 7 is
    // clear and bits 0 and 2 are set, so it signals nothing.
    unmarked.extraHeader = {0x7F}; // extension bit clear, no marks
    ByteVec s = concat({packHeader(1), programStreamMap({{0x1B, 0xE0, videoDesc}}, basic),
                        pesPacket(0xE0, kPSlice, marked(0xFF, 10)), pesPacket(0xE0, kPSlice, marked(0xFE, 10)),
                        pesPacket(0xE0, kPSlice, marked(0xFA, 10)), pesPacket(0xE0, kPSlice, unmarked)});
    EXPECT_EQ(d.process(s), 1u);
    const PSDEMUX_STREAM_INFO& info = d.ctx->streamInfo;
    EXPECT_EQ(info.basicAccepted, 1u);
    EXPECT_EQ(info.date.year, 2024u);
    EXPECT_EQ(info.date.millisecond, 999u);
    EXPECT_EQ(info.video.width, 1920u);
    EXPECT_EQ(info.video.height, 1080u);
    ASSERT_EQ(c.deliveries.size(), 4u);
    // The first three packets share the stamp 10, which would give 1, 0, 0 without the
    // descriptors.
    const uint32_t newFrame[] = {1, 1, 1, 0}; // a PTS always starts a frame here
    // 0xFF has bit 0 set and ends nothing; 0xFE and 0xFA have it clear.
    const uint32_t unitEnd[] = {0, 1, 1, 0};
    // Bit 2 is clear in 0xFA but set in 0xFE, so only the third packet ends a frame.
    const uint32_t frameEnd[] = {0, 0, 1, 0};
    const uint32_t extFlag[] = {1, 1, 1, 0};
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(c.deliveries[i].newFrame, newFrame[i]) << i;
        EXPECT_EQ(c.deliveries[i].unitEnd, unitEnd[i]) << i;
        EXPECT_EQ(c.deliveries[i].frameEnd, frameEnd[i]) << i;
        EXPECT_EQ(c.deliveries[i].extFlag, extFlag[i]) << i;
        // With private descriptors the H.264 payload is not looked at: the map's type holds.
        EXPECT_EQ(c.deliveries[i].frameType, PSDEMUX_FRAME_I) << i;
    }
}

// Creation works in memory supplied by the caller, so the size query, the checks on that memory
// and the starting values are tested together.
TEST(PsDemuxLifecycle, CreateDefaultsResetAndBadArguments)
{
    PSDEMUX_CREATE_PARAM param{};
    EXPECT_EQ(PSDEMUX_GetMemSize_dsp(nullptr), VEZ_DEMUX_LIB_E_PARA_NULL);
    EXPECT_EQ(PSDEMUX_GetMemSize_dsp(&param), 1u);
    EXPECT_EQ(param.memSize, sizeof(PSDEMUX_CONTEXT));
    void* h = nullptr;
    EXPECT_EQ(PSDEMUX_Create_dsp(&param, &h), VEZ_DEMUX_LIB_E_PARA_NULL); // no buffer
    // Filled with a non-zero pattern, so that a field which creation failed to clear would show.
    ByteVec memory(param.memSize, 0xA5);
    param.buffer = memory.data();
    // One byte too few has to be refused; the size is restored before the next calls.
    param.memSize -= 1;
    EXPECT_EQ(PSDEMUX_Create_dsp(&param, &h), VEZ_PSDEMUX_LIB_E_MEM_OVER);
    param.memSize += 1;
    EXPECT_EQ(PSDEMUX_Create_dsp(nullptr, &h), VEZ_DEMUX_LIB_E_PARA_NULL);
    EXPECT_EQ(PSDEMUX_Create_dsp(&param, nullptr), VEZ_DEMUX_LIB_E_PARA_NULL);
    EXPECT_EQ(PSDEMUX_Create_dsp(&param, &h), 1u);
    auto* ctx = static_cast<PSDEMUX_CONTEXT*>(h);
    EXPECT_EQ(ctx->videoId, 0xE0);
    EXPECT_EQ(ctx->audioId, 0xC0);
    EXPECT_EQ(ctx->privateId, 0xBDu);
    EXPECT_EQ(ctx->frame.newFrame, 1u);
    EXPECT_EQ(ctx->frame.frameType, PSDEMUX_FRAME_B);
    EXPECT_EQ(ctx->frame.streamInfo, &ctx->streamInfo);
    // Reads the stream information as 32-bit words, with byte offsets divided by 4. This ties the
    // checks to the layout of the structure, so moving a field breaks them even when its value is
    // right.
    const auto* words = reinterpret_cast<const uint32_t*>(&ctx->streamInfo);
    EXPECT_EQ(words[0x2c / 4], 2000u);
    EXPECT_EQ(words[0x98 / 4], 2000u);
    EXPECT_EQ(words[0x58 / 4], 3600u);
    EXPECT_EQ(words[0x90 / 4], 16000u);
    EXPECT_EQ(words[0xa0 / 4], 1u);
    EXPECT_EQ(words[0xa4 / 4], 0u);

    PSDEMUX_INPUT input{};
    // The empty input record has a null data pointer, which is refused before the context is used.
    EXPECT_EQ(PSDEMUX_Process_dsp(&input, h), VEZ_DEMUX_LIB_E_PARA_NULL);
    EXPECT_EQ(PSDEMUX_Process_dsp(nullptr, h), VEZ_DEMUX_LIB_E_PARA_NULL);
    EXPECT_EQ(PSDEMUX_Reset_dsp(nullptr), VEZ_DEMUX_LIB_E_PARA_NULL);

    // Set away from their reset values first, so that the zeros below come from the reset.
    ctx->psmCount = 9;
    ctx->lastPts = 77;
    ctx->streamInfo.basicAccepted = 1;
    EXPECT_EQ(PSDEMUX_Reset_dsp(h), 1u);
    EXPECT_EQ(ctx->psmCount, 0u);
    EXPECT_EQ(ctx->lastPts, 0u);
    EXPECT_EQ(ctx->streamInfo.basicAccepted, 0u);
}

// In RTP mode the first 12 bytes are stepped over unread. When data is left waiting, a slot of the
// same size is counted in front of it.
TEST(PsDemuxRtpMode, SkipsTheRtpHeaderAndCountsItsSlotInFrontOfWhatWaits)
{
    Collector c;
    DirectDemux d(LIBDEMUX_MAX_FRAME, PSDEMUX_MODE_RTP);
    // Exactly the header and nothing behind it, which returns 0 instead of a status and leaves the
    // input record alone.
    ByteVec twelve(12, 0x80);
    EXPECT_EQ(d.process(twelve), 0u);
    EXPECT_EQ(d.input.unconsumed, 0xDEADBEEFu); // untouched
    // Ten bytes of it are sent: enough for its length to be read, but short of the whole packet,
    // so it has to wait.
    const ByteVec partial = pesPacket(0xE0, kPSlice, at(8));
    ByteVec s = concat(
        {ByteVec(12, 0x80), mapped({pesPacket(0xE0, kSps, at(7))}), ByteVec(partial.begin(), partial.begin() + 10)});
    const uint32_t length = static_cast<uint32_t>(s.size());
    EXPECT_EQ(d.process(s), 1u);
    EXPECT_EQ(c.deliveries.size(), 1u);
    EXPECT_EQ(d.input.unconsumed, 10u + 12u);
    // The length grows along with unconsumed, so the difference still points at the waiting
    // packet.
    EXPECT_EQ(d.input.length, length + 12u);
}

} // namespace
