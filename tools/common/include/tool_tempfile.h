/* Files written under a temporary name beside their final one and renamed into place once whole,
 * so that a failed or killed write never leaves part of a file under its name. The temporary of
 * NAME is "PREFIX NAME.XXXXXX" (six letters or digits) in NAME's folder, held by a descriptor:
 * once the folder is found, no link or rename on the way can move the file elsewhere. One such
 * file is written at a time (the tools have one thread); tool_temp_remove_on_signals has it
 * removed when SIGTERM, SIGHUP or SIGQUIT ends the program. */
#ifndef TOOL_TEMPFILE_H
#define TOOL_TEMPFILE_H

#include <limits.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct TOOL_TEMP_FILE {
    int folder;                /* the folder of both names (its own descriptor), or -1 */
    char temp[NAME_MAX + 1];   /* the temporary's name in the folder */
    char target[NAME_MAX + 1]; /* the name it is renamed to */
} TOOL_TEMP_FILE;

/* Creates the temporary of `name` in the folder `folder` (a descriptor, which the file takes a
 * copy of): mode 0600, close-on-exec, `extraFlags` added. Its descriptor, or -1 with errno set;
 * a link (ELOOP) or anything else that is no plain file (EEXIST) at the name is refused. */
int tool_temp_create(TOOL_TEMP_FILE* file, int folder, const char* name, const char* prefix, int extraFlags);
/* Renames the temporary over its name: 0, or -1 with errno set (the temporary is then removed). */
int tool_temp_commit(TOOL_TEMP_FILE* file);
/* Removes the temporary. */
void tool_temp_discard(TOOL_TEMP_FILE* file);
/* 1 when a folder entry is a temporary of that prefix as a whole ("PREFIX NAME.XXXXXX"). */
int tool_temp_name(const char* entry, const char* prefix);
/* The one being written goes with SIGTERM, SIGHUP or SIGQUIT (a signal the caller ignores stays
 * ignored); the signal then ends the program as it would have. */
void tool_temp_remove_on_signals(void);

#ifdef __cplusplus
}
#endif

#endif
