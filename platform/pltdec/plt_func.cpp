// Path calls of the platform layer: binding the video units to each other.
#include "plt_func.h"

#include "video_unit.h"

extern "C" {

int32_t plt_func_bindPath(void* pSrcHandle, uint32_t srcModule, void* pDstHandle, uint32_t dstModule, uint32_t chn)
{
    if (pSrcHandle == nullptr || pDstHandle == nullptr)
        return PLT_ERR_NULL_PTR;
    try {
        const int32_t ret = pltdec::UnitTable::instance().bind(pSrcHandle, srcModule, pDstHandle, dstModule, chn);
        // A source that already holds pictures hands them on now.
        if (ret == 0)
            if (const auto source = pltdec::UnitTable::instance().find<pltdec::VideoUnit>(pSrcHandle))
                source->resume();
        return ret;
    } catch (...) {
        return PLT_ERR_NO_MEMORY;
    }
}

int32_t plt_func_unbindPath(void* pSrcHandle, uint32_t srcModule, void* pDstHandle, uint32_t dstModule, uint32_t chn)
{
    if (pSrcHandle == nullptr || pDstHandle == nullptr)
        return PLT_ERR_NULL_PTR;
    try {
        return pltdec::UnitTable::instance().unbind(pSrcHandle, srcModule, pDstHandle, dstModule, chn);
    } catch (...) {
        return PLT_ERR_NO_MEMORY;
    }
}

} // extern "C"
