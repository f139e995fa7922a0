/* The parts of a tracking result that come from the frame and from the rule engine's output. */
#ifndef AI_PED_RESULT_H
#define AI_PED_RESULT_H

#include <stdint.h>

#include "ai_types.h"
#include "ai_vca_results.h"
#include "ravuro.h"

/* Frame states of a result. */
#define AI_PED_FRAME_FIRST 0u  /* the frame's first end flag is set */
#define AI_PED_FRAME_LAST 1u   /* its last-frame flag is set */
#define AI_PED_FRAME_MIDDLE 3u /* neither */
/* With more rule-engine targets than this the result carries none. */
#define AI_PED_RESULT_MAX_TARGETS 29u

/* Plane addresses, size, number, time stamp, date and frame state of the frame. */
void AiPedFillFrame(AI_VCA_PED_OUT_INFO& r, const DSP_VCA_PROC_BUF& f);
/* The rule engine's output targets that have their output flag set, in order: id, class code
 * 0..3 (another class leaves 0, logged) and box. */
void AiPedFillTargets(AI_VCA_PED_OUT_INFO& r, const PED_PROC_OUTPUT& out);

#endif
