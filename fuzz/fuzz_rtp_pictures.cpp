// Decode control's RTP frame grouping behind the real ring driver and unpacker, with an oracle
// for every picture. The input chooses an H.264 or H.265 stream of pictures (one to four slices
// each, a slice in one to three packets, a key picture with its parameter sets every few, B
// pictures sent behind the P picture after them when it asks), what its sender does (a new
// source with bases of its own, a restart of the numbering forward or back, a picture cut short
// by such a change, packets sent again long after, pictures in another payload type, a second
// source's packets between) and what the network does (packets lost one by one, in bursts, as
// whole pictures and as whole slices, neighbours swapped). The first four pictures (which show
// the time-stamp step and the reordering) and the last (after which nothing tells of a loss) lose
// nothing, nor do the pictures around a sender's change, for the same reasons. Every picture sent is either handed to
// the decoder with all its slices as sent, under its own number and in order, or counted as dropped, and none that was
// never sent is counted; none that lost a piece of a slice or came in another payload type is handed on (one that lost
// only a parameter set may be, without it), nor one whose reference pictures were not.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <vector>

#include "decode_buffer.h"
#include "decode_ctrl.h"
#include "decode_group.h"
#include "decode_media.h"
#include "demux_test_support.h"
#include "fuzz_input.h"
#include "grouping_channel.h"
#include "rtp_header_edit.h"
#include "rtp_unpack.h"

extern "C" int32_t DspAiRtpFrameCallBack(void* pFrameInfo, void* pUserArg);

namespace {

using Bytes = std::vector<uint8_t>;

constexpr uint32_t kPayloadType = 96;
constexpr uint32_t kOtherPayloadType = 97;
constexpr uint32_t kStep = 3600;
constexpr uint32_t kSsrc = 0x12345678;
constexpr uint32_t kSecondSsrc = 0xBADC0DE; // a second sender beside the video
// The pictures at the start that lose nothing: two pairs in a row show the time-stamp step, and a
// B picture the reordering.
constexpr uint32_t kQuietStart = 4;
// Pictures between two losses of a stream out of display order.
constexpr uint32_t kLossSpacing = 3;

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
    Bytes bytes;            // the RTP packet
    uint32_t picture;       // of the stream sent
    bool slice;             // it holds a piece of a slice (else a parameter set)
    bool sliceStart;        // the first piece of one
    bool extra = false;     // sent besides the stream (again, or by another source): no picture of it
    bool cutOff = false;    // never sent: the sender's change cut its picture short
    uint32_t numbering = 0; // the sender's changes before it
};

// Picture n of a stream whose pictures are sent out of display order: within each group of
// keyEvery, P pictures go before the B picture shown before them.
uint32_t displaySlot(uint32_t n, uint32_t keyEvery, bool reordered, bool& bPicture)
{
    bPicture = false;
    const uint32_t j = n % keyEvery;
    if (!reordered || j == 0)
        return n;
    if (j % 2 == 1)
        return j + 1 < keyEvery ? n + 1 : n;
    bPicture = true;
    return n - 1;
}

// The stream the input describes: its packets, and each picture's slices as the decoder should
// get them (behind its parameter sets).
struct Stream {
    bool hevc = false;
    uint32_t keyEvery = 1;
    std::vector<Packet> packets;
    std::vector<Bytes> pictures;
    bool reordered = false;
    std::vector<bool> anchor; // I and P pictures: those the others refer to
    std::vector<uint32_t> slot;

    void addPacket(uint32_t picture, Bytes payload, bool slice, bool sliceStart)
    {
        const auto seq = static_cast<uint16_t>(packets.size() + 1000);
        const uint32_t ts = 90000 + slot[picture] * kStep;
        Bytes rtp = {0x80,
                     static_cast<uint8_t>(kPayloadType),
                     static_cast<uint8_t>(seq >> 8),
                     static_cast<uint8_t>(seq),
                     static_cast<uint8_t>(ts >> 24),
                     static_cast<uint8_t>(ts >> 16),
                     static_cast<uint8_t>(ts >> 8),
                     static_cast<uint8_t>(ts),
                     static_cast<uint8_t>(kSsrc >> 24),
                     static_cast<uint8_t>(kSsrc >> 16),
                     static_cast<uint8_t>(kSsrc >> 8),
                     static_cast<uint8_t>(kSsrc)};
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
    size_t firstOf(uint32_t n) const
    {
        return static_cast<size_t>(
            std::find_if(packets.begin(), packets.end(), [&](const Packet& p) { return p.picture == n; }) -
            packets.begin());
    }
};

// A slice NAL unit: its header (a B picture's says nothing refers to it), the flag or macroblock
// number that says whether it comes first, and bytes without zeros (no start code inside).
Bytes sliceNal(bool hevc, bool key, bool bPicture, bool first, size_t size, uint8_t seed)
{
    Bytes nal;
    if (hevc) {
        const uint8_t type = key ? 19 : bPicture ? 0 : 1;
        nal = {static_cast<uint8_t>(type << 1), 0x01, static_cast<uint8_t>(first ? 0x80 : 0x40)};
    } else if (key) {
        // first_mb_in_slice 0 (a lone 1 bit) or 1 (010), slice_type I (ue 7: 0001000) behind it.
        nal = first ? Bytes{0x65, 0x88} : Bytes{0x65, 0x42, 0x3F};
    } else {
        // The same with slice_type P (ue 5: 00110); nal_ref_idc 0 in a B picture.
        const uint8_t header = bPicture ? 0x01 : 0x41;
        nal = first ? Bytes{header, 0x98} : Bytes{header, 0x46};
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
    s.keyEvery = 2 + (shape >> 1) % 12;
    uint32_t count = 4 + in.take8() % 60;
    const bool reordered = (shape & 0x80) != 0;
    // The sender ends as an encoder does, with every display slot below its last picture filled.
    if (bool bLast = false; displaySlot(count - 1, s.keyEvery, reordered, bLast) != count - 1)
        ++count;
    s.reordered = reordered;
    s.pictures.resize(count);
    s.anchor.resize(count);
    s.slot.resize(count);
    for (uint32_t n = 0; n < count; ++n) {
        bool bPicture = false;
        s.slot[n] = displaySlot(n, s.keyEvery, reordered, bPicture);
        s.anchor[n] = !bPicture;
        const uint32_t form = in.take8();
        const bool key = n % s.keyEvery == 0;
        if (key)
            for (const Bytes& set : s.hevc ? std::span<const Bytes>(kH265Sets) : std::span<const Bytes>(kH264Sets))
                s.addNal(n, set, 1, false);
        const uint32_t slices = 1 + form % 4;
        for (uint32_t i = 0; i < slices; ++i)
            s.addNal(
                n, sliceNal(s.hevc, key, bPicture, i == 0, 8 + (form * 37 + i * 91) % 400, static_cast<uint8_t>(n + i)),
                1 + (form >> 2) % 3, true);
        s.packets.back().bytes[1] |= 0x80; // the marker ends the picture
    }
    return s;
}

// The packets lost as the input says: one, a burst, a whole picture or a slice at a time; none
// of the pictures kept whole. In a stream out of display order, losses lie a few pictures apart
// (which of two gaps closer than that took a lost picture, nothing tells), and the last two
// pictures lose nothing (a picture shown after the last is sent before it).
std::vector<bool> chooseLosses(fuzzinput::Input& in, const Stream& s, const std::set<uint32_t>& keep)
{
    std::vector<bool> lost(s.packets.size(), false);
    const size_t from = s.firstOf(kQuietStart);
    const size_t to = s.firstOf(static_cast<uint32_t>(s.pictures.size() - (s.reordered ? 2 : 1)));
    const uint32_t losses = in.take8() % 16;
    if (to <= from)
        return lost;
    std::set<uint32_t> touched;
    for (uint32_t i = 0; i < losses; ++i) {
        const uint32_t how = in.take16();
        const size_t at = from + (how >> 2) % (to - from);
        const uint32_t picture = s.packets[at].picture;
        std::vector<size_t> event;
        switch (how & 3) {
        case 0:
            event.push_back(at);
            break;
        case 1:
            for (size_t k = at; k < std::min(to, at + 2 + (how >> 10) % 20); ++k)
                event.push_back(k);
            break;
        case 2:
            for (size_t k = s.firstOf(picture); k < to && s.packets[k].picture == picture; ++k)
                event.push_back(k);
            break;
        default:
            for (size_t k = at; k < to && s.packets[k].picture == picture; ++k) {
                event.push_back(k);
                if (k + 1 < s.packets.size() && s.packets[k + 1].sliceStart)
                    break;
            }
            break;
        }
        std::set<uint32_t> pictures;
        bool split = false; // by a picture kept whole: two losses as close as its neighbours
        for (const size_t k : event) {
            if (!keep.contains(s.packets[k].picture))
                pictures.insert(s.packets[k].picture);
            else
                split = split || !pictures.empty();
        }
        if (pictures.empty() || (s.reordered && split))
            continue;
        if (s.reordered) {
            const uint32_t low = *pictures.begin() > kLossSpacing ? *pictures.begin() - kLossSpacing : 0;
            const uint32_t high = *pictures.rbegin() + kLossSpacing;
            if (std::any_of(touched.lower_bound(low), touched.upper_bound(high),
                            [&](uint32_t t) { return !pictures.contains(t); }))
                continue;
        }
        touched.insert(pictures.begin(), pictures.end());
        for (const size_t k : event)
            if (!keep.contains(s.packets[k].picture))
                lost[k] = true;
    }
    return lost;
}

// ---- what the sender does ----

using rtptest::seqOf;
using rtptest::setSeq;
using rtptest::setSsrc;
using rtptest::setStamp;
using rtptest::ssrcOf;
using rtptest::stampOf;

struct SenderEvents {
    std::set<uint32_t> keep;      // pictures no loss may touch
    std::set<uint32_t> otherType; // pictures sent in another payload type
};

// The sender's doings the input chooses, from picture 2 on; each new numbering (a new source, a
// restart) leaves the pictures around it whole (nothing would tell of their loss) but for a
// picture it cuts short on purpose.
SenderEvents applySenderEvents(fuzzinput::Input& in, Stream& s)
{
    SenderEvents ev;
    const auto count = static_cast<uint32_t>(s.pictures.size());
    const uint32_t events = in.take8() % 4;
    uint32_t ssrc = kSsrc;
    std::vector<std::pair<size_t, Packet>> inserts; // sent besides, at their places
    std::vector<std::pair<size_t, size_t>> resent;  // (where, which packet) sent again
    std::vector<size_t> changes;                    // the first packets of new numberings
    for (uint32_t i = 0; i < events && count > kQuietStart + 4; ++i) {
        const uint32_t kind = in.take8() % 8;
        const uint32_t at = kQuietStart + in.take8() % (count - kQuietStart - 3);
        const uint32_t param = in.take8();
        const size_t from = s.firstOf(at);
        switch (kind) {
        case 0:   // a new source, its clock ahead
        case 1:   // ... or behind
        case 2:   // the numbering restarts forward under the same source
        case 3:   // ... or back
        case 4: { // a new source cutting the picture before it short
            // A numbering of fewer than three pictures (one cut short) may be a stray's.
            const auto near = [&](size_t c) { return s.packets[c].picture + 3 > at && at + 3 > s.packets[c].picture; };
            if (std::any_of(changes.begin(), changes.end(), near))
                break;
            const bool newSource = kind <= 1 || kind == 4;
            if (newSource) // each new source one of its own
                ssrc = kSsrc ^ (0x0F0F0F0Fu + param + 0x100u * static_cast<uint32_t>(changes.size()));
            const uint32_t seqShift = kind == 3 ? 65536 - 20000 : kind == 2 ? 20000 : 12345 + param * 7;
            const uint32_t stampShift = kind == 1 || kind == 3 ? 0u - 123456789u : 100000000u + param;
            for (size_t k = from; k < s.packets.size(); ++k) {
                ++s.packets[k].numbering;
                Bytes& p = s.packets[k].bytes;
                if (newSource)
                    setSsrc(p, ssrc);
                setSeq(p, seqOf(p) + seqShift);
                setStamp(p, stampOf(p) + stampShift);
            }
            changes.push_back(from);
            // Nothing tells of a loss at the end of a numbering, and the new one shows its step
            // in its first pictures as the stream did at its start.
            for (uint32_t n = at; n < at + kQuietStart && n < count; ++n)
                ev.keep.insert(n);
            ev.keep.insert(at - 1);
            // As at the stream's end, a picture shown last is sent before the last; which of the
            // pictures before a change was lost whole, the pictures after it tell.
            for (uint32_t n = 2; s.reordered && n <= 1 + kLossSpacing && n < at; ++n)
                ev.keep.insert(at - n);
            // The picture before the change loses its end (not all of it: a picture lost whole
            // at the end of a numbering is known to nobody).
            if (kind == 4 && s.packets[from - 2].picture == at - 1)
                s.packets[from - 1].cutOff = true;
            break;
        }
        case 5: // pictures in another payload type
            for (uint32_t n = at; n < std::min(count - 1, at + 1 + param % 4); ++n) {
                ev.otherType.insert(n);
                for (size_t k = s.firstOf(n); k < s.packets.size() && s.packets[k].picture == n; ++k)
                    rtptest::setPayloadType(s.packets[k].bytes, kOtherPayloadType);
            }
            break;
        case 6: { // a packet sent again long after, one to three in a row
            if (from < 2)
                break;
            const size_t first = from - 2;
            // (A copy of a packet that came: one of a packet lost, come long after, would tell the
            // stamps of pictures nothing else told of.)
            for (uint32_t r = 0; r < 1 + param % 3 && first + r < from; ++r) {
                resent.emplace_back(s.firstOf(std::min(count - 1, at + 1)), first + r);
                ev.keep.insert(s.packets[first + r].picture);
            }
            break;
        }
        default: { // another source's packets between the video's, a picture's worth now and then
            // (Not among the last pictures: a second sender that sent last, swapped among the
            // video's last packets, reads as a sender that restarted at the very end.)
            for (uint32_t n = at; n + kQuietStart < count && n < at + 1 + param % 6; ++n) {
                Packet other = s.packets[s.firstOf(n)];
                setSsrc(other.bytes, kSecondSsrc);
                setSeq(other.bytes, 7000 + n);
                setStamp(other.bytes, 555555 + n * kStep);
                rtptest::setPayloadType(other.bytes, kPayloadType);
                other.extra = true;
                inserts.emplace_back(s.firstOf(n) + 1, other);
            }
            break;
        }
        }
    }
    // A packet sent again is as it was sent (the events after it changed it too), as if long
    // after: its number far behind. Across a change of numbering it keeps its number, as a
    // packet sent twice does (a number from neither numbering would be a restart).
    for (const auto& r : resent) {
        const size_t where = r.first;
        const size_t which = r.second;
        if (s.packets[which].cutOff)
            continue; // never sent
        Packet again = s.packets[which];
        const bool across =
            std::any_of(changes.begin(), changes.end(), [&](size_t c) { return which < c && c <= where; });
        if (!across)
            setSeq(again.bytes, seqOf(again.bytes) + 65536 - 1100);
        again.extra = true;
        inserts.emplace_back(where, again);
    }
    // A second sender's packets right before a change, the video gone quiet, read as a sender
    // that restarted twice: they keep away from the changes.
    std::erase_if(inserts, [&](const auto& i) {
        return ssrcOf(i.second.bytes) == kSecondSsrc && std::any_of(changes.begin(), changes.end(), [&](size_t c) {
                   const uint32_t n = s.packets[c].picture;
                   return i.second.picture + 2 * kQuietStart >= n && i.second.picture <= n + kQuietStart;
               });
    });
    std::sort(inserts.begin(), inserts.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
    for (auto& [at, p] : inserts)
        s.packets.insert(s.packets.begin() + static_cast<std::ptrdiff_t>(std::min(at, s.packets.size())), p);
    return ev;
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
    const SenderEvents events = applySenderEvents(in, stream);
    const std::vector<bool> lost = chooseLosses(in, stream, events.keep);
    // Neighbours swapped: the driver puts them back in order.
    std::vector<size_t> order(stream.packets.size());
    for (size_t i = 0; i < order.size(); ++i)
        order[i] = i;
    // (One swap at most across a sender's change: a packet two places on across it is lost with
    // the numbering it belongs to.)
    std::set<uint32_t> crossed;
    for (uint32_t swaps = in.take8() % 4; swaps > 0; --swaps) {
        const size_t at = in.take16() % (order.size() - 1);
        const uint32_t a = stream.packets[order[at]].numbering;
        const uint32_t b = stream.packets[order[at + 1]].numbering;
        if (a != b && !crossed.insert(std::max(a, b)).second)
            continue;
        std::swap(order[at], order[at + 1]);
    }
    Bytes framed;
    if (std::getenv("FUZZ_DUMP") != nullptr)
        for (const size_t k : order)
            std::fprintf(stderr,
                         "packet %zu picture %u seq %u stamp %u ssrc %08x len %zu lost %d payload %02x %02x %02x\n", k,
                         stream.packets[k].picture, seqOf(stream.packets[k].bytes), stampOf(stream.packets[k].bytes),
                         ssrcOf(stream.packets[k].bytes), stream.packets[k].bytes.size(),
                         int(lost[k] || stream.packets[k].cutOff), stream.packets[k].bytes[12],
                         stream.packets[k].bytes[13], stream.packets[k].bytes[14]);
    for (const size_t k : order) {
        const Packet& p = stream.packets[k];
        if (lost[k] || p.cutOff)
            continue;
        framed.push_back(0x03); // the ring's short framing header: 03 00 and the length
        framed.push_back(0x00);
        framed.push_back(static_cast<uint8_t>(p.bytes.size() >> 8));
        framed.push_back(static_cast<uint8_t>(p.bytes.size()));
        framed.insert(framed.end(), p.bytes.begin(), p.bytes.end());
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
    // which the stream sent before, may be handed on with the sets it showed.
    const auto pictures = static_cast<uint32_t>(stream.pictures.size());
    std::vector<bool> damaged(pictures, false);
    for (size_t k = 0; k < lost.size(); ++k) {
        const Packet& p = stream.packets[k];
        if (!p.extra)
            damaged[p.picture] = damaged[p.picture] || ((lost[k] || p.cutOff) && p.slice);
    }
    for (const uint32_t n : events.otherType)
        damaged[n] = true;
    const std::set<uint32_t> handed(delivered.numbers.begin(), delivered.numbers.end());
    for (size_t i = 0; i < delivered.numbers.size(); ++i) {
        const uint32_t n = delivered.numbers[i];
        if (n >= pictures)
            fail("a number past the pictures sent", n);
        if (i > 0 && n <= delivered.numbers[i - 1])
            fail("handed on twice or out of order", n);
        if (damaged[n]) {
            for (const uint32_t m : delivered.numbers)
                std::fprintf(stderr, "handed on: %u\n", m);
            fail("lost a packet of a slice, or came in another payload type, and was handed on", n);
        }
        const Bytes& slices = stream.pictures[n];
        const Bytes& got = delivered.data[i];
        if (got.size() < slices.size() || !std::equal(slices.begin(), slices.end(), got.end() - slices.size())) {
            std::fprintf(stderr, "picture %u: %zu bytes handed on, its slices %zu\n", n, got.size(), slices.size());
            for (size_t b = 0; b < got.size(); ++b)
                if (b + 4 < got.size() && got[b] == 0 && got[b + 1] == 0 && got[b + 2] == 0 && got[b + 3] == 1)
                    std::fprintf(stderr, "  unit at %zu: %02x %02x %02x\n", b, got[b + 4], got[b + 5], got[b + 6]);
            fail("its slices were handed on other than they were sent", n);
        }
        for (uint32_t before = n - n % stream.keyEvery; before < n; ++before)
            if (stream.anchor[before] && !handed.contains(before))
                fail("handed on without a picture it refers to", n);
    }
    // (The stand-in decoder counts nothing: the pictures it took are those delivered.)
    if (ch.framesDropped + delivered.numbers.size() != pictures) {
        std::fprintf(stderr, "%u pictures sent, %zu handed on, %u dropped\n", pictures, delivered.numbers.size(),
                     ch.framesDropped);
        fail("delivered and dropped are not the pictures sent", ch.framesDropped);
    }
    return 0;
}
