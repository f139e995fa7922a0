// I2C, board I2C node, SPI and PHY applets against fake devices.
#include <gtest/gtest.h>

#include <linux/i2c-dev.h>
#include <linux/i2c.h>
#include <linux/sockios.h>
#include <linux/spi/spidev.h>
#include <string>
#include <vector>

#include "fake_devices.h"
#include "stdout_capture.h"
#include "tool_sandbox.h"
#include "vez_tool.h"

namespace {

// Calls the bus applets' entry functions in-process with argv-style words and checks three things:
// the result, the traffic that a fake device recorded, and the text captured from standard output.
// Each test registers a fake under the device path or interface name that the applet will ask for,
// then runs several applets against it. Contents, records and failure switches stay on the fake
// between runs, so later checks depend on the earlier calls and their order. The captured text is
// collected once, after the last run.
int runApplet(int32_t (*applet)(int, char**), std::vector<std::string> words)
{
    // The words were taken by value, so these pointers refer to strings owned by this call, which
    // stay valid and writable until the applet returns.
    std::vector<char*> argv;
    for (auto& w : words)
        argv.push_back(w.data());
    // A null pointer closes the array as it does for main, and the count passed below leaves it
    // out.
    argv.push_back(nullptr);
    return applet(static_cast<int>(words.size()), argv.data());
}

class BusTest : public testing::Test {
protected:
    ToolSandbox sandbox_;
    FakeDevices devices_;
    StdoutCapture out_;
};

} // namespace

TEST_F(BusTest, I2cReadStepsThroughRegisters)
{
    auto bus = std::make_shared<FakeI2cBus>();
    // Register r holds 0x100 + r, so a one-byte read has to drop the high byte: register 4 prints
    // 0x4, not 0x104.
    for (uint16_t r = 0; r <= 16; ++r)
        bus->registers[0x56][r] = static_cast<uint16_t>(0x100 + r);
    devices_.add("/dev/i2c-1", bus);
    EXPECT_EQ(runApplet(i2c_read_main, {"i2c_read", "1", "0x56", "0", "0x10", "1", "1", "4"}), 0);
    // Step 4 from 0 to 0x10 gives five reads, because the end address itself is included.
    EXPECT_EQ(bus->readRegisters, (std::vector<uint16_t>{0, 4, 8, 12, 16}));
    // The three set-up requests go out once for the whole run, not once for each of the five
    // registers.
    EXPECT_EQ(bus->requests, (std::vector<unsigned long>{0x706, 0x709, 0x70A}));
    EXPECT_EQ(bus->device, 0x56);
    const std::string text = out_.finish();
    EXPECT_NE(text.find("0x0 0x0\n0x4 0x4\n0x8 0x8\n0xc 0xc\n0x10 0x10\n"), std::string::npos);
    EXPECT_EQ(devices_.openFakeCount(), 0); // closed again
}

TEST_F(BusTest, I2cReadWidthsAndArgumentErrors)
{
    auto bus = std::make_shared<FakeI2cBus>();
    bus->registers[0x50][0x1234] = 0xBEEF;
    devices_.add("/dev/i2c-2", bus);
    EXPECT_EQ(runApplet(i2c_read_main, {"i2c_read", "2", "0x50", "0x1234", "0x1234", "2", "2"}), 0);
    // A width other than 2 is one byte, for the set-up requests and the plain counts alike.
    EXPECT_EQ(runApplet(i2c_read_main, {"i2c_read", "2", "0x50", "0x34", "0x34", "7", "9"}), 0);
    EXPECT_EQ(bus->regWidth, 1);
    // These three fail for different reasons: an end below the start, a step of 0, and a bus
    // number for which no fake was added.
    EXPECT_EQ(runApplet(i2c_read_main, {"i2c_read", "1", "0x56", "0x10", "0x0F"}), -1);
    EXPECT_EQ(runApplet(i2c_read_main, {"i2c_read", "2", "0x50", "0", "1", "1", "1", "0"}), -1);
    EXPECT_EQ(runApplet(i2c_read_main, {"i2c_read", "3", "0x50", "0"}), -1);
    const std::string text = out_.finish();
    EXPECT_NE(text.find("0x1234 0xbeef\n"), std::string::npos);
    EXPECT_NE(text.find("end addr(0x f) should bigger than start addr(0x10)\nusage: i2c_read"), std::string::npos);
    EXPECT_NE(text.find("Open /dev/i2c-3 error!\n"), std::string::npos);
}

TEST_F(BusTest, I2cWriteSendsRegisterThenValue)
{
    auto bus = std::make_shared<FakeI2cBus>();
    devices_.add("/dev/i2c-1", bus);
    EXPECT_EQ(runApplet(i2c_write_main, {"i2c_write", "1", "0x56", "0x0102", "0x0304", "2", "2"}), 0);
    EXPECT_EQ(runApplet(i2c_write_main, {"i2c_write", "1", "0x56", "0x10", "0x28"}), 0);
    ASSERT_EQ(bus->writes.size(), 2u);
    // Register and value both go out low byte first, so 0x0102 becomes 02 01 and 0x0304 becomes 04
    // 03.
    EXPECT_EQ(bus->writes[0], (std::vector<uint8_t>{0x02, 0x01, 0x04, 0x03}));
    EXPECT_EQ(bus->writes[1], (std::vector<uint8_t>{0x10, 0x28}));
    // Only the data-width request fails from here on, so the message must name that step of the
    // set-up.
    bus->failRequest = 0x70A;
    EXPECT_EQ(runApplet(i2c_write_main, {"i2c_write", "1", "0x56", "0x10", "0x28"}), -1);
    EXPECT_NE(out_.finish().find("CMD_SET_DATA_WIDTH error!\n"), std::string::npos);
}

TEST_F(BusTest, I2cRecvCombinedTransferAndCounts)
{
    auto bus = std::make_shared<FakeI2cBus>();
    bus->registers[0x56][0x20] = 0xAA;
    bus->registers[0x56][0x21] = 0xBB;
    devices_.add("/dev/i2c-1", bus);
    // The count 1 announces one byte to write, 0x20, and the last word asks for two bytes back.
    // That makes two messages: the write that selects the register, then the read.
    EXPECT_EQ(runApplet(i2c_recv_main, {"i2c_recv", "1", "0x56", "1", "0x20", "2"}), 0);
    ASSERT_EQ(bus->transfers.size(), 2u);
    EXPECT_EQ(bus->transfers[0].data, (std::vector<uint8_t>{0x20}));
    EXPECT_EQ(bus->transfers[1].flags, I2C_M_RD);
    // Fewer values than announced: usage and -1, nothing sent.
    EXPECT_EQ(runApplet(i2c_recv_main, {"i2c_recv", "1", "0x56", "3", "0x20", "2"}), -1);
    // Nine values are too many, which prints a message yet returns 0, while bus 15 gives -1. The
    // transfer count checked afterwards is still 2, so neither run reached the bus.
    EXPECT_EQ(runApplet(i2c_recv_main, {"i2c_recv", "1", "0x56", "9", "1"}), 0);
    EXPECT_EQ(runApplet(i2c_recv_main, {"i2c_recv", "15", "0x56", "1", "1"}), -1);
    EXPECT_EQ(bus->transfers.size(), 2u);
    const std::string text = out_.finish();
    EXPECT_NE(text.find("read_value[0] = 0xaa\nread_value[1] = 0xbb\n"), std::string::npos);
    EXPECT_NE(text.find("usage: i2c_recv <i2c_num>"), std::string::npos);
    EXPECT_NE(text.find("write_num:9, too big\n"), std::string::npos);
}

TEST_F(BusTest, I2cSendBusLimitAndMessage)
{
    auto bus = std::make_shared<FakeI2cBus>();
    devices_.add("/dev/i2c-14", bus);
    // Bus 15 is turned down before any device is opened, as the empty list shows; 14 is accepted.
    EXPECT_EQ(runApplet(i2c_send_main, {"i2c_send", "15", "0x56", "1"}), -1);
    EXPECT_TRUE(devices_.opened().empty());
    EXPECT_EQ(runApplet(i2c_send_main, {"i2c_send", "14", "0x56", "0x10", "0x11"}), 0);
    EXPECT_EQ(devices_.opened(), (std::vector<std::string>{"/dev/i2c-14"}));
    ASSERT_EQ(bus->transfers.size(), 1u);
    // The message carries just the two bytes given, although the printed line pads the values with
    // zeros to eight.
    EXPECT_EQ(bus->transfers[0].data, (std::vector<uint8_t>{0x10, 0x11}));
    EXPECT_NE(out_.finish().find("dev_addr:0x56, value:0x10-0x11-0x00-0x00-0x00-0x00-0x00-0x00\n"), std::string::npos);
}

TEST_F(BusTest, BoardNodeReadsAndWritesTwentyByteRecords)
{
    auto node = std::make_shared<FakeHiI2c>();
    // Twenty consecutive letters from register 0x10 make both dump columns predictable: sixteen
    // fill the first line, and the second starts at offset 0x10 with 'q', 0x71.
    for (uint32_t r = 0; r < 20; ++r)
        node->registers[0xA0][0x10 + r] = static_cast<uint8_t>('a' + r);
    devices_.add("/dev/hi_i2c", node);
    EXPECT_EQ(runApplet(hier_main, {"hier", "0", "0xA0", "0x10", "20"}), 0);
    // Each byte is a request of its own, so the last of the twenty asks for register 0x10 + 19 =
    // 0x23.
    ASSERT_EQ(node->requests.size(), 20u);
    EXPECT_EQ(node->requests[19].reg, 0x23u);
    EXPECT_EQ(node->requests[0].regWidth, 1u);
    EXPECT_EQ(runApplet(hiew_main, {"hiew", "0", "0xA0", "0x10", "0x1FF"}), 0);
    EXPECT_EQ(node->requests.back().number, 1u);
    // The value 0x1FF is cut to its low byte before it reaches the node.
    EXPECT_EQ(node->requests.back().data, 0xFFu);
    // Length 0 still prints the heading, then a hint, and returns 0; a port that is not a number
    // returns -1.
    EXPECT_EQ(runApplet(hier_main, {"hier", "0", "0xA0", "0x10", "0"}), 0);
    EXPECT_EQ(runApplet(hier_main, {"hier", "x", "0xA0", "0x10"}), -1);
    const std::string text = out_.finish();
    EXPECT_NE(text.find("====I2C read:<0xa0> <0x10> <0x14>====\r\n00000:  61 62"), std::string::npos);
    EXPECT_NE(text.find("|abcdefghijklmnop|\n00010:  71 72 73 74"), std::string::npos);
    EXPECT_NE(text.find("====I2C read:<0xa0> <0x10> <0>====\r\nPlease"), std::string::npos) << text;
    EXPECT_NE(text.find("Please input i2c port like 0x100 or 256."), std::string::npos);
}

TEST_F(BusTest, SpiReadSetsModeAndSendsReadAddresses)
{
    auto spi = std::make_shared<FakeSpidev>();
    devices_.add("/dev/spidev0.0", spi);
    EXPECT_EQ(runApplet(ssp_read_main, {"ssp_read", "0", "0", "2", "0", "3"}), 0);
    EXPECT_EQ(spi->mode, 0x0B);
    ASSERT_EQ(spi->sent.size(), 3u);
    // The read mark is the top bit of the device address, so 2 becomes 0x82. The register follows,
    // and a zero byte keeps the transfer going while the answer comes in.
    for (uint8_t k = 0; k < 3; ++k)
        EXPECT_EQ(spi->sent[k], (std::vector<uint8_t>{0x82, k, 0x00}));
    EXPECT_EQ(runApplet(ssp_read_main, {"ssp_read", "0", "0", "2", "0x1234", "1", "2", "2", "2", "0", "1"}), 0);
    // With a two-byte device address the mark lands in 0x8002, sent low byte first as 02 80.
    // Register order 0 sends 0x1234 high byte first, and two zero bytes make room for the data.
    EXPECT_EQ(spi->sent.back(), (std::vector<uint8_t>{0x02, 0x80, 0x12, 0x34, 0x00, 0x00}));
    EXPECT_EQ(runApplet(ssp_write_main, {"ssp_write", "0", "0", "2", "0x10", "0xABCD", "1", "1", "2", "1", "0"}), 0);
    // A write leaves the read mark out, and data order 0 puts the high byte of 0xABCD first.
    EXPECT_EQ(spi->sent.back(), (std::vector<uint8_t>{0x02, 0x10, 0xAB, 0xCD}));
    EXPECT_EQ(runApplet(ssp_read_main, {"ssp_read", "0", "0", "2", "0", "1", "1", "1", "1", "2"}), -1);
    // The device now moves fewer bytes than asked, which the applet has to report as an error.
    spi->shortTransfer = true;
    EXPECT_EQ(runApplet(ssp_write_main, {"ssp_write", "0", "0", "2", "0x10", "1"}), -1);
    const std::string text = out_.finish();
    EXPECT_NE(text.find("spi_num:0, csn:0\ndev_addr:0x0002, reg_addr:0x0000, num_reg:3, dev_width:1, reg_width:1, "
                        "data_width:1, reg_order: 1, data_order: 1\n====reg_addr:0x0000====\n0x0000:  0x005a 0x005a "
                        "0x005a \n[END]"),
              std::string::npos);
    EXPECT_NE(text.find("reg_order must be 1 or 0\nUsage: ssp_read"), std::string::npos);
    EXPECT_NE(text.find("SPI_IOC_MESSAGE error \n"), std::string::npos);
}

TEST_F(BusTest, PhyWriteUsesTheReportedAddress)
{
    auto phy = std::make_shared<FakeMiiPhy>();
    // The interface reports address 3 while both command lines say 1. The read uses the 1 it was
    // given, but the write goes to the reported 3.
    phy->phyAddress = 3;
    phy->registers[{1, 2}] = 0x796D;
    devices_.addInterface("eth0", phy);
    EXPECT_EQ(runApplet(himii_r_main, {"himii.r", "eth0", "1", "2"}), 0);
    EXPECT_EQ(runApplet(himii_w_main, {"himii.w", "eth0", "1", "0", "0x1140"}), 0);
    ASSERT_EQ(phy->accesses.size(), 2u);
    EXPECT_FALSE(phy->accesses[0].write);
    EXPECT_EQ(phy->accesses[0].phy, 1);
    EXPECT_TRUE(phy->accesses[1].write);
    EXPECT_EQ(phy->accesses[1].phy, 3);
    EXPECT_EQ(phy->accesses[1].reg, 0);
    EXPECT_EQ(phy->accesses[1].value, 0x1140);
    const auto requestsBefore = devices_.interfaceRequests().size();
    // Sixteen characters leave no room for the closing zero in a Linux interface name, and an
    // empty name is refused as well. The unchanged request count shows that both are caught before
    // the interface is asked.
    EXPECT_EQ(runApplet(himii_r_main, {"himii.r", "abcdefghijklmnop", "1", "2"}), -1);
    EXPECT_EQ(runApplet(himii_r_main, {"himii.r", "", "1", "2"}), -1);
    EXPECT_EQ(devices_.interfaceRequests().size(), requestsBefore);
    EXPECT_EQ(runApplet(himii_r_main, {"himii.r", "eth9", "1", "2"}), -1);
    phy->failRegisterAccess = true;
    EXPECT_EQ(runApplet(himii_w_main, {"himii.w", "eth0", "1", "0", "1"}), -1);
    const std::string text = out_.finish();
    EXPECT_NE(text.find("ifname eth0 phyaddr 1 reg 2 reading ...\nregvalue 0x796d\n"), std::string::npos);
    EXPECT_NE(text.find("ifname eth0 phyaddr 3 reg 0 value 0x1140 writting ...\n"), std::string::npos);
    EXPECT_NE(text.find("get phy address error\n"), std::string::npos);
    EXPECT_NE(text.find("ioctl SIOCGMIIREG failed\n"), std::string::npos);
}
