/* The plugin manager's records, shared by the manager and its result delivery. */
#ifndef MGR_STATE_H
#define MGR_STATE_H

#include <stdint.h>

#include "ai_frcnn_records.h"
#include "dsputil_sys.h"
#include "kit_channels.h"

#define AI_MGR_CHANNELS 2u

struct MgrComCtrl {
    uint32_t count;
    int32_t clsChan; /* -1 while no classification channel is open */
};

struct MgrBuffer {
    void* pVir;
    void* pPhy;
    uint32_t size;
};

constexpr uint32_t kNoFrcnnChan = UINT32_MAX;

struct MgrChannel {
    uint32_t bUsed;
    uint32_t bOpen;
    uint32_t frcnnChan; /* kNoFrcnnChan while the channel holds no detection channel */
    PFUNC_AI_RESULT_CALLBACK callback;
    plugin_kit::UserData user;
    DSP_VCA_SEM_IDX muProcess, muGetData, muVcaSeralize;
    MgrBuffer serialBuf;
    MgrBuffer resultBuf;
    /* The result buffer, the JPEG source buffer, the encoder, and the host callback with its
     * user data: a result is delivered with both or not at all. */
    DSP_VCA_SEM_IDX muVglOutMem;
    void* jpgHandle;
    MgrBuffer jpegSrc;
};

extern MgrComCtrl* g_mgrCom;
extern MgrChannel* g_mgrChans;

/* Get-config 20, called with the channel's muProcess held. */
int ai_mgr_serialise(uint32_t chan, AI_SERIAL_RESULT_PARAM* req, uint32_t len);

#endif
