/* Private stream descriptors of the recorder's own streams (library streamdemux).
 *
 * Every descriptor is tag (1 byte), length (1 byte, counting the bytes after it), body;
 * multi-byte fields are big-endian. The readers fill a PSDEMUX_STREAM_INFO; the writers
 * lay out one descriptor each. All functions are plain byte transforms without state. */
#ifndef PS_DESCRIPTORS_H
#define PS_DESCRIPTORS_H

#include <stddef.h>
#include <stdint.h>

#include "dsp_vca_types.h"

#ifdef __cplusplus
extern "C" {
#endif

#define VEZDSC_TAG_BASIC 0x40
#define VEZDSC_TAG_DEVICE 0x41
#define VEZDSC_TAG_VIDEO 0x42
#define VEZDSC_TAG_AUDIO 0x43
#define VEZDSC_TAG_VIDEO_CLIP 0x44
#define VEZDSC_TAG_STREAM 0x45
#define VEZDSC_TAG_TIMING_HRD 0x2a

/* Total bytes (length + 2) of each descriptor. */
#define VEZDSC_BASIC_SIZE 16
#define VEZDSC_DEVICE_SIZE 20
#define VEZDSC_VIDEO_SIZE 16
#define VEZDSC_AUDIO_SIZE 12
#define VEZDSC_VIDEO_CLIP_SIZE 12
#define VEZDSC_STREAM_SIZE 12
#define VEZDSC_TIMING_HRD_SIZE 12
#define VEZDSC_ENCRYPT_SIZE 12

#define VEZDSC_COMPANY_MARK 0x565A
#define VEZDSC_DEVICE_ID_LEN 16

/* The video sub-record (stream information offsets 0x20..0x83). The video, video clip
 * readers and writers take a pointer to it; the video reader looks at basicVersion. */
typedef struct {
    uint32_t streamType;     /* 0x20 video stream type */
    uint32_t frameNumber;    /* 0x24 */
    uint32_t descValue;      /* 0x28 video bytes 2-3 */
    uint32_t year;           /* 0x2c */
    uint32_t month;          /* 0x30 */
    uint32_t day;            /* 0x34 writer input; the reader leaves it */
    uint32_t width;          /* 0x38 */
    uint32_t height;         /* 0x3c */
    uint32_t interlace;      /* 0x40 */
    uint32_t groupCode;      /* 0x44 byte 10 bits 6-5 */
    uint32_t flagA;          /* 0x48 */
    uint32_t smartStream;    /* 0x4c flag B */
    uint32_t refFrames;      /* 0x50 byte 10 bits 2-0 */
    uint32_t flagD;          /* 0x54 */
    uint32_t frameInterval;  /* 0x58 in 90 kHz ticks */
    uint32_t codeHigh;       /* 0x5c byte 11 bits 7-5 */
    uint32_t flagC;          /* 0x60 byte 11 bit 4 */
    uint32_t codeMid;        /* 0x64 byte 11 bits 3-2 (writer input) */
    uint32_t codeLow;        /* 0x68 byte 11 bits 1-0 (writer input) */
    uint32_t clipPresent;    /* 0x6c */
    uint32_t clipHorizontal; /* 0x70 */
    uint32_t clipSecond;     /* 0x74 */
    uint32_t clipWidth;      /* 0x78 */
    uint32_t clipHeight;     /* 0x7c */
    uint32_t basicVersion;   /* 0x80 version of the basic descriptor */
} PSDEMUX_VIDEO_DESC_INFO;

/* The audio sub-record (stream information offsets 0x84..0x97). */
typedef struct {
    uint32_t streamType; /* 0x84 audio stream type */
    uint32_t descValue;  /* 0x88 audio bytes 2-3 */
    uint32_t flag;       /* 0x8c */
    uint32_t sampleRate; /* 0x90 */
    uint32_t bitRate;    /* 0x94 */
} PSDEMUX_AUDIO_DESC_INFO;

/* The seven date words (stream information offsets 0x98..0xb3); year in full. */
typedef struct {
    uint32_t year;
    uint32_t month;
    uint32_t day;
    uint32_t hour;
    uint32_t minute;
    uint32_t second;
    uint32_t millisecond;
} PSDEMUX_DESC_DATE;

typedef struct {
    uint32_t basicAccepted;                 /* 0x00 basic descriptor accepted (1) or refused (0) */
    uint32_t privateStreamType;             /* 0x04 */
    uint32_t basicField;                    /* 0x08 basic byte 11 bits 2-0 */
    uint32_t devicePresent;                 /* 0x0c */
    uint8_t deviceId[VEZDSC_DEVICE_ID_LEN]; /* 0x10 */
    PSDEMUX_VIDEO_DESC_INFO video;          /* 0x20 */
    PSDEMUX_AUDIO_DESC_INFO audio;          /* 0x84 */
    PSDEMUX_DESC_DATE date;                 /* 0x98 */
    uint32_t basicByte12;                   /* 0xb4 */
    uint32_t psFlag;                        /* 0xb8 kept by the program-stream demultiplexer */
} PSDEMUX_STREAM_INFO;

VEZ_STATIC_ASSERT(sizeof(PSDEMUX_VIDEO_DESC_INFO) == 0x64, "video sub-record is 100 bytes");
VEZ_STATIC_ASSERT(sizeof(PSDEMUX_AUDIO_DESC_INFO) == 20, "audio sub-record is 20 bytes");
VEZ_STATIC_ASSERT(sizeof(PSDEMUX_STREAM_INFO) == 188, "PSDEMUX_STREAM_INFO is 188 bytes");
VEZ_STATIC_ASSERT(offsetof(PSDEMUX_STREAM_INFO, deviceId) == 0x10, "device identity at 0x10");
VEZ_STATIC_ASSERT(offsetof(PSDEMUX_STREAM_INFO, video) == 0x20, "video sub-record at 0x20");
VEZ_STATIC_ASSERT(offsetof(PSDEMUX_STREAM_INFO, video.width) == 0x38, "picture width at 0x38");
VEZ_STATIC_ASSERT(offsetof(PSDEMUX_STREAM_INFO, video.frameInterval) == 0x58, "interval at 0x58");
VEZ_STATIC_ASSERT(offsetof(PSDEMUX_STREAM_INFO, video.clipPresent) == 0x6c, "clip at 0x6c");
VEZ_STATIC_ASSERT(offsetof(PSDEMUX_STREAM_INFO, video.basicVersion) == 0x80, "version at 0x80");
VEZ_STATIC_ASSERT(offsetof(PSDEMUX_STREAM_INFO, audio) == 0x84, "audio sub-record at 0x84");
VEZ_STATIC_ASSERT(offsetof(PSDEMUX_STREAM_INFO, date) == 0x98, "date at 0x98");
VEZ_STATIC_ASSERT(offsetof(PSDEMUX_STREAM_INFO, basicByte12) == 0xb4, "basic byte 12 at 0xb4");
VEZ_STATIC_ASSERT(offsetof(PSDEMUX_STREAM_INFO, psFlag) == 0xb8, "demultiplexer flag at 0xb8");

/* ---- Readers: desc points at the tag; each returns length + 2. The caller makes sure the
 * whole descriptor (its fixed size and its stated length) lies in its buffer; the area
 * walk does so for every descriptor it hands on. ---- */
int32_t VEZDSC_parse_vez_basic_descriptor_dsp(const uint8_t* desc, PSDEMUX_STREAM_INFO* info);
int32_t VEZDSC_parse_vez_device_descriptor_dsp(const uint8_t* desc, PSDEMUX_STREAM_INFO* info);
int32_t VEZDSC_parse_vez_video_descriptor_dsp(const uint8_t* desc, PSDEMUX_VIDEO_DESC_INFO* video);
int32_t VEZDSC_parse_vez_audio_descriptor_dsp(const uint8_t* desc, PSDEMUX_AUDIO_DESC_INFO* audio);
int32_t VEZDSC_parse_vez_video_clip_descriptor_dsp(const uint8_t* desc, PSDEMUX_VIDEO_DESC_INFO* video);
int32_t VEZDSC_parse_vez_stream_descriptor_dsp(const uint8_t* desc, PSDEMUX_STREAM_INFO* info);

/* Walks a descriptor area. Returns the offset reached (above length when the last
 * descriptor runs past the area's end, which ends the walk), 0 for an empty area, -1 when
 * a reader fails. The stream descriptor (0x45) is read only when streamDescriptors is
 * non-zero. */
int32_t VEZDSC_parse_descriptor_area_dsp(const uint8_t* area, uint32_t length, uint32_t streamDescriptors,
                                         PSDEMUX_STREAM_INFO* info);

/* ---- Writers: each returns the number of bytes written. ---- */
int32_t VZDSC_fill_basic_descriptor_dsp(uint8_t* out, const PSDEMUX_DESC_DATE* date, uint32_t basicField,
                                        uint32_t companyMark, uint32_t byte12);
int32_t VZDSC_fill_device_descriptor_dsp(uint8_t* out, const uint8_t* deviceId);
int32_t VZDSC_fill_video_descriptor_dsp(uint8_t* out, const PSDEMUX_VIDEO_DESC_INFO* video);
int32_t VZDSC_fill_audio_descriptor_dsp(uint8_t* out, const PSDEMUX_AUDIO_DESC_INFO* audio);
int32_t VZDSC_fill_video_clip_descriptor_dsp(uint8_t* out, const PSDEMUX_VIDEO_DESC_INFO* video);
int32_t VZDSC_fill_stream_descriptor_dsp(uint8_t* out, uint32_t videoStreamType, uint32_t audioStreamType,
                                         uint32_t value);
int32_t VZDSC_fill_timing_hrd_descriptor_dsp(uint8_t* out, uint32_t frameRate, int32_t valueA, int32_t valueB);
int32_t VZDSC_fill_encrypt_descriptor_dsp(uint8_t* out, uint8_t a, uint8_t b, uint8_t c, uint8_t d);

#ifdef __cplusplus
}
#endif

#endif /* PS_DESCRIPTORS_H */
