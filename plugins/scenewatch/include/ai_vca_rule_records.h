/* The host's rule records of the video types: rules travel in an AI_PED_RULE_LIST through
 * set-config 7 (configType 1), shields as a VCA_SHIELD_LIST_8 (configType 3) and one
 * scene-analysis parameter as an HMS_CFG_PARAM (configType 2). Little-endian; the rule records
 * hold no pointers, so their layout is the same on every build. */
#ifndef AI_VCA_RULE_RECORDS_H
#define AI_VCA_RULE_RECORDS_H

#include <stddef.h>
#include <stdint.h>

#include "dsp_vca_types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* configType of AI_PED_SUB_PARAM. */
#define AI_PED_CONFIG_RULES 1u
#define AI_PED_CONFIG_HMS_PARAM 2u
#define AI_PED_CONFIG_SHIELDS 3u
#define AI_PED_CONFIG_LOG_RULES 257u /* get-config only: log the configured rules */

/* Host event codes of rules and alarms. */
#define AI_PED_EVENT_TRAVERSE_PLANE 17u
#define AI_PED_EVENT_ENTER_AREA 18u
#define AI_PED_EVENT_EXIT_AREA 19u
#define AI_PED_EVENT_INTRUSION 20u
#define AI_PED_EVENT_LOITER 21u
#define AI_PED_EVENT_PARKING 22u
#define AI_PED_EVENT_OBJECT_LEFT 23u
#define AI_PED_EVENT_OBJECT_TAKEN 24u

#define AI_PED_RULE_VERTICES 10u
#define AI_PED_RULES 64u

typedef struct {
    float x, y; /* fractions of the frame */
} AI_PED_POINT;

/* One rule as the host writes it. ruleType: 0 line (two vertices), 1 polygon; targetType 0..3;
 * eventCode one of AI_PED_EVENT_*; param[0] is the cross direction of a line or the delay in
 * seconds of the timed events. */
typedef struct {
    uint32_t id;
    uint32_t enable;
    uint8_t reserved0[8];
    uint32_t ruleType;
    uint32_t targetType;
    uint32_t eventCode;
    uint32_t vertexNum;
    AI_PED_POINT vertex[AI_PED_RULE_VERTICES];
    uint32_t sensitivity;
    uint8_t reserved1[28];
    uint32_t param[6];
    uint32_t sizeFilterEnable;
    uint32_t sizeFilterMode;
    float minRect[4]; /* x, y, w, h */
    float maxRect[4];
} AI_PED_RULE;
VEZ_STATIC_ASSERT(sizeof(AI_PED_RULE) == 208, "AI_PED_RULE is 208 bytes");
VEZ_STATIC_ASSERT(offsetof(AI_PED_RULE, ruleType) == 16, "rule type at 16");
VEZ_STATIC_ASSERT(offsetof(AI_PED_RULE, vertexNum) == 28, "polygon at 28");
VEZ_STATIC_ASSERT(offsetof(AI_PED_RULE, sensitivity) == 112, "sensitivity at 112");
VEZ_STATIC_ASSERT(offsetof(AI_PED_RULE, param) == 144, "rule parameters at 144");
VEZ_STATIC_ASSERT(offsetof(AI_PED_RULE, sizeFilterEnable) == 168, "size filter at 168");

typedef struct {
    AI_PED_RULE rule[AI_PED_RULES];
    uint32_t ruleNum;
} AI_PED_RULE_LIST;
VEZ_STATIC_ASSERT(sizeof(AI_PED_RULE_LIST) == 13316, "AI_PED_RULE_LIST is 13,316 bytes");
VEZ_STATIC_ASSERT(offsetof(AI_PED_RULE_LIST, ruleNum) == 13312, "ruleNum at 13,312");

#ifdef __cplusplus
}
#endif

#endif
