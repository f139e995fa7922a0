/* The face capture plugin's result records, as a host receives them in its result callback
 * (aiVcaType 3, callBackType 1): the 5,660-byte AI_FD_OUT_INFO with its targets and, in a
 * snapshot result, the best face of one track with its full-frame and face-crop JPEGs.
 * Little-endian, 32-bit pointers; valid only during the callback (copy what is kept). */
#ifndef AI_FD_RECORDS_H
#define AI_FD_RECORDS_H

#include <stddef.h>
#include <stdint.h>

#include "ai_types.h"

#ifdef __cplusplus
extern "C" {
#endif

#define AI_FD_MAX_TARGETS 100u
#define AI_FD_OUT_INFO_SIZE 5660u
#define AI_FD_JPEG_TYPE_FRAME 1024u /* type word of the full-frame picture */
#define AI_FD_JPEG_TYPE_CROP 0u

/* Face-crop trailer: right after the crop JPEG at its length rounded up to a multiple of 4;
 * the three words below, then the face inside the crop (four floats, as cropRect). */
#define AI_FD_TRAILER_WORD0 173u
#define AI_FD_TRAILER_WORD1 31u
#define AI_FD_TRAILER_WORD2 1u
#define AI_FD_TRAILER_SIZE 28u

/* One face: state non-zero for a live target; rectangle normalised to the whole frame. */
typedef struct {
    uint32_t state;
    int32_t id;
    uint32_t reserved0[2];
    float x;
    float y;
    float w;
    float h;
    uint32_t confidence; /* confidence x 1000, truncated */
    uint32_t reserved1[4];
} AI_FD_TARGET;
VEZ_STATIC_ASSERT(sizeof(AI_FD_TARGET) == 52, "AI_FD_TARGET is 52 bytes");
VEZ_STATIC_ASSERT(offsetof(AI_FD_TARGET, x) == 16, "AI_FD_TARGET rectangle at 16");
VEZ_STATIC_ASSERT(offsetof(AI_FD_TARGET, confidence) == 32, "AI_FD_TARGET confidence at 32");

/* One picture: length is a multiple of 4 (the crop's includes its 28-byte trailer); zero
 * throughout when the picture was not made. */
typedef struct {
    uint32_t width;
    uint32_t height;
    uint32_t length;
    uint8_t* pData;
    uint32_t word4;
    uint32_t type; /* AI_FD_JPEG_TYPE_FRAME or AI_FD_JPEG_TYPE_CROP */
    uint32_t reserved[2];
} AI_FD_JPEG_INFO;
VEZ_DEVICE_ASSERT(sizeof(AI_FD_JPEG_INFO) == 32, "AI_FD_JPEG_INFO is 32 bytes");
VEZ_DEVICE_ASSERT(offsetof(AI_FD_JPEG_INFO, type) == 20, "AI_FD_JPEG_INFO type at 20");

typedef struct {
    float x;
    float y;
    float w;
    float h;
} AI_FD_RECT;
VEZ_STATIC_ASSERT(sizeof(AI_FD_RECT) == 16, "AI_FD_RECT is 16 bytes");

/* A result: bDetectInfo 1 carries the live targets of one frame (snapshot fields zero);
 * bDetectInfo 0 a snapshot (snapCount 1, objNum 0). retValue is 0 or the code of a failed
 * snapshot encoding. */
typedef struct {
    uint32_t retValue;
    uint32_t bDetectInfo;
    AI_INPUT_DATA_PACKET frameInfo;
    uint32_t objNum;
    uint32_t reserved0;
    AI_FD_TARGET target[AI_FD_MAX_TARGETS];
    uint8_t reserved1[16];
    uint32_t snapCount;
    uint32_t reserved2;
    AI_FD_TARGET snapFace;
    AI_FD_JPEG_INFO framePic;
    AI_FD_JPEG_INFO cropPic;
    AI_INPUT_DATA_PACKET snapTime; /* only dateTime set */
    AI_FD_RECT cropRect;           /* the face inside the crop, normalised to the crop */
    uint32_t reserved3[2];
    uint8_t reserved4[56];
} AI_FD_OUT_INFO;
VEZ_DEVICE_ASSERT(sizeof(AI_FD_OUT_INFO) == 5660, "AI_FD_OUT_INFO is 5,660 bytes");
VEZ_DEVICE_ASSERT(offsetof(AI_FD_OUT_INFO, frameInfo) == 8, "AI_FD_OUT_INFO frame info at 8");
VEZ_DEVICE_ASSERT(offsetof(AI_FD_OUT_INFO, objNum) == 120, "AI_FD_OUT_INFO target count at 120");
VEZ_DEVICE_ASSERT(offsetof(AI_FD_OUT_INFO, target) == 128, "AI_FD_OUT_INFO targets at 128");
VEZ_DEVICE_ASSERT(offsetof(AI_FD_OUT_INFO, snapCount) == 5344, "AI_FD_OUT_INFO snapshot count at 5,344");
VEZ_DEVICE_ASSERT(offsetof(AI_FD_OUT_INFO, snapFace) == 5352, "AI_FD_OUT_INFO snapshot face at 5,352");
VEZ_DEVICE_ASSERT(offsetof(AI_FD_OUT_INFO, framePic) == 5404, "AI_FD_OUT_INFO full-frame picture at 5,404");
VEZ_DEVICE_ASSERT(offsetof(AI_FD_OUT_INFO, cropPic) == 5436, "AI_FD_OUT_INFO face-crop picture at 5,436");
VEZ_DEVICE_ASSERT(offsetof(AI_FD_OUT_INFO, snapTime) == 5468, "AI_FD_OUT_INFO snapshot time at 5,468");
VEZ_DEVICE_ASSERT(offsetof(AI_FD_OUT_INFO, cropRect) == 5580, "AI_FD_OUT_INFO crop rectangle at 5,580");
VEZ_DEVICE_ASSERT(offsetof(AI_FD_OUT_INFO, reserved3) == 5596, "AI_FD_OUT_INFO words at 5,596");

#ifdef __cplusplus
}
#endif

#endif
