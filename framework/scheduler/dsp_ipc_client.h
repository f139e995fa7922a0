// The IPC client's process-wide mutex, made by start-up before the first job.
#pragma once

#pragma GCC visibility push(hidden)

namespace aisched {

// Creates the IPC mutex once per process; false when it cannot be created.
bool createIpcMutex();

} // namespace aisched

#pragma GCC visibility pop
