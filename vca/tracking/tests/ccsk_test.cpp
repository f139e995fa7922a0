// Colour-names correlation-filter tracker: memory and codes, area placement, tracking a
// coloured target on synthetic frames, and the rules that combine the two areas.
#include "ccsk_internal.h"
#include "colour_target.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <string>
#include <unistd.h>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

namespace {

using namespace vez::ccsk;

using vez::test::kTargetH;
using vez::test::kTargetW;
constexpr int kW = kTargetW, kH = kTargetH;

// A frame with a palette-patterned target of w x h pixels at (tx, ty) on a smooth background.
struct Frame {
    std::vector<uint8_t> colour, grey;
    // The descriptor holds raw pointers into the two vectors. A copied Frame would own new vectors
    // while its image still pointed at the source's buffers, so pass frames by reference.
    CCSK_IMAGE image{};
    Frame(int tx, int ty, int w, int h, int layout, int pattern = 0)
    {
        // Painting comes first because it sizes both buffers; taking data() before that would
        // leave the descriptor with stale pointers.
        vez::test::paint_target(tx, ty, w, h, layout, pattern, colour, grey);
        image = {layout, colour.data(), grey.data(), kW, kH, 0};
    }
};

// The blocks come from std::aligned_alloc, which must be paired with std::free, and a unique_ptr
// to void has no usable default deleter.
struct Free {
    void operator()(void* p) const { std::free(p); }
};

class CcskTracker : public ::testing::Test {
protected:
    // The library is asked for its sizes, the test supplies the memory, and only then is the
    // handle created. The sizes double as aligned_alloc lengths, which works because 216960 and
    // 163840 are both multiples of 128. A failed ASSERT here keeps the test body from running.
    void SetUp() override
    {
        int param = 0;
        ASSERT_EQ(VEZ_TRACK_CCSK_GetMemSize(&param, &tab), 1);
        e0.reset(std::aligned_alloc(128, tab.entry[0].size));
        e1.reset(std::aligned_alloc(128, tab.entry[1].size));
        tab.entry[0].base = e0.get();
        tab.entry[1].base = e1.get();
        ASSERT_EQ(VEZ_TRACK_CCSK_Create(&param, &tab, &handle), 1);
    }
    // Tests reach through the opaque handle to the live object, so edits made here take effect in
    // the next track call.
    ObjState& state() { return static_cast<Handle*>(handle)->obj; }

    // The library writes its result into the object, which is returned by value. The call itself
    // is expected to return 1 even for a box it refuses; callers must read modelOk to learn
    // whether a model was built.
    CCSK_OBJ model(const Frame& f, int x, int y, int w, int h, int classCode, int preset = 5)
    {
        CCSK_OBJ obj{x, y, w, h, classCode, 0x1234, 0, preset, 0, -1};
        EXPECT_EQ(VEZ_TRACK_CCSK_ObjModel(handle, &f.image, &obj, 40), 1);
        return obj;
    }
    CCSK_TRACK track(const Frame& f, int predDx = 0, int predDy = 0)
    {
        CCSK_TRACK t{};
        t.predDx = predDx;
        t.predDy = predDy;
        // A prediction of exactly (0, 0) is passed as no prediction.
        t.predValid = predDx != 0 || predDy != 0;
        t.intervalRatio = 1.0f;
        EXPECT_EQ(VEZ_TRACK_CCSK_ObjTrack(handle, &f.image, &t), 1);
        return t;
    }
    // Models again and sets the areas' qualities so that the next identical track scores about
    // `want0` and `want1` (the peaks of a deterministic search do not change).
    void steer_scores(const Frame& prev, const Frame& cur, const CCSK_OBJ& box, int want0, int want1)
    {
        // The first model and track measure the natural scores. A score falls as its area's
        // quality rises, so scaling the quality by measured / wanted moves the score to the wanted
        // value: measured 800 and wanted 400 doubles the quality and halves the score.
        model(prev, box.x, box.y, box.w, box.h, box.classCode, box.preset);
        const float q0 = state().area[0].quality, q1 = state().area[1].quality;
        track(cur);
        const int s0 = state().area[0].score, s1 = state().area[1].score;
        // A score of zero would make the new quality zero and leave nothing to scale. ASSERT
        // returns from this helper only; the calling test carries on.
        ASSERT_GT(s0, 0);
        ASSERT_GT(s1, 0);
        // The measuring track has changed the state, so the object is modelled again to start from
        // the same point. The qualities are written last, so that this call cannot replace them
        // before the caller's track.
        model(prev, box.x, box.y, box.w, box.h, box.classCode, box.preset);
        state().area[0].quality = q0 * float(s0) / float(want0);
        state().area[1].quality = q1 * float(s1) / float(want1);
    }

    VCA_MOT_MEM_TAB tab{};
    std::unique_ptr<void, Free> e0, e1;
    VEZ_TRACK_CCSK_HANDLE handle = nullptr;
};

TEST(CcskMemory, SizesVersionAndCodes)
{
    EXPECT_EQ(VEZ_TRACK_CCSK_GetVersion(), 0x08002059);
    int param = 0;
    VCA_MOT_MEM_TAB tab{};
    // Error codes have the top bit set and are negative as int, hence the casts to uint32_t before
    // comparing.
    EXPECT_EQ(uint32_t(VEZ_TRACK_CCSK_GetMemSize(nullptr, &tab)), 0x81022004u);
    ASSERT_EQ(VEZ_TRACK_CCSK_GetMemSize(&param, &tab), 1);
    EXPECT_EQ(tab.entry[0].size, 216960u);
    EXPECT_EQ(tab.entry[0].alignment, 128u);
    EXPECT_EQ(tab.entry[1].size, 163840u);
    EXPECT_EQ(tab.entry[2].size, 0u);
    // The first block is 128 bytes larger than asked for. Shifted by 64 it still has 217024 usable
    // bytes, more than 216960, so the refusal below can only come from the alignment.
    std::unique_ptr<void, Free> e0(std::aligned_alloc(128, 217088)), e1(std::aligned_alloc(128, 163840));
    VEZ_TRACK_CCSK_HANDLE h = nullptr;
    // The sizes are filled in but no base has been set yet, which gives the same code as a null
    // argument.
    EXPECT_EQ(uint32_t(VEZ_TRACK_CCSK_Create(&param, &tab, &h)), 0x81022004u);
    tab.entry[0].base = static_cast<char*>(e0.get()) + 64;
    tab.entry[1].base = e1.get();
    EXPECT_EQ(uint32_t(VEZ_TRACK_CCSK_Create(&param, &tab, &h)), 0x81022002u);
    tab.entry[0].base = e0.get();
    tab.entry[0].size = sizeof(Handle) - 1;
    EXPECT_EQ(uint32_t(VEZ_TRACK_CCSK_Create(&param, &tab, &h)), 0x81022002u);
    tab.entry[0].size = 216960u;
    ASSERT_EQ(VEZ_TRACK_CCSK_Create(&param, &tab, &h), 1);

    const Frame f(100, 60, 80, 80, 2);
    CCSK_OBJ obj{100, 60, 80, 80, 32, 0, 0, 5, 0, 0};
    CCSK_TRACK t{};
    EXPECT_EQ(uint32_t(VEZ_TRACK_CCSK_ObjTrack(nullptr, &f.image, &t)), 0x81022004u);
    EXPECT_EQ(uint32_t(VEZ_TRACK_CCSK_ObjModel(nullptr, &f.image, &obj, 40)), 0x81022004u);
    EXPECT_EQ(uint32_t(VEZ_TRACK_CCSK_ObjModel(h, nullptr, &obj, 40)), 0x81022004u);
    EXPECT_EQ(uint32_t(VEZ_TRACK_CCSK_ObjModel(h, &f.image, nullptr, 40)), 0x81022004u);
    EXPECT_EQ(uint32_t(VEZ_TRACK_CCSK_ObjTrack(h, &f.image, nullptr)), 0x81022004u);
    // Only object index 0 is accepted by the calls here. Index 1 is refused by the cancel call
    // with this code and by GetObjInf below with 0x81022005.
    EXPECT_EQ(uint32_t(VEZ_TRACK_CCSK_Cancle(1, h)), 0x81022004u);
    EXPECT_EQ(uint32_t(VEZ_TRACK_CCSK_SetConfig(h, 16, 0)), 0x81022004u);
    EXPECT_EQ(uint32_t(VEZ_TRACK_CCSK_GetConfig(h, 16, nullptr, 4)), 0x81022004u);
    int word = 0;
    EXPECT_EQ(VEZ_TRACK_CCSK_GetConfig(h, 16, &word, 4), 1);
    // Key 16 lands in config[0] and key 32 in config[1]. The value 0 was refused above for the
    // same key that takes 7 here.
    EXPECT_EQ(VEZ_TRACK_CCSK_SetConfig(h, 16, 7), 1);
    EXPECT_EQ(VEZ_TRACK_CCSK_SetConfig(h, 32, 9), 1);
    EXPECT_EQ(static_cast<Handle*>(h)->config[0], 7);
    EXPECT_EQ(static_cast<Handle*>(h)->config[1], 9);
    // Starting from 5 shows that the call really writes both flags; they must read 0 because
    // nothing has been modelled on this handle.
    int32_t valid[2] = {5, 5};
    CCSK_RECT rects[2];
    EXPECT_EQ(uint32_t(VEZ_TRACK_CCSK_GetObjInf(h, kW, kH, 1, valid, rects)), 0x81022005u);
    ASSERT_EQ(VEZ_TRACK_CCSK_GetObjInf(h, kW, kH, 0, valid, rects), 1);
    EXPECT_EQ(valid[0], 0);
    EXPECT_EQ(valid[1], 0);
}

TEST_F(CcskTracker, PlacesAreasByClass)
{
    const Frame f(100, 60, 80, 120, 2);
    // Class 64: stacked vertically around the point 0.2 h above the centre.
    CCSK_OBJ obj = model(f, 100, 60, 80, 120, 64);
    // This is a reference to the live state, so each later model call shows through it without
    // fetching it again.
    const ObjState& s = state();
    EXPECT_FLOAT_EQ(s.baseSize, 57.5f);
    EXPECT_FLOAT_EQ(s.areaFactor, 0.4f);
    EXPECT_EQ(s.area[0].cx, 140);
    EXPECT_EQ(s.area[1].cx, 140);
    EXPECT_EQ(s.area[0].cy, 83);  // max(96 - 23, 60 + 23)
    EXPECT_EQ(s.area[1].cy, 119); // min(96 + 23, 180 - 23)
    EXPECT_EQ(s.areaDistance, 36);
    // The window is twice the rounded half size: 57.5 x 0.4 = 23, so 46. The search patch is twice
    // that again, 92.
    EXPECT_EQ(s.area[0].qw, 46);
    EXPECT_EQ(s.area[0].pw, 92);
    EXPECT_FLOAT_EQ(s.area[0].scaleFactor, 0.4f);
    EXPECT_EQ(obj.modelOk, 1);
    // Class 32: side by side near the bottom edge.
    obj = model(f, 100, 60, 80, 80, 32);
    EXPECT_FLOAT_EQ(s.areaFactor, 0.3f);
    // The half size is 57.5 x 0.3 = 17.25, rounded to 17. The box ends at 60 + 80 = 140, so the
    // centres sit at row 140 - 17 = 123 and at columns 140 - 17 and 140 + 17.
    EXPECT_EQ(s.area[0].cy, 123);
    EXPECT_EQ(s.area[1].cy, 123);
    EXPECT_EQ(s.area[0].cx, 123);
    EXPECT_EQ(s.area[1].cx, 157);
    EXPECT_EQ(s.areaDistance, 34);
    EXPECT_EQ(s.area[0].pw, 68);
    // Offsets run from the area's centre to the box centre in units of baseSize: 140 - 123 = 17
    // across and 100 - 123 = -23 down. Adding an offset to a tracked area centre gives that area's
    // estimate of the box centre.
    EXPECT_FLOAT_EQ(s.offset[0], 17.0f / 57.5f);
    EXPECT_FLOAT_EQ(s.offset[1], -23.0f / 57.5f);
    // Near the frame edge the reach shrinks.
    const Frame g(230, 100, 80, 80, 2);
    model(g, 230, 100, 80, 80, 32);
    // The box centre is 270, so area 1 sits at 287. Only 32 columns remain up to the last one,
    // 319, which cuts the half patch from 34 to 32, and window and scale factor shrink with it.
    EXPECT_EQ(s.area[1].cx, 287);
    EXPECT_EQ(s.area[1].qw, 32);
    EXPECT_EQ(s.area[1].pw, 64);
    EXPECT_FLOAT_EQ(s.area[1].scaleFactor, 32.0f / 34.0f * 0.3f);
    int32_t valid[2];
    CCSK_RECT rects[2];
    ASSERT_EQ(VEZ_TRACK_CCSK_GetObjInf(handle, kW, kH, 0, valid, rects), 1);
    EXPECT_EQ(valid[0], 1);
    // The reported rectangle is the 32-pixel window, not the 64-pixel search patch.
    EXPECT_EQ(rects[1].left, 287 - 16);
    EXPECT_EQ(rects[1].right, 287 + 16);
    // Small boxes take an area factor of 0.5.
    model(f, 100, 60, 63, 90, 32);
    EXPECT_FLOAT_EQ(s.areaFactor, 0.5f);
}

TEST_F(CcskTracker, BoxOutsideTheFrameGetsNoModel)
{
    const Frame f(100, 60, 80, 80, 2);
    // In turn: left of the frame, right edge at 330 of 320, bottom edge at 241 of 240, no width,
    // and a negative height.
    for (auto [x, y, w, h] :
         {std::array{-1, 60, 80, 80}, {250, 60, 80, 80}, {100, 200, 80, 41}, {100, 60, 0, 80}, {100, 60, 80, -3}}) {
        CCSK_OBJ obj = model(f, x, y, w, h, 32);
        EXPECT_EQ(obj.modelOk, 0) << x << "," << y << " " << w << "x" << h;
    }
    const Frame corner(240, 160, 80, 80, 2);
    CCSK_OBJ obj = model(corner, 240, 160, 80, 80, 32); // touching the last column and row
    EXPECT_EQ(obj.modelOk, 1);
}

TEST_F(CcskTracker, FollowsAMovingColouredTarget)
{
    for (int layout : {1, 2})
        for (int classCode : {32, 64})
            for (int v = 0; v <= 6; ++v) {
                SCOPED_TRACE(testing::Message() << "layout " << layout << " class " << classCode << " speed " << v);
                // The vertical motion changes sign so that both directions are covered: speed 2
                // gives 1, speed 3 gives -3 / 2 = -1 (integer division drops the fraction), and
                // speed 6 gives -3.
                const int vx = v, vy = (v % 3 == 0) ? -v / 2 : v / 2;
                const int w = 80, h = classCode == 64 ? 110 : 80;
                const Frame prev(100, 60, w, h, layout), cur(100 + vx, 60 + vy, w, h, layout);
                const CCSK_OBJ obj = model(prev, 100, 60, w, h, classCode);
                ASSERT_EQ(obj.modelOk, 1);
                const CCSK_TRACK t = track(cur);
                ASSERT_EQ(t.trackOk, 1);
                EXPECT_GE(t.score, 350);
                // Class 32 areas sample 68 pixels into 32 cells: within a pixel. Class 64 areas
                // sample 92 pixels: within one cell of 2.9 pixels.
                const double tolerance = classCode == 32 ? 1.0 : 92.0 / 32.0;
                EXPECT_NEAR(t.dx, vx, tolerance);
                EXPECT_NEAR(t.dy, vy, tolerance);
                EXPECT_NEAR(t.x + t.w / 2, 140 + vx, tolerance + 0.5);
                // The track structure starts zeroed, so this value must have been kept from the
                // model call.
                EXPECT_EQ(t.subType, 0x1234);
            }
}

// The second frame has its target at the same place and size, but pattern 3 shifts both the
// palette cells and the grain. A failed track must report score 0 and still give back the modelled
// box.
TEST_F(CcskTracker, ATextureSwapFails)
{
    const Frame prev(100, 60, 80, 80, 2), swapped(100, 60, 80, 80, 2, 3);
    ASSERT_EQ(model(prev, 100, 60, 80, 80, 32).modelOk, 1);
    const CCSK_TRACK t = track(swapped);
    EXPECT_EQ(t.trackOk, 0);
    EXPECT_EQ(t.score, 0);
    EXPECT_EQ(t.x, 100);
    EXPECT_EQ(t.w, 80);
}

// With both areas below 700 a 60-pixel object fails, although 660 and 680 would be plenty for an
// 80-pixel one. When one area reaches 720 the track passes and takes that area's score.
TEST_F(CcskTracker, SmallObjectsNeedSevenHundred)
{
    const Frame prev(100, 60, 60, 60, 2), cur(102, 61, 60, 60, 2);
    const CCSK_OBJ box{100, 60, 60, 60, 32, 0, 0, 5, 0, 0};
    steer_scores(prev, cur, box, 660, 680);
    EXPECT_FLOAT_EQ(state().areaFactor, 0.5f);
    EXPECT_EQ(track(cur).trackOk, 0);
    steer_scores(prev, cur, box, 690, 720);
    const CCSK_TRACK t = track(cur);
    EXPECT_EQ(t.trackOk, 1);
    EXPECT_NEAR(t.score, 720, 3);
}

// Area 0 stays at 300 in both runs, so the change from failure to success comes from area 1 alone,
// somewhere between 335 and 370.
TEST_F(CcskTracker, MinimumScoreOfTheBetterArea)
{
    const Frame prev(100, 60, 80, 80, 2), cur(103, 60, 80, 80, 2);
    const CCSK_OBJ box{100, 60, 80, 80, 32, 0, 0, 5, 0, 0};
    steer_scores(prev, cur, box, 300, 335);
    EXPECT_EQ(track(cur).trackOk, 0);
    steer_scores(prev, cur, box, 300, 370);
    EXPECT_EQ(track(cur).trackOk, 1);
}

// With the prediction, area 1 would be centred at 287 + 20 = 307 and reach column 339 of a
// 320-wide frame, while area 0 at 273 still fits. steer_scores does not suit this test: it tracks
// without a prediction and needs both areas to score.
TEST_F(CcskTracker, AreaDroppedAtTheBorderPassesAtFiveHundred)
{
    const Frame prev(230, 100, 80, 80, 2), cur(250, 100, 80, 80, 2);
    const CCSK_OBJ box{230, 100, 80, 80, 32, 0, 0, 5, 0, 0};
    for (auto [want, ok] : {std::pair{520, 1}, {470, 0}}) {
        SCOPED_TRACE(want);
        model(prev, 230, 100, 80, 80, 32);
        const float q0 = state().area[0].quality;
        track(cur, 20, 0); // area 1's window would have to move 21 pixels back: dropped
        ASSERT_EQ(state().area[1].valid, 0);
        ASSERT_EQ(state().borderLost, 1);
        // A lone area that passes at 500 is credited 200, so a stored score of 700 or more is
        // taken to include the credit. It is removed to scale from the raw score; wanting 520 then
        // ends at 720.
        const int s0 = state().area[0].score - 200 * (state().area[0].score >= 700 ? 1 : 0);
        model(prev, 230, 100, 80, 80, 32);
        state().area[0].quality = q0 * float(s0) / float(want);
        const CCSK_TRACK t = track(cur, 20, 0);
        EXPECT_EQ(t.trackOk, ok);
        if (ok) {
            EXPECT_NEAR(t.score, want + 200, 3);
            EXPECT_NEAR(t.dx, 20, 1.0);
        }
    }
    (void)box;
}

TEST_F(CcskTracker, OnlyTheMuchStrongerAreaMovesTheBox)
{
    const Frame f(100, 60, 80, 80, 2);
    const CCSK_OBJ box{100, 60, 80, 80, 32, 0, 0, 5, 0, 0};
    // Area 0's estimate of the centre lies 10 pixels right of area 1's (within agreement).
    steer_scores(f, f, box, 620, 950);
    // This must follow steer_scores, whose last model call sets the offsets afresh. The frame does
    // not move, so the shift alone separates the estimates: area 0 says 150, area 1 says 140.
    state().offset[0] += 10.0f / state().baseSize;
    CCSK_TRACK t = track(f);
    ASSERT_EQ(t.trackOk, 1);
    EXPECT_EQ(t.x + t.w / 2, 140);
    steer_scores(f, f, box, 900, 900);
    state().offset[0] += 10.0f / state().baseSize;
    t = track(f);
    ASSERT_EQ(t.trackOk, 1);
    // Equal scores give the plain mean, (140 + 150) / 2 = 145; with 620 against 950 area 0 had no
    // say.
    EXPECT_NEAR(t.x + t.w / 2, 145, 1);
}

// Areas that disagree fail the track, or the weaker one is dropped. The centre is still weighed
// as the two areas came (area 0's estimate lies at 170, area 1's at 140): by their scores, or the
// much stronger one alone.
TEST_F(CcskTracker, DisagreementFailsOrKeepsTheStronger)
{
    const Frame f(100, 60, 80, 80, 2);
    struct Case {
        int preset, s0, s1, ok;
        int centre; // (s1 x 140 + s0 x 170) / (s0 + s1), or the stronger one's alone
    } cases[] = {{5, 900, 950, 0, 0}, {7, 420, 530, 1, 153}, {7, 530, 420, 1, 156},
                 {7, 420, 480, 0, 0}, {7, 250, 950, 1, 140}, {7, 950, 250, 1, 170}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "preset " << c.preset << " scores " << c.s0 << "/" << c.s1);
        const CCSK_OBJ box{100, 60, 80, 80, 32, 0, 0, c.preset, 0, 0};
        steer_scores(f, f, box, c.s0, c.s1);
        // The limit is 25.875 pixels, so 30 counts as disagreement where the 10 of the test above
        // did not.
        state().offset[0] += 30.0f / state().baseSize; // beyond 57.5 x 0.3 x 1.5
        const CCSK_TRACK t = track(f);
        EXPECT_EQ(t.trackOk, c.ok);
        if (c.ok) {
            const int stronger = c.s0 > c.s1 ? 0 : 1;
            // The dropped area can still pull the centre. For 420 and 530 it is (530 x 140 + 420 x
            // 170) / 950 = 153, although area 0 ends up invalid.
            EXPECT_EQ(state().area[1 - stronger].valid, 0);
            EXPECT_NEAR(t.score, std::max(c.s0, c.s1), 3);
            EXPECT_NEAR(t.x + t.w / 2, c.centre, 1);
            // The target stands still, so the reported motion stays zero even when the box centre
            // shifts.
            EXPECT_NEAR(t.dx, 0.0f, 1e-6f);
        }
    }
}

TEST_F(CcskTracker, CancelClearsTheObject)
{
    const Frame f(100, 60, 80, 80, 1);
    ASSERT_EQ(model(f, 100, 60, 80, 80, 32).modelOk, 1);
    ASSERT_EQ(VEZ_TRACK_CCSK_Cancle(0, handle), 1);
    EXPECT_EQ(state().area[0].valid, 0);
    EXPECT_EQ(track(f).trackOk, 0);
}

TEST_F(CcskTracker, NewModelTest)
{
    const Frame f(100, 60, 80, 80, 2);
    CCSK_OBJ obj = model(f, 100, 60, 80, 80, 32);
    ASSERT_EQ(obj.modelOk, 1);
    EXPECT_EQ(CCSK_is_model(obj, state()), 0);
    // The variations are made on copies so that obj keeps matching the model. A changed subType
    // does not by itself ask for a new model: 0x21400000 does, 5 does not.
    CCSK_OBJ other = obj;
    other.subType = 0x21400000;
    EXPECT_EQ(CCSK_is_model(other, state()), 1);
    other.subType = 5;
    EXPECT_EQ(CCSK_is_model(other, state()), 0);
    other = obj;
    other.x += 60; // centre 60 pixels away, more than baseSize 57.5
    EXPECT_EQ(CCSK_is_model(other, state()), 1);
    state().area[1].scaleFactor = 0.2f; // window shrunk at a border, with fast motion
    state().area[1].predDx = 4;
    state().area[1].predDy = -2;
    EXPECT_EQ(CCSK_is_model(obj, state()), 1);
    state().lastOk = 0;
    EXPECT_EQ(CCSK_is_model(obj, state()), 1);
}

TEST_F(CcskTracker, ExpectedWidthFromTheRowTable)
{
    const Frame f(100, 60, 80, 80, 2);
    model(f, 100, 60, 80, 80, 64); // centre row 100 of 240: table row 83
    // The table holds 200 two-byte widths in its first 400 bytes, followed by 200 flag bytes that
    // mark the filled rows. With no flag set the lookup returns 0.
    uint8_t table[600] = {};
    auto set_row = [&table](int row, int16_t w) {
        std::memcpy(table + 2 * row, &w, 2);
        table[400 + row] = 1;
    };
    float width = 0;
    EXPECT_EQ(CCSK_cal_area_width(state(), table, 240, &width), 0);
    set_row(50, 30);
    ASSERT_EQ(CCSK_cal_area_width(state(), table, 240, &width), 1);
    EXPECT_FLOAT_EQ(width, 12.0f); // only a row before: 30 x 0.4 for class 64
    set_row(90, 100);
    ASSERT_EQ(CCSK_cal_area_width(state(), table, 240, &width), 1);
    EXPECT_FLOAT_EQ(width, 40.0f); // the nearest row after comes first
    // This subType takes half of the row's width instead of 0.4: 100 x 0.5 = 50.
    state().subType = 0x21400000;
    ASSERT_EQ(CCSK_cal_area_width(state(), table, 240, &width), 1);
    EXPECT_FLOAT_EQ(width, 50.0f);
}

TEST_F(CcskTracker, ScaleTrialKeepsOrRestoresTheSize)
{
    const Frame f(100, 60, 80, 80, 2);
    ASSERT_EQ(model(f, 100, 60, 80, 80, 32).modelOk, 1);
    // A copy, not a reference, because the calls below may change the live state.
    const ObjState before = state();
    CCSK_cal_scale(f.image, 0, *static_cast<Handle*>(handle)); // areas as placed: ratio 1
    EXPECT_EQ(state().baseSize, before.baseSize);
    state().area[1].cx += 30; // spread 64 of 34: ratio clamped to 1.3
    CCSK_cal_scale(f.image, 0, *static_cast<Handle*>(handle));
    const Area& a = state().area[0]; // the lower quality area is resized
    // Either outcome of the trial is accepted. What must hold is that base size and window change
    // together: at 1.3 the base is 74.75, and a factor of 0.3 gives 2 x int(22.926) = 44.
    if (state().baseSize == before.baseSize) {
        EXPECT_EQ(a.qw, before.area[0].qw);
    } else {
        EXPECT_FLOAT_EQ(state().baseSize, before.baseSize * 1.3f);
        EXPECT_EQ(a.qw, 2 * int(state().baseSize * a.scaleFactor + 0.501f));
    }
}

// The log goes to a file in the working directory, so the test moves into a fresh temporary one.
// The line checks are EXPECTs, so a mismatch still reaches the clean-up and the way back.
TEST_F(CcskTracker, LogLineFormat)
{
    char dir[] = "/tmp/ccsk_log_XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    char old[4096];
    ASSERT_NE(getcwd(old, sizeof old), nullptr);
    ASSERT_EQ(chdir(dir), 0);
    const Frame f(100, 60, 80, 80, 2);
    model(f, 100, 60, 80, 80, 32);
    CCSK_log(state(), 7, 2, 1);
    CCSK_log(state(), 8, 2, 2);
    std::ifstream in("CCSK.txt");
    std::string first, second;
    std::getline(in, first);
    std::getline(in, second);
    EXPECT_EQ(
        first.rfind("@Model@ FN[       7] IDX[2] S[1] TP[32] PW[57.500000] CNT[0] IR[0.000000] ObjRect[100 60 80 80] "
                    "A0(V[1] Conf[1000 ",
                    0),
        0u)
        << first;
    EXPECT_EQ(second.rfind("@Track@ FN[       8]", 0), 0u) << second;
    // The name is relative, so the file is removed before leaving the directory, and rmdir needs
    // the directory empty.
    std::remove("CCSK.txt");
    ASSERT_EQ(chdir(old), 0);
    rmdir(dir);
}

} // namespace
