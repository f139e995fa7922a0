// Model kit: the face feature library's patch nets and model file.
#include "face_feature_kit.h"

namespace modelkit {

// Builds the small network run on each face patch and wraps one such net per patch into a
// single-section model file. The patch is reduced to its mean, which feeds two branches: saturated
// steps followed by signed window sums for the feature values, and a linear pair for the face
// score. The private block's patch records give each net its input size, so recipe, net
// configuration and stored block agree.
HwModelRecipe featurePatchRecipe(uint32_t width, uint32_t height, uint32_t batch)
{
    InputRecipe in;
    in.format = SNN1_FMT_PLANAR_U8;
    in.width = width;
    in.height = height;
    in.channels = 1;
    in.carried = true;
    in.layers = batch;
    const auto items = static_cast<uint16_t>(batch);

    LayerRecipe grid;
    grid.kind = SNN1_KIND_GRID_MEAN;
    grid.typeName = "GridMean";
    // Layer references count the input layers first: with batch 4 the inputs are 0 to 3, the mean
    // is 4 and the steps are 5. The references below and the order in r.layers depend on this.
    for (uint32_t j = 0; j < batch; ++j)
        grid.inputs.push_back({j, 0});
    grid.outputs = {{1, 1, 1, items, SNN1_DT_S16, 0, 1.0f}};

    // Step j of the mean: 65534 (m - j) + 32767, saturated to +-32767.
    constexpr uint32_t kSteps = 256;
    constexpr int32_t kRise = 65534;
    std::vector<std::vector<int32_t>> stepRows;
    // For m = 3, step 3 gets 32767 and step 4 gets 32767 - 65534 = -32767, so there is no value in
    // between.
    for (uint32_t j = 0; j < kSteps; ++j)
        stepRows.push_back({32767 - kRise * static_cast<int32_t>(j), kRise});
    LayerRecipe steps;
    steps.kind = SNN1_KIND_AFFINE;
    steps.typeName = "Affine";
    steps.inputs = {{batch, 0}};
    steps.outputs = {{1, 1, kSteps, items, SNN1_DT_S16, 0, 1.0f}};
    steps.part = affinePart(0, stepRows);

    // Value k: sum over the windows j..j+W-1 of featureSign(k, j) (step j - step j+W), which is
    // 65534 for the W windows holding m and 0 for the others; saturated to its sign.
    std::vector<std::vector<int32_t>> rows;
    for (uint32_t k = 0; k < DFR_FEATURE_PATCH_DIM; ++k) {
        std::vector<int32_t> row(1 + kSteps, 0);
        // For m = 200 the windows j = 192 to 200 hold it, and nine terms of +-65534 cannot cancel.
        // Means from 8 to 246 lie in a full nine windows.
        for (uint32_t j = 0; j + kFeatureWindow < kSteps; ++j) {
            row[1 + j] += featureSign(k, j);
            row[1 + j + kFeatureWindow] -= featureSign(k, j);
        }
        rows.push_back(std::move(row));
    }
    LayerRecipe values;
    values.kind = SNN1_KIND_AFFINE;
    values.typeName = "Affine";
    values.inputs = {{batch + 1, 0}};
    values.outputs = {{1, 1, DFR_FEATURE_PATCH_DIM, items, SNN1_DT_S16, 0, 1.0f}};
    values.outputFlags = 1;
    values.part = affinePart(0, rows);

    LayerRecipe score;
    score.kind = SNN1_KIND_AFFINE;
    score.typeName = "Affine";
    score.inputs = {{batch, 0}};
    score.outputs = {{1, 1, 2, items, SNN1_DT_S16, 0, kFeatureScoreScale}};
    score.outputFlags = 1;
    // A mean of 200 gives 200 and 50, scaled to 0.8 and 0.2.
    score.part = affinePart(0, {{0, 1}, {250, -1}});

    HwModelRecipe r;
    r.name = "kit-feature-patch";
    r.inputs = {in};
    r.layers = {grid, steps, values, score};
    return r;
}

std::vector<uint8_t> faceFeatureModel(uint32_t nets, uint32_t batch)
{
    return faceFeatureModel(nets, batch, featurePrivate(nets));
}

std::vector<uint8_t> faceFeatureModel(uint32_t nets, uint32_t batch, const DFR_FEATURE_PRIVATE& p)
{
    FaceSection s;
    s.name = s.module = DFR_FEATURE_SECTION_KEY;
    s.version = "kit-face-feature v1";
    s.algorithm = DFR_FEATURE_ALGORITHM;
    for (uint32_t i = 0; i < nets; ++i) {
        const DFR_FEATURE_PATCH& patch = p.patch[i];
        // Height comes before width here, but after it in the recipe. The batch reaches only the
        // recipe; the configuration's first dimension stays 1.
        DFR_NET_CONFIG config = faceNetConfig(1, patch.inputHeight, patch.inputWidth, 2);
        s.nets.push_back({buildHwModel(featurePatchRecipe(patch.inputWidth, patch.inputHeight, batch)), config, 0, 0});
    }
    s.privateBlock = featurePrivateBytes(p);
    return buildFaceModel({s}).bytes;
}

} // namespace modelkit
