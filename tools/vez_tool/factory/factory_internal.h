// Shared ground of the factory items: the message table, the driver request numbers, and the
// helpers every item uses for devices, waits, loop bounds and console input.
#pragma once

#include <cstddef>
#include <cstdint>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/sysinfo.h>

#include "board_records.h"
#include "factory_settings.h"
#include "tool_env.h"

// ---- Messages ------------------------------------------------------------------------------

enum FactoryMessage {
#define FMSG(name, text) name,
#include "factory_messages.def"
#undef FMSG
    FACTORY_MESSAGE_COUNT
};

const char* factory_message_text(int id);
int factory_message_count();
// The GBK text of a message.
inline const char* fmsg(FactoryMessage id)
{
    return factory_message_text(static_cast<int>(id));
}

// ---- Requests --------------------------------------------------------------------------------

#define VEZ_IOC_RW(nr, size) _IOC(_IOC_READ | _IOC_WRITE, FACTORY_BOARD_IOC_TYPE, (nr), (size))
#define VEZ_IOC_W(nr, size) _IOC(_IOC_WRITE, FACTORY_BOARD_IOC_TYPE, (nr), (size))

// /dev/vezio
#define VEZIO_GPIO_OUT VEZ_IOC_RW(1, 2)
#define VEZIO_GPIO_IN VEZ_IOC_RW(2, 2)
#define VEZIO_GPIO_SET VEZ_IOC_RW(3, 2)
#define VEZIO_GPIO_CLR VEZ_IOC_RW(4, 2)
#define VEZIO_BUZZER_BEEP VEZ_IOC_RW(5, 1)
// Requests 6, 7 and 23 carry 64-bit values: their size field says 4, their buffer holds 8.
#define VEZIO_ALARM_IN VEZ_IOC_RW(6, 4)
#define VEZIO_ALARM_OUT VEZ_IOC_RW(7, 4)
#define VEZIO_IOP_SET_MODE VEZ_IOC_RW(10, 4)
#define VEZIO_RS485_SEND_EN VEZ_IOC_RW(11, 4)
#define VEZIO_RS485_RECV_EN VEZ_IOC_RW(12, 4)
#define VEZIO_ALARM_DETECT VEZ_IOC_RW(13, 1)
#define VEZIO_USB_POWER VEZ_IOC_RW(14, 1)
#define VEZIO_RS485_DETECT VEZ_IOC_RW(17, 1)
#define VEZIO_HDMI_DETECT VEZ_IOC_RW(18, 4)
#define VEZIO_VGA_DETECT VEZ_IOC_RW(19, 4)
#define VEZIO_RESET_KEY VEZ_IOC_RW(20, 4)
#define VEZIO_LED_CTL VEZ_IOC_RW(21, 4)
#define VEZIO_RESETPIN VEZ_IOC_RW(23, 4)
#define VEZIO_HDISK_EXC 0x00081018u
#define VEZIO_EXT_BOARD _IOC(_IOC_READ | _IOC_WRITE, 'S', 1, 2)

// Other board devices
#define VEZSENSOR_GET_TEMP _IOC(_IOC_WRITE, 'S', 2, 4)
#define VEZFAN_SET_DUTY _IOC(_IOC_WRITE, 'P', 1, 4)
#define VEZFAN_GET_DUTY _IOC(_IOC_READ, 'P', 2, 4)
#define VEZNET_NAS_KILL VEZ_IOC_W(1, 1)

// ---- Devices ---------------------------------------------------------------------------------

int dev_open(const char* logicalPath, int flags);
int dev_open_mode(const char* logicalPath, int flags, mode_t mode);
int dev_ioctl(int fd, unsigned long request, void* arg);
int dev_close(int fd);
// True when the logical path exists (under the sandbox root when there is one).
bool dev_exists(const char* logicalPath);

// Status of a device node or file (major/minor of a node, size), through a seam tests
// replace: 0 or -1 with errno.
int dev_stat(const char* logicalPath, struct stat* info);
// File-system figures of a mounted folder, through a seam tests replace.
int dev_statfs(const char* logicalPath, struct statfs* info);

// Reads CPLD_INFO through an open /dev/vezio: 0, -1 for a failed request, -2 for a bad magic.
int cpld_read(int fd, CPLD_INFO* cpld);
uint16_t cpld_half(const CPLD_INFO& cpld, size_t offset);
uint32_t cpld_word(const CPLD_INFO& cpld, size_t offset);
uint8_t cpld_board_code(const CPLD_INFO& cpld);

// Sets a serial port raw, 8N1 at the given speed (B9600, ...); 0 or -1.
int serial_setup(int fd, unsigned speed, bool receiverAndLocal);

// ---- Time and loops ----------------------------------------------------------------------------

void sleep_ms(uint32_t ms);
// Waits through the clock seam until fd has input: 1 ready, 0 timed out, -1 error.
int wait_readable(int fd, uint32_t timeoutMs);
// False once a test-set bound on rounds is reached; loops "for ever" otherwise.
bool round_allowed(uint64_t round);
int factory_sysinfo(struct sysinfo* info);

// ---- Console input -----------------------------------------------------------------------------

// Reads one line from standard input into buffer (at most size - 1 characters, the line end
// dropped, the rest of a longer line discarded); -1 at end of input.
int read_input_line(char* buffer, size_t size);

inline uint32_t round_up8(uint32_t n)
{
    return (n + 7u) & ~7u;
}
