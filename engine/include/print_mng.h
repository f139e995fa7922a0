/* Print manager of the engine's runtime services: levelled, module-tagged diagnostic lines
 * (console by per-module threshold, rotating files under dlog/) and plain dump text. */
#ifndef PRINT_MNG_H
#define PRINT_MNG_H

#include <stdio.h>

#ifdef __cplusplus
extern "C" {
#endif

#define PRINT_MNG_LEVELS 8            /* valid levels 0..7 */
#define PRINT_MNG_MODULE_ENTRIES 8192 /* threshold table, one byte per hash bucket */
#define PRINT_MNG_REDIRECTS 128       /* dprint redirection streams by tracked thread index */
#define PRINT_MNG_DPRINT_RECORD 7     /* file record of dprint */
#define PRINT_MNG_DPRINT_LIMIT 65536

/* Level names: 0 NON, 1 DBG, 2 LOG, 3 WRN, 4 ERR, 5 CLS. */
enum {
    DSP_PRINT_NON = 0,
    DSP_PRINT_DBG = 1,
    DSP_PRINT_LOG = 2,
    DSP_PRINT_WRN = 3,
    DSP_PRINT_ERR = 4,
    DSP_PRINT_CLS = 5
};

/* One diagnostic line; levels outside 0..7 and null module or file print nothing. */
void dsp_print(int level, const char* module, const char* file, int line, const char* format, ...)
    __attribute__((format(printf, 5, 6)));
/* Console threshold of a module (low byte of level; 0 = console off). */
void dsp_print_set_level(const char* module, int level);
/* 0, or -1 for a null argument. */
int dsp_print_get_level(const char* module, int* out);
void dsp_print_set_level_all(int level);
/* Entry of the threshold table a module name maps to. */
unsigned dsp_print_module_hash(const char* module);

void dsp_log_init(int log_limit, int warning_limit, int error_limit);
void dsp_log_deinit(void);

/* Plain text (at most 126 characters a call). */
void dprint(const char* format, ...) __attribute__((format(printf, 1, 2)));
/* Later dprint calls of tracked thread index go to stream only (null restores); 0, or -1 for
 * an index outside 0..127. */
int dprint_redirction(int index, FILE* stream);

#ifdef __cplusplus
}
#endif

#endif
