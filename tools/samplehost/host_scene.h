// The scene plugin's video analysis (type 43) as the host meets it: a stream goes in, and
// every decoded frame comes back as one tracking result of 2,532 bytes with the frame's
// tracked targets and, now and then, a search-index packet; with a line rule set, the frame
// where a target crosses the line also carries the alarm and its pictures.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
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

// The alarm of a frame: the rule, the host event code (17: the line crossed), the target and
// the lengths of the scene JPEG and of the object JPEG behind it (0: none).
struct SceneAlarm {
    uint32_t ruleId;
    uint32_t eventType;
    int32_t id;
    uint32_t cls;
    float x, y, w, h;
    uint32_t level; // 2 while the target's detections are few, 3 once they back it
    uint32_t sceneLength;
    uint32_t objectLength;
};

// The frame state of the results of the stream's end notice (1); frames in the stream carry 3.
// The end notice gives one result for each alarm still waiting for its target's class when the
// stream ended, then its own result, without an alarm, last.
inline constexpr uint32_t kSceneLastFrame = 1;

struct SceneResult {
    uint32_t frameNum = 0;
    uint32_t frameState = 0; // 3 in the stream, 1 on the results of its end
    std::vector<SceneTarget> targets;
    uint32_t indexLen = 0; // bytes of the index packet the frame carries (0: none)
    std::optional<SceneAlarm> alarm;
    std::span<const uint8_t> sceneJpeg; // the alarm's scene JPEG; valid inside the callback only
};

// A line across the picture, from (x1, y1) to (x2, y2), fractions of the frame.
struct SceneLine {
    float x1, y1, x2, y2;
};

// The tracking result of a callback; nothing for a record of another size.
std::optional<SceneResult> readSceneResult(const void* result, uint32_t len);
// Its JSON members: ,"state":..,"targets":[..],"packet":.. (the index packet length, 0: none),
// and on an alarm ,"alarm":{..}
std::string sceneJson(const SceneResult& s);

// "X1,Y1,X2,Y2": four fractions of the frame naming two different points.
std::optional<SceneLine> parseSceneLine(const std::string& text);
// Sets the line as rule 1 of the channel's type 43: a target crossing it either way raises an
// alarm. Empty, or what went wrong.
std::string setSceneLine(void* handle, const SceneLine& line);

} // namespace samplehost
