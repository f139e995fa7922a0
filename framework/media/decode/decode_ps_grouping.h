// Frame grouping of program streams, inside the library: what the video, unit, audio and
// private-data steps of the frame callback share. Everything runs on the channel's
// demultiplexing task, which holds muOnDownloadDecStream.
#pragma once

#include <cstdint>
#include <span>

#include "demux_ids.h"
#include "psdemux.h"
#include "decode_ctrl.h"

namespace decode::psgroup {

inline constexpr const char* kSource = "AI_psDemuxMain";

// Codec codes of a video group (video_type).
inline constexpr uint32_t kCodecOwn = 1;
inline constexpr uint32_t kCodecH264 = 2;
inline constexpr uint32_t kCodecMpeg4 = 3;
inline constexpr uint32_t kCodecMjpeg = 4;
inline constexpr uint32_t kCodecMpeg2 = 5;
inline constexpr uint32_t kCodecSvac = 9;
inline constexpr uint32_t kCodecH265 = 10;

// A group holds at most this many data units.
inline constexpr int kMaxUnits = 15;

inline bool hasUnits(const DEC_GROUP_HEAD& g)
{
    return g.nalu_number > DEC_GROUP_COUNT_BIAS && g.nalu_number <= DEC_GROUP_COUNT_BIAS + kMaxUnits;
}
inline bool isOpen(const DEC_GROUP_HEAD& g)
{
    return g.group_state == DEC_GROUP_STATE_OPEN;
}
// Milliseconds of a 45 kHz clock value.
inline uint32_t millisecondsOf(uint32_t clock45k)
{
    return clock45k / PS_HALF_CLOCK_TICKS_PER_MS;
}

inline bool startsWith4ByteCode(std::span<const uint8_t> d)
{
    return d.size() >= 4 && d[0] == 0 && d[1] == 0 && d[2] == 0 && d[3] == 1;
}
inline bool startsWith3ByteCode(std::span<const uint8_t> d)
{
    return d.size() >= 3 && d[0] == 0 && d[1] == 0 && d[2] == 1;
}

// Completes and publishes the video group being collected when it is open and has units.
// True when it did.
bool closeVideoGroup(AI_DECODE_CHAN_CTRL& ch);
// Whether bytes written to the open video group now take its header in front of them: none of
// the group is in the decode buffer yet. A group's header goes in with its first bytes, so no
// byte of a group is ever there without its header; the pre-write area holds the open group
// from its header on, and is empty until then. A group whose header is due is placed at the
// write index first (an audio group may have been written where it opened).
bool groupHeaderDue(AI_DECODE_CHAN_CTRL& ch);
// Gives up the video group being collected, if open: counted as dropped with the reason, its
// unpublished bytes freed.
void giveUpVideoGroup(AI_DECODE_CHAN_CTRL& ch, const char* reason);

// The data units of the group being collected, counted in its header.
class Units {
public:
    explicit Units(DEC_GROUP_HEAD& g)
        : g_(g), n_(static_cast<int>(g.nalu_number) - static_cast<int>(DEC_GROUP_COUNT_BIAS))
    {
    }
    int count() const { return n_ > 0 ? n_ : 0; }
    // Opens a new unit after the current one; false when the header has no slot left.
    bool open()
    {
        if (n_ < 0)
            n_ = 0;
        if (n_ >= kMaxUnits)
            return false;
        ++n_;
        if (n_ < static_cast<int>(DEC_GROUP_MAX_NALU))
            g_.nalu_len[n_] = 0;
        return true;
    }
    // Adds bytes to the current unit (none without a unit).
    void append(uint32_t len)
    {
        if (n_ > 0)
            g_.nalu_len[n_ - 1] += len;
    }
    void setCount(int n) { n_ = n; }
    uint64_t totalLength() const
    {
        uint64_t sum = 0;
        for (int i = 0; i < count(); ++i)
            sum += g_.nalu_len[i];
        return sum;
    }
    void store() { g_.nalu_number = static_cast<uint16_t>(DEC_GROUP_COUNT_BIAS + count()); }

private:
    DEC_GROUP_HEAD& g_;
    int n_;
};

// One video piece (the payload of one PES packet) on its way into the group.
struct VideoPiece {
    PSDEMUX_FRAME_INFO& frame;
    const PSDEMUX_STREAM_INFO* info;
    std::span<const uint8_t> data;

    bool basicAccepted() const { return info != nullptr && info->basicAccepted != 0; }
    // A stream whose maker's descriptor was refused.
    bool foreign() const { return info != nullptr && info->basicAccepted == 0; }
};

struct UnitOutcome {
    bool ignored;  // the piece is not part of the group (B frames of some codecs)
    uint32_t skip; // leading bytes that belong to no unit and are not written
};

// Codec code of a map's video stream type; 0 for one that is not known.
uint32_t codecOf(uint32_t streamType);
// The descriptor date packed as program-stream groups carry it.
uint32_t packedDate(const PSDEMUX_DESC_DATE& d);
// Writes audio held back by a frame callback before a new video frame begins.
void flushHeldAudio(AI_DECODE_CHAN_CTRL& ch);
// Size, crop, interlace and reference count from the first H.264 sequence parameter set in
// data (behind a 3- or 4-byte start code); sps_found says whether one was read. Gives back the
// frame rate the set's timing names, 0 when it names none.
double takeSpsOfH264(DEC_GROUP_HEAD& g, std::span<const uint8_t> data);
// The same from an H.265 sequence parameter set unit (start code first).
void takeSpsOfH265(DEC_GROUP_HEAD& g, std::span<const uint8_t> unit);

// Streams without the recorder's descriptors whose video is H.264 or H.265 are grouped by
// access unit, found in the coded data itself: whatever the PES headers carry, every
// picture becomes a group of its own, B pictures included.
bool groupsByAccessUnit(const PSDEMUX_FRAME_INFO& frame);
void groupAccessUnits(AI_DECODE_CHAN_CTRL& ch, PSDEMUX_FRAME_INFO& frame);
// The open access unit closes for good (the stream ends): as much of its first slice as came
// times it by its picture order.
void settleAccessUnit(AI_DECODE_CHAN_CTRL& ch);

// Forms the data units of a video piece by the group's codec.
UnitOutcome formUnits(AI_DECODE_CHAN_CTRL& ch, const VideoPiece& piece, Units& units);

// Audio frames and private data become groups of their own, written at once.
void groupAudio(AI_DECODE_CHAN_CTRL& ch, PSDEMUX_FRAME_INFO& frame);
void groupPrivate(AI_DECODE_CHAN_CTRL& ch, PSDEMUX_FRAME_INFO& frame);

} // namespace decode::psgroup
