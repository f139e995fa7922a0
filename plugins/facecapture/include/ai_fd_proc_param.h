/* The capture plugin's processing parameters as a host sets them (set-config 6, 64 bytes,
 * little-endian; trackNum also from the create configuration). Zero means the default for
 * vcaWidth (960), vcaHeight (544), outPicInterval (25) and outPicMaxNum (2). */
#ifndef AI_FD_PROC_PARAM_H
#define AI_FD_PROC_PARAM_H

#include <stddef.h>
#include <stdint.h>

#include "ai_types.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct {
    uint16_t reserved0;
    uint16_t picQuality;
    uint32_t reserved1;
    uint16_t vcaWidth;
    uint16_t vcaHeight;
    uint32_t reserved2;
    uint16_t outPicInterval;
    uint16_t outPicMaxNum;
    uint16_t bNeedSubFace;
    uint16_t reserved3;
    uint16_t bNeedDetectInfo;
    uint16_t minConfidence;
    uint32_t reserved4;
    uint32_t trackNum;
    uint32_t reserved5;
    uint32_t bfastOutPic;
    uint16_t reserved6;
    uint16_t qualityThreshold;
    uint32_t reserved7[4];
} AI_FD_PROC_PARAM;
VEZ_STATIC_ASSERT(sizeof(AI_FD_PROC_PARAM) == 64, "AI_FD_PROC_PARAM is 64 bytes");
VEZ_STATIC_ASSERT(offsetof(AI_FD_PROC_PARAM, trackNum) == 32, "trackNum at 32");
VEZ_STATIC_ASSERT(offsetof(AI_FD_PROC_PARAM, qualityThreshold) == 46, "qualityThreshold at 46");

#ifdef __cplusplus
}
#endif

#endif
