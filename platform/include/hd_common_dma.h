/* Novatek HDAL DMA copy between physical addresses, and the result codes of the HDAL
 * stand-ins beyond the common ones (stand-in over the emulated shared memory). */
#ifndef HD_COMMON_DMA_H
#define HD_COMMON_DMA_H

#include <stdint.h>

#include "hd_common.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Result codes beyond the common ones. */
#ifndef HD_ERR_PARAM
#define HD_ERR_PARAM (-8) /* bad argument, unknown format or address */
#endif
#ifndef HD_ERR_NOT_OPEN
#define HD_ERR_NOT_OPEN (-9) /* path not open */
#endif
#ifndef HD_ERR_ALREADY_OPEN
#define HD_ERR_ALREADY_OPEN (-10)
#endif
#ifndef HD_ERR_NOT_SUPPORT
#define HD_ERR_NOT_SUPPORT (-11) /* beyond what the unit can do (scaling ratio) */
#endif
#ifndef HD_ERR_BUSY
#define HD_ERR_BUSY (-12) /* the path is converting */
#endif
#ifndef HD_ERR_TIMEDOUT
#define HD_ERR_TIMEDOUT (-15) /* nothing ready in time */
#endif

/* Memory controllers a DDR id may name. */
#define HD_COMMON_MEM_DDR_ID_MAX 4u

/* Copies len bytes; both ranges must lie wholly in shared memory (HD_ERR_PARAM otherwise,
 * and for an unknown DDR id or a zero length). Overlapping ranges are copied as memmove does. */
HD_RESULT hd_common_dmacopy(uint32_t src_ddr, uintptr_t src_pa, uint32_t dst_ddr, uintptr_t dst_pa, uint32_t len);

#ifdef __cplusplus
}
#endif

#endif
