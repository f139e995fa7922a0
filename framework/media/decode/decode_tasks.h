// The three tasks of every decode channel, started at start-up with the channel number as
// argument; they run for the life of the process and idle while their channel is closed.
#pragma once

#include <cstdint>
#include <span>

#include "dsp_os.h"

namespace decode {

struct TaskSpec {
    const char* name;    // registry and thread name
    const char* logName; // name in the failure line
    int32_t priority;
    uint32_t stackSize;
    DSP_TASK_ENTRY entry;
};

// In the order they are created.
std::span<const TaskSpec> channelTasks();

// Demultiplexing task: the input rings, the decode buffer and the decoder.
void* downloadTask(void* arg);
// Frame task: takes decoded frames from the decoder and delivers them.
void* frameTask(void* arg);

// True on a demultiplexing task's thread.
bool onDemuxTask();

} // namespace decode
