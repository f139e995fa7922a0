/* Platform layer: start-up of the chip's common services (stand-in). */
#ifndef PLT_COMMON_H
#define PLT_COMMON_H

#include <stddef.h>
#include <stdint.h>

#include "dsp_vca_types.h"

#ifdef __cplusplus
extern "C" {
#endif

#define PLT_COMMON_MAX_POOLS 24

/* One pool of the shared-memory layout; an entry of size 0 is not used. */
typedef struct {
    uint32_t reserved0;
    uint32_t poolId;
    uint32_t size; /* bytes */
    uint32_t flag;
    uint32_t reserved1[2];
} PLT_COMMON_POOL_CFG;
VEZ_STATIC_ASSERT(sizeof(PLT_COMMON_POOL_CFG) == 24, "PLT_COMMON_POOL_CFG is six words");

typedef struct {
    PLT_COMMON_POOL_CFG pool[PLT_COMMON_MAX_POOLS];
} PLT_COMMON_MEM_CFG;
VEZ_STATIC_ASSERT(sizeof(PLT_COMMON_MEM_CFG) == 576, "PLT_COMMON_MEM_CFG is 576 bytes");

/* Working mode of the video units. */
typedef struct {
    uint32_t mode;      /* word 0 */
    uint32_t subMode;   /* word 1 */
    uint32_t pathCount; /* word 2 */
    uint8_t enable;     /* byte 12 */
    uint8_t pad[3];
    uint32_t maxWidth;  /* word 4 */
    uint32_t maxHeight; /* word 5 */
    uint32_t reserved0[6];
    uint32_t flag12; /* word 12 */
    uint32_t reserved1[2];
} PLT_COMMON_MODE_CFG;
VEZ_STATIC_ASSERT(sizeof(PLT_COMMON_MODE_CFG) == 60, "PLT_COMMON_MODE_CFG is 60 bytes");
VEZ_STATIC_ASSERT(offsetof(PLT_COMMON_MODE_CFG, enable) == 12, "PLT_COMMON_MODE_CFG byte at 12");
VEZ_STATIC_ASSERT(offsetof(PLT_COMMON_MODE_CFG, flag12) == 48, "PLT_COMMON_MODE_CFG word 12 at 48");

/* Sets the pool layout of the shared memory. Refused (PLT_ERR_BUSY) while pool blocks are
 * live; PLT_ERR_BAD_PARAM for a repeated pool id, or pools too large to reserve. */
int32_t plt_common_meminit(const PLT_COMMON_MEM_CFG* cfg);
/* Records the working mode. */
int32_t plt_common_modeinit(const PLT_COMMON_MODE_CFG* mode);
/* Starts the common services. */
int32_t plt_common_init(void);

#ifdef __cplusplus
}
#endif

#endif
