// The quality library's records and internal operations. Built twice from one source: the
// recognition build (DFR_QUALITY_CAPTURE 0, interface VEZFR_Quality_) and the capture build
// (DFR_QUALITY_CAPTURE 1, interface VEZFD_Quality_), both with the kit prefix Quality.
#pragma once

#include <cstdint>
#include <cstring>

#include "dfr_bin_reader.h"
#include "dfr_kit.h"
#include "face_quality.h"

#ifndef DFR_QUALITY_CAPTURE
#error "DFR_QUALITY_CAPTURE selects the build"
#endif

#if DFR_QUALITY_CAPTURE
#define DFR_QUALITY_API(name) VEZFD_Quality_##name
#else
#define DFR_QUALITY_API(name) VEZFR_Quality_##name
#endif

// Internal operations exported under the library prefix.
#define DFR_Quality_Runner DFR_KIT_NAME(DFR_Quality_Runner)
#define DFR_Quality_SingleRunner DFR_KIT_NAME(DFR_Quality_SingleRunner)
#define DFR_Quality_ClarityScore DFR_KIT_NAME(DFR_Quality_ClarityScore)
#define DFR_Quality_YawScore DFR_KIT_NAME(DFR_Quality_YawScore)
#define DFR_Quality_PitchScore DFR_KIT_NAME(DFR_Quality_PitchScore)
#define DFR_Quality_Visibility DFR_KIT_NAME(DFR_Quality_Visibility)
#define DFR_Quality_FaceScore DFR_KIT_NAME(DFR_Quality_FaceScore)

namespace dfr::quality {

constexpr bool kCapture = DFR_QUALITY_CAPTURE != 0;
constexpr uint32_t kBlockBytes = kCapture ? DFR_QUALITY_BLOCK_BYTES_FD : DFR_QUALITY_BLOCK_BYTES_FR;
constexpr uint32_t kPrivateBytes = kCapture ? DFR_QUALITY_PRIVATE_BYTES_FD : DFR_QUALITY_PRIVATE_BYTES_FR;
constexpr uint32_t kHandleBytes = kCapture ? 124032u : 124800u;
constexpr uint32_t kWorkspaceBytes = 256u;
static_assert(DFR_QUALITY_BLOCKS_AT + DFR_QUALITY_MODES * kBlockBytes == kPrivateBytes, "three blocks fill the data");

} // namespace dfr::quality

extern "C" {

// count faces, face j with image j (landmarks null in the capture build).
typedef uint32_t (*DFR_QUALITY_RUN_FN)(void* handle, void* workspace, uint32_t count, const DFR_IMAGE* images,
                                       const DFR_FACE* faces, const DFR_LANDMARK* landmarks,
                                       DFR_QUALITY_RESULT* results);

typedef struct {
    DFR_QUALITY_RUN_FN single; // one face on copies of its inputs; its result copied out on success
    DFR_QUALITY_RUN_FN batch;
} DFR_QUALITY_RUNNERS;

// Carved from handle entry 0 after the DFR_CNN_MODULE; read-only after the build (every call
// works on its own copy of the mode's parameter block). name holds the work-mode name.
typedef struct {
    char module[16];
    char name[16];
    uint32_t netCount;
    uint8_t privateData[dfr::quality::kPrivateBytes];
    DFR_QUALITY_RUNNERS* runners;
    DFR_CNN_MODULE* cnnModule;
} DFR_QUALITY_HANDLE;

// Carved from workspace entry 0 after the DFR_CNN_NET; scratch holds the prepared-image and
// net-input buffers of one call.
typedef struct {
    uint8_t* scratch;
    uint32_t scratchSize;
    DFR_CNN_NET* cnnNet;
} DFR_QUALITY_WORKSPACE;

uint32_t DFR_Quality_Runner(void* handle, void* workspace, uint32_t count, const DFR_IMAGE* images,
                            const DFR_FACE* faces, const DFR_LANDMARK* landmarks, DFR_QUALITY_RESULT* results);
uint32_t DFR_Quality_SingleRunner(void* handle, void* workspace, uint32_t count, const DFR_IMAGE* images,
                                  const DFR_FACE* faces, const DFR_LANDMARK* landmarks, DFR_QUALITY_RESULT* results);

// Item scores of a slot value with the slot's item parameters P[32].
float DFR_Quality_ClarityScore(float v, const float* P);
float DFR_Quality_YawScore(float v, const float* P);
float DFR_Quality_PitchScore(float v, float split, const float* P);
// The visibility network V[1653] over the four part values.
float DFR_Quality_Visibility(const float* V, float a, float b, float c, float e);
// Face score of the item scores item[4] with the mapping parameters F[29] for a face of
// imageW x faceW by imageH x faceH pixels and its slot19; 0x82730004 for a zero divisor.
uint32_t DFR_Quality_FaceScore(const float* F, const float* item, float imageW, float imageH, float faceW, float faceH,
                               uint32_t slot19, float* score);

} // extern "C"

namespace dfr::quality {

using dfr::loadF32;
using dfr::loadU32;

inline void storeF32(uint8_t* p, float v)
{
    std::memcpy(p, &v, sizeof v);
}

// Header and block index of a work mode (0 speed, 1 balance, 2 accuracy), or -1.
inline int modeIndex(uint32_t workMode)
{
    switch (workMode) {
    case 0:
        return DFR_QUALITY_MODE_SPEED;
    case 1:
        return DFR_QUALITY_MODE_BALANCE;
    case 2:
        return DFR_QUALITY_MODE_ACCURACY;
    default:
        return -1;
    }
}

const char* modeName(uint32_t workMode);
// The index of a handle's mode name, or -1.
int modeIndexOfName(const char* name);

inline const uint8_t* modeHeader(const uint8_t* priv, int index)
{
    return priv + DFR_QUALITY_MODE_HEADER_BYTES * static_cast<uint32_t>(index);
}

inline const uint8_t* modeBlock(const uint8_t* priv, int index)
{
    return priv + DFR_QUALITY_BLOCKS_AT + kBlockBytes * static_cast<uint32_t>(index);
}

// Refuses (0x82001004) private data this build could not use for mode `index`: too short,
// more heads, steps or points than fit, a head aimed outside the slots or blobs, a step naming
// a net beyond the mode's, a landmark index beyond a landmark record.
uint32_t checkPrivate(const uint8_t* priv, uint32_t size, int index);

// Largest prepared-image size over the mode's first `pairs` pairs (at most six).
void preparedSize(const uint8_t* header, uint32_t pairs, uint32_t& height, uint32_t& width);

// Input checks of one face (landmark null in the capture build).
uint32_t checkImage(const DFR_IMAGE* image);
uint32_t checkFace(const DFR_FACE* face);
uint32_t checkLandmark(const DFR_LANDMARK* landmark);

// Head decoding of one run for face j into the work copy's slots, then the slots into the
// face's result fields and item scores.
void decodeHeads(uint8_t* block, uint32_t step, const VZANN_PROC_OUTPUT& out, uint32_t face);
void decodeSlots(uint8_t* block, uint32_t face, DFR_QUALITY_RESULT& result);

// Recognition-build measures of one face.
void measureFace(const DFR_IMAGE& image, const DFR_FACE& face, const DFR_LANDMARK& landmark,
                 DFR_QUALITY_RESULT& result);

} // namespace dfr::quality
