// Auxiliary steps of the face tracker core, each through its own call: rectangles, pyramids,
// the object displacement, the point and correlation tracking of tracks without a detection,
// the check back to live, appearance similarity, ordering, and the face set's stillness.
#include "fd_mot_aux.h"

#include "colour_target.h"
#include "track_test_support.h"
#include "tracking_test_images.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

using track_test::Core;

// The pictures and tables come from the tracking module's test data, not from a directory of the
// face tracker.
std::string scene_fixture(const std::string& name)
{
    return std::string(VEZ_SOURCE_DIR) + "/vca/tracking/testdata/" + name;
}

vez::test::Pyramid load_pyramid(const std::string& name)
{
    const vez::test::Picture p = vez::test::read_pnm(scene_fixture(name));
    // A picture that fails to load is reported by name here, but the function still goes on to
    // build the pyramid.
    EXPECT_GT(p.width, 0) << name;
    return vez::test::build_pyramid(vez::test::grey_of(p), p.width, p.height);
}

// The result only points into the levels of both pyramids, so they must outlive it. Sizes are
// taken from the previous frame, and the current one must match them.
LK_PYRAMID lk_pyramid(const vez::test::Pyramid& prev, const vez::test::Pyramid& cur)
{
    LK_PYRAMID p{};
    p.width = prev.size[0].width;
    p.height = prev.size[0].height;
    // Stops at the first level of width 0; the levels after it stay null from the zero
    // initialisation.
    for (int k = 0; k < 5 && prev.size[k].width != 0; ++k) {
        p.prevLevel[k] = prev.level[k].data();
        p.curLevel[k] = cur.level[k].data();
        p.levelScale[k] = 1.0f / float(1 << k);
        p.levelSize[k][0] = prev.size[k].width;
        p.levelSize[k][1] = prev.size[k].height;
    }
    return p;
}

// The order that visits the slots as they are stored, for steps that take an order array.
std::vector<int32_t> identity(int32_t n)
{
    std::vector<int32_t> order(static_cast<size_t>(n));
    for (int32_t i = 0; i < n; ++i)
        order[size_t(i)] = i;
    return order;
}

// A tracker core of scene 10 (point and correlation trackers made) over a 160 x 120 or
// 320 x 240 frame, with one track in slot 0 that has no detection.
struct SceneCore : Core {
    SceneCore(int32_t w, int32_t h) : Core(w, h, 10, 8)
    {
        // A constructor cannot return the failure, so each test asserts rc before it touches the
        // slot.
        if (rc != 1)
            return;
        // No frame is run in these tests before the steps are called, so the track count and the
        // frame size are set by hand.
        f().trackNum = 8;
        f().currentW = w;
        f().currentH = h;
        FD_MOT_TRACKLET& t = f().tracklet[0];
        t.state = FD_MOT_LOST;
        t.id = 7;
        t.cls = 128;
        t.assignedDet = -1;
    }
    FD_MOT_TRACKLET& t0() { return f().tracklet[0]; }
};

TEST(FaceTrackAux, CalRect)
{
    // For the scaled case the centre is (30, 35) and the new size 60 x 45, so the left edge is 30
    // - 30 = 0 and the top 35 - 22.5 = 12.5, rounded to 13. In the last case 130 + 40 = 170 is cut
    // to 159, which leaves a width of 29.
    struct Case {
        FD_MOT_RECT r;
        float dx, dy, scale;
        uint32_t rc;
        FD_MOT_RECT want;
    } cases[] = {
        {{10, 20, 40, 30}, 5.0f, -4.0f, 1.0f, 1, {15, 16, 40, 30}},
        {{10, 20, 40, 30}, 0.0f, 0.0f, 1.5f, 1, {0, 13, 60, 45}},     // scaled about the centre
        {{10, 20, 40, 30}, 0.4f, 0.6f, 1.0f, 1, {10, 21, 40, 30}},    // 0.5001 rounding
        {{10, 20, 40, 30}, -60.0f, 0.0f, 1.0f, 0, {}},                // moved left of the frame
        {{100, 20, 40, 30}, 30.0f, 0.0f, 1.0f, 1, {130, 20, 29, 30}}, // right edge clamped to 159
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.r.x << " by " << c.dx << "," << c.dy << " x" << c.scale);
        // Preset to -1 so that the rejected case can show that the output was not written.
        FD_MOT_RECT out{-1, -1, -1, -1};
        ASSERT_EQ(MOT_cal_rect(&c.r, c.dx, c.dy, 160, 120, c.scale, &out), c.rc);
        if (c.rc == 1) {
            EXPECT_EQ(out.x, c.want.x);
            EXPECT_EQ(out.y, c.want.y);
            EXPECT_EQ(out.w, c.want.w);
            EXPECT_EQ(out.h, c.want.h);
        } else {
            EXPECT_EQ(out.x, -1);
        }
    }
}

TEST(FaceTrackAux, PyrDownMatchesNumpy)
{
    std::ifstream in(scene_fixture("pyr_down.txt"));
    std::vector<std::vector<int>> lines;
    // Blank lines and lines starting with # are dropped; each other line becomes one row of
    // integers.
    for (std::string line; std::getline(in, line);) {
        if (line.empty() || line[0] == '#')
            continue;
        std::istringstream s(line);
        lines.emplace_back();
        for (int v; s >> v;)
            lines.back().push_back(v);
    }
    size_t at = 0;
    int cases = 0;
    while (at < lines.size()) {
        // Each case starts with a line of width, height and seed, followed by h / 2 rows of
        // expected pixels.
        const int32_t w = lines[at][0], h = lines[at][1];
        // The source pixels are not in the file but drawn again from the seed, so changing the
        // generator or the order of the draws breaks the match with the expected rows.
        track_test::XorShift32 g{uint32_t(lines[at][2])};
        ++at;
        std::vector<uint8_t> src(size_t(w) * h);
        for (uint8_t& p : src)
            p = uint8_t(g.next() >> 24);
        const int32_t dw = w / 2, dh = h / 2;
        std::vector<uint8_t> dst(size_t(dw) * dh), roi(size_t(dw) * dh);
        // Both functions get the same tightly packed image and must agree with each other before
        // one of them is compared with the table.
        MOT_pyr_down(src.data(), w, h, dst.data());
        MOT_pyr_down_roi2(src.data(), w, h, w, dw, roi.data());
        EXPECT_EQ(dst, roi);
        for (int32_t i = 0; i < dh; ++i, ++at)
            for (int32_t j = 0; j < dw; ++j)
                ASSERT_EQ(dst[size_t(i) * dw + j], lines[at][size_t(j)]) << w << "x" << h << " at " << i << "," << j;
        ++cases;
    }
    // A missing or empty file would skip the loop without a single comparison; the count makes
    // that fail.
    EXPECT_EQ(cases, 3);
}

TEST(FaceTrackAux, MoveDis)
{
    // A 10 x 10 object at the left edge of a 64-pixel frame: the region is too small.
    SceneCore small(64, 64);
    ASSERT_EQ(small.rc, 1u);
    std::vector<uint8_t> flat(64 * 64, 100);
    LK_PYRAMID p{};
    p.width = p.height = 64;
    p.prevLevel[0] = p.curLevel[0] = flat.data();
    p.levelScale[0] = 1.0f;
    p.levelSize[0][0] = p.levelSize[0][1] = 64;
    FD_MOT_MOVE_DIS o{};
    o.x = 0;
    o.y = 27;
    o.w = o.h = 10;
    // Marker values: the call clears ok at its start but leaves dx alone when it finds no
    // displacement.
    o.ok = 7;
    o.dx = 99.0f;
    // The centre is (5, 32) and the extension 32, so the columns run from -27, raised to 16, to
    // 37, aligned down to 32. A width of 16 is under the least region size, and that returns 1
    // with ok at 0.
    ASSERT_EQ(MOT_cal_movedis(&p, small.h, &o), 1u);
    EXPECT_EQ(o.ok, 0);
    EXPECT_EQ(o.dx, 99.0f);

    // A textured object moved by (-4, 3) on the scene build's fixtures.
    SceneCore core(160, 120);
    ASSERT_EQ(core.rc, 1u);
    const vez::test::Pyramid prev = load_pyramid("lk_prev.pgm"), cur = load_pyramid("lk_d.pgm");
    const LK_PYRAMID frames = lk_pyramid(prev, cur);
    // Zeroing the object also clears the initial motion, so the tracker has to find the
    // displacement without a hint.
    o = {};
    o.x = 60;
    o.y = 40;
    o.w = o.h = 30;
    // On a 160 x 120 picture the region spans columns 16 to 128 and rows 16 to 104. At 112 x 88 it
    // gets two pyramid levels, since the third needs sides of 120.
    ASSERT_EQ(MOT_cal_movedis(&frames, core.h, &o), 1u);
    ASSERT_EQ(o.ok, 1);
    EXPECT_NEAR(o.dx, -4.0f, 0.15);
    EXPECT_NEAR(o.dy, 3.0f, 0.15);
    EXPECT_NEAR(o.scale, 1.0f, 0.02);
    EXPECT_GT(o.score, 0.3f);
}

TEST(FaceTrackAux, SceneParse)
{
    SceneCore core(vez::test::kTargetW, vez::test::kTargetH);
    ASSERT_EQ(core.rc, 1u);
    // The step needs this switch on, and a frame counter of 2 is the lowest it accepts.
    core.f().thr.pointTracker = 1;
    core.f().clock.frameCounter = 2;
    // A still scene: the patch is tracked with no vertical shift, when it fits the frame.
    std::vector<uint8_t> colour, grey;
    vez::test::paint_target(100, 60, 80, 80, 1, 0, colour, grey);
    const vez::test::Pyramid still = vez::test::build_pyramid(grey, vez::test::kTargetW, vez::test::kTargetH);
    // The same pyramid serves as previous and current frame, so the true shift is exactly 0.
    const LK_PYRAMID p = lk_pyramid(still, still);
    // The patch is 100 rows high. Around row 120 it covers 70 to 170 and fits; around row 10 it
    // would start at -40, and around row 200 it would end at 250. Row -1 means that the step is
    // off.
    struct Case {
        int32_t refRow, valid, refAfter;
    } cases[] = {{120, 1, 120}, {10, 0, 10}, {200, 0, 200}, {-1, 0, -1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.refRow);
        core.f().sceneRefRow = c.refRow;
        // Marker values that only a successful tracking replaces. The run length of 100 is at its
        // limit, so one more large shift would switch the step off.
        core.f().sceneShift = 55;
        core.f().sceneShiftValid = 0;
        core.f().sceneShiftLong = 100;
        ASSERT_EQ(MOT_scene_parse(&p, core.h, core.f().tracklet), 1u);
        EXPECT_EQ(core.f().sceneShiftValid, c.valid);
        EXPECT_EQ(core.f().sceneRefRow, c.refAfter);
        // A tracked shift of 0 ends a run of large shifts.
        EXPECT_EQ(core.f().sceneShift, c.valid == 1 ? 0 : 55);
        EXPECT_EQ(core.f().sceneShiftLong, c.valid == 1 ? 0 : 100);
    }
}

TEST(FaceTrackAux, PointTrackingOfATrackWithoutDetection)
{
    SceneCore core(160, 120);
    ASSERT_EQ(core.rc, 1u);
    const vez::test::Pyramid prev = load_pyramid("lk_prev.pgm"), cur = load_pyramid("lk_d.pgm");
    const LK_PYRAMID p = lk_pyramid(prev, cur);
    const std::vector<int32_t> order = identity(8);
    FD_MOT_TRACKLET& t = core.t0();
    // Byte 119 off (scene 10): the point-tracking step leaves the request alone.
    t.ptMode = FD_MOT_TRACK_REQUESTED;
    t.ptSource = {50, 30, 60, 60};
    ASSERT_EQ(MOT_optical_flow(&p, core.h, order.data(), core.f().tracklet), 1u);
    EXPECT_EQ(t.ptMode, FD_MOT_TRACK_REQUESTED);
    core.f().thr.pointTracker = 1;
    // A non-zero marker, to show that a successful tracking resets the word.
    t.ptWord368 = 5;
    ASSERT_EQ(MOT_optical_flow(&p, core.h, order.data(), core.f().tracklet), 1u);
    EXPECT_EQ(t.ptMode, FD_MOT_TRACK_DONE);
    EXPECT_EQ(t.ptWord368, 0);
    EXPECT_NEAR(t.ptDx, -4.0f, 0.1);
    EXPECT_NEAR(t.ptDy, 3.0f, 0.1);
    // The source at (50, 30) moved by about (-4, 3) and rounded.
    EXPECT_EQ(t.ptResult.x, 46);
    EXPECT_EQ(t.ptResult.y, 33);
    EXPECT_GT(t.ptScore, 0.5f);
    // Exactly one attempt was taken in total, so the call made with the switch off cost nothing.
    EXPECT_EQ(core.f().trackerBudgetUsed, 1);
    // Byte 121 of scene 10 hands the correlation request to the point tracker; preset 5.
    t.corrMode = FD_MOT_TRACK_REQUESTED;
    t.corrSource = {50, 30, 60, 60};
    t.rect = t.corrSource;
    // The image array may not be null even though the point tracker works on the pyramid; two
    // empty images are enough on this path.
    ASSERT_EQ(MOT_vot_tracking(&p, nullptr, core.h, order.data(), core.f().tracklet), FD_MOT_ERR_NULL);
    const CCSK_IMAGE none[2] = {};
    ASSERT_EQ(MOT_vot_tracking(&p, none, core.h, order.data(), core.f().tracklet), 1u);
    EXPECT_EQ(t.corrMode, FD_MOT_TRACK_DONE);
    EXPECT_NEAR(t.corrDx, -4.0f, 0.1);
    // Not for a track with a detection, coasting 3 frames or too wide; tried all the same.
    for (int variant = 0; variant < 3; ++variant) {
        SCOPED_TRACE(variant);
        t.corrMode = FD_MOT_TRACK_REQUESTED;
        // A stale score, to show that a refused request ends with 0 and does not keep the earlier
        // result.
        t.corrScore = 0.9f;
        t.assignedDet = variant == 0 ? 0 : -1;
        t.coastCount = variant == 1 ? 3 : 0;
        t.rect = variant == 2 ? FD_MOT_RECT{50, 30, 61, 30} : FD_MOT_RECT{50, 30, 60, 60};
        ASSERT_EQ(MOT_lk_tracking(&p, core.h, order.data(), core.f().tracklet), 1u);
        EXPECT_EQ(t.corrMode, FD_MOT_TRACK_TRIED);
        EXPECT_EQ(t.corrScore, 0.0f);
    }
    // A spent budget tries nothing.
    t.assignedDet = -1;
    t.coastCount = 0;
    t.rect = {50, 30, 60, 60};
    t.corrMode = FD_MOT_TRACK_REQUESTED;
    // The budget counts as spent once the used count reaches the limit. The mode still ends as
    // tried, so the request does not stay open.
    core.f().trackerBudgetUsed = core.f().thr.trackerBudget;
    ASSERT_EQ(MOT_lk_tracking(&p, core.h, order.data(), core.f().tracklet), 1u);
    EXPECT_EQ(t.corrMode, FD_MOT_TRACK_TRIED);
}

TEST(FaceTrackAux, CorrelationTrackingOfATrackWithoutDetection)
{
    SceneCore core(vez::test::kTargetW, vez::test::kTargetH);
    ASSERT_EQ(core.rc, 1u);
    // Keeps the request with the correlation tracker; otherwise it would go to the point tracker,
    // as in the test above.
    core.f().thr.pointForCorrelation = 0;
    std::vector<uint8_t> c0, g0, c1, g1;
    vez::test::paint_target(100, 60, 80, 80, 1, 0, c0, g0);
    // The target moves from (100, 60) to (104, 57), which gives the expected displacement of 4 and
    // -3.
    vez::test::paint_target(104, 57, 80, 80, 1, 0, c1, g1);
    const CCSK_IMAGE frames[2] = {
        {1, c0.data(), g0.data(), uint32_t(vez::test::kTargetW), uint32_t(vez::test::kTargetH)},
        {1, c1.data(), g1.data(), uint32_t(vez::test::kTargetW), uint32_t(vez::test::kTargetH)}};
    // An empty pyramid shows that this path draws on the colour and grey images alone.
    const LK_PYRAMID unused{};
    const std::vector<int32_t> order = identity(8);
    FD_MOT_TRACKLET& t = core.t0();
    t.corrMode = FD_MOT_TRACK_REQUESTED;
    t.corrSource = {100, 60, 80, 80};
    ASSERT_EQ(MOT_vot_tracking(&unused, frames, core.h, order.data(), core.f().tracklet), 1u);
    ASSERT_EQ(t.corrMode, FD_MOT_TRACK_DONE);
    EXPECT_NEAR(t.corrDx, 4.0f, 1.0);
    EXPECT_NEAR(t.corrDy, -3.0f, 1.0);
    EXPECT_GT(t.corrScore, 0.5f);
    EXPECT_EQ(t.corrScale, 1.0f);
    EXPECT_NEAR(t.corrResult.x, 104, 1);
    // A finished point-tracking result is taken over when byte 119 is set.
    core.f().thr.pointTracker = 1;
    t.corrMode = FD_MOT_TRACK_REQUESTED;
    t.ptMode = FD_MOT_TRACK_DONE;
    // Values that tracking these frames could not produce, as the target really moves by +4.
    // Finding them in the correlation fields proves that the result was copied.
    t.ptScore = 0.77f;
    t.ptResult = {1, 2, 3, 4};
    t.ptDx = -9.0f;
    ASSERT_EQ(MOT_vot_tracking(&unused, frames, core.h, order.data(), core.f().tracklet), 1u);
    EXPECT_EQ(t.corrMode, FD_MOT_TRACK_DONE);
    EXPECT_EQ(t.corrScore, 0.77f);
    EXPECT_EQ(t.corrResult.w, 3);
    EXPECT_EQ(t.corrDx, -9.0f);
}

TEST(FaceTrackAux, VotCheckTurnsTrackedSlotsLive)
{
    SceneCore core(160, 120);
    ASSERT_EQ(core.rc, 1u);
    // The first two cases sit on either side of this divisor: 0.16 turns the track live, while
    // 0.15 itself is not enough.
    ASSERT_FLOAT_EQ(core.f().thr.lostConfDivisor, 0.15f);
    struct Case {
        float word360;
        int32_t word372, det;
        float occlusion;
        uint8_t byte122;
        int32_t state, mode;
    } cases[] = {
        {0.16f, 0, -1, 0.0f, 0, FD_MOT_LIVE, FD_MOT_TRACK_DONE},
        {0.15f, 0, -1, 0.0f, 0, FD_MOT_LOST, FD_MOT_TRACK_DONE},
        {0.0f, 1, -1, 0.0f, 0, FD_MOT_LIVE, FD_MOT_TRACK_DONE},
        {0.5f, 0, 3, 0.0f, 0, FD_MOT_LOST, FD_MOT_TRACK_DONE},   // has a detection
        {0.5f, 0, -1, 0.8f, 0, FD_MOT_LIVE, FD_MOT_TRACK_DONE},  // byte 122 off
        {0.5f, 0, -1, 0.8f, 1, FD_MOT_LOST, FD_MOT_TRACK_TRIED}, // hidden: dropped
        {0.5f, 0, -1, 0.7f, 1, FD_MOT_LIVE, FD_MOT_TRACK_DONE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.word360 << " " << c.word372 << " det " << c.det << " occ " << c.occlusion);
        FD_MOT_TRACKLET& t = core.t0();
        // The call changes both state and mode, and all cases share one slot, so every input is
        // set again for each case.
        t.state = FD_MOT_LOST;
        t.corrMode = FD_MOT_TRACK_DONE;
        t.word360 = c.word360;
        t.word372 = c.word372;
        t.assignedDet = c.det;
        t.occlusionSum = c.occlusion;
        core.f().thr.byte122 = c.byte122;
        // The two pointers in the middle may be null for this check.
        ASSERT_EQ(MOT_vot_check(core.h, nullptr, nullptr, core.f().tracklet), 1u);
        EXPECT_EQ(t.state, c.state);
        EXPECT_EQ(t.corrMode, c.mode);
    }
}

TEST(FaceTrackAux, AppearanceSimilarityMatchesNumpy)
{
    std::ifstream in(std::string(VEZ_SOURCE_DIR) + "/face/track/testdata/appe_simi.txt");
    const int32_t sizes[4] = {40, 40, 40, 40};
    int cases = 0;
    // Each record holds kind, count and length, then count stored features, the detection's
    // feature and the expected similarity.
    for (int32_t kind, count, length; in >> kind >> count >> length;) {
        // Stored features lie FD_MOT_FEATURE_STRIDE floats apart whatever their length, while the
        // file lists only the used values.
        std::vector<float> stored(static_cast<size_t>(count) * FD_MOT_FEATURE_STRIDE), det(static_cast<size_t>(length));
        for (int32_t v = 0; v < count; ++v)
            for (int32_t i = 0; i < length; ++i)
                in >> stored[size_t(v) * FD_MOT_FEATURE_STRIDE + size_t(i)];
        for (float& x : det)
            in >> x;
        float want = 0.0f;
        in >> want;
        SCOPED_TRACE(testing::Message() << "kind " << kind << " count " << count << " length " << length);
        const FD_MOT_APPEARANCE a{stored.data(), det.data(), length, kind};
        EXPECT_NEAR(MOT_appe_simi(&a, count, length, sizes, 0.85f), want, 2e-5);
        ++cases;
    }
    // As with the pyramid table, the count fails the test if the file cannot be read.
    EXPECT_EQ(cases, 6);
    // The default when the lengths differ, a side is 15 or less, or the length passes the
    // 512-float stride (64 weights for the learned kind).
    std::vector<float> v(1024, 1.0f);
    struct Bad {
        // Each row breaks one rule: unequal lengths, a side of 15, 513 values, 65 values for the
        // learned kind, and an empty feature.
        int32_t kind, length, detLength, side;
    } bad[] = {{1, 16, 17, 40}, {1, 16, 16, 15}, {1, 513, 513, 40}, {2, 65, 65, 40}, {1, 0, 0, 40}};
    for (const Bad& b : bad) {
        const FD_MOT_APPEARANCE a{v.data(), v.data(), b.detLength, b.kind};
        const int32_t s[4] = {40, b.side, 40, 40};
        // Exact equality is meant here, because the default has to come back unchanged and not as
        // a computed value.
        EXPECT_EQ(MOT_appe_simi(&a, 1, b.length, s, 0.85f), 0.85f) << b.kind << " " << b.length;
    }
}

TEST(FaceTrackAux, SetObjIptSwapsIntoPlace)
{
    Core core(160, 120, 9, 8);
    ASSERT_EQ(core.rc, 1u);
    core.f().trackNum = 6;
    for (int32_t i = 0; i < 6; ++i) {
        core.f().tracklet[i].state = FD_MOT_LIVE;
        core.f().tracklet[i].id = 100 + i;
    }
    const int32_t ids[] = {104, 101, 999}, positions[] = {1, 3, 2};
    const FD_MOT_RANKING ranking{ids, positions, 3};
    // Filled with -1, so an entry that the call failed to write would show up in the comparison.
    std::vector<int32_t> order(6, -1);
    ASSERT_EQ(MOT_set_obj_ipt(&ranking, core.h, core.f().tracklet, order.data()), 1u);
    // id 104 (slot 4) to place 0: order[0] = 4, order[4] = 0; id 101 (slot 1) to place 2:
    // order[2] = 1, order[1] = 2; id 999 is not held.
    EXPECT_EQ(order, (std::vector<int32_t>{4, 2, 1, 3, 0, 5}));
}

TEST(FaceTrackAux, FaceSetStepsChangeNoTrack)
{
    Core core(320, 240);
    ASSERT_EQ(core.rc, 1u);
    // Two objects move steadily for six frames, so that the slots hold real tracks before the
    // steps are tried on them.
    for (int frame = 0; frame < 6; ++frame)
        ASSERT_EQ(core.frame({{40 + 3 * frame, 50, 40, 40}, {200, 100 - 2 * frame, 50, 50}}), 1u);
    ASSERT_GE(core.out.size(), 2u);
    core.f().sceneRefRow = 120; // the scene step would run but for byte 119
    const int32_t n = core.f().trackNum;
    // A copy of the raw bytes of all used slots, so a change to any field is noticed without
    // naming the fields.
    const std::vector<uint8_t> before(reinterpret_cast<const uint8_t*>(core.f().tracklet),
                                      reinterpret_cast<const uint8_t*>(core.f().tracklet + n));
    std::vector<uint8_t> grey(320 * 240, 90);
    const vez::test::Pyramid pyr = vez::test::build_pyramid(grey, 320, 240);
    const LK_PYRAMID p = lk_pyramid(pyr, pyr);
    const CCSK_IMAGE frames[2] = {};
    const std::vector<int32_t> order = identity(n);
    // With the face set's switches each step must return 1 and do nothing, even when it is given
    // valid input.
    EXPECT_EQ(MOT_scene_parse(&p, core.h, core.f().tracklet), 1u);
    EXPECT_EQ(MOT_optical_flow(&p, core.h, order.data(), core.f().tracklet), 1u);
    EXPECT_EQ(MOT_lk_tracking(&p, core.h, order.data(), core.f().tracklet), 1u);
    EXPECT_EQ(MOT_vot_tracking(&p, frames, core.h, order.data(), core.f().tracklet), 1u);
    EXPECT_EQ(MOT_vot_check(core.h, nullptr, nullptr, core.f().tracklet), 1u);
    const std::vector<uint8_t> after(reinterpret_cast<const uint8_t*>(core.f().tracklet),
                                     reinterpret_cast<const uint8_t*>(core.f().tracklet + n));
    EXPECT_EQ(before, after);
    // The budget and the scene flag live outside the slots, so the byte comparison does not cover
    // them.
    EXPECT_EQ(core.f().trackerBudgetUsed, 0);
    EXPECT_EQ(core.f().sceneShiftValid, 0);
}

} // namespace
