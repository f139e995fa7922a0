// Model kit: the scene plugin's picture models. The picture classifier is the colour-square
// classifier with the scene plugin's classes (0 a blue picture: human, 1 a red one: vehicle,
// 2 anything else). The feature model turns a 224 x 224 NV12 picture into 2,048 floats: the
// chroma means of 16 x 16 cells of 14 pixels, each mapped to eight values, so that pictures of
// one colour give near-parallel vectors and blue and red ones opposed vectors.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "modelkit.h"
#include "package_kit.h"

namespace modelkit {

constexpr uint32_t kPedPicClassHuman = 0, kPedPicClassVehicle = 1, kPedPicClassOther = 2;
// The classifier package behind its model head ('A', 2.6.0).
std::vector<uint8_t> pedPictureClassifierFile();

constexpr uint32_t kPedFeatureSide = 224, kPedFeatureCells = 16, kPedFeaturePerCell = 8;
constexpr uint32_t kPedFeatureValues = kPedFeatureCells * kPedFeatureCells * kPedFeaturePerCell; // 2,048
// `cells` x `cells` cells (16 for the plugin's model; others make features of other lengths).
HwModelRecipe pedFeatureRecipe(uint32_t cells = kPedFeatureCells);
// "VMDL" v1, kind 3: one blob task of cells x cells x 8 floats.
PackageDesc pedFeaturePackage(uint32_t cells = kPedFeatureCells);
// The feature package behind its model head ('E', 1.1.0 of 22-10-12), whose letter and version
// every feature's head carries.
std::vector<uint8_t> pedFeatureFile(uint32_t cells = kPedFeatureCells);

// The 3D classifier of chosen targets, with the picture classifier's classes, over a sample of
// eight 224 x 224 crops; its package has frame count 8, so the classification library hands the
// network all eight crops as one input of 8 x 3 colour planes (B, G, R). It tells the colour of
// an object that covers part of its crops: per cell of 16 x 16 cells and per frame, how blue
// (B - R) and how red (R - B) the cell is, 0 up to the threshold of 32 and full from 96 on (the
// walking scene's square is full blue). A crop shows a colour when enough of its cells do: none
// up to 4 cells, fully from 8 cells (a thirty-second of the crop) on. The tracking module cuts a
// moving target's crops from the union of its last eight boxes, so the faster it moves the less
// of each crop it covers; a 32-pixel square walking 8 pixels a picture covers about 15 cells.
// The class scores are the shares of the eight crops that show blue and red, other 0.5: every
// crop counts alike, and a colour that five crops or more show passes the classification
// library's score limit (0.6), four do not.
constexpr int32_t kPedClipFrames = 8, kPedClipCells = 16, kPedClipContrastThreshold = 32, kPedClipFullContrast = 96,
                  kPedClipShownCells = 4, kPedClipFullCells = 8;
HwModelRecipe pedClipClassifierRecipe();
std::vector<uint8_t> pedClipClassifierFile();

// Writes the picture classifier and the 3D classifier into FOLDER/model/ped/CLS/ and the feature model into
// FOLDER/model/ped/OFG/ under the plugin's file names. Empty on success, else what failed.
std::string writePedPictureModels(const std::string& folder);

} // namespace modelkit
