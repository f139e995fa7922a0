// Scripted scenes through the rule engine: each expected event gives exactly one alert with
// the right rule, object, event and class, inside its frame window, and nothing else comes
// out. The scenes and their expectations come from testdata/make_rule_scenes.py (shapely).
#include <gtest/gtest.h>

#include "ped_scene.h"

namespace {

class RuleScenes : public ::testing::TestWithParam<std::string> {};

TEST_P(RuleScenes, GiveTheExpectedAlerts)
{
    static const std::vector<pedtest::Scene> scenes =
        pedtest::load_scenes(std::string(VEZ_SOURCE_DIR) + "/vca/scene/ped/testdata/rule_scenes.txt");
    const pedtest::Scene* scene = nullptr;
    for (const auto& s : scenes)
        if (s.name == GetParam())
            scene = &s;
    ASSERT_NE(scene, nullptr) << GetParam();
    const std::vector<pedtest::SceneAlert> all = pedtest::run_scene(*scene, nullptr);
    // the same alert again in the next frame (re-requested classification) counts once
    const std::vector<pedtest::SceneAlert> alerts = pedtest::without_repeats(all);

    std::vector<bool> matched(scene->expect.size(), false);
    for (const auto& a : alerts) {
        bool found = false;
        for (size_t k = 0; k < scene->expect.size() && !found; ++k) {
            const auto& e = scene->expect[k];
            if (matched[k] || e.rule_id != a.rule_id || e.object_id != a.object_id || e.event != a.event)
                continue;
            EXPECT_EQ(a.object_class, e.object_class) << "frame " << a.frame;
            EXPECT_GE(a.frame, e.first);
            EXPECT_LE(a.frame, e.last);
            matched[k] = found = true;
        }
        EXPECT_TRUE(found) << "unexpected alert in frame " << a.frame << ";" << pedtest::describe(all);
    }
    for (size_t k = 0; k < matched.size(); ++k)
        EXPECT_TRUE(matched[k]) << "missing alert of object " << scene->expect[k].object_id << " in frames "
                                << scene->expect[k].first << ".." << scene->expect[k].last << ";"
                                << pedtest::describe(all);
}

INSTANTIATE_TEST_SUITE_P(Scenes, RuleScenes,
                         ::testing::Values("cross_0", "cross_45", "cross_80", "touch_return", "enter_exit", "loiter",
                                           "intrusion", "parking", "running", "crowd", "left", "taken"));

} // namespace
