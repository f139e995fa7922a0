// Image preparation and the object list: working luma, foreground and background records,
// target clamping, object life, shields, levels, track lengths and output targets.
#include <gtest/gtest.h>

#include "ped_driver.h"
#include "ped_engine.h"

using pedtest::box_points;
using pedtest::Engine;
using pedtest::polygon_rule;

namespace {

// Frames are run through a pedtest::Engine, and the tests then read the engine's internal state
// beside its output. The handle is viewed as the ped::Engine behind it, which gives access to the
// working luma, the foreground and background records, the rule slots and the object slots. What
// is read this way is live state: it changes with the next process() call and ends with the
// Engine. Targets are added before process() and removed with clear_targets(), so a test that
// wants missed frames has to clear them first.
ped::Engine& inner(Engine& e)
{
    return *static_cast<ped::Engine*>(e.handle());
}

const ped::Object* object_with_id(Engine& e, int32_t id)
{
    // The active flag is tested as well as the ID, because an unused slot stands for no object
    // whatever ID it holds. The pointer leads into the engine's own slot, and null means the ID
    // has no object.
    for (const ped::Object& o : inner(e).object)
        if (o.active && o.ID == id)
            return &o;
    return nullptr;
}

TEST(RavuroImage, LumaIsCopiedOrResizedByItsPitch)
{
    Engine small;
    // The values wrap at 256 but neighbours differ by 7, so a shifted copy would not compare
    // equal.
    for (size_t i = 0; i < 192u * 112u; ++i)
        small.luma()[i] = uint8_t(i * 7);
    ASSERT_EQ(small.process(), PED_OK);
    EXPECT_EQ(std::memcmp(inner(small).work.luma, small.luma(), 192 * 112), 0);

    // 960x544 reduces by 4 in both directions: every fourth sample, no fraction.
    Engine big(pedtest::plugin_create_param(960, 544));
    big.set_frame_size(960, 544);
    for (int y = 0; y < 544; ++y)
        for (int x = 0; x < 960; ++x)
            big.luma()[y * 960 + x] = uint8_t(x + 3 * y);
    ASSERT_EQ(big.process(), PED_OK);
    const uint8_t* work = inner(big).work.luma;
    EXPECT_EQ(work[0], 0);
    // Working pixel (7, 5) comes from source pixel (28, 20), which holds 28 + 60 = 88.
    EXPECT_EQ(work[5 * 240 + 7], uint8_t(28 + 3 * 20));
    // The last working pixel comes from (956, 540): 956 + 1620 = 2576, which is 16 in a byte.
    EXPECT_EQ(work[135 * 240 + 239], uint8_t(956 + 3 * 540));
}

TEST(RavuroImage, LumaRowsFollowTheYPitch)
{
    Engine e;
    // Each row is filled with its own number and rows are 256 bytes apart for a width of 192.
    std::vector<uint8_t> wide(256 * 112 * 3 / 2, 0);
    for (int y = 0; y < 112; ++y)
        for (int x = 0; x < 192; ++x)
            wide[y * 256 + x] = uint8_t(y);
    ASSERT_EQ(e.process(), PED_OK);
    VCA_IMAGE image = e.image();
    image.lumaPitch = image.chromaPitch = 256;
    image.luma = wide.data();
    image.chroma = image.third = wide.data() + 256 * 112;
    // The stamp moves on for the new frame, and the source is copied after this change because
    // both images must carry the same stamp.
    image.timeStamp += 1;
    VCA_IMAGE source = image;
    VCA_IMAGE* ptr = &source;
    e.input().src_image = &ptr;
    ASSERT_EQ(
        RAVURO_Process(e.handle(), &image, &e.input(), sizeof(PED_PROC_INPUT), &e.output(), sizeof(PED_PROC_OUTPUT)),
        PED_OK);
    // Reading with the width as the pitch would land on byte 9791, which lies in row 38, and give
    // 38 instead of 50.
    EXPECT_EQ(inner(e).work.luma[50 * 192 + 191], 50);
}

TEST(RavuroImage, ResizeSamplesBilinearlyAndRefusesEmptySources)
{
    const uint8_t src[2 * 2] = {0, 100, 200, 40};
    uint8_t dst[3 * 3];
    ASSERT_EQ(PED_IMP_img_resize(src, dst, 2, 2, 3, 3, 1), PED_OK);
    // step 682: (1, 1) samples at fraction 682/1024 in both directions
    const uint32_t f = 682, g = 1024 - f;
    // With g = 342 the sum is 88578160, and shifting by 20 removes both factors of 1024 and leaves
    // 84.
    const uint32_t want = (g * (0 * g + 200 * f) + f * (40 * f + 100 * g)) >> 20;
    EXPECT_EQ(dst[4], want);
    EXPECT_EQ(dst[0], 0);
    // With the last argument 0 there is no blending: the centre takes the source pixel at (0, 0),
    // which is 0.
    ASSERT_EQ(PED_IMP_img_resize(src, dst, 2, 2, 3, 3, 0), PED_OK);
    EXPECT_EQ(dst[4], 0);
    EXPECT_EQ(PED_IMP_img_resize(src, dst, 0, 2, 3, 3, 1), PED_ERR_SIZE);
    // An empty destination is reported as PED_ERR_NULL, while an empty source gives PED_ERR_SIZE.
    EXPECT_EQ(PED_IMP_img_resize(src, dst, 2, 2, 0, 3, 1), PED_ERR_NULL);
    EXPECT_EQ(PED_IMP_img_resize(nullptr, dst, 2, 2, 3, 3, 1), PED_ERR_NULL);
    int w = 0, h = 0;
    PED_IMP_adjust_resolution(960, 544, &w, &h);
    EXPECT_EQ(w, 240);
    EXPECT_EQ(h, 136);
}

TEST(RavuroImage, ForegroundRecordAndMissingForeground)
{
    Engine e;
    e.foreground()[10] = 1;
    ASSERT_EQ(e.process(), PED_OK);
    EXPECT_EQ(inner(e).foreground.valid, 1);
    EXPECT_EQ(inner(e).foreground.data[10], 1);
    e.with_foreground = false;
    // The caller's byte is changed to 0 so that the 1 found below can only be the engine's earlier
    // copy.
    e.foreground()[10] = 0;
    ASSERT_EQ(e.process(), PED_OK);
    EXPECT_EQ(inner(e).foreground.valid, 0);
    EXPECT_EQ(inner(e).foreground.data[10], 1) << "previous bytes stay";
    e.with_foreground = true;
    // A good frame comes first, so that the invalid record at the end is due to the zero width
    // alone.
    ASSERT_EQ(e.process(), PED_OK);
    e.input().fg_width = 0; // counts as no foreground (process() resets it each frame)
    ASSERT_EQ(RAVURO_Process(e.handle(), &e.image(), &e.input(), sizeof(PED_PROC_INPUT), &e.output(),
                             sizeof(PED_PROC_OUTPUT)),
              PED_OK);
    EXPECT_EQ(inner(e).foreground.valid, 0);
}

TEST(RavuroImage, BackgroundFollowsTheLeftTakeRules)
{
    // The same frames run with and without a PED_EVT_LEFT rule; without it the background keeps
    // its 0 in every check.
    for (bool with_rule : {true, false}) {
        Engine e;
        if (with_rule) {
            PED_RULE r = polygon_rule(1, PED_EVT_LEFT, box_points(0.1f, 0.1f, 0.9f, 0.9f));
            r.param.delay = 2;
            ASSERT_EQ(e.set_rules({r}), PED_OK);
        }
        const uint8_t* bg = inner(e).background.data;
        // Pixel 1 is foreground and pixel 0 is not, which only makes a difference at counter 10.
        e.foreground()[1] = 1;
        std::memset(e.luma(), 10, 192 * 112);
        ASSERT_EQ(e.process(), PED_OK); // counter 1: the whole luma
        EXPECT_EQ(bg[0], with_rule ? 10 : 0);
        // The first copy ignores the foreground, so pixel 1 gets its 10 as well.
        EXPECT_EQ(bg[1], with_rule ? 10 : 0);
        std::memset(e.luma(), 20, 192 * 112);
        for (int k = 2; k <= 9; ++k)
            ASSERT_EQ(e.process(), PED_OK);
        EXPECT_EQ(bg[0], with_rule ? 10 : 0) << "no change before counter 10";
        ASSERT_EQ(e.process(), PED_OK); // counter 10: only where the foreground is 0
        EXPECT_EQ(bg[0], with_rule ? 20 : 0);
        // Pixel 1 is covered by foreground and keeps the old 10, while pixel 0 takes the new 20.
        EXPECT_EQ(bg[1], with_rule ? 10 : 0);
    }
}

TEST(RavuroObjects, TargetsAreClampedAndOutput)
{
    Engine e;
    e.add_target(7, {0.9995f, 0.5f, 0.2f, 0.1f});
    e.add_target(8, {-0.2f, 0.0f, 0.0f, 2.0f});
    ASSERT_EQ(e.process(), PED_OK);
    const PED_OUT_TARGET_LIST& out = e.output().targets;
    ASSERT_EQ(out.count, 2u);
    EXPECT_FLOAT_EQ(out.target[0].rect.x, 0.999f);
    // x is limited to 0.999, which leaves no room before the far limit of 0.999, so the width is
    // raised to the minimum of 0.001.
    EXPECT_FLOAT_EQ(out.target[0].rect.width, 0.001f);
    EXPECT_EQ(out.target[0].ID, 7);
    EXPECT_EQ(out.target[0].object_class, 3u);
    EXPECT_EQ(out.target[0].output_flag, 1u);
    EXPECT_FLOAT_EQ(out.target[1].rect.x, 0.001f);
    EXPECT_FLOAT_EQ(out.target[1].rect.y, 0.001f);
    EXPECT_FLOAT_EQ(out.target[1].rect.width, 0.001f);
    // The top is moved to 0.001 and the bottom may not pass 0.999, so the height of 2 becomes
    // 0.998.
    EXPECT_FLOAT_EQ(out.target[1].rect.height, 0.998f);
}

TEST(RavuroObjects, LifeOfAnObject)
{
    Engine e;
    // One frame carries ID 5 three times. The first creates the object and the other two add track
    // points, so the output still lists it once.
    for (int k = 0; k < 3; ++k)
        e.add_target(5, {0.1f + 0.05f * k, 0.2f, 0.1f, 0.2f});
    ASSERT_EQ(e.process(), PED_OK);
    const ped::Object* o = object_with_id(e, 5);
    ASSERT_NE(o, nullptr);
    EXPECT_EQ(o->track->count, 3u) << "created once, updated twice";
    EXPECT_EQ(e.output().targets.count, 1u);

    e.clear_targets();
    // An object outlives 12 frames without its target and keeps its slot, so o stays usable
    // through this loop.
    for (int k = 1; k <= 12; ++k) {
        ASSERT_EQ(e.process(), PED_OK);
        ASSERT_NE(object_with_id(e, 5), nullptr) << "missed frame " << k;
    }
    EXPECT_EQ(o->missed, 12);
    EXPECT_EQ(o->history[0].width, 0.f) << "an empty history entry per missed frame";
    ASSERT_EQ(e.process(), PED_OK);
    EXPECT_EQ(object_with_id(e, 5), nullptr) << "freed on the 13th missed frame";
}

TEST(RavuroObjects, FullListDropsTheSixtyFifthId)
{
    Engine e;
    for (int i = 0; i < 64; ++i)
        e.add_target(100 + i, {0.01f * i, 0.1f, 0.01f, 0.1f});
    ASSERT_EQ(e.process(), PED_OK);
    // The 64 old objects have missed only one frame and still hold their slots, so ID 500 finds no
    // room. It is dropped without an error and the output still lists 64.
    e.clear_targets();
    e.add_target(500, {0.5f, 0.5f, 0.1f, 0.1f});
    ASSERT_EQ(e.process(), PED_OK);
    EXPECT_EQ(object_with_id(e, 500), nullptr);
    EXPECT_EQ(e.output().targets.count, 64u);
}

TEST(RavuroObjects, ShieldedTargetsNeverBecomeObjects)
{
    Engine e;
    VCA_SHIELD_LIST_4 list{};
    list.count = 1;
    // The region is the left half of the picture, x from 0 to 0.5 over the full height.
    list.region[0] = {1, 1, {}, 4, {{0.f, 0.f}, {0.5f, 0.f}, {0.5f, 1.f}, {0.f, 1.f}}};
    ASSERT_EQ(RAVURO_SetConfig(e.handle(), PED_SET_SHIELDS, &list, sizeof(list)), PED_OK);
    e.add_target(1, {0.1f, 0.1f, 0.1f, 0.1f}); // shielded
    e.add_target(2, {0.7f, 0.1f, 0.1f, 0.1f});
    // Removing target 1 moves the last entry into its place, so the same index must be checked
    // again or target 3 would slip through.
    e.add_target(3, {0.2f, 0.5f, 0.1f, 0.1f}); // shielded, moved into slot 0 and checked again
    ASSERT_EQ(e.process(), PED_OK);
    EXPECT_EQ(object_with_id(e, 1), nullptr);
    EXPECT_EQ(object_with_id(e, 3), nullptr);
    EXPECT_NE(object_with_id(e, 2), nullptr);
    // The engine shortens the caller's own list, here from 3 to 1, so the input is changed by the
    // call.
    EXPECT_EQ(e.input().targets.count, 1u);
}

TEST(RavuroObjects, LevelOfSteadyAndStillObjects)
{
    Engine e;
    // Target 1 moves 0.02 to the right in each frame, from 0.10 to 0.36, while target 2 stays
    // where it is.
    for (int k = 0; k < 14; ++k) {
        e.clear_targets();
        e.add_target(1, {0.1f + 0.02f * k, 0.3f, 0.1f, 0.2f}, 0, 100); // no detection type
        e.add_target(2, {0.6f, 0.6f, 0.1f, 0.2f}, 0, 100);
        ASSERT_EQ(e.process(), PED_OK);
    }
    EXPECT_EQ(object_with_id(e, 1)->level, 2u);
    EXPECT_EQ(object_with_id(e, 1)->moving, 1u);
    EXPECT_EQ(object_with_id(e, 2)->level, 0u);
    for (int k = 0; k < 5; ++k) {
        e.clear_targets();
        e.add_target(1, {0.38f, 0.3f, 0.1f, 0.2f}, 0, 100); // stops: the moving flag stays
        ASSERT_EQ(e.process(), PED_OK);
    }
    // Five frames at the same place do not lower the level once the object has moved.
    EXPECT_EQ(object_with_id(e, 1)->level, 2u);
}

TEST(RavuroObjects, TracksKeepFiveHundredPoints)
{
    Engine e;
    // 503 frames are three more than a track holds. The x position repeats every 100 frames so
    // that the target stays inside the picture.
    for (int k = 0; k < 503; ++k) {
        e.clear_targets();
        e.add_target(1, {0.1f + 0.001f * (k % 100), 0.3f, 0.1f, 0.2f});
        ASSERT_EQ(e.process(), PED_OK);
    }
    const ped::Object* o = object_with_id(e, 1);
    // The counts stop at 500 and do not wrap or restart.
    EXPECT_EQ(o->track->count, 500u);
    EXPECT_EQ(o->crossing_track->count, 500u);
    EXPECT_EQ(o->detections, 500u);
    EXPECT_EQ(o->frames_counted, 500u) << "counting stops at 500";
}

TEST(RavuroObjects, RestartClearsObjectsAndKeepsRules)
{
    Engine e;
    ASSERT_EQ(e.set_rules({polygon_rule(1, PED_EVT_ENTER_AREA, box_points(0.1f, 0.1f, 0.9f, 0.9f))}), PED_OK);
    e.add_target(1, {0.1f, 0.1f, 0.1f, 0.1f});
    ASSERT_EQ(e.process(), PED_OK);
    ASSERT_EQ(RAVURO_SetConfig(e.handle(), PED_SET_RESTART, nullptr, 0), PED_OK);
    EXPECT_EQ(object_with_id(e, 1), nullptr);
    // The rule slot is still enabled, so rules need not be sent again after a restart.
    EXPECT_EQ(inner(e).rules.slot[0].enable, 1);
}

} // namespace
