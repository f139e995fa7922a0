/* Rule, shield and scene-parameter configuration of the tracking and event module. */
#include "ai_ped_cfg.h"

#include <cstddef>
#include <cstring>
#include <iterator>
#include <memory>

#include "vezhms.h"
#include "vezlog.h"

namespace {

const char kSource[] = "ai_ped";

constexpr int kPedGetRules = 10; /* the engine's rule list; the engine answers only its version */
constexpr uint32_t kMaxTargetType = 3;
constexpr uint32_t kLoggedRules = 8;
constexpr uint32_t kLoggedRegions = 8;
constexpr uint32_t kErrPed = AI_VCA_ERR(AI_VCA_MOD_PED, AI_ERR_INVALID_PARAM);

/* Host event codes 17.. and the engine's event bits, in code order. */
constexpr uint32_t kEventBits[] = {PED_EVT_TRAVERSE_PLANE, PED_EVT_ENTER_AREA, PED_EVT_EXIT_AREA, PED_EVT_INTRUSION,
                                   PED_EVT_LOITER,         PED_EVT_PARKING,    PED_EVT_LEFT,      PED_EVT_TAKE};
constexpr uint32_t kFirstEventCode = AI_PED_EVENT_TRAVERSE_PLANE;

static_assert(sizeof(AI_PED_RULE::vertexNum) + sizeof(AI_PED_RULE::vertex) == sizeof(PED_POLYGON_F),
              "the host's polygon is the engine's");
static_assert(sizeof(AI_PED_RULE::param) ==
                  sizeof(PED_EVENT_PARAM) + sizeof(PED_RULE::seconds) + sizeof(PED_RULE::reserved3),
              "six parameter words on both sides");
static_assert(offsetof(PED_RULE, seconds) == offsetof(PED_RULE, param) + 4 &&
                  offsetof(PED_RULE, reserved3) == offsetof(PED_RULE, seconds) + 4,
              "the engine's parameter words are contiguous");
static_assert(offsetof(AI_PED_RULE, maxRect) + sizeof(AI_PED_RULE::maxRect) - offsetof(AI_PED_RULE, sizeFilterEnable) ==
                  sizeof(PED_SIZE_FILTER),
              "the host's size filter is the engine's");
static_assert(offsetof(VCA_SHIELD_REGION, vertex) + sizeof(VCA_SHIELD_REGION::vertex) -
                      offsetof(VCA_SHIELD_REGION, vertexCount) ==
                  84,
              "84 polygon bytes per shield region");

constexpr size_t kShieldPolygonBytes = 84;

uint32_t bounded(uint32_t n, uint32_t limit)
{
    return n < limit ? n : limit;
}

void logRule(uint32_t i, const PED_RULE& r)
{
    AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "i:%d vertex_num:%d", static_cast<int>(i),
           static_cast<int>(r.polygon.vertex_num));
    for (uint32_t j = 0; j < bounded(r.polygon.vertex_num, PED_MAX_VERTICES); ++j)
        AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "j:%d,x:%f,y:%f", static_cast<int>(j),
               static_cast<double>(r.polygon.point[j].x), static_cast<double>(r.polygon.point[j].y));
    AI_LOG(VEZLOG_LEVEL_ERROR, kSource,
           "ID:%d,enable:%d,rule_type %d event_type:%x update_rule:%d, enable_counter %d reset_counter %d",
           static_cast<int>(r.ID), static_cast<int>(r.enable), static_cast<int>(r.rule_type),
           static_cast<unsigned>(r.event_type), static_cast<int>(r.update_rule), static_cast<int>(r.enable_counter),
           static_cast<int>(r.reset_counter));
    const int word = static_cast<int>(r.param.cross_direction);
    AI_LOG(VEZLOG_LEVEL_ERROR, kSource,
           "traverse_plane.cross_direction:%d, intrusion.delay:%d, sensitivity %d loiter.delay:%d, "
           "left_take.delay:%d,parking.delay:%d",
           word, word, static_cast<int>(r.sensitivity), word, word, word);
    const PED_SIZE_FILTER& f = r.sizefilter;
    AI_LOG(VEZLOG_LEVEL_ERROR, kSource,
           "sizefilter:enable:%d, mode %d min_rect X Y W H[%f %f %f %f], max_rect X Y W H[%f %f %f %f]",
           static_cast<int>(f.enable), static_cast<int>(f.mode), static_cast<double>(f.min_rect.x),
           static_cast<double>(f.min_rect.y), static_cast<double>(f.min_rect.width),
           static_cast<double>(f.min_rect.height), static_cast<double>(f.max_rect.x), static_cast<double>(f.max_rect.y),
           static_cast<double>(f.max_rect.width), static_cast<double>(f.max_rect.height));
}

int setRules(uint32_t chan, const AiPedCfgChannel& c, const AI_PED_RULE_LIST& host)
{
    /* Converted aside: a list the engine refuses leaves the channel's copy as the engine's. */
    auto list = std::make_unique<PED_RULE_LIST_EX>();
    AiPedRulesFromHost(host, *list);
    AiPedLogRules(chan, *list);
    const int rc = RAVURO_SetConfig(c.ped, PED_SET_RULES_EX, list.get(), sizeof *list);
    if (rc != PED_OK) {
        AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "aiVcaHmsPedChan %d RAVURO_SetConfig ret 0x%x error",
               static_cast<int>(chan), static_cast<unsigned>(rc));
        return rc;
    }
    *c.rules = *list;
    return 0;
}

int setHmsParam(uint32_t chan, const AiPedCfgChannel& c, void* param)
{
    const int32_t rc = VEZHMS_SetConfig(c.hmsB, HMS_CFG_TYPE_PARAM, param, sizeof(HMS_CFG_PARAM));
    if (rc != HMS_OK) {
        AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "aiVcaHmsPedChan %d VEZHMS_SetConfig ret 0x%x error",
               static_cast<int>(chan), static_cast<unsigned>(rc));
        return rc;
    }
    return 0;
}

int setShields(uint32_t chan, const AiPedCfgChannel& c, const VCA_SHIELD_LIST_8& host)
{
    VCA_SHIELD_LIST_8 list{};
    AiPedShieldsFromHost(host, list);
    AiPedLogShields(chan, list);
    const int32_t rc = VEZHMS_SetConfig(c.hmsB, HMS_CFG_TYPE_SHIELDS_SET, &list, sizeof list);
    if (rc != HMS_OK) {
        AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "aiVcaHmsPedChan %d VEZHMS_SetConfig ret 0x%x error",
               static_cast<int>(chan), static_cast<unsigned>(rc));
        return rc;
    }
    *c.shields = list;
    return 0;
}

int getRules(uint32_t chan, const AiPedCfgChannel& c, AI_PED_RULE_LIST& host)
{
    auto list = std::make_unique<PED_RULE_LIST_EX>();
    const int rc = RAVURO_GetConfig(c.ped, kPedGetRules, reinterpret_cast<uint32_t*>(list.get()), sizeof *list);
    if (rc != PED_OK) {
        AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "aiVcaHmsPedChan %d RAVURO_GetConfig ret 0x%x error",
               static_cast<int>(chan), static_cast<unsigned>(rc));
        return -1;
    }
    *c.rules = *list;
    AiPedRulesToHost(*list, host);
    return 0;
}

int getShields(uint32_t chan, const AiPedCfgChannel& c, VCA_SHIELD_LIST_8& host)
{
    const int32_t rc = VEZHMS_GetConfig(c.hmsB, HMS_CFG_TYPE_SHIELDS_GET, c.shields, sizeof *c.shields);
    if (rc != HMS_OK) {
        AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "aiVcaHmsPedChan %d VEZHMS_GetConfig ret 0x%x error",
               static_cast<int>(chan), static_cast<unsigned>(rc));
        return -1;
    }
    AiPedShieldsFromHost(*c.shields, host);
    return 0;
}

} // namespace

uint32_t AiPedEventBitOfCode(uint32_t code)
{
    const uint32_t k = code - kFirstEventCode;
    return k < std::size(kEventBits) ? kEventBits[k] : 0u;
}

bool AiPedEventCodeOfBit(uint32_t bit, uint32_t& code)
{
    for (uint32_t k = 0; k < std::size(kEventBits); ++k)
        if (kEventBits[k] == bit) {
            code = kFirstEventCode + k;
            return true;
        }
    return false;
}

void AiPedRulesFromHost(const AI_PED_RULE_LIST& host, PED_RULE_LIST_EX& out)
{
    std::memset(&out, 0, sizeof out);
    out.count = host.ruleNum;
    for (uint32_t i = 0; i < AI_PED_RULES; ++i) {
        const AI_PED_RULE& h = host.rule[i];
        PED_RULE& r = out.rule[i];
        r.ID = static_cast<uint8_t>(h.id);
        r.enable = static_cast<uint8_t>(h.enable);
        r.rule_type = static_cast<uint8_t>(h.ruleType);
        if (h.targetType <= kMaxTargetType)
            r.target_type = static_cast<uint8_t>(h.targetType);
        else
            AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "error target type:%d", static_cast<int>(h.targetType));
        AI_LOG(VEZLOG_LEVEL_DEBUG, kSource, "pedtype:%d", static_cast<int>(r.target_type));
        r.event_type = AiPedEventBitOfCode(h.eventCode);
        AI_LOG(VEZLOG_LEVEL_DEBUG, kSource, "eventType:%x", static_cast<unsigned>(r.event_type));
        std::memcpy(&r.polygon, &h.vertexNum, sizeof r.polygon);
        r.sensitivity = h.sensitivity;
        std::memcpy(&r.param, h.param, sizeof h.param);
        std::memcpy(&r.sizefilter, &h.sizeFilterEnable, sizeof r.sizefilter);
        r.reset_counter = 0;
        r.update_rule = 1;
        r.enable_counter = 0;
    }
}

void AiPedRulesToHost(const PED_RULE_LIST_EX& list, AI_PED_RULE_LIST& host)
{
    host.ruleNum = list.count;
    for (uint32_t i = 0; i < AI_PED_RULES; ++i) {
        const PED_RULE& r = list.rule[i];
        AI_PED_RULE& h = host.rule[i];
        h.id = r.ID;
        h.enable = r.enable;
        h.ruleType = r.rule_type;
        h.targetType = r.target_type;
        AI_LOG(VEZLOG_LEVEL_INFO, kSource, "pedtype:%d", static_cast<int>(h.targetType));
        uint32_t code = 0;
        if (AiPedEventCodeOfBit(r.event_type, code))
            h.eventCode = code;
        else
            AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "error target type:%d", static_cast<int>(r.event_type));
        AI_LOG(VEZLOG_LEVEL_INFO, kSource, "eventType:%x", static_cast<unsigned>(r.event_type));
        std::memcpy(&h.vertexNum, &r.polygon, sizeof r.polygon);
        h.sensitivity = r.sensitivity;
        std::memcpy(h.param, &r.param, sizeof h.param);
        std::memcpy(&h.sizeFilterEnable, &r.sizefilter, sizeof r.sizefilter);
    }
}

void AiPedShieldsFromHost(const VCA_SHIELD_LIST_8& host, VCA_SHIELD_LIST_8& out)
{
    std::memset(&out, 0, sizeof out);
    out.count = host.count;
    for (uint32_t i = 0; i < 8; ++i) {
        out.region[i].id = host.region[i].id;
        out.region[i].enable = host.region[i].enable;
        std::memcpy(&out.region[i].vertexCount, &host.region[i].vertexCount, kShieldPolygonBytes);
    }
}

/* Whatever counts the host sent, the logs stay inside the records: eight rules, eight regions,
 * ten vertices each. */
void AiPedLogRules(uint32_t chan, const PED_RULE_LIST_EX& list)
{
    AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "aiVcaHmsPedChan %d ruleNum:%d", static_cast<int>(chan),
           static_cast<int>(list.count));
    for (uint32_t i = 0; i < kLoggedRules; ++i)
        logRule(i, list.rule[i]);
}

void AiPedLogShields(uint32_t chan, const VCA_SHIELD_LIST_8& list)
{
    AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "aiVcaHmsPedChan %d shield_num:%d", static_cast<int>(chan),
           static_cast<int>(list.count));
    for (uint32_t i = 0; i < bounded(list.count, kLoggedRegions); ++i) {
        const VCA_SHIELD_REGION& r = list.region[i];
        AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "ID:%d,enable:%d", static_cast<int>(r.id), static_cast<int>(r.enable));
        AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "i:%d vertex_num:%d", static_cast<int>(i), static_cast<int>(r.vertexCount));
        for (uint32_t j = 0; j < bounded(r.vertexCount, VCA_SHIELD_MAX_VERTICES); ++j)
            AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "j:%d,x:%f,y:%f", static_cast<int>(j),
                   static_cast<double>(r.vertex[j].x), static_cast<double>(r.vertex[j].y));
    }
}

int AiPedCfgSet(uint32_t chan, const AiPedCfgChannel& c, const AI_PED_SUB_PARAM& sub)
{
    AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "aiVcaHmsPedChan %d configType:%d configAlgorithm %d ", static_cast<int>(chan),
           static_cast<int>(sub.configType), static_cast<int>(sub.configAlgorithm));
    const bool known = sub.configType == AI_PED_CONFIG_RULES || sub.configType == AI_PED_CONFIG_HMS_PARAM ||
                       sub.configType == AI_PED_CONFIG_SHIELDS;
    if (known && sub.pConfig == nullptr) {
        AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "aiVcaHmsPedChan %d param error", static_cast<int>(chan));
        return static_cast<int>(kErrPed);
    }
    int rc = 0;
    switch (sub.configType) {
    case AI_PED_CONFIG_RULES:
        rc = setRules(chan, c, *static_cast<const AI_PED_RULE_LIST*>(sub.pConfig));
        break;
    case AI_PED_CONFIG_HMS_PARAM:
        rc = setHmsParam(chan, c, sub.pConfig);
        break;
    case AI_PED_CONFIG_SHIELDS:
        rc = setShields(chan, c, *static_cast<const VCA_SHIELD_LIST_8*>(sub.pConfig));
        break;
    default:
        break;
    }
    if (rc != 0)
        return rc;
    AI_LOG(VEZLOG_LEVEL_INFO, kSource, "aiVcaHmsPedChan %d configType:%d set success", static_cast<int>(chan),
           static_cast<int>(sub.configType));
    return 0;
}

int AiPedCfgGet(uint32_t chan, const AiPedCfgChannel& c, const AI_PED_SUB_PARAM& sub)
{
    const bool reads = sub.configType == AI_PED_CONFIG_RULES || sub.configType == AI_PED_CONFIG_SHIELDS;
    if (reads && sub.pConfig == nullptr) {
        AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "aiVcaHmsPedChan %d param error", static_cast<int>(chan));
        return static_cast<int>(AI_VCA_ERR(AI_VCA_MOD_HMS, AI_ERR_INVALID_PARAM));
    }
    int rc = 0;
    switch (sub.configType) {
    case AI_PED_CONFIG_RULES:
        rc = getRules(chan, c, *static_cast<AI_PED_RULE_LIST*>(sub.pConfig));
        break;
    case AI_PED_CONFIG_SHIELDS:
        rc = getShields(chan, c, *static_cast<VCA_SHIELD_LIST_8*>(sub.pConfig));
        break;
    case AI_PED_CONFIG_LOG_RULES:
        AiPedLogRules(chan, *c.rules);
        break;
    default:
        break;
    }
    if (rc != 0)
        return rc;
    AI_LOG(VEZLOG_LEVEL_INFO, kSource, "aiVcaHmsPedChan %d configType:%d Get success", static_cast<int>(chan),
           static_cast<int>(sub.configType));
    return 0;
}
