// The real device table: host paths, plain system calls; interface requests refused in the
// sandbox.
#include <cerrno>
#include <climits>
#include <fcntl.h>
#include <net/if.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/socket.h>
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

int realIoctl(int fd, unsigned long request, void* arg) { return ::ioctl(fd, request, arg); }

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

const ToolDevOps kReal = {realOpen, ::close, ::read, ::write, ::lseek, realIoctl, realMmap, ::munmap, ::socket,
                          realSocketIoctl};

const ToolDevOps* current = &kReal;

}  // namespace

const ToolDevOps& tool_dev() { return *current; }
const ToolDevOps& tool_dev_real() { return kReal; }

const ToolDevOps* tool_dev_set_ops(const ToolDevOps* ops)
{
    const ToolDevOps* previous = current;
    current = ops != nullptr ? ops : &kReal;
    return previous;
}
