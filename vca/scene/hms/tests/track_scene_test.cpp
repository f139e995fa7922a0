// The tracking scene through the plugin's pair (scene_track.txt, made by make_scenes.py track):
// every scripted object gets one id, a multiple of 10, soon after its first detection and keeps
// it while it is seen; part track ids follow the id; each index record agrees with the targets
// reported for its id (consecutive boxes x 65535 truncated, start time of the first).
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "hms_test_support.h"
#include "scene_replay_core.h"

namespace {

// Replays a scripted scene and gathers two histories: which ids covered each scripted object, and
// which boxes were reported under each id. While the replay runs, iou ties objects to targets and
// the ids of targets and parts are checked at once. The index records are only stored then; once
// the replay ends they are decoded byte by byte and searched for in the box history. Boxes are
// kept in the records' own 16-bit scale so that this comparison can be exact.
double iou(double ax, double ay, double aw, double ah, double bx, double by, double bw, double bh)
{
    const double ix = std::max(0.0, std::min(ax + aw, bx + bw) - std::max(ax, bx));
    const double iy = std::max(0.0, std::min(ay + ah, by + bh) - std::max(ay, by));
    const double inter = ix * iy;
    return inter / (aw * ah + bw * bh - inter);
}

// Reads four bytes, lowest first: 01 02 00 00 gives 513. The top byte is widened to unsigned
// before the shift, since 0x80 or more would not fit a signed int. Nothing checks the range, so
// the caller has to check the record's size first.
uint32_t get32(const std::vector<uint8_t>& r, size_t at)
{
    return r[at] | (r[at + 1] << 8) | (r[at + 2] << 16) | (static_cast<uint32_t>(r[at + 3]) << 24);
}

uint16_t get16(const std::vector<uint8_t>& r, size_t at)
{
    return static_cast<uint16_t>(r[at] | (r[at + 1] << 8));
}

struct Seen {
    int frame;
    uint16_t box[4];
};

TEST(HmsTrackScene, IdsAndIndexRecords)
{
    scene::Scene s;
    std::string error;
    ASSERT_TRUE(scene::load(hmstest::fixture("scene_track.txt"), s, error)) << error;
    scene::TrackRun run(s);
    ASSERT_EQ(run.createCode(), HMS_OK);
    const std::set<std::string> objects = {"walker0", "walker1", "walker2", "car", "scooter", "rider"};
    std::map<std::string, int> firstDetection;
    std::map<std::string, std::set<uint32_t>> idsOf;
    std::map<std::string, int> firstId;
    std::map<uint32_t, std::vector<Seen>> reported; // by id: frames with output flag 1
    std::vector<std::pair<int, std::vector<uint8_t>>> records;
    // Filled together with records, so index r means the same record in both.
    std::vector<std::pair<uint32_t, uint16_t>> starts;
    scene::TrackFrame f;
    while (run.step(f)) {
        ASSERT_EQ(f.code, HMS_OK) << f.frame;
        for (const scene::TrackedTarget& t : f.targets) {
            const VCA_TARGET& v = t.target;
            EXPECT_EQ(v.id % 10, 0u);
            for (int g = 0; g < 3; ++g) {
                for (int j = 0; j < t.partCounts[g]; ++j) {
                    // Ids step by 10, which leaves room for numbered parts: with id 20, types 9
                    // and 10 give their parts 21, 22 and so on, while other types repeat 20.
                    const uint32_t expect = v.type == 9 || v.type == 10 ? v.id + j + 1 : v.id;
                    EXPECT_EQ(t.partTrackIds[g][j], expect) << f.frame;
                }
            }
            if (v.reserved0[0] == 1) {
                // Truncates as the record does: 0.5 * 65535 = 32767.5 is stored as 32767. Rounding
                // here would break the exact match below.
                Seen seen{f.frame,
                          {static_cast<uint16_t>(v.x * 65535), static_cast<uint16_t>(v.y * 65535),
                           static_cast<uint16_t>(v.w * 65535), static_cast<uint16_t>(v.h * 65535)}};
                reported[v.id].push_back(seen);
            }
        }
        for (const scene::Detection& d : s.detections[f.frame]) {
            if (objects.count(d.tag) == 0) {
                continue;
            }
            // emplace leaves an existing entry alone, so this stays the first frame in which the
            // object was detected.
            firstDetection.emplace(d.tag, f.frame);
            // The target that covers the scripted box best, when it covers it well.
            double best = 0.5;
            const VCA_TARGET* match = nullptr;
            for (const scene::TrackedTarget& t : f.targets) {
                const VCA_TARGET& v = t.target;
                const double o = iou(d.x, d.y, d.w, d.h, v.x, v.y, v.w, v.h);
                if (o >= best) {
                    best = o;
                    match = &v;
                }
            }
            if (match != nullptr) {
                idsOf[d.tag].insert(match->id);
                firstId.emplace(d.tag, f.frame);
            }
        }
        if (!f.record.empty()) {
            records.emplace_back(f.frame, f.record);
            starts.emplace_back(f.indexSeconds, f.indexMilliseconds);
        }
    }
    for (const std::string& tag : objects) {
        SCOPED_TRACE(tag);
        ASSERT_EQ(firstId.count(tag), 1u);
        EXPECT_LE(firstId[tag] - firstDetection[tag], 6);
        // The set covers the whole replay, so a single change of id makes its size 2.
        EXPECT_EQ(idsOf[tag].size(), 1u);
    }
    ASSERT_FALSE(records.empty());
    for (size_t r = 0; r < records.size(); ++r) {
        const std::vector<uint8_t>& rec = records[r].second;
        SCOPED_TRACE(records[r].first);
        ASSERT_GE(rec.size(), 36u);
        EXPECT_EQ(get32(rec, 0), 0x10474754u);
        const uint32_t id = get32(rec, 22);
        const uint16_t n = get16(rec, 34);
        ASSERT_GE(n, 1);
        ASSERT_LE(n, 50);
        // A 36-byte head is followed by 8 bytes per box; the longest allowed record, with 50
        // boxes, has 436 bytes.
        ASSERT_EQ(rec.size(), 36u + 8u * n);
        // An id that was never reported gets an empty history here. The search then has no start
        // position and the record fails as not found.
        const std::vector<Seen>& h = reported[id];
        // The record's boxes are n consecutive reports of its id.
        bool found = false;
        // Written as a sum because h.size() - n would wrap around when the history is shorter than
        // the record.
        for (size_t s0 = 0; s0 + n <= h.size() && !found; ++s0) {
            bool same = true;
            for (uint16_t k = 0; k < n && same; ++k) {
                for (int c = 0; c < 4; ++c) {
                    same = same && get16(rec, 36 + 8 * k + 2 * c) == h[s0 + k].box[c];
                }
                // Equal boxes are not enough; the reports must also come from directly following
                // frames.
                same = same && (k == 0 || h[s0 + k].frame == h[s0 + k - 1].frame + 1);
            }
            if (!same) {
                continue;
            }
            found = true;
            // Capture time of the first box: 2024-02-29 23:59:58.500 UTC + frame x 1000 / 12 ms.
            const int64_t ms = 1709251198500LL + static_cast<int64_t>(h[s0].frame) * 1000 / 12;
            EXPECT_EQ(get32(rec, 26), static_cast<uint32_t>(ms / 1000));
            EXPECT_EQ(get16(rec, 30), static_cast<uint16_t>(ms % 1000));
            EXPECT_EQ(starts[r].first, static_cast<uint32_t>(ms / 1000));
        }
        EXPECT_TRUE(found) << "id " << id << " n " << n;
    }
}

} // namespace
