/* The files the package tool writes (package entries, downloads) arrive under a temporary name
 * beside their final one ("FOLDER/.fwupgrade-tmp.NAME.XXXXXX") and are renamed into place once
 * whole (tool_tempfile.h). Only this tool makes such names: fw_temp_clear_stale removes the ones
 * a killed run left, and the one being written goes with SIGTERM, SIGHUP or SIGQUIT
 * (fw_temp_remove_on_signals). Paths are logical: in a tool root they are resolved within it,
 * and one that leads out of it is refused. */
#ifndef FW_TEMPFILE_H
#define FW_TEMPFILE_H

#include "tool_tempfile.h"

#ifdef __cplusplus
extern "C" {
#endif

#define FW_TEMP_PREFIX ".fwupgrade-tmp."
typedef TOOL_TEMP_FILE FW_TEMP_FILE;

/* Creates the temporary for a logical path (mode 0600, close-on-exec, `extraFlags` added): its
 * descriptor, or -1 with errno set. A link or anything else that is no plain file at the path is
 * refused (ELOOP, EEXIST), and so is a path whose folder lies outside the tool root (EXDEV, said
 * on standard output). */
int fw_temp_create(FW_TEMP_FILE* file, const char* path, int extraFlags);
/* Renames the temporary over its path: 0, or -1 with errno set (the temporary is then removed). */
int fw_temp_commit(FW_TEMP_FILE* file);
/* Removes the temporary. */
void fw_temp_discard(FW_TEMP_FILE* file);
/* Removes the temporaries that killed runs left in a folder (a logical path), and says so. */
void fw_temp_clear_stale(const char* folder);
void fw_temp_remove_on_signals(void);

#ifdef __cplusplus
}
#endif

#endif
