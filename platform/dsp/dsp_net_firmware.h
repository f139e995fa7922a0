// The emulated firmware's network jobs: a job record inside an instance, run layer by layer
// through the per-batch state's run records.
#pragma once

#include <cstdint>

namespace dspipc {

// True when the record at job is a network job record (its instance word + 292 is job).
bool isNetJob(uint32_t job);
// Runs the network job; the result also goes into the record's result word when reachable.
int32_t runNetJob(uint32_t ipcCoreId, uint32_t job);
// Back to the start: default executors, no injected results, no job log.
void netFirmwareReset();

} // namespace dspipc
