// YoloOutputLand layer: four CONST maps (box, objectness, class, landmark) run through the
// stand-in into the layer; records of 7 + 2L floats and the count written back.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "engine_testing.h"
#include "float_bits.h"
#include "layer_net.h"
#include "oracle_fixture.h"
#include "yolo_head_layouts.h"

namespace {

// The layer's own return code from the latest run, which runLayer reads back after run has
// returned.
int32_t g_code = 0;
// Passed to run as the process callback: it forwards its arguments unchanged to
// VZANN_N1_HW_CUST_Process and keeps the result in g_code before handing it on.
int32_t recording(int32_t hash, void* layer, NT_CNN_HW_USR_INFO* usr, uint32_t* params, const CUSTNN_QUANT* inQuant,
                  const CUSTNN_QUANT* outQuant, CUSTNN_BUF* inBufs, CUSTNN_BUF* outBufs, CUSTNN_BLOB_INFO* inInfos,
                  CUSTNN_BLOB_INFO* outInfos, uint32_t z1, uint32_t z2)
{
    g_code = VZANN_N1_HW_CUST_Process(hash, layer, usr, params, inQuant, outQuant, inBufs, outBufs, inInfos, outInfos,
                                      z1, z2);
    return g_code;
}

// The parameter block is made of 32-bit words, so floats go in as their bit pattern; memcpy does
// this without breaking the aliasing rules.
uint32_t bitsOf(float v)
{
    uint32_t u;
    std::memcpy(&u, &v, 4);
    return u;
}

// Kept in float arithmetic throughout because several tests compare its result with EXPECT_EQ,
// where a double intermediate could round differently.
float sigmoid(float v)
{
    return 1.0f / (1.0f + std::exp(-v));
}

// A head with one landmark per anchor; every objectness far below any cut; 8 fraction bits.
struct LandHead {
    uint32_t width = 4, height = 4, anchors = 1, classes = 2, landmarks = 1;
    // 32 input pixels at stride 8 make the default grid of 4 x 4 cells.
    uint32_t inputSize = 32, stride = 8, softmax = 0, anchorUnit = 1;
    float theta = 0.5f;
    std::vector<float> anchorW = std::vector<float>(32, 1.0f), anchorH = std::vector<float>(32, 1.0f);
    std::vector<float> offsets = std::vector<float>(64, 3.0f); // 3 / 6 - 0.5 = 0
    std::vector<int16_t> maps[4];

    // k follows the layer's input order: box, objectness, class, landmark. The defaults give 4, 1,
    // 2 and 2 channels.
    uint32_t channels(int k) const
    {
        const uint32_t per[4] = {4, 1, classes, 2 * landmarks};
        return anchors * per[k];
    }
    // Call it once the dimensions are final and before cell(): it sizes the maps from them and
    // wipes terms set earlier. Objectness becomes -32768 / 256 = -128, so an untouched cell has a
    // sigmoid of practically 0.
    void shape()
    {
        for (int k = 0; k < 4; ++k)
            maps[k].assign(size_t{channels(k)} * height * width, k == 1 ? int16_t{-32768} : int16_t{0});
    }
    // Maps are planar: channel, then row, then column. On the 4 x 4 grid channel 1, x 1, y 2 is
    // element (1 * 4 + 2) * 4 + 1 = 25. The reference dies when shape() resizes the map.
    int16_t& at(int k, uint32_t channel, uint32_t x, uint32_t y)
    {
        return maps[k][(size_t{channel} * height + y) * width + x];
    }
    // Values are raw fixed point, 512 meaning 2.0. Terms left out keep what the map holds, which
    // is zero after shape(), and box terms are not touched here.
    void cell(uint32_t a, uint32_t x, uint32_t y, int16_t objectness, std::vector<int16_t> cls = {},
              std::vector<int16_t> landmark = {})
    {
        at(1, a, x, y) = objectness;
        for (uint32_t c = 0; c < cls.size(); ++c)
            at(2, a * classes + c, x, y) = cls[c];
        for (uint32_t q = 0; q < landmark.size(); ++q)
            at(3, a * 2 * landmarks + q, x, y) = landmark[q];
    }
    std::vector<uint32_t> params() const
    {
        // Words not assigned below stay 0.
        std::vector<uint32_t> P(228, 0);
        P[21] = P[22] = inputSize;
        P[23] = anchors;
        P[24] = classes;
        P[25] = landmarks;
        P[26] = 4;
        P[27] = stride;
        P[28] = softmax;
        P[29] = bitsOf(theta);
        P[31] = anchorUnit;
        for (int k = 0; k < 32; ++k) {
            P[32 + k] = bitsOf(anchorW[k]);
            P[64 + k] = bitsOf(anchorH[k]);
        }
        // Both 64-word offset blocks get the same table, so one edit to offsets changes both.
        for (int k = 0; k < 64; ++k)
            P[96 + k] = P[160 + k] = bitsOf(offsets[k]);
        for (int k = 0; k < 4; ++k)
            P[224 + k] = 8;
        return P;
    }
};

// A test fills a LandHead, then build() creates the model, runLayer() executes it and records()
// reads the result; decode() chains the three. A test that builds more than one model calls
// reset() before each build.
class YoloLand : public LayerNetTest {
protected:
    // Layers: 0 input; 1..4 the maps; 5 YoloOutputLand (inputs: the first `inputs` maps).
    void build(const LandHead& h, uint32_t inputs = 4)
    {
        modelkit::HwModelRecipe r;
        std::vector<uint32_t> links;
        for (int k = 0; k < 4; ++k) {
            r.layers.push_back(constLayer(h.maps[k], static_cast<uint16_t>(h.width), static_cast<uint16_t>(h.height),
                                          static_cast<uint16_t>(h.channels(k))));
            // Layer 0 is the input, so map k is layer k + 1. Maps beyond `inputs` are still
            // created but not linked, which keeps the tested layer at index 5, where records()
            // looks for it.
            if (static_cast<uint32_t>(k) < inputs)
                links.push_back(static_cast<uint32_t>(k + 1));
        }
        modelkit::CallSection s;
        s.hash = custnn_layer_type_hash("YoloOutputLand");
        s.inQuant = std::vector<int32_t>(2 * inputs, 0);
        for (uint32_t k = 0; k < inputs; ++k)
            s.inQuant[2 * k] = 1;
        s.outQuant = {1, 0};
        s.params = h.params();
        const uint32_t n = h.anchors * h.width * h.height;
        // Scratch size in bytes. With the default head n is 16, so this is 16 * 4 * (4 + 10 + 4 +
        // 2) + 2048 = 3328.
        const uint32_t work = n * 4 * (4 + 10 + 2 * h.classes + 2 * h.landmarks) + 64 * 32;
        auto layer = callLayer("YoloOutputLand", links, s,
                               {outputOf(1, 1, static_cast<uint16_t>(7 + 2 * h.landmarks), 64, SNN1_DT_F32)}, work);
        layer.outputFlags = 1;
        r.layers.push_back(layer);
        r.maxOutputCount = 192;
        r.keepTopK = 100;
        r.iouThreshold = 0.45f;
        r.extraBufferBytes = 64 * 1024;
        create(r);
    }
    int32_t runLayer()
    {
        // Clears the code of an earlier run so that it cannot be reported for this one.
        g_code = 0;
        return run(recording) == 0 ? 0 : g_code;
    }
    // The number of records is the batch value the layer wrote back, not the 64 declared in
    // build(), so this is meaningful only after a run. `floats` must equal the record's channel
    // count, or the slices drift off the record boundaries.
    std::vector<std::vector<float>> records(uint32_t floats)
    {
        const std::vector<float> v = values<float>(5);
        std::vector<std::vector<float>> r;
        for (uint32_t k = 0; k < table()[0].batch; ++k)
            r.emplace_back(v.begin() + k * floats, v.begin() + (k + 1) * floats);
        return r;
    }
    std::vector<std::vector<float>> decode(const LandHead& h)
    {
        build(h);
        // EXPECT is used because gtest's ASSERT macros need a function returning void; a failed
        // run is therefore reported and the records are still read.
        EXPECT_EQ(runLayer(), 0) << vendor_ai_test_last_refusal();
        EXPECT_EQ(table()[0].channels, 7 + 2 * h.landmarks);
        return records(7 + 2 * h.landmarks);
    }
    void reset()
    {
        vendor_ai_test_reset();
        vezengine_test_slots_clear();
    }
};

TEST_F(YoloLand, OneCellGivesBoxAndLandmarks)
{
    LandHead h;
    h.shape();
    // Cell (1, 2): objectness 2, classes 1 and 2, landmark (0.5, -0.5).
    h.cell(0, 1, 2, 512, {256, 512}, {128, -128});
    const auto r = decode(h);
    ASSERT_EQ(r.size(), 1u);
    // Grid 4 x 4 over the input; the anchor is one cell: a quarter of the input.
    const std::vector<float> want{1, sigmoid(2.0f), 0.25f, 0.5f, 0.5f, 0.75f, 0, 0.5f, 0.5f};
    EXPECT_EQ(r[0], want);
}

TEST_F(YoloLand, SoftmaxAddsTheSecondScoreTest)
{
    // θ = 0.7: σ(2) = 0.88 passes alone; with softmax (p = 0.73) the score 0.64 does not.
    for (uint32_t softmax : {0u, 1u}) {
        SCOPED_TRACE(softmax);
        reset();
        LandHead h;
        h.theta = 0.7f;
        h.softmax = softmax;
        h.shape();
        h.cell(0, 1, 2, 512, {256, 512});
        h.cell(0, 2, 2, 512, {256, 2560}); // a clear class keeps its score
        const auto r = decode(h);
        if (softmax == 0) {
            ASSERT_EQ(r.size(), 2u);
            // Without softmax the score is the objectness sigmoid alone; the class terms only pick
            // the class. Both cells therefore score the same.
            EXPECT_EQ(r[0][1], sigmoid(2.0f));
        } else {
            ASSERT_EQ(r.size(), 1u);
            EXPECT_EQ(r[0][2], 0.5f); // the cell at column 2
            // Terms 1 and 10 differ by 9, so p is about 0.9999 and the product, about 0.88, still
            // clears 0.7.
            const float p = 1.0f / (static_cast<float>(std::exp(-9.0)) + 1.0f);
            EXPECT_FLOAT_EQ(r[0][1], sigmoid(2.0f) * p);
        }
    }
}

TEST_F(YoloLand, ThetaOneGivesNoRecords)
{
    LandHead h;
    h.theta = 1.0f;
    h.shape();
    // 32767 / 256 is almost 128, whose sigmoid rounds to exactly 1.0f. Even a score equal to the
    // threshold must give no record.
    h.cell(0, 1, 1, 32767, {0, 0});
    const auto r = decode(h);
    EXPECT_EQ(r.size(), 0u);
}

TEST_F(YoloLand, LandmarksMayLeaveTheInputCornersNever)
{
    LandHead h;
    h.anchorW.assign(32, 4.0f); // the whole input wide and high
    h.anchorH.assign(32, 4.0f);
    h.shape();
    h.cell(0, 3, 3, 512, {}, {1024, -2048});
    const auto r = decode(h);
    ASSERT_EQ(r.size(), 1u);
    // The centre is 3.5 / 4 = 0.875 and half the box is 0.5, so the corners would be 0.375 and
    // 1.375; the latter is clipped to 1.
    EXPECT_EQ((std::vector<float>{r[0][2], r[0][3], r[0][4], r[0][5]}), (std::vector<float>{0.375f, 0.375f, 1, 1}));
    EXPECT_EQ(r[0][7], (4.0f * 4.0f + 3.5f) / 4.0f); // 4.875
    // -2048 is -8.0, giving (-32 + 3.5) / 4 = -7.125, which stays negative instead of being
    // clipped to 0.
    EXPECT_EQ(r[0][8], (-8.0f * 4.0f + 3.5f) / 4.0f);
}

TEST_F(YoloLand, KeepsTheBest64OverlapsIncluded)
{
    LandHead h;
    h.width = 9;
    h.height = 9;
    h.anchorW.assign(32, 9.0f);
    h.anchorH.assign(32, 9.0f);
    h.shape();
    // Each raw objectness is positive, above the cut of 0 that belongs to threshold 0.5, so all 81
    // cells are candidates. Their boxes are as large as the grid and overlap heavily, yet none may
    // be suppressed.
    for (uint32_t k = 0; k < 81; ++k)
        h.cell(0, k % 9, k / 9, static_cast<int16_t>(10 + 7 * k));
    const auto r = decode(h);
    ASSERT_EQ(r.size(), 64u);
    // Output is best first: record 0 comes from cell 80 (raw 570) and record 63 from cell 17 (raw
    // 129).
    for (uint32_t k = 0; k < 64; ++k)
        EXPECT_EQ(r[k][1], sigmoid(static_cast<float>(10 + 7 * (80 - k)) / 256.0f)) << k;
}

TEST_F(YoloLand, RefusesOtherThanFourInputs)
{
    LandHead h;
    h.shape();
    h.cell(0, 1, 1, 512);
    // Only three of the four maps are linked. decode() cannot be used here because it expects code
    // 0.
    build(h, 3);
    EXPECT_EQ(runLayer(), static_cast<int32_t>(0x86100a02));
}

TEST_F(YoloLand, RandomHeadsAgreeWithTheFloat32Oracle)
{
    // Made by fixtures/make_yolo_land_fixture.py with kit parameter blocks: every field within
    // one unit in the last place (the libm exponential), the order exactly.
    OracleFixture in("yolo_land.txt");
    ASSERT_TRUE(in.good());
    int cases = 0;
    while (in.nextCase()) {
        // The kit's head type, not the LandHead above: it also carries a batch size and separate
        // fraction bits for the four maps.
        modelkit::LandHead h;
        modelkit::LandWords w;
        in >> h.width >> h.height >> h.anchors >> h.classes >> h.landmarks >> h.batch >> w.inputWidth >>
            w.inputHeight >> w.stride >> w.softmax >> w.anchorUnit;
        w.theta = in.hexFloat();
        for (int32_t& f : h.fracBits)
            in >> f;
        // The fixture is read strictly in sequence. Each anchor table has a label of its own,
        // while the two offset tables share one.
        in.skipLabel();
        in.hexFloats(w.anchorWidths, h.anchors);
        in.skipLabel();
        in.hexFloats(w.anchorHeights, h.anchors);
        in.skipLabel();
        in.hexFloats(w.offsetsX, h.landmarks);
        in.hexFloats(w.offsetsY, h.landmarks);
        std::vector<std::vector<int16_t>> maps(4);
        for (auto& m : maps)
            m = in.labelledMap();
        const uint32_t floats = 7 + 2 * h.landmarks;
        std::vector<std::vector<float>> want(in.labelledCount(), std::vector<float>(floats));
        for (auto& r : want)
            in.hexFloats(r);
        SCOPED_TRACE(cases);
        reset();
        modelkit::HwModelRecipe recipe;
        for (uint32_t k = 0; k < 4; ++k)
            recipe.layers.push_back(constLayer(maps[k], static_cast<uint16_t>(h.width), static_cast<uint16_t>(h.height),
                                               static_cast<uint16_t>(h.channels(k)), static_cast<uint16_t>(h.batch)));
        modelkit::CallSection s;
        s.hash = custnn_layer_type_hash("YoloOutputLand");
        s.inQuant = {1, 0, 1, 0, 1, 0, 1, 0};
        s.outQuant = {1, 0};
        s.params = modelkit::yoloLandParams(h, w);
        // Room for 128 records here, against 64 in build(), with the scratch size taken from the
        // kit.
        auto layer = callLayer("YoloOutputLand", {1, 2, 3, 4}, s,
                               {outputOf(1, 1, static_cast<uint16_t>(floats), 128, SNN1_DT_F32)},
                               modelkit::yoloLandScratchBytes(h));
        layer.outputFlags = 1;
        recipe.layers.push_back(layer);
        recipe.extraBufferBytes = 64 * 1024;
        create(recipe);
        ASSERT_EQ(runForLayerCode(), 0) << vendor_ai_test_last_refusal();
        const auto got = records(floats);
        // Must stop the test on a mismatch, since the loop below indexes both lists by the same k.
        ASSERT_EQ(got.size(), want.size());
        for (size_t k = 0; k < got.size(); ++k)
            for (size_t q = 0; q < floats; ++q) {
                ASSERT_LE(ulpsApart(got[k][q], want[k][q]), 1u)
                    << "record " << k << " field " << q << ": " << got[k][q] << " vs " << want[k][q];
            }
        ++cases;
    }
    // Without this count a fixture that ended early would pass with fewer comparisons, or with
    // none.
    EXPECT_EQ(cases, 3);
}

} // namespace
