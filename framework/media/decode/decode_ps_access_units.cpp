// Access-unit grouping of H.264 and H.265 program streams made by common tools (no recorder
// descriptors). Such muxers put PES boundaries anywhere: a PES packet may carry the end of
// one picture and the start of the next, a PTS only on some packets, and B pictures like any
// other. So the groups follow the coded data, not the PES headers: a new access unit (one
// picture) begins at an access-unit delimiter; at a parameter set, SEI or other unit that may
// only precede a picture, once the current unit holds a picture; and at the first slice of a
// picture (first_mb_in_slice 0, first_slice_segment_in_pic_flag 1) behind another picture.
// A PES packet may also end right behind a slice's start code and NAL header, before the bit
// that tells whether the slice begins a picture: that slice is decided with the next payload.
// A start code cut by a payload's end goes whole to the unit it opens, so the groups are the
// same however the payloads cut the data; a parameter set so cut is read once it is whole.
// A unit begun in a packet with a PTS of its own takes that PTS (the first one begun there);
// the others are timed by their picture order count from the last unit that had one
// (decode_ps_picture_order.h), or, where the stream's order is its coded order, come a frame
// after the previous unit (decode_ps_unit_time.h). The last unit of a stream is timed by its
// order when the stream ends.
#include <algorithm>
#include <vector>

#include "decode_buffer.h"
#include "decode_drops.h"
#include "decode_ps_grouping.h"
#include "decode_ps_picture_order.h"
#include "decode_ps_unit_time.h"
#include "vezlog.h"

namespace decode::psgroup {
namespace {

constexpr uint64_t kMaxGroupData = 0x400000;

enum class Codec { H264, H265 };

// What one unit of the coded data says about picture boundaries.
struct UnitKind {
    bool delimiter; // always begins an access unit
    bool prefix;    // may only come before a picture: begins an access unit behind a picture
    bool picture;   // a coded slice
    bool firstSlice;
    bool key; // IDR (H.264), IRAP (H.265)
    bool sps;
    bool pps;
};

// A coded slice: the first bit behind its NAL header tells whether it begins a picture.
bool isSlice(Codec codec, uint8_t header0)
{
    if (codec == Codec::H264) {
        const uint8_t type = header0 & 0x1F;
        return type == 1 || type == 5;
    }
    return ((header0 >> 1) & 0x3F) <= 31;
}

// sliceBits: the byte that holds a slice's first header bit (any value for other units).
UnitKind kindOf(Codec codec, uint8_t header0, uint8_t sliceBits)
{
    UnitKind k{};
    k.picture = isSlice(codec, header0);
    if (codec == Codec::H264) {
        const uint8_t type = header0 & 0x1F;
        k.delimiter = type == 9;
        k.prefix = type == 6 || type == 7 || type == 8 || (type >= 14 && type <= 18);
        k.key = type == 5;
        k.sps = type == 7;
        k.pps = type == 8;
    } else {
        const uint8_t type = (header0 >> 1) & 0x3F;
        k.delimiter = type == 35;
        k.prefix = type == 32 || type == 33 || type == 34 || type == 39 || (type >= 41 && type <= 44) ||
                   (type >= 48 && type <= 55);
        k.key = type >= 16 && type <= 23;
        k.sps = type == 33;
        k.pps = type == 34;
    }
    k.firstSlice = k.picture && (sliceBits & 0x80) != 0;
    return k;
}

// The bytes of the previous payload's tail followed by the payload, read as one.
class Joined {
public:
    Joined(const AI_DECODE_AU_STATE& s, std::span<const uint8_t> data) : tail_(s.tail, s.tailLen), data_(data) {}
    size_t size() const { return tail_.size() + data_.size(); }
    size_t tailLen() const { return tail_.size(); }
    uint8_t operator[](size_t i) const { return i < tail_.size() ? tail_[i] : data_[i - tail_.size()]; }
    // The joined bytes [from, to) as one piece: in place when they lie in the payload.
    std::span<const uint8_t> range(size_t from, size_t to, std::vector<uint8_t>& scratch) const
    {
        if (from >= tail_.size())
            return data_.subspan(from - tail_.size(), to - from);
        scratch.clear();
        for (size_t i = from; i < to; ++i)
            scratch.push_back((*this)[i]);
        return scratch;
    }

private:
    std::span<const uint8_t> tail_;
    std::span<const uint8_t> data_;
};

struct UnitStart {
    size_t codeAt;   // first byte of its start code (joined index)
    size_t headerAt; // its first header byte
    UnitKind kind;
};

struct UnitScan {
    std::vector<UnitStart> starts;
    // Where the bytes of the last unit in starts end: the end of the payload, or the start
    // code of a slice left undecided.
    size_t end;
    // The payload ends inside the head of a slice before the bit that tells whether it is a
    // picture's first: whether it begins an access unit is decided with the next payload.
    bool undecided;
};

// The units whose start is decided with this payload: those whose header lies in it, and a
// slice whose header lies in the tail but whose first header bit came only now (the others in
// the tail were seen with the last payload).
UnitScan unitStarts(const Joined& j, Codec codec)
{
    UnitScan scan{{}, j.size(), false};
    const size_t sliceByte = codec == Codec::H264 ? 1 : 2;
    for (size_t i = 0; i + 3 < j.size(); ++i) {
        if (j[i] != 0 || j[i + 1] != 0 || j[i + 2] != 1)
            continue;
        const size_t header = i + 3;
        const size_t codeAt = i > 0 && j[i - 1] == 0 ? i - 1 : i;
        const bool picture = isSlice(codec, j[header]);
        const bool seenBefore = header < j.tailLen() && (!picture || header + sliceByte < j.tailLen());
        if (seenBefore) {
            i += 2;
            continue;
        }
        if (picture && header + sliceByte >= j.size()) {
            scan.end = codeAt;
            scan.undecided = true;
            break;
        }
        scan.starts.push_back({codeAt, header, kindOf(codec, j[header], picture ? j[header + sliceByte] : 0)});
        i += 2;
    }
    return scan;
}

// The time stamp (ms) of an access unit begun now; ptsFresh when the payload had a PTS of
// its own that no earlier unit of it has taken.
uint32_t stampOfNewUnit(AI_DECODE_AU_STATE& s, bool& ptsFresh, uint32_t pts45k)
{
    s.order.unitHasPts = ptsFresh ? 1 : 0;
    s.order.unitPts = pts45k;
    const uint32_t ticks = timeOfNewUnit(s, ptsFresh, pts45k);
    ptsFresh = false;
    return millisecondsOf(ticks);
}

class AccessUnitWriter {
public:
    AccessUnitWriter(AI_DECODE_CHAN_CTRL& ch, PSDEMUX_FRAME_INFO& frame, Codec codec)
        : ch_(ch), g_(ch.curGroup), frame_(frame), info_(*frame.streamInfo), codec_(codec)
    {
    }

    // Gives back the last bytes of the open group (a start code that began in the previous
    // payload and now opens the next access unit), from as many of its last units as they
    // span: a unit given back whole goes.
    void takeBackTail(size_t bytes)
    {
        Units units(g_);
        if (!isOpen(g_) || bytes == 0 || bytes > units.totalLength())
            return;
        int n = units.count();
        for (size_t left = bytes;;) {
            uint32_t& len = g_.nalu_len[n - 1];
            const auto take = static_cast<uint32_t>(std::min<size_t>(left, len));
            len -= take;
            left -= take;
            if (left == 0)
                break;
            --n;
        }
        units.setCount(n);
        units.store();
        const uint32_t size = ch_.decBuf.memSize;
        ch_.prewriteIdx = static_cast<uint32_t>((uint64_t{ch_.prewriteIdx} + size - bytes) % size);
    }

    // The last bytes of the open group open a unit of their own: the start code of a unit
    // known only now that began in the previous payload. Without a slot left they stay in the
    // last unit.
    void openUnitAtTail(size_t bytes)
    {
        Units units(g_);
        if (!isOpen(g_) || units.count() == 0 || g_.nalu_len[units.count() - 1] < bytes)
            return;
        const auto moved = static_cast<uint32_t>(bytes);
        g_.nalu_len[units.count() - 1] -= moved;
        if (!units.open()) {
            g_.nalu_len[units.count() - 1] += moved;
            return;
        }
        units.append(moved);
        units.store();
    }

    void begin(uint32_t stamp)
    {
        (void)closeVideoGroup(ch_);
        flushHeldAudio(ch_);
        g_.video_type = codecOf(info_.video.streamType);
        g_.pic_mode = DEC_PIC_MODE_NONKEY_1;
        g_.frame_count = DEC_GROUP_COUNT_BIAS + 1;
        g_.frame_interval = info_.video.frameInterval / PS_CLOCK_TICKS_PER_MS;
        g_.time_ms += stamp - g_.time_stamp;
        g_.time_stamp = stamp;
        g_.frame_num = info_.video.frameNumber + DEC_GROUP_COUNT_BIAS;
        g_.valid = 1;
        g_.stream_word = static_cast<uint16_t>(info_.video.day);
        g_.scrambling = static_cast<uint16_t>(frame_.scrambling);
        g_.svac_flag = 0;
        g_.smart_flag = 0;
        g_.ref_flag = 0;
        ch_.prewriteIdx = ch_.writeIdx;
        g_.writeIdx = ch_.writeIdx;
        (void)processDecBuf(ch_);
        g_.nalu_len[0] = 0;
        g_.group_state = DEC_GROUP_STATE_OPEN;
        g_.nalu_number = DEC_GROUP_COUNT_BIAS;
    }

    void markKey()
    {
        if (g_.pic_mode == DEC_PIC_MODE_KEY)
            return;
        g_.pic_mode = DEC_PIC_MODE_KEY;
        g_.frame_count = DEC_GROUP_COUNT_BIAS + 1;
        g_.abs_time = packedDate(info_.date);
        g_.time_ms = info_.date.millisecond;
        ch_.lastKeyFrameTime = g_.time_stamp;
    }

    // Takes what a sequence parameter set (from its NAL header on) tells the open group;
    // gives back the frame rate its timing names (0 when none).
    double takeSps(std::span<const uint8_t> nal)
    {
        DEC_GROUP_HEAD none{};
        DEC_GROUP_HEAD& g = isOpen(g_) ? g_ : none;
        std::vector<uint8_t> withCode{0, 0, 0, 1};
        withCode.insert(withCode.end(), nal.begin(), nal.end());
        if (codec_ == Codec::H264)
            return takeSpsOfH264(g, withCode);
        g.info.video.crop_flag = 0;
        g.info.video.crop_width = 0;
        g.info.video.crop_height = 0;
        takeSpsOfH265(g, withCode);
        return 0;
    }

    // Appends bytes to the open group; a new unit opens with them when opensUnit. Bytes with
    // no open group (the stream taken up in mid-picture) are dropped.
    bool write(std::span<const uint8_t> bytes, bool opensUnit)
    {
        if (!isOpen(g_) || bytes.empty())
            return true;
        Units units(g_);
        if (opensUnit || units.count() == 0) {
            if (!units.open()) // no slot left: the bytes join the last unit
                units.setCount(kMaxUnits);
        }
        units.append(static_cast<uint32_t>(bytes.size()));
        if (units.totalLength() > kMaxGroupData) {
            g_.group_state = DEC_GROUP_STATE_DISCARDED;
            receiveAndDrop(ch_, g_, "its access unit is larger than a group holds");
        }
        units.store();
        headerWritten_ = !groupHeaderDue(ch_);
        const uint32_t ret = copyDecData(ch_, BufCursor::Prewrite, headerWritten_ ? 0 : 1, &g_, bytes.data(),
                                         static_cast<uint32_t>(bytes.size()));
        if (ret != 0) {
            AI_LOG(VEZLOG_LEVEL_WARN, kSource, "chan %d access unit dropped: no room in the decode buffer",
                   chanNumber(ch_));
            if (g_.group_state != DEC_GROUP_STATE_DISCARDED)
                receiveAndDrop(ch_, g_, "no room in the decode buffer for its access unit");
            g_.group_state = DEC_GROUP_STATE_DISCARDED;
            if (headerWritten_)
                (void)writeGroupInfo(ch_, BufCursor::Prewrite, &g_);
            ch_.writeIdx = headerWritten_ ? ch_.prewriteIdx : ch_.writeIdx;
            return false;
        }
        headerWritten_ = true;
        if (!isOpen(g_))
            ch_.writeIdx = ch_.prewriteIdx;
        return true;
    }

private:
    AI_DECODE_CHAN_CTRL& ch_;
    DEC_GROUP_HEAD& g_;
    PSDEMUX_FRAME_INFO& frame_;
    const PSDEMUX_STREAM_INFO& info_;
    Codec codec_;
    // Whether the open group's header was in the decode buffer before the bytes being written:
    // it goes in with the group's first bytes (groupHeaderDue), in this payload or a later one.
    bool headerWritten_ = false;
};

OrderCodec orderCodec(Codec codec)
{
    return codec == Codec::H264 ? OrderCodec::H264 : OrderCodec::H265;
}

// The frame pictures in display order are timed by before the PTS teaches a count step: the
// one the stream tells, else the one its descriptor names (the group's frame interval, which
// the demultiplexer fills in for a stream without one), else 40 ms.
OrderFrame orderFrameOf(const AI_DECODE_AU_STATE& s, const DEC_GROUP_HEAD& g)
{
    if (const uint32_t told = toldFrameTicks(s); told != 0)
        return {told, true};
    if (g.frame_interval != 0)
        return {g.frame_interval * PS_HALF_CLOCK_TICKS_PER_MS, false};
    return {ticksPerUnit(s), false};
}

// Collects the head of the access unit's first slice; once it is whole (or the slice ends,
// or the group closes for good) the unit's order count times the open group.
class SliceHead {
public:
    SliceHead(AI_DECODE_AU_STATE& s, DEC_GROUP_HEAD& g, Codec codec) : s_(s), g_(g), codec_(codec) {}

    void begin()
    {
        s_.order.collecting = 1;
        s_.order.sliceLen = 0;
    }
    // More bytes of the slice; whole: the slice ends with them.
    void add(std::span<const uint8_t> bytes, bool whole)
    {
        if (s_.order.collecting == 0)
            return;
        AI_DECODE_POC_STATE& o = s_.order;
        const size_t take = std::min(bytes.size(), kOrderSliceBytes - o.sliceLen);
        std::copy_n(bytes.begin(), take, o.sliceHead + o.sliceLen);
        o.sliceLen = static_cast<uint8_t>(o.sliceLen + take);
        if (whole || o.sliceLen == kOrderSliceBytes)
            settle();
    }
    // The last bytes added turned out to be the start of the next unit's start code.
    void takeBack(size_t bytes)
    {
        AI_DECODE_POC_STATE& o = s_.order;
        if (o.collecting != 0)
            o.sliceLen = static_cast<uint8_t>(o.sliceLen - std::min<size_t>(bytes, o.sliceLen));
    }
    // The group is about to close: what has come of its slice head must do. The group's time,
    // now that its place in display order is known, goes into its header when it closes.
    void settle()
    {
        AI_DECODE_POC_STATE& o = s_.order;
        if (o.collecting == 0)
            return;
        o.collecting = 0;
        const std::span<const uint8_t> head(o.sliceHead, o.sliceLen);
        const OrderCodec codec = orderCodec(codec_);
        const std::optional<int32_t> poc = pictureOrderOf(o, codec, head);
        if (!poc)
            return;
        const bool sequenceStart = codec_ == Codec::H264
                                       ? (head[0] & 0x1F) == 5
                                       : ((head[0] >> 1) & 0x3F) >= 16 && ((head[0] >> 1) & 0x3F) <= 20;
        const std::optional<uint32_t> pts = ptsOfOrder(o, codec, *poc, sequenceStart, orderFrameOf(s_, g_));
        if (pts && isOpen(g_)) {
            const uint32_t stamp = millisecondsOf(*pts);
            g_.time_ms += stamp - g_.time_stamp;
            g_.time_stamp = stamp;
        }
    }

private:
    AI_DECODE_AU_STATE& s_;
    DEC_GROUP_HEAD& g_;
    Codec codec_;
};

// Collects a parameter set up to its end, which may lie in a later payload, and reads it
// whole: what it tells the group and the frame rate its timing names, and what the picture
// order needs.
class ParamSet {
public:
    ParamSet(AI_DECODE_AU_STATE& s, AccessUnitWriter& writer, Codec codec) : s_(s), writer_(writer), codec_(codec) {}

    enum Kind : uint8_t { kNone = 0, kSequence = 1, kPicture = 2 };

    void begin(Kind kind)
    {
        s_.paramSetKind = kind;
        s_.paramSetLen = 0;
    }
    // More bytes of the set (its NAL header first); whole: the set ends with them. The set's
    // length is counted on past what the buffer keeps of it.
    void add(std::span<const uint8_t> bytes, bool whole)
    {
        if (s_.paramSetKind == kNone)
            return;
        const size_t kept = std::min<size_t>(s_.paramSetLen, sizeof s_.paramSet);
        std::copy_n(bytes.begin(), std::min(bytes.size(), sizeof s_.paramSet - kept), s_.paramSet + kept);
        s_.paramSetLen = static_cast<uint16_t>(std::min<size_t>(s_.paramSetLen + bytes.size(), UINT16_MAX));
        if (whole)
            read();
    }
    // The last bytes added turned out to be the start of the next unit's start code.
    void takeBack(size_t bytes)
    {
        if (s_.paramSetKind != kNone)
            s_.paramSetLen = static_cast<uint16_t>(s_.paramSetLen - std::min<size_t>(bytes, s_.paramSetLen));
    }

private:
    void read()
    {
        const std::span<const uint8_t> nal(s_.paramSet, std::min<size_t>(s_.paramSetLen, sizeof s_.paramSet));
        const OrderCodec codec = orderCodec(codec_);
        if (s_.paramSetKind == kSequence) {
            takeParameterSetRate(s_, writer_.takeSps(nal));
            takeOrderSps(s_.order, codec, nal);
        } else {
            takeOrderPps(s_.order, codec, nal);
        }
        s_.paramSetKind = kNone;
    }

    AI_DECODE_AU_STATE& s_;
    AccessUnitWriter& writer_;
    Codec codec_;
};

void keepTail(AI_DECODE_AU_STATE& s, const Joined& j)
{
    const size_t keep = std::min<size_t>(sizeof s.tail, j.size());
    for (size_t i = 0; i < keep; ++i)
        s.tail[i] = j[j.size() - keep + i];
    s.tailLen = static_cast<uint8_t>(keep);
}

} // namespace

void settleAccessUnit(AI_DECODE_CHAN_CTRL& ch)
{
    SliceHead(ch.auState, ch.curGroup, ch.curGroup.video_type == kCodecH265 ? Codec::H265 : Codec::H264).settle();
}

bool groupsByAccessUnit(const PSDEMUX_FRAME_INFO& frame)
{
    const PSDEMUX_STREAM_INFO* info = frame.streamInfo;
    return info != nullptr && info->basicAccepted == 0 &&
           (info->video.streamType == PS_STREAM_TYPE_H264 || info->video.streamType == PS_STREAM_TYPE_H265);
}

void groupAccessUnits(AI_DECODE_CHAN_CTRL& ch, PSDEMUX_FRAME_INFO& frame)
{
    if (frame.data == nullptr || frame.dataLen == 0)
        return;
    AI_DECODE_AU_STATE& s = ch.auState;
    const Codec codec = frame.streamInfo->video.streamType == PS_STREAM_TYPE_H265 ? Codec::H265 : Codec::H264;
    const Joined joined(s, {frame.data, frame.dataLen});
    // The demultiplexer keeps the last PTS for payloads without one: a new value is this
    // payload's own, and so is a repeated one when the payload opens with an access unit
    // (a PES packet that begins a picture carries its PTS).
    const bool ptsChanged = s.hasPts == 0 || frame.pts != s.lastPts;
    bool ptsFresh = ptsChanged;
    s.hasPts = 1;
    s.lastPts = frame.pts;

    AccessUnitWriter writer(ch, frame, codec);
    SliceHead sliceHead(s, ch.curGroup, codec);
    ParamSet paramSet(s, writer, codec);
    std::vector<uint8_t> scratch;
    const UnitScan scan = unitStarts(joined, codec);
    const std::vector<UnitStart>& starts = scan.starts;
    // A slice head or parameter set begun in the previous payload goes on up to the next
    // start code. Where that start code began in the previous payload, the bytes of it there
    // are no part of the set or slice head: they go to the unit it opens (see takeBackTail).
    {
        const size_t unitEnd = starts.empty() ? scan.end : starts.front().codeAt;
        if (unitEnd < joined.tailLen()) {
            sliceHead.takeBack(joined.tailLen() - unitEnd);
            paramSet.takeBack(joined.tailLen() - unitEnd);
        }
        const size_t end = std::max(unitEnd, joined.tailLen());
        const bool ends = !starts.empty() || scan.undecided;
        const std::span<const uint8_t> more = joined.range(joined.tailLen(), end, scratch);
        if (s.order.collecting != 0) {
            if (!more.empty())
                sliceHead.add(more, ends);
            else if (ends)
                sliceHead.settle();
        }
        paramSet.add(more, ends);
    }
    size_t at = joined.tailLen(); // the next joined byte to write
    bool ok = true;
    for (size_t n = 0; n < starts.size() && ok; ++n) {
        const UnitStart& u = starts[n];
        const bool groupOpen = isOpen(ch.curGroup);
        const bool begins =
            !groupOpen || u.kind.delimiter || (s.seenPicture != 0 && (u.kind.prefix || u.kind.firstSlice));
        if (u.codeAt > at) {
            ok = writer.write(joined.range(at, u.codeAt, scratch), false);
            at = u.codeAt;
        }
        // A unit whose start code began in the previous payload opens with it.
        bool opensUnit = true;
        if (u.codeAt < at && !begins) {
            writer.openUnitAtTail(at - u.codeAt);
            opensUnit = false;
        }
        if (begins) {
            // A start code begun in the previous payload moves to the new access unit.
            if (u.codeAt < at)
                writer.takeBackTail(at - u.codeAt);
            // The packet's PTS belongs to the first access unit that begins in it: a unit
            // whose start code began in the packet before (its leading zero byte there) began
            // there, and leaves the PTS to the next.
            const bool beganHere = u.codeAt >= joined.tailLen();
            if (n == 0 && u.codeAt == joined.tailLen() && !ptsChanged)
                ptsFresh = true;
            at = u.codeAt;
            sliceHead.settle();
            bool takesPts = ptsFresh && beganHere;
            writer.begin(stampOfNewUnit(s, takesPts, frame.pts));
            if (beganHere)
                ptsFresh = false;
            s.seenPicture = 0;
        }
        const bool last = n + 1 == starts.size();
        const size_t end = last ? scan.end : starts[n + 1].codeAt;
        const size_t unitEnd = std::max(end, at);
        if (u.kind.sps || u.kind.pps) {
            paramSet.begin(u.kind.sps ? ParamSet::kSequence : ParamSet::kPicture);
            paramSet.add(joined.range(u.headerAt, std::max(unitEnd, u.headerAt), scratch), !last || scan.undecided);
        }
        if (u.kind.key)
            writer.markKey();
        if (u.kind.picture && s.seenPicture == 0) {
            sliceHead.begin();
            sliceHead.add(joined.range(u.headerAt, std::max(unitEnd, u.headerAt), scratch), !last || scan.undecided);
        }
        if (u.kind.picture)
            s.seenPicture = 1;
        ok = ok && writer.write(joined.range(at, unitEnd, scratch), opensUnit);
        at = unitEnd;
    }
    // The rest joins the last unit; the start code of a slice left undecided is given back
    // should the slice begin the next access unit.
    if (ok && at < joined.size())
        (void)writer.write(joined.range(at, joined.size(), scratch), false);
    keepTail(s, joined);
}

} // namespace decode::psgroup
