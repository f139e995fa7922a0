/* YOLO output core: decodes one 16-bit YOLO head (per anchor four box channels, objectness
 * and one channel per class) into at most 64 boxes per image of 7 floats (class, score, x1,
 * y1, x2, y2, image index) in pixels of the network input. */
#ifndef NT_ACNN_YLOUT_H
#define NT_ACNN_YLOUT_H

#include <stdint.h>

#include "nt_cnn_types.h"
#include "vendor_ai.h"

#ifdef __cplusplus
extern "C" {
#endif

#define NT_ACNN_YLOUT_MAX_ANCHORS 32
#define NT_ACNN_YLOUT_MAX_BOXES 64

typedef struct {
    NT_ACNN_BLOB input;  /* (batch, channels, H, W, 1), 16-bit */
    NT_ACNN_BLOB output; /* floats, 7 per box */
    NT_ACNN_BLOB work;   /* floats: H x W x A x (C + 7) */
    float scoreThreshold;
    float nmsThreshold;
    float anchorWidths[NT_ACNN_YLOUT_MAX_ANCHORS];
    float anchorHeights[NT_ACNN_YLOUT_MAX_ANCHORS];
    uint32_t anchorCount;
    uint32_t classCount;
    uint32_t channelsPerAnchor; /* C + 5 */
    uint32_t inputHeight;
    uint32_t inputWidth;
    uint16_t stride;
    int8_t anchorUnit; /* non-zero: anchors in grid cells */
    uint8_t mode;      /* low four bits: softmax flag; high four bits: NMS mode (2: per class) */
} NT_ACNN_YLOUT_PARAM;

/* The compact parameter record. */
typedef struct {
    float scoreThreshold;
    float nmsThreshold;
    float anchorWidths[NT_ACNN_YLOUT_MAX_ANCHORS];
    float anchorHeights[NT_ACNN_YLOUT_MAX_ANCHORS];
    uint32_t anchorCount;
    uint32_t classCount;
    uint32_t channelsPerAnchor;
    uint16_t stride;
    int8_t anchorUnit;
    uint8_t mode;
} NT_ACNN_YLOUT_LAYER;

/* exp~(v): 0 for v <= -256, else (1 + v / 256)^256 in single precision. */
float NT_ACNN_YLOUT_exp(float v);
/* 1 / (1 + exp~(-v)), the sum and division in double precision. */
float NT_ACNN_YLOUT_logistic_activate(float v);
float NT_ACNN_YLOUT_box_overlap(float c1, float l1, float c2, float l2);
float NT_ACNN_YLOUT_box_intersection(const float* a, const float* b);
float NT_ACNN_YLOUT_box_union(const float* a, const float* b);
float NT_ACNN_YLOUT_box_iou(const float* a, const float* b);
/* Boxes are (cx, cy, w, h); classes -1 mark suppressed entries. */
void NT_ACNN_YLOUT_sort(float* boxes, float* scores, int32_t* classes, uint32_t n);
uint32_t NT_ACNN_YLOUT_nms(float* boxes, float* scores, int32_t* classes, uint32_t n, float threshold, uint32_t mode);

int32_t NT_ACNN_YLOUT_OutShape(NT_ACNN_YLOUT_PARAM* param);
int32_t NT_ACNN_YLOUT_GetPlatMemSize(NT_ACNN_YLOUT_PARAM* param, void* p, uint32_t* sizes);
int32_t NT_ACNN_YLOUT_CheckParameter(NT_ACNN_YLOUT_PARAM* param);
int32_t NT_ACNN_YLOUT_Core(NT_ACNN_YLOUT_PARAM* param, const uint32_t* options, float x);
int32_t NT_ACNN_YLOUT_proc_c(NT_ACNN_YLOUT_PARAM* param, uint32_t options, float x);
int32_t NT_ACNN_YLOUT_proc_S16_c(NT_ACNN_YLOUT_PARAM* param, float x);
int32_t NT_ACNN_YLOUT_proc_8bit_c(NT_ACNN_YLOUT_PARAM* param, float x);
int32_t NT_ACNN_YLOUT_proc_f32_c_worker(NT_ACNN_YLOUT_PARAM* param, float x);
int32_t NT_ACNN_YLOUT_ConvertParameter(const NT_ACNN_YLOUT_LAYER* src, NT_ACNN_YLOUT_PARAM* param);
int32_t NT_ACNN_YLOUT_TransWeightLayout(void);
/* All four steps above; 0, or -1 for any failure (-21 for a missing record). */
int32_t custnn_cpu_ylout_process(NT_ACNN_YLOUT_PARAM* param, float x);
/* Fills the record for the single-input YoloOutput layer from its parameter block. */
int32_t CUSTNN_YLOUT_ConvertParameter(const uint32_t* params, NT_ACNN_YLOUT_PARAM* param, const CUSTNN_BUF* inBufs,
                                      const CUSTNN_BUF* outBufs, const CUSTNN_BLOB_INFO* inInfos, const void* layer,
                                      const NT_CNN_POSTPROC_CFG* cfg);

#ifdef __cplusplus
}
#endif

#endif
