// Model kit: the face liveness library's "Liveness" section ("Cascade", two nets). Net 0 takes
// the normalised colour face (three u8 planes), net 1 the normalised grey face (one plane);
// each means its input (GRID_MEAN) and gives two values per face, the second the liveness
// score: the mean over the planes divided by 250 (the first 1 minus it).
#pragma once

#include <cstdint>
#include <vector>

#include "face_kit.h"
#include "face_liveness.h"
#include "modelkit.h"

namespace modelkit {

constexpr uint32_t kLivenessSide = 32; // both nets' input is 32 x 32
constexpr float kLivenessScale = 1.0f / 250.0f;

// Both reference pairs: eye centre (16, 10), mouth centre (16, 24); words 0 and 1 0.5.
DFR_LIVENESS_PARAM livenessParam();
HwModelRecipe livenessRecipe(uint32_t channels);
std::vector<uint8_t> faceLivenessModel(const std::string& algorithm = "Cascade");

} // namespace modelkit
