// Board I/O items on /dev/vezio: the alarm input/output test and the HDMI and VGA detection.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>

#include "factory_internal.h"
#include "vez_factory.h"

namespace {

// Checks board wiring through ioctls on one device and prints the outcome. alarm_io_test reads the
// CPLD data, works out how many alarm inputs and outputs there are, and then either takes commands
// from the operator or drives the outputs and compares the inputs in both contact modes. The HDMI
// and VGA items share displayDetect, which makes a single query. Each entry point opens the device
// and closes it before returning, while the helpers only borrow the descriptor. A return of 0 does
// not mean a pass: the verdict is in the printed text.
bool hasArgument(int argc, char** argv, const char* word)
{
    for (int i = 1; i < argc; ++i)
        if (argv[i] != nullptr && std::strcmp(argv[i], word) == 0)
            return true;
    return false;
}

// A mask with one bit for each line: 5 gives 0x1F, 0 gives 0. A count of 64 is handled apart
// because shifting a 64-bit value by 64 is undefined.
uint64_t lowBits(int count)
{
    return count >= 64 ? ~0ull : ((1ull << count) - 1);
}

// The board tells the alarm counts in bits 4..8 of two CPLD half-words; board 12 may carry
// an extension board (answer 7) with 16 more outputs and 32 more inputs.
void alarmCounts(int fd, const CPLD_INFO& cpld, int* inputs, int* outputs)
{
    *outputs = (cpld_half(cpld, 164) >> 4) & 0x1F;
    *inputs = (cpld_half(cpld, 160) >> 4) & 0x1F;
    if (cpld_board_code(cpld) != 12)
        return;
    // Asks for board 1, then 2, and stops at the first that answers 7, so the extra lines are
    // added once at most: 8 outputs become 24.
    for (uint8_t board = 1; board <= 2; ++board) {
        uint8_t query[2] = {board, 0};
        if (dev_ioctl(fd, VEZIO_EXT_BOARD, query) == 0 && query[1] == 7) {
            *outputs += 16;
            *inputs += 32;
            return;
        }
    }
}

// Mode 0 is normally open and 1 normally closed, as modeTest names them.
bool setMode(int fd, int mode)
{
    int32_t value = mode;
    if (dev_ioctl(fd, VEZIO_IOP_SET_MODE, &value) < 0) {
        std::printf("ioctl cmd VEZIO_IOP_SET_MODE error, errno:%d\n", errno);
        return false;
    }
    return true;
}

bool writeOutputs(int fd, uint64_t mask)
{
    uint64_t value = mask;
    if (dev_ioctl(fd, VEZIO_ALARM_OUT, &value) < 0) {
        std::printf("ioctl cmd VEZIO_ALARM_OUT error, errno:%d\n", errno);
        return false;
    }
    return true;
}

bool readInputs(int fd, uint64_t* mask)
{
    // The caller's mask is written only after a successful read.
    uint64_t value = 0;
    if (dev_ioctl(fd, VEZIO_ALARM_IN, &value) < 0) {
        std::printf("ioctl cmd VEZIO_ALARM_IN error, errno:%d\n", errno);
        return false;
    }
    *mask = value;
    return true;
}

// Drives all outputs on, then off; normally open inputs follow the outputs, normally closed
// ones read the opposite.
bool modeTest(int fd, int mode, int inputs, int outputs)
{
    const char* modeName = fmsg(mode == 0 ? M_NORMALLY_OPEN : M_NORMALLY_CLOSED);
    if (!setMode(fd, mode))
        return false;
    std::printf(fmsg(M_ALARM_MODE), modeName);
    const uint64_t outMask = lowBits(outputs);
    const uint64_t inMask = lowBits(inputs);
    for (int phase = 0; phase < 2; ++phase) {
        const uint64_t drive = phase == 0 ? outMask : 0;
        if (!writeOutputs(fd, drive))
            return false;
        std::printf("data_alarm_out: 0x%llx\n", static_cast<unsigned long long>(drive));
        std::fflush(stdout);
        // Gives the outputs a second to show at the inputs before these are read.
        sleep_ms(1000);
        uint64_t in = 0;
        if (!readInputs(fd, &in))
            return false;
        std::printf("data_alarm_in: 0x%llx\n", static_cast<unsigned long long>(in));
        // True for normally open with the outputs on and for normally closed with them off. With 4
        // inputs the masked value must then be 0xF, otherwise 0, so a single input that differs,
        // as in 0xD, fails the test. Bits above the input count are ignored.
        const bool wantSet = (mode == 0) == (phase == 0);
        const uint64_t seen = in & inMask;
        if (seen != (wantSet ? inMask : 0)) {
            std::printf("data_alarm_in: 0x%llx, check_mask: 0x%llx, fail.\n", static_cast<unsigned long long>(in),
                        static_cast<unsigned long long>(inMask));
            return false;
        }
    }
    std::printf(fmsg(M_ALARM_MODE_DONE), modeName);
    return true;
}

// Command 1 reads the inputs, 2 writes the outputs, and another line or a failed read ends the
// loop. The closing message tells that the manual session is over; no value is checked here.
void manualTest(int fd)
{
    if (!setMode(fd, 0))
        return;
    for (;;) {
        std::printf("%s\n", fmsg(M_ALARM_MANUAL_PROMPT));
        std::fflush(stdout);
        char line[32];
        if (read_input_line(line, sizeof line) < 0)
            break;
        if (std::strcmp(line, "1") == 0) {
            uint64_t in = 0;
            // Prints nothing when no input is set.
            if (readInputs(fd, &in) && in != 0)
                std::printf("data_alarm_in: 0x%llx\n", static_cast<unsigned long long>(in));
        } else if (std::strcmp(line, "2") == 0) {
            std::printf("%s", fmsg(M_ALARM_OUT_PROMPT));
            std::fflush(stdout);
            char value[32];
            if (read_input_line(value, sizeof value) < 0)
                break;
            // Hexadecimal with or without 0x, so "1f" sets the lowest five outputs. Text without a
            // hex digit at its start gives 0, which turns them off.
            const uint64_t out = std::strtoull(value, nullptr, 16);
            std::printf("data_alarm_out = 0x%llx\n", static_cast<unsigned long long>(out));
            writeOutputs(fd, out);
        } else {
            break;
        }
    }
    std::printf("%s\n", fmsg(M_ALARM_OK));
}

int displayDetect(unsigned long request, const char* name, FactoryMessage start, FactoryMessage confirm,
                  FactoryMessage done)
{
    std::printf("%s\n%s\n", fmsg(start), fmsg(confirm));
    const int fd = dev_open(BOARD_IO_DEVICE, O_RDWR);
    if (fd < 0) {
        std::printf(fmsg(M_OPEN_FILE_FAIL), BOARD_IO_DEVICE, errno);
        return -1;
    }
    int32_t value = 0;
    // A failed query is only printed; the item still closes the device, prints its last message
    // and returns 0. An answer other than 1 counts as not connected.
    if (dev_ioctl(fd, request, &value) < 0)
        std::printf("ioctl cmd %#x failed, errno:%d!\n", static_cast<unsigned>(request), errno);
    else
        std::printf("%s %s\n", name, fmsg(value == 1 ? M_CONNECTED : M_NOT_CONNECTED));
    dev_close(fd);
    std::printf("%s\n", fmsg(done));
    std::fflush(stdout);
    return 0;
}

} // namespace

extern "C" int32_t alarm_io_test(int argc, char** argv)
{
    const bool boardNecessary = hasArgument(argc, argv, "-alarm_board_necessary");
    const bool manual = hasArgument(argc, argv, "-manual");
    const int fd = dev_open(BOARD_IO_DEVICE, O_RDWR);
    if (fd < 0) {
        std::printf("open %s failed, errno:%d, %s\n", BOARD_IO_DEVICE, errno, std::strerror(errno));
        return -6;
    }
    CPLD_INFO cpld{};
    const int got = cpld_read(fd, &cpld);
    if (got != 0) {
        // -1 stands for a failed ioctl; another nonzero result is reported as a bad magic.
        std::printf("%s\n", got == -1 ? "ioctl VEZIO_GET_HARDWRE_INFO failed!" : fmsg(M_CPLD_MAGIC_BAD));
        dev_close(fd);
        return -1;
    }
    int inputs = 0, outputs = 0;
    alarmCounts(fd, cpld, &inputs, &outputs);
    // A board with no alarm lines has nothing to test, so this is not reported as a failure.
    if (inputs == 0 && outputs == 0) {
        std::printf("%s\n", fmsg(M_ALARM_ZERO));
        dev_close(fd);
        std::fflush(stdout);
        return 0;
    }
    std::printf(fmsg(M_ALARM_COUNTS), inputs, outputs);

    bool passed = true;
    uint8_t detect = 0;
    // Bit 0 set in the answer means no alarm board. That fails the test only with
    // -alarm_board_necessary; without it, or when the query itself fails, the test goes on.
    if (dev_ioctl(fd, VEZIO_ALARM_DETECT, &detect) == 0 && (detect & 1) != 0) {
        std::printf("%s\n", fmsg(M_ALARM_NO_BOARD));
        if (boardNecessary)
            passed = false;
    }
    // A required board that is missing also keeps the manual session from starting.
    if (passed && manual) {
        manualTest(fd);
        dev_close(fd);
        std::fflush(stdout);
        return 0;
    }
    // The normally closed pass runs only after the normally open one has succeeded.
    if (passed)
        passed = modeTest(fd, 0, inputs, outputs) && modeTest(fd, 1, inputs, outputs);
    std::printf("%s\n", fmsg(passed ? M_ALARM_OK : M_ALARM_FAIL));
    dev_close(fd);
    std::fflush(stdout);
    return 0;
}

extern "C" int32_t hdmi_detect_test(int, char**)
{
    return displayDetect(VEZIO_HDMI_DETECT, "HDMI", M_HDMI_START, M_HDMI_CONFIRM, M_HDMI_DONE);
}

extern "C" int32_t vga_detect_test(int, char**)
{
    return displayDetect(VEZIO_VGA_DETECT, "VGA", M_VGA_START, M_VGA_CONFIRM, M_VGA_DONE);
}
