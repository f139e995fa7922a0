// Decode control's RTP frame grouping behind the real ring driver and unpacker, with an oracle
// for every picture. The input chooses an H.264 or H.265 stream of pictures (one to four slices
// each, a slice in one to three packets, a key picture with its parameter sets every few), the
// packets lost (one, a burst, a whole picture, a slice) and neighbours swapped; the first two
// pictures, which show the time-stamp step, and the last, after which nothing tells of a loss,
// lose nothing. Every picture sent is either handed to the decoder with all its slices as sent,
// under its own number and in order, or counted as dropped; none that lost a piece of a slice
// is handed on (one that lost only a parameter set may be, without it).
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "decode_buffer.h"
#include "decode_ctrl.h"
#include "decode_group.h"
#include "decode_media.h"
#include "demux_test_support.h"
#include "fuzz_input.h"
#include "grouping_channel.h"
#include "rtp_unpack.h"

extern "C" int32_t DspAiRtpFrameCallBack(void* pFrameInfo, void* pUserArg);

namespace {

using Bytes = std::vector<uint8_t>;

constexpr uint32_t kPayloadType = 96;
constexpr uint32_t kStep = 3600;

// Parameter sets of x264 and x265 streams (the RTP loss fixtures'), NAL header first.
const Bytes kH264Sets[] = {
    {0x67, 0x42, 0xc0, 0x15, 0xda, 0x0b, 0x13, 0xb0, 0x16, 0xa0, 0xc0, 0xc0, 0xd4,
     0xa0, 0x00, 0x00, 0x03, 0x00, 0x20, 0x00, 0x00, 0x06, 0x51, 0xe2, 0xc5, 0xd4},
    {0x68, 0xce, 0x02, 0x1c, 0x80},
};
const Bytes kH265Sets[] = {
    {0x40, 0x01, 0x0c, 0x01, 0xff, 0xff, 0x01, 0x60, 0x00, 0x00, 0x03, 0x00,
     0x90, 0x00, 0x00, 0x03, 0x00, 0x00, 0x03, 0x00, 0x3c, 0xba, 0x02, 0x40},
    {0x42, 0x01, 0x01, 0x01, 0x60, 0x00, 0x00, 0x03, 0x00, 0x90, 0x00, 0x00, 0x03, 0x00, 0x00, 0x03,
     0x00, 0x3c, 0xa0, 0x16, 0x20, 0x24, 0x59, 0x6e, 0x92, 0x93, 0x0b, 0xff, 0xc0, 0x00, 0x40, 0x00,
     0x5a, 0x83, 0x03, 0x03, 0x02, 0x00, 0x00, 0x03, 0x00, 0x02, 0x00, 0x00, 0x03, 0x00, 0x32, 0x10},
    {0x44, 0x01, 0xc0, 0x71, 0x83, 0x12},
};

struct Packet {
    Bytes bytes; // the RTP packet
    uint32_t picture;
    bool slice;      // it holds a piece of a slice (else a parameter set)
    bool sliceStart; // the first piece of one
};

// The stream the input describes: its packets, and each picture's slices as the decoder should
// get them (behind its parameter sets).
struct Stream {
    bool hevc = false;
    std::vector<Packet> packets;
    std::vector<Bytes> pictures;

    void addPacket(uint32_t picture, Bytes payload, bool slice, bool sliceStart)
    {
        const auto seq = static_cast<uint16_t>(packets.size() + 1000);
        const uint32_t ts = 90000 + picture * kStep;
        Bytes rtp = {0x80,
                     static_cast<uint8_t>(kPayloadType),
                     static_cast<uint8_t>(seq >> 8),
                     static_cast<uint8_t>(seq),
                     static_cast<uint8_t>(ts >> 24),
                     static_cast<uint8_t>(ts >> 16),
                     static_cast<uint8_t>(ts >> 8),
                     static_cast<uint8_t>(ts),
                     0x12,
                     0x34,
                     0x56,
                     0x78};
        rtp.insert(rtp.end(), payload.begin(), payload.end());
        packets.push_back({rtp, picture, slice, sliceStart});
    }
    // A NAL unit whole in one packet, or in fragments of about a third, a half or all of it.
    void addNal(uint32_t picture, const Bytes& nal, uint32_t parts, bool slice)
    {
        if (slice) {
            Bytes& whole = pictures[picture];
            whole.insert(whole.end(), {0, 0, 0, 1});
            whole.insert(whole.end(), nal.begin(), nal.end());
        }
        const size_t headerLen = hevc ? 2 : 1;
        if (parts <= 1) {
            addPacket(picture, nal, slice, slice);
            return;
        }
        const size_t body = nal.size() - headerLen;
        const size_t chunk = (body + parts - 1) / parts;
        for (size_t at = headerLen; at < nal.size(); at += chunk) {
            const bool first = at == headerLen;
            const bool last = at + chunk >= nal.size();
            Bytes payload;
            if (hevc) {
                payload = {static_cast<uint8_t>((nal[0] & 0x81) | (49 << 1)), nal[1],
                           static_cast<uint8_t>((first ? 0x80 : 0) | (last ? 0x40 : 0) | ((nal[0] >> 1) & 0x3F))};
            } else {
                payload = {static_cast<uint8_t>((nal[0] & 0xE0) | 28),
                           static_cast<uint8_t>((first ? 0x80 : 0) | (last ? 0x40 : 0) | (nal[0] & 0x1F))};
            }
            payload.insert(payload.end(), nal.begin() + static_cast<std::ptrdiff_t>(at),
                           nal.begin() + static_cast<std::ptrdiff_t>(std::min(nal.size(), at + chunk)));
            addPacket(picture, payload, slice, slice && first);
        }
    }
};

// A slice NAL unit: its header, the flag or macroblock number that says whether it comes first,
// and bytes without zeros (no start code can appear in it).
Bytes sliceNal(bool hevc, bool key, bool first, size_t size, uint8_t seed)
{
    Bytes nal;
    if (hevc) {
        nal = {static_cast<uint8_t>((key ? 19 : 1) << 1), 0x01, static_cast<uint8_t>(first ? 0x80 : 0x40)};
    } else if (key) {
        // first_mb_in_slice 0 (a lone 1 bit) or 1 (010), slice_type I (ue 7: 0001000) behind it.
        nal = first ? Bytes{0x65, 0x88} : Bytes{0x65, 0x42, 0x3F};
    } else {
        // The same with slice_type P (ue 5: 00110).
        nal = first ? Bytes{0x41, 0x98} : Bytes{0x41, 0x46};
    }
    for (size_t i = 0; i < size; ++i)
        nal.push_back(static_cast<uint8_t>(0x11 + (seed + i * 7) % 0xE0));
    return nal;
}

Stream makeStream(fuzzinput::Input& in)
{
    Stream s;
    const uint32_t shape = in.take8();
    s.hevc = (shape & 1) != 0;
    const uint32_t keyEvery = 2 + (shape >> 1) % 12;
    const uint32_t count = 4 + in.take8() % 60;
    s.pictures.resize(count);
    for (uint32_t n = 0; n < count; ++n) {
        const uint32_t form = in.take8();
        const bool key = n % keyEvery == 0;
        if (key)
            for (const Bytes& set : s.hevc ? std::span<const Bytes>(kH265Sets) : std::span<const Bytes>(kH264Sets))
                s.addNal(n, set, 1, false);
        const uint32_t slices = 1 + form % 4;
        for (uint32_t i = 0; i < slices; ++i)
            s.addNal(n, sliceNal(s.hevc, key, i == 0, 8 + (form * 37 + i * 91) % 400, static_cast<uint8_t>(n + i)),
                     1 + (form >> 2) % 3, true);
        s.packets.back().bytes[1] |= 0x80; // the marker ends the picture
    }
    return s;
}

// The packets lost as the input says: one, a burst, a whole picture or a slice at a time.
std::vector<bool> chooseLosses(fuzzinput::Input& in, const Stream& s)
{
    std::vector<bool> lost(s.packets.size(), false);
    const auto firstOf = [&](uint32_t n) {
        return static_cast<size_t>(
            std::find_if(s.packets.begin(), s.packets.end(), [&](const Packet& p) { return p.picture == n; }) -
            s.packets.begin());
    };
    const size_t from = firstOf(2);
    const size_t to = firstOf(static_cast<uint32_t>(s.pictures.size() - 1));
    if (to <= from)
        return lost;
    const uint32_t losses = in.take8() % 16;
    for (uint32_t i = 0; i < losses; ++i) {
        const uint32_t how = in.take16();
        const size_t at = from + (how >> 2) % (to - from);
        const uint32_t picture = s.packets[at].picture;
        switch (how & 3) {
        case 0:
            lost[at] = true;
            break;
        case 1:
            for (size_t k = at; k < std::min(to, at + 2 + (how >> 10) % 20); ++k)
                lost[k] = true;
            break;
        case 2:
            for (size_t k = firstOf(picture); k < to && s.packets[k].picture == picture; ++k)
                lost[k] = true;
            break;
        default:
            for (size_t k = at; k < to && s.packets[k].picture == picture; ++k) {
                lost[k] = true;
                if (k + 1 < s.packets.size() && s.packets[k + 1].sliceStart)
                    break;
            }
            break;
        }
    }
    return lost;
}

struct Delivered {
    std::vector<uint32_t> numbers;
    std::vector<Bytes> data;
};
Delivered* g_delivered = nullptr;

void recordGroup(const DEC_GROUP_HEAD& group, const uint8_t* data, uint32_t len)
{
    if (g_delivered == nullptr)
        return;
    g_delivered->numbers.push_back(group.frame_num - DEC_GROUP_COUNT_BIAS);
    g_delivered->data.emplace_back(data, data + len);
}

[[noreturn]] void fail(const char* what, uint32_t value)
{
    std::fprintf(stderr, "RTP pictures oracle: %s (%u)\n", what, value);
    std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static fuzzinput::GroupingChannel channel;
    fuzzinput::Input in(data, size);
    const uint32_t ringLen = 4096 + in.take16() % 65536;
    const uint32_t chunk = 1 + in.take16();
    Stream stream = makeStream(in);
    const std::vector<bool> lost = chooseLosses(in, stream);
    // Neighbours swapped: the driver puts them back in order.
    std::vector<size_t> order(stream.packets.size());
    for (size_t i = 0; i < order.size(); ++i)
        order[i] = i;
    for (uint32_t swaps = in.take8() % 4; swaps > 0; --swaps) {
        const size_t at = in.take16() % (order.size() - 1);
        std::swap(order[at], order[at + 1]);
    }
    Bytes framed;
    for (const size_t k : order) {
        if (lost[k])
            continue;
        const Bytes& p = stream.packets[k].bytes;
        framed.push_back(0x03); // the ring's short framing header: 03 00 and the length
        framed.push_back(0x00);
        framed.push_back(static_cast<uint8_t>(p.size() >> 8));
        framed.push_back(static_cast<uint8_t>(p.size()));
        framed.insert(framed.end(), p.begin(), p.end());
    }

    // The driver takes a packet once enough bytes wait behind it: a packet of a payload type
    // nobody reads closes the stream.
    const Bytes closing(LIBDEMUX_MIN_WAITING + 12, 0x55);
    framed.insert(framed.end(), {0x03, 0x00, static_cast<uint8_t>(closing.size() >> 8),
                                 static_cast<uint8_t>(closing.size()), 0x80, 0x7F});
    framed.insert(framed.end(), closing.begin() + 2, closing.end());

    const uint32_t videoType = stream.hevc ? 10 : 2;
    AI_DECODE_CHAN_CTRL& ch = channel.reset(16);
    ch.streamParam.videoType = videoType;
    ch.streamParam.rtpVideoPayload = kPayloadType;
    ch.streamParam.rtpAudioPayload = 8;
    void* handle = nullptr;
    if (LibDemux_InitRtpDemux(&handle, 0, &DspAiRtpFrameCallBack) != 1)
        return 0;
    (void)LibDemux_ResetRtpUnpack(handle, nullptr, videoType, kPayloadType, 8, 0);
    ch.rtpDemux = handle;
    Delivered delivered;
    g_delivered = &delivered;
    fuzzinput::setVideoGroupObserver(&recordGroup);
    demuxtest::feedInChunks(
        framed, chunk, ringLen,
        [&](LIBDEMUX_RING* ring) {
            ring->userArg = &ch.curGroup;
            const int32_t r = LibDemux_RtpProcess(handle, ring);
            (void)decode::processDecBuf(ch);
            return r;
        },
        chunk);
    decode::finishRtpStream(ch);
    for (int i = 0; i < 256 && decode::decBufPending(ch) > DEC_GROUP_HEAD_SIZE; ++i)
        (void)decode::processDecBuf(ch);
    fuzzinput::setVideoGroupObserver(nullptr);
    g_delivered = nullptr;
    ch.rtpDemux = nullptr;
    LibDemux_DestroyRtpDemuxLib(handle);

    // A picture that lost a piece of a slice is damaged; one that lost only a parameter set,
    // which the stream sent before, may be handed on without it.
    std::vector<bool> damaged(stream.pictures.size(), false);
    for (size_t k = 0; k < lost.size(); ++k) {
        const Packet& p = stream.packets[k];
        damaged[p.picture] = damaged[p.picture] || (lost[k] && p.slice);
    }
    for (size_t i = 0; i < delivered.numbers.size(); ++i) {
        const uint32_t n = delivered.numbers[i];
        if (n >= stream.pictures.size())
            fail("a number past the pictures sent", n);
        if (i > 0 && n <= delivered.numbers[i - 1])
            fail("handed on twice or out of order", n);
        if (damaged[n])
            fail("lost a packet of a slice and was handed on", n);
        const Bytes& slices = stream.pictures[n];
        const Bytes& got = delivered.data[i];
        if (got.size() < slices.size() || !std::equal(slices.begin(), slices.end(), got.end() - slices.size()))
            fail("its slices were handed on other than they were sent", n);
    }
    // (The stand-in decoder counts nothing: the pictures it took are those delivered.)
    if (ch.framesDropped + delivered.numbers.size() != stream.pictures.size())
        fail("delivered and dropped are not the pictures sent", ch.framesDropped);
    return 0;
}
