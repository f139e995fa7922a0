// Console logger: 52 categories with priorities, prefixes and ANSI level colours.
// Each message is formatted in a buffer of its own; printing and the continuation flag
// (the last line did not end with a newline) are shared by the process under one lock.
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>

#include "basecore.h"

extern "C" {
// Heap copies owned by this module, null until set. bas_log_SetPrefixes replaces them and
// dsp_LogMessageV reads them, both with g_printMutex held.
char* log_category_prefixes[BAS_LOG_CATEGORIES] = {};
}

namespace {

// Room for the colour code, the message and the terminator together; longer text is cut.
constexpr size_t kLineSize = 512;

struct PriorityNode {
    uint32_t category;
    uint32_t priority;
    PriorityNode* next;
};

// Indexed by level, so dsp_LogMessageV refuses levels above BAS_LOG_LEVEL_PLAIN before reading it.
// The last entry is the plain reset sequence.
const char* const kLevelColours[5] = {"\x1b[1;32m", "\x1b[1;37m", "\x1b[1;33m", "\x1b[1;31;40m", "\x1b[m"};

// Guards the list and the priorities in it. It is released before g_printMutex is taken, so the
// two are not held together.
std::mutex g_priorityMutex;
PriorityNode* g_priorities = nullptr; // newest first

std::mutex g_printMutex;
bool g_continuation = false;

// The category's priority; false when it has none.
bool findPriority(uint32_t category, uint32_t* priority)
{
    std::lock_guard lock(g_priorityMutex);
    for (PriorityNode* n = g_priorities; n != nullptr; n = n->next) {
        if (n->category == category) {
            *priority = n->priority;
            return true;
        }
    }
    return false;
}

void logAt(uint32_t category, uint32_t level, const char* format, va_list args)
{
    dsp_LogMessageV(category, level, format, args);
}

} // namespace

// Changes the category's node or adds one, so a category has at most one. If the allocation fails
// nothing is stored, and a new category stays without a priority.
extern "C" void bas_log_SetPriority(uint32_t category, uint32_t priority)
{
    std::lock_guard lock(g_priorityMutex);
    for (PriorityNode* n = g_priorities; n != nullptr; n = n->next) {
        if (n->category == category) {
            n->priority = priority;
            return;
        }
    }
    auto* node = new (std::nothrow) PriorityNode{category, priority, g_priorities};
    if (node != nullptr)
        g_priorities = node;
}

// Reaches only categories that were given a priority before; the others still have none
// afterwards.
extern "C" void bas_log_SetAllPriority(uint32_t priority)
{
    std::lock_guard lock(g_priorityMutex);
    for (PriorityNode* n = g_priorities; n != nullptr; n = n->next)
        n->priority = priority;
}

// The text is copied, so the caller may free its own. A null, too long or out-of-range request
// leaves the old prefix in place.
extern "C" void bas_log_SetPrefixes(int32_t category, const char* prefix)
{
    if (category < 0 || category >= BAS_LOG_CATEGORIES) {
        std::printf("input category:%d is to big MAX is:%d\n", category, BAS_LOG_CATEGORIES);
        return;
    }
    if (prefix == nullptr)
        return;
    const size_t length = std::strlen(prefix);
    if (length >= BAS_LOG_PREFIX_MAX) {
        std::printf("input prefixes:%d is to long MAX is:%d\n", static_cast<int>(length), BAS_LOG_PREFIX_MAX);
        return;
    }
    std::lock_guard lock(g_printMutex);
    char*& slot = log_category_prefixes[category];
    // The block is reused when the present text is at least as long as the new one, so the copy
    // always fits. Going from "abc" to "ab" reuses it; going back to "abc" allocates again.
    if (slot == nullptr || std::strlen(slot) < length) {
        // The new block is obtained before the old one is freed, so a failure keeps the old
        // prefix.
        char* copy = static_cast<char*>(std::malloc(length + 1));
        if (copy == nullptr) {
            std::printf("dsp_category_prefixes category:%d is NULL\n", category);
            return;
        }
        std::free(slot);
        slot = copy;
    }
    std::memcpy(slot, prefix, length + 1);
}

// The two settings are independent: a null prefix still sets the priority and keeps any earlier
// prefix.
extern "C" void bas_log_init(const BAS_LOG_INIT_PARAM* param)
{
    if (param == nullptr)
        return;
    bas_log_SetPriority(param->category, param->priority);
    bas_log_SetPrefixes(static_cast<int32_t>(param->category), param->prefix);
}

// Filters by priority, formats into a local buffer without a lock, then prints under g_printMutex
// so that lines from different threads do not mix.
extern "C" void dsp_LogMessageV(uint32_t category, uint32_t level, const char* format, va_list args)
{
    if (category >= BAS_LOG_CATEGORIES || level > BAS_LOG_LEVEL_PLAIN || format == nullptr)
        return;
    uint32_t priority = 0;
    // A message passes when its level is at least the category's priority. A category without a
    // priority prints plain messages only.
    if (findPriority(category, &priority)) {
        if (level < priority)
            return;
    } else if (level != BAS_LOG_LEVEL_PLAIN) {
        return;
    }

    char line[kLineSize];
    const int colourLength = std::snprintf(line, sizeof line, "%s", kLevelColours[level]);
    std::vsnprintf(line + colourLength, sizeof line - static_cast<size_t>(colourLength), format, args);
    // Measured from the buffer, because vsnprintf returns the length the text would have had
    // without the cut.
    const size_t length = std::strlen(line);
    const bool endsWithNewline = length > 0 && line[length - 1] == '\n';

    std::lock_guard lock(g_printMutex);
    // The previous message left its line open, so this one goes on without a prefix: "a" then
    // "b\n" shows the prefix once. The flag does not look at the category.
    if (g_continuation) {
        std::printf("%s\033[m", line);
    } else {
        const char* prefix = log_category_prefixes[category];
        std::printf("%s: %s\033[m", prefix != nullptr ? prefix : "", line);
    }
    // An unfinished line could otherwise sit in the stdout buffer until its newline arrives.
    std::fflush(stdout);
    g_continuation = !endsWithNewline;
}

// A variadic function cannot pass its "..." on, so each generated function turns it into a va_list
// for logAt.
#define BAS_LOG_FORWARD(name, level)                                                                                   \
    extern "C" void name(uint32_t category, const char* format, ...)                                                   \
    {                                                                                                                  \
        va_list args;                                                                                                  \
        va_start(args, format);                                                                                        \
        logAt(category, level, format, args);                                                                          \
        va_end(args);                                                                                                  \
    }

BAS_LOG_FORWARD(bas_log_dbg, BAS_LOG_LEVEL_DEBUG)
BAS_LOG_FORWARD(bas_log_info, BAS_LOG_LEVEL_INFO)
BAS_LOG_FORWARD(bas_log_warn, BAS_LOG_LEVEL_WARN)
BAS_LOG_FORWARD(bas_log_err, BAS_LOG_LEVEL_ERROR)
