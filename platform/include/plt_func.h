/* Platform layer: binding of the video units (stand-in). A bound source hands every picture
 * it makes to its destination: decoder (PLT_MODULE_DEC) to video processing
 * (PLT_MODULE_VPSS) channel chn, video-processing channel chn to encoder (PLT_MODULE_ENC).
 * Returns 0 or a PLT_ERR_* code: PLT_ERR_BAD_PARAM when a handle is not a live unit of its
 * module or the pair is not allowed, PLT_ERR_BUSY when the source output is bound already,
 * PLT_ERR_NOT_FOUND when unbinding a path that is not bound. */
#ifndef PLT_FUNC_H
#define PLT_FUNC_H

#include <stdint.h>

#include "plt_video.h"

#ifdef __cplusplus
extern "C" {
#endif

int32_t plt_func_bindPath(void* pSrcHandle, uint32_t srcModule, void* pDstHandle, uint32_t dstModule, uint32_t chn);
int32_t plt_func_unbindPath(void* pSrcHandle, uint32_t srcModule, void* pDstHandle, uint32_t dstModule, uint32_t chn);

#ifdef __cplusplus
}
#endif

#endif
