// Frame grouping for RTP streams: what the RTP unpacker's frame callback and its frame
// builders share. The callback runs on the channel's demultiplexing task, which holds
// muOnDownloadDecStream; nothing here takes a lock.
//
// Video groups are written at the decode buffer's write index as they grow: the header goes
// out with the group's first bytes and is rewritten in place with every later piece, so the
// reader always finds it current and takes the group once it says complete.
#pragma once

#include <cstdint>
#include <span>

#include "es_parsers.h"
#include "rtp_unpack.h"
#include "decode_ctrl.h"
#include "decode_group.h"

extern "C" {

/* The frame callback of the RTP unpacker: one packet's output and the channel's video group
 * header. Always 0. */
int32_t DspAiRtpFrameCallBack(void* pFrameInfo, void* pUserArg);

/* Closes the current video group (by force when still open) and opens the next one at the
 * decode buffer's write index. 0, or -1 for bad arguments. */
int32_t DspAiRtpStartNewGroup(DEC_GROUP_HEAD* pGroup, RTP_UNPACK_FRAME_INFO* pFrame);
/* The video clock: the group's time stamp, wall-clock time and the measured interval. */
int32_t DspAiRtpUpdateFrmTime(DEC_GROUP_HEAD* pGroup, RTP_UNPACK_FRAME_INFO* pFrame);
/* The private-data clock (privtMs). */
void DspAiRtpUpdatePrivateFrmTime(void* pUnused, RTP_UNPACK_FRAME_INFO* pFrame);
/* Picture size, crop window, interlace, reference frames and frame interval into the group. */
int32_t DspAiRtpSetEsInfo(RTP_UNPACK_FRAME_INFO* pFrame, const VIDEO_INFO* pEsInfo, DEC_GROUP_HEAD* pGroup);
/* pic_mode of an MPEG-4, MPEG-2 or MJPEG frame from its first piece: 0x1001, 0x1003, 0 for
 * other stream types or no start code, -1 for bad arguments. */
int32_t DspRtpGetFrameType(RTP_UNPACK_FRAME_INFO* pFrame, DEC_GROUP_HEAD* pGroup);

/* Frame builders: one packet's output into the channel's video group. */
int32_t DspAiRtpVideoMakeMJPEG(DEC_GROUP_HEAD* pGroup, RTP_UNPACK_FRAME_INFO* pFrame);
int32_t DspAiRtpVideoMakeMPEG2(DEC_GROUP_HEAD* pGroup, RTP_UNPACK_FRAME_INFO* pFrame);
int32_t DspAiRtpVideoMakeHEVC(DEC_GROUP_HEAD* pGroup, RTP_UNPACK_FRAME_INFO* pFrame);

/* Sample rate of an AAC AudioSpecificConfig's sampling-frequency index (its first two
 * bytes); 0 for an index of 13 or more. */
uint32_t AiGetAacAudioFreq(uint8_t byte0, uint8_t byte1);

} // extern "C"

namespace decode::rtp {

using Bytes = std::span<const uint8_t>;

inline constexpr const char* kRtpLogSource = "AI_rtpUnpack";
/* Largest piece a builder takes (the unpacker's frame buffer holds a little more). */
inline constexpr uint32_t kMaxPiece = 0x10000;
/* A group is given up when it reaches this many units. */
inline constexpr uint32_t kUnitLimit = 15;

/* paramFlags bits of the current frame. */
inline constexpr uint32_t kSeenSps = 0x1; /* sequence parameter set or sequence header */
inline constexpr uint32_t kSeenPps = 0x2;
inline constexpr uint32_t kSeenSlice = 0x4;
inline constexpr uint32_t kSeenVol = 0x8;  /* MPEG-4 VOL/VOS or MPEG-2 sequence header */
inline constexpr uint32_t kSeenVps = 0x10; /* H.265 */
inline constexpr uint32_t kSeenPrefixSei = 0x20;
/* The rest of a NAL unit whose first piece was refused: its further fragments are dropped
 * too, so that they never join the unit before it. */
inline constexpr uint32_t kDroppingNal = 0x100;
inline constexpr uint32_t kParamSetBits = kSeenSps | kSeenPps;

/* pic_mode values of video groups. */
inline constexpr uint32_t kKeyFrame = DEC_PIC_MODE_KEY;
inline constexpr uint32_t kNonKeyFrame = DEC_PIC_MODE_NONKEY_1;

/* Group video_type codes. */
inline constexpr uint32_t kVideoH264 = 2;
inline constexpr uint32_t kVideoMpeg4 = 3;
inline constexpr uint32_t kVideoMjpeg = 4;
inline constexpr uint32_t kVideoMpeg2 = 5;
inline constexpr uint32_t kVideoSvac = 9;
inline constexpr uint32_t kVideoH265 = 10;

/* Picture size limits of a sequence parameter set or sequence header. */
inline constexpr uint32_t kMaxWidth = 5632;
inline constexpr uint32_t kMaxHeight = 4224;

/* One callback's view: the channel, the frame record and the video group. */
struct RtpCall {
    uint32_t chan;
    AI_DECODE_CHAN_CTRL& ch;
    RTP_UNPACK_FRAME_INFO& f;
    DEC_GROUP_HEAD& g;

    Bytes piece() const { return {f.data, f.dataLen}; }
};

/* The channel of a frame record, or null (logged by the caller). */
inline AI_DECODE_CHAN_CTRL* channelOf(const RTP_UNPACK_FRAME_INFO& f)
{
    return channel(f.chan);
}

/* ---- byte patterns ---- */
bool startsWith4ByteStartCode(Bytes b);
bool startsWith3ByteStartCode(Bytes b);
/* Positions of every 00 00 00 01 in b at or after from. */
template <typename Fn>
void forEachStartCode(Bytes b, size_t from, Fn&& fn)
{
    for (size_t i = from; i + 4 <= b.size(); ++i)
        if (b[i] == 0 && b[i + 1] == 0 && b[i + 2] == 0 && b[i + 3] == 1) {
            if (!fn(i))
                return;
            i += 3;
        }
}

/* ---- the video group ---- */
inline uint32_t unitIndex(const DEC_GROUP_HEAD& g)
{
    return static_cast<uint32_t>(g.nalu_number) - DEC_GROUP_COUNT_BIAS;
}
inline bool groupOpen(const DEC_GROUP_HEAD& g)
{
    return g.group_state == DEC_GROUP_STATE_OPEN;
}
/* The group's header is in the decode buffer: something was written since it opened. */
inline bool headerWritten(const AI_DECODE_CHAN_CTRL& ch, const DEC_GROUP_HEAD& g)
{
    return ch.writeIdx != g.writeIdx;
}
/* Whether any bytes were counted into the group. */
bool groupHasData(const DEC_GROUP_HEAD& g);
/* Adds len bytes to the current unit. */
void addToUnit(DEC_GROUP_HEAD& g, uint32_t len);
/* Ends the current unit and starts an empty one (the unit limit catches a runaway count). */
void openUnit(DEC_GROUP_HEAD& g);
/* A group with only an empty unit 0. */
void clearUnits(DEC_GROUP_HEAD& g);

/* Gives the group up: a header already in the decode buffer is marked discarded there, and
 * the reader will step over the bytes written behind it. Nothing is counted (givePictureUp
 * counts the picture it held). */
void discardGroup(RtpCall& c);

/* ---- the pictures of the stream (decode_rtp_pictures.cpp) ---- */
inline constexpr const char* kLostPackets = "packets of it were lost";
/* A video packet: a new time stamp ends the picture before (counted as dropped when no group
 * brought it into the decode buffer) and begins the packet's picture. lossBefore: the unpacker
 * reported a gap before the packet: the picture is damaged when the gap lay inside it or the
 * packet does not begin it, and the pictures the gap took whole are counted as dropped. */
void followPicture(RtpCall& c, bool lossBefore);
/* The picture in progress lost something: the reason it is counted with if it reaches no
 * group (the first reason told is kept). */
void notePictureLoss(AI_DECODE_CHAN_CTRL& ch, const char* reason);
/* The frame number of a group opened now: the picture in progress's (taken from frameNo when
 * it has none yet; a picture's groups share it). */
uint32_t pictureNumber(AI_DECODE_CHAN_CTRL& ch, RTP_UNPACK_FRAME_INFO& f);
/* The group was closed into the decode buffer with its data (complete, or closed by force):
 * the reader counts the picture it holds. */
void notePicturePublished(RtpCall& c);
/* A group of a picture that lost packets, or, after a key picture that was dropped, one that
 * is no key group until a key group comes, is given up with its picture: true when it was. */
bool givesUpUnsoundGroup(RtpCall& c);
/* The end of the stream (after the unpacker's held packets): a group still open lost its end
 * and is given up, and the last picture is counted if no group brought it in. */
void endStream(RtpCall& c);
/* Gives up the group: the picture in progress is counted with the reason when it ends (unless
 * another group of it is closed into the decode buffer); the group of a picture that has
 * ended, left open in the decode buffer, is counted as dropped now. */
void givePictureUp(RtpCall& c, const char* reason);

/* Opens a group in place of the current one without closing it by force (the builders'
 * "reuse" of a header whose group they have just discarded), under the discarded group's frame
 * number. */
void reopenGroupInPlace(RtpCall& c, uint32_t picMode);

/* Writes a piece whose length the builder has already counted into the group's units; the
 * group must be open. complete: the piece ends the frame. At the unit limit, or when the
 * decode buffer has no room, the group is given up. false when the piece was dropped
 * (logged). */
enum class LimitSpelling { Common, Mjpeg, Hevc };
bool writePiece(RtpCall& c, Bytes piece, bool complete, LimitSpelling spelling = LimitSpelling::Common);

/* Ends the current unit and starts an empty one, unless the current unit is still empty. */
void startUnit(DEC_GROUP_HEAD& g);

/* Writes a slice piece into the current unit (H.264 and SVAC); the marker completes the group. */
void writeSlicePiece(RtpCall& c, Bytes p);
/* A SEI unit starting in this piece (H.264 and SVAC): refused at a frame start, else a unit
 * of its own; codec names the stream in the log line of a frame that ends on it. */
void takeSeiPiece(RtpCall& c, Bytes p, const char* codec);
/* A sequence parameter set or header starts a key group: the open group is discarded and
 * reopened in place when it already holds parameter sets mid-frame, else a new group starts. */
void startParameterSetGroup(RtpCall& c, uint32_t videoType);

/* A NAL piece refused: its further fragments are dropped as well. */
inline void dropNal(RTP_UNPACK_FRAME_INFO& f)
{
    f.paramFlags |= kDroppingNal;
}
/* A further fragment (no start code) of the current NAL unit: added to the current unit, or
 * dropped when its first piece was refused; the marker completes the group either way.
 * finishNote is logged (level 3) when the marker completes the group. */
void continueNal(RtpCall& c, const char* finishNote = nullptr);

/* paramFlags bits that a NAL header byte adds when a piece is split at its start code, or
 * -1 when the piece is not split there. */
using NalSplitRule = int32_t (*)(uint8_t header);
/* Splits a piece that starts a group into units at its start codes (the first start code
 * opens no empty unit), up to the unit limit, and counts its bytes. */
void splitIntoUnits(RtpCall& c, Bytes p, NalSplitRule rule);

/* The stored parameter sets in front of a key slice (H.264 or SVAC): the sequence parameter
 * set or header (when withSequence) as unit 0 with the header, the picture parameter set as
 * the next unit; the slice then takes the unit after them. false when the group lost a piece
 * on the way. Callers check haveStoredParamSets first. */
bool insertStoredParamSets(RtpCall& c, bool svac, bool withSequence);

/* Stored parameter sets. */
bool haveStoredParamSets(const AI_DECODE_CHAN_CTRL& ch);
/* The first stored entry of the type, or an empty span. */
Bytes storedParamSet(const AI_DECODE_CHAN_CTRL& ch, uint32_t type);

/* Reference-flag rule of the recorder's smart streams. */
inline uint32_t smartStreamFlag(const RTP_UNPACK_FRAME_INFO& f)
{
    return f.stream_info != nullptr ? f.stream_info->video.smartStream : 0;
}
/* The recorder's basic descriptor came with the frame (its date and stream facts hold). */
inline bool basicDescriptorAccepted(const RTP_UNPACK_FRAME_INFO& f)
{
    return f.infoValid != 0 && f.stream_info != nullptr;
}

/* ---- builders run by the callback ---- */
void buildH264(RtpCall& c);
void buildSvac(RtpCall& c);
void buildMpeg4(RtpCall& c);
/* An audio packet; video is the channel's video group, whose being open holds the audio back. */
void handleAudio(AI_DECODE_CHAN_CTRL& ch, RTP_UNPACK_FRAME_INFO& f, const DEC_GROUP_HEAD& video);

/* ---- clocks ---- */
/* Milliseconds from the previous 90 kHz time stamp; stepBackMs when the stamp went back. */
uint32_t videoStepMs(uint32_t ts, uint32_t lastTs, uint32_t& remainder, uint32_t stepBackMs);
/* Milliseconds of audio since lastTs at the given clock rate; stepBackMs when it went back. */
uint32_t audioDurationMs(uint32_t ts, uint32_t lastTs, uint32_t clockRate, uint32_t stepBackMs);
/* Wall-clock time packed as abs_time of an RTP group. */
uint32_t packDate(uint32_t year, uint32_t month, uint32_t day, uint32_t hour, uint32_t minute, uint32_t second);

} // namespace decode::rtp
