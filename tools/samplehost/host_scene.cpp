// Tracking results of the scene plugin in the sample host.
#include "host_scene.h"

#include <cstdio>
#include <cstring>

#include "ai_vca_results.h"

namespace samplehost {

std::optional<SceneResult> readSceneResult(const void* result, uint32_t len)
{
    if (result == nullptr || len != sizeof(AI_VCA_PED_OUT_INFO))
        return std::nullopt;
    AI_VCA_PED_OUT_INFO r;
    std::memcpy(&r, result, sizeof r);
    SceneResult s;
    s.frameNum = r.frameNum;
    s.frameState = r.frameState;
    for (uint32_t i = 0; i < r.targetNum && i < AI_VCA_PED_TARGETS; ++i) {
        const AI_VCA_PED_TARGET& t = r.target[i];
        s.targets.push_back({t.id, t.cls, t.x, t.y, t.width, t.height});
    }
    s.indexLen = r.bIndexReady != 0 ? r.indexLen : 0u;
    return s;
}

std::string sceneJson(const SceneResult& s)
{
    std::string j = ",\"state\":" + std::to_string(s.frameState) + ",\"targets\":[";
    char buf[160];
    for (size_t i = 0; i < s.targets.size(); ++i) {
        const SceneTarget& t = s.targets[i];
        std::snprintf(buf, sizeof buf, "%s{\"id\":%d,\"class\":%u,\"x\":%.4f,\"y\":%.4f,\"w\":%.4f,\"h\":%.4f}",
                      i != 0 ? "," : "", static_cast<int>(t.id), static_cast<unsigned>(t.cls), static_cast<double>(t.x),
                      static_cast<double>(t.y), static_cast<double>(t.w), static_cast<double>(t.h));
        j += buf;
    }
    return j + "],\"packet\":" + std::to_string(s.indexLen);
}

} // namespace samplehost
