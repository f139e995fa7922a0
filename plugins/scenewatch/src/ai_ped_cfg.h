/* Rules, shields and scene parameters of a tracking channel: the host's records converted into
 * those of the rule engine and the scene analysis and back, the logs of both, and the
 * configType branches of set-config 7 and get-config 6. */
#ifndef AI_PED_CFG_H
#define AI_PED_CFG_H

#include <stdint.h>

#include "ai_vca_records.h"
#include "ai_vca_rule_records.h"
#include "ravuro.h"
#include "vca_shield.h"

/* What the configuration of one channel works on. The caller holds the channel's process
 * lock; rules and shields are the channel's last configured lists. */
struct AiPedCfgChannel {
    void* ped;  /* rule engine */
    void* hmsB; /* scene analysis at 960x544 (fusion and tracking) */
    PED_RULE_LIST_EX* rules;
    VCA_SHIELD_LIST_8* shields;
};

/* The engine's event bit of a host event code 17..24; 0 for any other code. */
uint32_t AiPedEventBitOfCode(uint32_t code);
/* The host event code of an engine event bit; false (code untouched) for another bit. */
bool AiPedEventCodeOfBit(uint32_t bit, uint32_t& code);

/* The host's list as the rule engine takes it: all 64 rules, count = ruleNum. */
void AiPedRulesFromHost(const AI_PED_RULE_LIST& host, PED_RULE_LIST_EX& out);
/* The engine's list back into the host's records: ruleNum and the fields of the table; the
 * host's other bytes keep what they held. */
void AiPedRulesToHost(const PED_RULE_LIST_EX& list, AI_PED_RULE_LIST& host);
/* A host shield list as the scene analysis takes it: count, and per region the identifier,
 * the enable byte and the polygon. */
void AiPedShieldsFromHost(const VCA_SHIELD_LIST_8& host, VCA_SHIELD_LIST_8& out);

void AiPedLogRules(uint32_t chan, const PED_RULE_LIST_EX& list);
void AiPedLogShields(uint32_t chan, const VCA_SHIELD_LIST_8& list);

/* configType branches; 0 or the failing library's code (-1 for a refused read). */
int AiPedCfgSet(uint32_t chan, const AiPedCfgChannel& c, const AI_PED_SUB_PARAM& sub);
int AiPedCfgGet(uint32_t chan, const AiPedCfgChannel& c, const AI_PED_SUB_PARAM& sub);

#endif
