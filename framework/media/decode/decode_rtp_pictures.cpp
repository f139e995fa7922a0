// The pictures of an RTP stream, each the run of video packets of one RTP time stamp. Every
// picture the sender sent reaches the decoder once, whole and under its own frame number, or is
// counted as dropped, once, with its reason:
//
// - A picture takes one group, written as its packets come, and is decided when it ends (its
//   marker, the next picture, the stream's end): the group is completed for the decoder, or
//   given up and the picture counted as dropped. A picture that lost a packet, or whose first
//   packets were lost, is damaged and dropped (but for one whose only loss lay before its first
//   slice and held none: parameter sets the stream keeps, a delimiter; the first slice that came
//   begins the picture). Packets without payload (padding alone, a header extension alone: a
//   sender's probes and keep-alives) keep their place in the numbering and belong to no picture.
// - References. A picture is handed on only when the pictures it refers to were: after a
//   picture that later ones may refer to is lost or dropped (a reference picture, one lost
//   whole, one in another payload type), the pictures up to the next point decoding may begin
//   at (an IDR or IRAP picture, an H.264 recovery point, an MPEG key frame, every RTP/JPEG
//   picture) are dropped too, and the decoder begins afresh there (decode_rtp_resume.h: a
//   recovery point's pictures up to the one its count names are decoded, not shown; the
//   pictures that lead it in display order are dropped, but for H.265 RADL pictures). A picture
//   nothing refers to (H.264 nal_ref_idc 0, an H.265 sub-layer non-reference picture of the
//   highest sub-layer seen) costs only itself.
// - Numbers count the pictures in the order they were sent. Pictures a gap in the sequence
//   numbers took whole are counted under their own numbers: the display slots (steps of the
//   time stamps) that no picture filled tell how many, once the stream's reordering depth lets
//   no picture come into them any more. Until then the pictures after the gap wait, their
//   groups open in the decode buffer, for their numbers and their decision. Where the stamps
//   cannot tell (no step shown yet), the packets the gap held do (an estimate). The step is the
//   sender's rhythm as it goes now: the single steps between the latest pictures in display
//   order, on average (a camera that changes its rate, or stamps its pictures as they come).
// - A new numbering of the packets (a restarted sender, a new source) ends the picture in
//   progress (dropped unless it had come whole) and starts the count of steps and stamps
//   afresh; the frame numbers go on, and the pictures wait for a recovery point (nothing tells
//   what was lost between the numberings).
//
// Invariants: the queue is empty or begins with a gap; the picture in progress, when it waits
// for its number, is the queue's last picture; the stamps are sorted and unique.
#include <algorithm>
#include <cstdlib>
#include <optional>
#include <span>

#include "decode_buffer.h"
#include "decode_drops.h"
#include "decode_media.h"
#include "decode_rtp.h"
#include "decode_rtp_resume.h"
#include "rtp_rhythm.h"
#include "vezlog.h"

namespace decode::rtp {
namespace {

constexpr const char* kUngrouped = "nothing of it could be grouped (see the lines before)";
constexpr const char* kEndLost = "its end was lost";
constexpr const char* kCutByNumbering = "a new numbering of the packets began before its end came";

using streamdemux::rtp::Rhythm;
static_assert(AI_DECODE_RTP_RECENT_STEPS == Rhythm::kRecentSteps, "the ledger keeps the rhythm's steps");

constexpr int64_t kMinStep = Rhythm::kStepMin; // smaller steps are no frame rate
constexpr uint32_t kStepWaitPictures = 4;      // pictures a gap waits for the stream to show its step
// Pictures an outage waits for to show the sender's rhythm after it: the steps the rhythm is learnt
// over.
constexpr uint32_t kRhythmWaitPictures = Rhythm::kRecentSteps + 1;
constexpr uint32_t kStepPairs = 2;              // pairs in a row that show the step (one may span a reordering)
constexpr uint32_t kPendingBytesMax = 1u << 19; // bytes of the decode buffer the waiting pictures may hold
constexpr int64_t kDepthMax = 2 * 90000;        // 2 s: a picture further behind is no reordering
// The most pictures a decoder holds back for reordering (the largest H.264/H.265 picture buffer):
// a picture further behind the latest than so many steps of the sender's rhythm now is none.
constexpr int64_t kReorderPicturesMax = 16;
// Slots between two pictures sent before a gap that pictures sent out of display order may leave
// (a few B pictures in a row; a span that long, its step one in a hundred off, still tells them).
constexpr int64_t kSlotsBetweenMax = 8;
// Slots of a gap from which on the rhythm of the pictures after it is checked against the one
// before (an outage, within which a sender may have changed its rate): twice the steps the rhythm
// is learnt over.
constexpr uint32_t kOutageSlots = 2 * Rhythm::kRecentSteps;

// What the packet's output tells of its place in its picture.
enum class Place { First, Later, Unknown };

// Whether the packet begins its picture: the first fragment of an RTP/JPEG picture (its
// rebuilt header), or an H.264 or H.265 unit that goes before a picture's slices or is its
// first slice (first_mb_in_slice 0, first_slice_segment_in_pic_flag set). Another slice, or a
// further fragment of a unit, comes later in its picture. Other streams are not read so.
Place placeInPicture(const RTP_UNPACK_FRAME_INFO& f)
{
    const Bytes out = f.data != nullptr ? Bytes(f.data, f.dataLen) : Bytes{};
    if (out.empty())
        return Place::Unknown; // nothing unpacked (another payload type, a payload not read)
    if (f.streamType == RTP_STREAM_MJPEG)
        return out.size() >= 3 && out[0] == 0xFF && out[1] == 0xD8 && out[2] == 0xFF ? Place::First : Place::Later;
    if (f.streamType != RTP_STREAM_H264 && f.streamType != RTP_STREAM_H265)
        return Place::Unknown;
    // The slice header's first bit lies behind the start code and the NAL header (one byte in
    // H.264, two in H.265).
    const size_t sliceBit = f.streamType == RTP_STREAM_H264 ? 5 : 6;
    if (!startsWith4ByteStartCode(out) || out.size() <= 4)
        return Place::Later;
    const bool firstBit = out.size() > sliceBit && (out[sliceBit] & 0x80) != 0;
    if (f.streamType == RTP_STREAM_H264) {
        constexpr uint8_t kSlice = 1, kIdr = 5, kSei = 6, kAud = 9;
        const uint8_t type = out[4] & 0x1F;
        if (type == kSlice || type == kIdr)
            return firstBit ? Place::First : Place::Later; // first_mb_in_slice: ue(v) 0 is a lone 1 bit
        return type >= kSei && type <= kAud ? Place::First : Place::Later;
    }
    constexpr uint8_t kLastVcl = 31, kVps = 32, kAud = 35, kPrefixSei = 39;
    const uint8_t type = (out[4] >> 1) & 0x3F;
    if (type <= kLastVcl)
        return firstBit ? Place::First : Place::Later;
    return (type >= kVps && type <= kAud) || type == kPrefixSei ? Place::First : Place::Later;
}

// Whether the packet goes on with a fragmented H.264 or H.265 unit that goes before a picture's
// slices (supplemental data, a parameter set, a delimiter): its fragment header names the unit,
// and says it is not the unit's first fragment. After a loss, such a packet tells that the gap
// took the unit's beginning, nothing of a slice.
bool continuesUnitBeforeSlices(const RTP_UNPACK_FRAME_INFO& f)
{
    if (f.pkt == nullptr || (f.streamType != RTP_STREAM_H264 && f.streamType != RTP_STREAM_H265))
        return false;
    RTP_PACKET_HEADER h{};
    if (RtpUnpack_ReadHeader(f.pkt, f.pktLen, 1, &h) != RTP_HEADER_OK)
        return false;
    const Bytes payload(f.pkt + h.payloadOffset, h.payloadLen > 0 ? static_cast<size_t>(h.payloadLen) : 0);
    constexpr uint8_t kStartBit = 0x80;
    if (f.streamType == RTP_STREAM_H264) {
        constexpr uint8_t kFuA = 28, kSei = 6, kAud = 9;
        if (payload.size() < 2 || (payload[0] & 0x1F) != kFuA || (payload[1] & kStartBit) != 0)
            return false;
        const uint8_t type = payload[1] & 0x1F;
        return type >= kSei && type <= kAud;
    }
    constexpr uint8_t kFu = 49, kVps = 32, kAud = 35, kPrefixSei = 39;
    if (payload.size() < 3 || ((payload[0] >> 1) & 0x3F) != kFu || (payload[2] & kStartBit) != 0)
        return false;
    const uint8_t type = payload[2] & 0x3F;
    return (type >= kVps && type <= kAud) || type == kPrefixSei;
}

// Packets were lost before the packet, in front of its picture's first slice that came: whether
// they held none of its slices, as when the packet begins its first slice, begins a unit that goes
// before the slices (the first slice to come must then begin the picture, which the frame builder
// checks), or goes on with such a unit (whose lost beginning is left out with the rest of it).
// unread: what to make of a packet whose output tells nothing of its place.
bool lossHeldNoSlice(RtpCall& c, Place place, bool unread)
{
    AI_DECODE_RTP_PICTURE& p = c.ch.rtpPicture;
    if (p.sliceSeen != 0)
        return false;
    if (place == Place::Later && continuesUnitBeforeSlices(c.f)) {
        p.dropping = 1;
        return true;
    }
    return place == Place::First || (place == Place::Unknown && unread);
}

// Whether the packet's output begins with an H.264 or H.265 access-unit delimiter.
bool leadsWithDelimiter(const RTP_UNPACK_FRAME_INFO& f)
{
    constexpr uint8_t kH264Aud = 9, kH265Aud = 35;
    const Bytes out = f.data != nullptr ? Bytes(f.data, f.dataLen) : Bytes{};
    if (!startsWith4ByteStartCode(out) || out.size() <= 4)
        return false;
    return f.streamType == RTP_STREAM_H264   ? (out[4] & 0x1F) == kH264Aud
           : f.streamType == RTP_STREAM_H265 ? ((out[4] >> 1) & 0x3F) == kH265Aud
                                             : false;
}

void countDropped(AI_DECODE_CHAN_CTRL& ch, uint32_t frameNum, const char* reason)
{
    DEC_GROUP_HEAD picture{};
    picture.frame_num = frameNum;
    picture.frame_count = DEC_GROUP_COUNT_BIAS + 1;
    receiveAndDrop(ch, picture, reason);
}

// ---- the stamps accounted for ----

int64_t unwrap(const AI_DECODE_RTP_LEDGER& k, uint32_t stamp)
{
    return k.stampKnown != 0 ? k.lastExt + static_cast<int32_t>(stamp - k.lastStamp) : 0;
}

void account(AI_DECODE_RTP_LEDGER& k, int64_t stamp)
{
    int64_t* const begin = k.stamps;
    int64_t* const end = k.stamps + k.stampCount;
    int64_t* at = std::lower_bound(begin, end, stamp);
    if (at != end && *at == stamp)
        return;
    if (k.stampCount == AI_DECODE_RTP_STAMPS) {
        if (at == begin)
            return;                      // older than every stamp kept: nothing looks there any more
        std::copy(begin + 1, at, begin); // the oldest goes
        *(at - 1) = stamp;
        return;
    }
    std::copy_backward(at, end, end + 1);
    *at = stamp;
    ++k.stampCount;
}

// How far (ticks) a picture may come behind the latest as the stream reorders: the slots it showed,
// at the rhythm now (a camera that changed its rate goes on ordering its pictures as before: so
// many pictures behind, not so many ticks), those of a lag not yet settled among them.
int64_t depthTicks(const AI_DECODE_RTP_LEDGER& k)
{
    const int64_t slots = std::max(k.depthSlots, k.lagPending != 0 ? k.lagSlots : 0);
    return std::min(slots * int64_t{k.step}, kDepthMax);
}

// Whole steps of step in ticks, to the nearest (0 where no step is known).
int64_t stepsIn(int64_t ticks, int64_t step)
{
    return step != 0 ? (2 * ticks + step) / (2 * step) : 0;
}

// A picture of stamp came behind the latest: its lag waits until the rhythm has held over the
// steps above it. Its slots are the steps of the rhythm now between them, and at least the
// pictures accounted for between them (where the rhythm is not known yet). Right at a change of
// rate the rhythm now is still the old one: a picture one step of a rhythm ten times slower
// behind reads as ten of the old (a B picture shown before the first picture of a camera that
// slowed down from 40 pictures a second to 4). The lag of most slots is kept, with the ticks and
// the step it was measured at.
void noteLag(AI_DECODE_RTP_LEDGER& k, int64_t stamp)
{
    const int64_t* const begin = k.stamps;
    const int64_t* const end = begin + k.stampCount;
    const int64_t between = std::upper_bound(begin, end, k.latest) - std::upper_bound(begin, end, stamp);
    const int64_t ticks = k.latest - stamp;
    const int64_t floor = std::max<int64_t>(between, 1);
    const int64_t slots = std::max(floor, stepsIn(ticks, k.step));
    if (k.lagPending == 0) {
        k.lagPending = 1;
        k.lagSince = k.latest;
        k.lagFloor = floor;
    }
    k.lagFloor = std::max(k.lagFloor, floor);
    if (slots > k.lagSlots) {
        k.lagTicks = ticks;
        k.lagSlots = slots;
        k.lagStep = k.step;
    }
}

// The lag not yet settled, as the rhythm goes on: where the rhythm slowed down by a quarter or
// more since it was measured, the lag lay within the new rhythm, and its slots are the slow
// steps it spans (before a speed-up it lay within the old rhythm, and its slots stand). Once the
// rhythm was learnt over as many steps above it as it is learnt over at all, it is part of the
// depth.
void followLag(AI_DECODE_RTP_LEDGER& k)
{
    if (k.lagPending == 0 || k.step == 0)
        return;
    const int64_t step = k.step;
    if (k.lagStep == 0 || 4 * step >= 5 * int64_t{k.lagStep}) {
        k.lagSlots = std::max(k.lagFloor, stepsIn(k.lagTicks, step));
        k.lagStep = k.step;
    }
    const int64_t* const begin = k.stamps;
    const int64_t* const end = begin + k.stampCount;
    if (end - std::upper_bound(begin, end, k.lagSince) > int64_t{Rhythm::kRecentSteps}) {
        k.depthSlots = std::max(k.depthSlots, k.lagSlots);
        k.lagPending = 0;
        k.lagTicks = 0;
        k.lagSlots = 0;
    }
}

// Calls fn for every display slot in [lo, hi] that no stamp accounted for fills: between two
// stamps as many as the steps between them tell, above the latest one a step apart; until fn says
// it has seen enough (false). Between two stamps up to the gap's first (settled: the pictures sent
// before it), the only slots are those of pictures sent out of display order, a few in a row: a
// span of more, or that is no whole number of steps within a third of one, was made by another
// rhythm (a camera that sped up since) and holds no slots of the rhythm now.
template <typename Fn>
void forEachHole(const AI_DECODE_RTP_LEDGER& k, int64_t lo, int64_t hi, int64_t settled, Fn&& fn)
{
    const int64_t step = k.step;
    const int64_t half = step / 2;
    if (step == 0 || k.stampCount == 0)
        return;
    const auto within = [&](int64_t h) { return h >= lo - half && h <= hi + half; };
    for (uint32_t i = 0; i + 1 < k.stampCount; ++i) {
        const int64_t a = k.stamps[i];
        const int64_t b = k.stamps[i + 1];
        if (b < lo - half || a > hi + half)
            continue;
        // The slots between a and b that may lie within [lo, hi] (a clock that jumped leaves
        // many between, of which only these are looked at).
        const int64_t slots = (b - a + half) / step;
        if (b <= settled && (slots > kSlotsBetweenMax || 3 * std::abs(b - a - slots * step) > step))
            continue;
        const int64_t first = std::max<int64_t>(1, (lo - half - a) / step - 1);
        const int64_t last = std::min<int64_t>(slots - 1, (hi + half - a) / step + 1);
        for (int64_t n = first; n <= last; ++n)
            if (const int64_t h = a + (b - a) * n / slots; within(h) && !fn(h))
                return;
    }
    for (int64_t h = k.stamps[k.stampCount - 1] + step; h <= hi + half; h += step)
        if (within(h) && !fn(h))
            return;
}

// ---- the queue of pictures waiting for their numbers ----

AI_DECODE_RTP_PENDING& pushEntry(AI_DECODE_RTP_LEDGER& k)
{
    AI_DECODE_RTP_PENDING& e = k.pending[k.pendingCount++];
    e = AI_DECODE_RTP_PENDING{};
    return e;
}

void popEntry(AI_DECODE_RTP_LEDGER& k)
{
    std::copy(k.pending + 1, k.pending + k.pendingCount, k.pending);
    --k.pendingCount;
}

// Bytes of the decode buffer from the first waiting group to the write index.
uint32_t pendingBytes(const AI_DECODE_CHAN_CTRL& ch)
{
    const AI_DECODE_RTP_LEDGER& k = ch.rtpLedger;
    for (uint32_t i = 0; i < k.pendingCount; ++i)
        if (k.pending[i].hasGroup != 0) {
            const uint64_t size = ch.decBuf.memSize;
            return size == 0 ? 0 : static_cast<uint32_t>((ch.writeIdx + size - k.pending[i].group.writeIdx) % size);
        }
    return 0;
}

// The group of a picture that goes to the decoder: completed, saying how the decoder takes it.
void handOn(AI_DECODE_CHAN_CTRL& ch, DEC_GROUP_HEAD& g, const Verdict& v)
{
    g.group_state = DEC_GROUP_STATE_COMPLETE;
    g.decode_flags = decodeFlagsOf(v);
    if (g.pic_mode == DEC_PIC_MODE_KEY)
        ch.lastKeyFrameTime = g.time_stamp;
    (void)writeGroupInfo(ch, BufCursor::Write, &g);
}

// The verdict on a picture, given whether it has a group to hand on.
Verdict verdictOn(AI_DECODE_RTP_LEDGER& k, const PictureFacts& facts, bool hasGroup)
{
    const Verdict v = judge(k, facts);
    if (v.fate != Fate::Drop && !hasGroup)
        return {Fate::Drop, kUngrouped, false};
    return v;
}

// A waiting picture gets its number and its decision: its group, open in the decode buffer, is
// completed for the decoder or made one the reader steps over.
void decideEntry(AI_DECODE_CHAN_CTRL& ch, AI_DECODE_RTP_PENDING& e, uint32_t frameNum)
{
    const Verdict v = verdictOn(ch.rtpLedger, factsOf(e), e.hasGroup != 0);
    if (e.hasGroup != 0) {
        e.group.frame_num = frameNum;
        if (v.fate == Fate::Drop) {
            e.group.group_state = DEC_GROUP_STATE_COMPLETE;
            e.group.pic_mode = DEC_PIC_MODE_NOT_DECODED;
            (void)writeGroupInfo(ch, BufCursor::Write, &e.group);
        } else {
            handOn(ch, e.group, v);
        }
    }
    if (v.fate != Fate::Decode)
        countDropped(ch, frameNum, v.reason);
}

enum class Settle {
    Wait,     // only what the stream has told for good
    Overflow, // now (too many wait, or the numbering ends): the holes no picture can fill any more
              // are lost, the others not
    Final,    // now, nothing more comes: every hole below the latest stamp is lost
};

// Whether the display slots tell what a gap took: the step is known, and the first picture after
// the gap (if one came) lies no further behind the pictures before it than a reordering does.
bool bySlots(const AI_DECODE_RTP_LEDGER& k, const AI_DECODE_RTP_PENDING& gap, std::optional<int64_t> firstAfter)
{
    return k.stepPairs >= kStepPairs && (!firstAfter || *firstAfter >= gap.latestBefore - kDepthMax);
}

// What the gap at the queue's front took whole: how many pictures, and whether that is sure. It
// is not where the stream could not tell: the packets the gap held could hold more pictures than
// it counts (no step shown yet, or slots of the gap left open when the queue cannot wait for
// them): a picture later ones refer to may have been among them.
struct GapCount {
    uint32_t lost;
    bool unsure;
    bool byPackets;             // counted by the packets the gap held, over those a picture takes: an estimate
    bool rhythmChanged = false; // ... where the sender's rhythm after the gap is another than before it
};

// The sender's step between pictures as the pictures waiting behind the gap at the queue's front
// show it, in display order, over all their steps (0 while no two came in a row): where the rhythm
// changed around the gap, they all show the new one. Only pictures with no gap between them are
// compared: a step across a later gap may span the slots of pictures it took.
int64_t stepAfterGap(const AI_DECODE_RTP_LEDGER& k)
{
    uint64_t steps[AI_DECODE_RTP_PENDING_MAX];
    uint32_t count = 0;
    for (uint32_t i = 1; i < k.pendingCount;) {
        int64_t run[AI_DECODE_RTP_PENDING_MAX];
        uint32_t inRun = 0;
        for (; i < k.pendingCount && k.pending[i].isGap == 0; ++i)
            run[inRun++] = k.pending[i].stamp;
        std::sort(run, run + inRun);
        for (uint32_t j = 1; j < inRun; ++j)
            steps[count++] = static_cast<uint64_t>(run[j] - run[j - 1]);
        i += i < k.pendingCount ? 1 : 0; // past the gap that ended the run
    }
    return static_cast<int64_t>(Rhythm::slotOf(std::span<const uint64_t>(steps, count)));
}

// The pictures a gap of room packets (beyond the pieces of the pictures around it) took, told by
// the packets a picture takes on average (at least one where it ran from one picture's end to
// another's start).
GapCount countByPackets(const AI_DECODE_RTP_LEDGER& k, const AI_DECODE_RTP_PENDING& gap, uint32_t room)
{
    uint32_t lost = gap.atLeastOne;
    if (k.pictures != 0 && k.packets != 0) {
        const uint64_t share = uint64_t{room} * k.pictures;
        lost = std::max(lost, static_cast<uint32_t>((share + k.packets / 2) / k.packets));
    }
    lost = std::min(lost, room);
    return {lost, lost < room, true};
}

// The pictures the gap at the queue's front took whole, or nullopt while the stream cannot tell
// yet.
std::optional<GapCount> lostInFirstGap(const AI_DECODE_RTP_LEDGER& k, Settle how)
{
    const AI_DECODE_RTP_PENDING& gap = k.pending[0];
    const uint32_t room = gap.packets > gap.parts ? gap.packets - gap.parts : 0;
    bool anyAfter = false;
    int64_t firstAfter = 0;
    uint32_t picturesAfter = 0;
    for (uint32_t i = 1; i < k.pendingCount; ++i)
        if (k.pending[i].isGap == 0) {
            firstAfter = anyAfter ? std::min(firstAfter, k.pending[i].stamp) : k.pending[i].stamp;
            anyAfter = true;
            ++picturesAfter;
        }
    if (!bySlots(k, gap, anyAfter ? std::optional<int64_t>(firstAfter) : std::nullopt)) {
        // No step shown yet (or the clock went elsewhere across the gap): the packets the gap
        // held tell it, once a few pictures had the chance to show the step.
        if (how == Settle::Wait && picturesAfter < kStepWaitPictures)
            return std::nullopt;
        return countByPackets(k, gap, room);
    }
    if (!anyAfter)
        return how == Settle::Wait ? std::nullopt : std::optional<GapCount>(GapCount{0, false, false});
    // The sender's clock moved on further across the gap than its packets could span at the
    // rhythm now (a rhythm that changed within the gap, a clock that jumped): they tell it instead.
    // (By whole steps: stamps a few ms off stretch a span by a fraction of one.)
    const int64_t span = firstAfter - gap.latestBefore;
    const int64_t depth = depthTicks(k);
    if (span > (int64_t{room} + 1) * k.step + k.step / 2 + depth)
        return countByPackets(k, gap, room);
    if (span >= int64_t{kOutageSlots} * k.step) {
        // A long gap (an outage): the sender's rhythm may have changed within it. The pictures
        // after it show their rhythm; where it is a quarter or more off the one before, nothing
        // tells where within the gap it changed, and the packets the gap held tell the count,
        // within what the two rhythms allow. The rhythm after it is learnt over as many steps
        // as the rhythm before it (stamps a few ms off even out over them).
        if (how == Settle::Wait && picturesAfter < kRhythmWaitPictures)
            return std::nullopt;
        const int64_t after = stepAfterGap(k);
        const int64_t before = gap.stepBefore != 0 ? gap.stepBefore : k.step;
        if (after != 0 && 4 * std::abs(after - before) > before) {
            const auto slotsAt = [&](int64_t step) {
                return static_cast<uint32_t>(std::max<int64_t>(span / step - 1, 0));
            };
            GapCount count = countByPackets(k, gap, room);
            count.lost = std::min(
                std::clamp(count.lost, slotsAt(std::max(before, after)), slotsAt(std::min(before, after))), room);
            count.rhythmChanged = true;
            return count;
        }
    }
    const int64_t lo = gap.latestBefore - depth;
    const int64_t hi = firstAfter + depth;
    // When the queue cannot wait, a slot further behind the latest picture than any decoder
    // reorders is no longer open.
    // A picture that fills a slot lies within half a step of it, and may come as far behind the
    // latest as the stream reorders.
    const int64_t openDepth = how == Settle::Wait ? depth : std::min(depth, kReorderPicturesMax * k.step);
    const int64_t halfStep = k.step / 2;
    uint32_t lost = 0;
    bool open = false;
    forEachHole(k, lo, hi, gap.latestBefore, [&](int64_t h) {
        const bool settled = how == Settle::Final ? h < k.latest : h + halfStep + openDepth < k.latest;
        if (settled)
            ++lost;
        else
            open = true;
        return lost <= room; // never more than the packets could hold
    });
    if (open && how == Settle::Wait && lost <= room)
        return std::nullopt;
    lost = std::min(lost, room);
    return GapCount{lost, open && lost < room, false};
}

// The holes of the first gap counted as lost are accounted for, so no later gap counts them.
void accountLost(AI_DECODE_RTP_LEDGER& k, const GapCount& gapCount)
{
    const uint32_t lost = gapCount.lost;
    if (lost == 0 || gapCount.byPackets)
        return;
    const AI_DECODE_RTP_PENDING& gap = k.pending[0];
    int64_t firstAfter = INT64_MAX;
    for (uint32_t i = 1; i < k.pendingCount; ++i)
        if (k.pending[i].isGap == 0)
            firstAfter = std::min(firstAfter, k.pending[i].stamp);
    if (firstAfter == INT64_MAX || !bySlots(k, gap, firstAfter))
        return;
    // Of more holes than the stamps kept, the latest, next to the pictures after the gap: those a
    // later gap may look at.
    int64_t holes[AI_DECODE_RTP_STAMPS];
    uint32_t count = 0;
    const int64_t depth = depthTicks(k);
    forEachHole(k, gap.latestBefore - depth, firstAfter + depth, gap.latestBefore, [&](int64_t h) {
        if (h >= k.latest)
            return false;
        holes[count++ % AI_DECODE_RTP_STAMPS] = h;
        return count < lost;
    });
    for (uint32_t i = 0; i < std::min<uint32_t>(count, AI_DECODE_RTP_STAMPS); ++i)
        account(k, holes[i]);
}

void learnStep(AI_DECODE_RTP_LEDGER& k);

// Why a count of the display slots a gap took (lost pictures, settled) may be off, or null: the
// stamps before the gap, up to where no picture can come into a slot any more, show a sender whose
// stamps lie off its rhythm (jitter: over the slots the gap spans, what they leave of the step may
// add up to a picture), or that leaves slots empty (a variable rate: an empty slot next to the gap
// reads as a picture lost).
const char* slotCountDoubt(const AI_DECODE_RTP_LEDGER& k, uint32_t lost)
{
    constexpr int64_t kJitterTicks = 45; // 0.5 ms: a clock of whole frame rates is off by a tick at most
    const int64_t step = k.step;
    if (lost == 0 || step == 0)
        return nullptr;
    const int64_t settled = k.pending[0].latestBefore - depthTicks(k);
    const auto end = static_cast<uint32_t>(std::upper_bound(k.stamps, k.stamps + k.stampCount, settled) - k.stamps);
    const uint32_t from = end > AI_DECODE_RTP_RECENT_STEPS + 1 ? end - AI_DECODE_RTP_RECENT_STEPS - 1 : 0;
    int64_t offMost = 0;
    bool emptySlot = false;
    for (uint32_t i = from + 1; i < end; ++i) {
        const int64_t ticks = k.stamps[i] - k.stamps[i - 1];
        const int64_t slots = stepsIn(ticks, step);
        const int64_t off = std::abs(ticks - slots * step);
        if (slots >= 2 && 3 * off <= step)
            emptySlot = true;
        if (slots >= 1)
            offMost = std::max(offMost, off);
    }
    if (emptySlot)
        return "the sender leaves slots empty (a variable rate): empty ones within or next to the gap may be counted "
               "as pictures lost";
    if (offMost >= kJitterTicks && (int64_t{lost} + 1) * offMost >= step)
        return "the sender's stamps lie off its rhythm: what they leave of its step may add up to a picture";
    return nullptr;
}

// Numbers the pictures waiting behind the gaps the stream can tell about now (all of them
// unless how is Wait), counting the pictures lost whole in each gap before the pictures after it.
void settle(RtpCall& c, Settle how)
{
    AI_DECODE_RTP_LEDGER& k = c.ch.rtpLedger;
    AI_DECODE_RTP_PICTURE& p = c.ch.rtpPicture;
    if (how == Settle::Wait && pendingBytes(c.ch) > kPendingBytesMax)
        how = Settle::Overflow;
    while (k.pendingCount != 0) {
        const std::optional<GapCount> gap = lostInFirstGap(k, how);
        if (!gap)
            return;
        accountLost(k, *gap);
        for (uint32_t i = 0; i < gap->lost; ++i)
            countDropped(c.ch, DEC_GROUP_COUNT_BIAS + c.f.frameNo++, kLostPackets);
        // A count the user may see off is said at WARN, which a run's log keeps.
        if (gap->byPackets && gap->lost != 0)
            AI_LOG(VEZLOG_LEVEL_WARN, kRtpLogSource,
                   "chan %d %u pictures lost whole in a gap of %u packets, counted by the packets a picture takes%s: "
                   "an estimate",
                   c.chan, gap->lost, k.pending[0].packets,
                   gap->rhythmChanged ? " (the sender's rhythm changed within it)" : "");
        else if (const char* doubt = gap->byPackets ? nullptr : slotCountDoubt(k, gap->lost); doubt != nullptr)
            AI_LOG(VEZLOG_LEVEL_WARN, kRtpLogSource,
                   "chan %d %u pictures lost whole in a gap of %u packets, counted by the sender's rhythm (%s): an "
                   "estimate",
                   c.chan, gap->lost, k.pending[0].packets, doubt);
        // Nothing tells what the lost pictures were: later ones may refer to them.
        if (gap->lost != 0 || gap->unsure)
            loseReference(k);
        popEntry(k);
        // The steps after it tell the rhythm now, for the next gap.
        if (k.stepPairs != 0)
            learnStep(k);
        while (k.pendingCount != 0 && k.pending[0].isGap == 0) {
            const uint32_t frameNum = DEC_GROUP_COUNT_BIAS + c.f.frameNo++;
            AI_DECODE_RTP_PENDING& e = k.pending[0];
            if (e.finished != 0) {
                decideEntry(c.ch, e, frameNum);
            } else {
                // The picture in progress: it goes on under its number.
                p.pending = 0;
                p.numbered = 1;
                p.frameNum = frameNum;
                if (p.grouped != 0 && groupOpen(c.g))
                    c.g.frame_num = frameNum;
            }
            popEntry(k);
        }
    }
}

// ---- pictures ----

// The sender's step between pictures, as its rhythm goes now: between the latest pictures in
// display order (the highest stamps accounted). A camera that changes its rate is followed once
// the steps of its new rhythm show.
void learnStep(AI_DECODE_RTP_LEDGER& k)
{
    constexpr uint32_t kRecent = Rhythm::kRecentSteps;
    // The slots of a gap not yet counted are not accounted: the rhythm is learnt on the steps
    // before it (on the latest ones where too few lie before).
    const int64_t settled = k.pendingCount != 0 ? k.pending[0].latestBefore : k.latest;
    auto end = static_cast<uint32_t>(std::upper_bound(k.stamps, k.stamps + k.stampCount, settled) - k.stamps);
    if (end <= kStepPairs + 1)
        end = k.stampCount;
    const uint32_t from = end > kRecent + 1 ? end - kRecent - 1 : 0;
    const std::span<const int64_t> recent(k.stamps + from, k.stamps + end);
    if (const uint64_t step = Rhythm::over(recent, settled, k.reordered == 0); step != 0)
        k.step = static_cast<uint32_t>(step);
    followLag(k);
}

// A picture that came right behind the packet before it: what it shows of the packets a
// picture takes, and of delimiters; with the picture before it, it shows the stream has a step.
void learnInRow(AI_DECODE_RTP_LEDGER& k, const RTP_UNPACK_FRAME_INFO& f, int64_t stamp)
{
    constexpr uint32_t kAverageSpan = 1u << 16;
    ++k.pictures;
    if (k.packets >= kAverageSpan) {
        k.packets /= 2;
        k.pictures /= 2;
    }
    k.delimited |= leadsWithDelimiter(f) ? 1 : 0;
    if (k.stampKnown != 0 && std::abs(stamp - k.lastExt) >= kMinStep)
        ++k.stepPairs;
}

void queueGap(AI_DECODE_RTP_LEDGER& k, const RTP_UNPACK_FRAME_INFO& f, uint32_t packets, Place place)
{
    if (k.pendingCount == AI_DECODE_RTP_PENDING_MAX)
        return; // the caller settles first
    AI_DECODE_RTP_PENDING& gap = pushEntry(k);
    const uint32_t endRunsOn = k.lastMarker != 0 ? 0 : 1;
    gap.isGap = 1;
    gap.packets = packets;
    gap.parts = endRunsOn + (place == Place::Later ? 1 : 0);
    gap.atLeastOne = endRunsOn == 0 && place == Place::First && (k.delimited == 0 || leadsWithDelimiter(f)) ? 1 : 0;
    gap.latestBefore = k.latest;
    gap.stepBefore = k.step;
}

// newNumbering: the packet is the first of a numbering, where nothing tells what came before it.
void beginPicture(RtpCall& c, bool lossBefore, uint32_t gapPackets, bool newNumbering)
{
    AI_DECODE_RTP_LEDGER& k = c.ch.rtpLedger;
    AI_DECODE_RTP_PICTURE& p = c.ch.rtpPicture;
    const Place place = placeInPicture(c.f);
    const int64_t stamp = unwrap(k, c.f.timeStamp);
    if (k.pendingCount + 2 > AI_DECODE_RTP_PENDING_MAX)
        settle(c, Settle::Overflow);
    if (k.stampCount != 0 && stamp < k.latest - kDepthMax) {
        // Further behind than any reordering: the sender's clock went back (a new encoder, the
        // numbering going on). What waits is settled by the old clock, and from here slots are
        // counted afresh; a gap across the change is told by its packets.
        settle(c, Settle::Overflow);
        k.stampCount = 0;
        k.stampKnown = 0;
        k.step = 0;
        k.stepPairs = 0;
    }
    if (lossBefore)
        queueGap(k, c.f, gapPackets, place);
    else
        learnInRow(k, c.f, stamp);
    const bool behind = k.stampCount != 0 && stamp < k.latest;
    if (behind)
        k.reordered = 1;
    k.latest = k.stampCount != 0 ? std::max(k.latest, stamp) : stamp;
    account(k, stamp);
    if (k.stepPairs != 0)
        learnStep(k);
    if (behind)
        noteLag(k, stamp);
    k.stampKnown = 1;
    k.lastStamp = c.f.timeStamp;
    k.lastExt = stamp;

    p = AI_DECODE_RTP_PICTURE{};
    p.open = 1;
    p.timeStamp = c.f.timeStamp;
    p.stamp = stamp;
    if (k.pendingCount != 0) {
        AI_DECODE_RTP_PENDING& e = pushEntry(k);
        e.stamp = stamp;
        p.pending = 1;
    } else {
        p.numbered = 1;
        p.frameNum = DEC_GROUP_COUNT_BIAS + c.f.frameNo++;
    }
    // The packets lost just before this one (or sent before a new numbering began) may have been
    // this picture's first.
    if (lossBefore && lossHeldNoSlice(c, place, true))
        p.leadLost = 1;
    else if ((lossBefore || newNumbering) && place == Place::Later)
        damagePicture(c, kLostPackets);
    settle(c, Settle::Wait);
}

// The picture in progress when the next one begins without its marker having come: whole
// unless packets were lost between (its end may have been among them).
void endUnfinishedPicture(RtpCall& c, bool lossBefore, const char* reason)
{
    const AI_DECODE_RTP_PICTURE& p = c.ch.rtpPicture;
    if (p.open == 0 || p.finished != 0)
        return;
    if (lossBefore)
        damagePicture(c, reason);
    else if (p.grouped != 0 && groupOpen(c.g) && headerWritten(c.ch, c.g))
        ++c.ch.forceCloseCount; // its group is closed without its marker
    finishPicture(c);
}

void newNumbering(RtpCall& c)
{
    AI_DECODE_RTP_LEDGER& k = c.ch.rtpLedger;
    endUnfinishedPicture(c, true, kCutByNumbering);
    // A slot the stream's reordering may still fill is filled, if at all, by a picture of the new
    // numbering, under its own stamps: it is no loss of the old one.
    settle(c, Settle::Overflow);
    AI_DECODE_RTP_LEDGER next{};
    next.numbering = c.f.numbering;
    // The sender's way of ordering pictures goes on; a lag not yet settled waits for the new
    // numbering's rhythm, over steps of its own.
    next.depthSlots = k.depthSlots;
    next.lagPending = k.lagPending;
    next.lagTicks = k.lagTicks;
    next.lagSlots = k.lagSlots;
    next.lagFloor = k.lagFloor;
    next.lagStep = k.lagStep;
    next.lagSince = INT64_MIN;
    next.begun = k.begun;
    next.waiting = k.waiting;
    next.recoveryLeft = k.recoveryLeft;
    // Nothing tells what was lost between two numberings (a restarted encoder begins at a key
    // picture; the far side of an outage read as a restart does not): the new one waits for a
    // point decoding may begin at.
    if (k.numbering != 0)
        loseReference(next);
    k = next;
    c.ch.rtpPicture = AI_DECODE_RTP_PICTURE{};
    keepSetsOfSource(c.ch, c.f.videoSsrc);
}

} // namespace

void followPicture(RtpCall& c, bool lossBefore)
{
    AI_DECODE_RTP_LEDGER& k = c.ch.rtpLedger;
    AI_DECODE_RTP_PICTURE& p = c.ch.rtpPicture;
    const bool numberingBegins = c.f.numbering != k.numbering;
    if (numberingBegins) {
        newNumbering(c);
        lossBefore = false;
    }
    uint32_t gap = k.carriedGap;
    if (lossBefore)
        gap += k.seqKnown != 0 ? std::max<uint32_t>((c.f.lastSeq - k.lastSeq - 1) & 0xFFFF, 1) : 1;
    k.carriedGap = 0;
    lossBefore = gap != 0;
    // A picture ends at its marker (pictures of one time stamp, as some MPEG payloaders send
    // them, follow each other so) or where the time stamp changes.
    if (p.open == 0 || p.timeStamp != c.f.timeStamp || p.finished != 0) {
        endUnfinishedPicture(c, lossBefore, kLostPackets);
        beginPicture(c, lossBefore, gap, numberingBegins);
    } else if (lossBefore) {
        if (lossHeldNoSlice(c, placeInPicture(c.f), false))
            p.leadLost = 1;
        else
            damagePicture(c, kLostPackets);
    }
    if (!lossBefore)
        ++k.packets;
    k.seqKnown = 1;
    k.lastSeq = c.f.lastSeq;
    k.lastMarker = c.f.marker != 0 ? 1 : 0;
    p.hadData |= c.f.dataLen != 0 ? 1 : 0;
}

void keepPlace(RtpCall& c, bool lossBefore)
{
    AI_DECODE_RTP_LEDGER& k = c.ch.rtpLedger;
    if (c.f.numbering != k.numbering)
        return; // the numbering begins at the next packet with payload
    if (lossBefore)
        k.carriedGap += k.seqKnown != 0 ? std::max<uint32_t>((c.f.lastSeq - k.lastSeq - 1) & 0xFFFF, 1) : 1;
    k.seqKnown = 1;
    k.lastSeq = c.f.lastSeq;
}

void damagePicture(RtpCall& c, const char* reason)
{
    AI_DECODE_RTP_PICTURE& p = c.ch.rtpPicture;
    if (p.dropReason == nullptr)
        p.dropReason = reason;
    p.damaged = 1;
    p.hadData = 1; // it is counted, whatever came of it
    if (p.grouped != 0 && p.finished == 0 && groupOpen(c.g))
        discardGroup(c);
}

uint32_t pictureNumber(AI_DECODE_CHAN_CTRL& ch, RTP_UNPACK_FRAME_INFO& f)
{
    const AI_DECODE_RTP_PICTURE& p = ch.rtpPicture;
    if (p.open != 0 && p.numbered != 0)
        return p.frameNum;
    return DEC_GROUP_COUNT_BIAS + f.frameNo; // settled later
}

void finishPicture(RtpCall& c)
{
    AI_DECODE_CHAN_CTRL& ch = c.ch;
    AI_DECODE_RTP_LEDGER& k = ch.rtpLedger;
    AI_DECODE_RTP_PICTURE& p = ch.rtpPicture;
    DEC_GROUP_HEAD& g = c.g;
    if (p.open == 0 || p.finished != 0)
        return;
    const bool ownGroup = p.grouped != 0 && groupOpen(g);
    const bool hasGroup = ownGroup && p.damaged == 0 && headerWritten(ch, g) && groupHasData(g);
    if (ownGroup && !hasGroup)
        discardGroup(c);
    p.finished = 1;
    if (p.hadData == 0) {
        // Packets without a byte of video (no picture): they take no number.
        if (p.pending != 0) {
            --k.pendingCount;
            p.pending = 0;
        } else if (p.numbered != 0 && p.frameNum == DEC_GROUP_COUNT_BIAS + c.f.frameNo - 1) {
            --c.f.frameNo;
        }
        return;
    }
    if (hasGroup)
        countCurrentUnit(g);
    if (p.pending != 0) {
        AI_DECODE_RTP_PENDING& e = k.pending[k.pendingCount - 1];
        e.finished = 1;
        keepFacts(e, factsOf(p));
        e.hasGroup = hasGroup ? 1 : 0;
        if (hasGroup) {
            (void)writeGroupInfo(ch, BufCursor::Write, &g); // its units final, still open
            e.group = g;
            g.group_state = DEC_GROUP_STATE_COMPLETE; // handed to the queue: this copy is done with
        }
        settle(c, Settle::Wait);
        return;
    }
    const Verdict v = verdictOn(k, factsOf(p), hasGroup);
    if (v.fate != Fate::Drop)
        handOn(ch, g, v);
    else if (hasGroup)
        discardGroup(c);
    if (v.fate != Fate::Decode)
        countDropped(ch, p.frameNum, v.reason);
}

void endStream(RtpCall& c)
{
    endUnfinishedPicture(c, true, kEndLost);
    settle(c, Settle::Final);
}

} // namespace decode::rtp

namespace decode {

void finishRtpStream(AI_DECODE_CHAN_CTRL& ch)
{
    auto* unpacker = static_cast<RTP_UNPACK_CTX*>(ch.rtpDemux);
    if (unpacker == nullptr)
        return;
    (void)LibDemux_RtpFlush(ch.rtpDemux, &ch.curGroup);
    rtp::RtpCall c{chanNumber(ch), ch, unpacker->frame, ch.curGroup};
    rtp::endStream(c);
    if (AI_DECODE_RTP_LEFT_OUT& left = ch.rtpLeftOut; left.packets != 0) {
        AI_LOG(VEZLOG_LEVEL_WARN, rtp::kRtpLogSource,
               "chan %u %u rtp packets in payload types that are neither the video's (%u) nor the audio's were left "
               "out (the first in payload type %u)",
               c.chan, left.packets, unpacker->frame.videoPT, left.firstType);
        left = AI_DECODE_RTP_LEFT_OUT{}; // told once
    }
}

} // namespace decode
