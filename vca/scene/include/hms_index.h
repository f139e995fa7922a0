/* The per-target search index of scene code 0x14030000: from the first frame a tracked target is
 * output until it disappears (or 50 boxes are recorded) its boxes are collected; a closed entry
 * becomes one HMS_INDEX_RECORD, at most one per frame, through HMS_PROC_OUTPUT. */
#ifndef HMS_INDEX_H
#define HMS_INDEX_H

#include <stdint.h>

#include "hms_types.h"

#ifdef __cplusplus
extern "C" {
#endif

#define HMS_INDEX_ENTRIES 200
#define HMS_INDEX_PENDING 10
#define HMS_INDEX_MAX_BOXES 50
#define HMS_INDEX_MEM 93440
#define HMS_INDEX_STATE_BYTES 92860
#define HMS_INDEX_RECORD_BUFFER 442

typedef struct HMS_INDEX_ENTRY {
    int32_t open;
    int32_t id;
    uint32_t seconds;
    uint16_t milliseconds;
    uint8_t reserved0[2];
    uint32_t span; /* 80 x boxes, set when the entry closes */
    uint8_t reserved1[16];
    int32_t count;
    uint16_t box[HMS_INDEX_MAX_BOXES][4]; /* x, y, w, h times 65535 */
} HMS_INDEX_ENTRY;

typedef struct HMS_INDEX_PENDING_LIST {
    uint8_t count;
    uint8_t reserved[7];
    HMS_INDEX_ENTRY entry[HMS_INDEX_PENDING];
} HMS_INDEX_PENDING_LIST;

typedef struct HMS_INDEX {
    HMS_INDEX_ENTRY entry[HMS_INDEX_ENTRIES];
    HMS_INDEX_PENDING_LIST pending;
    HMS_INDEX_ENTRY out;
    uint8_t* record; /* HMS_INDEX_RECORD_BUFFER bytes */
} HMS_INDEX;

/* Broken-down time as HMS_mktime reads it. */
typedef struct HMS_TM {
    int32_t second;
    int32_t minute;
    int32_t hour;
    int32_t day;   /* of the month, from 1 */
    int32_t month; /* from 0 */
    int32_t year;  /* since 1900 */
} HMS_TM;

uint32_t HMS_INDEX_get_mem(void);
HMS_INDEX* HMS_INDEX_create(TRK_COM_BUF* buf);
void HMS_INDEX_Process(HMS_INDEX* index, const HMS_PROC_OUTPUT* targets, DSP_VCA_DATE_TIME time, HMS_PROC_OUTPUT* out);
void HMS_INDEX_get_info(const HMS_PROC_OUTPUT* targets, HMS_INDEX_ENTRY* table, HMS_INDEX_PENDING_LIST* pending,
                        HMS_INDEX_ENTRY* out, DSP_VCA_DATE_TIME time);
void HMS_INDEX_output_info(const HMS_INDEX_ENTRY* entry, uint8_t* record, HMS_PROC_OUTPUT* out);
void HMS_INDEX_index_list_push(HMS_INDEX_PENDING_LIST* pending, const HMS_INDEX_ENTRY* entry);
void HMS_INDEX_index_list_pop(HMS_INDEX_PENDING_LIST* pending, HMS_INDEX_ENTRY* out);
void HMS_INDEX_Reset(HMS_INDEX_ENTRY* table, HMS_INDEX_PENDING_LIST* pending);
int64_t HMS_convert_abs_time_sec(const DSP_VCA_DATE_TIME* time);
int64_t HMS_mktime(const HMS_TM* tm);

#ifdef __cplusplus
}
#endif

VEZ_STATIC_ASSERT(sizeof(HMS_INDEX_ENTRY) == 440, "index entry is 440 bytes");
VEZ_DEVICE_ASSERT(sizeof(HMS_INDEX) <= HMS_INDEX_STATE_BYTES, "the index state fits its 92,860 bytes");

#endif
