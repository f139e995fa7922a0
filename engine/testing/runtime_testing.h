// Test support of the engine's runtime services: the clock seam, the print manager's way back
// to its start, and the job body of queued jobs. Never called by the service.
#pragma once

#include <cstdint>

#include "nt_cnn_hw.h"

namespace runtime_clock_testing {
// A clock of the test's own for proc_stat_get_time and hwqm_get_time_us (null: monotonic).
void setClock(int64_t (*clock)());
} // namespace runtime_clock_testing

namespace print_mng_testing {
// Thresholds 0, file logging off, no redirection.
void reset();
} // namespace print_mng_testing

namespace cpu_pthread_testing {
// Waits for the tracked threads of the last case to end, then empties the thread table.
void reset();
// Empties the registries of tracked locks, semaphores and condition variables.
void resetRegistries();
} // namespace cpu_pthread_testing

namespace nt_cnn_proc_queue_testing {
// The job body a queue worker runs (null: the engine's own).
void setJobBody(int32_t (*body)(NT_CNN_HW_JOB*));
} // namespace nt_cnn_proc_queue_testing
