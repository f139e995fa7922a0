// Model kit: the kit's face attribute network and its model file.
#include "dfr_model_files.h"
#include "face_attribute_kit.h"
#include "face_detect_kit.h"

namespace modelkit {

// Builds a small network with predictable answers and wraps it into a complete face attribute
// model file. A grid mean layer reduces the grey input to one number, and two affine layers both
// read that number, one for the class scores and one for the bins. faceAttributeModel pairs the
// network with the private data whose heads point at those two outputs, and writeAttributeModels
// stores the result.
HwModelRecipe attributeNetRecipe()
{
    InputRecipe in;
    in.format = SNN1_FMT_PLANAR_U8;
    in.width = in.height = kAttributeNetSize;
    in.channels = 1;
    in.fracBits = 4;
    in.carried = true;

    LayerRecipe grid;
    grid.kind = SNN1_KIND_GRID_MEAN;
    grid.typeName = "GridMean";
    grid.inputs = {{0, 0}};
    grid.outputs[0].channels = 1;
    grid.outputs[0].shift = 4;

    // From the grid mean 16 m: class scores 16 (128 - m) and 16 (m - 128) in 4 fraction bits.
    LayerRecipe label;
    label.kind = SNN1_KIND_AFFINE;
    label.typeName = "Affine";
    label.inputs = {{1, 0}};
    label.outputs[0].channels = 2;
    label.outputs[0].shift = 4;
    label.outputFlags = 1;
    // Each row is an offset and a factor. For m = 200 the input is 3200, so class 0 gets 2048 -
    // 3200 = -1152, which is -72, and class 1 gets +72.
    label.part = affinePart(0, {{2048, -1}, {-2048, 1}});

    // Bin k: (100 k x 16 m - 2048 k^2) >> 12 = k m 100 / 256 - k^2 / 2.
    std::vector<std::vector<int32_t>> rows;
    // For m = 128, bin 50 gets (5000 x 2048 - 2048 x 2500) >> 12 = 1250, the highest of all bins.
    // The largest offset, at k = 99, is about 20 million and fits 32 bits.
    for (int32_t k = 0; k < static_cast<int32_t>(DFR_ATTRIBUTE_MAX_BINS); ++k)
        rows.push_back({-2048 * k * k, 100 * k});
    LayerRecipe value;
    value.kind = SNN1_KIND_AFFINE;
    value.typeName = "Affine";
    value.inputs = {{1, 0}};
    value.outputs[0].channels = static_cast<uint16_t>(DFR_ATTRIBUTE_MAX_BINS);
    value.outputFlags = 1;
    value.part = affinePart(12, rows);

    HwModelRecipe r;
    r.name = "kit-face-attribute";
    r.inputs = {in};
    r.layers = {grid, label, value};
    r.workBytes = 8192;
    return r;
}

std::vector<uint8_t> faceAttributeModel()
{
    AttributePrivate p;
    AttributeSet& balance = p.sets[DFR_ATTRIBUTE_SET_BALANCE];
    // The absent heads hold places 0 to 6, so that the brightness head lands at index 7 and the
    // value head after it.
    for (uint32_t k = 0; k < 7; ++k) {
        AttributeHead absent;
        absent.net = -1;
        balance.heads.push_back(absent);
    }
    AttributeHead bright;
    bright.blob = 0;
    balance.heads.push_back(bright);
    // Reads blob 1, the bins, while the brightness head reads blob 0. The bounds are inclusive:
    // bin 19 is still in the first stage and bin 20 in the second.
    balance.heads.push_back(ageHead(DFR_ATTRIBUTE_MAX_BINS, 0.5f, {19, 39, 59, 99}, 0, 1));
    p.sets[DFR_ATTRIBUTE_SET_ACCURACY].enabled = 0;
    p.sets[DFR_ATTRIBUTE_SET_SPEED].enabled = 0;

    FaceSection s;
    s.name = s.module = DFR_ATTRIBUTE_SECTION_KEY;
    s.algorithm = DFR_ATTRIBUTE_ALGORITHM;
    s.version = "kit-face-attribute v1";
    s.nets = {
        FaceNet{buildHwModel(attributeNetRecipe()), faceNetConfig(1, kAttributeNetSize, kAttributeNetSize, 2), 0, 0}};
    s.privateBlock = attributePrivate(p);
    return buildFaceModel({s}).bytes;
}

std::string writeAttributeModels(const std::string& folder)
{
    return writeFaceModelFile(folder, DFR_MODEL_DIR, DFR_ATTRIBUTE_MODEL_FILE, faceAttributeModel());
}

} // namespace modelkit
