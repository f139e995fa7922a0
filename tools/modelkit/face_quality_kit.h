// Model kit: the "Bio07" section of the face quality libraries. A builder of its private data
// (three mode headers with their steps and preparation records, three parameter blocks with
// head descriptors, visibility and face-score parameters, check switches and default
// thresholds) and the kit's quality network for the real engine: the face cropped to 32 x 32
// grey, its mean m, and four outputs for heads on slots 8, 9, 10 and 14: m / 255, 0, 0 and 1.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "dfr_quality.h"
#include "face_kit.h"
#include "modelkit.h"

namespace modelkit {

struct QualityPrep {
    uint32_t kind = DFR_QUALITY_PREP_CROP;
    uint32_t landmark[4] = {};
    uint32_t points = 0;
    float ref[6] = {};
    uint32_t cropX = 0, cropY = 0;
};

struct QualityHead {
    uint32_t outputCount = 1;
    uint32_t step = 0, blob = 0;
    uint32_t row = 0, column = 0; // slot row r addresses slot r + 1
    std::array<float, DFR_QUALITY_TABLE_FLOATS> table{};
    float interp = 0.0f;
    uint32_t sigmoid = 0;
    std::array<float, DFR_QUALITY_ITEM_PARAMS> params{};
    float split = 0.0f;
    uint32_t decoder = 1;
};

// One mode's header and parameter block.
struct QualityMode {
    uint32_t present = 1;
    uint32_t netCount = 1;
    uint32_t steps = 1;
    std::array<uint32_t, 8> stepNet{};
    std::array<std::array<uint32_t, 2>, DFR_QUALITY_MAX_STEPS> prepSize{}; // height, width
    std::array<QualityPrep, DFR_QUALITY_MAX_STEPS> prep{};
    std::vector<QualityHead> heads;
    uint32_t headCount = UINT32_MAX; // UINT32_MAX: heads.size()
    std::vector<float> visibility;   // up to 1,653 floats
    std::array<float, DFR_QUALITY_FACE_SCORE_FLOATS> faceScore{};
    std::array<uint32_t, DFR_QUALITY_CHECKS> switches{};
    std::array<std::array<uint32_t, 2>, DFR_QUALITY_DEFAULT_PAIRS> defaults{}; // raw words {set 0, set 1}
};

// Modes in header order: balance, accuracy, speed.
using QualityModes = std::array<QualityMode, DFR_QUALITY_MODES>;

// The private data of the recognition build (capture false) or of the capture build.
std::vector<uint8_t> qualityPrivate(const QualityModes& modes, bool capture);
// Offsets inside the private data.
uint32_t qualityHeaderAt(uint32_t mode);
uint32_t qualityBlockAt(uint32_t mode, bool capture);

// Face-score parameters that map s = item0 x item1 x item2 x item3 to faceScore = s (within
// [0.101, 1]): first branch from L = 0, no adjustment above or below 10.
std::array<float, DFR_QUALITY_FACE_SCORE_FLOATS> qualityFaceScoreIdentity();
// Item parameters of the kit's heads: clarity score ln(1 + ln(1 + v)); pitch and yaw scores
// close to 1 around 0.
std::array<float, DFR_QUALITY_ITEM_PARAMS> qualityClarityParams();
std::array<float, DFR_QUALITY_ITEM_PARAMS> qualityAngleParams();

constexpr uint32_t kQualityNetSize = 32;
HwModelRecipe qualityNetRecipe();
// The whole model file of either build: one "Bio07" section ("Bio07_00") with the kit network.
std::vector<uint8_t> faceQualityModel(bool capture);
// Writes QualityFR and QualityFD under FOLDER; empty on success, else what failed.
std::string writeQualityModels(const std::string& folder);

} // namespace modelkit
