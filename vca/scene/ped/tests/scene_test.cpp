// Scripted scenes through the rule engine: each expected event gives exactly one alert with
// the right rule, object, event and class, inside its frame window, and nothing else comes
// out. The scenes and their expectations come from testdata/make_rule_scenes.py (shapely).
#include <gtest/gtest.h>

#include "ped_scene.h"

namespace {

std::string describe(const std::vector<pedtest::SceneAlert>& alerts)
{
    std::ostringstream s;
    for (const auto& a : alerts)
        s << " [frame " << a.frame << " rule " << a.rule_id << " object " << a.object_id << " event " << a.event
          << " class " << a.object_class << "]";
    return s.str();
}

class RuleScenes : public ::testing::TestWithParam<std::string> {};

TEST_P(RuleScenes, GiveTheExpectedAlerts)
{
    static const std::vector<pedtest::Scene> scenes =
        pedtest::load_scenes(std::string(VEZ_SOURCE_DIR) + "/vca/scene/ped/testdata/rule_scenes.txt");
    const pedtest::Scene* scene = nullptr;
    for (const auto& s : scenes)
        if (s.name == GetParam()) scene = &s;
    ASSERT_NE(scene, nullptr) << GetParam();
    const std::vector<pedtest::SceneAlert> alerts = pedtest::run_scene(*scene, nullptr);

    std::vector<bool> matched(scene->expect.size(), false);
    const pedtest::SceneAlert* previous = nullptr;
    for (const auto& a : alerts) {
        // the same alert again in the next frame (re-requested classification) counts once
        const bool repeat = previous && previous->frame + 1 == a.frame && previous->rule_id == a.rule_id &&
                            previous->object_id == a.object_id && previous->event == a.event;
        previous = &a;
        if (repeat) continue;
        bool found = false;
        for (size_t k = 0; k < scene->expect.size() && !found; ++k) {
            const auto& e = scene->expect[k];
            if (matched[k] || e.rule_id != a.rule_id || e.object_id != a.object_id || e.event != a.event) continue;
            EXPECT_EQ(a.object_class, e.object_class) << "frame " << a.frame;
            EXPECT_GE(a.frame, e.first);
            EXPECT_LE(a.frame, e.last);
            matched[k] = found = true;
        }
        EXPECT_TRUE(found) << "unexpected alert in frame " << a.frame << ";" << describe(alerts);
    }
    for (size_t k = 0; k < matched.size(); ++k)
        EXPECT_TRUE(matched[k]) << "missing alert of object " << scene->expect[k].object_id << " in frames "
                                << scene->expect[k].first << ".." << scene->expect[k].last << ";" << describe(alerts);
}

INSTANTIATE_TEST_SUITE_P(Scenes, RuleScenes,
                         ::testing::Values("cross_0", "cross_45", "cross_80", "touch_return", "enter_exit", "loiter",
                                           "intrusion", "parking", "running", "crowd", "left", "taken"));

} // namespace
