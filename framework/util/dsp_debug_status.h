// Writer of the debug status file: the function block every 5 ticks, the task block every 60,
// the file emptied once it reaches 2 MiB. One tick is run at a time so the schedule can be
// driven without the status thread's one-second sleeps.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <string>
#include <utility>

#include "dsp_debug.h"

namespace dsp_debug {

// Table words are written by the plugins' threads and read by the status thread.
inline uint32_t load_word(const uint32_t& word, std::memory_order order = std::memory_order_relaxed)
{
    return std::atomic_ref<uint32_t>(const_cast<uint32_t&>(word)).load(order);
}
inline void store_word(uint32_t& word, uint32_t value, std::memory_order order = std::memory_order_relaxed)
{
    std::atomic_ref<uint32_t>(word).store(value, order);
}

// The status-save switch (1 s ticks when on, 2 s when off).
uint32_t status_save_enabled();

// Entries 1 .. funcCnt - 1 of a function table, bounded by its size.
uint32_t used_func_entries(const DSP_VCA_FUNC_RUN_STATUS& table);
// Tasks 0 .. taskCnt - 1 of a task table, bounded by its size.
uint32_t used_tasks(const DSP_VCA_TASK_STATUS& table);

class StatusFileWriter {
public:
    explicit StatusFileWriter(std::string path) : path_(std::move(path)) {}
    ~StatusFileWriter();
    StatusFileWriter(const StatusFileWriter&) = delete;
    StatusFileWriter& operator=(const StatusFileWriter&) = delete;

    // Creates or empties the file and keeps it open; false when it cannot be opened.
    bool start();
    // Runs tick n; false when the file could not be opened and the writer must stop.
    bool tick(uint32_t n, const DSP_VCA_FUNC_RUN_STATUS* funcTable, const DSP_VCA_TASK_STATUS* taskTable);

private:
    void write_func_block(const DSP_VCA_FUNC_RUN_STATUS& table);
    void write_task_block(const DSP_VCA_TASK_STATUS& table);

    std::string path_;
    FILE* file_ = nullptr;
};

} // namespace dsp_debug
