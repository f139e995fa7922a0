// Picture features and their comparison with a feature library (analysis type 13) as the host
// meets it: a picture goes in as NV12 with a library selection, and its 12,672-byte record
// comes back with the feature and, when the selection asks for it, the best match of the
// library. The host fills the library itself (AI_setConfig 14).
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "ai_types.h"
#include "host_platform_picture.h"
#include "host_targets.h"

namespace samplehost {

inline constexpr uint32_t kFeatureType = AI_VCA_PED_CLS_OFG_FSA_PIC;

// The library the host builds from the first target that gives a feature.
inline constexpr const char* kFeatureLibrary = "samplehost";

// The face ID of the library's model, the feature of target `number`: "target-N".
inline std::string modelFace(uint32_t number)
{
    return "target-" + std::to_string(number);
}

// The analysis types to load for a channel of these types: a picture's features need the
// picture classifier (type 29) loaded first, the tracked targets' features (type 20) the
// scene tracker (type 43); each such type comes before the one that needs it.
std::vector<uint32_t> typesToLoad(const std::vector<uint32_t>& types);

struct FeatureResult {
    uint32_t number = 0;          // the number the host gave the picture
    std::vector<uint8_t> feature; // the headed feature
    bool compared = false;        // a library answered (its ID is set)
    std::string libId, faceId;
    float similarity = 0; // smaller is more similar
    uint32_t pass = 0;    // 1: below the library's threshold
    uint32_t jpgWidth = 0, jpgHeight = 0, jpgLen = 0;
};

// What a type-13 record says; nothing for a record of another size.
std::optional<FeatureResult> readFeatureResult(const void* result, uint32_t len);
// Its JSON members: ,"feature":{..} and, when compared, ,"compare":{..}.
std::string featureJson(const FeatureResult& f);

// Runs type 13 over each target (numbered from 1 on): the feature of each, the feature of the
// first target that gave one added to the library as a model (one JSON line on out), then each
// target compared with the library. Each result is waited for up to patience. A target refused
// (by the host's decoder, by AI_inputData for good, or by the plugin) is passed over, its line
// telling why, and the run goes on; when every target of the first round was refused, there is
// no model and no second round.
PictureRun runFeaturePictures(void* handle, const TargetPictures& targets, FILE* out,
                              std::chrono::milliseconds patience);

} // namespace samplehost
