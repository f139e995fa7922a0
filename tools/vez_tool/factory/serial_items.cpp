// Serial and network items: the NFS clean-up request, the modem's AT command port and the
// board's version date kept in an I2C device.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <getopt.h>
#include <linux/i2c-dev.h>
#include <termios.h>
#include <unistd.h>

#include "factory_internal.h"
#include "vez_factory.h"

// Talks to three separate devices: it passes an operator-chosen mount path to a network driver,
// exchanges a command with a modem over a serial port, and reads three bytes from an I2C device to
// print as a date. Each item opens its node, does its work and closes it, and nothing is shared
// between them. Return values differ: the first two use 0 for completion, the date item does not.
extern "C" int32_t nfs_kill_test(int, char**)
{
    std::printf("%s\n", fmsg(M_NFS_START));
    char path[128] = "/mnt/test";
    std::printf("Please input nfs path[default:%s]:", path);
    std::fflush(stdout);
    char line[128];
    // A result of zero or less keeps the default /mnt/test. Both arrays are 128 bytes, so the copy
    // fills path exactly; changing one size means changing the other.
    if (read_input_line(line, sizeof line) > 0) // at most 127 characters and the terminator
        std::memcpy(path, line, sizeof path);
    std::printf("Kill the nfs path[%s]\n", path);
    const int fd = dev_open("/dev/veznet", O_RDWR);
    if (fd < 0) {
        std::printf("device open fail\n");
        // stdout is buffered and stderr is not, so flushing first keeps the messages in order when
        // both go to the same place.
        std::fflush(stdout);
        std::perror("open /dev/veznet failed.\n");
        return -1;
    }
    const int ret = dev_ioctl(fd, VEZNET_NAS_KILL, path);
    dev_close(fd);
    if (ret < 0) {
        std::fflush(stdout);
        std::perror("vezio_nas_kill_data failed.\n");
        return -1;
    }
    std::printf("Kill the nfs path done.\n%s\n", fmsg(M_NFS_DONE));
    std::fflush(stdout);
    return 0;
}

namespace {

void atUsage()
{
    std::fprintf(stderr, "\nUsage: [-d /dev/ttyUSB2] [-i interval] [-c count] [-a AT commond]\n"
                         "    -d         device_name\n    -i         interval\n    -c         count\n"
                         "    -a         AT commond\n    -h         help\n\n");
}

} // namespace

extern "C" int32_t at_command_test(int argc, char** argv)
{
    char device[128] = "/dev/ttyUSB2";
    char command[256] = "AT";
    int count = 2;
    int interval = 2;
    if (argc <= 1)
        std::printf("%s\n", fmsg(M_AT_DEFAULTS));
    static const struct option kLong[] = {
        {"device_name", required_argument, nullptr, 'd'},
        {"AT commond", required_argument, nullptr, 'a'},
        {"count", required_argument, nullptr, 'c'},
        {"interval", required_argument, nullptr, 'i'},
        {"help", no_argument, nullptr, 'h'},
        {nullptr, 0, nullptr, 0},
    };
    // Setting optind to 0 makes glibc restart its scanner, so an earlier getopt run in this
    // process cannot affect the parsing.
    optind = 0;
    // getopt's own error messages are silenced; unknown options and missing arguments reach the
    // default case, which prints the usage instead. Asking for help takes the same path and also
    // returns -1.
    opterr = 0;
    int option;
    while ((option = getopt_long(argc, argv, "hd:c:i:a:", kLong, nullptr)) != -1) {
        switch (option) {
        case 'd':
            std::snprintf(device, sizeof device, "%s", optarg);
            break;
        case 'a':
            std::snprintf(command, sizeof command, "%s", optarg);
            break;
        case 'c':
            count = std::atoi(optarg);
            break;
        case 'i':
            interval = std::atoi(optarg);
            break;
        default:
            atUsage();
            return -1;
        }
    }
    const int fd = dev_open(device, O_RDWR | O_NOCTTY | O_SYNC);
    if (fd < 0) {
        std::printf("unable to open %s\n", device);
        return -1;
    }
    // A port that cannot be configured is reported, but the exchange still goes ahead with its
    // present settings.
    if (serial_setup(fd, B115200, true) != 0) {
        std::printf("Setting the attribtions of %s failed!\n", device);
        std::fflush(stdout);
        std::perror("");
    }
    // The command with its line end, in a buffer of its own.
    char line[260];
    // The command holds at most 255 characters, so with the line end and terminator it needs 258
    // bytes and is never cut. lineLength is therefore the true length, 4 for "AT".
    const int lineLength = std::snprintf(line, sizeof line, "%s\r\n", command);
    int result = 0;
    // A count of zero or less sends nothing and returns 0.
    for (int round = 0; round < count; ++round) {
        const ssize_t sent = tool_dev().write(fd, line, static_cast<size_t>(lineLength));
        std::printf("Send(%d):%s\n", static_cast<int>(sent), command);
        std::fflush(stdout);
        sleep_ms(2);
        const int ready = wait_readable(fd, 5000);
        if (ready < 0) {
            std::printf("select error\n%d\n", ready);
            result = -1;
            // A timeout or a failed wait ends the remaining rounds, unlike the verdicts on an
            // answer below.
            break;
        }
        if (ready == 0) {
            std::printf("read %s timeout\n", device);
            result = -1;
            break;
        }
        char answer[2049] = {};
        // One byte less than the buffer is read, so the zero fill always terminates the answer for
        // printing.
        const ssize_t got = tool_dev().read(fd, answer, 2048);
        // A bare echo of the command has exactly the length that was sent, so an answer of that
        // length counts as a failure. For "AT", 4 bytes back fail, while an echo followed by a
        // reply is longer and passes.
        if (got < 0) {
            std::printf("read %s error\n%s\n", device, fmsg(M_TEST_FAIL));
        } else if (got == lineLength) {
            std::printf("%s\n", fmsg(M_TEST_FAIL));
        } else {
            std::printf("Rec(%d):%s\n", static_cast<int>(got), answer);
            std::printf("%s\n", fmsg(M_TEST_OK));
        }
        std::fflush(stdout);
        // The interval is in seconds and separates rounds only, so the default of 2 waits 2000 ms
        // once between two rounds.
        if (round + 1 < count)
            sleep_ms(static_cast<uint32_t>(interval) * 1000u);
    }
    dev_close(fd);
    return result;
}

extern "C" int32_t version_date_test(int, char**)
{
    const int fd = dev_open("/dev/i2c-0", O_RDWR);
    if (fd < 0) {
        std::printf("Open i2c dev error!\n");
        return -errno;
    }
    // The forced variant sets the address even when a kernel driver has already claimed it, where
    // plain I2C_SLAVE would fail as busy.
    if (dev_ioctl(fd, I2C_SLAVE_FORCE, reinterpret_cast<void*>(0x6C)) < 0) {
        std::printf("%s\n", fmsg(M_I2C_ADDR_FAIL));
        dev_close(fd);
        return -5;
    }
    // The order must follow the loop index, since entry i names the part that could not be read:
    // year, month, then day.
    static const FactoryMessage kFailures[3] = {M_I2C_YY_FAIL, M_I2C_MM_FAIL, M_I2C_DD_FAIL};
    int parts[3] = {};
    ssize_t last = 0;
    for (int i = 0; i < 3; ++i) {
        uint8_t buffer = static_cast<uint8_t>(0xF1 + i);
        last = tool_dev().read(fd, &buffer, 1);
        if (last != 1) {
            std::printf("%s\n", fmsg(kFailures[i]));
            dev_close(fd);
            return -5;
        }
        parts[i] = buffer;
    }
    dev_close(fd);
    char date[32];
    // The parts are printed in decimal without padding, so 15, 4 and 1 become 2015-4-1.
    std::snprintf(date, sizeof date, "20%d-%d-%d", parts[0], parts[1], parts[2]);
    std::printf(fmsg(M_VERSION_DATE), date);
    std::printf("+--------+--------+--------+------------------------+--------+\n");
    std::fflush(stdout);
    // Success returns 1, the byte count of the last read, so callers must not take nonzero as
    // failure here.
    return static_cast<int>(last);
}
