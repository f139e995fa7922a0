// Face build of the point tracker: memory and codes, the model's checks and grid, tracking
// textures moved with cv2.warpAffine against OpenCV's Lucas-Kanade (the scene build's
// fixtures), and this build's point filter.
#include "lk_face.h"
#include "tracking_test_images.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <memory>
#include <string>
#include <vector>

namespace {

using fd::lk::Handle;
using vez::test::Pyramid;

std::string fixture(const std::string& name)
{
    return std::string(VEZ_SOURCE_DIR) + "/vca/tracking/testdata/" + name;
}

// A missing or unreadable picture is reported with its name, as the width check is the first place
// it would show.
Pyramid load_pyramid(const std::string& name)
{
    const vez::test::Picture p = vez::test::read_pnm(fixture(name));
    EXPECT_GT(p.width, 0) << name;
    return vez::test::build_pyramid(vez::test::grey_of(p), p.width, p.height);
}

LK_PYRAMID pyramid(const Pyramid& prev, const Pyramid& cur)
{
    LK_PYRAMID p{};
    p.width = prev.size[0].width;
    p.height = prev.size[0].height;
    // The scale is filled for all five levels, but an absent level keeps null planes and a zero
    // size, and those end the tracker's level count.
    for (int k = 0; k < 5; ++k) {
        p.levelScale[k] = 1.0f / float(1 << k);
        if (prev.size[k].width == 0)
            continue;
        p.prevLevel[k] = prev.level[k].data();
        p.curLevel[k] = cur.level[k].data();
        p.levelSize[k][0] = prev.size[k].width;
        p.levelSize[k][1] = prev.size[k].height;
    }
    return p;
}

// A box of the 160 x 120 fixtures in pixels.
LK_OBJ box(float x, float y, float w, float h)
{
    LK_OBJ o{};
    // The interface takes fractions of the frame: x = 50 becomes 0.3125 and y = 30 becomes 0.25.
    o.x = x / 160.0f;
    o.y = y / 120.0f;
    o.w = w / 160.0f;
    o.h = h / 120.0f;
    o.preset = 5;
    o.kind = 1;
    return o;
}

// Memory from std::aligned_alloc has to go back through std::free, so the default deleter of
// unique_ptr would not do.
struct Free {
    void operator()(void* p) const { std::free(p); }
};
using Block = std::unique_ptr<void, Free>;

// Runs the interface in its required order before each test: ask for sizes, allocate, set the
// bases, create. The handle lies inside e0 and keeps a pointer to e1, so both blocks are members
// and outlast every use of it.
class FaceLk : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(VEZ_TRACK_LK_GetMemSize(&owner, &tab), 1u);
        // std::aligned_alloc wants a size that is a multiple of the alignment; both sizes are:
        // 2767616 = 21622 x 128 and 163840 = 1280 x 128.
        e0 = Block(std::aligned_alloc(128, tab.entry[0].size));
        e1 = Block(std::aligned_alloc(128, tab.entry[1].size));
        tab.entry[0].base = e0.get();
        tab.entry[1].base = e1.get();
        ASSERT_EQ(VEZ_TRACK_LK_Create(&owner, &tab, &handle), 1u);
    }
    // Opens the handle to the tests, so they can check the grid or plant values that the public
    // calls do not expose.
    vez::trk::pt::State& state() { return static_cast<Handle*>(handle)->obj; }

    int owner = 0;
    VEZ_TRACK_MEM_TAB tab{};
    Block e0, e1;
    void* handle = nullptr;
};

TEST_F(FaceLk, MemoryVersionAndCodes)
{
    EXPECT_EQ(VEZ_TRACK_LK_GetVersion(), 0x04402357u);
    EXPECT_EQ(tab.entry[0].size, 2767616u);
    EXPECT_EQ(tab.entry[0].space, 3u);
    EXPECT_EQ(tab.entry[0].attribute, 1u);
    EXPECT_EQ(tab.entry[1].size, 163840u);
    EXPECT_EQ(tab.entry[1].space, 5u);
    EXPECT_EQ(tab.entry[2].size, 0u);
    void* other = nullptr;
    VEZ_TRACK_MEM_TAB bad = tab;
    bad.entry[0].base = nullptr;
    EXPECT_EQ(VEZ_TRACK_LK_Create(&owner, &bad, &other), 0x81021001u);
    bad = tab;
    // An offset of 64 keeps the base aligned to 64 bytes but not to the 128 that Create demands.
    // Both refusals must leave the caller's handle pointer as it was, which the null check after
    // them confirms.
    bad.entry[1].base = static_cast<uint8_t*>(tab.entry[1].base) + 64;
    EXPECT_EQ(VEZ_TRACK_LK_Create(&owner, &bad, &other), 0x81021002u);
    EXPECT_EQ(other, nullptr);

    const Pyramid prev = load_pyramid("lk_prev.pgm");
    LK_PYRAMID p = pyramid(prev, prev);
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        LK_OBJ obj;
        int width;
        uint32_t rc;
    } cases[] = {
        {box(50, 30, 60, 60), 160, 1u},           {box(50, 30, 60, 60), 32, 0x81021003u}, // level 0 of 32 pixels
        {box(100, 30, 60, 60), 160, 1u},                                                  // ends on the last column
        {box(100.99f, 30, 60, 60), 160, 1u},      // int(159.99 - 1 + 0.001) is still 159
        {box(101, 30, 60, 60), 160, 0x81021005u}, // past the right edge
        {box(50, 70, 60, 51), 160, 0x81021005u},  // past the bottom edge
        {box(-1, 30, 20, 20), 160, 0x81021005u},  {box(50, 30, 0, 20), 160, 0x81021005u}, // not positive
        {box(50, 30, nan, 20), 160, 0x81021005u},                                         // not finite
    };
    // Covers both sides of each limit. A box of 60 starting at 100.99 ends at 160.99, which gives
    // 159.991 and passes; starting at 101 it gives 160.001 and is refused.
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.obj.x * 160 << "," << c.obj.w * 160 << " width " << c.width);
        p.width = c.width;
        // Works on a copy because the model call writes the valid flag into the object.
        LK_OBJ o = c.obj;
        EXPECT_EQ(VEZ_TRACK_LK_ObjModel(&p, &o, handle), c.rc);
        // A refused call returns before it touches the object, so the flag is still the 0 set by
        // box().
        EXPECT_EQ(o.valid, c.rc == 1u ? 1u : 0u);
    }
    p.width = 160;
    LK_OBJ o = box(50, 30, 60, 60);
    EXPECT_EQ(VEZ_TRACK_LK_ObjModel(nullptr, &o, handle), 0x81021001u);
    // The frame must be larger than 32 pixels both ways, so exactly 32 is refused by the track
    // call as well.
    p.height = 32;
    EXPECT_EQ(VEZ_TRACK_LK_ObjTrack(&p, &o, handle), 0x81021003u);
}

TEST_F(FaceLk, FollowsWarpedTexturesLikeOpenCv)
{
    struct Expected {
        std::string name;
        float dx, dy, zoom, cvDx, cvDy, cvScale;
    };
    std::ifstream in(fixture("lk_cases.txt"));
    std::vector<Expected> cases;
    // Reading stops at the first line that does not parse in full.
    for (Expected e; in >> e.name >> e.dx >> e.dy >> e.zoom >> e.cvDx >> e.cvDy >> e.cvScale;)
        cases.push_back(e);
    // Without this count, a missing or cut-off case file would let the loop below pass with
    // nothing checked.
    ASSERT_EQ(cases.size(), 7u);
    const Pyramid prev = load_pyramid("lk_prev.pgm");
    for (const Expected& c : cases) {
        SCOPED_TRACE(c.name);
        const Pyramid cur = load_pyramid("lk_" + c.name + ".pgm");
        const LK_PYRAMID p = pyramid(prev, cur);
        // 60 x 60 on a 160-pixel frame stays on level 0 and gets the full 7 x 7 grid, since (60 -
        // 6) / 6 = 9 is clamped to 7.
        LK_OBJ o = box(50, 30, 60, 60);
        // Modelled afresh for each case, so the points of the last case cannot leak into this one.
        ASSERT_EQ(VEZ_TRACK_LK_ObjModel(&p, &o, handle), 1u);
        ASSERT_EQ(VEZ_TRACK_LK_ObjTrack(&p, &o, handle), 1u);
        ASSERT_EQ(o.valid, 1u);
        // Back from frame fractions to pixels, the unit of the case file. The motion is then held
        // to 0.1 pixel against both the warp that made the picture and OpenCV's answer.
        const float dx = o.dx * 160.0f, dy = o.dy * 120.0f;
        EXPECT_NEAR(dx, c.dx, 0.1);
        EXPECT_NEAR(dy, c.dy, 0.1);
        EXPECT_NEAR(dx, c.cvDx, 0.1);
        EXPECT_NEAR(dy, c.cvDy, 0.1);
        EXPECT_NEAR(o.scale, c.zoom, 0.01);
        // This build's spread (at most one pixel) leaves fewer points than the scene build's.
        EXPECT_GT(o.quality, 0.3f);
        EXPECT_LE(o.quality, 1.0f);
    }
    // A motion hint leads the search.
    const Pyramid far = load_pyramid("lk_e.pgm");
    const LK_PYRAMID p = pyramid(prev, far);
    LK_OBJ o = box(50, 30, 60, 60);
    ASSERT_EQ(VEZ_TRACK_LK_ObjModel(&p, &o, handle), 1u);
    // The hint is read by the track call and not by the model, so it may be set in between. It is
    // a frame fraction like the box; 5 pixels is near the 6 expected but not equal, so the tracker
    // must still find the last pixel itself.
    o.useMotion = 1;
    o.mx = 5.0f / 160.0f;
    o.my = -5.0f / 120.0f;
    ASSERT_EQ(VEZ_TRACK_LK_ObjTrack(&p, &o, handle), 1u);
    ASSERT_EQ(o.valid, 1u);
    EXPECT_NEAR(o.dx * 160.0f, 6.0f, 0.1);
}

TEST_F(FaceLk, BoxUnderSixteenPixelsTracksOnePoint)
{
    const Pyramid prev = load_pyramid("lk_prev.pgm"), cur = load_pyramid("lk_d.pgm"),
                  swap = load_pyramid("lk_swap.pgm");
    LK_PYRAMID p = pyramid(prev, cur);
    // Both sides are under 16 pixels on level 0, so the grid collapses to one point and the search
    // stays on the base level.
    LK_OBJ o = box(70, 50, 12, 14);
    ASSERT_EQ(VEZ_TRACK_LK_ObjModel(&p, &o, handle), 1u);
    EXPECT_EQ(state().validCount, 1);
    EXPECT_EQ(state().topLevel, state().baseLevel);
    ASSERT_EQ(VEZ_TRACK_LK_ObjTrack(&p, &o, handle), 1u);
    ASSERT_EQ(o.valid, 1u);
    // A lone point has no share of surviving points to score, so a fixed 0.6 is expected.
    EXPECT_FLOAT_EQ(o.quality, 0.6f);
    EXPECT_NEAR(o.dx * 160.0f, -4.0f, 0.15);
    // The single point needs a correlation above 0.95.
    ASSERT_EQ(VEZ_TRACK_LK_ObjModel(&p, &o, handle), 1u);
    ASSERT_EQ(VEZ_TRACK_LK_ObjTrack(&p, &o, handle), 1u);
    // The filter reads its inputs from the state, so changing the correlation after a good track
    // tests that limit alone. Exactly 0.95 must fail, and that refusal must leave the point usable
    // for the second try at 0.951.
    state().ncc[0] = 0.95f;
    EXPECT_EQ(LK_filter_pts(handle), 0u);
    state().ncc[0] = 0.951f;
    EXPECT_EQ(LK_filter_pts(handle), 1u);
    p = pyramid(prev, swap);
    ASSERT_EQ(VEZ_TRACK_LK_ObjModel(&p, &o, handle), 1u);
    ASSERT_EQ(VEZ_TRACK_LK_ObjTrack(&p, &o, handle), 1u);
    // Losing the object is not an error: the track call still returns 1 and reports the loss
    // through the valid flag.
    EXPECT_EQ(o.valid, 0u);
}

TEST_F(FaceLk, ExclusionsLeavingOneLaterPointTrackThatPoint)
{
    // 16 x 16 box: a 3 x 3 grid at 4-pixel steps (64, 68, 72) x (44, 48, 52). Two strips across
    // and two down drop every point but the centre, grid point 4.
    const Pyramid prev = load_pyramid("lk_prev.pgm"), cur = load_pyramid("lk_d.pgm");
    const LK_PYRAMID p = pyramid(prev, cur);
    // Frame fractions as x, y, width, height. In pixels the first two strips span y 42 to 46 and
    // 50 to 54, taking grid rows 44 and 52; the others span x 62 to 66 and 70 to 74, taking
    // columns 64 and 72. The centre (68, 48) lies in none of them.
    const float strips[4][4] = {{58.0f / 160, 42.0f / 120, 16.0f / 160, 4.0f / 120},
                                {58.0f / 160, 50.0f / 120, 16.0f / 160, 4.0f / 120},
                                {62.0f / 160, 40.0f / 120, 4.0f / 160, 16.0f / 120},
                                {70.0f / 160, 40.0f / 120, 4.0f / 160, 16.0f / 120}};
    // A side of exactly 16 is not below the small-box limit, so a grid is laid: (16 - 4) >> 2 = 3
    // points each way.
    LK_OBJ o = box(60, 40, 16, 16);
    o.exclusion = strips;
    o.exclusionCount = 4;
    ASSERT_EQ(VEZ_TRACK_LK_ObjModel(&p, &o, handle), 1u);
    ASSERT_EQ(state().validCount, 1);
    // The corner point 0 is off and the survivor has index 1 x 3 + 1 = 4, so a filter that simply
    // took the first point would fail here.
    EXPECT_EQ(state().ptState[0], 0);
    EXPECT_EQ(state().ptState[4], 1);
    ASSERT_EQ(VEZ_TRACK_LK_ObjTrack(&p, &o, handle), 1u);
    ASSERT_EQ(o.valid, 1u) << "the one point left is filtered like a single point";
    EXPECT_FLOAT_EQ(o.quality, 0.6f);
    EXPECT_FLOAT_EQ(o.scale, 1.0f);
    EXPECT_NEAR(o.dx * 160.0f, -4.0f, 0.15);
    EXPECT_NEAR(o.dy * 120.0f, 3.0f, 0.15);
}

// A state of n points in one row moved by (1, 0) each, plus per-point extra motion; the
// backward points land on the start, all correlations 0.99.
void crafted(vez::trk::pt::State& s, int n, float regionW, const std::vector<float>& extraDx)
{
    // Wipes what an earlier run left in the shared handle; the thresholds must be set again
    // because the wipe clears them too.
    s = {};
    s.nccMin = 0.9f;
    s.fbMax = 5.0f;
    s.minRatio = 0.1f;
    s.cols = n;
    s.rows = 1;
    s.regionW = regionW;
    s.validCount = n;
    for (int i = 0; i < n; ++i) {
        // Start and backward points coincide, so the forward-backward error is 0 and the only
        // thing left to reject a point is its motion against the others.
        s.initPts[i] = s.bwdPts[i] = {float(10 * i), 0.0f};
        s.fwdPts[i] = {float(10 * i) + 1.0f + extraDx[size_t(i)], 0.0f};
        s.ptState[i] = 1;
        s.ncc[i] = 0.99f;
    }
}

TEST_F(FaceLk, FilterNeedsMoreThanKPointsAndKeepsTheFaceSpread)
{
    // n = 10: K = max(int(10 x 0.1), 2) = 2, so three points must remain at every stage.
    for (auto [active, ok] : {std::pair{2, 0u}, {3, 1u}}) {
        SCOPED_TRACE(active);
        crafted(state(), 10, 40.0f, std::vector<float>(10, 0.0f));
        // Just the marks are switched off; cols, rows and validCount stay at ten, so K remains 2
        // while two points fail and three pass.
        for (int i = active; i < 10; ++i)
            state().ptState[i] = 0;
        EXPECT_EQ(LK_filter_pts(handle), ok);
    }
    // Region 10 pixels wide: spread min(0.5, 1) rejects a point 0.8 px off the median, which
    // the scene build's max(1, 0.5) would keep; region 40 pixels: spread 1.0 keeps it.
    for (auto [width, kept] : {std::pair{10.0f, 9}, {40.0f, 10}}) {
        SCOPED_TRACE(width);
        std::vector<float> extra(10, 0.0f);
        // Point 4 now moves by 1.8 pixels where the other nine move by 1.0.
        extra[4] = 0.8f;
        crafted(state(), 10, width, extra);
        ASSERT_EQ(LK_filter_pts(handle), 1u);
        int active = 0;
        for (int i = 0; i < 10; ++i)
            active += state().ptState[i] == 1;
        EXPECT_EQ(active, kept);
        // The median is 1.0 with or without the odd point, so the reported motion is the same in
        // both cases.
        EXPECT_FLOAT_EQ(state().resDx, 1.0f);
        // Half the score is fixed and half is the share of points kept: 9 of 10 gives 0.95, all 10
        // give 1.0.
        EXPECT_NEAR(state().score, 0.5f + 0.5f * float(kept) / 10.0f, 1e-6);
    }
}

TEST(FaceLkBlocks, SelectionRoundingAndWindows)
{
    // Holds repeats on purpose: sorted it is 1 1 2 3 4 5 5 5 5 6 9, so positions 5 to 8 share one
    // value and test how the partition copes with ties.
    std::vector<float> v = {5, 1, 4, 1, 5, 9, 2, 6, 5, 3, 5};
    for (size_t k = 0; k < v.size(); ++k) {
        // A fresh copy for each position, because the selection reorders the array it is given.
        std::vector<float> w = v, sorted = v;
        std::sort(sorted.begin(), sorted.end());
        vza_nth_element(w.data(), w.data() + k, w.data() + w.size());
        EXPECT_EQ(w[k], sorted[k]) << k;
    }
    struct Round {
        float v;
        int32_t round, floor;
    } rounds[] = {{2.4f, 2, 2}, {2.6f, 3, 2}, {-2.4f, -2, -3}, {-2.6f, -3, -3}, {3.0f, 3, 3}};
    // The negative pairs tell floor from plain truncation: -2.4 rounds to -2 but floors to -3.
    for (const Round& r : rounds) {
        EXPECT_EQ(LK_round(r.v), r.round) << r.v;
        EXPECT_EQ(LK_floor(r.v), r.floor) << r.v;
    }
    // Fully inside: the whole 13-pixel window; 3 pixels from the border: 10 pixels.
    int32_t span[2];
    // The window reaches 6 pixels either side of the centre. Around 3 it would start at -3 and
    // keeps columns 0 to 9; around 156 it would end at 162 and keeps 150 to 159.
    LK_intersect(50.0f, 160, span);
    EXPECT_EQ(span[1] - span[0], 13);
    LK_intersect(3.0f, 160, span);
    EXPECT_EQ(span[1] - span[0], 10);
    LK_intersect(156.0f, 160, span);
    EXPECT_EQ(span[1] - span[0], 10);
}

} // namespace
