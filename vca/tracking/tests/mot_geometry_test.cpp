// Box geometry, the memory pool, occlusion and border cut, shields and part relations.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "mot_numeric.h"
#include "mot_test_support.h"

using namespace mot_test;

// Checks the box, memory and region helpers by direct calls with values worked out by hand. The
// free tests are stateless apart from the pool, whose cursor carries from one request to the next.
// The tracklet tests write boxes and velocities straight into the slots of a handle and then run
// one step on them, without processing a frame. What a step sees is therefore what the test placed
// plus what creating the tracker left there.
TEST(MotNumeric, RoundingAndConversion)
{
    struct Case {
        float v;
        int32_t rounded;
    };
    // The switch to the next integer lies just below one half: 2.4999 already gives 3 and -2.4999
    // gives -3, while -0.4998 still gives 0. Signs are treated alike, so a box moved left rounds
    // like one moved right.
    for (const Case& c : {Case{2.4999f, 3}, Case{2.49f, 2}, Case{-2.4999f, -3}, Case{-2.49f, -2}, Case{0.0f, 0},
                          Case{-0.4998f, 0}, Case{7.0f, 7}}) {
        EXPECT_EQ(mot::round_px(c.v), c.rounded) << c.v;
    }
    // Casting NaN or an out-of-range float to an integer is undefined in C++, so to_i32 has to
    // settle these cases itself: NaN becomes 0 and values beyond the range stop at its ends. In
    // range it cuts the fraction, so -7.9 gives -7 where round_px would give -8.
    EXPECT_EQ(mot::to_i32(std::numeric_limits<float>::quiet_NaN()), 0);
    EXPECT_EQ(mot::to_i32(3e9f), INT32_MAX);
    EXPECT_EQ(mot::to_i32(-3e9f), INT32_MIN);
    EXPECT_EQ(mot::to_i32(std::numeric_limits<float>::infinity()), INT32_MAX);
    EXPECT_EQ(mot::to_i32(-7.9f), -7);
}

TEST(MotGeometry, OverlapKinds)
{
    const MOT_BOX a{0, 0, 10, 10}, b{5, 0, 10, 20}; // intersection 5 x 10 = 50
    // Kind 1 divides by the union, 100 + 200 - 50 = 250. Kind 3 divides by the area of the second
    // box, so swapping the arguments changes 50 / 200 into 50 / 100.
    EXPECT_FLOAT_EQ(MOT_cal_overlap(&a, &b, 1), 50.0f / 250.0f);
    EXPECT_FLOAT_EQ(MOT_cal_overlap(&a, &b, 2), 0.5f);
    EXPECT_FLOAT_EQ(MOT_cal_overlap(&a, &b, 3), 0.25f);
    EXPECT_FLOAT_EQ(MOT_cal_overlap(&b, &a, 3), 0.5f);
    // A kind outside 1 to 3 is no error but yields 0, which callers cannot tell from boxes that
    // are apart.
    for (int kind : {0, 4, -1})
        EXPECT_EQ(MOT_cal_overlap(&a, &b, kind), 0.0f) << kind;
    // Edges are half open: a ends at x = 10 where touching begins, so they share no pixel. The
    // empty box has area 0 and must give 0 too, not a division by zero.
    const MOT_BOX touching{10, 0, 5, 5}, empty{2, 2, 0, 5};
    for (int kind : {1, 2, 3}) {
        EXPECT_EQ(MOT_cal_overlap(&a, &touching, kind), 0.0f);
        EXPECT_EQ(MOT_cal_overlap(&a, &empty, kind), 0.0f);
    }
    MOT_BOX out{};
    MOT_cal_ovrect(&a, &touching, &out);
    EXPECT_EQ(out.x, 10);
    EXPECT_EQ(out.width, 0);
    MOT_cal_ovrect(&a, &b, &out);
    EXPECT_EQ(out.x, 5);
    EXPECT_EQ(out.width, 5);
    EXPECT_EQ(out.height, 10);
}

TEST(MotGeometry, ShiftRect)
{
    const MOT_BOX b{10, 10, 20, 20};
    MOT_BOX out{};
    // The result comes from moving the centre by the shift, scaling the half sides by the factor,
    // rounding the four edges and clipping them to the frame.
    const float still[2] = {0.0f, 0.0f}, right[2] = {5.4f, -2.6f}, away[2] = {500.0f, 0.0f};
    ASSERT_EQ(MOT_shift_rect(&b, still, 100, 100, 1.0f, &out), 1);
    EXPECT_EQ(out.x, 10);
    EXPECT_EQ(out.width, 20);
    ASSERT_EQ(MOT_shift_rect(&b, right, 100, 100, 1.5f, &out), 1);
    // centre (25.4, 17.4), half sides 15: edges 10.4 -> 10, 40.4 -> 40, 2.4 -> 2, 32.4 -> 32
    EXPECT_EQ(out.x, 10);
    EXPECT_EQ(out.y, 2);
    EXPECT_EQ(out.width, 30);
    EXPECT_EQ(out.height, 30);
    EXPECT_EQ(MOT_shift_rect(&b, away, 100, 100, 1.0f, &out), 0); // leaves the frame
    // The right edge 110 is cut to column 99, not to the width 100, so 99 - 90 leaves a width of
    // 9.
    const MOT_BOX edge{90, 90, 20, 20};
    ASSERT_EQ(MOT_shift_rect(&edge, still, 100, 100, 1.0f, &out), 1);
    EXPECT_EQ(out.width, 9); // clipped to the last column
}

TEST(MotGeometry, AllocBuf)
{
    // The block itself must be aligned to 128, otherwise the offsets expected below would not be
    // aligned addresses. The 0xee fill shows which bytes an allocation clears.
    alignas(128) static uint8_t block[1024];
    std::memset(block, 0xee, sizeof block);
    // The pool starts 3 bytes in, so the first request has to skip to offset 128. The second
    // pointer is the last usable byte, not one past it.
    MOT_MEM_POOL pool{block + 3, block + 1023, block + 3};
    auto* a = static_cast<uint8_t*>(MOT_alloc_buf(&pool, 100, 128, 0));
    EXPECT_EQ(a, block + 128);
    EXPECT_EQ(a[99], 0);
    EXPECT_EQ(pool.cursor, block + 228);
    // Offset 228 is already a multiple of 4, so no padding is added. The last argument 1 leaves
    // the memory as it was, whereas 0 clears it.
    auto* kept = static_cast<uint8_t*>(MOT_alloc_buf(&pool, 4, 4, 1));
    EXPECT_EQ(kept, block + 228);
    EXPECT_EQ(kept[0], 0xee);
    // A request of zero bytes returns the cursor as it stands, without rounding it up to 256, and
    // takes nothing.
    EXPECT_EQ(MOT_alloc_buf(&pool, 0, 128, 0), block + 232);
    EXPECT_EQ(pool.cursor, block + 232);
    // Aligning 232 gives 256, and 769 bytes from there would pass the end. A failed request must
    // leave the cursor alone, so that the smaller one after it still fits.
    EXPECT_EQ(MOT_alloc_buf(&pool, 1024 - 256 + 1, 128, 0), nullptr); // 768 left from 256
    EXPECT_EQ(pool.cursor, block + 232);
    EXPECT_EQ(MOT_alloc_buf(&pool, 768, 128, 0), block + 256); // exactly to the last byte
    EXPECT_EQ(MOT_alloc_buf(&pool, 1, 1, 0), nullptr);
}

class MotTracklets : public ::testing::Test {
protected:
    Tracker t{make_param(8, 4, 200, 100)};
    // Only state, box and velocity are written. Other fields, such as outOfView, keep what an
    // earlier step left in the slot.
    MOT_TRACKLET& place(int slot, int state, MOT_BOX b, float vx = 0.0f, float vy = 0.0f)
    {
        MOT_TRACKLET& tr = t.h->tracklets[slot];
        tr.state = state;
        tr.x = b.x, tr.y = b.y, tr.width = b.width, tr.height = b.height;
        tr.velocityX = vx, tr.velocityY = vy;
        return tr;
    }
};

TEST_F(MotTracklets, BorderCut)
{
    struct Case {
        MOT_BOX box;
        float vx, vy, before, after;
    };
    const Case cases[] = {
        {{-5, 20, 40, 30}, -4.6f, 0.0f, 0.0f, 0.25f},  // moved 10 px out of the left edge
        {{170, 20, 40, 30}, 0.0f, 0.0f, 0.1f, 0.35f},  // right edge 210 >= 200: 10 / 40
        {{20, -20, 40, 40}, 0.0f, 0.0f, 0.0f, 0.5f},   // above the top
        {{20, 20, 40, 40}, 0.0f, 0.0f, 0.5f, 0.4f},    // inside: reduced by the nearest margin 20/200
        {{-40, 20, 40, 30}, -30.0f, 0.0f, 0.6f, 1.0f}, // kept within [0, 1]
    };
    for (const Case& c : cases) {
        MOT_TRACKLET& tr = place(0, 2, c.box, c.vx, c.vy);
        // The step adds to the previous value or lowers it, so the start value has to be set
        // before each call. In the first case -5 - 4.6 rounds to -10, and 10 / 40 is added to 0;
        // in the last, 0.6 + 70 / 40 is held at 1.
        tr.outOfView = c.before;
        ASSERT_EQ(MOT_check_shield_cut(t.h, t.h->tracklets), 1);
        EXPECT_NEAR(tr.outOfView, c.after, 1e-6f) << c.box.x << "," << c.box.y;
    }
}

TEST_F(MotTracklets, Occlusion)
{
    MOT_TRACKLET& back = place(0, 1, {20, 10, 40, 40});   // bottom 50
    MOT_TRACKLET& front = place(1, 1, {40, 20, 40, 40});  // bottom 60, covers a quarter of back
    MOT_TRACKLET& front2 = place(2, 1, {20, 30, 20, 40}); // bottom 70, covers 20 x 20 of back
    place(3, 2, {20, 10, 40, 40});                        // lost tracklets take no part
    ASSERT_EQ(MOT_check_shield_cut(t.h, t.h->tracklets), 1);
    // The tracklet with the lower bottom edge in the image counts as the one in front. The shares
    // of all occluders add up: 20 x 30 = 600 and 20 x 20 = 400 out of 1600.
    EXPECT_FLOAT_EQ(back.occlusion, 600.0f / 1600.0f + 400.0f / 1600.0f);
    EXPECT_EQ(back.occluderCount, 2);
    // What is stored is the covered part of back, not the whole box of the occluder.
    EXPECT_EQ(back.occluders[0].x, 40);
    EXPECT_EQ(back.occluders[0].width, 20);
    EXPECT_EQ(back.occluders[0].height, 30);
    EXPECT_FLOAT_EQ(front.occlusion, 0.0f); // front2 overlaps it by an empty column
    EXPECT_FLOAT_EQ(front2.occlusion, 0.0f);
    // Moved boxes decide: moving front away leaves back uncovered by it.
    front.velocityX = 100.0f;
    // Unlike outOfView, occlusion is computed anew on each call: front now lies at x = 140, and
    // only the 400 / 1600 of front2 remains.
    ASSERT_EQ(MOT_check_shield_cut(t.h, t.h->tracklets), 1);
    EXPECT_FLOAT_EQ(back.occlusion, 0.25f);
    EXPECT_EQ(back.occluderCount, 1);
}

TEST_F(MotTracklets, ResetKeepsBuffers)
{
    MOT_TRACKLET& tr = place(1, 1, {1, 2, 3, 4});
    // The buffers hang on the tracklet by pointer, so the reset has to clear their contents while
    // keeping the addresses. Index 511 is the last float of a 512-value descriptor.
    VCA_MOT_DET_PART* parts = tr.parts;
    float* desc = parts[6].descriptor;
    ASSERT_NE(desc, nullptr);
    desc[511] = 3.0f;
    parts[6].classCode = 64;
    tr.traj[9].classCode = 64;
    tr.trackId = 12;
    ASSERT_EQ(MOT_reset_tracklet(&tr, t.h), 1);
    EXPECT_EQ(tr.parts, parts);
    EXPECT_EQ(parts[6].descriptor, desc);
    EXPECT_EQ(desc[511], 0.0f);
    EXPECT_EQ(parts[6].classCode, 0);
    EXPECT_EQ(tr.traj[9].classCode, 0);
    EXPECT_EQ(tr.trackId, 0u);
    EXPECT_EQ(tr.state, 0);
    // A tracklet without its trajectory buffer is refused with the same code as a null tracklet.
    tr.traj = nullptr;
    EXPECT_EQ(MOT_reset_tracklet(&tr, t.h), 0x81020001);
    EXPECT_EQ(MOT_reset_tracklet(nullptr, t.h), 0x81020001);
}

TEST(MotShield, PointInShield)
{
    VCA_SHIELD_LIST_8 s{};
    s.count = 3;
    // This region would hold the centres of several cases expected to be outside, such as (50,
    // 70), so they fail if the switch is ignored.
    s.region[0].enable = 0; // switched off: never contains
    s.region[0].vertexCount = 2;
    s.region[0].vertex[0] = {0.0f, 0.0f};
    s.region[0].vertex[1] = {1000.0f, 1000.0f};
    s.region[1].enable = 1; // rectangle by two corners
    s.region[1].vertexCount = 2;
    // The larger corner comes first on purpose: the two corners may be given in either order.
    s.region[1].vertex[0] = {100.0f, 100.0f};
    s.region[1].vertex[1] = {50.0f, 50.0f};
    s.region[2].enable = 1; // triangle
    s.region[2].vertexCount = 3;
    s.region[2].vertex[0] = {200.0f, 0.0f};
    s.region[2].vertex[1] = {300.0f, 0.0f};
    s.region[2].vertex[2] = {200.0f, 100.0f};
    struct Case {
        MOT_BOX box; // centre = (x + w/2, y + h/2)
        int32_t inside;
    };
    const Case cases[] = {
        {{60, 60, 20, 20}, 1},   // centre (70, 70) in the rectangle
        {{40, 60, 20, 20}, 0},   // centre x 50: on the rectangle's edge, not strictly inside
        {{210, 10, 20, 20}, 1},  // centre (220, 20) in the triangle
        {{250, 30, 20, 20}, 0},  // centre (260, 40): on the hypotenuse x + y = 300
        {{230, 40, 20, 20}, 1},  // centre (240, 50): inside
        {{260, 40, 20, 20}, 0},  // centre (270, 50): outside the hypotenuse
        {{390, -10, 20, 20}, 0}, // centre (400, 0): on the line through the top edge, outside
    };
    for (const Case& c : cases)
        EXPECT_EQ(MOT_point_in_shield(&c.box, &s), c.inside) << c.box.x << "," << c.box.y;
    // A point on the line through an edge of an earlier region ends the test even when a later
    // region holds it.
    VCA_SHIELD_LIST_8 two = s;
    // The triangle now comes before an enabled rectangle that strictly contains (400, 0). The
    // order of the regions thus affects the result.
    two.region[1] = s.region[2];
    two.region[2].vertexCount = 2;
    two.region[2].vertex[0] = {0.0f, -50.0f};
    two.region[2].vertex[1] = {1000.0f, 50.0f};
    const MOT_BOX online{390, -10, 20, 20};
    EXPECT_EQ(MOT_point_in_shield(&online, &two), 0);
    two.count = 0;
    const MOT_BOX inside{60, 60, 20, 20};
    EXPECT_EQ(MOT_point_in_shield(&inside, &two), 0);
}

TEST(MotParts, Relations)
{
    // The order of the classes matters: 64 with 128 gives 1, but 128 with 64 gives 0. In scene 9 a
    // set pair flag turns this round to 0 and 20, while in scene 12 the flag changes nothing for
    // these pairs. A null flag acts like one that is off.
    const uint8_t on = 1, off = 0;
    struct Case {
        int32_t whole, part, scene;
        const uint8_t* pair;
        int32_t code;
    };
    const Case cases[] = {
        {64, 128, 8, &off, 1},    {64, 129, 8, &off, 2},  {64, 130, 8, &off, 3},  {130, 128, 8, &off, 4},
        {96, 128, 8, &off, 5},    {112, 128, 8, &off, 6}, {96, 64, 8, &off, 7},   {112, 64, 8, &off, 8},
        {112, 96, 8, &off, 9},    {32, 3, 8, &off, 16},   {32, 128, 8, &off, 17}, {32, 64, 8, &off, 18},
        {128, 64, 8, &off, 0},    {64, 128, 9, &off, 1},  {128, 64, 9, &on, 20},  {130, 64, 9, &on, 19},
        {130, 128, 9, &on, 4},    {64, 128, 9, &on, 0},   {128, 64, 12, &on, 0},  {64, 128, 12, &on, 1},
        {64, 128, 9, nullptr, 1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(MOT_part_relation(c.whole, c.part, c.scene, c.pair), c.code)
            << c.whole << "/" << c.part << " scene " << c.scene;
}
