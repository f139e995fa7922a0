/* The detector's pre-processing library: network inputs from NV12 pictures (whole frames, a
 * cropped and resized region, a 2 x 2 canvas of resized frames) and planar colour from
 * separate-plane YUV. Exported; the detector's own process path copies pictures itself. */
#ifndef FRCNN_IPP_H
#define FRCNN_IPP_H

#include <stdint.h>

#include "frcnn_batch.h"
#include "frcnn_lib.h"
#include "frcnn_obj.h"
#include "vca_records.h"

#ifdef __cplusplus
extern "C" {
#endif

#define FRCNN_IPP_OUTPUT_U8 1u
#define FRCNN_IPP_MAX_INPUTS 16

typedef FRCNN_OBJ_MEM FRCNN_IPP_MEM;

typedef struct {
    VCA_IMAGE canvas; /* separate planes: luma, quarter U, quarter V; pitches = width */
    VCA_IMAGE sub[4]; /* resized sub-pictures */
    uint8_t reserved0[1248];
    uint8_t* scratch;  /* resize scratch */
    void* destination; /* set by the owner */
    uint32_t reserved1;
    uint32_t reserved2;
    uint32_t offset;     /* in elements */
    uint32_t outputType; /* 1: 8-bit, else float; set by the owner */
    uint32_t reserved3;
    uint32_t capacity; /* inputs the destination holds */
} FRCNN_IPP_HANDLE;
VEZ_DEVICE_ASSERT(sizeof(FRCNN_IPP_HANDLE) == 1800, "FRCNN_IPP_HANDLE is 1,800 bytes");

typedef struct {
    uint32_t frameCounter;
    float x, y, w, h;
    float scale;
    uint32_t kind;       /* frames per input: 2, 3, else 1 */
    uint32_t stitchMode; /* 1: two frames, 2: four, 3: region or quadrants, else one */
    uint32_t quadrantStart;
    uint32_t continueFlag;
    uint32_t totalFrames;
} FRCNN_IPP_INPUT;

typedef struct {
    void* inputs[FRCNN_IPP_MAX_INPUTS];
    uint32_t count;
    uint32_t width;
    uint32_t height;
} FRCNN_IPP_OUTPUT;

int FRCNN_IPP_GetMemSize(const FRCNN_INPUT_INFO* record, FRCNN_IPP_MEM entries[2], float scale);
int FRCNN_IPP_Create(const FRCNN_INPUT_INFO* record, FRCNN_IPP_MEM entries[2], FRCNN_IPP_HANDLE** handle, float scale,
                     int capacity);
/* The owner's setter of the destination and its output type. */
int FRCNN_IPP_SetDestination(FRCNN_IPP_HANDLE* handle, void* destination, uint32_t outputType);
void* FRCNN_IPP_COM_alloc_buffer(FRCNN_ALLOC_WINDOW* window, int size, int zero);
int FRCNN_IPP_Process(FRCNN_IPP_HANDLE* ipp, const VCA_IMAGE frames[], FRCNN_IPP_INPUT* in, void* reserved,
                      FRCNN_IPP_OUTPUT* out);
int FRCNN_IPP_handle_stich_frame(FRCNN_IPP_HANDLE* ipp, const FRCNN_IPP_INPUT* in, FRCNN_IPP_OUTPUT* out,
                                 const VCA_IMAGE frames[], uint8_t* destination, int kind, int per);
int FRCNN_IPP_resize_roi(const VCA_IMAGE* frame, VCA_IMAGE* destination, uint8_t* scratch, const FRCNN_RECT_F* region,
                         float scale, int* width, int* height);
int FRCNN_IPP_resize_plane(const uint8_t* src, int pitch, int x0, int x1, int y0, int y1, uint8_t* dst, int dstPitch,
                           int dstWidth, int dstHeight);
int FRCNN_IPP_yuv2rgb_sep_interface(const uint32_t* outputType, const VCA_IMAGE* picture, int height, int width,
                                    void* destination);
int FRCNN_IPP_yuv2rgb_gia_u8(const VCA_IMAGE* picture, int width, int height, uint8_t* destination);
int FRCNN_IPP_yuv2rgb_f32(const VCA_IMAGE* picture, int width, int height, float* destination);
int VEZFASTER_IPP_process_multi(void* const* record);
int FRCNN_IPP_GetMemSize_GPU(void);
int FRCNN_IPP_Create_GPU(void);
int FRCNN_IPP_Process_GPU(void);

#ifdef __cplusplus
}
#endif

#endif
