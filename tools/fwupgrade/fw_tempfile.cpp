// Files the tool writes under a temporary name beside their final one and renames into place
// once whole. The names carry a prefix no other program uses, so a run can clear what a killed
// run left; the one being written is removed when a signal ends the program. The tool writes one
// such file at a time (one thread), which the signal handler finds in the one pending slot.
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "fw_factory.h"
#include "tool_env.h"

namespace {

// The signals that end the program while a file is written (SIGINT is ignored by the tool).
constexpr int kEndingSignals[] = {SIGTERM, SIGHUP, SIGQUIT};

// The temporary being written: the path is complete before `pending` is set, and the flag is
// cleared before the path changes, so the handler never sees half a name.
struct Pending {
    char path[PATH_MAX];
    volatile sig_atomic_t set;
};
Pending g_pending{};

void removePendingAndEnd(int signal)
{
    if (g_pending.set)
        ::unlink(g_pending.path);
    // The handler was reset to the default (SA_RESETHAND): the signal ends the program as it
    // would have, once the handler returns.
    ::raise(signal);
}

bool temporaryName(const char* name)
{
    return std::strncmp(name, FW_TEMP_PREFIX, sizeof FW_TEMP_PREFIX - 1) == 0;
}

} // namespace

extern "C" int fw_temp_create(FW_TEMP_FILE* file, const char* path, int extraFlags)
{
    char host[PATH_MAX];
    if (file == nullptr || path == nullptr || tool_host_path(host, sizeof host, path) == nullptr) {
        errno = ENAMETOOLONG;
        return -1;
    }
    struct stat old {};
    if (::lstat(host, &old) == 0 && !S_ISREG(old.st_mode)) { // a link or anything else is not replaced
        errno = S_ISLNK(old.st_mode) ? ELOOP : EEXIST;
        return -1;
    }
    const char* slash = std::strrchr(host, '/');
    const size_t folderLength = slash != nullptr ? static_cast<size_t>(slash - host) + 1 : 0;
    const int n = std::snprintf(file->temp, sizeof file->temp, "%.*s" FW_TEMP_PREFIX "%s.XXXXXX",
                                static_cast<int>(folderLength), host, host + folderLength);
    if (n < 0 || static_cast<size_t>(n) >= sizeof file->temp) {
        errno = ENAMETOOLONG;
        return -1;
    }
    std::snprintf(file->target, sizeof file->target, "%s", host);
    g_pending.set = 0;
    std::memcpy(g_pending.path, file->temp, static_cast<size_t>(n) + 1);
    const int fd = mkostemp(g_pending.path, O_CLOEXEC | extraFlags); // mode 0600
    if (fd < 0)
        return -1;
    std::memcpy(file->temp, g_pending.path, static_cast<size_t>(n) + 1);
    g_pending.set = 1;
    return fd;
}

extern "C" int fw_temp_commit(FW_TEMP_FILE* file)
{
    const int renamed = ::rename(file->temp, file->target);
    const int error = errno;
    if (renamed != 0)
        ::unlink(file->temp);
    g_pending.set = 0;
    errno = error;
    return renamed;
}

extern "C" void fw_temp_discard(FW_TEMP_FILE* file)
{
    ::unlink(file->temp);
    g_pending.set = 0;
}

extern "C" void fw_temp_clear_stale(const char* folder)
{
    char host[PATH_MAX];
    if (folder == nullptr || tool_host_path(host, sizeof host, folder) == nullptr)
        return;
    DIR* dir = ::opendir(host);
    if (dir == nullptr)
        return;
    const int fd = ::dirfd(dir);
    while (const dirent* entry = ::readdir(dir)) {
        struct stat info {};
        if (!temporaryName(entry->d_name) || ::fstatat(fd, entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0 ||
            !S_ISREG(info.st_mode))
            continue;
        const size_t length = std::strlen(folder);
        const char* separator = (length > 0 && folder[length - 1] == '/') ? "" : "/";
        if (::unlinkat(fd, entry->d_name, 0) == 0)
            std::printf("removed %s%s%s, left by an earlier run\n", folder, separator, entry->d_name);
    }
    ::closedir(dir);
}

extern "C" void fw_temp_remove_on_signals(void)
{
    struct sigaction action {};
    action.sa_handler = removePendingAndEnd;
    action.sa_flags = SA_RESETHAND;
    sigemptyset(&action.sa_mask);
    for (const int signal : kEndingSignals) {
        struct sigaction before {};
        // A signal the caller ignores stays ignored.
        if (sigaction(signal, nullptr, &before) == 0 && before.sa_handler != SIG_IGN)
            sigaction(signal, &action, nullptr);
    }
}
