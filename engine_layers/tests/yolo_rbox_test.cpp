// YoloRboxProposal layer: kit heads of rotated anchors run as CONST maps through the stand-in
// into the layer; the rotated-box records (cx, cy, w, h, angle, score, class, image) and the
// count written back.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include "engine_testing.h"
#include "float_bits.h"
#include "layer_net.h"
#include "oracle_fixture.h"
#include "yolo_head_layouts.h"
#include "yolo_heads.h"

namespace {

using modelkit::RboxCell;
using modelkit::RboxHead;
using modelkit::RboxWords;
using Record = std::array<float, 8>;

// The code is above the int32_t maximum, so the cast turns it into the negative number that
// runLayer() returns. The tests expect this one when the layer refuses words or buffers at run
// time, and kErrConvert when no working record could be made.
constexpr int32_t kErrProcess = static_cast<int32_t>(0x86100b00);
constexpr int32_t kErrConvert = static_cast<int32_t>(0x86100b01);

// Computed in double and rounded to float once, so that the expected values can be compared with
// EXPECT_EQ. logistic(0) is exactly 0.5, which several tests use for cell centres.
float logistic(float v)
{
    return static_cast<float>(1.0 / (std::exp(-static_cast<double>(v)) + 1.0));
}

// The scratch a head needs: five arrays of n = Z G H W candidates, each on 32 bytes.
uint32_t scratchFor(const RboxHead& h)
{
    // Worked example: n = 10 gives 4n = 40, rounded up to 64, and 20n = 200, rounded up to 224, so
    // the head needs 3 x 64 + 2 x 224 = 640 bytes.
    const uint32_t n = h.anchors() * h.height * h.width;
    auto up = [](uint32_t b) { return (b + 31) / 32 * 32; };
    return 3 * up(4 * n) + 2 * up(20 * n);
}

// Most tests call decode(), which resets, builds, runs and reads the records back. Tests that
// expect a refusal call reset(), build() and runLayer() themselves, because decode() expects the
// run to return 0.
class YoloRbox : public LayerNetTest {
protected:
    // Layers: 0 input; 1 the head; 2 YoloRboxProposal with room for `capacity` records.
    void build(const RboxHead& h, const std::vector<uint32_t>& params, uint32_t capacity = 64, uint32_t tempSize = 0,
               std::vector<int16_t> map = {}, uint32_t inputs = 1)
    {
        // Without a given map the raw values are made from the cells of h. With one, h supplies
        // just the dimensions, and its cells play no part here.
        if (map.empty())
            map = modelkit::yoloRboxMap(h);
        auto head = constLayer(map, static_cast<uint16_t>(h.width), static_cast<uint16_t>(h.height),
                               static_cast<uint16_t>(h.channels()), static_cast<uint16_t>(h.batch));
        modelkit::CallSection s;
        s.hash = custnn_layer_type_hash("YoloRboxProposal");
        s.inQuant = {1, 0, 1, 0};
        s.outQuant = {1, 0};
        s.params = params;
        // The two-input variant feeds the same head in twice; it serves the refusal test.
        const std::vector<uint32_t> from = inputs == 1 ? std::vector<uint32_t>{1} : std::vector<uint32_t>{1, 1};
        // The capacity is declared as the batch of the output. That field holds the capacity until
        // the layer writes its record count there, which is how the tests tell a finished run from
        // a refused one. A tempSize of 0 means the exact scratch of the head.
        auto layer =
            callLayer("YoloRboxProposal", from, s, {outputOf(1, 1, 8, static_cast<uint16_t>(capacity), SNN1_DT_F32)},
                      tempSize == 0 ? scratchFor(h) : tempSize);
        layer.outputFlags = 1;
        modelkit::HwModelRecipe r;
        r.layers = {head, layer};
        r.extraBufferBytes = 64 * 1024;
        create(r);
    }
    int32_t runLayer() { return runForLayerCode(); }
    std::vector<Record> records()
    {
        const std::vector<float> v = values<float>(2);
        // The batch is the written-back count, so this is meaningful after a successful run. After
        // a refusal it would still be the declared capacity.
        std::vector<Record> r(table()[0].batch);
        EXPECT_LE(r.size() * 8, v.size());
        // The expectation above doesn't stop the test, so the copy is bounded by both sizes.
        // Records beyond the output would stay zero.
        std::memcpy(r.data(), v.data(), std::min(r.size() * 8, v.size()) * 4);
        return r;
    }
    std::vector<Record> decode(const RboxHead& h, const RboxWords& w, uint32_t capacity = 64)
    {
        // Resetting first lets one test decode several heads in a row.
        reset();
        build(h, modelkit::yoloRboxParams(h, w), capacity);
        EXPECT_EQ(runLayer(), 0) << vendor_ai_test_last_refusal();
        EXPECT_EQ(table()[0].channels, 8u);
        return records();
    }
    void reset()
    {
        vendor_ai_test_reset();
        vezengine_test_slots_clear();
    }
};

TEST_F(YoloRbox, OneCellDecodesIntoItsRotatedBox)
{
    // Two sizes x two bins; anchor 3 = size 1, bin 1; 8 fraction bits.
    RboxHead h;
    h.sizes = 2;
    h.bins = 2;
    h.classes = 3;
    RboxCell c;
    c.anchor = 3;
    c.column = 1;
    c.row = 2;
    c.cls = 2;
    c.objectness = 2.0f;
    c.classLogit = 1.5f;
    c.tx = 0.5f;
    c.ty = -0.25f;
    c.tw = 0.75f;
    c.th = -1.0f;
    c.ta = 0.125f;
    h.cells = {c};
    RboxWords w;
    w.threshold = 0.3f;
    w.binSpan = 90.0f;
    w.binAngles = {0.0f, 90.0f};
    w.anchorWidths = {1.0f, 2.5f};
    w.anchorHeights = {1.0f, 1.5f};
    const auto r = decode(h, w);
    ASSERT_EQ(r.size(), 1u);
    // The words leave the stride at its default, and the expected record holds if that is 8.
    const float S = 8.0f;
    // Traced: cx = (1 + 0.6225) x 8 = 12.98, w = 2.5 x 2.117 x 8 = 42.34, angle = 90 + 0.5312 x 90
    // = 137.8, score = 0.8176 x 0.8808 = 0.720. The cell values are multiples of 1/256, so 8
    // fraction bits hold them without loss and the comparison can be exact.
    const Record want{(1.0f + logistic(0.5f)) * S,
                      (2.0f + logistic(-0.25f)) * S,
                      2.5f * static_cast<float>(std::exp(0.75)) * S,
                      1.5f * static_cast<float>(std::exp(-1.0)) * S,
                      90.0f + logistic(0.125f) * 90.0f,
                      logistic(1.5f) * logistic(2.0f),
                      2.0f,
                      0.0f};
    EXPECT_EQ(r[0], want);
    EXPECT_EQ(table()[0].width, 1u);
    EXPECT_EQ(table()[0].height, 1u);
}

TEST_F(YoloRbox, ThresholdOneGivesNoRecord)
{
    RboxHead h;
    h.cells = {RboxCell{}};
    h.cells[0].objectness = 100.0f; // raw saturates to 32767
    RboxWords w;
    // At t = 1 the term 1 - t is 0, so ln(t / (1 - t)) has no finite value. The run must still
    // succeed and write back the shape of an empty list.
    w.threshold = 1.0f;
    EXPECT_EQ(decode(h, w).size(), 0u);
    EXPECT_EQ(table()[0].channels, 8u);
    EXPECT_EQ(table()[0].width, 1u);
}

TEST_F(YoloRbox, ObjectnessEqualToTheCutIsNoCandidate)
{
    // t = 0.5: the cut is raw 0; objectness 0 stays out, 1/256 comes in.
    RboxHead h;
    h.cells = {RboxCell{}, RboxCell{}};
    h.cells[0].column = 1;
    h.cells[0].objectness = 0.0f;
    h.cells[1].column = 2;
    h.cells[1].objectness = 1.0f / 256.0f;
    RboxWords w;
    // Without this the objectness of about 0.501 would scale the class probability of 0.881 down
    // to 0.44, and the score threshold would drop the very cell that passed the cut.
    w.classOnly = 1;
    const auto r = decode(h, w);
    ASSERT_EQ(r.size(), 1u);
    // The centre at column 2 shows which of the two cells came through.
    EXPECT_EQ(r[0][0], (2.0f + 0.5f) * 8.0f);
}

TEST_F(YoloRbox, ScoreAtTheThresholdIsKeptJustBelowIsDropped)
{
    // Class alone: class logit 0 scores exactly 0.5; objectness only selects the cell.
    for (float t : {0.5f, std::nextafter(0.5f, 1.0f)}) {
        SCOPED_TRACE(t);
        RboxHead h;
        h.cells = {RboxCell{}};
        // Raw 256 is well above the cut for both thresholds, so the outcome rests on the score
        // comparison alone.
        h.cells[0].objectness = 1.0f;
        h.cells[0].classLogit = 0.0f;
        RboxWords w;
        w.threshold = t;
        w.classOnly = 1;
        const auto r = decode(h, w);
        if (t == 0.5f) {
            ASSERT_EQ(r.size(), 1u);
            EXPECT_EQ(r[0][5], 0.5f);
        } else {
            EXPECT_EQ(r.size(), 0u);
        }
    }
}

TEST_F(YoloRbox, ATinyThresholdSaturatesTheRawCut)
{
    // t = 1e-30 with 12 fraction bits: ln(t / (1 - t)) x 4096 is -282,941, which saturates to
    // -32768 (wrapped to 16 bits it would be -20,797 and shut out the cell at raw -25,000).
    RboxHead h;
    h.fracBits = 12;
    h.cells = {RboxCell{}};
    h.cells[0].objectness = -25000.0f / 4096.0f;
    RboxWords w;
    w.threshold = 1e-30f;
    const auto r = decode(h, w);
    ASSERT_EQ(r.size(), 1u);
    // The score is about 0.881 x 0.0022 = 0.002, far above the threshold, so the raw cut alone
    // could lose this cell.
    EXPECT_EQ(r[0][5], logistic(2.0f) * logistic(-25000.0f / 4096.0f));
}

TEST_F(YoloRbox, FlaggedClassWeighsEightTenths)
{
    // Class probability σ(ln 9) ≈ 0.9 with objectness weighting off: 0.72.
    RboxHead h;
    h.classes = 2;
    h.fracBits = 12;
    h.cells = {RboxCell{}, RboxCell{}};
    h.cells[0].cls = 1;
    h.cells[0].classLogit = std::log(9.0f);
    h.cells[1].column = 1;
    h.cells[1].classLogit = std::log(9.0f);
    RboxWords w;
    w.classOnly = 1;
    w.flaggedClasses = {1};
    const auto r = decode(h, w);
    ASSERT_EQ(r.size(), 2u);
    // ln 9 is not a multiple of 1/4096, so the expectation starts from the quantised logit that
    // the layer reads, not from 0.9 itself.
    const float p = logistic(static_cast<float>(modelkit::yoloRaw(std::log(9.0f), 12)) / 4096.0f);
    // The flagged record comes first although 0.72 is below 0.9: the list is not sorted by score.
    EXPECT_EQ(r[0][6], 1.0f);
    EXPECT_EQ(r[0][5], p * 0.8f);
    EXPECT_NEAR(r[0][5], 0.72f, 1e-4f);
    EXPECT_EQ(r[1][6], 0.0f);
    EXPECT_EQ(r[1][5], p);
}

TEST_F(YoloRbox, ImagesFollowEachOtherPastAnEmptyOne)
{
    RboxHead h;
    h.batch = 3;
    for (uint32_t image : {0u, 2u})
        for (uint32_t column : {0u, 3u}) {
            RboxCell c;
            c.image = image;
            c.column = column;
            h.cells.push_back(c);
        }
    const auto r = decode(h, RboxWords{});
    ASSERT_EQ(r.size(), 4u);
    // The image field keeps the batch index, so the third image reads 2 even though the second
    // gave no record. The centres are (0 + 0.5) x 8 = 4 and (3 + 0.5) x 8 = 28.
    const float image[4] = {0, 0, 2, 2};
    const float cx[4] = {4, 28, 4, 28};
    for (int k = 0; k < 4; ++k) {
        EXPECT_EQ(r[k][7], image[k]) << k;
        EXPECT_EQ(r[k][0], cx[k]) << k;
    }
}

TEST_F(YoloRbox, RecordsStopAtTheOutputCapacity)
{
    RboxHead h;
    for (uint32_t column = 0; column < 4; ++column) {
        RboxCell c;
        c.column = column;
        h.cells.push_back(c);
    }
    // Four cells pass but there is room for three. The surplus is no error, since decode() still
    // expects a return of 0.
    const auto r = decode(h, RboxWords{}, 3);
    ASSERT_EQ(r.size(), 3u);
    // (2 + 0.5) x 8 = 20 is column 2, so the first three cells are kept and the last is dropped.
    EXPECT_EQ(r[2][0], 20.0f);
}

TEST_F(YoloRbox, TheArenaIsTheTemporaryBufferItself)
{
    // The stand-in keeps a guard zone behind the temporary buffer: the exact size runs, one
    // byte less is refused before anything is written.
    RboxHead h;
    h.cells = {RboxCell{}};
    for (uint32_t less : {0u, 1u}) {
        SCOPED_TRACE(less);
        reset();
        build(h, modelkit::yoloRboxParams(h, RboxWords{}), 64, scratchFor(h) - less);
        EXPECT_EQ(runLayer(), less == 0 ? 0 : kErrProcess) << vendor_ai_test_last_refusal();
        // One record is written back on success; on refusal the declared capacity of 64 remains.
        EXPECT_EQ(table()[0].batch, less == 0 ? 1u : 64u);
    }
}

TEST_F(YoloRbox, RefusedSetUps)
{
    // `word` is an index into the parameter block and `value` the raw 32 bits put there, so a
    // threshold goes in as float bits, and 0xFF is -1 as a signed byte.
    struct Case {
        const char* what;
        uint32_t word, value;
    };
    const Case cases[] = {
        {"8-bit input", 0, 8},
        {"four box terms", 11, 4},
        {"13 angle bins", 14, 13},
        {"65 sizes", 9, 65},
        {"201 classes", 10, 201},
        {"stride 0", 12, 0},
        {"word 16 above 200", 16, 201},
        {"threshold 0", 18, 0},
        {"threshold above 1", 18, floatBitsOf(1.5f)},
        {"negative fraction bits", 8, 0xFF},
        {"fewer channels than anchors", 9, 2}, // two sizes, the map holding one
    };
    RboxHead h;
    h.cells = {RboxCell{}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        reset();
        // Each case starts from a fresh block and changes a single word, so that word alone can
        // explain the refusal.
        std::vector<uint32_t> params = modelkit::yoloRboxParams(h, RboxWords{});
        params[c.word] = c.value;
        build(h, params);
        EXPECT_EQ(runLayer(), kErrProcess);
        EXPECT_EQ(table()[0].batch, 64u); // the declared shape: nothing written back
    }
    // A block too short for its words, or two inputs: the working record is not made.
    reset();
    std::vector<uint32_t> shortBlock = modelkit::yoloRboxParams(h, RboxWords{});
    shortBlock.resize(559);
    build(h, shortBlock);
    EXPECT_EQ(runLayer(), kErrConvert);
    reset();
    build(h, modelkit::yoloRboxParams(h, RboxWords{}), 64, 0, {}, 2);
    EXPECT_EQ(runLayer(), kErrConvert);
}

TEST_F(YoloRbox, RandomHeadsAgreeWithTheFloat32Oracle)
{
    // Made by fixtures/make_yolo_rbox_fixture.py: exact where only + - x enter, within one
    // unit in the last place where the libm exponential does.
    OracleFixture in("yolo_rbox.txt");
    ASSERT_TRUE(in.good());
    int cases = 0;
    while (in.nextCase()) {
        RboxHead h;
        RboxWords w;
        in >> h.width >> h.height >> h.sizes >> h.bins >> h.classes >> h.batch >> h.fracBits >> w.stride >> w.classOnly;
        w.threshold = in.hexFloat();
        w.binSpan = in.hexFloat();
        // The tables must be read in the order of the fixture, each behind its label. The angle
        // table has one entry per bin, the two anchor tables one per size.
        for (auto [table, count] : {std::pair{&w.binAngles, h.bins}, std::pair{&w.anchorWidths, h.sizes},
                                    std::pair{&w.anchorHeights, h.sizes}}) {
            in.skipLabel();
            in.hexFloats(*table, count);
        }
        w.flaggedClasses.resize(in.labelledCount());
        for (uint32_t& c : w.flaggedClasses)
            in >> c;
        in.skipLabel();
        // Starting with size_t keeps the whole product out of 32-bit arithmetic.
        std::vector<int16_t> map(size_t{h.batch} * h.channels() * h.height * h.width);
        in.int16s(map);
        std::vector<Record> want(in.labelledCount());
        for (Record& r : want)
            in.hexFloats(r);
        SCOPED_TRACE(cases);
        reset();
        build(h, modelkit::yoloRboxParams(h, w), 400, 0, map);
        ASSERT_EQ(runLayer(), 0) << vendor_ai_test_last_refusal();
        const auto got = records();
        // Stops the test on a different count, since the loop below indexes both lists by the same
        // k.
        ASSERT_EQ(got.size(), want.size());
        for (size_t k = 0; k < got.size(); ++k)
            for (size_t q = 0; q < 8; ++q) {
                // The tolerance covers the class and image fields too, but whole numbers are many
                // units apart, so a wrong index still fails.
                ASSERT_LE(ulpsApart(got[k][q], want[k][q]), 1u)
                    << "record " << k << " field " << q << ": " << got[k][q] << " vs " << want[k][q];
            }
        ++cases;
    }
    // Without this count a fixture that held no cases would pass with nothing compared.
    EXPECT_EQ(cases, 3);
}

} // namespace
