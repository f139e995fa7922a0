// Readers of the board I/O driver's parameter and CPLD blocks.
#include "board_records.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/ioctl.h>

#include "tool_env.h"

namespace {

// Fetches a fixed-size record from the board driver, opening and closing the device around a
// single request. A null buffer is refused before the open, and the descriptor is closed before
// the result is judged, so a failed request leaks none. The board code is cut out of the CPLD
// record.
int readBlock(unsigned long request, void* buffer, const char* failure)
{
    if (buffer == nullptr)
        return -14;
    const int fd = tool_dev().open(BOARD_IO_DEVICE, O_RDWR, 0);
    if (fd < 0) {
        std::printf("open %s failed, errno: %d\n", BOARD_IO_DEVICE, errno);
        return -19;
    }
    const int result = tool_dev().ioctl(fd, request, buffer);
    tool_dev().close(fd);
    if (result < 0) {
        std::printf("%s\n", failure);
        return -14;
    }
    return 0;
}

} // namespace

extern "C" int read_bootparam(BOOTPARAM_INFO* buffer)
{
    return readBlock(VEZIO_GET_BOOTPARAM, buffer, "get bootparams failed");
}

extern "C" int read_cpld(CPLD_INFO* buffer)
{
    return readBlock(VEZIO_GET_CPLD, buffer, "get cpld failed");
}

extern "C" int get_board_code(uint8_t* out)
{
    CPLD_INFO cpld{};
    const int result = read_cpld(&cpld);
    if (result != 0)
        return result;
    uint16_t upper;
    // Bytes 26 and 27 are the upper half of little-endian word 6: 0x00540000 there gives 0x0054,
    // and shifting by 2 gives code 0x15.
    std::memcpy(&upper, reinterpret_cast<const uint8_t*>(&cpld) + 26, sizeof upper);
    if (out != nullptr)
        *out = static_cast<uint8_t>((upper >> 2) & 0x7F);
    return 0;
}
