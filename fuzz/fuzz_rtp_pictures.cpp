// Decode control's RTP frame grouping behind the real ring driver and unpacker, with an oracle
// for every picture. The input chooses an H.264 or H.265 stream of pictures (one to four slices
// each, a slice in one to three packets, a key picture with its parameter sets every few, B
// pictures sent behind the P picture after them when it asks) at 1 to 60 pictures a second, its
// rate changing once and its stamps off the rhythm by 1 to 2 ms when it asks, with padding-only
// probes and ULPFEC packets between pictures and a keep-alive after the last; what its sender does
// (a new source with bases of its own, a restart of the numbering forward or back, with the
// bases it began with or with its clock running on at its rhythm, a picture cut short by such a
// change, copies of packets sent again,
// pictures in another payload type, a second source's
// packets between, a second camera of any rate and size in the video's payload type, a replayed
// run of any length of copies of packets that came, RTX of lost packets in sources of their own,
// RTCP reports on the video's port, a numbering of random bases); and what the network does
// (packets lost one by one, in bursts, as whole pictures and as whole slices, an outage of over
// 3,000 packets, or over 32,768, within 50 s of the sender's clock, neighbours swapped); and the
// capture of it all played again, up to four times in all, back to back. Every picture sent is either handed to the
// decoder with all its slices as sent, under its own number and in order, or counted as dropped,
// and none that was never sent is counted; none that lost a piece of a slice or came in another
// payload type is handed on (one that lost only a parameter set may be, without it), nor one
// whose reference pictures were not.
//
// The model keeps to what a receiver can tell from the packets. The first four pictures (which
// show the time-stamp step and the reordering; nine when the stamps jitter) and the last (after
// which nothing tells of a loss) lose nothing, nor do the pictures around a sender's change, a
// change of its rate (the new rhythm shows itself over the steps a receiver averages) or an
// outage (whose pictures the sender's clock counts: it moves on across the outage as the packets'
// numbers do, at the stream's packets a picture). The video is the first source to send; a second
// camera begins once the video has shown its rhythm, never right at a sender's change or while
// the video is quiet for a loss (it is seen beside the video before any of that), and ends before
// the video's last picture. A replayed run copies packets that came, with their own numbers,
// within one numbering.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>
#include <utility>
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

using rtptest::seqOf;
using rtptest::setPayloadType;
using rtptest::setSeq;
using rtptest::setSsrc;
using rtptest::setStamp;
using rtptest::ssrcOf;
using rtptest::stampOf;

using Bytes = std::vector<uint8_t>;

constexpr uint32_t kPayloadType = 96;
constexpr uint32_t kOtherPayloadType = 97;
constexpr uint32_t kClock = 90000; // ticks a second of the video clock
constexpr uint32_t kSsrc = 0x12345678;
constexpr uint32_t kSecondSsrc = 0xBADC0DE;   // a second sender beside the video
constexpr uint32_t kCameraSsrc = 0xCA3E2A0;   // a second camera beside the video
constexpr uint32_t kRtxSsrcHigh = 0x52E70000; // RTX of a source: its SSRC's low half below these bits
// The pictures at the start that lose nothing: two pairs in a row show the time-stamp step, and a
// B picture the reordering.
constexpr uint32_t kQuietStart = 4;
// Pictures between two losses of a stream out of display order.
constexpr uint32_t kLossSpacing = 3;
// The fewest packets of a long outage: past half the sequence numbers.
constexpr uint32_t kLongOutage = 32769;

// Doings of senders that the receiver does not follow yet: while its switch is off, the model
// leaves a doing out (the input reads the same). FUZZ_RTP_DOINGS in the environment turns some on
// by name ("rateChanges,jitter"), or all of them ("all"), to see what each still costs; the seeds
// corpus/rtp_pictures/shows-<doing>-* are inputs that show one. Each switch goes on for good with
// the mend of what it shows.
struct Doings {
    bool rates = true;             // 1 to 60 pictures a second (off: 25)
    bool rateChanges = true;       // the rate changes once
    bool jitter = false;           // stamps 1 to 2 ms off the sender's rhythm
    bool probes = true;            // padding-only packets between pictures
    bool keepAlive = true;         // a header-extension-only packet after the last picture
    bool replayedRuns = true;      // runs of copies of packets that came, of any length
    bool camera = true;            // a second camera in the video's payload type
    bool outages = true;           // over 3,000 packets lost in a row
    bool fec = true;               // ULPFEC packets in the video's numbering and source
    bool rateRestarts = true;      // restarts of the numbering whose clock runs on at its rhythm
    bool behindFirst = false;      // ... landing behind the stream's first number
    bool replayedCaptures = false; // the whole capture played again, up to four times in all
    bool longOutages = true;       // outages of over 32,768 packets (past half the numbers)
    bool rtx = false;              // RTX (RFC 4588) of lost packets, the numbering of random bases
    bool rtcp = true;              // RTCP sender and receiver reports on the video's port (RFC 5761)
    bool copiesAtRestarts = false; // copies sent again right before a restart back whose clock ran on
};

const Doings& doings()
{
    static const Doings d = [] {
        Doings on;
        const char* names = std::getenv("FUZZ_RTP_DOINGS");
        if (names == nullptr)
            return on;
        const std::string list = names;
        const auto named = [&](const char* name) {
            return list == "all" || ("," + list + ",").find("," + std::string(name) + ",") != std::string::npos;
        };
        constexpr std::pair<const char*, bool Doings::*> kNames[] = {
            {"rates", &Doings::rates},
            {"rateChanges", &Doings::rateChanges},
            {"jitter", &Doings::jitter},
            {"probes", &Doings::probes},
            {"keepAlive", &Doings::keepAlive},
            {"replayedRuns", &Doings::replayedRuns},
            {"camera", &Doings::camera},
            {"outages", &Doings::outages},
            {"fec", &Doings::fec},
            {"rateRestarts", &Doings::rateRestarts},
            {"behindFirst", &Doings::behindFirst},
            {"replayedCaptures", &Doings::replayedCaptures},
            {"longOutages", &Doings::longOutages},
            {"rtx", &Doings::rtx},
            {"rtcp", &Doings::rtcp},
            {"copiesAtRestarts", &Doings::copiesAtRestarts},
        };
        for (const auto& [name, doing] : kNames)
            on.*doing = on.*doing || named(name);
        return on;
    }();
    return d;
}

// What the sender does besides its pictures, as the input's block of 14 bytes after the ring's
// words chooses it; a zero byte chooses nothing (25 pictures a second, no camera, ...).
struct Varieties {
    uint32_t rate = 25;      // pictures a second
    uint32_t changeAt = 0;   // where the rate changes (a byte: 0 none)
    uint32_t newRate = 25;   // and to what
    uint32_t jitterSeed = 0; // 0: stamps on the rhythm
    uint32_t probeEvery = 0; // a probe after every so many pictures (0: none)
    uint32_t fecEvery = 0;   // a FEC packet after every so many pictures (0: none)
    bool keepAlive = false;
    uint32_t cameraRate = 0; // 0: no second camera
    uint32_t cameraPackets = 1;
    uint32_t cameraStart = 0; // of the video's span, in 256ths
    uint32_t cameraLength = 0;
    uint32_t cameraSlice = 0; // bytes of a camera packet's piece of slice, in fours
    uint32_t outageAt = 0;    // a byte: 0 none
    uint32_t outagePackets = 0;
    uint32_t staleLength = 0; // copies in the replayed run (0: none)
    uint32_t staleAt = 0;
};

Varieties readVarieties(fuzzinput::Input& in)
{
    const Doings& on = doings();
    const auto rateOf = [](uint32_t b) { return b == 0 ? 25u : 1u + (b - 1) % 60; };
    Varieties v;
    v.rate = rateOf(in.take8());
    v.changeAt = in.take8();
    v.newRate = rateOf(in.take8());
    v.jitterSeed = in.take8();
    const uint32_t probes = in.take8();
    v.probeEvery = probes & 0x0F;
    v.fecEvery = (probes >> 4) & 0x07;
    v.keepAlive = (probes & 0x80) != 0;
    v.cameraRate = in.take8();
    v.cameraRate = v.cameraRate == 0 ? 0 : 1 + (v.cameraRate - 1) % 60;
    v.cameraPackets = 1 + in.take8() % 40;
    v.cameraStart = in.take8();
    v.cameraLength = in.take8();
    v.cameraSlice = in.take8();
    v.outageAt = in.take8();
    const uint32_t outageSize = in.take8();
    // (Over 32,768 when its top bit is set and long outages are on: a camera of over 1,000 packets a
    // second crosses half the numbers within 30 s.)
    v.outagePackets =
        on.longOutages && (outageSize & 0x80) != 0 ? kLongOutage + (outageSize & 0x7F) * 200 : 3001 + outageSize * 12;
    v.staleLength = in.take8();
    v.staleAt = in.take8();
    if (!on.rates)
        v.rate = 25;
    if (!on.rateChanges || v.newRate == v.rate)
        v.changeAt = 0;
    if (!on.jitter)
        v.jitterSeed = 0;
    if (!on.probes)
        v.probeEvery = 0;
    if (!on.fec)
        v.fecEvery = 0;
    v.keepAlive = v.keepAlive && on.keepAlive;
    if (!on.camera)
        v.cameraRate = 0;
    if (!on.outages)
        v.outageAt = 0;
    if (!on.replayedRuns)
        v.staleLength = 0;
    return v;
}

// The sender's clock: each display slot's time stamp at the rate, and at the new rate from the
// change on, 1 to 2 ms off when there is jitter.
struct Rhythm {
    uint32_t step = kClock / 25;
    uint32_t newStep = kClock / 25;
    uint32_t changeSlot = UINT32_MAX;
    uint32_t jitterSeed = 0;

    uint32_t nominal(uint32_t slot) const
    {
        if (slot < changeSlot)
            return slot * step;
        return changeSlot * step + (slot - changeSlot) * newStep;
    }
    int32_t jitter(uint32_t slot) const
    {
        if (jitterSeed == 0)
            return 0;
        uint32_t h = jitterSeed * 0x9E3779B1u ^ (slot + 1) * 0x85EBCA6Bu;
        h ^= h >> 15;
        h *= 0x2C1B3C6Du;
        h ^= h >> 12;
        const auto ticks = static_cast<int32_t>(kClock / 1000 + h % (kClock / 1000 + 1)); // 1 to 2 ms
        return (h & 0x100) != 0 ? ticks : -ticks;
    }
    uint32_t stamp(uint32_t slot) const { return 90000 + nominal(slot) + static_cast<uint32_t>(jitter(slot)); }
    double seconds(uint32_t slot) const { return static_cast<double>(nominal(slot)) / kClock; }
};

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
    bool extra = false;     // no picture of it: sent again, by another source, or carrying nothing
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
    std::vector<uint32_t> stamp;
    std::vector<bool> neverCame; // lost in the outage: none of its packets is in the stream
    Rhythm rhythm;
    uint32_t seqGap = 0;     // numbers the outage took
    uint32_t rateChange = 0; // the picture whose slot the new rate begins at (0: none)
    uint32_t outageFrom = 0; // the outage's pictures (none when outageCount is 0)
    uint32_t outageCount = 0;

    void addPacket(uint32_t picture, Bytes payload, bool slice, bool sliceStart)
    {
        const auto seq = static_cast<uint16_t>(packets.size() + 1000 + seqGap);
        const uint32_t ts = stamp[picture];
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
    // A packet that carries nothing after the picture's last, in the numbering: padding only (a
    // WebRTC sender's probe, the picture's stamp), or a header extension only a second on (a
    // keep-alive).
    void addEmpty(uint32_t picture, bool keepAlive)
    {
        addPacket(picture, {}, false, false);
        Packet& p = packets.back();
        p.extra = true;
        if (keepAlive) {
            p.bytes[0] |= 0x10;
            p.bytes.insert(p.bytes.end(), {0xBE, 0xDE, 0x00, 0x01, 0x32, 0x12, 0x34, 0x56});
            setStamp(p.bytes, stamp[picture] + kClock);
        } else {
            p.bytes[0] |= 0x20;
            p.bytes.insert(p.bytes.end(), 199, 0);
            p.bytes.push_back(200);
        }
    }
    // A ULPFEC packet (RFC 5109) after the picture's last, in the video's numbering and source,
    // in a payload type of its own: it makes no picture.
    void addFec(uint32_t picture)
    {
        constexpr uint8_t kFecPayloadType = 127;
        addPacket(picture, {0x00, 0xE0, 0x03, 0xE8, 0x00, 0x00, 0x01, 0x2C, 0x00, 0x40, 0x00, 0x30, 0xFF, 0xFF}, false,
                  false);
        Packet& p = packets.back();
        p.extra = true;
        setPayloadType(p.bytes, kFecPayloadType);
        p.bytes.insert(p.bytes.end(), 48, static_cast<uint8_t>(0x5A ^ picture));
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
    // The pictures at the start of a numbering that lose nothing: they show the step. Stamps up
    // to 2 ms off show it within the fraction of a slot that counting a burst needs only over the
    // steps a receiver averages the rhythm over (three steps of 17 ms, each up to 4 ms off, may
    // well give a step that counts a burst of seven pictures as eight).
    uint32_t stepShown() const { return rhythm.jitterSeed != 0 ? AI_DECODE_RTP_RECENT_STEPS + 1 : kQuietStart; }
    // When the sender sent picture n (its slot's time without jitter, as pictures go in sending
    // order).
    double sentAt(uint32_t n) const { return rhythm.seconds(n); }
    // Whether picture n lies near the rate change or the outage (with margin pictures before and
    // after): what changes there is kept apart from other doings.
    bool nearChange(uint32_t n, uint32_t margin) const
    {
        const auto within = [&](uint32_t from, uint32_t to) { return n + margin >= from && n <= to + margin; };
        return (rateChange != 0 && within(rateChange, rateChange + kQuietStart)) ||
               (outageCount != 0 && within(outageFrom, outageFrom + outageCount + kQuietStart));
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

// The pictures an outage of `packets` numbers took, as the sender's clock counts them: the
// stream's packets a picture so far.
uint32_t outagePictures(const Stream& s, uint32_t packets, uint32_t picturesBefore)
{
    const auto sent = static_cast<uint32_t>(s.packets.size());
    return std::max(1u, (packets * picturesBefore + sent / 2) / std::max(sent, 1u));
}

Stream makeStream(fuzzinput::Input& in, const Varieties& v)
{
    Stream s;
    const uint32_t shape = in.take8();
    s.hevc = (shape & 1) != 0;
    s.keyEvery = 2 + (shape >> 1) % 12;
    const uint32_t count = 4 + in.take8() % 60;
    s.reordered = (shape & 0x80) != 0;
    s.rhythm.step = kClock / v.rate;
    s.rhythm.newStep = kClock / v.newRate;
    s.rhythm.jitterSeed = v.jitterSeed;
    // The rate changes, and the outage comes, within the stream and apart from each other.
    if (v.changeAt != 0 && count > kQuietStart + 8) {
        s.rateChange = kQuietStart + 2 + v.changeAt % (count - kQuietStart - 6);
        s.rhythm.changeSlot = s.rateChange;
    }
    uint32_t outageAt = 0;
    if (v.outageAt != 0 && count > kQuietStart + 8) {
        outageAt = kQuietStart + 2 + v.outageAt % (count - kQuietStart - 6);
        if (s.rateChange != 0 && outageAt + 2 * kQuietStart > s.rateChange && outageAt < s.rateChange + 2 * kQuietStart)
            outageAt = 0;
    }
    const auto addPicture = [&](uint32_t n) {
        bool bPicture = false;
        s.slot.push_back(displaySlot(n, s.keyEvery, s.reordered, bPicture));
        s.anchor.push_back(!bPicture);
        s.stamp.push_back(s.rhythm.stamp(s.slot.back()));
        s.pictures.emplace_back();
        s.neverCame.push_back(false);
    };
    // The sender ends as an encoder does, with every display slot below its last picture filled
    // (after a B picture, whose P picture came before it, as after a picture in its own slot).
    uint32_t built = 0;
    bool lastAdded = false;
    for (uint32_t n = 0;; ++n) {
        if (built == count && !lastAdded) {
            if (*std::max_element(s.slot.begin(), s.slot.end()) + 1 == s.slot.size())
                break;
            lastAdded = true;
        } else if (built >= count) {
            break;
        }
        if (outageAt != 0 && n == outageAt) {
            // A receiver reads a gap of over a minute on the sender's clock as a restart: nothing
            // tells a sender that went on so long after from one that began afresh, and it counts
            // no loss it did not see. The outage keeps within 50 s, its packets fewer where the
            // stream's pictures are small or slow; one that cannot is left out.
            uint32_t packets = v.outagePackets;
            const auto span = [&](uint32_t pictures) { return s.rhythm.nominal(n + pictures) - s.rhythm.nominal(n); };
            constexpr uint32_t kOutageSpan = 50 * kClock;
            if (const uint32_t took = span(outagePictures(s, packets, built)); took > kOutageSpan)
                packets = std::max(packets >= kLongOutage ? kLongOutage : 3001u,
                                   static_cast<uint32_t>(uint64_t{packets} * kOutageSpan / took));
            if (span(outagePictures(s, packets, built)) > kOutageSpan) {
                outageAt = 0;
                --n;
                continue;
            }
            s.outageFrom = n;
            s.outageCount = outagePictures(s, packets, built);
            for (uint32_t k = 0; k < s.outageCount; ++k) {
                addPicture(n + k);
                s.neverCame.back() = true;
            }
            s.seqGap += packets;
            n += s.outageCount - 1;
            continue;
        }
        addPicture(n);
        ++built;
        const uint32_t form = in.take8();
        const bool key = n % s.keyEvery == 0;
        const bool bPicture = !s.anchor[n];
        if (key)
            for (const Bytes& set : s.hevc ? std::span<const Bytes>(kH265Sets) : std::span<const Bytes>(kH264Sets))
                s.addNal(n, set, 1, false);
        const uint32_t slices = 1 + form % 4;
        for (uint32_t i = 0; i < slices; ++i)
            s.addNal(
                n, sliceNal(s.hevc, key, bPicture, i == 0, 8 + (form * 37 + i * 91) % 400, static_cast<uint8_t>(n + i)),
                1 + (form >> 2) % 3, true);
        s.packets.back().bytes[1] |= 0x80; // the marker ends the picture
        if (v.probeEvery != 0 && built % v.probeEvery == 0)
            s.addEmpty(n, false);
        if (v.fecEvery != 0 && built % v.fecEvery == 0)
            s.addFec(n);
    }
    if (v.keepAlive)
        s.addEmpty(static_cast<uint32_t>(s.pictures.size() - 1), true);
    return s;
}

// The packets lost as the input says: one, a burst, a whole picture or a slice at a time; none
// of the pictures kept whole. In a stream out of display order, losses lie a few pictures apart
// (which of two gaps closer than that took a lost picture, nothing tells), and the last two
// pictures lose nothing (a picture shown after the last is sent before it).
std::vector<bool> chooseLosses(fuzzinput::Input& in, const Stream& s, const std::set<uint32_t>& keep)
{
    std::vector<bool> lost(s.packets.size(), false);
    const size_t from = s.firstOf(s.stepShown());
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

struct SenderEvents {
    std::set<uint32_t> keep;       // pictures no loss may touch
    std::set<uint32_t> otherType;  // pictures sent in another payload type
    std::vector<uint32_t> changes; // the first pictures of new numberings
    uint32_t rateRestarts = 0;     // of them, restarts whose clock ran on at its rhythm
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
    std::vector<size_t> clockOnBack;                // ... of restarts back whose clock ran on
    for (uint32_t i = 0; i < events && count > kQuietStart + 4; ++i) {
        const uint32_t kind = in.take8() % 8;
        const uint32_t at = kQuietStart + in.take8() % (count - kQuietStart - 3);
        const uint32_t param = in.take8();
        if (s.nearChange(at, 8))
            continue; // the rate change or the outage shows itself first
        const size_t from = s.firstOf(at);
        switch (kind) {
        case 0:   // a new source, its clock ahead
        case 1:   // ... or behind
        case 2:   // the numbering restarts forward under the same source
        case 3:   // ... or back (one in four with the bases the stream began with, as a camera
                  // with fixed bases begins again; one in four with its clock running on at its
                  // rhythm, the stamps going on as if nothing happened, its numbers 3 to 51,600
                  // on or back)
        case 4: { // a new source cutting the picture before it short
            // A numbering of fewer than three pictures (one cut short) may be a stray's.
            const auto near = [&](size_t c) { return s.packets[c].picture + 3 > at && at + 3 > s.packets[c].picture; };
            if (std::any_of(changes.begin(), changes.end(), near))
                break;
            const bool newSource = kind <= 1 || kind == 4;
            if (newSource) // each new source one of its own
                ssrc = kSsrc ^ (0x0F0F0F0Fu + param + 0x100u * static_cast<uint32_t>(changes.size()));
            // (Alone among the sender's changes: beside others, whose shifts move the numbers from
            // theirs on, its numbers may land where an older numbering would go on.)
            const bool fixedBases = kind == 3 && param % 4 == 0 && events == 1;
            uint32_t seqShift = kind == 3 ? 65536 - 20000 : kind == 2 ? 20000 : 12345 + param * 7;
            uint32_t stampShift = kind == 1 || kind == 3 ? 0u - 123456789u : 100000000u + param;
            if (fixedBases) {
                seqShift = seqOf(s.packets[0].bytes) - seqOf(s.packets[from].bytes);
                stampShift = stampOf(s.packets[0].bytes) - stampOf(s.packets[from].bytes);
            }
            const uint32_t jump = 3 + 13 * (param >> 2) * (param >> 2);
            const uint32_t rateShift = kind == 2 ? jump : 65536 - jump;
            // (Numbers behind the stream's first, never taken, may be copies of packets from before
            // it: the receiver holds them until the live numbering tells.)
            const bool behind =
                static_cast<int16_t>(seqOf(s.packets[from].bytes) + rateShift - seqOf(s.packets[0].bytes)) < 0;
            if ((kind == 2 || kind == 3) && param % 4 == 2 && doings().rateRestarts &&
                (!behind || doings().behindFirst)) {
                seqShift = rateShift;
                stampShift = 0;
                ++ev.rateRestarts;
                if (kind == 3)
                    clockOnBack.push_back(from);
            }
            for (size_t k = from; k < s.packets.size(); ++k) {
                ++s.packets[k].numbering;
                Bytes& p = s.packets[k].bytes;
                if (newSource)
                    setSsrc(p, ssrc);
                setSeq(p, seqOf(p) + seqShift);
                setStamp(p, stampOf(p) + stampShift);
            }
            changes.push_back(from);
            ev.changes.push_back(at);
            // Nothing tells of a loss at the end of a numbering, and the new one shows its step
            // in its first pictures as the stream did at its start.
            for (uint32_t n = at; n < at + s.stepShown() && n < count; ++n)
                ev.keep.insert(n);
            ev.keep.insert(at - 1);
            // As at the stream's end, a picture shown last is sent before the last; which of the
            // pictures before a change was lost whole, the pictures after it tell.
            for (uint32_t n = 2; s.reordered && n <= 1 + kLossSpacing && n < at; ++n)
                ev.keep.insert(at - n);
            // The picture before the change loses its end (not all of it: a picture lost whole
            // at the end of a numbering is known to nobody), and the probe after it.
            if (kind == 4) {
                size_t last = from - 1;
                while (last > 0 && s.packets[last].extra)
                    --last;
                if (last > 0 && s.packets[last - 1].picture == at - 1 && s.packets[last].picture == at - 1)
                    for (size_t k = last; k < from; ++k)
                        s.packets[k].cutOff = true;
            }
            break;
        }
        case 5: // pictures in another payload type
            for (uint32_t n = at; n < std::min(count - 1, at + 1 + param % 4); ++n) {
                ev.otherType.insert(n);
                for (size_t k = s.firstOf(n); k < s.packets.size() && s.packets[k].picture == n; ++k)
                    setPayloadType(s.packets[k].bytes, kOtherPayloadType);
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
                setStamp(other.bytes, 555555 + n * (kClock / 25));
                setPayloadType(other.bytes, kPayloadType);
                other.extra = true;
                inserts.emplace_back(s.firstOf(n) + 1, other);
            }
            break;
        }
        }
    }
    // A packet sent again is a copy of it as it was sent (the events after it changed it too):
    // its number, stamp and bytes, a few places late or, across a change of numbering, far from
    // the new one (a packet of new bytes far from the numbering, two in a row, would be a restart).
    for (const auto& r : resent) {
        const size_t where = r.first;
        const size_t which = r.second;
        if (s.packets[which].cutOff)
            continue; // never sent
        // (A copy right before a restart back whose clock ran on, or after it of one of the first
        // numbers the restart took again, is taken for the sender begun again: copiesAtRestarts.)
        const auto atRestart = [&](size_t c) {
            const auto back = static_cast<int16_t>(seqOf(s.packets[which].bytes) - seqOf(s.packets[c].bytes));
            return (where <= c && where + 2 >= c) || (which < c && where > c && back >= 0 && back < 8);
        };
        if (!doings().copiesAtRestarts && std::any_of(clockOnBack.begin(), clockOnBack.end(), atRestart))
            continue;
        Packet again = s.packets[which];
        again.extra = true;
        inserts.emplace_back(where, again);
    }
    // A restart or a new source in another payload type begins where nothing of the video's
    // numbering or type tells it is the video's (another type far from the numbering, or of a
    // source on probation, is no part of it): a new numbering keeps the video's type for its
    // first pictures.
    for (const uint32_t r : ev.changes)
        for (uint32_t n = r; n < r + 5 && ev.otherType.erase(n) != 0; ++n)
            for (size_t k = s.firstOf(n); k < s.packets.size() && s.packets[k].picture == n; ++k)
                if (!s.packets[k].extra)
                    setPayloadType(s.packets[k].bytes, kPayloadType);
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

// The pictures around the rate change and the outage lose nothing: the new rhythm shows itself
// in the pictures after the change, and which pictures an outage took, those around it tell. A
// receiver tells the new rhythm once its steps fill the span it averages the rhythm over: in
// fewer, a rate a fifth lower looks as a few steps of stamps 2 ms off do, so a gap there is
// counted by a rhythm between the two.
void keepAroundChanges(const Stream& s, SenderEvents& ev)
{
    const auto count = static_cast<uint32_t>(s.pictures.size());
    const uint32_t around = s.reordered ? kLossSpacing + 2 : 2;
    const uint32_t after = AI_DECODE_RTP_RECENT_STEPS + (s.reordered ? kLossSpacing : 1);
    if (s.rateChange != 0)
        for (uint32_t n = s.rateChange - std::min(s.rateChange, around); n < s.rateChange + after && n < count; ++n)
            ev.keep.insert(n);
    if (s.outageCount != 0) {
        for (uint32_t n = s.outageFrom - around; n < s.outageFrom; ++n)
            ev.keep.insert(n);
        for (uint32_t n = s.outageFrom + s.outageCount; n < s.outageFrom + s.outageCount + around && n < count; ++n)
            ev.keep.insert(n);
    }
}

// Inserts other packets by the second they were sent at among the stream's, each behind the
// stream's packets of the pictures sent before it.
void insertByTime(Stream& s, const std::vector<std::pair<double, Packet>>& others)
{
    std::vector<Packet> merged;
    size_t next = 0;
    for (const Packet& p : s.packets) {
        if (!p.extra)
            for (; next < others.size() && others[next].first < s.sentAt(p.picture); ++next) {
                Packet o = others[next].second;
                o.picture = p.picture;
                o.numbering = p.numbering;
                merged.push_back(std::move(o));
            }
        merged.push_back(p);
    }
    s.packets = std::move(merged);
}

// A second camera in the video's payload type, of its own source, rate and size: it begins once
// the video has shown its rhythm, not within a few pictures of a sender's change, the rate change
// or the outage (it is seen beside the video before them, or begins after), and ends before the
// video's last picture. No loss makes the video quiet while it begins.
void addCamera(Stream& s, const Varieties& v, SenderEvents& ev)
{
    if (v.cameraRate == 0)
        return;
    const auto count = static_cast<uint32_t>(s.pictures.size());
    const double first = s.sentAt(kQuietStart);
    const double last = s.sentAt(count - 1);
    double start = first + (last - first) * v.cameraStart / 256.0;
    double end = std::min(last - 0.001, start + (last - first) * (v.cameraLength + 1) / 256.0);
    std::vector<std::pair<double, double>> apart; // when it may not begin
    const auto changeAt = [&](uint32_t from, uint32_t to, uint32_t before = 3) {
        apart.emplace_back(s.sentAt(from - std::min(from, before)), s.sentAt(std::min(count - 1, to + kQuietStart)));
    };
    for (const uint32_t c : ev.changes)
        changeAt(c, c);
    if (s.rateChange != 0)
        changeAt(s.rateChange, s.rateChange);
    // A camera whose first packet came no more than a swap before the video's last (kHeldMax
    // packets, a picture each at least) and that sends on through the video's outage is, to any
    // receiver, the video's sender restarted under a new source.
    if (s.outageCount != 0)
        changeAt(s.outageFrom, s.outageFrom + s.outageCount, 5);
    for (bool moved = true; moved;) {
        moved = false;
        for (const auto& [from, to] : apart)
            if (start >= from && start <= to) {
                start = to + 0.001;
                moved = true;
            }
    }
    if (start >= end)
        return;
    // At most some 2,000 packets of it.
    const double seconds = std::min(end - start, 2000.0 / (v.cameraRate * v.cameraPackets));
    const auto pictures = static_cast<uint32_t>(seconds * v.cameraRate);
    if (pictures == 0)
        return;
    Stream camera;
    camera.hevc = s.hevc;
    camera.keyEvery = 10;
    std::vector<std::pair<double, Packet>> timed;
    for (uint32_t j = 0; j < pictures; ++j) {
        camera.slot.push_back(j);
        camera.anchor.push_back(true);
        camera.stamp.push_back(555555 + j * (kClock / v.cameraRate));
        camera.pictures.emplace_back();
        const size_t before = camera.packets.size();
        const bool key = j % camera.keyEvery == 0;
        if (key)
            for (const Bytes& set : s.hevc ? std::span<const Bytes>(kH265Sets) : std::span<const Bytes>(kH264Sets))
                camera.addNal(j, set, 1, false);
        const size_t size = v.cameraPackets * (8 + 4 * static_cast<size_t>(v.cameraSlice));
        camera.addNal(j, sliceNal(s.hevc, key, false, true, size, static_cast<uint8_t>(j)), v.cameraPackets, true);
        camera.packets.back().bytes[1] |= 0x80;
        for (size_t k = before; k < camera.packets.size(); ++k) {
            Packet p = camera.packets[k];
            setSsrc(p.bytes, kCameraSsrc);
            setSeq(p.bytes, 7000 + static_cast<uint32_t>(k));
            p.extra = true;
            const double at =
                start + (j + static_cast<double>(k - before) / (camera.packets.size() - before)) / v.cameraRate;
            timed.emplace_back(at, std::move(p));
        }
    }
    // The video loses nothing around the camera's beginning, for the second the camera takes to
    // show its own rhythm.
    for (uint32_t n = 0; n < count; ++n)
        if (s.sentAt(n) + 2.0 * s.rhythm.step / kClock >= start && s.sentAt(n) <= start + 1.0 + 2.0 / v.cameraRate)
            ev.keep.insert(n);
    insertByTime(s, timed);
}

// A replayed run: copies of packets that came, their numbers and stamps as sent, in a row before
// a picture from the fifth on. The copies are of the video's packets right before that picture
// (before the outage when it lies between: then they come over 3,000 numbers late), all of one
// numbering with it.
void addReplayedRun(Stream& s, const Varieties& v, SenderEvents& ev)
{
    const auto count = static_cast<uint32_t>(s.pictures.size());
    if (v.staleLength == 0 || count < kQuietStart + 5)
        return;
    // (Three pictures at least come after it: copies the numbering goes on after by no more than
    // a swap's places, at the very end, read as the sender begun again.)
    const uint32_t at = kQuietStart + 1 + v.staleAt % (count - kQuietStart - 3);
    if (s.neverCame[at] || s.nearChange(at, 2))
        return;
    const size_t where = s.firstOf(at);
    const uint32_t numbering = s.packets[where].numbering;
    size_t from = where;
    if (s.outageCount != 0 && s.outageFrom < at)
        from = s.firstOf(s.outageFrom + s.outageCount);
    std::vector<Packet> copies;
    for (size_t k = from; k-- > 0 && copies.size() < v.staleLength;) {
        const Packet& p = s.packets[k];
        if (p.numbering != numbering)
            break;
        if (p.extra || p.cutOff)
            continue;
        copies.push_back(p);
        copies.back().extra = true;
        ev.keep.insert(p.picture);
    }
    std::reverse(copies.begin(), copies.end());
    s.packets.insert(s.packets.begin() + static_cast<std::ptrdiff_t>(where), copies.begin(), copies.end());
}

// What the input's last bytes choose of the doings read after everything else (bytes missing
// choose none, so that the inputs made before these doings read as they did): how many times the
// capture is played, which lost packets are sent again as RTX and when, the numbering's base, and
// how often RTCP reports come.
struct Trailer {
    uint32_t plays = 1;
    uint32_t rtxMask = 0;  // of every eight lost packets, those sent again (a bit each)
    uint32_t rtxDelay = 0; // places after the loss (its top bit: after the video's last packet)
    uint32_t seqBase = 0;  // the video's numbering from it on (0: as built, from 1,000)
    uint32_t rtxBase = 0;
    uint32_t rtcpEvery = 0; // pictures from one report to the next (0: none)
};

Trailer readTrailer(fuzzinput::Input& in, const Stream& s, bool estimated)
{
    const Doings& on = doings();
    Trailer t;
    const uint32_t plays = in.take8();
    t.rtxMask = in.take8();
    t.rtxDelay = in.take8();
    t.seqBase = in.take16();
    t.rtxBase = in.take16();
    const uint32_t rtcp = in.take8();
    // (An outage counted by an estimate is off by one amount in each play, which the oracle
    // reads once: its capture is played once.)
    if (on.replayedCaptures && !estimated && s.pictures.size() < 2000)
        t.plays = 1 + plays % 4;
    if (!on.rtx)
        t.rtxMask = t.seqBase = 0;
    t.rtcpEvery = on.rtcp && rtcp != 0 ? 1 + rtcp % 30 : 0;
    return t;
}

// The video's numbering moved to begin at `base` (RFC 3550: a random base), its steps kept: every
// packet but the second camera's and the second sender's.
void numberFrom(Stream& s, uint32_t base)
{
    if (base == 0)
        return;
    const uint32_t shift = base - seqOf(s.packets[0].bytes);
    for (Packet& p : s.packets)
        if (const uint32_t ssrc = ssrcOf(p.bytes); ssrc != kCameraSsrc && ssrc != kSecondSsrc)
            setSeq(p.bytes, seqOf(p.bytes) + shift);
}

void putWord(Bytes& b, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        b.push_back(static_cast<uint8_t>(v >> (24 - 8 * i)));
}

// RTX (RFC 4588) of a packet: the original number first, in a source of its own for each of the
// video's sources, its own numbering, payload type 97.
Bytes retransmission(const Bytes& original, uint32_t seq)
{
    Bytes rtx(original.begin(), original.begin() + 12);
    rtx[0] = 0x80;
    rtx.insert(rtx.end(), {original[2], original[3]});
    rtx.insert(rtx.end(), original.begin() + 12, original.end());
    setPayloadType(rtx, kOtherPayloadType);
    setSsrc(rtx, kRtxSsrcHigh | (ssrcOf(original) & 0xFFFF));
    setSeq(rtx, seq);
    return rtx;
}

// A sender report of the source with its SDES (a compound packet), and a receiver report of
// another party whose block reports on the source (bytes 8 to 11: its SSRC).
Bytes senderReport(uint32_t ssrc, uint32_t second, uint32_t stamp)
{
    Bytes sr = {0x80, 200, 0x00, 0x06};
    putWord(sr, ssrc);
    putWord(sr, 0xE9A1C000u + second);
    putWord(sr, 0x40000000u);
    putWord(sr, stamp);
    putWord(sr, 1000 + second);
    putWord(sr, 90000 + second);
    const Bytes sdes = {0x81,
                        202,
                        0x00,
                        0x04,
                        static_cast<uint8_t>(ssrc >> 24),
                        static_cast<uint8_t>(ssrc >> 16),
                        static_cast<uint8_t>(ssrc >> 8),
                        static_cast<uint8_t>(ssrc),
                        1,
                        6,
                        'c',
                        'a',
                        'm',
                        'e',
                        'r',
                        'a',
                        0,
                        0,
                        0,
                        0};
    sr.insert(sr.end(), sdes.begin(), sdes.end());
    return sr;
}

Bytes receiverReport(uint32_t ssrc, uint32_t highest)
{
    Bytes rr = {0x81, 201, 0x00, 0x07};
    putWord(rr, 0x0BEEF01);
    putWord(rr, ssrc);
    putWord(rr, 0);
    putWord(rr, highest);
    putWord(rr, 120);
    putWord(rr, 0xA1C04000u);
    putWord(rr, 0x8000);
    return rr;
}

// The packets as they go out, in the order given, the lost ones left out: RTX of lost packets
// some places after their loss or after the video's last, RTCP reports after the first packet of
// every so many of the video's pictures.
std::vector<Bytes> sentPackets(const Stream& s, const std::vector<size_t>& order, const std::vector<bool>& lost,
                               const Trailer& t)
{
    std::vector<std::vector<Bytes>> after(order.size());
    if (t.rtxMask != 0) {
        std::vector<size_t> placeOf(order.size());
        for (size_t i = 0; i < order.size(); ++i)
            placeOf[order[i]] = i;
        uint32_t seq = t.rtxBase;
        uint32_t nth = 0;
        for (size_t k = 0; k < s.packets.size(); ++k) {
            if (!lost[k] || s.packets[k].extra || s.packets[k].cutOff || (t.rtxMask >> (nth++ % 8) & 1) == 0)
                continue;
            const size_t at = (t.rtxDelay & 0x80) != 0
                                  ? order.size() - 1
                                  : std::min(order.size() - 1, placeOf[k] + 1 + (t.rtxDelay & 0x3F));
            after[at].push_back(retransmission(s.packets[k].bytes, seq++));
        }
    }
    std::vector<Bytes> out;
    std::set<uint32_t> reported;
    for (size_t i = 0; i < order.size(); ++i) {
        const Packet& p = s.packets[order[i]];
        if (!lost[order[i]] && !p.cutOff) {
            out.push_back(p.bytes);
            if (t.rtcpEvery != 0 && !p.extra && p.picture % t.rtcpEvery == 0 && reported.insert(p.picture).second) {
                const uint32_t ssrc = ssrcOf(p.bytes);
                out.push_back(senderReport(ssrc, p.picture / t.rtcpEvery, stampOf(p.bytes)));
                out.push_back(receiverReport(ssrc, seqOf(p.bytes)));
            }
        }
        out.insert(out.end(), after[i].begin(), after[i].end());
    }
    return out;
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
    const Varieties varieties = readVarieties(in);
    Stream stream = makeStream(in, varieties);
    SenderEvents events = applySenderEvents(in, stream);
    keepAroundChanges(stream, events);
    addCamera(stream, varieties, events);
    addReplayedRun(stream, varieties, events);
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
    // An outage whose count is an estimate (docs/rtp.md): across or after a change of the sender's
    // rate, or with stamps off its rhythm.
    const bool estimated = stream.outageCount != 0 && (stream.rateChange != 0 || stream.rhythm.jitterSeed != 0);
    const Trailer trailer = readTrailer(in, stream, estimated);
    numberFrom(stream, trailer.seqBase);
    Bytes framed;
    if (std::getenv("FUZZ_DUMP") != nullptr) {
        std::fprintf(stderr,
                     "rate %u, from picture %u %u; jitter %u; outage of %u pictures from %u; camera %u a second, %u "
                     "packets a picture; %u restarts whose clock ran on\n",
                     varieties.rate, stream.rateChange, varieties.newRate, varieties.jitterSeed, stream.outageCount,
                     stream.outageFrom, varieties.cameraRate, varieties.cameraPackets, events.rateRestarts);
        for (const size_t k : order)
            std::fprintf(stderr,
                         "packet %zu picture %u seq %u stamp %u ssrc %08x len %zu lost %d payload %02x %02x %02x\n", k,
                         stream.packets[k].picture, seqOf(stream.packets[k].bytes), stampOf(stream.packets[k].bytes),
                         ssrcOf(stream.packets[k].bytes), stream.packets[k].bytes.size(),
                         int(lost[k] || stream.packets[k].cutOff),
                         stream.packets[k].bytes.size() > 12 ? stream.packets[k].bytes[12] : 0,
                         stream.packets[k].bytes.size() > 13 ? stream.packets[k].bytes[13] : 0,
                         stream.packets[k].bytes.size() > 14 ? stream.packets[k].bytes[14] : 0);
    }
    // The capture as it came, played as many times as the input says, back to back.
    const std::vector<Bytes> sent = sentPackets(stream, order, lost, trailer);
    for (uint32_t play = 0; play < trailer.plays; ++play)
        for (const Bytes& p : sent) {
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
    // which the stream sent before, may be handed on with the sets it showed.
    // Each play of the capture sends the pictures again: picture n of play p is p * count + n.
    const auto count = static_cast<uint32_t>(stream.pictures.size());
    const uint32_t pictures = count * trailer.plays;
    std::vector<bool> damaged(pictures, false);
    for (size_t k = 0; k < lost.size(); ++k) {
        const Packet& p = stream.packets[k];
        if (!p.extra)
            damaged[p.picture] = damaged[p.picture] || ((lost[k] || p.cutOff) && p.slice);
    }
    for (const uint32_t n : events.otherType)
        damaged[n] = true;
    for (uint32_t n = 0; n < pictures; ++n)
        damaged[n] = damaged[n % count] || stream.neverCame[n % count];
    // Where docs/rtp.md lists an outage's count as an estimate (across or after a change of the
    // sender's rate, or with stamps off its rhythm), the numbers after it are off by what the
    // estimate is off: by one amount, within what the rhythms around it allow and never more
    // than the gap's packets could hold. The pictures are told by their slices.
    const auto matches = [&](uint32_t n, const Bytes& got) {
        const Bytes& slices = stream.pictures[n % count];
        return got.size() >= slices.size() && std::equal(slices.begin(), slices.end(), got.end() - slices.size());
    };
    int64_t shift = 0;
    const uint32_t after = stream.outageFrom + stream.outageCount;
    if (estimated) {
        const auto firstAfter = std::find_if(delivered.numbers.begin(), delivered.numbers.end(),
                                             [&](uint32_t n) { return n >= stream.outageFrom; });
        if (firstAfter != delivered.numbers.end()) {
            const Bytes& got = delivered.data[static_cast<size_t>(firstAfter - delivered.numbers.begin())];
            for (uint32_t n = after; n < pictures; ++n)
                if (matches(n, got)) {
                    shift = int64_t{*firstAfter} - n;
                    break;
                }
        } else {
            // Nothing handed on after it (the pictures there waited for a key picture that never
            // came): the count tells how far off the estimate is.
            shift = static_cast<int64_t>(ch.framesDropped + delivered.numbers.size()) - pictures;
        }
        // The outage's span on the sender's clock, over the slowest and the fastest rhythm it
        // may be counted by (stamps off the rhythm: 4 in a hundred, and one more either way).
        const double span = stream.rhythm.nominal(after) - stream.rhythm.nominal(stream.outageFrom);
        const double slow = std::max(stream.rhythm.step, stream.rhythm.newStep);
        const double fast = std::min(stream.rhythm.step, stream.rhythm.newStep);
        const double low = std::floor(span / slow * 0.96) - 1;
        const double high = std::min<double>(std::ceil(span / fast * 1.04) + 1, stream.seqGap);
        const double counted = static_cast<double>(stream.outageCount) + static_cast<double>(shift);
        if (counted < std::max(1.0, low) || counted > high) {
            std::fprintf(stderr, "outage of %u pictures counted as %.0f (%.0f to %.0f)\n", stream.outageCount, counted,
                         low, high);
            fail("an outage counted beyond what the rhythms and its packets allow", stream.outageCount);
        }
    }
    // The picture a delivered number stands for.
    const auto pictureOf = [&](uint32_t number) -> int64_t {
        return number >= stream.outageFrom && stream.outageCount != 0 ? int64_t{number} - shift : number;
    };
    std::set<uint32_t> handed;
    for (const uint32_t m : delivered.numbers)
        if (const int64_t n = pictureOf(m); n >= 0)
            handed.insert(static_cast<uint32_t>(n));
    for (size_t i = 0; i < delivered.numbers.size(); ++i) {
        const int64_t mapped = pictureOf(delivered.numbers[i]);
        if (mapped < 0 || mapped >= pictures ||
            (stream.outageCount != 0 && delivered.numbers[i] >= stream.outageFrom &&
             mapped < static_cast<int64_t>(after)))
            fail("a number past the pictures sent", delivered.numbers[i]);
        const auto n = static_cast<uint32_t>(mapped);
        if (i > 0 && delivered.numbers[i] <= delivered.numbers[i - 1])
            fail("handed on twice or out of order", n);
        if (damaged[n]) {
            for (const uint32_t m : delivered.numbers)
                std::fprintf(stderr, "handed on: %u\n", m);
            fail("lost a packet of a slice, or came in another payload type, and was handed on", n);
        }
        const Bytes& got = delivered.data[i];
        if (!matches(n, got)) {
            const Bytes& slices = stream.pictures[n % count];
            std::fprintf(stderr, "picture %u: %zu bytes handed on, its slices %zu\n", n, got.size(), slices.size());
            for (size_t b = 0; b < got.size(); ++b)
                if (b + 4 < got.size() && got[b] == 0 && got[b + 1] == 0 && got[b + 2] == 0 && got[b + 3] == 1)
                    std::fprintf(stderr, "  unit at %zu: %02x %02x %02x\n", b, got[b + 4], got[b + 5], got[b + 6]);
            fail("its slices were handed on other than they were sent", n);
        }
        for (uint32_t before = n - n % count % stream.keyEvery; before < n; ++before)
            if (stream.anchor[before % count] && !handed.contains(before))
                fail("handed on without a picture it refers to", n);
    }
    // (The stand-in decoder counts nothing: the pictures it took are those delivered.)
    if (static_cast<int64_t>(ch.framesDropped + delivered.numbers.size()) != int64_t{pictures} + shift) {
        std::fprintf(stderr, "%u pictures sent, %zu handed on, %u dropped\n", pictures, delivered.numbers.size(),
                     ch.framesDropped);
        fail("delivered and dropped are not the pictures sent", ch.framesDropped);
    }
    return 0;
}
