// Helpers shared by the factory items: message lookup, device access, serial set-up, waits
// through the clock seam, loop bounds and console lines.
#include <cerrno>
#include <climits>
#include <cstring>
#include <poll.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include "factory_internal.h"
#include "vez_factory_testing.h"

namespace {

// Gives the factory items one route to devices, file information, time and loop limits, so that
// tests can replace what lies behind it. Device calls go through tool_dev(), path queries
// translate the logical path with tool_host_path before asking the system, and waits use the tool
// clock. The four variables here are hooks filled by the factory_testing_set_ functions; zero or
// null selects normal behaviour. They are plain process-wide globals without locking and keep
// their value until set again.
uint64_t g_roundLimit = 0;
int (*g_sysinfo)(struct sysinfo*) = nullptr;
int (*g_stat)(const char*, struct stat*) = nullptr;
int (*g_statfs)(const char*, struct statfs*) = nullptr;

} // namespace

// Passes mode 0, so a call with O_CREAT belongs in dev_open_mode.
int dev_open(const char* logicalPath, int flags)
{
    return tool_dev().open(logicalPath, flags, 0);
}

int dev_open_mode(const char* logicalPath, int flags, mode_t mode)
{
    return tool_dev().open(logicalPath, flags, mode);
}

int dev_ioctl(int fd, unsigned long request, void* arg)
{
    return tool_dev().ioctl(fd, request, arg);
}

int dev_close(int fd)
{
    return tool_dev().close(fd);
}

// A hook receives the logical path as given, before any translation to a host path.
int dev_stat(const char* logicalPath, struct stat* info)
{
    if (g_stat != nullptr)
        return g_stat(logicalPath, info);
    char path[PATH_MAX];
    if (tool_host_path(path, sizeof path, logicalPath) == nullptr) {
        errno = ENAMETOOLONG;
        return -1;
    }
    return ::stat(path, info);
}

int dev_statfs(const char* logicalPath, struct statfs* info)
{
    if (g_statfs != nullptr)
        return g_statfs(logicalPath, info);
    char path[PATH_MAX];
    if (tool_host_path(path, sizeof path, logicalPath) == nullptr) {
        errno = ENAMETOOLONG;
        return -1;
    }
    return ::statfs(path, info);
}

// Asks the system directly and does not consult g_stat, so a stat hook has no effect here. Any
// failure, including a path that is too long, counts as absent.
bool dev_exists(const char* logicalPath)
{
    char path[PATH_MAX];
    struct stat info {};
    return tool_host_path(path, sizeof path, logicalPath) != nullptr && ::stat(path, &info) == 0;
}

// Returns -1 when the request fails and -2 when the first word is not CPLD_MAGIC; in the second
// case the caller's structure has already been handed to the driver.
int cpld_read(int fd, CPLD_INFO* cpld)
{
    if (dev_ioctl(fd, VEZIO_GET_CPLD, cpld) < 0)
        return -1;
    return cpld->words[0] == CPLD_MAGIC ? 0 : -2;
}

// The offset is in bytes and is not checked, so offset + 2 must stay within CPLD_INFO. Copying
// with memcpy allows odd offsets; the value is in host byte order.
uint16_t cpld_half(const CPLD_INFO& cpld, size_t offset)
{
    uint16_t value = 0;
    std::memcpy(&value, reinterpret_cast<const uint8_t*>(&cpld) + offset, sizeof value);
    return value;
}

uint32_t cpld_word(const CPLD_INFO& cpld, size_t offset)
{
    uint32_t value = 0;
    std::memcpy(&value, reinterpret_cast<const uint8_t*>(&cpld) + offset, sizeof value);
    return value;
}

// Takes bits 2 to 8 of the half-word at byte 26: 0x0354 shifted right by 2 is 0xD5, and the mask
// leaves 0x55.
uint8_t cpld_board_code(const CPLD_INFO& cpld)
{
    return static_cast<uint8_t>((cpld_half(cpld, 26) >> 2) & 0x7F);
}

int serial_setup(int fd, unsigned speed, bool receiverAndLocal)
{
    struct termios tio {};
    if (dev_ioctl(fd, TCGETS, &tio) < 0)
        return -1;
    cfmakeraw(&tio);
    tio.c_cflag &= ~(CSIZE | PARENB | CSTOPB | CRTSCTS);
    tio.c_cflag |= CS8;
    if (receiverAndLocal)
        tio.c_cflag |= CREAD | CLOCAL;
    // A blocking read returns as soon as one byte is there, with no timer.
    tio.c_cc[VMIN] = 1;
    tio.c_cc[VTIME] = 0;
    cfsetispeed(&tio, speed);
    cfsetospeed(&tio, speed);
    dev_ioctl(fd, TCFLSH, reinterpret_cast<void*>(TCIOFLUSH));
    return dev_ioctl(fd, TCSETS, &tio) < 0 ? -1 : 0;
}

void sleep_ms(uint32_t ms)
{
    tool_sleep_us(ms * 1000u);
}

// Returns 1 when readable, 0 on timeout and -1 on error. The time is checked after the poll, so a
// timeout of 0 still polls once; with 25 and exact sleeps it polls at 0, 10, 20 and 30 ms.
int wait_readable(int fd, uint32_t timeoutMs)
{
    // Short real polls between waits on the clock seam, so that tests can shorten the wait.
    constexpr uint32_t kStepMs = 10;
    const uint64_t start = tool_now_ms();
    for (;;) {
        struct pollfd p {
            fd, POLLIN, 0
        };
        const int n = ::poll(&p, 1, 0);
        if (n < 0 && errno != EINTR)
            return -1;
        // A hang-up alone counts as readable, so the caller's next read can find the end of input.
        // An error flag gives -1 only when no data is waiting.
        if (n > 0)
            return (p.revents & (POLLERR | POLLNVAL)) != 0 && (p.revents & POLLIN) == 0 ? -1 : 1;
        if (tool_now_ms() - start >= timeoutMs)
            return 0;
        sleep_ms(kStepMs);
    }
}

// Rounds count from 0: a limit of 3 allows rounds 0, 1 and 2, and a limit of 0 means no limit.
bool round_allowed(uint64_t round)
{
    return g_roundLimit == 0 || round < g_roundLimit;
}

int factory_sysinfo(struct sysinfo* info)
{
    return g_sysinfo != nullptr ? g_sysinfo(info) : ::sysinfo(info);
}

// Returns the stored length, 0 for an empty line, or -1 when input ends before any byte. Reading
// byte by byte leaves what follows the newline for the next reader.
int read_input_line(char* buffer, size_t size)
{
    size_t n = 0;
    bool any = false;
    for (;;) {
        char c = 0;
        const ssize_t got = ::read(STDIN_FILENO, &c, 1);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0) {
            if (!any)
                return -1;
            break;
        }
        any = true;
        if (c == '\n')
            break;
        // Keeps one place for the terminator, so 128 bytes hold 127 characters. The rest of a long
        // line is read and dropped, so it cannot turn up as the next answer.
        if (c != '\r' && n + 1 < size)
            buffer[n++] = c;
    }
    if (size > 0)
        buffer[n] = '\0';
    return static_cast<int>(n);
}

extern "C" void factory_testing_set_round_limit(uint64_t rounds)
{
    g_roundLimit = rounds;
}

extern "C" void factory_testing_set_stat(int (*reader)(const char* logicalPath, struct stat* info))
{
    g_stat = reader;
}

extern "C" void factory_testing_set_statfs(int (*reader)(const char* logicalPath, struct statfs* info))
{
    g_statfs = reader;
}

extern "C" void factory_testing_set_sysinfo(int (*reader)(struct sysinfo* info))
{
    g_sysinfo = reader;
}
