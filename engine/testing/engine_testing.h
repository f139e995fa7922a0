// Test support of the engine: puts its process-wide state back to the start. Never called by
// the service.
#pragma once

#include <cstring>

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
