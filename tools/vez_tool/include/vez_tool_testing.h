/* Test access to the board tool's process-wide memory windows. Never called by the tool. */
#ifndef VEZ_TOOL_TESTING_H
#define VEZ_TOOL_TESTING_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Unmaps every window, empties the list and closes "/dev/mem". */
void vez_tool_reset_windows(void);
/* Window i of the list (0 = head): 0 and its fields, or -1 when there is none. */
int vez_tool_window(int index, uint32_t* physBase, uint32_t* length, int32_t* refs);

#ifdef __cplusplus
}
#endif

#endif
