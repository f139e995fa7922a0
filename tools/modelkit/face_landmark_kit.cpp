// Model kit: "Landmark" sections of the face landmark library.
#include "face_landmark_kit.h"

#include <cstring>
#include <stdexcept>

namespace modelkit {
namespace {

// Builds landmark networks, the private record that goes with them, and the section and model file
// holding both. One kind of net returns fixed floats whatever the picture shows; the other turns
// the mean of the face square into point offsets and can carry fixed outputs after it. Both use
// the same input and constant-layer helpers, and each net's configuration is given the number of
// outputs its recipe marks.
InputRecipe squareInput(uint32_t channels, uint32_t height, uint32_t width, uint32_t layers, bool carried)
{
    InputRecipe in;
    in.format = SNN1_FMT_PLANAR_U8;
    in.width = width;
    in.height = height;
    in.channels = channels;
    in.layers = layers;
    in.carried = carried;
    return in;
}

LayerRecipe constOutput(uint32_t faces, uint32_t perFace, const std::vector<float>& values)
{
    // The product is taken in 64 bits so that a large count cannot wrap around and match by
    // accident. Both counts are narrowed to 16 bits below, so each must stay under 65536.
    if (values.size() != uint64_t{faces} * perFace)
        throw std::invalid_argument("landmark kit: output values do not match faces x values per face");
    LayerRecipe l;
    l.kind = SNN1_KIND_CONST;
    // The engine hands an output layer's floats on unconverted only for the float layer
    // types it knows; "Python" is the plain one.
    l.typeName = "Python";
    l.outputs[0].channels = static_cast<uint16_t>(perFace);
    l.outputs[0].number = static_cast<uint16_t>(faces);
    l.outputs[0].dataType = SNN1_DT_F32;
    l.outputFlags = 1;
    l.part = constPart(values);
    return l;
}

} // namespace

FaceNet landmarkConstNet(const LandmarkConstNet& net)
{
    if (net.perFace.size() != net.outputs.size())
        throw std::invalid_argument("landmark kit: one value count per output");
    HwModelRecipe r;
    r.name = "kit-landmark-const";
    // No layer reads these inputs; there is one input layer per face, so the batch size still
    // shows in the network.
    r.inputs = {squareInput(net.channels, net.height, net.width, net.faces, false)};
    for (size_t k = 0; k < net.outputs.size(); ++k)
        r.layers.push_back(constOutput(net.faces, net.perFace[k], net.outputs[k]));
    return FaceNet{buildHwModel(r),
                   faceNetConfig(net.channels, net.height, net.width, static_cast<uint32_t>(net.outputs.size())), 0, 0};
}

FaceNet landmarkBrightnessNet(uint32_t values, uint32_t side, const std::vector<std::vector<float>>& extra)
{
    LayerRecipe grid;
    grid.kind = SNN1_KIND_GRID_MEAN;
    grid.typeName = "GridMean";
    grid.inputs = {{0, 0}};
    grid.outputs[0].channels = 1;

    // Offsets times 2^8: x = 32 (mean - 128), y = 0.
    std::vector<std::vector<int32_t>> rows;
    // Even rows are x, odd rows y. A mean of 200 gives 32 * 72 = 2304, which the shift of 8 turns
    // into 9 pixels. The 32 is 2^8 divided by kLandmarkBrightnessDivisor, written out, so a change
    // of divisor or shift must be made here too.
    for (uint32_t k = 0; k < values; ++k)
        rows.push_back(k % 2 == 0 ? std::vector<int32_t>{-kLandmarkBrightnessCentre * 32, 32}
                                  : std::vector<int32_t>{0, 0});
    LayerRecipe map;
    map.kind = SNN1_KIND_AFFINE;
    map.typeName = "Affine";
    map.inputs = {{1, 0}};
    map.outputs[0].channels = static_cast<uint16_t>(values);
    map.outputs[0].shift = 8;
    map.outputFlags = 1;
    map.part = affinePart(0, rows);

    HwModelRecipe r;
    r.name = "kit-landmark-brightness";
    r.inputs = {squareInput(1, side, side, 1, true)};
    r.layers = {grid, map};
    // These layers follow the offsets, so extra[k] becomes output k + 1. The face count is fixed
    // at 1 and the value count is taken from the vector itself.
    for (const std::vector<float>& v : extra)
        r.layers.push_back(constOutput(1, static_cast<uint32_t>(v.size()), v));
    return FaceNet{buildHwModel(r), faceNetConfig(1, side, side, 1 + static_cast<uint32_t>(extra.size())), 0, 0};
}

DFR_LANDMARK_PRIVATE landmarkPrivate(uint32_t pointValues)
{
    DFR_LANDMARK_PRIVATE p{};
    p.enabled = 1;
    p.poseThreshold[0] = p.poseThreshold[1] = 0.5f;
    // This is the default side of the nets; a net built with another side needs the record changed
    // to match.
    p.squareSide = kLandmarkSide;
    p.channels = 1;
    p.pointValues = pointValues;
    p.groupValues[0] = 1;
    return p;
}

std::vector<uint8_t> landmarkPrivateBytes(const DFR_LANDMARK_PRIVATE& record, uint32_t extra)
{
    std::vector<uint8_t> bytes(sizeof record + extra, 0);
    std::memcpy(bytes.data(), &record, sizeof record);
    return bytes;
}

FaceSection landmarkSection(const std::string& algorithm, std::vector<FaceNet> nets, const DFR_LANDMARK_PRIVATE& record)
{
    FaceSection s;
    s.name = s.module = DFR_LANDMARK_SECTION_KEY;
    // The algorithm name lands in two text fields, and buildFaceModel throws if either text does
    // not fit.
    s.version = "kit-landmark-" + algorithm + " v1";
    s.algorithm = algorithm;
    s.nets = std::move(nets);
    s.privateBlock = landmarkPrivateBytes(record);
    return s;
}

std::vector<uint8_t> faceLandmarkModel()
{
    // The offset count is passed twice, to the net and to the record, and nothing here compares
    // them: change both together.
    return buildFaceModel({landmarkSection("HS", {landmarkBrightnessNet(40)}, landmarkPrivate(40))}).bytes;
}

} // namespace modelkit
