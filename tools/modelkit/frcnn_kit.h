// Model kit: the canonical colour-square networks of the object detection plugin and their
// packages. The detector tells a saturated blue square (label 0, class value 1: human) from a
// red one (label 1, class value 2: vehicle) on a plain picture, one 32-pixel cell at a time;
// the classifier calls a blue picture a human and a red one a vehicle.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "modelkit.h"
#include "package_kit.h"

namespace modelkit {

// The detector network: 800 x 480 NV12 input (what the detector library hands the engine),
// cell means of Y, U and V over 32-pixel cells, a per-cell linear map of the chroma means to
// the seven channels of one anchor and two classes (box terms 0: the box is the cell;
// objectness high where the cell is mostly blue or red; class logits by colour), the
// YoloOutput layer (stride 32, softmax, score cut 0.5) and post mode 1 (NMS, 64 boxes).
constexpr uint32_t kSquareDetectorWidth = 800, kSquareDetectorHeight = 480, kSquareDetectorCell = 32;
HwModelRecipe squareDetectorRecipe();
// "VMDL" v1, kind 1: one net, stage, output and detection task, label 0 -> class value 1,
// label 1 -> class value 2, threshold 500.
PackageDesc squareDetectorPackage();

// The classifier network: 224 x 224 NV12 input, the mean of the whole picture, and three
// class scores: human (blue), vehicle (red) and other (0.5 everywhere). Reported ids are the
// class values (1 human, 2 vehicle, 3 other).
constexpr uint32_t kSquareClassifierSide = 224;
constexpr uint32_t kSquareClassHuman = 1, kSquareClassVehicle = 2, kSquareClassOther = 3;
HwModelRecipe squareClassifierRecipe();
// "VMDL" v1, kind 2 with one classification task of the three classes.
PackageDesc squareClassifierPackage();
// The classifier package behind its model head, as the plugin's model file holds it.
std::vector<uint8_t> squareClassifierFile();

// Writes both packages into FOLDER/model/FRCNN/ under the plugin's file names (creating the
// folders). Empty on success, else what failed.
std::string writeFrcnnModels(const std::string& folder);

} // namespace modelkit
