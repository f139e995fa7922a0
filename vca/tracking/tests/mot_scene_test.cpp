// The tracker under the system's calling pattern: scripted scenes (testdata/scene_*.txt, written
// by testdata/make_scenes.py) run through every frame step, checked for stable ids, births,
// retirements and repeated-detection frames.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "mot_replay.h"

using namespace mot_test;

namespace {

std::vector<FrameResult> replay(const std::string& name)
{
    Scene scene;
    std::vector<FrameResult> results;
    std::string error;
    const std::string path = std::string(VEZ_SOURCE_DIR) + "/vca/tracking/testdata/" + name;
    EXPECT_TRUE(read_scene(path, &scene, &error)) << error;
    EXPECT_TRUE(run_scene(scene, &results, &error)) << error;
    EXPECT_EQ(results.size(), scene.frames.size());
    for (size_t i = 0; i < results.size(); ++i)
        EXPECT_EQ(results[i].rc, 1) << name << " frame " << i + 1;
    return results;
}

std::set<uint32_t> ids_of(const FrameResult& r)
{
    std::set<uint32_t> ids;
    for (const VCA_MOT_TRACK& t : r.tracks)
        ids.insert(t.trackId);
    return ids;
}

// What holds in every scene: repeat frames bring no new id and report no retired track; a
// retired track is reported once at most and never again afterwards; boxes stay in the frame.
void check_common(const std::string& name, const std::vector<FrameResult>& rs)
{
    std::set<uint32_t> retired;
    for (size_t i = 0; i < rs.size(); ++i) {
        const FrameResult& r = rs[i];
        for (const VCA_MOT_TRACK& t : r.tracks) {
            EXPECT_EQ(retired.count(t.trackId), 0u) << name << " frame " << i + 1 << " id " << t.trackId;
            if (t.state == 3) {
                EXPECT_EQ(r.frameCopy, 0) << name << " frame " << i + 1;
                retired.insert(t.trackId);
            }
            EXPECT_GE(t.x, 0);
            EXPECT_GE(t.y, 0);
            EXPECT_LE(t.x + t.width, 960);
            EXPECT_LE(t.y + t.height, 544);
            EXPECT_TRUE(std::isfinite(t.confidence));
            EXPECT_GE(t.confidence, 0.0f);
            EXPECT_LE(t.confidence, 1.0f);
            if (r.frameCopy == 1) {
                EXPECT_EQ(t.detSourceRef, -1);
            }
        }
        if (i >= 2 && r.frameCopy == 1) {
            const std::set<uint32_t> before = ids_of(rs[i - 1]);
            for (uint32_t id : ids_of(r))
                EXPECT_EQ(before.count(id), 1u) << name << " repeat frame " << i + 1 << " brings id " << id;
        }
    }
}

// Each id follows one source through every frame with detections.
void check_identity(const std::string& name, const std::vector<FrameResult>& rs,
                    const std::map<uint32_t, int32_t>& want)
{
    for (size_t i = 1; i < rs.size(); ++i) {
        EXPECT_EQ(ids_of(rs[i]).size(), want.size()) << name << " frame " << i + 1;
        for (const VCA_MOT_TRACK& t : rs[i].tracks) {
            ASSERT_EQ(want.count(t.trackId), 1u) << name << " frame " << i + 1 << " id " << t.trackId;
            EXPECT_EQ(t.state, 1);
            if (rs[i].frameCopy == 0) {
                EXPECT_EQ(t.detSourceRef, want.at(t.trackId)) << name << " frame " << i + 1;
            }
        }
    }
}

} // namespace

TEST(MotScene, WalkersAreBornInFrameTwoAndKeepTheirIds)
{
    const auto rs = replay("scene_walkers.txt");
    check_common("walkers", rs);
    EXPECT_TRUE(rs[0].tracks.empty());
    EXPECT_EQ(ids_of(rs[1]), (std::set<uint32_t>{1, 2}));
    check_identity("walkers", rs, {{1, 1}, {2, 2}});
    // Walking far enough makes both moved by the end.
    for (const VCA_MOT_TRACK& t : rs.back().tracks)
        EXPECT_EQ(t.moved, 1);
}

TEST(MotScene, CrossingWalkersKeepTheirIds)
{
    const auto rs = replay("scene_crossing.txt");
    check_common("crossing", rs);
    check_identity("crossing", rs, {{1, 1}, {2, 2}});
    // They did cross: track 1 ends right of track 2.
    const auto& last = rs.back().tracks;
    ASSERT_EQ(last.size(), 2u);
    const VCA_MOT_TRACK& one = last[0].trackId == 1 ? last[0] : last[1];
    const VCA_MOT_TRACK& two = last[0].trackId == 1 ? last[1] : last[0];
    EXPECT_GT(one.x, two.x);
}

TEST(MotScene, TargetLeavingTheFrameIsRetired)
{
    const auto rs = replay("scene_leaving.txt");
    check_common("leaving", rs);
    EXPECT_EQ(ids_of(rs[1]), (std::set<uint32_t>{1}));
    size_t lastSeen = 0;
    for (size_t i = 0; i < rs.size(); ++i)
        if (!rs[i].tracks.empty())
            lastSeen = i;
    EXPECT_LT(lastSeen + 10, rs.size()) << "the track is gone long before the scene ends";
    for (size_t i = lastSeen + 1; i < rs.size(); ++i)
        EXPECT_TRUE(rs[i].tracks.empty());
}

TEST(MotScene, ParkedCarKeepsOneIdAndNeverMoves)
{
    const auto rs = replay("scene_parked.txt");
    check_common("parked", rs);
    check_identity("parked", rs, {{1, 1}});
    for (const FrameResult& r : rs)
        for (const VCA_MOT_TRACK& t : r.tracks)
            EXPECT_EQ(t.moved, 0);
}

TEST(MotScene, Class112And32DuplicatesLeaveOneClass32Track)
{
    const auto rs = replay("scene_duplicates.txt");
    check_common("duplicates", rs);
    for (size_t i = 1; i < rs.size(); ++i) {
        ASSERT_EQ(rs[i].tracks.size(), 1u) << "frame " << i + 1;
        EXPECT_EQ(rs[i].tracks[0].trackId, 1u);
        EXPECT_EQ(rs[i].tracks[0].classCode, 32);
    }
}

TEST(MotScene, EqualTimeStampsOnRepeatsGiveFiniteBoxes)
{
    const auto rs = replay("scene_equal_stamps.txt");
    check_common("equal stamps", rs);
    size_t reported = 0;
    for (const FrameResult& r : rs) {
        reported += r.tracks.size();
        for (const VCA_MOT_TRACK& t : r.tracks) {
            EXPECT_EQ(t.trackId, 1u);
            EXPECT_GT(t.width, 30);
            EXPECT_TRUE(std::isfinite(t.motionDx));
            EXPECT_TRUE(std::isfinite(t.motionDy));
        }
    }
    EXPECT_GT(reported, 15u);
}

TEST(MotSceneProcess, ThreeLevelBirthThroughEveryStep)
{
    Tracker tracker(make_param(8, 8, 320, 240));
    ASSERT_EQ(tracker.rc, 1);
    VCA_MOT_HANDLE* h = tracker.h;
    ASSERT_EQ(h->thr.historyLevel, 3);
    Frame frame(320, 240);
    std::vector<VCA_MOT_TRACK> tracks(8);
    for (uint32_t k = 1; k <= 4; ++k) {
        std::vector<VCA_MOT_DET> dets{make_det(100 + 4 * static_cast<int32_t>(k), 80, 20, 40, 64, 5)};
        VCA_MOT_DET_LIST list = make_list(dets);
        frame.image.frameCount = k;
        frame.image.timeMs = 1000 + 40 * k;
        VCA_MOT_OUTPUT out{tracks.data(), 0, 0};
        ASSERT_EQ(VCA_MOT_Process(h, &frame.image, &list, kListSize, &out, kOutSize), 1);
        if (k < 3) {
            EXPECT_EQ(out.count, 0) << "frame " << k;
            continue;
        }
        ASSERT_EQ(out.count, 1) << "frame " << k;
        EXPECT_EQ(tracks[0].trackId, 1u);
        EXPECT_EQ(tracks[0].x, 100 + 4 * static_cast<int32_t>(k));
        EXPECT_EQ(tracks[0].detSourceRef, 5);
        if (k == 3) {
            // Two trajectory points from the chain and the update's own point.
            EXPECT_EQ(h->tracklets[0].trajCount, 3);
            EXPECT_EQ(tracks[0].age, 1);
            EXPECT_NEAR(tracks[0].confidence, 0.55f, 1e-6f);
        }
    }
    EXPECT_EQ(h->tracklets[0].trajCount, 4);
    EXPECT_EQ(h->tracklets[0].hits, 2);
}

// Appearance through every step with the system's presets (the gallery on): a tracklet keeps the
// descriptors of its detections in the banks when they fit one, else in its ring, and
// association compares the ones it kept. Feature vectors of 512 floats (the longest the caller
// sends) and a store of one slot per tracklet keep the ring.
namespace {

// A look: a feature vector of `length` floats on every second element from `phase` (looks of
// another phase are orthogonal to it).
std::vector<float> look(int32_t length, int32_t phase)
{
    std::vector<float> v(VCA_MOT_DESCRIPTOR_FLOATS, 0.0f);
    for (int32_t i = phase; i < length; i += 2)
        v[static_cast<size_t>(i)] = 0.5f + 0.01f * static_cast<float>(i % 17);
    return v;
}

struct Seen {
    int32_t x;
    int32_t sourceRef;
    std::vector<float>* look;
};

// One frame of 40 x 80 class-64 detections at the given places, type-3 descriptors of `length`.
int32_t process(VCA_MOT_HANDLE* h, uint32_t k, const std::vector<Seen>& seen, int32_t length,
                std::vector<VCA_MOT_TRACK>& tracks, int32_t* count)
{
    Frame frame(320, 240);
    frame.image.frameCount = k;
    frame.image.timeMs = 1000 + 40 * k;
    std::vector<VCA_MOT_DET> dets;
    for (const Seen& s : seen) {
        VCA_MOT_DET d = make_det(s.x, 80, 40, 80, 64, s.sourceRef);
        d.descriptor = s.look->data();
        d.descriptorLength = length;
        d.descriptorType = 3;
        dets.push_back(d);
    }
    VCA_MOT_DET_LIST list = make_list(dets);
    VCA_MOT_OUTPUT out{tracks.data(), 0, 0};
    const int32_t rc = VCA_MOT_Process(h, &frame.image, &list, kListSize, &out, kOutSize);
    *count = out.count;
    return rc;
}

} // namespace

TEST(MotSceneProcess, AnIdenticalLookScoresOneInEveryStoreMode)
{
    struct Case {
        const char* mode;
        int32_t length;
        int32_t depth;
    };
    const Case cases[] = {
        {"ring: longer than a bank", 512, 3}, {"ring: one slot per tracklet", 128, 1}, {"gallery", 128, 3}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        Tracker tracker(make_param(8, 8, 320, 240));
        ASSERT_EQ(tracker.rc, 1);
        VCA_MOT_HANDLE* h = tracker.h;
        ASSERT_EQ(h->thr.descriptorGallery, 1);
        h->thr.descriptorDepth = c.depth;
        std::vector<float> mine = look(c.length, 0);
        std::vector<VCA_MOT_TRACK> tracks(8);
        for (uint32_t k = 1; k <= 6; ++k) {
            int32_t count = 0;
            ASSERT_EQ(process(h, k, {{100, 5, &mine}}, c.length, tracks, &count), 1) << "frame " << k;
            if (k < 3)
                continue;
            ASSERT_EQ(count, 1) << "frame " << k;
            EXPECT_EQ(tracks[0].trackId, 1u);
            EXPECT_EQ(tracks[0].detSourceRef, 5);
            if (k > 3) {
                // The same place and look: the local step takes it (above 0.8) with score 1.
                EXPECT_NEAR(h->tracklets[0].matchScore, 1.0f, 1e-5f) << "frame " << k;
            }
        }
    }
}

// A tracklet with its own look moves 20 pixels; a detection with another look comes up 5 pixels
// from its place. The tracklet takes its own (1.0 x 0.72 against 0.6 x 0.93), the other starts
// a chain of its own.
TEST(MotSceneProcess, ANearerDetectionWithAnotherLookDoesNotTakeTheTracklet)
{
    for (const int32_t length : {512, 128}) {
        SCOPED_TRACE(length);
        Tracker tracker(make_param(8, 8, 320, 240));
        ASSERT_EQ(tracker.rc, 1);
        VCA_MOT_HANDLE* h = tracker.h;
        std::vector<float> mine = look(length, 0), other = look(length, 1);
        std::vector<VCA_MOT_TRACK> tracks(8);
        int32_t count = 0;
        for (uint32_t k = 1; k <= 4; ++k)
            ASSERT_EQ(process(h, k, {{100, 5, &mine}}, length, tracks, &count), 1) << "frame " << k;
        ASSERT_EQ(count, 1);
        ASSERT_EQ(process(h, 5, {{105, 9, &other}, {120, 5, &mine}}, length, tracks, &count), 1);
        ASSERT_EQ(count, 1);
        EXPECT_EQ(tracks[0].trackId, 1u);
        EXPECT_EQ(tracks[0].detSourceRef, 5) << "the tracklet took the detection with another look";
        EXPECT_EQ(tracks[0].x, 120);
        EXPECT_NEAR(h->tracklets[0].matchScore, 1.0f - 20.0f / 72.0f, 1e-5f);
    }
}
