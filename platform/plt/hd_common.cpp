// HDAL common memory services over the emulated shared memory.
#include "hd_common.h"

#include <mutex>
#include <vector>

#include "plt_test_control.h"
#include "shared_memory.h"

namespace {

// Answers cache flush and address queries against the emulated shared memory, and lets tests
// observe and steer the flushes. Each flush first passes through one mutex-guarded log, which may
// consume a planned failure, and only then are its arguments checked. The test calls read, arm or
// clear that same log.
struct FlushRange {
    uintptr_t va;
    uint32_t size;
};

// What tests see of the flushes: every call counted, the first ranges kept.
struct FlushLog {
    // Bounds the stored ranges only; calls goes on counting past 256.
    static constexpr size_t kKept = 256;
    std::mutex mutex;
    uint32_t calls = 0;
    bool failNext = false;
    std::vector<FlushRange> ranges;
};

FlushLog& flushLog()
{
    static FlushLog log;
    return log;
}

// Counts the call; true when a planned failure takes it.
bool recordFlush(void* virtAddr, uint32_t size)
{
    FlushLog& log = flushLog();
    std::lock_guard lock(log.mutex);
    ++log.calls;
    // One-shot: the flag is cleared by the call it fails. That call is counted but its range is
    // not kept, so range indexes can lag behind call numbers.
    if (log.failNext) {
        log.failNext = false;
        return true;
    }
    if (log.ranges.size() < FlushLog::kKept)
        log.ranges.push_back({reinterpret_cast<uintptr_t>(virtAddr), size});
    return false;
}

} // namespace

extern "C" HD_RESULT hd_common_mem_flush_cache(void* virtAddr, uint32_t size)
{
    // Runs before the checks, so calls with a null address or zero size are logged too.
    if (recordFlush(virtAddr, size))
        return HD_ERR_NG;
    if (virtAddr == nullptr || size == 0)
        return HD_ERR_NULL_PTR;
    // There is no cache to write back; a physical address passed by mistake is refused.
    if (plt::SharedMemory::instance().touchesPhysAlias(virtAddr, size))
        return HD_ERR_NG;
    return HD_OK;
}

extern "C" HD_RESULT hd_common_mem_get(uint32_t query, void* record)
{
    if (record == nullptr)
        return HD_ERR_NULL_PTR;
    if (query != HD_COMMON_MEM_QUERY_VIRT_INFO)
        return HD_ERR_NG;
    auto* info = static_cast<HD_COMMON_MEM_VIRT_INFO*>(record);
    // A length of 1 asks about the single byte at va; 0 means it lies outside the shared memory,
    // and pa is then left as it was.
    const uintptr_t phys = plt::SharedMemory::instance().virtToPhys(info->va, 1);
    if (phys == 0)
        return HD_ERR_NOT_FOUND;
    info->pa = static_cast<uint32_t>(phys);
    return HD_OK;
}

extern "C" void plt_test_reset(void)
{
    FlushLog& log = flushLog();
    {
        // Held for the log only and released before the other two hooks run. An nprocs override of
        // 0 brings back the configured count.
        std::lock_guard lock(log.mutex);
        log.calls = 0;
        log.failNext = false;
        log.ranges.clear();
    }
    plt_test_set_nprocs(0);
    plt_test_fail_next_alloc_named(nullptr);
}

extern "C" uint32_t plt_test_flush_count(void)
{
    FlushLog& log = flushLog();
    std::lock_guard lock(log.mutex);
    return log.calls;
}

extern "C" int32_t plt_test_flush_at(uint32_t index, uintptr_t* va, uint32_t* size)
{
    FlushLog& log = flushLog();
    std::lock_guard lock(log.mutex);
    // Index 0 is the oldest range kept since the last reset. Either output may be null when the
    // caller does not want it.
    if (index >= log.ranges.size())
        return -1;
    if (va != nullptr)
        *va = log.ranges[index].va;
    if (size != nullptr)
        *size = log.ranges[index].size;
    return 0;
}

extern "C" void plt_test_fail_next_flush(void)
{
    FlushLog& log = flushLog();
    std::lock_guard lock(log.mutex);
    log.failNext = true;
}
