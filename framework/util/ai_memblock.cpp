// Block allocator: carves one caller buffer into aligned blocks. The pool's bookkeeping sits
// at the start of the buffer; the data area follows it.
#include <cstddef>
#include <cstdint>
#include <new>

#include "dsputil_sem_lock.h"
#include "dsputil_sys.h"
#include "vezlog.h"

namespace {

constexpr const char* kSource = "ai_memblock";

// The unit tests read the first block through the first word of the pool, so head must remain the
// first member.
struct PoolHeader {
    AI_MEM_BLOCK* head; // first block in address order
    uint8_t* dataStart;
    uint8_t* end;
    uint32_t dataSize;
};

// Each record is either linked in the block list or on the free stack, never both. The listed
// blocks tile the data area without holes, and two neighbouring blocks are never both free.
struct Pool {
    PoolHeader header;
    AI_MEM_BLOCK records[AI_MEM_BLOCK_RECORDS];
    AI_MEM_BLOCK** freeStack;
    uint32_t freeCount;
    DSP_VCA_SEM_IDX mutex;
    AI_MEM_BLOCK* stackStore[AI_MEM_BLOCK_RECORDS];
};
VEZ_DEVICE_ASSERT(sizeof(Pool) == AI_MEM_BLOCK_HEADER_SIZE, "the data area starts 22,448 bytes into the buffer");
// With 4-byte pointers the header takes 16 bytes, which leaves (19216 - 16) / 800 = 24 bytes per
// record.
VEZ_DEVICE_ASSERT(offsetof(Pool, freeStack) == 19216, "free-record stack after the 800 records");

// Pops the record pushed last, wiped of old links. The caller holds the pool mutex, except during
// init, when no handle is out yet.
AI_MEM_BLOCK* take_record(Pool* pool)
{
    if (pool->freeCount == 0)
        return nullptr;
    AI_MEM_BLOCK* record = pool->freeStack[--pool->freeCount];
    *record = AI_MEM_BLOCK{};
    return record;
}

// The record must already be unlinked. Wiping it clears bUsed, so a late free through a stale
// pointer is refused until the record is handed out again.
void give_back_record(Pool* pool, AI_MEM_BLOCK* record)
{
    *record = AI_MEM_BLOCK{};
    pool->freeStack[pool->freeCount++] = record;
}

bool is_pool_record(const Pool* pool, const AI_MEM_BLOCK* block)
{
    // Compared as integers, because ordering pointers to unrelated objects has no specified
    // result. The remainder test rejects addresses inside a record.
    const auto first = reinterpret_cast<uintptr_t>(&pool->records[0]);
    const auto addr = reinterpret_cast<uintptr_t>(block);
    return addr >= first && addr < first + sizeof(pool->records) && (addr - first) % sizeof(AI_MEM_BLOCK) == 0;
}

// Joins `next` (free, right after `block`) into `block`.
void absorb_next(Pool* pool, AI_MEM_BLOCK* block)
{
    AI_MEM_BLOCK* next = block->next;
    block->size += next->size;
    block->next = next->next;
    if (next->next != nullptr)
        next->next->prev = block;
    // Has to come last: it wipes next, whose size and links are read above.
    give_back_record(pool, next);
}

uint32_t free_bytes(const Pool* pool)
{
    uint32_t total = 0;
    for (const AI_MEM_BLOCK* b = pool->header.head; b != nullptr; b = b->next)
        if (b->bUsed == 0)
            total += b->size;
    return total;
}

} // namespace

extern "C" {

int32_t ai_util_memBockInit(void** poolOut, void* buffer, uint32_t size)
{
    if (poolOut == nullptr || buffer == nullptr || size <= AI_MEM_BLOCK_HEADER_SIZE)
        return -1;
    // The bookkeeping (pointers and the pool mutex) needs the buffer word-aligned.
    if (reinterpret_cast<uintptr_t>(buffer) % alignof(Pool) != 0) {
        AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "memBockInit buffer %p not aligned to %u", buffer,
               static_cast<unsigned>(alignof(Pool)));
        return -1;
    }
    auto* pool = new (buffer) Pool{};
    auto* bytes = static_cast<uint8_t*>(buffer);
    pool->header.dataStart = bytes + sizeof(Pool);
    pool->header.end = bytes + size;
    pool->header.dataSize = size - static_cast<uint32_t>(sizeof(Pool));

    pool->freeStack = pool->stackStore;
    for (auto& record : pool->records)
        pool->freeStack[pool->freeCount++] = &record;

    AI_MEM_BLOCK* whole = take_record(pool);
    whole->pAddr = pool->header.dataStart;
    whole->pRawStart = pool->header.dataStart;
    whole->size = pool->header.dataSize;
    pool->header.head = whole;

    // The handle is published only once the mutex exists, so a failed init leaves *poolOut as it
    // was.
    if (DspVcaSemCreate(&pool->mutex, 1) != 0)
        return -1;
    *poolOut = buffer;
    return 0;
}

// First fit in address order. The padding needed for alignment stays inside the returned block,
// ahead of pAddr.
AI_MEM_BLOCK* ai_util_memBlockAlloc(void* handle, uint32_t size, uint32_t alignment)
{
    if (handle == nullptr || size == 0)
        return nullptr;
    if (alignment == 0)
        alignment = 4;
    if ((alignment & (alignment - 1)) != 0) {
        AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "memBlockAlloc alignment %u is not a power of two", alignment);
        return nullptr;
    }
    auto* pool = static_cast<Pool*>(handle);
    VcaSemLock lock(pool->mutex);
    if (!lock.locked())
        return nullptr;
    for (AI_MEM_BLOCK* block = pool->header.head; block != nullptr; block = block->next) {
        if (block->bUsed != 0)
            continue;
        block->pAddr = block->pRawStart;
        const auto raw = reinterpret_cast<uintptr_t>(block->pRawStart);
        // With raw 16 past a multiple of 32 and alignment 32 the gap is 16. The outer mask turns a
        // full alignment into 0 when raw is already aligned.
        const uint32_t gap = static_cast<uint32_t>((alignment - (raw & (alignment - 1))) & (alignment - 1));
        // Summed in 64 bits: 0xFFFFFFF0 plus a gap of 48 would wrap to 32 and seem to fit.
        const uint64_t needed = static_cast<uint64_t>(size) + gap;
        if (needed > block->size)
            continue;
        block->pAddr = static_cast<uint8_t*>(block->pRawStart) + gap;
        block->bUsed = 1;
        // A 100-byte block asked for 60 with gap 16 keeps 76 bytes, and the rest gets 24. With no
        // record left the block stays whole and the caller receives the surplus.
        if (needed < block->size) {
            AI_MEM_BLOCK* rest = take_record(pool);
            if (rest != nullptr) {
                rest->pRawStart = static_cast<uint8_t*>(block->pAddr) + size;
                rest->pAddr = rest->pRawStart;
                rest->size = block->size - static_cast<uint32_t>(needed);
                rest->prev = block;
                rest->next = block->next;
                // The old neighbour's back link is set while block->next still points to it.
                if (block->next != nullptr)
                    block->next->prev = rest;
                block->next = rest;
                block->size = static_cast<uint32_t>(needed);
            }
        }
        return block;
    }
    return nullptr;
}

int32_t ai_util_memBlockFree(void* handle, AI_MEM_BLOCK* block)
{
    if (handle == nullptr)
        return -1;
    if (block == nullptr)
        return 0;
    auto* pool = static_cast<Pool*>(handle);
    // Only the address is examined here, so a foreign pointer is turned away before its fields are
    // read.
    if (!is_pool_record(pool, block)) {
        AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "memBlockFree block %p is not of pool %p", static_cast<void*>(block),
               handle);
        return -1;
    }
    VcaSemLock lock(pool->mutex);
    if (!lock.locked())
        return -1;
    if (block->bUsed == 0) {
        AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "free printf");
        return -1;
    }
    block->bUsed = 0;
    // Drops the alignment gap, which is free space again.
    block->pAddr = block->pRawStart;
    AI_MEM_BLOCK* merged = block;
    // Merging backwards first keeps one survivor: merged->next is then the block's old successor,
    // so a block freed between two free ones ends as a single block and returns two records.
    if (block->prev != nullptr && block->prev->bUsed == 0) {
        merged = block->prev;
        absorb_next(pool, merged);
    }
    if (merged->next != nullptr && merged->next->bUsed == 0)
        absorb_next(pool, merged);
    return 0;
}

int32_t ai_util_memBlockGetFreeSize(void* handle)
{
    if (handle == nullptr)
        return -1;
    auto* pool = static_cast<Pool*>(handle);
    VcaSemLock lock(pool->mutex);
    if (!lock.locked())
        return -1;
    return static_cast<int32_t>(free_bytes(pool));
}

// Counts alignment gaps and unsplit surplus as allocated. It takes no lock itself, because the
// nested call does; dataSize is not written after init.
int32_t ai_util_memBlockGetAllocSize(void* handle)
{
    if (handle == nullptr)
        return -1;
    const int32_t freeSize = ai_util_memBlockGetFreeSize(handle);
    if (freeSize < 0)
        return -1;
    return static_cast<int32_t>(static_cast<Pool*>(handle)->header.dataSize - static_cast<uint32_t>(freeSize));
}

} // extern "C"
