/* Device paths. The service's fixed paths ("/home/app/...", debug dumps in "/tmp/...") are
 * kept; the environment variable AI_HOME_ROOT, when set, names a folder under which
 * "/home/app" and the dumps' "/tmp" are found, so tests never touch the real ones and can run
 * side by side. */
#ifndef AI_PATHS_H
#define AI_PATHS_H

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#define AI_HOME_ROOT_ENV "AI_HOME_ROOT"

/* Writes the host path of a device path into out; returns out, or NULL when it does not fit. */
static inline char* ai_device_path(char* out, size_t outSize, const char* devicePath)
{
    const char* root = getenv(AI_HOME_ROOT_ENV);
    int n;
    if (root != NULL && root[0] != '\0' && strncmp(devicePath, "/home/app", 9) == 0)
        n = snprintf(out, outSize, "%s%s", root, devicePath);
    else
        n = snprintf(out, outSize, "%s", devicePath);
    if (n < 0 || (size_t)n >= outSize)
        return NULL;
    return out;
}

/* Writes the host path of a debug dump path ("/tmp/..."): under AI_HOME_ROOT/tmp when that is
 * set, so dumps land in the run folder; returns out, or NULL when it does not fit. */
static inline char* ai_dump_path(char* out, size_t outSize, const char* dumpPath)
{
    const char* root = getenv(AI_HOME_ROOT_ENV);
    int n;
    if (root != NULL && root[0] != '\0' && strncmp(dumpPath, "/tmp", 4) == 0)
        n = snprintf(out, outSize, "%s%s", root, dumpPath);
    else
        n = snprintf(out, outSize, "%s", dumpPath);
    if (n < 0 || (size_t)n >= outSize)
        return NULL;
    return out;
}

#endif
