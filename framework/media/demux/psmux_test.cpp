/* The program-stream muxer: its headers, its bounds, and streams it writes read back by
 * the demultiplexer (and by ffprobe where it is installed). */
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "demux_test_support.h"
#include "psmux.h"

using namespace demuxtest;

namespace {

/* One packet of a program stream as written. */
struct Packet {
    uint8_t id;
    // The whole packet, start code included, so offsets in the tests match those in the header
    // writers.
    ByteVec bytes;
};

// Cuts a stream at the packet lengths it states itself and expects a start code at each cut. A
// wrong length in any header therefore shows up at the next packet, or as bytes missing or left
// over at the end.
std::vector<Packet> splitPackets(const ByteVec& s)
{
    std::vector<Packet> out;
    size_t pos = 0;
    while (pos + 6 <= s.size()) {
        EXPECT_TRUE(s[pos] == 0 && s[pos + 1] == 0 && s[pos + 2] == 1) << "at " << pos;
        const uint8_t id = s[pos + 3];
        // A pack header has no length field; its size is 14 plus the stuffing count in the low
        // three bits of byte 13, so 20 with the muxer's 6 stuffing bytes. Other packets state the
        // length that follows their first 6 bytes.
        const size_t len = id == 0xBA ? 14 + (s[pos + 13] & 7) : 6 + ((size_t{s[pos + 4]} << 8) | s[pos + 5]);
        EXPECT_LE(pos + len, s.size());
        // EXPECT_LE does not stop the function, so the end is clamped to keep the copy inside the
        // stream when a length is too large.
        out.push_back({id, ByteVec(s.begin() + pos, s.begin() + std::min(pos + len, s.size()))});
        pos += len;
    }
    EXPECT_EQ(pos, s.size());
    return out;
}

// Undoes writePts: gathers the 33 bits from between the markers and halves them back to 45 kHz.
// The flag in byte 7 is not looked at, so call it only for a packet that has a PTS.
uint32_t pts45kOf(const ByteVec& pes)
{
    const uint64_t v = (uint64_t{(pes[9] >> 1) & 7u} << 30) | (uint64_t{pes[10]} << 22) |
                       (static_cast<uint64_t>(pes[11] >> 1) << 15) | (uint64_t{pes[12]} << 7) | (pes[13] >> 1);
    return static_cast<uint32_t>(v >> 1);
}

// Everything not set here stays zero, so a test gets no descriptors and no private marks unless it
// asks for them. The rate of 500000 appears as 10001 in the headers.
PSMUX_STREAM_PARAM streamParam(uint32_t flags, uint32_t maxPacket)
{
    PSMUX_STREAM_PARAM p{};
    p.streamFlags = flags;
    p.muxRate = 500000;
    p.maxPacket = maxPacket;
    p.videoStreamType = 0x1B;
    p.audioStreamType = 0x04;
    p.privateStreamType = 0xBD;
    return p;
}

// Holds one muxer together with the memory it was created in, and collects what it writes. The
// creation result is stored rather than checked, so that tests can also build muxers that must be
// refused.
class Muxer {
public:
    explicit Muxer(const PSMUX_STREAM_PARAM& stream, uint32_t flagA = 0, uint32_t flagB = 0)
    {
        uint32_t size = 0;
        EXPECT_EQ(PSMUX_GetMemSize_dsp(&size), 1u);
        EXPECT_EQ(size, PSMUX_HANDLE_SIZE);
        memory_.resize(size);
        PSMUX_CREATE_PARAM create{size, memory_.data(), stream};
        created = PSMUX_Create_dsp(&create, &handle, flagA, flagB);
        // Taken from the create parameters after the call, since the muxer writes the packet size
        // it really uses back into them.
        param = create.stream;
    }
    PSMUX_HANDLE* h() const { return static_cast<PSMUX_HANDLE*>(handle); }

    /* Writes one frame; appends it to the stream on success. */
    uint32_t write(PSMUX_FRAME_PARAM f, ByteVec data)
    {
        // Ample room for headers around small and large frames alike; the tests of the output
        // bound call PSMUX_Process_dsp directly instead.
        ByteVec out(data.size() * 2 + 1024);
        f.data = data.data();
        f.dataLen = static_cast<uint32_t>(data.size());
        f.out = out.data();
        f.outSize = static_cast<uint32_t>(out.size());
        const uint32_t r = PSMUX_Process_dsp(handle, &f);
        lastData = data;
        if (r == 1) {
            // Only a successful call changes last and stream, so a refused frame leaves no trace
            // in the collected output.
            last = ByteVec(out.begin(), out.begin() + f.outLen);
            stream.insert(stream.end(), last.begin(), last.end());
        }
        return r;
    }

    // Return value of PSMUX_Create_dsp; 1 means success.
    uint32_t created = 0;
    void* handle = nullptr;
    PSMUX_STREAM_PARAM param{};
    ByteVec stream, last, lastData;

private:
    ByteVec memory_;
};

// Describes a complete frame that starts a new unit, with SCR equal to PTS. Frame numbers assume
// 25 frames a second: 1800 ticks of 45 kHz are 40 ms, so a PTS of 3600 is frame 2.
PSMUX_FRAME_PARAM frameParam(uint32_t type, uint32_t pts45k, bool withMap = false)
{
    PSMUX_FRAME_PARAM f{};
    f.frameType = type;
    f.newFrame = 1;
    f.unitStart = 1;
    f.withMap = withMap ? 1 : 0;
    f.scr = pts45k;
    f.pts = pts45k;
    f.frameNumber = pts45k / 1800;
    return f;
}

// The packet size is capped at 65496 and rounded down to a multiple of 4, and packetLimit is 12
// less. 70000 thus gives 65484, and a size 3 above the minimum gives the same limit as the minimum
// itself.
TEST(PsMuxStream, MaxPacketIsClampedAndTooSmallIsRefused)
{
    Muxer big(streamParam(PSMUX_STREAM_VIDEO, 70000));
    EXPECT_EQ(big.created, 1u);
    EXPECT_EQ(big.param.maxPacket, 65496u);
    EXPECT_EQ(big.h()->packetLimit, 65484u);
    Muxer smallest(streamParam(PSMUX_STREAM_VIDEO, PSMUX_MIN_PACKET + 3));
    EXPECT_EQ(smallest.created, 1u);
    EXPECT_EQ(smallest.h()->packetLimit, PSMUX_MIN_PACKET - 12);
    // Capturing starts after the two accepted sizes, so the text examined belongs to the refused
    // one.
    testing::internal::CaptureStdout();
    Muxer tooSmall(streamParam(PSMUX_STREAM_VIDEO, PSMUX_MIN_PACKET - 1));
    EXPECT_EQ(tooSmall.created, VEZ_DEMUX_LIB_E_PARA_BAD);
    EXPECT_NE(testing::internal::GetCapturedStdout().find("<DEMUX_ERR>PSMUX_ResetStreamInfo_dsp: max packet 63"),
              std::string::npos);
}

// The second pair of stream ids is used only for flags 1 and 0; the other three combinations give
// E0 and C0. The rest of the test walks through arguments that must be refused, each with its own
// error code.
TEST(PsMuxStream, CreateChoosesStreamIdsAndRefusesBadArguments)
{
    const struct {
        uint32_t a, b, video, audio;
    } ids[] = {{0, 0, 0xE0, 0xC0}, {1, 0, 0xE1, 0xC1}, {1, 1, 0xE0, 0xC0}, {0, 1, 0xE0, 0xC0}};
    for (const auto& k : ids) {
        Muxer m(streamParam(PSMUX_STREAM_VIDEO, 1000), k.a, k.b);
        EXPECT_EQ(m.h()->videoId, k.video);
        EXPECT_EQ(m.h()->audioId, k.audio);
        EXPECT_EQ(m.h()->privateId, 0xBDu);
    }
    uint8_t memory[PSMUX_HANDLE_SIZE];
    // One byte less than the handle needs.
    PSMUX_CREATE_PARAM create{PSMUX_HANDLE_SIZE - 1, memory, streamParam(1, 1000)};
    void* handle = nullptr;
    EXPECT_EQ(PSMUX_Create_dsp(&create, &handle, 0, 0), VEZ_PSDEMUX_LIB_E_MEM_OVER);
    // The size is still one byte short here, so the expected code also fixes that a null buffer is
    // reported ahead of a small one.
    create.buffer = nullptr;
    EXPECT_EQ(PSMUX_Create_dsp(&create, &handle, 0, 0), VEZ_DEMUX_LIB_E_PARA_NULL);
    EXPECT_EQ(PSMUX_Create_dsp(nullptr, &handle, 0, 0), VEZ_DEMUX_LIB_E_PARA_NULL);
    EXPECT_EQ(PSMUX_GetMemSize_dsp(nullptr), VEZ_DEMUX_LIB_E_PARA_NULL);
    EXPECT_EQ(PSMUX_ResetStreamInfo_dsp(nullptr, &create.stream), VEZ_DEMUX_LIB_E_PARA_NULL);

    Muxer m(streamParam(PSMUX_STREAM_VIDEO, 1000));
    // Type 6 lies just past the types 0 to 5 that the other tests write.
    PSMUX_FRAME_PARAM f = frameParam(6, 0);
    ByteVec out(100);
    f.out = out.data();
    f.outSize = 100;
    EXPECT_EQ(PSMUX_Process_dsp(m.handle, &f), VEZ_PSMUX_LIB_E_FRAME_TYPE);
    f.frameType = 1;
    f.dataLen = 5; // no data behind it
    EXPECT_EQ(PSMUX_Process_dsp(m.handle, &f), VEZ_DEMUX_LIB_E_PARA_NULL);
    EXPECT_EQ(PSMUX_Process_dsp(nullptr, &f), VEZ_DEMUX_LIB_E_PARA_NULL);
    EXPECT_EQ(PSMUX_Process_dsp(m.handle, nullptr), VEZ_DEMUX_LIB_E_PARA_NULL);
}

// Traces the smallest case by hand: need is 10 + 11 + 5 = 26, which takes 4 stuffing bytes. The
// header is then 9 + 5 + 4 = 18 bytes, the packet 28, and its length field 28 - 6 = 22.
TEST(PsMuxPes, TenByteAudioFrameIsOnePacketOf28Bytes)
{
    Muxer m(streamParam(PSMUX_STREAM_AUDIO, 1012));
    ASSERT_EQ(m.h()->packetLimit, 1000u);
    const ByteVec audio{1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    ASSERT_EQ(m.write(frameParam(PSMUX_FRAME_AUDIO, 0x12345678), audio), 1u);
    const ByteVec& p = m.last;
    ASSERT_EQ(p.size(), 28u);
    EXPECT_EQ(ByteVec(p.begin(), p.begin() + 4), (ByteVec{0x00, 0x00, 0x01, 0xC0}));
    EXPECT_EQ((p[4] << 8) | p[5], 22);
    // '10', PES_priority (non-zero frame type), data_alignment (the first packet of a unit).
    EXPECT_EQ(p[6], 0x8C);
    EXPECT_EQ(p[7], 0x80);
    // PES_header_data_length: 5 bytes of PTS and 4 of stuffing.
    EXPECT_EQ(p[8], 9);
    EXPECT_EQ(pts45kOf(p), 0x12345678u);
    EXPECT_EQ(p[9] >> 4, 0x2);
    // privateMarks is 0 in this stream, so the last stuffing byte keeps its 0xFF instead of
    // carrying a mark.
    EXPECT_EQ(ByteVec(p.begin() + 14, p.begin() + 18), ByteVec(4, 0xFF));
    EXPECT_EQ(ByteVec(p.begin() + 18, p.end()), audio);
}

// Runs sizes from 1 to 1456 through a limit of 500, so frames of one and of several packets occur,
// with different remainders modulo 4. Besides the packet sizes it checks that the payloads join up
// to the frame again.
TEST(PsMuxPes, PacketsAreWholeWordsAndTheLastCarriesTheMarks)
{
    PSMUX_STREAM_PARAM sp = streamParam(PSMUX_STREAM_VIDEO, 512);
    sp.privateMarks = 1;
    for (size_t size = 1; size < 1500; size += 97) {
        Muxer m(sp);
        PSMUX_FRAME_PARAM f = frameParam(0, 90);
        f.markEnable = 1;
        f.frameEnd = 1;
        ByteVec data(size);
        for (size_t i = 0; i < size; ++i) {
            // Neighbouring bytes differ, so a byte lost, repeated or moved at a packet boundary
            // changes the joined data.
            data[i] = static_cast<uint8_t>(i * 7);
        }
        ASSERT_EQ(m.write(f, data), 1u) << size;
        const auto packets = splitPackets(m.last);
        ByteVec joined;
        for (size_t i = 0; i < packets.size(); ++i) {
            const ByteVec& p = packets[i].bytes;
            EXPECT_EQ(p.size() % 4, 0u) << size;
            EXPECT_LE(p.size(), 500u) << size;
            EXPECT_EQ(p[7], i == 0 ? 0x80 : 0x00) << "PTS on the first packet only";
            // The header ends at 9 + p[8], so this is its last byte, where the mark replaces the
            // final stuffing byte.
            const uint8_t mark = p[8 + p[8]];
            const bool last = i + 1 == packets.size();
            // The first packet of a unit clears bit 1 (FD). The last packet of the frame clears
            // bit 0 and, as frameEnd is set, bit 2 (FA). A packet that is both gives F8.
            EXPECT_EQ(mark, last ? (i == 0 ? 0xF8 : 0xFA) : (i == 0 ? 0xFD : 0xFF)) << size << " packet " << i;
            joined.insert(joined.end(), p.begin() + 9 + p[8], p.end());
        }
        EXPECT_EQ(joined, data) << size;
    }
}

// Fixes which headers precede a frame for each mix of type and flags. Continuations get none and
// no PTS, even when a map and packs are asked for; a map brings a pack header with it, and a
// system header too unless packMode is 1.
TEST(PsMuxHeaders, WhatGoesBeforeTheFrame)
{
    struct Case {
        const char* what;
        uint32_t type, newFrame, unitStart, withMap, packEveryFrame, packMode;
        const char* ids; // packet ids in order, 'P' pack, 'S' system header, 'M' map, 'E' PES
        // Whether the PES packet must carry a PTS.
        bool pts;
    };
    const Case cases[] = {
        {"continuation of a frame", 1, 0, 1, 1, 1, 0, "E", false},
        {"continuation of a unit", 1, 1, 0, 1, 1, 0, "E", false},
        {"audio", 4, 1, 1, 0, 0, 0, "E", true},
        {"audio with packs", 4, 1, 1, 0, 1, 0, "PE", true},
        {"private with packs", 5, 1, 1, 0, 1, 0, "PE", true},
        {"type 0 video", 0, 1, 1, 0, 0, 0, "E", true},
        {"type 0 video with packs", 0, 1, 1, 0, 1, 0, "PE", true},
        {"type 2 video", 2, 1, 1, 0, 0, 0, "PE", true},
        {"type 2 video with packs: one pack header", 2, 1, 1, 0, 1, 0, "PE", true},
        {"key frame with a map", 3, 1, 1, 1, 0, 0, "PSME", true},
        {"key frame with a map, pack alone", 3, 1, 1, 1, 0, 1, "PME", true},
        {"audio with a map", 4, 1, 1, 1, 0, 0, "PSME", true},
    };
    for (const Case& k : cases) {
        Muxer m(streamParam(PSMUX_STREAM_VIDEO | PSMUX_STREAM_AUDIO | PSMUX_STREAM_PRIVATE, 2000));
        // Set on the handle directly after creation, as streamParam leaves it at zero.
        m.h()->packEveryFrame = k.packEveryFrame;
        PSMUX_FRAME_PARAM f = frameParam(k.type, 4500, k.withMap != 0);
        f.newFrame = k.newFrame;
        f.unitStart = k.unitStart;
        f.packMode = k.packMode;
        ASSERT_EQ(m.write(f, ByteVec(100, 0x42)), 1u) << k.what;
        std::string ids;
        for (const Packet& p : splitPackets(m.last)) {
            ids += p.id == 0xBA ? 'P' : p.id == 0xBB ? 'S' : p.id == 0xBC ? 'M' : 'E';
        }
        EXPECT_EQ(ids, k.ids) << k.what;
        // 100 bytes fit into one packet, so the last packet is also the first PES packet, the one
        // that would hold the PTS.
        const ByteVec pes = splitPackets(m.last).back().bytes;
        EXPECT_EQ(pes[7] == 0x80, k.pts) << k.what;
    }
}

// Checks the pack and system headers both through the demultiplexer and byte by byte.
TEST(PsMuxHeaders, PackAndSystemHeaderFields)
{
    Muxer m(streamParam(PSMUX_STREAM_VIDEO, 2000));
    // With private marks on, the last four stuffing bytes of the pack header hold the frame
    // number, which the demultiplexer is expected to report.
    m.h()->privateMarks = 1;
    // The top bit of this time is set, so the doubled value needs the 33rd bit of the SCR and PTS
    // fields.
    PSMUX_FRAME_PARAM f = frameParam(3, 0x9ABCDEF1u, true);
    f.frameNumber = 0x01020304;
    ASSERT_EQ(m.write(f, ByteVec(10, 1)), 1u);
    const auto packets = splitPackets(m.last);
    ASSERT_GE(packets.size(), 3u);
    // Read back by the demultiplexer's own rules.
    Collector c;
    DirectDemux d;
    ByteVec s = m.last;
    EXPECT_EQ(d.process(s), 1u);
    ASSERT_EQ(c.deliveries.size(), 1u);
    EXPECT_EQ(c.deliveries[0].scr, 0x9ABCDEF1u);
    EXPECT_EQ(d.ctx->streamInfo.psFlag, 0u);
    EXPECT_EQ(d.ctx->streamInfo.video.frameNumber, 0x01020304u);
    const ByteVec& pack = packets[0].bytes;
    EXPECT_EQ(pack.size(), 20u);
    // Reassembles the 22-bit mux rate from around its two trailing marker bits.
    EXPECT_EQ(((pack[10] << 14) | (pack[11] << 6) | (pack[12] >> 2)), 500000 / 50 + 1);
    // rate_bound 10001 between marker bits.
    const ByteVec system{0x00, 0x00, 0x01, 0xBB, 0x00, 0x12, 0x80, 0x4E, 0x23, 0x04, 0xE1, 0x7F,
                         0xE0, 0xE0, 0x80, 0xC0, 0xC0, 0x08, 0xBD, 0xE0, 0x80, 0xBF, 0xE0, 0x80};
    EXPECT_EQ(packets[1].bytes, system);

    // Without private marks the stuffing is all 0xFF.
    m.h()->privateMarks = 0;
    ASSERT_EQ(m.write(frameParam(1, 5), ByteVec(10, 1)), 1u);
    // Bytes 14 to 19 are the six stuffing bytes, directly after the fixed part of the pack header.
    EXPECT_EQ(ByteVec(m.last.begin() + 14, m.last.begin() + 20), ByteVec(6, 0xFF));
}

TEST(PsMuxMap, CrcAndVersionNumbers)
{
    const ByteVec check{'1', '2', '3', '4', '5', '6', '7', '8', '9'};
    // The published check value of CRC-32/MPEG-2 for the digits 1 to 9.
    EXPECT_EQ(PSMUX_mpeg2_crc_dsp(check.data(), 9), 0x0376E6E7u);
    EXPECT_EQ(PSMUX_CTX[256], 1u);
    Muxer m(streamParam(PSMUX_STREAM_VIDEO | PSMUX_STREAM_AUDIO | PSMUX_STREAM_PRIVATE, 2000));
    // 34 maps go past the 32 values of the version field, so the wrap is covered: the map with i =
    // 32 has to show version 0 again.
    for (uint32_t i = 0; i < 34; ++i) {
        ASSERT_EQ(m.write(frameParam(3, i * 3600, true), ByteVec(20, 3)), 1u);
        const auto packets = splitPackets(m.last);
        // A key frame with a map starts with pack header, system header and map, so the map is the
        // third packet.
        const ByteVec& map = packets[2].bytes;
        ASSERT_EQ(packets[2].id, 0xBC);
        EXPECT_EQ(map[6], 0xE0 | (i % 32)) << i;
        // Running the CRC over data followed by its own big-endian CRC leaves zero, so no separate
        // comparison with the stored value is needed.
        EXPECT_EQ(PSMUX_mpeg2_crc_dsp(map.data(), static_cast<uint32_t>(map.size())), 0u) << i;
    }
}

// Switches on all the descriptors at once, checks the lengths of the map, and then lets the
// demultiplexer recover the values that went in.
TEST(PsMuxMap, DescriptorsAreReadBackByTheDemultiplexer)
{
    PSMUX_STREAM_PARAM sp = streamParam(PSMUX_STREAM_VIDEO | PSMUX_STREAM_AUDIO, 2000);
    sp.descriptorFlags = PSMUX_DESC_BASIC | PSMUX_DESC_DEVICE | PSMUX_DESC_VIDEO | PSMUX_DESC_AUDIO |
                         PSMUX_DESC_VIDEO_CLIP | PSMUX_DESC_TIMING_HRD | PSMUX_DESC_ENCRYPT;
    const char id[] = "NVR-0123456789AB";
    // Copies the 16 characters without the terminating zero; the id is a field of fixed length and
    // is compared with memcmp below.
    std::memcpy(sp.deviceId, id, 16);
    sp.video.desc.width = 704;
    sp.video.desc.height = 576;
    sp.video.desc.year = 2025;
    sp.video.desc.month = 11;
    sp.video.desc.frameInterval = 3600;
    sp.video.desc.clipWidth = 320;
    sp.video.desc.clipHeight = 240;
    sp.audio.sampleRate = 8000;
    sp.audio.bitRate = 64000;
    Muxer m(sp);
    PSMUX_FRAME_PARAM f = frameParam(3, 1000, true);
    f.date = {2025, 11, 30, 8, 15, 42, 123};
    f.basicMark = VEZDSC_COMPANY_MARK;
    // All four bytes have to be non-zero, or the encryption descriptor would be missing and the
    // lengths below would not add up.
    f.encrypt[0] = 1;
    f.encrypt[1] = 2;
    f.encrypt[2] = 3;
    f.encrypt[3] = 4;
    ASSERT_EQ(m.write(f, ByteVec(10, 1)), 1u);
    const ByteVec map = splitPackets(m.last)[2].bytes;
    EXPECT_EQ(PSMUX_mpeg2_crc_dsp(map.data(), static_cast<uint32_t>(map.size())), 0u);
    // 16 basic + 20 device + 12 encryption; video entry 16 + 12 + 12; audio entry 12.
    EXPECT_EQ((map[8] << 8) | map[9], 48);
    // 10 fixed bytes, 48 of program descriptors, the 2-byte elementary stream map length, video
    // entry 4 + 40, audio entry 4 + 12 and the CRC: 124 in all.
    EXPECT_EQ(map.size(), 10u + 48 + 2 + 4 + 40 + 4 + 12 + 4);

    Collector c;
    DirectDemux d;
    ByteVec s = m.last;
    EXPECT_EQ(d.process(s), 1u);
    const PSDEMUX_STREAM_INFO& info = d.ctx->streamInfo;
    EXPECT_EQ(info.basicAccepted, 1u);
    EXPECT_EQ(info.date.day, 30u);
    EXPECT_EQ(info.date.millisecond, 123u);
    EXPECT_EQ(info.devicePresent, 1u);
    EXPECT_EQ(std::memcmp(info.deviceId, id, 16), 0);
    EXPECT_EQ(info.video.width, 704u);
    EXPECT_EQ(info.video.height, 576u);
    EXPECT_EQ(info.video.clipPresent, 1u);
    EXPECT_EQ(info.video.clipWidth, 320u);
    EXPECT_EQ(info.audio.sampleRate, 8000u);
    EXPECT_EQ(info.audio.bitRate, 64000u);
    ASSERT_EQ(c.deliveries.size(), 1u);
    EXPECT_EQ(c.deliveries[0].scrambling, 1u); // encryption byte 0's low bits
}

// Measures the full output once, then repeats the frame with every smaller buffer size. Each of
// these must fail, leave outLen alone and write nothing past the stated room; the exact size must
// succeed.
TEST(PsMuxBounds, EveryWriteIsCheckedAgainstTheRoomLeft)
{
    PSMUX_STREAM_PARAM sp = streamParam(PSMUX_STREAM_VIDEO | PSMUX_STREAM_AUDIO, 300);
    sp.descriptorFlags = PSMUX_DESC_BASIC | PSMUX_DESC_VIDEO;
    ByteVec data(1000);
    for (size_t i = 0; i < data.size(); ++i) {
        data[i] = static_cast<uint8_t>(i);
    }
    size_t full = 0;
    {
        Muxer m(sp);
        ASSERT_EQ(m.write(frameParam(3, 100, true), data), 1u);
        full = m.last.size();
    }
    // Bytes behind the room reported to the muxer, filled with 0xEE to reveal writes beyond it.
    // They also keep the vector from being empty when room is 0, so the output pointer is not
    // null.
    constexpr size_t kGuard = 64;
    for (size_t room = 0; room <= full; ++room) {
        // A new muxer for each size, so every attempt starts from the same state, map version
        // included, and needs the same number of bytes.
        Muxer m(sp);
        ByteVec out(room + kGuard, 0xEE);
        PSMUX_FRAME_PARAM f = frameParam(3, 100, true);
        f.data = data.data();
        f.dataLen = static_cast<uint32_t>(data.size());
        f.out = out.data();
        f.outSize = static_cast<uint32_t>(room);
        // An arbitrary value that must survive a failed call, showing that outLen is set on
        // success only.
        f.outLen = 12345;
        testing::internal::CaptureStdout();
        const uint32_t r = PSMUX_Process_dsp(m.handle, &f);
        const std::string msg = testing::internal::GetCapturedStdout();
        EXPECT_EQ(r, room == full ? 1u : VEZ_PSMUX_LIB_E_OUT_FULL) << room;
        EXPECT_EQ(f.outLen, room == full ? full : 12345u) << room;
        if (room != full) {
            EXPECT_NE(msg.find("<DEMUX_ERR>PSMUX_Process_dsp: output buffer too small"), std::string::npos);
        }
        EXPECT_EQ(ByteVec(out.begin() + room, out.end()), ByteVec(kGuard, 0xEE)) << room;
    }
}

// Follows a private frame whose first 12 bytes are its header. Every packet has to repeat that
// header with its own length and counter, while the data after it is carried once.
TEST(PsMuxPrivate, PrivateHeaderInEveryPacket)
{
    Muxer m(streamParam(PSMUX_STREAM_PRIVATE, 212)); // packet limit 200
    ASSERT_EQ(m.h()->packetLimit, 200u);
    // Bytes 2, 3, 7 and 8 are zero here because the muxer fills them in for each packet; the
    // others must arrive unchanged.
    ByteVec frame{0x01, 0x02, 0x00, 0x00, 0xA0, 0xA1, 0xA2, 0x00, 0x00, 0xA3, 0xA4, 0xA5};
    for (int i = 0; i < 1003; ++i) {
        frame.push_back(static_cast<uint8_t>(i * 3 + 1));
    }
    PSMUX_FRAME_PARAM f = frameParam(PSMUX_FRAME_PRIVATE, 50);
    ASSERT_EQ(m.write(f, frame), 1u);
    const auto packets = splitPackets(m.last);
    ASSERT_GT(packets.size(), 5u);
    ByteVec carried;
    for (size_t i = 0; i < packets.size(); ++i) {
        const ByteVec& p = packets[i].bytes;
        ASSERT_EQ(packets[i].id, 0xBD);
        // What follows the PES header: the 12-byte private header and then this packet's share of
        // the data.
        const ByteVec body(p.begin() + 9 + p[8], p.end());
        ASSERT_GE(body.size(), 12u);
        const ByteVec data(body.begin() + 12, body.end());
        EXPECT_EQ(body[0], 0x01);
        EXPECT_EQ(body[1], 0x02);
        // The length counts 4-byte words after the first four bytes, rounded down where the last
        // packet does not end on a word.
        EXPECT_EQ(((body[2] << 8) | body[3]), static_cast<int>((body.size() - 4) / 4)) << i;
        EXPECT_EQ(body[7], 1003 / 200 + 1); // frame length / packet limit + 1, as counted
        EXPECT_EQ(body[8], i);
        EXPECT_EQ(ByteVec(body.begin() + 4, body.begin() + 7), (ByteVec{0xA0, 0xA1, 0xA2}));
        if (i + 1 < packets.size()) {
            EXPECT_EQ(data.size() % 4, 0u) << i;
        }
        // The repeated private header comes on top of the packet limit, so a packet may reach 200
        // + 12 bytes.
        EXPECT_LE(p.size(), 212u);
        carried.insert(carried.end(), data.begin(), data.end());
    }
    EXPECT_EQ(carried, ByteVec(frame.begin() + 12, frame.end()));

    // A frame marked as carrying a private header must be long enough to hold it.
    testing::internal::CaptureStdout();
    EXPECT_EQ(m.write(f, ByteVec{0x01, 0x04, 0, 0, 0, 0, 0, 0}), VEZ_DEMUX_LIB_E_PARA_BAD);
    EXPECT_NE(testing::internal::GetCapturedStdout().find("<DEMUX_ERR>"), std::string::npos);
    // Other private data goes as it is.
    ASSERT_EQ(m.write(f, ByteVec{0x00, 0x07, 1, 2, 3}), 1u);
    // The five bytes must stand unchanged at the end of the packet, with no header put in front of
    // them.
    const ByteVec& p = m.last;
    EXPECT_EQ(ByteVec(p.end() - 5, p.end()), (ByteVec{0x00, 0x07, 1, 2, 3}));
}

/* ---- Round trips ---- */

struct SourceFrames {
    std::vector<Frame> video, audio;
};

// Demultiplexes the sample stream into its video and audio frames. These serve both as input to
// the muxer and as the expected result of the round trips, so a failure here affects all of them.
SourceFrames framesOfFixture()
{
    Collector c;
    void* handle = nullptr;
    EXPECT_EQ(LibDemux_InitPsDemux(&handle, 0, &Collector::callback), 1u);
    feedInChunks(readFile(fixturePath("ps_h264_mp2.ps")), 1, 200000,
                 [&](LIBDEMUX_RING* ring) { return LibDemux_PsProcess(handle, ring); });
    LibDemux_DestroyPsDemuxLib(handle);
    return {c.frames(false), c.frames(true)};
}

/* Muxes the fixture's frames in time order (video before audio of the same time), key
 * frames with a map. */
ByteVec muxFrames(const SourceFrames& src, const PSMUX_STREAM_PARAM& sp, bool marks)
{
    Muxer m(sp);
    EXPECT_EQ(m.created, 1u);
    size_t a = 0;
    for (const Frame& v : src.video) {
        // Strictly less, so audio with the same time as a video frame is written after it.
        while (a < src.audio.size() && src.audio[a].pts < v.pts) {
            PSMUX_FRAME_PARAM f = frameParam(PSMUX_FRAME_AUDIO, src.audio[a].pts);
            EXPECT_EQ(m.write(f, src.audio[a].data), 1u);
            ++a;
        }
        const bool key = v.frameType == PSDEMUX_FRAME_I;
        // Key frames are written as type 3 with a map, all others as type 1 without one. Each call
        // passes a whole frame.
        PSMUX_FRAME_PARAM f = frameParam(key ? 3 : 1, v.pts, key);
        f.markEnable = marks ? 1 : 0;
        f.frameEnd = 1;
        EXPECT_EQ(m.write(f, v.data), 1u);
    }
    // Audio later than the last video frame would otherwise be dropped.
    for (; a < src.audio.size(); ++a) {
        EXPECT_EQ(m.write(frameParam(PSMUX_FRAME_AUDIO, src.audio[a].pts), src.audio[a].data), 1u);
    }
    return m.stream;
}

// ASSERT_EQ on the sizes ends only this helper, not the calling test, but it keeps the loop from
// reading past the shorter list. With types false the frame types are not compared.
void expectSameFrames(const std::vector<Frame>& got, const std::vector<Frame>& want, bool types)
{
    ASSERT_EQ(got.size(), want.size());
    for (size_t i = 0; i < got.size(); ++i) {
        EXPECT_EQ(got[i].pts, want[i].pts) << i;
        EXPECT_EQ(got[i].data, want[i].data) << i;
        if (types) {
            EXPECT_EQ(got[i].frameType, want[i].frameType) << i;
        }
    }
}

// Feeds the muxed stream to the demultiplexer in pieces, so packets may be divided between calls.
// Each call must return 1, and times and contents of the frames must equal those that went in.
TEST(PsMuxRoundTrip, DemultiplexerGetsTheSameFramesBack)
{
    const SourceFrames src = framesOfFixture();
    ASSERT_EQ(src.video.size(), 25u);
    PSMUX_STREAM_PARAM sp = streamParam(PSMUX_STREAM_VIDEO | PSMUX_STREAM_AUDIO, 4000);
    const ByteVec muxed = muxFrames(src, sp, false);
    Collector c;
    void* handle = nullptr;
    ASSERT_EQ(LibDemux_InitPsDemux(&handle, 0, &Collector::callback), 1u);
    const auto results =
        feedInChunks(muxed, 11, 100000, [&](LIBDEMUX_RING* ring) { return LibDemux_PsProcess(handle, ring); });
    LibDemux_DestroyPsDemuxLib(handle);
    for (int32_t r : results) {
        EXPECT_EQ(r, 1);
    }
    expectSameFrames(c.frames(false), src.video, true);
    expectSameFrames(c.frames(true), src.audio, false);
}

// Muxes video alone with private descriptors and marks, and checks that the end marks written into
// the PES stuffing come back on the right deliveries.
TEST(PsMuxRoundTrip, PrivateDescriptorStreamsMarkFrameEnds)
{
    const SourceFrames src = framesOfFixture();
    PSMUX_STREAM_PARAM sp = streamParam(PSMUX_STREAM_VIDEO, 1500);
    sp.descriptorFlags = PSMUX_DESC_BASIC | PSMUX_DESC_VIDEO;
    sp.privateMarks = 1;
    sp.video.desc.width = 384;
    sp.video.desc.height = 288;
    const ByteVec muxed = muxFrames({src.video, {}}, sp, true);
    Collector c;
    DirectDemux d;
    ByteVec s = muxed;
    EXPECT_EQ(d.process(s), 1u);
    // With the recorder's descriptors a PTS starts a frame, the map marks key frames, and
    // the last packet of each frame carries the end marks.
    const auto frames = c.frames(false);
    expectSameFrames(frames, src.video, true);
    for (size_t i = 0; i < c.deliveries.size(); ++i) {
        // A delivery closes its frame if it is the very last one or if the next one begins a new
        // frame.
        const bool lastOfFrame = i + 1 == c.deliveries.size() || c.deliveries[i + 1].newFrame != 0;
        EXPECT_EQ(c.deliveries[i].frameEnd, lastOfFrame ? 1u : 0u) << i;
        EXPECT_EQ(c.deliveries[i].unitEnd, lastOfFrame ? 1u : 0u) << i;
    }
    EXPECT_EQ(d.ctx->streamInfo.video.width, 384u);
}

// Lets an independent reader judge the stream, so an error that muxer and demultiplexer share does
// not go unnoticed. Skipped where the tool cannot be run.
TEST(PsMuxRoundTrip, FfprobeReadsWhatTheMuxerWrites)
{
    if (std::system("ffprobe -version >/dev/null 2>&1") != 0) {
        GTEST_SKIP() << "ffprobe is not installed";
    }
    const SourceFrames src = framesOfFixture();
    const ByteVec muxed = muxFrames(src, streamParam(PSMUX_STREAM_VIDEO | PSMUX_STREAM_AUDIO, 4000), false);
    // The process id keeps test runs going on at the same time from using each other's files.
    const std::string base = "/tmp/psmux_ffprobe_" + std::to_string(getpid());
    {
        std::FILE* f = std::fopen((base + ".ps").c_str(), "wb");
        ASSERT_NE(f, nullptr);
        ASSERT_EQ(std::fwrite(muxed.data(), 1, muxed.size(), f), muxed.size());
        // Closing flushes the buffered data, so the file is complete before ffprobe opens it.
        std::fclose(f);
    }
    const std::string cmd =
        "ffprobe -v error -show_packets -show_entries packet=codec_type,pts,size,flags -of csv=p=0 " + base + ".ps >" +
        base + ".txt 2>" + base + ".err";
    const int rc = std::system(cmd.c_str());
    const auto probe = readProbeFile(base + ".txt");
    const ByteVec errors = readFile(base + ".err");
    // Removed before the first check of the results, because a failing ASSERT leaves the test at
    // once and would leave the files behind.
    std::remove((base + ".ps").c_str());
    std::remove((base + ".txt").c_str());
    std::remove((base + ".err").c_str());
    ASSERT_EQ(rc, 0);
    // With -v error ffprobe prints nothing but errors, so an empty file means it had no complaint
    // about the stream.
    EXPECT_TRUE(errors.empty()) << std::string(errors.begin(), errors.end());
    std::vector<ProbePacket> video, audio;
    for (const ProbePacket& p : probe) {
        (p.type == "video" ? video : audio).push_back(p);
    }
    ASSERT_EQ(video.size(), src.video.size());
    ASSERT_EQ(audio.size(), src.audio.size());
    for (size_t i = 0; i < video.size(); ++i) {
        // ffprobe reports 90 kHz times, twice the 45 kHz values kept in the frames.
        EXPECT_EQ(video[i].pts90k, int64_t{src.video[i].pts} * 2) << i;
        EXPECT_EQ(video[i].size, src.video[i].data.size()) << i;
        EXPECT_EQ(video[i].key, src.video[i].frameType == PSDEMUX_FRAME_I) << i;
    }
}

} // namespace
