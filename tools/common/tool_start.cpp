// The start of every tool: the standard descriptors are kept from reuse.
#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

#include "tool_env.h"

void tool_keep_standard_descriptors()
{
    for (int fd = 0; fd <= 2; ++fd) {
        if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF)
            continue;
        // The lowest free number is the one just found closed.
        const int opened = ::open("/dev/null", O_RDWR);
        if (opened != fd)
            ::_exit(127);
    }
}
