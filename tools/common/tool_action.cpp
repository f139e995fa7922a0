// System actions: performed on the device, only recorded in the sandbox.
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <unistd.h>

#include "tool_env.h"

// Performs a system action through its callback or, in the sandbox, appends its text as a line to
// the log and answers 0 without calling perform. A null perform therefore fails only outside the
// sandbox.
int tool_system_action(const char* text, int (*perform)(void* ctx), void* ctx)
{
    if (tool_sandboxed()) {
        std::string path = std::string(std::getenv(VEZ_TOOL_ROOT_ENV)) + "/" VEZ_TOOL_ACTIONS_LOG;
        // O_APPEND puts each line at the current end, also when several processes log.
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
        if (fd >= 0) {
            std::string line = std::string(text != nullptr ? text : "") + "\n";
            ssize_t written = ::write(fd, line.data(), line.size());
            (void)written;
            ::close(fd);
        }
        return 0;
    }
    if (perform == nullptr) {
        errno = EINVAL;
        return -1;
    }
    return perform(ctx);
}
