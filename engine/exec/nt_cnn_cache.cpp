// Cache maintenance of memory shared with the neural engine and the DSP cores: the HDAL
// flush with one processor online, the vendor_ai sync with two.
#include <sys/sysinfo.h>

#include "hd_common.h"
#include "nt_cnn_hw.h"
#include "vendor_ai.h"

extern "C" int32_t NT_CNN_HW_CacheSync(int32_t processors, void* va, uint32_t size)
{
    switch (processors) {
    case 1:
        hd_common_mem_flush_cache(va, size);
        return 0;
    case 2:
        vendor_common_mem_cache_sync_all(va, size, 0);
        return 0;
    default:
        return -1;
    }
}

extern "C" int32_t NT_CNN_DSP_CacheFlush(void* va, uint32_t size)
{
    switch (get_nprocs()) {
    case 1:
        return hd_common_mem_flush_cache(va, size);
    case 2:
        return vendor_common_mem_cache_sync_all(va, size, 0);
    default:
        return 0; // neither count: no maintenance
    }
}
