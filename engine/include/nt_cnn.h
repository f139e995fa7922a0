/* Platform layer of the CNN engine: checks the platform create record, sends a network to the
 * neural engine or to the DSP path by the blob's platform tag, carves DSP instances, holds the
 * run-time configuration and releases neural-engine slots. Results: 0, or -1 (refused tag),
 * small negative internal codes, or 0x8621xxxx engine codes. */
#ifndef NT_CNN_H
#define NT_CNN_H

#include <stdint.h>

#include "nt_cnn_types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Per-batch state of a DSP instance (read by the DSP firmware). */
#define NT_CNN_BATCH_STATE_BYTES 191724u
#define NT_CNN_BATCH_STATE_HEADER 2284u
#define NT_CNN_RUN_LAYER_BYTES 740u
#define NT_CNN_MAX_RUN_LAYERS 256u
#define NT_CNN_STATE_RUN_COUNT 128u
#define NT_CNN_STATE_INFO2 136u
#define NT_CNN_STATE_MODEL_AREA 140u
#define NT_CNN_STATE_MODEL_BYTES 148u
#define NT_CNN_STATE_WORK_AREA 152u
#define NT_CNN_STATE_WORK_BYTES 160u
#define NT_CNN_STATE_READY 196u
#define NT_CNN_STATE_IMAGES 204u
#define NT_CNN_STATE_WORK_PER_IMAGE 208u
#define NT_CNN_STATE_DEBUG 212u
#define NT_CNN_STATE_ADDRESS_TABLE 236u
#define NT_CNN_STATE_ADDRESS_TABLE_BYTES 2048u
#define NT_CNN_RUN_TYPE 348u
#define NT_CNN_RUN_LAYER_PAIR 724u
#define NT_CNN_LAYER_PARAM_OFFSET 80u
#ifndef NT_CNN_LAYER_FIXED_BYTES /* also in nt_cnn_model.h */
#define NT_CNN_LAYER_FIXED_BYTES 1652
#endif
VEZ_STATIC_ASSERT(NT_CNN_BATCH_STATE_HEADER + NT_CNN_MAX_RUN_LAYERS * NT_CNN_RUN_LAYER_BYTES ==
                      NT_CNN_BATCH_STATE_BYTES,
                  "run records fill the per-batch state");

/* Net information block of a DSP instance (16,640 bytes). */
#define NT_CNN_NET_INFO_BYTES 16640u
#define NT_CNN_NET_INFO_POSLOG 8u
#define NT_CNN_NET_INFO_NAME 16u
#define NT_CNN_NET_INFO_LAYERS 144u
#define NT_CNN_NET_INFO_WIDTH 152u
#define NT_CNN_NET_INFO_HEIGHT 156u
#define NT_CNN_NET_INFO_EOL 160u

/* Layer types the output-layer word configuration reaches. */
#define NT_CNN_LAYER_FRCOUT 900u
#define NT_CNN_LAYER_YLPROPOSAL 1202u

/* Configuration value record: type, then the value or a pointer to it. */
typedef struct {
    uint32_t type;
    uint32_t value;
} NT_CNN_CONFIG_VALUE;

/* Configuration kinds and value types. */
#define NT_CNN_CONFIG_KIND_VALUE 1u
#define NT_CNN_CONFIG_KIND_VERSION 3u

int32_t NT_CNN_GetMemSize(NT_CNN_CREATE_PARAM* param, NT_CNN_MEM_PARAM* mem);
int32_t NT_CNN_Create(NT_CNN_CREATE_PARAM* param, NT_CNN_MEM_PARAM* mem, NT_CNN_HANDLE** handle);
int32_t NT_CNN_Process(NT_CNN_HANDLE* handle, NT_CNN_PROC_PARAM* in, uint32_t inSize, NT_CNN_PROC_OUTPUT* out,
                       uint32_t outSize);
int32_t NT_CNN_Release(NT_CNN_HANDLE* handle);
int32_t NT_CNN_SetConfig(NT_CNN_HANDLE* handle, uint32_t kind, NT_CNN_CONFIG_VALUE* value, uint32_t size);
int32_t NT_CNN_GetConfig(NT_CNN_HANDLE* handle, uint32_t kind, NT_CNN_CONFIG_VALUE* value, uint32_t size);

/* The engine's version word (4.8.0) for a build date text "Mmm dd yyyy"; 0 for a text that
 * is not such a date. */
uint32_t NT_CNN_VersionWord(const char* buildDate);

#ifdef __cplusplus
}
#endif

#endif
