// Model kit: the face feature library's patch nets and model file.
#include "face_feature_kit.h"

namespace modelkit {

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
    for (uint32_t j = 0; j < batch; ++j)
        grid.inputs.push_back({j, 0});
    grid.outputs = {{1, 1, 1, items, SNN1_DT_S16, 0, 1.0f}};

    std::vector<std::vector<int32_t>> rows;
    for (uint32_t k = 0; k < DFR_FEATURE_PATCH_DIM; ++k)
        rows.push_back({featureBias(k), featureWeight(k)});
    LayerRecipe values;
    values.kind = SNN1_KIND_AFFINE;
    values.typeName = "Affine";
    values.inputs = {{batch, 0}};
    values.outputs = {{1, 1, DFR_FEATURE_PATCH_DIM, items, SNN1_DT_S16, 0, 1.0f}};
    values.outputFlags = 1;
    values.part = affinePart(0, rows);

    LayerRecipe score;
    score.kind = SNN1_KIND_AFFINE;
    score.typeName = "Affine";
    score.inputs = {{batch, 0}};
    score.outputs = {{1, 1, 2, items, SNN1_DT_S16, 0, kFeatureScoreScale}};
    score.outputFlags = 1;
    score.part = affinePart(0, {{0, 1}, {250, -1}});

    HwModelRecipe r;
    r.name = "kit-feature-patch";
    r.inputs = {in};
    r.layers = {grid, values, score};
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
        DFR_NET_CONFIG config = faceNetConfig(1, patch.inputHeight, patch.inputWidth, 2);
        s.nets.push_back({buildHwModel(featurePatchRecipe(patch.inputWidth, patch.inputHeight, batch)), config, 0, 0});
    }
    s.privateBlock = featurePrivateBytes(p);
    return buildFaceModel({s}).bytes;
}

} // namespace modelkit
