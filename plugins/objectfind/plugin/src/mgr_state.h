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

/* One manager channel.
 * Locks, in the order they are taken: muGetData (send-data; create and destroy), muProcess
 * (set-config, get-config but for type 20; create and destroy), muDelivery, muVcaSeralize (the
 * serialise buffer), muVglOutMem.
 * muDelivery holds one result on its way to the host: a detection or classification task takes
 * it before it writes the result buffer and keeps it until the host callback has returned, so
 * the buffer the host reads is never rewritten under it; create and destroy take it to set and
 * take away the callback and user data, which a delivery sees both or neither. No configuration
 * call takes it: the host may call back in (get-config 20 on the result in hand) from its
 * callback, also while destroy waits for that result.
 * muVglOutMem guards the result and JPEG source buffers and the encoder while they are written,
 * read by get-config 20, allocated or freed; it is never held across the host callback.
 * bUsed goes back to 0 only after the buffers are freed: a create that takes the record finds
 * none of the old ones. */
struct MgrChannel {
    uint32_t bUsed;
    uint32_t bOpen;
    uint32_t frcnnChan; /* kNoFrcnnChan while the channel holds no detection channel */
    PFUNC_AI_RESULT_CALLBACK callback;
    plugin_kit::UserData user;
    DSP_VCA_SEM_IDX muProcess, muGetData, muVcaSeralize;
    MgrBuffer serialBuf;
    MgrBuffer resultBuf;
    DSP_VCA_SEM_IDX muVglOutMem;
    void* jpgHandle;
    MgrBuffer jpegSrc;
    DSP_VCA_SEM_IDX muDelivery;
};

extern MgrComCtrl* g_mgrCom;
extern MgrChannel* g_mgrChans;

/* Get-config 20: takes muVcaSeralize and muVglOutMem only. */
int ai_mgr_serialise(uint32_t chan, AI_SERIAL_RESULT_PARAM* req, uint32_t len);

#endif
