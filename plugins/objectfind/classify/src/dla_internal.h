// Shared helpers of the DLA library's files: rounding, the batch count of a create record and
// the first-net counts that size its result storage.
#pragma once

#include <cstdint>

#include "vez_dla.h"

namespace dla {

inline uint64_t a128(uint64_t v)
{
    return (v + 127) / 128 * 128;
}

inline uint32_t roundEven(uint32_t v)
{
    return v + (v & 1u);
}

// Pictures per call, divided by the channel groups and by the frame count.
inline uint32_t batchOf(uint32_t pictures, const DLA_MODEL_INFO& info)
{
    const uint32_t groups = info.channels / 3;
    if (groups == 0)
        return 0;
    uint32_t n = pictures / groups;
    if (info.frameCount != 0)
        n /= info.frameCount;
    return n;
}

// Counts of one net: outputs B, tasks A, result records R, the largest class count.
struct NetCounts {
    uint64_t outputs = 0;
    uint64_t tasks = 0;
    uint64_t records = 0;
    uint32_t maxClasses = 0;
};

template <class OnTask>
void forEachTask(const DLA_NET_ENTRY& net, OnTask onTask)
{
    for (uint32_t k = 0; k < net.stageCount; ++k)
        for (uint32_t o = 0; o < net.stages[k].outputCount; ++o)
            for (uint32_t t = 0; t < net.stages[k].outputs[o].taskCount; ++t)
                onTask(net.stages[k].outputs[o].tasks[t]);
}

inline NetCounts countNet(const DLA_NET_ENTRY& net)
{
    NetCounts c;
    for (uint32_t k = 0; k < net.stageCount; ++k)
        c.outputs += net.stages[k].outputCount;
    forEachTask(net, [&](const DLA_TASK_INFO& task) {
        ++c.tasks;
        if (task.taskType == 16)
            c.records += task.tensorCount;
        else if (task.taskType == 4)
            ++c.records;
        if (task.classCount > c.maxClasses)
            c.maxClasses = task.classCount;
    });
    return c;
}

inline uint64_t tensorElements(const DLA_TASK_INFO& task)
{
    uint64_t e = 1;
    for (uint32_t d = 0; d < task.tensorDimCount && d < DLA_MAX_TENSOR_DIMS; ++d) {
        e *= task.tensorDims[d];
        if (e > UINT32_MAX)
            return UINT64_MAX;
    }
    return e;
}

} // namespace dla
