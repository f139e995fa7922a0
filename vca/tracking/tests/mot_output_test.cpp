// Track output: reported tracklets, moved flags, clipped boxes, repeated-detection frames, the
// semantic filter and the caller's ranking of the tracklet order.
#include <gtest/gtest.h>

#include <vector>

#include "mot_test_support.h"

using namespace mot_test;

namespace {

class MotOutput : public ::testing::Test {
protected:
    void make(int32_t scene, int32_t width = 1280, int32_t height = 720)
    {
        tracker = std::make_unique<Tracker>(make_param(scene, 8, width, height));
        ASSERT_EQ(tracker->rc, 1);
        h = tracker->h;
    }
    void SetUp() override { make(8); }

    MOT_TRACKLET& place(int slot, int32_t state, MOT_BOX box, int32_t classCode = 64, int32_t age = 5)
    {
        MOT_TRACKLET& t = h->tracklets[slot];
        t.state = state;
        t.x = box.x, t.y = box.y, t.width = box.width, t.height = box.height;
        t.birthBox = box;
        t.classCode = classCode;
        t.age = age;
        t.trackId = static_cast<uint32_t>(100 + slot);
        return t;
    }
    // Reports the table and gives the record of a track id (null when not reported).
    const VCA_MOT_TRACK* reported(uint32_t trackId)
    {
        out.track = tracks.data();
        EXPECT_EQ(MOT_rst_out(h, h->tracklets, &out), 1);
        for (int32_t i = 0; i < out.count; ++i)
            if (tracks[i].trackId == trackId)
                return &tracks[i];
        return nullptr;
    }

    std::unique_ptr<Tracker> tracker;
    VCA_MOT_HANDLE* h = nullptr;
    std::vector<VCA_MOT_TRACK> tracks = std::vector<VCA_MOT_TRACK>(8);
    VCA_MOT_OUTPUT out{};
};

} // namespace

TEST_F(MotOutput, ReportedStates)
{
    place(0, 3, {10, 10, 20, 40}, 64, 1); // retired in its birth frame
    place(1, 3, {40, 10, 20, 40}, 64, 4); // retired later
    place(2, 2, {80, 10, 20, 40});
    place(3, 1, {120, 10, 20, 40});
    EXPECT_EQ(reported(100), nullptr);
    ASSERT_NE(reported(101), nullptr);
    EXPECT_EQ(reported(101)->state, 3);
    EXPECT_EQ(out.count, 3);
    EXPECT_EQ(tracks[0].trackId, 101u); // slot order
    EXPECT_EQ(tracks[2].trackId, 103u);
    // Repeated-detection frames report states 1 and 2 only.
    h->time.frameCopy = 1;
    EXPECT_EQ(reported(101), nullptr);
    EXPECT_EQ(out.count, 2);
}

TEST_F(MotOutput, MovedFlags)
{
    struct Case {
        int32_t classCode, width, dx, dy, catchAll, moved;
    };
    const Case cases[] = {
        {64, 6, 0, 0, 0, 1},    // narrow non-32: moved whatever its displacement
        {64, 6, 12, 0, 1, 0},   // with the catch-all: needs D > 2 x 6
        {64, 6, 13, 0, 1, 1},   //
        {32, 20, 30, 21, 0, 1}, // D 51 > T 50
        {32, 20, 30, 20, 0, 0}, // D 50
        {64, 20, 30, 0, 0, 0},  // T 30 for other classes
        {64, 20, 31, 0, 0, 1},  //
        {112, 20, 50, 0, 0, 0}, // T 50
        {2, 20, 41, 0, 0, 1},   // T 40
        {32, 20, 11, 0, 1, 1},  // catch-all, class 32: D > 20 >> 1
        {32, 20, 10, 0, 1, 0},  //
        {96, 20, 20, 0, 1, 0},  // catch-all, other classes: D > width
        {96, 20, 21, 0, 1, 1},  //
    };
    for (const Case& c : cases) {
        MOT_TRACKLET& t = place(0, 1, {300, 200, c.width, 60}, c.classCode);
        t.x += c.dx;
        t.y -= c.dy;
        h->class2CatchAll = c.catchAll;
        const VCA_MOT_TRACK* r = reported(100);
        ASSERT_NE(r, nullptr);
        EXPECT_EQ(r->moved, c.moved) << c.classCode << " w " << c.width << " d " << c.dx << "," << c.dy;
        EXPECT_EQ(t.movedKept, c.moved);
    }
    // State 2 is never moved; outputFlag 0 makes every state-1 track moved.
    h->class2CatchAll = 0;
    place(0, 2, {300, 200, 6, 60});
    EXPECT_EQ(reported(100)->moved, 0);
    h->outputFlag = 0;
    place(0, 1, {300, 200, 40, 60}, 32);
    EXPECT_EQ(reported(100)->moved, 1);
    place(0, 2, {300, 200, 40, 60}, 32);
    EXPECT_EQ(reported(100)->moved, 0);
}

TEST_F(MotOutput, ClipsBoxes)
{
    place(0, 1, {-3, 710, 20, 20});
    place(1, 1, {1270, -5, 20, 20});
    const VCA_MOT_TRACK* a = reported(100);
    const VCA_MOT_TRACK* b = reported(101);
    EXPECT_EQ(a->x, 0);
    EXPECT_EQ(a->width, 17);
    EXPECT_EQ(a->y, 710);
    EXPECT_EQ(a->height, 9);
    EXPECT_EQ(b->x, 1270);
    EXPECT_EQ(b->width, 9);
    EXPECT_EQ(b->y, 0);
    EXPECT_EQ(b->height, 15);
    EXPECT_EQ(h->tracklets[0].x, -3); // only the report is clipped
}

TEST_F(MotOutput, RepeatFramesAndFlicker)
{
    MOT_TRACKLET& t = place(0, 1, {300, 200, 20, 60}, 64);
    t.x += 40;
    ASSERT_EQ(reported(100)->moved, 1);
    h->time.frameCopy = 1;
    EXPECT_EQ(reported(100)->moved, 0); // scene type 8
    h->time.frameCopy = 0;
    t.flicker = 1;
    const VCA_MOT_TRACK* r = reported(100);
    EXPECT_EQ(r->state, 2);
    EXPECT_EQ(r->misses, 1);
    EXPECT_EQ(r->moved, 0);
    EXPECT_EQ(t.movedKept, 0);
    EXPECT_EQ(t.state, 1);
    t.height = 80; // tall enough: reported as it is
    EXPECT_EQ(reported(100)->state, 1);

    make(12);
    MOT_TRACKLET& u = place(0, 1, {300, 200, 20, 60}, 64);
    u.x += 40;
    u.flicker = 1;
    EXPECT_EQ(reported(100)->state, 1); // scene type 12 ignores the flicker
    h->time.frameCopy = 1;
    EXPECT_EQ(reported(100)->moved, 1); // and keeps the last moved flag in repeated frames
}

TEST_F(MotOutput, SemanticFilter)
{
    // A 40 x 40 mask of 2 x 2 cells over the image rows from 640: the box (600, 660, 80, 60)
    // covers cell rows 10..39 and columns 300..339 of a 400-cell row.
    std::vector<uint8_t> cells(400 * 40, 0);
    VCA_MOT_SEMANTIC_MASK mask{cells.data(), 400, 40, 640};
    auto mark = [&](int32_t fraction_percent) {
        std::fill(cells.begin(), cells.end(), 0);
        const int total = 30 * 40, marked = total * fraction_percent / 100;
        for (int k = 0; k < marked; ++k)
            cells[static_cast<size_t>(10 + k / 40) * 400 + 300 + k % 40] = 1;
    };
    struct Case {
        int32_t age, percent;
        bool freed;
    };
    h->thr.historyLevel = 3;
    for (const Case& c : {Case{3, 41, true}, Case{3, 40, false}, Case{2, 90, false}, Case{4, 90, false}}) {
        place(0, 1, {600, 660, 80, 60}, 32, c.age);
        mark(c.percent);
        VCA_MOT_OUTPUT o{tracks.data(), 0, 0};
        ASSERT_EQ(VCA_MOT_SubFunction(h, 4, &mask, sizeof mask, &o, sizeof o), 1);
        EXPECT_EQ(h->tracklets[0].state, c.freed ? 0 : 1) << c.age << " " << c.percent;
        EXPECT_EQ(o.count, c.freed ? 0 : 1);
    }
    // Off the bottom centre: left alone.
    place(0, 1, {100, 660, 80, 60}, 32, 3);
    mark(100);
    VCA_MOT_OUTPUT o{tracks.data(), 0, 0};
    ASSERT_EQ(VCA_MOT_SubFunction(h, 4, &mask, sizeof mask, &o, sizeof o), 1);
    EXPECT_EQ(h->tracklets[0].state, 1);
    // Bad masks and outputs.
    VCA_MOT_SEMANTIC_MASK noCells{nullptr, 400, 40, 640}, noRows{cells.data(), 400, 0, 640};
    EXPECT_EQ(VCA_MOT_SubFunction(h, 4, &noCells, sizeof mask, &o, sizeof o), 0x81020008);
    EXPECT_EQ(VCA_MOT_SubFunction(h, 4, &noRows, sizeof mask, &o, sizeof o), 0x81020008);
    EXPECT_EQ(VCA_MOT_SubFunction(h, 4, &mask, sizeof mask, nullptr, sizeof o), 0x81020008);
    EXPECT_EQ(VCA_MOT_SubFunction(h, 4, &mask, sizeof mask - 1, &o, sizeof o), 0x81020008);
}

TEST_F(MotOutput, Ranking)
{
    place(5, 1, {10, 10, 20, 20}); // track id 105
    const int32_t ids[] = {105}, positions[] = {2};
    VCA_MOT_RANKING ranking{ids, positions, 1, 0};
    ASSERT_EQ(VCA_MOT_SubFunction(h, 5, &ranking, sizeof ranking, nullptr, 0), 1);
    EXPECT_EQ(h->order[1], 5);
    EXPECT_EQ(h->order[5], 1);
    EXPECT_EQ(h->order[0], 0);
    for (int32_t bad : {0, 9}) {
        const int32_t badPositions[] = {bad};
        VCA_MOT_RANKING wrong{ids, badPositions, 1, 0};
        EXPECT_EQ(VCA_MOT_SubFunction(h, 5, &wrong, sizeof wrong, nullptr, 0), 0x81020008) << bad;
        EXPECT_EQ(h->order[1], 5); // nothing changed
    }
    VCA_MOT_RANKING tooMany{ids, positions, 8, 0};
    EXPECT_EQ(VCA_MOT_SubFunction(h, 5, &tooMany, sizeof tooMany, nullptr, 0), 0x81020008);
    VCA_MOT_RANKING noIds{nullptr, positions, 1, 0};
    EXPECT_EQ(VCA_MOT_SubFunction(h, 5, &noIds, sizeof noIds, nullptr, 0), 0x81020001);
    VCA_MOT_RANKING none{ids, positions, 0, 0};
    ASSERT_EQ(VCA_MOT_SubFunction(h, 5, &none, sizeof none, nullptr, 0), 1);
    EXPECT_EQ(h->order[5], 5);
}
