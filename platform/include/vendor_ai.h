/* Novatek vendor_ai neural-engine user library (stand-in): versions, compiled-network sizing
 * and information, network load and release per network id, cache sync. Networks are in our
 * SNN1 format (snn1_format.h). */
#ifndef VENDOR_AI_H
#define VENDOR_AI_H

#include <stdint.h>

#include "dsp_vca_types.h"

#ifdef __cplusplus
extern "C" {
#endif

#define VENDOR_AI_VERSION_LEN 32
#define VENDOR_AI_MAX_NETS 128

/* One output layer of a compiled network (272 bytes). */
typedef struct {
    uint8_t library0[102];
    uint16_t layerNumber; /* 102 */
    uint16_t width;       /* 104 */
    uint16_t height;      /* 106 */
    uint16_t channels;    /* 108 */
    uint16_t batch;       /* 110 */
    uint8_t library1[4];
    uint8_t bitWidth; /* 116: 8, 16 (or 32 for float) */
    uint8_t library2[2];
    int8_t fracShift; /* 119 */
    float scale;      /* 120 */
    uint8_t library3[12];
    char typeName[136]; /* 136 */
} VENDOR_AIS_OUTPUT_LAYER_INFO;
VEZ_STATIC_ASSERT(sizeof(VENDOR_AIS_OUTPUT_LAYER_INFO) == 272, "output layer record is 272 bytes");

typedef struct {
    uint32_t header; /* address of the compiled network's header */
    uint32_t reserved[7];
} VENDOR_AIS_NET_INFO;

typedef struct {
    uint32_t pa;
    uint32_t va;
    uint32_t size;
} VENDOR_AIS_MEM;

/* The memory of one network: model part 1, model part 2, working buffer, auxiliary buffer
 * (receives part 1), layer word table. */
typedef struct {
    VENDOR_AIS_MEM part1;
    VENDOR_AIS_MEM part2;
    VENDOR_AIS_MEM work;
    VENDOR_AIS_MEM aux;
    VENDOR_AIS_MEM layerWords;
} VENDOR_AIS_NET_MEM;
VEZ_STATIC_ASSERT(sizeof(VENDOR_AIS_NET_MEM) == 60, "network memory is 15 words");

/* Version texts into a 32-byte buffer; 0. */
int32_t vendor_ai_get_kdrv_version(char* text);
int32_t vendor_ai_get_kflow_version(char* text);

/* Bytes of output-layer records a compiled network needs (272 per output layer); 0 when the
 * bytes are not a compiled network. */
uint32_t vendor_ais_get_output_info_size(const void* net);
/* From the header only: part 1, part 2 and working-buffer bytes; 0, or -1 for a bad header. */
int32_t vendor_ais_cal_size(const void* net, uint32_t* s1, uint32_t* s2, uint32_t* s3);
/* info->header = the network header; 0, or -1. */
int32_t vendor_ais_get_net_info(VENDOR_AIS_NET_INFO* info, const void* net);
/* One record per output layer into table; *count = their number; 0, or -1. */
int32_t vendor_ais_get_output_layer_info(const void* net, VENDOR_AIS_OUTPUT_LAYER_INFO* table, uint32_t* count);

/* Loads a network into network id netId; 0, or -1. */
int32_t vendor_ais_net_gen_init(VENDOR_AIS_NET_MEM mem, uint32_t netId);
int32_t vendor_ais_net_gen_uninit(uint32_t netId);
/* >= 0 on success. */
int32_t vendor_ai_eng_init(uint32_t netId);
int32_t vendor_ai_eng_uninit(uint32_t netId);

/* Makes a range coherent between the processors; direction 0 both ways. 0, or -1 for a null
 * address or size. */
int32_t vendor_common_mem_cache_sync_all(void* va, uint32_t size, uint32_t direction);

#ifdef __cplusplus
}
#endif

#endif
