// Test support of the face feature library service: features behind the service's header
// (random ones, and samples of synthetic identities whose samples score highest against
// their own identity), the compare model file where the service reads it, and the records a
// host hands over.
#pragma once

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "ai_frc_records.h"
#include "ai_types.h"

namespace frc_testing {

inline constexpr uint32_t kFeatureBytes = 272; // the header and 256 values of one patch
inline constexpr uint32_t kValues = kFeatureBytes - AI_FRC_FEATURE_HEADER_BYTES;

// The header followed by `values` (cut or padded with zeros to length - 16 bytes).
std::vector<uint8_t> featureOf(const std::vector<int8_t>& values, uint32_t length = kFeatureBytes);
// 256 values drawn uniformly from [-amplitude, amplitude].
std::vector<uint8_t> randomFeature(std::mt19937& rng, int amplitude = 10, uint32_t length = kFeatureBytes);

// Synthetic identities: identity i has a seeded base vector of values in [-10, 10]; its
// sample s is the base with seeded noise in [-2, 2]. Two samples of one identity score
// clearly above samples of two identities under the kit's compare model.
std::vector<uint8_t> identitySample(uint32_t identity, uint32_t sample);

// Writes the kit's binary compare model as FOLDER/model/DFR/<the service's compare file>;
// false when it cannot be written.
bool writeCompareModel(const std::string& folder);

// A head with identifiers cut to their fields.
AI_FRC_MODEL_HEAD headOf(const std::string& libId, const std::string& faceId);

// A library identifier field of 32 bytes.
void putLibId(uint8_t (&field)[AI_FRC_MAX_LIB_ID], const std::string& id);

// The records a host hands to AI_inputData to compare a face feature with the topNum best
// entries of one library (type 11). They point at each other and at the feature, which must
// outlive them; `info` is what AI_inputData takes.
struct CompareInput {
    CompareInput(const std::vector<uint8_t>& feature, const std::string& libId, uint32_t topNum);
    CompareInput(const CompareInput&) = delete;
    CompareInput& operator=(const CompareInput&) = delete;

    AI_FRC_CMP_PARAM cmp{};
    AI_INPUT_DATA_PARAM param{};
    AI_INPUT_DATA_PACKET packet{};
    AI_INPUT_DATA_INFO info{};
};

} // namespace frc_testing
