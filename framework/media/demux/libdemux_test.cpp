/* The ring drivers and the RTP ring framing search of the demultiplexer library. */
#include <gtest/gtest.h>

#include <algorithm>

#include "demux_test_support.h"
#include "libdemux.h"

using namespace demuxtest;

namespace {

// Drives program stream and RTP data through a ring and checks how the demultiplexer consumes it.
// Small builders make packets and framed streams, TestRing lays them at chosen ring positions, and
// a driver or search call is then judged by its return value, the read index, the printed text or
// the frames collected. Several tests pass the same ring to one handle twice, because progress
// lives both in the ring's indexes and in the context behind the handle. The RTP-over-PS
// comparison first needs a plain run of the same stream, whose frames serve as the reference.
const ByteVec kSps{0x00, 0x00, 0x00, 0x01, 0x67, 0x42, 0x00, 0x1E};
const ByteVec kPSlice{0x00, 0x00, 0x00, 0x01, 0x41, 0xC0, 0x11, 0x22};

PesOptions at(uint32_t pts45k)
{
    PesOptions o;
    o.pts45k = pts45k;
    return o;
}

// Owns one program stream handle for the length of a scope, opened on channel 2. Tests declare
// their Collector before it, so the handle is destroyed while the collector still exists. If
// opening fails the handle stays null, which the destroy call accepts.
struct PsHandle {
    explicit PsHandle(PSDEMUX_FRAME_CALLBACK cb = &Collector::callback)
    {
        EXPECT_EQ(LibDemux_InitPsDemux(&handle, 2, cb), 1u);
    }
    ~PsHandle() { LibDemux_DestroyPsDemuxLib(handle); }
    // The handle is the context itself, so tests can preset or inspect the demultiplexer's state
    // without feeding data for it.
    PSDEMUX_CONTEXT* ctx() const { return static_cast<PSDEMUX_CONTEXT*>(handle); }
    void* handle = nullptr;
};

/* A ring whose storage has the spare bytes behind it, filled with given bytes at given
 * ring positions. */
struct TestRing {
    // The 0x5A fill marks bytes nobody has written, so a test can tell when a driver has copied
    // ring data into the spare. The ring points into storage, which must therefore not be resized
    // afterwards.
    explicit TestRing(uint32_t len) : storage(len + LIBDEMUX_RING_SPARE, 0x5A)
    {
        ring.ringLen = len;
        ring.buf = storage.data();
    }
    // Positions wrap at ringLen, so bytes put across the end continue at 0 and the spare area
    // stays untouched. The indexes do not move; a test sets them itself.
    void put(uint32_t pos, const ByteVec& bytes)
    {
        for (size_t i = 0; i < bytes.size(); ++i) {
            storage[(pos + i) % ring.ringLen] = bytes[i];
        }
    }
    ByteVec storage;
    LIBDEMUX_RING ring{};
};

/* Video packets of 4,000 payload bytes ending in their PTS's low byte, at least total
 * bytes in all. */
ByteVec videoPackets(size_t total, uint32_t firstPts)
{
    ByteVec v;
    uint32_t pts = firstPts;
    // Whole packets are added until the total is reached, so the result can overshoot it by part
    // of a packet. The callers' write index cuts that excess off, which leaves the last packet
    // incomplete.
    while (v.size() < total) {
        const size_t payload = 4000;
        // The slice prefix takes 8 of the 4,000 bytes and the filler the other 3,992. A PTS of 260
        // gives a filler of 4, so a frame joined from the wrong packets shows in its last byte.
        v = concat({v, pesPacket(0xE0, concat({kPSlice, ByteVec(payload - kPSlice.size(), static_cast<uint8_t>(pts))}),
                                 at(pts))});
        pts += 10;
    }
    return v;
}

TEST(PsRingDriver, TailIsPassedAloneUntilTheDemultiplexerStalls)
{
    Collector c;
    PsHandle ps;
    // Presetting the count lets video packets be accepted although this stream carries no map.
    ps.ctx()->psmCount = 1; // a map was seen before
    TestRing r(200000);
    // 70,000 bytes of packets up to the ring's end, continuing at its start.
    const ByteVec stream = videoPackets(120000, 100);
    r.put(130000, stream);
    r.ring.readIdx = 130000;
    r.ring.writeIdx = 50000;

    // With the write index at 50,000, 120,000 bytes wait: 70,000 up to the end and 50,000 at the
    // start. The refusal leaves the whole tail unconsumed, and that record is what tells the next
    // call to append the head.
    c.refuseNext = 1; // the first packet is refused: no progress on the tail
    EXPECT_EQ(LibDemux_PsProcess(ps.handle, &r.ring), 1);
    EXPECT_EQ(ps.ctx()->input.length, 70000u);
    EXPECT_EQ(ps.ctx()->input.unconsumed, 70000u);
    EXPECT_EQ(r.ring.readIdx, 130000u);

    EXPECT_EQ(LibDemux_PsProcess(ps.handle, &r.ring), 1);
    EXPECT_EQ(ps.ctx()->input.length, 120000u);
    // The head must have been copied right behind the ring's end, because the demultiplexer reads
    // one contiguous block.
    EXPECT_TRUE(std::equal(r.storage.begin(), r.storage.begin() + 50000, r.storage.begin() + 200000));
    ASSERT_FALSE(c.deliveries.empty());
    // The packet across the ring's end came through whole.
    size_t delivered = 0;
    for (const Delivery& d : c.deliveries) {
        delivered += d.data.size();
        EXPECT_EQ(d.data.size(), 4000u);
        EXPECT_EQ(d.data[4000 - 1], static_cast<uint8_t>(d.pts));
    }
    // The tail alone holds at most 17 whole payloads, or 68,000 bytes, so a larger sum shows that
    // data behind the wrap was delivered too.
    EXPECT_GT(delivered, 70000u);
}

TEST(PsRingDriver, HeadIsAppendedAtOnceBehindAShortTailAndCappedAtTheSpare)
{
    Collector c;
    PsHandle ps;
    ps.ctx()->psmCount = 1;
    TestRing r(200000);
    // The tail is 10,000 bytes and the head 90,000. Unlike the 70,000-byte tail of the test above,
    // this one is joined on the first call, without a stall before it.
    r.put(190000, videoPackets(100000, 100));
    r.ring.readIdx = 190000;
    r.ring.writeIdx = 90000;
    EXPECT_EQ(LibDemux_PsProcess(ps.handle, &r.ring), 1);
    EXPECT_EQ(ps.ctx()->input.length, 10000u + LIBDEMUX_RING_SPARE);
    // Equal indexes are a full ring whose data wraps.
    PsHandle full;
    full.ctx()->psmCount = 1;
    // All 200,000 bytes count as waiting here, 50,000 of them in the tail. The bytes from 150,000
    // on are still fill, so this case checks the size of the block and not any frames. The fresh
    // handle keeps the first call's leftovers out of it.
    r.ring.readIdx = 150000;
    r.ring.writeIdx = 150000;
    EXPECT_EQ(LibDemux_PsProcess(full.handle, &r.ring), 1);
    EXPECT_EQ(full.ctx()->input.length, 50000u + LIBDEMUX_RING_SPARE);
}

TEST(PsRingDriver, SyncLossAndFailuresMoveTheReadIndex)
{
    Collector c;
    PsHandle ps;
    TestRing r(4096);
    // A map precedes the first video packet, so this stream needs no preset count. The garbage
    // then stands where the next start code is due.
    const ByteVec head = concat({packHeader(1), programStreamMap({{0x1B, 0xE0, {}}}), pesPacket(0xE0, kSps, at(5))});
    const ByteVec garbage(40, 0x33);
    const ByteVec tail = concat({packHeader(2), pesPacket(0xE0, kPSlice, at(6))});
    const ByteVec s = concat({head, garbage, tail, ByteVec(300, 0x00)});
    r.put(0, s);
    r.ring.writeIdx = static_cast<uint32_t>(s.size());
    testing::internal::CaptureStdout();
    EXPECT_EQ(LibDemux_PsProcess(ps.handle, &r.ring), 1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "<DEMUX_ERR>PSDEMUX_parse_PES_StartCode_Error!!buf=33 33 33 33\n<DEMUX_ERR>@@@Ps demux sync lost! \n");
    // The read index lands on the second pack header: the good head is consumed, the 40 garbage
    // bytes are skipped, and the call still returns 1.
    EXPECT_EQ(r.ring.readIdx, head.size() + garbage.size());

    // A payload over the frame limit resets the demultiplexer and skips 4 bytes.
    ps.ctx()->maxFrame = 4;
    testing::internal::CaptureStdout();
    EXPECT_EQ(LibDemux_PsProcess(ps.handle, &r.ring), 1);
    testing::internal::GetCapturedStdout();
    // Without this step the next call would begin on the same bytes and fail in the same way.
    EXPECT_EQ(r.ring.readIdx, head.size() + garbage.size() + 4);
    EXPECT_EQ(ps.ctx()->psmCount, 0u);
}

TEST(PsRingDriver, BadArgumentsAndRings)
{
    PsHandle ps;
    TestRing r(1000);
    EXPECT_EQ(LibDemux_PsProcess(nullptr, &r.ring), static_cast<int32_t>(VEZ_DEMUX_LIB_E_PARA_NULL));
    EXPECT_EQ(LibDemux_PsProcess(ps.handle, nullptr), static_cast<int32_t>(VEZ_DEMUX_LIB_E_PARA_NULL));
    struct Case {
        uint32_t ringLen, readIdx, writeIdx;
        bool nullBuf;
    };
    // One fault per row: no length, a read index equal to the length, a write index beyond it, and
    // no buffer. A write index equal to the length is missing here because it is legal, as a later
    // test shows.
    const Case cases[] = {{0, 0, 0, false}, {1000, 1000, 10, false}, {1000, 10, 1001, false}, {1000, 0, 10, true}};
    for (const Case& k : cases) {
        LIBDEMUX_RING ring = r.ring;
        ring.ringLen = k.ringLen;
        ring.readIdx = k.readIdx;
        ring.writeIdx = k.writeIdx;
        if (k.nullBuf) {
            ring.buf = nullptr;
        }
        testing::internal::CaptureStdout();
        // A bad ring gives -1, while a null argument gives the library's error code cast to a
        // signed value, so callers can tell the two apart.
        EXPECT_EQ(LibDemux_PsProcess(ps.handle, &ring), -1);
        EXPECT_EQ(LibDemux_RtpOverPsProcess(ps.handle, &ring), -1);
        EXPECT_EQ(RTPUnPack_search_StartCode(&ring), -1);
        EXPECT_NE(testing::internal::GetCapturedStdout().find("<DEMUX_ERR>"), std::string::npos);
    }
    EXPECT_EQ(LibDemux_InitPsDemux(nullptr, 0, &Collector::callback), VEZ_DEMUX_LIB_E_PARA_NULL);
    EXPECT_EQ(LibDemux_InitRtpOverPsDemux(nullptr, 0, &Collector::callback), VEZ_DEMUX_LIB_E_PARA_NULL);
    EXPECT_EQ(LibDemux_ResetPsDemux(nullptr), VEZ_DEMUX_LIB_E_PARA_NULL);
    EXPECT_EQ(LibDemux_ResetRtpOverPsDemux(nullptr), VEZ_DEMUX_LIB_E_PARA_NULL);
    EXPECT_EQ(LibDemux_DestroyPsDemuxLib(nullptr), 1u);
    testing::internal::CaptureStdout();
    LibDemux_PsSetSkipP(nullptr, 1);
    // The setter's null case is checked by its text, while the calls above report null through
    // their return value.
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "[LibDemux_PsSetSkipP]handle NULL error\n");
    LibDemux_PsSetSkipP(ps.handle, 1);
    EXPECT_EQ(ps.ctx()->skipP, 1u);
}

TEST(PsRingDriver, ResetForgetsTheMapAndTheLastInput)
{
    Collector c;
    PsHandle ps;
    PSDEMUX_CONTEXT* ctx = ps.ctx();
    EXPECT_EQ(ctx->maxFrame, LIBDEMUX_MAX_FRAME);
    EXPECT_EQ(ctx->mode, PSDEMUX_MODE_PS);
    EXPECT_EQ(ctx->frame.channel, 2u);
    // The values are planted by hand, so the test depends on the reset alone and not on what
    // parsing would leave behind.
    ctx->psmCount = 3;
    ctx->input.length = 500;
    ctx->input.unconsumed = 500;
    EXPECT_EQ(LibDemux_ResetPsDemux(ps.handle), 1u);
    EXPECT_EQ(ctx->psmCount, 0u);
    EXPECT_EQ(ctx->input.length, 0u);
    EXPECT_EQ(ctx->input.unconsumed, 0u);
}

/* ---- RTP ring framing search ---- */

ByteVec longHeader(uint32_t len)
{
    // The length is big-endian and leaves out the 8 header bytes: 300 becomes 01 2C. The last four
    // bytes have the form of a short header, so a rejected long header can match again 4 bytes
    // further on.
    return {0x88, 0x77, 0x66, 0x55, 0x03, 0x00, static_cast<uint8_t>(len >> 8), static_cast<uint8_t>(len)};
}
ByteVec shortHeader(uint32_t len)
{
    return {0x03, 0x00, static_cast<uint8_t>(len >> 8), static_cast<uint8_t>(len)};
}
ByteVec packetBody(uint32_t len)
{
    // The value 0x11 occurs in neither header form, so a body cannot be mistaken for a header.
    return ByteVec(len, 0x11);
}

TEST(RtpRingSearch, FindsFramedPacketsAndChecksWhatFollows)
{
    struct Case {
        const char* what;
        ByteVec bytes;  // from readIdx on
        uint32_t start; // readIdx
        int32_t len;
        // Index expected after the call: just past the header of the packet found, or 8 bytes
        // before the write index when there is none, so that a long header cut off there can still
        // be found later.
        uint32_t readIdx;
        const char* message;
    };
    // The returned length may exceed what waits, as in the second row, so the caller has to wait
    // for the rest. In the third row the body ends at 405 and the zero there is skipped to reach
    // the header at 406. In the fourth it ends at 404, a multiple of 4, so the first packet is
    // rejected and the search finds the 20-byte one at 405.
    const Case cases[] = {
        {"long form followed by a short form",
         concat({longHeader(300), packetBody(300), shortHeader(20), packetBody(20)}), 100, 300, 108, ""},
        {"long form longer than what waits", concat({longHeader(1000), packetBody(300)}), 100, 1000, 108, ""},
        {"one zero of padding at an odd position",
         concat({shortHeader(301), packetBody(301), ByteVec{0x00}, shortHeader(20), packetBody(20)}), 100, 301, 104,
         ""},
        {"a zero on a 4-byte boundary is no padding",
         concat({shortHeader(300), packetBody(300), ByteVec{0x00}, shortHeader(20), packetBody(20)}), 100, 20, 409,
         "<DEMUX_ERR>rtp demux sync lost!0 3 0 0\n"},
        {"long form without 03 00", concat({ByteVec{0x88, 0x77, 0x66, 0x55, 0x03, 0x01, 0, 0}, packetBody(300)}), 100,
         -1, 100 + 308 - 8, "<DEMUX_ERR>search rtp packet failed 3 1"},
        {"long form followed by garbage",
         concat({longHeader(300), packetBody(300), ByteVec{0x12, 0x34, 0x56, 0x78}, packetBody(40)}), 100, -1,
         100 + 352 - 8,
         "<DEMUX_ERR>search 88 77 66 55 03 00,rtp demux sync lost!12 34 56 78\n"
         "<DEMUX_ERR>rtp demux sync lost!12 34 56 78\n"}, // its 03 00 read as a short header
        {"header split by the ring's end", concat({longHeader(300), packetBody(300), shortHeader(0)}), 4093, 300, 5,
         ""},
    };
    for (const Case& k : cases) {
        TestRing r(4096);
        r.put(k.start, k.bytes);
        r.ring.readIdx = k.start;
        // The modulo matters for the last row: 312 bytes from 4093 on end at index 309, and its
        // 8-byte header ends at 5.
        r.ring.writeIdx = static_cast<uint32_t>((k.start + k.bytes.size()) % 4096);
        testing::internal::CaptureStdout();
        EXPECT_EQ(RTPUnPack_search_StartCode(&r.ring), k.len) << k.what;
        EXPECT_EQ(testing::internal::GetCapturedStdout(), k.message) << k.what;
        EXPECT_EQ(r.ring.readIdx, k.readIdx) << k.what;
    }
}

TEST(RtpRingSearch, NeedsEnoughWaitingBytesAndReadsEqualIndexesByMode)
{
    TestRing r(4096);
    r.put(10, concat({shortHeader(251), packetBody(251), shortHeader(0)}));
    r.ring.readIdx = 10;
    // With 255 bytes waiting the search gives up and leaves the index alone; one more byte is
    // enough, although only the first byte of the following header has then arrived.
    r.ring.writeIdx = 10 + 255;
    EXPECT_EQ(RTPUnPack_search_StartCode(&r.ring), -1);
    EXPECT_EQ(r.ring.readIdx, 10u);
    r.ring.writeIdx = 10 + 256;
    EXPECT_EQ(RTPUnPack_search_StartCode(&r.ring), 251);
    EXPECT_EQ(r.ring.readIdx, 14u);

    r.ring.readIdx = 10;
    r.ring.writeIdx = 10;
    // Equal indexes are ambiguous, and the two searches settle it differently: the RTP one sees no
    // data, the RTP-over-PS one sees 4,096 bytes.
    EXPECT_EQ(RTPUnPack_search_StartCode(&r.ring), -1); // empty
    EXPECT_EQ(r.ring.readIdx, 10u);
    EXPECT_EQ(RtpOverPsUnPack_search_StartCode(&r.ring), 251); // full
}

// A writer may leave its index at the ring's length: once the reader has wrapped to 0 behind
// it the ring is empty, not full of old bytes to be read again (found by fuzzing).
TEST(RtpRingSearch, AWriteIndexAtTheRingsLengthIsItsStart)
{
    TestRing r(4096);
    r.put(0, concat({shortHeader(251), packetBody(251), shortHeader(0)}));
    r.ring.readIdx = 0;
    r.ring.writeIdx = 4096;
    EXPECT_EQ(RTPUnPack_search_StartCode(&r.ring), -1) << "empty";
    EXPECT_EQ(r.ring.readIdx, 0u);
    EXPECT_EQ(RtpOverPsUnPack_search_StartCode(&r.ring), 251) << "full, by its mode";
    // Here the write index must not be taken as 0 in a way that loses data: the tail from 3,000 to
    // the end still counts as waiting.
    r.ring.readIdx = 3000;
    r.ring.writeIdx = 4096;
    r.put(3000, concat({shortHeader(251), packetBody(251), shortHeader(0)}));
    EXPECT_EQ(RTPUnPack_search_StartCode(&r.ring), 251) << "1,096 bytes wait up to the end";
    EXPECT_EQ(r.ring.readIdx, 3004u);
}

/* ---- RTP-over-PS ---- */

/* Cuts a program stream into RTP packets of random sizes, framed in the ring format with
 * zero padding to 4-byte boundaries; a last packet carries a padding stream packet so that
 * enough bytes wait behind the real ones. */
ByteVec frameAsRtp(const ByteVec& ps, uint32_t seed)
{
    std::mt19937 rng(seed);
    // The lower bound of 1 guarantees that the cutting loop advances; cuts fall anywhere, also
    // inside start codes and headers.
    std::uniform_int_distribution<size_t> size(1, 1400);
    ByteVec out;
    uint16_t seq = 0;
    auto addPacket = [&](const uint8_t* payload, size_t len) {
        // A 12-byte RTP header: version 2, payload type 96, big-endian sequence number, zero
        // timestamp and a fixed source identifier.
        ByteVec rtp{0x80, 0x60, static_cast<uint8_t>(seq >> 8), static_cast<uint8_t>(seq), 0, 0, 0, 0, 1, 2, 3, 4};
        ++seq;
        rtp.insert(rtp.end(), payload, payload + len);
        out = concat({out,
                      (seq % 2) != 0 ? longHeader(static_cast<uint32_t>(rtp.size()))
                                     : shortHeader(static_cast<uint32_t>(rtp.size())),
                      rtp});
        // Each packet starts on a multiple of 4. A 301-byte payload makes 8 + 12 + 301 = 321 bytes
        // in the long form, so three zeros follow.
        while (out.size() % 4 != 0) {
            out.push_back(0x00);
        }
    };
    for (size_t pos = 0; pos < ps.size();) {
        const size_t len = std::min(size(rng), ps.size() - pos);
        addPacket(ps.data() + pos, len);
        pos += len;
    }
    // The length field 01 2C is 300, matching the 300 filler bytes appended after these six.
    ByteVec padding{0x00, 0x00, 0x01, 0xBE, 0x01, 0x2C};
    padding.resize(6 + 300, 0xFF);
    addPacket(padding.data(), padding.size());
    return out;
}

TEST(RtpOverPsDriver, JoinsProgramStreamPacketsAcrossRtpPackets)
{
    const ByteVec ps = readFile(fixturePath("ps_mpeg4.ps"));
    ASSERT_FALSE(ps.empty());
    Collector reference;
    {
        // The plain handle lives only in this block, so it is gone before the RTP-over-PS handles
        // are opened.
        PsHandle plain;
        feedInChunks(ps, 1, 100000, [&](LIBDEMUX_RING* ring) { return LibDemux_PsProcess(plain.handle, ring); });
    }
    const auto expected = reference.frames(false);
    reference.deliveries.clear();
    ASSERT_EQ(expected.size(), 25u);

    // Each seed cuts the stream at other places, yet the frames must come out the same.
    for (uint32_t seed : {1u, 2u, 3u}) {
        Collector c;
        void* handle = nullptr;
        ASSERT_EQ(LibDemux_InitRtpOverPsDemux(&handle, 4, &Collector::callback), 1u);
        ASSERT_EQ(LibDemux_ResetRtpOverPsDemux(handle), 1u);
        const ByteVec framed = frameAsRtp(ps, seed);
        const auto results = feedInChunks(
            framed, seed, 100000, [&](LIBDEMUX_RING* ring) { return LibDemux_RtpOverPsProcess(handle, ring); }, 5000);
        for (int32_t r : results) {
            // 0 means that the driver waits for more bytes and 1 that it went on; an error code on
            // any chunk fails the test.
            EXPECT_TRUE(r == 0 || r == 1) << r;
        }
        const auto frames = c.frames(false);
        // Stops here on a mismatch, since the loop below indexes both lists by the same number.
        ASSERT_EQ(frames.size(), expected.size()) << "seed " << seed;
        for (size_t i = 0; i < frames.size(); ++i) {
            EXPECT_EQ(frames[i].pts, expected[i].pts);
            EXPECT_EQ(frames[i].frameType, expected[i].frameType);
            EXPECT_EQ(frames[i].data, expected[i].data);
        }
        LibDemux_DestroyRtpOverPsDemuxLib(handle);
    }
}

TEST(RtpOverPsDriver, WaitsForAWholePacketAndKeepsItsLength)
{
    Collector c;
    void* handle = nullptr;
    ASSERT_EQ(LibDemux_InitRtpOverPsDemux(&handle, 4, &Collector::callback), 1u);
    ASSERT_EQ(LibDemux_ResetRtpOverPsDemux(handle), 1u);
    const ByteVec psData = concat({packHeader(1), programStreamMap({{0x1B, 0xE0, {}}}),
                                   pesPacket(0xE0, concat({kSps, ByteVec(400, 0x22)}), at(5))});
    // A first byte of 0x80 means version 2 with no extension or contributing sources, so the
    // program stream begins right after these 12 bytes.
    ByteVec rtp = concat({ByteVec(12, 0x80), psData});
    const ByteVec framed = concat({longHeader(static_cast<uint32_t>(rtp.size())), rtp});
    TestRing r(8192);
    r.put(0, framed);
    r.ring.writeIdx = 300; // the header and part of the packet
    EXPECT_EQ(LibDemux_RtpOverPsProcess(handle, &r.ring), 0);
    // The header is consumed although the packet is incomplete, so the handle has to remember the
    // length until the next call.
    EXPECT_EQ(r.ring.readIdx, 8u);
    r.ring.writeIdx = static_cast<uint32_t>(framed.size());
    EXPECT_EQ(LibDemux_RtpOverPsProcess(handle, &r.ring), 1);
    EXPECT_EQ(r.ring.readIdx, framed.size());
    ASSERT_EQ(c.deliveries.size(), 1u);
    // 8 + 400 bytes arrive as one delivery, without the two RTP and PES headers.
    EXPECT_EQ(c.deliveries[0].data.size(), kSps.size() + 400);
    LibDemux_DestroyRtpOverPsDemuxLib(handle);
}

TEST(RtpDriver, RefusesNullArguments)
{
    void* handle = nullptr;
    auto cb = [](void*, void*) -> int32_t { return 0; };
    EXPECT_EQ(LibDemux_InitRtpDemux(nullptr, 0, cb), VEZ_DEMUX_LIB_E_PARA_NULL);
    EXPECT_EQ(LibDemux_InitRtpDemux(&handle, 0, nullptr), VEZ_DEMUX_LIB_E_PARA_NULL);
    // Neither refused call may leave something in the handle that a caller would later try to
    // destroy.
    EXPECT_EQ(handle, nullptr);
    TestRing r(1024);
    EXPECT_EQ(LibDemux_RtpProcess(nullptr, &r.ring), static_cast<int32_t>(VEZ_DEMUX_LIB_E_PARA_NULL));
    EXPECT_EQ(LibDemux_ResetRtpUnpack(nullptr, nullptr, 2, 96, 8, 0), VEZ_DEMUX_LIB_E_PARA_NULL);
    EXPECT_EQ(LibDemux_ResetRtpTime(nullptr), VEZ_DEMUX_LIB_E_PARA_NULL);
}

} // namespace
