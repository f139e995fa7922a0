// Writers of the private stream descriptors.
#include <cstring>

#include "ps_descriptors.h"

#include "demux_ids.h"

namespace {

// The mark is stored high byte first. The split is needed only for the device descriptor, which
// writes the built-in mark; the basic descriptor takes its mark as a parameter, so a caller can
// write a different one.
constexpr uint8_t kCompanyMarkHigh = VEZDSC_COMPANY_MARK >> 8;
constexpr uint8_t kCompanyMarkLow = VEZDSC_COMPANY_MARK & 0xFF;
// 2000 + 48 is a multiple of 256 (and of 128): (year + 48) cut to 8 or 7 bits is year - 2000.
constexpr uint32_t kYearBias = 48;
constexpr uint32_t kDefaultFrameRate = 25;

// Values are cut to 16 bits without a check, so a width of 65536 would be stored as 0. putBe32
// relies on this cut for its low half.
void putBe16(uint8_t* out, uint32_t value)
{
    out[0] = static_cast<uint8_t>(value >> 8);
    out[1] = static_cast<uint8_t>(value);
}

void putBe32(uint8_t* out, uint32_t value)
{
    putBe16(out, value >> 16);
    putBe16(out + 2, value);
}

// 22-bit value over three bytes, the two spare bits set.
void putRate22(uint8_t* out, uint32_t value)
{
    // The shifts leave 8, 8 and 6 bits. 64000 (0xFA00) becomes 0x03, 0xE8, 0x03: 64000 >> 14 is 3,
    // 64000 >> 6 is 1000, cut to 0xE8, and the low six bits are zero, which leaves just the spare
    // bits.
    out[0] = static_cast<uint8_t>(value >> 14);
    out[1] = static_cast<uint8_t>(value >> 6);
    out[2] = static_cast<uint8_t>(((value & 0x3Fu) << 2) | 0x03u);
}

void putHeader(uint8_t* out, uint8_t tag, int32_t total)
{
    out[0] = tag;
    // The length byte does not count the tag or itself, so a 16-byte descriptor states 14.
    out[1] = static_cast<uint8_t>(total - 2);
}

} // namespace

extern "C" {

int32_t VZDSC_fill_basic_descriptor_dsp(uint8_t* out, const PSDEMUX_DESC_DATE* date, uint32_t basicField,
                                        uint32_t companyMark, uint32_t byte12)
{
    // Zero means that nothing was written, so a caller that advances its pointer by the result
    // stays where it was. The room behind out is not checked: the caller must provide the full
    // descriptor size.
    if (out == nullptr || date == nullptr)
        return 0;
    putHeader(out, VEZDSC_TAG_BASIC, VEZDSC_BASIC_SIZE);
    putBe16(out + 2, companyMark);
    out[4] = 0x01;
    out[5] = 0x00;
    const uint32_t ms = date->millisecond;
    out[6] = static_cast<uint8_t>(date->year + kYearBias);
    // The fields run on across byte borders, high bits first. For 2024-02-29 23:59:58.999 with
    // basicField 5, bytes 6 to 11 are 24, 0x2E, 0xDF, 0xBE, 0xBF, 0x3D; the 0x2E is month 2 in the
    // high half and 29 >> 1 = 14 in the low half.
    out[7] = static_cast<uint8_t>(((date->month & 0x0Fu) << 4) | ((date->day >> 1) & 0x0Fu));
    out[8] =
        static_cast<uint8_t>(((date->day & 1u) << 7) | ((date->hour & 0x1Fu) << 2) | ((date->minute >> 4) & 0x03u));
    out[9] = static_cast<uint8_t>(((date->minute & 0x0Fu) << 4) | ((date->second >> 2) & 0x0Fu));
    out[10] = static_cast<uint8_t>(((date->second & 0x03u) << 6) | 0x20u | ((ms >> 5) & 0x1Fu));
    out[11] = static_cast<uint8_t>(((ms & 0x1Fu) << 3) | (basicField & 0x07u));
    out[12] = static_cast<uint8_t>(byte12);
    std::memset(out + 13, 0xFF, 3);
    return VEZDSC_BASIC_SIZE;
}

int32_t VZDSC_fill_device_descriptor_dsp(uint8_t* out, const uint8_t* deviceId)
{
    if (out == nullptr || deviceId == nullptr)
        return 0;
    putHeader(out, VEZDSC_TAG_DEVICE, VEZDSC_DEVICE_SIZE);
    out[2] = kCompanyMarkHigh;
    out[3] = kCompanyMarkLow;
    std::memcpy(out + 4, deviceId, VEZDSC_DEVICE_ID_LEN);
    return VEZDSC_DEVICE_SIZE;
}

int32_t VZDSC_fill_video_descriptor_dsp(uint8_t* out, const PSDEMUX_VIDEO_DESC_INFO* video)
{
    if (out == nullptr || video == nullptr)
        return 0;
    putHeader(out, VEZDSC_TAG_VIDEO, VEZDSC_VIDEO_SIZE);
    putBe16(out + 2, video->descValue);
    // The year has seven bits here, not eight, so 2000 to 2127 can be told apart and 2128 wraps to
    // 0. December 2024 gives (24 << 1) | 1 = 0x31; the other three month bits open the next byte.
    out[4] = static_cast<uint8_t>((((video->year + kYearBias) & 0x7Fu) << 1) | ((video->month >> 3) & 1u));
    out[5] = static_cast<uint8_t>(((video->month & 0x07u) << 5) | (video->day & 0x1Fu));
    putBe16(out + 6, video->width);
    putBe16(out + 8, video->height);
    out[10] = static_cast<uint8_t>(((video->interlace & 1u) << 7) | ((video->groupCode & 0x03u) << 5) |
                                   ((video->flagA & 1u) << 4) | ((video->smartStream & 1u) << 3) |
                                   (video->refFrames & 0x07u));
    out[11] = static_cast<uint8_t>(((video->codeHigh & 0x07u) << 5) | ((video->flagC & 1u) << 4) |
                                   ((video->codeMid & 0x03u) << 2) | (video->codeLow & 0x03u));
    out[12] = 0xFF;
    const uint32_t interval = video->frameInterval;
    // The interval keeps 23 bits, split 8, 8 and 7, and flagD takes the last bit. 3600 with flagD
    // 0 gives 0x00, 0x1C, 0x20.
    out[13] = static_cast<uint8_t>(interval >> 15);
    out[14] = static_cast<uint8_t>(interval >> 7);
    out[15] = static_cast<uint8_t>(((interval & 0x7Fu) << 1) | (video->flagD & 1u));
    return VEZDSC_VIDEO_SIZE;
}

int32_t VZDSC_fill_audio_descriptor_dsp(uint8_t* out, const PSDEMUX_AUDIO_DESC_INFO* audio)
{
    if (out == nullptr || audio == nullptr)
        return 0;
    putHeader(out, VEZDSC_TAG_AUDIO, VEZDSC_AUDIO_SIZE);
    putBe16(out + 2, audio->descValue);
    out[4] = static_cast<uint8_t>(0xFEu | (audio->flag & 1u));
    putRate22(out + 5, audio->sampleRate);
    putRate22(out + 8, audio->bitRate);
    out[11] = 0xFF;
    return VEZDSC_AUDIO_SIZE;
}

int32_t VZDSC_fill_video_clip_descriptor_dsp(uint8_t* out, const PSDEMUX_VIDEO_DESC_INFO* video)
{
    if (out == nullptr || video == nullptr)
        return 0;
    putHeader(out, VEZDSC_TAG_VIDEO_CLIP, VEZDSC_VIDEO_CLIP_SIZE);
    putBe16(out + 2, video->clipHorizontal);
    // The writer's 15-bit layout; the reader takes a 14-bit value from the same bytes.
    out[4] = static_cast<uint8_t>(0x80u | ((video->clipSecond >> 8) & 0x7Fu));
    out[5] = static_cast<uint8_t>(video->clipSecond);
    putBe16(out + 6, video->clipWidth);
    putBe16(out + 8, video->clipHeight);
    out[10] = 0xFF;
    out[11] = 0xFF;
    return VEZDSC_VIDEO_CLIP_SIZE;
}

int32_t VZDSC_fill_stream_descriptor_dsp(uint8_t* out, uint32_t videoStreamType, uint32_t audioStreamType,
                                         uint32_t value)
{
    if (out == nullptr)
        return 0;
    putHeader(out, VEZDSC_TAG_STREAM, VEZDSC_STREAM_SIZE);
    out[2] = static_cast<uint8_t>(videoStreamType);
    out[3] = static_cast<uint8_t>(audioStreamType);
    // The test uses the same low byte that was stored above, so a type of 0x100 counts as 0 and
    // its value is written as zero.
    putBe32(out + 4, (videoStreamType & 0xFFu) != 0 ? value : 0);
    std::memset(out + 8, 0xFF, 4);
    return VEZDSC_STREAM_SIZE;
}

int32_t VZDSC_fill_timing_hrd_descriptor_dsp(uint8_t* out, uint32_t frameRate, int32_t valueA, int32_t valueB)
{
    if (out == nullptr)
        return 0;
    putHeader(out, VEZDSC_TAG_TIMING_HRD, VEZDSC_TIMING_HRD_SIZE);
    out[2] = 0x7F;
    out[3] = 0xFF;
    // The fallback prevents a division by zero, and the 64-bit type keeps 2 * rate from wrapping
    // to zero for a rate of 0x80000000.
    const uint64_t rate = frameRate != 0 ? frameRate : kDefaultFrameRate;
    putBe32(out + 4, static_cast<uint32_t>(PS_CLOCK_HZ / (2 * rate)));
    out[8] = 0x1F;
    out[9] = 0xFE;
    // Both values are stored in units of eight with the remainder dropped: 800 becomes 100, and -8
    // becomes -1, stored as 0xFF. From 2048 on the byte wraps.
    out[10] = static_cast<uint8_t>(valueA >> 3);
    out[11] = static_cast<uint8_t>(valueB >> 3);
    return VEZDSC_TIMING_HRD_SIZE;
}

int32_t VZDSC_fill_encrypt_descriptor_dsp(uint8_t* out, uint8_t a, uint8_t b, uint8_t c, uint8_t d)
{
    if (out == nullptr)
        return 0;
    static constexpr uint8_t kHead[8] = {0x40, 0x00, 0x00, 0x02, 0x80, 0x06, 0x00, 0x01};
    std::memcpy(out, kHead, sizeof(kHead));
    out[8] = c;
    // The cast drops the high four bits of a, but d is not masked and must stay below 16 to keep
    // out of the upper half. 3 and 6 give 0x36.
    out[9] = static_cast<uint8_t>((a << 4) | d);
    out[10] = b;
    out[11] = 0x01;
    return VEZDSC_ENCRYPT_SIZE;
}

} // extern "C"
