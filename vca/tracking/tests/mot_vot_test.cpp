// Visual tracking step of a scene-type-11 tracker: its two trackers, the point-tracker branch
// (run budget, skips, thresholds), the correlation-filter branch on a handle whose preset block
// the test sets, the check step, and SubFunction 6's move distance.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "mot_test_support.h"
#include "mot_vot.h"
#include "tracking_lk_image.h"

namespace {

using mot_test::Frame;
using mot_test::make_param;
using mot_test::Tracker;

std::string fixture(const std::string& name)
{
    return std::string(VEZ_SOURCE_DIR) + "/vca/tracking/testdata/" + name;
}

// A scene-11 tracker of 160 x 120 that has processed two frames: the texture, then the texture
// moved by (-4, +3).
class MotVot : public ::testing::Test {
protected:
    // Creation is asserted before anything else because every later line goes through the handle.
    // The two fixtures are then processed 40 ms apart, so the handle holds a current and a
    // previous frame before a test arms a tracklet.
    void SetUp() override
    {
        ASSERT_EQ(tracker.rc, 1);
        ASSERT_NE(h(), nullptr);
        run_frame("lk_prev.pgm", 40);
        run_frame("lk_d.pgm", 80);
        // Set only after both frames have been processed, so whatever those calls counted is gone
        // and a test can compare flowRuns with an exact number starting from zero.
        h()->thr.flowRunsMax = 100;
        h()->flowRuns = 0;
        // Identity order makes position i of the visiting list mean slot i. The budget test
        // depends on this when it expects the slots from 15 upwards to be the ones left out.
        for (int32_t i = 0; i < h()->maxTargets; ++i)
            h()->order[i] = i;
    }
    VCA_MOT_HANDLE* h() { return tracker.h; }

    void run_frame(const std::string& name, uint32_t timeMs)
    {
        const vez::test::Picture p = vez::test::read_pnm(fixture(name));
        ASSERT_EQ(p.width, 160);
        frames.emplace_back(160, 120);
        Frame& f = frames.back();
        f.y = p.pixels;
        // The plane pointer is taken after the pixels are assigned, because assigning to the
        // vector may replace its storage.
        f.image.plane[0] = f.y.data();
        f.image.timeMs = timeMs;
        f.image.frameNo = int32_t(timeMs / 40);
        // The detection list stays empty, so the frames bring no detections and the tests fill in
        // the tracklets they need by hand.
        VCA_MOT_DET_LIST list{};
        std::vector<VCA_MOT_TRACK> tracks(h()->maxTargets);
        VCA_MOT_OUTPUT out{tracks.data(), 0, 0};
        ASSERT_EQ(VCA_MOT_Process(h(), &f.image, &list, int32_t(sizeof list), &out, int32_t(sizeof out)), 1);
    }

    // Arms slot `slot` for visual tracking on `box` of the previous frame.
    MOT_TRACKLET& arm(int32_t slot, MOT_BOX box, int32_t classCode = 32)
    {
        // Writes the conditions under which visual tracking runs: votState 1 (armed), matchedDet
        // -1 (no detection this frame) and a model box equal to the tracklet's box. Velocity is
        // zeroed so that no predicted motion helps the tracker. Tests that want a skip change one
        // of these fields after the call.
        MOT_TRACKLET& t = h()->tracklets[slot];
        t.state = 1;
        t.classCode = classCode;
        t.x = box.x, t.y = box.y, t.width = box.width, t.height = box.height;
        t.votState = 1;
        t.votModelBox = box;
        t.matchedDet = -1;
        t.velocityX = t.velocityY = 0.0f;
        return t;
    }
    int32_t vot() { return MOT_vot_tracking(h()->corrTracker, h()->pointTracker, h(), h()->order, h()->tracklets); }

    // Tests index slots up to 19, so the tracker must be created with room for at least 20
    // targets.
    Tracker tracker{make_param(11, 32, 160, 120)};
    std::vector<Frame> frames;
};

TEST(MotVotCreate, SceneElevenBuildsBothTrackers)
{
    Tracker eleven(make_param(11, 16, 160, 120));
    ASSERT_EQ(eleven.rc, 1);
    EXPECT_NE(eleven.h->pointTracker, nullptr);
    EXPECT_NE(eleven.h->corrTracker, nullptr);
    ASSERT_NE(eleven.h->pointOps, nullptr);
    // The point tracker lives inside the handle's own pointTrackerMem, so its pointer must equal
    // that address and not a separate allocation.
    EXPECT_EQ(eleven.h->pointTracker, static_cast<void*>(eleven.h->pointTrackerMem));
    // Scene type 9 still creates successfully but has neither tracker, so a null tracker pointer
    // is a normal state of a handle.
    Tracker nine(make_param(9, 16, 160, 120));
    ASSERT_EQ(nine.rc, 1);
    EXPECT_EQ(nine.h->pointTracker, nullptr);
    EXPECT_EQ(nine.h->corrTracker, nullptr);
}

TEST(MotVotProcess, AnArmedTrackletIsFollowedInTheFrame)
{
    // Uses its own tracker instead of the fixture because the visual step must run here inside
    // VCA_MOT_Process. The tracklet therefore has to be armed between the two calls, when the
    // first picture is already the handle's latest frame.
    Tracker tracker(make_param(11, 8, 160, 120));
    ASSERT_EQ(tracker.rc, 1);
    VCA_MOT_HANDLE* h = tracker.h;
    std::vector<Frame> frames;
    std::vector<VCA_MOT_TRACK> tracks(8);
    VCA_MOT_OUTPUT out{tracks.data(), 0, 0};
    VCA_MOT_DET_LIST list{};
    uint32_t time = 0;
    for (const char* name : {"lk_prev.pgm", "lk_d.pgm"}) {
        const vez::test::Picture p = vez::test::read_pnm(fixture(name));
        frames.emplace_back(160, 120);
        frames.back().y = p.pixels;
        frames.back().image.plane[0] = frames.back().y.data();
        frames.back().image.timeMs = time += 40;
    }
    ASSERT_EQ(VCA_MOT_Process(h, &frames[0].image, &list, int32_t(sizeof list), &out, int32_t(sizeof out)), 1);
    // What the update step leaves for the next frame: a tracked tracklet armed on its box.
    MOT_TRACKLET& t = h->tracklets[0];
    t.state = 1;
    t.classCode = 32;
    t.x = 50, t.y = 30, t.width = 60, t.height = 60;
    t.votState = 1;
    t.votModelBox = {50, 30, 60, 60};
    t.matchedDet = -1;
    ASSERT_EQ(VCA_MOT_Process(h, &frames[1].image, &list, int32_t(sizeof list), &out, int32_t(sizeof out)), 1);
    // The update step takes the visual result as the box and its motion record.
    EXPECT_EQ(t.motionSource, 1);
    // The texture moves by (-4, +3), so the box corner goes from (50, 30) to (46, 33).
    EXPECT_NEAR(t.x, 46, 1);
    EXPECT_NEAR(t.y, 33, 1);
    EXPECT_NEAR(t.votDx, -4.0f, 0.1f);
    EXPECT_NEAR(t.votDy, 3.0f, 0.1f);
}

TEST_F(MotVot, PointTrackerFollowsAnUnmatchedTracklet)
{
    MOT_TRACKLET& t = arm(0, {50, 30, 60, 60});
    ASSERT_EQ(vot(), 1);
    EXPECT_EQ(t.votState, 2);
    EXPECT_NEAR(t.votDx, -4.0f, 0.1f);
    EXPECT_NEAR(t.votDy, 3.0f, 0.1f);
    EXPECT_NEAR(t.votScale, 1.0f, 0.01f);
    EXPECT_GT(t.votScore, 0.5f);
    EXPECT_EQ(t.votResultBox.x, 46);
    EXPECT_EQ(t.votResultBox.y, 33);
    EXPECT_EQ(h()->flowRuns, 2); // a point-tracked tracklet costs two runs
    // The check counts it as tracked when it still overlaps well.
    t.state = 2;
    t.meanOverlap = 0.5f;
    ASSERT_EQ(MOT_vot_check(h(), nullptr, h()->order, h()->tracklets), 1);
    EXPECT_EQ(t.state, 1);
}

// Each of the first four tracklets is armed and then differs in one respect: a matched detection,
// a 40 by 90 box, a coast count of 3, or an occlusion of 0.6. A skipped tracklet ends in votState
// 3 with score 0, while one that was never armed keeps 0. The zero run count shows that the skips
// cost no budget.
TEST_F(MotVot, SkipsWithoutATrackerCall)
{
    MOT_TRACKLET& matched = arm(0, {50, 30, 60, 60});
    matched.matchedDet = 0;
    MOT_TRACKLET& tall = arm(1, {60, 20, 40, 90});
    MOT_TRACKLET& coasted = arm(2, {50, 30, 60, 60});
    coasted.coastCount = 3;
    MOT_TRACKLET& hidden = arm(3, {50, 30, 60, 60});
    hidden.occlusion = 0.6f;
    MOT_TRACKLET& idle = h()->tracklets[4];
    idle.votState = 0;
    ASSERT_EQ(vot(), 1);
    for (const MOT_TRACKLET* t : {&matched, &tall, &coasted, &hidden}) {
        EXPECT_EQ(t->votState, 3);
        EXPECT_EQ(t->votScore, 0.0f);
    }
    EXPECT_EQ(idle.votState, 0);
    EXPECT_EQ(h()->flowRuns, 0);
}

// With the switch off the step still answers 1 but leaves the tracklet armed at votState 1. That
// differs from a skip, which would move it to 3.
TEST_F(MotVot, NothingWithoutTheCorrelationSwitch)
{
    MOT_TRACKLET& t = arm(0, {50, 30, 60, 60});
    h()->thr.useCorrelationTracker = 0;
    ASSERT_EQ(vot(), 1);
    EXPECT_EQ(t.votState, 1);
    EXPECT_EQ(h()->flowRuns, 0);
}

TEST_F(MotVot, RunBudgetIsSharedAndCountsTwoPerTracklet)
{
    // At two runs per tracklet, 30 runs serve 15 tracklets, here slots 0 to 14. The other five are
    // marked 3, as tried without a result, and do not stay armed.
    h()->thr.flowRunsMax = 30;
    for (int32_t i = 0; i < 20; ++i)
        arm(i, {50, 30, 60, 60});
    ASSERT_EQ(vot(), 1);
    int32_t tracked = 0;
    for (int32_t i = 0; i < 20; ++i)
        tracked += h()->tracklets[i].votState == 2;
    EXPECT_EQ(tracked, 15);
    EXPECT_EQ(h()->flowRuns, 30);
    for (int32_t i = 15; i < 20; ++i)
        EXPECT_EQ(h()->tracklets[i].votState, 3) << i;
    // Runs already used by the flow steps count against the same budget.
    h()->flowRuns = 26;
    for (int32_t i = 0; i < 20; ++i)
        arm(i, {50, 30, 60, 60});
    ASSERT_EQ(vot(), 1);
    tracked = 0;
    for (int32_t i = 0; i < 20; ++i)
        tracked += h()->tracklets[i].votState == 2;
    EXPECT_EQ(tracked, 2);
}

// Raising flowAccept to 1.0 makes the general threshold unreachable, so only a tracklet judged by
// the separate 0.3 limit can succeed. That needs class 64 and a height above a quarter of the
// frame: 60 is above 30 and passes, 28 is not and falls back to flowAccept like the car.
TEST_F(MotVot, TallPersonsUseThreshold03)
{
    h()->thr.flowAccept = 1.0f; // no score passes
    MOT_TRACKLET& car = arm(0, {50, 30, 60, 60}, 32);
    MOT_TRACKLET& person = arm(1, {60, 30, 40, 60}, 64); // taller than 120 / 4
    MOT_TRACKLET& child = arm(2, {60, 50, 20, 28}, 64);  // not taller than 30
    ASSERT_EQ(vot(), 1);
    EXPECT_EQ(car.votState, 3);
    EXPECT_EQ(person.votState, 2);
    EXPECT_NEAR(person.votDx, -4.0f, 0.2f);
    EXPECT_EQ(child.votState, 3);
}

// Three outcomes of one check call. The first tracklet has a good overlap of 0.9, but with
// votOverlapDrop set its occlusion of 0.75 turns the result into votState 3 and its state stays 2.
// The second stays at 2 because 0.1 is under the keep limit. The third has no overlap set and
// returns to state 1 through largeStatic.
TEST_F(MotVot, CheckDropsCoveredResultsOnRequest)
{
    MOT_TRACKLET& t = h()->tracklets[0];
    t.state = 2;
    t.votState = 2;
    t.matchedDet = -1;
    t.occlusion = 0.75f;
    t.meanOverlap = 0.9f;
    MOT_TRACKLET& weak = h()->tracklets[1];
    weak.state = 2;
    weak.votState = 2;
    weak.matchedDet = -1;
    weak.meanOverlap = 0.1f; // at or below votKeepScore 0.15
    MOT_TRACKLET& still = h()->tracklets[2];
    still.state = 2;
    still.votState = 2;
    still.matchedDet = -1;
    still.largeStatic = 1;
    h()->thr.votOverlapDrop = 1;
    ASSERT_EQ(MOT_vot_check(h(), nullptr, h()->order, h()->tracklets), 1);
    EXPECT_EQ(t.votState, 3);
    EXPECT_EQ(t.state, 2);
    EXPECT_EQ(weak.state, 2);
    EXPECT_EQ(still.state, 1);
}

TEST_F(MotVot, MoveDistanceMeasuresAKnownShift)
{
    VCA_MOT_MOVE_DIS md{};
    // The id must be the time stamp of the latest processed frame, 80 here. The previous luma is
    // supplied by the caller, from the first fixture frame.
    md.imageId = 80;
    md.prevLuma = frames[0].y.data();
    md.x = 75, md.y = 55, md.width = 10, md.height = 10;
    md.classCode = 32;
    md.predDx = -3.5f; // the caller's expectation; the tracker refines it
    md.predDy = 2.5f;
    VCA_MOT_MOVE_DIS out{};
    ASSERT_EQ(VCA_MOT_SubFunction(h(), 6, &md, sizeof md, &out, sizeof out), 1);
    EXPECT_EQ(out.valid, 1);
    EXPECT_NEAR(out.dx, -4.0f, 0.15f);
    EXPECT_NEAR(out.dy, 3.0f, 0.15f);
    EXPECT_FLOAT_EQ(out.score, 0.6f); // one point: the region is under 16 pixels
    // 40 is the previous frame's time stamp, so the request no longer matches the current image
    // and is refused.
    md.imageId = 40;
    EXPECT_EQ(VCA_MOT_SubFunction(h(), 6, &md, sizeof md, &out, sizeof out), 0x81020008);
    // The valid id is restored so that only the region can cause the second refusal: 155 + 10 =
    // 165 lies beyond the 160 pixel width.
    md.imageId = 80;
    md.x = 155;
    EXPECT_EQ(VCA_MOT_SubFunction(h(), 6, &md, sizeof md, &out, sizeof out), 0x81020008);
}

// The correlation-filter branch on a 320 x 240 scene-11 handle whose preset block switches the
// point tracker off and whose colour images the test supplies.
class MotVotCorrelation : public ::testing::Test {
protected:
    // No frame is processed here. The image pointers, size and interval ratio that the visual step
    // reads are written straight into the handle. The pictures and grey planes are fixture members
    // because the handle keeps only pointers to them, which must stay valid until the test ends.
    void SetUp() override
    {
        ASSERT_EQ(tracker.rc, 1);
        prev = vez::test::read_pnm(fixture("ccsk_prev.ppm"));
        cur = vez::test::read_pnm(fixture("ccsk_cur.ppm"));
        ASSERT_EQ(prev.width, 320);
        greyPrev = vez::test::grey_of(prev);
        greyCur = vez::test::grey_of(cur);
        VCA_MOT_HANDLE& hd = *tracker.h;
        // This selects the branch: with the point tracker off, armed tracklets go to the
        // correlation filter.
        hd.thr.usePointTracker = 0;
        hd.thr.flowRunsMax = 100;
        hd.flowRuns = 0;
        hd.img.colour = cur.pixels.data();
        hd.img.colourPrev = prev.pixels.data();
        hd.img.luma = greyCur.data();
        hd.img.lumaPrev = greyPrev.data();
        hd.img.width = 320;
        hd.img.height = 240;
        hd.time.intervalRatio = 1.0f;
        for (int32_t i = 0; i < hd.maxTargets; ++i)
            hd.order[i] = i;
    }
    MOT_TRACKLET& arm(int32_t slot, MOT_BOX box)
    {
        // Unlike the other fixture's helper, this one leaves the velocity untouched, so a test
        // that wants a prediction sets it after arming.
        MOT_TRACKLET& t = tracker.h->tracklets[slot];
        t.state = 1;
        t.classCode = 32;
        t.x = box.x, t.y = box.y, t.width = box.width, t.height = box.height;
        t.votState = 1;
        t.votModelBox = box;
        t.matchedDet = -1;
        return t;
    }
    int32_t vot()
    {
        VCA_MOT_HANDLE* hd = tracker.h;
        return MOT_vot_tracking(hd->corrTracker, hd->pointTracker, hd, hd->order, hd->tracklets);
    }

    Tracker tracker{make_param(11, 8, 320, 240)};
    vez::test::Picture prev, cur;
    std::vector<uint8_t> greyPrev, greyCur;
};

TEST_F(MotVotCorrelation, FollowsTheColouredTarget)
{
    MOT_TRACKLET& t = arm(0, {100, 60, 80, 80});
    t.velocityX = 3.6f; // predicted motion rounds to (4, -3)
    t.velocityY = -2.6f;
    ASSERT_EQ(vot(), 1);
    EXPECT_EQ(t.votState, 2);
    EXPECT_NEAR(t.votDx, 4.0f, 1.0f);
    EXPECT_NEAR(t.votDy, -3.0f, 1.0f);
    EXPECT_EQ(t.votScale, 1.0f);
    EXPECT_GT(t.votScore, 0.5f);
    // A correlation-filter run costs one unit of the budget, against two for a point-tracked
    // tracklet.
    EXPECT_EQ(tracker.h->flowRuns, 1);
    // Without prediction the filter finds the same motion.
    MOT_TRACKLET& still = arm(1, {100, 60, 80, 80});
    ASSERT_EQ(vot(), 1);
    EXPECT_EQ(still.votState, 2);
    EXPECT_NEAR(still.votDx, 4.0f, 1.0f);
}

// Three armed tracklets that must not start the filter. A width of 15 is refused although the
// height is ample, and the cut box is refused for being partly outside. The third already has a
// flow result (flowState 2) and, with sceneShift set, takes over that score and box unchanged,
// hence the exact comparisons and the run count of zero.
TEST_F(MotVotCorrelation, SkipsAndFlowShortcut)
{
    MOT_TRACKLET& small = arm(0, {100, 60, 15, 80});
    MOT_TRACKLET& cut = arm(1, {100, 60, 80, 80});
    cut.outOfView = 0.01f; // narrower than 128 and partly out of view
    MOT_TRACKLET& flowed = arm(2, {100, 60, 80, 80});
    flowed.flowState = 2;
    flowed.flowScore = 0.77f;
    flowed.flowResultBox = {103, 58, 80, 80};
    flowed.flowDx = 3.0f;
    flowed.flowDy = -2.0f;
    flowed.flowScale = 1.0f;
    tracker.h->thr.sceneShift = 1;
    ASSERT_EQ(vot(), 1);
    EXPECT_EQ(small.votState, 3);
    EXPECT_EQ(cut.votState, 3);
    EXPECT_EQ(flowed.votState, 2);
    EXPECT_EQ(flowed.votScore, 0.77f);
    EXPECT_EQ(flowed.votResultBox.x, 103);
    EXPECT_EQ(tracker.h->flowRuns, 0);
}

TEST_F(MotVotCorrelation, MissingColourImagesLeaveTrackletsTried)
{
    // Only the previous colour image is removed and the grey planes stay. The step still answers
    // 1, and the tracklet ends as tried instead of the call failing.
    tracker.h->img.colourPrev = nullptr;
    MOT_TRACKLET& t = arm(0, {100, 60, 80, 80});
    ASSERT_EQ(vot(), 1);
    EXPECT_EQ(t.votState, 3);
}

} // namespace
