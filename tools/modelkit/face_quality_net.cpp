// Model kit: the kit's face quality network and the model files of both quality builds.
#include <cstring>

#include "dfr_model_files.h"
#include "face_detect_kit.h"
#include "face_quality_kit.h"

namespace modelkit {
namespace {

// An AFFINE layer of one channel from the grid mean (layer 1): out = (bias + weight x in) >> shift.
LayerRecipe affineOutput(int32_t shift, int32_t bias, int32_t weight, int32_t fracBits)
{
    LayerRecipe a;
    a.kind = SNN1_KIND_AFFINE;
    a.typeName = "Affine";
    a.inputs = {{1, 0}};
    a.outputs[0].channels = 1;
    a.outputs[0].shift = fracBits;
    a.outputFlags = 1;
    a.part = affinePart(shift, {{bias, weight}});
    return a;
}

QualityHead scalarHead(uint32_t blob, uint32_t slot, const std::array<float, DFR_QUALITY_ITEM_PARAMS>& params,
                       float split)
{
    QualityHead h;
    h.blob = blob;
    h.row = slot - 1;
    h.params = params;
    h.split = split;
    return h;
}

} // namespace

HwModelRecipe qualityNetRecipe()
{
    InputRecipe in;
    in.format = SNN1_FMT_PLANAR_U8;
    in.width = in.height = kQualityNetSize;
    in.channels = 1;
    in.fracBits = 4;
    in.carried = true;

    LayerRecipe grid;
    grid.kind = SNN1_KIND_GRID_MEAN;
    grid.typeName = "GridMean";
    grid.inputs = {{0, 0}};
    grid.outputs[0].channels = 1;
    grid.outputs[0].shift = 4;

    // The grid mean holds 16 m: clarity (16 m x 16448) >> 12 ~ m / 255 in 14 fraction bits.
    HwModelRecipe r;
    r.name = "kit-face-quality";
    r.inputs = {in};
    r.layers = {grid, affineOutput(12, 0, 16448, 14), affineOutput(0, 0, 0, 14), affineOutput(0, 0, 0, 14),
                affineOutput(0, 1 << 14, 0, 14)};
    r.workBytes = 8192;
    return r;
}

std::vector<uint8_t> faceQualityModel(bool capture)
{
    QualityMode m;
    m.prepSize[0] = {kQualityNetSize, kQualityNetSize};
    m.heads = {scalarHead(0, 8, qualityClarityParams(), 0.0f), scalarHead(1, 9, qualityAngleParams(), 1.0f),
               scalarHead(2, 10, qualityAngleParams(), 0.0f), scalarHead(3, 14, {}, 0.0f)};
    m.faceScore = qualityFaceScoreIdentity();
    // Face score and clarity checked; defaults {set 0, set 1}: face score 0.3 / 0.2, clarity 0.1.
    m.switches[9] = m.switches[12] = 1;
    // The recognition build also checks the eye distance (default 0: every face passes), the
    // threshold its plugin's verdict sets per pass.
    if (!capture)
        m.switches[1] = 1;
    const float minFace[2] = {0.3f, 0.2f}, minClarity[2] = {0.1f, 0.1f};
    std::memcpy(m.defaults[16].data(), minFace, sizeof minFace);
    std::memcpy(m.defaults[14].data(), minClarity, sizeof minClarity);
    QualityModes modes{m, m, m};
    modes[1].present = modes[2].present = 0;

    FaceSection s;
    s.name = s.module = DFR_QUALITY_SECTION_KEY;
    s.algorithm = DFR_QUALITY_ALGORITHM;
    s.version = capture ? "kit-face-quality-fd v1" : "kit-face-quality-fr v1";
    s.nets = {FaceNet{buildHwModel(qualityNetRecipe()), faceNetConfig(1, kQualityNetSize, kQualityNetSize, 4), 0, 0}};
    s.privateBlock = qualityPrivate(modes, capture);
    return buildFaceModel({s}).bytes;
}

std::string writeQualityModels(const std::string& folder)
{
    if (std::string why = writeFaceModelFile(folder, DFR_MODEL_DIR, DFR_QUALITY_MODEL_FILE, faceQualityModel(false));
        !why.empty())
        return why;
    return writeFaceModelFile(folder, FD_MODEL_DIR, FD_QUALITY_MODEL_FILE, faceQualityModel(true));
}

} // namespace modelkit
