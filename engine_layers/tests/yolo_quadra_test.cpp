// YoloQuadra layer: CONST heads (one map, or box, objectness and class maps) run through the
// stand-in into the layer; the 11-float records, the 64 cap before the NMS and the refusals.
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

// A single-map head: per anchor 8 box terms, the objectness and C classes; 8 fraction bits.
struct QuadHead {
    uint32_t width = 4, height = 4, anchors = 1, classes = 2, mode = 0;
    float t = 0.5f, nms = 0.5f, anchorSize = 1.0f, angle = 0.0f;
    std::vector<int16_t> map;

    uint32_t perAnchor() const { return 9 + classes; }
    void shape()
    {
        map.assign(size_t{anchors} * perAnchor() * height * width, 0);
        for (uint32_t a = 0; a < anchors; ++a)
            for (uint32_t cell = 0; cell < width * height; ++cell)
                map[(size_t{a} * perAnchor() + 8) * width * height + cell] = -32768;
    }
    int16_t& at(uint32_t a, uint32_t ch, uint32_t x, uint32_t y)
    {
        return map[((size_t{a} * perAnchor() + ch) * height + y) * width + x];
    }
    std::vector<uint32_t> params() const
    {
        std::vector<uint32_t> P(124, 0);
        P[0] = P[1] = P[2] = 16;
        P[18] = P[19] = P[20] = 8;
        P[21] = anchors;
        P[22] = classes;
        P[23] = perAnchor();
        P[25] = floatBitsOf(t);
        P[26] = floatBitsOf(nms);
        for (int k = 0; k < 32; ++k) {
            P[27 + k] = P[59 + k] = floatBitsOf(anchorSize);
            P[91 + k] = floatBitsOf(angle);
        }
        P[123] = mode;
        return P;
    }
    // The same head as box, objectness and class maps.
    std::array<std::vector<int16_t>, 3> split() const
    {
        std::array<std::vector<int16_t>, 3> m;
        const size_t plane = size_t{width} * height;
        for (uint32_t a = 0; a < anchors; ++a) {
            const auto* base = map.data() + size_t{a} * perAnchor() * plane;
            m[0].insert(m[0].end(), base, base + 8 * plane);
            m[1].insert(m[1].end(), base + 8 * plane, base + 9 * plane);
            m[2].insert(m[2].end(), base + 9 * plane, base + perAnchor() * plane);
        }
        return m;
    }
};

using Record = std::array<float, 11>;

class YoloQuadra : public LayerNetTest {
protected:
    // Layers: 0 input; 1.. the maps; then YoloQuadra over the maps.
    void build(const QuadHead& h, std::vector<std::pair<std::vector<int16_t>, uint32_t>> maps = {},
               uint32_t callInputs = 0)
    {
        if (maps.empty())
            maps = {{h.map, h.anchors * h.perAnchor()}};
        modelkit::HwModelRecipe r;
        std::vector<uint32_t> links;
        for (size_t k = 0; k < maps.size(); ++k) {
            const uint32_t channels = maps[k].second;
            const auto height = static_cast<uint16_t>(maps[k].first.size() / channels / h.width);
            r.layers.push_back(
                constLayer(maps[k].first, static_cast<uint16_t>(h.width), height, static_cast<uint16_t>(channels)));
            links.push_back(static_cast<uint32_t>(k + 1));
        }
        if (callInputs != 0)
            links.resize(callInputs, 1);
        modelkit::CallSection s;
        s.hash = custnn_layer_type_hash("YoloQuadra");
        for (size_t k = 0; k < links.size(); ++k)
            s.inQuant.insert(s.inQuant.end(), {1, 0});
        s.outQuant = {1, 0};
        s.params = h.params();
        const uint32_t T = h.width * h.height * h.anchors;
        layerIndex_ = static_cast<uint32_t>(maps.size() + 1);
        auto layer = callLayer("YoloQuadra", links, s, {outputOf(1, 1, 11, 64, SNN1_DT_F32)}, 48 * T + 64);
        layer.outputFlags = 1;
        r.layers.push_back(layer);
        r.maxOutputCount = 192;
        r.keepTopK = 100;
        r.iouThreshold = 0.45f;
        r.extraBufferBytes = 64 * 1024;
        create(r);
    }
    int32_t runLayer() { return runForLayerCode(); }
    std::vector<Record> records()
    {
        const std::vector<float> v = values<float>(layerIndex_);
        std::vector<Record> r(table()[0].batch);
        std::memcpy(r.data(), v.data(), r.size() * sizeof(Record));
        return r;
    }
    std::vector<Record> decode(const QuadHead& h, std::vector<std::pair<std::vector<int16_t>, uint32_t>> maps = {})
    {
        build(h, std::move(maps));
        EXPECT_EQ(runLayer(), 0) << vendor_ai_test_last_refusal();
        EXPECT_EQ(table()[0].channels, 11u);
        return records();
    }
    void reset()
    {
        vendor_ai_test_reset();
        vezengine_test_slots_clear();
    }
    // A kit head and its words: the one-map form, or the maps given (with their channels),
    // into a layer with room for 128 records.
    std::vector<Record> decodeKit(const modelkit::QuadraHead& h, const modelkit::QuadraWords& w,
                                  std::vector<std::pair<std::vector<int16_t>, uint32_t>> maps = {})
    {
        reset();
        if (maps.empty())
            maps = {{modelkit::yoloQuadraMap(h), h.anchors * h.perAnchor()}};
        modelkit::HwModelRecipe recipe;
        std::vector<uint32_t> links;
        modelkit::CallSection s;
        s.hash = custnn_layer_type_hash("YoloQuadra");
        for (uint32_t k = 0; k < maps.size(); ++k) {
            recipe.layers.push_back(constLayer(maps[k].first, static_cast<uint16_t>(h.width),
                                               static_cast<uint16_t>(h.height), static_cast<uint16_t>(maps[k].second),
                                               static_cast<uint16_t>(h.batch)));
            links.push_back(k + 1);
            s.inQuant.insert(s.inQuant.end(), {1, 0});
        }
        s.outQuant = {1, 0};
        s.params = modelkit::yoloQuadraParams(h, w);
        auto layer = callLayer("YoloQuadra", links, s, {outputOf(1, 1, 11, 128, SNN1_DT_F32)},
                               modelkit::yoloQuadraScratchBytes(h));
        layer.outputFlags = 1;
        recipe.layers.push_back(layer);
        recipe.extraBufferBytes = 64 * 1024;
        layerIndex_ = static_cast<uint32_t>(maps.size() + 1);
        create(recipe);
        EXPECT_EQ(runForLayerCode(), 0) << vendor_ai_test_last_refusal();
        return records();
    }
    uint32_t layerIndex_ = 2;
};

float logistic(float o)
{
    return 1.0f / (std::exp(-o) + 1.0f);
}

TEST_F(YoloQuadra, NoCandidateGivesNoRecord)
{
    QuadHead h;
    h.shape();
    EXPECT_EQ(decode(h).size(), 0u);
}

TEST_F(YoloQuadra, AnUprightAnchorGivesItsBoxCorners)
{
    QuadHead h;
    h.shape();
    h.at(0, 8, 1, 2) = 512;  // objectness 2 at column 1, row 2
    h.at(0, 10, 1, 2) = 256; // class 1
    const auto r = decode(h);
    ASSERT_EQ(r.size(), 1u);
    const Record want{1, 0.25f, 0.5f, 0.5f, 0.5f, 0.5f, 0.75f, 0.25f, 0.75f, logistic(2.0f), 0};
    EXPECT_EQ(r[0], want);
    // The same cell as three maps gives the same record.
    reset();
    const auto parts = h.split();
    const auto r3 = decode(h, {{parts[0], 8}, {parts[1], 1}, {parts[2], 2}});
    ASSERT_EQ(r3.size(), 1u);
    EXPECT_EQ(r3[0], want);
}

TEST_F(YoloQuadra, CornersAreClippedAndTheOrderTurnsAboveOneDegree)
{
    QuadHead h;
    h.angle = 1.0f;
    h.shape();
    h.at(0, 8, 1, 1) = 512;
    h.at(0, 0, 0, 0) = 0;
    const auto r1 = decode(h);
    ASSERT_EQ(r1.size(), 1u);
    EXPECT_NEAR(r1[0][1], 0.25f, 0.01f); // K0 first: the top-left corner
    EXPECT_NEAR(r1[0][2], 0.25f, 0.01f);

    reset();
    h.angle = 1.5f; // index 1, corners K1, K2, K3, K0
    const auto r2 = decode(h);
    ASSERT_EQ(r2.size(), 1u);
    EXPECT_NEAR(r2[0][1], 0.5f, 0.01f);
    EXPECT_NEAR(r2[0][2], 0.25f, 0.01f);

    // A corner term far left of the map is clipped to 0.
    reset();
    h.angle = 0.0f;
    h.at(0, 0, 1, 1) = -2048; // x0 - 8 cells
    const auto r3 = decode(h);
    ASSERT_EQ(r3.size(), 1u);
    EXPECT_EQ(r3[0][1], 0.0f);
}

TEST_F(YoloQuadra, ClassProbabilityAtTheThresholdIsSkipped)
{
    // Two equal classes: S = 2; objectness 127 gives σ = 1, the score 0.5 exactly.
    for (float t : {0.5f, 0.49f}) {
        SCOPED_TRACE(t);
        reset();
        QuadHead h;
        h.mode = 1;
        h.t = t;
        h.shape();
        h.at(0, 8, 2, 2) = 32512; // 127
        const auto r = decode(h);
        ASSERT_EQ(r.size(), t == 0.5f ? 0u : 1u);
        if (!r.empty()) {
            EXPECT_EQ(r[0][0], 0.0f);
            EXPECT_EQ(r[0][9], 0.5f);
        }
    }
}

TEST_F(YoloQuadra, OnlyTheBest64EnterTheNms)
{
    // 100 separate half-cell quadrilaterals: 64 remain, best first.
    QuadHead h;
    h.width = 10;
    h.height = 10;
    h.anchorSize = 0.5f;
    h.shape();
    for (uint32_t k = 0; k < 100; ++k)
        h.at(0, 8, k % 10, k / 10) = static_cast<int16_t>(20 + 5 * k);
    const auto r = decode(h);
    ASSERT_EQ(r.size(), 64u);
    for (uint32_t k = 0; k < 64; ++k)
        EXPECT_EQ(r[k][9], logistic(static_cast<float>(20 + 5 * (99 - k)) / 256.0f)) << k;
}

TEST_F(YoloQuadra, ThresholdsOutsideTheLogitRangeUseTheBound)
{
    // Below 0.01 the cut is -18821.529: every cell passes, even at objectness -128; above 0.99
    // it is +18821.529:
    // objectness 100 does not, although σ(100) > t. The float 0.99 lies above 0.99 in double.
    struct Case {
        float t;
        int16_t objectness;
        size_t records;
    } cases[] = {{0.005f, -25600, 16}, {0.995f, 25600, 0}, {0.99f, 25600, 0}, {0.98f, 25600, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.t);
        reset();
        QuadHead h;
        h.t = c.t;
        h.shape();
        h.at(0, 8, 0, 0) = c.objectness;
        EXPECT_EQ(decode(h).size(), c.records);
    }
}

TEST_F(YoloQuadra, RefusedSetUps)
{
    QuadHead h;
    h.shape();
    h.at(0, 8, 1, 1) = 512;
    // Two inputs: a parameter refusal.
    build(h, {{h.map, h.perAnchor()}}, 2);
    EXPECT_EQ(runLayer(), static_cast<int32_t>(0x86100901));
    // 33 anchors.
    reset();
    QuadHead many = h;
    many.anchors = 33;
    many.shape();
    build(many);
    EXPECT_EQ(runLayer(), static_cast<int32_t>(0x86100901));
    // Three maps whose heights differ.
    reset();
    auto parts = h.split();
    parts[1].resize(parts[1].size() / 2); // objectness map of 2 rows
    build(h, {{parts[0], 8}, {parts[1], 1}, {parts[2], 2}});
    EXPECT_EQ(runLayer(), static_cast<int32_t>(0x86100900));
}

TEST_F(YoloQuadra, RandomHeadsAgreeWithTheFloat32Oracle)
{
    // Made by fixtures/make_yolo_quadra_fixture.py with kit parameter blocks and an overlap
    // threshold of 1 (nothing suppressed): every field within one unit in the last place (the
    // libm exponential, sine and cosine), the merge-sort order and the 64 cap exactly.
    OracleFixture in("yolo_quadra.txt");
    ASSERT_TRUE(in.good());
    int cases = 0;
    while (in.nextCase()) {
        modelkit::QuadraHead h;
        modelkit::QuadraWords w;
        uint32_t inputs = 0;
        in >> h.width >> h.height >> h.anchors >> h.classes >> h.batch >> inputs >> w.classMode;
        w.threshold = in.hexFloat();
        w.nmsThreshold = 1.0f;
        for (int32_t& f : h.fracBits)
            in >> f;
        in.skipLabel();
        for (auto* table : {&w.anchorWidths, &w.anchorHeights, &w.anchorAngles})
            in.hexFloats(*table, h.anchors);
        std::vector<std::pair<std::vector<int16_t>, uint32_t>> maps;
        const uint32_t channels[3] = {inputs == 1 ? h.anchors * h.perAnchor() : 8 * h.anchors, h.anchors,
                                      h.classes * h.anchors};
        for (uint32_t k = 0; k < inputs; ++k)
            maps.emplace_back(in.labelledMap(), channels[k]);
        std::vector<Record> want(in.labelledCount());
        for (Record& r : want)
            in.hexFloats(r);
        SCOPED_TRACE(cases);
        const auto got = decodeKit(h, w, maps);
        ASSERT_EQ(got.size(), want.size());
        for (size_t k = 0; k < got.size(); ++k)
            for (size_t q = 0; q < 11; ++q) {
                ASSERT_LE(ulpsApart(got[k][q], want[k][q]), 1u)
                    << "record " << k << " field " << q << ": " << got[k][q] << " vs " << want[k][q];
            }
        ++cases;
    }
    EXPECT_EQ(cases, 3);
}

TEST_F(YoloQuadra, TheDegreeTablesComeFromSingleConversions)
{
    // An anchor 2 cells wide and 1 high at 180 degrees: sin(180 x 0.01745329f) is 3.9e-7 (not
    // 0, nor the -8.7e-8 of (float)(pi/180)); the corner x1 of the cell (1, 1) then carries
    // h/2 = (aw c + ah s) / 2 with that s.
    const float s180 = std::sin(180.0f * 0.01745329f), c180 = std::cos(180.0f * 0.01745329f);
    EXPECT_NEAR(s180, 3.9e-7f, 0.1e-7f);
    modelkit::QuadraHead h;
    h.width = h.height = 4;
    modelkit::QuadraCell c;
    c.row = c.column = 1;
    h.cells = {c};
    modelkit::QuadraWords w;
    w.anchorWidths = {2.0f};
    w.anchorHeights = {1.0f};
    w.anchorAngles = {180.0f};
    const auto r = decodeKit(h, w);
    ASSERT_EQ(r.size(), 1u);
    // Past 1 degree the first corner is K1 = (1.5 + h/2, 1.5 + e/2) cells.
    const float hh = 2.0f * c180 + 1.0f * s180, e = 2.0f * s180 - 1.0f * c180;
    EXPECT_EQ(r[0][1], (1.5f + hh / 2.0f) * 0.25f);
    EXPECT_EQ(r[0][2], (1.5f + e / 2.0f) * 0.25f);
    EXPECT_NE(r[0][2], (1.5f + (2.0f * -8.742278e-8f - c180) / 2.0f) * 0.25f);
}

TEST_F(YoloQuadra, ABowTieHasItsFirstTwoPointsExchanged)
{
    // Corner offsets put point 0 where point 1 belongs and back: c0 and c1 are positive, so the
    // repair exchanges points 0 and 1 and the quadrilateral is the cell again.
    modelkit::QuadraHead h;
    modelkit::QuadraCell c;
    c.row = c.column = 1;
    const float terms[8] = {1, 0, -1, 0, 0, 0, 0, 0};
    std::copy(terms, terms + 8, c.terms);
    h.cells = {c};
    const auto r = decodeKit(h, modelkit::QuadraWords{});
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ((std::vector<float>(r[0].begin() + 1, r[0].begin() + 9)),
              (std::vector<float>{0.25f, 0.25f, 0.5f, 0.25f, 0.5f, 0.5f, 0.25f, 0.5f}));
}

} // namespace
