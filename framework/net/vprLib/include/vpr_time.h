/* Portable runtime: clocks and time conversions. */
#ifndef VPR_TIME_H
#define VPR_TIME_H

#include <stddef.h>
#include <sys/time.h>
#include <time.h>

#include "vpr_types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Three-letter English day names from Sunday and month names from January. */
extern const char vpr_day_snames[7][4];
extern const char vpr_month_snames[12][4];

VPR_UINT32 VPR_GetTimeTick(void); /* monotonic milliseconds, wrapping */
VPR_UINT64 VPR_GetTimeTick64(void);
VPR_UINT32 VPR_GetTimeTickSecs(void);
VPR_INT32 VPR_GetTimeOfDay(struct timeval* tv, struct timezone* tz);
VPR_TIME_T VPR_TimeNow(void);
VPR_TIME_T VPR_TimeFromAnsiTime(time_t tAnsiTime);
time_t VPR_AnsiTimeFromTime(VPR_TIME_T iTime);
VPR_INT32 VPR_ExpTimeFromTime(VPR_TIME_T iTime, VPR_INT32 iOff, VPR_TIME_EXP_T* pExpTime);
VPR_INT32 VPR_ExpTimeFromTimeGMT(VPR_TIME_T iTime, VPR_TIME_EXP_T* pExpTime);
VPR_INT32 VPR_ExpTimeFromTimeLocal(VPR_TIME_T iTime, VPR_TIME_EXP_T* pExpTime);
VPR_INT32 VPR_TimeFromExpTime(const VPR_TIME_EXP_T* pExpTime, VPR_TIME_T* pTime);
VPR_INT32 VPR_TimeFromExpTimeGMT(const VPR_TIME_EXP_T* pExpTime, VPR_TIME_T* pTime);
/* "Www Mmm dd hh:mm:ss yyyy" in local time; pDateStr needs 25 bytes. */
VPR_INT32 VPR_CTime(char* pDateStr, VPR_TIME_T nTime);
VPR_INT32 VPR_StrFmtTime(char* pDst, VPR_UINT32* iDstLen, VPR_UINT32 iMaxDstSize, const char* pFmt,
                         const VPR_TIME_EXP_T* pTimeExp);
/* strftime with %C %D %R %T %e %r expanded first; an output that fills max gives "" and 0. */
size_t win32_strftime_extra(char* s, size_t max, const char* format, const struct tm* tm);
VPR_INT32 VPR_Gmtime_r(const time_t* pTime, struct tm* pTm);
VPR_INT32 VPR_Localtime_r(const time_t* pTime, struct tm* pTm);
time_t VPR_Mktime_r(struct tm* tp);
char* VPR_Asctime_r(const struct tm* tm, char* buf, VPR_INT32 bufsz);
time_t VPR_Gettime_t(time_t* t);
VPR_INT32 VPR_Stime(const time_t* pTime);
void VPR_TimerAdd(const struct timeval* a, const struct timeval* b, struct timeval* result);
void VPR_TimerSub(const struct timeval* a, const struct timeval* b, struct timeval* result);

#ifdef __cplusplus
}
#endif

#endif
