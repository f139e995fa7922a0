/* VEZHMS_MOT: the tracker wrapper of the scene-analysis library. It turns an instance's target
 * list into the tracker's detections (pixels, thresholds as a sign on the confidence), runs
 * VCA_MOT and turns the tracks back into normalised targets with their part records. */
#ifndef HMS_MOT_H
#define HMS_MOT_H

#include <stddef.h>
#include <stdint.h>

#include "hms_combine.h"
#include "hms_types.h"
#include "vca_mot.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct HMS_MOT_CREATE_PARAM {
    uint32_t sceneCode;
    int32_t width;
    int32_t height;
    int32_t format;
    int32_t rate;
    uint16_t maxTargets;
    uint8_t trackerByte;
    uint8_t reserved;
    int32_t mode; /* wrapper mode 1..3: tracker scene types 8, 9, 12 */
    uint8_t flag; /* 1 unless the fusion and tracker mode is 2 */
    uint8_t reserved1[3];
} HMS_MOT_CREATE_PARAM;

typedef struct HMS_MOT_PROC_PARAM {
    VCA_TARGET_LIST* list;
    uint32_t outputValue;      /* the tracker's set-config 6 */
    uint32_t sensitivityValue; /* the tracker's set-config 1 */
    uint32_t reserved[4];
} HMS_MOT_PROC_PARAM;

/* A target's type and a copy of its part record, handed through the tracker with its detection. */
typedef struct HMS_MOT_TAGGED_PARTS {
    uint32_t type;
    HMS_TARGET_PARTS parts;
} HMS_MOT_TAGGED_PARTS;

typedef struct HMS_MOT_HANDLE HMS_MOT_HANDLE;

#define HMS_MOT_SETCFG_RESTART 5

int32_t VEZHMS_MOT_GetMemSize(const HMS_MOT_CREATE_PARAM* param, MEM_TAB* tab);
int32_t VEZHMS_MOT_Create(const HMS_MOT_CREATE_PARAM* param, MEM_TAB* tab, HMS_MOT_HANDLE** handle);
int32_t VEZHMS_MOT_Process(HMS_MOT_HANDLE* handle, const uint32_t* params, const VCA_IMAGE* image,
                           HMS_MOT_PROC_PARAM* proc, int32_t procSize, VCA_TARGET_LIST* out, int32_t outSize);
int32_t VEZHMS_MOT_SetConfig(HMS_MOT_HANDLE* handle, int32_t type);
int32_t VEZHMS_MOT_GetConfig(void);
int32_t HMS_check_frame_copy(const VCA_TARGET_LIST* list, VCA_MOT_IMAGE* image);
/* The tracker of a wrapper, for the instance's shield hand-over. */
VCA_MOT_HANDLE* HMS_MOT_tracker(HMS_MOT_HANDLE* handle);

#ifdef __cplusplus
}
#endif

VEZ_DEVICE_ASSERT(sizeof(HMS_MOT_PROC_PARAM) == 28, "HMS_MOT_PROC_PARAM is 28 bytes");
VEZ_STATIC_ASSERT(sizeof(HMS_MOT_TAGGED_PARTS) == 6476, "tagged part copy is 6476 bytes");

#endif
