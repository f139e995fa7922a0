// Track life cycle through the core: confirmation over N frames, loss and return, ending,
// confidence, conflicts, low-confidence detections and identifier wrap.
#include "track_test_support.h"

namespace {

using track_test::Core;
using track_test::Det;

// Members run x, y, w, h in pixels. The confidence is left to Det's default, and these tests need
// it high enough to start a track, unlike the 0.5 and 0.645 used further down.
const Det kFace{400, 200, 80, 90};

// Shifts the position but keeps size and confidence, so a row of calls with a growing offset plays
// one face travelling through the frames.
Det moved(const Det& d, int dx, int dy)
{
    return {d.x + dx, d.y + dy, d.w, d.h, d.confidence};
}

TEST(Life, SensitivityFiveStartsAtOnce)
{
    Core core;
    // Has to come before the first frame: with the setting Core starts with, the same face is
    // reported only in its third frame, as the next test shows.
    ASSERT_EQ(core.set(FD_MOT_CFG_TRACK_SENSITIVITY, 5), 1u);
    ASSERT_EQ(core.frame({kFace}), 1u);
    // Fatal on purpose, because out[0] is read right below and an empty list would make that read
    // invalid.
    ASSERT_EQ(core.out.size(), 1u);
    EXPECT_EQ(core.out[0].id, 1);
    EXPECT_EQ(core.out[0].state, FD_MOT_LIVE);
    EXPECT_EQ(std::vector<int>({core.out[0].rect.x, core.out[0].rect.y, core.out[0].rect.w, core.out[0].rect.h}),
              std::vector<int>({400, 200, 80, 90}));
    EXPECT_EQ(core.out[0].sourceIndex, 0);
    // 0.55, 0.605, 0.6655 in the first three frames
    std::vector<float> confidences{core.out[0].confidence};
    // The face drifts 2 pixels right and 1 down per frame, little enough to stay on the same
    // track. Each matched frame multiplies the confidence by 1.1: 0.55 x 1.1 = 0.605, and 0.605 x
    // 1.1 = 0.6655.
    for (int k = 1; k < 3; ++k) {
        ASSERT_EQ(core.frame({moved(kFace, 2 * k, k)}), 1u);
        ASSERT_EQ(core.out.size(), 1u);
        confidences.push_back(core.out[0].confidence);
    }
    EXPECT_NEAR(confidences[0], 0.55f, 1e-5);
    EXPECT_NEAR(confidences[1], 0.605f, 1e-5);
    EXPECT_NEAR(confidences[2], 0.6655f, 1e-5);
}

TEST(Life, SensitivityThreeConfirmsInTheThirdFrame)
{
    Core core;
    // Frames one and two, at x = 400 and 404, build up the chain without reporting anything. The
    // third, at x = 408, confirms it.
    for (int k = 0; k < 2; ++k) {
        ASSERT_EQ(core.frame({moved(kFace, 4 * k, 0)}), 1u);
        EXPECT_TRUE(core.out.empty()) << "frame " << k + 1;
    }
    ASSERT_EQ(core.frame({moved(kFace, 8, 0)}), 1u);
    ASSERT_EQ(core.out.size(), 1u);
    EXPECT_EQ(core.out[0].id, 1);
    // Age counts from the confirming frame, so the two earlier sightings show up in the history
    // but not here.
    EXPECT_EQ(core.out[0].age, 1);
    // two records from the chain (score 0.7, velocity 4 pixels in 80 ms) and this frame's
    const FD_MOT_TRACKLET& t = core.f().tracklet[0];
    ASSERT_EQ(t.historyCount, 3);
    // The history is filled towards the end of its array: with three records the valid ones are
    // the last three slots, oldest first. Reading from t.history[0] would look at unused slots.
    const FD_MOT_HISTORY_REC* h = t.history + FD_MOT_HISTORY - 3;
    EXPECT_EQ(std::vector<int>({h[0].x, h[1].x, h[2].x}), std::vector<int>({400, 404, 408}));
    EXPECT_FLOAT_EQ(h[0].score, 0.7f);
    EXPECT_FLOAT_EQ(h[1].score, 0.7f);
    // 4 pixels in 0.08 s gives 50 pixels per second. Both chain records carry the same velocity.
    EXPECT_FLOAT_EQ(h[0].vx, 50.0f);
    EXPECT_FLOAT_EQ(h[1].vx, 50.0f);
    EXPECT_EQ(h[0].cls, FD_MOT_CLASS_FACE);

    // A face seen in two frames only never starts.
    Core other;
    ASSERT_EQ(other.frame({kFace}), 1u);
    ASSERT_EQ(other.frame({kFace}), 1u);
    // The empty frame breaks the chain. The face is seen three times in all, but two sightings
    // before the gap and one after it do not add up to the three in a row that confirmation takes.
    ASSERT_EQ(other.frame({}), 1u);
    ASSERT_EQ(other.frame({kFace}), 1u);
    EXPECT_TRUE(other.out.empty());
}

TEST(Life, MissedFramesLoseThenEnd)
{
    // The values sit on both sides of the limit: 11 misses is the longest gap a track survives,
    // and the 12th missed frame ends it. A fresh Core per value keeps the identifiers starting at
    // 1.
    for (int misses : {1, 11, 12}) {
        Core core;
        ASSERT_EQ(core.set(FD_MOT_CFG_TRACK_SENSITIVITY, 5), 1u);
        for (int k = 0; k < 3; ++k)
            ASSERT_EQ(core.frame({kFace}), 1u);
        for (int k = 1; k <= misses; ++k) {
            ASSERT_EQ(core.frame({}), 1u);
            // A missed track is still reported in each empty frame, including the one in which it
            // ends, so the list holds one entry throughout this loop.
            ASSERT_EQ(core.out.size(), 1u) << misses << " misses, frame " << k;
            EXPECT_EQ(core.out[0].id, 1);
            EXPECT_EQ(core.out[0].state, k == 12 ? FD_MOT_ENDED : FD_MOT_LOST) << k;
            // The cap applies from the first miss on, so a caller can tell a coasting track from a
            // matched one by confidence as well as by state.
            EXPECT_LE(core.out[0].confidence, 0.49f);
        }
        // The face comes back exactly where it was, so only the length of the gap decides between
        // the old track and a new one.
        ASSERT_EQ(core.frame({kFace}), 1u);
        // Looks the track up by its identifier; a null result means that identifier is not among
        // this frame's tracks.
        const FD_MOT_TRACK* back = core.track(1);
        if (misses <= 11) {
            ASSERT_NE(back, nullptr) << misses;
            EXPECT_EQ(back->state, FD_MOT_LIVE);
            // The miss counter starts over on a match, so a later gap gets the full allowance
            // again.
            EXPECT_EQ(back->lost, 0);
        } else {
            // ended: the slot is free again and the face starts a new track
            EXPECT_EQ(back, nullptr);
            ASSERT_EQ(core.out.size(), 1u);
            // The ended track's identifier is not handed out again, even though its slot is free.
            EXPECT_EQ(core.out[0].id, 2);
        }
    }
}

TEST(Life, OverlappingTracksKeepTheLowerOne)
{
    Core core;
    ASSERT_EQ(core.set(FD_MOT_CFG_TRACK_SENSITIVITY, 5), 1u);
    // union overlap 9,500 / 10,500 above 0.8: the second reaches lower and survives
    ASSERT_EQ(core.frame({{100, 100, 100, 100}, {100, 105, 100, 100}}), 1u);
    // Only the survivor is reported, yet it carries id 2: both detections were numbered before the
    // conflict was settled, so id 1 is used up.
    ASSERT_EQ(core.out.size(), 1u);
    EXPECT_EQ(core.out[0].id, 2);
    // two live tracks drifting together: the upper one ends and is reported ended once
    Core pair;
    ASSERT_EQ(pair.set(FD_MOT_CFG_TRACK_SENSITIVITY, 5), 1u);
    // 25 pixels apart the boxes share 7,500 of 12,500 pixels, an overlap of 0.6. That is below
    // 0.8, so both tracks live.
    ASSERT_EQ(pair.frame({{100, 100, 100, 100}, {100, 125, 100, 100}}), 1u);
    ASSERT_EQ(pair.out.size(), 2u);
    // The lower box moves up to y = 110. Now 9,000 of 11,000 pixels are shared, about 0.82, which
    // passes the limit and sets off the conflict between two tracks already reported.
    ASSERT_EQ(pair.frame({{100, 100, 100, 100}, {100, 110, 100, 100}}), 1u);
    ASSERT_EQ(pair.out.size(), 2u);
    EXPECT_EQ(pair.track(1)->state, FD_MOT_ENDED);
    EXPECT_EQ(pair.track(2)->state, FD_MOT_LIVE);
    // One frame later the ended track is gone from the list, and the remaining detection continues
    // id 2 instead of starting id 3.
    ASSERT_EQ(pair.frame({{100, 110, 100, 100}}), 1u);
    ASSERT_EQ(pair.out.size(), 1u);
    EXPECT_EQ(pair.out[0].id, 2);
}

TEST(Life, LowConfidenceKeepsButNeverStarts)
{
    Core core;
    ASSERT_EQ(core.set(FD_MOT_CFG_TRACK_SENSITIVITY, 5), 1u);
    // Same rectangle as kFace, so only the confidence separates this detection from one that
    // starts a track.
    const Det weak{kFace.x, kFace.y, kFace.w, kFace.h, 0.5f};
    ASSERT_EQ(core.frame({weak}), 1u);
    EXPECT_TRUE(core.out.empty());
    // just above the threshold but below threshold + 0.01: accepted, starts nothing
    ASSERT_EQ(core.frame({Det{kFace.x, kFace.y, kFace.w, kFace.h, 0.645f}}), 1u);
    EXPECT_TRUE(core.out.empty());
    // The first full-confidence detection gets id 1 below, which also shows that the two refused
    // frames used up no identifier.
    ASSERT_EQ(core.frame({kFace}), 1u);
    ASSERT_EQ(core.out.size(), 1u);
    // Five weak frames in a row count as matches, not as misses: the state stays live and the
    // identifier is kept.
    for (int k = 0; k < 5; ++k) {
        ASSERT_EQ(core.frame({weak}), 1u);
        ASSERT_EQ(core.out.size(), 1u);
        EXPECT_EQ(core.out[0].state, FD_MOT_LIVE) << k;
        EXPECT_EQ(core.out[0].id, 1);
    }
}

TEST(Life, IdsWrapAndClearingRestarts)
{
    Core core;
    ASSERT_EQ(core.set(FD_MOT_CFG_TRACK_SENSITIVITY, 5), 1u);
    // Set just below the wrap. The first new track takes 10000 and the second goes round to 1,
    // skipping 0.
    core.f().idCounter = 9999;
    ASSERT_EQ(core.frame({{100, 100, 60, 60}, {300, 100, 60, 60}}), 1u);
    ASSERT_EQ(core.out.size(), 2u);
    EXPECT_EQ(core.out[0].id, 10000);
    EXPECT_EQ(core.out[1].id, 1);

    // After the wrap the counter stands at 1, so without the clearing the next track would get id
    // 2. That is what makes the id check below meaningful.
    ASSERT_EQ(VCA_MOT_SubFunction(core.h, FD_MOT_SUB_CLEAR), 1u);
    // Read before another frame is run, while the clock still shows what the clearing left.
    EXPECT_EQ(core.f().clock.frameCounter, 0);
    ASSERT_EQ(core.frame({{500, 100, 60, 60}}), 1u);
    ASSERT_EQ(core.out.size(), 1u);
    EXPECT_EQ(core.out[0].id, 1);
    EXPECT_EQ(core.f().clock.intervalMs, 40);
}

TEST(Life, CountZeroAgesTracksAndCoasting)
{
    Core core;
    ASSERT_EQ(core.set(FD_MOT_CFG_TRACK_SENSITIVITY, 5), 1u);
    // a face moving 8 pixels a frame keeps moving while missed
    for (int k = 0; k < 4; ++k)
        ASSERT_EQ(core.frame({moved(kFace, 8 * k, 0)}), 1u);
    // The last match was at x = 424, after 400, 408 and 416. The missed frame must carry the box
    // beyond 424 from the track's own motion while its width stays 80.
    ASSERT_EQ(core.frame({}), 1u);
    ASSERT_EQ(core.out.size(), 1u);
    EXPECT_EQ(core.out[0].state, FD_MOT_LOST);
    EXPECT_GT(core.out[0].rect.x, 424);
    EXPECT_EQ(core.out[0].rect.w, 80);
    // a track coasting off the frame edge ends when it gets too narrow
    Core edge;
    ASSERT_EQ(edge.set(FD_MOT_CFG_TRACK_SENSITIVITY, 5), 1u);
    // The boxes stand at x = 880, 900, 920 and 940, so the last one already touches the right edge
    // at 960 and the next predicted step leaves the frame.
    for (int k = 0; k < 4; ++k)
        ASSERT_EQ(edge.frame({{880 + 20 * k, 100, 20, 20}}), 1u);
    int frames = 0;
    // The empty test must come first, as it guards out[0]. The bound of 12 stops the loop should
    // the track go on being reported without ending.
    while (!edge.out.empty() && edge.out[0].state != FD_MOT_ENDED && frames < 12) {
        ASSERT_EQ(edge.frame({}), 1u);
        ++frames;
    }
    // Fewer than five frames is well short of the 12 misses that end a track by age, so the end
    // must come from the narrowing box.
    EXPECT_LT(frames, 5);
}

} // namespace
