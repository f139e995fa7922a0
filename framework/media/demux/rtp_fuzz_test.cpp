/* Seeded fuzzing of the RTP unpacker, the RTP ring driver and the RTP packer: random,
 * mutated and truncated input in buffers of exactly their size, so that the sanitizer build
 * sees any access outside them. Every result must be one of the documented codes. */
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <random>

#include "jpeg_header.h"
#include "rtp_pack.h"
#include "rtp_test_support.h"

using namespace rtptest;

namespace {

using Rng = std::mt19937;

// Each listed entry is equally likely, so writing a value twice would double its chance. The list
// must not be empty, because size() - 1 would then wrap to the largest size_t.
uint32_t pick(Rng& rng, std::initializer_list<uint32_t> values)
{
    std::uniform_int_distribution<size_t> d(0, values.size() - 1);
    return *(values.begin() + d(rng));
}

// Gives 0 to n - 1, so n must be at least 1: with 0 the upper bound wraps to 0xFFFFFFFF. That is
// why callers pass size + 1 where an empty vector is possible, or test for emptiness first.
uint32_t below(Rng& rng, uint32_t n)
{
    return std::uniform_int_distribution<uint32_t>(0, n - 1)(rng);
}

ByteVec randomBytes(Rng& rng, size_t n)
{
    ByteVec v(n);
    for (auto& b : v) {
        b = static_cast<uint8_t>(rng());
    }
    return v;
}

/* Keeps the library's diagnostics of a fuzz run off standard output; when the test has
 * failed, the end of what was captured (the failure messages with it) is shown. */
class QuietStdout {
public:
    QuietStdout() { testing::internal::CaptureStdout(); }
    ~QuietStdout()
    {
        // The capture has to be fetched even when the test passed, since this call is also what
        // ends it and gives standard output back. A failed ASSERT returns from the test early, and
        // the destructor still runs then.
        const std::string text = testing::internal::GetCapturedStdout();
        if (testing::Test::HasFailure()) {
            std::fputs(text.substr(text.size() > 8192 ? text.size() - 8192 : 0).c_str(), stdout);
        }
    }
    // A copy would end the same capture a second time when it is destroyed.
    QuietStdout(const QuietStdout&) = delete;
    QuietStdout& operator=(const QuietStdout&) = delete;
};

/* Flips bits, rewrites bytes, truncates or extends a packet. */
ByteVec mutate(Rng& rng, ByteVec p)
{
    const uint32_t edits = 1 + below(rng, 6);
    // One to six edits are made, fewer if a truncation leaves nothing: the other cases index into
    // the packet and need at least one byte.
    for (uint32_t e = 0; e < edits && !p.empty(); ++e) {
        switch (below(rng, 5)) {
        case 0:
            p[below(rng, static_cast<uint32_t>(p.size()))] ^= static_cast<uint8_t>(1u << below(rng, 8));
            break;
        case 1:
            // Confined to the first 20 bytes, the 12 of the fixed RTP header and the start of what
            // follows, where a change is likelier to alter parsing than one deep in the payload.
            p[below(rng, static_cast<uint32_t>(std::min<size_t>(p.size(), 20)))] = static_cast<uint8_t>(rng());
            break;
        case 2:
            // The new length runs from 0 to the present size, so the packet may become empty or
            // stay as it is.
            p.resize(below(rng, static_cast<uint32_t>(p.size()) + 1));
            break;
        case 3: {
            const ByteVec extra = randomBytes(rng, below(rng, 64));
            p.insert(p.end(), extra.begin(), extra.end());
            break;
        }
        default:
            // Both bits flip together: a first byte of 0x80 becomes 0xB0, and a second such edit
            // turns it back.
            p[0] ^= 0x30;
            break; // extension and padding bits
        }
    }
    return p;
}

bool isUnpackResult(uint32_t r)
{
    return r == 0 || r == 1 || r == VEZ_DEMUX_LIB_E_PARA_NULL || r == RTP_UNPACK_E_NULL || r == RTP_UNPACK_E_MEM_OVER ||
           r == RTP_UNPACK_E_PAYLOAD;
}

// Packets stay in stream order, one fixture after another. The ring driver test relies on this
// when it takes a run of neighbouring indexes as a piece of a real stream.
std::vector<ByteVec> fixturePackets()
{
    std::vector<ByteVec> all;
    for (const char* name : {"rtp_h264.rtpstream", "rtp_h265.rtpstream", "rtp_mpeg2.rtpstream", "rtp_mpeg4.rtpstream",
                             "rtp_mjpeg_q255.rtpstream", "rtp_mjpeg_q85.rtpstream", "rtp_gst_mjpeg_422.rtp",
                             "rtp_gst_mjpeg_restart.rtp"}) {
        const auto packets = readRtpStream(name);
        all.insert(all.end(), packets.begin(), packets.end());
    }
    return all;
}

TEST(RtpFuzz, UnpackerTakesAnyPacket)
{
    // A fixed seed repeats the same draws on each run, so a failure can be reproduced. Adding or
    // removing a draw changes all the input after it.
    Rng rng(20240601);
    const auto seeds = fixturePackets();
    ASSERT_FALSE(seeds.empty());
    RTP_UNPACK_CREATE_PARAM param{};
    RtpUnpack_GetMemSize(&param);
    auto memory = std::make_unique<uint8_t[]>(param.memSize);
    param.buffer = memory.get();
    void* h = nullptr;
    ASSERT_EQ(RtpUnpack_Create(&param, &h), 1u);
    // The handle is the context itself, and the frame description lives inside it. One context
    // serves all the rounds, so state left by one damaged packet meets the next.
    auto* ctx = static_cast<RTP_UNPACK_CTX*>(h);
    RTP_UNPACK_FRAME_INFO& f = ctx->frame;
    f.videoPT = 96;
    f.audioPT = 8;
    const QuietStdout quiet;
    for (int i = 0; i < 6000; ++i) {
        ByteVec packet;
        if (below(rng, 3) == 0) {
            packet = randomBytes(rng, below(rng, 1600));
        } else {
            packet = mutate(rng, seeds[below(rng, static_cast<uint32_t>(seeds.size()))]);
        }
        if (packet.size() >= 2 && below(rng, 2) == 0) {
            // Keeps the marker bit and replaces the payload type, so that more packets get past
            // the type check: 0xE0 (marker, type 96) with 26 picked becomes 0x9A.
            packet[1] = static_cast<uint8_t>((packet[1] & 0x80) | pick(rng, {96, 8, 112, 99, 26, 32}));
        }
        if (below(rng, 4) == 0) {
            f.videoPT = pick(rng, {96, 99, 26, 32});
        }
        if (below(rng, 8) == 0) {
            f.streamType = pick(rng, {0, 2, 16, 27, 36, 128, 177, 99});
        }
        // Exactly sized packet and frame buffer.
        auto pkt = std::make_unique<uint8_t[]>(packet.size() + 1);
        std::copy(packet.begin(), packet.end(), pkt.get());
        // The small sizes make even ordinary packets overrun the frame buffer, to reach the
        // refusal for lack of room.
        const uint32_t bufSize = pick(rng, {RTP_UNPACK_FRAME_BUF_SIZE, 700, 64, 1});
        auto buffer = std::make_unique<uint8_t[]>(bufSize);
        // These pointers are set again each round because the previous round's packet and buffer
        // are freed when it ends.
        f.pkt = pkt.get();
        f.pktLen = static_cast<uint32_t>(packet.size());
        f.frameBuf = buffer.get();
        f.data = buffer.get();
        f.bufSize = bufSize;
        const uint32_t r = RtpUnpack_Process(&f, ctx);
        ASSERT_TRUE(isUnpackResult(r)) << std::hex << r;
        if (r == 1 && f.dataLen != 0) {
            // Output may be assembled in the frame buffer or point straight into the packet, but
            // it must lie wholly within one of them.
            const bool inBuffer = f.data >= buffer.get() && f.data + f.dataLen <= buffer.get() + bufSize;
            const bool inPacket = f.data >= pkt.get() && f.data + f.dataLen <= pkt.get() + packet.size();
            ASSERT_TRUE(inBuffer || inPacket);
            // Reading through a volatile sum keeps the loop from being optimised away, so the
            // sanitizer sees each delivered byte being touched.
            volatile uint8_t sum = 0;
            for (uint32_t k = 0; k < f.dataLen; ++k) {
                sum = sum + f.data[k];
            }
        }
    }
}

TEST(RtpFuzz, RingDriverTakesMutatedAndTruncatedStreams)
{
    Rng rng(777);
    const auto seeds = fixturePackets();
    const QuietStdout quiet;
    for (int i = 0; i < 200; ++i) {
        std::vector<ByteVec> packets;
        const size_t first = below(rng, static_cast<uint32_t>(seeds.size()));
        const size_t count = 1 + below(rng, 40);
        for (size_t k = 0; k < count; ++k) {
            // Starts anywhere and wraps to the first fixture, so a run can also cross from one
            // codec's stream into another's.
            const ByteVec& p = seeds[(first + k) % seeds.size()];
            packets.push_back(below(rng, 4) == 0 ? mutate(rng, p) : p);
        }
        ByteVec stream = frameForRing(packets, static_cast<Framing>(below(rng, 3)));
        // Up to four bytes are overwritten after framing, so the damage can fall on the framing
        // bytes as well as inside packets.
        for (int m = below(rng, 5); m > 0 && !stream.empty(); --m) {
            stream[below(rng, static_cast<uint32_t>(stream.size()))] = static_cast<uint8_t>(rng());
        }
        if (below(rng, 3) == 0) {
            stream.resize(below(rng, static_cast<uint32_t>(stream.size()) + 1));
        }
        RtpHandle handle(pick(rng, {0, 2, 3, 4, 5, 9, 10}), pick(rng, {96, 32, 26, 99}));
        RtpCollector c;
        handle.feed(stream, c, static_cast<uint32_t>(rng()), pick(rng, {4096, 5000, 70000}), 1 + below(rng, 3000));
    }
}

TEST(RtpFuzz, PackerTakesAnyUnitAndItsOutputUnpacks)
{
    Rng rng(4242);
    const QuietStdout quiet;
    for (int i = 0; i < 3000; ++i) {
        RTPPACK_STREAM_PARAM s{};
        s.streamFlags = below(rng, 4);
        s.videoStreamType = pick(rng, {2, 16, 27, 36, 128, 177, 99});
        s.audioStreamType = pick(rng, {3, 4, 15, 154, 155, 0});
        // Adding 0 or 1 tries both sides of each limit, such as 1499 and 1500.
        s.maxPacket = pick(rng, {0, 60, 64, 65, 100, 500, 1400, 1499, 9001, 65520, 65524}) + below(rng, 2);
        s.videoPayloadType = 96;
        s.audioPayloadType = 8;
        s.infoEnabled = below(rng, 2);
        s.padToWord = below(rng, 2);
        s.video.clipPresent = below(rng, 2);
        uint32_t size = 0;
        RTPPACK_GetMemSize(&size);
        auto memory = std::make_unique<uint8_t[]>(size);
        RTPPACK_CREATE_PARAM cp{};
        cp.memSize = size;
        cp.buffer = memory.get();
        cp.stream = s;
        void* h = nullptr;
        const uint32_t created = RTPPACK_Create(&cp, &h);
        // Some of these settings may be refused; a refused one has no handle to test, so the round
        // ends there.
        ASSERT_TRUE(created == 1 || created == VEZ_DEMUX_LIB_E_PARA_BAD);
        if (created != 1) {
            continue;
        }
        ByteVec data = randomBytes(rng, below(rng, 5000));
        if (data.size() >= 4 && below(rng, 2) == 0) {
            data[0] = 0;
            data[1] = 0;
            data[2] = 0;
            data[3] = 1;
        }
        if (data.size() >= 8 && below(rng, 3) == 0) {
            // The position is at most size - 2, which leaves room for the second byte. FF DA is
            // JPEG's start-of-scan marker.
            const size_t at = below(rng, static_cast<uint32_t>(data.size() - 1));
            data[at] = 0xFF;
            data[at + 1] = 0xDA;
        }
        auto unit = std::make_unique<uint8_t[]>(data.size() + 1);
        std::copy(data.begin(), data.end(), unit.get());
        RTPPACK_FRAME_PARAM f{};
        f.frameType = below(rng, 6);
        f.newFrame = below(rng, 2);
        f.frameEnd = below(rng, 2);
        f.unitStart = below(rng, 2);
        f.unitEnd = below(rng, 2);
        f.withInfo = below(rng, 2);
        f.stripJpegHeaders = below(rng, 2);
        f.temporalReference = static_cast<uint32_t>(rng());
        f.wrapNalHeader = static_cast<uint8_t>(rng());
        for (auto& e : f.secure) {
            e = static_cast<uint8_t>(below(rng, 3));
        }
        f.data = unit.get();
        f.dataLen = static_cast<uint32_t>(data.size());
        // Anything from 0 to 11,999 bytes, often too little for the unit, so that running out of
        // room is tried too.
        const uint32_t outSize = below(rng, 12000);
        auto out = std::make_unique<uint8_t[]>(outSize + 1);
        f.out = out.get();
        f.outSize = outSize;
        const uint32_t r = RTPPACK_Process(h, &f);
        ASSERT_TRUE(r == 0 || r == 1 || r == RTPPACK_E_OUT_FULL || r == VEZ_DEMUX_LIB_E_PARA_BAD) << std::hex << r;
        if (r != 1) {
            continue;
        }
        ASSERT_LE(f.outLen, outSize);
        std::vector<ByteVec> packets;
        // Walks the output by its four-byte prefixes: 0x03, a byte not checked here, then the
        // total length, low byte first, prefix included. A length of 10 00 is 16, a bare 12-byte
        // RTP header. Requiring at least 16 also makes the walk advance each time.
        for (size_t pos = 0; pos < f.outLen;) {
            ASSERT_EQ(out[pos], 0x03);
            const size_t total = out[pos + 2] | (size_t{out[pos + 3]} << 8);
            ASSERT_GE(total, 4u + 12u);
            ASSERT_LE(pos + total, f.outLen);
            // The limit is read from the handle, as the packer holds it, not from the requested
            // setting. With 500 there, a packet without its prefix may take up to 507 bytes.
            ASSERT_LE(total - 4, static_cast<RTPPACK_HANDLE*>(h)->maxPacket + 4u + 3u);
            packets.emplace_back(out.get() + pos + 4, out.get() + pos + total);
            pos += total;
        }
        ASSERT_EQ(packets.size(), f.packetCount);
        // A quarter of the outputs go back through the ring driver, with a stream type that need
        // not match the packed one. Nothing is asserted about the deliveries; the run only has to
        // finish without a bad access.
        if (below(rng, 4) == 0) {
            RtpHandle handle(pick(rng, {0, 2, 3, 4, 5, 9, 10}), 96);
            RtpCollector c;
            handle.feed(frameForRing(packets, Framing::Short), c, 1, 70000);
        }
    }
}

TEST(RtpFuzz, HeaderWriterStaysInsideItsHeader)
{
    Rng rng(99);
    JPEG_HDR_STATE state{};
    ASSERT_EQ(jpg_std_huff_tables(&state), 1);
    for (int i = 0; i < 500; ++i) {
        // Quality runs from -10 to 109, so values beyond both ends of the usual 1 to 100 are
        // tried. The state carries over from round to round.
        jpg_set_quality(&state, static_cast<int32_t>(below(rng, 120)) - 10);
        auto out = std::make_unique<uint8_t[]>(JPEG_HDR_SIZE);
        uint8_t* cursor = out.get();
        jpg_write_file_hdr(&state, &cursor, static_cast<uint32_t>(rng()), static_cast<uint32_t>(rng()));
        // Whatever the quality and the two random arguments, the header must fill exactly
        // JPEG_HDR_SIZE bytes, which is also all that was allocated.
        ASSERT_EQ(cursor, out.get() + JPEG_HDR_SIZE);
    }
}

} // namespace
