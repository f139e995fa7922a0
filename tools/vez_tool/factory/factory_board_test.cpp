// Board I/O items against the fake /dev/vezio: the record dumps, alarm I/O, GPIO, USB power,
// LEDs, buzzer, PoE simulation, display and key detection, and the disk exception record.
#include <gtest/gtest.h>

#include <cstring>
#include <sys/ioctl.h>

#include "factory_fakes.h"
#include "item_runner.h"
#include "scripted_clock.h"
#include "tool_sandbox.h"
#include "vez_factory.h"
#include "vez_factory_testing.h"

namespace {

// Fixture for the board items. Each test gets a new FakeVezio registered under the device path,
// sets its fields to describe the board, runs an item, then checks the result, the printed text
// and the requests the fake recorded.
class BoardItems : public testing::Test {
protected:
    BoardItems()
    {
        vezio_ = std::make_shared<FakeVezio>();
        devices_.add("/dev/vezio", vezio_);
    }
    // The round limit is not a member of the fixture, so it is put back here, even when an ASSERT
    // ends a test early; otherwise it could carry over into the next test.
    ~BoardItems() override { factory_testing_set_round_limit(0); }

    ToolSandbox sandbox_;
    FakeDevices devices_;
    ScriptedClock clock_;
    // Shared with the device table, so a test can change the board or read its records after
    // registration.
    std::shared_ptr<FakeVezio> vezio_;
};

// Runs an item and returns what it wrote to stderr, for items whose usage text goes there. The
// item's result is stored through the pointer, which must not be null.
std::string stderrOf(APPLET_HANDLER item, std::vector<std::string> words, int* result)
{
    testing::internal::CaptureStderr();
    *result = run_item(item, std::move(words)).result;
    return testing::internal::GetCapturedStderr();
}

} // namespace

TEST_F(BoardItems, DumpsMatchTheExpectedGbkFiles)
{
    const std::string cpld = read_binary(VEZ_FACTORY_FIXTURES "/cpld.bin");
    const std::string param = read_binary(VEZ_FACTORY_FIXTURES "/bootparam.bin");
    // The sizes must match before the copies below, or memcpy would overrun the record or leave
    // part of it unset; hence ASSERT rather than EXPECT.
    ASSERT_EQ(cpld.size(), sizeof(CPLD_INFO));
    ASSERT_EQ(param.size(), sizeof(BOOTPARAM_INFO));
    std::memcpy(&vezio_->cpld, cpld.data(), cpld.size());
    std::memcpy(&vezio_->bootparam, param.data(), param.size());
    const std::pair<APPLET_HANDLER, std::string> dumps[] = {{cpld_dump, "/cpld_expected.txt"},
                                                            {bootparam_dump, "/bootparam_expected.txt"}};
    for (const auto& [item, expected] : dumps) {
        StdoutCapture capture;
        std::string name = "dump";
        // The items take a mutable, null-terminated argv, so the name lives in a std::string
        // instead of a literal.
        char* argv[] = {name.data(), nullptr};
        EXPECT_EQ(item(1, argv), 0);
        // Compares whole outputs byte for byte, so a change in encoding or spacing fails as well.
        EXPECT_EQ(capture.finish(), read_binary(std::string(VEZ_FACTORY_FIXTURES) + expected)) << expected;
    }
}

TEST_F(BoardItems, DumpsRefuseBadRecords)
{
    // Spoils the first word of the CPLD record. The missing "@start" below shows that the item
    // refuses before it begins the dump. The boot parameters are left as the fake supplies them.
    vezio_->cpld.words[0] = 0x12345678;
    auto cpld = run_item(cpld_dump, {"cpld"});
    EXPECT_EQ(cpld.result, -1);
    EXPECT_TRUE(contains(cpld.out, "CPLD错误!"));
    EXPECT_FALSE(contains(cpld.out, "@start"));
    auto param = run_item(bootparam_dump, {"bootparam"});
    EXPECT_EQ(param.result, -1);
    EXPECT_TRUE(contains(param.out, "bootparam错误!"));
}

TEST_F(BoardItems, AlarmAutoTestWithTheWiringModel)
{
    // Board 3 with 8 inputs and 4 outputs, the counts the item is expected to print.
    set_cpld(&vezio_->cpld, 3, 8, 4);
    vezio_->wiredOutputs = 4;
    auto run = run_item(alarm_io_test, {"alarm"});
    EXPECT_EQ(run.result, 0);
    EXPECT_TRUE(contains(run.out, "报警输入:8个, 报警输出:4个\n")) << run.out;
    // Four outputs give the mask 0xf, and with no input grounded all 64 input bits read as one.
    EXPECT_TRUE(contains(run.out, "常开模式报警测试:\ndata_alarm_out: 0xf\ndata_alarm_in: 0xffffffffffffffff\n"));
    EXPECT_TRUE(contains(run.out, "常开模式，报警I/O口测试完毕\n常闭模式报警测试:\n"));
    EXPECT_TRUE(contains(run.out, "常闭模式，报警I/O口测试完毕\n报警测试成功!\n"));
    EXPECT_EQ(vezio_->alarmMode, 1);
    // Once both modes have been tested, the outputs must be switched off again.
    EXPECT_EQ(vezio_->alarmOut, 0u);
    EXPECT_EQ(clock_.sleptUs(), 4'000'000u);
    // The 64-bit requests keep their size field of 4.
    for (uint32_t size : vezio_->alarmSizes)
        EXPECT_EQ(size, 4u);
}

TEST_F(BoardItems, AlarmGroundedInputFailsInNormallyOpenMode)
{
    set_cpld(&vezio_->cpld, 3, 4, 4);
    vezio_->wiredOutputs = 4;
    // Grounds input 2, so bit 2 reads zero and the low hex digit becomes 0xb. The check mask 0xf
    // covers the four inputs.
    vezio_->groundedInputs = 1u << 2;
    auto run = run_item(alarm_io_test, {"alarm"});
    // A failed alarm check still returns 0; the verdict is found only in the text.
    EXPECT_EQ(run.result, 0);
    EXPECT_TRUE(contains(run.out, "data_alarm_in: 0xfffffffffffffffb, check_mask: 0xf, fail.\n")) << run.out;
    EXPECT_TRUE(contains(run.out, "报警测试失败!"));
    // The normally closed phase must not start after the normally open one has failed.
    EXPECT_FALSE(contains(run.out, "常闭模式报警测试"));
}

TEST_F(BoardItems, AlarmCountsAndBoards)
{
    set_cpld(&vezio_->cpld, 3, 0, 0);
    auto zero = run_item(alarm_io_test, {"alarm"});
    EXPECT_EQ(zero.result, 0);
    EXPECT_TRUE(contains(zero.out, "报警输入和输出个数全部为0.\n"));
    // Still -1 because with no inputs or outputs the item ends before it sets a mode.
    EXPECT_EQ(vezio_->alarmMode, -1);

    // Board 12: the extension board that answers 7 adds 16 outputs and 32 inputs.
    set_cpld(&vezio_->cpld, 12, 16, 8);
    vezio_->extensionAnswer[2] = 7;
    vezio_->wiredOutputs = 24;
    auto extended = run_item(alarm_io_test, {"alarm"});
    // 16 + 32 makes 48 inputs and 8 + 16 makes 24 outputs, whose mask is the 24-bit 0xffffff.
    EXPECT_TRUE(contains(extended.out, "报警输入:48个, 报警输出:24个\n")) << extended.out;
    EXPECT_TRUE(contains(extended.out, "data_alarm_out: 0xffffff\n"));
    EXPECT_TRUE(contains(extended.out, "报警测试成功!"));

    // A missing alarm board fails the test only when the board is necessary.
    vezio_->alarmBoardDetect = 1;
    auto optional = run_item(alarm_io_test, {"alarm"});
    EXPECT_TRUE(contains(optional.out, "没有报警小板接入!\n"));
    EXPECT_TRUE(contains(optional.out, "报警测试成功!"));
    auto necessary = run_item(alarm_io_test, {"alarm", "-alarm_board_necessary"});
    EXPECT_TRUE(contains(necessary.out, "报警测试失败!"));

    // Comes last because the failure stays switched on for any later run in this test.
    vezio_->cpldFails = true;
    auto broken = run_item(alarm_io_test, {"alarm"});
    EXPECT_EQ(broken.result, -1);
    EXPECT_TRUE(contains(broken.out, "ioctl VEZIO_GET_HARDWRE_INFO failed!"));
}

TEST_F(BoardItems, AlarmManualMode)
{
    set_cpld(&vezio_->cpld, 3, 2, 2);
    vezio_->wiredOutputs = 2;
    // The feed has to exist before the item runs, since the item reads its menu choices from
    // stdin; q ends the session.
    StdinFeed keys("2\n3\n1\nq\n");
    auto run = run_item(alarm_io_test, {"alarm", "-manual"});
    EXPECT_TRUE(contains(run.out, "data_alarm_out = 0x3\n")) << run.out;
    EXPECT_TRUE(contains(run.out, "data_alarm_in: 0xffffffffffffffff\n"));
    EXPECT_TRUE(contains(run.out, "报警测试成功!"));
    // Both outputs stay on after quitting, unlike in the automatic test, which ends with them
    // cleared.
    EXPECT_EQ(vezio_->alarmOut, 3u);
}

TEST_F(BoardItems, GpioTool)
{
    int result = 0;
    EXPECT_TRUE(contains(stderrOf(gpio_tool, {"gpio", "3"}, &result), "Usage: gpio [option] row bit [value]"));
    EXPECT_EQ(result, -1);
    EXPECT_TRUE(contains(stderrOf(gpio_tool, {"gpio", "-h"}, &result), "-r   type  reset type"));
    EXPECT_EQ(result, -1);

    auto set = run_item(gpio_tool, {"gpio", "0x123", "5", "1"});
    EXPECT_EQ(set.result, 0);
    // The row is given in hex but printed in decimal: 0x123 is 291.
    EXPECT_EQ(set.out, "SET GPIO291_5:1[HIGH]\n");
    ASSERT_EQ(vezio_->gpioWrites.size(), 1u);
    // Request number 3 drives the pin high and number 4, checked below, drives it low.
    EXPECT_EQ(vezio_->gpioWrites[0].nr, 3u);
    EXPECT_EQ(vezio_->gpioWrites[0].row, 0x123u);
    auto get = run_item(gpio_tool, {"gpio", "0x123", "5"});
    // The fake keeps the level, so each read must return what the preceding write set.
    EXPECT_EQ(get.out, "GET GPIO291_5:1[HIGH]\n");
    auto clear = run_item(gpio_tool, {"gpio", "0x123", "5", "0"});
    EXPECT_EQ(clear.out, "SET GPIO291_5:0[LOW]\n");
    EXPECT_EQ(vezio_->gpioWrites.back().nr, 4u);
    EXPECT_EQ(run_item(gpio_tool, {"gpio", "0x123", "5"}).out, "GET GPIO291_5:0[LOW]\n");

    auto reset = run_item(gpio_tool, {"gpio", "-r", "0x100000002"});
    EXPECT_EQ(reset.result, 0);
    // The value needs more than 32 bits; cut to 32 it would arrive as 2.
    EXPECT_EQ(vezio_->resetPin, 0x100000002ull);
}

TEST_F(BoardItems, UsbPowerLedBuzzerAndKeys)
{
    auto usb = run_item(usb_power_tool, {"usb", "1", "2"});
    EXPECT_EQ(vezio_->usbRequests, (std::vector<uint8_t>{0x10, 0x11}));
    EXPECT_TRUE(contains(usb.out, "enable USB port 1 success!\n请插拔usb设备，确认usb port是否被使能\n提示："));
    auto none = run_item(usb_power_tool, {"usb", "0", "0"});
    // The list keeps growing across runs, so an unchanged size of 2 means that "0 0" sent no
    // request.
    EXPECT_EQ(vezio_->usbRequests.size(), 2u);
    EXPECT_TRUE(contains(none.out, "是否被禁止\n"));
    EXPECT_FALSE(contains(none.out, "提示"));
    auto bad = run_item(usb_power_tool, {"usb"});
    EXPECT_EQ(bad.result, -1);
    EXPECT_TRUE(contains(bad.out, "错误！请使用正确命令格式！"));

    auto led = run_item(disk_led_test, {"hddled"});
    EXPECT_EQ(led.result, 0);
    EXPECT_EQ(vezio_->leds, (std::vector<std::pair<uint16_t, bool>>{{1, true}, {1, false}}));
    EXPECT_TRUE(contains(led.out, "waite:10秒 \n硬盘灯点灭！\n硬盘灯测试结束\n"));

    EXPECT_EQ(run_item(buzzer_test, {"buzzer"}).result, -1);
    // Three on and off pairs, ending with the buzzer silent.
    EXPECT_EQ(vezio_->buzzer, (std::vector<uint8_t>{1, 0, 1, 0, 1, 0}));

    EXPECT_TRUE(contains(run_item(reset_key_test, {"resetkey"}).out, "reset key pressed\n"));
    vezio_->resetKey = 0;
    EXPECT_TRUE(contains(run_item(reset_key_test, {"resetkey"}).out, "reset key not pressed\n"));
    EXPECT_TRUE(contains(run_item(hdmi_detect_test, {"hdmi"}).out, "HDMI 已接入\nHDMI接入检测测试完毕"));
    EXPECT_TRUE(contains(run_item(vga_detect_test, {"vga"}).out, "VGA 未接入\n"));
}

TEST_F(BoardItems, PoeSimulationMirrorsInputsToOutputs)
{
    // The fake's key is the row shifted left by 4 with the bit in the low digit, so row 5, bit 0
    // is 0x50.
    vezio_->gpioLevels[(0x005 << 4) | 0] = true; // port 0 input high: no power request
    // Must be set before the run, as it limits the item to two rounds.
    factory_testing_set_round_limit(2);
    auto run = run_item(poe_simulation_test, {"poesim"});
    EXPECT_EQ(run.result, 0);
    // 14 is binary 1110: ports 1 to 3 request power and port 0 does not.
    EXPECT_TRUE(contains(run.out, "g_poe_port.status: 14\n")) << run.out;
    // Four ports written in each of two rounds make eight writes. Output levels are the inverse of
    // the inputs, so port 0 goes low and port 1 high.
    ASSERT_EQ(vezio_->gpioWrites.size(), 8u);
    EXPECT_FALSE(vezio_->gpioWrites[0].level);
    EXPECT_EQ(vezio_->gpioWrites[0].row, 0x006u);
    EXPECT_TRUE(vezio_->gpioWrites[1].level);
    EXPECT_EQ(vezio_->gpioWrites[3].bit, 3u);
}

TEST_F(BoardItems, DiskExceptionRecord)
{
    // Slot 2 belongs to /dev/sdc, counting letters from a = 0. Checking bytes 0 and 119 covers
    // both ends of the 120 filled.
    std::memset(vezio_->diskException[2], 0x5C, 120);
    uint8_t record[HDISK_EXC_SIZE] = {};
    EXPECT_EQ(get_hdisk_exception("/dev/sdc", record), 0);
    EXPECT_EQ(record[0], 0x5C);
    EXPECT_EQ(record[119], 0x5C);
    EXPECT_EQ(vezio_->diskExceptionIndexes, (std::vector<uint32_t>{2}));
    StdoutCapture capture;
    // Short names are refused before their eighth character is read; letters beyond h too.
    EXPECT_EQ(get_hdisk_exception("/dev/s", record), -1);
    EXPECT_EQ(get_hdisk_exception("", record), -1);
    EXPECT_EQ(get_hdisk_exception("/dev/sdi", record), -1);
    EXPECT_EQ(get_hdisk_exception(nullptr, record), -1);
    EXPECT_EQ(get_hdisk_exception("/dev/sda", nullptr), -1);
    const std::string out = capture.finish();
    EXPECT_TRUE(contains(out, "bad device name: /dev/s\n"));
    EXPECT_TRUE(contains(out, "device name is NULL\nHDISK_EXC struct is NULL\n"));
    // Still the one index from the valid call, so none of the refused names or null pointers led
    // to a device request.
    EXPECT_EQ(vezio_->diskExceptionIndexes.size(), 1u);
}
