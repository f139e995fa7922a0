// Mapping physical memory: a view of the shared region or of the reserved DSP range. Views
// of the emulated memory always exist, so unmapping only checks what it is given.
#include "plt_emu.h"
#include "plt_mem.h"
#include "reserved_memory.h"

extern "C" void* plt_mem_map(uint32_t /*flag*/, uintptr_t phyAddr, uint32_t size)
{
    if (phyAddr == 0 || size == 0)
        return nullptr;
    if (void* shared = plt_emu_phys_to_virt(phyAddr, size))
        return shared;
    return plt::ReservedMemory::instance().physToVirt(phyAddr, size);
}

extern "C" int32_t plt_mem_unmap(void* virAddr, uint32_t size)
{
    if (virAddr == nullptr || size == 0)
        return PLT_ERR_NULL_PTR;
    if (plt_emu_virt_to_phys(virAddr, size) != 0 || plt::ReservedMemory::instance().holdsVirt(virAddr, size))
        return 0;
    return PLT_ERR_NOT_FOUND;
}

extern "C" void* plt_emu_reserved_phys_to_virt(uintptr_t phys, size_t length)
{
    return plt::ReservedMemory::instance().physToVirt(phys, length);
}
