// The head layers end to end: kit blobs whose CONST heads feed a YoloProposal,
// YoloRboxProposal, RpnAttributeProposal, YoloOutputLand or YoloQuadra layer, created and run
// through the engine interface (VZANN_*), with the post mode of each model (box NMS,
// rotated-box NMS, raw output, float records).
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "engine_testing.h"
#include "layer_net.h"
#include "vzann.h"
#include "yolo_head_layouts.h"

namespace {

using modelkit::RboxCell;
using modelkit::RboxHead;
using modelkit::YoloCell;
using modelkit::YoloHead;

class HeadsEngine : public LayerNetTest {
protected:
    void TearDown() override
    {
        if (net_ != nullptr) {
            EXPECT_EQ(VZANN_Release(net_), VZANN_OK);
        }
        if (model_ != nullptr) {
            EXPECT_EQ(VZANN_ReleaseModel(model_), VZANN_OK);
        }
        LayerNetTest::TearDown();
    }

    // Creates the network of the recipe on a 1 x 3 x 32 x 32 planar input and runs it once.
    VZANN_PROC_OUTPUT process(const modelkit::HwModelRecipe& recipe, uint8_t createFlag = 0)
    {
        const std::vector<uint8_t> bytes = modelkit::buildHwModel(recipe);
        VZANN_MODEL_PARAM mp{};
        mp.size = static_cast<uint32_t>(bytes.size());
        mp.blob = placeBlob(bytes);
        MEM_TAB modelTab{};
        EXPECT_EQ(VZANN_GetModelMemSize(&mp, &modelTab), VZANN_OK);
        modelTab.base = memory_->block(modelTab.size);
        EXPECT_EQ(VZANN_CreateModel(&mp, &modelTab, &model_), VZANN_OK);
        VZANN_CREATE_PARAM cp{};
        cp.inputCount = 1;
        const uint32_t shape[4] = {1, 3, 32, 32};
        std::memcpy(cp.inputs[0].blob.shape, shape, sizeof shape);
        cp.inputs[0].blob.dataType = VZANN_DT_U8;
        cp.extCount = 1;
        cp.ext[0] = {0, model_};
        cp.createFlag = createFlag;
        MEM_TAB tab[2] = {};
        EXPECT_EQ(VZANN_GetMemSize(&cp, tab), VZANN_OK);
        memory_->allocate(tab, 2);
        EXPECT_EQ(VZANN_Create(&cp, tab, &net_), VZANN_OK) << vendor_ai_test_last_refusal();

        VZANN_PROC_INPUT in{};
        in.inputCount = 1;
        VZANN_BLOB& b = in.inputs[0].blob;
        b.ndims = 4;
        std::memcpy(b.shape, shape, sizeof shape);
        std::memcpy(b.strideDims, shape, sizeof shape);
        b.dataType = VZANN_DT_U8;
        b.data = memory_->block(3 * 32 * 32);
        in.inputs[0].format = 6; // planar
        VZANN_PROC_OUTPUT out{};
        EXPECT_EQ(VZANN_Process(net_, 0, &in, sizeof in, &out, sizeof out), VZANN_OK) << vendor_ai_test_last_refusal();
        return out;
    }

    void* net_ = nullptr;
    VZANN_MODEL* model_ = nullptr;
};

modelkit::LayerRecipe headLayer(const std::vector<int16_t>& map, uint32_t w, uint32_t h, uint32_t c, uint32_t n = 1)
{
    return constLayer(map, static_cast<uint16_t>(w), static_cast<uint16_t>(h), static_cast<uint16_t>(c),
                      static_cast<uint16_t>(n));
}

modelkit::CallSection sectionOf(const char* type, std::vector<uint32_t> params, uint32_t inputs = 1)
{
    modelkit::CallSection s;
    s.hash = custnn_layer_type_hash(type);
    for (uint32_t k = 0; k < inputs; ++k)
        s.inQuant.insert(s.inQuant.end(), {1, 0});
    s.outQuant = {1, 0};
    s.params = std::move(params);
    return s;
}

std::vector<float> floatsOf(const VZANN_BLOB& b, size_t count)
{
    const auto* v = static_cast<const float*>(b.data);
    return std::vector<float>(v, v + count);
}

TEST_F(HeadsEngine, RotatedProposalsFeedTheRotatedBoxNms)
{
    // Post mode 2. Anchors four cells wide and one high: cells (1, 1) and (2, 1) of class 0
    // overlap by 0.6 (the weaker goes); cell (1, 3) is class 1 and stays.
    RboxHead h;
    h.classes = 2;
    auto at = [](uint32_t column, uint32_t row, uint32_t cls, float objectness) {
        RboxCell c;
        c.column = column;
        c.row = row;
        c.cls = cls;
        c.objectness = objectness;
        c.classLogit = 3.0f;
        return c;
    };
    h.cells = {at(2, 1, 0, 3.0f), at(1, 1, 0, 4.0f), at(1, 3, 1, 2.0f)};
    modelkit::RboxWords w;
    w.anchorWidths = {4.0f};
    w.binAngles = {90.0f}; // the NMS lays a box of angle 90 with its width along x
    w.binSpan = 0.0f;
    auto layer = callLayer("YoloRboxProposal", {1}, sectionOf("YoloRboxProposal", modelkit::yoloRboxParams(h, w)),
                           {outputOf(1, 1, 8, 16, SNN1_DT_F32)}, 4096);
    layer.outputFlags = 1;
    modelkit::HwModelRecipe r;
    r.layers = {headLayer(modelkit::yoloRboxMap(h), 4, 4, h.channels()), layer};
    r.mode = 2;
    r.maxOutputCount = 48;
    r.keepTopK = 16;
    r.iouThreshold = 0.45f;
    r.extraBufferBytes = 8 * 1024;
    const VZANN_PROC_OUTPUT out = process(r);
    ASSERT_EQ(out.outputCount, 1u);
    ASSERT_EQ(out.outputs[0].shape[0], 2u);
    EXPECT_EQ(out.outputs[0].shape[1], 8u);
    const std::vector<float> boxes = floatsOf(out.outputs[0], 16);
    // cx = (1 + σ(0)) x 8, cy = (1 + 0.5) x 8, 32 x 8, angle 90; then class 1 at row 3.
    EXPECT_EQ(std::vector<float>(boxes.begin(), boxes.begin() + 5), (std::vector<float>{12, 12, 32, 8, 90}));
    EXPECT_EQ(boxes[6], 0.0f);
    EXPECT_EQ(boxes[8 + 1], 28.0f);
    EXPECT_EQ(boxes[8 + 6], 1.0f);
    EXPECT_GT(boxes[5], boxes[8 + 5]);
}

TEST_F(HeadsEngine, ProposalsFeedTheBoxNms)
{
    // Post mode 1. Anchors two cells wide: cells (1, 1) and (2, 1) of class 0 overlap by 1/3
    // (the weaker goes at 0.3); cell (1, 2) is class 1 and stays.
    YoloHead h;
    h.classes = 2;
    h.cells = {YoloCell{0, 0, 1, 2, 0, 3.0f}, YoloCell{0, 0, 1, 1, 0, 4.0f}, YoloCell{0, 0, 2, 1, 1, 2.0f}};
    modelkit::YoloProposalWords w;
    w.classMode = 1; // one record per candidate, its best class
    w.threshold = 0.6f;
    w.anchorWidths = {2.0f};
    w.anchorHeights = {2.0f};
    auto layer = callLayer("YoloProposal", {1}, sectionOf("YoloProposal", modelkit::yoloProposalParams(h, w)),
                           {outputOf(1, 1, 7, 16, SNN1_DT_F32)}, modelkit::yoloProposalScratchBytes(h, w));
    layer.outputFlags = 1;
    modelkit::HwModelRecipe r;
    r.layers = {headLayer(modelkit::yoloSingleMap(h), 4, 4, h.anchors * (h.classes + 5)), layer};
    r.mode = 1;
    r.maxOutputCount = 48;
    r.keepTopK = 16;
    r.iouThreshold = 0.3f;
    r.extraBufferBytes = 8 * 1024;
    const VZANN_PROC_OUTPUT out = process(r);
    ASSERT_EQ(out.outputCount, 1u);
    ASSERT_EQ(out.outputs[0].shape[0], 2u);
    EXPECT_EQ(out.outputs[0].shape[1], 7u);
    const std::vector<float> rows = floatsOf(out.outputs[0], 14);
    // (class, x1, y1, x2, y2, image) of both; the scores σ(4) > σ(2).
    const std::vector<float> first{rows[0], rows[2], rows[3], rows[4], rows[5], rows[6]};
    const std::vector<float> second{rows[7], rows[9], rows[10], rows[11], rows[12], rows[13]};
    EXPECT_EQ(first, (std::vector<float>{0, 4, 4, 20, 20, 0}));
    EXPECT_EQ(second, (std::vector<float>{1, 4, 12, 20, 28, 0}));
    EXPECT_GT(rows[1], rows[8]);
}

TEST_F(HeadsEngine, RegionProposalsComeOutRawWithTheirAttributes)
{
    // Raw output: the records are the layer's own memory, 39 words each.
    modelkit::RpnHead h;
    h.attributes = 1;
    modelkit::RpnCell best;
    best.column = 2;
    best.row = 1;
    best.score = 2.0f;
    best.attributes = {0.75f};
    modelkit::RpnCell second;
    second.score = 1.0f;
    second.attributes = {-0.5f};
    h.cells = {best, second};
    modelkit::RpnWords w;
    w.topK = 2;
    const modelkit::RpnMaps m = modelkit::rpnMaps(h);
    auto layer =
        callLayer("RpnAttributeProposal", {1, 2, 3}, sectionOf("RpnAttributeProposal", modelkit::rpnParams(h, w, 3), 3),
                  {outputOf(1, 1, 39, 2, SNN1_DT_F32)}, modelkit::rpnScratchBytes(h, 3));
    layer.outputFlags = 1;
    modelkit::HwModelRecipe r;
    r.layers = {headLayer(m.scores, 4, 4, h.scoreChannels()), headLayer(m.deltas, 4, 4, 4),
                headLayer(m.attributes, 4, 4, 1), layer};
    const VZANN_PROC_OUTPUT out = process(r, 1);
    ASSERT_EQ(out.outputCount, 1u);
    ASSERT_EQ(out.outputs[0].shape[0], 2u);
    EXPECT_EQ(out.outputs[0].shape[1], 39u);
    const std::vector<float> v = floatsOf(out.outputs[0], 78);
    EXPECT_EQ(std::vector<float>(v.begin() + 1, v.begin() + 9), (std::vector<float>{32, 16, 47, 31, 2, 0, 0.75f, 0}));
    EXPECT_EQ(std::vector<float>(v.begin() + 40, v.begin() + 48), (std::vector<float>{0, 0, 15, 15, 1, 0, -0.5f, 0}));
}

TEST_F(HeadsEngine, LandmarkBoxesComeOutAsFloats)
{
    // Post mode 0: the records are copied as floats. One cell, one landmark half a cell right.
    modelkit::LandHead h;
    modelkit::LandCell c;
    c.column = 1;
    c.row = 2;
    c.objectness = 2.0f;
    c.landmarks = {0.5f, 0.0f};
    h.cells = {c};
    modelkit::LandWords w;
    const auto maps = modelkit::yoloLandMaps(h);
    std::vector<modelkit::LayerRecipe> layers;
    for (uint32_t k = 0; k < 4; ++k)
        layers.push_back(headLayer(maps[k], 4, 4, h.channels(k)));
    auto layer =
        callLayer("YoloOutputLand", {1, 2, 3, 4}, sectionOf("YoloOutputLand", modelkit::yoloLandParams(h, w), 4),
                  {outputOf(1, 1, 9, 8, SNN1_DT_F32)}, modelkit::yoloLandScratchBytes(h));
    layer.outputFlags = 1;
    layers.push_back(layer);
    modelkit::HwModelRecipe r;
    r.layers = layers;
    const VZANN_PROC_OUTPUT out = process(r);
    ASSERT_EQ(out.outputCount, 1u);
    ASSERT_EQ(out.outputs[0].shape[0], 1u);
    EXPECT_EQ(out.outputs[0].shape[1], 9u);
    const std::vector<float> v = floatsOf(out.outputs[0], 9);
    const float score = 1.0f / (1.0f + std::exp(-2.0f));
    // A one-cell anchor on a 4 x 4 grid: a quarter of the input; the landmark at (2, 2.5) cells.
    EXPECT_EQ(v, (std::vector<float>{0, score, 0.25f, 0.5f, 0.5f, 0.75f, 0, 0.5f, 0.625f}));
}

TEST_F(HeadsEngine, QuadrilateralsComeOutAsFloats)
{
    // Post mode 0, the three-map form: one upright quadrilateral, the cell's own square.
    // The output holds a record for every cell (the layer checks it).
    modelkit::QuadraHead h;
    modelkit::QuadraCell c;
    c.column = 2;
    c.row = 1;
    c.objectness = 3.0f;
    h.cells = {c};
    const auto maps = modelkit::yoloQuadraThreeMaps(h);
    auto layer = callLayer("YoloQuadra", {1, 2, 3},
                           sectionOf("YoloQuadra", modelkit::yoloQuadraParams(h, modelkit::QuadraWords{}), 3),
                           {outputOf(1, 1, 11, 16, SNN1_DT_F32)}, modelkit::yoloQuadraScratchBytes(h));
    layer.outputFlags = 1;
    modelkit::HwModelRecipe r;
    r.layers = {headLayer(maps[0], 4, 4, 8), headLayer(maps[1], 4, 4, 1), headLayer(maps[2], 4, 4, 1), layer};
    const VZANN_PROC_OUTPUT out = process(r);
    ASSERT_EQ(out.outputCount, 1u);
    ASSERT_EQ(out.outputs[0].shape[0], 1u);
    EXPECT_EQ(out.outputs[0].shape[1], 11u);
    const std::vector<float> v = floatsOf(out.outputs[0], 11);
    const float score = 1.0f / (std::exp(-3.0f) + 1.0f);
    EXPECT_EQ(v, (std::vector<float>{0, 0.5f, 0.25f, 0.75f, 0.25f, 0.75f, 0.5f, 0.5f, 0.5f, score, 0}));
}

} // namespace
