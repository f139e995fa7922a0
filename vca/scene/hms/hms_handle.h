/* The scene-analysis instance record, carved first from the instance's block. */
#ifndef HMS_HANDLE_H
#define HMS_HANDLE_H

#include "hms_cfg.h"
#include "hmsbgs.h"
#include "vezhms.h"

struct HMS_HANDLE {
    uint32_t mode; /* of the last Process call */
    uint32_t sceneCode;
    uint16_t width;
    uint16_t height;
    HMSBGS_HANDLE* bgs;
    HMSBGS_RESULT* bgsResult;
    VCA_TARGET_LIST* blobList;
    uint32_t bgsFullSize;
    void* combine;
    void* combineParam;
    VCA_TARGET_LIST* combineOut;
    void* tracker;
    void* trackerParam;
    HMS_CFG cfg;
    void* index;
    uint16_t maxTargets;
    uint32_t createdMode;
    int32_t bgsWidth; /* the picture background subtraction runs on */
    int32_t bgsHeight;
};

#endif
