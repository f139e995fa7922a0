// I2C register applets: the Linux I2C character devices (/dev/i2c-N) and the board's own
// I2C node "/dev/hi_i2c".
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <linux/i2c-dev.h>
#include <linux/i2c.h>
#include <vector>

#include "tool_env.h"
#include "vez_tool.h"

namespace {

// Reads and writes I2C registers from the command line, over two kinds of device node. i2c_read
// and i2c_write set the address and widths on a bus descriptor and then use plain read and write
// calls, while i2c_recv and i2c_send describe their transfers as message lists for I2C_RDWR. hier
// and hiew go to the board's own node with one fixed record per register. The commands check their
// words, open the node through tool_dev(), print what they are about to do and then do it, with -1
// as the result when the device refuses.
constexpr unsigned long kSetDevice = 0x706; // I2C_SLAVE_FORCE
constexpr unsigned long kSetRegWidth = 0x709;
constexpr unsigned long kSetDataWidth = 0x70A;
constexpr unsigned long kHiI2cWrite = 1;
constexpr unsigned long kHiI2cRead = 3;
// Highest bus number i2c_recv and i2c_send accept; i2c_read and i2c_write do not use it.
constexpr unsigned kMaxBus = 14;
// Sizes the data arrays of i2c_recv and i2c_send, so their count checks must stay tied to it.
constexpr unsigned kMaxTransfer = 8;
constexpr const char* kDashes84 =
    "------------------------------------------------------------------------------------";

// Request record of the board's I2C node.
struct HI_I2C_REQUEST {
    uint8_t device;
    // Spelled out so that the initialisers below zero these bytes; implicit padding could carry
    // stray stack contents into the ioctl.
    uint8_t pad[3];
    uint32_t reg;
    uint32_t regWidth;
    uint32_t data;
    uint32_t dataWidth;
};
// The record crosses the ioctl as raw memory, so a changed layout must fail the build: 1 + 3 + 4 *
// 4 = 20 bytes.
static_assert(sizeof(HI_I2C_REQUEST) == 20);
static_assert(offsetof(HI_I2C_REQUEST, reg) == 4 && offsetof(HI_I2C_REQUEST, data) == 12 &&
              offsetof(HI_I2C_REQUEST, dataWidth) == 16);

// For requests whose argument is the number itself rather than a pointer to it.
void* asArg(unsigned long value)
{
    return reinterpret_cast<void*>(static_cast<uintptr_t>(value));
}

// Closes a device descriptor when the applet leaves.
class Device {
public:
    // Takes ownership of the descriptor. A failed open may be passed in as it is; ok() then
    // reports it and the destructor skips the close.
    explicit Device(int fd) : fd_(fd) {}
    ~Device()
    {
        if (fd_ >= 0)
            tool_dev().close(fd_);
    }
    // A copy would close the same descriptor twice.
    Device(const Device&) = delete;
    Device& operator=(const Device&) = delete;
    int fd() const { return fd_; }
    bool ok() const { return fd_ >= 0; }

private:
    int fd_;
};

// Parses argv[first..argc-1] into values; false on the first failure.
bool parseAll(int argc, char** argv, int first, std::vector<unsigned long>& values)
{
    // With first = 1, argv[1] lands in values[0], so callers index one lower than the word's
    // position. Values parsed before a failure stay in the vector.
    for (int i = first; i < argc; ++i) {
        unsigned long v = 0;
        if (parse_number(argv[i], &v) != 0)
            return false;
        values.push_back(v);
    }
    return true;
}

void i2cReadUsage()
{
    std::printf("usage: i2c_read <i2c_num> <device_addr> <reg_addr> <end_reg_addr><reg_width> <data_width> <reg_step>. "
                "sample: \n");
    std::printf("%s\n", kDashes84);
    std::printf("\t\ti2c_read 0x1 0x56 0x0 0x10 2 2. \n");
    std::printf("\t\ti2c_read 0x1 0x56 0x0 0x10 2 2 2. \n");
    std::printf("\t\ti2c_read 0x1 0x56 0x0 0x10. default reg_width, data_width, reg_step is 1. \n");
}

void i2cWriteUsage()
{
    std::printf("usage: i2c_write <i2c_num> <device_addr> <reg_addr> <value> <reg_width> <data_width>. sample:\n");
    std::printf("----------------------------------------------------------------------------\n");
    std::printf("\t\ti2c_write 0x1 0x56 0x0 0x28 2 2. \n");
    std::printf("\t\ti2c_write 0x1 0x56 0x0 0x28. default reg_width and data_width is 1. \n");
}

void i2cRecvUsage(const char* name)
{
    std::printf("usage: %s <i2c_num> <device_addr> <write_num> <write_value1> <write_value2>...<read_num>\n", name);
    std::printf("%s\n", kDashes84);
    std::printf("\t\t%s 0x1 0x56 8 0x11 0x12 0x13 0x14 0x15 0x16 0x17 0x18 3\n", name);
}

void i2cSendUsage(const char* name)
{
    std::printf("usage: %s <i2c_num> <device_addr> <value1> <value2>...<value8>\n", name);
    std::printf("%s\n", kDashes84);
    std::printf("\t\t%s 0x1 0x56 0x10 0x11. \n", name);
}

// Returns the negative result of a failed open unchanged. With announce false the caller prints
// its own message instead.
int openBus(unsigned long bus, int flags, bool announce)
{
    char path[32];
    std::snprintf(path, sizeof path, "/dev/i2c-%u", static_cast<unsigned>(bus));
    const int fd = tool_dev().open(path, flags, 0);
    if (fd < 0 && announce)
        std::printf("Open %s error!\n", path);
    return fd;
}

// The device address and the two width requests of the plain read and write.
bool setUpBus(int fd, unsigned long device, unsigned long regWidth, unsigned long dataWidth)
{
    // These settings belong to the descriptor and the later read or write relies on them, so this
    // must succeed first.
    if (tool_dev().ioctl(fd, kSetDevice, asArg(device)) < 0) {
        std::printf("CMD_SET_DEV error!\n");
        return false;
    }
    // The request takes a flag, not a byte count: 1 for two bytes and 0 for one. A width of 4
    // therefore also means one byte.
    if (tool_dev().ioctl(fd, kSetRegWidth, asArg(regWidth == 2 ? 1 : 0)) < 0) {
        std::printf("CMD_SET_REG_WIDTH error!\n");
        return false;
    }
    if (tool_dev().ioctl(fd, kSetDataWidth, asArg(dataWidth == 2 ? 1 : 0)) < 0) {
        std::printf("CMD_SET_DATA_WIDTH error!\n");
        return false;
    }
    return true;
}

// A width argument of 2 means two bytes; any other value one.
unsigned bytesOf(unsigned long width)
{
    // Must use the same test as the flags in setUpBus, or the buffers would be laid out for a
    // different width than the one set on the descriptor.
    return width == 2 ? 2 : 1;
}

} // namespace

extern "C" int32_t i2c_read_main(int argc, char** argv)
{
    std::vector<unsigned long> v;
    // The count is tested first; once both tests pass, v holds at least three entries and v[0] to
    // v[2] are valid.
    if (argc < 4 || !parseAll(argc, argv, 1, v)) {
        i2cReadUsage();
        return -1;
    }
    const unsigned long bus = v[0], device = v[1], start = v[2];
    // Leaving out the end address reads just the start register, as the loop below includes both
    // ends.
    const unsigned long end = v.size() > 3 ? v[3] : start;
    const unsigned long regWidth = v.size() > 4 ? v[4] : 1, dataWidth = v.size() > 5 ? v[5] : 1;
    const unsigned long step = v.size() > 6 ? v[6] : 1;
    if (end < start) {
        std::printf("end addr(0x%2lx) should bigger than start addr(0x%2lx)\n", end, start);
        i2cReadUsage();
        return -1;
    }
    // A step of 0 would never move past the start, and the loop would not end.
    if (step == 0) {
        std::printf("reg_step must not be 0\n");
        i2cReadUsage();
        return -1;
    }
    std::printf("i2c_num:0x%lx, dev_addr:0x%2lx; reg_addr:0x%2lx; reg_addr_end:0x%2lx; reg_width: %d; data_width: %d; "
                "reg_step:0x%2lx. \n\n",
                bus, device, start, end, static_cast<int>(regWidth), static_cast<int>(dataWidth), step);
    // openBus has already printed the reason, so a failure only needs the result.
    Device dev(openBus(bus, O_RDWR, true));
    if (!dev.ok())
        return -1;
    if (!setUpBus(dev.fd(), device, regWidth, dataWidth))
        return -1;
    const unsigned regBytes = bytesOf(regWidth), dataBytes = bytesOf(dataWidth);
    // The end is included: start 0x0, end 0x10 and step 2 give nine reads, the last at 0x10.
    for (uint64_t r = start; r <= end; r += step) {
        // The buffer carries the register number in, low byte first, and the data out, so it has
        // to be rebuilt on each turn. Register 0x1234 with two-byte width is sent as 0x34 0x12.
        uint8_t buf[2] = {static_cast<uint8_t>(r), static_cast<uint8_t>(regBytes == 2 ? r >> 8 : 0)};
        if (tool_dev().read(dev.fd(), buf, regBytes) < 0) {
            std::printf("CMD_I2C_READ error!\n");
            return -1;
        }
        // Data is joined low byte first as well: 0x34 0x12 prints as 0x1234.
        const unsigned value = dataBytes == 2 ? buf[0] + 256u * buf[1] : buf[0];
        std::printf("0x%x 0x%x\n", static_cast<unsigned>(r), value);
    }
    return 0;
}

extern "C" int32_t i2c_write_main(int argc, char** argv)
{
    std::vector<unsigned long> v;
    // Five words including the command name are the least that make v[3], the value, valid.
    if (argc < 5 || !parseAll(argc, argv, 1, v)) {
        i2cWriteUsage();
        return -1;
    }
    const unsigned long bus = v[0], device = v[1], reg = v[2], value = v[3];
    const unsigned long regWidth = v.size() > 4 ? v[4] : 1, dataWidth = v.size() > 5 ? v[5] : 1;
    std::printf("dev_addr:0x%2lx; reg_addr:0x%2lx; reg_value:0x%2lx; reg_width: %d; data_width: %d.\n", device, reg,
                value, static_cast<int>(regWidth), static_cast<int>(dataWidth));
    Device dev(openBus(bus, O_RDWR, true));
    if (!dev.ok())
        return -1;
    if (!setUpBus(dev.fd(), device, regWidth, dataWidth))
        return -1;
    const unsigned regBytes = bytesOf(regWidth), dataBytes = bytesOf(dataWidth);
    // Large enough for the widest case, two register bytes plus two value bytes.
    uint8_t buf[4];
    unsigned n = 0;
    // The register comes first and then the value, each low byte first. Register 0x0 and value
    // 0x28 with both widths 2 become 00 00 28 00; with both widths 1 they become 00 28.
    buf[n++] = static_cast<uint8_t>(reg);
    if (regBytes == 2)
        buf[n++] = static_cast<uint8_t>(reg >> 8);
    buf[n++] = static_cast<uint8_t>(value);
    if (dataBytes == 2)
        buf[n++] = static_cast<uint8_t>(value >> 8);
    // The cast keeps the comparison signed, so a result of -1 counts as a failure like a short
    // write does. Compared as unsigned, -1 would look like a huge count.
    if (tool_dev().write(dev.fd(), buf, n) < static_cast<ssize_t>(n)) {
        std::printf("I2C_WRITE error!\n");
        return -1;
    }
    return 0;
}

extern "C" int32_t i2c_recv_main(int argc, char** argv)
{
    // Five words are enough when write_num is 0: the name, bus, device, write_num and read_num.
    if (argc < 5) {
        i2cRecvUsage(argv[0]);
        return -1;
    }
    unsigned long bus = 0;
    if (parse_number(argv[1], &bus) != 0)
        return 0;
    std::printf("-------------i2c_num: 0x%lx\n", bus);
    // Checked before a path is built from the number, so no node is opened for a bus out of range.
    if (bus > kMaxBus)
        return -1;
    Device dev(openBus(bus, O_RDWR, false));
    if (!dev.ok()) {
        std::printf("Open i2c dev error!\n");
        return -1;
    }
    unsigned long device = 0, writeNum = 0, readNum = 0;
    if (parse_number(argv[2], &device) != 0 || parse_number(argv[3], &writeNum) != 0)
        return 0;
    // Has to come before the word count test, where a huge write_num could wrap 5 + writeNum to a
    // small number, and before the loop that fills out.
    if (writeNum > kMaxTransfer) {
        std::printf("write_num:%d, too big\n", static_cast<int>(writeNum));
        return 0;
    }
    // The write values and read_num must all be there before anything is sent.
    if (static_cast<unsigned long>(argc) < 5 + writeNum) {
        i2cRecvUsage(argv[0]);
        return -1;
    }
    // Zeroed because the summary line prints all eight bytes however many were given.
    uint8_t out[kMaxTransfer] = {};
    for (unsigned long i = 0; i < writeNum; ++i) {
        unsigned long value = 0;
        if (parse_number(argv[4 + i], &value) != 0)
            return 0;
        // Only the low eight bits are kept, so 0x111 is sent as 0x11.
        out[i] = static_cast<uint8_t>(value);
    }
    // read_num follows the last write value. With write_num 8 the values are argv[4] to argv[11]
    // and read_num is argv[12], 13 words in all.
    if (parse_number(argv[4 + writeNum], &readNum) != 0)
        return 0;
    // Bounds the read to the size of the in array, which the transfer fills.
    if (readNum > kMaxTransfer) {
        std::printf("read_num:%d, too big\n", static_cast<int>(readNum));
        return 0;
    }
    std::printf("i2c_num:0x%lx, dev_addr:0x%2lx; write_num:0x%2lx; write_value: "
                "0x%02x-0x%02x-0x%02x-0x%02x-0x%02x-0x%02x-0x%02x-0x%02x\nread_num:0x%2lx \n\n",
                bus, device, writeNum, out[0], out[1], out[2], out[3], out[4], out[5], out[6], out[7], readNum);
    if (tool_dev().ioctl(dev.fd(), kSetDevice, asArg(device)) < 0) {
        std::printf("CMD_SET_DEV error!\n");
        return -1;
    }
    uint8_t in[kMaxTransfer] = {};
    // Both messages go out in one I2C_RDWR call, so the read follows the write with a repeated
    // start and no stop between them. Devices that take a register address first and then return
    // its data depend on this.
    i2c_msg messages[2] = {
        {static_cast<uint16_t>(device), 0, static_cast<uint16_t>(writeNum), out},
        {static_cast<uint16_t>(device), I2C_M_RD, static_cast<uint16_t>(readNum), in},
    };
    // Holds pointers to messages, which in turn point at out and in, so all of them must stay
    // alive until the ioctl returns.
    i2c_rdwr_ioctl_data transfer{messages, 2};
    if (tool_dev().ioctl(dev.fd(), I2C_RDWR, &transfer) < 0) {
        std::printf("I2C RDWR err\n");
        return -1;
    }
    for (unsigned long i = 0; i < readNum; ++i)
        std::printf("read_value[%d] = 0x%02x\n", static_cast<int>(i), in[i]);
    return 0;
}

extern "C" int32_t i2c_send_main(int argc, char** argv)
{
    // Eleven words are the name, bus, device and eight values, so the upper limit is what keeps
    // the loop below inside out. The lower one requires at least one value.
    if (argc < 4 || argc > 11) {
        i2cSendUsage(argv[0]);
        return -1;
    }
    unsigned long bus = 0;
    if (parse_number(argv[1], &bus) != 0)
        return 0;
    if (bus > kMaxBus)
        return -1;
    Device dev(openBus(bus, O_RDWR, false));
    if (!dev.ok()) {
        std::printf("Open i2c dev error!\n");
        return -1;
    }
    unsigned long device = 0;
    if (parse_number(argv[2], &device) != 0)
        return 0;
    // Zeroed since the line printed below shows all eight bytes, even for a shorter message.
    uint8_t out[kMaxTransfer] = {};
    const int count = argc - 3;
    for (int i = 0; i < count; ++i) {
        unsigned long value = 0;
        if (parse_number(argv[3 + i], &value) != 0)
            return 0;
        out[i] = static_cast<uint8_t>(value);
    }
    std::printf("dev_addr:0x%02lx, value:0x%02x-0x%02x-0x%02x-0x%02x-0x%02x-0x%02x-0x%02x-0x%02x\n", device, out[0],
                out[1], out[2], out[3], out[4], out[5], out[6], out[7]);
    tool_dev().ioctl(dev.fd(), kSetDevice, asArg(device));
    // A single write message whose length is the number of values given, from 1 to 8; the zero
    // bytes after them are not sent.
    i2c_msg message{static_cast<uint16_t>(device), 0, static_cast<uint16_t>(count), out};
    i2c_rdwr_ioctl_data transfer{&message, 1};
    if (tool_dev().ioctl(dev.fd(), I2C_RDWR, &transfer) < 0) {
        std::printf("I2C_WRITE error!\n");
        return -1;
    }
    return 0;
}

namespace {

// Port, device and register of hier/hiew, with their hints.
bool parseHiArgs(char** argv, unsigned long& port, unsigned long& device, unsigned long& reg)
{
    // Reads argv[1] to argv[3] without a count check, so callers must have made sure of at least
    // four words. The first bad word prints its hint and stops the parsing.
    if (parse_number(argv[1], &port) != 0) {
        std::printf("Please input i2c port like 0x100 or 256.\r\n");
        return false;
    }
    if (parse_number(argv[2], &device) != 0) {
        std::printf("Please input dev addr like 0x100 or 256.\r\n");
        return false;
    }
    if (parse_number(argv[3], &reg) != 0) {
        std::printf("Please input reg addr like 0x100 0r 256.\r\n");
        return false;
    }
    return true;
}

} // namespace

extern "C" int32_t hier_main(int argc, char** argv)
{
    if (argc < 4) {
        std::printf("usage: %s <device address> <register address> <len>. sample: 0xA0 0x10 0x40\n", argv[0]);
        return -1;
    }
    // 64 bytes are read when no length is given.
    unsigned long port = 0, device = 0, reg = 0, length = 64;
    if (!parseHiArgs(argv, port, device, reg))
        return -1;
    if (argc > 4 && parse_number(argv[4], &length) != 0) {
        std::printf("Please input len like 0x100\n");
        return -1;
    }
    // malloc(0) may return null, which would be mistaken for a lack of memory, so a length of 0
    // still asks for one byte.
    auto* buffer = static_cast<uint8_t*>(std::malloc(length > 0 ? length : 1));
    if (buffer == nullptr) {
        std::printf("[error]not enough memory.\r\n");
        return -1;
    }
    const int fd = tool_dev().open("/dev/hi_i2c", O_RDONLY, 0);
    if (fd < 0) {
        std::printf("Open %s error!\n", "/dev/hi_i2c");
        std::free(buffer);
        return -1;
    }
    std::printf("====I2C read:<%#lx> <%#lx> <%#lx>====\r\n", device, reg, length);
    int result = 0;
    for (unsigned long i = 0; i < length; ++i) {
        // Built anew for each register, with both widths set to one byte, and the value read comes
        // back in its data field. Register 0x10 with length 0x40 covers 0x10 to 0x4F, one ioctl
        // per byte.
        HI_I2C_REQUEST request{static_cast<uint8_t>(device), {}, static_cast<uint32_t>(reg + i), 1, 0, 1};
        if (tool_dev().ioctl(fd, kHiI2cRead, &request) < 0) {
            std::printf("CMD_I2C_READ error!\n");
            result = -1;
            // Leaves the loop rather than the function, so that the descriptor and the buffer are
            // still released below.
            break;
        }
        buffer[i] = static_cast<uint8_t>(request.data);
    }
    // Bytes are shown only after a complete read; when one register fails, those already read are
    // not printed.
    if (result == 0)
        dump_bytes(stdout, buffer, static_cast<uint32_t>(length), 16);
    // fd and buffer are plain here, not held by a Device, so an added early return would have to
    // release both.
    tool_dev().close(fd);
    std::free(buffer);
    return result;
}

extern "C" int32_t hiew_main(int argc, char** argv)
{
    // One word more than hier needs, because the value is required while hier's length is
    // optional.
    if (argc < 5) {
        std::printf("usage: %s <device address> <register address> <value>. sample: 0xA0 0x10 0x40\n", argv[0]);
        return -1;
    }
    unsigned long port = 0, device = 0, reg = 0, value = 0;
    if (!parseHiArgs(argv, port, device, reg))
        return -1;
    if (parse_number(argv[4], &value) != 0) {
        std::printf("Please input len like 0x100\n");
        return -1;
    }
    std::printf("====I2C write:<%#lx> <%#lx> <%#lx>====\n", device, reg, value);
    // Read-only access is enough for the open mode used here, since the register write is sent as
    // an ioctl and not through write().
    Device dev(tool_dev().open("/dev/hi_i2c", O_RDONLY, 0));
    if (!dev.ok()) {
        std::printf("Open %s error!\n", "/dev/hi_i2c");
        return -1;
    }
    // The data field is 32 bits wide but the data width is one byte, so only the low eight bits go
    // in: 0x140 is sent as 0x40, although the line above prints the full number.
    HI_I2C_REQUEST request{static_cast<uint8_t>(device),        {}, static_cast<uint32_t>(reg), 1,
                           static_cast<uint32_t>(value & 0xFF), 1};
    if (tool_dev().ioctl(dev.fd(), kHiI2cWrite, &request) < 0) {
        std::printf("I2C_WRITE error!\n");
        return -1;
    }
    return 0;
}
