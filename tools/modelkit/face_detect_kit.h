// Model kit: the face detector networks of both face detector builds. A grey planar input,
// means over 32-pixel cells (taken over 16-pixel cells first, so that a height of 272 keeps
// whole cells), a per-cell map of the mean to one anchor of one class (objectness logit
// (mean - 170) / 8: a cell of mean 200 or more is a face, one of 140 or less is not; box
// terms 0 and an anchor of one cell, so the box is the cell whatever the input's size), the
// YoloOutput layer (stride 32, softmax, score cut 0.5) and post mode 1 (NMS, up to 64 rows).
// Each bright cell-aligned square of one cell is one row.
// The recognition build's network takes any input up to its size, at the top left of its input.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "face_kit.h"
#include "modelkit.h"

namespace modelkit {

constexpr uint32_t kFaceCell = 32;
// Recognition build (face_detect): 480 x 272, build tag 1; capture build: 960 x 544, tag 0.
constexpr uint32_t kFaceDetectWidth = 480, kFaceDetectHeight = 272;
constexpr uint32_t kCaptureDetectWidth = 960, kCaptureDetectHeight = 544;
constexpr uint8_t kFaceBright = 220, kFaceDark = 100;
// The recognition detector is a diff model (it runs pictures smaller than its input) with a
// diff-model area of this size.
constexpr uint32_t kFaceDetectDiffBytes = 32;

HwModelRecipe faceDetectorRecipe(uint32_t width, uint32_t height);
// The whole model file: one "Detect" section ("YOLO") with the network and its configuration.
std::vector<uint8_t> faceDetectModel(bool capture);

// Writes the face models (the compare model among them) into FOLDER/model/DFR/ and
// FOLDER/model/FD/ under the plugins' file names (creating the folders). Empty on success, else what failed.
std::string writeFaceModels(const std::string& folder);
// Writes one model file as FOLDER/DIR/FILE (creating the folders). Empty on success, else what
// failed.
std::string writeFaceModelFile(const std::string& folder, const char* dir, const char* file,
                               const std::vector<uint8_t>& bytes);

} // namespace modelkit
