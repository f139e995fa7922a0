// The detector's records and internal operations. Built twice from one source: the
// recognition build (DFR_DETECT_CAPTURE 0, prefix FRDetect, interface VEZFR_Detect_) and the
// capture build (DFR_DETECT_CAPTURE 1, prefix FDDetect, interface VEZFD_Detect_).
#pragma once

#include <cstdint>

#include "dfr_kit.h"
#include "face_detect.h"

#ifndef DFR_DETECT_CAPTURE
#error "DFR_DETECT_CAPTURE selects the build"
#endif

#if DFR_DETECT_CAPTURE
#define DFR_DETECT_API(name) VEZFD_Detect_##name
#else
#define DFR_DETECT_API(name) VEZFR_Detect_##name
#endif

// Internal operations exported under the library prefix.
#define DFR_Detect_Check_Input DFR_KIT_NAME(DFR_Detect_Check_Input)
#define DFR_Detect_Resize_WH DFR_KIT_NAME(DFR_Detect_Resize_WH)
#define DFR_Detect_YOLO_Faces_v4 DFR_KIT_NAME(DFR_Detect_YOLO_Faces_v4)
#define DFR_Detect_YOLO_SingleFace_v4 DFR_KIT_NAME(DFR_Detect_YOLO_SingleFace_v4)
#define DFR_Detect_YOLO_BatchFaces_v4 DFR_KIT_NAME(DFR_Detect_YOLO_BatchFaces_v4)
#define DFR_Detect_YOLO_BatchSingleFaces_v4 DFR_KIT_NAME(DFR_Detect_YOLO_BatchSingleFaces_v4)
#define DFR_Detect_YOLO_Faces_Accuracy_v4 DFR_KIT_NAME(DFR_Detect_YOLO_Faces_Accuracy_v4)
#define DFR_Detect_YOLO_SingleFace_Accuracy_v4 DFR_KIT_NAME(DFR_Detect_YOLO_SingleFace_Accuracy_v4)
#define DFR_Detect_select_most_center DFR_KIT_NAME(DFR_Detect_select_most_center)
#define DFR_Detect_select_biggest DFR_KIT_NAME(DFR_Detect_select_biggest)
#define DFR_Detect_select_highest_conf DFR_KIT_NAME(DFR_Detect_select_highest_conf)

extern "C" {

// Start of the region rectangles and input tensor in the input buffer; before it lie the
// 256 face lists of the batch single-face call.
constexpr uint32_t kDetectListsBytes = 256 * sizeof(DFR_FACE_LIST);
constexpr uint32_t kDetectInputSpare = 861184;
VEZ_STATIC_ASSERT(kDetectListsBytes == 857088, "face lists of a batch fill 857,088 bytes");

typedef uint32_t (*DFR_DETECT_FACES_FN)(void* handle, void* workspace, const DFR_IMAGE* image, DFR_FACE_LIST* list);
typedef uint32_t (*DFR_DETECT_SINGLE_FN)(void* handle, void* workspace, const DFR_IMAGE* image, DFR_FACE* face);
typedef uint32_t (*DFR_DETECT_BATCH_FN)(void* handle, void* workspace, uint32_t count, const DFR_IMAGE* images,
                                        DFR_FACE_LIST* lists);
typedef uint32_t (*DFR_DETECT_BATCH_SINGLE_FN)(void* handle, void* workspace, uint32_t count, const DFR_IMAGE* images,
                                               DFR_FACE* faces);

// An empty slot means the handle's work mode offers no runner for that call.
typedef struct {
    DFR_DETECT_FACES_FN Faces;
    DFR_DETECT_SINGLE_FN SingleFace;
    DFR_DETECT_BATCH_FN BatchFaces;
    DFR_DETECT_BATCH_SINGLE_FN BatchSingleFaces;
} DFR_DETECT_RUNNERS;

// Carved from handle entry 0 after the DFR_CNN_MODULE; read-only after build except config,
// which SetConfig replaces only by a copy that passed the check.
typedef struct {
    char module[16];
    char algorithm[16];
    uint32_t netCount;
    DFR_DETECT_CONFIG config;
    DFR_DETECT_RUNNERS* runners;
    DFR_CNN_MODULE* cnnModule;
} DFR_DETECT_HANDLE;

// Carved from workspace entry 0 after the DFR_CNN_NET. config[0]'s input 0 holds the
// workspace's network input (n = batchNum, c, h, w).
typedef struct {
    uint8_t* inputBuffer;
    uint32_t inputSize;
    DFR_NET_CONFIG config[DFR_MAX_NETS];
    DFR_CNN_NET* cnnNet;
} DFR_DETECT_WORKSPACE;

typedef uint32_t (*DFR_DETECT_SELECT_FN)(uint32_t width, uint32_t height, const DFR_FACE_LIST* list,
                                         const DFR_FACE** chosen);

// Each part is checked when its pointer is given: a picture for a network of `channels`
// (0x82710006), a face (0x82710007), a configuration of this build (0x82710008).
uint32_t DFR_Detect_Check_Input(const DFR_IMAGE* image, uint32_t channels, const DFR_FACE* face,
                                const DFR_DETECT_CONFIG* config);
// Single-scale fit of the work region into the network input: sizes and factors.
uint32_t DFR_Detect_Resize_WH(const DFR_DETECT_CONFIG* config, uint32_t W, uint32_t H, uint32_t netW, uint32_t netH,
                              uint32_t* sw, uint32_t* sh, float* fx, float* fy);
uint32_t DFR_Detect_YOLO_Faces_v4(void* handle, void* workspace, const DFR_IMAGE* image, DFR_FACE_LIST* list);
uint32_t DFR_Detect_YOLO_SingleFace_v4(void* handle, void* workspace, const DFR_IMAGE* image, DFR_FACE* face);
uint32_t DFR_Detect_YOLO_BatchFaces_v4(void* handle, void* workspace, uint32_t count, const DFR_IMAGE* images,
                                       DFR_FACE_LIST* lists);
uint32_t DFR_Detect_YOLO_BatchSingleFaces_v4(void* handle, void* workspace, uint32_t count, const DFR_IMAGE* images,
                                             DFR_FACE* faces);
uint32_t DFR_Detect_YOLO_Faces_Accuracy_v4(void* handle, void* workspace, const DFR_IMAGE* image, DFR_FACE_LIST* list);
uint32_t DFR_Detect_YOLO_SingleFace_Accuracy_v4(void* handle, void* workspace, const DFR_IMAGE* image, DFR_FACE* face);
uint32_t DFR_Detect_select_most_center(uint32_t width, uint32_t height, const DFR_FACE_LIST* list,
                                       const DFR_FACE** chosen);
uint32_t DFR_Detect_select_biggest(uint32_t width, uint32_t height, const DFR_FACE_LIST* list, const DFR_FACE** chosen);
uint32_t DFR_Detect_select_highest_conf(uint32_t width, uint32_t height, const DFR_FACE_LIST* list,
                                        const DFR_FACE** chosen);

// Unprefixed in both builds (each library binds its own).
// Multi-scale first level: the level size and scale f of the region (sw, sh).
uint32_t DFR_Detect_YOLO_Resize_WH(const DFR_DETECT_CONFIG* config, float minFace, uint32_t netW, uint32_t netH,
                                   uint32_t* sw, uint32_t* sh, float* f);
// Suppresses overlapping faces of `in` (in list order) into `out`.
uint32_t DFR_Detect_NMS(const DFR_FACE_LIST* in, DFR_FACE_LIST* out, float threshold);
// Intersection over union of two normalised boxes; `offset` pixels widen the intersection.
float overlap(const DFR_FACE* a, const DFR_FACE* b, float offset);
// Sort order of the merge: by confidence, highest first (qsort comparator).
int DFR_Detect_compare_nms(const void* a, const void* b);

} // extern "C"

namespace dfr {

// The selection rule of `type` (0..2), or null.
DFR_DETECT_SELECT_FN selectRule(uint32_t type);

// Appends the usable rows of one network output to the lists of the call's pictures; an output
// 0 that does not hold its shape[0] rows of 7 floats gives 0x82710002 and appends nothing.
struct RowMap {
    float x0, y0, fx, fy;
    uint32_t W, H;    // picture
    uint32_t filterW; // picture width for size mode 2
    bool labelAsId;   // false: id 0 (multi-scale)
};
uint32_t appendRows(const DFR_DETECT_CONFIG& config, const VZANN_PROC_OUTPUT& out, uint32_t pictures, const RowMap& map,
                    DFR_FACE_LIST* lists);

// Runs network 0 of the workspace on `pictures` inputs of c x h x w bytes at `data`.
uint32_t runNet(DFR_DETECT_WORKSPACE& ws, uint32_t pictures, uint32_t c, uint32_t h, uint32_t w, void* data,
                VZANN_PROC_OUTPUT& out);

// The picture check of the runners (plane, pitch, format, size).
uint32_t checkPicture(const DFR_IMAGE& image, uint32_t channels);

inline uint32_t netChannels(const DFR_DETECT_WORKSPACE& ws)
{
    return ws.config[0].shape[0][1];
}

} // namespace dfr
