// The real device table: host paths, plain system calls; interface requests refused in the
// sandbox.
#include <cerrno>
#include <climits>
#include <fcntl.h>
#include <linux/fs.h>
#include <net/if.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include "tool_env.h"

namespace {

int realOpen(const char* logicalPath, int flags, mode_t mode)
{
    char path[PATH_MAX];
    if (tool_host_path(path, sizeof path, logicalPath) == nullptr) {
        errno = ENAMETOOLONG;
        return -1;
    }
    return ::open(path, flags, mode);
}

// In the sandbox a device may be a plain file of answers: a read request is answered with
// its size in bytes from offset (request number x 4,096) of the file.
constexpr off_t kSandboxAnswerSlot = 4096;

int realIoctl(int fd, unsigned long request, void* arg)
{
    struct stat info {};
    if (tool_sandboxed() && fstat(fd, &info) == 0 && S_ISREG(info.st_mode)) {
        // A plain file also stands for a block device: its size and the buffer flush.
        if (request == BLKGETSIZE64 && arg != nullptr) {
            *static_cast<uint64_t*>(arg) = static_cast<uint64_t>(info.st_size);
            return 0;
        }
        if (request == BLKGETSIZE && arg != nullptr) {
            *static_cast<unsigned long*>(arg) = static_cast<unsigned long>(info.st_size / 512);
            return 0;
        }
        if (request == BLKFLSBUF)
            return ::fsync(fd);
        const size_t size = _IOC_SIZE(request);
        if ((_IOC_DIR(request) & _IOC_READ) != 0 && size > 0 && arg != nullptr &&
            ::pread(fd, arg, size, static_cast<off_t>(_IOC_NR(request)) * kSandboxAnswerSlot) ==
                static_cast<ssize_t>(size))
            return 0;
        errno = ENOTTY;
        return -1;
    }
    return ::ioctl(fd, request, arg);
}

int realSocketIoctl(int fd, unsigned long request, struct ifreq* req)
{
    if (tool_sandboxed()) {
        errno = ENODEV;
        return -1;
    }
    return ::ioctl(fd, request, req);
}

void* realMmap(void* addr, size_t length, int prot, int flags, int fd, off_t offset)
{
    return ::mmap(addr, length, prot, flags, fd, offset);
}

const ToolDevOps kReal = {realOpen,  ::close,  ::read,   ::write,  ::lseek,
                          realIoctl, realMmap, ::munmap, ::socket, realSocketIoctl};

const ToolDevOps* current = &kReal;

} // namespace

bool tool_dev_past_end(int fd, uint64_t end)
{
    struct stat info {};
    return ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && end > static_cast<uint64_t>(info.st_size);
}

const ToolDevOps& tool_dev()
{
    return *current;
}
const ToolDevOps& tool_dev_real()
{
    return kReal;
}

const ToolDevOps* tool_dev_set_ops(const ToolDevOps* ops)
{
    const ToolDevOps* previous = current;
    current = ops != nullptr ? ops : &kReal;
    return previous;
}
