/* Platform layer: video-processing unit (stand-in). A unit has the channels its map lists;
 * a started, enabled channel scales each picture that its bound source hands it to the
 * output size and passes it to the unit bound to that channel. Every call returns 0 or a
 * PLT_ERR_* code. */
#ifndef PLT_VPSS_H
#define PLT_VPSS_H

#include <stdint.h>

#include "plt_video.h"

#ifdef __cplusplus
extern "C" {
#endif

#define PLT_VPSS_MAX_CHN 16u
#define PLT_VPSS_PXLFMT_YUV420 1u /* planar 4:2:0 */

/* Map of the channels: pairs {module, channel}. */
typedef struct {
    uint32_t reserved0[2];
    const uint32_t* pMap;
    uint32_t mapCount; /* pairs in pMap */
    uint32_t reserved1;
} PLT_VPSS_MAP_INFO;
VEZ_DEVICE_ASSERT(sizeof(PLT_VPSS_MAP_INFO) == 20, "PLT_VPSS_MAP_INFO is five words");

/* Crop window in input pixels; a width or height of 0 takes the whole input. */
typedef struct {
    uint32_t mode;
    uint32_t reserved[2];
    uint32_t x;
    uint32_t y;
    uint32_t width;
    uint32_t height;
} PLT_VPSS_CROP;
VEZ_STATIC_ASSERT(sizeof(PLT_VPSS_CROP) == 28, "PLT_VPSS_CROP is seven words");

typedef struct {
    uint32_t ddrId;
    uint32_t bufCount; /* output pictures in flight */
    uint32_t reserved[3];
} PLT_VPSS_POOL;
VEZ_STATIC_ASSERT(sizeof(PLT_VPSS_POOL) == 20, "PLT_VPSS_POOL is five words");

/* Input: the buffer size of the pictures and the picture inside it. */
typedef struct {
    uint32_t bufWidth;
    uint32_t bufHeight;
    uint32_t pxlFmt; /* PLT_VPSS_PXLFMT_YUV420 */
    uint32_t reserved[2];
    uint32_t picWidth;
    uint32_t picHeight;
} PLT_VPSS_IN;
VEZ_STATIC_ASSERT(sizeof(PLT_VPSS_IN) == 28, "PLT_VPSS_IN is seven words");

/* Output: the picture size and the rectangle the cropped input is scaled into; the rest of
 * the picture is black. */
typedef struct {
    uint32_t ddrId;
    uint32_t pxlFmt; /* PLT_VPSS_PXLFMT_YUV420 */
    uint32_t width;
    uint32_t height;
    uint32_t rectX;
    uint32_t rectY;
    uint32_t rectWidth;
    uint32_t rectHeight;
} PLT_VPSS_OUT;
VEZ_STATIC_ASSERT(sizeof(PLT_VPSS_OUT) == 32, "PLT_VPSS_OUT is eight words");

/* map lists count pairs {module, channel}; pInfo may repeat them. */
int32_t plt_vpss_createMapHandle(void** ppHandle, const PLT_VPSS_MAP_INFO* pInfo, uint32_t count, const uint32_t* map);
int32_t plt_vpss_destoryMapHandle(void** ppHandle);
int32_t plt_vpss_enable(void* pHandle, uint32_t chn);
int32_t plt_vpss_disable(void* pHandle, uint32_t chn);
int32_t plt_vpss_setCropParam(void* pHandle, uint32_t chn, const PLT_VPSS_CROP* pCrop);
int32_t plt_vpss_setPoolParam(void* pHandle, uint32_t chn, const PLT_VPSS_POOL* pPool);
int32_t plt_vpss_setInParam(void* pHandle, uint32_t chn, const PLT_VPSS_IN* pIn);
int32_t plt_vpss_setOutParam(void* pHandle, uint32_t chn, const PLT_VPSS_OUT* pOut);
int32_t plt_vpss_start(void* pHandle, uint32_t chn);
int32_t plt_vpss_stop(void* pHandle, uint32_t chn);

#ifdef __cplusplus
}
#endif

#endif
