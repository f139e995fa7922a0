// Tracking results and the line rule of the scene plugin in the sample host.
#include "host_scene.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "ai_api.h"
#include "ai_vca_records.h"
#include "ai_vca_results.h"
#include "ai_vca_rule_records.h"
#include "host_results.h"
#include "host_service.h"

namespace samplehost {
namespace {

// The alarm picture data: the scene JPEG, and for objects of class 0 and 1 the object JPEG
// followed by a 32-byte tag {199, L1, L2, 0...} that gives both lengths.
constexpr uint32_t kPictureTag = 199;
constexpr uint32_t kTagBytes = 32;
constexpr uint32_t kLineSensitivity = 50;

// Expects s.alarm to be set already, as the lengths are written through it. The tag is looked for
// in the last 32 bytes: with len 5000 and a tag of {199, 4000, 968}, 4000 + 968 + 32 gives 5000,
// so the two lengths are taken. When the sum does not fit, the whole buffer counts as the scene
// JPEG.
void splitPictures(const uint8_t* data, uint32_t len, SceneResult& s)
{
    // Without data both lengths keep the 0 they were given and sceneJpeg is left as it was.
    if (data == nullptr || len == 0)
        return;
    uint32_t sceneLength = len, objectLength = 0;
    if (len >= kTagBytes) {
        uint32_t tag[3];
        // Copied out because the tag follows JPEG bytes of any length and so may lie unaligned.
        std::memcpy(tag, data + len - kTagBytes, sizeof tag);
        // The bound on tag[1] is tested first, so that the unsigned subtraction after it cannot
        // wrap.
        if (tag[0] == kPictureTag && tag[1] <= len - kTagBytes && tag[2] == len - kTagBytes - tag[1]) {
            sceneLength = tag[1];
            objectLength = tag[2];
        }
    }
    s.alarm->sceneLength = sceneLength;
    s.alarm->objectLength = objectLength;
    // The span points into the result's own buffer, so it must not be read once that buffer is
    // gone.
    s.sceneJpeg = std::span<const uint8_t>(data, sceneLength);
}

} // namespace

// Only a record of exactly the expected size is read; any other length, or null, gives nothing.
std::optional<SceneResult> readSceneResult(const void* result, uint32_t len)
{
    if (result == nullptr || len != sizeof(AI_VCA_PED_OUT_INFO))
        return std::nullopt;
    AI_VCA_PED_OUT_INFO r;
    std::memcpy(&r, result, sizeof r);
    SceneResult s;
    s.frameNum = r.frameNum;
    s.frameState = r.frameState;
    // The count comes from the record, so the array's size bounds it too.
    for (uint32_t i = 0; i < r.targetNum && i < AI_VCA_PED_TARGETS; ++i) {
        const AI_VCA_PED_TARGET& t = r.target[i];
        s.targets.push_back({t.id, t.cls, t.x, t.y, t.width, t.height});
    }
    s.indexLen = r.bIndexReady != 0 ? r.indexLen : 0u;
    if (r.bAlarm != 0) {
        // Set before splitPictures(), which fills in the two lengths left at 0 here.
        s.alarm = SceneAlarm{.ruleId = r.ruleId,
                             .eventType = r.eventType,
                             .id = r.alarmId,
                             .cls = r.alarmClass,
                             .x = r.alarmRect[0],
                             .y = r.alarmRect[1],
                             .w = r.alarmRect[2],
                             .h = r.alarmRect[3],
                             .level = r.alarmLevel,
                             .sceneLength = 0,
                             .objectLength = 0};
        splitPictures(static_cast<const uint8_t*>(r.pPicData), r.picLen, s);
    }
    return s;
}

// Gives a fragment, not a whole object: it begins with a comma and leaves the outer brace open, so
// it has to follow an earlier member of the line.
std::string sceneJson(const SceneResult& s)
{
    std::string j = ",\"state\":" + std::to_string(s.frameState) + ",\"targets\":[";
    char buf[256];
    for (size_t i = 0; i < s.targets.size(); ++i) {
        const SceneTarget& t = s.targets[i];
        std::snprintf(buf, sizeof buf, "%s{\"id\":%d,\"class\":%u,\"x\":%.4f,\"y\":%.4f,\"w\":%.4f,\"h\":%.4f}",
                      i != 0 ? "," : "", static_cast<int>(t.id), static_cast<unsigned>(t.cls), static_cast<double>(t.x),
                      static_cast<double>(t.y), static_cast<double>(t.w), static_cast<double>(t.h));
        j += buf;
    }
    j += "],\"packet\":" + std::to_string(s.indexLen);
    if (s.alarm) {
        const SceneAlarm& a = *s.alarm;
        std::snprintf(buf, sizeof buf,
                      ",\"alarm\":{\"rule\":%u,\"event\":%u,\"id\":%d,\"class\":%u,\"level\":%u,\"x\":%.4f,"
                      "\"y\":%.4f,\"w\":%.4f,\"h\":%.4f,\"jpeg\":%u,\"objectJpeg\":%u}",
                      static_cast<unsigned>(a.ruleId), static_cast<unsigned>(a.eventType), static_cast<int>(a.id),
                      static_cast<unsigned>(a.cls), static_cast<unsigned>(a.level), static_cast<double>(a.x),
                      static_cast<double>(a.y), static_cast<double>(a.w), static_cast<double>(a.h),
                      static_cast<unsigned>(a.sceneLength), static_cast<unsigned>(a.objectLength));
        j += buf;
    }
    return j;
}

// Takes x1,y1,x2,y2, such as "0.1,0.5,0.9,0.5".
std::optional<SceneLine> parseSceneLine(const std::string& text)
{
    float v[4];
    size_t at = 0;
    for (size_t i = 0; i < 4; ++i) {
        // The last item runs to the end of the text, so a fifth number stays in it and stops
        // strtof at the comma, which refuses the text.
        const size_t end = i + 1 < 4 ? text.find(',', at) : text.size();
        if (end == std::string::npos)
            return std::nullopt;
        const std::string item = text.substr(at, end - at);
        char* stop = nullptr;
        v[i] = std::strtof(item.c_str(), &stop);
        // The range test is negated so that NaN, for which both comparisons are false, is refused
        // too.
        if (item.empty() || stop != item.c_str() + item.size() || !(v[i] >= 0.0f && v[i] <= 1.0f))
            return std::nullopt;
        at = end + 1;
    }
    // Two equal ends make a point, not a line.
    if (v[0] == v[2] && v[1] == v[3])
        return std::nullopt;
    return SceneLine{v[0], v[1], v[2], v[3]};
}

// Returns an empty string on success, else the text of the refusal.
std::string setSceneLine(void* handle, const SceneLine& line)
{
    auto list = std::make_unique<AI_PED_RULE_LIST>();
    std::memset(list.get(), 0, sizeof *list);
    list->ruleNum = 1;
    AI_PED_RULE& rule = list->rule[0];
    rule.id = 1;
    rule.enable = 1;
    rule.ruleType = 0; // a line
    rule.eventCode = AI_PED_EVENT_TRAVERSE_PLANE;
    rule.vertexNum = 2;
    rule.vertex[0] = AI_PED_POINT{line.x1, line.y1};
    rule.vertex[1] = AI_PED_POINT{line.x2, line.y2};
    rule.sensitivity = kLineSensitivity;
    rule.param[0] = 0; // either direction
    AI_PED_SUB_PARAM sub{};
    sub.configType = AI_PED_CONFIG_RULES;
    sub.pConfig = list.get();
    // The length is that of the whole list, though ruleNum says that one rule is filled in.
    sub.configLen = sizeof *list;
    if (const int32_t ret = setTypeConfig(handle, kSceneType, AI_SET_CONFIG_VCA_SUB_PARAM, &sub, sizeof sub); ret != 0)
        return "AI_setConfig refused the line rule (" + codeText(static_cast<uint32_t>(ret)) + ")";
    return {};
}

} // namespace samplehost
