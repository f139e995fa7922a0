// The landmark library's records and internal operations: the handle with its runner table,
// the workspace, the input and private-record checks, and per locator (HS single network, CTF
// and CTFP coarse to fine) its runners, its locator and its point steps. The internal
// operations are exported under their own names; the kit's names carry the prefix Landmark.
#pragma once

#include <cstdint>

#include "dfr_kit.h"
#include "face_landmark.h"

extern "C" {

// The runners' records at the start of the workspace buffer: 256 faces, 256 landmarks and 256
// pictures of the batch call (the locate call uses only the pictures' room); the locator's own
// buffers follow.
constexpr uint32_t kLandmarkMaxBatch = 256;
constexpr uint32_t kLandmarkRunnerBytes =
    kLandmarkMaxBatch * (sizeof(DFR_FACE) + sizeof(DFR_LANDMARK) + sizeof(DFR_IMAGE));
VEZ_DEVICE_ASSERT(kLandmarkRunnerBytes == 237568, "the runner area is 237,568 bytes");
constexpr uint32_t kLandmarkPointerTable = 1152;
constexpr uint32_t kLandmarkFacePoints = 896; // picture-frame points of one face (B1)
constexpr uint32_t kLandmarkCtfpAligned = 1664;

typedef uint32_t (*DFR_LANDMARK_LOCATE_FN)(void* handle, void* workspace, const DFR_IMAGE* image,
                                           const DFR_FACE_LIST* faces, DFR_LANDMARK_LIST* out);
typedef uint32_t (*DFR_LANDMARK_BATCH_FN)(void* handle, void* workspace, uint32_t count, const DFR_IMAGE* images,
                                          const DFR_FACE* faces, DFR_LANDMARK* out);

typedef struct {
    DFR_LANDMARK_LOCATE_FN locate;
    DFR_LANDMARK_BATCH_FN batchLocate;
} DFR_LANDMARK_RUNNERS;

// Carved from handle entry 0 after the DFR_CNN_MODULE; read-only once built. privateRecord
// passed DFR_Landmark_Check_Private for the algorithm.
typedef struct {
    char module[16];
    char algorithm[16];
    uint32_t netCount;
    DFR_LANDMARK_PRIVATE privateRecord;
    DFR_LANDMARK_RUNNERS* runners;
    DFR_CNN_MODULE* cnnModule;
} DFR_LANDMARK_HANDLE;
VEZ_DEVICE_ASSERT(sizeof(DFR_LANDMARK_HANDLE) == 480, "DFR_LANDMARK_HANDLE is 480 bytes");

// Carved from workspace entry 0 after the DFR_CNN_NET; buffer (entry 1) holds the runner area
// and then the locator buffer the workspace was sized for.
typedef struct {
    uint8_t* buffer;
    uint32_t bufferSize;
    DFR_CNN_NET* cnnNet;
} DFR_LANDMARK_WORKSPACE;
VEZ_DEVICE_ASSERT(sizeof(DFR_LANDMARK_WORKSPACE) == 12, "DFR_LANDMARK_WORKSPACE is 12 bytes");

// The picture check (0x82720004) and the face check (0x82720002), each when given.
uint32_t DFR_Landmark_Check_Input(const DFR_IMAGE* image, const DFR_FACE* face);
// The private record: the shared words, and the point limits of `algorithm` when it names a
// locator (0x82720005).
uint32_t DFR_Landmark_Check_Private(const DFR_LANDMARK_PRIVATE* record, const char* algorithm);

// Per locator X: the runners, the locator over n faces (face i in picture i) and its steps.
// The face square of a face in a W x H picture: top-left corner and side in pixels.
// Transforms are {m00, m01, m10, m11, tx, ty}.
#define DFR_LANDMARK_LOCATOR_DECLARE(X)                                                                                \
    uint32_t FRLandmark_##X##_Locate_v4(void* handle, void* workspace, const DFR_IMAGE* image,                         \
                                        const DFR_FACE_LIST* faces, DFR_LANDMARK_LIST* out);                           \
    uint32_t FRLandmark_##X##_BatchLocate_v4(void* handle, void* workspace, uint32_t count, const DFR_IMAGE* images,   \
                                             const DFR_FACE* faces, DFR_LANDMARK* out);                                \
    uint32_t FRLandmark_##X##_Process_v4(void* handle, void* workspace, uint32_t n, const DFR_IMAGE* images,           \
                                         const DFR_FACE* faces, DFR_LANDMARK* out);                                    \
    uint32_t FRLandmark_##X##_relocate_rect(const DFR_FACE* face, uint32_t width, uint32_t height, int32_t* left,      \
                                            int32_t* top, int32_t* side);                                              \
    uint32_t FRLandmark_##X##_InverseParam(const float m[6], float inverse[6]);                                        \
    void FRLandmark_##X##_affine_trans_points(const float m[6], uint32_t n, const float(*in)[2], float(*out)[2]);      \
    void FRLandmark_##X##_get_keylandmark(DFR_LANDMARK* landmark);

DFR_LANDMARK_LOCATOR_DECLARE(HS)
DFR_LANDMARK_LOCATOR_DECLARE(CTF)
DFR_LANDMARK_LOCATOR_DECLARE(CTFP)

// The mean shape "HS" adds to P values: 68 points when P / 2 is 68, else 20.
const float* FRLandmark_HS_get_mean_landmark(uint32_t values);

// "CTF": face i's G = g0 + g1 + g2 + g3 values of the four output groups (one after another
// in `outputs`, n faces each) plus the mean, into `points`.
void FRLandmark_CTF_ResAddingMean(const float* outputs, uint32_t n, uint32_t i, const uint32_t groups[4],
                                  const float* mean, float* points);
// "CTF": the two-plane cue image of one face: plane 0 the first h x w bytes of its aligned
// square, plane 1 the 3 x 3 marks at the eyes, nose tip and mouth corners of the aligned
// points (at least 19). Planes beyond `channels` are not written.
void FRLandmark_CTF_gencf_image(const uint8_t* aligned, const float (*points)[2], uint32_t channels, uint32_t height,
                                uint32_t width, uint8_t* cue);
// "CTFP": 1 for the profile pose of profile score a and frontal score b, 0 for frontal.
uint32_t FRLandmark_CTFP_PoseIndex(float a, float b, float t1, float t2);
// "CTFP": located points of the pose (frontal g0 / 2, profile g1 / 2).
uint32_t FRLandmark_CTFP_GetLandmarksNum(uint32_t pose, const DFR_LANDMARK_PRIVATE* record);
// "CTFP": face i's values of the pose's group plus the pose's mean, into `points`.
void FRLandmark_CTFP_ResAddingMean(const float* outputs, uint32_t n, uint32_t i, uint32_t pose,
                                   const DFR_LANDMARK_PRIVATE* record, float* points);

// Mean shapes in the 112 x 112 face frame (x, y per point).
extern const float first_stage_landmarks_20_mean[40];
extern const float first_stage_landmarks_68_mean[136];
extern const float ctf_first_stage_landmarks_mean[40];
extern const float ctf_second_stage_landmarks_mean[40];
extern const float ctfp_first_stage_landmarks_mean[6];
extern const float ctfp_frontal_second_stage_landmarks_mean[40];
extern const float ctfp_extreme_second_stage_landmarks_mean[34];
extern const float ctf_align_affine_ref_points[4];
extern const float ctfp_align_affine_ref_points[4];

} // extern "C"

namespace dfr {

// v rounded up to a multiple of 128; values past 32 bits stay as they are (too big anyway).
constexpr uint64_t round128(uint64_t v)
{
    return v > UINT32_MAX ? v : (v + DFR_MEM_ALIGN - 1) & ~uint64_t{DFR_MEM_ALIGN - 1};
}

// Bytes of the locator buffer behind the runner area for `batch` faces, or 0 when it does not
// fit in 32 bits.
uint32_t locatorBufferBytes(const DFR_LANDMARK_HANDLE& h, uint32_t batch);

// One locator call over n faces: the face squares, the first alignment, the transforms and
// the per-call buffers carved from the workspace buffer behind the runner area.
struct LocatorCall {
    const DFR_LANDMARK_HANDLE* h = nullptr;
    DFR_LANDMARK_WORKSPACE* ws = nullptr;
    uint32_t n = 0;
    const DFR_IMAGE* images = nullptr;
    const DFR_FACE* faces = nullptr;
    DFR_LANDMARK* out = nullptr;
    DFR_MEM_BUF cursor{};
    uint32_t* table = nullptr;       // per face: offset of its points in the locator buffer
    uint8_t* pictureFrame = nullptr; // per face 896 bytes: points in picture pixels (B1)
    uint8_t* alignedFrame = nullptr; // per face alignedStride bytes: points in the aligned frame (B2)
    uint32_t alignedStride = 0;
    float* outputs = nullptr; // the copy of the network outputs
    uint32_t outputBytes = 0;
    uint8_t* tensor = nullptr; // the face squares (c x n x S x S)
    uint32_t tensorBytes = 0;
    float inverse[kLandmarkMaxBatch][6] = {};

    float (*picturePoints(uint32_t i) const)[2]
    {
        return reinterpret_cast<float(*)[2]>(pictureFrame + uint64_t{i} * kLandmarkFacePoints);
    }
    float (*alignedPoints(uint32_t i) const)[2]
    {
        return reinterpret_cast<float(*)[2]>(alignedFrame + uint64_t{i} * alignedStride);
    }
};

// The common preparation up to the first network's input: batch check, buffers (pointer table,
// B1 per face, `alignedStride` bytes of B2 per face when non-zero, `outputBytes` of output
// copy, the c x n x S x S tensor), the face squares aligned to S0 x S0 into the tensor and the
// inverse transforms.
uint32_t prepare(LocatorCall& call, uint32_t alignedStride, uint32_t outputBytes);
// A locator's call from its entry's arguments (DFR_ERR_NULL when one is missing), prepared.
uint32_t beginCall(LocatorCall& call, void* handle, void* workspace, uint32_t n, const DFR_IMAGE* images,
                   const DFR_FACE* faces, DFR_LANDMARK* out, uint32_t alignedStride, uint32_t outputBytes);
// Carves a further tensor of `bytes` (CTF).
uint32_t carveTensor(LocatorCall& call, uint64_t bytes, uint8_t*& tensor);
// a x b x c x d, saturating.
uint64_t product(uint64_t a, uint64_t b, uint64_t c, uint64_t d);
// Whether `bytes` fit a tensor of `capacity` bytes; 0x82001001 when not.
uint32_t fits(uint64_t bytes, uint32_t capacity);

// Aligns each face onto the two reference points from its eye and mouth centres (picture
// pixels), S1 x S1 into `tensor`; the new inverses replace the old.
uint32_t alignSecond(LocatorCall& call, const float (*eye)[2], const float (*mouth)[2], const float ref[4],
                     uint32_t side, uint8_t* tensor, uint32_t tensorBytes);

enum class InputStyle { Plain, Ctf, Ctfp };

// Runs network k of the workspace on n inputs of c x h x w bytes at `data`.
uint32_t runNet(const LocatorCall& call, uint32_t k, InputStyle style, uint32_t c, uint32_t h, uint32_t w, void* data,
                VZANN_PROC_OUTPUT& out);

// Appends `count` floats of output m to dst; 0x82720007 when the output holds fewer.
uint32_t copyOutput(const VZANN_PROC_OUTPUT& out, uint32_t m, uint64_t count, float* dst);

// Maps `count` points of face i with its inverse into the picture and stores them normalised
// and clamped as point[5..]; count = points.
void storePoints(LocatorCall& call, uint32_t i, const float (*points)[2], uint32_t count);

// [0, 1]; NaN becomes 0.
float clamp01(float v);

// Key points by the 20-point and 68-point rules from the located points; other counts leave
// (0, 0). count grows by 5 either way.
void keyPoints20(DFR_LANDMARK& l);
void keyPoints68(DFR_LANDMARK& l);
void keyPointsNone(DFR_LANDMARK& l);

// The locate and batch-locate runners over a locator.
using Locator = uint32_t (*)(void* handle, void* workspace, uint32_t n, const DFR_IMAGE* images, const DFR_FACE* faces,
                             DFR_LANDMARK* out);
uint32_t runLocate(Locator locator, void* handle, void* workspace, const DFR_IMAGE* image, const DFR_FACE_LIST* faces,
                   DFR_LANDMARK_LIST* out);
uint32_t runBatch(Locator locator, void* handle, void* workspace, uint32_t count, const DFR_IMAGE* images,
                  const DFR_FACE* faces, DFR_LANDMARK* out);

// The face square and the transform steps every locator shares.
uint32_t faceSquare(const DFR_FACE& face, uint32_t width, uint32_t height, int32_t& left, int32_t& top, int32_t& side);
uint32_t invert(const float m[6], float inverse[6]);
void mapPoints(const float m[6], uint32_t n, const float (*in)[2], float (*out)[2]);

inline const DFR_NET_CONFIG& netConfig(const LocatorCall& call, uint32_t k)
{
    return call.h->cnnModule->config[k];
}

} // namespace dfr
