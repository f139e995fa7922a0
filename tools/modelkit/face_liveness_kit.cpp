// Model kit: the face liveness library's nets and model file.
#include "face_liveness_kit.h"

#include <cstring>

namespace modelkit {

// Builds a liveness model file from a colour net and a grey net plus one parameter record. Each
// net averages its input planes and turns the sum of the means into a spoof and a live score, so a
// brighter picture counts as more live. The record gives the colour and grey crops the same eye
// and mouth positions and is stored byte for byte as the section's private block.
DFR_LIVENESS_PARAM livenessParam()
{
    DFR_LIVENESS_PARAM p{};
    p.range[0] = p.range[1] = 0.5f;
    p.colourEye[0] = p.greyEye[0] = 16.0f;
    p.colourEye[1] = p.greyEye[1] = 10.0f;
    p.colourMouth[0] = p.greyMouth[0] = 16.0f;
    p.colourMouth[1] = p.greyMouth[1] = 24.0f;
    return p;
}

HwModelRecipe livenessRecipe(uint32_t channels)
{
    InputRecipe in;
    in.format = SNN1_FMT_PLANAR_U8;
    in.width = in.height = kLivenessSide;
    in.channels = channels;
    in.carried = true;

    LayerRecipe grid;
    grid.kind = SNN1_KIND_GRID_MEAN;
    grid.typeName = "GridMean";
    grid.inputs = {{0, 0}};
    grid.outputs = {{1, 1, static_cast<uint16_t>(channels), 1, SNN1_DT_S16, 0, 1.0f}};

    // (250 c - sum, sum) over the c plane means, scaled by 1 / (250 c).
    std::vector<int32_t> spoof{static_cast<int32_t>(250 * channels)}, live{0};
    for (uint32_t c = 0; c < channels; ++c) {
        spoof.push_back(-1);
        live.push_back(1);
    }
    LayerRecipe scores;
    scores.kind = SNN1_KIND_AFFINE;
    scores.typeName = "Affine";
    scores.inputs = {{1, 0}};
    scores.outputs = {{1, 1, 2, 1, SNN1_DT_S16, 0, kLivenessScale / static_cast<float>(channels)}};
    scores.outputFlags = 1;
    scores.part = affinePart(0, {spoof, live});

    HwModelRecipe r;
    r.name = channels == 1 ? "kit-liveness-grey" : "kit-liveness-colour";
    r.inputs = {in};
    r.layers = {grid, scores};
    return r;
}

std::vector<uint8_t> faceLivenessModel(const std::string& algorithm)
{
    FaceSection s;
    s.name = s.module = DFR_LIVENESS_SECTION_KEY;
    s.version = "kit-face-liveness v1";
    s.algorithm = algorithm;
    // The order fixes the net indices: colour is net 0, grey is net 1.
    for (uint32_t channels : {3u, 1u})
        s.nets.push_back(
            {buildHwModel(livenessRecipe(channels)), faceNetConfig(channels, kLivenessSide, kLivenessSide, 1), 0, 0});
    const DFR_LIVENESS_PARAM p = livenessParam();
    s.privateBlock.resize(sizeof p);
    std::memcpy(s.privateBlock.data(), &p, sizeof p);
    return buildFaceModel({s}).bytes;
}

} // namespace modelkit
