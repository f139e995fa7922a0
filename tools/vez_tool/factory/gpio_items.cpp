// Board I/O items on /dev/vezio's GPIO, buzzer, key, LED and port-power requests, the PoE
// simulation over GPIO, and the disk exception record.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <getopt.h>
#include <initializer_list>

#include "factory_internal.h"
#include "vez_factory.h"

namespace {

// A GPIO selector: bits 0..11 the row, 12..14 the bit number, 15 the level; sent as two
// little-endian bytes.
struct GpioSelector {
    // Passed in place as the request argument; after VEZIO_GPIO_IN the callers read the level back
    // from these same two bytes.
    uint8_t bytes[2];
};

// Packs the fields by masking, so a row above 0xFFF or a bit above 7 loses its high bits instead
// of being refused. Row 0x123, bit 5, high gives 0x23 and 0x01 | 0x50 | 0x80 = 0xD1.
GpioSelector selector(uint32_t row, uint32_t bit, bool level)
{
    GpioSelector s{};
    s.bytes[0] = static_cast<uint8_t>(row & 0xFF);
    s.bytes[1] = static_cast<uint8_t>(((row >> 8) & 0x0F) | ((bit & 0x7) << 4) | (level ? 0x80 : 0));
    return s;
}

// Splits a word that is already packed, as the PoE port table holds them: 0xD123 becomes 0x23,
// 0xD1.
GpioSelector selector(uint16_t word)
{
    return GpioSelector{{static_cast<uint8_t>(word & 0xFF), static_cast<uint8_t>(word >> 8)}};
}

void gpioUsage()
{
    std::fprintf(stderr,
                 "\nUsage: gpio [option] row bit [value]\n\n    -r   type  reset type\n\n    -h         help\n\n");
}

// Reports a failed open itself, so callers just return -1. On success the caller owns the
// descriptor and must close it on every path.
int openBoardIo()
{
    const int fd = dev_open(BOARD_IO_DEVICE, O_RDWR);
    if (fd < 0)
        std::printf(fmsg(M_OPEN_FILE_FAIL), BOARD_IO_DEVICE, errno);
    return fd;
}

} // namespace

extern "C" int32_t buzzer_test(int, char**)
{
    const int fd = openBoardIo();
    if (fd < 0)
        return -1;
    // Three rounds of 1 then 0 with 200 ms after each request, about 1.2 seconds in all.
    for (int i = 0; i < 3; ++i) {
        for (uint8_t on : {uint8_t{1}, uint8_t{0}}) {
            uint8_t value = on;
            if (dev_ioctl(fd, VEZIO_BUZZER_BEEP, &value) < 0) {
                std::printf("%s\n", fmsg(M_BUZZER_FAIL));
                if (dev_close(fd) != 0)
                    std::printf("%s\n", fmsg(M_CLOSE_FAIL));
                return -1;
            }
            sleep_ms(200);
        }
    }
    if (dev_close(fd) != 0)
        std::printf("%s\n", fmsg(M_CLOSE_FAIL));
    return -1;
}

extern "C" int32_t gpio_tool(int argc, char** argv)
{
    // The harness menu can run several items in one process, and each may have moved getopt's
    // position; 0 makes glibc start a fresh scan.
    optind = 0;
    opterr = 0;
    bool reset = false;
    unsigned long long resetType = 0;
    int option;
    // The leading '+' stops the scan at the first non-option, so in "gpio 3 2 -1" the -1 stays a
    // value and is not parsed as an option.
    while ((option = getopt(argc, argv, "+r:h")) != -1) {
        if (option == 'r') {
            reset = true;
            resetType = std::strtoull(optarg, nullptr, 0);
        } else {
            gpioUsage();
            return -1;
        }
    }
    // Two operands read the pin, three or more write it using the third. With -r the operands are
    // ignored.
    const int rest = argc - optind;
    if (!reset && rest < 2) {
        gpioUsage();
        return -1;
    }
    const int fd = openBoardIo();
    if (fd < 0)
        return -1;
    int result = 0;
    if (reset) {
        uint64_t value = resetType;
        if (dev_ioctl(fd, VEZIO_RESETPIN, &value) < 0) {
            std::printf("ioctl VEZIO_RESETPIN failed, errno:%d!\n", errno);
            result = -1;
        }
    } else {
        const uint32_t row = static_cast<uint32_t>(std::strtoul(argv[optind], nullptr, 0));
        const uint32_t bit = static_cast<uint32_t>(std::strtoul(argv[optind + 1], nullptr, 0));
        if (rest == 2) {
            // The level bit goes out as 0 and is replaced by the driver's answer.
            GpioSelector s = selector(row, bit, false);
            if (dev_ioctl(fd, VEZIO_GPIO_IN, s.bytes) < 0) {
                std::printf("ioctl VEZIO_GPIO_IN failed, errno:%d!\n", errno);
                result = -1;
            } else {
                const int level = (s.bytes[1] >> 7) & 1;
                std::printf("GET GPIO%u_%u:%d[%s]\n", row, bit, level, level ? "HIGH" : "LOW");
            }
        } else {
            // Any non-zero number means high; text that is no number parses as 0 and so means low.
            const bool level = std::strtol(argv[optind + 2], nullptr, 0) != 0;
            GpioSelector s = selector(row, bit, level);
            // The level is expressed twice: by the choice of request and by the top bit of the
            // second byte.
            if (dev_ioctl(fd, level ? VEZIO_GPIO_SET : VEZIO_GPIO_CLR, s.bytes) < 0) {
                std::printf("ioctl VEZIO_GPIO_SET failed, errno:%d!\n", errno);
                result = -1;
            } else {
                std::printf("SET GPIO%u_%u:%d[%s]\n", row, bit, level ? 1 : 0, level ? "HIGH" : "LOW");
            }
        }
    }
    dev_close(fd);
    std::fflush(stdout);
    return result;
}

extern "C" int32_t reset_key_test(int, char**)
{
    const int fd = openBoardIo();
    if (fd < 0)
        return -1;
    std::printf("reset detect ready, please press the reset key.\n");
    int32_t value = 0;
    int result = 0;
    if (dev_ioctl(fd, VEZIO_RESET_KEY, &value) < 0) {
        std::printf("ioctl cmd %#x failed, errno:%d!\n", static_cast<unsigned>(VEZIO_RESET_KEY), errno);
        result = -1;
    } else {
        // Only the value 1 counts as pressed. A key that is not pressed is still a completed test
        // and returns 0; -1 is kept for a failed open or request.
        std::printf("reset key %s\n", value == 1 ? "pressed" : "not pressed");
    }
    dev_close(fd);
    std::fflush(stdout);
    return result;
}

namespace {

// The argument is four bytes: the LED number in little-endian order, the state in bit 4 of the
// third byte, then zero. LED 1 on is 01 00 10 00.
bool setLed(int fd, uint16_t led, bool on)
{
    uint8_t arg[4] = {static_cast<uint8_t>(led & 0xFF), static_cast<uint8_t>(led >> 8),
                      static_cast<uint8_t>(on ? 0x10 : 0), 0};
    if (dev_ioctl(fd, VEZIO_LED_CTL, arg) < 0) {
        std::printf("ioctl VEZIO_LED_CTL failed, errno:%d!\n", errno);
        return false;
    }
    return true;
}

} // namespace

extern "C" int32_t disk_led_test(int, char**)
{
    const int fd = openBoardIo();
    if (fd < 0)
        return -1;
    std::printf("%s\n%s\n", fmsg(M_HDDLED_START), fmsg(M_HDDLED_ON));
    // Without the flush, buffered text could reach the operator only after the wait.
    std::fflush(stdout);
    sleep_ms(2000);
    if (!setLed(fd, 1, true)) {
        dev_close(fd);
        return -1;
    }
    for (int second = 1; second <= 10; ++second) {
        sleep_ms(1000);
        std::printf(fmsg(M_HDDLED_WAIT), second);
        std::fflush(stdout);
    }
    std::printf("%s\n", fmsg(M_HDDLED_OFF));
    // The outcome is kept until after the close, so both paths release the descriptor.
    const bool off = setLed(fd, 1, false);
    dev_close(fd);
    if (!off)
        return -1;
    std::printf("%s\n", fmsg(M_HDDLED_END));
    std::fflush(stdout);
    return 0;
}

extern "C" int32_t poe_simulation_test(int, char**)
{
    struct PortGpio {
        uint16_t input, output;
    };
    static const PortGpio kPorts[FACTORY_POE_PORTS] = FACTORY_POE_GPIO;
    std::printf("%s\n", fmsg(M_POESIM_START));
    const int fd = openBoardIo();
    if (fd < 0)
        return -1;
    uint32_t status = 0;
    int result = 0;
    // Each round samples every input before driving any output. round_allowed ends the loop
    // normally; a failed request ends it with -1.
    for (uint64_t round = 0; round_allowed(round) && result == 0; ++round) {
        for (int port = 0; port < FACTORY_POE_PORTS && result == 0; ++port) {
            GpioSelector s = selector(kPorts[port].input);
            if (dev_ioctl(fd, VEZIO_GPIO_IN, s.bytes) < 0) {
                std::printf("ioctl VEZIO_GPIO_IN failed, errno: %d\n", errno);
                result = -1;
            } else if ((s.bytes[1] & 0x80) == 0) {
                // The sense is inverted: a low input sets the port's bit. With only ports 0 and 2
                // low, status is 5. One bit per port in 32 bits limits the table to 32 ports.
                status |= 1u << port;
            } else {
                status &= ~(1u << port);
            }
        }
        // A failed read leaves status partly updated, so it must not reach the outputs.
        if (result != 0)
            break;
        std::printf("g_poe_port.status: %u\n", status);
        for (int port = 0; port < FACTORY_POE_PORTS && result == 0; ++port) {
            GpioSelector s = selector(kPorts[port].output);
            // Keeps the row and bit from the table and replaces only the level. With status 5, a
            // second byte of 0x51 becomes 0xD1 for port 2 and stays 0x51 for port 1.
            s.bytes[1] = static_cast<uint8_t>((s.bytes[1] & 0x7F) | (((status >> port) & 1) << 7));
            if (dev_ioctl(fd, VEZIO_GPIO_OUT, s.bytes) < 0) {
                std::printf("ioctl VEZIO_GPIO_OUT failed, errno: %d\n", errno);
                result = -1;
            }
        }
        std::fflush(stdout);
        if (result == 0)
            sleep_ms(1000);
    }
    dev_close(fd);
    return result;
}

extern "C" int32_t usb_power_tool(int argc, char** argv)
{
    if (argc < 2 || argc > 3) {
        std::printf("%s\n", fmsg(M_USB_USAGE));
        return -1;
    }
    const int enable = std::atoi(argv[1]) != 0 ? 1 : 0;
    // Without a count, ports 0 to 3 are switched.
    const int count = argc == 3 ? std::atoi(argv[2]) : 4;
    const char* word = enable ? "enable" : "disable";
    const int fd = openBoardIo();
    if (fd < 0)
        return -1;
    // The port number has only the low four bits of the request byte, hence the cap at 16. A
    // failed port is reported and the rest are still tried; the return value stays 0.
    for (int port = 0; port < count && port < 16; ++port) {
        // Enabling port 3 sends 0x13, disabling it sends 0x03.
        uint8_t value = static_cast<uint8_t>((enable << 4) | port);
        if (dev_ioctl(fd, VEZIO_USB_POWER, &value) < 0)
            std::printf("%s USB port %d failed! error:%d\n", word, port, errno);
        else
            std::printf("%s USB port %d success!\n", word, port);
    }
    dev_close(fd);
    std::printf(fmsg(M_USB_REPLUG), fmsg(enable ? M_USB_ENABLED : M_USB_DISABLED));
    if (enable)
        std::printf("%s\n", fmsg(M_USB_HINT));
    std::fflush(stdout);
    return 0;
}

// The record must have room for HDISK_EXC_SIZE bytes. It is written only on success, so after -1
// it holds what the caller left there.
extern "C" int get_hdisk_exception(const char* deviceName, void* record)
{
    if (deviceName == nullptr) {
        std::printf("%s is NULL\n", "device name");
        return -1;
    }
    if (record == nullptr) {
        std::printf("%s is NULL\n", "HDISK_EXC struct");
        return -1;
    }
    // The drive letter is the eighth character of a name such as "/dev/sda".
    if (std::strlen(deviceName) < 8 || deviceName[7] < 'a' || deviceName[7] > 'h') {
        std::printf("bad device name: %s\n", deviceName);
        return -1;
    }
    const int fd = dev_open(BOARD_IO_DEVICE, O_RDWR);
    if (fd < 0) {
        std::printf("open /dev/vezio failed\n");
        return -1;
    }
    // Request and reply share one buffer: a four-byte drive index, then the exception record.
    uint8_t buffer[4 + HDISK_EXC_SIZE] = {};
    // "/dev/sdc" gives 2. Characters after the eighth are not looked at, so "/dev/sdc1" gives 2 as
    // well.
    const uint32_t index = static_cast<uint32_t>(deviceName[7] - 'a');
    std::memcpy(buffer, &index, sizeof index);
    const int result = dev_ioctl(fd, VEZIO_HDISK_EXC, buffer);
    dev_close(fd);
    if (result < 0) {
        std::printf("get hard drive exceptions, return %d\n", result);
        return -1;
    }
    std::memcpy(record, buffer + 4, HDISK_EXC_SIZE);
    return 0;
}
