/* The tracker wrapper's record, carved first from its block (the wrapper and its test views). */
#ifndef HMS_MOT_INTERNAL_H
#define HMS_MOT_INTERNAL_H

#include "hms_mot.h"

struct HMS_MOT_HANDLE {
    VCA_MOT_HANDLE* tracker;
    uint32_t sceneCode;
    int32_t width;
    int32_t height;
    uint16_t maxTargets;
    int32_t mode;
    uint8_t flag;
    VCA_TARGET_LIST* out;
    HMS_TARGET_PARTS* parts;
    VCA_MOT_DET* dets;
    HMS_MOT_TAGGED_PARTS* copies;
    VCA_MOT_TRACK* tracks;
    int32_t detCount; /* detections given to the tracker this frame */
};

#endif
