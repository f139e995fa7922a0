// Fusion of a scripted scene as the plugin runs it: every frame the fused list follows the
// script's grouping (walkers with their head-shoulder and face, the car with its plate, the
// scooter with its rider), decoys resolve as specified, and each background blob that the fused
// targets leave uncovered comes out as a blob target.
#include <gtest/gtest.h>

#include <cmath>
#include <map>

#include "hms_test_support.h"

namespace {

// Objects are recognised here by box alone: find matches a fused target to its scripted detection
// with these overloads, and the test then checks the parts attached to it. The detection's fields
// are cast to float first, so both sides have the same precision, and each coordinate may differ
// by less than 1e-6.
bool same_box(float x, float y, float w, float h, const scene::Detection& d)
{
    return std::fabs(x - static_cast<float>(d.x)) < 1e-6f && std::fabs(y - static_cast<float>(d.y)) < 1e-6f &&
           std::fabs(w - static_cast<float>(d.w)) < 1e-6f && std::fabs(h - static_cast<float>(d.h)) < 1e-6f;
}

bool same_box(const VCA_TARGET& t, const scene::Detection& d)
{
    return same_box(t.x, t.y, t.w, t.h, d);
}

bool same_box(const HMS_PART_BOX& b, const scene::Detection& d)
{
    return same_box(b.x, b.y, b.w, b.h, d);
}

// Returns a pointer into f.fused, valid only while f is unchanged, or null when no target has both
// the type and the box. The loop runs on after a match so that a duplicate is reported; the later
// one is then returned.
const scene::FusedTarget* find(const scene::FusionFrame& f, int32_t type, const scene::Detection& d)
{
    const scene::FusedTarget* found = nullptr;
    for (const scene::FusedTarget& t : f.fused) {
        if (static_cast<int32_t>(t.target.type) == type && same_box(t.target, d)) {
            EXPECT_EQ(found, nullptr) << "twice: " << d.tag;
            found = &t;
        }
    }
    return found;
}

// The blob filters of scene code 0x14030000 at 960 x 544.
bool passes_blob_filters(const VCA_TARGET& b)
{
    const float area = b.w * b.h;
    // Sizes are fractions of the frame, so the shape test converts to pixels: a blob more than
    // four times as high as wide fails. With w 0.02 (19.2 pixels) the limit is 76.8, so h 0.2
    // (108.8 pixels) fails and h 0.1 (54.4) passes.
    if (area < 0.000193f || area > 0.5f || 544.0f * b.h > 4.0f * 960.0f * b.w) {
        return false;
    }
    return static_cast<int32_t>(544.0f * (b.y + b.h / 2)) <= 544;
}

// Adds up the share of the blob under each target. Targets that overlap one another count twice,
// so the sum can exceed 1.
float covered(const VCA_TARGET& blob, const std::vector<scene::FusedTarget>& fused)
{
    float sum = 0.0f;
    for (const scene::FusedTarget& f : fused) {
        const VCA_TARGET& t = f.target;
        // Type 3 marks the blob targets themselves; counting them would let a blob that came out
        // cover itself completely.
        if (t.type == 3) {
            continue;
        }
        const float ow = std::min(blob.x + blob.w, t.x + t.w) - std::max(blob.x, t.x);
        const float oh = std::min(blob.y + blob.h, t.y + t.h) - std::max(blob.y, t.y);
        // Both extents must be positive: two negative ones, from boxes apart in both directions,
        // would multiply to a positive area.
        if (ow > 0 && oh > 0) {
            sum += ow * oh / (blob.w * blob.h + 0.0000001f);
        }
    }
    return sum;
}

TEST(HmsFusionScene, FusedTargetsFollowTheScript)
{
    scene::Scene s;
    std::string error;
    ASSERT_TRUE(scene::load(hmstest::fixture("scene_fusion.txt"), s, error)) << error;
    // The frame number indexes this list below, so a short script has to stop the test here.
    ASSERT_EQ(s.detections.size(), 200u);
    scene::FusionRun run(s);
    ASSERT_EQ(run.createCode(), HMS_OK);
    scene::FusionFrame f;
    int frames = 0;
    int blobTargets = 0;
    while (run.step(f)) {
        SCOPED_TRACE(f.frame);
        ASSERT_EQ(f.bgsCode, HMS_OK);
        ASSERT_EQ(f.fusionCode, HMS_OK);
        ASSERT_EQ(f.mode2Code, HMS_OK);
        ASSERT_LE(f.fused.size(), 24u);
        // Keyed by tag for this frame only. Looking up an absent tag inserts a default detection,
        // so a name missing from the script shows up as a failed match in the checks that expect a
        // target.
        std::map<std::string, scene::Detection> det;
        for (const scene::Detection& d : s.detections[f.frame]) {
            det[d.tag] = d;
        }
        for (const char* w : {"walker0", "walker1", "walker2"}) {
            const std::string tag = w;
            const scene::FusedTarget* t = find(f, 7, det[tag]);
            ASSERT_NE(t, nullptr) << tag;
            EXPECT_EQ(t->part.headShoulder.count, 1);
            EXPECT_TRUE(same_box(t->part.headShoulder.box[0], det[tag + ".hs"])) << tag;
            EXPECT_EQ(t->part.headShoulder.box[0].valid, 1);
            EXPECT_TRUE(same_box(t->part.face.box[0], det[tag + ".face"])) << tag;
            EXPECT_EQ(t->part.face.box[0].valid, 1);
        }
        const scene::FusedTarget* car = find(f, 2, det["car"]);
        ASSERT_NE(car, nullptr);
        EXPECT_EQ(car->part.plates.count, 1);
        const HMS_PLATE_ENTRY& plate = car->part.plates.entry[0];
        EXPECT_TRUE(same_box(plate.x, plate.y, plate.w, plate.h, det["car.plate"]));
        const scene::FusedTarget* scooter = find(f, 9, det["scooter"]);
        ASSERT_NE(scooter, nullptr);
        EXPECT_TRUE(same_box(scooter->part.body.box[0], det["rider"]));
        EXPECT_TRUE(same_box(scooter->part.headShoulder.box[0], det["rider.hs"]));
        EXPECT_TRUE(same_box(scooter->part.face.box[0], det["rider.face"]));
        EXPECT_EQ(find(f, 7, det["rider"]), nullptr); // the rider rides, it is no person of its own
        EXPECT_NE(find(f, 6, det["decoy.hs"]), nullptr);
        EXPECT_NE(find(f, 4, det["decoy.face"]), nullptr);
        EXPECT_EQ(find(f, 4, det["decoy.innerface"]), nullptr);
        for (const scene::FusedTarget& t : f.fused) {
            EXPECT_NE(t.target.type, 10);
        }
        // Blobs: those the fused targets leave uncovered (and that pass the filters) come out.
        for (const VCA_TARGET& b : f.blobs) {
            // The limit is on the summed share: for a blob of area 0.01, a total overlap of 0.0004
            // (4 %) still lets it out, while 0.0006 (6 %) holds it back.
            const bool expected = passes_blob_filters(b) && covered(b, f.fused) <= 0.05f;
            bool present = false;
            for (const scene::FusedTarget& t : f.fused) {
                // Exact equality, unlike same_box: a blob target must carry the blob's coordinates
                // unaltered.
                present = present || (t.target.type == 3 && t.target.x == b.x && t.target.y == b.y &&
                                      t.target.w == b.w && t.target.h == b.h);
            }
            EXPECT_EQ(present, expected) << b.x << "," << b.y;
            blobTargets += present;
        }
        // Only the set of types matters, not order or repeats; unique drops neighbours only, hence
        // the sort first.
        std::vector<int32_t> types = f.mode2Types;
        std::sort(types.begin(), types.end());
        types.erase(std::unique(types.begin(), types.end()), types.end());
        EXPECT_EQ(types, (std::vector<int32_t>{1, 2, 9}));
        ++frames;
    }
    // Without this count, a run that ended early would pass on the frames it did reach.
    EXPECT_EQ(frames, 200);
    EXPECT_GT(blobTargets, 0); // the bag left after the learning frames
}

} // namespace
