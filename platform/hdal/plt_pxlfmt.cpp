// Platform picture format codes to HDAL pixel formats.
#include "plt_pxlfmt.h"

#include "hd_video.h"

// Both YUV420 codes fold into one HDAL format. An unknown code gives 0, which find_format does not
// know, so map_picture answers it with HD_ERR_PARAM.
extern "C" uint32_t plt_common_cvPxlfmtToPlt(uint32_t pxlfmt)
{
    switch (pxlfmt) {
    case PLT_PXLFMT_YUV420:
    case PLT_PXLFMT_YUV420_ENC:
        return HD_VIDEO_PXLFMT_YUV420;
    case PLT_PXLFMT_YUV422_PLANAR:
        return HD_VIDEO_PXLFMT_YUV422_PLANAR;
    case PLT_PXLFMT_YUV422:
        return HD_VIDEO_PXLFMT_YUV422;
    case PLT_PXLFMT_BGR888_PLANAR:
        return HD_VIDEO_PXLFMT_BGR888_PLANAR;
    default:
        return 0;
    }
}
