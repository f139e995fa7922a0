/* The chip maker's IPC user library (stand-in): keyed message queues between the ARM side
 * and the DSP cores. A message sent to a core is answered on the queue it was sent from.
 * Calls return 0 (or a count, an id) for success and a negative NVT_IPC_ERR_* code. */
#ifndef NVT_IPC_H
#define NVT_IPC_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define NVT_IPC_CORE_DSP1 3u /* IPC id of DSP core 0 */
#define NVT_IPC_CORE_DSP2 4u /* IPC id of DSP core 1 */

#define NVT_IPC_MSG_MAX 64u /* largest message */
#define NVT_IPC_WAIT_FOREVER (-1)

#define NVT_IPC_ERR_NOT_OPEN (-2)  /* nvt_ipc_init not called */
#define NVT_IPC_ERR_BAD_PARAM (-3) /* null pointer, size 0 or above NVT_IPC_MSG_MAX, unknown core */
#define NVT_IPC_ERR_NOT_FOUND (-4) /* no such queue */
#define NVT_IPC_ERR_NO_CORE (-5)   /* the core does not run */
#define NVT_IPC_ERR_TIMEOUT (-6)   /* nothing arrived in time */
#define NVT_IPC_ERR_TOO_BIG (-7)   /* the waiting message is larger than the buffer; it stays */
#define NVT_IPC_ERR_FAILED (-8)    /* the driver refused */

/* Opens the IPC driver (/dev/nvt_ipc); repeated calls are harmless. */
int32_t nvt_ipc_init(void);
int32_t nvt_ipc_uninit(void);
/* A non-negative key made from a name; the same name gives the same key. */
int32_t nvt_ipc_ftok(const char* name);
/* The queue of a key (made on first use), as a non-negative id. */
int32_t nvt_ipc_msg_get(int32_t key);
/* Sends size bytes to a core (NVT_IPC_CORE_*). */
int32_t nvt_ipc_msg_snd(int32_t queue, uint32_t coreId, const void* message, uint32_t size);
/* Takes the oldest answer waiting on the queue into buffer; timeoutMs: NVT_IPC_WAIT_FOREVER,
 * 0 not to wait, else a limit. Returns the number of bytes received. */
int32_t nvt_ipc_msg_rcv(int32_t queue, void* buffer, uint32_t size, int32_t timeoutMs);
/* Gives the caller's use of a queue back; answers still waiting on it are kept. */
int32_t nvt_ipc_msg_rel(int32_t queue);

#ifdef __cplusplus
}
#endif

#endif
