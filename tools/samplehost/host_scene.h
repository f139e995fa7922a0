// The scene plugin's video analysis (type 43) as the host meets it: a stream goes in, and
// every decoded frame comes back as one tracking result of 2,532 bytes with the frame's
// tracked targets and, now and then, a search-index packet.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "ai_types.h"

namespace samplehost {

inline constexpr uint32_t kSceneType = AI_VCA_PED_CLS_VIDEO;

struct SceneTarget {
    int32_t id;
    uint32_t cls;
    float x, y, w, h; // fractions of the frame
};

struct SceneResult {
    uint32_t frameNum = 0;
    uint32_t frameState = 0; // 3 in the stream, 1 on its last frame
    std::vector<SceneTarget> targets;
    uint32_t indexLen = 0; // bytes of the index packet the frame carries (0: none)
};

// The tracking result of a callback; nothing for a record of another size.
std::optional<SceneResult> readSceneResult(const void* result, uint32_t len);
// Its JSON members: ,"state":..,"targets":[..],"packet":.. (the index packet length, 0: none)
std::string sceneJson(const SceneResult& s);

} // namespace samplehost
