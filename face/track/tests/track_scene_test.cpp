// Scenes of faces through the tracker interface: one identifier per face while faces cross,
// leave and return; rules, shields and reset in one run.
#include <map>
#include <set>

#include "fake_engine.h"
#include "track_replay.h"
#include "track_test_support.h"

namespace {

std::vector<track_test::ReplayStep> replay(const std::string& scene)
{
    std::vector<track_test::ReplayStep> steps;
    std::string error;
    EXPECT_TRUE(track_test::replayScene(track_test::testdata(scene), steps, error)) << error;
    return steps;
}

TEST(Scene, ThreeFacesKeepOneIdEach)
{
    const auto steps = replay("scene_three_faces.txt");
    ASSERT_EQ(steps.size(), 60u);
    std::map<std::string, std::set<int32_t>> ids;
    std::map<std::string, int> liveFrames;
    for (const auto& step : steps) {
        ASSERT_EQ(step.rc, DFR_OK);
        for (const auto& t : step.tracks)
            if (t.state == 1 && !t.label.empty()) {
                ids[t.label].insert(t.id);
                ++liveFrames[t.label];
            }
    }
    ASSERT_EQ(ids.size(), 3u);
    std::set<int32_t> all;
    for (const auto& [label, set] : ids) {
        EXPECT_EQ(set.size(), 1u) << "face " << label;
        all.insert(set.begin(), set.end());
    }
    EXPECT_EQ(all.size(), 3u);
    // confirmed in frame 3 and live whenever detected after that
    EXPECT_EQ(liveFrames["A"], 44 - 2);
    EXPECT_EQ(liveFrames["C"], 60 - 11 - 2);
    // while C is missed its track is reported lost (state 0) with its identifier
    const int32_t c = *ids["C"].begin();
    for (int f = 20; f <= 30; ++f) {
        bool seen = false;
        for (const auto& t : steps[f - 1].tracks)
            if (t.id == c) {
                seen = true;
                EXPECT_EQ(t.state, 0u) << "frame " << f;
            }
        EXPECT_TRUE(seen) << "frame " << f;
    }
}

TEST(Scene, RulesShieldsAndReset)
{
    const auto steps = replay("scene_rules.txt");
    ASSERT_EQ(steps.size(), 6u);
    // the refused trackNum is reported on its line
    EXPECT_FALSE(steps[0].frame);
    EXPECT_EQ(steps[0].rc, FD_TRACK_ERR_VALUE);
    // only the face inside the rule and outside the shield is tracked
    for (int k = 1; k <= 3; ++k) {
        ASSERT_EQ(steps[k].tracks.size(), 1u);
        EXPECT_EQ(steps[k].tracks[0].label, "R");
    }
    // after the reset the default rule covers the whole frame, the shield still masks
    std::set<std::string> labels;
    for (const auto& t : steps[5].tracks)
        labels.insert(t.label);
    EXPECT_EQ(labels, (std::set<std::string>{"L", "R"}));
}

TEST(Scene, MalformedScenesAreRefused)
{
    std::vector<track_test::ReplayStep> steps;
    std::string error;
    EXPECT_FALSE(track_test::replayScene(track_test::testdata("missing_scene.txt"), steps, error));
    const std::string path = ::testing::TempDir() + "bad_scene.txt";
    for (const char* text : {"frame 0.1 0.2 0.3\n", "frame 1 2 3 4 5 B\n", "key 4 0.1\n", "frame 0 0 0.1 0.1 x9\n",
                             "wobble\n", "frame\nsize 10 10\n"}) {
        FILE* f = std::fopen(path.c_str(), "w");
        ASSERT_NE(f, nullptr);
        std::fputs(text, f);
        std::fclose(f);
        steps.clear();
        EXPECT_FALSE(track_test::replayScene(path, steps, error)) << text;
    }
}

} // namespace
