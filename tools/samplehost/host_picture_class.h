// Picture classification (analysis type 29) as the host meets it: each target of a picture
// goes in as NV12 with its rectangle, and a 672-byte record comes back with the target's class
// and score and the picture's number.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "ai_types.h"
#include "host_platform_picture.h"
#include "host_targets.h"

namespace samplehost {

inline constexpr uint32_t kPictureClassType = AI_VCA_PED_CLS_PIC;

struct PictureClass {
    uint32_t number = 0; // the number the host gave the target
    uint32_t count = 0;  // targets classified (1)
    int32_t cls = 0;     // the class of the target
    float score = 0;     // its score, 0..1
};

// What a type-29 record says; nothing for a shorter record.
std::optional<PictureClass> readPictureClass(const void* result, uint32_t len);

// Classifies each target in turn (numbered from 1 on), each result waited for up to patience. A
// target refused (by the host's decoder, by AI_inputData for good, or by the plugin) is passed
// over, its line telling why, and the run goes on.
PictureRun runPictureClasses(void* handle, const TargetPictures& targets, std::chrono::milliseconds patience);

} // namespace samplehost
