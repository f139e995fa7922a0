/* Hardware queue manager: per instance one priority queue of job records and one worker
 * thread per hardware unit id; workers run each job's process callback, then its completion
 * callback, and keep per-caller and per-worker timing statistics. */
#ifndef HWQM_MNG_H
#define HWQM_MNG_H

#include <pthread.h>
#include <stdint.h>

#include "dsp_vca_types.h"
#include "u_mem.h"

#ifdef __cplusplus
extern "C" {
#endif

#define HWQM_INST_MAGIC 0xddddd1d1u
#define HWQM_MAX_INST 32
#define HWQM_MAX_HW 64
#define HWQM_MAX_DEPTH 120
#define HWQM_MAX_PRI 100
#define HWQM_MAX_ALG_CNT 64

typedef void (*hwqm_proc_fxn)(uint32_t user, uint32_t hw_id, void* udata);
typedef void (*hwqm_cb_fxn)(void* cb_arg);

/* The job record travelling through the queue by value. */
typedef struct hw_udata {
    int32_t tid;
    pthread_t thread;
    void* udata;
    int32_t pri;
    hwqm_proc_fxn proc_fxn;
    hwqm_cb_fxn cb_fxn;
    void* cb_arg;
    int32_t enqueue_us;
} hw_udata;
VEZ_DEVICE_ASSERT(sizeof(hw_udata) == 32, "hw_udata is 32 bytes");

typedef struct hwqm_inst hwqm_inst;

int hwqm_create(void** handle, const char* name, const int32_t* hw_ids, int hw_cnt, int depth, uint32_t user);
int hwqm_send_data(void* handle, int pri, void* udata, pthread_t thread, hwqm_proc_fxn proc_fxn, hwqm_cb_fxn cb_fxn,
                   void* cb_arg);
int hwqm_destroy(void* handle);
void hwqm_print_status(void);

int hwqm_priv_init(hwqm_inst* inst);
int hwqm_priv_send_data(hwqm_inst* inst, const hw_udata* record);
int hwqm_priv_destroy(hwqm_inst* inst);
int hwqm_priv_print_stat(hwqm_inst* inst);
void hwqm_priv_print_float(double value);
void hwqm_priv_print_line(int n);
int32_t hwqm_get_time_us(void);

#ifdef __cplusplus
}
#endif

#endif
