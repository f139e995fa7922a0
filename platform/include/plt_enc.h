/* Platform layer: encoder (stand-in). No raw encoder channel exists yet: plt_enc_getRaw
 * reports PLT_ERR_NOT_SUPPORTED. */
#ifndef PLT_ENC_H
#define PLT_ENC_H

#include <stdint.h>

#include "dsp_vca_types.h"
#include "plt_mem.h"

#ifdef __cplusplus
extern "C" {
#endif

/* One raw picture of an encoder channel. */
typedef struct {
    uint32_t phyAddr;      /* in: physical address of the picture */
    uint32_t reserved0[3];
    uint64_t timeStamp;    /* out: microseconds */
    uint8_t reserved1[616];
} PLT_ENC_RAW_FRAME;
VEZ_STATIC_ASSERT(sizeof(PLT_ENC_RAW_FRAME) == 640, "PLT_ENC_RAW_FRAME is 640 bytes");

typedef struct {
    uint32_t size;              /* bytes of the picture */
    PLT_ENC_RAW_FRAME* pFrame;
    uint32_t reserved[26];
} PLT_ENC_RAW_REQ;
VEZ_DEVICE_ASSERT(sizeof(PLT_ENC_RAW_REQ) == 112, "PLT_ENC_RAW_REQ is 112 bytes");

/* Bytes of the handle block an encoder handle needs. */
int32_t plt_enc_getHandleSize(void);
/* Fetches one raw picture; handleBlock holds the encoder handle in its first word. */
int32_t plt_enc_getRaw(void* handleBlock, PLT_ENC_RAW_REQ* request);

#ifdef __cplusplus
}
#endif

#endif
