// Readers of the private stream descriptors and the descriptor-area walk.
#include <cstring>
#include <span>

#include "ps_descriptors.h"

#include "byte_cursor.h"

namespace {

// Decodes private descriptors from a program stream into a stream info record. The area walk steps
// from one descriptor to the next by its stated length, picks a reader by tag and lets it fill its
// part of the record; unknown tags are stepped over. Readers return the descriptor's total size,
// which is what moves the walk on, or -1 for a null pointer. They share the record, and order
// matters: the video reader consults the version that the basic reader stored.
constexpr uint32_t kYearBase = 2000;
constexpr uint32_t kVersionLimit = 0x1000;

// The length byte leaves out the tag and itself, so the result runs from 2 to 257. Two bytes must
// be readable.
int32_t totalSize(const uint8_t* desc)
{
    return desc[1] + 2;
}

// Size of the fields a reader looks at, or 0 when the tag has no reader in this walk.
uint32_t readableSize(uint8_t tag, bool streamDescriptors)
{
    switch (tag) {
    case VEZDSC_TAG_BASIC:
        return VEZDSC_BASIC_SIZE;
    case VEZDSC_TAG_DEVICE:
        return VEZDSC_DEVICE_SIZE;
    case VEZDSC_TAG_VIDEO:
        return VEZDSC_VIDEO_SIZE;
    case VEZDSC_TAG_AUDIO:
        return VEZDSC_AUDIO_SIZE;
    case VEZDSC_TAG_VIDEO_CLIP:
        return VEZDSC_VIDEO_CLIP_SIZE;
    case VEZDSC_TAG_STREAM:
        // This reader changes stream types and the frame number, so it runs only at the caller's
        // request; otherwise the walk steps over the descriptor.
        return streamDescriptors ? VEZDSC_STREAM_SIZE : 0;
    default:
        return 0;
    }
}

int32_t readDescriptor(const uint8_t* desc, PSDEMUX_STREAM_INFO* info)
{
    switch (desc[0]) {
    case VEZDSC_TAG_BASIC:
        return VEZDSC_parse_vez_basic_descriptor_dsp(desc, info);
    case VEZDSC_TAG_DEVICE:
        return VEZDSC_parse_vez_device_descriptor_dsp(desc, info);
    case VEZDSC_TAG_VIDEO:
        return VEZDSC_parse_vez_video_descriptor_dsp(desc, &info->video);
    case VEZDSC_TAG_AUDIO:
        return VEZDSC_parse_vez_audio_descriptor_dsp(desc, &info->audio);
    case VEZDSC_TAG_VIDEO_CLIP:
        return VEZDSC_parse_vez_video_clip_descriptor_dsp(desc, &info->video);
    case VEZDSC_TAG_STREAM:
        return VEZDSC_parse_vez_stream_descriptor_dsp(desc, info);
    default:
        return totalSize(desc);
    }
}

} // namespace

extern "C" {

int32_t VEZDSC_parse_vez_basic_descriptor_dsp(const uint8_t* desc, PSDEMUX_STREAM_INFO* info)
{
    if (desc == nullptr || info == nullptr)
        return -1;
    // The caller must supply this many readable bytes whatever the length byte says; the walk
    // checks that before it calls a reader.
    const media::ByteCursor fields(desc, VEZDSC_BASIC_SIZE);
    const uint32_t mark = fields.at(2).be16();
    const uint32_t version = fields.at(4).be16();
    // Rejection takes both a foreign mark and a version of 0x1000 or more. The date and the other
    // fields then keep their earlier values, and the size is still returned so that the walk goes
    // on.
    if (mark != VEZDSC_COMPANY_MARK && version >= kVersionLimit) {
        info->basicAccepted = 0;
        return totalSize(desc);
    }
    info->basicAccepted = 1;
    PSDEMUX_DESC_DATE& date = info->date;
    date.year = desc[6] + kYearBase;
    date.month = desc[7] >> 4;
    // The date is packed across byte borders, high bits first. Bytes 7 to 11 of 67 B6 D7 8F A0
    // give month 6, day 7 * 2 + 1 = 15, hour 13, minute 2 * 16 + 13 = 45, second 7 * 4 + 2 = 30
    // and millisecond 15 * 32 + 20 = 500. Values are stored without a range check.
    date.day = ((desc[7] & 0x0Fu) << 1) | (desc[8] >> 7);
    date.hour = (desc[8] >> 2) & 0x1Fu;
    date.minute = ((desc[8] & 0x03u) << 4) | (desc[9] >> 4);
    date.second = ((desc[9] & 0x0Fu) << 2) | (desc[10] >> 6);
    date.millisecond = ((desc[10] & 0x1Fu) << 5) | (desc[11] >> 3);
    info->basicField = desc[11] & 0x07u;
    // Kept with the video data because the video reader chooses the meaning of its flag A by it.
    info->video.basicVersion = version;
    info->basicByte12 = desc[12];
    return totalSize(desc);
}

int32_t VEZDSC_parse_vez_device_descriptor_dsp(const uint8_t* desc, PSDEMUX_STREAM_INFO* info)
{
    if (desc == nullptr || info == nullptr)
        return -1;
    const media::ByteCursor fields(desc, VEZDSC_DEVICE_SIZE);
    // Under another mark an earlier identifier and its present flag stay as they were.
    if (fields.at(2).be16() == VEZDSC_COMPANY_MARK) {
        std::memcpy(info->deviceId, desc + 4, VEZDSC_DEVICE_ID_LEN);
        info->devicePresent = 1;
    }
    return totalSize(desc);
}

int32_t VEZDSC_parse_vez_video_descriptor_dsp(const uint8_t* desc, PSDEMUX_VIDEO_DESC_INFO* video)
{
    if (desc == nullptr || video == nullptr)
        return -1;
    const media::ByteCursor fields(desc, VEZDSC_VIDEO_SIZE);
    video->descValue = fields.at(2).be16();
    video->year = (desc[4] >> 1) + kYearBase;
    // The month's top bit sits in the byte before: 31 40 gives year 2000 + 24 and month 8 + 2 =
    // 10.
    video->month = ((desc[4] & 1u) << 3) + (desc[5] >> 5);
    video->width = fields.at(6).be16();
    video->height = fields.at(8).be16();
    const uint8_t flags = desc[10];
    video->interlace = flags >> 7;
    video->groupCode = (flags >> 5) & 0x03u;
    // Older writers (version 1 and below) have no flag A and mean 1.
    video->flagA = video->basicVersion > 1 ? (flags >> 4) & 1u : 1u;
    video->smartStream = (flags >> 3) & 1u;
    video->refFrames = flags & 0x07u;
    video->codeHigh = desc[11] >> 5;
    video->flagC = (desc[11] >> 4) & 1u;
    // A 23-bit value whose lowest bit lies above flag D: bytes 00 1C 20 give 28 * 128 + 16 = 3600.
    video->frameInterval = (uint32_t{desc[13]} << 15) | (uint32_t{desc[14]} << 7) | (desc[15] >> 1);
    video->flagD = desc[15] & 1u;
    return totalSize(desc);
}

int32_t VEZDSC_parse_vez_audio_descriptor_dsp(const uint8_t* desc, PSDEMUX_AUDIO_DESC_INFO* audio)
{
    if (desc == nullptr || audio == nullptr)
        return -1;
    const media::ByteCursor fields(desc, VEZDSC_AUDIO_SIZE);
    audio->descValue = fields.at(2).be16();
    audio->flag = desc[4] & 1u;
    // The upper 22 of 24 bits hold the rate: 00 7D 00 is 32000, and shifted right by 2 it gives
    // 8000.
    audio->sampleRate = (fields.at(5).be24() >> 2);
    audio->bitRate = (fields.at(8).be24() >> 2);
    return totalSize(desc);
}

int32_t VEZDSC_parse_vez_video_clip_descriptor_dsp(const uint8_t* desc, PSDEMUX_VIDEO_DESC_INFO* video)
{
    if (desc == nullptr || video == nullptr)
        return -1;
    const media::ByteCursor fields(desc, VEZDSC_VIDEO_CLIP_SIZE);
    video->clipPresent = 1;
    video->clipHorizontal = fields.at(2).be16();
    // 14 bits from two bytes, without the top bit of the first and the lowest of the second: 02 40
    // gives 256 + 32 = 288.
    video->clipSecond = ((desc[4] & 0x7Fu) << 7) | (desc[5] >> 1);
    video->clipWidth = fields.at(6).be16();
    video->clipHeight = fields.at(8).be16();
    return totalSize(desc);
}

int32_t VEZDSC_parse_vez_stream_descriptor_dsp(const uint8_t* desc, PSDEMUX_STREAM_INFO* info)
{
    if (desc == nullptr || info == nullptr)
        return -1;
    const media::ByteCursor fields(desc, VEZDSC_STREAM_SIZE);
    // A zero type leaves the known video type alone but still clears the frame number; a zero
    // audio type changes nothing.
    if (desc[2] != 0) {
        info->video.streamType = desc[2];
        info->video.frameNumber = fields.at(4).be32();
    } else {
        info->video.frameNumber = 0;
    }
    if (desc[3] != 0)
        info->audio.streamType = desc[3];
    return totalSize(desc);
}

int32_t VEZDSC_parse_descriptor_area_dsp(const uint8_t* area, uint32_t length, uint32_t streamDescriptors,
                                         PSDEMUX_STREAM_INFO* info)
{
    // Tested before the pointers, so an empty area may come with null ones.
    if (length == 0)
        return 0;
    if (area == nullptr || info == nullptr)
        return -1;
    const std::span<const uint8_t> bytes(area, length);
    uint32_t offset = 0;
    while (offset < length) {
        const uint32_t left = length - offset;
        // A descriptor whose header or stated body runs past the area ends the walk; the
        // offset returned then lies past the area.
        if (left < 2)
            return static_cast<int32_t>(offset + 2);
        const uint8_t* desc = bytes.subspan(offset).data();
        const uint32_t total = static_cast<uint32_t>(totalSize(desc));
        // With 4 bytes left at offset 6 and a stated length of 5, the result is 13 for a 10-byte
        // area. A caller detects the overrun by comparing the result with the length.
        if (total > left)
            return static_cast<int32_t>(offset + total);
        const uint32_t fixed = readableSize(desc[0], streamDescriptors != 0);
        // The fixed fields must fit in what is left of the area, or the reader would read past it;
        // otherwise the descriptor is skipped by its stated size.
        if (fixed != 0 && fixed <= left) {
            const int32_t used = readDescriptor(desc, info);
            if (used < 0)
                return -1;
            offset += static_cast<uint32_t>(used);
        } else {
            // The size is at least 2, so the loop ends even on descriptors with an empty body.
            offset += total;
        }
    }
    return static_cast<int32_t>(offset);
}

} // extern "C"
