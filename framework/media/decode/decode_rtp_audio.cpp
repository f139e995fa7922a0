// Audio of an RTP channel: packets collected into audio groups in the channel's audio stock.
// While a video group is being written the audio is held, and goes out in front of the
// next video group.
#include <algorithm>
#include <array>
#include <cstring>

#include "decode_audio_stock.h"
#include "decode_rtp.h"
#include "dsp_os.h"
#include "vezlog.h"

namespace decode::rtp {
namespace {

// Length given to a group opened after an audio reset, when there is no earlier time stamp to
// measure from; the two limits below bound each measured length.
constexpr uint32_t kFirstDurationMs = 40;
constexpr uint32_t kMinDurationMs = 16;
constexpr uint32_t kMaxDurationMs = 16000;

constexpr uint32_t kMpegAudio = 0x2000;
constexpr uint32_t kAac = 0x2001;
constexpr uint32_t kG7221 = 0x7221;
constexpr uint32_t kG7221Alias = 0x1011;
// A G.722.1 setting is trusted only for packets of this size.
constexpr uint32_t kG7221PacketLen = 80;

// code goes into the group head as video_type; the three rates are defaults, each used only while
// the channel's own setting for it is 0.
struct AudioFormat {
    uint32_t code;
    uint32_t sampleRate;
    uint32_t bitRate;
    uint32_t clockRate;
};

constexpr std::array<AudioFormat, 8> kFormats = {{
    {0x7110, 8000, 64000, 8000}, // G.711 mu-law
    {0x7111, 8000, 64000, 8000}, // G.711 A-law
    {kG7221, 16000, 16000, 16000},
    {0x7001, 16000, 256000, 16000},
    {kMpegAudio, 32000, 32000, 32000},
    {kAac, 16000, 32000, 16000},
    {0x7262, 8000, 16000, 8000},
    {0x7261, 8000, 32000, 8000},
}};

const AudioFormat* formatOfCode(uint32_t code)
{
    const auto it =
        std::find_if(kFormats.begin(), kFormats.end(), [&](const AudioFormat& f) { return f.code == code; });
    return it == kFormats.end() ? nullptr : &*it;
}

const AudioFormat* formatOfSetting(uint32_t setting)
{
    switch (setting) {
    case kG7221Alias:
        return formatOfCode(kG7221);
    case 0x1026:
        return formatOfCode(0x7262);
    case 0x7260:
        return formatOfCode(0x7261);
    default:
        return formatOfCode(setting);
    }
}

// Used only when the channel has no format setting. Numbers from 96 up are dynamic in RTP, so what
// 97, 98 and 102 to 104 mean is a convention of this table, not something read from the stream.
const AudioFormat* formatOfPayloadType(uint32_t payloadType)
{
    switch (payloadType) {
    case 0:
        return formatOfCode(0x7110);
    case 8:
        return formatOfCode(0x7111);
    case 9:
    case 98:
        return formatOfCode(kG7221);
    case 11:
        return formatOfCode(0x7001);
    case 14:
        return formatOfCode(kMpegAudio);
    case 97:
    case 104:
        return formatOfCode(kAac);
    case 102:
        return formatOfCode(0x7262);
    case 103:
        return formatOfCode(0x7261);
    default:
        return nullptr;
    }
}

// The position of a rate is its MPEG-4 sampling frequency index, and both aacRateIndex and
// AiGetAacAudioFreq rely on that, so the order must not change. The last entry is index 12.
constexpr std::array<uint32_t, 13> kAacSampleRates = {96000, 88200, 64000, 48000, 44100, 32000, 24000,
                                                      22050, 16000, 12000, 11025, 8000,  7350};
constexpr uint8_t kAacDefaultRateIndex = 8; // 16 kHz

uint8_t aacRateIndex(uint32_t sampleRate)
{
    const auto it = std::find(kAacSampleRates.begin(), kAacSampleRates.end(), sampleRate);
    return it == kAacSampleRates.end() ? kAacDefaultRateIndex : static_cast<uint8_t>(it - kAacSampleRates.begin());
}

constexpr uint32_t kAdtsHeaderLen = 7;
constexpr uint32_t kAuHeaderLen = 4; // AU-headers-length and one AU header

// An ADTS header for one raw AAC-LC block of auLen bytes.
std::array<uint8_t, kAdtsHeaderLen> adtsHeader(uint32_t sampleRate, uint32_t channels, uint32_t auLen)
{
    // For 100 bytes of mono at 16 kHz frameLen is 107, since ADTS counts its own header. Byte 2 is
    // 1 << 6 | 8 << 2 = 0x60; the 13 length bits are split 2, 8 and 3 over bytes 3 to 5, giving
    // 0x40, 0x0D and 0x7F. 0xF1 says that no CRC follows, so 7 bytes suffice.
    constexpr uint32_t kProfileLc = 1; // object type 2 - 1
    constexpr uint32_t kFullness = 0x7FF;
    const uint32_t frameLen = auLen + kAdtsHeaderLen;
    return {0xFF,
            0xF1,
            static_cast<uint8_t>(kProfileLc << 6 | aacRateIndex(sampleRate) << 2 | (channels >> 2 & 1)),
            static_cast<uint8_t>((channels & 3) << 6 | (frameLen >> 11 & 3)),
            static_cast<uint8_t>(frameLen >> 3),
            static_cast<uint8_t>((frameLen & 7) << 5 | kFullness >> 6),
            static_cast<uint8_t>((kFullness & 0x3F) << 2)};
}

// Opens the audio group of the stock for this packet. false when its format is not taken.
bool startAudioGroup(AI_DECODE_CHAN_CTRL& ch, RTP_UNPACK_FRAME_INFO& f, DEC_GROUP_HEAD& a)
{
    const uint32_t chan = chanNumber(ch);
    AI_DECODE_STREAM_PARAM& sp = ch.streamParam;
    // The setting is cleared in the channel itself, not just for this packet: later groups also go
    // by payload type.
    if ((sp.audioFormat == kG7221 || sp.audioFormat == kG7221Alias) && f.dataLen != kG7221PacketLen)
        sp.audioFormat = 0;
    const AudioFormat* format = nullptr;
    if (sp.audioFormat != 0) {
        format = formatOfSetting(sp.audioFormat);
        if (format == nullptr) {
            AI_LOG(VEZLOG_LEVEL_ERROR, kRtpLogSource, "chan(%d)rtpDemux: ERR audio type, type=%x, len=%d", chan,
                   sp.audioFormat, f.dataLen);
            a.video_type = 0;
            return false;
        }
    } else {
        format = formatOfPayloadType(f.payloadType);
        if (format == nullptr) {
            AI_LOG(VEZLOG_LEVEL_ERROR, kRtpLogSource, "chan(%d)rtpDemux: NOT support audio frame, type=%x, len=%d",
                   chan, f.payloadType, f.dataLen);
            a.video_type = 0;
            return false;
        }
    }

    // Saved before the head is cleared, because audioDurationMs takes the interval of the group
    // before.
    const uint32_t previousInterval = a.frame_interval;
    // This also resets the nalu_len entries, which addAudioPacket only adds to. The counters then
    // start at DEC_GROUP_COUNT_BIAS, meaning no frame closed yet.
    a = DEC_GROUP_HEAD{};
    a.valid = 1;
    a.pic_mode = DEC_PIC_MODE_AUDIO;
    a.frame_num = DEC_GROUP_COUNT_BIAS + f.frameNo;
    a.frame_count = DEC_GROUP_COUNT_BIAS;
    a.nalu_number = DEC_GROUP_COUNT_BIAS;
    a.group_state = DEC_GROUP_STATE_OPEN;
    a.video_type = format->code;
    a.info.audio.sample_rate = sp.audioSampleRate != 0 ? sp.audioSampleRate : format->sampleRate;
    a.info.audio.bit_rate = sp.audioBitRate != 0 ? sp.audioBitRate : format->bitRate;
    a.info.audio.clock_rate = sp.audioClockRate != 0 ? sp.audioClockRate : format->clockRate;

    // The flag works once: that group takes its time from the DSP timer, later ones add the
    // measured length to audioMs. A step of 160 ticks at 8000 Hz is 20 ms, so the next group is
    // stamped 20 ms after the last.
    if (f.audioReset != 0) {
        f.audioReset = 0;
        a.time_stamp = DspTimerGetMs();
        a.frame_interval = kFirstDurationMs;
    } else {
        const uint32_t duration =
            std::clamp(audioDurationMs(f.timeStamp, f.audioLastTs, a.info.audio.clock_rate, previousInterval),
                       kMinDurationMs, kMaxDurationMs);
        a.frame_interval = duration;
        a.time_stamp = f.audioMs + duration;
    }
    f.audioMs = a.time_stamp;
    f.audioLastTs = f.timeStamp;

    if (f.stream_info != nullptr) {
        const PSDEMUX_DESC_DATE& d = f.stream_info->date;
        a.abs_time = packDate(d.year, d.month, d.day, d.hour, d.minute, d.second);
        a.time_ms = d.millisecond;
    } else {
        AI_LOG(VEZLOG_LEVEL_ERROR, kRtpLogSource, "chan %d param->stream_info NULL", chan);
    }
    return true;
}

// The bytes one packet adds to the stock: the AAC packet's access unit behind an ADTS
// header, MPEG audio without its RFC 2250 header, anything else as it came.
struct AudioPiece {
    // Only the first adtsLen bytes count. body is a view into the packet's own data, so a piece
    // must be copied out before that data goes.
    std::array<uint8_t, kAdtsHeaderLen> adts{};
    uint32_t adtsLen = 0;
    Bytes body;
    uint32_t size() const { return adtsLen + static_cast<uint32_t>(body.size()); }
};

bool aacPiece(uint32_t chan, Bytes p, const DEC_GROUP_HEAD& a, uint32_t stereoFlag, AudioPiece& out)
{
    if (p.size() < kAuHeaderLen) {
        AI_LOG(VEZLOG_LEVEL_ERROR, kRtpLogSource, "AAC audio dwAACLen err 0x%x 0x%x", 0u,
               static_cast<uint32_t>(p.size()));
        return false;
    }
    if (p[0] != 0 && p[1] != 0x10) {
        AI_LOG(VEZLOG_LEVEL_ERROR, kRtpLogSource, "AAC audio header err 0x%x 0x%x chan %d ", p[0], p[1], chan);
        return false;
    }
    // The size is the upper 13 bits of the AU header: 0x03 0x20 gives 96 | 4 = 100. The 3 low bits
    // are no part of it.
    const uint32_t auSize = static_cast<uint32_t>(p[2]) << 5 | p[3] >> 3;
    const Bytes au = p.subspan(kAuHeaderLen);
    if (auSize != au.size()) {
        // The size must describe this packet exactly: anything else would put a broken frame
        // into the stock.
        AI_LOG(VEZLOG_LEVEL_ERROR, kRtpLogSource, "AAC audio dwAACLen err 0x%x 0x%x", auSize,
               static_cast<uint32_t>(au.size()));
        return false;
    }
    out.body = au;
    // A unit that already begins with 0xFF 0xF1 keeps its own header; a second one in front would
    // spoil the frame.
    if (au.size() < 2 || au[0] != 0xFF || au[1] != 0xF1) {
        out.adts = adtsHeader(a.info.audio.sample_rate, stereoFlag == 1 ? 2 : 1, static_cast<uint32_t>(au.size()));
        out.adtsLen = kAdtsHeaderLen;
    }
    return true;
}

void addAudioPacket(AI_DECODE_CHAN_CTRL& ch, RTP_UNPACK_FRAME_INFO& f, DEC_GROUP_HEAD& a, uint32_t stereoFlag)
{
    const uint32_t chan = chanNumber(ch);
    if (a.video_type == 0)
        return;
    const Bytes p(f.data, f.data != nullptr ? f.dataLen : 0);
    AudioPiece piece;
    if (a.video_type == kAac) {
        if (!aacPiece(chan, p, a, stereoFlag, piece))
            return;
    } else if (a.video_type == kMpegAudio && p.size() > 4 && p[0] != 0xFF) {
        // A first byte of 0xFF is taken as the sync of an MPEG frame, so only packets without it
        // lose 4 bytes.
        piece.body = p.subspan(4);
    } else {
        piece.body = p;
    }
    // The sum counts the ADTS header and the space of the group head too. A packet without room is
    // dropped whole; what is held stays.
    if (piece.size() + DEC_GROUP_HEAD_SIZE + ch.audioStockLen >= kAudioStockSize) {
        AI_LOG(VEZLOG_LEVEL_ERROR, kRtpLogSource, "chan %d RtpUnpack: audio buf overflow, len=%d, %d", chan,
               ch.audioStockLen, f.dataLen);
        return;
    }
    // The number less the bias indexes nalu_len, so it must be in range before anything is copied.
    // Packets that come after DEC_GROUP_MAX_NALU closed frames are dropped.
    if (a.nalu_number < DEC_GROUP_COUNT_BIAS || a.nalu_number >= DEC_GROUP_COUNT_BIAS + DEC_GROUP_MAX_NALU)
        return;

    uint8_t* at = audioStockData(ch) + ch.audioStockLen;
    std::memcpy(at, piece.adts.data(), piece.adtsLen);
    if (!piece.body.empty())
        std::memcpy(at + piece.adtsLen, piece.body.data(), piece.body.size());
    a.nalu_len[a.nalu_number - DEC_GROUP_COUNT_BIAS] += piece.size();
    ch.audioStockLen += piece.size();
    // aacPiece accepted the packet only as one complete unit, so each one closes a frame without
    // waiting for a marker; other formats may spread a frame over several packets.
    if (a.video_type == kAac) {
        a.info.audio.adts_flag = stereoFlag == 1 ? 1 : 0;
        (void)closeAudioEntry(a);
    } else if (f.marker != 0) {
        (void)closeAudioEntry(a);
    }
}

// The held audio group with every byte counted, written at the decode buffer's write index.
void flushAudio(AI_DECODE_CHAN_CTRL& ch, DEC_GROUP_HEAD& a)
{
    if (ch.audioStockLen == 0)
        return;
    // Packets that came without a marker leave an entry open. One already closed must not be
    // closed again, or an empty frame would be counted.
    if (currentAudioEntry(a) != 0)
        (void)closeAudioEntry(a);
    (void)writeHeldAudio(ch);
}

} // namespace

void handleAudio(AI_DECODE_CHAN_CTRL& ch, RTP_UNPACK_FRAME_INFO& f, const DEC_GROUP_HEAD& video)
{
    const uint32_t chan = chanNumber(ch);
    DEC_GROUP_HEAD* stock = audioStockHead(ch);
    if (stock == nullptr) {
        AI_LOG(VEZLOG_LEVEL_ERROR, kRtpLogSource, "Invalid param, chan %d, param %p, pGroup %p", chan,
               static_cast<void*>(&f), static_cast<const void*>(&video));
        return;
    }
    DEC_GROUP_HEAD& a = *stock;
    uint32_t stereoFlag = 0;
    if (f.stream_info != nullptr) {
        stereoFlag = f.stream_info->audio.flag;
        AI_LOG(VEZLOG_LEVEL_ERROR, kRtpLogSource, "audio_num:%d for AAC audio inc ADTS header", stereoFlag);
    }
    const bool videoOpen = groupOpen(video);
    const bool held = ch.audioStockLen != 0;
    bool start = false;
    // With the same time stamp, or nothing held, the packet joins the held group or opens a new
    // one. A new time stamp ends the open frame; then the group goes out and another starts, or,
    // with a video group open, the held one grows. If its last frame is already closed, the packet
    // is simply added.
    if (f.timeStamp == f.audioLastTs || !held) {
        start = !held;
    } else if (currentAudioEntry(a) != 0) {
        (void)closeAudioEntry(a);
        if (!videoOpen) {
            flushAudio(ch, a);
            start = true;
        } else {
            const uint32_t duration =
                std::clamp(audioDurationMs(f.timeStamp, f.audioLastTs, a.info.audio.clock_rate, a.frame_interval),
                           kMinDurationMs, kMaxDurationMs);
            // The group keeps the time stamp of its first frame; only audioLastTs and audioMs move
            // on, so the next step is measured from here.
            a.frame_interval = duration;
            f.audioLastTs = f.timeStamp;
            f.audioMs = a.time_stamp + duration;
        }
    }
    if (start && !startAudioGroup(ch, f, a))
        return;
    addAudioPacket(ch, f, a, stereoFlag);
    // This runs even when the packet itself was dropped, so a marker still sends out what was
    // held.
    if (!videoOpen && f.marker != 0)
        flushAudio(ch, a);
}

} // namespace decode::rtp

extern "C" uint32_t AiGetAacAudioFreq(uint8_t byte0, uint8_t byte1)
{
    // The first 5 bits of an AudioSpecificConfig are the object type, the next 4 the index. 0x12
    // 0x10 gives 2 << 1 | 0 = 4, which is 44100 Hz. Indexes 13 to 15 have no table entry and give
    // 0.
    const uint32_t index = static_cast<uint32_t>(byte0 & 7) << 1 | byte1 >> 7;
    return index < decode::rtp::kAacSampleRates.size() ? decode::rtp::kAacSampleRates[index] : 0;
}
