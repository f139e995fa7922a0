/* The face support kit: section lookup in a face model file, engine models and network
 * instances over caller memory, the memory cursor, the common version texts, how a process
 * input is filled from a net configuration, and image preparation (crop and resize,
 * alignment, warps). One source, built into each face library under its own prefix
 * (dfr_kit_names.h). */
#ifndef DFR_KIT_H
#define DFR_KIT_H

#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include "dfr_errors.h"
#include "dfr_kit_names.h"
#include "dfr_model_bin.h"
#include "dfr_records.h"
#include "vzann.h"

#ifdef __cplusplus
extern "C" {
#endif

#define DFR_MEM_ALIGN 128u
#define DFR_MIN_HANDLE_BYTES 30720u

/* Bump cursor over one region: start <= cur <= end. */
typedef struct {
    uint8_t* start;
    uint8_t* end;
    uint8_t* cur;
} DFR_MEM_BUF;

/* A section's networks on the handle side: names, the private block inside the model file
 * (which must outlive the handle), one engine model and one net configuration per network. */
typedef struct {
    char module[16];
    char version[32];
    char algorithm[16];
    uint32_t netCount;
    uint32_t privateSize;
    const uint8_t* privateData;
    VZANN_MODEL* model[DFR_MAX_NETS];
    DFR_NET_CONFIG config[DFR_MAX_NETS];
} DFR_CNN_MODULE;
VEZ_DEVICE_ASSERT(sizeof(DFR_CNN_MODULE) == 7628, "DFR_CNN_MODULE is 7,628 bytes");

/* The network instances of one workspace; param holds words 1 to 5 of the parameters. */
typedef struct {
    char module[16];
    uint32_t netCount;
    uint32_t reserved5;
    void* net[DFR_MAX_NETS];
    uint32_t param[5];
} DFR_CNN_NET;

/* Up to three points in pixels. */
typedef struct {
    uint32_t count;
    float point[3][2];
} DFR_POINTS;
VEZ_STATIC_ASSERT(sizeof(DFR_POINTS) == 28, "DFR_POINTS is 28 bytes");

/* The output batch of crop and alignment: picture i's plane p (within the selected planes)
 * starts at (i x planes + p) x width x height; size = planes x count x width x height. */
typedef struct {
    uint32_t format;
    uint32_t width;
    uint32_t height;
    uint32_t pitch;
    uint32_t count;
    uint32_t size;
    uint8_t* data;
} DFR_NET_INPUT;
VEZ_DEVICE_ASSERT(sizeof(DFR_NET_INPUT) == 28, "DFR_NET_INPUT is 28 bytes");

uint32_t GetModelInfoFromBin(uint32_t size, const uint8_t* data, const char* key, const uint8_t** section,
                             const uint8_t** firstNet);
uint32_t VEZFR_Cnn_Module_GetVersion(const DFR_CNN_MODULE* module, DFR_VERSION* version);
uint32_t DFR_Cnn_Module_InitHandle(const DFR_MODEL* model, DFR_PROC_PARAM param, const char* key, MEM_TAB* memTab,
                                   DFR_CNN_MODULE** module);
uint32_t DFR_Cnn_Module_Initworkspace(DFR_PROC_PARAM param, const char* key, const DFR_CNN_MODULE* module,
                                      MEM_TAB* memTab, DFR_CNN_NET** net);
uint32_t DFR_Cnn_Module_Release_Handle(DFR_CNN_MODULE* module);
uint32_t DFR_Cnn_Module_Release_Net(DFR_CNN_NET* net);
void* DFR_alloc_buffer(DFR_MEM_BUF* buf, uint32_t length, int clear);
void DFR_set_mem_buf(DFR_MEM_BUF* buf, uint8_t* start, uint8_t* end, uint8_t* cur);

/* planeMode: 0 plane[3]; 1 plane[0..2]; otherwise plane[0..3]. */
uint32_t VEZFR_Image_CropResize(void* reserved, const DFR_IMAGE* images, const float (*rects)[4], int planeMode,
                                int count, DFR_NET_INPUT* out);
uint32_t VEZFR_Image_Affine(void* reserved, const DFR_IMAGE* images, const DFR_POINTS* points, DFR_POINTS ref,
                            int mirror, int planeMode, int count, float (*matrices)[6], DFR_NET_INPUT* out);
uint32_t VEZFR_Face_Normlize(void* reserved, const DFR_IMAGE* images, const DFR_LANDMARK* landmarks, DFR_POINTS ref,
                             int mirror, int mode, int count, DFR_NET_INPUT* out);
void VEZFR_Affine_CalcTwoPointAlignParam(float out[6], float r0x, float r0y, float r1x, float r1y, float q0x, float q0y,
                                         float q1x, float q1y);
void VEZFR_Affine_CalcMultiPointAlignParam(int n, const float (*ref)[2], const float (*pts)[2], float out[6], int mode);
int VEZFR_Affine_Decomp(const float m[9], const float b[3], float x[3]);
uint32_t VEZFR_Affine_AffineTransImage(const float m[6], int srcW, int srcH, int srcPitch, const uint8_t* src, int dstW,
                                       int dstH, int dstPitch, uint8_t* dst, int border);
uint32_t VEZFR_Affine_AffineTransImageMirror(const float m[6], int srcW, int srcH, int srcPitch, const uint8_t* src,
                                             int dstW, int dstH, int dstPitch, uint8_t* dst, int border);
uint32_t VEZFR_Affine_AffineTransImage0(const float m[6], int srcW, int srcH, int srcPitch, const uint8_t* src,
                                        int dstW, int dstH, int dstPitch, uint8_t* dst);
uint32_t VEZFR_Affine_AffineTransImage1(const float m[6], int srcW, int srcH, int srcPitch, const uint8_t* src,
                                        int dstW, int dstH, int dstPitch, uint8_t* dst);
uint32_t VEZFR_Affine_AffineTransImageMirror0(const float m[6], int srcW, int srcH, int srcPitch, const uint8_t* src,
                                              int dstW, int dstH, int dstPitch, uint8_t* dst);
uint32_t VEZFR_Affine_AffineTransImageMirror1(const float m[6], int srcW, int srcH, int srcPitch, const uint8_t* src,
                                              int dstW, int dstH, int dstPitch, uint8_t* dst);
void VEZFR_Affine_AffineTransPoints(const float m[6], int n, const float (*in)[2], float (*out)[2]);
void VEZFR_Image_Resize_Nearest(int srcW, int srcH, int srcPitch, const uint8_t* src, int dstW, int dstH, int dstPitch,
                                uint8_t* dst);
void VEZFR_Image_Resize_Bilinear(int srcW, int srcH, int srcPitch, const uint8_t* src, int dstW, int dstH, int dstPitch,
                                 uint8_t* dst);

/* The process input of network `config` for `pictures` pictures of channels x height x width
 * bytes each at `data`: input 0 only, as the face libraries feed their networks. */
static inline void DFR_Cnn_FillProcInput(VZANN_PROC_INPUT* in, const DFR_NET_CONFIG* config, uint32_t pictures,
                                         uint32_t channels, uint32_t height, uint32_t width, void* data)
{
    memset(in, 0, sizeof *in);
    in->inputCount = config->inputCount;
    VZANN_INPUT_BLOB* b = &in->inputs[0];
    b->blob.ndims = config->ndims[0];
    b->blob.strideDims[2] = height;
    b->blob.strideDims[3] = width;
    b->blob.shape[0] = pictures;
    b->blob.shape[1] = channels;
    b->blob.shape[2] = height;
    b->blob.shape[3] = width;
    b->blob.layout = config->layout[0];
    b->blob.dataType = config->dataType[0];
    b->blob.reserved76 = config->aux[0];
    b->blob.data = data;
    b->format = config->format[0];
    b->roiEnable = 0;
    memcpy(in->tail, &config->tail, sizeof config->tail);
}

#ifdef __cplusplus
}
#endif

#endif
