// What a DSP core can address: the shared pools and its own reserved range, by physical
// address.
#pragma once

#include <cstddef>
#include <cstdint>

#include "plt_emu.h"

namespace dspipc {

// The virtual view of [phys, phys + length), or null when the core cannot reach all of it.
inline void* dspView(uint32_t phys, size_t length)
{
    if (phys == 0)
        return nullptr;
    if (void* shared = plt_emu_phys_to_virt(phys, length))
        return shared;
    return plt_emu_reserved_phys_to_virt(phys, length);
}

} // namespace dspipc
