// Tracklet creation: history lists, links between frames, births with their trajectories.
#include <gtest/gtest.h>

#include <vector>

#include "mot_test_support.h"

using namespace mot_test;

namespace {

// Drives tracklet creation without the association steps, so existing tracklets are not matched to
// new detections between frames.
class MotBirth : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A failed tracker setup stops the test here, before h is dereferenced.
        ASSERT_EQ(t.rc, 1);
        h = t.h;
        h->thr.useDescriptor = 0;
    }
    // One frame of unmatched detections through the steps that feed tracklet creation.
    int32_t frame(std::vector<VCA_MOT_DET> dets, uint8_t copy = 0)
    {
        // frameNo lives in the fixture and keeps rising, while frameCounter is the tracker's own
        // and may be set back by a test. Time therefore moves on by 40 ms a frame (1040, 1080,
        // ...) even across a reset.
        ++frameNo;
        h->time.frameCounter += 1;
        h->time.frameCount = frameNo;
        h->time.timeMs = 1000 + 40 * frameNo;
        h->time.intervalMs = 40;
        h->time.frameCopy = copy;
        // Equal counts and an origin of -1 mark every detection as real; none is a copy made from
        // another.
        h->dets.count = h->dets.realCount = static_cast<int32_t>(dets.size());
        for (size_t j = 0; j < dets.size(); ++j) {
            h->dets.det[j] = dets[j];
            h->dets.origin[j] = -1;
        }
        // The first two steps are checked here and must run before creation. The caller gets the
        // code of the creation step alone.
        EXPECT_EQ(MOT_initialize(h, &h->dets, h->tracklets), 1);
        EXPECT_EQ(MOT_location_pred(h, h->history, h->tracklets), 1);
        return MOT_tracklet_new(h->solver, h, &h->dets, h->history, h->tracklets);
    }
    int alive() const
    {
        int n = 0;
        // Any nonzero state counts, so the slots that ShieldsAndFullTables sets to 2 are included.
        for (int32_t i = 0; i < h->maxTargets; ++i)
            n += h->tracklets[i].state != 0 ? 1 : 0;
        return n;
    }

    Tracker t{make_param(8, 4, 640, 480)};
    VCA_MOT_HANDLE* h = nullptr;
    uint32_t frameNo = 0;
};

} // namespace

TEST_F(MotBirth, ThreeFramesMakeATracklet)
{
    ASSERT_EQ(frame({make_det(100, 100, 20, 40, 64, 1)}), 1);
    ASSERT_EQ(frame({make_det(104, 100, 20, 40, 64, 2)}), 1);
    EXPECT_EQ(alive(), 0);
    // history[2] holds the newest frame, and link is the index of the matching entry in the frame
    // before it. Two linked frames are still one short of a birth.
    EXPECT_EQ(h->history[2].entry[0].link, 0);
    ASSERT_EQ(frame({make_det(108, 100, 20, 40, 64, 3)}), 1);
    ASSERT_EQ(alive(), 1);
    const MOT_TRACKLET& tr = h->tracklets[0];
    EXPECT_EQ(tr.state, 1);
    EXPECT_EQ(tr.trackId, 1u);
    EXPECT_EQ(tr.detSourceRef, 3);
    EXPECT_EQ(tr.matchedDet, 0);
    EXPECT_FLOAT_EQ(tr.matchScore, 1.0f);
    // This is a set value, not a measured one: the boxes at 104 and 108 overlap by 640 / 960,
    // about 0.67.
    EXPECT_FLOAT_EQ(tr.matchOverlap, 0.7f);
    EXPECT_EQ(tr.trajCount, 2);
    EXPECT_EQ(tr.traj[8].x, 100);           // frame 1 at historyUsed - 2
    EXPECT_EQ(tr.traj[9].x, 104);           // frame 2 at historyUsed - 1
    EXPECT_FLOAT_EQ(tr.traj[9].vx, 100.0f); // 4 px in 40 ms
    EXPECT_FLOAT_EQ(tr.traj[8].vx, 100.0f); // the oldest takes the next step's velocity
    EXPECT_EQ(tr.birthBox.x, 100);
    EXPECT_EQ(tr.x, 104); // the previous frame's box; the update step takes this frame's
    // Here velocity is in pixels per frame, whereas the trajectory's vx is in pixels per second: 4
    // x 1000 / 40 = 100.
    EXPECT_FLOAT_EQ(tr.velocityX, 4.0f);
    EXPECT_EQ(h->history[2].entry[0].detIndex, -1); // the starting entry is cleared
    // The next new target gets the next id.
    ASSERT_EQ(frame({make_det(400, 100, 20, 40, 64, 4)}), 1);
    // The first tracklet gets no match in these frames but keeps slot 0, so the second target
    // lands in slot 1.
    ASSERT_EQ(frame({make_det(400, 100, 20, 40, 64, 5)}), 1);
    ASSERT_EQ(frame({make_det(400, 100, 20, 40, 64, 6)}), 1);
    EXPECT_EQ(h->tracklets[1].trackId, 2u);
}

TEST_F(MotBirth, OneLevelBirthsAtOnce)
{
    int32_t one = 1;
    ASSERT_EQ(VCA_MOT_SetConfig(h, 1, &one, 4), 1);
    // Set again after the configuration call, so the births below do not depend on whether that
    // call changed it.
    h->thr.useDescriptor = 0;
    std::vector<VCA_MOT_DET> dets{make_det(10, 10, 20, 40, 64, 1), make_det(100, 10, 20, 40, 64, 2, 0.0f),
                                  make_det(200, 10, 20, 40, 64, 3, -0.5f), make_det(300, 10, 20, 40, 64, 4)};
    ASSERT_EQ(frame(dets), 1);
    EXPECT_EQ(alive(), 2); // confidence 0 and below never enter
    // With a single level there are no earlier frames to copy into the trajectory.
    EXPECT_EQ(h->tracklets[0].trajCount, 0);
    // Refused detections leave no gap in the table: the fourth detection takes slot 1.
    EXPECT_EQ(h->tracklets[1].detSourceRef, 4);
}

TEST_F(MotBirth, ShieldsAndFullTables)
{
    VCA_SHIELD_LIST_8 shields{};
    shields.count = 1;
    shields.region[0].enable = 1;
    shields.region[0].vertexCount = 2;
    shields.region[0].vertex[0] = {0.0f, 0.0f};
    shields.region[0].vertex[1] = {0.25f, 0.5f}; // 160 x 240 pixels
    ASSERT_EQ(VCA_MOT_SetConfig(h, 7, &shields, sizeof shields), 1);
    // The box spans x 50 to 70 and y 50 to 90, well inside the shield. Four frames are one more
    // than a birth needs, so the shield is what prevents it.
    for (int f = 0; f < 4; ++f)
        ASSERT_EQ(frame({make_det(50, 50, 20, 40, 64, f)}), 1);
    EXPECT_EQ(alive(), 0);
    // All four slots busy: a full chain waits and is born once a slot is free.
    for (int i = 0; i < 4; ++i)
        h->tracklets[i].state = 2;
    for (int f = 0; f < 3; ++f)
        ASSERT_EQ(frame({make_det(400, 300, 20, 40, 64, 10 + f)}), 1);
    EXPECT_EQ(alive(), 4);
    h->tracklets[2].state = 0;
    // One further frame is enough because the chain went on growing while the table was full. Had
    // it been dropped, three new frames would be needed.
    ASSERT_EQ(frame({make_det(400, 300, 20, 40, 64, 20)}), 1);
    EXPECT_EQ(h->tracklets[2].state, 1);
    EXPECT_EQ(h->tracklets[2].detSourceRef, 20);
}

TEST_F(MotBirth, FirstFrameAfterResetLinksNothing)
{
    ASSERT_EQ(frame({make_det(100, 100, 20, 40, 64, 1)}), 1);
    ASSERT_EQ(frame({make_det(100, 100, 20, 40, 64, 2)}), 1);
    ASSERT_EQ(VCA_MOT_SubFunction(h, 2, nullptr, 0, nullptr, 0), 1);
    // frame() raises this to 1, so the next call runs as the first frame after the reset.
    h->time.frameCounter = 0;
    ASSERT_EQ(frame({make_det(100, 100, 20, 40, 64, 3)}), 1);
    // A detection at the very same place would have linked to the previous frame, so -1 shows that
    // the old history is ignored. The chain then needs detections 3, 4 and 5.
    EXPECT_EQ(h->history[2].entry[0].link, -1);
    ASSERT_EQ(frame({make_det(100, 100, 20, 40, 64, 4)}), 1);
    EXPECT_EQ(alive(), 0);
    ASSERT_EQ(frame({make_det(100, 100, 20, 40, 64, 5)}), 1);
    ASSERT_EQ(alive(), 1);
    EXPECT_EQ(h->tracklets[0].trackId, 1u);
}

TEST_F(MotBirth, CompetingEntriesAndClassTwo)
{
    ASSERT_EQ(frame({make_det(100, 100, 20, 40, 64, 1)}), 1);
    ASSERT_EQ(frame({make_det(102, 100, 20, 40, 64, 2), make_det(110, 100, 20, 40, 64, 3)}), 1);
    // A reference to the newest frame's slot, which the next frame() call refills, so these checks
    // must come before it.
    const MOT_DET_HISTORY& cur = h->history[2];
    ASSERT_EQ(cur.count, 2);
    EXPECT_EQ(cur.entry[0].link, 0); // the nearer one takes the earlier entry
    EXPECT_EQ(cur.entry[1].link, -1);
    EXPECT_EQ(cur.entry[1].chainStart, 1);
    // Class 2 links with an entry of another class of its group.
    VCA_MOT_LABEL_CFG cfg{};
    cfg.classCode[0] = 64, cfg.classCode[1] = 2;
    cfg.classCount = 2;
    cfg.group[0] = 0, cfg.group[1] = 0;
    cfg.groupCount = 1;
    cfg.groupsGiven = 1;
    ASSERT_EQ(VCA_MOT_SetConfig(h, 2, &cfg, 256), 1);
    // Detection 4 is 2 px from the entry at 102 and 6 px from the one at 110. It takes the nearer,
    // completing the chain 100, 102, 104, while the entry at 110 has no earlier link to build on.
    ASSERT_EQ(frame({make_det(104, 100, 20, 40, 2, 4)}), 1);
    ASSERT_EQ(alive(), 1); // linked through the class-64 chain and born
    EXPECT_EQ(h->tracklets[0].classCode, 2);
    EXPECT_EQ(h->tracklets[0].birthBox.x, 100);
}

TEST_F(MotBirth, RepeatedFramesInTheChain)
{
    ASSERT_EQ(frame({make_det(100, 100, 20, 40, 64, 1)}), 1);
    ASSERT_EQ(frame({make_det(100, 100, 20, 40, 64, 1)}, 1), 1); // repeats the detections
    ASSERT_EQ(frame({make_det(108, 100, 20, 40, 64, 2)}), 1);
    ASSERT_EQ(alive(), 1);
    const MOT_TRACKLET& tr = h->tracklets[0];
    // The repeated frame counts towards the three frames of the chain but adds no trajectory
    // point, so just the first box is stored.
    EXPECT_EQ(tr.trajCount, 1);
    EXPECT_EQ(tr.traj[9].x, 100);
    EXPECT_FLOAT_EQ(tr.traj[9].vx, 8.0f * 1000.0f / 80.0f); // over the two kept frames' times
    EXPECT_EQ(tr.birthBox.x, 100);
}

TEST_F(MotBirth, DuplicatesAreUnlinked)
{
    MOT_TRACKLET& car = h->tracklets[0];
    MOT_TRACKLET& van = h->tracklets[1];
    car.state = 1, van.state = 1;
    car.matchedDet = 0, van.matchedDet = 1;
    h->time.frameCounter = 1;
    // The tables are filled by hand because frame() would treat both detections as real. Here
    // detection 1 is a copy of detection 0 under another class, and each is held by its own
    // tracklet.
    h->dets.count = 2, h->dets.realCount = 1;
    h->dets.det[0] = make_det(10, 10, 40, 20, 112, 1);
    h->dets.det[1] = make_det(10, 10, 40, 20, 272, 1);
    h->dets.origin[0] = -1, h->dets.origin[1] = 0;
    h->dets.detToTracklet[0] = 0, h->dets.detToTracklet[1] = 1;
    ASSERT_EQ(MOT_tracklet_new(h->solver, h, &h->dets, h->history, h->tracklets), 1);
    EXPECT_EQ(h->dets.detToTracklet[1], -1);
    EXPECT_EQ(van.matchedDet, -1);
    // The tracklet on the copy loses its match and drops to state 2, while the one on the real
    // detection keeps state 1. One object thus does not feed two targets.
    EXPECT_EQ(van.state, 2);
    EXPECT_EQ(car.state, 1);
    EXPECT_EQ(h->history[2].count, 0); // neither is an entry
}
