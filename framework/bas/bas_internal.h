// Helpers of the base-services library shared between its modules and its tests.
#pragma once

#include <stdint.h>

#include "dsp_vca_types.h"

// The SCHED_RR priority a task asked for is clamped to the policy's range.
int32_t bas_task_clamp_priority(int32_t priority);
// Tasks get at least 128 KiB of stack.
uint32_t bas_task_stack_size(uint32_t requested);
// Parses a compiler date ("Jun 14 2022") and time ("12:34:56"); the month is 13 when unknown.
void bas_parse_build_date(const char* date, const char* time, DSP_VCA_DATE_TIME* out);
