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

} // namespace
