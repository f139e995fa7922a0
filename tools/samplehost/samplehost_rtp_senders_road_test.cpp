// RTP as other senders send it: dumps of ffmpeg's RTP muxer and of GStreamer's payloaders
// (make_fixtures_rtp_senders.sh beside them), clean and edited as networks and senders change
// streams, fed through the service as the sample host feeds them and checked as
// rtp_senders_road.h says: every picture delivered is the sender's at its display position, each
// under its own number, once; every picture sent is accounted for; none that could be decoded
// from what came before it is held back.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <set>

#include "rtp_header_edit.h"
#include "rtp_senders_road.h"

using namespace roadtest;
using namespace sendersroad;

namespace {

using rtptest::seqOf;
using rtptest::setPayloadType;
using rtptest::setSeq;
using rtptest::setSsrc;
using rtptest::setStamp;
using rtptest::stampOf;

// ---- edits ----

// The packet in front of a key picture's slices (its parameter sets) lost: the sets the stream
// showed before go in their place.
Edited keySetsLost(const Sender& s)
{
    for (size_t n = 1; n < s.pictures.size(); ++n)
        if (s.pictures[n].key && !holdsSlice(s.road, s.packets[s.pictures[n].first])) {
            Edited e = losing(s, {s.pictures[n].first});
            e.touched.clear(); // the picture can be whole without that packet
            e.damaged.clear();
            return e;
        }
    ADD_FAILURE() << s.name << ": no key picture with its parameter sets in a packet of their own";
    return clean(s);
}

// Neighbours swapped in five places, the first two packets among them, and five packets sent
// twice, three places apart: the network's doing, costing nothing.
Edited swapsAndRepeats(const Sender& s)
{
    Edited e{s.packets, {}};
    for (size_t at :
         {size_t{0}, e.packets.size() / 5, e.packets.size() / 3, e.packets.size() / 2, e.packets.size() * 4 / 5})
        std::swap(e.packets[at], e.packets[at + 1]);
    for (size_t at : {e.packets.size() / 4, e.packets.size() / 2 + 3, e.packets.size() * 3 / 4})
        e.packets.insert(e.packets.begin() + static_cast<std::ptrdiff_t>(at + 3), e.packets[at]);
    return e;
}

// A new source from the middle picture on: another SSRC with sequence numbers and time stamps
// of bases of its own (a sender that restarted), its first packet swapped before the old one's
// last. Nothing tells what was lost between two numberings: the pictures wait for a key picture.
Edited newSource(const Sender& s)
{
    Edited e{s.packets, {middle(s)}};
    const size_t from = s.pictures[middle(s)].first;
    for (size_t k = from; k < e.packets.size(); ++k) {
        setSsrc(e.packets[k], 0x5EC0DE);
        setSeq(e.packets[k], static_cast<uint32_t>(40000 + k));
        setStamp(e.packets[k], stampOf(e.packets[k]) - 123456789u);
    }
    std::swap(e.packets[from - 1], e.packets[from]);
    return e;
}

// The sender restarts forward under its SSRC: sequence +20,000, clock +100,000,000 (the pictures
// wait for a key picture, as after a new source).
Edited forwardRestart(const Sender& s)
{
    Edited e{s.packets, {middle(s)}};
    for (size_t k = s.pictures[middle(s)].first; k < e.packets.size(); ++k) {
        setSeq(e.packets[k], seqOf(e.packets[k]) + 20000u);
        setStamp(e.packets[k], stampOf(e.packets[k]) + 100000000u);
    }
    return e;
}

// Sequence numbers and time stamps that wrap within the stream.
Edited wrapping(const Sender& s)
{
    Edited e{s.packets, {}};
    const uint32_t seq0 = seqOf(s.packets[0]);
    const uint32_t stampMid = stampOf(s.packets[s.pictures[middle(s)].first]);
    for (Packet& p : e.packets) {
        setSeq(p, seqOf(p) - seq0 + 65536u - static_cast<uint32_t>(s.packets.size() / 2));
        setStamp(p, stampOf(p) - stampMid - 1u);
    }
    return e;
}

// Payload type 97 for three pictures in the middle, then 96 again.
Edited payloadTypeAndBack(const Sender& s)
{
    Edited e{s.packets, {}};
    for (size_t n = middle(s); n < middle(s) + 3; ++n) {
        e.touched.insert(n);
        e.damaged.insert(n);
        for (size_t k = 0; k < s.pictures[n].count; ++k)
            setPayloadType(e.packets[s.pictures[n].first + k], 97);
    }
    return e;
}

// The sender changes its SSRC and its payload type at once from the middle picture on.
Edited sourceAndPayloadType(const Sender& s)
{
    Edited e{s.packets, {}};
    for (size_t n = middle(s); n < s.pictures.size(); ++n) {
        e.touched.insert(n);
        e.damaged.insert(n);
        for (size_t k = 0; k < s.pictures[n].count; ++k) {
            setPayloadType(e.packets[s.pictures[n].first + k], 97);
            setSsrc(e.packets[s.pictures[n].first + k], 0xC0FFEE);
        }
    }
    return e;
}

// Two packets of the picture 20 sent again, in a row, 1,040 packets later.
Edited staleRun(const Sender& s)
{
    Edited e{s.packets, {}};
    const size_t of = s.pictures[20].first;
    e.packets.insert(e.packets.begin() + static_cast<std::ptrdiff_t>(of + 1040), {s.packets[of], s.packets[of + 1]});
    return e;
}

// The packets numbered afresh in the order they stand, from the first one's number on; an empty
// one is a packet lost, which takes its number.
void renumber(std::vector<Packet>& packets)
{
    const uint32_t first = seqOf(packets[0]);
    for (size_t k = 0; k < packets.size(); ++k)
        if (!packets[k].empty())
            setSeq(packets[k], first + static_cast<uint32_t>(k));
    std::erase_if(packets, [](const Packet& p) { return p.empty(); });
}

// A packet of the stream's source and type, at a picture's stamp, without payload: padding
// alone (P bit, as WebRTC senders probe), or a header extension alone (a keep-alive).
Packet emptyPacket(const Packet& of, bool padding)
{
    Packet p(of.begin(), of.begin() + 12);
    p[0] = 0x80;
    p[1] &= 0x7F; // no marker
    if (padding) {
        p[0] |= 0x20;
        p.insert(p.end(), 199, 0);
        p.push_back(200);
    } else {
        p[0] |= 0x10;
        p.insert(p.end(), {0xBE, 0xDE, 0x00, 0x01, 0x12, 0xAB, 0xCD, 0xEF});
    }
    return p;
}

// A padding-only packet behind every tenth picture (after its marker) and one in the middle of a
// picture, and a keep-alive behind the last picture; the packets of picture `lost` (none past the
// last) lost, the probe behind it kept: probes and keep-alives take their place in the numbering
// and cost nothing.
Edited probed(const Sender& s, size_t lost)
{
    Edited e;
    for (size_t n = 0; n < s.pictures.size(); ++n) {
        const DumpPicture& p = s.pictures[n];
        for (size_t k = 0; k < p.count; ++k) {
            if (n == lost) {
                e.touched.insert(n);
                e.damaged.insert(n);
                e.packets.push_back({}); // its place in the numbering
                continue;
            }
            e.packets.push_back(s.packets[p.first + k]);
            if (n == 5 && k == 0 && p.count > 1)
                e.packets.push_back(emptyPacket(s.packets[p.first], true));
        }
        if (n % 10 == 9)
            e.packets.push_back(emptyPacket(s.packets[p.first + p.count - 1], true));
    }
    e.packets.push_back(emptyPacket(s.packets.back(), false));
    renumber(e.packets);
    return e;
}

Edited probesAndKeepAlive(const Sender& s)
{
    return probed(s, s.pictures.size());
}

// Picture 29 lost whole: the probe behind it comes after the gap.
Edited probesAroundALoss(const Sender& s)
{
    return probed(s, 29);
}

// The stamps rewritten from picture 10 on as a camera's would be that changes its rate, or stamps
// its pictures as they come (up to 2 ms early or late), then pictures 30 to 39 lost whole: the gap
// counts ten pictures, no more (the sender's pictures take several packets each, so the packets
// the gap held allow more).
Edited restamped(const Sender& s, uint32_t stepFrom10, uint32_t jitterTicks)
{
    constexpr size_t kFrom = 10;
    Edited e;
    std::mt19937 rng(7);
    const uint32_t base = stampOf(s.packets[s.pictures[kFrom].first]);
    for (size_t n = 0; n < s.pictures.size(); ++n) {
        uint32_t stamp = stampOf(s.packets[s.pictures[n].first]);
        if (n >= kFrom) {
            stamp = base + static_cast<uint32_t>(n - kFrom) * stepFrom10;
            if (jitterTicks != 0)
                stamp += static_cast<uint32_t>(rng() % (2 * jitterTicks + 1)) - jitterTicks;
        }
        for (size_t k = 0; k < s.pictures[n].count; ++k) {
            if (n >= 30 && n < 40) {
                e.touched.insert(n);
                e.damaged.insert(n);
                continue;
            }
            Packet p = s.packets[s.pictures[n].first + k];
            setStamp(p, stamp);
            e.packets.push_back(std::move(p));
        }
    }
    return e;
}

Edited rateHalved(const Sender& s)
{
    return restamped(s, 7200, 0);
}

Edited stampJitter(const Sender& s)
{
    return restamped(s, 3600, 180);
}
// An AAC packet (payload type 97, another source) in front and between.
Edited audioFirst(const Sender& s)
{
    Edited e{s.packets, {}};
    const Packet aac = {0x80, 0x61, 0, 1, 0, 0, 0, 0, 0x11, 0x22, 0x33, 0x44, 0x00, 0x10, 0x00, 0x10, 0x21, 0x00};
    e.packets.insert(e.packets.begin(), aac);
    e.packets.insert(e.packets.begin() + static_cast<std::ptrdiff_t>(e.packets.size() / 2), aac);
    return e;
}

// A second camera's packets between the video's (another SSRC, the same payload type), in the
// order of their time.
Edited secondCamera(const Sender& s)
{
    const Sender& other = sender("rtp_gst_h264_bf2", Road::H264);
    Edited e;
    size_t j = 0;
    for (size_t k = 0; k < s.packets.size(); ++k) {
        e.packets.push_back(s.packets[k]);
        if (k % 2 == 1 && j < other.packets.size()) {
            Packet p = other.packets[j++];
            setSsrc(p, 0xCA3E2A);
            e.packets.push_back(p);
        }
    }
    return e;
}

class RtpSenders : public RtpSendersRoad, public ::testing::WithParamInterface<SenderRoad> {};

TEST_P(RtpSenders, EveryPictureDeliveredIsTheSendersAndEveryOneIsCounted)
{
    runRoad(GetParam());
}

INSTANTIATE_TEST_SUITE_P(
    Senders, RtpSenders,
    ::testing::Values(
        SenderRoad{"rtp_ffmpeg_h264_bf2", Road::H264,
                   withLosses({{"key sets lost", keySetsLost},
                               {"probes and a keep-alive", probesAndKeepAlive},
                               {"a new source", newSource}})},
        SenderRoad{"rtp_ffmpeg_h264_slices", Road::H264, withLosses({{"probes around a loss", probesAroundALoss}})},
        SenderRoad{"rtp_ffmpeg_h264_smax", Road::H264, {{"clean", clean}, {"a packet in the middle", onePacket}}},
        SenderRoad{"rtp_ffmpeg_h264_mode0",
                   Road::H264,
                   {{"clean", clean}, {"a burst", burst}, {"key sets lost", keySetsLost}}},
        SenderRoad{"rtp_ffmpeg_h264_1080p", Road::H264, {{"clean", clean}, {"a packet in the middle", onePacket}}},
        SenderRoad{"rtp_ffmpeg_h265", Road::H265, withLosses({{"key sets lost", keySetsLost}})},
        SenderRoad{"rtp_gst_h264_sets",
                   Road::H264,
                   {{"clean", clean},
                    {"a packet in the middle", onePacket},
                    {"3 % at random", randomLoss},
                    {"swaps and repeats", swapsAndRepeats},
                    {"wrapping", wrapping},
                    {"the rate halved", rateHalved},
                    {"stamp jitter", stampJitter}}},
        SenderRoad{"rtp_gst_h264_bf2",
                   Road::H264,
                   {{"clean", clean},
                    {"two pictures whole", twoPicturesWhole},
                    {"a new source", newSource},
                    {"a forward restart", forwardRestart},
                    {"payload type and back", payloadTypeAndBack}}},
        SenderRoad{"rtp_gst_h264_720p", Road::H264, {{"clean", clean}, {"a packet in the middle", onePacket}}},
        SenderRoad{"rtp_gst_h265_slices",
                   Road::H265,
                   {{"clean", clean},
                    {"a burst", burst},
                    {"key sets lost", keySetsLost},
                    {"audio first", audioFirst},
                    {"a new source", newSource}}},
        SenderRoad{"rtp_gst_mjpeg", Road::Mjpeg, {{"clean", clean}, {"a packet in the middle", onePacket}}},
        SenderRoad{"rtp_ffmpeg_h264_long",
                   Road::H264,
                   {{"a stale run", staleRun},
                    {"the source and the payload type at once", sourceAndPayloadType},
                    {"a second camera", secondCamera}}}),
    [](const auto& info) { return std::string(info.param.dump).substr(4); });

} // namespace
