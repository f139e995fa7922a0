// The link manager's way back to its start, for tests (see testing/ai_connect_testing.h).
#include <dlfcn.h>
#include <pthread.h>

#include <cstring>

#include "ai_connect_internal.h"
#include "dsputil_mem.h"

using namespace hostlink;

// Closes the plugins still held in the slots and clears the slots and set-up flags, then destroys
// the channel mutexes before freeing the table that contains them.
extern "C" __attribute__((visibility("default"))) void ai_connect_testReset(void)
{
    for (auto& slot : aiConnectPluginInfo) {
        if (slot.pPluginHandle != nullptr)
            ::dlclose(slot.pPluginHandle);
        std::memset(static_cast<void*>(&slot), 0, sizeof slot);
    }
    std::memset(connectInitSuccess, 0, sizeof connectInitSuccess);
    if (pConnectCtrl != nullptr) {
        for (uint32_t i = 0; i < AI_CONNECT_CHAN_MAX; ++i)
            ::pthread_mutex_destroy(&pConnectCtrl[i].semSendData);
        ::pthread_mutex_destroy(&semQueConnectChan);
        DspVcaFreeSystemMem(pConnectCtrl, pConnectCtrl);
        // Null makes the next set-up build a new table and lets a repeated reset skip this block.
        pConnectCtrl = nullptr;
    }
}
