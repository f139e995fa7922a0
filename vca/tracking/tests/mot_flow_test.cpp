// Motion before association: point-flow steps (through a scripted point tracker), the camera
// shift, the move-distance sub-function and the predicted boxes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "mot_test_support.h"

using namespace mot_test;

namespace {

// A point tracker that records what it is asked and answers as scripted.
struct FakePointTracker {
    int models = 0, tracks = 0;
    int32_t modelOk = 1, trackOk = 1, failCode = 1;
    float score = 0.9f, scale = 1.0f, dx = 0.0f, dy = 0.0f;
    LK_OBJ_INF lastObj{};
    LK_RECT_F lastExclude[10]{};
    LK_PYR_IMAGE lastImage{};
};

int32_t fake_model(const LK_PYR_IMAGE* image, LK_OBJ_INF* obj, void* tracker)
{
    auto* f = static_cast<FakePointTracker*>(tracker);
    ++f->models;
    f->lastImage = *image;
    for (int32_t k = 0; k < std::min(obj->excludeCount, 10); ++k)
        f->lastExclude[k] = obj->exclude[k];
    obj->modelOk = f->modelOk;
    f->lastObj = *obj;
    return 1;
}

int32_t fake_track(const LK_PYR_IMAGE*, LK_OBJ_INF* obj, void* tracker)
{
    auto* f = static_cast<FakePointTracker*>(tracker);
    ++f->tracks;
    f->lastObj = *obj;
    if (f->failCode != 1)
        return f->failCode;
    obj->trackOk = f->trackOk;
    obj->score = f->score;
    obj->scale = f->scale;
    obj->dx = f->dx;
    obj->dy = f->dy;
    return 1;
}

constexpr MOT_POINT_TRACKER_OPS kFakeOps{fake_model, fake_track};

class MotFlow : public ::testing::Test {
protected:
    Tracker t{make_param(11, 4, 200, 100)};
    FakePointTracker fake;
    void SetUp() override
    {
        ASSERT_EQ(t.rc, 1);
        t.h->pointTracker = &fake;
        t.h->pointOps = &kFakeOps;
    }
    MOT_TRACKLET& wanting(int slot, MOT_BOX b, int32_t classCode = 32)
    {
        MOT_TRACKLET& tr = t.h->tracklets[slot];
        tr.state = 1;
        tr.x = b.x, tr.y = b.y, tr.width = b.width, tr.height = b.height;
        tr.classCode = classCode;
        tr.flowState = 1;
        tr.flowModelBox = b;
        return tr;
    }
};

} // namespace

TEST_F(MotFlow, TrackletFlow)
{
    VCA_MOT_HANDLE* h = t.h;
    // Switched off: nothing happens.
    MOT_TRACKLET& a = wanting(0, {20, 20, 40, 40});
    ASSERT_EQ(MOT_optical_flow(h->pointTracker, h, h->order, h->tracklets), 1);
    EXPECT_EQ(a.flowState, 1);
    h->thr.sceneShift = 1;
    // No run left: every wanted tracklet is marked tried.
    h->thr.flowRunsMax = 0;
    MOT_TRACKLET& b = wanting(1, {100, 20, 40, 40});
    ASSERT_EQ(MOT_optical_flow(h->pointTracker, h, h->order, h->tracklets), 1);
    EXPECT_EQ(a.flowState, 3);
    EXPECT_EQ(b.flowState, 3);
    EXPECT_EQ(fake.models, 0);
    // With runs: a measured motion moves the model box.
    h->thr.flowRunsMax = 30;
    wanting(0, {20, 20, 40, 40});
    a.velocityX = 4.0f;
    a.occluderCount = 1;
    a.occluders[0] = {30, 30, 10, 10};
    fake.dx = 0.05f; // 10 px
    fake.dy = -0.1f; // -10 px
    fake.score = 0.6f;
    ASSERT_EQ(MOT_optical_flow(h->pointTracker, h, h->order, h->tracklets), 1);
    EXPECT_EQ(a.flowState, 2);
    EXPECT_FLOAT_EQ(a.flowDx, 10.0f);
    EXPECT_FLOAT_EQ(a.flowDy, -10.0f);
    EXPECT_EQ(a.flowResultBox.x, 30);
    EXPECT_EQ(a.flowResultBox.y, 10);
    EXPECT_EQ(h->flowRuns, 1);
    EXPECT_FLOAT_EQ(fake.lastObj.predDx, 4.0f / 200.0f);
    EXPECT_FLOAT_EQ(fake.lastObj.x, 0.1f);
    EXPECT_EQ(fake.lastObj.excludeCount, 1);
    EXPECT_FLOAT_EQ(fake.lastExclude[0].w, 0.05f);
    EXPECT_EQ(fake.lastObj.preset, 5);
    EXPECT_EQ(fake.lastObj.regionMode, 1);
    EXPECT_FLOAT_EQ(fake.lastImage.levelScale[3], 0.125f);
    EXPECT_EQ(fake.lastImage.levelSize[1].width, 100);
    // The prediction uses the flow motion, not the velocity.
    ASSERT_EQ(MOT_location_pred(h, h->history, h->tracklets), 1);
    EXPECT_EQ(a.predBox.x, 30);
    EXPECT_EQ(a.predBox.y, 10);
    // A tall class-64 tracklet accepts 0.3; others need more than flowAccept (0.5).
    fake.score = 0.4f;
    MOT_TRACKLET& tall = wanting(2, {100, 10, 20, 30}, 64);
    MOT_TRACKLET& small = wanting(3, {150, 10, 20, 20}, 64);
    ASSERT_EQ(MOT_optical_flow(h->pointTracker, h, h->order, h->tracklets), 1);
    EXPECT_EQ(tall.flowState, 2);
    EXPECT_EQ(small.flowState, 3);
    EXPECT_EQ(fake.lastObj.regionMode, 2);
    // A shifted box that leaves the frame measures nothing.
    fake.score = 0.9f;
    fake.dx = 5.0f;
    wanting(0, {20, 20, 40, 40});
    ASSERT_EQ(MOT_optical_flow(h->pointTracker, h, h->order, h->tracklets), 1);
    EXPECT_EQ(a.flowState, 3);
    // A tracker error ends the step with its code.
    fake.failCode = 0x81021005;
    wanting(0, {20, 20, 40, 40});
    EXPECT_EQ(MOT_optical_flow(h->pointTracker, h, h->order, h->tracklets), 0x81021005);
    // Frames that repeat the last detections measure nothing.
    fake.failCode = 1;
    h->time.frameCopy = 1;
    wanting(0, {20, 20, 40, 40});
    ASSERT_EQ(MOT_optical_flow(h->pointTracker, h, h->order, h->tracklets), 1);
    EXPECT_EQ(a.flowState, 1);
}

TEST_F(MotFlow, DetectionFlow)
{
    VCA_MOT_HANDLE* h = t.h;
    MOT_INNER_DET_LIST& work = h->dets;
    work.count = 3;
    work.det[0] = make_det(10, 10, 20, 20, 32, 1); // class 32 is never tracked
    work.det[1] = make_det(50, 10, 20, 40, 128, 2);
    work.det[2] = make_det(100, 10, 20, 40, 64, 3);
    work.flow[0].valid = 1;
    ASSERT_EQ(MOT_det_optical_flow(h->pointTracker, h, &work), 1);
    EXPECT_EQ(fake.models, 0); // switched off
    EXPECT_EQ(work.flow[0].valid, 1);
    h->thr.detectionFlow = 1;
    h->thr.flowRunsMax = 1;
    fake.dx = 0.01f;
    ASSERT_EQ(MOT_det_optical_flow(h->pointTracker, h, &work), 1);
    EXPECT_EQ(work.flow[0].valid, 0);
    EXPECT_EQ(work.flow[1].valid, 1);
    EXPECT_FLOAT_EQ(work.flow[1].dx, 2.0f);
    EXPECT_EQ(work.flow[1].x, 52);
    EXPECT_EQ(work.flow[2].valid, 0); // the budget of one run is spent
    EXPECT_EQ(fake.lastObj.regionMode, 2);
    EXPECT_FLOAT_EQ(fake.lastObj.predDx, 0.0f);
    EXPECT_EQ(fake.lastObj.predValid, 1);
}

TEST_F(MotFlow, CameraShift)
{
    VCA_MOT_HANDLE* h = t.h;
    h->thr.sceneShift = 1;
    h->time.frameCounter = 2;
    ASSERT_EQ(MOT_scene_parse(h->pointTracker, h, h->tracklets), 1);
    EXPECT_EQ(fake.models, 0); // no reference row
    h->referenceRow = 50;
    MOT_TRACKLET& tr = wanting(0, {0, 0, 150, 20}); // overlaps the reference box (0, 0, 200, 100)
    fake.dy = 0.05f;
    ASSERT_EQ(MOT_scene_parse(h->pointTracker, h, h->tracklets), 1);
    EXPECT_EQ(h->shiftValid, 1);
    EXPECT_EQ(h->shiftY, 5);
    EXPECT_EQ(fake.lastObj.excludeCount, 1);
    EXPECT_FLOAT_EQ(fake.lastExclude[0].w, 0.75f);
    EXPECT_FLOAT_EQ(fake.lastObj.w, 1.0f);
    (void)tr;
    // A shift above 100 px switches the measurement off until a row is set again.
    fake.dy = 1.5f;
    ASSERT_EQ(MOT_scene_parse(h->pointTracker, h, h->tracklets), 1);
    EXPECT_EQ(h->shiftValid, 0);
    EXPECT_EQ(h->referenceRow, -1);
    // A weak score measures nothing.
    h->referenceRow = 50;
    fake.dy = 0.05f;
    fake.score = 0.5f;
    ASSERT_EQ(MOT_scene_parse(h->pointTracker, h, h->tracklets), 1);
    EXPECT_EQ(h->shiftValid, 0);
    EXPECT_EQ(h->shiftY, 0);
}

TEST_F(MotFlow, MoveDistance)
{
    Tracker big(make_param(11, 4, 320, 240));
    ASSERT_EQ(big.rc, 1);
    VCA_MOT_HANDLE* h = big.h;
    h->pointTracker = &fake;
    h->pointOps = &kFakeOps;
    VCA_MOT_MOVE_DIS md{};
    md.imageId = 77;
    md.x = 155, md.y = 115, md.width = 10, md.height = 10;
    // Nothing processed yet: refused.
    EXPECT_EQ(VCA_MOT_SubFunction(h, 6, &md, sizeof md, &md, sizeof md), 0x81020008);
    Frame f(320, 240, 90);
    f.image.timeMs = 77;
    std::vector<VCA_MOT_DET> none;
    VCA_MOT_DET_LIST list = make_list(none);
    VCA_MOT_TRACK tracks[4];
    VCA_MOT_OUTPUT out{tracks, 0, 0};
    ASSERT_EQ(VCA_MOT_Process(h, &f.image, &list, kListSize, &out, kOutSize), 1);
    std::vector<uint8_t> prev(320 * 240, 200);
    md.prevLuma = prev.data();
    md.predDx = 3.2f;
    fake.dx = 0.01f;
    fake.dy = -0.02f;
    fake.score = 0.2f;
    ASSERT_EQ(VCA_MOT_SubFunction(h, 6, &md, sizeof md, &md, sizeof md), 1);
    EXPECT_EQ(md.valid, 1);
    EXPECT_FLOAT_EQ(md.dx, 3.2f);
    EXPECT_FLOAT_EQ(md.dy, -4.8f);
    EXPECT_FLOAT_EQ(md.score, 0.2f);
    EXPECT_FLOAT_EQ(fake.lastObj.predDx, 0.01f);
    EXPECT_EQ(fake.lastImage.prevLevel[0], prev.data());
    // The search window (at least 64 x 64 around the centre) of the previous frame was reduced
    // into level 1: its pixels there are 200, elsewhere 0.
    const MOT_PYR_LEVEL& l1 = h->img.pyr[1];
    int32_t x0 = l1.width, x1 = -1, y0 = l1.height, y1 = -1;
    for (int32_t r = 0; r < l1.height; ++r)
        for (int32_t c = 0; c < l1.width; ++c)
            if (l1.prev[static_cast<size_t>(r) * l1.width + c] != 0)
                x0 = std::min(x0, c), x1 = std::max(x1, c), y0 = std::min(y0, r), y1 = std::max(y1, r);
    EXPECT_GE(x1 - x0 + 1, 32);
    EXPECT_GE(y1 - y0 + 1, 32);
    EXPECT_LE(x0, 80 - 16);
    EXPECT_GE(x1, 80 + 15);
    // Wrong frame, or a box reaching outside the frame: refused.
    md.imageId = 78;
    EXPECT_EQ(VCA_MOT_SubFunction(h, 6, &md, sizeof md, &md, sizeof md), 0x81020008);
    md.imageId = 77;
    md.x = 311;
    EXPECT_EQ(VCA_MOT_SubFunction(h, 6, &md, sizeof md, &md, sizeof md), 0x81020008);
    md.x = 310;
    EXPECT_EQ(VCA_MOT_SubFunction(h, 6, &md, sizeof md, &md, sizeof md), 1);
    EXPECT_EQ(VCA_MOT_SubFunction(h, 6, &md, sizeof md - 4, &md, sizeof md), 0x81020008);
}

TEST(MotPredict, BoxesAndHistory)
{
    Tracker t(make_param(8, 4, 200, 100));
    ASSERT_EQ(t.rc, 1);
    VCA_MOT_HANDLE* h = t.h;
    MOT_TRACKLET& tr = h->tracklets[1];
    tr.state = 2;
    tr.x = 10, tr.y = 20, tr.width = 30, tr.height = 40;
    tr.velocityX = 2.5f, tr.velocityY = -2.5f;
    h->tracklets[2].velocityX = 9.0f; // free slot: untouched
    // History list number historyLevel (3) is moved by the camera terms.
    MOT_DET_HISTORY& list = h->history[2];
    list.count = 1;
    list.entry[0].det = make_det(50, 50, 10, 10, 64, 1);
    h->history[1].count = 1;
    h->history[1].entry[0].det = make_det(50, 50, 10, 10, 64, 1);
    h->shiftValid = 1;
    h->shiftY = -3;
    h->camera = VCA_MOT_CAMERA_MOTION{10.0f, 900.0f, 0x101, 0};
    h->thr.cameraFactor = 1.0f;
    ASSERT_EQ(MOT_location_pred(h, h->history, h->tracklets), 1);
    EXPECT_EQ(tr.predBox.x, 13);
    EXPECT_EQ(tr.predBox.y, 18); // 17.5 rounds up
    EXPECT_EQ(tr.predBox.width, 30);
    EXPECT_EQ(h->tracklets[2].predBox.x, 0);
    EXPECT_EQ(list.entry[0].predBox.x, 40); // sin(90 degrees) x 10 to the left
    EXPECT_EQ(list.entry[0].predBox.y, 47);
    EXPECT_EQ(h->history[1].entry[0].predBox.x, 0); // other lists stay
    h->camera.enable = 0x100;
    ASSERT_EQ(MOT_location_pred(h, h->history, h->tracklets), 1);
    EXPECT_EQ(list.entry[0].predBox.x, 50);
}
