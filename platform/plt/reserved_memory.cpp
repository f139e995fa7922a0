/*
 * Translates addresses inside one fixed physical window into a private anonymous mapping of the
 * same size. The first in-range translation creates the mapping under the mutex and nothing here
 * unmaps it, so returned pointers stay usable. The containment check only compares addresses and
 * answers false before the mapping exists.
 */
#include "reserved_memory.h"

#include <sys/mman.h>

#include <algorithm>

namespace plt {

ReservedMemory& ReservedMemory::instance()
{
    static ReservedMemory memory;
    return memory;
}

bool ReservedMemory::ensureMappedLocked()
{
    if (virt_ != nullptr)
        return true;
    void* contents =
        ::mmap(nullptr, kDspSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (contents == MAP_FAILED)
        return false;
    virt_ = static_cast<char*>(contents);
    // Best effort: keep the physical addresses themselves unusable as pointers.
    void* alias = ::mmap(reinterpret_cast<void*>(kDspPhysBase), kDspSize, PROT_NONE,
                         MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | MAP_FIXED_NOREPLACE, -1, 0);
    if (alias != MAP_FAILED && alias != reinterpret_cast<void*>(kDspPhysBase))
        ::munmap(alias, kDspSize); // an old kernel took the address as a hint only
    return true;
}

void* ReservedMemory::physToVirt(uintptr_t phys, size_t length)
{
    length = std::max<size_t>(length, 1);
    // Testing phys against the base first and comparing with kDspSize - length keeps the unsigned
    // arithmetic from wrapping. With length 0x1000 the highest accepted offset is 0x3FF000.
    if (phys < kDspPhysBase || length > kDspSize || phys - kDspPhysBase > kDspSize - length)
        return nullptr;
    std::lock_guard lock(mutex_);
    if (!ensureMappedLocked())
        return nullptr;
    return virt_ + (phys - kDspPhysBase);
}

bool ReservedMemory::holdsVirt(const void* virt, size_t length)
{
    length = std::max<size_t>(length, 1);
    std::lock_guard lock(mutex_);
    if (virt_ == nullptr)
        return false;
    const auto addr = reinterpret_cast<uintptr_t>(virt);
    const auto base = reinterpret_cast<uintptr_t>(virt_);
    return addr >= base && length <= kDspSize && addr - base <= kDspSize - length;
}

} // namespace plt
