// RpnAttributeProposal layer: kit score, delta and attribute maps run as CONST layers through
// the stand-in (which rescales them in place) into the layer; the 39-word proposal records,
// the scale-shift calls and the count written back.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <optional>
#include <string>

#include "engine_testing.h"
#include "float_bits.h"
#include "layer_net.h"
#include "oracle_fixture.h"
#include "yolo_head_layouts.h"

namespace {

using modelkit::RpnCell;
using modelkit::RpnHead;
using modelkit::RpnWords;

// Two results are told apart: this one when a scale-shift step fails, the next when the layer
// refuses its set-up. The casts give the signed form in which the layer code is returned.
constexpr int32_t kErrScaleShift = static_cast<int32_t>(0x86100c00);
constexpr int32_t kErrProcess = static_cast<int32_t>(0x86100c01);

// Reads the bits as a float through memcpy, which avoids the aliasing rules a pointer cast would
// break.
float floatOf(uint32_t u)
{
    float v;
    std::memcpy(&v, &u, 4);
    return v;
}

// One record: batch index, x1 y1 x2 y2, score, a zero word, attributes and zeros.
struct Record {
    // Words 0 to 6 are the fixed fields and words 7 to 38 the attributes, so a record has room for
    // 32 of them; this is why 33 attributes are refused below. The words are kept raw because word
    // 0 is an integer and the others are read as floats.
    std::array<uint32_t, 39> words{};
    int32_t image() const { return static_cast<int32_t>(words[0]); }
    float at(size_t k) const { return floatOf(words[k]); }
    std::array<float, 4> box() const { return {at(1), at(2), at(3), at(4)}; }
    float score() const { return at(5); }
};

class RpnProposal : public LayerNetTest {
protected:
    // Layers: 0 input; 1, 2 (and 3) the maps; then the layer with room for `capacity` records.
    void build(const RpnHead& h, std::vector<uint32_t> params, uint32_t inputs = 3, uint32_t capacity = 16,
               std::vector<int32_t> inQuant = {1, 0, 1, 0, 1, 0})
    {
        // An override replaces the map data but not the shapes: width, height, batch, anchors and
        // attributes still come from the head and must fit the given maps.
        const modelkit::RpnMaps m = mapsOverride_ ? *mapsOverride_ : modelkit::rpnMaps(h);
        const auto W = static_cast<uint16_t>(h.width), H = static_cast<uint16_t>(h.height);
        const auto N = static_cast<uint16_t>(h.batch);
        std::vector<modelkit::LayerRecipe> layers;
        layers.push_back(constLayer(m.scores, W, H, static_cast<uint16_t>(h.scoreChannels()), N));
        // Each anchor has four deltas, so the channel count is 4 x anchors; attributes follow the
        // same pattern with their own count per anchor.
        layers.push_back(constLayer(m.deltas, W, H, static_cast<uint16_t>(4 * h.anchors), N));
        if (inputs > 2)
            layers.push_back(constLayer(m.attributes, W, H, static_cast<uint16_t>(h.attributes * h.anchors), N));
        modelkit::CallSection s;
        s.hash = custnn_layer_type_hash("RpnAttributeProposal");
        s.inQuant = std::move(inQuant);
        s.outQuant = {1, 0};
        s.params = std::move(params);
        std::vector<uint32_t> from;
        for (uint32_t k = 1; k <= inputs; ++k)
            from.push_back(k);
        // A record is one batch item of 39 float channels, so capacity is the declared batch.
        // After a good run the layer replaces that batch with the number of records it wrote.
        auto layer = callLayer("RpnAttributeProposal", from, s,
                               {outputOf(1, 1, 39, static_cast<uint16_t>(capacity), SNN1_DT_F32)},
                               modelkit::rpnScratchBytes(h, inputs));
        layer.outputFlags = 1;
        layers.push_back(layer);
        // Layer 0 is the input and the maps take 1 to inputs, so the proposal layer moves with the
        // number of maps.
        layerNumber_ = inputs + 1;
        modelkit::HwModelRecipe r;
        r.layers = layers;
        r.extraBufferBytes = 64 * 1024;
        create(r);
    }
    int32_t runLayer() { return runForLayerCode(); }
    // Splits the output into records, as many as the batch written back says. The loop also stops
    // where the data ends, so a count that is too large gives a failed check and not a read past
    // the vector.
    std::vector<Record> records()
    {
        const std::vector<uint32_t> v = values<uint32_t>(layerNumber_);
        std::vector<Record> r(table()[0].batch);
        EXPECT_LE(r.size() * 39, v.size());
        for (size_t k = 0; k < r.size() && (k + 1) * 39 <= v.size(); ++k)
            std::copy_n(v.begin() + static_cast<std::ptrdiff_t>(k * 39), 39, r[k].words.begin());
        return r;
    }
    // Three inputs when the head has attributes, else two (0), or as given.
    std::vector<Record> decode(const RpnHead& h, const RpnWords& w, uint32_t inputs = 0)
    {
        if (inputs == 0)
            inputs = h.attributes > 0 ? 3 : 2;
        reset();
        build(h, modelkit::rpnParams(h, w, inputs), inputs);
        EXPECT_EQ(runLayer(), 0) << vendor_ai_test_last_refusal();
        EXPECT_EQ(table()[0].channels, 39u);
        EXPECT_EQ(table()[0].width, 1u);
        return records();
    }
    // Counts the scale-shift calls logged since the last reset; other routines in the log are
    // passed over.
    uint32_t scaleShiftCalls()
    {
        uint32_t count = 0;
        for (uint32_t i = 0; i < vendor_ai_test_cpu_call_count(); ++i) {
            VENDOR_AI_CPU_CALL call{};
            vendor_ai_test_cpu_call_at(i, &call);
            count += call.routine == VENDOR_AI_CPU_SCALESHIFT;
        }
        return count;
    }
    void reset()
    {
        vendor_ai_test_reset();
        vezengine_test_slots_clear();
    }
    uint32_t layerNumber_ = 4;
    std::optional<modelkit::RpnMaps> mapsOverride_;
};

// Sets one grid cell by image, column and row. The anchor and the deltas keep their defaults, and
// tests that need others set them on the returned cell.
RpnCell cell(uint32_t image, uint32_t column, uint32_t row, float score, std::vector<float> attributes = {})
{
    RpnCell c;
    c.image = image;
    c.column = column;
    c.row = row;
    c.score = score;
    c.attributes = std::move(attributes);
    return c;
}

TEST_F(RpnProposal, TheBestProposalsOfEachImageWithTheirAttributes)
{
    // 16-pixel anchors on a 4 x 4 grid of stride 16; no deltas: each box is its cell.
    RpnHead h;
    h.batch = 2;
    h.attributes = 2;
    // Image 0 has three candidates for two places, so the one with score 1 is dropped. Image 1 has
    // a single one, so its second place goes to a background cell. Column 2, row 3 at stride 16
    // gives the box 32, 48 to 47, 63.
    h.cells = {cell(0, 1, 0, 2.0f, {0.5f, -0.25f}), cell(0, 2, 3, 3.0f, {1.0f, 2.0f}), cell(0, 0, 0, 1.0f),
               cell(1, 3, 1, 0.5f, {4.0f, 0.0f})};
    RpnWords w;
    w.topK = 2;
    const auto r = decode(h, w);
    ASSERT_EQ(r.size(), 4u);
    EXPECT_EQ(r[0].image(), 0);
    EXPECT_EQ(r[0].box(), (std::array<float, 4>{32, 48, 47, 63}));
    EXPECT_EQ(r[0].score(), 3.0f);
    EXPECT_EQ(r[0].at(7), 1.0f);
    EXPECT_EQ(r[0].at(8), 2.0f);
    EXPECT_EQ(r[1].box(), (std::array<float, 4>{16, 0, 31, 15}));
    EXPECT_EQ(r[1].at(7), 0.5f);
    EXPECT_EQ(r[1].at(8), -0.25f);
    EXPECT_EQ(r[2].image(), 1);
    EXPECT_EQ(r[2].box(), (std::array<float, 4>{48, 16, 63, 31}));
    EXPECT_EQ(r[2].at(7), 4.0f);
    EXPECT_EQ(r[3].score(), -1.0f); // the background of image 1
    for (const Record& rec : r) {
        EXPECT_EQ(rec.words[6], 0u);
        for (size_t k = 9; k < 39; ++k)
            EXPECT_EQ(rec.words[k], 0u) << k;
    }
    // One call for each of the three inputs.
    EXPECT_EQ(scaleShiftCalls(), 3u);
}

TEST_F(RpnProposal, InputsAreRescaledInPlaceBeforeTheyAreRead)
{
    // Input 0 scaled by 3 >> 1: a score of 1 reads as 1.5.
    RpnHead h;
    h.cells = {cell(0, 1, 1, 1.0f)};
    reset();
    RpnWords w;
    w.topK = 1;
    // Called directly because decode has no way to pass quantisation pairs. The first pair {3, 1}
    // belongs to the scores, the second leaves the deltas alone.
    build(h, modelkit::rpnParams(h, w, 2), 2, 16, {3, 1, 1, 0});
    ASSERT_EQ(runLayer(), 0) << vendor_ai_test_last_refusal();
    const auto r = records();
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].score(), 1.5f);
    VENDOR_AI_CPU_CALL first{};
    vendor_ai_test_cpu_call_at(0, &first);
    EXPECT_EQ(first.args[0], first.args[1]); // in place
    EXPECT_EQ(first.args[3], 2u);            // the format code of word 0
    EXPECT_EQ(first.args[4], 3u);
    EXPECT_EQ(first.args[5], 1u);
}

TEST_F(RpnProposal, WidthAndHeightDeltasAreCapped)
{
    // dw = 5 is replaced by 4.1351666: at most 62.5 anchor widths; dh = 4 stays.
    RpnHead h;
    // With 10 fraction bits a 16-bit value reaches almost 32, so a delta of 5 can be stored as
    // 5120.
    h.fracBits[1] = 10;
    RpnCell c = cell(0, 0, 0, 1.0f);
    c.dw = 5.0f;
    c.dh = 4.0f;
    h.cells = {c};
    RpnWords w;
    // The image is made large so that the right and bottom edges do not clip first: x2 is about 8
    // + 500 - 1 = 507, and the usual 64-pixel image would cut it to 63.
    w.imageWidth = w.imageHeight = 4096;
    w.topK = 1;
    const auto r = decode(h, w);
    ASSERT_EQ(r.size(), 1u);
    // The exponential and the product are taken in double and rounded to float once. The
    // comparisons below are exact, so the expected value has to follow the same steps.
    const auto pw = static_cast<float>(std::exp(static_cast<double>(4.1351666f)) * 16.0);
    const auto ph = static_cast<float>(std::exp(4.0) * 16.0);
    EXPECT_NEAR(pw, 1000.0f, 1e-3f);
    EXPECT_EQ(r[0].at(3), static_cast<float>(8.0 + 0.5 * pw - 1.0));
    EXPECT_EQ(r[0].at(4), static_cast<float>(8.0 + 0.5 * ph - 1.0));
    EXPECT_EQ(r[0].at(1), 0.0f); // x1 never below 0
}

// The two ends are limited on one side each: x1 at 0 from below and x2 at the last column from
// above. With dx = 10 the centre moves by 10 x 16 to 184, so x1 = 176 stays while x2 = 191 becomes
// 63, and the box ends up with x1 > x2.
TEST_F(RpnProposal, BoxesAreClippedToTheScaledImage)
{
    struct Case {
        float dx, scale;
        std::array<float, 2> x1x2;
    };
    // Cell column 1: centre 24, 16 wide. dx = 10 puts it wholly right of the image.
    const Case cases[] = {
        {0.0f, 1.0f, {16, 31}},
        {10.0f, 1.0f, {176, 63}}, // x1 unchanged, x2 = IW - 1
        {-10.0f, 1.0f, {0, 0}},   // x1 not below 0; x2 = cx + 7 < 0 stays
        {1.0f, 0.5f, {32, 31}},   // IW = round(64 x 0.5)
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.dx);
        RpnHead h;
        RpnCell one = cell(0, 1, 0, 1.0f);
        one.dx = c.dx;
        h.cells = {one};
        RpnWords w;
        w.topK = 1;
        w.imageScale = c.scale;
        const auto r = decode(h, w);
        ASSERT_EQ(r.size(), 1u);
        // For dx = -10 the table's x2 is not used: the centre is 24 - 160 = -136, so x2 is -136 +
        // 8 - 1 = -129.
        const float x2 = c.dx == -10.0f ? static_cast<float>(24.0 - 160.0 + 8.0 - 1.0) : c.x1x2[1];
        EXPECT_EQ(r[0].at(1), c.x1x2[0]);
        EXPECT_EQ(r[0].at(3), x2);
        EXPECT_LE(r[0].at(3), std::round(64.0f * c.scale) - 1.0f);
    }
}

TEST_F(RpnProposal, ATooNarrowBoxKeepsItsPlaceWithScoreZero)
{
    // Minimum width 20: the best raw score (16 wide) drops to 0 but is still written after
    // the one box that scores higher; every other box is wide and scores -100.
    RpnHead h;
    h.background = -100.0f;
    // Index 2 is the width delta: 16 x e is about 43.5, so the background boxes pass the minimum
    // of 20 and keep their score.
    h.backgroundDeltas[2] = 1.0f;
    RpnCell wide = cell(0, 2, 2, 0.5f);
    wide.dw = 1.0f;
    h.cells = {cell(0, 1, 1, 0.9f), wide};
    RpnWords w;
    // Three records are asked for to show the order after the score change: 0.5, then the narrow
    // box at 0 instead of 0.9, then the background at -100. The narrow box is not removed, so the
    // count stays K.
    w.topK = 3;
    w.minWidth = 20;
    const auto r = decode(h, w);
    ASSERT_EQ(r.size(), 3u);
    EXPECT_EQ(r[0].score(), 0.5f);
    EXPECT_EQ(r[1].score(), 0.0f);
    EXPECT_EQ(r[1].box(), (std::array<float, 4>{16, 16, 31, 31}));
    EXPECT_EQ(r[2].score(), -100.0f);
}

TEST_F(RpnProposal, RecordCountPerImageIsKBetweenOneAndN)
{
    // N is 16 here, a 4 x 4 grid with one anchor. K = -3 and 0 are raised to 1, 5 stays, and 100
    // is cut to 16.
    const std::pair<int32_t, uint32_t> cases[] = {{-3, 1}, {0, 1}, {5, 5}, {100, 16}};
    for (const auto& [K, per] : cases) {
        SCOPED_TRACE(K);
        RpnHead h;
        h.batch = 2;
        RpnWords w;
        w.topK = K;
        reset();
        // Two images with up to 16 records each need room for 32, twice the default capacity.
        build(h, modelkit::rpnParams(h, w, 2), 2, 32);
        ASSERT_EQ(runLayer(), 0) << vendor_ai_test_last_refusal();
        const auto r = records();
        ASSERT_EQ(r.size(), 2 * per);
        // The last record of the first share and the first of the next show that each image gets
        // its own run of records, in image order.
        EXPECT_EQ(r[per - 1].image(), 0);
        EXPECT_EQ(r[per].image(), 1);
    }
}

TEST_F(RpnProposal, OneScorePerAnchorOrTheSecondOfAPair)
{
    // Both layouts must give the same records; the head changes just the number of score channels
    // and where the wanted score sits.
    for (bool pairs : {false, true}) {
        SCOPED_TRACE(pairs);
        RpnHead h;
        h.scorePairs = pairs;
        h.cells = {cell(0, 3, 3, 2.0f), cell(0, 0, 1, 1.0f)};
        RpnWords w;
        w.topK = 2;
        const auto r = decode(h, w);
        ASSERT_EQ(r.size(), 2u);
        EXPECT_EQ(r[0].score(), 2.0f); // never the first of a pair (50)
        EXPECT_EQ(r[1].score(), 1.0f);
        EXPECT_EQ(r[1].box(), (std::array<float, 4>{0, 16, 15, 31}));
    }
}

TEST_F(RpnProposal, TwoInputsWriteNoAttributeAndSkipTheThirdScaleShift)
{
    RpnHead h;
    h.attributes = 2;
    h.cells = {cell(0, 1, 1, 1.0f, {3.0f, 3.0f})};
    RpnWords w;
    w.topK = 1;
    // The head does have attributes, so the explicit 2 is needed; by default decode would connect
    // the third map. The attribute words must then stay 0.
    const auto r = decode(h, w, 2);
    ASSERT_EQ(r.size(), 1u);
    for (size_t k = 6; k < 39; ++k)
        EXPECT_EQ(r[0].words[k], 0u) << k;
    EXPECT_EQ(scaleShiftCalls(), 2u);
}

TEST_F(RpnProposal, AnchorsOfSeveralRatiosAndScalesRoundedOrNot)
{
    // Ratio 0.5 and 2, scales 1 and 2 (k = ratio x S + scale) on base 16: sqrt(256 / 0.5) =
    // 22.627 (23 rounded), heights 11.31 (12 rounded); widths 11.31 (11), heights 22.63 (22).
    for (uint32_t round : {0u, 1u}) {
        SCOPED_TRACE(round);
        RpnHead h;
        h.anchors = 4;
        // With a single grid cell the anchors share one centre and differ only in size.
        h.width = h.height = 1;
        h.background = 0.0f;
        for (uint32_t a = 0; a < 4; ++a) {
            // The scores 4, 3, 2, 1 fall with the anchor index, so record a belongs to anchor a in
            // the checks below.
            RpnCell c = cell(0, 0, 0, 4.0f - static_cast<float>(a));
            c.anchor = a;
            h.cells.push_back(c);
        }
        RpnWords w;
        // The largest box is 46 wide, so in a 256-pixel image nothing is cut at the right or the
        // bottom.
        w.imageWidth = w.imageHeight = 256;
        w.ratios = {0.5f, 2.0f};
        w.scales = {1.0f, 2.0f};
        w.roundSizes = round;
        w.topK = 4;
        const auto r = decode(h, w);
        ASSERT_EQ(r.size(), 4u);
        const auto ws0 = static_cast<float>(std::sqrt(static_cast<double>(256.0f / 0.5f)));
        const auto ws1 = static_cast<float>(std::sqrt(static_cast<double>(256.0f / 2.0f)));
        const float wsr[2] = {round ? std::round(ws0) : ws0, round ? std::round(ws1) : ws1};
        // The height is derived from the width after its rounding, and the order matters: 23 x 0.5
        // = 11.5 rounds to 12, while 22.627 x 0.5 = 11.31 would round to 11.
        const float hsr[2] = {round ? std::round(wsr[0] * 0.5f) : wsr[0] * 0.5f,
                              round ? std::round(wsr[1] * 2.0f) : wsr[1] * 2.0f};
        for (uint32_t a = 0; a < 4; ++a) {
            const float width = wsr[a / 2] * static_cast<float>(a % 2 + 1);
            const float height = hsr[a / 2] * static_cast<float>(a % 2 + 1);
            // Anchor x1 = 7.5 - (w - 1) / 2; its width back is w; the proposal starts at
            // cx - w / 2 = x1 (clipped at 0) and ends at x1 + w - 1.
            const float x1 = 7.5f - (width - 1.0f) * 0.5f, y1 = 7.5f - (height - 1.0f) * 0.5f;
            // The size is worked out again from the corners, with the same mix of float and
            // double, so that exact comparison holds. For anchor 0 with rounding the height is 12:
            // y1 = 2, ah = 12, cy = 8 and y2 = 8 + 6 - 1 = 13.
            const float aw = (7.5f + (width - 1.0f) * 0.5f) - x1 + 1.0f;
            const float ah = (7.5f + (height - 1.0f) * 0.5f) - y1 + 1.0f;
            const float cx = x1 + 0.5f * aw, cy = y1 + 0.5f * ah;
            EXPECT_EQ(r[a].at(1), std::max(0.0f, static_cast<float>(cx - 0.5 * aw))) << a;
            EXPECT_EQ(r[a].at(4), static_cast<float>(cy + 0.5 * ah - 1.0)) << a;
        }
    }
}

// Each case starts from a good parameter block and overwrites one word, so the refusal can be put
// down to that word alone. The count of scales is word 30 and that of ratios word 41, which leaves
// ten words for scales in between; 11 would run into the next count.
TEST_F(RpnProposal, RefusedSetUps)
{
    struct Case {
        const char* what;
        uint32_t word, value;
        int32_t code;
    };
    const Case cases[] = {
        {"round word 2", 60, 2, kErrProcess},
        {"11 scales", 30, 11, kErrProcess},
        {"a scale of 0", 31, 0, kErrProcess},
        {"11 ratios", 41, 11, kErrProcess},
        {"format code 4", 1, 4, kErrProcess},
        {"word 4 above 64", 4, 65, kErrProcess},
        {"stride above the image width", 26, 65, kErrProcess},
        {"minimum height above the image", 29, 65, kErrProcess},
        {"negative fraction bits", 62, 0xFFFFFFFF, kErrProcess},
        {"a zero channel count", 14, 0, kErrProcess},
        {"anchor table word 0", 68, 0, kErrProcess},
        {"anchor table too small", 66, 3, kErrProcess},
        {"scratch word 0", 75, 0, kErrProcess},
        {"scratch too small", 75, 64, kErrProcess},
        {"33 attributes", 15, 33, kErrProcess},
        {"scores past their input", 16, 2, kErrProcess},
        // 8-bit data cannot be rescaled in place: the scale-shift step fails.
        {"8-bit scores", 0, 8, kErrScaleShift},
        {"8-bit deltas", 1, 8, kErrScaleShift},
        {"8-bit attributes", 2, 8, kErrScaleShift},
    };
    RpnHead h;
    h.attributes = 1;
    h.cells = {cell(0, 1, 1, 1.0f)};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        reset();
        std::vector<uint32_t> params = modelkit::rpnParams(h, RpnWords{}, 3);
        params[c.word] = c.value;
        build(h, params);
        EXPECT_EQ(runLayer(), c.code);
        // The batch still has build's default capacity of 16, so a refused run did not touch the
        // output's shape.
        EXPECT_EQ(table()[0].batch, 16u); // the declared shape: nothing written back
    }
    // K records per image past the output's capacity.
    reset();
    RpnWords sixteen;
    sixteen.topK = 16;
    // One image with 16 records against an output that holds 15: one too many.
    build(h, modelkit::rpnParams(h, sixteen, 3), 3, 15);
    EXPECT_EQ(runLayer(), kErrProcess);
    // A scale-shift that fails: the layer stops at once.
    reset();
    build(h, modelkit::rpnParams(h, RpnWords{}, 3));
    vendor_ai_test_cpu_fail_next(1);
    EXPECT_EQ(runLayer(), kErrScaleShift);
    // Three inputs are connected, yet a single call is logged, so the other maps are not rescaled
    // after the failure.
    EXPECT_EQ(scaleShiftCalls(), 1u);
}

TEST_F(RpnProposal, RandomMapsAgreeWithTheFloat32Oracle)
{
    // Made by fixtures/make_rpn_proposal_fixture.py: the records within one unit in the last
    // place (the libm exponential and square root), the order of the partial sort exactly.
    OracleFixture in("rpn_proposal.txt");
    ASSERT_TRUE(in.good());
    int cases = 0;
    while (in.nextCase()) {
        RpnHead h;
        RpnWords w;
        uint32_t pairs = 0, scales = 0, ratios = 0, inputs = 0;
        in >> h.width >> h.height >> h.batch >> h.attributes >> pairs >> inputs >> w.imageWidth >> w.imageHeight >>
            w.topK >> w.baseSize >> w.stride >> w.minWidth >> w.minHeight >> w.roundSizes >> scales >> ratios;
        h.scorePairs = pairs != 0;
        w.imageScale = in.hexFloat();
        in.hexFloats(w.scales, scales);
        in.hexFloats(w.ratios, ratios);
        in.hexFloats(w.deltaFactors);
        in.hexFloats(w.deltaOffsets);
        for (int32_t& f : h.fracBits)
            in >> f;
        // An anchor exists for each pair of ratio and scale, and the map shapes in build depend on
        // this number.
        h.anchors = scales * ratios;
        std::vector<int16_t> maps[3];
        for (auto& m : maps)
            m = in.labelledMap();
        const size_t count = in.labelledCount();
        std::vector<Record> want(count);
        for (Record& r : want)
            for (uint32_t& v : r.words)
                v = in.hexWord();
        SCOPED_TRACE(cases);
        reset();
        // The maps come from the fixture as raw 16-bit values, so the head describes their shape
        // while its cells stay empty.
        mapsOverride_ = modelkit::RpnMaps{maps[0], maps[1], maps[2]};
        // The capacity equals the expected number of records, so the output has no spare room.
        build(h, modelkit::rpnParams(h, w, inputs), inputs, static_cast<uint32_t>(count));
        ASSERT_EQ(runLayer(), 0) << vendor_ai_test_last_refusal();
        const auto got = records();
        ASSERT_EQ(got.size(), want.size());
        for (size_t k = 0; k < got.size(); ++k)
            for (size_t q = 0; q < 39; ++q) {
                ASSERT_LE(ulpsApart(got[k].at(q), want[k].at(q)), 1u)
                    << "record " << k << " word " << q << ": " << got[k].at(q) << " vs " << want[k].at(q);
            }
        ++cases;
    }
    // A fixture that is empty or cut short would end the loop early and pass without this count.
    EXPECT_EQ(cases, 3);
}

} // namespace
