// Test helpers for the alarm picture data of a tracking result: the data split by its tag,
// and the data kept on disk (with the frame size, the alarm box and the rule line beside it)
// for tests/check_alarm_pictures.py.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "ai_vca_results.h"

namespace alarm_test {

constexpr uint32_t kTag = 199;
constexpr uint32_t kTagBytes = 32;

struct Split {
    bool tagged = false;
    uint32_t l1 = 0, l2 = 0;
    bool tagTailZero = false;
    std::vector<uint8_t> scene, object;
};

// The picture data of a result: with a tag {199, L1, L2} in its last 32 bytes and a length of
// L1 + L2 + 32 it is the scene and the object JPEG, else the scene JPEG alone.
inline Split split(const AI_VCA_PED_OUT_INFO& r)
{
    Split s;
    const auto* data = static_cast<const uint8_t*>(r.pPicData);
    if (data == nullptr || r.picLen == 0)
        return s;
    if (r.picLen >= kTagBytes) {
        uint32_t tag[8];
        std::memcpy(tag, data + r.picLen - kTagBytes, sizeof tag);
        if (tag[0] == kTag && uint64_t{tag[1]} + tag[2] + kTagBytes == r.picLen) {
            s.tagged = true;
            s.l1 = tag[1];
            s.l2 = tag[2];
            s.tagTailZero = tag[3] == 0 && tag[4] == 0 && tag[5] == 0 && tag[6] == 0 && tag[7] == 0;
            s.scene.assign(data, data + s.l1);
            s.object.assign(data + s.l1, data + s.l1 + s.l2);
            return s;
        }
    }
    s.l1 = r.picLen;
    s.scene.assign(data, data + r.picLen);
    return s;
}

// Writes DIR/NAME.bin (the picture data) and DIR/NAME.json (frame size, alarm box, rule line,
// whether drawing was on).
inline bool keep(const std::string& dir, const std::string& name, const AI_VCA_PED_OUT_INFO& r, bool drawn)
{
    const std::string base = dir + "/" + name;
    std::FILE* f = std::fopen((base + ".bin").c_str(), "wb");
    if (f == nullptr)
        return false;
    const bool wrote = std::fwrite(r.pPicData, 1, r.picLen, f) == r.picLen;
    std::fclose(f);
    f = std::fopen((base + ".json").c_str(), "w");
    if (f == nullptr)
        return false;
    std::fprintf(f,
                 "{\"width\": %u, \"height\": %u, \"box\": [%.6f, %.6f, %.6f, %.6f], "
                 "\"line\": [%.6f, %.6f, %.6f, %.6f], \"drawn\": %s}\n",
                 r.picWidth, r.picHeight, r.alarmRect[0], r.alarmRect[1], r.alarmRect[2], r.alarmRect[3],
                 r.rule.point[0].x, r.rule.point[0].y, r.rule.point[1].x, r.rule.point[1].y, drawn ? "true" : "false");
    std::fclose(f);
    return wrote;
}

} // namespace alarm_test
