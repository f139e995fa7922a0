// PHY register applets: MII requests on an IPv4 datagram socket.
#include <cstdio>
#include <cstring>
#include <linux/mii.h>
#include <linux/sockios.h>
#include <net/if.h>
#include <sys/socket.h>

#include "tool_env.h"
#include "vez_tool.h"

namespace {

constexpr size_t kMaxNameLength = IFNAMSIZ - 1; // 15 characters and the terminating zero

// Shared body of the read and write applets. It asks the driver for the PHY first, then issues the
// register request with the same ifreq, and returns 0 or -1.
int32_t miiAccess(int argc, char** argv, bool write)
{
    const char* name = argv[0];
    // The count includes the applet name: four for a read, five for a write with its value.
    if (argc != (write ? 5 : 4)) {
        if (write)
            std::printf("usage: %s ifname phyaddr register regvalue . sample: %s eth0 1 0 0x7509\n", name, name);
        else
            std::printf("usage: %s ifname phyaddr register . sample: %s eth0 1 2\n", name, name);
        // This call ends the process, so the argv accesses below can rely on the full argument
        // count.
        tool_exit_applet("", "tools/mii", write ? 94 : 39);
    }
    unsigned long phy = 0, reg = 0, value = 0;
    // A number that does not parse would address a register nobody asked for: refused.
    if (parse_number(argv[2], &phy) != 0 || parse_number(argv[3], &reg) != 0 ||
        (write && parse_number(argv[4], &value) != 0)) {
        std::printf("invalid number argument.\n");
        return -1;
    }
    // The socket only serves as a handle for the interface ioctls; no packet is sent on it.
    const int sock = tool_dev().socket(AF_INET, SOCK_DGRAM, 0);
    if (sock < 0) {
        std::printf("creat socket failed\n");
        tool_exit_applet("", "tools/mii", write ? 102 : 48);
    }
    const char* ifname = argv[1];
    const size_t length = std::strlen(ifname);
    if (length == 0 || length > kMaxNameLength) {
        tool_dev().close(sock);
        return -1;
    }
    // Zero filling supplies the terminator, as memcpy copies the name without one and the length
    // check leaves at least one byte free.
    ifreq req{};
    std::memcpy(req.ifr_name, ifname, length);
    // The MII requests carry their data inside the ifreq union itself, not behind a pointer, so
    // phy_id, reg_num and the values are written in place.
    auto* mii = reinterpret_cast<mii_ioctl_data*>(&req.ifr_ifru);
    int32_t result = 0;
    // Must come before the register access: it fills phy_id and fails early when the interface
    // does not answer MII requests.
    if (tool_dev().socket_ioctl(sock, SIOCGMIIPHY, &req) < 0) {
        std::printf("get phy address error\n");
        result = -1;
    } else if (!write) {
        // Replaces the PHY address that the driver just reported with the one from the command
        // line.
        mii->phy_id = static_cast<uint16_t>(phy);
        mii->reg_num = static_cast<uint16_t>(reg);
        std::printf("ifname %s phyaddr %lu reg %lu reading ...\n", ifname, phy, reg);
        if (tool_dev().socket_ioctl(sock, SIOCGMIIREG, &req) < 0) {
            std::printf("ioctl SIOCGMIIREG failed\n");
            result = -1;
        } else {
            std::printf("regvalue %#x\n", mii->val_out);
        }
    } else {
        mii->reg_num = static_cast<uint16_t>(reg);
        mii->val_in = static_cast<uint16_t>(value);
        std::printf("ifname %s phyaddr %lu reg %lu value %#lx writting ...\n", ifname,
                    static_cast<unsigned long>(mii->phy_id), reg, value);
        if (tool_dev().socket_ioctl(sock, SIOCSMIIREG, &req) < 0) {
            std::printf("ioctl SIOCGMIIREG failed\n");
            result = -1;
        }
    }
    // Success and both kinds of ioctl failure meet here, so the socket is closed once on each of
    // these paths.
    tool_dev().close(sock);
    return result;
}

} // namespace

extern "C" int32_t himii_r_main(int argc, char** argv)
{
    return miiAccess(argc, argv, false);
}
extern "C" int32_t himii_w_main(int argc, char** argv)
{
    return miiAccess(argc, argv, true);
}
