// YoloProposal layer: small CONST heads run through the stand-in into the layer; the records
// it writes (class, score, x1, y1, x2, y2, image) and the count written back.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "engine_testing.h"
#include "float_bits.h"
#include "layer_net.h"
#include "oracle_fixture.h"

namespace {

// The value does not fit a positive int32_t, hence the cast; it is the code expected for each
// set-up in RefusedSetUps.
constexpr int32_t kErrProcess = static_cast<int32_t>(0x8610010b);

// u^256 with u = 1 + x / 256, and the logistic over it, as the layer forms them.
float fastExp(float x)
{
    // Below -256 u would be negative and the even power would turn it positive again: x = -512
    // gives u = -1 and a result of 1 instead of 0.
    if (x <= -256.0f)
        return 0.0f;
    float u = 1.0f + x / 256.0f;
    // Eight squarings raise u to 2^8 = 256. For x = -1 this gives (255 / 256)^256, about 0.3672,
    // where the true exponential is 0.3679; expected scores must use this approximation.
    for (int i = 0; i < 8; ++i)
        u *= u;
    return u;
}
// The division runs in double and is rounded to float once, which matters because scores are
// compared exactly. From x = 256 upward fastExp(-x) is 0 and the result is exactly 1.
float logistic(float x)
{
    return static_cast<float>(1.0 / (1.0 + static_cast<double>(fastExp(-x))));
}

// One head: A groups of C+5 channels per image, every objectness far below any cut.
struct Head {
    uint32_t width = 4, height = 4, anchors = 1, classes = 2, batch = 1, fracBits = 8;
    int32_t inputWidth = 32, inputHeight = 32, stride = 8;
    // With classScoring 0 each class gets a record scored by objectness alone. With classScoring
    // 1, classMode 0 scores each class independently and classMode 1 keeps the best class by its
    // share among the classes.
    int32_t classScoring = 0, classMode = 0;
    float threshold = 0.5f;
    // Width and height pairs in grid cells: anchor a uses entries 2a and 2a + 1, so there is room
    // for 20 anchors.
    std::array<float, 40> anchorTable{};
    std::vector<int16_t> map;

    Head() { anchorTable.fill(1.0f); }
    uint32_t channels() const { return anchors * (classes + 5); }
    // Sizes the map from the current dimensions and discards earlier cell values, so set the
    // dimensions first and call cell() afterwards.
    void shape()
    {
        map.assign(size_t{batch} * channels() * height * width, 0);
        for (uint32_t b = 0; b < batch; ++b)
            for (uint32_t a = 0; a < anchors; ++a)
                for (uint32_t cell = 0; cell < height * width; ++cell)
                    at(b, a, 4, cell % width, cell / width) = -32768;
    }
    // One planar map holds everything. With 2 classes an anchor takes 7 channels, so on the 4 x 4
    // grid anchor 1, channel 4, x 2, y 3 of image 0 is element ((7 + 4) * 4 + 3) * 4 + 2 = 190.
    int16_t& at(uint32_t b, uint32_t a, uint32_t ch, uint32_t x, uint32_t y)
    {
        return map[((size_t{b} * channels() + a * (classes + 5) + ch) * height + y) * width + x];
    }
    // A cell: objectness o and terms tx, ty, tw, th (raw values), class terms after them.
    void cell(uint32_t b, uint32_t a, uint32_t x, uint32_t y, int16_t o, std::array<int16_t, 4> box = {},
              std::vector<int16_t> cls = {})
    {
        at(b, a, 4, x, y) = o;
        // The box terms are always written, so an omitted box resets them to zero; omitted class
        // terms keep their previous values.
        for (uint32_t q = 0; q < 4; ++q)
            at(b, a, q, x, y) = box[q];
        for (uint32_t c = 0; c < cls.size(); ++c)
            at(b, a, 5 + c, x, y) = cls[c];
    }
    std::vector<uint32_t> params(uint32_t tempSize) const
    {
        std::vector<uint32_t> P(62, 0);
        // The layer is told the scratch size here, and build() passes the same number to
        // callLayer.
        P[2] = tempSize;
        P[3] = fracBits;
        P[4] = static_cast<uint32_t>(inputWidth);
        P[5] = static_cast<uint32_t>(inputHeight);
        P[6] = width;
        P[7] = height;
        P[8] = channels();
        P[9] = batch;
        P[14] = anchors;
        P[15] = classes;
        // The cast keeps the two's complement bits, so a stride of -8 travels as 0xFFFFFFF8.
        P[17] = static_cast<uint32_t>(stride);
        P[18] = static_cast<uint32_t>(classScoring);
        P[19] = static_cast<uint32_t>(classMode);
        P[21] = floatBitsOf(threshold);
        for (size_t k = 0; k < anchorTable.size(); ++k)
            P[22 + k] = floatBitsOf(anchorTable[k]);
        return P;
    }
};

using Record = std::array<float, 7>;

class YoloProposal : public LayerNetTest {
protected:
    // Layers: 0 input; 1 the head; 2 YoloProposal with room for `capacity` records.
    void build(const Head& head, uint32_t capacity = 64, uint32_t tempSize = 0)
    {
        const uint32_t n = head.width * head.height * head.anchors;
        // 0 asks for a computed size: the default head needs 16 * (12 + 32 + 24) + 256 = 1344
        // bytes. Any other value is used as given, which lets a test declare too little.
        if (tempSize == 0)
            tempSize = n * (3 * 4 + 2 * 16 + 3 * 4 * head.classes) + 8 * 32;
        auto map = constLayer(head.map, static_cast<uint16_t>(head.width), static_cast<uint16_t>(head.height),
                              static_cast<uint16_t>(head.channels()), static_cast<uint16_t>(head.batch));
        // The fraction bits are stated twice, as the map's shift here and in word 3 of the
        // parameters; both come from head.fracBits.
        map.outputs[0].shift = static_cast<int8_t>(head.fracBits);
        modelkit::CallSection s;
        s.hash = custnn_layer_type_hash("YoloProposal");
        s.inQuant = {1, 0};
        s.outQuant = {1, 0};
        s.params = head.params(tempSize);
        auto layer = callLayer("YoloProposal", {1}, s,
                               {outputOf(1, 1, 7, static_cast<uint16_t>(capacity), SNN1_DT_F32)}, tempSize);
        layer.outputFlags = 1;
        modelkit::HwModelRecipe r;
        r.layers = {map, layer};
        r.maxOutputCount = 192;
        r.keepTopK = 100;
        r.iouThreshold = 0.45f;
        r.extraBufferBytes = 64 * 1024;
        create(r);
    }
    int32_t runLayer() { return runForLayerCode(); }
    std::vector<Record> records()
    {
        const std::vector<float> v = values<float>(2);
        std::vector<Record> r(table()[0].batch);
        // The count was written by the layer, so it is checked against the values present, and the
        // copy below is limited to the smaller size. Records beyond that stay zero.
        EXPECT_LE(r.size() * 7, v.size());
        std::memcpy(r.data(), v.data(), std::min(r.size() * 7, v.size()) * 4);
        return r;
    }
    std::vector<Record> decode(const Head& head, uint32_t capacity = 64)
    {
        build(head, capacity);
        EXPECT_EQ(runLayer(), 0) << vendor_ai_test_last_refusal();
        EXPECT_EQ(table()[0].channels, 7u);
        return records();
    }
};

TEST_F(YoloProposal, NoCandidateGivesTheEmptyRecord)
{
    Head head;
    head.shape();
    const auto r = decode(head);
    // An empty result is still one record, marked by class -1, so a count of 1 does not by itself
    // mean a detection.
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0], (Record{-1, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(table()[0].width, 1u);
    EXPECT_EQ(table()[0].height, 1u);
}

TEST_F(YoloProposal, ObjectnessEqualToTheCutIsNoCandidate)
{
    // t = 0.5: the cut ln(t / (1 - t)) is 0; objectness 0 stays out, 1/256 comes in.
    Head head;
    head.classes = 1;
    head.shape();
    head.cell(0, 0, 1, 1, 0);
    head.cell(0, 0, 2, 2, 1);
    const auto r = decode(head);
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0][1], logistic(1.0f / 256.0f));
    // The centre is 2.5 * 8 = 20 pixels and half of an 8-pixel box is 4, so x1 = 16 shows that the
    // cell at column 2 survived, not the one at column 1.
    EXPECT_EQ(r[0][2], 20.0f - 4.0f); // cell 2 at stride 8, one anchor cell wide
}

TEST_F(YoloProposal, ObjectnessOnlyGivesOneRecordPerClass)
{
    Head head;
    head.classes = 3;
    head.shape();
    head.cell(0, 0, 1, 2, 512, {0, 0, 0, 0}, {100, -100, 7});
    const auto r = decode(head);
    ASSERT_EQ(r.size(), 3u);
    // The three records share box and score; the differing class terms 100, -100 and 7 have no
    // influence in this mode.
    for (uint32_t c = 0; c < 3; ++c) {
        EXPECT_EQ(r[c][0], static_cast<float>(c));
        EXPECT_EQ(r[c][1], logistic(2.0f));
        // Centre (1.5, 2.5) cells, one cell wide and high.
        EXPECT_EQ((std::array<float, 4>{r[c][2], r[c][3], r[c][4], r[c][5]}), (std::array<float, 4>{8, 16, 16, 24}));
    }
}

TEST_F(YoloProposal, ClassProbabilityAtTheThresholdIsRemoved)
{
    // Two equal class terms: each weighs E(0) = 1, so the score is σ(o) / 2 = 0.5 exactly.
    for (float t : {0.5f, 0.49f}) {
        SCOPED_TRACE(t);
        vendor_ai_test_reset();
        vezengine_test_slots_clear();
        Head head;
        // With no fraction bits raw 300 is objectness 300, for which logistic() is exactly 1; this
        // is what makes the score exactly 0.5.
        head.fracBits = 0;
        head.classScoring = 1;
        head.classMode = 1;
        head.threshold = t;
        head.shape();
        head.cell(0, 0, 0, 0, 300, {0, 0, 0, 0}, {3, 3});
        const auto r = decode(head);
        // Both thresholds give one record, the empty one or the detection, so the class has to
        // tell them apart.
        ASSERT_EQ(r.size(), 1u);
        if (t == 0.5f) {
            EXPECT_EQ(r[0][0], -1.0f);
        } else {
            EXPECT_EQ(r[0][0], 0.0f); // the first of equal classes
            EXPECT_EQ(r[0][1], 0.5f);
        }
    }
}

TEST_F(YoloProposal, ClassProbabilitiesUseTruncatedDifferences)
{
    // Terms 5 and 3.75 (fraction bits 2): the weaker class weighs E(trunc(-1.25)) = E(-1).
    Head head;
    head.fracBits = 2;
    head.classScoring = 1;
    head.classMode = 1;
    head.threshold = 0.1f;
    head.shape();
    head.cell(0, 0, 3, 0, 8, {0, 0, 0, 0}, {15, 20});
    const auto r = decode(head);
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0][0], 1.0f);
    // The sum is about 1.367, so the score is about 0.88 / 1.367 = 0.64. Without truncation the
    // weaker weight would be E(-1.25), about 0.286, and the score visibly higher.
    const float sum = fastExp(-1.0f) + 1.0f;
    EXPECT_EQ(r[0][1], logistic(2.0f) * (1.0f / sum));
}

TEST_F(YoloProposal, IndependentClassesScoreEachClassAboveThreshold)
{
    Head head;
    head.classes = 3;
    head.classScoring = 1;
    head.threshold = 0.6f;
    head.shape();
    // Objectness 4: class terms 4 and 1 pass (σ(4)², σ(4)σ(1) > 0.6), -2 does not.
    head.cell(0, 0, 0, 0, 1024, {0, 0, 0, 0}, {1024, 256, -512});
    const auto r = decode(head);
    // The products are about 0.96, 0.72 and 0.12 against the threshold 0.6, so one cell yields two
    // records, in class order.
    ASSERT_EQ(r.size(), 2u);
    EXPECT_EQ(r[0][0], 0.0f);
    EXPECT_EQ(r[0][1], logistic(4.0f) * logistic(4.0f));
    EXPECT_EQ(r[1][0], 1.0f);
    EXPECT_EQ(r[1][1], logistic(4.0f) * logistic(1.0f));
}

TEST_F(YoloProposal, RecordsComeInConfidenceOrderWithAnchorsAndImages)
{
    Head head;
    head.classes = 1;
    head.anchors = 2;
    head.batch = 2;
    head.anchorTable[2] = 2.0f; // anchor 1: two cells wide, three high
    head.anchorTable[3] = 3.0f;
    head.shape();
    const int16_t objectness[] = {100, 900, 300, 700, 500};
    // k alternates the anchor and walks along the row: k = 1 is anchor 1 at (1, 0), k = 4 is
    // anchor 0 at (0, 1).
    for (uint32_t k = 0; k < 5; ++k)
        head.cell(0, k % 2, k % 4, k / 4, objectness[k]);
    // Its score σ(1) = 0.73 beats the weakest of image 0, σ(100 / 256) = 0.60, yet it must come
    // last: sorting is per image, and images follow one another.
    head.cell(1, 1, 1, 1, 256);
    const auto r = decode(head);
    ASSERT_EQ(r.size(), 6u);
    for (uint32_t k = 0; k + 1 < 5; ++k)
        EXPECT_GT(r[k][1], r[k + 1][1]);
    EXPECT_EQ(r[0][1], logistic(900.0f / 256.0f));
    // Candidate 1 is anchor 1 at cell (1, 0): centre (12, 4), 16 wide, 24 high.
    EXPECT_EQ((Record{0, logistic(900.0f / 256.0f), 4, 0, 20, 16, 0}), r[0]);
    EXPECT_EQ((Record{0, logistic(1.0f), 4, 0, 20, 24, 1}), r[5]);
}

TEST_F(YoloProposal, BoxesAreClippedToTheInput)
{
    // Stride 8 on a 32 x 32 input; anchors two cells: the corner cells reach past the edges.
    Head head;
    head.classes = 1;
    head.anchorTable.fill(2.0f);
    head.shape();
    head.cell(0, 0, 3, 3, 512);
    head.cell(0, 0, 0, 0, 256);
    auto r = decode(head);
    ASSERT_EQ(r.size(), 2u);
    // Cell (3, 3) has its centre at 28 and half a box is 8, so 20 to 36 becomes 20 to 32. Cell (0,
    // 0) would span -4 to 12 and becomes 0 to 12.
    EXPECT_EQ((std::array<float, 4>{r[0][2], r[0][3], r[0][4], r[0][5]}), (std::array<float, 4>{20, 20, 32, 32}));
    EXPECT_EQ((std::array<float, 4>{r[1][2], r[1][3], r[1][4], r[1][5]}), (std::array<float, 4>{0, 0, 12, 12}));

    // A box wholly left of the input (negative stride): x1 becomes 0, x2 < 0 stays.
    vendor_ai_test_reset();
    vezengine_test_slots_clear();
    Head left;
    left.classes = 1;
    left.stride = -8;
    left.shape();
    left.cell(0, 0, 1, 0, 256);
    r = decode(left);
    ASSERT_EQ(r.size(), 1u);
    // The centre is 1.5 * -8 = -12 and the width -8, so x1 = -12 + 4 = -8 is raised to 0, while x2
    // = -16 is left as it is.
    EXPECT_EQ(r[0][2], 0.0f);
    EXPECT_EQ(r[0][4], -12.0f + -4.0f); // cx - |w| / 2 with w = -8
}

TEST_F(YoloProposal, AnImageKeepsTwoThousandAndTheNextFollows)
{
    // 64 candidates x 40 classes in objectness-only mode: 50 candidates fill the 2000.
    Head head;
    head.width = 8;
    head.height = 8;
    head.classes = 40;
    head.batch = 2;
    head.shape();
    // Raw objectness runs from 100 to 730 and all of it passes, which would make 64 * 40 = 2560
    // records without the limit.
    for (uint32_t cell = 0; cell < 64; ++cell)
        head.cell(0, 0, cell % 8, cell / 8, static_cast<int16_t>(100 + 10 * cell));
    head.cell(1, 0, 5, 5, 50);
    // 2001 places leave exactly one after the 2000 of image 0, so only the first of image 1's 40
    // classes can appear.
    const auto r = decode(head, 2001);
    ASSERT_EQ(r.size(), 2001u);
    EXPECT_EQ(r[0][1], logistic(730.0f / 256.0f));
    EXPECT_EQ(r[1999][0], 39.0f);
    EXPECT_EQ(r[1999][1], logistic((100.0f + 10.0f * 14.0f) / 256.0f)); // the 50th best
    EXPECT_EQ(r[1999][6], 0.0f);
    EXPECT_EQ(r[2000][0], 0.0f);
    EXPECT_EQ(r[2000][6], 1.0f);
}

TEST_F(YoloProposal, RecordsStopAtTheOutputCapacity)
{
    Head head;
    head.classes = 1;
    head.shape();
    // Column 4 does not exist in a row of four; at() indexes linearly, so the fifth candidate
    // lands on column 0 of row 1.
    for (uint32_t cell = 0; cell < 5; ++cell)
        head.cell(0, 0, cell, 0, static_cast<int16_t>(100 * (cell + 1)));
    const auto r = decode(head, 3);
    ASSERT_EQ(r.size(), 3u);
    // The kept scores come from raw 500, 400 and 300: the capacity cuts off the weakest
    // candidates, not the last cells scanned.
    EXPECT_EQ(r[2][1], logistic(300.0f / 256.0f));
}

TEST_F(YoloProposal, RandomHeadsAgreeWithTheFloat32Oracle)
{
    // Made by fixtures/make_yolo_proposal_fixture.py: every record bit for bit.
    OracleFixture in("yolo_proposal.txt");
    ASSERT_TRUE(in.good());
    int cases = 0;
    while (in.nextCase()) {
        Head head;
        in >> head.width >> head.height >> head.anchors >> head.classes >> head.batch >> head.fracBits >>
            head.inputWidth >> head.inputHeight >> head.stride >> head.classScoring >> head.classMode;
        head.threshold = in.hexFloat();
        in.skipLabel();
        in.hexFloats(head.anchorTable);
        in.skipLabel();
        // int16s fills a map that already has its size, so shape() has to run after the dimensions
        // are read and before the values.
        head.shape();
        in.int16s(head.map);
        std::vector<Record> want(in.labelledCount());
        for (Record& r : want)
            in.hexFloats(r);
        SCOPED_TRACE(cases);
        vendor_ai_test_reset();
        vezengine_test_slots_clear();
        const auto got = decode(head, 300);
        ASSERT_EQ(got.size(), want.size());
        // Comparing bit patterns is stricter than comparing floats: it also tells -0 from 0.
        for (size_t k = 0; k < got.size(); ++k)
            for (size_t q = 0; q < 7; ++q)
                ASSERT_EQ(floatBitsOf(got[k][q]), floatBitsOf(want[k][q])) << "record " << k << " field " << q;
        ++cases;
    }
    EXPECT_EQ(cases, 4);
}

TEST_F(YoloProposal, RefusedSetUps)
{
    struct Case {
        const char* what;
        // Captureless lambdas convert to this plain function pointer, so a case can only alter the
        // Head it is given.
        void (*change)(Head&);
        uint32_t tempSize;
    };
    const Case cases[] = {
        {"class mode 2",
         [](Head& h) {
             h.classScoring = 1;
             h.classMode = 2;
         },
         0},
        {"21 anchors", [](Head& h) { h.anchors = 21; }, 0},
        {"scratch too small", [](Head&) {}, 64},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        vendor_ai_test_reset();
        vezengine_test_slots_clear();
        Head head;
        // The change comes before shape() because the anchor count decides the map size; 21 is one
        // more than the anchor table holds.
        c.change(head);
        head.shape();
        head.cell(0, 0, 0, 0, 512);
        // The 64 bytes of the last case reach both the parameter word and the layer's scratch
        // size, far below the 1344 this head would be given.
        build(head, 64, c.tempSize);
        EXPECT_EQ(runLayer(), kErrProcess);
        EXPECT_EQ(table()[0].batch, 64u); // the declared shape: nothing written back
    }
}

} // namespace
