// Files written under a temporary name beside their final one. The signal handler finds the one
// being written in the one pending slot: its folder's descriptor and its name are complete before
// the slot is marked set, and the mark is cleared before they change.
#include "tool_tempfile.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "tool_env.h"

namespace {

// The signals that end a tool while a file is written (the package tool ignores SIGINT).
constexpr int kEndingSignals[] = {SIGTERM, SIGHUP, SIGQUIT};
constexpr char kSuffixLetters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
constexpr size_t kSuffixLength = 6;
constexpr int kCreateTries = 100;

struct Pending {
    int folder;
    char name[NAME_MAX + 1];
    volatile sig_atomic_t set;
};
Pending g_pending{-1, {}, 0};

void removePendingAndEnd(int signal)
{
    if (g_pending.set)
        ::unlinkat(g_pending.folder, g_pending.name, 0);
    // The handler was reset to the default (SA_RESETHAND): the signal ends the program as it
    // would have, once the handler returns.
    ::raise(signal);
}

bool suffixLetter(char c)
{
    return c != '\0' && std::strchr(kSuffixLetters, c) != nullptr;
}

// A suffix no earlier try gave: the process, the time and a counter mixed.
void makeSuffix(char* out, unsigned attempt)
{
    static unsigned counter = 0;
    uint64_t seed = tool_monotonic_ms() * 0x9E3779B97F4A7C15ull ^ (uint64_t{static_cast<unsigned>(::getpid())} << 20) ^
                    (++counter + attempt) * 0xBF58476D1CE4E5B9ull;
    for (size_t i = 0; i < kSuffixLength; ++i) {
        seed ^= seed >> 29;
        seed *= 0x94D049BB133111EBull;
        out[i] = kSuffixLetters[(seed >> 32) % (sizeof kSuffixLetters - 1)];
    }
    out[kSuffixLength] = '\0';
}

} // namespace

extern "C" int tool_temp_create(TOOL_TEMP_FILE* file, int folder, const char* name, const char* prefix, int extraFlags)
{
    if (file == nullptr || name == nullptr || prefix == nullptr || folder < 0) {
        errno = EINVAL;
        return -1;
    }
    file->folder = -1;
    struct stat old {};
    if (::fstatat(folder, name, &old, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISREG(old.st_mode)) {
        errno = S_ISLNK(old.st_mode) ? ELOOP : EEXIST; // a link or anything else is not replaced
        return -1;
    }
    const int n = std::snprintf(file->target, sizeof file->target, "%s", name);
    const size_t stem = std::strlen(prefix) + std::strlen(name) + 1;
    if (n < 0 || static_cast<size_t>(n) >= sizeof file->target || stem + kSuffixLength >= sizeof file->temp) {
        errno = ENAMETOOLONG;
        return -1;
    }
    file->folder = ::fcntl(folder, F_DUPFD_CLOEXEC, 3);
    if (file->folder < 0)
        return -1;
    g_pending.set = 0;
    g_pending.folder = file->folder;
    for (int attempt = 0; attempt < kCreateTries; ++attempt) {
        char suffix[kSuffixLength + 1];
        makeSuffix(suffix, static_cast<unsigned>(attempt));
        std::snprintf(file->temp, sizeof file->temp, "%s%s.%s", prefix, name, suffix);
        std::memcpy(g_pending.name, file->temp, sizeof g_pending.name);
        const int fd =
            ::openat(file->folder, file->temp, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | extraFlags, 0600);
        if (fd >= 0) {
            g_pending.set = 1;
            return fd;
        }
        if (errno != EEXIST)
            break;
    }
    const int error = errno;
    ::close(file->folder);
    file->folder = -1;
    errno = error;
    return -1;
}

extern "C" int tool_temp_commit(TOOL_TEMP_FILE* file)
{
    const int renamed = ::renameat(file->folder, file->temp, file->folder, file->target);
    const int error = errno;
    if (renamed != 0)
        ::unlinkat(file->folder, file->temp, 0);
    g_pending.set = 0;
    ::close(file->folder);
    file->folder = -1;
    errno = error;
    return renamed;
}

extern "C" void tool_temp_discard(TOOL_TEMP_FILE* file)
{
    if (file->folder < 0)
        return;
    ::unlinkat(file->folder, file->temp, 0);
    g_pending.set = 0;
    ::close(file->folder);
    file->folder = -1;
}

extern "C" int tool_temp_name(const char* entry, const char* prefix)
{
    if (entry == nullptr || prefix == nullptr)
        return 0;
    const size_t prefixLength = std::strlen(prefix);
    const size_t length = std::strlen(entry);
    // The prefix, a name of at least one character, a dot and the suffix.
    if (std::strncmp(entry, prefix, prefixLength) != 0 || length < prefixLength + 1 + 1 + kSuffixLength)
        return 0;
    const char* suffix = entry + length - kSuffixLength;
    if (suffix[-1] != '.')
        return 0;
    for (size_t i = 0; i < kSuffixLength; ++i)
        if (!suffixLetter(suffix[i]))
            return 0;
    return 1;
}

extern "C" void tool_temp_remove_on_signals(void)
{
    struct sigaction action {};
    action.sa_handler = removePendingAndEnd;
    action.sa_flags = SA_RESETHAND;
    sigemptyset(&action.sa_mask);
    for (const int signal : kEndingSignals) {
        struct sigaction before {};
        if (sigaction(signal, nullptr, &before) == 0 && before.sa_handler != SIG_IGN)
            sigaction(signal, &action, nullptr);
    }
}
