// Board records through a fake board I/O driver, the file-system type from the ability file,
// the dispatchers, hooks and board utilities, in the sandbox.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "fake_devices.h"
#include "fw_platform.h"
#include "stdout_capture.h"
#include "tool_sandbox.h"

namespace {

// The board I/O driver: requests 8 and 9 answer the parameter and CPLD blocks.
class FakeVezio : public FakeDevice {
public:
    // Tests change these records directly, and the next request answers with the new contents.
    BOOTPARAM_INFO bootparam{};
    CPLD_INFO cpld{};
    bool fail = false;
    int ioctl(unsigned long request, void* arg) override
    {
        // Checked first, so that with fail set the device still opens but each request is refused.
        if (fail)
            return -1;
        if (request == VEZIO_GET_BOOTPARAM) {
            std::memcpy(arg, &bootparam, sizeof bootparam);
            return 0;
        }
        if (request == VEZIO_GET_CPLD) {
            std::memcpy(arg, &cpld, sizeof cpld);
            return 0;
        }
        return -1;
    }
};

class FakeMtd : public FakeDevice {
public:
    // The two words of each protect request, partition first, in the order of the calls.
    std::vector<std::pair<uint32_t, uint32_t>> protects;
    int ioctl(unsigned long request, void* arg) override
    {
        if (request != VEZMTD_SET_PROTECT)
            return -1;
        const auto* words = static_cast<const uint32_t*>(arg);
        protects.emplace_back(words[0], words[1]);
        return 0;
    }
};

// Builds a word that get_nand_volume accepts: bit 31 set, bits 12 to 14 not zero and the volume
// from bit 15 up. A volume of 256 gives 0x80801000.
uint32_t flashWord(uint32_t volume)
{
    return 0x80000000u | (volume << 15) | (1u << 12);
}

// Each test starts with a board driver whose CPLD block is valid, and then spoils only the part it
// is about.
class PlatformTest : public testing::Test {
protected:
    void SetUp() override
    {
        // Shared with the device list, so a test can still edit the records after the driver is
        // registered.
        vezio_ = std::make_shared<FakeVezio>();
        devices_.add(BOARD_IO_DEVICE, vezio_);
        vezio_->cpld.words[0] = CPLD_MAGIC;
        vezio_->cpld.words[6] = 23u << 18; // board code 23
        vezio_->cpld.words[16] = flashWord(256);
    }
    // The table pointer is global and may point to a local table of the test, so it must not stay
    // set for the next one.
    void TearDown() override { platform_ops_remove(); }

    ToolSandbox sandbox_;
    FakeDevices devices_;
    std::shared_ptr<FakeVezio> vezio_;
};

} // namespace

TEST_F(PlatformTest, FileSystemTypeComparesTheNameLengthOnly)
{
    const struct {
        const char* line;
        int type;
        int medium;
    } cases[] = {
        {"CPU:x\nBOOTMODE: ubifs_nand2k\n", 3, 0},
        {"BOOTMODE:cramfs\n", 2, 0},
        {"BOOTMODE:yaffs2\n", 1, 0},
        {"BOOTMODE:emmcboot\n", 4, 1},
        {"BOOTMODE:msata\n", 4, 2},
        {"BOOTMODE:ext4\n", 0, 0},
        {"NOTHING:ubifs\n", 0, 0},
    };
    // Both functions read the file anew on each call, so rewriting it is enough to change the
    // board. The last row has a known name but no BOOTMODE line and must give 0.
    for (const auto& c : cases) {
        sandbox_.writeFile(VZQA_ABILITY_PATH, c.line);
        EXPECT_EQ(get_platform_filesystem(), c.type) << c.line;
        EXPECT_EQ(get_platform_bootmode(), c.medium) << c.line;
    }
    // The type is known but has no eraser, so the dispatcher reports success without doing
    // anything.
    sandbox_.writeFile(VZQA_ABILITY_PATH, "BOOTMODE:yaffs\n");
    EXPECT_EQ(fs_erase_dispatch(), 0);
    sandbox_.writeFile(VZQA_ABILITY_PATH, "BOOTMODE:ubifs\n");
    StdoutCapture out;
    EXPECT_EQ(fs_write_dispatch(nullptr, nullptr, 0), -14); // the UBI board writer refuses an empty list
    out.finish();
}

TEST_F(PlatformTest, WithoutAbilityFileEveryDispatcherFails)
{
    StdoutCapture out;
    EXPECT_EQ(fs_write_dispatch(nullptr, nullptr, 0), -22);
    EXPECT_EQ(fs_verify_dispatch(nullptr), -22);
    EXPECT_EQ(fs_erase_dispatch(), -22);
    platform_ops_remove();
    EXPECT_EQ(platform_erase_config(), -22); // no table: the dispatcher
    const std::string text = out.finish();
    // The -2 is the negated errno of the failed open, no such file. The warning follows because an
    // unreadable file is treated like an unknown type.
    EXPECT_NE(text.find("get_platform_filesystem error[-2]\nWARNING: fs_type unknown\n"), std::string::npos);
}

TEST_F(PlatformTest, CpldMagicAndNandVolume)
{
    uint8_t code = 0;
    EXPECT_EQ(get_board_code(&code), 0);
    EXPECT_EQ(code, 23);
    EXPECT_EQ(get_nand_volume(), 256);
    EXPECT_EQ(get_mtdpart_num(), 1);
    // Clearing the magic word makes the volume and the PCB code fail, while get_board_code still
    // succeeds.
    vezio_->cpld.words[0] = 0;
    EXPECT_EQ(get_nand_volume(), -5);
    EXPECT_EQ(get_pcb_code(), -5);
    // Reset so that the 23 checked below must come from the new call and not from the one above.
    code = 0;
    EXPECT_EQ(get_board_code(&code), 0);
    EXPECT_EQ(code, 23);
    vezio_->cpld.words[0] = CPLD_MAGIC;
    // The upper 12 bits are set to show that they are masked off.
    vezio_->cpld.words[2] = 0xFFF12345;
    EXPECT_EQ(get_pcb_code(), 0x12345);
    StdoutCapture out;
    // 1024 is a readable volume but not one of the four that get_mtdpart_num accepts, so its own
    // message appears. Clearing bit 31 next makes the read itself fail, which gives the other
    // message.
    vezio_->cpld.words[16] = flashWord(1024);
    EXPECT_EQ(get_mtdpart_num(), -1);
    vezio_->cpld.words[16] = flashWord(256) & ~0x80000000u;
    EXPECT_EQ(get_nand_volume(), -2);
    EXPECT_EQ(get_mtdpart_num(), -2);
    EXPECT_EQ(out.finish(), "unknown nand_volume [1024]!\n[get_mtdpart_num] get_nand_volume error[-2]!\n");
}

TEST_F(PlatformTest, DriverFailures)
{
    StdoutCapture out;
    BOOTPARAM_INFO bootparam{};
    EXPECT_EQ(read_bootparam(nullptr), -14);
    // The driver opens but refuses its requests, which gives -14; a driver that is missing
    // altogether gives -19 below.
    vezio_->fail = true;
    EXPECT_EQ(read_bootparam(&bootparam), -14);
    uint8_t code = 0;
    EXPECT_EQ(get_board_code(&code), -14);
    FakeDevices none; // no board driver at all
    EXPECT_EQ(read_bootparam(&bootparam), -19);
    const std::string text = out.finish();
    EXPECT_NE(text.find("get bootparams failed\nget cpld failed\nopen /dev/vezio failed, errno: 2\n"),
              std::string::npos);
}

TEST_F(PlatformTest, HooksAndUtilities)
{
    EXPECT_EQ(platform_ops_install(nullptr), -14);
    EXPECT_EQ(platform_check_language(5), 0);
    // The default table is constant, so the test changes a copy. The lambda captures nothing and
    // can therefore stand in a plain function slot.
    UPGRADE_PLATFORM_OPS ops = g_default_platform_ops;
    ops.checkLanguage = [](uint32_t language) { return language == 5 ? -7 : 0; };
    ASSERT_EQ(platform_ops_install(&ops), 0);
    EXPECT_EQ(platform_check_language(5), -7);
    // These two slots are empty in the installed table: the slave update then counts as done,
    // while the reserved hook fails.
    EXPECT_EQ(platform_update_slave(nullptr), 0);
    EXPECT_EQ(platform_reserved_hook(nullptr), -1);
    EXPECT_EQ(platform_get_boot_mode_flags(nullptr), -14);

    auto mtd = std::make_shared<FakeMtd>();
    devices_.add(VEZMTD_DEVICE, mtd);
    EXPECT_EQ(mtd_set_protect(3, 7), 0);
    // The unlock value 7 must reach the driver as 1.
    EXPECT_EQ(mtd->protects, (std::vector<std::pair<uint32_t, uint32_t>>{{3, 1}}));

    sandbox_.writeFile("/proc/mtd", "dev:    size   erasesize  name\nmtd0: 1 2 \"boot\"\nmtd1: 1 2 \"kernel\"\n");
    EXPECT_EQ(find_mtd_by_name("kernel"), 1);
    EXPECT_EQ(find_mtd_by_name("rootfs"), -19);

    std::string image(0x40000, '\0');
    // One byte short of the version field's end, 0x3FFF0 + 8 = 0x3FFF8. The full image passes the
    // length check, and its zero bytes give version 0.
    EXPECT_EQ(read_boot_version(image.data(), 0x3FFF7), -14);
    EXPECT_EQ(read_boot_version(image.data(), static_cast<uint32_t>(image.size())), 0);
    std::memcpy(image.data() + 0x3FFF0, "20211230", 8);
    EXPECT_EQ(read_boot_version(image.data(), static_cast<uint32_t>(image.size())), 20211230);

    const char* list[33] = {"a.bin", "b.bin"};
    // The last element carries the number of names, here 2, as a pointer value.
    list[32] = reinterpret_cast<const char*>(uintptr_t{2});
    EXPECT_EQ(fpk_str_in_list(list, "b.bin"), 1);
    // The beginning of a listed name is not a match; the whole name must be equal.
    EXPECT_EQ(fpk_str_in_list(list, "b.bi"), 0);
    EXPECT_EQ(fpk_str_in_list(nullptr, "b"), -14);
}

TEST_F(PlatformTest, DefaultPlatformHasNoName)
{
    sandbox_.writeFile(VZQA_ABILITY_PATH, "BOOTMODE:ubifs\n");
    StdoutCapture out;
    // The ability file and the CPLD block are both valid, so the function gets as far as opening
    // the boot device and fails there.
    EXPECT_EQ(get_platform_name(), nullptr); // no boot update driver here
    EXPECT_NE(out.finish().find("Failed to open /dev/vezsysboot"), std::string::npos);
}
