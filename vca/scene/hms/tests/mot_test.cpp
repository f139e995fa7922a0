// Tracker wrapper through a scene-analysis instance: thresholds as a sign on the confidence,
// part-record checks, degenerate boxes, the mode-4 cap, part conversions, restart, shields, and
// the frame-size rules of the tracking modes.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "hms_combine.h"
#include "hms_mot.h"
#include "hms_test_support.h"
#include "hms_testing.h"
#include "mot_records.h"
#include "vezhms.h"

namespace {

using hmstest::create_param;
using hmstest::Frame;
using hmstest::Instance;

// Feeds hand-made target lists through VEZHMS_Process and checks both ends: the detections that
// reached the tracker, read back through the testing hooks, and the targets that come out.
// ClassList builds one input list with its part records, and Tracking owns one instance and one
// 960x544 frame. Each run of a Tracking advances the same frame's number and time stamp, so
// successive runs form one sequence and tracker state carries over between them. Thresholds set
// through SetConfig have to be in place before the run they should affect.
constexpr uint32_t kA = HMS_SCENE_14030000;

// Targets of one class list with their part records.
struct ClassList {
    // The list and the part pointers refer to the heap buffers of the two vectors, so neither
    // vector may be resized after construction. Moving a ClassList keeps those buffers; a copy
    // would still point into its source.
    explicit ClassList(size_t n) : targets(n), parts(n)
    {
        list.count = static_cast<uint32_t>(n);
        list.targets = targets.data();
        for (size_t i = 0; i < n; ++i) {
            targets[i].part = &parts[i];
            targets[i].reserved0[0] = 1;
        }
    }
    // Confidence is in thousandths (300 reaches the tracker as 0.3) and the box is given as
    // fractions of the frame, so x = 0.1 means pixel 96 of 960.
    void set(size_t i, uint32_t type, int32_t conf, float x, float y, float w, float h)
    {
        VCA_TARGET& t = targets[i];
        t.type = type;
        t.confidence = conf;
        t.x = x, t.y = y, t.w = w, t.h = h;
    }
    std::vector<VCA_TARGET> targets;
    std::vector<HMS_TARGET_PARTS> parts;
    VCA_TARGET_LIST list{};
};

struct Tracking {
    explicit Tracking(uint32_t mode = 4, uint16_t maxTargets = 24, uint32_t code = kA)
        : inst(create_param(mode, code, 960, 544, maxTargets)), frame(960, 544)
    {
    }
    // Passes the lists by address, so the call can change the caller's list; the shield test
    // relies on this when it reads the count back.
    int32_t run(std::vector<ClassList*> lists, uint32_t mode = 4)
    {
        HMS_PROC_PARAM param{};
        param.mode = mode;
        // List k goes into slot k without a bound check, so a test must not pass more lists than
        // the parameter block has slots.
        for (size_t k = 0; k < lists.size(); ++k) {
            param.lists[k] = &lists[k]->list;
        }
        frame.image.frameNum += 1;
        frame.image.timeStamp += 80;
        // Cleared each time so that targets of the previous frame can't satisfy a check on this
        // one.
        out = HMS_PROC_OUTPUT{};
        return VEZHMS_Process(inst.handle, &frame.image, &param, sizeof(param), &out, sizeof(out));
    }
    const VCA_MOT_DET* dets(int32_t* n) const
    {
        return hms_testing_mot_detections(hms_testing_tracker_wrapper(inst.handle), n);
    }
    // A failing ASSERT here only leaves this helper; the calling test carries on with the old
    // setting.
    void set(uint32_t key, int32_t value)
    {
        HMS_CFG_PARAM p{key, value};
        ASSERT_EQ(VEZHMS_SetConfig(inst.handle, HMS_CFG_TYPE_PARAM, &p, sizeof(p)), HMS_OK);
    }
    Instance inst;
    Frame frame;
    HMS_PROC_OUTPUT out{};
};

TEST(HmsMot, ThresholdsSignTheConfidence)
{
    Tracking t;
    ASSERT_EQ(t.inst.rc, HMS_OK);
    struct Case {
        uint32_t type;
        uint32_t key;
        int32_t threshold;
        float expected;
    };
    // The first two rows fix the boundary: 300 against 500 turns negative, 300 against 300 does
    // not, so only a value strictly below the threshold is signed. Rows with threshold 1000 that
    // stay positive show types the given key does not govern.
    const Case cases[] = {{2, 6, 500, -0.3f}, {2, 6, 300, 0.3f},  {1, 6, 1000, 0.3f}, {3, 6, 1000, 0.3f},
                          {5, 9, 1000, 0.3f}, {8, 6, 1000, 0.3f}, {9, 7, 301, -0.3f}};
    for (const Case& c : cases) {
        // Type and threshold share one number in the trace: type 2 at 500 shows as 2500.
        SCOPED_TRACE(c.type * 1000 + c.threshold);
        t.set(c.key, c.threshold);
        ClassList l(1);
        l.set(0, c.type, 300, 0.1f, 0.1f, 0.1f, 0.2f);
        ASSERT_EQ(t.run({&l}), HMS_OK);
        int32_t n = 0;
        const VCA_MOT_DET* d = t.dets(&n);
        ASSERT_EQ(n, 1);
        EXPECT_FLOAT_EQ(d[0].confidence, c.expected);
        EXPECT_EQ(d[0].x, 96);
        // Pixel sizes are truncated, not rounded: 544 * 0.2 = 108.8 becomes 108.
        EXPECT_EQ(d[0].height, static_cast<int32_t>(544 * 0.2f));
    }
}

// A track whose detection of the frame was below its new-target threshold is not reported,
// except under scene code 0x14030000; the input target's own confidence stays positive.
TEST(HmsMot, BelowThresholdDetectionsAreNotReported)
{
    for (const uint32_t code : {HMS_SCENE_11120000, kA}) {
        SCOPED_TRACE(testing::Message() << std::hex << code);
        Tracking t(4, 24, code);
        ASSERT_EQ(t.inst.rc, HMS_OK);
        t.set(6, 500);
        ClassList l(1);
        int flagged = 0, matched = 0;
        for (int f = 0; f < 60; ++f) {
            // A vehicle seen at 0.9 for 30 frames, then at 0.3: it reaches the tracker as -0.3.
            const bool below = f >= 30;
            // The box moves 0.002 of the width, about 1.9 pixels, per frame, so consecutive boxes
            // overlap almost fully and the weak detections can still join the track.
            l.set(0, HMS_TYPE_VEHICLE, below ? 300 : 900, 0.3f + 0.002f * static_cast<float>(f), 0.3f, 0.1f, 0.1f);
            ASSERT_EQ(t.run({&l}), HMS_OK);
            int32_t n = 0;
            const VCA_MOT_DET* d = t.dets(&n);
            ASSERT_EQ(n, 1);
            ASSERT_FLOAT_EQ(d[0].confidence, below ? -0.3f : 0.9f);
            // The loop body runs only for the weak frames 30 to 59; reports from the strong half
            // would hide what is being tested.
            for (uint32_t k = 0; below && k < t.out.targets.count; ++k) {
                const VCA_TARGET& o = t.out.targets.targets[k];
                matched += o.valid == 1 ? 1 : 0;
                flagged += o.valid == 1 && o.reserved0[0] == 1 ? 1 : 0;
            }
        }
        // Without this check a lost track would make the zero count below pass for the wrong
        // reason.
        EXPECT_GT(matched, 0) << "the track took the detections below the threshold";
        if (code == kA)
            EXPECT_GT(flagged, 0) << "the tracker's own flag stands";
        else
            EXPECT_EQ(flagged, 0);
    }
}

TEST(HmsMot, PartRecordsAndDegenerateBoxes)
{
    Tracking t;
    ASSERT_EQ(t.inst.rc, HMS_OK);
    ClassList bad(1);
    bad.set(0, 1, 800, 0.1f, 0.1f, 0.1f, 0.3f);
    HMS_TARGET_PARTS& p = bad.parts[0];
    // The counts add up to 9 here, and the frame is refused as a whole. Records with every count
    // at 0 or at 1 are accepted in the other tests.
    p.face.count = p.class5.count = p.headShoulder.count = p.body.count = 2;
    p.twoWheeler.count = 1;
    EXPECT_EQ(t.run({&bad}), HMS_ERR_VALUE);

    // A box past the right edge, one without a part record and one without width take no slot.
    ClassList odd(4);
    // x = 0.9999 lies inside the frame at pixel 959, so it is the zero width that disqualifies
    // this box.
    odd.set(0, 1, 800, 0.9999f, 0.5f, 0.0f, 0.2f);
    // The right edge falls at 0.9 + 0.2 = 1.1 of the frame width.
    odd.set(1, 1, 800, 0.9f, 0.5f, 0.2f, 0.2f);
    odd.set(2, 1, 800, 0.2f, 0.2f, 0.1f, 0.2f);
    odd.targets[2].part = nullptr;
    odd.set(3, 1, 800, 0.4f, 0.4f, 0.1f, 0.2f);
    EXPECT_EQ(t.run({&odd}), HMS_OK);
    int32_t n = 0;
    const VCA_MOT_DET* d = t.dets(&n);
    ASSERT_EQ(n, 1);
    // The reference is the index in the input list, counting the skipped entries, and not the slot
    // among the accepted detections, which is 0.
    EXPECT_EQ(d[0].sourceRef, 3);
}

TEST(HmsMot, FrameCopyFlag)
{
    ClassList l(2);
    l.set(0, 1, 800, 0.1f, 0.1f, 0.1f, 0.2f);
    l.set(1, 1, 800, 0.3f, 0.1f, 0.1f, 0.2f);
    VCA_MOT_IMAGE img{};
    EXPECT_EQ(HMS_check_frame_copy(&l.list, &img), 0);
    l.parts[1].face.count = l.parts[1].class5.count = l.parts[1].headShoulder.count = 1;
    l.parts[1].body.count = l.parts[1].twoWheeler.count = 1;
    // The negative box sits in the second target's record, so the check has to look beyond the
    // first target and into the parts. It must also be marked valid and lie within its count.
    l.parts[1].body.box[0].valid = 1;
    l.parts[1].body.box[0].confidence = -5;
    EXPECT_EQ(HMS_check_frame_copy(&l.list, &img), 1);
    EXPECT_EQ(img.frameCopy, 1);
    l.parts[1].body.box[0].confidence = 5;
    // With the part positive again, a negative confidence on the target itself has to raise the
    // result. Only the return value proves this, as the image flag is still set from the call
    // before.
    l.targets[0].confidence = -800;
    EXPECT_EQ(HMS_check_frame_copy(&l.list, &img), 1);
}

TEST(HmsMot, ModeFourCapsTheMergedLists)
{
    Tracking t;
    ASSERT_EQ(t.inst.rc, HMS_OK);
    std::vector<ClassList> lists;
    const int sizes[] = {8, 8, 7, 7};
    for (int k = 0; k < 4; ++k) {
        // Growing the outer vector moves the earlier lists, which keeps their target buffers in
        // place. Addresses of the lists themselves are taken only after the last one is added.
        lists.emplace_back(sizes[k]);
        for (int i = 0; i < sizes[k]; ++i) {
            // The grid keeps all 30 boxes apart and inside the frame (the last column ends at
            // 0.91, the last row at 0.86), so none is dropped for its shape and the cap alone
            // reduces the number.
            lists.back().set(i, 1, 500 + i, 0.02f + 0.12f * i, 0.05f + 0.22f * k, 0.05f, 0.15f);
        }
    }
    testing::internal::CaptureStdout();
    EXPECT_EQ(t.run({&lists[0], &lists[1], &lists[2], &lists[3]}), HMS_OK);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "The obj_num 30 is more than the maximum number 24\n");
    int32_t n = 0;
    t.dets(&n);
    // The numbers match each list's share of 24 rounded down: 24 * 8 / 30 = 6.4 gives 6 and 24 * 7
    // / 30 = 5.6 gives 5. The sum is 22, so two slots stay unused.
    EXPECT_EQ(n, 6 + 6 + 5 + 5);
}

TEST(HmsMot, FaceTrackStandsForAPerson)
{
    Tracking t;
    ASSERT_EQ(t.inst.rc, HMS_OK);
    ClassList l(1);
    const float fy = 0.2f, fw = 0.04f, fh = 0.06f;
    HMS_TARGET_PARTS& p = l.parts[0];
    p.face.count = p.class5.count = p.headShoulder.count = p.body.count = p.twoWheeler.count = 1;
    bool seen = false;
    for (int f = 0; f < 30 && !seen; ++f) {
        const float fx = 0.2f + 0.01f * static_cast<float>(f); // a walking person's face
        l.set(0, HMS_TYPE_FACE, 900, fx, fy, fw, fh);
        p.face.box[0] = HMS_PART_BOX{fx, fy, fw, fh, 0, 900, 0, 1, {}, 0, {}};
        ASSERT_EQ(t.run({&l}), HMS_OK);
        for (uint32_t k = 0; k < t.out.targets.count; ++k) {
            const VCA_TARGET& o = t.out.targets.targets[k];
            // A person grown from the face should be 4 * 0.04 = 0.16 wide; anything under 0.08 is
            // not that result and is passed over.
            if (o.valid != 1 || o.type != HMS_TYPE_PEDESTRIAN || o.w < 2 * fw) {
                continue;
            }
            seen = true;
            EXPECT_NEAR(o.w, 4 * fw, 0.01f);
            EXPECT_NEAR(o.h, 10.5f * fh, 0.02f);
            EXPECT_EQ(o.subType, 0x31000000u); // the part marking
            EXPECT_EQ(o.reserved0[0], 0u);     // reported only in wrapper mode 2
            const auto* parts = static_cast<const HMS_TARGET_PARTS*>(o.part);
            ASSERT_NE(parts, nullptr);
            EXPECT_EQ(parts->face.count, 1);
            EXPECT_TRUE(parts->flags & HMS_PART_FACE);
        }
    }
    // The checks above run only once a matching person is reported, so this line keeps the test
    // from passing with none.
    EXPECT_TRUE(seen);
}

TEST(HmsMot, RestartDropsTracksAndShieldsStayNormalised)
{
    Tracking t;
    ASSERT_EQ(t.inst.rc, HMS_OK);
    ClassList l(1);
    l.set(0, 1, 900, 0.3f, 0.3f, 0.1f, 0.3f);
    for (int f = 0; f < 4; ++f) {
        ASSERT_EQ(t.run({&l}), HMS_OK);
    }
    EXPECT_GT(t.out.targets.count, 0u);
    ASSERT_EQ(VEZHMS_SetConfig(t.inst.handle, HMS_CFG_TYPE_RESTART, nullptr, 0), HMS_OK);
    // An empty frame offers nothing to start a track from, so any target reported now would have
    // survived the restart.
    ClassList none(0);
    ASSERT_EQ(t.run({&none}), HMS_OK);
    EXPECT_EQ(t.out.targets.count, 0u);

    VCA_SHIELD_LIST_8 shields{};
    shields.count = 1;
    shields.region[0].id = 1;
    shields.region[0].enable = 1;
    shields.region[0].vertexCount = 4;
    const float xy[4][2] = {{0.1f, 0.1f}, {0.4f, 0.1f}, {0.4f, 0.4f}, {0.1f, 0.4f}};
    for (int k = 0; k < 4; ++k) {
        shields.region[0].vertex[k].x = xy[k][0];
        shields.region[0].vertex[k].y = xy[k][1];
    }
    // Taken before the call to show that the caller's polygon is left in fractions, although the
    // tracker holds it in pixels (0.4 becomes 384 across and 217.6 down).
    const VCA_SHIELD_LIST_8 before = shields;
    ASSERT_EQ(VEZHMS_SetConfig(t.inst.handle, HMS_CFG_TYPE_SHIELDS_SET, &shields, sizeof(shields)), HMS_OK);
    EXPECT_EQ(std::memcmp(&before, &shields, sizeof(shields)), 0);
    const VCA_MOT_HANDLE* tracker =
        HMS_MOT_tracker(static_cast<HMS_MOT_HANDLE*>(hms_testing_tracker_wrapper(t.inst.handle)));
    ASSERT_NE(tracker, nullptr);
    EXPECT_EQ(tracker->shields.count, 1u);
    EXPECT_FLOAT_EQ(tracker->shields.region[0].vertex[2].x, 0.4f * 960);
    EXPECT_FLOAT_EQ(tracker->shields.region[0].vertex[2].y, 0.4f * 544);
    // The target's centre now lies in the shield: the filter removes it before the tracker.
    ClassList in(1);
    // The centre is 0.2 + 0.05 = 0.25 on both axes, inside the square from 0.1 to 0.4.
    in.set(0, 1, 900, 0.2f, 0.2f, 0.1f, 0.1f);
    ASSERT_EQ(t.run({&in}), HMS_OK);
    EXPECT_EQ(in.list.count, 0u);
}

TEST(HmsMot, FrameSizesOfTheTrackingModes)
{
    Instance seven(create_param(7, kA, 960, 544));
    ASSERT_EQ(seven.rc, HMS_OK);
    // The parameter block carries no lists, so the return code depends on the frame size and mode
    // alone.
    auto run = [](void* h, int w, int hh, uint32_t mode) {
        Frame f(w, hh);
        HMS_PROC_PARAM param{};
        param.mode = mode;
        HMS_PROC_OUTPUT out{};
        return VEZHMS_Process(h, &f.image, &param, sizeof(param), &out, sizeof(out));
    };
    // The mode of the call decides which size is accepted: this instance takes 240x136 in mode 1
    // and its created size in mode 7, and refuses the created size in mode 1.
    EXPECT_EQ(run(seven.handle, 240, 136, 1), HMS_OK);
    EXPECT_EQ(run(seven.handle, 960, 544, 1), HMS_ERR_VALUE);
    EXPECT_EQ(run(seven.handle, 960, 544, 7), HMS_OK);
    Instance loose(create_param(6, HMS_SCENE_21110000, 960, 544));
    ASSERT_EQ(loose.rc, HMS_OK);
    // The instance lets the smaller frame through; the tracker, made for the created size, refuses
    // it with its own code, and the next frame of the created size is tracked as before.
    EXPECT_EQ(run(loose.handle, 640, 360, 6), static_cast<int32_t>(VCA_MOT_ERR_SIZE));
    EXPECT_EQ(run(loose.handle, 960, 544, 6), HMS_OK);
    // Same mode and sizes as the instance before, but under this scene code the instance itself
    // refuses the smaller frame, hence the different error code.
    Instance exact(create_param(6, HMS_SCENE_11110000, 960, 544));
    ASSERT_EQ(exact.rc, HMS_OK);
    EXPECT_EQ(run(exact.handle, 640, 360, 6), HMS_ERR_VALUE);
}

} // namespace
