// DMA copy of the HDAL stand-in: a checked memmove between two ranges of shared memory.
#include <cstring>

#include "hd_common_dma.h"
#include "plt_emu.h"

extern "C" HD_RESULT hd_common_dmacopy(uint32_t src_ddr, uintptr_t src_pa, uint32_t dst_ddr, uintptr_t dst_pa,
                                       uint32_t len)
{
    if (src_ddr >= HD_COMMON_MEM_DDR_ID_MAX || dst_ddr >= HD_COMMON_MEM_DDR_ID_MAX || len == 0)
        return HD_ERR_PARAM;
    const void* source = plt_emu_phys_to_virt(src_pa, len);
    void* target = plt_emu_phys_to_virt(dst_pa, len);
    if (source == nullptr || target == nullptr)
        return HD_ERR_PARAM;
    std::memmove(target, source, len);
    return HD_OK;
}
