// Exported operations of the engine that work on its own object and rule records and that the
// engine's path does not call: the older classification choice, the direction of an object's
// track inside a rule, and the test that an object has left a rule's area.
#pragma once

#include "ped_engine.h"

extern "C" {

// The classification choice with the sampled boxes as the request: the chosen object is
// copied to `copy`, its slot written to `index` (-1 when none), and the output's request gets
// its ID, min(boxes sampled, 8) and the sampled frame ids and boxes, oldest first.
// 1, or 0x80000002 for a null argument.
int PED_find_object_to_CLS(void* handle, ped::Object* copy, int* index, PED_PROC_OUTPUT* output);

// Direction of the object's track inside the rule (slot rule->index), on a width x height
// grid: 0 when outside (the rule is left); 1 otherwise, `out` 1 for a mostly downward walk
// over the last `frames` points and 0 for any other.
int PED_EVT_calculate_dir(ped::Object* object, const ped::RuleSlot* rule, int width, int height, int frames, int* out);

// Clears the object's alerted flag of the rule when no mask pixel of the rule lies under its
// rectangle; always 1.
int PED_EVT_get_object_area_in_rule_rate(ped::Object* object, const ped::RuleSlot* rule);

} // extern "C"
