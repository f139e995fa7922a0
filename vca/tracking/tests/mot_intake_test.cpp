// Frame checks, detection intake, frame timing and the per-frame reset of tracklets.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "mot_test_support.h"

using namespace mot_test;

namespace {

// Checks what happens to a frame before association: refusal of bad calls, intake of detections,
// timing and the reset of tracklets. The fixture sends frames through the whole VCA_MOT_Process
// call, and its frame and handle persist between calls, so a test can change one plane or field
// and try again. The later tests call MOT_update_time, MOT_initialize and MOT_check_det one by one
// and set the handle's timing and thresholds themselves. Several tests also check that a refused
// frame leaves the counters as they were.
class MotFrame : public ::testing::Test {
protected:
    Tracker t{make_param(8, 4, 320, 240)};
    Frame frame{320, 240};
    // This has to be declared before out, whose initialiser takes the address of its storage. The
    // -1 there shows whether a call has written the output at all.
    std::vector<VCA_MOT_TRACK> tracks = std::vector<VCA_MOT_TRACK>(4);
    VCA_MOT_OUTPUT out{tracks.data(), -1, 0};

    // The list is built anew for each call, while other changes a test makes to frame.image, such
    // as a missing plane, stay in force.
    int32_t process(std::vector<VCA_MOT_DET>& dets, uint32_t timeMs = 0, uint32_t frameCount = 1)
    {
        VCA_MOT_DET_LIST list = make_list(dets);
        frame.image.timeMs = timeMs;
        frame.image.frameCount = frameCount;
        return VCA_MOT_Process(t.h, &frame.image, &list, kListSize, &out, kOutSize);
    }
};

} // namespace

TEST_F(MotFrame, RefusesBadCalls)
{
    ASSERT_EQ(t.rc, 1);
    std::vector<VCA_MOT_DET> dets{make_det(10, 10, 20, 40, 64, 1)};
    VCA_MOT_DET_LIST list = make_list(dets);
    EXPECT_EQ(VCA_MOT_Process(nullptr, &frame.image, &list, kListSize, &out, kOutSize), 0x81020001);
    EXPECT_EQ(VCA_MOT_Process(t.h, nullptr, &list, kListSize, &out, kOutSize), 0x81020001);
    EXPECT_EQ(VCA_MOT_Process(t.h, &frame.image, nullptr, kListSize, &out, kOutSize), 0x81020001);
    EXPECT_EQ(VCA_MOT_Process(t.h, &frame.image, &list, kListSize, nullptr, kOutSize), 0x81020001);
    // The sizes must match exactly: one byte less and one byte more are both refused.
    EXPECT_EQ(VCA_MOT_Process(t.h, &frame.image, &list, kListSize - 1, &out, kOutSize), 0x81020008);
    EXPECT_EQ(VCA_MOT_Process(t.h, &frame.image, &list, kListSize, &out, kOutSize + 1), 0x81020008);
    // Width and height are each off by one on their own, so both have to be compared with the size
    // the tracker was created for.
    for (auto [w, h] : {std::pair{321, 240}, std::pair{320, 239}}) {
        Frame off(w, h);
        EXPECT_EQ(VCA_MOT_Process(t.h, &off.image, &list, kListSize, &out, kOutSize), 0x81020004);
    }
    // Nothing of the refused frames was taken in.
    EXPECT_EQ(t.h->time.frameCounter, 0u);
    EXPECT_EQ(t.h->dets.realCount, 0);
    EXPECT_EQ(out.count, -1);
    EXPECT_EQ(process(dets), 1);
    // The frame succeeds and writes the output, but a detection seen for the first time is not yet
    // reported as a track.
    EXPECT_EQ(out.count, 0);
    EXPECT_EQ(t.h->time.frameCounter, 1u);
}

TEST_F(MotFrame, DetectionChecks)
{
    // An unlisted class outside the frame is skipped; listed, the same box fails the frame.
    std::vector<VCA_MOT_DET> dets{make_det(-5, 10, 20, 40, 200, 1), make_det(10, 10, 20, 40, 64, 2)};
    EXPECT_EQ(process(dets), 1);
    // The skipped detection leaves no gap: the second one of the input moves up to index 0, and
    // sourceRef still tells which one it was.
    EXPECT_EQ(t.h->dets.realCount, 1);
    EXPECT_EQ(t.h->dets.det[0].sourceRef, 2);
    dets[0].classCode = 32;
    EXPECT_EQ(process(dets), 0x8102000a);
    dets[0].x = 5;
    EXPECT_EQ(process(dets), 1); // the next frame runs
    struct Box {
        int32_t x, y, w, h;
        bool ok;
    };
    // A box may touch the right and bottom edges but not pass them: 300 + 20 = 320 is accepted,
    // 301 + 20 and 200 + 41 are one too many. Zero sides and negative positions fail as well.
    const Box boxes[] = {{300, 0, 20, 240, true}, {301, 0, 20, 10, false}, {0, 200, 5, 41, false},
                         {0, 0, 0, 10, false},    {0, 0, 10, 0, false},    {0, -1, 10, 10, false}};
    for (const Box& b : boxes) {
        std::vector<VCA_MOT_DET> one{make_det(b.x, b.y, b.w, b.h, 64, 9)};
        // The hexadecimal code does not fit a signed int, so without the cast the conditional
        // would be unsigned while process returns a signed value.
        EXPECT_EQ(process(one), b.ok ? 1 : static_cast<int32_t>(0x8102000a))
            << b.x << "," << b.y << " " << b.w << "x" << b.h;
    }
    // A sourceRef must be unique across the whole list, even between detections of different
    // classes.
    std::vector<VCA_MOT_DET> twins{make_det(10, 10, 20, 40, 64, 5), make_det(100, 10, 20, 40, 32, 5)};
    EXPECT_EQ(process(twins), 0x8102000b);
}

TEST_F(MotFrame, KeepsAtMostMaxTargets)
{
    std::vector<VCA_MOT_DET> dets;
    for (int i = 0; i < 5; ++i)
        dets.push_back(make_det(10 + 50 * i, 10, 20, 40, 64, i));
    EXPECT_EQ(process(dets), 1);
    EXPECT_EQ(t.h->dets.realCount, 4);
    // Without copies, count equals realCount.
    EXPECT_EQ(t.h->dets.count, 4);
    EXPECT_EQ(t.h->dets.det[3].sourceRef, 3);
    for (int i = 0; i < 4; ++i) {
        // In origin, -1 marks a detection that came from the input and is no copy; in
        // detToTracklet it means that no tracklet is linked.
        EXPECT_EQ(t.h->dets.origin[i], -1);
        EXPECT_EQ(t.h->dets.detToTracklet[i], -1);
    }
    // The fifth would even have been a duplicate source: it is never looked at.
    dets[4].sourceRef = 0;
    // Intake stops at the limit of 4 before the check for repeated sources, which would otherwise
    // fail this frame.
    EXPECT_EQ(process(dets), 1);
}

TEST_F(MotFrame, DescriptorsOfDetectionsAndParts)
{
    // A frame with texture so the histogram spreads.
    for (size_t i = 0; i < frame.y.size(); ++i)
        frame.y[i] = static_cast<uint8_t>(i * 7);
    for (size_t i = 0; i < frame.u.size(); ++i)
        frame.u[i] = static_cast<uint8_t>(i * 3), frame.v[i] = static_cast<uint8_t>(i * 5);
    // The start value -1 cannot occur in a histogram, so it shows which buffers were written.
    std::vector<float> own(512, -1.0f), partBuf(512, -1.0f), outsideBuf(512, -1.0f);
    VCA_MOT_DET_PART parts[2]{};
    parts[0].x = 12, parts[0].y = 12, parts[0].width = 8, parts[0].height = 8;
    parts[0].descriptor = partBuf.data();
    parts[0].descriptorType = 1;
    parts[0].frameMark = 1;
    parts[1].x = 400, parts[1].y = 12, parts[1].width = 8, parts[1].height = 8; // outside the frame
    parts[1].descriptor = outsideBuf.data();
    parts[1].descriptorType = 1;
    std::vector<VCA_MOT_DET> dets{make_det(10, 10, 20, 40, 64, 1)};
    dets[0].descriptor = own.data();
    dets[0].descriptorType = 1;
    dets[0].parts = parts;
    dets[0].partCount = 9; // taken as 7 at most; records past the caller's two are not read as parts
    dets[0].partCount = 2;
    ASSERT_EQ(process(dets), 1);
    EXPECT_EQ(t.h->dets.det[0].descriptorLength, 144);
    // The result is read from the caller's own array: parts are reached by pointer, and intake
    // writes the length and the cleared mark back into it.
    EXPECT_EQ(parts[0].descriptorLength, 144);
    EXPECT_EQ(parts[0].frameMark, 0); // marks cleared every frame
    double sums[3] = {};
    for (int k = 0; k < 144; ++k)
        sums[k / 48] += own[k];
    for (double s : sums)
        EXPECT_NEAR(s, 1.0 / 3.0, 1e-5);
    // A part outside the frame does not fail the call, as a listed detection would; its descriptor
    // is filled with zeros.
    for (int k = 0; k < 144; ++k)
        EXPECT_EQ(outsideBuf[k], 0.0f);
    // Without descriptors nothing is computed.
    int32_t off = 0;
    // Setting 8 takes one 4-byte integer, and 0 switches the descriptors off.
    ASSERT_EQ(VCA_MOT_SetConfig(t.h, 8, &off, 4), 1);
    std::fill(own.begin(), own.end(), -1.0f);
    ASSERT_EQ(process(dets), 1);
    EXPECT_EQ(own[0], -1.0f);
}

TEST_F(MotFrame, MissingPlanesForDescriptors)
{
    std::vector<float> own(512);
    std::vector<VCA_MOT_DET> dets{make_det(10, 10, 20, 40, 64, 1)};
    dets[0].descriptor = own.data();
    dets[0].descriptorType = 1;
    frame.image.plane[2] = nullptr;
    EXPECT_EQ(process(dets), 0x81020005);
    // The planes are checked before the frame is counted, so the refused call leaves no trace in
    // the timing.
    EXPECT_EQ(t.h->time.frameCounter, 0u);
    // Kind 1 takes U and V from the interleaved plane.
    frame.image.kind = 1;
    // Interleaved chroma has the full width in bytes and half the rows: 320 x 120.
    std::vector<uint8_t> uv(320 * 120, 128);
    frame.image.plane[1] = uv.data();
    EXPECT_EQ(process(dets), 1);
    EXPECT_EQ(t.h->dets.det[0].descriptorLength, 144);
    // No type-1 descriptor asked for: planes are not needed.
    dets[0].descriptorType = 2;
    frame.image.plane[1] = nullptr;
    EXPECT_EQ(process(dets), 1);
}

TEST(MotPyramidFrame, NeedsLuma)
{
    Tracker t(make_param(11, 4, 64, 64));
    ASSERT_EQ(t.rc, 1);
    Frame frame(64, 64);
    // Here the luma plane is required although the frame has no detections, because the pyramid is
    // built from it.
    frame.image.plane[0] = nullptr;
    std::vector<VCA_MOT_DET> dets;
    VCA_MOT_DET_LIST list = make_list(dets);
    VCA_MOT_TRACK tracks[4];
    VCA_MOT_OUTPUT out{tracks, 0, 0};
    EXPECT_EQ(VCA_MOT_Process(t.h, &frame.image, &list, kListSize, &out, kOutSize), 0x81020005);
    frame.image.plane[0] = frame.y.data();
    EXPECT_EQ(VCA_MOT_Process(t.h, &frame.image, &list, kListSize, &out, kOutSize), 1);
    // Flow steps without the pyramid are refused.
    t.h->thr.buildPyramid = 0;
    // The thresholds are set in the handle directly to reach this combination of steps. It is
    // caught when a frame is processed.
    t.h->thr.sceneShift = 1;
    EXPECT_EQ(VCA_MOT_Process(t.h, &frame.image, &list, kListSize, &out, kOutSize), 0x81020008);
}

TEST(MotTime, FirstFrameAndIntervals)
{
    struct Case {
        int32_t rateHint;
        uint32_t interval, rate;
    };
    // On the first frame the interval comes from the hint: 1000 / 12 gives 83 ms. A hint of 0 or
    // above 50 falls back to 40 ms, and 50 itself is still accepted.
    for (const Case& c : {Case{0, 40, 25}, Case{12, 83, 12}, Case{51, 40, 25}, Case{50, 20, 50}}) {
        MOT_TIME_INFO time{};
        VCA_MOT_IMAGE image{};
        image.rateHint = c.rateHint;
        image.timeMs = 1000;
        image.frameCount = 4;
        ASSERT_EQ(MOT_update_time(&image, &time), 1);
        EXPECT_EQ(time.intervalMs, c.interval) << c.rateHint;
        EXPECT_EQ(time.rate, c.rate) << c.rateHint;
        EXPECT_FLOAT_EQ(time.intervalRatio, 1.0f);
        EXPECT_EQ(time.timeMs, 1000u);
        EXPECT_EQ(time.frameCounter, 1u);
    }
    MOT_TIME_INFO time{};
    VCA_MOT_IMAGE image{};
    image.timeMs = 1000;
    image.frameCount = 10;
    MOT_update_time(&image, &time); // 40 ms assumed
    image.timeMs = 1080;
    image.frameCount = 12;
    MOT_update_time(&image, &time);
    EXPECT_EQ(time.intervalMs, 80u);
    // The ratio compares this interval with the one before, 80 / 40. The first frame has no
    // earlier one and therefore reports 1.
    EXPECT_FLOAT_EQ(time.intervalRatio, 2.0f);
    EXPECT_EQ(time.rate, 25u); // 2 frames in 80 ms
    EXPECT_EQ(time.prevTimeMs, 1000u);
    EXPECT_EQ(time.prevFrameCount, 10u);
    image.frameCount = 13;
    image.frameCopy = 1;
    // With no time passed the rate cannot be computed by division, so it is set to 50, and the
    // ratio becomes 0 / 80.
    MOT_update_time(&image, &time); // the same time stamp again
    EXPECT_EQ(time.intervalMs, 0u);
    EXPECT_EQ(time.rate, 50u);
    EXPECT_EQ(time.frameCopy, 1);
    EXPECT_FLOAT_EQ(time.intervalRatio, 0.0f);
    image.timeMs = 1120;
    image.frameCopy = 0;
    MOT_update_time(&image, &time); // after a zero interval the frame counts as a first one
    EXPECT_EQ(time.intervalMs, 40u);
    // The counter counts each call, including the repeated frame, and does not depend on the
    // caller's frameCount.
    EXPECT_EQ(time.frameCounter, 4u);
}

TEST(MotInitialize, SpeedLimitAndTracklets)
{
    Tracker t(make_param(8, 4, 320, 240));
    ASSERT_EQ(t.rc, 1);
    VCA_MOT_HANDLE* h = t.h;
    struct Case {
        uint32_t interval;
        float a, b;
    };
    // The limit is interval / 40, times a factor, times 1.2. At 80 ms the factor is 0.9, giving 2
    // x 0.9 x 1.2 = 2.16; at 40 ms and below it is 1.
    for (const Case& c : {Case{80, 2.0f, 0.9f}, Case{40, 1.0f, 1.0f}, Case{20, 0.5f, 1.0f}, Case{0, 0.0f, 1.0f}}) {
        h->time.intervalMs = c.interval;
        h->flowRuns = 9;
        ASSERT_EQ(MOT_initialize(h, &h->dets, h->tracklets), 1);
        EXPECT_FLOAT_EQ(h->thr.speedLimit, c.a * c.b * 1.2f) << c.interval;
        // The count of flow runs belongs to a single frame, so it has to restart here or the
        // budget would stay spent.
        EXPECT_EQ(h->flowRuns, 0);
    }
    // Velocities become pixels of this interval; a retired tracklet is freed; kept detections are
    // linked again on a frame that repeats the last detections.
    h->time.intervalMs = 80;
    MOT_TRACKLET& a = h->tracklets[0];
    a.state = 2, a.velocityX = 100.0f, a.velocityY = -50.0f, a.keptDet = 2, a.matchedDet = 1, a.parts[3].frameMark = 1;
    MOT_TRACKLET& b = h->tracklets[1];
    b.state = 3, b.trackId = 4, b.keptDet = 1;
    h->time.frameCopy = 1;
    ASSERT_EQ(MOT_initialize(h, &h->dets, h->tracklets), 1);
    // Velocities arrive in pixels per second and are converted in place: 100 x 80 / 1000 = 8. A
    // second call would scale the converted value again.
    EXPECT_FLOAT_EQ(a.velocityX, 8.0f);
    EXPECT_FLOAT_EQ(a.velocityY, -4.0f);
    EXPECT_EQ(a.matchedDet, -1);
    EXPECT_EQ(a.startState, 2);
    EXPECT_EQ(a.parts[3].frameMark, 0);
    EXPECT_EQ(b.state, 0);
    EXPECT_EQ(b.trackId, 0u);
    EXPECT_EQ(b.keptDet, -1);
    EXPECT_EQ(b.matchedDet, -1);
    // The table is cleared first and then filled from keptDet. Slot 1 is freed before that, so its
    // kept detection 1 stays unlinked.
    EXPECT_EQ(h->dets.detToTracklet[2], 0);
    EXPECT_EQ(h->dets.detToTracklet[1], -1);
    EXPECT_EQ(h->dets.detToTracklet[0], -1);
    h->time.frameCopy = 0;
    h->shiftValid = 1;
    h->shiftY = 6;
    ASSERT_EQ(MOT_initialize(h, &h->dets, h->tracklets), 1);
    // On a frame with new detections the kept index would point into an outdated list, so it is
    // dropped and no link is made.
    EXPECT_EQ(a.keptDet, -1);
    EXPECT_EQ(h->dets.detToTracklet[2], -1);
    // A valid camera shift replaces the vertical velocity of this state-2 tracklet; scaling the -4
    // left by the last call would give -0.32.
    EXPECT_FLOAT_EQ(a.velocityY, 6.0f);
}

TEST(MotOrder, TrackletsByPriority)
{
    Tracker t(make_param(8, 4, 200, 100));
    ASSERT_EQ(t.rc, 1);
    VCA_MOT_HANDLE* h = t.h;
    // All boxes are 20 x 20 in a frame of 200 x 100, so x = 90 puts the centre on the middle line
    // and y = 80 puts the bottom on the frame's edge.
    auto place = [&](int slot, int32_t x, int32_t y) {
        MOT_TRACKLET& tr = h->tracklets[slot];
        tr.state = 1, tr.x = x, tr.y = y, tr.width = 20, tr.height = 20;
    };
    place(1, 0, 0);   // far from the centre line and the bottom
    place(2, 90, 80); // at the centre, touching the bottom
    place(3, 90, 40);
    h->time.frameCount = 5;
    VCA_MOT_DET_LIST none{};
    ASSERT_EQ(MOT_check_det(h, &none, h->tracklets, &h->dets, h->order), 1);
    // The order lists slot numbers by rank. Slots 2 and 3 are both centred, so the lower position
    // in the image decides between them; the free slot 0 comes last.
    EXPECT_EQ(h->order[0], 2);
    EXPECT_EQ(h->order[1], 3);
    EXPECT_EQ(h->order[2], 1);
    EXPECT_EQ(h->order[3], 0);
    // frameCount 0 keeps the last order.
    place(0, 90, 80);
    // Slot 0 now holds the best place and slot 2 is free, so a new sort could not leave slot 2 in
    // front.
    h->tracklets[2].state = 0;
    h->time.frameCount = 0;
    ASSERT_EQ(MOT_check_det(h, &none, h->tracklets, &h->dets, h->order), 1);
    EXPECT_EQ(h->order[0], 2);
}

TEST(MotIntake, VehicleDuplicatesAndMerging)
{
    Tracker t(make_param(8, 4, 320, 240));
    ASSERT_EQ(t.rc, 1);
    VCA_MOT_HANDLE* h = t.h;
    VCA_MOT_LABEL_CFG cfg{};
    const int32_t classes[] = {272, 112, 96, 64};
    std::memcpy(cfg.classCode, classes, sizeof classes);
    cfg.classCount = 4;
    ASSERT_EQ(VCA_MOT_SetConfig(h, 2, &cfg, 256), 1);
    h->thr.duplicateVehicles = 1;
    std::vector<VCA_MOT_DET> dets{make_det(0, 0, 20, 20, 64, 1), make_det(50, 0, 20, 20, 272, 2),
                                  make_det(100, 0, 20, 20, 96, 3)};
    VCA_MOT_DET_LIST list = make_list(dets);
    ASSERT_EQ(MOT_check_det(h, &list, h->tracklets, &h->dets, h->order), 1);
    EXPECT_EQ(h->dets.realCount, 3);
    // Copies are appended behind the real detections and counted only in count. Both together stay
    // within the limit of 4.
    EXPECT_EQ(h->dets.count, 4); // room for one copy only
    EXPECT_EQ(h->dets.det[3].classCode, 112);
    // The copy carries the paired class 112 and points back to detection index 1, from which it
    // was made.
    EXPECT_EQ(h->dets.origin[3], 1);
    h->thr.duplicateVehicles = 0;
    h->thr.mergeSameClass = 1;
    // The two boxes share 18 x 19 = 342 pixels of a union of 458, an IoU of about 0.75.
    dets.push_back(make_det(52, 1, 20, 20, 272, 4)); // IoU with detection 2 above 0.3
    dets.push_back(make_det(52, 1, 20, 20, 112, 5)); // another class: kept
    // The list is built again because push_back changes the number of detections and may move the
    // vector's storage.
    list = make_list(dets);
    ASSERT_EQ(MOT_check_det(h, &list, h->tracklets, &h->dets, h->order), 1);
    // Of five inputs one is merged away and takes no place, so the detection with source 5 still
    // fits within the limit and ends up at index 3.
    EXPECT_EQ(h->dets.realCount, 4);
    EXPECT_EQ(h->dets.det[3].sourceRef, 5);
}
