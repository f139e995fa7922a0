// The 32-bit word form of an address, as the platform's records, the engine's user information
// and the DSP job records carry it (the device's addresses are 32 bits wide).
#pragma once

#include <cstdint>

namespace vez {

inline uint32_t addressWord(const void* address)
{
    return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(address));
}

} // namespace vez
