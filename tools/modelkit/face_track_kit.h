// Model kit: the face tracker's model file. The tracker runs no network; its "Track" section
// carries a private block of numeric parameters: a count word N, then N values as 32-bit floats
// multiplied by 1000. Values 1 to 5 are the detection thresholds of sensitivities 1 to 5.
#pragma once

#include <cstdint>
#include <vector>

#include "face_kit.h"

namespace modelkit {

// The thresholds 0.80, 0.72, 0.64, 0.56, 0.48 (sensitivity 1 to 5) and one value the tracker
// keeps and does not read.
std::vector<float> faceTrackValues();

// The private block: `count` (default: the number of values) and the values x 1000.
std::vector<uint8_t> faceTrackPrivate(const std::vector<float>& values, int64_t count = -1);

// The section: module "Track", algorithm "MOT", `nets` networks of `blob` (sized and loaded by
// the library, never run).
FaceSection faceTrackSection(const std::vector<float>& values = faceTrackValues(), uint32_t nets = 0,
                             const std::vector<uint8_t>& blob = std::vector<uint8_t>(256, 0x5C));

// The whole model file of one "Track" section.
std::vector<uint8_t> faceTrackModel(const std::vector<float>& values = faceTrackValues(), uint32_t nets = 0);

} // namespace modelkit
