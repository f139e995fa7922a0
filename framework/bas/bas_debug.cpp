// Registry of debug commands: a type, the function that runs it and whether its failures
// are reported to the caller.
#include <cstring>
#include <mutex>

#include "basecore.h"
#include "vezlog.h"

namespace {

constexpr const char* kSource = "bas_debug";

// Entries 0 to count - 1 are in use, each with a different type. The mutex guards the other three
// fields, and registration is refused until initialised is 1.
struct DebugRegistry {
    uint32_t initialised;
    BAS_DEBUG_REGISTER_INFO entries[BAS_DEBUG_MAX_ENTRIES];
    uint32_t count;
    std::mutex mutex;
};

DebugRegistry g_registry;

// Index of the entry of this type, or -1. Called with the registry mutex held.
int findEntry(uint32_t type)
{
    for (uint32_t i = 0; i < g_registry.count; ++i)
        if (g_registry.entries[i].type == type)
            return static_cast<int>(i);
    return -1;
}

} // namespace

// Also empties the table, so a second call drops every registration made before it.
extern "C" int32_t bas_debug_init(void)
{
    std::lock_guard lock(g_registry.mutex);
    std::memset(g_registry.entries, 0, sizeof g_registry.entries);
    g_registry.count = 0;
    g_registry.initialised = 1;
    return 0;
}

// Stores a copy, so the caller's structure may go away afterwards. A null execute pointer is
// accepted here and only refused when the command is run.
extern "C" int32_t bas_debug_register(const BAS_DEBUG_REGISTER_INFO* pDebugRegisterInfo)
{
    if (pDebugRegisterInfo == nullptr) {
        AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "pDebugRegisterInfo = %p", static_cast<const void*>(pDebugRegisterInfo));
        return -1;
    }
    std::lock_guard lock(g_registry.mutex);
    if (g_registry.initialised != 1) {
        AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "debug component is not inited!");
        return -1;
    }
    // Search and append happen under one lock, so two threads cannot both register the same type.
    if (findEntry(pDebugRegisterInfo->type) >= 0) {
        AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "register error! type: %#x has been registered before!",
               pDebugRegisterInfo->type);
        return -1;
    }
    if (g_registry.count >= BAS_DEBUG_MAX_ENTRIES) {
        AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "register error! type: %#x, registry full (%d entries)",
               pDebugRegisterInfo->type, BAS_DEBUG_MAX_ENTRIES);
        return -1;
    }
    g_registry.entries[g_registry.count++] = *pDebugRegisterInfo;
    return 0;
}

// The buffer serves both ways: the registered function gets the whole command and may write its
// answer into pBuf, which then goes to output. A null output is allowed and just skips that step.
extern "C" int32_t bas_debug_execute(BAS_DEBUG_INFO* pDebugInfo, BAS_DEBUG_OUTPUT output)
{
    if (pDebugInfo == nullptr) {
        AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "invalid input param! pDebugInfo = %p", static_cast<void*>(pDebugInfo));
        return -1;
    }
    if (pDebugInfo->pBuf == nullptr || pDebugInfo->len == 0) {
        AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "invalid input debugInfo param, pBuf = %p, lenth = %d",
               static_cast<void*>(pDebugInfo->pBuf), pDebugInfo->len);
        return -1;
    }
    BAS_DEBUG_REGISTER_INFO entry{};
    int index;
    uint32_t registered;
    {
        // The entry is copied out and the lock released before the function runs. A command may
        // therefore call the registry itself without deadlock, and a slow one does not hold up
        // other threads.
        std::lock_guard lock(g_registry.mutex);
        index = findEntry(pDebugInfo->type);
        registered = g_registry.count;
        if (index >= 0)
            entry = g_registry.entries[index];
    }
    if (index < 0) {
        AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "type = %#x, registerNum = %d, is not registered! please check!",
               pDebugInfo->type, registered);
        return -1;
    }
    if (entry.execute == nullptr) {
        AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "don't find the register infomation of type = %d", pDebugInfo->type);
        return -1;
    }
    const int32_t ret = entry.execute(pDebugInfo);
    // With bReport set, a result of 5 is returned and output is not called. With bReport 0 the
    // same 5 is dropped: output still runs and the caller gets 0.
    if (ret != 0 && entry.bReport != 0) {
        AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "execute ret = %#x", ret);
        return ret;
    }
    // Pointer and length are tested again because the function had write access to the command and
    // may have changed them.
    if (output != nullptr && pDebugInfo->pBuf != nullptr && pDebugInfo->len != 0)
        output(pDebugInfo->pBuf, pDebugInfo->len);
    return 0;
}
