// Event detectors through the whole engine: an object is driven frame by frame and the
// alerts (or the detector state) are read back.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "ped_detect.h"
#include "ped_driver.h"
#include "ped_inner.h"
#include "ped_engine.h"

using pedtest::box_points;
using pedtest::polygon_rule;

namespace {

// Drives whole frames through an engine and checks on which frame, if at all, each kind of rule
// raises its alert. A test loads its rules, then frame() submits the targets, processes them and
// answers for new ones, while walk() repeats this along a straight path and collects the numbers
// of the frames that alerted. Engine state such as tracks and per-rule counters carries over from
// call to call, so the frame counts add up within a test, and loops over cases swap in a fresh
// engine. The last tests call single functions without an engine.
class Detectors : public ::testing::Test {
protected:
    ped::Engine& inner() { return pedtest::inner(engine); }
    // Can be null when no active object has this ID, which frame() checks before it answers.
    ped::Object* object(int32_t id) { return pedtest::active_object(engine, id); }
    // One frame with the given targets; a new target is answered as a person (class 0) unless
    // told otherwise. Returns the frame's alert.
    PED_ALERT frame(std::vector<std::pair<int32_t, PED_RECT_F>> targets, bool confirmed = true)
    {
        engine.clear_targets();
        for (auto& [id, rect] : targets)
            engine.add_target(id, rect).confirmed = confirmed;
        // EXPECT and not ASSERT, because ASSERT needs a function that returns void.
        EXPECT_EQ(engine.process(), PED_OK);
        // Answers come after processing, so a new target passes its first frame without a class. A
        // score of 0 marks an object not yet answered for, which keeps the answer to one per
        // object; a test that clears classify leaves its objects unclassified.
        for (auto& [id, rect] : targets)
            if (classify && object(id) && object(id)->score == 0)
                engine.answer(id, answer_class);
        return engine.output().alert;
    }
    // Alerts over a run of frames of one target moving from a to b (inclusive ends).
    std::vector<uint32_t> walk(int32_t id, PED_RECT_F a, PED_RECT_F b, int frames)
    {
        std::vector<uint32_t> alert_frames;
        for (int k = 0; k < frames; ++k) {
            // Runs from 0 on the first frame to 1 on the last, for example 0, 0.25, 0.5, 0.75, 1
            // for five frames. A single frame stays at a, which avoids a division by zero. Only
            // the position moves; the size is that of a.
            const float t = frames > 1 ? float(k) / float(frames - 1) : 0.f;
            PED_RECT_F r{a.x + (b.x - a.x) * t, a.y + (b.y - a.y) * t, a.width, a.height};
            if (frame({{id, r}}).present)
                alert_frames.push_back(engine.frame());
        }
        return alert_frames;
    }
    pedtest::Engine engine;
    bool classify = true;
    int32_t answer_class = 0;
};

TEST_F(Detectors, EnterOnlyAfterComingFromOutside)
{
    ASSERT_EQ(engine.set_rules({polygon_rule(1, PED_EVT_ENTER_AREA, box_points(0.4f, 0.1f, 0.9f, 0.9f))}), PED_OK);
    const PED_RECT_F in{0.6f, 0.4f, 0.05f, 0.2f}, out{0.1f, 0.4f, 0.05f, 0.2f};
    EXPECT_TRUE(walk(1, in, in, 5).empty()) << "created inside: no enter";
    EXPECT_TRUE(walk(1, out, out, 12).empty());
    const std::vector<uint32_t> first = walk(1, in, in, 12);
    ASSERT_EQ(first.size(), 1u);
    // 5 frames inside and 12 outside come first, so this is the first frame back inside.
    EXPECT_EQ(first[0], 18u);
    EXPECT_EQ(engine.output().signals.count, 0u);
    EXPECT_TRUE(walk(1, out, out, 3).empty());
    // These are frames 33 to 36. Ten frames back are frames 23 to 26, within the earlier stay
    // inside of frames 18 to 29, so no enter is seen. After 12 frames outside, frames 49 to 52
    // look back to 39 to 42, which are outside, and the enter fires.
    EXPECT_TRUE(walk(1, in, in, 4).empty()) << "the point ten frames back is still inside";
    EXPECT_TRUE(walk(1, out, out, 12).empty());
    EXPECT_EQ(walk(1, in, in, 4).size(), 1u) << "enters again after leaving";
}

TEST_F(Detectors, ExitFiresWhenTheObjectLeaves)
{
    ASSERT_EQ(engine.set_rules({polygon_rule(1, PED_EVT_EXIT_AREA, box_points(0.4f, 0.1f, 0.9f, 0.9f))}), PED_OK);
    const PED_RECT_F in{0.6f, 0.4f, 0.05f, 0.2f}, out{0.1f, 0.4f, 0.05f, 0.2f};
    EXPECT_TRUE(walk(1, in, in, 5).empty());
    const std::vector<uint32_t> alerts = walk(1, out, out, 12);
    ASSERT_EQ(alerts.size(), 1u);
    // The first frame outside after 5 inside: an exit does not wait for ten frames of history.
    EXPECT_EQ(alerts[0], 6u);
}

TEST_F(Detectors, LoiterFiresOnThe121stFrameInside)
{
    PED_RULE r = polygon_rule(1, PED_EVT_LOITER, box_points(0.2f, 0.2f, 0.8f, 0.8f));
    // At 12 frames a second, 10 seconds are 120 frames, and the count has to exceed them, hence
    // frame 121. The nine frames after it must not alert again.
    r.param.delay = 10;
    ASSERT_EQ(engine.set_rules({r}), PED_OK);
    const std::vector<uint32_t> alerts = walk(1, {0.4f, 0.4f, 0.05f, 0.2f}, {0.45f, 0.4f, 0.05f, 0.2f}, 130);
    ASSERT_EQ(alerts.size(), 1u);
    EXPECT_EQ(alerts[0], 121u);
    // the alert's first save-picture signal
    EXPECT_EQ(engine.output().signals.count, 0u);
}

TEST_F(Detectors, SaveSignalOnTheFirstAlert)
{
    ASSERT_EQ(engine.set_rules({polygon_rule(4, PED_EVT_ENTER_AREA, box_points(0.4f, 0.1f, 0.9f, 0.9f))}), PED_OK);
    walk(1, {0.1f, 0.4f, 0.05f, 0.2f}, {0.1f, 0.4f, 0.05f, 0.2f}, 12);
    // Sent as a single frame, because the signals belong to the frame just processed and would be
    // gone after another one.
    frame({{1, {0.6f, 0.4f, 0.05f, 0.2f}}});
    const PED_SAVE_SIGNAL_LIST& s = engine.output().signals;
    ASSERT_EQ(s.count, 1u);
    EXPECT_EQ(s.frame_id, engine.image().timeStamp);
    EXPECT_EQ(s.signal[0].object_ID, 1);
    EXPECT_EQ(s.signal[0].rule_ID, 4u);
    EXPECT_EQ(s.signal[0].event_type, uint32_t(PED_EVT_ENTER_AREA));
    EXPECT_EQ(s.signal[0].polygon.vertex_num, 4u);
}

TEST_F(Detectors, JumpEmptiesTheTrackAndZeroesTheSpeed)
{
    PED_RULE r = polygon_rule(1, PED_EVT_PARKING, box_points(0.1f, 0.1f, 0.9f, 0.9f));
    r.param.delay = 5;
    ASSERT_EQ(engine.set_rules({r}), PED_OK);
    walk(1, {0.3f, 0.3f, 0.2f, 0.1f}, {0.32f, 0.3f, 0.2f, 0.1f}, 5);
    EXPECT_GT(object(1)->track->count, 1u);
    // The walk moved about one pixel a frame; this is 18 pixels of 192 in a single frame, which
    // the engine takes for a jump and not for motion.
    frame({{1, {0.32f + 18.f / 192.f, 0.3f, 0.2f, 0.1f}}});
    EXPECT_EQ(object(1)->track->count, 0u);
    EXPECT_EQ(object(1)->speed, 0.f);
}

TEST_F(Detectors, ParkingSpeedLimitFollowsSensitivity)
{
    for (uint32_t sensitivity : {100u, 1u}) {
        pedtest::Engine fresh;
        // The new engine takes the fixture's place and the old one is destroyed at the end of the
        // pass, so no track, counter or alert reaches the next case.
        std::swap(engine, fresh);
        PED_RULE r = polygon_rule(1, PED_EVT_PARKING, box_points(0.05f, 0.05f, 0.95f, 0.95f));
        r.param.delay = 1;
        r.sensitivity = sensitivity;
        ASSERT_EQ(engine.set_rules({r}), PED_OK);
        // 5 pixels a frame at height 0.2: speed 5 / (0.4 x 192 / 2) = 0.13
        walk(1, {0.2f, 0.3f, 0.1f, 0.2f}, {0.2f + 5.f * 15 / 192.f, 0.3f, 0.1f, 0.2f}, 16);
        EXPECT_NEAR(object(1)->speed, 0.13f, 0.01f);
        // The sum accepts either a parking count still running or an alert already given. At
        // sensitivity 1 the speed of 0.13 is over the limit, and not one frame may count.
        if (sensitivity == 100)
            EXPECT_GT(object(1)->parking_frames[0] + object(1)->alerted[0], 0u) << "below 10";
        else
            EXPECT_EQ(object(1)->parking_frames[0], 0u) << "above 0.1";
    }
}

TEST_F(Detectors, CrossDirection)
{
    struct Case {
        // 0 takes crossings both ways, 1 only those to the left, 2 only those to the right.
        uint32_t direction;
        bool left_to_right;
        bool right_to_left;
    } cases[] = {{0, true, true}, {1, false, true}, {2, true, false}};
    for (const Case& c : cases) {
        for (bool to_right : {true, false}) {
            pedtest::Engine fresh;
            std::swap(engine, fresh);
            PED_RULE r = polygon_rule(1, PED_EVT_TRAVERSE_PLANE, {{0.5f, 0.1f}, {0.5f, 0.9f}});
            r.param.cross_direction = c.direction;
            ASSERT_EQ(engine.set_rules({r}), PED_OK);
            // The centres, 0.23 and 0.77, lie equally far from the line at 0.5, so both walks
            // mirror each other.
            const PED_RECT_F left{0.2f, 0.4f, 0.06f, 0.2f}, right{0.74f, 0.4f, 0.06f, 0.2f};
            const auto alerts = to_right ? walk(1, left, right, 40) : walk(1, right, left, 40);
            EXPECT_EQ(alerts.size(), (to_right ? c.left_to_right : c.right_to_left) ? 1u : 0u)
                << "direction " << c.direction << (to_right ? " to the right" : " to the left");
        }
    }
}

// A crossing counts from the object's second place on: a track that first shows up at a stale
// place before the line (a track born on a frame that repeats the last detections starts at the
// box of the frame before) and is past the line from its next frame makes no crossing, whether
// its first box lies clear of the line or straddles it. Seen twice before the line, it crosses.
TEST_F(Detectors, ACrossingCountsFromTheObjectsSecondPlace)
{
    struct Case {
        const char* what;
        // The box is 0.06 wide: at 0.40 it ends at 0.46, before the line; at 0.45 it ends at 0.51,
        // across it; at 0.53 and beyond it is past the line.
        std::vector<float> x; // left edge of the box, frame by frame
        size_t alerts;
    } cases[] = {
        {"first box clear of the line", {0.40f, 0.56f, 0.58f, 0.60f, 0.62f, 0.64f, 0.66f}, 0},
        {"first box across the line", {0.45f, 0.53f, 0.55f, 0.57f, 0.59f, 0.61f, 0.63f}, 0},
        {"two boxes before the line", {0.40f, 0.42f, 0.56f, 0.58f, 0.60f, 0.62f, 0.64f}, 1},
    };
    for (const Case& c : cases) {
        pedtest::Engine fresh;
        std::swap(engine, fresh);
        ASSERT_EQ(engine.set_rules({polygon_rule(1, PED_EVT_TRAVERSE_PLANE, {{0.5f, 0.1f}, {0.5f, 0.9f}})}), PED_OK);
        size_t alerts = 0;
        for (float x : c.x)
            alerts += frame({{1, {x, 0.4f, 0.06f, 0.2f}}}).present;
        for (int k = 0; k < 14; ++k) // the object leaves: a held alert would come out now
            alerts += frame({}).present;
        EXPECT_EQ(alerts, c.alerts) << c.what;
    }
}

TEST_F(Detectors, CrowdOnlyForEvent256)
{
    for (uint32_t event : {uint32_t(PED_EVT_HIGH_DENSITY), uint32_t(PED_EVT_HIGH_DENSITY_EX)}) {
        pedtest::Engine fresh;
        std::swap(engine, fresh);
        PED_RULE r = polygon_rule(1, event, box_points(0.3f, 0.3f, 0.7f, 0.7f));
        // The four boxes together cover about half of the region, well over this ratio. With one
        // second to wait, the 20 frames leave time for the alert and for a second one that must
        // not come.
        r.param.ratio = 0.3f;
        r.seconds = 1;
        ASSERT_EQ(engine.set_rules({r}), PED_OK);
        int alerts = 0;
        for (int k = 0; k < 20; ++k)
            alerts += frame({{1, {0.3f, 0.3f, 0.1f, 0.2f}},
                             {2, {0.42f, 0.32f, 0.1f, 0.2f}},
                             {3, {0.52f, 0.4f, 0.1f, 0.25f}},
                             {4, {0.35f, 0.45f, 0.1f, 0.2f}}})
                          .present;
        EXPECT_EQ(alerts, event == PED_EVT_HIGH_DENSITY ? 1 : 0) << event;
        if (event == PED_EVT_HIGH_DENSITY) {
            EXPECT_EQ(engine.output().alert.present, 0) << "no second alert";
        }
    }
}

TEST_F(Detectors, CollapsedCrowdPolygonHoldsNoCrowd)
{
    // Cut to pixels as 191 * x, the three corners 95.5, 95.88 and 95.69 all fall in column 95, so
    // the polygon has no width. The target lies right across it, yet no crowd frame may be
    // counted.
    PED_RULE r = polygon_rule(1, PED_EVT_HIGH_DENSITY, {{0.5f, 0.1f}, {0.502f, 0.5f}, {0.501f, 0.9f}});
    r.param.ratio = 0.05f;
    r.seconds = 1;
    ASSERT_EQ(engine.set_rules({r}), PED_OK);
    EXPECT_EQ(inner().rules.slot[0].bounds.min_x, inner().rules.slot[0].bounds.max_x);
    for (int k = 0; k < 20; ++k)
        EXPECT_EQ(frame({{1, {0.45f, 0.3f, 0.1f, 0.4f}}}).present, 0);
    EXPECT_EQ(inner().rules.slot[0].crowd_frames, 0u);
}

TEST_F(Detectors, UnclassifiedAfterThreeAttemptsDetectsWithoutAlerting)
{
    classify = false;
    PED_RULE r = polygon_rule(1, PED_EVT_LOITER, box_points(0.2f, 0.2f, 0.8f, 0.8f));
    ASSERT_EQ(engine.set_rules({r}), PED_OK);
    frame({{1, {0.4f, 0.4f, 0.05f, 0.2f}}});
    // Stands in for three requests without a class. The alert list is emptied next, so that
    // whatever the first frame queued does not hide a later push.
    object(1)->attempts = 3;
    inner().alerts.count = 0;
    for (int k = 0; k < 5; ++k)
        frame({{1, {0.4f, 0.4f, 0.05f, 0.2f}}});
    EXPECT_EQ(inner().alerts.count, 0u);
    EXPECT_EQ(object(1)->size_pass, 1u) << "the detector ran and passed the size filter";
}

TEST_F(Detectors, UnconfirmedObjectsOnlyReachLeftTakeRules)
{
    PED_RULE intrusion = polygon_rule(1, PED_EVT_INTRUSION, box_points(0.1f, 0.1f, 0.9f, 0.9f));
    PED_RULE left = polygon_rule(2, PED_EVT_LEFT, box_points(0.1f, 0.1f, 0.9f, 0.9f));
    left.param.delay = 2;
    ASSERT_EQ(engine.set_rules({intrusion, left}), PED_OK);
    for (int k = 0; k < 5; ++k)
        frame({{1, {0.4f, 0.4f, 0.05f, 0.1f}}}, false);
    // Index 0 is the intrusion rule's slot and index 1 the PED_EVT_LEFT rule's: only the latter
    // may count frames of an unconfirmed object.
    EXPECT_EQ(object(1)->intrusion_frames[0], 0u);
    EXPECT_EQ(object(1)->taken_left_active, 1u);
    EXPECT_GT(object(1)->still_frames[1], 0u);
}

TEST_F(Detectors, LostObjectDoesNotCountAsRunning)
{
    PED_RULE r = polygon_rule(1, PED_EVT_RUN, box_points(0.1f, 0.1f, 0.9f, 0.9f));
    r.param.ratio = 0.1f;
    r.seconds = 5;
    ASSERT_EQ(engine.set_rules({r}), PED_OK);
    walk(1, {0.2f, 0.3f, 0.05f, 0.2f}, {0.2f + 3.f * 9 / 192.f, 0.3f, 0.05f, 0.2f}, 10);
    const uint32_t before = object(1)->running_frames[0];
    EXPECT_GT(before, 0u);
    frame({});
    // The reference is read after the first empty frame, which leaves open whether that frame
    // still counts; the two after it must not. The object has to stay active throughout, as it is
    // read through object(1).
    const uint32_t after_first = object(1)->running_frames[0];
    frame({});
    frame({});
    EXPECT_EQ(object(1)->running_frames[0], after_first) << "no height to measure by: speed 0";
    EXPECT_EQ(object(1)->speed, 0.f);
}

TEST_F(Detectors, IntrusionWaitsForItsDelay)
{
    PED_RULE r = polygon_rule(1, PED_EVT_INTRUSION, box_points(0.3f, 0.1f, 0.9f, 0.9f));
    r.param.delay = 2;
    ASSERT_EQ(engine.set_rules({r}), PED_OK);
    walk(1, {0.05f, 0.4f, 0.1f, 0.2f}, {0.05f, 0.4f, 0.1f, 0.2f}, 3);
    // Follows 3 frames outside. The 40 frames go 15 past the alert, which must not repeat.
    const std::vector<uint32_t> alerts = walk(1, {0.5f, 0.4f, 0.1f, 0.2f}, {0.5f, 0.4f, 0.1f, 0.2f}, 40);
    ASSERT_EQ(alerts.size(), 1u);
    EXPECT_EQ(alerts[0], 3u + 25u) << "the 25th frame inside exceeds 12 x 2";
    EXPECT_EQ(engine.output().targets.target[0].in_region[0], 1);
    EXPECT_EQ(engine.output().pos_info->object[0].rule_ID[0], 1);
    EXPECT_EQ(engine.output().pos_info->object[0].value_a[0], 100);
}

TEST(LineCrossing, TouchTestOfTheLineAndTheObjectBounds)
{
    const ped::Bounds b{10, 20, 10, 20}; // x 10 .. 20, y 10 .. 20
    struct Case {
        const char* what;
        ped::PixelPoint p0, p1;
        bool touches;
    };
    const Case cases[] = {
        {"through two edges", {5, 15}, {25, 15}, true},
        {"both ends inside", {12, 12}, {18, 18}, true},
        {"from inside across one edge", {15, 15}, {30, 15}, true},
        {"onto a corner", {0, 0}, {10, 10}, true},
        {"beside the bounds", {25, 0}, {25, 30}, false},
        {"short of the bounds", {0, 15}, {8, 15}, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ped::PED_EVT_line_cross_rect_detect(c.p0, c.p1, b), c.touches) << c.what;
        // The ends are swapped for the second function: the answer must not depend on the
        // direction in which the line is drawn.
        EXPECT_EQ(ped::PED_EVT_check_cross(c.p1, c.p0, b), c.touches) << c.what << " reversed";
    }
}

TEST(LineCrossing, TheObjectComesFromTheSideOfItsOldestCrossingPoint)
{
    // The line runs up x = 0: points right of it are on side 2, left of it on side 1.
    const ped::PixelPoint p0{0, 10}, p1{0, 0};
    // Index 0 holds the newest point and count - 1 the oldest, so with a count of 3 only point[2]
    // is changed to move the result.
    auto crossing = std::make_unique<ped::Track>();
    crossing->count = 3;
    crossing->point[0] = {5, 5}; // newest
    crossing->point[2] = {-5, 5};
    EXPECT_EQ(ped::PED_EVT_get_object_moving_direction(*crossing, p0, p1), 1);
    crossing->point[2] = {5, 8};
    EXPECT_EQ(ped::PED_EVT_get_object_moving_direction(*crossing, p0, p1), 2);
    // A point on the line itself belongs to neither side and gives 0.
    crossing->point[2] = {0, 3};
    EXPECT_EQ(ped::PED_EVT_get_object_moving_direction(*crossing, p0, p1), 0);
    // An empty track reads its first place.
    crossing->count = 0;
    // With a count of 0 the point read is point[0], still (5, 5), to the right of the line and so
    // side 2.
    EXPECT_EQ(ped::PED_EVT_get_object_moving_direction(*crossing, p0, p1), 2);
}

TEST(RavuroAllocator, BlocksAreAlignedAndOnlyTheCleanOnesCleared)
{
    alignas(128) static uint8_t area[1024];
    std::memset(area, 0xAA, sizeof area);
    ped::Allocator a;
    // One byte off the boundary, so the first block has to move up to offset 128. It ends at 228,
    // and the next starts at 256.
    a.start = a.current = reinterpret_cast<uintptr_t>(area) + 1;
    a.end = reinterpret_cast<uintptr_t>(area) + sizeof area;
    auto* raw = static_cast<uint8_t*>(ped::PED_COM_GPU_alloc_buffer(a, 100));
    ASSERT_EQ(raw, area + 128);
    // The GPU variant leaves the fill pattern in place; the plain one below zeroes its block.
    EXPECT_EQ(raw[0], 0xAA);
    EXPECT_EQ(raw[99], 0xAA);
    auto* clean = static_cast<uint8_t*>(ped::PED_COM_alloc_buffer(a, 100));
    ASSERT_EQ(clean, area + 256);
    EXPECT_EQ(clean[0], 0);
    EXPECT_EQ(clean[99], 0);
    // The second block ends at 356, so the next starts at 384, with 640 bytes left. A request for
    // 641 fails and must not advance the allocator, or the exact fit after it would fail too.
    EXPECT_EQ(ped::PED_COM_GPU_alloc_buffer(a, 1024 - 384 + 1), nullptr) << "one byte past the end";
    EXPECT_NE(ped::PED_COM_GPU_alloc_buffer(a, 1024 - 384), nullptr);
}

TEST(LeftTake, LimitsBySensitivity)
{
    EXPECT_EQ(ped::left_take_limits(50).similarity, 0.75);
    EXPECT_EQ(ped::left_take_limits(50).distance, 20);
    EXPECT_EQ(ped::left_take_limits(1).distance, 5);
    // The distance limit rises in steps, and the step between 79 and 80 is the largest one
    // checked, from 40 to 200.
    EXPECT_EQ(ped::left_take_limits(79).distance, 40);
    EXPECT_EQ(ped::left_take_limits(80).distance, 200);
    EXPECT_EQ(ped::left_take_limits(100).similarity, 0.95);
}

} // namespace
