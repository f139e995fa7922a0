// The caller's memory tables as the face libraries use them: the checks of a table before it
// is carved, the slack every used entry's size carries, and regions carved block by block
// (128-byte aligned) whose rest goes on to the kit, which carves its own records from it.
#pragma once

#include <cstdint>
#include <cstring>

#include "dfr_kit.h"

namespace dfr {

// A block's bytes on the 128-byte-aligned cursor.
constexpr uint32_t alignedBytes(uint64_t v)
{
    return static_cast<uint32_t>((v + DFR_MEM_ALIGN - 1) & ~uint64_t{DFR_MEM_ALIGN - 1});
}

// A batch of 1..most, a power of two.
inline bool batchOk(uint32_t batch, uint32_t most = 256)
{
    return batch >= 1 && batch <= most && (batch & (batch - 1)) == 0;
}

// Every entry from `from` on that has a size has a base.
inline bool basesSet(const MEM_TAB* memTab, uint32_t from = 0)
{
    for (uint32_t k = from; k < DFR_MEM_TAB_COUNT; ++k)
        if (memTab[k].size != 0 && memTab[k].base == nullptr)
            return false;
    return true;
}

// Entry 0 (and entry 1 when needed) with a size (else DFR_ERR_MEMORY), entry 0 and every other
// entry with a size with a base (else DFR_ERR_NULL).
inline uint32_t checkTable(const MEM_TAB* memTab, bool entry1Needed = false)
{
    if (memTab[0].size == 0 || (entry1Needed && memTab[1].size == 0))
        return DFR_ERR_MEMORY;
    return memTab[0].base != nullptr && basesSet(memTab) ? DFR_OK : DFR_ERR_NULL;
}

// Adds `bytes` to an entry; false when the size would pass 32 bits.
inline bool grow(MEM_TAB& entry, uint64_t bytes)
{
    if (entry.size + bytes > UINT32_MAX)
        return false;
    entry.size = static_cast<uint32_t>(entry.size + bytes);
    return true;
}

// Every used entry from `from` on grows by the alignment's slack; false when one would pass
// 32 bits (the entries before it have grown).
inline bool addSlack(MEM_TAB* memTab, uint32_t from = 0)
{
    for (uint32_t k = from; k < DFR_MEM_TAB_COUNT; ++k)
        if (memTab[k].size != 0 && !grow(memTab[k], DFR_MEM_ALIGN))
            return false;
    return true;
}

// One table entry's region, carved from its start.
class Carver {
public:
    explicit Carver(const MEM_TAB& entry) : entry_(entry)
    {
        auto* base = static_cast<uint8_t*>(entry.base);
        DFR_set_mem_buf(&cursor_, base, base == nullptr ? nullptr : base + entry.size, base);
    }

    // The next aligned block of `bytes`, cleared when asked; null when the region has no room.
    void* take(uint32_t bytes, bool clear = true) { return DFR_alloc_buffer(&cursor_, bytes, clear ? 1 : 0); }
    // A cleared record.
    template <class T>
    T* take()
    {
        return static_cast<T*>(take(sizeof(T)));
    }
    // What is left of the region, as a table entry.
    MEM_TAB rest() const
    {
        MEM_TAB rest = entry_;
        rest.base = cursor_.cur;
        rest.size = static_cast<uint32_t>(cursor_.end - cursor_.cur);
        return rest;
    }

private:
    MEM_TAB entry_;
    DFR_MEM_BUF cursor_{};
};

// The table handed to the kit: the caller's, with its first entries what the carvers left.
struct KitTable {
    KitTable(const MEM_TAB* memTab, const Carver& first)
    {
        std::memcpy(entry, memTab, sizeof entry);
        entry[0] = first.rest();
    }
    KitTable(const MEM_TAB* memTab, const Carver& first, const Carver& second) : KitTable(memTab, first)
    {
        entry[1] = second.rest();
    }
    MEM_TAB entry[DFR_MEM_TAB_COUNT];
};

// A workspace's records carved from the start of the table: the kit's net record (netBytes) and
// the library's workspace record from entry 0 at once, the library's own buffer from region1
// next; then the kit lays the module's nets out in what is left (initNets).
template <class Workspace>
struct WorkspaceCarve {
    explicit WorkspaceCarve(const MEM_TAB* table, uint32_t netBytes = sizeof(DFR_CNN_NET))
        : memTab(table), region0(table[0]), region1(table[1]), net(static_cast<DFR_CNN_NET*>(region0.take(netBytes))),
          workspace(region0.take<Workspace>())
    {
    }
    bool recordsCarved() const { return net != nullptr && workspace != nullptr; }
    uint32_t initNets(DFR_PROC_PARAM param, const char* key, const DFR_CNN_MODULE* module)
    {
        KitTable kit(memTab, region0, region1);
        return DFR_Cnn_Module_Initworkspace(param, key, module, kit.entry, &net);
    }

    const MEM_TAB* memTab;
    Carver region0;
    Carver region1;
    DFR_CNN_NET* net;
    Workspace* workspace;
};

// The records of a handle at the start of entry 0: the kit's module record, the library's
// handle and its runner table.
template <class Handle, class Runners>
struct HandleRecords {
    DFR_CNN_MODULE* module = nullptr;
    Handle* handle = nullptr;
    Runners* runners = nullptr;
};

// Carves the handle's records from entry 0 (`noRoom` when they do not fit) and has the kit make
// the section's models in the rest of the table (its code when it refuses).
template <class Handle, class Runners>
uint32_t carveHandle(const DFR_MODEL* model, DFR_PROC_PARAM param, const char* key, const MEM_TAB* memTab,
                     uint32_t noRoom, HandleRecords<Handle, Runners>& out)
{
    Carver region(memTab[0]);
    out.module = region.take<DFR_CNN_MODULE>();
    out.handle = region.take<Handle>();
    out.runners = region.take<Runners>();
    if (out.module == nullptr || out.handle == nullptr || out.runners == nullptr)
        return noRoom;
    KitTable kit(memTab, region);
    return DFR_Cnn_Module_InitHandle(model, param, key, kit.entry, &out.module);
}

} // namespace dfr
