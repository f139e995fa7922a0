// PoE, switch and PHY tools against the fake /dev/vezpse, /dev/vez_switch and fake interfaces.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <linux/sockios.h>
#include <net/if.h>
#include <sys/ioctl.h>

#include "factory_fakes.h"
#include "factory_settings.h"
#include "item_runner.h"
#include "run_program.h"
#include "scripted_clock.h"
#include "tool_sandbox.h"
#include "vez_factory.h"

namespace {

// /dev/vezpse: silk ports with a detection status, classification and power state.
class FakePse : public FakeDevice {
public:
    // The defaults describe a port that passes the automatic test: nothing wrong detected,
    // classification 4, power off, and switching and limiting both work. A test changes just the
    // field it wants to go wrong.
    struct Port {
        uint8_t detect = 0, classification = 4, power = 0;
        bool powerOnWorks = true, powerOffWorks = true, limitKeepsPower = true;
    };
    // Keyed by silk id. ioctl() looks ports up with operator[], so an id no test has set up
    // appears with the passing defaults.
    std::map<int, Port> ports;
    struct Request {
        char family;
        unsigned nr, size;
        uint8_t b0, b1, b2;
        uint32_t current;
    };
    std::vector<Request> requests;
    // Request number that fails with EIO. The requests used here are numbered from 1, so 0 lets
    // them all through.
    unsigned failRequest = 0;

    // Order matters: the request is recorded first, then the injected failure applies, then the
    // family is checked. A failed request can therefore still be inspected, and failRequest hits
    // both families.
    int ioctl(unsigned long request, void* arg) override
    {
        auto* b = static_cast<uint8_t*>(arg);
        uint32_t current;
        // Copied rather than cast because the byte buffer promises no alignment. This reads bytes
        // 4 to 7, so every request needs a buffer of at least 8 bytes; the smallest one tested has
        // 10.
        std::memcpy(&current, b + 4, 4);
        requests.push_back(
            {static_cast<char>(_IOC_TYPE(request)), _IOC_NR(request), _IOC_SIZE(request), b[0], b[1], b[2], current});
        if (_IOC_NR(request) == failRequest) {
            errno = EIO;
            return -1;
        }
        if (_IOC_TYPE(request) != FACTORY_BOARD_IOC_TYPE)
            return 0; // v1 family: recorded only
        // In this family the first byte of the buffer is the silk id.
        Port& p = ports[b[0]];
        switch (_IOC_NR(request)) {
        case 1:
            b[12] = p.power;
            return 0;
        case 2:
            // A switch that does not work still returns 0 and leaves the state alone, so the tool
            // can notice the failure only by reading the power status back.
            if (b[1] != 0 ? p.powerOnWorks : p.powerOffWorks)
                p.power = b[1];
            return 0;
        case 3: {
            // Each value packs its whole part in the upper 16 bits and its fraction in the lower
            // 16, so 120 and 5 come out as [120].[5]mA and 52 and 3 as [52].[3]V.
            const uint32_t milliamps = (120u << 16) | 5, volts = (52u << 16) | 3;
            std::memcpy(b + 4, &milliamps, 4);
            std::memcpy(b + 8, &volts, 4);
            return 0;
        }
        case 4:
            // The limit request succeeds either way; a port that cannot take the limit shows it by
            // losing power.
            p.power = p.limitKeepsPower ? 1 : 0;
            return 0;
        case 9:
            b[2] = p.detect;
            b[3] = p.classification;
            return 0;
        default:
            return 0;
        }
    }
};

// The test and the device table share the fake PSE, so a test can change ports between runs and
// read the recorded requests afterwards. Ports and requests start empty for each test.
class NetworkTools : public testing::Test {
protected:
    NetworkTools()
    {
        pse_ = std::make_shared<FakePse>();
        devices_.add("/dev/vezpse", pse_);
    }
    ToolSandbox sandbox_;
    FakeDevices devices_;
    ScriptedClock clock_;
    std::shared_ptr<FakePse> pse_;
};

} // namespace

// The options choose the request family: -k addresses a port by silk id and uses the board family
// with a 64-byte buffer, while -p with -o addresses it by PSE and port and uses family 'P' with
// smaller buffers.
TEST_F(NetworkTools, PoeSingleRequestsByAddressing)
{
    auto v2 = run_item(vezpse_tool, {"vezpse", "-s", "1", "-k", "3"});
    EXPECT_EQ(v2.out, "Get silk_id[3] power_status[0] success.\n");
    ASSERT_EQ(pse_->requests.size(), 1u);
    EXPECT_EQ(pse_->requests[0].family, FACTORY_BOARD_IOC_TYPE);
    EXPECT_EQ(pse_->requests[0].nr, 1u);
    EXPECT_EQ(pse_->requests[0].size, 64u);
    EXPECT_EQ(pse_->requests[0].b0, 3);

    // The fake leaves v1 buffers untouched, so the status 0 printed here is the value the tool
    // itself put in.
    auto v1 = run_item(vezpse_tool, {"vezpse", "-s", "1", "-p", "0", "-o", "3"});
    EXPECT_EQ(v1.out, "Get pse_id[0] port[3] power_status[0] success.\n");
    ASSERT_EQ(pse_->requests.size(), 2u);
    EXPECT_EQ(pse_->requests[1].family, 'P');
    EXPECT_EQ(pse_->requests[1].size, 10u);
    EXPECT_EQ(pse_->requests[1].b0, 0);
    EXPECT_EQ(pse_->requests[1].b1, 3);

    EXPECT_EQ(run_item(vezpse_tool, {"vezpse", "-s", "3", "-k", "2"}).out,
              "Get current_[120].[5]mA voltage[52].[3]V success.\n");
    EXPECT_EQ(run_item(vezpse_tool, {"vezpse", "-s", "4", "-k", "2", "-c", "625"}).out,
              "Set silk_id[2] current_[625] success.\n");
    EXPECT_EQ(pse_->requests.back().current, 625u);
    EXPECT_EQ(run_item(vezpse_tool, {"vezpse", "-s", "9", "-p", "1", "-o", "2"}).result, 0);
    EXPECT_EQ(pse_->requests.back().size, 14u);
    // Makes the power request fail; the 5 in the expected text is EIO.
    pse_->failRequest = 2;
    EXPECT_EQ(run_item(vezpse_tool, {"vezpse", "-s", "2", "-k", "1", "-t", "5"}).out,
              "VEZPSE_SET_PORT_POWER_STATUS_V2.errno:5\n");
    EXPECT_EQ(pse_->requests.back().b1, 1); // any non-zero state is 1

    // Without -s there is no request to make, so the tool returns -1 and lists its request numbers
    // on stderr. The capture has to start before the run.
    testing::internal::CaptureStderr();
    EXPECT_EQ(run_item(vezpse_tool, {"vezpse", "-k", "1"}).result, -1);
    EXPECT_TRUE(contains(testing::internal::GetCapturedStderr(), "9:VEZPSE_GET_PSE_DETECT_DETAIL | "));
}

TEST_F(NetworkTools, PoeAutoTestScenarios)
{
    // With zero ports the loop has nothing to do: the test passes and the device gets no request.
    auto none = run_item(vezpse_tool, {"vezpse", "-a", "0"});
    EXPECT_EQ(none.out, "POE自动测试开始:\nPOE自动测试成功！\n");
    EXPECT_TRUE(pse_->requests.empty());

    pse_->ports[1].detect = 6; // no camera: reported, not a failure
    // Classification 3 differs from the default 4 and must pass as well.
    pse_->ports[2].classification = 3;
    auto good = run_item(vezpse_tool, {"vezpse", "-a", "2"});
    EXPECT_TRUE(contains(good.out, "   端口[1]未连接POE相机, 请确认！\n--- PORT[2] ---\n")) << good.out;
    EXPECT_TRUE(contains(good.out, "2_3: 设置端口[2]上电\n   端口[2]上电成功\n2_4: 获取端口电流、电压\n"));
    EXPECT_TRUE(contains(good.out, "2_6: 设置端口[2]限流\n   限制端口最大电流:625mA, 对应功率为30w \n"));
    EXPECT_TRUE(contains(good.out, "   丝印口[2]设置限流成功\nPOE自动测试成功！\n"));
    // The printed text alone would not prove the limit was sent, so look for request 4 on port 2
    // carrying 625.
    bool limited = false;
    for (const auto& r : pse_->requests)
        limited |= r.nr == 4 && r.b0 == 2 && r.current == 625;
    EXPECT_TRUE(limited);

    // Each case spoils one field of a default port and names a line the run must print.
    struct Case {
        const char* name;
        void (*set)(FakePse::Port&);
        const char* line;
    } cases[] = {
        {"classification 0", [](FakePse::Port& p) { p.classification = 0; },
         "   端口[1]已经连接POE相机, 分级异常，请确认！ \n"},
        {"detection fault", [](FakePse::Port& p) { p.detect = 2; }, "   端口[1]已连接POE相机，检测异常，请确认！ \n"},
        {"power on fails", [](FakePse::Port& p) { p.powerOnWorks = false; }, "上电失败，请检查接口"},
        {"power off fails", [](FakePse::Port& p) { p.powerOffWorks = false; }, "   端口[1]下电失败\n"},
        {"limit fails", [](FakePse::Port& p) { p.limitKeepsPower = false; }, "   丝印口[1]设置限流失败\n"},
        {"already on", [](FakePse::Port& p) { p.power = 1; }, "1_5: 设置端口[1]限流\n"},
    };
    for (const Case& c : cases) {
        // Starts from a fresh default port, so the fault of one case does not leak into the next.
        pse_->ports.clear();
        c.set(pse_->ports[1]);
        auto run = run_item(vezpse_tool, {"vezpse", "-a", "1"});
        EXPECT_TRUE(contains(run.out, c.line)) << c.name << run.out;
        // A port that is already on is the one case that passes. Its limit step is numbered 5,
        // where the run from power off above numbered it 6, because one step is left out.
        const bool passes = std::strcmp(c.name, "already on") == 0;
        EXPECT_TRUE(contains(run.out, passes ? "POE自动测试成功！\n" : "POE自动测试失败！请关注！\n")) << c.name;
    }

    pse_->ports.clear();
    // The detection query fails on the first port, and the run must stop there: of the three ports
    // asked for, port 2 is not even announced.
    pse_->failRequest = 9;
    auto broken = run_item(vezpse_tool, {"vezpse", "-a", "3"});
    EXPECT_TRUE(contains(broken.out, "[ERROR]get_port_detect_detail_v2 failed! errno:5\nPOE自动测试失败！请关注！\n"));
    EXPECT_FALSE(contains(broken.out, "PORT[2]"));
}

namespace {

// /dev/vez_switch: records every request and its buffer; answers fixed values.
class FakeSwitch : public FakeDevice {
public:
    struct Request {
        unsigned long number;
        std::vector<uint8_t> bytes;
    };
    std::vector<Request> requests;
    int ioctl(unsigned long request, void* arg) override
    {
        // Request number 0 encodes no size, so 128 bytes are copied for it; the tool's buffer must
        // be at least that long. Other numbers carry their size.
        const size_t size = request == 0 ? 128 : _IOC_SIZE(request);
        auto* b = static_cast<uint8_t*>(arg);
        // Copied before any answer is written, so the record shows what the tool sent and not the
        // reply.
        requests.push_back({request, std::vector<uint8_t>(b, b + size)});
        if (request == 0) {
            uint32_t code;
            std::memcpy(&code, b, 4);
            // The command code sits in the first four bytes. Byte 16 of the answer is the port,
            // printed as "at port: 7" for code 29.
            if (code == 29 || code == 31)
                b[16] = 7;
            // Byte 4 comes out as status_changed and byte 6 as current_status, hence 2 and 0x1f in
            // the port_status output.
            if (code == 30) {
                b[4] = 2;
                b[6] = 0x1F;
            }
        }
        return 0;
    }
};

} // namespace

TEST_F(NetworkTools, SwitchCommands)
{
    auto fake = std::make_shared<FakeSwitch>();
    devices_.add("/dev/vez_switch", fake);
    // A command name must match in full: "port" gives the usage and nothing reaches the device.
    EXPECT_TRUE(
        contains(run_item(switch_tool, {"vezswitch", "port"}).out, "usage:\n[port_status]: get port status.\n"));
    EXPECT_TRUE(fake->requests.empty());

    // The duplex argument is missing, so the command is refused before a request is made.
    auto mode = run_item(switch_tool, {"vezswitch", "port_mode", "1", "100"});
    EXPECT_EQ(mode.out, "[port_mode port_num speed duplex]: port mode set\nrun port_mode failed, errno: -1\n");
    EXPECT_TRUE(fake->requests.empty());

    EXPECT_EQ(run_item(switch_tool, {"vezswitch", "port_status"}).out, "current_status: 0x1f\nstatus_changed: 2\n");
    // The printed address pads each byte with a blank, not a zero, so 00 appears as " 0".
    auto lut = run_item(switch_tool, {"vezswitch", "mac_lut", "00:1b:2c:3d:4e:5f"});
    EXPECT_EQ(lut.out, "MAC:  0:1b:2c:3d:4e:5f at port: 7\n");
    // This reference points into the request list and is valid only until the next request is
    // added, so it is checked before the next command runs.
    const auto& lutBytes = fake->requests.back().bytes;
    EXPECT_EQ(std::vector<uint8_t>(lutBytes.begin() + 4, lutBytes.begin() + 10),
              (std::vector<uint8_t>{0x00, 0x1B, 0x2C, 0x3D, 0x4E, 0x5F}));
    EXPECT_EQ(lutBytes[0], 29);

    run_item(switch_tool, {"vezswitch", "mirror", "-w"});
    const auto& w = fake->requests.back().bytes;
    uint32_t words[3];
    std::memcpy(words, w.data() + 4, 12);
    EXPECT_EQ(words[0], 1u);
    EXPECT_EQ(words[1], 0x10000u);
    EXPECT_EQ(words[2], 2u);
    EXPECT_EQ(run_item(switch_tool, {"vezswitch", "mirror", "-x"}).out, "");

    run_item(switch_tool, {"vezswitch", "p_mirror", "-r"});
    // The read flag of p_mirror travels in byte 17, and the request number encodes a 28-byte
    // buffer instead of being 0.
    EXPECT_EQ(fake->requests.back().bytes[17], 1);
    EXPECT_EQ(fake->requests.back().number, _IOC(_IOC_READ | _IOC_WRITE, 'S', 100, 28));

    // The V3 commands have their own request sizes, compared in this order below: p_status 12
    // bytes, m_lut 48, and so on to vlan with 4.
    const std::vector<std::vector<std::string>> v3 = {{"p_status"}, {"m_lut", "1:2:3:4:5:6"}, {"p_mode", "1", "2", "1"},
                                                      {"h_status"}, {"p_mirror", "-w"},       {"m_sec", "2"},
                                                      {"vlan"}};
    std::vector<unsigned> sizes;
    // Taken by value because the program name is inserted in front of the arguments.
    for (auto words3 : v3) {
        words3.insert(words3.begin(), "vezswitch");
        EXPECT_EQ(run_item(switch_tool, words3).result, 0);
        sizes.push_back(_IOC_SIZE(fake->requests.back().number));
    }
    EXPECT_EQ(sizes, (std::vector<unsigned>{12, 48, 28, 28, 28, 64, 4}));
}

TEST_F(NetworkTools, SwitchAndPhyUsageEndTheProcess)
{
    // These usage paths end the process, which would take the test binary with them, so the real
    // program is run as a child and its status and output are checked.
    auto sw = run_program({VEZ_FACTORY_PROGRAM, "vezswitch"});
    EXPECT_EQ(sw.status, 0);
    EXPECT_TRUE(contains(sw.out, "[vlan]: set vlan.V3\n"));
    auto phy = run_program({VEZ_FACTORY_PROGRAM, "vezphy", "-h"});
    EXPECT_EQ(phy.status, 0);
    EXPECT_TRUE(contains(phy.out, "mdio eth0 0 0x12\n\nreset:\n"));
}

TEST_F(NetworkTools, PhyToolOnAFakeInterface)
{
    auto eth0 = std::make_shared<FakeMiiPhy>();
    eth0->phyAddress = 3;
    // Registers are keyed by PHY address and register number. The tool is not told address 3; it
    // has to ask the interface for it.
    eth0->registers[{3, 1}] = 0x796D;
    devices_.addInterface("eth0", eth0);
    auto other = std::make_shared<FakeMiiPhy>();
    devices_.addInterface("eth1", other);

    // One number after the interface reads that register; a second number makes it a write.
    // Decimal and 0x forms are both accepted.
    EXPECT_EQ(run_item(phy_tool, {"vezphy", "mdio", "eth0", "1"}).out,
              "read phy addr: 0x3  reg: 0x1   value : 0x796d\n\n");
    EXPECT_EQ(run_item(phy_tool, {"vezphy", "mdio", "eth0", "0x10", "0x12"}).out,
              "write phy addr: 0x3  reg: 0x10  value : 0x12\n\n");
    EXPECT_EQ((eth0->registers[{3, 0x10}]), 0x12);

    // Drops the accesses of the mdio commands above so that just the reset is counted.
    eth0->accesses.clear();
    auto reset = run_item(phy_tool, {"vezphy", "reset", "eth0"});
    EXPECT_EQ(reset.result, 0);
    EXPECT_EQ(reset.out, "write phy addr: 0x3  reg: 0x0  value : 0x8000\n\n");
    // Reset takes the interface down, writes 0x8000 to register 0 and brings it up again, so
    // exactly two flag changes are expected, the first without IFF_UP.
    ASSERT_EQ(eth0->flagSets.size(), 2u);
    EXPECT_EQ(eth0->flagSets[0] & IFF_UP, 0);
    EXPECT_EQ(eth0->flagSets[1] & (IFF_UP | IFF_RUNNING), IFF_UP | IFF_RUNNING);
    ASSERT_EQ(eth0->accesses.size(), 1u);
    EXPECT_EQ(eth0->accesses[0].value, 0x8000);
    EXPECT_TRUE(other->flagSets.empty()); // only the named interface

    EXPECT_EQ(run_item(phy_tool, {"vezphy", "link", "eth0"}).out, "phy on eth0 is link up\n");
    eth0->link = 0;
    EXPECT_EQ(run_item(phy_tool, {"vezphy", "link", "eth0"}).out, "phy on eth0 is link down\n");
    eth0->failLink = true;
    auto failed = run_item(phy_tool, {"vezphy", "link", "eth0"});
    EXPECT_EQ(failed.out, "ioctl cmd SIOCSMIIREG failed, errno: 95\n");
    EXPECT_EQ(failed.result, -1);

    // Sixteen letters: an interface name holds 15 characters plus the terminator, so this is the
    // shortest name that is too long. The result -22 is -EINVAL, the same as for a missing name.
    auto longName = run_item(phy_tool, {"vezphy", "reset", "abcdefghijklmnop"});
    EXPECT_EQ(longName.out, "name is too long\n");
    EXPECT_EQ(longName.result, -22);
    EXPECT_EQ(run_item(phy_tool, {"vezphy", "reset"}).result, -22);
    EXPECT_TRUE(contains(run_item(phy_tool, {"vezphy", "bogus"}).out, "link eth0\n"));
}
