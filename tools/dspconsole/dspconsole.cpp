// The console redirect tool. TIOCCONS is a system action: in the sandbox only recorded.
#include "dspconsole.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/ioctl.h>
#include <unistd.h>

#include "tool_env.h"

namespace {

constexpr const char* kSystemConsole = "/dev/console";

int redirectConsole(void* fd)
{
    return tool_dev().ioctl(*static_cast<int*>(fd), TIOCCONS, nullptr);
}

} // namespace

extern "C" int dspconsole_main(int argc, char** argv)
{
    if (argc < 2) {
        std::printf("miss argument\nopen ssh: ./dspconsole on\nclose ssh: ./dspconsole off\n");
        return 0;
    }
    const char* terminal = ::ttyname(1);
    std::printf("tty_name: %s\n", terminal != nullptr ? terminal : "(null)");
    const char* device;
    if (std::strcmp(argv[1], "on") == 0)
        device = terminal;
    else if (std::strcmp(argv[1], "off") == 0)
        device = kSystemConsole;
    else {
        std::printf("error argument\n");
        return 0;
    }
    std::fflush(stdout);
    int fd = device != nullptr ? tool_dev().open(device, O_WRONLY | O_NOCTTY, 0) : -1;
    if (fd < 0) {
        // In a tool root the attempt is still recorded, with why the device did not open.
        if (device != nullptr && tool_sandboxed()) {
            const std::string attempt =
                std::string("TIOCCONS ") + device + " (not opened: " + std::strerror(errno) + ")";
            tool_system_action(attempt.c_str(), redirectConsole, &fd);
        }
        errno = EBADF; // the request on no descriptor
    } else {
        errno = 0;
        const std::string action = std::string("TIOCCONS ") + device;
        if (tool_system_action(action.c_str(), redirectConsole, &fd) == 0)
            errno = 0;
    }
    std::perror("ioctl TIOCCONS");
    if (fd >= 0)
        tool_dev().close(fd);
    return 0;
}
