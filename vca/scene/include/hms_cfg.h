/* HMS_CFG: the parameter store of a scene-analysis instance. Numbered parameters checked on the
 * way in, and the shield regions as grid polygons and as a grid mask. */
#ifndef HMS_CFG_H
#define HMS_CFG_H

#include <stdint.h>

#include "hms_geometry.h"
#include "hms_types.h"
#include "vca_shield.h"

#ifdef __cplusplus
extern "C" {
#endif

#define HMS_CFG_GRID_W 176
#define HMS_CFG_GRID_H 144
#define HMS_CFG_PARAM_WORDS 36
#define HMS_CFG_SHIELDS 8

/* Keys read by the per-frame steps. */
#define HMS_KEY_PREFILTER 0x20001u
#define HMS_KEY_TRACKER_SHIELDS 0x20002u
#define HMS_KEY_SIZE_FILTER 0x20003u
#define HMS_KEY_BLOB_FILTER 0x20004u
#define HMS_KEY_SENSITIVITY 0x20005u
#define HMS_KEY_TRACKER_MODE 0x20007u

typedef struct HMS_SHIELD_POLYGON {
    uint8_t id;
    uint8_t enable;
    uint8_t reserved[2];
    uint32_t vertexCount;
    HMS_COM_POINT point[VCA_SHIELD_MAX_VERTICES + 1];
} HMS_SHIELD_POLYGON;

typedef struct HMS_SHIELD_SET {
    uint32_t count;
    uint16_t gridW;
    uint16_t gridH;
    uint8_t reserved[8];
    uint8_t* mask; /* gridW x gridH bytes, bit 0 inside a shield */
    HMS_SHIELD_POLYGON region[HMS_CFG_SHIELDS];
} HMS_SHIELD_SET;

typedef struct HMS_CFG {
    uint16_t gridW;
    uint16_t gridH;
    uint32_t* params; /* HMS_CFG_PARAM_WORDS words */
    HMS_SHIELD_SET* shields;
} HMS_CFG;

uint32_t HMS_CFG_GetMemSize(int32_t gridW, int32_t gridH);
int32_t HMS_CFG_Create(HMS_CFG* cfg, TRK_COM_BUF* buf, int32_t gridW, int32_t gridH);
int32_t HMS_CFG_set_param(uint32_t* params, uint32_t key, int32_t value);
int32_t HMS_CFG_get_param(const uint32_t* params, uint32_t key, int32_t* value);
void HMS_CFG_set_default_param(uint32_t* params);
int32_t HMS_CFG_set_param_list(uint32_t* params, const HMS_CFG_PARAM_LIST* list);
int32_t HMS_CFG_set_det_thresh_param_list(uint32_t* params, const HMS_CFG_PARAM_LIST* list);
void HMS_CFG_get_param_list(const uint32_t* params, HMS_CFG_PARAM_LIST* list);
int32_t HMS_CFG_UpdateShieldRegion(HMS_CFG* cfg, const VCA_SHIELD_LIST_8* list);
void HMS_CFG_GetShieldRegion(const HMS_CFG* cfg, VCA_SHIELD_LIST_8* list);
int32_t HMS_CFG_cvt_province(uint32_t code, uint8_t out[3]);
int32_t HMS_CFG_RestartLib(const void* p);
uint32_t HMS_GetVersion(void);

#ifdef __cplusplus
}
#endif

VEZ_DEVICE_ASSERT(sizeof(HMS_SHIELD_SET) == 436, "HMS_SHIELD_SET is 436 bytes");

#endif
