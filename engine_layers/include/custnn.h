/* CNN CPU layers and post-processing: the records every custom CPU layer receives, the
 * custom-layer hook and callback, the NMS post layers, the Python layer with its text dumps
 * and the post-process dispatcher. The library's own records (CUSTNN_BUF, CUSTNN_BLOB_INFO,
 * CUSTNN_QUANT, the layer context head, VENDOR_AIS_OUTPUT_LAYER_INFO) come from vendor_ai.h. */
#ifndef CUSTNN_H
#define CUSTNN_H

#include <stdint.h>

#include "nt_cnn_types.h"
#include "vendor_ai.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Result codes: 0x8610LLxx, LL the module, xx the failed step. */
#define CUSTNN_ERR_UNKNOWN_LAYER ((int32_t)0x86100000)
#define CUSTNN_ERR_NMS ((int32_t)0x86100200)
#define CUSTNN_ERR_NMS_INPUT ((int32_t)0x86100201)
#define CUSTNN_ERR_NMS_POST ((int32_t)0x86100202)
#define CUSTNN_ERR_PYTHON ((int32_t)0x86100302)
#define CUSTNN_ERR_POOLING_POST ((int32_t)0x86100500)
#define CUSTNN_ERR_OUTPUT_POST ((int32_t)0x86100700)
#define CUSTNN_ERR_RBOX_NMS ((int32_t)0x86100d00)

/* The network's user information, registered with the library before every run. */
typedef struct {
    uint32_t outputTable; /* persistent VENDOR_AIS_OUTPUT_LAYER_INFO table */
    uint32_t postprocCfg; /* NT_CNN_POSTPROC_CFG */
    uint32_t layerNumber; /* written by the library before each custom-layer call */
    uint32_t callback;    /* CUSTNN_CALLBACK: VZANN_N1_HW_CUST_Process */
} NT_CNN_HW_USR_INFO;
VEZ_STATIC_ASSERT(sizeof(NT_CNN_HW_USR_INFO) == 16, "NT_CNN_HW_USR_INFO is four words");

/* Scratch area carved upwards; nothing is freed. */
typedef struct {
    uintptr_t base;
    uintptr_t end;
    uintptr_t cursor;
} CUSTNN_ARENA;

/* The nine arguments of a layer entry, and the eleven-argument form (two zero words). */
typedef int32_t (*CUSTNN_LAYER_ENTRY)(void* layer, NT_CNN_HW_USR_INFO* usr, uint32_t* params,
                                      const CUSTNN_QUANT* inQuant, const CUSTNN_QUANT* outQuant, CUSTNN_BUF* inBufs,
                                      CUSTNN_BUF* outBufs, CUSTNN_BLOB_INFO* inInfos, CUSTNN_BLOB_INFO* outInfos);
typedef int32_t (*CUSTNN_LAYER_ENTRY_EXT)(void* layer, NT_CNN_HW_USR_INFO* usr, uint32_t* params,
                                          const CUSTNN_QUANT* inQuant, const CUSTNN_QUANT* outQuant,
                                          CUSTNN_BUF* inBufs, CUSTNN_BUF* outBufs, CUSTNN_BLOB_INFO* inInfos,
                                          CUSTNN_BLOB_INFO* outInfos, uint32_t zero1, uint32_t zero2);
/* The custom-layer callback: the type hash, then the eleven arguments above. */
typedef int32_t (*CUSTNN_CALLBACK)(int32_t hash, void* layer, NT_CNN_HW_USR_INFO* usr, uint32_t* params,
                                   const CUSTNN_QUANT* inQuant, const CUSTNN_QUANT* outQuant, CUSTNN_BUF* inBufs,
                                   CUSTNN_BUF* outBufs, CUSTNN_BLOB_INFO* inInfos, CUSTNN_BLOB_INFO* outInfos,
                                   uint32_t zero1, uint32_t zero2);

/* Blocks of at least length bytes at alignment (a power of two) from the cursor; null (cursor
 * unchanged) when they do not fit; zero-filled when zero is non-zero. */
void* custnn_arena_alloc(CUSTNN_ARENA* arena, uint32_t length, uint32_t alignment, int32_t zero);
void custnn_arena_init(CUSTNN_ARENA* arena, void* base, uint32_t size);

/* h = h x 31 + byte over the name, wrapping in 32 bits; 0 for an empty name. */
int32_t custnn_layer_type_hash(const char* name);

/* vendor_ai_cust (declared in vendor_ai.h), the hook the library calls for every custom CPU
 * layer: 0, or the layer's code, or -1 for an engine kind other than the CPU or a layer
 * context that does not hold together. */
int32_t vendor_ai_cust_get_layer_id(void* layer);
int32_t vendor_ai_cust_init(void);
int32_t vendor_ai_cust_uninit(void);
int32_t vendor_ai_cust_set_tmp_buf(uint32_t a, uint32_t b, uint32_t c, uint32_t d);

/* The callback: the entry of the custom layer with that hash; 0x86100000 for none. */
int32_t VZANN_N1_HW_CUST_Process(int32_t hash, void* layer, NT_CNN_HW_USR_INFO* usr, uint32_t* params,
                                 const CUSTNN_QUANT* inQuant, const CUSTNN_QUANT* outQuant, CUSTNN_BUF* inBufs,
                                 CUSTNN_BUF* outBufs, CUSTNN_BLOB_INFO* inInfos, CUSTNN_BLOB_INFO* outInfos,
                                 uint32_t zero1, uint32_t zero2);

/* Records its real output shape into the persistent output-layer table for the layer now
 * running (user information word 2). */
void custnn_write_back_shape(const NT_CNN_HW_USR_INFO* usr, uint32_t width, uint32_t height, uint32_t channels,
                             uint32_t batch);

/* ---- NMS post layers ---------------------------------------------------------------------- */

/* 7 floats per box: class, score, x1, y1, x2, y2, image index. */
#define CUSTNN_NMS_BOX_FLOATS 7
/* 8 floats per rotated box: centre x, centre y, width, height, angle (degrees), score, class,
 * image index. */
typedef struct {
    float x, y, w, h, angle, score, cls, image;
} CUSTNN_YLRBOX;
VEZ_STATIC_ASSERT(sizeof(CUSTNN_YLRBOX) == 32, "CUSTNN_YLRBOX is 8 floats");

typedef struct {
    NT_ACNN_BLOB inputs[3]; /* shape[0]: number of boxes, data: the list */
    NT_ACNN_BLOB output;    /* data: where the result goes; shape[0], shape[1] written */
    void* scratch;
    uint32_t scratchSize;
    uint32_t inputCount;
    uint32_t classAgnostic;
    float iouThreshold;
    uint32_t keepTopK;
    uint32_t maxDetections;
} CUSTNN_NMS_PARAM;
#if UINTPTR_MAX == 0xFFFFFFFF
VEZ_STATIC_ASSERT(sizeof(CUSTNN_NMS_PARAM) == 4 * 52 + 28, "CUSTNN_NMS_PARAM: four blobs and seven words");
#endif

int32_t CUSTNN_NMS_process(CUSTNN_NMS_PARAM* param);
int32_t CUSTNN_RBOX_NMS_process(CUSTNN_NMS_PARAM* param);
uint32_t CUSTNN_YLRBOX_sort_descend(CUSTNN_YLRBOX* boxes, uint32_t end, uint32_t count);
float CUSTNN_YLRBOX_iou(const CUSTNN_YLRBOX* a, const CUSTNN_YLRBOX* b);

/* ---- YOLO family ------------------------------------------------------------------------- */

int32_t VZANN_N1_HW_CUST_YLOUT_Process(void* layer, NT_CNN_HW_USR_INFO* usr, uint32_t* params,
                                       const CUSTNN_QUANT* inQuant, const CUSTNN_QUANT* outQuant, CUSTNN_BUF* inBufs,
                                       CUSTNN_BUF* outBufs, CUSTNN_BLOB_INFO* inInfos, CUSTNN_BLOB_INFO* outInfos,
                                       uint32_t zero1, uint32_t zero2);
/* YoloProposal: box proposals of one head, at most 2000 per image (0x8610010b on failure). */
int32_t VZANN_N1_HW_CUST_YLPROPOSAL_Process(void* layer, NT_CNN_HW_USR_INFO* usr, uint32_t* params,
                                            const CUSTNN_QUANT* inQuant, const CUSTNN_QUANT* outQuant,
                                            CUSTNN_BUF* inBufs, CUSTNN_BUF* outBufs, CUSTNN_BLOB_INFO* inInfos,
                                            CUSTNN_BLOB_INFO* outInfos, uint32_t zero1, uint32_t zero2);
/* YoloOutputLand: boxes with landmark points from four maps, at most 64 per image. */
int32_t VZANN_G5_YLOUTLAND_Process(void* layer, NT_CNN_HW_USR_INFO* usr, uint32_t* params,
                                   const CUSTNN_QUANT* inQuant, const CUSTNN_QUANT* outQuant, CUSTNN_BUF* inBufs,
                                   CUSTNN_BUF* outBufs, CUSTNN_BLOB_INFO* inInfos, CUSTNN_BLOB_INFO* outInfos,
                                   uint32_t zero1, uint32_t zero2);
/* YoloQuadra: quadrilaterals around rotated anchors (one or three maps), best 64 per image
 * after the quadrilateral NMS, 11 floats per record. */
int32_t VZANN_N1_HW_CUST_YLQUADRA_Process(void* layer, NT_CNN_HW_USR_INFO* usr, uint32_t* params,
                                          const CUSTNN_QUANT* inQuant, const CUSTNN_QUANT* outQuant,
                                          CUSTNN_BUF* inBufs, CUSTNN_BUF* outBufs, CUSTNN_BLOB_INFO* inInfos,
                                          CUSTNN_BLOB_INFO* outInfos, uint32_t zero1, uint32_t zero2);

/* YoloRboxProposal: rotated-box proposals of one head (8 floats each, CUSTNN_YLRBOX order),
 * unsorted; 0x86100b01 / 0x86100b00 on failure. */
int32_t VZANN_G5_YLRBOX_Process(void* layer, NT_CNN_HW_USR_INFO* usr, uint32_t* params, const CUSTNN_QUANT* inQuant,
                                const CUSTNN_QUANT* outQuant, CUSTNN_BUF* inBufs, CUSTNN_BUF* outBufs,
                                CUSTNN_BLOB_INFO* inInfos, CUSTNN_BLOB_INFO* outInfos);

/* RpnAttributeProposal: the K best region proposals of each image with their attributes, 39
 * words each; the inputs are rescaled in place first. 0x86100c00 / 0x86100c01 on failure. */
int32_t VZANN_G5_RPNATBPROPOSAL_Process(void* layer, NT_CNN_HW_USR_INFO* usr, uint32_t* params,
                                        const CUSTNN_QUANT* inQuant, const CUSTNN_QUANT* outQuant, CUSTNN_BUF* inBufs,
                                        CUSTNN_BUF* outBufs, CUSTNN_BLOB_INFO* inInfos, CUSTNN_BLOB_INFO* outInfos);

/* ---- Python layer and text dumps --------------------------------------------------------- */

extern int g_cust_layer_dump_txt_data;
extern const char* g_cust_data_dump_dir;

int32_t VZANN_G5_PYTHON_Process(void* layer, NT_CNN_HW_USR_INFO* usr, uint32_t* params, const CUSTNN_QUANT* inQuant,
                                const CUSTNN_QUANT* outQuant, CUSTNN_BUF* inBufs, CUSTNN_BUF* outBufs,
                                CUSTNN_BLOB_INFO* inInfos, CUSTNN_BLOB_INFO* outInfos);
int32_t vendor_ais_dump_output_data(const VENDOR_AIS_OUTPUT_LAYER_INFO* entry, const void* raw, const float* values,
                                    uint32_t index);

/* ---- Post-process dispatcher ------------------------------------------------------------- */

int32_t vendor_ais_postproc_nt9852x_ctool(NT_CNN_HW_MEM_TRIPLE part1, VENDOR_AIS_OUTPUT_LAYER_INFO* table,
                                          NT_CNN_POSTPROC_CFG* cfg, NT_CNN_PROC_OUTPUT* out,
                                          NT_CNN_CREATE_PARAM* create);

#ifdef __cplusplus
}
#endif

#endif
