// RTP as other senders send it: dumps of ffmpeg's RTP muxer and of GStreamer's payloaders
// (make_fixtures_rtp_senders.sh beside them), clean and edited as networks and senders change
// streams, fed through the service as the sample host feeds them and checked as
// rtp_senders_road.h says: every picture delivered is the sender's at its display position, each
// under its own number, once; every picture sent is accounted for; none that could be decoded
// from what came before it is held back.
#include <gtest/gtest.h>

#include <algorithm>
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
// last.
Edited newSource(const Sender& s)
{
    Edited e{s.packets, {}};
    const size_t from = s.pictures[middle(s)].first;
    for (size_t k = from; k < e.packets.size(); ++k) {
        setSsrc(e.packets[k], 0x5EC0DE);
        setSeq(e.packets[k], static_cast<uint32_t>(40000 + k));
        setStamp(e.packets[k], stampOf(e.packets[k]) - 123456789u);
    }
    std::swap(e.packets[from - 1], e.packets[from]);
    return e;
}

// The sender restarts forward under its SSRC: sequence +20,000, clock +100,000,000.
Edited forwardRestart(const Sender& s)
{
    Edited e{s.packets, {}};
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
        SenderRoad{"rtp_ffmpeg_h264_bf2", Road::H264, withLosses({{"key sets lost", keySetsLost}})},
        SenderRoad{"rtp_ffmpeg_h264_slices", Road::H264, withLosses({})},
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
                    {"wrapping", wrapping}}},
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
                    {"a second camera", secondCamera, kOthersToldOften}}}),
    [](const auto& info) { return std::string(info.param.dump).substr(4); });

} // namespace
