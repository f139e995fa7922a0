// The process-wide table of neural-engine network slots and its lock.
#include "nt_cnn_hw.h"

extern "C" {
int g_hw_net_id[NT_CNN_HW_SLOTS] = {};
pthread_mutex_t NT_CNN_HW_SLOT_MUTEX = PTHREAD_MUTEX_INITIALIZER;
}

extern "C" void NT_CNN_HW_ReleaseSlot(int32_t slot)
{
    if (slot < 0 || slot >= NT_CNN_HW_SLOTS)
        return;
    pthread_mutex_lock(&NT_CNN_HW_SLOT_MUTEX);
    g_hw_net_id[slot] = 0;
    pthread_mutex_unlock(&NT_CNN_HW_SLOT_MUTEX);
}
