/* Basic records shared by every library of the service. */
#ifndef DSP_VCA_TYPES_H
#define DSP_VCA_TYPES_H

#include <pthread.h>
#include <stdint.h>
#include <time.h>

#ifdef __cplusplus
extern "C" {
#endif

#ifdef __cplusplus
#define VEZ_STATIC_ASSERT(cond, msg) static_assert(cond, msg)
#else
#define VEZ_STATIC_ASSERT(cond, msg) _Static_assert(cond, msg)
#endif

/* Record layouts are fixed on the device ABI (32-bit ARM); checks that depend on pointer
 * size only run there. */
#if defined(__arm__)
#define VEZ_DEVICE_ABI 1
#define VEZ_DEVICE_ASSERT(cond, msg) VEZ_STATIC_ASSERT(cond, msg)
#else
#define VEZ_DEVICE_ABI 0
#define VEZ_DEVICE_ASSERT(cond, msg) VEZ_STATIC_ASSERT(1, msg)
#endif

typedef struct {
    int16_t year;
    int16_t month;
    int16_t dayOfWeek;
    int16_t day;
    int16_t hour;
    int16_t minute;
    int16_t second;
    int16_t milliSecond;
} DSP_VCA_DATE_TIME;
VEZ_STATIC_ASSERT(sizeof(DSP_VCA_DATE_TIME) == 16, "DSP_VCA_DATE_TIME is 16 bytes");

/* A broken-down time (gmtime_r / localtime_r) and its milliseconds as a DSP_VCA_DATE_TIME. */
static inline DSP_VCA_DATE_TIME dsp_vca_date_from_tm(const struct tm* t, int milliSecond)
{
    DSP_VCA_DATE_TIME d;
    d.year = (int16_t)(t->tm_year + 1900);
    d.month = (int16_t)(t->tm_mon + 1);
    d.dayOfWeek = (int16_t)t->tm_wday;
    d.day = (int16_t)t->tm_mday;
    d.hour = (int16_t)t->tm_hour;
    d.minute = (int16_t)t->tm_min;
    d.second = (int16_t)t->tm_sec;
    d.milliSecond = (int16_t)milliSecond;
    return d;
}

typedef struct {
    int32_t xPos;
    int32_t yPos;
    uint32_t width;
    uint32_t height;
} DSP_VCA_RECT_U;
VEZ_STATIC_ASSERT(sizeof(DSP_VCA_RECT_U) == 16, "DSP_VCA_RECT_U is 16 bytes");

/* The framework's lock: a plain, non-recursive mutex despite the name. */
typedef pthread_mutex_t DSP_VCA_SEM_IDX;
VEZ_DEVICE_ASSERT(sizeof(DSP_VCA_SEM_IDX) == 24, "DSP_VCA_SEM_IDX is a 24-byte pthread mutex");

/* One task of the OS layer's task registry, as the debug status service shows it. */
typedef struct {
    uint32_t pid;
    uint32_t arg0;
    uint32_t alive;
    uint32_t switchFps;
    uint32_t workFps;
    uint32_t cpuLoad;
    uint32_t priority;
    char name[32];
    uint32_t stackSize;
} DSP_VCA_TASK_INFO;
VEZ_STATIC_ASSERT(sizeof(DSP_VCA_TASK_INFO) == 64, "DSP_VCA_TASK_INFO is 64 bytes");

#define DSP_VCA_MAX_TASKS 1024
typedef struct {
    uint32_t taskCnt;
    uint32_t reserved[3];
    DSP_VCA_TASK_INFO taskInfo[DSP_VCA_MAX_TASKS];
} DSP_VCA_TASK_STATUS;
VEZ_STATIC_ASSERT(sizeof(DSP_VCA_TASK_STATUS) == 65552, "DSP_VCA_TASK_STATUS is 65,552 bytes");

#ifdef __cplusplus
}
#endif

#endif
