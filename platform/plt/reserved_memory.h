// The chip's reserved physical memory outside the shared pools: the DSP cores' range at a
// fixed physical address. Its contents live in a private mapping made on first use; the
// physical range itself is reserved without access where the process leaves it free, so a
// physical address used as a virtual one faults.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>

namespace plt {

class ReservedMemory {
public:
    static constexpr uintptr_t kDspPhysBase = 0xC000000u;
    static constexpr size_t kDspSize = 0x400000u;

    static ReservedMemory& instance();

    // The virtual address of [phys, phys + length) (length 0 counts as 1), or null.
    void* physToVirt(uintptr_t phys, size_t length);
    // True when [virt, virt + length) lies inside the mapping.
    bool holdsVirt(const void* virt, size_t length);

private:
    ReservedMemory() = default;
    bool ensureMappedLocked();

    std::mutex mutex_;
    char* virt_ = nullptr;
};

} // namespace plt
