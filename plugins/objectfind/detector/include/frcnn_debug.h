/* The detector library's diagnostics: the error line printed on every failure and the trace
 * prints gated by the exported switch table. */
#ifndef FRCNN_DEBUG_H
#define FRCNN_DEBUG_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Trace switches: word group x 6 + level (groups 0 sizing, 1 creation, 2 processing). */
#define FRCNN_DEBUG_GROUPS 3
#define FRCNN_DEBUG_LEVELS 6
extern int debug_array[FRCNN_DEBUG_GROUPS * FRCNN_DEBUG_LEVELS];

void VEZ_FASTER_RCNN_DEBUG_PRT(int group, int level, const char* format, int value);
void VEZ_FASTER_RCNN_DEBUG_INIT_LOG_LEVEL(void);

/* "[FRCNN Printf] ../../code/src/<source>--<line>--<function>\n" with GB2312 em dashes. */
void frcnn_error_line(const char* source, int line, const char* function);

#ifdef __cplusplus
}
#endif

#endif
