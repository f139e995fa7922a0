/* Test access to the factory suite's process-wide state and seams. Never called by the tool. */
#ifndef VEZ_FACTORY_TESTING_H
#define VEZ_FACTORY_TESTING_H

#include <stdint.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/sysinfo.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Bounds every for-ever loop and every long repetition of the items to `rounds` turns
 * (0: no bound, the start state). */
void factory_testing_set_round_limit(uint64_t rounds);
/* Replaces the system-information reader (NULL: the real sysinfo). */
void factory_testing_set_sysinfo(int (*reader)(struct sysinfo* info));
/* Replace the status readers of device nodes and of mounted folders (NULL: the real ones,
 * on host paths under the sandbox root). */
void factory_testing_set_stat(int (*reader)(const char* logicalPath, struct stat* info));
void factory_testing_set_statfs(int (*reader)(const char* logicalPath, struct statfs* info));
/* Stops the panel heartbeat, closes the panel port and clears the panel state. */
void factory_testing_reset_panel(void);
/* Replies counted by the panel key test so far. */
uint64_t factory_testing_panel_replies(void);

#ifdef __cplusplus
}
#endif

#endif
