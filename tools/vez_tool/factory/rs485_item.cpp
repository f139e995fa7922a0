// The RS485 item: half duplex (fixed frames, the driver switches the transceiver) or full
// duplex (an echo loop of 26 letters) on the board's RS485 port.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <termios.h>

#include "factory_internal.h"
#include "vez_factory.h"

namespace {

// Reads the board's CPLD data to learn whether an RS485 port exists and which mode it has, then
// drives the matching serial device at 9600 baud. In half duplex it only transmits, raising and
// dropping the send enable around each frame; in full duplex it keeps both directions enabled and
// compares every echoed byte. Two handles are used together: the board device for the enables and
// the serial port for the data. Transfer errors are printed and leave the return value alone.
constexpr uint8_t kHalfDuplexFrames[48] = FACTORY_RS485_FRAMES;

void enable(int io, unsigned long request, int32_t on)
{
    // The driver gets the address of the by-value parameter, which lives until this call returns.
    dev_ioctl(io, request, &on);
}

void sendFrame(int io, int port, const uint8_t* frame)
{
    enable(io, VEZIO_RS485_RECV_EN, 0);
    enable(io, VEZIO_RS485_SEND_EN, 1);
    sleep_ms(10);
    const ssize_t n = tool_dev().write(port, frame, 8);
    if (n < 0)
        std::printf(errno == EINTR ? "errno = EINTR, error = %s\n" : "write error: %s\n", std::strerror(errno));
    else if (n != 8)
        std::printf("write RS485 error:[%s]\n", std::strerror(errno));
    // A write may return while bytes are still queued. TCSBRK with a nonzero argument waits until
    // they are sent; dropping the send enable earlier could cut the frame off. Eight bytes at 9600
    // baud take about 8 ms at ten bits each.
    dev_ioctl(port, TCSBRK, reinterpret_cast<void*>(1)); // drain to the line
    sleep_ms(10);
    enable(io, VEZIO_RS485_SEND_EN, 0);
}

void halfDuplex(int io, int port)
{
    for (int pair = 0; pair < 3; ++pair) {
        // Each pair spans 16 bytes: pair 2 sends offsets 32 and 40, ending exactly at the table's
        // 48 bytes.
        sendFrame(io, port, kHalfDuplexFrames + pair * 16);
        sleep_ms(1000);
        sendFrame(io, port, kHalfDuplexFrames + pair * 16 + 8);
    }
}

void fullDuplex(int io, int port, const char* portName)
{
    enable(io, VEZIO_RS485_SEND_EN, 1);
    enable(io, VEZIO_RS485_RECV_EN, 1);
    sleep_ms(100);
    int errors = 0;
    char letter = 'a';
    for (int i = 0; i < 26; ++i) {
        if (tool_dev().write(port, &letter, 1) != 1) {
            std::printf(fmsg(M_RS485_SEND_FAIL), static_cast<unsigned>(letter), std::strerror(errno));
            ++errors;
        } else {
            const int ready = wait_readable(port, 500);
            char got = 0;
            // A failed wait is counted and reported like a timeout, so the read below runs only
            // when data is ready.
            if (ready <= 0) {
                std::printf("timeout\n");
                ++errors;
            } else if (tool_dev().read(port, &got, 1) != 1) {
                std::printf(fmsg(M_RS485_RECV_FAIL), std::strerror(errno));
                ++errors;
            } else if (got != letter) {
                std::printf(fmsg(M_RS485_MISMATCH), portName, letter, letter, got, got);
                ++errors;
            }
        }
        std::printf("#");
        std::fflush(stdout);
        letter = letter == 'y' ? 'a' : static_cast<char>(letter + 1);
    }
    enable(io, VEZIO_RS485_SEND_EN, 0);
    enable(io, VEZIO_RS485_RECV_EN, 0);
    std::printf(fmsg(M_RS485_SUMMARY), portName, 32, errors);
    std::printf("\n");
}

int runOnPort(int io, const char* portName, bool half)
{
    const int port = dev_open(portName, O_RDWR | O_NOCTTY);
    if (port < 0) {
        std::printf("open %s failed\n", portName);
        return -1;
    }
    if (serial_setup(port, B9600, true) != 0)
        std::printf("tcsetattr failed\n");
    if (half)
        halfDuplex(io, port);
    else
        fullDuplex(io, port, portName);
    dev_close(port);
    return 0;
}

} // namespace

extern "C" int32_t rs485_test(int, char**)
{
    std::printf("%s\n", fmsg(M_RS485_START));
    const int io = dev_open(BOARD_IO_DEVICE, O_RDWR);
    if (io < 0) {
        std::printf("%s\n", fmsg(M_CPLD_GET_FAIL));
        return -1;
    }
    CPLD_INFO cpld{};
    const int got = cpld_read(io, &cpld);
    if (got != 0) {
        std::printf("%s\n", fmsg(got == -1 ? M_CPLD_GET_FAIL : M_CPLD_BAD));
        dev_close(io);
        return -1;
    }
    const uint32_t field = cpld_word(cpld, 188);
    int result = 0;
    // Bits 9 to 12 equal to zero mean no port; otherwise nonzero bits 13 to 16 choose half duplex.
    // For example, 0x2200 yields 1 in both groups and runs half duplex, while 0x0200 runs full
    // duplex.
    if (((field >> 9) & 0xF) == 0) {
        std::printf("%s\n", fmsg(M_RS485_NONE));
    } else if (((field >> 13) & 0xF) != 0) {
        uint8_t detect = 0;
        if (dev_ioctl(io, VEZIO_RS485_DETECT, &detect) < 0) {
            // A failed detect request, like an absent board, leaves result at 0.
            std::printf("%s\n", fmsg(M_RS485_DETECT_FAIL));
        } else if (detect != 0) {
            std::printf("%s\n", fmsg(M_RS485_NO_BOARD));
        } else {
            std::printf("%s\n", fmsg(M_RS485_HALF));
            result = runOnPort(io, "/dev/ttyS1", true);
            std::printf("%s\n", fmsg(M_RS485_DONE));
        }
    } else {
        std::printf("%s\n", fmsg(M_RS485_FULL));
        result = runOnPort(io, cpld_board_code(cpld) == 20 ? "/dev/ttyS3" : "/dev/ttyS1", false);
        std::printf("%s\n", fmsg(M_RS485_DONE));
    }
    dev_close(io);
    std::fflush(stdout);
    return result;
}
