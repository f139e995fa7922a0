// Point tracker: memory and handle, model rules (box, levels, grid, exclusions, presets), and
// tracking against textures moved with cv2.warpAffine and OpenCV's own Lucas-Kanade
// (testdata/make_lk_fixtures.py).
#include "lk_internal.h"
#include "tracking_lk_image.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <limits>
#include <memory>
#include <random>

namespace {

using vez::lk::Handle;
using vez::test::build_pyramid;
using vez::test::lk_image;
using vez::test::Pyramid;
using vez::test::read_pnm;

std::string fixture(const std::string& name)
{
    return std::string(VEZ_SOURCE_DIR) + "/vca/tracking/testdata/" + name;
}

struct AlignedFree {
    void operator()(void* p) const { std::free(p); }
};
using Block = std::unique_ptr<void, AlignedFree>;

Block aligned_block(size_t size)
{
    // aligned_alloc wants a length that is a multiple of the alignment, so the size is rounded up:
    // 129 becomes 256, while 128 stays 128.
    return Block(std::aligned_alloc(128, (size + 127) / 128 * 128));
}

class LkTracker : public ::testing::Test {
protected:
    // The order matters: sizes first, then the blocks and their bases, then Create, which places
    // the handle in the first block. A failed ASSERT here keeps the test body from running.
    void SetUp() override
    {
        int param = 0;
        ASSERT_EQ(VEZ_TRACK_LK_GetMemSize(&param, &tab), 1);
        entry0 = aligned_block(tab.entry[0].size);
        entry1 = aligned_block(tab.entry[1].size);
        tab.entry[0].base = entry0.get();
        tab.entry[1].base = entry1.get();
        ASSERT_EQ(VEZ_TRACK_LK_Create(&param, &tab, &handle), 1);
    }
    Handle& state() { return *static_cast<Handle*>(handle); }

    static Pyramid load_pyramid(const std::string& name)
    {
        const vez::test::Picture p = read_pnm(fixture(name));
        EXPECT_GT(p.width, 0) << name;
        return build_pyramid(vez::test::grey_of(p), p.width, p.height);
    }
    // Turns pixels of the 160 x 120 test frame into the fractions of the frame that the tracker
    // takes, so x = 50 becomes 0.3125. The rest is zeroed, which means no exclusions and no
    // prediction unless a test adds them.
    static LK_OBJ_INF box(float x, float y, float w, float h, int preset = 5)
    {
        LK_OBJ_INF o{};
        o.x = x / 160.0f;
        o.y = y / 120.0f;
        o.w = w / 160.0f;
        o.h = h / 120.0f;
        o.preset = preset;
        o.regionMode = 1;
        return o;
    }

    VCA_MOT_MEM_TAB tab{};
    Block entry0, entry1;
    VEZ_TRACK_LK_HANDLE handle = nullptr;
};

TEST(LkTrackerMemory, SizesVersionAndCreateChecks)
{
    EXPECT_EQ(VEZ_TRACK_LK_GetVersion(), 0x04402357);
    int param = 0;
    VCA_MOT_MEM_TAB tab;
    // Junk in each entry, base pointer included, shows that GetMemSize overwrites them all rather
    // than relying on a zeroed table.
    for (auto& e : tab.entry)
        e = {7, 7, &param};
    EXPECT_EQ(uint32_t(VEZ_TRACK_LK_GetMemSize(nullptr, &tab)), 0x81021001u);
    ASSERT_EQ(VEZ_TRACK_LK_GetMemSize(&param, &tab), 1);
    EXPECT_EQ(tab.entry[0].size, 2767616u);
    EXPECT_EQ(tab.entry[0].alignment, 128u);
    EXPECT_EQ(tab.entry[0].base, nullptr);
    EXPECT_EQ(tab.entry[1].size, 163840u);
    EXPECT_EQ(tab.entry[1].base, nullptr);
    EXPECT_EQ(tab.entry[2].size, 0u);

    // The extra 128 bytes keep the block large enough after the 4-byte shift below, so that the
    // refusal is due to alignment and not to size.
    Block e0 = aligned_block(tab.entry[0].size + 128), e1 = aligned_block(tab.entry[1].size);
    VEZ_TRACK_LK_HANDLE h = nullptr;
    EXPECT_EQ(uint32_t(VEZ_TRACK_LK_Create(&param, &tab, &h)), 0x81021001u); // null bases
    tab.entry[0].base = static_cast<char*>(e0.get()) + 4;
    tab.entry[1].base = e1.get();
    EXPECT_EQ(uint32_t(VEZ_TRACK_LK_Create(&param, &tab, &h)), 0x81021002u);
    tab.entry[0].base = e0.get();
    tab.entry[0].size = sizeof(Handle) - 1;
    EXPECT_EQ(uint32_t(VEZ_TRACK_LK_Create(&param, &tab, &h)), 0x81021002u);
    tab.entry[0].size = 2767616u;
    EXPECT_EQ(uint32_t(VEZ_TRACK_LK_Create(&param, &tab, nullptr)), 0x81021001u);
    // The block is filled with a non-zero pattern so that the handle cannot pass by finding zeroed
    // memory; Create has to reset the object itself.
    std::memset(e0.get(), 0xA5, tab.entry[0].size);
    ASSERT_EQ(VEZ_TRACK_LK_Create(&param, &tab, &h), 1);
    EXPECT_EQ(h, e0.get());
    EXPECT_EQ(static_cast<Handle*>(h)->obj.validCount, 0);
    EXPECT_EQ(static_cast<Handle*>(h)->scratch, e1.get());
}

// Accepted and refused boxes come in pairs one pixel apart, to pin the limits: 100 + 60 = 160 fits
// the width and 100 + 61 does not. NaN needs its own case because every ordered comparison with it
// is false, so a plain range test can let it through.
TEST_F(LkTracker, BoxAndFrameChecks)
{
    const Pyramid prev = load_pyramid("lk_prev.pgm");
    LK_PYR_IMAGE img = lk_image(prev, prev);
    struct Case {
        float x, y, w, h;
        uint32_t code;
    } cases[] = {
        {100, 30, 60, 60, 1},           // right edge on the last column
        {100, 30, 61, 60, 0x81021005u}, // one pixel more
        {50, 60, 40, 60, 1},            // bottom edge on the last row
        {50, 60, 40, 61, 0x81021005u},
        {-1, 30, 20, 20, 0x81021005u},
        {30, 30, 0, 20, 0x81021005u},
        {30, 30, 20, -5, 0x81021005u},
        {std::numeric_limits<float>::quiet_NaN(), 30, 20, 20, 0x81021005u},
        {30, 30, std::numeric_limits<float>::infinity(), 20, 0x81021005u},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.x << "," << c.y << " " << c.w << "x" << c.h);
        LK_OBJ_INF o = box(c.x, c.y, c.w, c.h);
        // The odd starting value shows that a successful call sets the flag itself.
        o.modelOk = 7;
        EXPECT_EQ(uint32_t(VEZ_TRACK_LK_ObjModel(&img, &o, handle)), c.code);
        if (c.code == 1) {
            EXPECT_EQ(o.modelOk, 1);
        }
    }
    LK_OBJ_INF o = box(50, 30, 60, 60);
    EXPECT_EQ(uint32_t(VEZ_TRACK_LK_ObjModel(nullptr, &o, handle)), 0x81021001u);
    EXPECT_EQ(uint32_t(VEZ_TRACK_LK_ObjModel(&img, nullptr, handle)), 0x81021001u);
    EXPECT_EQ(uint32_t(VEZ_TRACK_LK_ObjTrack(&img, &o, nullptr)), 0x81021001u);
    // One side at a time is reduced to 32, so each limit is tested on its own, for the model call
    // and for the track call.
    for (auto [w, h] : {std::pair{32, 120}, std::pair{160, 32}}) {
        LK_PYR_IMAGE small = img;
        small.width = w;
        small.height = h;
        EXPECT_EQ(uint32_t(VEZ_TRACK_LK_ObjModel(&small, &o, handle)), 0x81021003u);
        EXPECT_EQ(uint32_t(VEZ_TRACK_LK_ObjTrack(&small, &o, handle)), 0x81021003u);
    }
}

TEST_F(LkTracker, LevelsGridAndPresets)
{
    const Pyramid prev = load_pyramid("lk_prev.pgm");
    LK_PYR_IMAGE img = lk_image(prev, prev);
    // 70 x 20 region: fewer than 91 pixels round, so 4-pixel cells: 16 -> 7 columns, 4 rows, depth 2.
    LK_OBJ_INF o = box(40, 40, 70, 20);
    // Four-pixel cells give 70 / 4 - 1 = 16 columns, cut to the limit of 7, and 20 / 4 - 1 = 4
    // rows, hence 28 points.
    ASSERT_EQ(VEZ_TRACK_LK_ObjModel(&img, &o, handle), 1);
    EXPECT_EQ(state().obj.cols, 7);
    EXPECT_EQ(state().obj.rows, 4);
    EXPECT_EQ(state().obj.baseLevel, 0);
    EXPECT_EQ(state().obj.topLevel, 1);
    EXPECT_EQ(state().obj.validCount, 28);
    // Grid of a 60 x 60 box: 7 x 7 at (50 + 60 (c + 1) / 8, ...), depth 3 within three levels.
    o = box(50, 30, 60, 60);
    ASSERT_EQ(VEZ_TRACK_LK_ObjModel(&img, &o, handle), 1);
    EXPECT_EQ(state().obj.cols * state().obj.rows, 49);
    EXPECT_EQ(state().obj.topLevel, 2);
    // Points are stored row by row, seven to a row, so index 8 is the second column of the second
    // row: (65, 45).
    EXPECT_FLOAT_EQ(state().obj.initPts[8].x, 50 + 60 * 2 / 8.0f);
    EXPECT_FLOAT_EQ(state().obj.initPts[8].y, 30 + 60 * 2 / 8.0f);
    // Narrow region mode: 0.3 h by 0.6 h, centre raised by 0.2 h.
    o.regionMode = 2;
    ASSERT_EQ(VEZ_TRACK_LK_ObjModel(&img, &o, handle), 1);
    EXPECT_FLOAT_EQ(state().obj.regionW, 18.0f);
    EXPECT_FLOAT_EQ(state().obj.regionH, 36.0f);
    // The box spans rows 30 to 90, so its centre is 60 and the region's centre moves up to 48.
    EXPECT_FLOAT_EQ(state().obj.centerY, 60.0f - 12.0f);
    // A level 1 of width 0 leaves one level.
    LK_PYR_IMAGE one = img;
    one.levelSize[1].width = 0;
    o.regionMode = 1;
    ASSERT_EQ(VEZ_TRACK_LK_ObjModel(&one, &o, handle), 1);
    EXPECT_EQ(state().obj.baseLevel, 0);
    EXPECT_EQ(state().obj.topLevel, 0);
    // Presets: only 5 (and anything outside 1..10) allows a squared forward-backward error of 5.
    for (auto [preset, fb] : {std::pair{5, 5.0f}, {1, 1.0f}, {4, 1.0f}, {6, 1.0f}, {10, 1.0f}, {0, 5.0f}, {11, 5.0f}}) {
        o.preset = preset;
        ASSERT_EQ(VEZ_TRACK_LK_ObjModel(&img, &o, handle), 1);
        EXPECT_EQ(state().obj.fbMax, fb) << preset;
        EXPECT_FLOAT_EQ(state().obj.nccMin, 0.9f);
        EXPECT_FLOAT_EQ(state().obj.minRatio, 0.1f);
    }
}

TEST_F(LkTracker, LargeBoxMovesToACoarserLevel)
{
    const Pyramid prev = load_pyramid("lk_prev.pgm");
    LK_PYR_IMAGE img = lk_image(prev, prev);
    LK_OBJ_INF o = box(0, 0, 150, 110); // mean side 130 at level 0, 65 at level 1
    ASSERT_EQ(VEZ_TRACK_LK_ObjModel(&img, &o, handle), 1);
    EXPECT_EQ(state().obj.baseLevel, 1);
    // The region is kept in pixels of the base level, not of the full frame: 150 wide at level 0
    // is 75 at level 1.
    EXPECT_FLOAT_EQ(state().obj.regionW, 75.0f);
    EXPECT_EQ(state().obj.topLevel, 2);
}

// The true motion and zoom of a warped frame, then OpenCV's answers for the same frame. The fields
// are read in the order of the text columns, so the two must change together.
struct Expected {
    std::string name;
    float dx, dy, zoom, cvDx, cvDy, cvScale;
};

std::vector<Expected> load_cases()
{
    std::ifstream in(fixture("lk_cases.txt"));
    std::vector<Expected> v;
    Expected e;
    // Reading stops at the first row that does not parse, and a file that cannot be opened yields
    // no rows. The count check in the test below is what catches both.
    while (in >> e.name >> e.dx >> e.dy >> e.zoom >> e.cvDx >> e.cvDy >> e.cvScale)
        v.push_back(e);
    return v;
}

TEST_F(LkTracker, FollowsWarpedTexturesLikeOpenCv)
{
    const Pyramid prev = load_pyramid("lk_prev.pgm");
    const std::vector<Expected> cases = load_cases();
    ASSERT_EQ(cases.size(), 7u);
    for (const Expected& c : cases) {
        SCOPED_TRACE(c.name);
        const Pyramid cur = load_pyramid("lk_" + c.name + ".pgm");
        // One descriptor carries both frames. The model call sets up the points, and the track
        // call then follows them from the first frame to the second.
        LK_PYR_IMAGE img = lk_image(prev, cur);
        LK_OBJ_INF o = box(50, 30, 60, 60);
        ASSERT_EQ(VEZ_TRACK_LK_ObjModel(&img, &o, handle), 1);
        ASSERT_EQ(o.modelOk, 1);
        ASSERT_EQ(VEZ_TRACK_LK_ObjTrack(&img, &o, handle), 1);
        ASSERT_EQ(o.trackOk, 1);
        // Motion comes back as a fraction of the frame, so it is scaled to pixels before it is
        // compared with the true shift and with OpenCV's.
        const float dx = o.dx * 160.0f, dy = o.dy * 120.0f;
        EXPECT_NEAR(dx, c.dx, 0.1);
        EXPECT_NEAR(dy, c.dy, 0.1);
        EXPECT_NEAR(dx, c.cvDx, 0.1);
        EXPECT_NEAR(dy, c.cvDy, 0.1);
        EXPECT_NEAR(o.scale, c.zoom, 0.01);
        EXPECT_GT(o.score, 0.5f);
        EXPECT_LE(o.score, 1.0f);
    }
}

TEST_F(LkTracker, PredictionLeadsTheSearch)
{
    const Pyramid prev = load_pyramid("lk_prev.pgm"), cur = load_pyramid("lk_e.pgm");
    LK_PYR_IMAGE img = lk_image(prev, cur);
    LK_OBJ_INF o = box(50, 30, 60, 60);
    ASSERT_EQ(VEZ_TRACK_LK_ObjModel(&img, &o, handle), 1);
    o.predValid = 1;
    // The prediction is one pixel short of the true motion (6, -6) on each axis. The result must
    // be the full motion, not the remaining pixel that the search adds.
    o.predDx = 5.0f / 160.0f;
    o.predDy = -5.0f / 120.0f;
    ASSERT_EQ(VEZ_TRACK_LK_ObjTrack(&img, &o, handle), 1);
    ASSERT_EQ(o.trackOk, 1);
    EXPECT_NEAR(o.dx * 160.0f, 6.0f, 0.1);
    EXPECT_NEAR(o.dy * 120.0f, -6.0f, 0.1);
}

TEST_F(LkTracker, ATextureSwapFails)
{
    const Pyramid prev = load_pyramid("lk_prev.pgm"), swap = load_pyramid("lk_swap.pgm");
    LK_PYR_IMAGE img = lk_image(prev, swap);
    LK_OBJ_INF o = box(50, 30, 60, 60);
    ASSERT_EQ(VEZ_TRACK_LK_ObjModel(&img, &o, handle), 1);
    // Losing the target is not a call error: the return value stays 1, and only trackOk and the
    // score tell.
    ASSERT_EQ(VEZ_TRACK_LK_ObjTrack(&img, &o, handle), 1);
    EXPECT_EQ(o.trackOk, 0);
    EXPECT_EQ(o.score, 0.0f);
}

// A 12 x 14 region gets a single point and a single level. One point has no distance to another
// from which to measure a zoom, so the scale stays 1, and the score is a fixed 0.6 rather than a
// share of surviving points.
TEST_F(LkTracker, SmallRegionTracksOnePoint)
{
    const Pyramid prev = load_pyramid("lk_prev.pgm"), cur = load_pyramid("lk_d.pgm");
    LK_PYR_IMAGE img = lk_image(prev, cur);
    LK_OBJ_INF o = box(70, 50, 12, 14);
    ASSERT_EQ(VEZ_TRACK_LK_ObjModel(&img, &o, handle), 1);
    EXPECT_EQ(state().obj.validCount, 1);
    EXPECT_EQ(state().obj.topLevel, state().obj.baseLevel);
    ASSERT_EQ(VEZ_TRACK_LK_ObjTrack(&img, &o, handle), 1);
    ASSERT_EQ(o.trackOk, 1);
    EXPECT_FLOAT_EQ(o.score, 0.6f);
    EXPECT_FLOAT_EQ(o.scale, 1.0f);
    EXPECT_NEAR(o.dx * 160.0f, -4.0f, 0.15);
    EXPECT_NEAR(o.dy * 120.0f, 3.0f, 0.15);
    // The same single point on a swapped texture fails its correlation check.
    const Pyramid swap = load_pyramid("lk_swap.pgm");
    // The object is modelled again because the track above has already used the earlier model and
    // written its results into o.
    img = lk_image(prev, swap);
    ASSERT_EQ(VEZ_TRACK_LK_ObjModel(&img, &o, handle), 1);
    ASSERT_EQ(VEZ_TRACK_LK_ObjTrack(&img, &o, handle), 1);
    EXPECT_EQ(o.trackOk, 0);
}

TEST_F(LkTracker, ExclusionsDropPointsAndALoneLaterPointFails)
{
    const Pyramid prev = load_pyramid("lk_prev.pgm"), cur = load_pyramid("lk_c.pgm");
    LK_PYR_IMAGE img = lk_image(prev, cur);
    // 16 x 16 box: a 3 x 3 grid at 4-pixel steps (64, 68, 72) x (44, 48, 52).
    const LK_RECT_F excl[2] = {{58.0f / 160, 42.0f / 120, 16.0f / 160, 4.0f / 120},
                               {58.0f / 160, 50.0f / 120, 16.0f / 160, 4.0f / 120}};
    LK_OBJ_INF o = box(60, 40, 16, 16);
    ASSERT_EQ(VEZ_TRACK_LK_ObjModel(&img, &o, handle), 1);
    EXPECT_EQ(state().obj.validCount, 9);
    const LK_RECT_F sides[2] = {{62.0f / 160, 40.0f / 120, 4.0f / 160, 16.0f / 120},
                                {70.0f / 160, 40.0f / 120, 4.0f / 160, 16.0f / 120}};
    // The object stores only a pointer and a count, so the array has to outlive the calls and both
    // fields must be changed together.
    o.exclude = excl;
    o.excludeCount = 2;
    ASSERT_EQ(VEZ_TRACK_LK_ObjModel(&img, &o, handle), 1);
    EXPECT_EQ(state().obj.validCount, 3); // rows 0 and 2 dropped
    const LK_RECT_F all[3] = {excl[0], excl[1], sides[0]};
    o.exclude = all;
    o.excludeCount = 3;
    ASSERT_EQ(VEZ_TRACK_LK_ObjModel(&img, &o, handle), 1);
    EXPECT_EQ(state().obj.validCount, 2);
    const LK_RECT_F lone[4] = {excl[0], excl[1], sides[0], sides[1]};
    o.exclude = lone;
    o.excludeCount = 4;
    ASSERT_EQ(VEZ_TRACK_LK_ObjModel(&img, &o, handle), 1);
    // The survivor is the middle point (68, 48), in slot 4 with slot 0 empty. That lone point is
    // not enough, and the track has to fail even though the texture did move normally.
    ASSERT_EQ(state().obj.validCount, 1);
    EXPECT_EQ(state().obj.ptState[0], 0);
    EXPECT_EQ(state().obj.ptState[4], 1);
    ASSERT_EQ(VEZ_TRACK_LK_ObjTrack(&img, &o, handle), 1);
    EXPECT_EQ(o.trackOk, 0);
}

TEST_F(LkTracker, CornerGeneratorRefillsDroppedCells)
{
    const Pyramid prev = load_pyramid("lk_prev.pgm"), cur = load_pyramid("lk_e.pgm");
    LK_PYR_IMAGE img = lk_image(prev, cur);
    // The rectangle spans x from 48 to 68. Columns lie at 50 + 7.5 (c + 1), so 57.5 and 65 fall
    // inside and 72.5 does not: 49 - 14 = 35 points remain.
    const LK_RECT_F left{48.0f / 160, 28.0f / 120, 20.0f / 160, 64.0f / 120}; // the first two columns
    LK_OBJ_INF o = box(50, 30, 60, 60);
    o.exclude = &left;
    o.excludeCount = 1;
    ASSERT_EQ(VEZ_TRACK_LK_ObjModel(&img, &o, handle), 1);
    ASSERT_EQ(state().obj.validCount, 35);
    // Index 3 is the fourth column of the first row, at x = 80, outside the excluded strip.
    // Refilling may add points for dropped cells but must leave a valid one where it was.
    const vez::lk::Point kept = state().obj.initPts[3];
    ASSERT_EQ(LK_gen_pts_corner(&img, state().obj.baseLevel, handle, nullptr), 1);
    EXPECT_GT(state().obj.validCount, 35);
    EXPECT_EQ(state().obj.initPts[3].x, kept.x);
    for (int i = 0; i < 49; ++i) {
        if (state().obj.ptState[i] != 1)
            continue;
        const vez::lk::Point p = state().obj.initPts[i];
        EXPECT_GE(p.x, 50.0f) << i; // inside the region
        EXPECT_LT(p.x, 110.0f) << i;
    }
    // The refilled grid still tracks.
    ASSERT_EQ(VEZ_TRACK_LK_ObjTrack(&img, &o, handle), 1);
    ASSERT_EQ(o.trackOk, 1);
    EXPECT_NEAR(o.dx * 160.0f, 6.0f, 0.1);
}

// The fixed seed makes each run repeat the same data. Every position k is tried for every length,
// and the values on either side are checked too, since a selection must also split the array
// around k.
TEST(LkSelection, MediansMatchASort)
{
    std::mt19937 rng(5);
    std::uniform_real_distribution<float> u(-3, 3);
    for (int n = 1; n <= 60; ++n) {
        std::vector<float> v(n);
        for (float& x : v)
            x = (n % 3 == 0) ? float(int(u(rng))) : u(rng); // some runs of equal values
        std::vector<float> sorted = v;
        std::sort(sorted.begin(), sorted.end());
        for (int k = 0; k < n; ++k) {
            // Selection reorders its input, so each k starts from a fresh copy.
            std::vector<float> w = v;
            vez::lk::nth_element(w.data(), w.data() + k, w.data() + n);
            ASSERT_EQ(w[k], sorted[k]) << n << " " << k;
            for (int i = 0; i < k; ++i)
                ASSERT_LE(w[i], w[k]);
            for (int i = k + 1; i < n; ++i)
                ASSERT_GE(w[i], w[k]);
        }
        std::vector<float> w = v;
        // An even length takes the mean of the two middle values: for n = 4, sorted[1] and
        // sorted[2].
        const float want = n % 2 ? sorted[n / 2] : (sorted[n / 2 - 1] + sorted[n / 2]) / 2;
        EXPECT_FLOAT_EQ(vez::lk::median(w.data(), n), want);
    }
}

TEST(LkSampling, SubPixelWeightsAndBorders)
{
    // 40 x 40 ramp: value 4 x column.
    std::vector<uint8_t> img(40 * 40);
    // Each row also adds 1, so a mix-up of row and column shows in the value. The largest is 4 x
    // 39 + 39 = 195, which fits in a byte.
    for (int y = 0; y < 40; ++y)
        for (int x = 0; x < 40; ++x)
            img[y * 40 + x] = uint8_t(4 * x + y);
    uint8_t out[9];
    // The position is that of the first sample, not of the patch's centre. Its fractions become
    // weights out of 256, 0.5 to 128 and 0.25 to 64, and the first sample comes to 47.25,
    // truncated to 47.
    vez::lk::get_sub_pix(img.data(), 40, 40, 10.5f, 5.25f, 3, 3, out);
    // ((s00 (256 - 64) + s10 64) 128 + (s01 (256 - 64) + s11 64) 128) >> 16
    EXPECT_EQ(out[0], ((45 * 192 + 46 * 64) * 128 + (49 * 192 + 50 * 64) * 128) >> 16);
    EXPECT_EQ(out[4], ((50 * 192 + 51 * 64) * 128 + (54 * 192 + 55 * 64) * 128) >> 16);
    // Left of the frame: columns repeat column 0.
    vez::lk::get_sub_pix(img.data(), 40, 40, -3.0f, 0.0f, 3, 1, out);
    EXPECT_EQ(out[0], 0);
    EXPECT_EQ(out[2], 0);
    get_sub_pix_wn_out0(img.data(), 40, 40, 39.0f, 39.0f, 3, 3, out);
    // The last sample asks for column 41 and row 41 and gets the corner pixel instead.
    EXPECT_EQ(out[8], 4 * 39 + 39);
}

TEST(LkSampling, InsideAndBorderSamplersAgreeWithinTheLevel)
{
    std::vector<uint8_t> img(12 * 10);
    // The product term keeps the picture from being a plain slope, so swapped weights or
    // neighbours would change the result. The maximum is 77 + 171 + 4 = 252, so nothing wraps.
    for (int y = 0; y < 10; ++y)
        for (int x = 0; x < 12; ++x)
            img[y * 12 + x] = uint8_t(7 * x + 19 * y + (x * y) % 5);
    // Inside: both give the bilinear blend, 8-bit weights, truncated.
    uint8_t in[6], out[6];
    // The start is column 2, row 3, with fractions 77/256 across and 200/256 down, which leaves
    // 179 and 56 for the near pixels. The patch and its right and lower neighbours stay inside the
    // 12 x 10 level, as the inside sampler has no frame height to check against.
    vez::trk::pt::get_sub_pix_wn_in(img.data(), 12, 2, 3, 77, 200, 3, 2, in);
    vez::trk::pt::get_sub_pix_wn_out(img.data(), 12, 10, 2, 3, 77, 200, 3, 2, out);
    for (int k = 0; k < 6; ++k) {
        const int x = 2 + k % 3, y = 3 + k / 3;
        const int s00 = img[y * 12 + x], s01 = img[y * 12 + x + 1], s10 = img[(y + 1) * 12 + x],
                  s11 = img[(y + 1) * 12 + x + 1];
        EXPECT_EQ(in[k], ((s00 * 56 + s10 * 200) * 179 + (s01 * 56 + s11 * 200) * 77) >> 16) << k;
        EXPECT_EQ(out[k], in[k]) << k;
    }
    // Past the bottom-right corner every sample is the corner pixel; left of the level, column 0.
    vez::trk::pt::get_sub_pix_wn_out(img.data(), 12, 10, 11, 9, 128, 128, 3, 2, out);
    for (int k = 0; k < 6; ++k)
        EXPECT_EQ(out[k], img[9 * 12 + 11]) << k;
    vez::trk::pt::get_sub_pix_wn_out(img.data(), 12, 10, -5, 4, 0, 0, 2, 1, out);
    EXPECT_EQ(out[0], img[4 * 12]);
    EXPECT_EQ(out[1], img[4 * 12]);
}

} // namespace
