// Test support of the face tracker: the seeded generator the fixtures share, committed fixture
// lines, and a tracker core over its own memory with one-line frames of pixel detections.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "fd_mot.h"
#include "fd_rule.h"

namespace track_test {

// The generator of testdata/make_fixtures.py.
class XorShift32 {
public:
    // The seed must not be zero: shifts and exclusive ors of zero stay zero, so next would return
    // 0 forever.
    explicit XorShift32(uint32_t seed) : x_(seed) {}
    // The new state is itself the result. Seed 1 becomes 8193 after the first step, is unchanged
    // by the second and ends as 270369. Another shift or order would give other matrices than the
    // ones the fixtures were computed from.
    uint32_t next()
    {
        x_ ^= x_ << 13;
        x_ ^= x_ >> 17;
        x_ ^= x_ << 5;
        return x_;
    }

private:
    uint32_t x_;
};

// The path is not checked for existence; the scene tests pass a missing name on purpose.
inline std::string testdata(const std::string& name)
{
    return std::string(VEZ_SOURCE_DIR) + "/face/track/testdata/" + name;
}

// The lines of a fixture, comment lines left out.
inline std::vector<std::string> fixtureLines(const std::string& name)
{
    // A file that can't be opened gives an empty vector, not an error, so callers should check the
    // number of lines. Empty lines are dropped too, and a # counts as a comment only in the first
    // column.
    std::ifstream in(testdata(name));
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);)
        if (!line.empty() && line[0] != '#')
            lines.push_back(line);
    return lines;
}

// 128-aligned zeroed memory, freed with the owner.
struct AlignedBlock {
    explicit AlignedBlock(size_t bytes)
    {
        void* p = nullptr;
        // A size of zero allocates nothing and leaves base null.
        if (bytes != 0 && posix_memalign(&p, 128, bytes) == 0)
            std::memset(p, 0, bytes);
        base.reset(static_cast<uint8_t*>(p));
    }
    // Memory from posix_memalign must go back through free; the default deleter of unique_ptr
    // would use delete.
    struct Free {
        void operator()(uint8_t* p) const { std::free(p); }
    };
    std::unique_ptr<uint8_t, Free> base;
};

// The default confidence of 0.9 lies above the highest threshold Core sets, 0.80.
struct Det {
    int32_t x, y, w, h;
    float confidence = 0.9f;
};

// A core of one scene type and frame size with the face defaults and model thresholds 0.80,
// 0.72, 0.64, 0.56, 0.48 (sensitivity 1 to 5).
class Core {
public:
    // Each step runs only if the one before returned 1, and rc keeps the code of the last step
    // run. A test should check rc before it uses h, which is still null when the sizing fails.
    explicit Core(int32_t width = 960, int32_t height = 544, int32_t scene = 9, int32_t objects = 120)
        : param_{scene, objects, width, height, 0}
    {
        rc = VCA_MOT_GetMemSize(&param_, &tab);
        if (rc != 1)
            return;
        persistent_ = std::make_unique<AlignedBlock>(tab.entry[0].size);
        scratch_ = std::make_unique<AlignedBlock>(tab.entry[1].size);
        // The sizing call gives the sizes, and the caller has to add the base addresses before the
        // create call.
        tab.entry[0].base = persistent_->base.get();
        tab.entry[1].base = scratch_->base.get();
        rc = VCA_MOT_Create(&param_, &tab, &h);
        if (rc != 1)
            return;
        const float thresholds[] = {0.80f, 0.72f, 0.64f, 0.56f, 0.48f};
        // The count must match the array below, whose full size is copied.
        h->f.paramCount = 5;
        std::memcpy(h->f.modelParam, thresholds, sizeof thresholds);
        rc = FD_MOT_SetConfig(h, FD_MOT_CFG_FACE_DEFAULTS, nullptr, 0);
    }

    // The value goes out as one int32_t. A setting with another payload has to call
    // FD_MOT_SetConfig itself, as the constructor does for the defaults.
    uint32_t set(uint32_t type, int32_t value) { return FD_MOT_SetConfig(h, type, &value, sizeof value); }

    // One frame of class-128 detections; the tracks reported.
    uint32_t frame(const std::vector<Det>& dets, int32_t width = 0, int32_t height = 0)
    {
        std::vector<FD_MOT_DET> records(dets.size());
        for (size_t i = 0; i < dets.size(); ++i) {
            records[i] = {};
            records[i].x = dets[i].x;
            records[i].y = dets[i].y;
            records[i].w = dets[i].w;
            records[i].h = dets[i].h;
            records[i].cls = FD_MOT_CLASS_FACE;
            records[i].index = static_cast<int32_t>(i);
            records[i].confidence = dets[i].confidence;
        }
        FD_MOT_FRAME fr{};
        // Zero means the size given to the constructor, for each side on its own: a width of 640
        // alone gives 640 x 544 on a default core.
        fr.width = width != 0 ? width : param_.width;
        fr.height = height != 0 ? height : param_.height;
        fr.kind = 2;
        FD_MOT_DET_LIST list{};
        list.det = records.data();
        list.count = static_cast<int32_t>(records.size());
        // The tracker writes into this buffer, so it is sized for the maximum before the call.
        // Afterwards it is cut to the reported count, or emptied if the call fails, so tracks of
        // an earlier frame don't linger.
        out.assign(FD_MOT_MAX_OBJECTS, FD_MOT_TRACK{});
        FD_MOT_OUTPUT o{};
        o.track = out.data();
        const uint32_t result = VCA_MOT_Process(h, &fr, &list, sizeof list, &o, sizeof o);
        out.resize(result == 1 ? static_cast<size_t>(o.count) : 0);
        return result;
    }

    // The pointer leads into out and is good only until the next call of frame.
    const FD_MOT_TRACK* track(int32_t id) const
    {
        for (const FD_MOT_TRACK& t : out)
            if (t.id == id)
                return &t;
        return nullptr;
    }

    FD_MOT_FIELDS& f() { return h->f; }

    uint32_t rc = 0;
    VEZ_TRACK_MEM_TAB tab{};
    FD_MOT_HANDLE* h = nullptr;
    std::vector<FD_MOT_TRACK> out;

private:
    FD_MOT_PARAM param_;
    // These blocks back the handle, so h must not be used after the Core is gone. As unique
    // pointers they also keep a Core from being copied, so two cores can't share one handle.
    std::unique_ptr<AlignedBlock> persistent_, scratch_;
};

} // namespace track_test
