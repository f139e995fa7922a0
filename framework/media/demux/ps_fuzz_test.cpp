/* Seeded fuzzing of the program-stream side of the library: random, mutated and truncated
 * input through the ring drivers, random framing through the RTP search, random frames
 * through the muxer. Run under AddressSanitizer and UndefinedBehaviorSanitizer in the
 * native build; any read or write out of bounds fails there. */
#include <gtest/gtest.h>

#include <cstdio>

#include "demux_test_support.h"
#include "psmux.h"

using namespace demuxtest;

namespace {

// Each test seeds its own generator from this value plus 0 to 3, so a failing iteration number can
// be reached again by running the same test. Adding or removing a draw shifts the inputs of the
// later iterations in that test.
constexpr uint32_t kSeed = 0x5EED1234;

/* A callback that touches every byte it is given and now and then refuses a packet. */
struct FuzzSink {
    // The callback has no context of its own here, so its settings and counters are static and
    // carry over from one test to the next. A test that depends on refuseEvery must set it first.
    static int32_t callback(PSDEMUX_FRAME_INFO* f)
    {
        uint32_t sum = 0;
        for (uint32_t i = 0; i < f->dataLen; ++i) {
            sum += f->data[i];
        }
        // Keeping the sum in a static gives the byte reads a lasting use, so they are not dropped
        // as dead code. Unsigned wrap-around is harmless here.
        checksum += sum + f->frameType + f->pts;
        ++calls;
        // A refusal is signalled by setting dataLen to 0, not by the return value, which stays 0.
        // The zero test comes first because it also guards the modulo.
        if (refuseEvery != 0 && calls % refuseEvery == 0) {
            f->dataLen = 0;
        }
        if (f->streamInfo == nullptr) {
            ADD_FAILURE() << "frame without stream information";
        }
        return 0;
    }
    static inline uint32_t checksum = 0;
    static inline uint32_t calls = 0;
    static inline uint32_t refuseEvery = 0;
};

// The files are read once, on first use. mutatedFixture takes a remainder by the file size, so
// each file must exist and not be empty.
const std::vector<ByteVec>& fixtures()
{
    static const std::vector<ByteVec> all = {readFile(fixturePath("ps_h264_mp2.ps")),
                                             readFile(fixturePath("ps_mpeg2.ps")),
                                             readFile(fixturePath("ps_mpeg4.ps"))};
    return all;
}

/* Random bytes sprinkled with start codes and plausible length fields. */
ByteVec randomStream(std::mt19937& rng, size_t size)
{
    static const uint8_t ids[] = {0xBA, 0xBB, 0xBC, 0xBD, 0xBE, 0xC0, 0xE0, 0xB9};
    ByteVec v(size);
    for (auto& b : v) {
        b = static_cast<uint8_t>(rng());
    }
    // Adding to i rather than subtracting from size keeps sizes below 10 from wrapping, so short
    // streams get no start codes. The step is 1 to 200 bytes, so a later code can overwrite part
    // of an earlier one.
    for (size_t i = 0; i + 10 < size; i += 1 + rng() % 200) {
        v[i] = 0;
        v[i + 1] = 0;
        v[i + 2] = 1;
        v[i + 3] = ids[rng() % std::size(ids)];
        // This is the high byte of the length. The low byte stays random, so the stated lengths
        // run from 0 to 0x2FF = 767 and often fit within the stream.
        v[i + 4] = static_cast<uint8_t>(rng() % 3);
        // The top two bits are set to 10, as an MPEG-2 PES header has them at this place; the six
        // bits below stay random.
        v[i + 6] = static_cast<uint8_t>(0x80 | (rng() & 0x3F));
    }
    return v;
}

/* Where the packets of a fixture begin: its leading pack header and map run up to the
 * first one. */
std::vector<size_t> packetStarts(const ByteVec& s)
{
    std::vector<size_t> out;
    for (size_t i = 0; i + 4 <= s.size(); ++i) {
        if (s[i] == 0 && s[i + 1] == 0 && s[i + 2] == 1 && (s[i + 3] == 0xE0 || s[i + 3] == 0xC0)) {
            out.push_back(i);
        }
    }
    return out;
}

/* A window of a fixture with a few mutations: bit flips, start-code bytes, insertions,
 * deletions, and a random cut. Most windows begin at a packet behind the fixture's own
 * pack header and map, so that the walk gets past the map into the packets. */
ByteVec mutatedFixture(std::mt19937& rng)
{
    const size_t which = rng() % fixtures().size();
    const ByteVec& src = fixtures()[which];
    // The offsets are worked out once and share their index with fixtures(), so the order of the
    // two lists must stay the same.
    static const std::vector<std::vector<size_t>> starts = [] {
        std::vector<std::vector<size_t>> all;
        for (const ByteVec& f : fixtures()) {
            all.push_back(packetStarts(f));
        }
        return all;
    }();
    const std::vector<size_t>& packets = starts[which];
    ByteVec v;
    size_t start = rng() % src.size();
    // Three windows in four start at a packet, with the fixture's bytes up to its first packet put
    // in front. The fourth starts at an arbitrary byte and has no such prefix. packets must not be
    // empty, since front() and the remainder depend on it.
    if (rng() % 4 != 0) {
        v.assign(src.begin(), src.begin() + static_cast<ptrdiff_t>(packets.front()));
        start = packets[rng() % packets.size()];
    }
    // start is below the file size, so at least one byte is copied. The upper bound is otherwise
    // 512 to 24511 bytes.
    const size_t len = std::min<size_t>(src.size() - start, 512 + rng() % 24000);
    v.insert(v.end(), src.begin() + static_cast<ptrdiff_t>(start), src.begin() + static_cast<ptrdiff_t>(start + len));
    const int mutations = static_cast<int>(rng() % 8);
    // The empty check is repeated before each mutation because an erase or a cut at position 0 can
    // leave nothing, and the remainder below would then divide by zero.
    for (int m = 0; m < mutations && !v.empty(); ++m) {
        const size_t at = rng() % v.size();
        switch (rng() % 5) {
        case 0:
            v[at] ^= static_cast<uint8_t>(1u << (rng() % 8));
            break;
        case 1: {
            static const uint8_t special[] = {0x00, 0x01, 0xFF, 0xBA, 0xBC, 0xE0, 0xBD};
            v[at] = special[rng() % std::size(special)];
            break;
        }
        case 2:
            v.insert(v.begin() + static_cast<ptrdiff_t>(at), static_cast<size_t>(rng() % 64),
                     static_cast<uint8_t>(rng()));
            break;
        case 3:
            // The end of the erased range is held to the size of the vector, as at plus up to 63
            // may lie behind it.
            v.erase(v.begin() + static_cast<ptrdiff_t>(at),
                    v.begin() + static_cast<ptrdiff_t>(std::min(v.size(), at + rng() % 64)));
            break;
        default:
            v.resize(at);
            break;
        }
    }
    return v;
}

TEST(PsFuzz, RandomMutatedAndTruncatedStreamsThroughThePsRingDriver)
{
    std::mt19937 rng(kSeed);
    for (int iter = 0; iter < 3000; ++iter) {
        const ByteVec input = (iter % 4 == 0) ? randomStream(rng, rng() % 6000) : mutatedFixture(rng);
        void* handle = nullptr;
        ASSERT_EQ(LibDemux_InitPsDemux(&handle, 1, &FuzzSink::callback), 1u);
        FuzzSink::refuseEvery = (rng() % 4 == 0) ? 1 + rng() % 5 : 0;
        LibDemux_PsSetSkipP(handle, rng() % 5 == 0 ? 1 : 0);
        // Half the rings hold 70000 to 74999 bytes, the others only 300 to 4299, so that packets
        // larger than the ring occur too.
        const uint32_t ringLen = (rng() % 2 == 0) ? 70000 + rng() % 5000 : 300 + rng() % 4000;
        // Text still waiting in the stdout buffer is written out first; otherwise it would end up
        // in the captured text and be thrown away with it.
        std::fflush(stdout);
        testing::internal::CaptureStdout();
        const auto results =
            feedInChunks(input, rng(), ringLen, [&](LIBDEMUX_RING* ring) { return LibDemux_PsProcess(handle, ring); });
        testing::internal::GetCapturedStdout();
        for (int32_t r : results) {
            // Damaged input must not surface as an error: the ring driver has to return 1 for each
            // chunk, however the bytes were changed.
            ASSERT_EQ(r, 1) << "iteration " << iter;
        }
        LibDemux_DestroyPsDemuxLib(handle);
    }
    // The mutated fixtures keep most of their packets: the walk gets deep into them.
    EXPECT_GT(FuzzSink::calls, 3000u);
}

TEST(PsFuzz, DirectInputsOfEveryLengthInBothModes)
{
    std::mt19937 rng(kSeed + 1);
    for (int iter = 0; iter < 1500; ++iter) {
        ByteVec input = (iter % 2 == 0) ? randomStream(rng, rng() % 3000) : mutatedFixture(rng);
        // The minimum means that resize can only shorten the input, to at most 7999 bytes, and
        // never pads it with zeros.
        input.resize(std::min<size_t>(input.size(), rng() % 8000));
        DirectDemux d(1 + rng() % LIBDEMUX_MAX_FRAME, rng() % 2);
        d.ctx->callback = &FuzzSink::callback;
        d.ctx->psmCount = rng() % 2;
        d.ctx->lostSync = rng() % 2;
        testing::internal::CaptureStdout();
        // Keep offering what is left, as a driver would.
        for (int round = 0; round < 50; ++round) {
            ByteVec copy = input; // a fresh, exactly sized block each time
            const uint32_t r = d.process(copy);
            // A lost sync is a normal outcome for such input, so the remaining bytes are offered
            // again. Other results end the rounds for this input.
            if (r != 1 && r != VEZ_PSDEMUX_LIB_E_SYNC_LOST) {
                break;
            }
            const uint32_t rest = d.input.unconsumed;
            // Both counts are unsigned, so this must hold before the subtraction below; a larger
            // rest would wrap to a huge used count.
            ASSERT_LE(rest, d.input.length) << iter;
            const size_t used = d.input.length - rest;
            // Without progress the next round would offer the same bytes again, and with
            // everything used there is nothing left to offer. The limit of 50 rounds bounds the
            // rest.
            if (used == 0 || used >= input.size()) {
                break;
            }
            input.erase(input.begin(), input.begin() + static_cast<ptrdiff_t>(used));
        }
        testing::internal::GetCapturedStdout();
    }
}

/* Frames a byte stream as RTP packets with random framing, random lengths and noise. */
ByteVec randomFraming(std::mt19937& rng, const ByteVec& payload)
{
    ByteVec out;
    for (size_t pos = 0; pos < payload.size();) {
        const size_t len = std::min<size_t>(payload.size() - pos, 1 + rng() % 1500);
        // The twelve bytes stand for a fixed RTP header. 0x80 in the first one means version 2
        // with no padding, extension or contributing sources.
        ByteVec rtp(12, 0x80);
        rtp.insert(rtp.end(), payload.begin() + static_cast<ptrdiff_t>(pos),
                   payload.begin() + static_cast<ptrdiff_t>(pos + len));
        pos += len;
        // The true length counts the twelve header bytes too, so a 1500-byte piece states 1512.
        // The random replacement can reach 69999, of which the casts below keep the low 16 bits:
        // 65536 is sent as 0.
        uint32_t field = static_cast<uint32_t>(rtp.size());
        if (rng() % 10 == 0) {
            field = rng() % 70000; // a lying length
        }
        // The two framings are chosen per packet, so a single stream mixes them. They differ in
        // the four bytes placed in front; the last four are built alike.
        const ByteVec header = (rng() % 2 == 0)
                                   ? ByteVec{0x88,
                                             0x77,
                                             0x66,
                                             0x55,
                                             0x03,
                                             0x00,
                                             static_cast<uint8_t>(field >> 8),
                                             static_cast<uint8_t>(field)}
                                   : ByteVec{0x03, 0x00, static_cast<uint8_t>(field >> 8), static_cast<uint8_t>(field)};
        out = concat({out, header, rtp});
        // Noise goes on with a chance of one in three per byte, so most gaps are empty or short.
        // Three noise bytes in four are zero.
        while (rng() % 3 == 0) {
            out.push_back(static_cast<uint8_t>(rng() % 4 == 0 ? rng() : 0));
        }
    }
    return out;
}

TEST(PsFuzz, RtpFramingThroughTheSearchAndTheRtpOverPsDriver)
{
    std::mt19937 rng(kSeed + 2);
    for (int iter = 0; iter < 600; ++iter) {
        const ByteVec framed =
            randomFraming(rng, (iter % 3 == 0) ? randomStream(rng, rng() % 5000) : mutatedFixture(rng));
        void* handle = nullptr;
        ASSERT_EQ(LibDemux_InitRtpOverPsDemux(&handle, 1, &FuzzSink::callback), 1u);
        ASSERT_EQ(LibDemux_ResetRtpOverPsDemux(handle), 1u);
        FuzzSink::refuseEvery = 0;
        // The ring length is a multiple of four, between 4000 and 123996 bytes.
        const uint32_t ringLen = 4 * (1000 + rng() % 30000);
        testing::internal::CaptureStdout();
        const auto results = feedInChunks(framed, rng(), ringLen,
                                          [&](LIBDEMUX_RING* ring) { return LibDemux_RtpOverPsProcess(handle, ring); });
        // The same bytes go through the search alone, without a demultiplexer behind it. Its
        // results are not checked; this pass is there for the memory accesses.
        feedInChunks(framed, rng(), ringLen, [&](LIBDEMUX_RING* ring) {
            const int32_t len = RTPUnPack_search_StartCode(ring);
            if (len > 0) {
                // The remainder brings the index back to 0 when the step passes the last byte of
                // the ring.
                ring->readIdx = (ring->readIdx + 1) % ring->ringLen; // step on into the packet
            }
            return len;
        });
        testing::internal::GetCapturedStdout();
        for (int32_t r : results) {
            ASSERT_TRUE(r == 0 || r == 1) << "iteration " << iter;
        }
        LibDemux_DestroyRtpOverPsDemuxLib(handle);
    }
}

TEST(PsFuzz, RandomFramesThroughTheMuxerStayInsideTheOutput)
{
    std::mt19937 rng(kSeed + 3);
    // This many bytes of 0xEE lie behind the room announced to the muxer. The buffer really has
    // them, so an overrun is caught by comparison even when no sanitizer is running.
    constexpr size_t kGuard = 32;
    for (int iter = 0; iter < 1500; ++iter) {
        PSMUX_STREAM_PARAM sp{};
        sp.streamFlags = rng() % 8;
        sp.muxRate = rng();
        // One time in three the limit is an arbitrary 32-bit number, to reach the checks on
        // creation; otherwise it lies from the minimum to 2999 above it, so that frames have to be
        // split.
        sp.maxPacket = rng() % 3 == 0 ? rng() : PSMUX_MIN_PACKET + rng() % 3000;
        sp.videoStreamType = rng() % 256;
        sp.audioStreamType = rng() % 256;
        sp.privateStreamType = rng() % 256;
        sp.descriptorFlags = rng() % 128;
        sp.packEveryFrame = rng() % 2;
        sp.privateMarks = rng() % 2;
        sp.video.clipAlways = rng() % 2;
        sp.video.desc.frameInterval = rng() % 5000;
        // The muxer works in memory supplied by the caller. This buffer must outlive the four
        // frames below.
        uint8_t memory[PSMUX_HANDLE_SIZE];
        PSMUX_CREATE_PARAM create{PSMUX_HANDLE_SIZE, memory, sp};
        void* handle = nullptr;
        testing::internal::CaptureStdout();
        if (PSMUX_Create_dsp(&create, &handle, rng() % 2, rng() % 2) != 1) {
            // The capture has to be closed before moving on, because the next iteration starts a
            // new one.
            testing::internal::GetCapturedStdout();
            continue;
        }
        ByteVec all;
        for (int frameNo = 0; frameNo < 4; ++frameNo) {
            ByteVec data(rng() % 9000);
            for (auto& b : data) {
                b = static_cast<uint8_t>(rng());
            }
            if (!data.empty() && rng() % 3 == 0) {
                data[0] = 0x01;
                if (data.size() > 1) {
                    data[1] = rng() % 2 == 0 ? 0x02 : 0x04;
                }
            }
            // Half the frames get twice their size plus 512 bytes; the others get a random room
            // that may be too small or even zero, so that running out of space is tried as well.
            const size_t room = rng() % 2 == 0 ? data.size() * 2 + 512 : rng() % (data.size() + 600);
            ByteVec out(room + kGuard, 0xEE);
            PSMUX_FRAME_PARAM f{};
            f.frameType = rng() % 7;
            f.newFrame = rng() % 2;
            f.frameEnd = rng() % 2;
            f.withMap = rng() % 2;
            f.unitStart = rng() % 2;
            f.markEnable = rng() % 2;
            f.scr = rng();
            f.pts = rng();
            f.frameNumber = rng();
            f.data = data.data();
            f.dataLen = static_cast<uint32_t>(data.size());
            f.out = out.data();
            // Only room is announced, not the real buffer size, so the guard bytes are out of
            // bounds for the muxer.
            f.outSize = static_cast<uint32_t>(room);
            f.packMode = rng() % 3;
            for (auto& e : f.encrypt) {
                e = static_cast<uint8_t>(rng() % 3);
            }
            auto below = [&](uint32_t n) { return static_cast<uint32_t>(rng() % n); };
            // Month and day may be 0, and years run to 2299, beyond the 2255 that eight bits can
            // hold, so dates outside the descriptor's range are tried too.
            f.date = {below(300) + 2000, below(13), below(32), below(24), below(60), below(60), below(1000)};
            const uint32_t r = PSMUX_Process_dsp(handle, &f);
            // The guard is checked whatever the muxer returned, since a refused frame must not
            // write past its room either.
            ASSERT_EQ(ByteVec(out.begin() + static_cast<ptrdiff_t>(room), out.end()), ByteVec(kGuard, 0xEE))
                << "iteration " << iter;
            // outLen is used only after success. The accepted outputs are joined, so the
            // demultiplexer later sees up to four frames as one stream.
            if (r == 1) {
                ASSERT_LE(f.outLen, room);
                all.insert(all.end(), out.begin(), out.begin() + f.outLen);
            }
        }
        // Whatever came out is a stream the demultiplexer reads without trouble.
        if (all.empty()) {
            testing::internal::GetCapturedStdout();
            continue;
        }
        DirectDemux d;
        d.ctx->callback = &FuzzSink::callback;
        FuzzSink::refuseEvery = 0;
        const uint32_t r = d.process(all);
        testing::internal::GetCapturedStdout();
        EXPECT_TRUE(r == 1 || r == VEZ_PSDEMUX_LIB_E_SYNC_LOST || r == VEZ_PSDEMUX_LIB_E_MEM_OVER) << iter;
    }
}

} // namespace
