// Exported operations outside the engine's path: the segment-against-bounds test (checked
// against shapely on committed cases), the direction of a track inside a rule, the area check
// that lets an object alert again, and the older classification choice with sampled boxes.
#include <gtest/gtest.h>

#include <fstream>
#include <vector>

#include "ped_driver.h"
#include "ped_inner.h"
#include "ped_library.h"
#include "ped_object_exports.h"

using pedtest::box_points;
using pedtest::polygon_rule;

namespace {

TEST(RavuroObjectOps, LineAgainstBoundsAgreesWithShapely)
{
    std::ifstream in(std::string(VEZ_SOURCE_DIR) + "/vca/scene/ped/testdata/line_rect_cases.txt");
    int ax, ay, bx, by, cx, cy, hw, hh, touches, cases = 0, inside = 0;
    while (in >> ax >> ay >> bx >> by >> cx >> cy >> hw >> hh >> touches) {
        const PED_BLOB_S blob{int16_t(cx), int16_t(cy), int16_t(hw), int16_t(hh)};
        const PED_POINT_S a{int16_t(ax), int16_t(ay)}, b{int16_t(bx), int16_t(by)};
        EXPECT_EQ(PED_COM_line_cross_rect_detect(a, b, &blob), touches) << "case " << cases;
        EXPECT_EQ(PED_COM_line_cross_rect_detect(b, a, &blob), touches) << "case " << cases << " reversed";
        inside += touches && std::abs(ax - cx) < hw && std::abs(bx - cx) < hw && std::abs(ay - cy) < hh &&
                  std::abs(by - cy) < hh;
        ++cases;
    }
    EXPECT_EQ(cases, 54);
    EXPECT_EQ(inside, 6) << "segments wholly inside count as touching";
    const PED_BLOB_S blob{50, 50, 10, 10};
    EXPECT_EQ(PED_COM_line_cross_rect_detect({0, 0}, {1, 1}, nullptr), 0);
    // bounds 40..60 x 40..60: an edge counts only when its first corner is more than one pixel
    // from the segment's line
    EXPECT_EQ(PED_COM_line_cross_rect_detect({41, 30}, {41, 50}, &blob), 0);
    EXPECT_EQ(PED_COM_line_cross_rect_detect({42, 30}, {42, 50}, &blob), 1);
    EXPECT_EQ(PED_COM_line_cross_rect_detect({30, 40}, {50, 40}, &blob), 1) << "along an edge, through a corner";
}

// One object with its own track and a rule slot whose mask covers x 40..79, y 20..59 of the
// 192 x 112 grid.
struct ObjectAndRule {
    ObjectAndRule() : mask(192 * 112, 0)
    {
        for (int y = 20; y < 60; ++y)
            for (int x = 40; x < 80; ++x)
                mask[y * 192 + x] = 1;
        rule.index = 3;
        rule.mask = mask.data();
        rule.mask_width = 192;
        rule.mask_height = 112;
        object.track = &track;
        object.alerted[3] = 1;
        object.alert_count[3] = 2;
    }
    // Track points, newest first.
    void points(std::vector<std::pair<int, int>> newest_first)
    {
        track.count = uint32_t(newest_first.size());
        for (size_t k = 0; k < newest_first.size(); ++k)
            track.point[k] = {newest_first[k].first, newest_first[k].second};
    }
    std::vector<uint8_t> mask;
    ped::RuleSlot rule{};
    ped::Track track{};
    ped::Object object{};
};

std::vector<std::pair<int, int>> line_of(int n, int x0, int y0, int step_x, int step_y)
{
    std::vector<std::pair<int, int>> p;
    for (int k = 0; k < n; ++k)
        p.emplace_back(x0 - k * step_x, y0 - k * step_y);
    return p;
}

// The same track with point k (0 the newest) one pixel to the left.
std::vector<std::pair<int, int>> drifted(std::vector<std::pair<int, int>> p, size_t k)
{
    --p[k].first;
    return p;
}

TEST(RavuroObjectOps, TrackDirectionInsideARule)
{
    struct Case {
        const char* what;
        std::vector<std::pair<int, int>> track;
        int frames, result, out;
    };
    const std::vector<Case> cases = {
        {"downward, nearly straight", line_of(12, 60, 55, 0, 2), 12, 1, 0}, // dx 0: out 0
        {"downward with a slight drift", drifted(line_of(12, 60, 55, 0, 2), 11), 12, 1, 1},
        {"upward with a slight drift", drifted(line_of(12, 60, 25, 0, -2), 11), 12, 1, 0},
        {"downward but too slanted", line_of(12, 60, 55, 2, 3), 12, 1, 0},
        {"eleven points", line_of(11, 60, 55, 1, 3), 12, 1, 0},
        {"more frames than points: the oldest point", drifted(line_of(14, 60, 55, 0, 2), 13), 100, 1, 1},
        // the drift lies past the point c places back: not read
        {"frames shorter than the track", drifted(line_of(20, 60, 55, 0, 2), 19), 12, 1, 0},
    };
    for (const Case& c : cases) {
        ObjectAndRule s;
        s.points(c.track);
        int out = -1;
        EXPECT_EQ(PED_EVT_calculate_dir(&s.object, &s.rule, 192, 112, c.frames, &out), c.result) << c.what;
        EXPECT_EQ(out, c.out) << c.what;
        EXPECT_EQ(s.object.alerted[3], 1) << c.what << ": inside, the rule is not left";
    }
    ObjectAndRule outside;
    outside.points(line_of(12, 100, 55, 0, 2));
    int out = -1;
    EXPECT_EQ(PED_EVT_calculate_dir(&outside.object, &outside.rule, 192, 112, 12, &out), 0);
    EXPECT_EQ(outside.object.alerted[3], 0);
    EXPECT_EQ(outside.object.alert_count[3], 0u);
    EXPECT_EQ(PED_EVT_calculate_dir(nullptr, &outside.rule, 192, 112, 12, &out), 0);
}

TEST(RavuroObjectOps, AreaCheckClearsTheAlertedFlagOnlyOffTheMask)
{
    ObjectAndRule s;
    s.object.rect = {0.45f, 0.4f, 0.1f, 0.2f}; // x 86..105, y 44..67: off the mask
    EXPECT_EQ(PED_EVT_get_object_area_in_rule_rate(&s.object, &s.rule), 1);
    EXPECT_EQ(s.object.alerted[3], 0);
    EXPECT_EQ(s.object.alert_count[3], 2u) << "only the alerted flag";
    s.object.alerted[3] = 1;
    s.object.rect = {0.40f, 0.4f, 0.1f, 0.2f}; // x 76..95 reaches the mask's last columns
    EXPECT_EQ(PED_EVT_get_object_area_in_rule_rate(&s.object, &s.rule), 1);
    EXPECT_EQ(s.object.alerted[3], 1);
    s.object.rect = {0.9f, 0.9f, 0.5f, 0.5f}; // past the grid: clamped, no mask there
    EXPECT_EQ(PED_EVT_get_object_area_in_rule_rate(&s.object, &s.rule), 1);
    EXPECT_EQ(s.object.alerted[3], 0);
    EXPECT_EQ(PED_EVT_get_object_area_in_rule_rate(nullptr, &s.rule), 1);
}

class OlderChoice : public ::testing::Test {
protected:
    ped::Engine& inner() { return pedtest::inner(engine); }
    ped::Object* object(int32_t id) { return pedtest::active_object(engine, id); }
    static PED_RECT_F rect_at(uint32_t frame) { return {0.5f + 0.01f * float(frame), 0.4f, 0.05f, 0.2f}; }
    // Frames of an unclassified target inside an intrusion rule that alerts at once.
    void run(uint32_t frames)
    {
        PED_RULE rule = polygon_rule(1, PED_EVT_INTRUSION, box_points(0.3f, 0.1f, 0.95f, 0.9f));
        ASSERT_EQ(engine.set_rules({rule}), PED_OK);
        for (uint32_t f = 1; f <= frames; ++f) {
            engine.clear_targets();
            engine.add_target(7, rect_at(f));
            ASSERT_EQ(engine.process(), PED_OK);
            ASSERT_EQ(engine.output().request.flag, 0u) << "frame " << f;
        }
    }
    pedtest::Engine engine;
};

TEST_F(OlderChoice, RequestsTheSampledBoxesOldestFirst)
{
    run(7); // frames counted 0..6: boxes sampled on frames 1, 3, 5 and 7
    ped::Object* o = object(7);
    ASSERT_NE(o, nullptr);
    ASSERT_EQ(o->boxes_sampled, 4u);
    o->frames_counted = 8; // qualifies now
    auto out = std::make_unique<PED_PROC_OUTPUT>();
    std::memset(out.get(), 0, sizeof(*out));
    auto copy = std::make_unique<ped::Object>();
    int index = -1;
    ASSERT_EQ(PED_find_object_to_CLS(engine.handle(), copy.get(), &index, out.get()), PED_OK);
    ASSERT_EQ(index, int(o - inner().object));
    EXPECT_EQ(copy->ID, 7);
    EXPECT_EQ(o->chosen, 1u);
    EXPECT_EQ(o->attempts, 1u);
    const PED_CLS_REQUEST& req = out->request;
    EXPECT_EQ(req.flag, 1u);
    EXPECT_EQ(req.object_ID, 7);
    ASSERT_EQ(req.frame_count, 4u);
    for (uint32_t k = 0; k < 4; ++k) {
        const uint32_t frame = 1 + 2 * k;
        EXPECT_EQ(req.frame[k].words[2], 1000 + frame * 83) << k; // the replay's time stamps
        EXPECT_FLOAT_EQ(req.box[k].x, rect_at(frame).x) << k;
    }
    EXPECT_EQ(req.frame[4].words[2], 0u);
    // the alert behind it is taken: nothing more to choose
    std::memset(out.get(), 0, sizeof(*out));
    ASSERT_EQ(PED_find_object_to_CLS(engine.handle(), copy.get(), &index, out.get()), PED_OK);
    EXPECT_EQ(index, -1);
    EXPECT_EQ(out->request.flag, 0u);
    EXPECT_EQ(o->chosen, 0u);
    EXPECT_EQ(PED_find_object_to_CLS(nullptr, copy.get(), &index, out.get()), PED_ERR_NULL);
    EXPECT_EQ(PED_find_object_to_CLS(engine.handle(), nullptr, &index, out.get()), PED_ERR_NULL);
}

TEST_F(OlderChoice, KeepsTheNewestEightSamples)
{
    run(7);
    ped::Object* o = object(7);
    ASSERT_NE(o, nullptr);
    o->frames_counted = 8;
    o->boxes_sampled = 10; // samples 3..10 are kept, at ring places 2..7, 0, 1
    for (uint32_t k = 0; k < PED_HISTORY_FRAMES; ++k)
        o->sample_frame_id[k] = 100 + k;
    auto out = std::make_unique<PED_PROC_OUTPUT>();
    std::memset(out.get(), 0, sizeof(*out));
    auto copy = std::make_unique<ped::Object>();
    int index = -1;
    ASSERT_EQ(PED_find_object_to_CLS(engine.handle(), copy.get(), &index, out.get()), PED_OK);
    ASSERT_EQ(out->request.frame_count, 8u);
    const uint32_t expect[8] = {102, 103, 104, 105, 106, 107, 100, 101};
    for (uint32_t k = 0; k < 8; ++k)
        EXPECT_EQ(out->request.frame[k].words[2], expect[k]) << k;
}

} // namespace
