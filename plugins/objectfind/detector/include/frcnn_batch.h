/* The detector's memory carving and batch geometry: the carving allocator, the checks of the
 * batch and region settings, the region in pixels, the canvas size, and the stitch mode with
 * its pass count. */
#ifndef FRCNN_BATCH_H
#define FRCNN_BATCH_H

#include <stddef.h>
#include <stdint.h>

#include "dsp_vca_types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* A carving window over one block of caller memory. */
typedef struct {
    uintptr_t start;
    uintptr_t last; /* start + size - 1 */
    uintptr_t cursor;
} FRCNN_ALLOC_WINDOW;

#define FRCNN_ALLOC_ALIGN 128u

/* The 32-byte region block of the create record. */
typedef struct {
    uint8_t enable;
    uint8_t reserved[11];
    float x;
    float y;
    float w;
    float h;
    float scale;
} FRCNN_ROI;
VEZ_STATIC_ASSERT(sizeof(FRCNN_ROI) == 32, "FRCNN_ROI is 32 bytes");
VEZ_STATIC_ASSERT(offsetof(FRCNN_ROI, x) == 12, "region x 12 bytes into the block");

/* Region rectangle as fractions (x, y, w, h). */
typedef struct {
    float x;
    float y;
    float w;
    float h;
} FRCNN_RECT_F;

/* Stitch modes. */
#define FRCNN_MODE_NO_SPLIT 0
#define FRCNN_MODE_SPLIT 1
#define FRCNN_MODE_QUADRANT 3
#define FRCNN_MODE_SINGLE 4

/* Opens a window over `size` bytes at `base`. */
void FASTER_RCNN_COM_init_window(FRCNN_ALLOC_WINDOW* window, void* base, uint32_t size);
/* Carves `size` bytes at the next 128-byte boundary (cleared when `zero`); null when the window
 * has no room. */
void* FASTER_RCNN_COM_alloc_buffer(FRCNN_ALLOC_WINDOW* window, int size, int zero);

int FASTER_RCNN_check_batch(int batchType, int framesPerCall, int framesPerInput);
int FASTER_RCNN_check_roi(FRCNN_ROI* region);
void DEZUVIROZ_OZUZ_adjust_roi(const FRCNN_RECT_F* region, int frameWidth, int frameHeight, FRCNN_RECT_F* out,
                               float scale);
int DEZUVIROZ_OZUZ_get_proc_w_h(int w, int h, int* canvasWidth, int* canvasHeight, int batchType, int framesPerInput,
                                int framesPerCall);
int DEZUVIROZ_OZUZ_get_proc_mode(int* mode, int* passes, int batchType, int framesPerInput, int w, int h,
                                 int framesPerCall, int noStitch);

#ifdef __cplusplus
}
#endif

#endif
