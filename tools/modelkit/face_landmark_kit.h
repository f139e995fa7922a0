// Model kit: "Landmark" sections of the face landmark library. Networks take a u8 planar
// face square (one channel, format 6, layout 0). Two kinds:
// - constant networks: every output a float CONST layer (of the engine's float layer type
//   "Python") holding one value set per face
//   (output number = faces, one INPUT layer per batch item), for exact post-processing;
// - the brightness network: the mean of the face square through an AFFINE layer, so that
//   every x offset is (mean - 128) / 8 pixels of the face frame and every y offset 0 (one
//   face per call).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "dfr_landmark.h"
#include "face_kit.h"
#include "modelkit.h"

namespace modelkit {

constexpr uint32_t kLandmarkSide = 112;
constexpr int32_t kLandmarkBrightnessCentre = 128, kLandmarkBrightnessDivisor = 8;

// A constant network for `faces` faces on a c x h x w input: output k holds outputs[k]
// (faces x perFace[k] floats, face after face).
struct LandmarkConstNet {
    uint32_t faces = 1;
    uint32_t channels = 1, height = kLandmarkSide, width = kLandmarkSide;
    std::vector<uint32_t> perFace;
    std::vector<std::vector<float>> outputs;
};
FaceNet landmarkConstNet(const LandmarkConstNet& net);

// The brightness network of `values` offsets on a side x side face square, with `extra`
// constant outputs of one value per face after it (a score output: {{0.75f}}).
FaceNet landmarkBrightnessNet(uint32_t values, uint32_t side = kLandmarkSide,
                              const std::vector<std::vector<float>>& extra = {});

// A private record that passes the check: S 112, c 1, P `pointValues`, thresholds 0.5.
DFR_LANDMARK_PRIVATE landmarkPrivate(uint32_t pointValues);
std::vector<uint8_t> landmarkPrivateBytes(const DFR_LANDMARK_PRIVATE& record, uint32_t extra = 0);

FaceSection landmarkSection(const std::string& algorithm, std::vector<FaceNet> nets,
                            const DFR_LANDMARK_PRIVATE& record);

// The model file vez_modelkit --face writes: "HS" with the brightness network, P = 40.
std::vector<uint8_t> faceLandmarkModel();

} // namespace modelkit
