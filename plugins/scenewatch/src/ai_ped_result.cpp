/* The frame and target parts of a tracking result. */
#include "ai_ped_result.h"

#include <cstring>

#include "vezlog.h"

namespace {

const char kSource[] = "ai_ped";
constexpr uint32_t kMaxClass = 3;
constexpr uint32_t kMaxRuleType = 3;

/* Rule engine event bits and the codes hosts know them by. */
struct EventCode {
    uint32_t bit;
    uint32_t code;
};
constexpr EventCode kEventCodes[] = {{PED_EVT_TRAVERSE_PLANE, 17}, {PED_EVT_ENTER_AREA, 18}, {PED_EVT_EXIT_AREA, 19},
                                     {PED_EVT_INTRUSION, 20},      {PED_EVT_LOITER, 21},     {PED_EVT_PARKING, 22},
                                     {PED_EVT_LEFT, 23},           {PED_EVT_TAKE, 24}};

uint32_t word(const void* p)
{
    return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(p));
}

} // namespace

void AiPedFillFrame(AI_VCA_PED_OUT_INFO& r, const DSP_VCA_PROC_BUF& f)
{
    for (int p = 0; p < 3; ++p) {
        r.phyAddr[p] = word(f.pDataPhy[p]);
        r.virAddr[p] = word(f.pDataVir[p]);
    }
    r.width = f.width;
    r.height = f.height;
    r.stride = f.stride;
    r.frameNum = f.frameNum;
    r.timeStamp = f.timeStamp;
    r.dateTime = f.dateTime;
    r.frameState =
        f.bStreamStart != 0 ? AI_PED_FRAME_FIRST : (f.bStreamEnd != 0 ? AI_PED_FRAME_LAST : AI_PED_FRAME_MIDDLE);
}

void AiPedFillTargets(AI_VCA_PED_OUT_INFO& r, const PED_PROC_OUTPUT& out)
{
    r.targetNum = 0;
    if (out.targets.count > AI_PED_RESULT_MAX_TARGETS)
        return;
    for (uint32_t k = 0; k < out.targets.count; ++k) {
        const PED_OUT_TARGET& t = out.targets.target[k];
        if (t.output_flag == 0)
            continue;
        AI_VCA_PED_TARGET& o = r.target[r.targetNum++];
        o.id = t.ID;
        o.cls = 0;
        if (t.object_class <= kMaxClass)
            o.cls = t.object_class;
        else
            AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "error target type:%d", static_cast<int>(t.object_class));
        o.x = t.rect.x;
        o.y = t.rect.y;
        o.width = t.rect.width;
        o.height = t.rect.height;
        AI_LOG(VEZLOG_LEVEL_INFO, kSource, "pedtype:%d", static_cast<int>(o.cls));
    }
}

uint32_t AiPedEventCodeOf(uint32_t eventBit)
{
    for (const EventCode& e : kEventCodes)
        if (e.bit == eventBit)
            return e.code;
    return 0;
}

void AiPedFillAlarm(AI_VCA_PED_OUT_INFO& r, const PED_ALERT& a)
{
    r.ruleId = a.rule_ID;
    r.ruleType = 0;
    if (a.rule_type <= kMaxRuleType)
        r.ruleType = a.rule_type;
    else
        AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "error ruleType type:%d", static_cast<int>(a.rule_type));
    if (const uint32_t code = AiPedEventCodeOf(a.event_type); code != 0)
        r.eventType = code;
    else
        AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "error target type:%d", static_cast<int>(a.event_type));
    AI_LOG(VEZLOG_LEVEL_INFO, kSource, "eventType:%x", r.eventType);
    static_assert(sizeof r.rule == sizeof a.polygon, "the rule polygon is copied whole");
    std::memcpy(&r.rule, &a.polygon, sizeof r.rule);
    r.alarmId = a.object_ID;
    r.alarmClass = a.object_class;
    r.alertMarker = a.object_mark;
    r.alarmRect[0] = a.object_rect.x;
    r.alarmRect[1] = a.object_rect.y;
    r.alarmRect[2] = a.object_rect.width;
    r.alarmRect[3] = a.object_rect.height;
    r.bAlarm = a.present;
    r.alarmLevel = a.level;
    r.alertByte1 = a.reserved0;
    AI_LOG(VEZLOG_LEVEL_INFO, kSource, "ruleType:%d", static_cast<int>(r.ruleType));
}
