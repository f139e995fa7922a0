// Locate tracer: per registered function, counters of where it passed (value and count
// per slot), in tables a host or a debugger can read.
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "basecore.h"
#include "vezlog.h"

extern "C" {
// Index 0 is never handed out, so an idle of 0 can stand for a function that is not registered
// yet.
BAS_LOCATE_STATUS* pLocateStatus[BAS_LOCATE_MAX_FUNCS] = {};
// Repeats the bounds of each slot array. It must change together with pSlots, because
// bas_locate_count checks its target against these bounds.
BAS_LOCATE_ADDR locateAddr[BAS_LOCATE_MAX_FUNCS] = {};
pthread_mutex_t muOnLocate = PTHREAD_MUTEX_INITIALIZER;
}

namespace {

constexpr const char* kSource = "bas_locate";
// Both the first size of a slot array and the amount added past the requested slot when it grows.
constexpr uint32_t kFirstSlots = 16;
constexpr uint32_t kNameMax = 64;

std::once_flag g_initOnce;
// Counting may grow a function's slot array; the grow and the count of one slot must not
// interleave with another thread's, or a count could land in a freed array.
std::mutex g_countMutex;
// Changed only with g_countMutex held.
uint32_t g_overflowReports = 0;

// Releases the mutex on every way out of the scope, including the early returns after a failed
// allocation.
class LocateLock {
public:
    LocateLock() { pthread_mutex_lock(&muOnLocate); }
    ~LocateLock() { pthread_mutex_unlock(&muOnLocate); }
    LocateLock(const LocateLock&) = delete;
    LocateLock& operator=(const LocateLock&) = delete;
};

// strncpy leaves a name that fills the buffer without a terminator, so the last byte is set by
// hand. dstSize must be at least 1, or dstSize - 1 wraps round.
void copyName(char* dst, size_t dstSize, const char* name)
{
    std::strncpy(dst, name, dstSize - 1);
    dst[dstSize - 1] = '\0';
}

} // namespace

// An idle from 1 to BAS_LOCATE_MAX_FUNCS - 1 counts as registered already and comes straight back,
// without the lock or a look at the table. With 0 or a number beyond the table, the lowest free
// index is filled and returned.
extern "C" int32_t bas_locate_getIdle(uint32_t idle, const char* name, uint32_t nameLen, uint32_t chan)
{
    // Runs before any entry is filled, so it cannot wipe one; other first callers wait until it is
    // done.
    std::call_once(g_initOnce, [] { std::memset(locateAddr, 0, sizeof locateAddr); });
    if (name == nullptr || nameLen >= kNameMax) {
        AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "func name is too long!len=%d func=%.64s chan=%d", nameLen,
               name != nullptr ? name : "", chan);
        return -1;
    }
    if (idle >= 1 && idle < BAS_LOCATE_MAX_FUNCS)
        return static_cast<int32_t>(idle);

    LocateLock lock;
    if (idle >= BAS_LOCATE_MAX_FUNCS)
        AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "warning!ddr is err!");
    for (uint32_t i = 1; i < BAS_LOCATE_MAX_FUNCS; ++i) {
        if (pLocateStatus[i] != nullptr)
            continue;
        auto* status = static_cast<BAS_LOCATE_STATUS*>(std::calloc(1, sizeof(BAS_LOCATE_STATUS)));
        if (status == nullptr) {
            AI_LOG(VEZLOG_LEVEL_ERROR, kSource,
                   "pLocateStatus[i] is NULL, malloc err, malloc mem (sys mem) is not enough.");
            return -1;
        }
        auto* slots = static_cast<BAS_LOCATE_SLOT*>(std::calloc(kFirstSlots, sizeof(BAS_LOCATE_SLOT)));
        if (slots == nullptr) {
            // The record is not in the table yet, so nothing else would free it.
            std::free(status);
            AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "no mem");
            return -1;
        }
        // Only the low 8 bits are kept: channel 300 is stored as 44.
        status->chan = static_cast<uint8_t>(chan);
        status->numSlots = kFirstSlots;
        status->pSlots = slots;
        copyName(status->name, sizeof status->name, name);
        copyName(locateAddr[i].name, sizeof locateAddr[i].name, name);
        locateAddr[i].pStartAddr = slots;
        locateAddr[i].pEndAddr = slots + kFirstSlots;
        // Stored only after both allocations succeeded, so a failure leaves the index free for a
        // later call.
        pLocateStatus[i] = status;
        return static_cast<int32_t>(i);
    }
    // The table is full. The number given back is 0 or out of range, and bas_locate_count refuses
    // both.
    return static_cast<int32_t>(idle);
}

// Records a pass at position iNum of the function: the slot keeps the latest value, and its count
// goes up by one or, with bSet, becomes setValue. The slot array grows on demand.
extern "C" int32_t bas_locate_count(uint32_t idle, uint32_t value, uint32_t chan, int32_t iNum, uint32_t bSet,
                                    uint32_t setValue)
{
    if (idle < 1 || idle >= BAS_LOCATE_MAX_FUNCS) {
        AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "idle is error! chan=%d, idle=%d, iNum=%d", chan, idle, iNum);
        return -1;
    }
    std::lock_guard countLock(g_countMutex);
    BAS_LOCATE_STATUS* status = pLocateStatus[idle];
    if (status == nullptr) {
        AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "pLocateStatus is NULL, idle=%d, chan=%d, iNum= %d, err", idle, chan, iNum);
        return -1;
    }
    if (iNum < 0 || iNum >= static_cast<int32_t>(BAS_LOCATE_MAX_SLOTS) || status->numSlots >= BAS_LOCATE_MAX_SLOTS) {
        AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "pLocateStat[%p], idle[%d], chan[%d], iNum[%d] >= lastCountNums[%d]",
               static_cast<void*>(status), idle, chan, iNum, status->numSlots);
        return -1;
    }
    const auto slot = static_cast<uint32_t>(iNum);
    if (slot >= status->numSlots) {
        // With 16 slots and iNum 20 the new size is 36, so the next positions up to 35 need no
        // further growth.
        const uint32_t newCount = slot + kFirstSlots;
        // The result goes to a separate pointer: when realloc fails, the old array is still valid
        // and stays in use.
        auto* grown = static_cast<BAS_LOCATE_SLOT*>(std::realloc(status->pSlots, newCount * sizeof(BAS_LOCATE_SLOT)));
        if (grown == nullptr) {
            AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "no mem errno = %d", errno);
            return -1;
        }
        // realloc leaves the added part undefined; cleared, the new slots start counting from 0.
        std::memset(grown + status->numSlots, 0, (newCount - status->numSlots) * sizeof(BAS_LOCATE_SLOT));
        status->pSlots = grown;
        status->numSlots = static_cast<uint8_t>(newCount);
        // realloc may have moved the array, so the old bounds would make the range check below
        // reject valid slots.
        locateAddr[idle].pStartAddr = grown;
        locateAddr[idle].pEndAddr = grown + newCount;
        if (newCount >= BAS_LOCATE_MAX_SLOTS)
            AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "numPerFunc = %d, iNum = %d", newCount, iNum);
    }
    // The channel of the first count replaces the one given at registration; later counts leave it
    // alone.
    if (status->bUsed == 0) {
        status->chan = static_cast<uint8_t>(chan);
        status->bUsed = 1;
    }
    BAS_LOCATE_SLOT* target = status->pSlots + slot;
    if (target < locateAddr[idle].pStartAddr || target >= locateAddr[idle].pEndAddr) {
        // Logs the first such report and then one in 50, to keep a repeated error from flooding
        // the log.
        if (g_overflowReports++ % 50 == 0)
            AI_LOG(VEZLOG_LEVEL_ERROR, kSource,
                   "!![MEM_OVER_FLOW]!![MEM_OVER_FLOW]!![MEM_OVER_FLOW]!! chan = %d, iNum=%d, pStartAddr=%p, "
                   "pEndAddr=%p, Func:%.128s",
                   chan, iNum, static_cast<void*>(locateAddr[idle].pStartAddr),
                   static_cast<void*>(locateAddr[idle].pEndAddr), locateAddr[idle].name);
        return -1;
    }
    target->value = value;
    target->count = bSet != 0 ? setValue : target->count + 1;
    return 0;
}

// Hands out the live record, not a copy. An index without a function, 0 included, still returns 0
// but sets the pointer to null, so callers must test it.
extern "C" int32_t bas_locate_getInfo(uint32_t idle, BAS_LOCATE_STATUS** pLocateInfo)
{
    if (pLocateInfo == nullptr || idle >= BAS_LOCATE_MAX_FUNCS) {
        AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "pLocateInfo=%p i=%d!", static_cast<void*>(pLocateInfo), idle);
        return -1;
    }
    *pLocateInfo = pLocateStatus[idle];
    return 0;
}
