// Rule scenes end to end: the scripted targets are rendered, detected and tracked by the
// scene-analysis pair, and the rule engine gets the tracked targets as the plugin hands them on.
// Each scene must give the same alerts as its ground-truth run (rule, scene object, event and
// class), each within two frames, and nothing else.
#include <gtest/gtest.h>

#include <cstdlib>

#include "ped_track_scene.h"

namespace {

const std::vector<pedtest::Scene>& scenes()
{
    static const std::vector<pedtest::Scene> all =
        pedtest::load_scenes(std::string(VEZ_SOURCE_DIR) + "/vca/scene/ped/testdata/rule_scenes.txt");
    return all;
}

class TrackedRuleScenes : public ::testing::TestWithParam<std::string> {};

TEST_P(TrackedRuleScenes, GiveTheGroundTruthAlerts)
{
    const pedtest::Scene* scene = nullptr;
    for (const auto& s : scenes())
        if (s.name == GetParam())
            scene = &s;
    ASSERT_NE(scene, nullptr) << GetParam();
    const std::vector<pedtest::SceneAlert> truth = pedtest::without_repeats(pedtest::run_scene(*scene, nullptr));
    const pedtest::TrackSceneRun run = pedtest::run_track_scene(*scene, nullptr);
    ASSERT_EQ(run.failure, 0);
    for (int32_t id : run.tracked_ids)
        EXPECT_EQ(id % 10, 0) << "tracked ids are multiples of 10";
    const std::vector<pedtest::SceneAlert> tracked = pedtest::without_repeats(run.alerts);

    std::vector<bool> matched(truth.size(), false);
    for (const auto& a : tracked) {
        bool found = false;
        for (size_t k = 0; k < truth.size() && !found; ++k) {
            const auto& t = truth[k];
            if (matched[k] || t.rule_id != a.rule_id || t.object_id != a.object_id || t.event != a.event)
                continue;
            EXPECT_EQ(a.object_class, t.object_class) << "frame " << a.frame;
            EXPECT_LE(std::abs(int(a.frame) - int(t.frame)), 2) << "ground truth in frame " << t.frame;
            matched[k] = found = true;
        }
        EXPECT_TRUE(found) << "unexpected alert in frame " << a.frame << ";" << pedtest::describe(tracked)
                           << "; ground truth:" << pedtest::describe(truth);
    }
    for (size_t k = 0; k < matched.size(); ++k)
        EXPECT_TRUE(matched[k]) << "missing alert of frame " << truth[k].frame << ";" << pedtest::describe(tracked)
                                << "; ground truth:" << pedtest::describe(truth);
}

INSTANTIATE_TEST_SUITE_P(Scenes, TrackedRuleScenes,
                         ::testing::Values("cross_0", "cross_45", "cross_80", "touch_return", "enter_exit", "loiter",
                                           "intrusion", "parking"));

} // namespace
