// Test support of the engine: puts its process-wide state back to the start. Never called by
// the service.
#pragma once

#include <cstdint>
#include <cstring>

#include "nt_cnn.h"
#include "nt_cnn_hw.h"
#include "nt_memory.h"

inline void vezengine_test_reset()
{
    pthread_mutex_lock(&NT_CNN_HW_SLOT_MUTEX);
    std::memset(g_hw_net_id, 0, sizeof g_hw_net_id);
    pthread_mutex_unlock(&NT_CNN_HW_SLOT_MUTEX);
    g_addr_offset = 0;
}

// Frees every network slot of the engine (not of vendor_ai).
inline void vezengine_test_slots_clear()
{
    pthread_mutex_lock(&NT_CNN_HW_SLOT_MUTEX);
    std::memset(g_hw_net_id, 0, sizeof g_hw_net_id);
    pthread_mutex_unlock(&NT_CNN_HW_SLOT_MUTEX);
}

// A version word as the engine builds it from its build date: the fixed version bits of this
// engine and a real calendar date. The test's own build date may differ from the engine's
// (an incremental build across midnight), so the date itself is not compared.
inline bool vezengine_test_is_version_word(uint32_t word)
{
    const uint32_t fixedBits = NT_CNN_VersionWord("Jan  1 2000") & 0xFFFF0000u;
    const uint32_t day = word & 31u;
    const uint32_t month = (word >> 5) & 15u;
    const uint32_t year = (word >> 9) & 127u;
    return (word & 0xFFFF0000u) == fixedBits && day >= 1 && month >= 1 && month <= 12 && year >= 22;
}
