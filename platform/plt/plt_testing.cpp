// Test support: the platform memory stand-in back to its starting state (see plt_testing.h).
#include "plt_testing.h"
#include "shared_memory.h"
#include "system_heap.h"

extern "C" void plt_emu_testing_reset(void)
{
    plt::SharedMemory::instance().resetForTesting();
    plt::SystemHeap::instance().resetForTesting();
}
