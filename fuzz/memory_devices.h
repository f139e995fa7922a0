// A device table for the tool fuzz targets: /proc/cmdline reads the bytes given, every other
// path is missing, so that no target reads or changes anything of this machine.
#pragma once

#include <cerrno>
#include <cstring>
#include <span>
#include <sys/types.h>

#include "tool_env.h"

namespace fuzzdevices {

// Serves the tool's device calls from memory: install hands over the table, a target points
// cmdline at its input, and open and read then walk those bytes. Span and position are shared by
// the whole process, so two readers would disturb each other. The bytes are borrowed and must
// outlive the reads.
inline std::span<const uint8_t>& cmdline()
{
    static std::span<const uint8_t> bytes;
    return bytes;
}

inline size_t& cmdlineAt()
{
    static size_t at = 0;
    return at;
}

constexpr int kCmdlineFd = 1000;

inline int open(const char* path, int, mode_t)
{
    if (std::strcmp(path, "/proc/cmdline") == 0) {
        // Rewinds on open; a position left from a longer input would make the unsigned subtraction
        // in read wrap.
        cmdlineAt() = 0;
        return kCmdlineFd;
    }
    errno = ENOENT;
    return -1;
}

inline int close(int)
{
    return 0;
}

inline ssize_t read(int fd, void* buffer, size_t count)
{
    if (fd != kCmdlineFd) {
        errno = EBADF;
        return -1;
    }
    // With 10 bytes and a count of 8, successive reads give 8, 2, then 0 for end of file.
    const size_t n = std::min(count, cmdline().size() - cmdlineAt());
    std::memcpy(buffer, cmdline().data() + cmdlineAt(), n);
    cmdlineAt() += n;
    return static_cast<ssize_t>(n);
}

inline ssize_t write(int, const void*, size_t)
{
    errno = EBADF;
    return -1;
}
inline off_t lseek(int, off_t, int)
{
    errno = EBADF;
    return -1;
}
inline int ioctl(int, unsigned long, void*)
{
    errno = ENOTTY;
    return -1;
}
inline void* mmap(void*, size_t, int, int, int, off_t)
{
    errno = ENODEV;
    // This is MAP_FAILED; mmap does not report failure as null.
    return reinterpret_cast<void*>(-1);
}
inline int munmap(void*, size_t)
{
    return 0;
}
inline int socket(int, int, int)
{
    errno = EACCES;
    return -1;
}
inline int socketIoctl(int, unsigned long, struct ifreq*)
{
    errno = ENODEV;
    return -1;
}

inline void install()
{
    // Static, so the table outlives this call; the entries are positional and must follow the
    // field order of ToolDevOps.
    static const ToolDevOps ops{open, close, read, write, lseek, ioctl, mmap, munmap, socket, socketIoctl};
    tool_dev_set_ops(&ops);
}

} // namespace fuzzdevices
