// Stream set-up from a media head: how the channel's bytes are demultiplexed, which video
// and audio types and RTP payload types to expect, and the reset of both demultiplexers for
// the new stream.
#include "decode_media.h"
#include "vezlog.h"

namespace decode {
namespace {

// Three fixed tables translate the codes of a media head into the channel's own numbers, each
// searched from the front by one shared lookup that yields null for an unknown code. The mapping
// only fills the caller's record and touches no channel. The reset reads the parameters from the
// channel itself, so they must be stored there before it is called.
struct SystemFormat {
    uint16_t code;
    uint32_t streamType;
};
constexpr SystemFormat kSystemFormats[] = {{1, 1}, {2, 4}, {3, 2}, {4, 16}, {5, 128}};

struct VideoFormat {
    uint16_t code;
    uint32_t videoType;
    uint32_t rtpPayload;
};
// Payload 96 stands in three rows, so it does not identify the video type; code 2 gives type 5
// with payload 32.
constexpr VideoFormat kVideoFormats[] = {{1, 1, 113}, {2, 5, 32}, {3, 3, 96},    {4, 4, 26},
                                         {5, 10, 96}, {6, 9, 99}, {0x100, 2, 96}};

struct AudioFormat {
    uint16_t code;
    uint32_t rtpPayload;
};
constexpr AudioFormat kAudioFormats[] = {{0x7111, 8},   {0x7221, 98},  {0x2001, 104},
                                         {0x7260, 103}, {0x7261, 103}, {0x7262, 102}};

template <typename Entry, size_t N>
const Entry* find(const Entry (&table)[N], uint16_t code)
{
    for (const Entry& e : table)
        if (e.code == code)
            return &e;
    return nullptr;
}

} // namespace

uint32_t mapMediaHead(const VEZ_MEDIAINFO& head, StreamSetup& out)
{
    // Clearing first is what makes unknown codes come out as 0, whatever the caller's record held
    // before.
    out = StreamSetup{};
    if (const SystemFormat* s = find(kSystemFormats, head.system_format))
        out.streamType = s->streamType;
    if (const VideoFormat* v = find(kVideoFormats, head.video_format)) {
        out.param.videoType = v->videoType;
        out.param.rtpVideoPayload = v->rtpPayload;
    }
    // The audio code is passed on even without a table row: 0x1234 is kept as the format while its
    // payload stays 0.
    out.param.audioFormat = head.audio_format;
    if (const AudioFormat* a = find(kAudioFormats, head.audio_format))
        out.param.rtpAudioPayload = a->rtpPayload;
    return 0;
}

uint32_t resetDemultiplexers(AI_DECODE_CHAN_CTRL& ch)
{
    const uint32_t ps = LibDemux_ResetPsDemux(ch.psDemux);
    // Both library calls report success as 1, not 0. A failure here does not stop the RTP reset
    // below.
    if (ps != 1)
        AI_LOG(VEZLOG_LEVEL_ERROR, kLogSource, "LibDemux_ResetPsDemux Fail!! err=0x%x", ps);
    const AI_DECODE_STREAM_PARAM& p = ch.streamParam;
    const uint32_t rtp =
        LibDemux_ResetRtpUnpack(ch.rtpDemux, nullptr, p.videoType, p.rtpVideoPayload, p.rtpAudioPayload, 0);
    if (rtp != 1)
        AI_LOG(VEZLOG_LEVEL_ERROR, kLogSource, "LibDemux_ResetRtpUnpack Fail!! err=0x%x", rtp);
    return 0;
}

} // namespace decode
