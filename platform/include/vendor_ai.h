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

/* ---- Input set-up ------------------------------------------------------------------------ */

/* Pixel format codes of an input image record. */
#define VENDOR_AI_FMT_YUV420 0x520c0420u /* YUV 4:2:0, 12 bits per pixel */
#define VENDOR_AI_FMT_PLANE8 0x51080400u /* one 8-bit plane (and converted float inputs) */
#define VENDOR_AI_FMT_RGB24 0x23180888u  /* 24-bit colour */

/* One input image as the library receives it (36 bytes). */
typedef struct {
    uint32_t pa;
    uint32_t va;
    uint32_t format; /* VENDOR_AI_FMT_* */
    uint16_t width;
    uint16_t height;
    uint16_t channels;
    uint16_t zero;
    uint32_t lineOffset;
    uint32_t channels2;
    uint32_t size; /* bytes of one image */
    uint32_t yuvFlag;
} VENDOR_AIS_INPUT_IMAGE;
VEZ_STATIC_ASSERT(sizeof(VENDOR_AIS_INPUT_IMAGE) == 36, "input image record is 36 bytes");

/* Word 3 of *out: the fraction bits of input `index` of the compiled network. 0, or -1. */
int32_t vendor_ais_get_input_layer_mem(VENDOR_AIS_MEM net, uint32_t* out, uint32_t index);
/* count floats x scale x 2^format, rounded half away from zero and saturated, as signed
 * 16-bit values into dst. 0, or -1. */
int32_t vendor_ais_float_to_fix(const float* src, void* dst, uint32_t format, uint32_t count, float scale);
/* The INPUT layers fed by input `index`: *count words, each the layer id << 8. 0, or -1. */
int32_t vendor_ais_net_get_input_blob_info(VENDOR_AIS_MEM net, uint32_t index, uint32_t* count, uint32_t* list);
/* Feeds every input at once (records in input order) / one INPUT layer; 0, or -1 for a record
 * the library cannot use (unknown format, size not matching the image, memory unknown). */
int32_t vendor_ais_net_input_init(const VENDOR_AIS_INPUT_IMAGE* records, uint32_t netId);
int32_t vendor_ais_net_input_uninit(uint32_t netId);
int32_t vendor_ais_net_input_layer_init(const VENDOR_AIS_INPUT_IMAGE* record, uint32_t layerId, uint32_t netId);
int32_t vendor_ais_net_input_layer_uninit(uint32_t layerId, uint32_t netId);
/* Diff models: while parsed, the INPUT and GRID_MEAN layers take the size in size[0..1]. The
 * area must follow the loaded network's part 2. 0, or -1. */
int32_t vendor_ais_pars_diff_mem(const VENDOR_AIS_NET_MEM* mem, const VENDOR_AIS_MEM* area, const uint32_t* size,
                                 uint32_t netId);
int32_t vendor_ais_unpars_diff_mem(const VENDOR_AIS_NET_MEM* mem, const VENDOR_AIS_MEM* area, const uint32_t* size,
                                   uint32_t netId);

/* ---- Run time ---------------------------------------------------------------------------- */

/* One buffer of a custom CPU layer in its layer context (16 bytes). */
typedef struct {
    uint32_t library0;
    uint32_t va;   /* address of the tensor */
    uint32_t size; /* bytes */
    int8_t shift;  /* fraction bits of the tensor */
    uint8_t library1[3];
} CUSTNN_BUF;
VEZ_STATIC_ASSERT(sizeof(CUSTNN_BUF) == 16, "CUSTNN_BUF is 16 bytes");

/* Shape of one input or output of a custom CPU layer (36 bytes). */
typedef struct {
    uint32_t width;
    uint32_t height;
    uint32_t channels;
    uint32_t batch;
    uint32_t library[4];
    uint32_t batchBytes; /* distance in bytes between consecutive batch items */
} CUSTNN_BLOB_INFO;
VEZ_STATIC_ASSERT(sizeof(CUSTNN_BLOB_INFO) == 36, "CUSTNN_BLOB_INFO is 36 bytes");

/* Quantisation pair of a tensor: factor 2^shift / multiplier (8 bytes). */
typedef struct {
    int32_t multiplier;
    int32_t shift;
} CUSTNN_QUANT;
VEZ_STATIC_ASSERT(sizeof(CUSTNN_QUANT) == 8, "CUSTNN_QUANT is 8 bytes");

/* Head of the layer context the library builds for a custom CPU layer; the buffers, the
 * blob infos and the parameter section follow it. Word 5 is the whole context's length in
 * bytes (this stand-in's use of the library word). */
typedef struct {
    uint32_t inputCount;
    uint32_t outputCount;
    uint32_t extraCount;
    uint32_t tempBuffer; /* address of the CPU temporary buffer */
    uint32_t tempSize;
    uint32_t length; /* 20 */
} CUSTNN_LAYER_CTX_HEAD;
VEZ_STATIC_ASSERT(sizeof(CUSTNN_LAYER_CTX_HEAD) == 24, "layer context head is 24 bytes");

/* Engine kind of a layer that runs on the ARM core. */
#define VENDOR_AI_ENGINE_CPU 3u

/* Keeps the user-information record that vendor_ai_cust receives for the network (the
 * library writes the running layer's number into its word 2). 0, or -1. */
int32_t vendor_ais_set_usr_info(void* usrInfo, uint32_t netId);
/* Runs the loaded network netId whose model part 1 is part1: its CONST layers and its
 * custom CPU layers (through vendor_ai_cust) in layer order. 0, or -1 when a layer fails or
 * the network is not loaded. */
int32_t vendor_ais_proc_net(VENDOR_AIS_MEM part1, VENDOR_AIS_MEM reserved, void* inputs, uint32_t netId);
int32_t vendor_ais_proc_net_v2(VENDOR_AIS_MEM part1, VENDOR_AIS_MEM reserved, void* inputs, uint32_t netId);

/* One buffer of a layer (16 bytes). */
typedef struct {
    uint32_t library0;
    uint32_t va;
    uint32_t size;
    uint32_t library1;
} VENDOR_AIS_BUF_DESC;
/* What vendor_ais_get_layer_mem copies (16 bytes): word 2 the address of the layer's buffer
 * descriptors, word 3 their number. Descriptor k is output k; a "Pooling" layer has its
 * scaled input first and its final output in descriptor 1. */
typedef struct {
    uint32_t library0;
    uint32_t library1;
    uint32_t descriptors;
    uint32_t count;
} VENDOR_AIS_LAYER_MEM;
/* The buffers of layer number `layer` of the loaded network with model part 1 part1; 0, or
 * -1 for an unknown network or layer. */
int32_t vendor_ais_get_layer_mem(VENDOR_AIS_MEM part1, VENDOR_AIS_LAYER_MEM* out, uint32_t layer);
/* Fixed point to float for an output layer: batch x channels x height x width values, each
 * raw x scale x 2^-shift; 8- and 16-bit outputs only (0), else -1. */
int32_t vendor_ais_transform_float_output(const VENDOR_AIS_OUTPUT_LAYER_INFO* entry, const void* raw, float* out);

/* Provided by the application, called by the library for every custom CPU layer. */
int32_t vendor_ai_cust(uint32_t engine, void* layer, uint32_t netId, void* usrInfo);

/* The library's own CPU layers (this stand-in's small versions). A format code of 8 means
 * signed 8-bit elements, any other signed 16-bit; results saturate to the element range.
 * All return 0, or -1 for a null pointer or a parameter out of range. */

/* size bytes from src to dst, each element x multiplier, shifted right by shift (left when
 * negative). src may equal dst for 16-bit data, which then stays signed 16-bit in place; an
 * in-place call on 8-bit data (it would have to widen) is refused with -1. */
int32_t custnn_cpu_scaleshift_process(const void* src, void* dst, uint32_t size, uint32_t format, int32_t multiplier,
                                      int32_t shift);
/* params: formats of a, b and out, operation (0 sum, 1 product, 2 maximum), element count. */
int32_t custnn_cpu_elt_process(const uint32_t* params, const void* a, const void* b, void* out);
/* params: input format, output format, operation (0 maximum, 1 average), square window (also
 * the stride), channels, batch, input height, input width. */
int32_t custnn_cpu_pool_process(const uint32_t* params, const void* in, void* out);
/* Channel split of input 0 over the outputs in order / channel concatenation of the inputs
 * into output 0; element width from the blob infos (batch bytes over w x h x c). */
int32_t custnn_cpu_slice_process(const uint32_t* params, void* temp, const CUSTNN_BUF* inBufs,
                                 const CUSTNN_BLOB_INFO* inInfos, const void* inQuant, uint32_t inCount,
                                 const CUSTNN_BUF* outBufs, const CUSTNN_BLOB_INFO* outInfos, const void* outQuant,
                                 uint32_t outCount);
int32_t custnn_cpu_concat_process(const uint32_t* params, void* temp, const CUSTNN_BUF* inBufs,
                                  const CUSTNN_BLOB_INFO* inInfos, const void* inQuant, uint32_t inCount,
                                  const CUSTNN_BUF* outBufs, const CUSTNN_BLOB_INFO* outInfos, const void* outQuant,
                                  uint32_t outCount);

#ifdef __cplusplus
}
#endif

#endif
