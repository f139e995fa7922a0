/* The capture plugin's sub-parameter records (set-config 7, get-config 6): the request, the
 * indices it takes and the tracker key list. */
#ifndef AI_FD_CONFIG_H
#define AI_FD_CONFIG_H

#include <stddef.h>
#include <stdint.h>

#include "dsp_vca_types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* What pBuf holds, by index (set-config 7 / get-config 6). */
enum {
    AI_FD_SUB_RULE_LIST = 1,   /* FD_RULE_LIST, 1,476 bytes / tracker key 1 */
    AI_FD_SUB_KEY_PAIR = 2,    /* AI_FD_KEY_PARAM / tracker key 2 */
    AI_FD_SUB_KEY_LIST = 3,    /* AI_FD_KEY_PARAM_LIST, both ways */
    AI_FD_SUB_SHIELD_LIST = 6, /* VCA_SHIELD_LIST_4, 356 bytes / tracker key 6 */
};

/* One tracker setting: key 1 (detection sensitivity) or 2 (tracking sensitivity). */
typedef struct {
    uint32_t index;
    int32_t value;
} AI_FD_KEY_PARAM;
VEZ_STATIC_ASSERT(sizeof(AI_FD_KEY_PARAM) == 8, "AI_FD_KEY_PARAM is 8 bytes");

#define AI_FD_MAX_KEY_PARAMS 200u

/* Invariant: count <= AI_FD_MAX_KEY_PARAMS. */
typedef struct {
    uint32_t count;
    AI_FD_KEY_PARAM param[AI_FD_MAX_KEY_PARAMS];
} AI_FD_KEY_PARAM_LIST;
VEZ_STATIC_ASSERT(sizeof(AI_FD_KEY_PARAM_LIST) == 1604, "AI_FD_KEY_PARAM_LIST is 1,604 bytes");

typedef struct {
    uint32_t index;
    void* pBuf;
    uint32_t bufSize;
    uint32_t reserved[8];
} AI_FD_SUB_PARAM;
VEZ_DEVICE_ASSERT(sizeof(AI_FD_SUB_PARAM) == 44, "AI_FD_SUB_PARAM is 44 bytes");

#ifdef __cplusplus
}
#endif

#endif
