// Detector post-processing: spreading, the two- and four-picture canvas splits, the duplicate
// tests, list merging within capacity, and box merging against OpenCV's groupRectangles.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "frcnn_batch.h"
#include "frcnn_obj.h"
#include "objectfind_errors.h"

namespace {

// Feeds hand-built target lists straight into the detector's list routines and checks the counts,
// boxes, confidences and marks that come out, so no network runs here. List owns the slots behind
// a target list and Scratch owns the work arrays of box merging; both must outlive the calls that
// receive their pointers. The table-driven tests use fresh output lists for each case, so one case
// cannot affect the next. The last test reads its boxes from a fixture file and compares
// whole-pixel rectangles without regard to order.
struct List {
    std::vector<VCA_TARGET> storage;
    VCA_TARGET_LIST list{};
    explicit List(size_t capacity = 64) : storage(capacity) { list.targets = storage.data(); }
    // A default copy would leave list.targets on the other object's slots, which dangle once that
    // object is gone, so the copy points at its own storage.
    List(const List& o) : storage(o.storage), list(o.list) { list.targets = storage.data(); }
    // The number of calls must stay within the capacity given to the constructor, as the next slot
    // is taken without a check. Fields that are not set here stay zero.
    void add(float x, float y, float w, float h, int conf = 900, uint32_t type = 1)
    {
        VCA_TARGET t{};
        t.x = x;
        t.y = y;
        t.w = w;
        t.h = h;
        t.confidence = conf;
        t.type = type;
        storage[list.count++] = t;
    }
    const VCA_TARGET& at(uint32_t i) const { return list.targets[i]; }
};

TEST(FrcnnPost, SpreadingNegatesCopies)
{
    std::vector<List> lists(FRCNN_FRAMES);
    lists[0].add(0.1f, 0.1f, 0.2f, 0.2f, 850);
    // These are copies of the list headers only: the targets pointers still lead into lists, which
    // must stay alive, while changed counts show up in array and not in lists.
    std::array<VCA_TARGET_LIST, FRCNN_FRAMES> array;
    for (int k = 0; k < FRCNN_FRAMES; ++k)
        array[k] = lists[k].list;
    FRCNN_OBJ_INFO info{};
    info.scaleX = info.scaleY = info.procScale = 1.0f;
    info.width = 800;
    info.height = 480;
    info.mode = FRCNN_MODE_SINGLE;
    // The class entries share one array of frame lists, so the checks below need to look in one
    // place only.
    for (auto& c : info.classes)
        c = array.data();
    // The expected 64 * 1664 + 1792 = 108288 bytes, plus 128 so that the start can move up to a
    // 128-byte boundary and the full size still fits.
    std::vector<uint8_t> memory(64 * 1664 + 1792 + 128);
    FRCNN_OBJ_MEM mem[3];
    const int objects = 10;
    ASSERT_EQ(FRCNN_OBJ_GetMemSize(&info, &objects, mem), VCA_LIB_OK);
    // Asking for 10 objects still reserves room for 64, which h->capacity confirms after the
    // create call.
    EXPECT_EQ(mem[0].size, 64u * 1664 + 1792);
    // Adding 127 and clearing the low seven bits rounds up: an address ending in 0x10 becomes 0x8f
    // and then 0x80.
    mem[0].base = reinterpret_cast<void*>((reinterpret_cast<uintptr_t>(memory.data()) + 127) & ~uintptr_t(127));
    FRCNN_OBJ_HANDLE* h = nullptr;
    ASSERT_EQ(FRCNN_OBJ_Create(&info, &objects, mem, &h), VCA_LIB_OK);
    EXPECT_EQ(h->capacity, 64u);

    // Step 1: nothing moves, the 800 x 480 boxes are unchanged.
    ASSERT_EQ(FRCNN_OBJ_Process(h, &info, 1, 1, FRCNN_MODE_SINGLE), VCA_LIB_OK);
    EXPECT_EQ(array[0].count, 1u);
    EXPECT_EQ(array[1].count, 0u);
    EXPECT_FLOAT_EQ(array[0].targets[0].x, 0.1f);
    // Step 3: positions 1 and 2 receive negated copies.
    ASSERT_EQ(FRCNN_OBJ_Process(h, &info, 1, 3, FRCNN_MODE_SINGLE), VCA_LIB_OK);
    // The source frame keeps its positive confidence; only the copies are negated, which is how
    // they can be told from real detections.
    EXPECT_EQ(array[0].targets[0].confidence, 850);
    ASSERT_EQ(array[1].count, 1u);
    EXPECT_EQ(array[1].targets[0].confidence, -850);
    EXPECT_EQ(array[2].targets[0].confidence, -850);
    EXPECT_EQ(array[3].count, 0u);
    // An unknown mode does nothing and gives 0.
    EXPECT_EQ(FRCNN_OBJ_Process(h, &info, 1, 1, 7), 0);

    // A width that is no multiple of 8 shrinks boxes by (W with its low bits cleared) / W.
    info.width = 804;
    // 804 with its low three bits cleared is 800, so x goes from 0.1 to 80 / 804, about 0.0995.
    FRCNN_OBJ_loc_remap(&info, array.data(), 1);
    EXPECT_FLOAT_EQ(array[0].targets[0].x, 800.0f * 0.1f / 804.0f);
}

// The halves lie side by side, so x and width are rescaled to the chosen half while y passes
// through. A box at 0.6 with width 0.2 becomes (0.6 - 0.5) * 2 = 0.2 with width 0.4.
TEST(FrcnnPost, TwoPictureCanvas)
{
    struct Case {
        float x, w;
        int side; // 0 left, 1 right, -1 dropped
        float nx, nw;
    };
    // The centre picks the half and the box is cut at the middle. At 0.45 with width 0.2 the
    // centre is 0.55, so it goes right, starts at 0 and keeps (0.65 - 0.5) * 2 = 0.3. At 0.3 with
    // width 0.25 the centre is 0.425, so it goes left and keeps (0.5 - 0.3) * 2 = 0.4.
    const Case cases[] = {
        {0.1f, 0.2f, 0, 0.2f, 0.4f},  {0.6f, 0.2f, 1, 0.2f, 0.4f}, {0.45f, 0.2f, 1, 0.0f, 0.3f},
        {0.3f, 0.25f, 0, 0.6f, 0.4f}, {0.6f, -0.2f, -1, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.x);
        List left, right, in;
        in.add(c.x, 0.3f, c.w, 0.2f);
        FRCNN_OBJ_loc_remap_two(&in.at(0), &left.list, &right.list, 64);
        if (c.side < 0) {
            EXPECT_EQ(left.list.count + right.list.count, 0u);
            continue;
        }
        const List& got = c.side == 0 ? left : right;
        ASSERT_EQ(got.list.count, 1u);
        // An absolute tolerance is needed because one expected x is 0, where a relative comparison
        // would leave almost no room for float rounding.
        EXPECT_NEAR(got.at(0).x, c.nx, 1e-6);
        EXPECT_NEAR(got.at(0).w, c.nw, 1e-6);
        EXPECT_FLOAT_EQ(got.at(0).y, 0.3f);
    }
}

TEST(FrcnnPost, QuadrantTable)
{
    struct Case {
        float x, y, w, h;
        int quadrant;
        float nx, ny, nw, nh;
    };
    // Both axes follow the centre rule on their own. In the last row the centre is (0.55, 0.475),
    // so quadrant 1 is chosen; x is cut to 0.5..0.65 and gives 0 and 0.3, y is cut to 0.4..0.5 and
    // gives 0.8 and 0.2.
    const Case cases[] = {
        {0.1f, 0.1f, 0.2f, 0.2f, 0, 0.2f, 0.2f, 0.4f, 0.4f},   // within q0
        {0.6f, 0.1f, 0.2f, 0.2f, 1, 0.2f, 0.2f, 0.4f, 0.4f},   // within q1
        {0.1f, 0.6f, 0.2f, 0.2f, 2, 0.2f, 0.2f, 0.4f, 0.4f},   // within q2
        {0.6f, 0.6f, 0.2f, 0.2f, 3, 0.2f, 0.2f, 0.4f, 0.4f},   // within q3
        {0.1f, 0.4f, 0.2f, 0.15f, 0, 0.2f, 0.8f, 0.4f, 0.2f},  // left column across the middle, centre top
        {0.1f, 0.45f, 0.2f, 0.2f, 2, 0.2f, 0.0f, 0.4f, 0.3f},  // ... centre bottom
        {0.6f, 0.4f, 0.2f, 0.15f, 1, 0.2f, 0.8f, 0.4f, 0.2f},  // right column, centre top
        {0.6f, 0.45f, 0.2f, 0.2f, 3, 0.2f, 0.0f, 0.4f, 0.3f},  // right column, centre bottom
        {0.4f, 0.1f, 0.15f, 0.2f, 0, 0.8f, 0.2f, 0.2f, 0.4f},  // top row across the middle column, centre left
        {0.45f, 0.1f, 0.2f, 0.2f, 1, 0.0f, 0.2f, 0.3f, 0.4f},  // ... centre right
        {0.4f, 0.6f, 0.15f, 0.2f, 2, 0.8f, 0.2f, 0.2f, 0.4f},  // bottom row, centre left
        {0.45f, 0.6f, 0.2f, 0.2f, 3, 0.0f, 0.2f, 0.3f, 0.4f},  // bottom row, centre right
        {0.45f, 0.4f, 0.2f, 0.15f, 1, 0.0f, 0.8f, 0.3f, 0.2f}, // across both middles: centre right, top
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.x << "," << c.y << "," << c.w << "," << c.h);
        std::vector<List> q(4);
        List in;
        in.add(c.x, c.y, c.w, c.h);
        FRCNN_OBJ_loc_remap_four(&in.at(0), &q[0].list, &q[1].list, &q[2].list, &q[3].list, 64);
        // Checking all four counts also proves that a box across a border is not copied into a
        // second quadrant.
        for (int k = 0; k < 4; ++k)
            ASSERT_EQ(q[k].list.count, k == c.quadrant ? 1u : 0u) << k;
        const VCA_TARGET& t = q[c.quadrant].at(0);
        EXPECT_NEAR(t.x, c.nx, 1e-6);
        EXPECT_NEAR(t.y, c.ny, 1e-6);
        EXPECT_NEAR(t.w, c.nw, 1e-6);
        EXPECT_NEAR(t.h, c.nh, 1e-6);
    }
    // A box whose right edge lies left of its left edge is not placed.
    std::vector<List> q(4);
    List in;
    in.add(0.6f, 0.1f, -0.3f, 0.2f);
    FRCNN_OBJ_loc_remap_four(&in.at(0), &q[0].list, &q[1].list, &q[2].list, &q[3].list, 64);
    EXPECT_EQ(q[0].list.count + q[1].list.count + q[2].list.count + q[3].list.count, 0u);
}

TEST(FrcnnPost, DuplicateTests)
{
    // Kept box 100 x 100 px at (100, 100) on 1000 x 1000; candidates overlapping by a known share.
    List kept;
    kept.add(0.1f, 0.1f, 0.1f, 0.1f);
    struct Case {
        uint32_t type;
        float x, w, h;
        int duplicate;
    };
    // The kept box spans 100 to 200 px in x, so a 100 px candidate at 0.17 shares 30 px and one at
    // 0.19 shares 10. The 30 px candidate at 0.18 spans 180 to 210 and shares 20 of its 30 px.
    const Case cases[] = {
        {1, 0.17f, 0.1f, 0.1f, 1},                                // 30 % of the candidate overlaps: > 0.2
        {1, 0.19f, 0.1f, 0.1f, 0},                                // 10 %
        {9, 0.17f, 0.1f, 0.1f, 1},   {2, 0.15f, 0.1f, 0.1f, 1},   // 50 % of a large vehicle: > 0.4
        {2, 0.1f, 0.03f, 0.06f, 1},                               // 30 x 60 px inside: 100 % > 0.8
        {2, 0.12f, 0.03f, 0.06f, 1}, {2, 0.18f, 0.03f, 0.06f, 0}, // 30 x 60 px, two thirds inside: not above 0.8
        {16, 0.15f, 0.1f, 0.1f, 1},  {16, 0.17f, 0.1f, 0.1f, 0},
        {3, 0.1f, 0.1f, 0.1f, 0}, // other types are never duplicates
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "type " << c.type << " x " << c.x << " w " << c.w);
        List cand;
        cand.add(c.x, 0.1f, c.w, c.h, 900, c.type);
        // The picture size turns fractions into pixels, and for type 2 the pixel size of the
        // candidate decides which limit applies.
        EXPECT_EQ(FRCNN_OBJ_get_samll_obj(&kept.at(0), &cand.at(0), 1000, 1000), c.duplicate);
    }
    // A null box is reported through the same return value as the duplicate flag.
    EXPECT_EQ(FRCNN_OBJ_get_samll_obj(nullptr, &kept.at(0), 1, 1), VCA_LIB_ERR_NULL);
    List a, b;
    a.add(0.1f, 0.1f, 0.1f, 0.1f, 900, 2);
    b.add(0.12f, 0.1f, 0.1f, 0.1f, 900, 2);
    EXPECT_EQ(FRCNN_OBJ_check_diff_obj(&a.at(0), &b.at(0), 1), 1);
    EXPECT_EQ(FRCNN_OBJ_check_diff_obj(&a.at(0), &b.at(0), 0), VCA_LIB_ERR_NULL);
    EXPECT_FLOAT_EQ(FRCNN_OBJ_overlap(0, 0, 2, 2, 2, 0, 2, 2), 0.0f); // touching edges
}

// The first source box is dropped as a duplicate, the next two fill slots 1 and 2, and the fourth
// finds the list full at 3. The call still succeeds, so a full list is no error.
TEST(FrcnnPost, CombineKeepsCapacityAndMarks)
{
    List dst(3), src, merge(3);
    dst.add(0.1f, 0.1f, 0.1f, 0.1f);
    src.add(0.1f, 0.1f, 0.1f, 0.1f); // duplicate
    src.add(0.5f, 0.5f, 0.1f, 0.1f);
    src.add(0.7f, 0.7f, 0.1f, 0.1f);
    src.add(0.3f, 0.7f, 0.1f, 0.1f);
    ASSERT_EQ(FRCNN_OBJ_combine(&dst.list, &src.list, &merge.list, 1000, 1000, 3), VCA_LIB_OK);
    ASSERT_EQ(dst.list.count, 3u);
    EXPECT_EQ(dst.at(0).mergeMark, 0);
    EXPECT_EQ(dst.at(1).mergeMark, VCA_TARGET_MERGED);
    // 0.7 in the last slot shows that additions keep the source order and that the box at 0.3 was
    // left out.
    EXPECT_FLOAT_EQ(dst.at(2).x, 0.7f);
}

// The merge scratch the core carves, for maxObjects objects.
struct Scratch {
    std::vector<int32_t> rects, conf, labels;
    std::vector<uint32_t> accum;
    FRCNN_MERGE_SCRATCH s{};
    // For 64 objects this gives 256 rectangle words, 64 confidences, 192 labels and 448
    // accumulator words. The pointers in s lead into this object's own vectors.
    explicit Scratch(uint32_t m) : rects(4 * m), conf(m), labels(3 * m), accum(7 * m)
    {
        s.rects = rects.data();
        s.conf = conf.data();
        s.labels = labels.data();
        s.accum = accum.data();
        s.maxObjects = m;
    }
};

TEST(FrcnnPost, BoxMerging)
{
    Scratch scratch(64);
    VCA_TARGET_ATTR_SET sets[3] = {};
    List list;
    // Whole pixels divided by 1024, a power of two, are exact in float, so multiplying by 1024
    // later gives the same whole numbers back.
    list.add(100 / 1024.0f, 100 / 1024.0f, 40 / 1024.0f, 80 / 1024.0f, 700);
    list.add(105 / 1024.0f, 108 / 1024.0f, 40 / 1024.0f, 80 / 1024.0f, 900);
    list.add(102 / 1024.0f, 104 / 1024.0f, 40 / 1024.0f, 80 / 1024.0f, 900);
    list.add(600 / 1024.0f, 600 / 1024.0f, 40 / 1024.0f, 80 / 1024.0f, 500); // alone
    for (int i = 0; i < 3; ++i)
        list.storage[i].attrSet = &sets[i];
    // Only the box with the lowest confidence of the three has a sub-type, and the merged box is
    // still expected to carry it.
    list.storage[0].subType = 4;
    ASSERT_EQ(FRCNN_combine_obj(&list.list, &scratch.s, 1024, 1024), VCA_LIB_OK);
    ASSERT_EQ(list.list.count, 2u);
    // (100 + 105 + 102) / 3 = 102.33 -> 102; (100 + 108 + 104) / 3 = 104.
    EXPECT_FLOAT_EQ(list.at(0).x * 1024, 102.0f);
    EXPECT_FLOAT_EQ(list.at(0).y * 1024, 104.0f);
    EXPECT_EQ(list.at(0).confidence, 900);
    EXPECT_EQ(list.at(0).attrSet, &sets[2]); // the later of the equal best
    EXPECT_EQ(list.at(0).subType, 4u);
    EXPECT_FLOAT_EQ(list.at(1).x * 1024, 600.0f);

    // The Part's pair: 102.5 rounds away from zero to 103.
    List pair;
    pair.add(100 / 1024.0f, 100 / 1024.0f, 40 / 1024.0f, 80 / 1024.0f);
    pair.add(105 / 1024.0f, 108 / 1024.0f, 40 / 1024.0f, 80 / 1024.0f);
    // The scratch still holds values from the first merge, so this call also shows that leftovers
    // do not matter.
    ASSERT_EQ(FRCNN_combine_obj(&pair.list, &scratch.s, 1024, 1024), VCA_LIB_OK);
    ASSERT_EQ(pair.list.count, 1u);
    EXPECT_FLOAT_EQ(pair.at(0).x * 1024, 103.0f);
    EXPECT_FLOAT_EQ(pair.at(0).y * 1024, 104.0f);
    EXPECT_FLOAT_EQ(pair.at(0).w * 1024, 40.0f);
    EXPECT_FLOAT_EQ(pair.at(0).h * 1024, 80.0f);
}

TEST(FrcnnPost, BoxMergingAgreesWithOpenCvGroupRectangles)
{
    const char* dir = std::getenv("VEZ_FRCNN_FIXTURES");
    std::ifstream in(std::string(dir != nullptr ? dir : ".") + "/group_rects.txt");
    ASSERT_TRUE(in.good());
    List list(64);
    std::vector<std::array<int, 4>> expected;
    std::string kind;
    std::array<int, 4> r{};
    // A line starting with "in" is an input box and one with another word is an expected result;
    // reading ends at the end of the file or at the first line that does not parse.
    while (in >> kind >> r[0] >> r[1] >> r[2] >> r[3]) {
        if (kind == "in")
            list.add(r[0] / 1024.0f, r[1] / 1024.0f, r[2] / 1024.0f, r[3] / 1024.0f);
        else
            expected.push_back(r);
    }
    // Without this check an empty fixture would pass, because two empty results are equal.
    ASSERT_GT(list.list.count, 16u);
    Scratch scratch(64);
    ASSERT_EQ(FRCNN_combine_obj(&list.list, &scratch.s, 1024, 1024), VCA_LIB_OK);
    std::vector<std::array<int, 4>> got;
    for (uint32_t i = 0; i < list.list.count; ++i) {
        const VCA_TARGET& t = list.at(i);
        got.push_back({static_cast<int>(t.x * 1024), static_cast<int>(t.y * 1024), static_cast<int>(t.w * 1024),
                       static_cast<int>(t.h * 1024)});
    }
    // The order of the groups is not part of the comparison, so both sides are sorted first.
    std::sort(got.begin(), got.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(got, expected);
}

} // namespace
