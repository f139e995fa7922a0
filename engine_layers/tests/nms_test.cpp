// Pure parts of the CPU layers: type hash, scratch arena, the NMS post layer (against
// cv2.dnn.NMSBoxes) and the rotated-box NMS post layer (IoU against shapely).
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "custnn.h"

namespace {

// The directory comes from the VEZ_SOURCE_DIR macro at compile time. The closing slash is needed,
// as the tests append a bare file name.
const std::string kFixtures = std::string(VEZ_SOURCE_DIR) + "/engine_layers/tests/fixtures/";

// The expected values follow h = 31 * h + byte, starting from 0 and wrapping at 32 bits. For TanH,
// the bytes 84, 97, 110 and 72 give 84, 2701, 83841 and 2599143. The wrap is why some of the
// longer names have negative hashes.
TEST(CustnnHash, TypeNamesOfTheHookAndCallback)
{
    const struct {
        const char* name;
        int32_t hash;
    } table[] = {
        {"Eltwise", 15970993},
        {"Slice", 79973746},
        {"Pooling", 1269518886},
        {"Concat", 2024039220},
        {"YoloProposal", 1564518731},
        {"YoloOutput", -2021844582},
        {"YoloQuadra", -1965163953},
        {"NeighborEltwise", -142746785},
        {"YoloOutputLand", -370752859},
        {"LayerNorm", 339347597},
        {"Python", -1889329924},
        {"TanH", 2599143},
        {"YoloRboxProposal", -1052352508},
        {"RpnAttributeProposal", 1806890430},
        {"EastOutput", 900305790},
        {"", 0},
    };
    for (const auto& row : table)
        EXPECT_EQ(custnn_layer_type_hash(row.name), row.hash) << row.name;
    // A sign-extended char would give -1 here.
    EXPECT_EQ(custnn_layer_type_hash("\xff"), 255); // bytes taken unsigned
}

// The requests build on one another, since each depends on the cursor left by the one before: the
// second block ends at 40, the refused request leaves 40, and the last full block ends at 256.
// Inserting or reordering a request shifts the later expectations.
TEST(CustnnArena, CarvesAlignedBlocksAndRefusesWhatDoesNotFit)
{
    // The area itself needs the alignment, because the expected addresses area + 32 and area + 64
    // are the next aligned ones only if the area starts on such a boundary.
    alignas(64) uint8_t area[256];
    std::memset(area, 0x5A, sizeof area);
    CUSTNN_ARENA arena;
    custnn_arena_init(&arena, area, sizeof area);

    // From an aligned cursor the block starts at the cursor.
    EXPECT_EQ(custnn_arena_alloc(&arena, 10, 32, 1), area);
    // A last argument of 1 clears the block. Its tenth byte is 0, while the byte just behind it
    // keeps the 0x5A fill, so the clearing covers the 10 requested bytes and no padding.
    EXPECT_EQ(area[9], 0);
    EXPECT_EQ(area[10], 0x5A);
    EXPECT_EQ(custnn_arena_alloc(&arena, 8, 32, 0), area + 32);
    EXPECT_EQ(area[32], 0x5A); // not zeroed
    // Too long: null and the cursor stays.
    EXPECT_EQ(custnn_arena_alloc(&arena, 217, 32, 0), nullptr);
    EXPECT_EQ(arena.cursor, reinterpret_cast<uintptr_t>(area + 40));
    // The cursor at 40 is rounded up to 64, and 64 + 192 = 256, so a block may end exactly at the
    // end of the area.
    EXPECT_EQ(custnn_arena_alloc(&arena, 192, 32, 0), area + 64);
    // At the end: null for any length, the cursor for 0.
    EXPECT_EQ(arena.cursor, arena.end);
    EXPECT_EQ(custnn_arena_alloc(&arena, 1, 1, 0), nullptr);
    EXPECT_EQ(custnn_arena_alloc(&arena, 0, 32, 0), area + 256);
}

using Box = std::array<float, 7>;

// The scratch on 64 bytes, so that carving sizes are exact.
void* alignedScratch(std::vector<uint8_t>& bytes)
{
    // Adding 63 and clearing the low six bits rounds up to the next multiple of 64: 0x1010 becomes
    // 0x1040. Up to 63 bytes are skipped, which is why the callers allocate 64 bytes more than the
    // size they announce. The pointer is lost if the vector reallocates.
    const auto p = (reinterpret_cast<uintptr_t>(bytes.data()) + 63) & ~uintptr_t{63};
    return reinterpret_cast<void*>(p);
}

// A post-layer record over caller lists, with its own scratch and output.
class Nms {
public:
    // The record keeps pointers into this object's own vectors, so the lists must not be resized
    // after construction. The output has 8 * D + 8 floats although a row takes 7, which leaves
    // room for D rows and, even with D = 0, for the placeholder row.
    explicit Nms(std::vector<std::vector<Box>> lists, uint32_t K = 100, float threshold = 0.5f, uint32_t D = 300)
        : lists_(std::move(lists)), scratch_(64 * 1024 + 64), output_(8 * D + 8)
    {
        param_.inputCount = static_cast<uint32_t>(lists_.size());
        // At most three input entries are filled, while inputCount above keeps the true number of
        // lists.
        for (size_t i = 0; i < lists_.size() && i < 3; ++i) {
            param_.inputs[i].shape[0] = static_cast<uint32_t>(lists_[i].size());
            param_.inputs[i].data = lists_[i].data();
        }
        param_.output.data = output_.data();
        param_.scratch = alignedScratch(scratch_);
        param_.scratchSize = 64 * 1024;
        param_.iouThreshold = threshold;
        param_.keepTopK = K;
        param_.maxDetections = D;
    }
    // Lets a test change a field between construction and run(), for values the constructor takes
    // no argument for or to make a field disagree with the lists.
    CUSTNN_NMS_PARAM& param() { return param_; }
    int32_t run() { return CUSTNN_NMS_process(&param_); }
    // Takes the row count from the shape the layer wrote, so it is meaningful only after a
    // successful run(). Before that the zero-initialised record gives no rows.
    std::vector<Box> rows() const
    {
        std::vector<Box> out(param_.output.shape[0]);
        std::memcpy(out.data(), output_.data(), out.size() * sizeof(Box));
        return out;
    }
    // The x1 column serves as a box's identity in the expectations, so a test should place its
    // boxes at different x, at least within a class.
    std::vector<float> xs() const
    {
        std::vector<float> v;
        for (const Box& b : rows())
            v.push_back(b[2]);
        return v;
    }

private:
    std::vector<std::vector<Box>> lists_;
    std::vector<uint8_t> scratch_;
    std::vector<float> output_;
    // Value-initialised, so that fields the constructor leaves alone, such as classAgnostic, start
    // at zero.
    CUSTNN_NMS_PARAM param_{};
};

// Box of class c, score s at x (20 wide, apart from the others), image g.
Box at(float c, float s, float x, float g = 0)
{
    return {c, s, x, 0, x + 19, 19, g};
}

TEST(CustnnNms, GathersOnlyValidWholeClassesAndScores)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    // Class 4e9 is exactly representable as a float and lies above the int32 maximum of 2147483647
    // but below 2^32, so a class narrowed to a signed int would not survive. Class 2.7 is dropped,
    // not rounded to 2 or 3.
    Nms nms({{at(-1, 0.9f, 0), at(0, -0.1f, 100), at(2.7f, 0.8f, 200), at(2, 0.7f, 300), at(nan, 0.9f, 400),
              at(1, nan, 500), at(1, 0.6f, 600, inf), at(1, 0.5f, 700, 1), at(0, 0.4f, 800), at(4e9f, 0.9f, 900)}});
    ASSERT_EQ(nms.run(), 0);
    // Image 0 classes 0, 2 and 4e9 (no walk over the empty classes between), then image 1
    // class 1; the rest is never gathered.
    EXPECT_EQ(nms.xs(), (std::vector<float>{800, 300, 900, 700}));
    EXPECT_EQ(nms.param().output.shape[1], 7u);
}

TEST(CustnnNms, TopKSelectionSortAndTies)
{
    // K above the group size: every candidate sorted.
    Nms all({{at(0, 0.2f, 0), at(0, 0.9f, 100), at(0, 0.5f, 200)}}, 10);
    ASSERT_EQ(all.run(), 0);
    EXPECT_EQ(all.xs(), (std::vector<float>{100, 200, 0}));

    // Ties at the K-th score pass the selection in gathered order; the first K go on.
    Nms ties({{at(0, 0.5f, 0), at(0, 0.1f, 100), at(0, 0.9f, 200), at(0, 0.5f, 300), at(0, 0.5f, 400)}}, 2);
    ASSERT_EQ(ties.run(), 0);
    EXPECT_EQ(ties.xs(), (std::vector<float>{200, 0}));

    // A long group sorts through the partition stack as well.
    std::vector<Box> many;
    // 17 and 40 have no common factor, so i * 17 % 40 takes every value from 0 to 39 once. The
    // scores are therefore shuffled but distinct, and the strict comparison below can hold. Boxes
    // 100 apart do not suppress one another.
    for (int i = 0; i < 40; ++i)
        many.push_back(at(0, static_cast<float>((i * 17) % 40) / 40.0f, 100.0f * static_cast<float>(i)));
    Nms big({many}, 30);
    ASSERT_EQ(big.run(), 0);
    const auto rows = big.rows();
    ASSERT_EQ(rows.size(), 30u);
    for (size_t i = 1; i < rows.size(); ++i)
        EXPECT_GT(rows[i - 1][1], rows[i][1]);
    // The best 30 of the 40 scores run from 39/40 down to 10/40.
    EXPECT_FLOAT_EQ(rows.back()[1], 10.0f / 40.0f);
}

TEST(CustnnNms, SuppressionKeepsTouchingBoxes)
{
    const Box a{0, 0.9f, 0, 0, 9, 9, 0};
    const Box touching{0, 0.8f, 9, 0, 19, 9, 0}; // x1 equals a's x2
    // Widths count both end pixels: the overlap is 9 * 10 = 90 and the union 100 + 100 - 90 = 110,
    // so 90 / 110 = 0.82 exceeds the threshold of 0.5.
    const Box over{0, 0.7f, 1, 0, 10, 9, 0};     // IoU 0.82 with a
    Nms nms({{a, touching, over}}, 10, 0.5f);
    ASSERT_EQ(nms.run(), 0);
    EXPECT_EQ(nms.xs(), (std::vector<float>{0, 9}));
    // Class-agnostic: one group over both classes.
    Box otherClass = over;
    otherClass[0] = 1;
    Nms agnostic({{a, otherClass}}, 10, 0.5f);
    // Without the flag the two boxes would fall into separate class groups and both come out.
    agnostic.param().classAgnostic = 1;
    ASSERT_EQ(agnostic.run(), 0);
    EXPECT_EQ(agnostic.rows().size(), 1u);
}

// Combines a list whose only box has a negative class with an empty list. The run succeeds and
// reports one row, so a reader has to recognise an empty result by class -1 and not by a row count
// of zero.
TEST(CustnnNms, NoBoxGivesThePlaceholderRow)
{
    Nms nms({{at(-1, 0.9f, 0)}, {}});
    ASSERT_EQ(nms.run(), 0);
    EXPECT_EQ(nms.param().output.shape[0], 1u);
    EXPECT_EQ(nms.param().output.shape[1], 7u);
    EXPECT_EQ(nms.rows()[0], (Box{-1, 0, 0, 0, 0, 0, 0}));
}

TEST(CustnnNms, ListsAreCappedAtAThirdOfTheMaximum)
{
    // With D = 6 a list may contribute 6 / 3 = 2 boxes, so the box at x 200 is cut and the second
    // list just fits. The x values 0 and 100 appear twice because the lists hold different
    // classes.
    Nms nms({{at(0, 0.9f, 0), at(0, 0.8f, 100), at(0, 0.7f, 200)}, {at(1, 0.9f, 0), at(1, 0.8f, 100)}}, 10, 0.5f, 6);
    ASSERT_EQ(nms.run(), 0);
    EXPECT_EQ(nms.xs(), (std::vector<float>{0, 100, 0, 100}));
}

TEST(CustnnNms, RefusesBadCountsAndShortScratch)
{
    for (uint32_t n : {0u, 4u}) {
        Nms nms({{at(0, 0.9f, 0)}});
        // Only the count is changed; the lists stay as built. 0 and 4 lie just outside the one to
        // three lists the wrapper can fill in.
        nms.param().inputCount = n;
        EXPECT_EQ(nms.run(), CUSTNN_ERR_NMS) << n;
    }
    Nms noK({{at(0, 0.9f, 0)}}, 0);
    EXPECT_EQ(noK.run(), CUSTNN_ERR_NMS);
    Nms shortScratch({{at(0, 0.9f, 0), at(0, 0.8f, 100)}});
    shortScratch.param().scratchSize = 100;
    // GoogleTest allows one stdout capture at a time, so the captured text has to be fetched
    // before another capture starts.
    testing::internal::CaptureStdout();
    EXPECT_EQ(shortScratch.run(), CUSTNN_ERR_NMS);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "File: ../../../../HARDCORE_CUST/src/vzann_nms_layer.cpp, Line: 00187: NMS_Process_alloc_buf_err\n");
}

// Reports no error itself: if the stream ends early or holds something else, the remaining values
// stay 0 and the stream is left failed. Callers notice through their comparisons and record
// counts.
std::vector<float> readFloats(std::istream& in, size_t count)
{
    std::vector<float> v(count);
    for (float& f : v)
        in >> f;
    return v;
}

// A fixture record is the word case with five numbers, then for each list a word, a count and that
// many rows of seven floats, and last a word, the expected count and the expected rows.
TEST(CustnnNms, AgreesWithOpenCvPerImageAndClass)
{
    std::ifstream in(kFixtures + "nms_cases.txt");
    ASSERT_TRUE(in) << kFixtures;
    std::string word;
    int cases = 0;
    while (in >> word) {
        // Also keeps the reader in step: a wrong count in one record makes the next word something
        // other than case.
        ASSERT_EQ(word, "case");
        uint32_t n, K, agnostic, D;
        float threshold;
        in >> n >> K >> threshold >> agnostic >> D;
        std::vector<std::vector<Box>> lists(n);
        for (auto& list : lists) {
            size_t count;
            in >> word >> count;
            const auto values = readFloats(in, 7 * count);
            list.resize(count);
            std::memcpy(list.data(), values.data(), values.size() * 4);
        }
        size_t expected;
        in >> word >> expected;
        const auto want = readFloats(in, 7 * expected);
        Nms nms(lists, K, threshold, D);
        ASSERT_EQ(nms.run(), 0);
        const auto rows = nms.rows();
        // Has to be an ASSERT, since the loop below indexes rows by the expected count.
        ASSERT_EQ(rows.size(), expected) << "case " << cases;
        for (size_t r = 0; r < expected; ++r)
            for (int k = 0; k < 7; ++k)
                EXPECT_EQ(rows[r][k], want[7 * r + k]) << "case " << cases << " row " << r;
        ++cases;
    }
    // Without this count an empty or shortened fixture would pass with few or no comparisons.
    EXPECT_EQ(cases, 6);
}

// ---- Rotated boxes --------------------------------------------------------------------------

CUSTNN_YLRBOX rbox(float x, float y, float w, float h, float angle, float score = 0.9f, float cls = 0, float image = 0)
{
    // Aggregate initialisation, so the order here must match the struct's fields. x and y are the
    // centre and the angle is in degrees.
    return {x, y, w, h, angle, score, cls, image};
}

TEST(CustnnRboxIou, AgreesWithShapelyPolygons)
{
    std::ifstream in(kFixtures + "rbox_iou.txt");
    ASSERT_TRUE(in);
    int pairs = 0, overlapping = 0;
    float v[11];
    // A record is eleven numbers: five for each box, then the expected IoU. Reading the first in
    // the condition ends the loop cleanly between records.
    while (in >> v[0]) {
        for (int i = 1; i < 11; ++i)
            in >> v[i];
        const CUSTNN_YLRBOX a = rbox(v[0], v[1], v[2], v[3], v[4]);
        const CUSTNN_YLRBOX b = rbox(v[5], v[6], v[7], v[8], v[9]);
        EXPECT_NEAR(CUSTNN_YLRBOX_iou(&a, &b), v[10], 1e-4) << "pair " << pairs;
        overlapping += v[10] > 0.05f;
        ++pairs;
    }
    EXPECT_EQ(pairs, 300);
    // Makes sure that enough pairs really overlap; on mostly disjoint pairs a function returning 0
    // would nearly pass.
    EXPECT_GT(overlapping, 100);
}

TEST(CustnnRboxIou, SpecialCases)
{
    const CUSTNN_YLRBOX a = rbox(10, 10, 8, 4, 30);
    EXPECT_EQ(CUSTNN_YLRBOX_iou(&a, &a), 1.0f);
    // The small box lies wholly inside this one, so the geometric IoU would be 32 / 400004, about
    // 0.00008. The exact 0 expected below shows that a side this long is turned away instead of
    // computed.
    const CUSTNN_YLRBOX wide = rbox(10, 10, 100001, 4, 30);
    EXPECT_EQ(CUSTNN_YLRBOX_iou(&a, &wide), 0.0f);
    // Equal rectangles a quarter turn apart: the intersection is the shorter side squared.
    const CUSTNN_YLRBOX b = rbox(10, 10, 8, 4, 120);
    EXPECT_NEAR(CUSTNN_YLRBOX_iou(&a, &b), 16.0f / (32 + 32 - 16), 1e-5);
    const CUSTNN_YLRBOX far = rbox(100, 10, 8, 4, 30);
    EXPECT_EQ(CUSTNN_YLRBOX_iou(&a, &far), 0.0f);
}

TEST(CustnnRboxIou, SortDescendKeepsTheFirstOfEqualScores)
{
    CUSTNN_YLRBOX boxes[4] = {rbox(0, 0, 1, 1, 0, 0.2f), rbox(1, 0, 1, 1, 0, 0.7f), rbox(2, 0, 1, 1, 0, 0.7f),
                              rbox(3, 0, 1, 1, 0, 0.9f)};
    EXPECT_EQ(CUSTNN_YLRBOX_sort_descend(boxes, 4, 2), 2u);
    EXPECT_EQ(boxes[0].x, 3);
    EXPECT_EQ(boxes[1].x, 1);
    // The return value is the smaller of the box count and the requested number, so a caller must
    // go on with it and not with its own K.
    EXPECT_EQ(CUSTNN_YLRBOX_sort_descend(boxes, 4, 9), 4u);
}

// Counterpart of Nms for rows that are structs of eight floats, which lets the output be read
// without copying. The record again points into the object's own vectors, and the output has one
// row beyond D.
class RboxNms {
public:
    explicit RboxNms(std::vector<std::vector<CUSTNN_YLRBOX>> lists, uint32_t K = 100, float threshold = 0.5f,
                     uint32_t D = 300)
        : lists_(std::move(lists)), scratch_(64 * 1024 + 64), output_(D + 1)
    {
        param_.inputCount = static_cast<uint32_t>(lists_.size());
        for (size_t i = 0; i < lists_.size() && i < 3; ++i) {
            param_.inputs[i].shape[0] = static_cast<uint32_t>(lists_[i].size());
            param_.inputs[i].data = lists_[i].data();
        }
        param_.output.data = output_.data();
        param_.scratch = alignedScratch(scratch_);
        param_.scratchSize = 64 * 1024;
        param_.iouThreshold = threshold;
        param_.keepTopK = K;
        param_.maxDetections = D;
    }
    CUSTNN_NMS_PARAM& param() { return param_; }
    // Gives access to the input after run(), to see whether the layer reordered it. Resizing the
    // list would leave the record with a stale pointer.
    std::vector<CUSTNN_YLRBOX>& list(size_t i) { return lists_[i]; }
    int32_t run() { return CUSTNN_RBOX_NMS_process(&param_); }
    std::vector<float> xs() const
    {
        std::vector<float> v;
        for (uint32_t i = 0; i < param_.output.shape[0]; ++i)
            v.push_back(output_[i].x);
        return v;
    }
    const CUSTNN_YLRBOX& row(size_t i) const { return output_[i]; }

private:
    std::vector<std::vector<CUSTNN_YLRBOX>> lists_;
    std::vector<uint8_t> scratch_;
    std::vector<CUSTNN_YLRBOX> output_;
    CUSTNN_NMS_PARAM param_{};
};

TEST(CustnnRboxNms, GroupsTopKAndLowScores)
{
    // A single list is used in place and reordered by the top-K selection.
    RboxNms nms({{rbox(0, 0, 4, 4, 0, 0.0005f), rbox(50, 0, 4, 4, 0, 0.6f, 1), rbox(51, 0, 4, 4, 0, 0.8f, 1),
                  rbox(100, 0, 4, 4, 0, 0.7f, 0, 1), rbox(150, 0, 4, 4, 0, 0.9f)}},
                4);
    ASSERT_EQ(nms.run(), 0);
    // Image 0 class 0, image 0 class 1 (the 0.6 box overlaps the 0.8 one), image 1.
    EXPECT_EQ(nms.xs(), (std::vector<float>{150, 51, 100}));
    EXPECT_EQ(nms.param().output.shape[1], 8u);
    // The two best scores, 0.9 and 0.8, lead the list although their classes differ.
    EXPECT_EQ(nms.list(0)[0].x, 150);
    EXPECT_EQ(nms.list(0)[1].x, 51);

    // Scores below 0.001 are never output, even among the top K.
    RboxNms low({{rbox(0, 0, 4, 4, 0, 0.0009f), rbox(10, 0, 4, 4, 0, 0.0002f)}}, 5);
    ASSERT_EQ(low.run(), 0);
    // One zeroed row comes out here, whereas an empty input gives no row at all, so the score has
    // to be checked as well as the row count.
    EXPECT_EQ(low.param().output.shape[0], 1u);
    EXPECT_EQ(low.row(0).score, 0.0f);
    EXPECT_EQ(low.row(0).x, 0.0f);
}

TEST(CustnnRboxNms, SeveralListsAreCappedAndEmptyGivesNoRow)
{
    // D = 6 allows two boxes per list. The one cut, at x 20, has the best score of its list, so
    // the cap goes by position and comes before any ranking.
    RboxNms capped({{rbox(0, 0, 4, 4, 0, 0.5f), rbox(10, 0, 4, 4, 0, 0.6f), rbox(20, 0, 4, 4, 0, 0.7f)},
                    {rbox(30, 0, 4, 4, 0, 0.9f), rbox(40, 0, 4, 4, 0, 0.95f)}},
                   100, 0.5f, 6);
    ASSERT_EQ(capped.run(), 0);
    EXPECT_EQ(capped.xs(), (std::vector<float>{40, 30, 10, 0}));
    EXPECT_EQ(capped.list(0)[0].x, 0); // copied, not reordered

    RboxNms empty(std::vector<std::vector<CUSTNN_YLRBOX>>(1));
    ASSERT_EQ(empty.run(), 0);
    EXPECT_EQ(empty.param().output.shape[0], 0u);
    EXPECT_EQ(empty.param().output.shape[1], 8u);
}

TEST(CustnnRboxNms, RefusesBadCountsAndShortScratch)
{
    RboxNms four({{rbox(0, 0, 4, 4, 0)}});
    four.param().inputCount = 4;
    EXPECT_EQ(four.run(), CUSTNN_ERR_RBOX_NMS);
    // Both sizes follow from D = 300, not from the single box passed in. 9599 is one byte short of
    // 300 rows of 32 bytes; 10799 has room for those but is one byte short of 300 four-byte
    // indices. The sums are exact because the scratch is aligned and 9600 is a multiple of 64, so
    // no padding comes between.
    const struct {
        uint32_t size;
        const char* text;
    } cases[] = {
        {300 * 32 - 1, "Line: 00271: NMS_Process_alloc_p_input_concat_data_err\n"},
        {300 * 32 + 300 * 4 - 1, "Line: 00278: NMS_Process_alloc_p_indices_out_err\n"},
    };
    for (const auto& c : cases) {
        RboxNms nms({{rbox(0, 0, 4, 4, 0)}});
        nms.param().scratchSize = c.size;
        testing::internal::CaptureStdout();
        EXPECT_EQ(nms.run(), CUSTNN_ERR_RBOX_NMS);
        EXPECT_EQ(testing::internal::GetCapturedStdout(),
                  std::string("File: ../../../../HARDCORE_CUST/src/vzann_rbox_nms_layer.cpp, ") + c.text);
    }
}

} // namespace
