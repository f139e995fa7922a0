/* Platform layer: picture format codes of the platform and their HDAL pixel formats
 * (stand-in). */
#ifndef PLT_PXLFMT_H
#define PLT_PXLFMT_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Platform picture format codes. */
#define PLT_PXLFMT_YUV420 1u        /* semi-planar 4:2:0 */
#define PLT_PXLFMT_YUV422_PLANAR 4u /* planar 4:2:2 */
#define PLT_PXLFMT_YUV422 5u        /* semi-planar 4:2:2, as the picture decoder gives it */
#define PLT_PXLFMT_YUV420_ENC 6u    /* semi-planar 4:2:0, the layout the JPEG encoder takes */
#define PLT_PXLFMT_BGR888_PLANAR 7u /* B, G, R planes */

/* The HDAL pixel format (HD_VIDEO_PXLFMT_*) of a platform code; 0 for an unknown code. */
uint32_t plt_common_cvPxlfmtToPlt(uint32_t pxlfmt);

#ifdef __cplusplus
}
#endif

#endif
