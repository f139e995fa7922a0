// RTP as senders vary it: ffmpeg's RTP muxer and GStreamer's payloaders from 1 to 60 pictures a
// second and 1 to 300 packets a picture, a rate that changes, stamps with jitter, intra refresh,
// open GOPs, IDR pictures with leading pictures, RTP/JPEG of types 0 and 65, padding-only probes
// and keep-alives, ULPFEC and RTX as GStreamer sends them
// (make_fixtures_rtp_road.sh beside the dumps), and what
// networks and other senders do to them: losses, an outage of seconds, a replayed burst, a
// sender restarted beside a second camera, audio beside the video, slow videos beside fast
// cameras, short-lived senders, a source whose first packet was lost. Each case is fed through
// the service as the sample host feeds it and checked as rtp_senders_road.h says.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdint>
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
using rtptest::ssrcOf;
using rtptest::stampOf;

constexpr uint32_t kCameraSsrc = 0xCA3E2A;
constexpr uint32_t kAudioSsrc = 0xA0D10;
// What the service log tells when a new source becomes the video.
constexpr const char* kTakesOver = "takes over";

// ---- losses ----

// 1 % of the packets (not of the last pictures, which nothing after them would tell of).
Edited onePercent(const Sender& s)
{
    std::mt19937 rng(static_cast<uint32_t>(s.packets.size()) + 1);
    std::set<size_t> lost;
    for (size_t k = s.pictures[1].first; k < s.pictures[s.pictures.size() - 3].first; ++k)
        if (rng() % 100 < 1)
            lost.insert(k);
    return losing(s, lost);
}

// Ten pictures whole, from ten pictures after the middle one on (after a rate change halfway).
Edited tenPicturesWhole(const Sender& s)
{
    return losing(s, packetsOfPictures(s, middle(s) + 10, middle(s) + 19));
}

// Twelve packets in a row, from the middle of a picture four before the sender halves its rate:
// nothing tells where within the gap the rate changed, and the receiver counts the pictures it
// took by the rhythm before it, never more than its packets: an estimate (the packets, one a
// picture but for a key picture's three, allow two more than it took), and the numbers after it
// are off by as much.
Edited burstAcrossTheChange(const Sender& s)
{
    Edited e = burst(s);
    e.estimated = *e.touched.rbegin() + 1;
    e.estimateOffMax = 12;
    return e;
}

// After a B-frame camera sped up from 1 to 15 pictures a second (its reordering shown at the old
// rate spans two seconds of the new): a P picture lost whole, and a burst of five pictures. No
// picture is delivered across them (the camera sends one key picture only).
Edited aPPictureAfterTheSpeedUp(const Sender& s)
{
    for (size_t n = 40; n < s.pictures.size(); ++n)
        if (s.displayIndex[n] > s.displayIndex[n - 1] + 1)
            return losing(s, packetsOfPictures(s, n, n));
    ADD_FAILURE() << s.name << ": no P picture sent ahead of its B pictures";
    return clean(s);
}

Edited fivePicturesAfterTheSpeedUp(const Sender& s)
{
    return losing(s, packetsOfPictures(s, 52, 56));
}

// A packet in the middle of picture 30.
Edited aPacketOfPicture30(const Sender& s)
{
    const DumpPicture& p = s.pictures[30];
    return losing(s, {p.first + p.count / 2});
}

// More than 3,000 packets in a row (seconds of a stream of many packets a picture), from the
// middle of a picture a fifth of the way on.
Edited outage(const Sender& s)
{
    constexpr size_t kLost = 3100;
    const DumpPicture& p = s.pictures[s.pictures.size() / 5];
    std::set<size_t> lost;
    for (size_t k = p.first + p.count / 2; k < p.first + p.count / 2 + kLost && k < s.pictures.back().first; ++k)
        lost.insert(k);
    EXPECT_EQ(lost.size(), kLost) << "the dump is too short for the outage";
    Edited e = losing(s, lost);
    e.told = "dropped: packets of it were lost";
    return e;
}

// An outage of 3,100 packets from the middle of picture 200, across the sender's halving its rate at
// picture 300: nothing tells where within it the rate changed, and the packets it held tell the
// pictures it took (an estimate, said in the log), within what the rhythms before and after it allow
// (the slots of either would be off by a hundred).
Edited outageAcrossTheChange(const Sender& s)
{
    constexpr size_t kLost = 3100;
    const DumpPicture& p = s.pictures[200];
    std::set<size_t> lost;
    for (size_t k = p.first + p.count / 2; k < p.first + p.count / 2 + kLost && k < s.pictures.back().first; ++k)
        lost.insert(k);
    Edited e = losing(s, lost);
    EXPECT_GT(*e.touched.rbegin(), size_t{300}) << "the outage ends before the change";
    e.estimated = *e.touched.rbegin() + 1;
    e.estimateOffMax = 3;
    e.told = "(the sender's rhythm changed within it): an estimate";
    return e;
}

// The receiver joins the stream at the first point after a quarter of it where decoding may
// begin afresh (with the parameter sets the sender sends there).
Edited joinedMidway(const Sender& s)
{
    for (size_t p = s.pictures.size() / 4; p < s.pictures.size(); ++p)
        if (s.resume[p]) {
            Edited e;
            e.packets.assign(s.packets.begin() + static_cast<std::ptrdiff_t>(s.pictures[p].first), s.packets.end());
            e.from = p;
            return e;
        }
    ADD_FAILURE() << s.name << ": no point to join at";
    return clean(s);
}

// The sequence parameter set of the first key picture after the first lost (its own packet, not
// the picture's first: a delimiter, or H.265's VPS, goes before it): the sets the stream showed
// before go in its place.
Edited spsLost(const Sender& s)
{
    const int sps = s.road == Road::H265 ? 33 : 7;
    for (size_t n = 1; n < s.pictures.size(); ++n) {
        if (!s.resume[n] || s.resume[n]->correctFrom != n)
            continue;
        std::set<size_t> lost;
        for (size_t k = s.pictures[n].first + 1; k < s.pictures[n].first + s.pictures[n].count; ++k)
            if (nalTypeOf(s.road, s.packets[k]) == sps)
                lost.insert(k);
        if (lost.empty())
            continue;
        Edited e = losing(s, lost);
        e.touched.clear(); // the picture is whole with the sets the stream showed
        return e;
    }
    ADD_FAILURE() << s.name << ": no key picture with its SPS in a packet behind its first";
    return clean(s);
}

// The NAL unit types of a packet: an aggregation packet's units, a fragment's unit, the packet's.
std::vector<int> unitTypes(const Sender& s, const Packet& p)
{
    const int type = nalTypeOf(s.road, p);
    const bool hevc = s.road == Road::H265;
    if (type != (hevc ? 48 : 24))
        return {type};
    RTP_PACKET_HEADER h{};
    if (RtpUnpack_ReadHeader(p.data(), static_cast<uint32_t>(p.size()), 1, &h) != RTP_HEADER_OK)
        return {};
    const uint8_t* payload = p.data() + h.payloadOffset;
    const size_t len = h.payloadLen;
    std::vector<int> out;
    for (size_t at = hevc ? 2 : 1; at + 3 <= len; at += 2 + (size_t{payload[at]} << 8 | payload[at + 1]))
        out.push_back(hevc ? (payload[at + 2] >> 1) & 0x3F : payload[at + 2] & 0x1F);
    return out;
}

// The packets in front of the slices of the first point after the middle where decoding may begin
// (a key picture, an I picture with a recovery point) that hold nothing but units of the types
// given, lost: parameter sets the stream showed before, supplemental data. The sets go in from what
// the source showed last; a recovery point not known is no key picture to wait for (nothing before
// it was lost). The picture and its group are whole.
Edited lostInFrontOfAKeyPicture(const Sender& s, const std::set<int>& types, bool firstFragmentOnly = false)
{
    for (size_t n = middle(s); n < s.pictures.size(); ++n) {
        if (!s.resume[n])
            continue;
        std::set<size_t> lost;
        for (size_t k = s.pictures[n].first; k < s.pictures[n].first + s.pictures[n].count; ++k) {
            if (holdsSlice(s.road, s.packets[k]))
                break;
            const std::vector<int> units = unitTypes(s, s.packets[k]);
            if (!units.empty() && std::all_of(units.begin(), units.end(), [&](int t) { return types.contains(t); }) &&
                !(firstFragmentOnly && k > 0 && lost.contains(k - 1) && units == unitTypes(s, s.packets[k - 1])))
                lost.insert(k);
        }
        if (lost.empty())
            continue;
        Edited e = losing(s, lost);
        e.touched.clear();
        return e;
    }
    ADD_FAILURE() << s.name << ": no key picture with such packets in front of its slices";
    return clean(s);
}

Edited ppsLost(const Sender& s)
{
    return lostInFrontOfAKeyPicture(s, {8});
}

Edited spsAndPpsLost(const Sender& s)
{
    return lostInFrontOfAKeyPicture(s, {7, 8});
}

Edited setsAndRecoveryPointLost(const Sender& s)
{
    return lostInFrontOfAKeyPicture(s, {6, 7, 8});
}

// ... but for the end of a fragmented unit: the packet after the gap continues a unit whose start
// was lost.
Edited setsAndSeiStartLost(const Sender& s)
{
    return lostInFrontOfAKeyPicture(s, {6, 7, 8, 32, 33, 34, 39}, true);
}

Edited hevcSetsLost(const Sender& s)
{
    return lostInFrontOfAKeyPicture(s, {32, 33, 34});
}

Edited hevcSetsAndSeiLost(const Sender& s)
{
    return lostInFrontOfAKeyPicture(s, {32, 33, 34, 39});
}

// A camera that changed its picture size on its source, the packet of the new size's first sequence
// parameter set lost (ffmpeg's aggregation packet of SPS, PPS and SEI; rtph265pay's SPS between a
// VPS and a PPS that came): the sets the stream showed before are the old size's, not the key
// picture's own. It is dropped, and its group waits for the next key picture; no picture is decoded
// with the old size's sets.
Edited newSizesSequenceSetLost(const Sender& s)
{
    const int sps = s.road == Road::H265 ? 33 : 7;
    const uint32_t firstWidth = s.reference[s.displayIndex[0]].width;
    for (size_t n = 1; n < s.pictures.size(); ++n) {
        if (s.reference[s.displayIndex[n]].width == firstWidth)
            continue;
        std::set<size_t> lost;
        for (size_t k = s.pictures[n].first; k < s.pictures[n].first + s.pictures[n].count; ++k) {
            const std::vector<int> units = unitTypes(s, s.packets[k]);
            if (std::find(units.begin(), units.end(), sps) != units.end())
                lost.insert(k);
        }
        EXPECT_EQ(lost.size(), 1u) << "the new size's first key picture has its SPS in one packet";
        Edited e = losing(s, lost);
        e.damaged.insert(n);
        e.told = "the ones the stream showed before are not its own";
        return e;
    }
    ADD_FAILURE() << s.name << ": no change of picture size";
    return clean(s);
}

// 70 copies of old packets in a row, `late` numbers late: a replayed burst.
Edited replayedBurst(const Sender& s, size_t late)
{
    Edited e{s.packets, {}};
    const size_t of = s.pictures[5].first;
    const size_t at = of + late;
    EXPECT_LT(at, s.packets.size());
    e.packets.insert(e.packets.begin() + static_cast<std::ptrdiff_t>(at),
                     s.packets.begin() + static_cast<std::ptrdiff_t>(of),
                     s.packets.begin() + static_cast<std::ptrdiff_t>(of + 70));
    e.told = "a stale packet, left out";
    return e;
}

// Over 1,024 late (within the source's last 4,096 packets)...
Edited replayedBurst1075Late(const Sender& s)
{
    return replayedBurst(s, 1075);
}

// ... and over 4,096 late, within seconds of the stream's clock.
Edited replayedBurst4500Late(const Sender& s)
{
    return replayedBurst(s, 4500);
}

// ---- senders that restart ----

// Whether decoding begins afresh at picture n with nothing of the pictures before it (an IDR
// picture that no picture before it is shown after): where a restarted sender begins.
bool beginsAfresh(const Sender& s, size_t n)
{
    if (!s.resume[n] || s.resume[n]->correctFrom != n)
        return false;
    for (size_t m = 0; m < n; ++m)
        if (s.displayIndex[m] > s.displayIndex[n])
            return false;
    return true;
}

// From picture `at` on the packets come from a sender restarted under a new source: sequence
// numbers and clock of bases of its own (the clock `stampShift` on).
void restartAt(const Sender& s, std::vector<Packet>& packets, size_t at, uint32_t ssrc, uint32_t seqShift,
               uint32_t stampShift)
{
    EXPECT_TRUE(beginsAfresh(s, at)) << s.name << ": a restarted sender begins at a key picture, not at " << at;
    for (size_t k = s.pictures[at].first; k < s.packets.size(); ++k) {
        setSsrc(packets[k], ssrc);
        setSeq(packets[k], seqOf(packets[k]) + seqShift);
        setStamp(packets[k], stampOf(packets[k]) + stampShift);
    }
}

// The first key picture from the middle on.
size_t keyFromMiddle(const Sender& s)
{
    for (size_t n = middle(s); n < s.pictures.size(); ++n)
        if (beginsAfresh(s, n))
            return n;
    ADD_FAILURE() << s.name << ": no key picture after the middle";
    return middle(s);
}

// The sender restarts under a new source at its key picture in the middle, its clock `behind`
// ticks behind the stamp of the picture that came last before (a B picture, shown before the
// latest).
Edited restartedBehind(const Sender& s, uint32_t behind)
{
    Edited e{s.packets, {}};
    const size_t at = keyFromMiddle(s);
    const uint32_t last = stampOf(s.packets[s.pictures[at].first - 1]);
    restartAt(s, e.packets, at, 0x2E57A27, 31000, last - behind - stampOf(s.packets[s.pictures[at].first]));
    return e;
}

Edited restarted40msBehind(const Sender& s)
{
    return restartedBehind(s, 3600);
}

Edited restarted200msBehind(const Sender& s)
{
    return restartedBehind(s, 18000);
}

// After the first half second, four senders of half a second each, then one that lasts: each
// restarted at a key picture, a source of its own with bases of its own.
Edited fourShortLivedThenOne(const Sender& s)
{
    Edited e{s.packets, {}};
    std::vector<size_t> starts;
    const auto halfSecond = static_cast<size_t>(s.rate() / 2);
    for (size_t n = halfSecond; n < s.pictures.size() && starts.size() < 5; n += halfSecond)
        starts.push_back(n);
    for (size_t i = 0; i < starts.size(); ++i)
        restartAt(s, e.packets, starts[i], 0x5E0D0000u + static_cast<uint32_t>(i), 7919u * static_cast<uint32_t>(i + 1),
                  0x10000000u * static_cast<uint32_t>(i + 1));
    e.told = kTakesOver;
    return e;
}

// The sender changes its source every `seconds` at a key picture; its numbers and clock go on.
Edited sourceEvery(const Sender& s, double seconds)
{
    Edited e{s.packets, {}};
    const auto every = static_cast<size_t>(s.rate() * seconds);
    for (size_t n = every, i = 1; n < s.pictures.size(); n += every, ++i)
        restartAt(s, e.packets, n, 0x55C0000u + static_cast<uint32_t>(i), 0, 0);
    e.told = kTakesOver;
    return e;
}

Edited sourceEvery2500ms(const Sender& s)
{
    return sourceEvery(s, 2.5);
}

Edited sourceEvery500ms(const Sender& s)
{
    return sourceEvery(s, 0.5);
}

// The sender begins again at its key picture `at` with the sequence number and stamp it began
// with (a camera of fixed bases: `rtph264pay seqnum-offset=0 timestamp-offset=0`), under its source.
Edited restartedWithItsBases(const Sender& s, size_t at)
{
    EXPECT_TRUE(beginsAfresh(s, at)) << s.name << ": a restarted sender begins at a key picture, not at " << at;
    Edited e{s.packets, {}};
    restartAt(s, e.packets, at, ssrcOf(s.packets[0]), seqOf(s.packets[0]) - seqOf(s.packets[s.pictures[at].first]),
              stampOf(s.packets[0]) - stampOf(s.packets[s.pictures[at].first]));
    e.told = "numbering begins afresh";
    return e;
}

// After a long run (over 4,096 packets: beyond those a receiver remembers), and a short one
// (under 1,024).
Edited restartedWithItsBasesAfterALongRun(const Sender& s)
{
    for (size_t n = 1; n < s.pictures.size(); ++n)
        if (s.pictures[n].first > 4096 && beginsAfresh(s, n))
            return restartedWithItsBases(s, n);
    ADD_FAILURE() << s.name << ": no key picture after 4,096 packets";
    return clean(s);
}

Edited restartedWithItsBasesAfterAShortRun(const Sender& s)
{
    for (size_t n = 1; n < s.pictures.size(); ++n)
        if (s.pictures[n].first > 100 && beginsAfresh(s, n)) {
            EXPECT_LT(s.pictures[n].first, 1024u);
            return restartedWithItsBases(s, n);
        }
    ADD_FAILURE() << s.name << ": no key picture after 100 packets";
    return clean(s);
}

// ULPFEC (RFC 5109) on the video's source after every 5th picture, in the video's numbering and
// a payload type of its own: its FEC header, a level header and the protected bytes' XOR.
Edited fecAfterEvery5th(const Sender& s)
{
    Edited e;
    for (size_t n = 0; n < s.pictures.size(); ++n) {
        for (size_t k = 0; k < s.pictures[n].count; ++k)
            e.packets.push_back(s.packets[s.pictures[n].first + k]);
        if (n % 5 == 4) {
            Packet fec(s.packets[s.pictures[n].first].begin(), s.packets[s.pictures[n].first].begin() + 12);
            fec[0] = 0x80;
            fec.insert(fec.end(), {0x00, 0x60, 0x03, 0xE8, 0x00, 0x00, 0x01, 0x2C, 0x00, 0x40, 0x00, 0x30, 0xFF, 0xFF});
            fec.insert(fec.end(), 48, static_cast<uint8_t>(0x5A ^ n));
            setPayloadType(fec, 127);
            e.packets.push_back(std::move(fec));
        }
    }
    const uint32_t first = seqOf(e.packets[0]);
    for (size_t k = 0; k < e.packets.size(); ++k)
        setSeq(e.packets[k], first + static_cast<uint32_t>(k)); // FEC takes numbers of the video's
    e.told = "in other payload types (FEC, RED, audio) were left out";
    return e;
}

// RTX (RFC 4588) under a source of its own: a packet of every tenth picture sent again a picture
// later, and the last picture's packets after the video's last.
Edited rtxBesideAndAfter(const Sender& s)
{
    uint32_t rtxSeq = 3000;
    const auto again = [&](const Packet& original) {
        Packet rtx(original.begin(), original.begin() + 12);
        rtx.insert(rtx.end(), {original[2], original[3]});
        rtx.insert(rtx.end(), original.begin() + 12, original.end());
        setPayloadType(rtx, 97);
        setSsrc(rtx, 0x52E7);
        setSeq(rtx, rtxSeq++);
        return rtx;
    };
    Edited e;
    for (size_t n = 0; n < s.pictures.size(); ++n) {
        for (size_t k = 0; k < s.pictures[n].count; ++k)
            e.packets.push_back(s.packets[s.pictures[n].first + k]);
        if (n % 10 == 1)
            e.packets.push_back(again(s.packets[s.pictures[n - 1].first]));
    }
    const DumpPicture& last = s.pictures.back();
    for (size_t k = 0; k < last.count; ++k)
        e.packets.push_back(again(s.packets[last.first + k]));
    e.told = "rtp retransmissions (RTX) of the video's packets were left out";
    return e;
}

// ---- what a sender sent beside its video ----

// The sender's capture as it was sent, FEC or RTX beside its video or its packets sent again, with
// the video's packets `lost` (numbered as the sender's) left out where they were first sent.
Edited sentLosing(const Sender& s, const std::set<size_t>& lost)
{
    Edited e = losing(s, lost);
    e.packets.clear();
    std::set<uint32_t> numbers;
    size_t k = 0;
    for (Packet& p : captured(s))
        if (!ofVideo(s, p) || !numbers.insert(seqOf(p)).second || !lost.contains(k++))
            e.packets.push_back(std::move(p));
    return e;
}

// The video's packets that the capture holds again, as RTX (RFC 4588: the original number first)
// or as they were; the last picture's left out (nothing after them would tell of their loss).
std::set<size_t> sentAgain(const Sender& s)
{
    std::set<uint32_t> numbers;
    std::set<uint32_t> again;
    for (const Packet& p : captured(s)) {
        if (!ofVideo(s, p) && p.size() >= 14)
            again.insert(uint32_t{p[12]} << 8 | p[13]);
        else if (ofVideo(s, p) && !numbers.insert(seqOf(p)).second)
            again.insert(seqOf(p));
    }
    std::set<size_t> out;
    for (size_t k = 0; k < s.pictures.back().first; ++k)
        if (again.contains(seqOf(s.packets[k])))
            out.insert(k);
    EXPECT_GE(out.size(), 3u) << s.name << ": fewer packets sent again than the fixture asked for";
    return out;
}

// GStreamer's rtpulpfecenc: ULPFEC on the video's source, in its numbering.
constexpr const char* kFecLeftOut = "in other payload types (FEC, RED, audio) were left out";

Edited fecAsSent(const Sender& s)
{
    Edited e = sentLosing(s, {});
    e.told = kFecLeftOut;
    return e;
}

Edited fecAsSentLosingAPacket(const Sender& s)
{
    Edited e = sentLosing(s, {s.pictures[middle(s)].first + s.pictures[middle(s)].count / 2});
    e.told = kFecLeftOut;
    return e;
}

// A FEC packet of the middle lost: the video lost nothing.
Edited fecAsSentLosingAFecPacket(const Sender& s)
{
    Edited e = sentLosing(s, {});
    const auto fec = std::find_if(e.packets.begin() + static_cast<std::ptrdiff_t>(e.packets.size() / 2),
                                  e.packets.end(), [&](const Packet& p) { return !ofVideo(s, p); });
    EXPECT_NE(fec, e.packets.end()) << s.name << ": no FEC packet in its second half";
    if (fec != e.packets.end())
        e.packets.erase(fec);
    e.told = kFecLeftOut;
    return e;
}

// GStreamer's rtprtxsend: RTX of packets a receiver asked for again, on a source of its own.
constexpr const char* kRtxLeftOut = "rtp retransmissions (RTX) of the video's packets were left out";

Edited rtxAsSent(const Sender& s)
{
    Edited e = sentLosing(s, {});
    e.told = kRtxLeftOut;
    return e;
}

// The packets it sent again lost on the way to this receiver, as they were to the one that asked
// for them (but for the last picture's, which nothing after them would tell of): their pictures
// are counted, and no retransmission takes their place.
Edited rtxAsSentItsOriginalsLost(const Sender& s)
{
    Edited e = sentLosing(s, sentAgain(s));
    e.told = kRtxLeftOut;
    return e;
}

// GStreamer's rtprtxqueue: the packets asked for sent again as they were, before the payloader's
// next packet. Where the first sending was lost, the copy takes its place: nothing is lost.
Edited copiesAsSent(const Sender& s)
{
    Edited e = sentLosing(s, {});
    e.told = "came after its turn: left out";
    return e;
}

Edited copiesAsSentTheirOriginalsLost(const Sender& s)
{
    Edited e = sentLosing(s, sentAgain(s));
    e.touched.clear();
    e.damaged.clear();
    return e;
}

// ---- beside the video ----

// Packets in the order they were sent, each with the second it was sent at.
using Timed = std::vector<std::pair<double, Packet>>;

// A sender's packets (of the same places as its dump's) from second `start` on, in the order
// sent: a picture's packets at once (a tenth of a millisecond apart) at its place at the sender's
// rate.
Timed timed(const Sender& s, const std::vector<Packet>& packets, double start)
{
    constexpr double kPacketApart = 0.0001;
    Timed out;
    const double interval = 1.0 / s.rate();
    for (size_t n = 0; n < s.pictures.size(); ++n)
        for (size_t k = 0; k < s.pictures[n].count; ++k)
            out.emplace_back(start + static_cast<double>(n) * interval + static_cast<double>(k) * kPacketApart,
                             packets[s.pictures[n].first + k]);
    return out;
}

// An audio dump's packets from second `start` on, timed by their stamps at the clock rate, in
// the payload type and source given.
Timed timedAudio(const std::string& name, uint32_t clock, double start, uint8_t payloadType)
{
    const std::vector<Packet> packets = dumpPackets(fileBytes(testdata(name + ".rtp")));
    Timed out;
    for (Packet p : packets) {
        const double at = start + static_cast<double>(stampOf(p) - stampOf(packets[0])) / clock;
        setPayloadType(p, payloadType);
        setSsrc(p, kAudioSsrc);
        out.emplace_back(at, std::move(p));
    }
    return out;
}

// The video's packets with another sender's between them, as they were sent in time; the other's
// end with the video's unless they outlast it.
Edited together(const Timed& video, Timed other, bool outlast = false)
{
    const double end = video.back().first;
    if (!outlast)
        std::erase_if(other, [&](const auto& t) { return t.first > end; });
    Timed all = video;
    all.insert(all.end(), other.begin(), other.end());
    std::stable_sort(all.begin(), all.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    Edited e;
    for (auto& [at, p] : all)
        e.packets.push_back(std::move(p));
    return e;
}

// A second camera in the video's payload type: the sender's packets under a source of its own.
Timed camera(const Sender& c, double start)
{
    Timed out = timed(c, c.packets, start);
    for (auto& [at, p] : out)
        setSsrc(p, kCameraSsrc);
    return out;
}

// The sender restarted under a new source at its key picture in the middle, beside a second
// camera: one of its size (which began before it) or a smaller one (the whole time).
Edited restartBeside(const Sender& s, const char* cameraDump, double cameraStart)
{
    std::vector<Packet> packets = s.packets;
    restartAt(s, packets, keyFromMiddle(s), 0x4E57A27, 12345, 0x40000000);
    Edited e = together(timed(s, packets, 0), camera(sender(cameraDump, Road::H264), cameraStart));
    e.told = kTakesOver;
    return e;
}

Edited restartBesideCamera(const Sender& s)
{
    return restartBeside(s, "rtp_gst_h264_bf2", 1.5);
}

Edited restartBesideSmallerCamera(const Sender& s)
{
    return restartBeside(s, "rtp_ffmpeg_h264_long", 0);
}

// A camera of 25 pictures a second (64x48, a packet a picture) beside the video the whole time.
Edited besideA25fpsCamera(const Sender& s)
{
    return together(timed(s, s.packets, 0), camera(sender("rtp_ffmpeg_h264_long", Road::H264), 0.01));
}

// A camera of 300 packets a picture (one a second) beside the video.
Edited besideA300PacketCamera(const Sender& s)
{
    return together(timed(s, s.packets, 0), camera(sender("rtp_ffmpeg_h264_1fps", Road::H264), 0.5));
}

// PCMA (static payload type 8) from the start, outlasting the video by seconds.
Edited pcmaOutlasting(const Sender& s)
{
    return together(timed(s, s.packets, 0.02), timedAudio("rtp_ffmpeg_pcma", 8000, 0, 8), true);
}

// Opus in a dynamic payload type (as WebRTC's 111), its first packet first in the dump.
Edited opusFirst(const Sender& s)
{
    return together(timed(s, s.packets, 0.01), timedAudio("rtp_ffmpeg_opus", 48000, 0, 111));
}

// ---- senders of several dumps ----

// A 64x48 camera's first two seconds, then a 320x180 camera under a source of its own.
const Sender& smallThenLarge()
{
    static const Sender s = followedBy(sender("rtp_ffmpeg_h264_60fps", Road::H264), 120,
                                       sender("rtp_ffmpeg_h264_bf2", Road::H264), 0x1A26E);
    return s;
}

// The new source's first packet (its parameter sets) lost.
Edited newSourcesFirstPacketLost(const Sender& s)
{
    Edited e = losing(s, {s.pictures[120].first});
    e.damaged.insert(120); // no parameter sets of its own: it cannot be decoded
    e.told = "frame 120 dropped: ";
    return e;
}

// A 60-picture-a-second capture played twice: 600 packets (all remembered), and one of 12 packets
// a picture (over 4,096 packets: beyond those remembered).
const Sender& capturePlayedTwice()
{
    static const Sender s = playedTwice(sender("rtp_ffmpeg_h264_60fps", Road::H264));
    return s;
}

const Sender& longCapturePlayedTwice()
{
    static const Sender s = playedTwice(sender("rtp_ffmpeg_h264_60fps_mbs", Road::H264));
    return s;
}

// A camera of 25 pictures a second restarted under a new source after a video of a picture a
// second (its pictures of 300 packets), and after a 60-a-second video that paused 9 s once.
const Sender& slowVideoThenCamera()
{
    static const Sender s =
        followedBy(sender("rtp_ffmpeg_h264_1fps", Road::H264), 4, sender("rtp_ffmpeg_h264_long", Road::H264), 0xCA3E2B);
    return s;
}

const Sender& pausedVideoThenCamera()
{
    static const Sender s = [] {
        Sender paused = sender("rtp_ffmpeg_h264_60fps", Road::H264);
        paused.name += " paused 9 s at picture 200";
        for (size_t k = paused.pictures[200].first; k < paused.packets.size(); ++k)
            setStamp(paused.packets[k], stampOf(paused.packets[k]) + 9 * 90000);
        return followedBy(paused, 300, sender("rtp_ffmpeg_h264_long", Road::H264), 0xCA3E2C);
    }();
    return s;
}

// ---- RTP/JPEG ----

// The middle picture's packets in an RTP/JPEG type not read (2: another sampling than types 0
// and 1): it is dropped and counted, and its type told.
Edited aPictureOfATypeNotRead(const Sender& s)
{
    Edited e{s.packets};
    const size_t n = middle(s);
    constexpr size_t kTypeAt = 4; // in the main header
    for (size_t k = s.pictures[n].first; k < s.pictures[n].first + s.pictures[n].count; ++k) {
        Packet& p = e.packets[k];
        RTP_PACKET_HEADER h{};
        if (RtpUnpack_ReadHeader(p.data(), static_cast<uint32_t>(p.size()), 1, &h) == RTP_HEADER_OK &&
            h.payloadLen > static_cast<int32_t>(kTypeAt))
            p[h.payloadOffset + kTypeAt] = 2;
    }
    e.touched = {n};
    e.damaged = {n};
    e.told = "rtp/jpeg picture of type 2 refused";
    return e;
}

// ---- numberings: captures played again, outages past half the numbers, new cameras after slow
// videos, retransmissions, copies around a restart, RTCP on the video's port ----

// The sender's pictures at other rates: display slot d at `rates[i].second` pictures a second
// from slot `rates[i].first` on (a camera that changes its rate; its pictures and packets as they
// were).
Sender atRates(const Sender& s, const std::vector<std::pair<size_t, double>>& rates, const std::string& name)
{
    Sender out = s;
    out.name = s.name + " " + name;
    const uint32_t base = stampOf(s.packets[s.pictures[0].first]);
    const auto secondsAt = [&](size_t slot) {
        double t = 0;
        for (size_t i = 0; i < rates.size(); ++i) {
            const size_t end = i + 1 < rates.size() ? rates[i + 1].first : SIZE_MAX;
            if (slot <= rates[i].first)
                break;
            t += static_cast<double>(std::min(slot, end) - rates[i].first) / rates[i].second;
        }
        return t;
    };
    for (size_t n = 0; n < s.pictures.size(); ++n) {
        const auto stamp = base + static_cast<uint32_t>(std::lround(secondsAt(s.displayIndex[n]) * 90000));
        for (size_t k = 0; k < s.pictures[n].count; ++k)
            setStamp(out.packets[s.pictures[n].first + k], stamp);
    }
    return out;
}

// The sender's pictures with `seconds` more of them sent before its key picture `at`, at its
// rate and packets a picture, that no capture holds: copies of its first pictures' packets
// numbered and stamped on (an outage loses them all, so their bytes tell nothing), and the
// pictures from `at` on numbered and stamped after them.
Sender withSecondsBefore(const Sender& s, size_t at, double seconds)
{
    EXPECT_TRUE(beginsAfresh(s, at)) << s.name << ": no key picture at " << at;
    const auto count = static_cast<size_t>(std::lround(seconds * s.rate()));
    const auto step = static_cast<uint32_t>(std::lround(90000 / s.rate()));
    Sender out{s.name + " and " + std::to_string(count) + " pictures more", s.road, {}, {}, {}, {}, {}};
    const size_t split = s.pictures[at].first;
    out.packets.assign(s.packets.begin(), s.packets.begin() + static_cast<std::ptrdiff_t>(split));
    for (size_t n = 0; n < at; ++n) {
        out.pictures.push_back(s.pictures[n]);
        out.displayIndex.push_back(s.displayIndex[n]);
        out.resume.push_back(s.resume[n]);
        out.reference.push_back(s.reference[n]);
    }
    uint32_t seq = seqOf(s.packets[split]);
    const uint32_t stamp = stampOf(s.packets[split]);
    for (size_t i = 0; i < count; ++i) {
        const DumpPicture& like = s.pictures[i % at];
        DumpPicture p{out.packets.size(), like.count, false, {}};
        for (size_t k = 0; k < like.count; ++k) {
            Packet copy = s.packets[like.first + k];
            setSeq(copy, seq++);
            setStamp(copy, stamp + static_cast<uint32_t>(i) * step);
            out.packets.push_back(std::move(copy));
        }
        out.pictures.push_back(p);
        out.displayIndex.push_back(at + i);
        out.resume.emplace_back();
        out.reference.push_back(s.reference[at - 1]);
    }
    const uint32_t seqShift = seq - seqOf(s.packets[split]);
    const auto stampShift = static_cast<uint32_t>(count) * step;
    for (size_t k = split; k < s.packets.size(); ++k) {
        Packet p = s.packets[k];
        setSeq(p, seqOf(p) + seqShift);
        setStamp(p, stampOf(p) + stampShift);
        out.packets.push_back(std::move(p));
    }
    const size_t moved = out.packets.size() - s.packets.size();
    for (size_t n = at; n < s.pictures.size(); ++n) {
        DumpPicture p = s.pictures[n];
        p.first += moved;
        for (auto& slice : p.slices)
            slice.first += moved;
        out.pictures.push_back(std::move(p));
        out.displayIndex.push_back(s.displayIndex[n] + count);
        std::optional<Resume> r = s.resume[n];
        if (r)
            r->correctFrom += count;
        out.resume.push_back(r);
    }
    for (size_t d = at; d < s.reference.size(); ++d)
        out.reference.push_back(s.reference[d]);
    return out;
}

// The sender's packets numbered from `seqBase` and stamped from `stampBase` on (RFC 3550: random
// bases), their steps kept.
Sender withBases(const Sender& s, uint32_t seqBase, uint32_t stampBase)
{
    Sender out = s;
    const uint32_t seq0 = seqOf(s.packets[0]);
    const uint32_t stamp0 = stampOf(s.packets[0]);
    for (Packet& p : out.packets) {
        setSeq(p, seqOf(p) - seq0 + seqBase);
        setStamp(p, stampOf(p) - stamp0 + stampBase);
    }
    return out;
}

// The packets of a sender from its picture `at` on (a key picture, or one within a group)
// numbered three back (their first takes the number of the third packet before it), their clock
// going on: a sender that began its numbering again a little back.
Sender restartedThreeBack(const Sender& s, size_t at)
{
    Sender out = s;
    out.name += " restarted three numbers back";
    for (size_t k = s.pictures[at].first; k < s.packets.size(); ++k)
        setSeq(out.packets[k], seqOf(s.packets[k]) - 3u);
    return out;
}

// RTX (RFC 4588) of a packet: its number first, under the retransmission source's own number and
// SSRC, in payload type 97.
Packet retransmission(const Packet& original, uint32_t ssrc, uint32_t seq)
{
    constexpr uint8_t kRtxPayloadType = 97;
    Packet rtx(original.begin(), original.begin() + 12);
    rtx[0] = 0x80;
    rtx.insert(rtx.end(), {original[2], original[3]});
    rtx.insert(rtx.end(), original.begin() + 12, original.end());
    setPayloadType(rtx, kRtxPayloadType);
    setSsrc(rtx, ssrc);
    setSeq(rtx, seq);
    return rtx;
}

// What the service log tells of packets of another source.
constexpr const char* kSourceLeftOutLine = "are no part of the video";
constexpr const char* kRtxLeftOutLine = "rtp retransmissions (RTX) of the video's packets were left out";

// The middle packet of pictures a third and two thirds on and of the one before the last lost, and
// sent again as RTX (its own source and number base) after the video's last packet, as a sender
// answers a receiver's NACKs at the end of a capture.
Edited rtxOfLostAfterTheLast(const Sender& s)
{
    std::set<size_t> lost;
    for (const size_t n : {s.pictures.size() / 3, s.pictures.size() * 2 / 3, s.pictures.size() - 2})
        lost.insert(s.pictures[n].first + s.pictures[n].count / 2);
    Edited e = losing(s, lost);
    uint32_t rtxSeq = 0xD3A1;
    for (const size_t k : lost)
        e.packets.push_back(retransmission(s.packets[k], 0x52E7A, rtxSeq++));
    e.told = kRtxLeftOutLine;
    return e;
}

// The sender restarted under a new source at its key picture in the middle, a packet lost on
// either side of the restart and sent again as RTX (a source for each of the video's sources,
// number bases of their own) ten packets later.
Edited rtxBesideARestart(const Sender& s)
{
    const size_t key = keyFromMiddle(s);
    std::vector<Packet> packets = s.packets;
    restartAt(s, packets, key, 0x4E57A28, 23456, 0x30000000);
    const std::set<size_t> lost = {s.pictures[key - 2].first + s.pictures[key - 2].count / 2,
                                   s.pictures[key + 4].first + s.pictures[key + 4].count / 2};
    Edited e = losing(s, lost);
    e.packets.clear();
    std::vector<std::pair<size_t, Packet>> again;
    uint32_t rtxSeq = 0x7C11;
    for (const size_t k : lost)
        again.emplace_back(k + 10, retransmission(packets[k], k < s.pictures[key].first ? 0x52E7B : 0x52E7C, rtxSeq++));
    for (size_t k = 0; k < packets.size(); ++k) {
        for (const auto& [at, p] : again)
            if (at == k)
                e.packets.push_back(p);
        if (!lost.contains(k))
            e.packets.push_back(packets[k]);
    }
    e.told = kTakesOver;
    return e;
}

// Copies of the two packets before the restart (as a sender that sends its last packets again)
// right before its first.
// Where a sender began its numbering again: its first packet there. A new numbering's pictures
// wait for a point decoding may begin at (nothing tells what was lost between two numberings):
// where it began within a group, its picture is touched.
size_t restartOf(const Sender& s, Edited& e)
{
    size_t first = 1;
    while (first < s.packets.size() && seqOf(s.packets[first]) == ((seqOf(s.packets[first - 1]) + 1) & 0xFFFF))
        ++first;
    EXPECT_LT(first, s.packets.size()) << s.name << ": no restart";
    if (const size_t at = s.pictureOfPacket(first); !beginsAfresh(s, at))
        e.touched.insert(at);
    return first;
}

Edited copiesBeforeTheRestart(const Sender& s)
{
    Edited e{s.packets, {}};
    const size_t first = restartOf(s, e);
    e.packets.insert(e.packets.begin() + static_cast<std::ptrdiff_t>(first),
                     {s.packets[first - 2], s.packets[first - 1]});
    return e;
}

// A copy of the packet two before the first of the picture before the restart, right before it.
Edited aCopyBeforeTheRestart(const Sender& s)
{
    Edited e{s.packets, {}};
    const size_t first = restartOf(s, e);
    const size_t before = s.pictures[s.pictureOfPacket(first) - 1].first;
    e.packets.insert(e.packets.begin() + static_cast<std::ptrdiff_t>(first), s.packets[before - 2]);
    return e;
}

// An outage of the pictures `from` to `to` (in the order sent) across a change of the sender's
// rate: nothing tells where within it the rate changed, so the packets it held tell the count, over
// the packets a picture took before it (a key picture's parameter sets beside its slices: two off
// at most).
Edited outageAcrossRates(const Sender& s, size_t from, size_t to)
{
    Edited e = losing(s, packetsOfPictures(s, from, to));
    e.estimated = to + 1;
    e.estimateOffMax = 2;
    return e;
}

// The picture sent first whose display slot is `slot`.
size_t sentAtSlot(const Sender& s, size_t slot)
{
    for (size_t n = 0; n < s.pictures.size(); ++n)
        if (s.displayIndex[n] == slot)
            return n;
    ADD_FAILURE() << s.name << ": no picture of slot " << slot;
    return 0;
}

// 5 to 30 pictures a second at slot 40: 0.6 s before the change and 1 s after it lost.
Edited outageAcross5To30(const Sender& s)
{
    return outageAcrossRates(s, sentAtSlot(s, 37), sentAtSlot(s, 69));
}

// 12 to 48 pictures a second at slot 60: 0.5 s before the change and 1 s after it lost.
Edited outageAcross12To48(const Sender& s)
{
    return outageAcrossRates(s, sentAtSlot(s, 54), sentAtSlot(s, 107));
}

// The pictures the camera of 150 sent before its picture 50 (withSecondsBefore) lost whole: an
// outage of over 3,000 packets whose clock moved on as its numbers did.
Edited outageBeforePicture50(const Sender& s)
{
    constexpr size_t kCameraPictures = 150, kAt = 50;
    Edited e = losing(s, packetsOfPictures(s, kAt, kAt + s.pictures.size() - kCameraPictures - 1));
    e.told = "did not come";
    return e;
}

// 325 pictures of one packet each at 5 a second: 65 s.
Edited outageOf65Seconds(const Sender& s)
{
    return losing(s, packetsOfPictures(s, 150, 474));
}

// 275 of them: 55 s.
Edited outageOf55Seconds(const Sender& s)
{
    return losing(s, packetsOfPictures(s, 150, 424));
}

// A sender report (and its SDES, a compound packet) of the video's source every second, and a
// receiver report on the video's source from another party half a second after each (RFC 3550
// 6.4; RFC 5761: on the video's port).
Edited rtcpMuxed(const Sender& s)
{
    const uint32_t ssrc = ssrcOf(s.packets[0]);
    const auto word = [](Packet& p, uint32_t v) {
        for (int i = 0; i < 4; ++i)
            p.push_back(static_cast<uint8_t>(v >> (24 - 8 * i)));
    };
    const auto senderReport = [&](size_t n, uint32_t second) {
        Packet p = {0x80, 200, 0x00, 0x06};
        word(p, ssrc);
        word(p, 0xE9A1C000u + second); // NTP seconds
        word(p, 0x4000'0000u);
        word(p, stampOf(s.packets[s.pictures[n].first]));
        word(p, static_cast<uint32_t>(s.pictures[n].first));
        word(p, static_cast<uint32_t>(s.pictures[n].first) * 900);
        const std::string cname = "camera@192.0.2.7";
        Packet sdes = {0x81, 202, 0x00, 0x00};
        word(sdes, ssrc);
        sdes.push_back(1);
        sdes.push_back(static_cast<uint8_t>(cname.size()));
        sdes.insert(sdes.end(), cname.begin(), cname.end());
        do
            sdes.push_back(0);
        while (sdes.size() % 4 != 0);
        sdes[3] = static_cast<uint8_t>(sdes.size() / 4 - 1);
        p.insert(p.end(), sdes.begin(), sdes.end());
        return p;
    };
    const auto receiverReport = [&](size_t n) {
        Packet p = {0x81, 201, 0x00, 0x07};
        word(p, 0x0BEEF01);
        word(p, ssrc);                                  // the source reported on
        word(p, 0x00000000);                            // fraction and packets lost
        word(p, seqOf(s.packets[s.pictures[n].first])); // the highest number received
        word(p, 120);                                   // jitter
        word(p, 0xA1C04000u);                           // the last SR's middle bits
        word(p, 0x00008000);                            // half a second since
        return p;
    };
    const auto perSecond = static_cast<size_t>(std::max(1.0, s.rate()));
    Edited e;
    for (size_t n = 0; n < s.pictures.size(); ++n) {
        if (n % perSecond == 0)
            e.packets.push_back(senderReport(n, static_cast<uint32_t>(n / perSecond)));
        if (n % perSecond == perSecond / 2 && n > 0)
            e.packets.push_back(receiverReport(n - 1));
        for (size_t k = 0; k < s.pictures[n].count; ++k)
            e.packets.push_back(s.packets[s.pictures[n].first + k]);
    }
    e.notTold = {kSourceLeftOutLine, "came after its turn", "video now comes in RTP payload type",
                 "in other payload types"};
    return e;
}

// ... and a packet in the middle lost.
Edited rtcpMuxedAndAPacketLost(const Sender& s)
{
    Edited e = rtcpMuxed(s);
    const Edited lost = onePacket(s);
    const DumpPicture& p = s.pictures[middle(s)];
    const Packet& gone = s.packets[p.first + p.count / 2];
    std::erase(e.packets, gone);
    e.touched = lost.touched;
    e.damaged = lost.damaged;
    return e;
}

// The sender as it sent, a new source taking over.
Edited cleanTakingOver(const Sender& s)
{
    Edited e = clean(s);
    e.told = kTakesOver;
    return e;
}

// Senders of several dumps and rates.

// A capture played three and four times, back to back: 600 packets (one a picture, 60 a second),
// and 20 pictures of some ten packets each (5 a second).
const Sender& capturePlayed3Times()
{
    static const Sender s = playedAgain(sender("rtp_ffmpeg_h264_60fps", Road::H264), 3);
    return s;
}

const Sender& capturePlayed4Times()
{
    static const Sender s = playedAgain(sender("rtp_ffmpeg_h264_60fps", Road::H264), 4);
    return s;
}

const Sender& shortCapturePlayed3Times()
{
    static const Sender s = playedAgain(sender("rtp_gst_h264_5fps", Road::H264), 3);
    return s;
}

const Sender& shortCapturePlayed4Times()
{
    static const Sender s = playedAgain(sender("rtp_gst_h264_5fps", Road::H264), 4);
    return s;
}

// A camera of 60 packets a picture at 25 a second (1,500 packets a second) with 25 s (37,500
// packets: past half the sequence numbers) and 20 s (30,000) more before its picture 50.
const Sender& camera25SecondsMore()
{
    static const Sender s = withSecondsBefore(sender("rtp_ffmpeg_h264_25fps_60mbs", Road::H264), 50, 25);
    return s;
}

const Sender& camera20SecondsMore()
{
    static const Sender s = withSecondsBefore(sender("rtp_ffmpeg_h264_25fps_60mbs", Road::H264), 50, 20);
    return s;
}

// A video of one picture a packet at 5 a second (600 pictures: 120 s).
const Sender& video5fps()
{
    static const Sender s = atRates(sender("rtp_ffmpeg_h264_60fps", Road::H264), {{0, 5}}, "at 5 a second");
    return s;
}

// The camera of 60 packets a picture after a video of a picture a second (300 packets each), and
// after a video that slowed down from 11 pictures a second to 1.
const Sender& slowVideoThen60PacketCamera()
{
    static const Sender s = followedBy(sender("rtp_ffmpeg_h264_1fps", Road::H264), 6,
                                       sender("rtp_ffmpeg_h264_25fps_60mbs", Road::H264), 0xCA3E2D);
    return s;
}

const Sender& slowingVideoThen60PacketCamera()
{
    static const Sender s =
        followedBy(atRates(sender("rtp_ffmpeg_h264_60fps", Road::H264), {{0, 11}, {22, 1}}, "slowing from 11 to 1"), 30,
                   sender("rtp_ffmpeg_h264_25fps_60mbs", Road::H264), 0xCA3E2E);
    return s;
}

// Of two new sources after the video of a picture a second, the camera of 60 packets a picture and
// a smaller one (12 packets a picture, 60 a second) that began a tenth of a second before it:
// the camera sends more and takes over.
Edited twoNewSourcesTheLargerLater(const Sender& s)
{
    constexpr size_t kSlow = 6;
    Timed video;
    for (size_t n = 0; n < s.pictures.size(); ++n) {
        const double at = n < kSlow ? static_cast<double>(n) : kSlow + static_cast<double>(n - kSlow) / 25;
        for (size_t k = 0; k < s.pictures[n].count; ++k)
            video.emplace_back(at + static_cast<double>(k) * 0.0001, s.packets[s.pictures[n].first + k]);
    }
    Timed smaller = timed(sender("rtp_ffmpeg_h264_60fps_mbs", Road::H264),
                          sender("rtp_ffmpeg_h264_60fps_mbs", Road::H264).packets, kSlow - 0.1);
    for (auto& [at, p] : smaller)
        setSsrc(p, 0x5A11CA3);
    Edited e = together(video, smaller);
    e.told = kTakesOver;
    return e;
}

// A video that speeds up from 5 pictures a second to 30 at slot 40 (one packet a picture), and
// one of 12 packets a picture from 12 to 48 at slot 60.
const Sender& speedUp5To30()
{
    static const Sender s =
        atRates(sender("rtp_ffmpeg_h264_60fps", Road::H264), {{0, 5}, {40, 30}}, "from 5 to 30 a second");
    return s;
}

const Sender& speedUp12To48()
{
    static const Sender s =
        atRates(sender("rtp_ffmpeg_h264_60fps_mbs", Road::H264), {{0, 12}, {60, 48}}, "from 12 to 48 a second");
    return s;
}

// Videos with random sequence bases whose high byte reads as a NAL header: an FU-A indicator
// (0x7c) and a P slice's header (0x41).
const Sender& bf2NumberedFrom7c()
{
    static const Sender s = withBases(sender("rtp_ffmpeg_h264_bf2", Road::H264), 0x7C3A, 0x1B2C3D4E);
    return s;
}

const Sender& cameraNumberedFrom41()
{
    static const Sender s = withBases(sender("rtp_ffmpeg_h264_25fps_60mbs", Road::H264), 0x41F0, 0x9ABCDEF0);
    return s;
}

// Senders that begin their numbering again three numbers back at a key picture in the middle,
// their clock going on: one packet a picture, and 12.
const Sender& restartedThreeBackOnePacket()
{
    static const Sender s = [] {
        const Sender& v = sender("rtp_ffmpeg_h264_60fps", Road::H264);
        return restartedThreeBack(v, keyFromMiddle(v));
    }();
    return s;
}

// ... and at the stream's second key picture, within its first thousand packets (as the
// fuzzer's stream begins at number 1,000 and its sender began again at 1,013).
const Sender& restartedThreeBackEarly()
{
    static const Sender s = [] {
        const Sender& v = sender("rtp_gst_h264_5fps", Road::H264);
        size_t at = 1;
        while (at < v.pictures.size() && !beginsAfresh(v, at))
            ++at;
        return restartedThreeBack(v, at);
    }();
    return s;
}

// ... and at a picture within a group (the fifth), 10 and 12 packets a picture.
const Sender& restartedThreeBackWithinAGroup()
{
    static const Sender s = restartedThreeBack(sender("rtp_gst_h264_5fps", Road::H264), 5);
    return s;
}

const Sender& restartedThreeBackWithinAGroup12Packets()
{
    static const Sender s = restartedThreeBack(sender("rtp_ffmpeg_h264_60fps_mbs", Road::H264), 5);
    return s;
}

const Sender& restartedThreeBack12Packets()
{
    static const Sender s = [] {
        const Sender& v = sender("rtp_ffmpeg_h264_60fps_mbs", Road::H264);
        return restartedThreeBack(v, keyFromMiddle(v));
    }();
    return s;
}

// ---- the table ----

class RtpSendersVary : public RtpSendersRoad, public ::testing::WithParamInterface<SenderRoad> {};

TEST_P(RtpSendersVary, EveryPictureDeliveredIsTheSendersAndEveryOneIsCounted)
{
    runRoad(GetParam());
}

INSTANTIATE_TEST_SUITE_P(
    Senders, RtpSendersVary,
    ::testing::Values(
        // Rates and packets a picture.
        SenderRoad{"rtp_ffmpeg_h264_1fps",
                   Road::H264,
                   {{"clean", clean},
                    {"a packet in the middle", onePacket},
                    {"a burst of twelve packets", burst},
                    {"beside a 25 fps camera", besideA25fpsCamera}}},
        SenderRoad{"rtp_ffmpeg_h264_5fps", Road::H264, withLosses({{"beside a 25 fps camera", besideA25fpsCamera}})},
        SenderRoad{"rtp_ffmpeg_h264_60fps",
                   Road::H264,
                   {{"clean", clean},
                    {"two pictures whole", twoPicturesWhole},
                    {"3 % at random", randomLoss},
                    {"four short-lived senders, then one", fourShortLivedThenOne},
                    {"the source changes every 2.5 s", sourceEvery2500ms},
                    {"the source changes every 0.5 s", sourceEvery500ms}}},
        SenderRoad{"rtp_ffmpeg_h264_60fps_mbs",
                   Road::H264,
                   {{"clean", clean},
                    {"a burst of twelve packets", burst},
                    {"an outage of 3,100 packets", outage},
                    {"a replayed burst 4,500 late", replayedBurst4500Late},
                    {"restarted with its bases after a long run", restartedWithItsBasesAfterALongRun},
                    {"restarted with its bases after a short run", restartedWithItsBasesAfterAShortRun},
                    {"FEC on the video's source", fecAfterEvery5th},
                    {"RTX beside the video and after its last", rtxBesideAndAfter}}},
        SenderRoad{
            "rtp_gst_h264_1fps",
            Road::H264,
            {{"clean", clean}, {"a packet in the middle", onePacket}, {"beside a 25 fps camera", besideA25fpsCamera}}},
        SenderRoad{"rtp_gst_h264_5fps", Road::H264, withLosses({})},
        SenderRoad{"rtp_gst_h264_60fps", Road::H264, withLosses({})},
        SenderRoad{"rtp_ffmpeg_h264_rate_change",
                   Road::H264,
                   {{"clean", clean},
                    {"ten pictures whole after the change", tenPicturesWhole},
                    {"a burst of twelve packets across the change", burstAcrossTheChange}}},
        SenderRoad{"rtp_ffmpeg_h264_rate_change_mbs",
                   Road::H264,
                   {{"clean", clean}, {"an outage of 3,100 packets across the change", outageAcrossTheChange}}},
        SenderRoad{"rtp_ffmpeg_h264_bf2_speedup",
                   Road::H264,
                   {{"clean", clean},
                    {"a P picture lost whole after the speed-up", aPPictureAfterTheSpeedUp},
                    {"five pictures lost after the speed-up", fivePicturesAfterTheSpeedUp}}},
        SenderRoad{"rtp_ffmpeg_h264_jitter",
                   Road::H264,
                   {{"clean", clean}, {"ten pictures whole", tenPicturesWhole}, {"a burst of twelve packets", burst}}},
        // Decoding begun afresh.
        SenderRoad{"rtp_ffmpeg_h264_intra_refresh",
                   Road::H264,
                   {{"clean", clean},
                    {"a packet of picture 30", aPacketOfPicture30},
                    {"a recovery point's sets and SEI lost", setsAndRecoveryPointLost},
                    {"a burst of twelve packets", burst},
                    {"joined at a recovery point", joinedMidway}}},
        SenderRoad{"rtp_ffmpeg_h264_refresh", Road::H264, withLosses({{"joined at a recovery point", joinedMidway}})},
        SenderRoad{"rtp_ffmpeg_h264_opengop", Road::H264,
                   withLosses({{"an I picture's sets and recovery point lost", setsAndRecoveryPointLost}})},
        SenderRoad{"rtp_ffmpeg_h264_open_gop",
                   Road::H264,
                   {{"clean", clean},
                    {"a burst of twelve packets", burst},
                    {"1 % at random", onePercent},
                    {"joined at a recovery point", joinedMidway}}},
        SenderRoad{"rtp_ffmpeg_h265",
                   Road::H265,
                   {{"1 % at random", onePercent},
                    {"a CRA picture's sets lost", hevcSetsLost},
                    {"a CRA picture's sets and SEI lost", hevcSetsAndSeiLost},
                    {"a CRA picture's sets and its SEI's first fragment lost", setsAndSeiStartLost}}},
        SenderRoad{"rtp_ffmpeg_h265_radl",
                   Road::H265,
                   {{"clean", clean}, {"a burst of twelve packets", burst}, {"joined at an IDR", joinedMidway}}},
        // RTP/JPEG of types 0 (4:2:2) and 65 (4:2:0 with restart markers).
        SenderRoad{"rtp_gst_mjpeg_422", Road::Mjpeg, {{"clean", clean}, {"a packet in the middle", onePacket}}},
        SenderRoad{"rtp_gst_mjpeg_restart",
                   Road::Mjpeg,
                   {{"clean", clean},
                    {"a packet in the middle", onePacket},
                    {"a picture of a type not read", aPictureOfATypeNotRead}}},
        // FEC and RTX as GStreamer sends them.
        SenderRoad{"rtp_gst_h264_ulpfec",
                   Road::H264,
                   {{"FEC on the video's source, as sent", fecAsSent},
                    {"a packet in the middle lost beside FEC", fecAsSentLosingAPacket},
                    {"a FEC packet lost", fecAsSentLosingAFecPacket}}},
        SenderRoad{"rtp_gst_h264_rtx",
                   Road::H264,
                   {{"clean", clean},
                    {"RTX beside the video and after its last, as sent", rtxAsSent},
                    {"the packets sent again lost on the way", rtxAsSentItsOriginalsLost}},
                   "rtp_gst_h264_ulpfec"},
        SenderRoad{"rtp_gst_h264_rtxqueue",
                   Road::H264,
                   {{"packets sent again, as sent", copiesAsSent},
                    {"the packets sent again lost on the way", copiesAsSentTheirOriginalsLost}},
                   "rtp_gst_h264_ulpfec"},
        // Packets that carry no picture.
        SenderRoad{"rtp_ffmpeg_h264_probes",
                   Road::H264,
                   {{"clean", clean}, {"a packet in the middle", onePacket}},
                   "rtp_ffmpeg_h264_slices"},
        // Parameter sets and supplemental data.
        SenderRoad{"rtp_ffmpeg_h264_mode0",
                   Road::H264,
                   {{"a key picture's PPS lost", ppsLost}, {"a key picture's SPS and PPS lost", spsAndPpsLost}}},
        SenderRoad{"rtp_gst_h264_bf2",
                   Road::H264,
                   {{"the SPS lost behind a delimiter", spsLost},
                    {"a key picture's PPS lost", ppsLost},
                    {"a key picture's SPS and PPS lost", spsAndPpsLost}}},
        SenderRoad{
            "rtp_gst_h265_slices", Road::H265, {{"the SPS lost behind the VPS", spsLost}, {"Opus first", opusFirst}}},
        SenderRoad{"rtp_ffmpeg_h264_size_change",
                   Road::H264,
                   {{"clean", clean}, {"the new size's SPS lost", newSizesSequenceSetLost}}},
        SenderRoad{"rtp_gst_h265_size_change",
                   Road::H265,
                   {{"clean", clean}, {"the new size's SPS lost", newSizesSequenceSetLost}}},
        SenderRoad{"rtp_ffmpeg_h264_60fps then rtp_ffmpeg_h264_bf2",
                   Road::H264,
                   {{"clean", clean}, {"the new source's first packet lost", newSourcesFirstPacketLost}},
                   "",
                   smallThenLarge},
        // Restarts and other senders.
        SenderRoad{"rtp_ffmpeg_h264_bf2",
                   Road::H264,
                   {{"restarted 0.04 s behind", restarted40msBehind},
                    {"restarted 0.2 s behind", restarted200msBehind},
                    {"restarted beside a second camera", restartBesideCamera},
                    {"restarted beside a smaller camera", restartBesideSmallerCamera},
                    {"beside a camera of 300 packets a picture", besideA300PacketCamera}}},
        SenderRoad{"rtp_ffmpeg_h264_slices", Road::H264, {{"PCMA outlasting the video", pcmaOutlasting}}},
        SenderRoad{"rtp_ffmpeg_h264_long", Road::H264, {{"a replayed burst 1,075 late", replayedBurst1075Late}}},
        // Captures played again, and new cameras after slow and paused videos.
        SenderRoad{"rtp_ffmpeg_h264_60fps played twice", Road::H264, {{"clean", clean}}, "", capturePlayedTwice},
        SenderRoad{
            "rtp_ffmpeg_h264_60fps_mbs played twice", Road::H264, {{"clean", clean}}, "", longCapturePlayedTwice},
        SenderRoad{"rtp_ffmpeg_h264_1fps then a camera", Road::H264, {{"clean", clean}}, "", slowVideoThenCamera},
        SenderRoad{
            "rtp_ffmpeg_h264_60fps paused then a camera", Road::H264, {{"clean", clean}}, "", pausedVideoThenCamera}),
    [](const auto& info) {
        std::string name = std::string(info.param.dump).substr(4);
        std::replace(name.begin(), name.end(), ' ', '_');
        return name;
    });

// Rows of one case each, named by their sender and case.
std::string rowName(const testing::TestParamInfo<SenderRoad>& info)
{
    std::string name = std::string(info.param.dump).substr(4) + "_" + info.param.cases.front().what;
    std::replace_if(
        name.begin(), name.end(), [](char c) { return !std::isalnum(static_cast<unsigned char>(c)); }, '_');
    return name;
}

// Numberings: captures played again, outages past half the sequence numbers and past a minute,
// new cameras after slow videos, retransmissions, copies around a restart, RTCP on the video's
// port.
INSTANTIATE_TEST_SUITE_P(
    Numberings, RtpSendersVary,
    ::testing::Values(
        SenderRoad{"rtp_ffmpeg_h264_25fps_60mbs 20 s more",
                   Road::H264,
                   {{"an outage of 20 s, 30,000 packets", outageBeforePicture50}},
                   "",
                   camera20SecondsMore},
        SenderRoad{"rtp_ffmpeg_h264_60fps at 5 a second",
                   Road::H264,
                   {{"an outage of 55 s, 275 packets", outageOf55Seconds}},
                   "",
                   video5fps},
        SenderRoad{"rtp_ffmpeg_h264_60fps restarted three back",
                   Road::H264,
                   {{"clean", clean}},
                   "",
                   restartedThreeBackOnePacket},
        SenderRoad{"rtp_ffmpeg_h264_60fps restarted three back",
                   Road::H264,
                   {{"copies of the last two packets before the restart", copiesBeforeTheRestart}},
                   "",
                   restartedThreeBackOnePacket},
        SenderRoad{"rtp_ffmpeg_h264_60fps_mbs restarted three back",
                   Road::H264,
                   {{"copies of the last two packets before the restart", copiesBeforeTheRestart}},
                   "",
                   restartedThreeBack12Packets},
        SenderRoad{"rtp_gst_h264_5fps restarted three back at its second key picture",
                   Road::H264,
                   {{"copies of the last two packets before the restart", copiesBeforeTheRestart}},
                   "",
                   restartedThreeBackEarly},
        SenderRoad{"rtp_gst_h264_5fps restarted three back at picture 5",
                   Road::H264,
                   {{"copies of the last two packets before the restart", copiesBeforeTheRestart}},
                   "",
                   restartedThreeBackWithinAGroup},
        SenderRoad{"rtp_gst_h264_5fps restarted three back at picture 5",
                   Road::H264,
                   {{"a copy of a packet before the restart", aCopyBeforeTheRestart}},
                   "",
                   restartedThreeBackWithinAGroup},
        SenderRoad{"rtp_ffmpeg_h264_60fps_mbs restarted three back at picture 5",
                   Road::H264,
                   {{"copies of the last two packets before the restart", copiesBeforeTheRestart}},
                   "",
                   restartedThreeBackWithinAGroup12Packets},
        SenderRoad{"rtp_ffmpeg_h264_60fps_mbs restarted three back at picture 5",
                   Road::H264,
                   {{"a copy of a packet before the restart", aCopyBeforeTheRestart}},
                   "",
                   restartedThreeBackWithinAGroup12Packets},
        SenderRoad{"rtp_ffmpeg_h264_60fps_mbs from 12 to 48 a second",
                   Road::H264,
                   {{"an outage of 1.5 s across the change", outageAcross12To48}},
                   "",
                   speedUp12To48},
        SenderRoad{"rtp_ffmpeg_h264_25fps_60mbs 25 s more",
                   Road::H264,
                   {{"an outage of 25 s, 37,500 packets", outageBeforePicture50}},
                   "",
                   camera25SecondsMore},
        SenderRoad{"rtp_ffmpeg_h264_60fps at 5 a second",
                   Road::H264,
                   {{"an outage of 65 s, 325 packets", outageOf65Seconds}},
                   "",
                   video5fps},
        SenderRoad{"rtp_ffmpeg_h264_bf2 numbered from 0x7c3a",
                   Road::H264,
                   {{"RTX of lost packets after the last", rtxOfLostAfterTheLast}},
                   "",
                   bf2NumberedFrom7c},
        SenderRoad{"rtp_ffmpeg_h264_25fps_60mbs numbered from 0x41f0",
                   Road::H264,
                   {{"RTX of lost packets after the last", rtxOfLostAfterTheLast}},
                   "",
                   cameraNumberedFrom41},
        SenderRoad{"rtp_ffmpeg_h264_60fps played 3 times", Road::H264, {{"clean", clean}}, "", capturePlayed3Times},
        SenderRoad{"rtp_ffmpeg_h264_60fps played 4 times", Road::H264, {{"clean", clean}}, "", capturePlayed4Times},
        SenderRoad{"rtp_gst_h264_5fps played 3 times", Road::H264, {{"clean", clean}}, "", shortCapturePlayed3Times},
        SenderRoad{"rtp_gst_h264_5fps played 4 times", Road::H264, {{"clean", clean}}, "", shortCapturePlayed4Times},
        SenderRoad{"rtp_ffmpeg_h264_bf2", Road::H264, {{"RTCP on the same port", rtcpMuxed}}},
        SenderRoad{"rtp_gst_h265_slices", Road::H265, {{"RTCP on the same port", rtcpMuxed}}},
        SenderRoad{"rtp_ffmpeg_h264_60fps_mbs",
                   Road::H264,
                   {{"RTCP on the same port and a packet lost", rtcpMuxedAndAPacketLost}}},
        SenderRoad{"rtp_gst_h264_rtx_late",
                   Road::H264,
                   {{"the packets sent again lost on the way", rtxAsSentItsOriginalsLost}},
                   "rtp_gst_h264_ulpfec"},
        SenderRoad{"rtp_gst_h264_rtx_7c3a", Road::H264, {{"RTX as sent", rtxAsSent}}, "rtp_gst_h264_ulpfec"},
        SenderRoad{"rtp_gst_h264_rtx_7c3a",
                   Road::H264,
                   {{"the packets sent again lost on the way", rtxAsSentItsOriginalsLost}},
                   "rtp_gst_h264_ulpfec"},
        SenderRoad{"rtp_gst_h264_rtx_41f0", Road::H264, {{"RTX as sent", rtxAsSent}}, "rtp_gst_h264_ulpfec"},
        SenderRoad{"rtp_gst_h264_rtx_41f0",
                   Road::H264,
                   {{"the packets sent again lost on the way", rtxAsSentItsOriginalsLost}},
                   "rtp_gst_h264_ulpfec"},
        SenderRoad{"rtp_gst_h264_rtx_late", Road::H264, {{"RTX as sent", rtxAsSent}}, "rtp_gst_h264_ulpfec"}),
    rowName);

// The rows of the same kind that the receiver fails today: off until they pass, each then moved to
// the table above. `--gtest_also_run_disabled_tests --gtest_filter='DISABLED_Numberings*'`
// runs them.
INSTANTIATE_TEST_SUITE_P(
    DISABLED_NumberingsFailing, RtpSendersVary,
    ::testing::Values(
        SenderRoad{"rtp_ffmpeg_h264_1fps then a camera of 60 packets a picture",
                   Road::H264,
                   {{"clean", cleanTakingOver}},
                   "",
                   slowVideoThen60PacketCamera},
        SenderRoad{"rtp_ffmpeg_h264_60fps slowing from 11 to 1 then a camera of 60 packets a picture",
                   Road::H264,
                   {{"clean", cleanTakingOver}},
                   "",
                   slowingVideoThen60PacketCamera},
        SenderRoad{"rtp_ffmpeg_h264_bf2", Road::H264, {{"RTX beside a restart under a new source", rtxBesideARestart}}},
        SenderRoad{"rtp_ffmpeg_h264_60fps from 5 to 30 a second",
                   Road::H264,
                   {{"an outage of 1.6 s across the change", outageAcross5To30}},
                   "",
                   speedUp5To30},
        SenderRoad{"rtp_ffmpeg_h264_1fps then a camera of 60 packets a picture",
                   Road::H264,
                   {{"a smaller new source began first", twoNewSourcesTheLargerLater}},
                   "",
                   slowVideoThen60PacketCamera}),
    rowName);

} // namespace
