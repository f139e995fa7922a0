// Tracklet update, conflicts and retirement: miss limits, coasting, shields, size checks, the
// class-112/32 conflict, confidence of a newborn, the part rebuild and repeated-detection frames.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "mot_test_support.h"

using namespace mot_test;

namespace {

// Exercises the tracklet update and its helper steps directly, without running association. Each
// test therefore writes by hand what association would leave, such as the state, the matched
// detection index and the predicted box, then calls the step and checks the tracklet. MotUpdate
// prepares tracklets with live and advances the clock in update, while MotUpdateStore feeds
// descriptors to a single tracklet. Thresholds are changed on the handle itself, which is harmless
// to other tests because each one gets a new fixture and tracker.
class MotUpdate : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(t.rc, 1);
        h = t.h;
        // The detections in these tests carry no descriptors; MotUpdateStore covers that side.
        h->thr.useDescriptor = 0;
        h->time.intervalMs = 40;
        h->time.timeMs = 1000;
    }
    // Resets the slot first, then overwrites what the tests need. Age 5 keeps the tracklet from
    // counting as newborn, matchedDet -1 means no detection, and the predicted box starts equal to
    // the current one. The reference points into the handle's array, so tests can go on changing
    // the tracklet between updates.
    MOT_TRACKLET& live(int32_t slot, MOT_BOX box, int32_t classCode = 32, int32_t state = 1)
    {
        MOT_TRACKLET& tr = h->tracklets[slot];
        EXPECT_EQ(MOT_reset_tracklet(&tr, h), 1);
        tr.x = box.x, tr.y = box.y, tr.width = box.width, tr.height = box.height;
        tr.predBox = box;
        tr.classCode = classCode;
        tr.state = state;
        tr.matchedDet = -1;
        tr.age = 5;
        return tr;
    }
    // One update over the given working detections.
    void update(std::vector<VCA_MOT_DET> dets = {}, uint8_t copy = 0)
    {
        dets_ = dets;
        h->time.frameCopy = copy;
        h->time.frameCount += 1;
        // The clock moves before the update runs, so the first update after SetUp sees 1040.
        h->time.timeMs += h->time.intervalMs;
        h->dets.count = h->dets.realCount = static_cast<int32_t>(dets_.size());
        for (size_t j = 0; j < dets_.size(); ++j)
            h->dets.det[j] = dets_[j];
        ASSERT_EQ(MOT_tracklet_update(h, &h->dets, h->tracklets), 1);
    }

    Tracker t{make_param(8, 8, 640, 480)};
    VCA_MOT_HANDLE* h = nullptr;
    std::vector<VCA_MOT_DET> dets_;
};

} // namespace

TEST_F(MotUpdate, LostTrackletSurvivesTheLongMissLimitAndIsRetiredAfter)
{
    // The limit is inclusive: 25 lost updates leave state 2 and the 26th gives state 3.
    ASSERT_EQ(h->thr.maxMissesLong, 25);
    MOT_TRACKLET& tr = live(0, {100, 100, 20, 40});
    for (int k = 1; k <= 25; ++k) {
        tr.state = 2; // what association leaves for a tracklet nothing took
        update();
        ASSERT_EQ(tr.state, 2) << "lost frame " << k;
        EXPECT_LT(tr.confidence, 0.5f);
    }
    tr.state = 2;
    update();
    EXPECT_EQ(tr.state, 3);
}

TEST_F(MotUpdate, PartlyOutOfViewUsesTheShortLimit)
{
    // With a limit of 2 the third lost update retires the tracklet. Under the long limit it would
    // survive, so the result shows which limit was applied.
    h->thr.maxMissesShort = 2;
    MOT_TRACKLET& tr = live(0, {100, 100, 20, 40});
    tr.outOfView = 0.3f;
    for (int k = 0; k < 2; ++k) {
        tr.state = 2;
        update();
        ASSERT_EQ(tr.state, 2);
    }
    tr.state = 2;
    update();
    EXPECT_EQ(tr.state, 3);
}

TEST_F(MotUpdate, CoastingMovesEachEdgeRounded)
{
    MOT_TRACKLET& tr = live(0, {10, 100, 20, 40}, 32, 2);
    // The left edge goes from 10 to 12.5 and rounds to 13, the right edge from 30 to 32.5 and
    // rounds to 33, so the width stays 20. Rounding halves to even would give 12 and 32, which the
    // check on x would catch.
    tr.velocityX = 2.5f;
    tr.velocityY = 0.0f;
    update();
    EXPECT_EQ(tr.x, 13);
    EXPECT_EQ(tr.width, 20);
    EXPECT_EQ(tr.y, 100);
    EXPECT_EQ(tr.height, 40);
    EXPECT_FLOAT_EQ(tr.motionDx, 2.5f);
}

TEST_F(MotUpdate, RetiredInTheFourthFrameInsideAShield)
{
    h->shields.count = 1;
    VCA_SHIELD_REGION& r = h->shields.region[0];
    r.enable = 1;
    r.vertexCount = 2;
    // The tracklet's box covers 100 to 120 by 100 to 140, between these two vertices on both axes.
    r.vertex[0] = {50.0f, 50.0f};
    r.vertex[1] = {300.0f, 300.0f};
    MOT_TRACKLET& tr = live(0, {100, 100, 20, 40});
    for (int k = 1; k <= 3; ++k) {
        update();
        ASSERT_EQ(tr.state, 1) << "frame " << k;
    }
    update();
    EXPECT_EQ(tr.state, 3);
    // Leaving the shield starts the count again.
    MOT_TRACKLET& other = live(1, {100, 100, 20, 40});
    update();
    update();
    // An x of 400 lies beyond the shield's 300. Two updates were spent inside, so the count has to
    // drop to zero and not just stop growing.
    other.x = 400;
    update();
    EXPECT_EQ(other.shieldFrames, 0);
}

TEST_F(MotUpdate, ImplausibleSizesAreRetired)
{
    struct Case {
        MOT_BOX box;
        int32_t state;
    };
    h->thr.minSide = 5;
    h->thr.maxAspect = 7.0f;
    // With a side limit of 5 and an aspect limit of 7, 4x100 breaks both, 10x80 and 80x10 have
    // aspect 8, and 10x60 passes with 6. The last two boxes have acceptable full sizes, but only 4
    // pixels of their width lie inside the 640-pixel frame: 0 to 4 and 636 to 640.
    const Case cases[] = {{{100, 100, 4, 100}, 3}, {{100, 100, 10, 80}, 3}, {{100, 100, 10, 60}, 1},
                          {{100, 100, 80, 10}, 3}, {{-30, 100, 34, 40}, 3}, {{636, 100, 20, 40}, 3}};
    for (const Case& c : cases) {
        MOT_TRACKLET& tr = live(0, c.box);
        EXPECT_EQ(MOT_tracklet_check_rect_inactive(h, &tr), 1);
        EXPECT_EQ(tr.state, c.state) << c.box.x << " " << c.box.width << "x" << c.box.height;
    }
}

TEST_F(MotUpdate, ConflictKeepsTheOlderAsClass32)
{
    MOT_TRACKLET& a = live(0, {100, 100, 40, 80}, 112);
    MOT_TRACKLET& b = live(1, {102, 100, 40, 80}, 32);
    // The boxes share 38 of 42 columns, an overlap of about 0.9. With equal birth frames the
    // tracklet in the lower slot stays, and it takes class 32 although it started as 112.
    a.birthFrame = b.birthFrame = 7;
    EXPECT_EQ(MOT_tracklet_conflict(h, h->tracklets), 1);
    EXPECT_EQ(a.state, 1);
    EXPECT_EQ(a.classCode, 32);
    EXPECT_EQ(b.state, 3);

    MOT_TRACKLET& c = live(2, {300, 100, 40, 80}, 32);
    MOT_TRACKLET& d = live(3, {300, 100, 40, 80}, 112);
    // Here the higher slot is the older one, so birth frame decides before slot order.
    c.birthFrame = 9, d.birthFrame = 4;
    // This one overlaps no other tracklet, so it must keep both its state and its class 112.
    MOT_TRACKLET& far = live(4, {500, 100, 40, 80}, 112);
    MOT_tracklet_conflict(h, h->tracklets);
    EXPECT_EQ(c.state, 3);
    EXPECT_EQ(d.state, 1);
    EXPECT_EQ(d.classCode, 32);
    EXPECT_EQ(far.state, 1);
    EXPECT_EQ(far.classCode, 112);
}

TEST_F(MotUpdate, NewbornTakesItsDetectionAndConfidence055)
{
    MOT_TRACKLET& tr = live(0, {100, 100, 20, 40});
    // Age zero makes the next update the tracklet's first; live would have left 5.
    tr.age = 0;
    // An index into the list passed to update, so it must be set before that call.
    tr.matchedDet = 0;
    tr.matchOverlap = 0.8f;
    VCA_MOT_DET d = make_det(104, 102, 20, 40, 32, 17);
    d.user[0] = 5, d.user[1] = 6;
    update({d});
    EXPECT_EQ(tr.age, 1);
    EXPECT_NEAR(tr.confidence, 0.55f, 1e-6f);
    EXPECT_EQ(tr.x, 104);
    EXPECT_EQ(tr.detSourceRef, 17);
    EXPECT_EQ(tr.detUser[1], 6);
    EXPECT_EQ(tr.hits, 1);
    EXPECT_EQ(tr.trajCount, 1);
    EXPECT_EQ(tr.lastDetBox.x, 104);
}

TEST_F(MotUpdate, ClassLockedWholeIsRebuiltAroundAPartDetection)
{
    // A class-64 tracklet with more than four class-64 points and a stored 64/130 relation
    // (the part's box is the upper middle of the whole).
    const int32_t used = h->thr.historyUsed;
    MOT_TRACKLET& tr = live(0, {100, 100, 40, 100}, 64);
    tr.trajCount = 6;
    for (int32_t k = 0; k < 6; ++k) {
        // Points are stored with the newest at index used - 1 and older ones below it, hence times
        // that fall by 40 ms as k grows.
        MOT_TRAJ_POINT& p = tr.traj[used - 1 - k];
        p.x = 100, p.y = 100, p.width = 40, p.height = 100, p.classCode = 64, p.timeMs = 1000 - 40 * k;
    }
    // The numbers fit distances from the part's centre to the whole's edges, in half sides of the
    // part. The part 110,100 20x20 has its centre at 120,110 and half sides of 10: left 120 - 2 x
    // 10 = 100, right 140, top 100, bottom 110 + 9 x 10 = 200, which is the 40x100 box expected
    // below.
    tr.relations[0] = {3, 2.0f, 2.0f, 1.0f, 9.0f};
    tr.relations[1].code = 0;
    tr.matchedDet = 0;
    update({make_det(110, 100, 20, 20, 130, 3)});
    EXPECT_EQ(tr.classLocked, 1);
    EXPECT_EQ(tr.classCode, 64);
    EXPECT_EQ(tr.partRebuilt, 1);
    EXPECT_EQ(tr.x, 100);
    EXPECT_EQ(tr.y, 100);
    EXPECT_EQ(tr.width, 40);
    EXPECT_EQ(tr.height, 100);
    // The part may sit at any index, so the whole list is searched.
    bool stored = false;
    for (int32_t r = 0; r < tr.partCount; ++r)
        stored |= tr.parts[r].classCode == 130 && tr.parts[r].x == 110;
    EXPECT_TRUE(stored);

    // Far from every relation's box: the predicted box, and a relation learnt from the part.
    tr.predBox = {400, 200, 40, 100};
    // With the stored relation cleared, a code of 3 afterwards can only come from this update. The
    // part's centre is 420,210, so the learnt left is (420 - 400) / 10 = 2 and the bottom (300 -
    // 210) / 10 = 9.
    tr.relations[0].code = 0;
    update({make_det(410, 200, 20, 20, 130, 3)});
    EXPECT_EQ(tr.x, 400);
    EXPECT_EQ(tr.classCode, 64);
    EXPECT_EQ(tr.relations[0].code, 3);
    EXPECT_FLOAT_EQ(tr.relations[0].left, 2.0f);
    EXPECT_FLOAT_EQ(tr.relations[0].bottom, 9.0f);
    EXPECT_EQ(tr.relations[1].code, 0);
}

TEST_F(MotUpdate, FlatPartsWriteNoRelation)
{
    MOT_TRACKLET& tr = live(0, {100, 100, 40, 100}, 64);
    tr.matchedDet = 0;
    VCA_MOT_DET_PART parts[2]{};
    // A width of zero cannot serve as a unit for the relation's distances, as dividing by it gives
    // no finite number. The part is still kept, which is why partCount is 2 below.
    parts[0].classCode = 128, parts[0].x = 110, parts[0].y = 100, parts[0].width = 0, parts[0].height = 20;
    parts[1].classCode = 130, parts[1].x = 110, parts[1].y = 120, parts[1].width = 20, parts[1].height = 20;
    VCA_MOT_DET d = make_det(100, 100, 40, 100, 64, 1);
    d.parts = parts;
    d.partCount = 2;
    update({d});
    // The usable part comes second in the list but its relation goes into entry 0, so the skipped
    // one leaves no gap.
    EXPECT_EQ(tr.relations[0].code, 3);
    EXPECT_TRUE(std::isfinite(tr.relations[0].left));
    EXPECT_EQ(tr.relations[1].code, 0);
    EXPECT_EQ(tr.partCount, 2);
}

TEST_F(MotUpdate, RepeatedFramesReturnToTheLastStateWithEqualTimeStamps)
{
    MOT_TRACKLET& tr = live(0, {100, 100, 20, 40});
    tr.state = 2;
    update();
    ASSERT_EQ(tr.endState, 2);
    // The repeat frame has to put back the stored endState of 2 despite this 1, while the box
    // still follows the prediction to 104.
    tr.state = 1; // association in the repeat frame
    tr.predBox = {104, 100, 20, 40};
    tr.velocityX = 3.0f;
    // A zero interval also leaves timeMs unchanged, so any velocity worked out by dividing by
    // elapsed time would stop being finite.
    h->time.intervalMs = 0;
    update({}, 1);
    EXPECT_EQ(tr.state, 2);
    EXPECT_EQ(tr.x, 104);
    EXPECT_EQ(tr.detSourceRef, -1);
    EXPECT_TRUE(std::isfinite(tr.velocityX));
    EXPECT_TRUE(std::isfinite(tr.velocityY));
}

TEST_F(MotUpdate, PedestrianPartsArePrunedExceptFromAPedestrian)
{
    MOT_TRACKLET& tr = live(0, {100, 100, 40, 100}, 130);
    tr.partCount = 3;
    const int32_t classes[] = {64, 128, 64};
    // x is used as a tag: finding 1 in entry 0 afterwards proves that the middle part moved to the
    // front.
    for (int k = 0; k < 3; ++k)
        tr.parts[k].classCode = classes[k], tr.parts[k].x = k;
    // Clearing an entry must not lose its descriptor memory, so the address is saved for
    // comparison.
    float* keep = tr.parts[2].descriptor;
    EXPECT_EQ(MOT_clear_tracklet_ped_info(&tr), 1);
    EXPECT_EQ(tr.partCount, 1);
    EXPECT_EQ(tr.parts[0].classCode, 128);
    EXPECT_EQ(tr.parts[0].x, 1);
    EXPECT_EQ(tr.parts[2].classCode, 0);
    EXPECT_EQ(tr.parts[2].descriptor, keep);
    // A tracklet of class 64 is refused with an error and not pruned; the detection variant below
    // behaves the same way.
    tr.classCode = 64;
    EXPECT_EQ(MOT_clear_tracklet_ped_info(&tr), static_cast<int32_t>(VCA_MOT_ERR_PARAM));
    VCA_MOT_DET d = make_det(0, 0, 10, 10, 64, 1);
    EXPECT_EQ(MOT_clear_det_ped_info(&d), static_cast<int32_t>(VCA_MOT_ERR_PARAM));
}

TEST_F(MotUpdate, FlickerFollowsTwoLossesWithinASecond)
{
    h->thr.flickerRule = 1;
    MOT_TRACKLET& tr = live(0, {100, 100, 20, 40});
    struct Step {
        uint32_t timeMs;
        int32_t state;
        uint8_t flicker;
    };
    // The losses at 1000 and 1600 are 600 ms apart, so the second sets the flag. It is still set
    // at 2100, 500 ms after the second loss, and is clear at 2140.
    const Step steps[] = {{1000, 2, 0}, {1300, 1, 0}, {1600, 2, 1}, {2000, 1, 1}, {2100, 1, 1}, {2140, 1, 0}};
    for (const Step& s : steps) {
        h->time.timeMs = s.timeMs;
        // Starting from state 1 each time makes every step with state 2 a new loss.
        tr.startState = 1;
        tr.state = s.state;
        ASSERT_EQ(MOT_tracklet_hold(h, &tr), 1);
        EXPECT_EQ(tr.flicker, s.flicker) << s.timeMs;
        EXPECT_EQ(tr.endState, s.state);
    }
    h->thr.flickerRule = 0;
    MOT_tracklet_hold(h, &tr);
    EXPECT_EQ(tr.flicker, 0);
}

// The descriptor store: ring mode keeps every slot at birth and rotates afterwards; gallery
// mode packs the newest descriptors first; unusable lengths store nothing and read nothing
// out of bounds.
class MotUpdateStore : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(t.rc, 1);
        h = t.h;
        ASSERT_NE(h->descSlots, nullptr);
        h->thr.useDescriptor = 1;
        h->time.intervalMs = 40;
        tr = &h->tracklets[0];
        ASSERT_EQ(MOT_reset_tracklet(tr, h), 1);
        tr->state = 1;
        tr->classCode = 32;
        tr->x = 100, tr->y = 100, tr->width = 40, tr->height = 80;
        tr->predBox = {100, 100, 40, 80};
    }
    // Makes the detection the tracklet's match again on every call, since association does not run
    // here. Unlike MotUpdate's update it leaves the frame count and time alone. The vector is only
    // borrowed through a pointer, so it must live until the call returns.
    void feed(std::vector<float>& v, int32_t length, int32_t type)
    {
        VCA_MOT_DET d = make_det(100, 100, 40, 80, 32, 1);
        d.descriptor = v.data();
        d.descriptorLength = length;
        d.descriptorType = type;
        h->dets.det[0] = d;
        h->dets.count = h->dets.realCount = 1;
        tr->state = 1;
        tr->matchedDet = 0;
        h->time.frameCopy = 0;
        ASSERT_EQ(MOT_tracklet_update(h, &h->dets, h->tracklets), 1);
    }
    float* slot(int32_t k) { return h->descSlots + static_cast<size_t>(k) * VCA_MOT_DESCRIPTOR_FLOATS; }

    Tracker t{make_param(8, 4, 640, 480)};
    VCA_MOT_HANDLE* h = nullptr;
    MOT_TRACKLET* tr = nullptr;
};

TEST_F(MotUpdateStore, RingModeFillsEverySlotAtBirthThenRotates)
{
    h->thr.descriptorGallery = 0;
    const int32_t depth = h->thr.descriptorDepth;
    // With at least three slots, the last one differs from slot 0, so the checks after the second
    // feed can tell a rotation from a full refill.
    ASSERT_GE(depth, 3);
    std::vector<float> a(300, 1.0f), b(300, 2.0f);
    feed(a, 300, 3);
    // Index 299 is the last of the 300 floats, so this also shows that the whole vector was
    // copied.
    for (int32_t k = 0; k < depth; ++k)
        EXPECT_EQ(slot(k)[299], 1.0f) << "slot " << k;
    EXPECT_FLOAT_EQ(tr->bestOcclusion, 1.0f);
    tr->occlusion = 1.0f; // no better view: the ring takes it
    feed(b, 300, 3);
    EXPECT_EQ(slot(0)[0], 2.0f);
    EXPECT_EQ(slot(depth - 1)[0], 1.0f);
    // The next write position has moved on by one, past the slot that b replaced.
    EXPECT_EQ(tr->ringSlot, 1);
}

TEST_F(MotUpdateStore, GalleryModePacksNewestFirst)
{
    h->thr.descriptorGallery = 1;
    std::vector<float> a(64, 0.0f), b(64, 0.0f);
    // The ones sit at different positions so that the two descriptors can be told apart once
    // packed. Each takes 64 floats, which puts the first float of the second at index 64.
    a[0] = 1.0f, b[1] = 1.0f;
    feed(a, 64, 3);
    EXPECT_EQ(tr->galleryCount[0], 1);
    tr->occlusion = 0.0f;
    feed(b, 64, 3);
    EXPECT_EQ(tr->galleryCount[0], 2);
    EXPECT_EQ(slot(0)[1], 1.0f);  // b first
    EXPECT_EQ(slot(0)[64], 1.0f); // then a
    EXPECT_EQ(tr->galleryCount[1], 1);
    EXPECT_EQ(slot(1)[0], 1.0f); // a, the newest before b, entered the gallery
}

TEST_F(MotUpdateStore, UnusableDescriptorsAreNotStored)
{
    struct Case {
        int32_t length, type;
    };
    // Length 100 lies between the 64 and 300 stored by the other tests, so in the first case it is
    // type 2 that is refused. The other two cases keep type 3 and fail on length.
    for (const Case c : {Case{100, 2}, Case{600, 3}, Case{0, 3}}) {
        // At least one float is allocated, so even the zero-length case passes a real pointer.
        std::vector<float> v(static_cast<size_t>(std::max(c.length, 1)), 7.0f);
        h->thr.descriptorGallery = 0;
        // A newborn fills every ring slot, so a wrongly accepted descriptor would show up as 7 in
        // slot 0.
        tr->age = 0;
        slot(0)[0] = 0.0f;
        feed(v, c.length, c.type);
        EXPECT_EQ(slot(0)[0], 0.0f) << c.length;
    }
}
