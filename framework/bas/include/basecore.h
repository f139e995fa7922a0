/* Base services (library basecore): debug registry, mode-channel maps, semaphore, mutex,
 * task and time wrappers, the console logger, the locate tracer and the coordinate transform. */
#ifndef BASECORE_H
#define BASECORE_H

#include <pthread.h>
#include <semaphore.h>
#include <stdarg.h>
#include <stdint.h>

#include "dsp_vca_types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Debug registry ---- */
#define BAS_DEBUG_MAX_ENTRIES 512

/* A debug command handed to bas_debug_execute; the execute function fills pBuf. */
typedef struct {
    uint32_t type;
    uint8_t data[20];
    uint8_t* pBuf;
    uint32_t len;
} BAS_DEBUG_INFO;
/* 4 + 20 + 4 + 4 bytes; the sum holds with 4-byte pointers. */
VEZ_DEVICE_ASSERT(sizeof(BAS_DEBUG_INFO) == 32, "a debug command record is 32 bytes");

typedef int32_t (*BAS_DEBUG_EXECUTE)(BAS_DEBUG_INFO* info);
typedef void (*BAS_DEBUG_OUTPUT)(uint8_t* buf, uint32_t len);

/* {type, execute function, report flag} */
typedef struct {
    uint32_t type;
    BAS_DEBUG_EXECUTE execute;
    uint32_t bReport;
} BAS_DEBUG_REGISTER_INFO;
VEZ_DEVICE_ASSERT(sizeof(BAS_DEBUG_REGISTER_INFO) == 12, "a registry entry is three words");

int32_t bas_debug_init(void);
int32_t bas_debug_register(const BAS_DEBUG_REGISTER_INFO* pDebugRegisterInfo);
int32_t bas_debug_execute(BAS_DEBUG_INFO* pDebugInfo, BAS_DEBUG_OUTPUT output);

/* ---- Mode-channel maps ---- */
extern pthread_mutex_t muOnModechan;
int32_t bas_modechan_init(uint32_t key, uint32_t size, uint32_t key2);
int32_t bas_QueModChan(uint32_t key, uint32_t* pPos, uint32_t key2);
int32_t bas_QueModChanWithGivenNum(uint32_t key, uint32_t num, uint32_t* pPos, uint32_t key2);
int32_t bas_DeQueModChan(uint32_t key, uint32_t pos, uint32_t key2);

/* ---- Semaphores and mutexes ---- */
int32_t bas_sem_create(sem_t* pSem, uint32_t value);
int32_t bas_sem_post(sem_t* pSem);
/* A timeoutMs of 0 tries once, a positive value waits up to that many milliseconds and -1 waits
   without limit. Returns 0 when the semaphore was taken, -1 on a timeout or a null pSem. */
int32_t bas_sem_pend(sem_t* pSem, int32_t timeoutMs);
int32_t bas_sem_get_count(sem_t* pSem, int32_t* pValue);
int32_t bas_sem_destroy(sem_t* pSem);
int32_t bas_mutex_init(pthread_mutex_t* pMutex);
int32_t bas_mutex_lock(pthread_mutex_t* pMutex);
int32_t bas_mutex_unlock(pthread_mutex_t* pMutex);

/* ---- Tasks ---- */
typedef void* (*BAS_TASK_ENTRY)(void* arg);
#define BAS_TASK_MIN_STACK 0x20000
/* Priority and stack size are adjusted to the permitted range rather than refused; a null pTask or
   entry gives -1. */
int32_t bas_task_creat(pthread_t* pTask, int32_t priority, uint32_t stackSize, BAS_TASK_ENTRY entry, void* arg);
void bas_task_set_name(const char* name);
/* Only checks task for null; it does not stop or wait for the thread. */
int32_t bas_task_destroy(void* task);
int32_t bas_task_get_status_info(void* pTaskInfoList);
int32_t bas_task_get_status_idx(void);
void bas_task_status_update(void);
void bas_task_commit_job(void);

/* ---- Time ---- */
uint32_t bas_time_get_ms(void);
uint32_t bas_time_get_s(void);
uint32_t bas_time_get_us(void);
int32_t bas_time_get_date(DSP_VCA_DATE_TIME* pDateTime);
void bas_time_make_build_date(DSP_VCA_DATE_TIME* pDateTime);
uint64_t bas_misc_ptsGet(void);
extern uint32_t pBasDbgPrtHandle;

/* ---- Console logger ---- */
#define BAS_LOG_CATEGORIES 52
/* A prefix must be shorter than this: one of exactly 20 characters is refused. */
#define BAS_LOG_PREFIX_MAX 20
/* A message is printed when its level is not below its category's priority: with priority 2,
   warnings and errors appear, debug and info do not. */
enum {
    BAS_LOG_LEVEL_DEBUG = 0,
    BAS_LOG_LEVEL_INFO = 1,
    BAS_LOG_LEVEL_WARN = 2,
    BAS_LOG_LEVEL_ERROR = 3,
    BAS_LOG_LEVEL_PLAIN = 4
};

typedef struct {
    uint32_t category;
    uint32_t priority;
    const char* prefix;
} BAS_LOG_INIT_PARAM;

extern char* log_category_prefixes[BAS_LOG_CATEGORIES];
void bas_log_init(const BAS_LOG_INIT_PARAM* param);
void bas_log_SetPriority(uint32_t category, uint32_t priority);
void bas_log_SetAllPriority(uint32_t priority);
void bas_log_SetPrefixes(int32_t category, const char* prefix);
/* The caller owns args: it calls va_start before and va_end after, and needs va_copy to use the
   same arguments again. */
void dsp_LogMessageV(uint32_t category, uint32_t level, const char* format, va_list args);
/* The numbers count parameters from 1: format is the second and its arguments start at the third,
   which lets the compiler check them against each other. */
void bas_log_dbg(uint32_t category, const char* format, ...) __attribute__((format(printf, 2, 3)));
void bas_log_info(uint32_t category, const char* format, ...) __attribute__((format(printf, 2, 3)));
void bas_log_warn(uint32_t category, const char* format, ...) __attribute__((format(printf, 2, 3)));
void bas_log_err(uint32_t category, const char* format, ...) __attribute__((format(printf, 2, 3)));

/* ---- Locate tracer ---- */
#define BAS_LOCATE_MAX_FUNCS 8192
/* Slot numbers run from 0 to 127. A record can still hold more slots than this, as it grows to 16
   beyond the slot asked for: 120 gives 136. */
#define BAS_LOCATE_MAX_SLOTS 128

typedef struct {
    uint32_t value;
    /* Rises by one with each bas_locate_count on the slot, or takes setValue when bSet is 1. */
    uint32_t count;
} BAS_LOCATE_SLOT;

typedef struct {
    uint8_t bUsed;
    uint8_t chan;
    /* Starts at 16; it also bounds the valid indexes of pSlots. */
    uint8_t numSlots;
    uint8_t reserved;
    char name[64];
    BAS_LOCATE_SLOT* pSlots;
} BAS_LOCATE_STATUS;
/* Four single bytes, 64 of name and a 4-byte pointer. */
VEZ_DEVICE_ASSERT(sizeof(BAS_LOCATE_STATUS) == 72, "a locate status record is 72 bytes");

typedef struct {
    BAS_LOCATE_SLOT* pStartAddr;
    /* One past the last slot, so pEndAddr - pStartAddr is the number of slots. */
    BAS_LOCATE_SLOT* pEndAddr;
    char name[128];
} BAS_LOCATE_ADDR;
VEZ_DEVICE_ASSERT(sizeof(BAS_LOCATE_ADDR) == 136, "a locate address entry is 136 bytes");

extern BAS_LOCATE_STATUS* pLocateStatus[BAS_LOCATE_MAX_FUNCS];
extern BAS_LOCATE_ADDR locateAddr[BAS_LOCATE_MAX_FUNCS];
extern pthread_mutex_t muOnLocate;
/* An idle of 0 asks for a new id, which is at least 1; a held id is returned as it is. A caller
   can thus keep its id in a variable that starts at 0. A nameLen of 64 or more gives -1. */
int32_t bas_locate_getIdle(uint32_t idle, const char* name, uint32_t nameLen, uint32_t chan);
/* iNum picks the slot and may make the array grow. Returns -1 for idle 0, for an id not handed out
   and for a slot number from 128. */
int32_t bas_locate_count(uint32_t idle, uint32_t value, uint32_t chan, int32_t iNum, uint32_t bSet, uint32_t setValue);
int32_t bas_locate_getInfo(uint32_t idle, BAS_LOCATE_STATUS** pLocateInfo);

/* ---- Coordinate transform ---- */
typedef enum { INT_COORDINATE = 0, FLOAT_COORDINATE = 1 } BAS_COORDINATE_TYPE;
typedef struct {
    /* INT_COORDINATE uses these four and FLOAT_COORDINATE the four floats; w and h are the frame
       that x and y are measured against. */
    int32_t x, y, w, h;
    float fx, fy, fw, fh;
    /* Decimals kept in a float result, up to 6; 0 stands for three. */
    uint32_t precision;
    uint32_t type;
} BAS_COORDINATE;
VEZ_STATIC_ASSERT(sizeof(BAS_COORDINATE) == 40, "BAS_COORDINATE is 40 bytes");
/* dst is input as well: its type and frame size must be set before the call, which then fills in
   the position. Returns 0, or 0x80000001 for a zero source size, a precision of 7, NaN or a value
   too large for the integer form. */
int32_t bas_misc_coordinateTrans(const BAS_COORDINATE* src, BAS_COORDINATE* dst);

#ifdef __cplusplus
}
#endif

#endif
