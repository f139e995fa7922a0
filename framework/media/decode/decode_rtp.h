// Frame grouping for RTP streams: what the RTP unpacker's frame callback and its frame
// builders share. The callback runs on the channel's demultiplexing task, which holds
// muOnDownloadDecStream; nothing here takes a lock.
//
// Video groups are written at the decode buffer's write index as they grow: the header goes
// out with the group's first bytes and is rewritten in place with every later piece, so the
// reader always finds it current and takes the group once it says complete.
#pragma once

#include <cstdint>
#include <optional>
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

/* paramFlags bits of the current frame (the MPEG builders'). */
inline constexpr uint32_t kSeenVol = 0x8; /* MPEG-4 VOL/VOS or MPEG-2 sequence header */

/* Parameter sets a picture showed (AI_DECODE_RTP_PICTURE setsSeen) and the kinds kept. */
enum class SetKind : uint32_t { Video = 0, Sequence = 1, Picture = 2 };
inline constexpr uint32_t setBit(SetKind k)
{
    return 1u << static_cast<uint32_t>(k);
}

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

/* The call of an exported frame builder, its arguments checked (a bad one is logged), or
 * nothing. */
std::optional<RtpCall> builderCall(DEC_GROUP_HEAD* pGroup, RTP_UNPACK_FRAME_INFO* pFrame);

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
/* Ends the current unit, unless it is still empty, and starts an empty one; once the group
 * holds all the units a header counts, the last one takes every further unit as well (a
 * picture of any number of NAL units stays one group, start codes between its units). */
void startUnit(DEC_GROUP_HEAD& g);
/* A group with only an empty unit 0. */
void clearUnits(DEC_GROUP_HEAD& g);
/* The current unit becomes the last one of the group (its lengths are final). */
void countCurrentUnit(DEC_GROUP_HEAD& g);

/* Gives the group up: a header already in the decode buffer is marked discarded there, and
 * the reader will step over the bytes written behind it. Nothing is counted (the picture it
 * held is counted when it is decided). */
void discardGroup(RtpCall& c);

/* Writes a piece whose length the builder has already counted into the group's units; the
 * group must be open. complete: the piece ends the picture (it is decided). When the picture
 * was damaged, or the decode buffer has no room, nothing is written and false comes back
 * (a write that failed damages the picture, logged). */
bool writePiece(RtpCall& c, Bytes piece, bool complete);

/* ---- the pictures of the stream (decode_rtp_pictures.cpp) ---- */
inline constexpr const char* kLostPackets = "packets of it were lost";
/* A video packet, before its builder: a new numbering ends the picture in progress and starts
 * the count afresh; a new time stamp ends the picture before (decided, unless it waits for its
 * number) and begins the packet's picture. lossBefore: the unpacker reported a gap before the
 * packet: a gap inside the picture damages it (but for one before its first slice that the
 * packet begins), and one between two pictures may have taken pictures whole, counted once the
 * stamps tell how many (the pictures after it wait for their numbers until then). */
void followPicture(RtpCall& c, bool lossBefore);
/* A video packet without payload (padding only, a header extension only): it begins and ends
 * no picture and costs nothing; a gap before it is taken as one before the next packet. */
void keepPlace(RtpCall& c, bool lossBefore);
/* The picture in progress lost something: nothing more of it is grouped, its group is given up,
 * and it is counted as dropped with the first reason told when it is decided. */
void damagePicture(RtpCall& c, const char* reason);
/* The frame number of the picture in progress (its group's, with the bias): a placeholder while
 * it waits for its number. */
uint32_t pictureNumber(AI_DECODE_CHAN_CTRL& ch, RTP_UNPACK_FRAME_INFO& f);
/* The picture in progress ended whole (its marker came, or the next picture began without a
 * loss before it): it is decided now, or queued with its group until its number is known. */
void finishPicture(RtpCall& c);
/* The end of the stream (after the unpacker's held packets): a picture still open lost its end,
 * and the pictures waiting for their numbers get them from what the stream has shown. */
void endStream(RtpCall& c);

/* ---- the parameter sets of the stream (decode_rtp_param_sets.cpp) ---- */
/* A NAL unit of the kind (its start code first) begins in a piece that holds len bytes of it;
 * more may follow (keepSetPiece) until the next unit begins or the picture ends. */
void beginKeepingSet(AI_DECODE_CHAN_CTRL& ch, SetKind kind, Bytes unit);
void keepSetPiece(AI_DECODE_CHAN_CTRL& ch, Bytes piece);
/* The unit being received ended: a set is kept as the stream's last of its kind (one other than
 * the kept one is noted as a change of the picture's sets, AI_DECODE_RTP_PICTURE setsChanged). */
void endKeepingSet(AI_DECODE_CHAN_CTRL& ch);
/* The stream's last set of the kind (start code first), else the stored out-of-band one of the
 * kind (a sequence parameter set or header, a picture parameter set), else empty. */
Bytes keptSet(const AI_DECODE_CHAN_CTRL& ch, SetKind kind);
/* The stored out-of-band set of the kind, or empty. */
Bytes storedSet(const AI_DECODE_CHAN_CTRL& ch, SetKind kind);

/* A numbering of the packets begins, of the given source: the sets kept are another source's
 * when it changed, and go (a key picture of the new source that comes without its own cannot
 * be decoded, setsOfAnotherSource). */
void keepSetsOfSource(AI_DECODE_CHAN_CTRL& ch, uint32_t ssrc);
/* Whether a key picture without its set of the kind would be decoded with another source's:
 * the stream's source changed after one was shown, and this source showed none of the kind. */
bool setsOfAnotherSource(const AI_DECODE_CHAN_CTRL& ch, SetKind kind);

/* Stored out-of-band parameter sets. */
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
/* H.264, H.265 and SVAC: NAL units of one picture into one group (decode_rtp_nal_picture.cpp). */
void buildH264(RtpCall& c);
void buildHevc(RtpCall& c);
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
