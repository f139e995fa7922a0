// The Ethernet switch tool over /dev/vez_switch (v1 and v2 command buffers, V3 records) and
// the PHY tool (MII registers, reset and link state through the interface requests).
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <linux/ethtool.h>
#include <linux/mii.h>
#include <linux/sockios.h>
#include <net/if.h>
#include <sys/socket.h>

#include "byte_cursor.h"
#include "factory_internal.h"
#include "vez_factory.h"

namespace {

// Opened once per run by switch_tool and shared with the command through its context.
constexpr const char* kSwitchDevice = "/dev/vez_switch";
// Request 0 has no size field, so this length is a plain agreement with the driver and must not
// shrink.
constexpr size_t kCommandSize = 128;

// A v1/v2 command: request 0 with a zeroed 128-byte buffer led by the command code.
struct SwitchCommand {
    // Serves as question and answer alike: the driver's reply is read from the same bytes the
    // parameters were written to. The code fills bytes 0 to 3, so parameters start at 4. The
    // readers take little-endian values while the setters copy in host order, which agrees on a
    // little-endian machine. Offsets are not checked.
    uint8_t bytes[kCommandSize] = {};
    explicit SwitchCommand(uint32_t code) { std::memcpy(bytes, &code, 4); }
    uint16_t half(size_t at) const { return static_cast<uint16_t>(vez::le16At(bytes, at)); }
    uint32_t word(size_t at) const { return vez::le32At(bytes, at); }
    void setHalf(size_t at, uint16_t v) { std::memcpy(bytes + at, &v, 2); }
    void setWord(size_t at, uint32_t v) { std::memcpy(bytes + at, &v, 4); }
};

// The record size is part of the request number, so resizing a V3 record also changes the request
// sent to the driver.
#define SWITCH_V3(nr, size) _IOC(_IOC_READ | _IOC_WRITE, 'S', (nr), (size))

// What a command handler gets to work with. The descriptor stays owned by switch_tool, so handlers
// must not close it.
struct SwitchContext {
    int fd;
    int argc; // arguments after the command name
    char** argv;
};

// Prints errno, so it has to be called straight after the failed request, before another call can
// change it. The constant -1 lets the run helpers return its result directly.
int failed(const char* operation, int site)
{
    std::printf("%s(%d): ioctl failed, errno: %d\n", operation, site, errno);
    return -1;
}

// Callers pass __LINE__ as the site, so the number in the message moves when code above it is
// added or removed.
int runV1(const SwitchContext& c, SwitchCommand* command, const char* operation, int site)
{
    return dev_ioctl(c.fd, 0, command->bytes) < 0 ? failed(operation, site) : 0;
}

// The size given here ends up in the request number and must be the sizeof of the record, not the
// length of the part in use.
int runV3(const SwitchContext& c, unsigned nr, void* record, size_t size, const char* operation, int site)
{
    return dev_ioctl(c.fd, SWITCH_V3(nr, size), record) < 0 ? failed(operation, site) : 0;
}

// Six hexadecimal fields; fewer leave the MAC zero.
void parseMac(const char* text, uint8_t mac[6])
{
    unsigned v[6] = {};
    // Cleared first, so a null text or a short one such as "00:1b:2c", which fills three fields,
    // leaves zeros and no half-written address.
    std::memset(mac, 0, 6);
    if (text != nullptr && std::sscanf(text, "%2x:%2x:%2x:%2x:%2x:%2x", &v[0], &v[1], &v[2], &v[3], &v[4], &v[5]) == 6)
        for (int i = 0; i < 6; ++i)
            mac[i] = static_cast<uint8_t>(v[i]);
}

// Shared by both buffer versions, which differ in the command code and the label. The status is
// the 16-bit field at byte 6, the change flag the one at byte 4.
int portStatus(const SwitchContext& c, uint32_t code, const char* label, const char* operation)
{
    SwitchCommand command(code);
    if (runV1(c, &command, operation, __LINE__) < 0)
        return -1;
    std::printf("%s: 0x%x\n", label, command.half(6));
    std::printf("status_changed: %d\n", command.half(4));
    return 0;
}

// Takes exactly one argument. The address goes into bytes 4 to 9 and the port comes back as a word
// at byte 16. The address is printed from the buffer after the request, and a byte below 0x10
// appears with a leading space.
int macLookup(const SwitchContext& c, uint32_t code, const char* usageLine, const char* operation)
{
    if (c.argc != 1) {
        std::printf("%s\n", usageLine);
        return -1;
    }
    SwitchCommand command(code);
    parseMac(c.argv[0], command.bytes + 4);
    if (runV1(c, &command, operation, __LINE__) < 0)
        return -1;
    const uint8_t* m = command.bytes + 4;
    std::printf("MAC: %2x:%2x:%2x:%2x:%2x:%2x at port: %d\n", m[0], m[1], m[2], m[3], m[4], m[5],
                static_cast<int>(command.word(16)));
    return 0;
}

// The format comes from the caller and must consume two integers and a string, in the order port,
// speed, duplex.
int portMode(const SwitchContext& c, uint32_t code, const char* usageLine, const char* format, const char* operation)
{
    if (c.argc != 3) {
        std::printf("%s\n", usageLine);
        return -1;
    }
    SwitchCommand command(code);
    // Numbers are parsed with atoi, so text without digits becomes 0. The message prints these
    // values as entered, while the buffer holds 16 bits of each.
    const int port = std::atoi(c.argv[0]), speed = std::atoi(c.argv[1]), duplex = std::atoi(c.argv[2]);
    command.setHalf(4, static_cast<uint16_t>(port));
    command.setHalf(6, static_cast<uint16_t>(speed));
    command.setHalf(8, static_cast<uint16_t>(duplex));
    if (runV1(c, &command, operation, __LINE__) < 0)
        return -1;
    std::printf(format, port, speed, duplex != 0 ? "Full" : "Half");
    std::printf("\n");
    return 0;
}

int cmdPortStatus(const SwitchContext& c)
{
    return portStatus(c, 30, "current_status", "do_port_status");
}
// Same layout as the first version; code 32 replaces 30.
int cmdPortStatus2(const SwitchContext& c)
{
    return portStatus(c, 32, "current_status_v2", "do_port_status2");
}
int cmdMacLut(const SwitchContext& c)
{
    return macLookup(c, 29, "[mac_lut xx:xx:xx:xx:xx:xx]: get port num from MAC.", "do_mac_lut");
}
int cmdMacLut2(const SwitchContext& c)
{
    return macLookup(c, 31, "[mac_lut2 xx:xx:xx:xx:xx:xx]: get channle num from MAC.v2.", "do_mac_lut2");
}
int cmdPortMode(const SwitchContext& c)
{
    return portMode(c, 202, "[port_mode port_num speed duplex]: port mode set",
                    "[port_mode]set port %d, speed: %d, duplex: %s", "do_port_mode");
}
// Sends the same three fields as cmdPortMode under code 206, with the first one described to the
// user as a channel.
int cmdPortMode2(const SwitchContext& c)
{
    return portMode(c, 206, "[port_mode2 channel speed duplex]: channel mode set.v2.",
                    "[port_mode]set port.v2 %d, speed: %d, duplex: %s", "do_port_mode2");
}

// Uses the status field at byte 6 like portStatus, but prints no change flag.
int cmdHostStatus(const SwitchContext& c)
{
    SwitchCommand command(205);
    if (runV1(c, &command, "do_host_status", __LINE__) < 0)
        return -1;
    std::printf("host port current_status2: 0x%x\n", command.half(6));
    return 0;
}

int cmdMirror(const SwitchContext& c)
{
    // The buffer starts zeroed, so -r needs nothing but the marker in byte 13. Without -r or -w
    // the function returns 0 before any request is sent.
    SwitchCommand command(200);
    if (c.argc >= 1 && std::strcmp(c.argv[0], "-r") == 0)
        command.bytes[13] = 1;
    else if (c.argc >= 1 && std::strcmp(c.argv[0], "-w") == 0) {
        command.setWord(4, 1);
        // The port masks have one bit per port: source 1 is port 0 and destination 0x10000 is port
        // 16, as the usage text says. Writing the method as a whole word puts 2 in byte 12 and
        // leaves the read marker in byte 13 at zero.
        command.setWord(8, 0x10000);
        command.setWord(12, 2);
    } else
        return 0;
    if (runV1(c, &command, "do_mirror", __LINE__) < 0)
        return -1;
    // Printed from the buffer after the request in both modes, so a read shows what the driver
    // filled in.
    std::printf("src_ports: %#x, dst_ports: %#x, mirror_method: %#x\n", command.word(4), command.word(8),
                command.bytes[12]);
    return 0;
}

int cmdMacSecurity(const SwitchContext& c)
{
    if (c.argc < 1) {
        std::printf("[mac_security port_num xx:xx:xx:xx:xx:xx]: config port mac security.\n");
        return -1;
    }
    SwitchCommand command(201);
    const int port = std::atoi(c.argv[0]);
    command.setHalf(4, static_cast<uint16_t>(port));
    // With a port alone, bytes 6 to 14 stay zero. A second argument sets the three control bytes
    // and places the address at byte 9, directly behind them; an address that does not parse is
    // sent as zeros.
    if (c.argc >= 2) {
        command.bytes[6] = 1;
        command.bytes[7] = 15;
        command.bytes[8] = 0;
        parseMac(c.argv[1], command.bytes + 9);
    }
    if (runV1(c, &command, "do_mac_security", __LINE__) < 0)
        return -1;
    const uint8_t* m = command.bytes + 9;
    std::printf("set port %d SA: %2x:%2x:%2x:%2x:%x2:%2x success!\n", port, m[0], m[1], m[2], m[3], m[4], m[5]);
    return 0;
}

int cmdSetVlan(const SwitchContext& c)
{
    // The command code is the whole message; no arguments are looked at.
    SwitchCommand command(203);
    if (runV1(c, &command, "do_set_vlan", __LINE__) < 0)
        return -1;
    std::printf("set vlan succeed\n");
    return 0;
}

int cmdPortStatusV3(const SwitchContext& c)
{
    // V3 records carry no command code, because the request number already says what is wanted.
    // Here word 1 is the change flag and word 2 the status.
    uint32_t record[3] = {};
    if (runV3(c, 1, record, sizeof record, "do_port_status_v3", __LINE__) < 0)
        return -1;
    std::printf("[V3]current_status: 0x%x\n", record[2]);
    std::printf("[V3]status_changed: %d\n", static_cast<int>(record[1]));
    return 0;
}

int cmdMacLutV3(const SwitchContext& c)
{
    if (c.argc != 1) {
        std::printf("[m_lut xx:xx:xx:xx:xx:xx]: get channel num from MAC.V3.\n");
        return -1;
    }
    // The address leads the record, and the channel is read from byte 8 after the request. The
    // full 48 bytes have to be passed, as they are encoded in the request.
    uint8_t record[48] = {};
    parseMac(c.argv[0], record);
    if (runV3(c, 2, record, sizeof record, "do_mac_lut_v3", __LINE__) < 0)
        return -1;
    uint32_t channel;
    std::memcpy(&channel, record + 8, 4);
    std::printf("[V3]MAC: %2x:%2x:%2x:%2x:%2x:%2x at channel: %d\n", record[0], record[1], record[2], record[3],
                record[4], record[5], static_cast<int>(channel));
    return 0;
}

int cmdPortModeV3(const SwitchContext& c)
{
    if (c.argc != 3) {
        std::printf("[p_mode channel speed duplex]: channel mode set.v3.\n");
        return -1;
    }
    // Channel in bytes 0 to 3, speed in 6 and 7, duplex in 8. Bytes 4 and 5 are sent as zero and
    // printed afterwards as chip and port number, so these two show the driver's answer.
    uint8_t record[28] = {};
    const uint32_t channel = static_cast<uint32_t>(std::atoi(c.argv[0]));
    const uint16_t speed = static_cast<uint16_t>(std::atoi(c.argv[1]));
    std::memcpy(record, &channel, 4);
    std::memcpy(record + 6, &speed, 2);
    // Reduced to 0 or 1, unlike portMode, which sends the number as typed.
    record[8] = static_cast<uint8_t>(std::atoi(c.argv[2]) != 0);
    if (runV3(c, 3, record, sizeof record, "do_port_mode_v3", __LINE__) < 0)
        return -1;
    std::printf("[V3]set channel %d, chipno:%d, port:%d, speed: %d, duplex: %s\n", static_cast<int>(channel), record[4],
                record[5], speed, record[8] != 0 ? "Full" : "Half");
    return 0;
}

int cmdHostStatusV3(const SwitchContext& c)
{
    // The status is taken from word 0; the other words just make up the record size.
    uint32_t record[7] = {};
    if (runV3(c, 5, record, sizeof record, "do_host_status_v3", __LINE__) < 0)
        return -1;
    std::printf("[V3]host port current_status2: 0x%x\n", record[0]);
    return 0;
}

int cmdMirrorV3(const SwitchContext& c)
{
    // Same choice of modes as cmdMirror in another layout: source at byte 8, destination at 12,
    // method in byte 16 and the read marker in byte 17.
    uint8_t record[28] = {};
    auto setWord = [&record](size_t at, uint32_t v) { std::memcpy(record + at, &v, 4); };
    if (c.argc >= 1 && std::strcmp(c.argv[0], "-r") == 0)
        record[17] = 1;
    else if (c.argc >= 1 && std::strcmp(c.argv[0], "-w") == 0) {
        setWord(8, 1);
        setWord(12, 32);
        record[16] = 2;
    } else
        return 0;
    if (runV3(c, 100, record, sizeof record, "do_mirror_v3", __LINE__) < 0)
        return -1;
    uint32_t src, dst;
    std::memcpy(&src, record + 8, 4);
    std::memcpy(&dst, record + 12, 4);
    std::printf("[V3]src_channel: %#x, dst_channel: %#x, mirror_method: %#x\n", src, dst, record[16]);
    return 0;
}

int cmdMacSecurityV3(const SwitchContext& c)
{
    if (c.argc < 1) {
        std::printf("[m_sec channel xx:xx:xx:xx:xx:xx]: config channel mac security.\n");
        return -1;
    }
    // The channel takes four bytes here, so the control bytes move to 4 to 6 and the address to
    // byte 8. With a channel alone they stay zero.
    uint8_t record[64] = {};
    const uint32_t channel = static_cast<uint32_t>(std::atoi(c.argv[0]));
    std::memcpy(record, &channel, 4);
    if (c.argc >= 2) {
        record[4] = 1;
        record[5] = 15;
        record[6] = 0;
        parseMac(c.argv[1], record + 8);
    }
    if (runV3(c, 101, record, sizeof record, "do_mac_security_v3", __LINE__) < 0)
        return -1;
    const uint8_t* m = record + 8;
    std::printf("[V3]set port %d SA: %2x:%2x:%2x:%2x:%x2:%2x success!\n", static_cast<int>(channel), m[0], m[1], m[2],
                m[3], m[4], m[5]);
    return 0;
}

int cmdVlanV3(const SwitchContext& c)
{
    // A single zero word, passed because the request number announces four bytes.
    uint32_t record = 0;
    if (runV3(c, 4, &record, sizeof record, "do_set_vlan_v3", __LINE__) < 0)
        return -1;
    std::printf("[V3]set vlan succeed\n");
    return 0;
}

// Ties a command name to its handler. A handler returns a negative value on failure, which
// switch_tool then reports.
struct SwitchCommandRow {
    const char* name;
    int (*run)(const SwitchContext&);
};

// Names are compared in full. The lookup keeps going after a match, so with a duplicate name the
// later row would win. A new command also needs its line in switchUsage, which is not built from
// this table.
const SwitchCommandRow kSwitchCommands[] = {
    {"port_status", cmdPortStatus},
    {"port_status2", cmdPortStatus2},
    {"mac_lut", cmdMacLut},
    {"mac_lut2", cmdMacLut2},
    {"port_mode", cmdPortMode},
    {"port_mode2", cmdPortMode2},
    {"host_status", cmdHostStatus},
    {"mirror", cmdMirror},
    {"mac_security", cmdMacSecurity},
    {"set_vlan", cmdSetVlan},
    {"p_status", cmdPortStatusV3},
    {"m_lut", cmdMacLutV3},
    {"p_mode", cmdPortModeV3},
    {"h_status", cmdHostStatusV3},
    {"p_mirror", cmdMirrorV3},
    {"m_sec", cmdMacSecurityV3},
    {"vlan", cmdVlanV3},
};

void switchUsage()
{
    static const char* const kLines[] = {
        "usage:",
        "[port_status]: get port status.",
        "[port_status2]: get port status.v2.",
        "[mac_lut xx:xx:xx:xx:xx:xx]: get port num from MAC.",
        "[mac_lut2 xx:xx:xx:xx:xx:xx]: get channle num from MAC.v2.",
        "[port_mode port_num speed duplex]: port mode set",
        "[port_mode2 channel speed duplex]: channel mode set.v2.",
        "[host]: get host port status",
        "[mirror -r]: read current port mirror config.",
        "[mirror -w]: config port mirror(from P0 to P16, ingress).",
        "[mac_security port_num xx:xx:xx:xx:xx:xx]: config port mac security.",
        "[set_vlan]: set vlan.\n",
        "[p_status]: get port status.V3.",
        "[m_lut xx:xx:xx:xx:xx:xx]: get channel num from MAC.V3.",
        "[p_mode channel speed duplex]: channel mode set.v3.",
        "[h_status]: get host port status.V3.",
        "[p_mirror -r/w]: read/write current port mirror config.V3.",
        "[m_sec channel xx:xx:xx:xx:xx:xx]: config channel mac security.",
        "[vlan]: set vlan.V3",
    };
    for (const char* line : kLines)
        std::printf("%s\n", line);
    std::fflush(stdout);
}

} // namespace

// Finds the command by name, opens the device and hands the remaining arguments to the handler.
// Failures show up in the printed text; the return value is 0 throughout. Without a command, or
// with -h, the whole process ends through exit.
extern "C" int32_t switch_tool(int argc, char** argv)
{
    if (argc < 2 || std::strcmp(argv[1], "-h") == 0) {
        switchUsage();
        std::exit(0);
    }
    const SwitchCommandRow* row = nullptr;
    for (const SwitchCommandRow& candidate : kSwitchCommands)
        if (std::strcmp(candidate.name, argv[1]) == 0)
            row = &candidate;
    // Checked before the device is opened, so a mistyped name does not touch the switch.
    if (row == nullptr) {
        switchUsage();
        return 0;
    }
    const int fd = dev_open(kSwitchDevice, O_RDWR);
    if (fd < 0) {
        std::printf("open file %s failed, errno: %d\n", kSwitchDevice, errno);
        return 0;
    }
    // At least two arguments are certain here, so the count cannot be negative. For "mac_lut" with
    // one address the handler sees argc 1 and the address as argv[0].
    const SwitchContext context{fd, argc - 2, argv + 2};
    const int result = row->run(context);
    if (result < 0)
        std::printf("run %s failed, errno: %d\n", row->name, result);
    if (dev_close(fd) != 0)
        std::printf("close file %s failed, errno:%d!\n", kSwitchDevice, errno);
    std::fflush(stdout);
    return 0;
}

// ---- PHY tool ---------------------------------------------------------------------------------

namespace {

void phyUsage()
{
    static const char* const kLines[] = {"mdio:",
                                         "read operation: mdio reg_addr",
                                         "write operation: mdio reg_addr value",
                                         "For example:",
                                         "mdio eth0 1",
                                         "mdio eth0 0 0x12\n",
                                         "reset:",
                                         "For example, if want eth0 reset:",
                                         "reset eth0",
                                         "link:",
                                         "For example, test eth0 if link:",
                                         "link eth0"};
    for (const char* line : kLines)
        std::printf("%s\n", line);
    std::fflush(stdout);
}

// An interface request for one name; refuses names of 16 characters or more.
bool interfaceRequest(struct ifreq* req, const char* name)
{
    // Zeroing comes first because the name is copied without its terminator: a name of up to 15
    // characters is ended by the zeros already there, and unused fields hold no stray data.
    std::memset(req, 0, sizeof *req);
    if (std::strlen(name) >= IFNAMSIZ) {
        std::printf("name is too long\n");
        return false;
    }
    std::memcpy(req->ifr_name, name, std::strlen(name));
    return true;
}

// The datagram socket is just a handle for the interface requests; no packet is sent over it. On
// failure the message is printed here and the caller checks for a negative value.
int openSocket()
{
    const int fd = tool_dev().socket(AF_INET, SOCK_DGRAM, 0);
    if (fd < 0)
        std::printf("open socket failed, errno: %d\n", errno);
    return fd;
}

// Prints the link state and returns 0 whether the link is up or down; a negative result means the
// question could not be asked.
int phyLink(int sock, const char* name)
{
    struct ifreq req;
    if (!interfaceRequest(&req, name))
        return -22;
    // The request holds a pointer to this local structure and the kernel writes the answer into
    // its data field, where non-zero means link up.
    struct ethtool_value value {};
    value.cmd = ETHTOOL_GLINK;
    req.ifr_data = reinterpret_cast<char*>(&value);
    if (tool_dev().socket_ioctl(sock, SIOCETHTOOL, &req) < 0) {
        std::printf("ioctl cmd SIOCSMIIREG failed, errno: %d\n", errno);
        return -1;
    }
    std::printf("phy on %s is link %s\n", name, value.data != 0 ? "up" : "down");
    return 0;
}

// Expects the interface, the register and optionally a value: "eth0 1" reads register 1, "eth0 0
// 0x12" writes 0x12 to register 0. Fewer than two arguments give -22.
int phyMdio(int sock, int argc, char** argv)
{
    if (argc < 2)
        return -22;
    struct ifreq req;
    if (!interfaceRequest(&req, argv[0]))
        return -22;
    // The MII data lies directly in the request's union, so the name and the register fields
    // travel together and one request can be reused for the calls that follow.
    auto* mii = reinterpret_cast<struct mii_ioctl_data*>(&req.ifr_ifru);
    // Has to run first: it fills in the PHY address that the register read or write then uses.
    if (tool_dev().socket_ioctl(sock, SIOCGMIIPHY, &req) < 0) {
        std::printf("ioctl cmd SIOCGMIIPHY failed, errno: %d\n", errno);
        return -1;
    }
    const uint16_t phy = mii->phy_id;
    // Base 0 accepts decimal, 0x and leading-zero octal notation, so "0x10" and "16" name the same
    // register.
    mii->reg_num = static_cast<uint16_t>(std::strtoul(argv[1], nullptr, 0));
    if (argc >= 3) {
        mii->val_in = static_cast<uint16_t>(std::strtoul(argv[2], nullptr, 0));
        if (tool_dev().socket_ioctl(sock, SIOCSMIIREG, &req) < 0) {
            std::printf("ioctl cmd SIOCGMIIREG failed, errno: %d\n", errno);
            return -1;
        }
        std::printf("write phy addr: 0x%x  reg: 0x%x  value : 0x%x\n\n", phy, mii->reg_num, mii->val_in);
        return 0;
    }
    if (tool_dev().socket_ioctl(sock, SIOCGMIIREG, &req) < 0) {
        std::printf("ioctl cmd SIOCGMIIREG failed, errno: %d\n", errno);
        return -1;
    }
    // A read returns its value in val_out, while a write takes it from val_in.
    std::printf("read phy addr: 0x%x  reg: 0x%x   value : 0x%x\n\n", phy, mii->reg_num, mii->val_out);
    return 0;
}

// Reads the current flags, changes the given bits and writes the result back, so that other flags
// survive. It builds its own request, because flags and MII data share the same union and would
// overwrite each other in the caller's.
bool setFlags(int sock, const char* name, short set, short clear)
{
    struct ifreq req;
    if (!interfaceRequest(&req, name))
        return false;
    if (tool_dev().socket_ioctl(sock, SIOCGIFFLAGS, &req) < 0) {
        std::printf("ioctl cmd SIOCGIFFLAGS, errno: %d\n", errno);
        return false;
    }
    // Bits are cleared before others are set, so a bit named in both ends up set. Flags of 0x1043
    // with IFF_UP to clear become 0x1042.
    req.ifr_flags = static_cast<short>((req.ifr_flags & ~clear) | set);
    if (tool_dev().socket_ioctl(sock, SIOCSIFFLAGS, &req) < 0) {
        std::printf("ioctl cmd SIOCSIFFLAGS failed, errno: %d\n", errno);
        return false;
    }
    return true;
}

// Takes the interface down, resets the PHY and brings the interface up again, in that order. A
// failed step ends the sequence with -1, and a name that is too long gives -22 before anything is
// changed.
int phyReset(int sock, const char* name)
{
    struct ifreq req;
    if (!interfaceRequest(&req, name))
        return -22;
    if (!setFlags(sock, name, 0, IFF_UP))
        return -1;
    auto* mii = reinterpret_cast<struct mii_ioctl_data*>(&req.ifr_ifru);
    if (tool_dev().socket_ioctl(sock, SIOCGMIIPHY, &req) < 0) {
        std::printf("ioctl cmd SIOCGMIIPHY failed, errno: %d\n", errno);
        return -1;
    }
    // Register 0 is the MII control register and 0x8000 its reset bit. The PHY address was filled
    // in by the request before.
    mii->reg_num = 0;
    mii->val_in = 0x8000;
    if (tool_dev().socket_ioctl(sock, SIOCSMIIREG, &req) < 0) {
        std::printf("ioctl cmd SIOCSMIIREG failed, errno: %d\n", errno);
        return -1;
    }
    std::printf("write phy addr: 0x%x  reg: 0x%x  value : 0x%x\n\n", mii->phy_id, mii->reg_num, mii->val_in);
    return setFlags(sock, name, IFF_UP | IFF_RUNNING, 0) ? 0 : -1;
}

} // namespace

// Checks the command name first, then the number of arguments, and opens the socket last. Unlike
// switch_tool it passes the helper's result on: -22 for bad arguments, -1 for a failed request.
extern "C" int32_t phy_tool(int argc, char** argv)
{
    if (argc < 2 || std::strcmp(argv[1], "-h") == 0) {
        phyUsage();
        std::exit(0);
    }
    const char* command = argv[1];
    const bool known =
        std::strcmp(command, "mdio") == 0 || std::strcmp(command, "reset") == 0 || std::strcmp(command, "link") == 0;
    if (!known) {
        phyUsage();
        return 0;
    }
    // Ensures that argv[2], the interface name, exists for all three commands. The register
    // argument of mdio is checked in phyMdio.
    if (argc < 3)
        return -22;
    const int sock = openSocket();
    if (sock < 0)
        return -1;
    int result;
    if (std::strcmp(command, "mdio") == 0)
        result = phyMdio(sock, argc - 2, argv + 2);
    else if (std::strcmp(command, "reset") == 0)
        result = phyReset(sock, argv[2]);
    else
        result = phyLink(sock, argv[2]);
    // The helpers return here on success and failure alike, so this one close covers them and they
    // must not close the socket themselves.
    tool_dev().close(sock);
    std::fflush(stdout);
    return result;
}
