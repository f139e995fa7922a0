// SPI register applets over Linux spidev (no row of the shipped applet table).
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <linux/spi/spidev.h>
#include <vector>

#include "tool_env.h"
#include "vez_tool.h"

namespace {

constexpr uint8_t kSpiMode = 0x0B; // CPHA | CPOL | LSB first
constexpr uint32_t kSpiSpeed = 2000000;

void sspReadUsage()
{
    std::printf("Usage: ssp_read <spi_num> <csn> <dev_addr> <reg_addr> [num_reg] [dev_width] [reg_width] [data_width] "
                "[reg_order] [data_order] .\n");
    std::printf("\tnum_reg and dev_width and reg_width and data_width and reg_order and data_order can be omitted, the "
                "default is 0x1.\n");
    std::printf("eg:\n");
    std::printf("\tssp_read 0x0 0x0 0x2 0x0 0x10 0x1 0x1 0x1 0x1 0x1.\n");
    std::printf("\tssp_read 0x0 0x0 0x2 0x0. default num_reg and dev_width and reg_width and data_width and reg_order "
                "and data_order is 0x1.\n");
}

void sspWriteUsage()
{
    std::printf("Usage: ssp_write <spi_num> <csn> <dev_addr> <reg_addr> <data> [dev_width] [reg_width] [data_width] "
                "[reg_order] [data_order].\n");
    std::printf("\tdev_width and reg_width and data_width and reg_order and data_order can be omitted, the default is "
                "0x1.\n");
    std::printf("eg:\n");
    std::printf("\tssp_write 0x0 0x0 0x2 0x0 0x65 0x1 0x1 0x1 0x1 0x1.\n");
    std::printf("\tssp_write 0x0 0x0 0x2 0x0 0x65. default dev_width and reg_width and data_width and reg_order and "
                "data_orderis 0x1.\n");
}

// Arguments of both applets. The initial values are the defaults for whatever is omitted;
// countOrData is the register count for ssp_read and the value to send for ssp_write.
struct SpiArgs {
    unsigned long bus = 0, csn = 0, device = 0, reg = 0, countOrData = 1;
    unsigned long devWidth = 1, regWidth = 1, dataWidth = 1, regOrder = 1, dataOrder = 1;
};

// Parses and checks the arguments; prints the reason (the caller prints the usage).
bool parseSpiArgs(int argc, char** argv, SpiArgs& a)
{
    // The order must match the positions in both usage texts, because argument i is stored through
    // slot i - 1.
    unsigned long* slots[] = {&a.bus,      &a.csn,      &a.device,    &a.reg,      &a.countOrData,
                              &a.devWidth, &a.regWidth, &a.dataWidth, &a.regOrder, &a.dataOrder};
    for (int i = 1; i < argc; ++i) {
        unsigned long value = 0;
        if (parse_number(argv[i], &value) != 0)
            return false;
        // Arguments after the tenth have no slot and are dropped, yet one that does not parse
        // still fails the whole call.
        if (i - 1 < 10)
            *slots[i - 1] = value;
    }
    const struct {
        unsigned long value;
        bool order;
        const char* message;
    } checks[] = {
        {a.devWidth, false, "dev_width must be 1 or 2"},   {a.regWidth, false, "reg_width must be 1 or 2"},
        {a.dataWidth, false, "data_width must be 1 or 2"}, {a.regOrder, true, "reg_order must be 1 or 0"},
        {a.dataOrder, true, "data_order must be 1 or 0"},
    };
    for (const auto& c : checks) {
        // Order flags accept 0 or 1, widths accept 1 or 2. The later code relies on this, as it
        // treats any width other than 1 as two bytes.
        const bool ok = c.order ? c.value <= 1 : (c.value == 1 || c.value == 2);
        if (!ok) {
            std::printf("%s\n", c.message);
            return false;
        }
    }
    return true;
}

// Appends a 1- or 2-byte field; 2-byte fields low byte first when lowFirst.
void putField(std::vector<uint8_t>& buf, unsigned long value, unsigned long width, bool lowFirst)
{
    // Bits above the field width are cut off. With width 2, 0x1234 is appended as 34 12 when
    // lowFirst is set and as 12 34 otherwise; with width 1 only 34 remains.
    if (width == 1) {
        buf.push_back(static_cast<uint8_t>(value));
    } else if (lowFirst) {
        buf.push_back(static_cast<uint8_t>(value));
        buf.push_back(static_cast<uint8_t>(value >> 8));
    } else {
        buf.push_back(static_cast<uint8_t>(value >> 8));
        buf.push_back(static_cast<uint8_t>(value));
    }
}

// Returns a descriptor that the caller must close, or -1 with nothing left open.
int openSpi(const SpiArgs& a)
{
    // The longest path is 11 characters of prefix, two 10-digit numbers, a dot and the terminator,
    // 33 bytes in all.
    char path[48];
    std::snprintf(path, sizeof path, "/dev/spidev%u.%u", static_cast<unsigned>(a.bus), static_cast<unsigned>(a.csn));
    const int fd = tool_dev().open(path, O_RDONLY, 0);
    if (fd < 0) {
        std::printf("Open %s error!\n", path);
        return -1;
    }
    uint8_t mode = kSpiMode;
    // The mode is set before any transfer, so that clock polarity, phase and bit order are right
    // from the first byte.
    if (tool_dev().ioctl(fd, SPI_IOC_WR_MODE, &mode) < 0) {
        std::printf("set spi mode fail!\n");
        tool_dev().close(fd);
        return -1;
    }
    return fd;
}

// Sends the buffer as one message and overwrites it with the bytes received meanwhile. A caller
// that wants to send the same bytes again has to rebuild them.
bool transfer(int fd, std::vector<uint8_t>& buf)
{
    spi_ioc_transfer t{};
    t.tx_buf = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(buf.data()));
    // SPI shifts in one byte for each byte it shifts out, so one buffer serves both directions and
    // a reply byte lands at the index of the byte sent at that moment.
    t.rx_buf = t.tx_buf;
    t.len = static_cast<uint32_t>(buf.size());
    t.speed_hz = kSpiSpeed;
    t.bits_per_word = 8;
    t.delay_usecs = 0;
    t.cs_change = 0;
    // On success the ioctl returns the total number of bytes transferred, not 0, hence the
    // comparison with the buffer size.
    if (tool_dev().ioctl(fd, SPI_IOC_MESSAGE(1), &t) != static_cast<int>(buf.size())) {
        std::printf("SPI_IOC_MESSAGE error \n");
        return false;
    }
    return true;
}

void printWriteHeader(const SpiArgs& a)
{
    std::printf("spi_num:%u, csn:%u\ndev_addr:0x%04x, reg_addr:0x%04x, data:0x%04x, dev_width:%d, reg_width:%d, "
                "data_width:%d, reg_order: %d, data_order: %d\n",
                static_cast<unsigned>(a.bus), static_cast<unsigned>(a.csn), static_cast<unsigned>(a.device),
                static_cast<unsigned>(a.reg), static_cast<unsigned>(a.countOrData), static_cast<int>(a.devWidth),
                static_cast<int>(a.regWidth), static_cast<int>(a.dataWidth), static_cast<int>(a.regOrder),
                static_cast<int>(a.dataOrder));
}

} // namespace

// Reads num_reg consecutive registers, one SPI message for each, and stops at the first failed
// transfer. A count of 0 opens the device and prints an empty dump.
extern "C" int32_t ssp_read_main(int argc, char** argv)
{
    SpiArgs a;
    // The applet name and four arguments are mandatory. The count is tested first, so a short
    // command line goes straight to the usage.
    if (argc < 5 || !parseSpiArgs(argc, argv, a)) {
        sspReadUsage();
        return -1;
    }
    // num_reg prints as a decimal count.
    std::printf("spi_num:%u, csn:%u\ndev_addr:0x%04x, reg_addr:0x%04x, num_reg:%d, dev_width:%d, reg_width:%d, "
                "data_width:%d, reg_order: %d, data_order: %d\n",
                static_cast<unsigned>(a.bus), static_cast<unsigned>(a.csn), static_cast<unsigned>(a.device),
                static_cast<unsigned>(a.reg), static_cast<int>(a.countOrData), static_cast<int>(a.devWidth),
                static_cast<int>(a.regWidth), static_cast<int>(a.dataWidth), static_cast<int>(a.regOrder),
                static_cast<int>(a.dataOrder));
    const int fd = openSpi(a);
    if (fd < 0)
        return -1;
    std::printf("====reg_addr:0x%04x====", static_cast<unsigned>(a.reg));
    // The top bit of the device field marks a read: device 0x2 becomes 0x82 in one byte or 0x8002
    // in two. Any top bit given by the user is masked and set again.
    const unsigned long readDevice = a.devWidth == 1 ? ((a.device & 0x7F) | 0x80) : ((a.device & 0x7FFF) | 0x8000);
    for (unsigned long k = 0; k < a.countOrData; ++k) {
        // Built anew for each register because transfer leaves received bytes in it.
        std::vector<uint8_t> buf;
        putField(buf, readDevice, a.devWidth, true);
        putField(buf, a.reg + k, a.regWidth, a.regOrder == 1);
        // Zero filler that keeps the clock running while the device answers; its byte order makes
        // no difference.
        putField(buf, 0, a.dataWidth, true);
        if (!transfer(fd, buf)) {
            tool_dev().close(fd);
            return -1;
        }
        // The answer starts behind the address fields. With one-byte device and register fields
        // and two-byte data, it is in bytes 2 and 3.
        const size_t at = a.devWidth + a.regWidth;
        unsigned value = buf[at];
        // reg_order shaped the address sent, data_order shapes the answer: bytes 12 34 read as
        // 0x3412 when it is 1 and as 0x1234 when it is 0.
        if (a.dataWidth == 2)
            value = a.dataOrder == 1 ? buf[at] | (buf[at + 1] << 8) : (buf[at] << 8) | buf[at + 1];
        // Starts a new row every 16 values. The label is the offset from reg_addr, so the second
        // row reads 0x0010 whatever the start register.
        if (k % 16 == 0)
            std::printf("\n0x%04x:  ", static_cast<unsigned>(k));
        std::printf("0x%04x ", value);
    }
    std::printf("\n[END]\n");
    tool_dev().close(fd);
    return 0;
}

// Sends device, register and data in a single message. With the default widths, device 0x2,
// register 0x0 and data 0x65 go out as 02 00 65.
extern "C" int32_t ssp_write_main(int argc, char** argv)
{
    SpiArgs a;
    // One argument more than ssp_read needs, because the data has no default that a user could
    // rely on.
    if (argc < 6 || !parseSpiArgs(argc, argv, a)) {
        sspWriteUsage();
        return -1;
    }
    printWriteHeader(a);
    const int fd = openSpi(a);
    if (fd < 0)
        return -1;
    std::vector<uint8_t> buf;
    // The device field goes out as given; unlike ssp_read, no read bit is set.
    putField(buf, a.device, a.devWidth, true);
    putField(buf, a.reg, a.regWidth, a.regOrder == 1);
    putField(buf, a.countOrData, a.dataWidth, a.dataOrder == 1);
    const bool ok = transfer(fd, buf);
    // Closed before the result is looked at, so a failed transfer does not leave the descriptor
    // open.
    tool_dev().close(fd);
    if (!ok)
        return -1;
    std::printf("\n[END]\n");
    return 0;
}
