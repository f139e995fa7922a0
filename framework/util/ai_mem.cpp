// Memory service: named pool buffers with physical and virtual addresses, request tables,
// the map of the pool buffers handed out, and the process-wide memory ids.
#include "dsputil_mem.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "ai_paths.h"
#include "hd_common.h"
#include "plt_mem.h"
#include "vezlog.h"
#include "write_all.h"

namespace {

// Hands out platform memory by filling a PLT_MEM_INFO record and passing it to plt_mem_alloc or
// plt_mem_free, and writes debug image dumps. DspVcaAllocMem is the one allocator that records its
// buffers in g_map, and the two NT_MEM_Get functions translate addresses by searching that map.
// The table functions drive the single-buffer functions through a TableOps set. The pool and DDR
// ids come from g_ids, so the setters have to run before the allocations that depend on them.
// g_mutex is not recursive: helpers take it briefly and release it before platform calls and
// logging, and no function may call another locking one while holding it.
constexpr const char* kSource = "ai_util";
// Upper limit on DspVcaAllocMem buffers outstanding at one time; the next request fails until one
// is freed.
constexpr size_t kMapEntries = 1024;
constexpr size_t kNameLen = 64;
constexpr uint32_t kMainCpu1 = 1; // the second CPU, which owns no pool memory
constexpr uint32_t kPcieDdrId = 2;
// An allocation with exactly this name is taken from dspPoolId on DDR 0 instead of the general
// pool.
constexpr const char* kDspBinName = "dspBin1";
// Bounds how many taken names one createDumpFile call steps over before it gives up.
constexpr uint32_t kDumpNameTries = 1000;

// An entry has three states: free (size 0), reserved (size set, addresses still null while the
// platform allocates) and filled. Searches test both the size and the address, so a reserved entry
// never matches a real buffer.
struct MapEntry {
    void* virt;
    uint32_t size; // 0: entry free
    void* phys;
    char name[kNameLen];
    // Read back from the record after allocation, because the free call has to present it again
    // and callers hold only the two addresses.
    uint32_t blockId;
};

struct MemoryIds {
    uint32_t dspPoolId;
    uint32_t ddrId;
    uint32_t poolId;
    uint32_t cpuId;
    uint32_t pcie;
    uint32_t needDdr0;
};

// Guards the ids, the allocation map and the dump counter.
std::mutex g_mutex;
MemoryIds g_ids{};
std::array<MapEntry, kMapEntries> g_map{};
uint32_t g_dumpCount = 0;

// Returns a copy taken under one lock, so the fields belong together. Code needing several ids
// should take one copy rather than call this repeatedly.
MemoryIds currentIds()
{
    std::lock_guard lock(g_mutex);
    return g_ids;
}

bool onCpu1()
{
    return currentIds().cpuId == kMainCpu1;
}

// Names are copied up to the field's length; readers bound them by that length.
void copyName(char* destination, size_t capacity, const char* name, size_t nameMax)
{
    if (name != nullptr)
        std::memcpy(destination, name, std::min(capacity, ::strnlen(name, nameMax)));
}

// Keeps the low 32 bits of the address, to match the %x conversions in the map listing.
unsigned addressWord(const void* p)
{
    return static_cast<unsigned>(reinterpret_cast<uintptr_t>(p));
}

// Takes a free map entry for an allocation under way; nullopt when the map is full.
std::optional<size_t> reserveMapEntry(uint32_t size)
{
    std::lock_guard lock(g_mutex);
    for (size_t i = 0; i < g_map.size(); ++i) {
        if (g_map[i].size == 0) {
            g_map[i] = MapEntry{};
            // A non-zero size is what marks the entry as taken, so size must not be 0 here;
            // DspVcaAllocMem rejects that beforehand. Reserving first means two threads cannot
            // pick the same entry while plt_mem_alloc runs unlocked.
            g_map[i].size = size;
            return i;
        }
    }
    return std::nullopt;
}

// Gives back a reservation whose platform allocation failed; without this the entry would stay
// taken for good.
void dropMapEntry(size_t index)
{
    std::lock_guard lock(g_mutex);
    g_map[index] = MapEntry{};
}

void fillMapEntry(size_t index, const PLT_MEM_INFO& info)
{
    std::lock_guard lock(g_mutex);
    MapEntry& entry = g_map[index];
    entry.virt = info.pVirAddr;
    entry.phys = info.pPhyAddr;
    entry.size = info.size;
    entry.blockId = info.blockId;
    // Copies the whole field, terminated or not, so readers must bound the name by kNameLen.
    std::memcpy(entry.name, info.name, kNameLen);
}

// Clears the entry of a virtual address; its block word, or nullopt when not mapped.
std::optional<uint32_t> unmapVirtual(const void* virt)
{
    std::lock_guard lock(g_mutex);
    for (auto& entry : g_map) {
        // Matches the start address only; a pointer into the middle of a buffer is not found,
        // unlike in the translation functions.
        if (entry.size != 0 && entry.virt == virt) {
            const uint32_t blockId = entry.blockId;
            entry = MapEntry{};
            return blockId;
        }
    }
    return std::nullopt;
}

// A failed flush is logged and not reported, so the allocators calling this still succeed.
void flush(void* virt, uint32_t size)
{
    if (hd_common_mem_flush_cache(virt, size) < 0)
        AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "flush pVirAddr %p size %d error", virt, static_cast<int>(size));
}

PLT_MEM_INFO poolRecord(uint32_t size, uint32_t alignment, uint32_t bCache, uint32_t poolId, uint32_t ddrId,
                        const char* name)
{
    // Zeroing the record matters: copyName relies on it for the name's terminator, and fields not
    // set below go to the platform as 0.
    PLT_MEM_INFO info{};
    info.size = size;
    info.alignment = alignment;
    info.bCache = bCache;
    info.allocType = PLT_MEM_TYPE_POOL;
    info.poolId = poolId;
    info.ddrId = ddrId;
    copyName(info.name, sizeof info.name, name, kNameLen);
    return info;
}

// Turns any non-zero platform status into -1.
int32_t freeRecord(PLT_MEM_INFO& info)
{
    const int32_t ret = plt_mem_free(&info);
    if (ret != 0) {
        AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "plt_mem_free pPhyAddr %p pVirAddr %p error", info.pPhyAddr, info.pVirAddr);
        return -1;
    }
    return 0;
}

// Pool memory outside the map (main and PCIe memory).
int32_t allocUnmapped(void** pPhyAddr, void** pVirAddr, uint32_t size, uint32_t alignment, uint32_t bCache,
                      const char* name, uint32_t ddrId, bool logMapOnFailure)
{
    if (pPhyAddr == nullptr || pVirAddr == nullptr || size == 0) {
        AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "DspVcaAllocMem param error");
        return -1;
    }
    // These buffers get no map entry, so the NT_MEM_Get functions return their addresses
    // unchanged, and the contents are not cleared here as DspVcaAllocMem does.
    PLT_MEM_INFO info = poolRecord(size, alignment, bCache, currentIds().poolId, ddrId, name);
    const int32_t ret = plt_mem_alloc(&info);
    if (ret != 0) {
        AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "plt_mem_alloc error 0x%x", static_cast<unsigned>(ret));
        // The listing takes g_mutex itself, so this point must be reached without the lock held.
        if (logMapOnFailure)
            ai_util_printMemStatus();
        return -1;
    }
    *pPhyAddr = info.pPhyAddr;
    *pVirAddr = info.pVirAddr;
    return 0;
}

void freeUnmapped(void* pPhyAddr, void* pVirAddr, uint32_t size, uint32_t ddrId)
{
    PLT_MEM_INFO info{};
    info.pPhyAddr = pPhyAddr;
    info.pVirAddr = pVirAddr;
    info.size = size;
    info.allocType = PLT_MEM_TYPE_POOL;
    // The pool id is the one set now, not the one in force when the buffer was allocated; the two
    // agree only while the id is left alone.
    info.poolId = currentIds().poolId;
    info.ddrId = ddrId;
    freeRecord(info);
}

// The two request-table flavours: the service's own pool memory, and PCIe memory.
struct TableOps {
    const char* allocName;
    const char* freeName;
    int32_t (*allocPool)(void** phys, void** virt, uint32_t size, uint32_t alignment, uint32_t bCache,
                         const char* name);
    void (*freePool)(void* phys, void* virt, uint32_t size);
};

// Adapter to the freePool signature: DspVcaFreeMem finds its buffer through the map and takes no
// size.
void freeMappedPool(void* phys, void* virt, uint32_t /*size*/)
{
    DspVcaFreeMem(phys, virt);
}

const TableOps kMainTable{"DspVcaAllocMemTab", "DspVcaFreeMemTab", DspVcaAllocMem, freeMappedPool};
const TableOps kPcieTable{"DspVcaAllocPcieMemTab", "DspVcaFreePcieMemTab", DspVcaAllocPcieMem, DspVcaFreePcieMem};

// The space value chooses the release function, so it must still be the value the entry was
// allocated with.
void freeTableEntry(const TableOps& ops, uint32_t space, void* phys, void* virt, uint32_t size)
{
    switch (space) {
    case DSP_VCA_MEM_SPACE_CACHED:
    case DSP_VCA_MEM_SPACE_UNCACHED:
        ops.freePool(phys, virt, size);
        break;
    case DSP_VCA_MEM_SPACE_SYSTEM:
        DspVcaFreeSystemMem(phys, virt);
        break;
    default:
        AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "mem tab space error:%d", static_cast<int>(space));
        break;
    }
}

struct TableAddresses {
    void* phys;
    void* virt;
};

// Allocates every entry; the table is written only when all succeed, and a failure frees
// what this call took, so entries never hold addresses that were not handed out here.
int32_t allocTable(const TableOps& ops, DSP_VCA_MEM_TAB* table, uint32_t count, const char* name)
{
    if (onCpu1()) {
        AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "%s not support CPU1.", ops.allocName);
        return -1;
    }
    if (table == nullptr || count == 0) {
        AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "%s param error", ops.allocName);
        return -1;
    }
    // Addresses are collected here first, which leaves the caller's table untouched on failure.
    // Entries of size 0 keep the null pair, and the final loop writes those nulls into the table.
    std::vector<TableAddresses> taken(count, TableAddresses{nullptr, nullptr});
    for (uint32_t i = 0; i < count; ++i) {
        const DSP_VCA_MEM_TAB& entry = table[i];
        if (entry.size == 0)
            continue;
        void* phys = nullptr;
        void* virt = nullptr;
        // Starts as a failure so that an unknown space value, which allocates nothing, takes the
        // same rollback path as a failed allocation.
        int32_t ret = -1;
        switch (entry.space) {
        case DSP_VCA_MEM_SPACE_CACHED:
            ret = ops.allocPool(&phys, &virt, entry.size, entry.alignment, 1, name);
            if (ret == 0)
                flush(virt, entry.size);
            break;
        case DSP_VCA_MEM_SPACE_UNCACHED:
            ret = ops.allocPool(&phys, &virt, entry.size, entry.alignment, 0, name);
            break;
        case DSP_VCA_MEM_SPACE_SYSTEM:
            ret = DspVcaAllocSyetemMem(&phys, &virt, entry.size, entry.alignment, 1, name);
            break;
        default:
            AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "mem tab space error:%d", static_cast<int>(entry.space));
            break;
        }
        if (ret != 0)
            AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "memtab space %d size %d alloc failed", static_cast<int>(entry.space),
                   static_cast<int>(entry.size));
        else if (virt == nullptr)
            AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "AllocMEMTAB MEM_CACHED size = %d!", static_cast<int>(entry.size));
        if (ret != 0 || virt == nullptr) {
            // Undoes the earlier entries. If entry 2 of 3 fails, entries 0 and 1 are released, and
            // one with size 0 is passed over because both its addresses are null.
            for (uint32_t j = 0; j < i; ++j) {
                if (taken[j].phys != nullptr || taken[j].virt != nullptr)
                    freeTableEntry(ops, table[j].space, taken[j].phys, taken[j].virt, table[j].size);
            }
            AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "AllocMEMTAB failed");
            return -1;
        }
        taken[i] = {phys, virt};
    }
    for (uint32_t i = 0; i < count; ++i) {
        table[i].pPhyAddr = taken[i].phys;
        table[i].pVirAddr = taken[i].virt;
    }
    return 0;
}

void freeTable(const TableOps& ops, DSP_VCA_MEM_TAB* table, uint32_t count)
{
    if (onCpu1()) {
        AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "%s not support CPU1.", ops.freeName);
        return;
    }
    if (table == nullptr)
        return;
    for (uint32_t i = 0; i < count; ++i) {
        DSP_VCA_MEM_TAB& entry = table[i];
        if (entry.pPhyAddr == nullptr && entry.pVirAddr == nullptr)
            continue;
        freeTableEntry(ops, entry.space, entry.pPhyAddr, entry.pVirAddr, entry.size);
        // Clearing the pair makes a second call on the same table skip the entry instead of
        // releasing it twice.
        entry.pPhyAddr = nullptr;
        entry.pVirAddr = nullptr;
    }
}

PLT_MEM_INFO platformRecord(const DSP_VCA_MEM_INFO& info)
{
    // The name is left out here and copied on the next line, because memName has its own length
    // and must be read within that bound.
    PLT_MEM_INFO record = poolRecord(info.memSize, info.allignment, static_cast<uint32_t>(info.bCache),
                                     static_cast<uint32_t>(info.platformId), info.platformId0, nullptr);
    copyName(record.name, sizeof record.name, info.memName, sizeof info.memName);
    return record;
}

// Debug dumps go to /tmp; under a test root (AI_HOME_ROOT) to its "tmp" folder.
std::string dumpFolder()
{
    char path[PATH_MAX];
    const char* folder = ai_dump_path(path, sizeof path, "/tmp");
    return folder != nullptr ? folder : "/tmp";
}

// Creates the next dump file, never following or reusing an existing name: a taken name
// moves on to the next number. Returns the descriptor, or -1.
int createDumpFile(bool jpeg)
{
    const std::string folder = dumpFolder();
    // Held across the whole search, so concurrent dumps get different numbers. The folder is
    // worked out before the lock is taken.
    std::lock_guard lock(g_mutex);
    for (uint32_t tries = 0; tries < kDumpNameTries; ++tries) {
        const std::string path = folder + "/jpg" + std::to_string(g_dumpCount) + (jpeg ? ".jpg" : ".yuv");
        // O_EXCL makes the open fail with EEXIST when the name exists, even as a symbolic link.
        // The mode gives access to the owner only.
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        // Only a taken name is worth another try; an error such as a missing folder would repeat
        // for each number. With the counter at 5 and jpg5.yuv present, the counter moves to 6,
        // jpg6.yuv is created and the counter ends at 7.
        if (fd < 0 && errno != EEXIST)
            return -1;
        ++g_dumpCount;
        if (fd >= 0)
            return fd;
    }
    return -1;
}

} // namespace

extern "C" {

// As in the other setters, the inner block releases the lock before the log call.
void ai_util_setMemDspPoolId(uint32_t id)
{
    {
        std::lock_guard lock(g_mutex);
        g_ids.dspPoolId = id;
    }
    AI_LOG(VEZLOG_LEVEL_INFO, kSource, "ai_util_setMemDspPoolId %d", static_cast<int>(id));
}

void ai_util_setMemDdrId(uint32_t ddrId, uint32_t poolId)
{
    {
        // Both ids change under one lock, so an allocation never combines a new DDR id with an old
        // pool id.
        std::lock_guard lock(g_mutex);
        g_ids.ddrId = ddrId;
        g_ids.poolId = poolId;
    }
    AI_LOG(VEZLOG_LEVEL_INFO, kSource, "ai_util_setMemDdrId %d poolId %d", static_cast<int>(ddrId),
           static_cast<int>(poolId));
}

uint32_t ai_util_getMemDdrId(void)
{
    return currentIds().ddrId;
}

void ai_util_setCpuId(uint32_t id)
{
    {
        std::lock_guard lock(g_mutex);
        g_ids.cpuId = id;
    }
    AI_LOG(VEZLOG_LEVEL_INFO, kSource, "ai_util_setCpuId %d", static_cast<int>(id));
}

uint32_t ai_util_getCpuId(void)
{
    return currentIds().cpuId;
}

void ai_util_setPcie(uint32_t flag)
{
    {
        std::lock_guard lock(g_mutex);
        g_ids.pcie = flag;
    }
    AI_LOG(VEZLOG_LEVEL_INFO, kSource, "ai_util_bPcie %d", static_cast<int>(flag));
}

uint32_t ai_util_getPcie(void)
{
    return currentIds().pcie;
}

void ai_util_setBneedDdr0Mem(uint32_t flag)
{
    {
        std::lock_guard lock(g_mutex);
        g_ids.needDdr0 = flag;
    }
    AI_LOG(VEZLOG_LEVEL_INFO, kSource, "ai_util_setBneedDdr0Mem %d", static_cast<int>(flag));
}

uint32_t ai_util_getBneedDdr0Mem(void)
{
    return currentIds().needDdr0;
}

int32_t DspVcaAllocMem(void** pPhyAddr, void** pVirAddr, uint32_t size, uint32_t alignment, uint32_t bCache,
                       const char* name)
{
    // One copy serves both the CPU check and the choice of pool, so a setter running meanwhile
    // cannot mix old and new ids.
    const MemoryIds ids = currentIds();
    if (ids.cpuId == kMainCpu1) {
        AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "DspVcaAllocMem not support CPU1.");
        return -1;
    }
    if (pPhyAddr == nullptr || pVirAddr == nullptr || size == 0) {
        AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "DspVcaAllocMem param error");
        return -1;
    }
    // A buffer that cannot be mapped could not be translated later, so a full map fails
    // the allocation before anything is taken from the platform.
    const std::optional<size_t> slot = reserveMapEntry(size);
    if (!slot) {
        AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "Cannot find idle Mem map");
        return -1;
    }
    const bool dspBin = name != nullptr && std::strcmp(name, kDspBinName) == 0;
    PLT_MEM_INFO info = dspBin ? poolRecord(size, alignment, bCache, ids.dspPoolId, 0, name)
                               : poolRecord(size, alignment, bCache, ids.poolId, ids.ddrId, name);
    const int32_t ret = plt_mem_alloc(&info);
    if (ret != 0) {
        // Dropped before the listing below, so the failed request does not show up there as a
        // buffer in use.
        dropMapEntry(*slot);
        AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "plt_mem_alloc error 0x%x,size %d", static_cast<unsigned>(ret),
               static_cast<int>(size));
        ai_util_printMemStatus();
        ai_util_printMemStatus();
        return -1;
    }
    // Cleared before the map entry is filled, so address translation cannot find the buffer until
    // it holds zeros. The flush further down has to come after this write to cover it.
    std::memset(info.pVirAddr, 0, size);
    fillMapEntry(*slot, info);
    *pPhyAddr = info.pPhyAddr;
    *pVirAddr = info.pVirAddr;
    if (bCache != 0)
        flush(info.pVirAddr, size);
    return 0;
}

void DspVcaFreeMem(void* pPhyAddr, void* pVirAddr)
{
    if (pPhyAddr == nullptr || pVirAddr == nullptr)
        return;
    const MemoryIds ids = currentIds();
    if (ids.cpuId == kMainCpu1) {
        AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "DspVcaFreeMem not support CPU1.");
        return;
    }
    // The entry goes before the memory does. In the opposite order another thread could be given
    // the same address and register it, and this call might then clear that new entry.
    const std::optional<uint32_t> blockId = unmapVirtual(pVirAddr);
    if (!blockId)
        AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "Cannot find pVirAddr %p", pVirAddr);

    PLT_MEM_INFO info{};
    info.pPhyAddr = pPhyAddr;
    info.pVirAddr = pVirAddr;
    info.allocType = PLT_MEM_TYPE_POOL;
    info.ddrId = ids.ddrId;
    info.poolId = ids.poolId;
    // A buffer missing from the map is still passed to the platform, with block word 0.
    info.blockId = blockId.value_or(0);
    freeRecord(info);
}

// Works on either CPU and uses no pool or DDR id. The buffer is zeroed but gets no map entry, so
// address translation returns its addresses unchanged.
int32_t DspVcaAllocSyetemMem(void** pPhyAddr, void** pVirAddr, uint32_t size, uint32_t alignment, uint32_t bCache,
                             const char* name)
{
    if (pPhyAddr == nullptr || pVirAddr == nullptr || size == 0) {
        AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "DspVcaAllocMem param error");
        return -1;
    }
    PLT_MEM_INFO info{};
    info.size = size;
    info.alignment = alignment;
    info.bCache = bCache;
    info.allocType = PLT_MEM_TYPE_SYSTEM;
    copyName(info.name, sizeof info.name, name, kNameLen);
    const int32_t ret = plt_mem_alloc(&info);
    if (ret != 0) {
        AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "plt_mem_alloc error 0x%x", static_cast<unsigned>(ret));
        return -1;
    }
    std::memset(info.pVirAddr, 0, size);
    *pPhyAddr = info.pPhyAddr;
    *pVirAddr = info.pVirAddr;
    return 0;
}

void DspVcaFreeSystemMem(void* pPhyAddr, void* pVirAddr)
{
    // Only the virtual address is required; a null physical address is passed on as it is.
    if (pVirAddr == nullptr) {
        AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "pPhyAddr %p pVirAddr %p error", pPhyAddr, pVirAddr);
        return;
    }
    PLT_MEM_INFO info{};
    info.pPhyAddr = pPhyAddr;
    info.pVirAddr = pVirAddr;
    info.allocType = PLT_MEM_TYPE_SYSTEM;
    freeRecord(info);
}

// Draws from the current pool but always on DDR 0, whatever ddrId is set, and lists the map when
// the allocation fails.
int32_t DspVcaAllocMainMem(void** pPhyAddr, void** pVirAddr, uint32_t size, uint32_t alignment, uint32_t bCache,
                           const char* name)
{
    return allocUnmapped(pPhyAddr, pVirAddr, size, alignment, bCache, name, 0, true);
}

// The size must come from the caller, since no map entry remembers it for these buffers.
void DspVcaFreeMainMem(void* pPhyAddr, void* pVirAddr, uint32_t size)
{
    if (pPhyAddr == nullptr || pVirAddr == nullptr) {
        AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "pPhyAddr %p pVirAddr %p error", pPhyAddr, pVirAddr);
        return;
    }
    freeUnmapped(pPhyAddr, pVirAddr, size, 0);
}

int32_t DspVcaAllocPcieMem(void** pPhyAddr, void** pVirAddr, uint32_t size, uint32_t alignment, uint32_t bCache,
                           const char* name)
{
    return allocUnmapped(pPhyAddr, pVirAddr, size, alignment, bCache, name, kPcieDdrId, false);
}

void DspVcaFreePcieMem(void* pPhyAddr, void* pVirAddr, uint32_t size)
{
    // Only the physical address is checked, so a buffer without a virtual address can be released
    // too.
    if (pPhyAddr == nullptr) {
        AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "pPhyAddr %p pVirAddr %p error", pPhyAddr, pVirAddr);
        return;
    }
    freeUnmapped(pPhyAddr, pVirAddr, size, kPcieDdrId);
}

// Unlike the flush inside the allocators, a failure here is returned to the caller. The physical
// address is ignored.
int32_t DspVcaFlushCache(void* /*pPhyAddr*/, void* pVirAddr, uint32_t size)
{
    if (onCpu1()) {
        AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "DspVcaFlushCache not support CPU1.");
        return -1;
    }
    if (hd_common_mem_flush_cache(pVirAddr, size) < 0) {
        AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "DspVcaFlushCache pVirAddr %p size %d error", pVirAddr,
               static_cast<int>(size));
        return -1;
    }
    return 0;
}

int32_t DspVcaAllocMemTab(DSP_VCA_MEM_TAB* table, uint32_t count, const char* name)
{
    return allocTable(kMainTable, table, count, name);
}

void DspVcaFreeMemTab(DSP_VCA_MEM_TAB* table, uint32_t count)
{
    freeTable(kMainTable, table, count);
}

int32_t DspVcaAllocPcieMemTab(DSP_VCA_MEM_TAB* table, uint32_t count)
{
    return allocTable(kPcieTable, table, count, nullptr);
}

void DspVcaFreePcieMemTab(DSP_VCA_MEM_TAB* table, uint32_t count)
{
    freeTable(kPcieTable, table, count);
}

// Takes the pool and DDR ids from the caller's struct instead of g_ids, and adds no map entry. The
// struct is written only on success, and the memory is not cleared.
int32_t ai_util_allocPlatformMem(DSP_VCA_MEM_INFO* info)
{
    if (info == nullptr || info->memSize == 0) {
        AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "ai_util_allocPlatformMem param error");
        return -1;
    }
    PLT_MEM_INFO record = platformRecord(*info);
    const int32_t ret = plt_mem_alloc(&record);
    if (ret != 0) {
        AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "plt_mem_alloc error 0x%x", static_cast<unsigned>(ret));
        return -1;
    }
    info->pPhyAddr = record.pPhyAddr;
    info->pVirAddr = record.pVirAddr;
    if (info->bCache != 0)
        flush(record.pVirAddr, record.size);
    return 0;
}

int32_t ai_util_freePlatformMem(DSP_VCA_MEM_INFO* info)
{
    if (info == nullptr) {
        AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "ai_util_freePlatformMem param error");
        return -1;
    }
    // A struct that never received memory counts as already freed, provided its address was
    // initialised to null.
    if (info->pVirAddr == nullptr)
        return 0;
    // The record is rebuilt from the struct, so size, ids and name must be unchanged since the
    // allocation. The addresses in the struct are not reset, so a repeated call would reach the
    // platform again.
    PLT_MEM_INFO record = platformRecord(*info);
    record.pPhyAddr = info->pPhyAddr;
    record.pVirAddr = info->pVirAddr;
    return freeRecord(record);
}

void* NT_MEM_GetPhyAddr(void* pVirAddr)
{
    const auto v = reinterpret_cast<uintptr_t>(pVirAddr);
    std::lock_guard lock(g_mutex);
    for (const auto& entry : g_map) {
        const auto base = reinterpret_cast<uintptr_t>(entry.virt);
        // Comparing the offset with the size avoids computing base + size, which could wrap. For a
        // buffer at virtual 0x1000, physical 0x8000 and size 0x100, 0x1010 gives 0x8010, while
        // 0x1100 has offset 0x100 and does not match. The base test skips reserved entries.
        if (entry.size != 0 && base != 0 && v >= base && v - base < entry.size)
            return static_cast<char*>(entry.phys) + (v - base);
    }
    // An unmapped address comes back unchanged, so the result alone does not tell the caller
    // whether a translation took place.
    return pVirAddr;
}

// Mirror of NT_MEM_GetPhyAddr, searching by physical range with the same handling of the end and
// of unknown addresses.
void* NT_MEM_GetVirAddr(void* pPhyAddr)
{
    const auto p = reinterpret_cast<uintptr_t>(pPhyAddr);
    std::lock_guard lock(g_mutex);
    for (const auto& entry : g_map) {
        const auto base = reinterpret_cast<uintptr_t>(entry.phys);
        if (entry.size != 0 && base != 0 && p >= base && p - base < entry.size)
            return static_cast<char*>(entry.virt) + (p - base);
    }
    return pPhyAddr;
}

void ai_util_printMemStatus(void)
{
    // Entries are copied under the lock and logged after it is released, so slow logging does not
    // hold up allocations. Reserved entries are included and show null addresses.
    std::vector<std::pair<size_t, MapEntry>> used;
    MemoryIds ids{};
    {
        std::lock_guard lock(g_mutex);
        ids = g_ids;
        for (size_t i = 0; i < g_map.size(); ++i) {
            if (g_map[i].size != 0)
                used.emplace_back(i, g_map[i]);
        }
    }
    uint64_t total = 0;
    for (const auto& [index, entry] : used) {
        // The extra byte guarantees a terminator even when the stored name fills all 64 bytes.
        char name[kNameLen + 1] = {};
        std::memcpy(name, entry.name, kNameLen);
        AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "###  i %d memsize %d phy 0x%x vir 0x%x blk %d  name %s###",
               static_cast<int>(index), static_cast<int>(entry.size), addressWord(entry.phys), addressWord(entry.virt),
               static_cast<int>(entry.blockId), name);
        total += entry.size;
    }
    AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "###  engine use ddrID %d poolID %d total size %d  ###",
           static_cast<int>(ids.ddrId), static_cast<int>(ids.poolId), static_cast<int>(total));
}

// Nothing to set up: g_mutex is a static std::mutex, ready for use without a call.
void DspInitMemSem(void) {}

void* ai_util_pcieMmap(void* pPhyAddr, uint32_t size)
{
    if (pPhyAddr == nullptr || size == 0)
        AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "pPhyAddr %p size %d", pPhyAddr, static_cast<int>(size));
    return nullptr;
}

void* ai_util_pcieMmapCache(void* pPhyAddr, uint32_t size)
{
    if (pPhyAddr == nullptr || size == 0)
        AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "pPhyAddr %p size %d", pPhyAddr, static_cast<int>(size));
    return nullptr;
}

int32_t ai_util_pcieUnmap(void* pVirAddr, uint32_t size)
{
    if (pVirAddr == nullptr || size == 0) {
        AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "pVirAddr %p size %d", pVirAddr, static_cast<int>(size));
        return -1;
    }
    return 0;
}

// Writes data, then for bJpeg 0 a chroma plane of half that length, as in 4:2:0 images: 2073600
// bytes of luma are followed by 1036800 of chroma. Any value other than 0 or 1 gets the .yuv name
// but no chroma.
int32_t ai_util_writeFile(const void* data, const void* chroma, uint32_t length, uint32_t bJpeg)
{
    const int fd = createDumpFile(bJpeg == 1);
    if (fd < 0) {
        AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "open file failed");
        return -1;
    }
    // Null data counts as written, so the file may hold chroma alone or be empty.
    bool written = data == nullptr || vez::writeAll(fd, data, length);
    if (bJpeg == 0) {
        if (chroma == nullptr)
            AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "have no uv data");
        else
            written = vez::writeAll(fd, chroma, length / 2) && written;
    }
    ::close(fd);
    // Checked after the close, so the descriptor is released on failure too; the partly written
    // file stays on disk.
    if (!written) {
        AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "write file failed");
        return -1;
    }
    return 0;
}

} // extern "C"
