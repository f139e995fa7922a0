// The maintenance tools' seams to the machine: where fixed paths are found, every device
// access, every system action, and the clock. Their defaults are the real behaviour; with the
// setting VEZ_TOOL_ROOT (a folder) the tools run in a sandbox: fixed absolute paths are found
// under that folder and system actions are only recorded in "<root>/system-actions.log".
#pragma once

#include <csignal>
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <sys/types.h>

#define VEZ_TOOL_ROOT_ENV "VEZ_TOOL_ROOT"
#define VEZ_TOOL_ACTIONS_LOG "system-actions.log"

// ---- Process start -----------------------------------------------------------------------

// Every tool's main calls this first. A tool started with one of the standard descriptors 0, 1
// and 2 closed (by an init script or a daemon) would hand that number to the next file, socket
// or device it opens, and its messages would go there: /dev/null is opened onto each one that
// is closed. When /dev/null cannot be opened the process ends at once with status 127, as
// nothing it writes could be trusted to go where it is meant.
void tool_keep_standard_descriptors();

// ---- Paths -------------------------------------------------------------------------------

// True when VEZ_TOOL_ROOT names a sandbox folder.
bool tool_sandboxed();

// Writes the host path of a logical path into out: "/home/app/..." under AI_HOME_ROOT when
// that is set, any other absolute path under VEZ_TOOL_ROOT when that is set, else unchanged.
// Relative paths stay as they are. Returns out, or nullptr when it does not fit.
char* tool_host_path(char* out, size_t outSize, const char* logicalPath);
// The folder tool_host_path puts before a logical path: "" when there is none.
const char* tool_host_root(const char* logicalPath);

// ---- Device layer ------------------------------------------------------------------------

struct ifreq;

// Every device access of the tools goes through one table. `open` takes the logical path;
// the real table opens its host path. In the sandbox a plain file also answers the block
// requests BLKGETSIZE, BLKGETSIZE64 (its size) and BLKFLSBUF (fsync). `socket_ioctl` is an interface request (SIOC...)
// on a socket; in the sandbox the real table refuses it (ENODEV) so that no request reaches one of this machine's
// interfaces. A sandbox device that is a plain file answers read requests from the file: the request's size in bytes at
// offset (request number x 4,096).
struct ToolDevOps {
    int (*open)(const char* logicalPath, int flags, mode_t mode);
    int (*close)(int fd);
    ssize_t (*read)(int fd, void* buf, size_t count);
    ssize_t (*write)(int fd, const void* buf, size_t count);
    off_t (*lseek)(int fd, off_t offset, int whence);
    int (*ioctl)(int fd, unsigned long request, void* arg);
    void* (*mmap)(void* addr, size_t length, int prot, int flags, int fd, off_t offset);
    int (*munmap)(void* addr, size_t length);
    int (*socket)(int domain, int type, int protocol);
    int (*socket_ioctl)(int fd, unsigned long request, struct ifreq* req);
};

// True when `fd` is a plain file standing for a device (a tool root's "dev/mem") that ends
// before `end`: a mapping past its end would fault on the first access instead of failing.
bool tool_dev_past_end(int fd, uint64_t end);

// The table in use, and the real one.
const ToolDevOps& tool_dev();
const ToolDevOps& tool_dev_real();
// Puts a table in place (nullptr: the real one); returns the one it replaces.
const ToolDevOps* tool_dev_set_ops(const ToolDevOps* ops);

// ---- System actions ----------------------------------------------------------------------

// Performs a system action (reboot, port write, shell command, klogctl, mount, console
// redirection) by calling perform(ctx), or in the sandbox appends `text` as one line to
// "<root>/system-actions.log" and returns 0 without performing it.
int tool_system_action(const char* text, int (*perform)(void* ctx), void* ctx);

// ---- Clock -------------------------------------------------------------------------------

// Waits, clock readings and interval timers of the tools; tests shorten waits and script
// signals and timers.
struct ToolClockOps {
    void (*sleep_us)(uint32_t microseconds);
    // Waits for one of the signals in `set` (blocked by the caller); returns its number or -1.
    int (*wait_signal)(const sigset_t* set, siginfo_t* info);
    uint64_t (*now_ms)(); // monotonic milliseconds
    // POSIX interval timers (timer_create, timer_settime, timer_delete): 0 or -1 with errno.
    int (*make_timer)(clockid_t clock, sigevent* event, timer_t* timer);
    int (*arm_timer)(timer_t timer, int flags, const itimerspec* value);
    int (*delete_timer)(timer_t timer);
};

// The real monotonic clock in milliseconds, whatever clock is put in place: for waits on
// sockets and other descriptors (poll, receive time-outs), which a test clock cannot shorten.
uint64_t tool_monotonic_ms();

const ToolClockOps& tool_clock();
const ToolClockOps* tool_clock_set_ops(const ToolClockOps* ops);

inline void tool_sleep_us(uint32_t microseconds)
{
    tool_clock().sleep_us(microseconds);
}
inline uint64_t tool_now_ms()
{
    return tool_clock().now_ms();
}
