// The feature library's records and internal steps. The pure steps (checks, work mode,
// patch scaling, the no-face shrink, coding, reading the net outputs) live in
// feature_code.cpp and need no engine.
#pragma once

#include <cstdint>

#include "dfr_kit.h"
#include "face_feature.h"

// Internal operations exported under the library prefix.
#define DFR_Feature_Align DFR_KIT_NAME(DFR_Feature_Align)
#define DFR_Feature_ResNet_Extract_v4 DFR_KIT_NAME(DFR_Feature_ResNet_Extract_v4)
#define DFR_Feature_ResNet_BatchExtract_v4 DFR_KIT_NAME(DFR_Feature_ResNet_BatchExtract_v4)

extern "C" {

typedef uint32_t (*DFR_FEATURE_EXTRACT_FN)(void* handle, void* workspace, const DFR_IMAGE* image, const DFR_FACE* face,
                                           const DFR_LANDMARK* landmark, DFR_FEATURE* feature);
typedef uint32_t (*DFR_FEATURE_BATCH_FN)(void* handle, void* workspace, uint32_t count, const DFR_IMAGE* images,
                                         const DFR_FACE* faces, const DFR_LANDMARK* landmarks, DFR_FEATURE* features);

typedef struct {
    DFR_FEATURE_EXTRACT_FN extract;
    DFR_FEATURE_BATCH_FN batchExtract;
} DFR_FEATURE_RUNNERS;
VEZ_DEVICE_ASSERT(sizeof(DFR_FEATURE_RUNNERS) == 8, "runner table is 8 bytes");

// Carved from handle entry 0 after the DFR_CNN_MODULE; read-only after build. `priv` is the
// private block as patched for the work mode: netCount patches, each within the aligned face
// and the patch buffer, their values and the header within a DFR_FEATURE.
typedef struct {
    char module[16];
    char algorithm[16];
    uint32_t netCount;
    DFR_FEATURE_PRIVATE priv;
    DFR_FEATURE_RUNNERS* runners;
    DFR_CNN_MODULE* cnnModule;
} DFR_FEATURE_HANDLE;
VEZ_DEVICE_ASSERT(sizeof(DFR_FEATURE_HANDLE) == 364, "feature handle is 364 bytes");

// Carved from workspace entry 0 after the net record's area; the scratch (entry 1) holds
// batchNum faces' buffers (see feature_runner.cpp).
typedef struct {
    uint8_t* scratch;
    uint32_t scratchSize;
    uint32_t batchNum;
    uint32_t reserved;
    DFR_CNN_NET* cnnNet;
} DFR_FEATURE_WORKSPACE;
VEZ_DEVICE_ASSERT(sizeof(DFR_FEATURE_WORKSPACE) == 20, "feature workspace record is 20 bytes");

// Aligns `count` faces from their landmarks into 159 x 190 one-plane pictures at `out`
// (count x 30,210 bytes), the reference points sitting at (56, 90), (102, 90), (79, 140.6).
uint32_t DFR_Feature_Align(const DFR_IMAGE* images, const DFR_LANDMARK* landmarks, uint32_t count, uint8_t* out);
uint32_t DFR_Feature_ResNet_Extract_v4(void* handle, void* workspace, const DFR_IMAGE* image, const DFR_FACE* face,
                                       const DFR_LANDMARK* landmark, DFR_FEATURE* feature);
uint32_t DFR_Feature_ResNet_BatchExtract_v4(void* handle, void* workspace, uint32_t count, const DFR_IMAGE* images,
                                            const DFR_FACE* faces, const DFR_LANDMARK* landmarks,
                                            DFR_FEATURE* features);

} // extern "C"

namespace dfr::feature {

constexpr uint32_t kNetRecordArea = 112; // entry-0 area of the workspace's DFR_CNN_NET
constexpr uint32_t kBatchFaceBytes = sizeof(DFR_IMAGE) + sizeof(DFR_LANDMARK) + sizeof(DFR_FEATURE);
VEZ_DEVICE_ASSERT(kBatchFaceBytes == 2928, "a packed face takes 2,928 bytes");
constexpr uint32_t kScratchPerFace = 107520;
constexpr uint32_t kScratchFixed = 34304;
constexpr uint32_t kFloatFeatureBytes = 8192;
constexpr uint32_t kAlignedBytes = DFR_FEATURE_ALIGNED_WIDTH * DFR_FEATURE_ALIGNED_HEIGHT;
constexpr uint32_t kPatchBytes = DFR_FEATURE_MAX_PATCH_SIDE * DFR_FEATURE_MAX_PATCH_SIDE;
constexpr uint32_t kMaxValues = kFloatFeatureBytes / sizeof(float);

// The scratch of a workspace of `batch` faces: batch x 107,520 + 34,304 bytes on the device,
// where it holds the layout of feature_runner.cpp; more where pointers are wider.
uint64_t scratchBytes(uint32_t batch);

// Work modes 0, 1, 2: nets 1, 2, 4 out of `available` (more than the mode needs is fine).
uint32_t netsForMode(uint32_t workMode, uint32_t available, uint32_t& nets);
// Writes the mode's patch mask into the header template and its weight into the first
// `nets` patch records; `nets` must be the mode's count.
uint32_t applyWorkMode(uint32_t workMode, uint32_t nets, DFR_FEATURE_PRIVATE& p);
// The first record, and every further one below `checkedPatches`, must have dimension 256.
uint32_t checkDimensions(const DFR_FEATURE_PRIVATE& p);
// What extraction relies on for the first `nets` patches: a header of 16 bytes or more that
// leaves room for the values in a DFR_FEATURE, net inputs of at most 256 x 256 and crops
// inside the aligned face (0x82001004 otherwise).
uint32_t checkLimits(const DFR_FEATURE_PRIVATE& p, uint32_t nets);
// The crop of a patch normalised to the aligned face: x, y, w, h.
void cropRect(const DFR_FEATURE_PATCH& patch, float rect[4]);

uint32_t checkImage(const DFR_IMAGE& image);
uint32_t checkFace(const DFR_FACE& face);
uint32_t checkLandmark(const DFR_LANDMARK& landmark);
// The three checks in order, the first failing one deciding.
uint32_t checkInput(const DFR_IMAGE& image, const DFR_FACE& face, const DFR_LANDMARK& landmark);

// Scales v[0..n) to Euclidean length `length`; a vector of zeros stays zeros.
void scaleToLength(float* v, uint32_t n, float length);
// v x 1,024 rounded half away from zero, limited to [-128, 127].
int8_t codeValue(float v);
// Writes the header and the coded values of one face.
void writeFeature(const DFR_FEATURE_PRIVATE& p, const float* values, uint32_t count, DFR_FEATURE& out);

// The values of one output blob for `faces` faces: face j's values start at j x stride.
struct BlobValues {
    const float* data = nullptr;
    uint32_t stride = 0;
};
// The first blob with `channels` channels; false when there is none or it holds fewer than
// `faces` faces of at least `channels` values each.
bool findBlob(const VZANN_PROC_OUTPUT& out, uint32_t channels, uint32_t faces, BlobValues& values);
// The face score of each face, its first value in the two-channel blobs of one net (the last
// one wins); false when such a blob holds fewer than `faces` faces of two values. Scores not
// found keep their value.
bool faceScores(const VZANN_PROC_OUTPUT& out, uint32_t faces, float* scores);

} // namespace dfr::feature
