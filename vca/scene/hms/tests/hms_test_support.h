// Helpers shared by the scene-analysis tests: fixture paths, aligned blocks, instances.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "scene_replay_core.h"
#include "vezhms.h"

namespace hmstest {

// Supplies what the tests share: fixture text without its comment lines, creation parameters with
// fixed defaults, and objects that own the memory behind an instance or an image. Paths are built
// from VEZ_SOURCE_DIR, so they do not depend on the working directory.
inline std::string fixture(const std::string& name)
{
    return std::string(VEZ_SOURCE_DIR) + "/vca/scene/testdata/" + name;
}

// A file that cannot be opened records a failure but still returns an empty list, so callers that
// need data must check for that.
inline std::vector<std::string> read_lines(const std::string& path)
{
    std::ifstream in(path);
    EXPECT_TRUE(in.good()) << path;
    std::vector<std::string> lines;
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line[0] != '#') {
            lines.push_back(line);
        }
    }
    return lines;
}

inline VEZHMS_CREATE_PARAM create_param(uint32_t mode, uint32_t code, int w, int h, uint16_t maxTargets = 24)
{
    VEZHMS_CREATE_PARAM p{};
    p.mode = mode;
    p.sceneCode = code;
    p.width = w;
    p.height = h;
    p.format = 5;
    p.rate = 12;
    p.maxTargets = maxTargets;
    p.fusionMode = 3;
    return p;
}

// An instance in a block of exactly the size it asked for.
struct Instance {
    // The size query must come before creation, as it says how much memory to supply. rc keeps the
    // code of the last step reached; if the query fails, block and handle stay null.
    explicit Instance(VEZHMS_CREATE_PARAM p) : param(p)
    {
        MEM_TAB tab[3] = {};
        rc = VEZHMS_GetMemSize(&param, tab);
        if (rc != HMS_OK) {
            return;
        }
        block = std::make_unique<scene::Block>(tab[0].size);
        tab[0].base = block->data;
        rc = VEZHMS_Create(&param, tab, &handle);
    }
    VEZHMS_CREATE_PARAM param;
    // Owns the memory given to the instance, so handle must not be used once this object is gone.
    std::unique_ptr<scene::Block> block;
    void* handle = nullptr;
    int32_t rc = 0;
};

// One NV12 frame with its image record.
struct Frame {
    // Full-size luma is followed by half as many chroma bytes, all at the neutral 128: 960 x 544
    // takes 522240 + 261120 bytes.
    Frame(int w, int h, uint8_t luma = 100) : data(static_cast<size_t>(w) * h * 3 / 2, 128)
    {
        std::fill(data.begin(), data.begin() + static_cast<long>(w) * h, luma);
        image.kind = 12;
        image.width = static_cast<uint16_t>(w);
        image.height = static_cast<uint16_t>(h);
        image.lumaPitch = static_cast<uint32_t>(w);
        image.chromaPitch = static_cast<uint32_t>(w);
        image.format = 5;
        // These pointers refer to this object's own vector, so a copied Frame would still point at
        // the source's pixels.
        image.luma = data.data();
        image.chroma = data.data() + w * h;
        // NV12 interleaves both chroma components in one plane, so the third pointer repeats the
        // second.
        image.third = image.chroma;
    }
    std::vector<uint8_t> data;
    VCA_IMAGE image{};
};

} // namespace hmstest
