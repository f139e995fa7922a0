// Flash items against the fake /dev/vezmtd and /dev/mtdN, and sandbox files standing for the
// SPI NAND block device and the eMMC.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <mtd/mtd-user.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include "factory_fakes.h"
#include "factory_settings.h"
#include "item_runner.h"
#include "scripted_clock.h"
#include "tool_sandbox.h"
#include "vez_factory.h"
#include "vez_factory_testing.h"

namespace fs = std::filesystem;

namespace {

// /dev/vezmtd: the flash type, NAND id, partitions and counters; requests recorded.
class FakeMtd : public FakeDevice {
public:
    // Request 11 hands out these two bytes in order. The printout joins them with the first as the
    // high byte, so 0x01, 0x41 shows as 0x141.
    uint8_t type[2] = {0x01, 0x41};
    uint8_t nandId[8] = {0x2C, 0xDA, 0x90, 0x95, 0x06, 0, 0, 0};
    // Each entry pairs a request number with the first two words of its argument; the words stay
    // empty when the request's size field is below 4.
    std::vector<std::pair<unsigned, std::vector<uint32_t>>> requests;

    int ioctl(unsigned long request, void* arg) override
    {
        const unsigned nr = _IOC_NR(request);
        auto* w = static_cast<uint32_t*>(arg);
        // Recording comes before the switch, so the entry holds what the caller sent and not the
        // answer written over it below.
        requests.push_back({nr, std::vector<uint32_t>(w, w + (_IOC_SIZE(request) >= 4 ? 2 : 0))});
        switch (nr) {
        case 3:
            w[0] = 2;
            return 0;
        case 4: {
            // The answer mixes widths: the block number is the second 32-bit word, and the two
            // 64-bit counters start at bytes 8 and 16. memcpy stores them without treating the
            // word buffer as 64-bit objects.
            w[1] = 17;
            const uint64_t count = 300, total = 9000;
            std::memcpy(&w[2], &count, 8);
            std::memcpy(&w[4], &total, 8);
            return 0;
        }
        case 6:
            // This count travels as the return value of the call, not through the buffer, so a
            // positive result here is an answer and no error.
            return 42;
        case 7:
            std::memcpy(arg, nandId, 8);
            return 0;
        case 9:
            // Both figures derive from the partition number in the first word, so a mixed-up
            // partition shows: partition 1 must print 101 and 201.
            w[1] = 100 + w[0];
            w[2] = 200 + w[0];
            return 0;
        case 10:
            *static_cast<uint8_t*>(arg) = 2;
            return 0;
        case 11:
            std::memcpy(arg, type, 2);
            return 0;
        default:
            return 0;
        }
    }
};

// Googletest builds a new fixture for each test, so a type or id changed in one test is back at
// its default in the next.
class FlashItems : public testing::Test {
protected:
    FlashItems()
    {
        mtd_ = std::make_shared<FakeMtd>();
        devices_.add("/dev/vezmtd", mtd_);
    }
    // The round limit and the stat replacement outlive a fixture, so they are reset here. The
    // destructor also runs when an ASSERT leaves the test body early.
    ~FlashItems() override
    {
        factory_testing_set_round_limit(0);
        factory_testing_set_stat(nullptr);
    }
    // A sandbox file of `size` bytes, filled with a byte pattern.
    std::string makeFile(const std::string& logical, size_t size)
    {
        std::string content(size, '\0');
        // The byte at offset i is (7i + 3) mod 256. As 7 is odd, 256 neighbouring bytes all
        // differ, and the pattern then repeats, so a shift by a multiple of 256 would not show.
        for (size_t i = 0; i < size; ++i)
            content[i] = static_cast<char>(i * 7 + 3);
        sandbox_.writeFile(logical, content);
        return content;
    }

    ToolSandbox sandbox_;
    FakeDevices devices_;
    ScriptedClock clock_;
    // Shared with devices_, so a test can change the answers or read the recorded requests between
    // two runs of an item.
    std::shared_ptr<FakeMtd> mtd_;
};

} // namespace

TEST_F(FlashItems, FlashTypePrintout)
{
    auto both = run_item(flash_type_print, {"flashtype"});
    EXPECT_EQ(both.result, 0);
    EXPECT_TRUE(contains(both.out, "====== print flash type (0x141) info in current board ======\n")) << both.out;
    EXPECT_TRUE(
        contains(both.out, "\n0x1      : MX25V1635FM2I                    : 2             MB : 0xc2   0x23   0x15   "));
    EXPECT_TRUE(contains(both.out, "\n0x41     : MT29F2G08ABAEA                   : 256           MB : 0x2c   0xda"));
    // With the bytes swapped only the 0x41 row may appear: a 0x01 in second place does not list
    // the MX25V1635FM2I.
    mtd_->type[0] = 0x41;
    mtd_->type[1] = 0x01;
    auto one = run_item(flash_type_print, {"flashtype"});
    EXPECT_TRUE(contains(one.out, "\n0x41     : MT29F2G08ABAEA"));
    EXPECT_FALSE(contains(one.out, "MX25V1635FM2I"));
}

TEST_F(FlashItems, NandIdentityTellsNewFromOld)
{
    uint32_t oob = 128;
    auto mtd0 = std::make_shared<FakeHandler>();
    // The handler holds oob by reference, so the assignment further down changes the next answer
    // without registering the device again.
    mtd0->handler = [&oob](unsigned long request, void* arg) {
        if (request != MEMGETINFO)
            return (errno = ENOTTY, -1);
        auto* info = static_cast<mtd_info_user*>(arg);
        info->oobsize = oob;
        return 0;
    };
    devices_.add("/dev/mtd0", mtd0);
    auto fresh = run_item(nand_id_check, {"nandid"});
    EXPECT_TRUE(
        contains(fresh.out, "NAND_ID:2c da 90 95 6 0 0 0 \nNAND_info:\n oob: 128B \nMT29F2G08ABAEA new flash\n"))
        << fresh.out;
    // The id bytes stay the same here; the spare area size alone turns the verdict, 128 bytes
    // meaning new and 64 old.
    oob = 64;
    EXPECT_TRUE(contains(run_item(nand_id_check, {"nandid"}).out, "MT29F2G08ABAEA old flash\n"));
    // A different second id byte must end the check before the spare area is reported, hence the
    // test below that "oob" is absent.
    mtd_->nandId[1] = 0xDC;
    auto other = run_item(nand_id_check, {"nandid"});
    EXPECT_TRUE(contains(other.out, "The flash is not MT29F2G08ABAEA flash\n"));
    EXPECT_FALSE(contains(other.out, "oob"));
}

TEST_F(FlashItems, MtdTestCommands)
{
    auto unlock = run_item(mtd_test_tool, {"mtd_test", "setpro", "3", "un"});
    EXPECT_EQ(unlock.out, "unlock MTD3 successful\n");
    // Request 5 carries the partition and a flag: 1 for "un" and 0 for "lo". The fake answers it
    // through its default case.
    EXPECT_EQ(mtd_->requests.back(), (std::pair<unsigned, std::vector<uint32_t>>{5, {3, 1}}));
    EXPECT_EQ(run_item(mtd_test_tool, {"mtd_test", "setpro", "4", "lo"}).out, "lock MTD4 successful\n");
    EXPECT_EQ(mtd_->requests.back().second, (std::vector<uint32_t>{4, 0}));
    EXPECT_TRUE(contains(run_item(mtd_test_tool, {"mtd_test", "setpro", "4", "x"}).out, "usage:./mtd_test"));
    EXPECT_EQ(mtd_->requests.back().second, (std::vector<uint32_t>{4, 0}));

    EXPECT_EQ(run_item(mtd_test_tool, {"mtd_test", "bootpart"}).out, "bootpart is 2\n");
    EXPECT_EQ(run_item(mtd_test_tool, {"mtd_test", "erasestat"}).out,
              "most wore out block is 17, erase 300, total: 9000\n");
    EXPECT_EQ(run_item(mtd_test_tool, {"mtd_test", "intercept", "5"}).out, "mtd5 intercept count is 42\n");
    // The fake reports two partitions, so the tool asks for partitions 0 and 1 and prints one line
    // for each.
    EXPECT_EQ(run_item(mtd_test_tool, {"mtd_test", "read_write_cnt"}).out,
              "mtd part num = 2\nmtd0: max_read_cnt=100 max_write_cnt=200\nmtd1: max_read_cnt=101 max_write_cnt=201\n");
    // A missing argument and an unknown command print the usage; the tool still returns 0.
    auto missing = run_item(mtd_test_tool, {"mtd_test", "erase"});
    EXPECT_EQ(missing.result, 0);
    EXPECT_TRUE(contains(missing.out, "./mtd_test erase [mtd_num]"));
    EXPECT_TRUE(contains(run_item(mtd_test_tool, {"mtd_test", "nosuch"}).out, "usage:"));
    // With no command word at all the result is -1, unlike the missing argument and the unknown
    // command above.
    EXPECT_EQ(run_item(mtd_test_tool, {"mtd_test"}).result, -1);

    auto mtd2 = std::make_shared<FakeHandler>();
    mtd2->handler = [](unsigned long request, void* arg) {
        if (request != ECCGETSTATS)
            return (errno = ENOTTY, -1);
        auto* stats = static_cast<mtd_ecc_stats*>(arg);
        stats->corrected = 5;
        stats->failed = 1;
        stats->badblocks = 2;
        stats->bbtblocks = 4;
        return 0;
    };
    devices_.add("/dev/mtd2", mtd2);
    EXPECT_EQ(run_item(mtd_test_tool, {"mtd_test", "ecc", "2"}).out,
              "bitflips       : 5\nECC failures   : 1\nBad blocks     : 2\nBBT blocks     : 4\n");
}

TEST_F(FlashItems, EmmcOnFiles)
{
    // The 12 MiB file leaves 1 MiB on either side of the area under test, which runs from 1 MiB up
    // to, but not including, 11 MiB.
    makeFile("/dev/mmcblk0", 12u << 20);
    auto good = run_item(emmc_test, {"emmc"});
    EXPECT_EQ(good.result, 0);
    EXPECT_TRUE(contains(good.out, "eMMC read...ok\neMMC write...ok\neMMC data check...ok\neMMC write back...ok\n"))
        << good.out;
    EXPECT_TRUE(contains(good.out, "eMMC write speed:"));
    EXPECT_TRUE(contains(good.out, "eMMC read  speed:"));
    EXPECT_TRUE(contains(good.out, "Test EMMC OK\n"));
    const std::string after = sandbox_.readFile("/dev/mmcblk0");
    // The last byte before the area is (3 - 7) mod 256 = 0xFC, because 7 times 1 MiB is a multiple
    // of 256. It therefore cannot be mistaken for the 0xFF left inside the area.
    EXPECT_EQ(after[(1u << 20) - 1], static_cast<char>(3 + 7 * ((1u << 20) - 1))); // outside the area
    // Both ends of the area hold 0xFF after a good run, not the pattern they had before: the item
    // does not keep the contents of this range.
    EXPECT_EQ(after[1u << 20], '\xFF');
    EXPECT_EQ(after[(11u << 20) - 1], '\xFF');
    EXPECT_EQ(after[11u << 20], static_cast<char>(3 + 7 * (11u << 20)));

    // This file stops 4096 bytes short of the 11 MiB mark. The item must give up at the read step
    // with error 22 (EINVAL), and comparing the whole output shows that no write step was
    // reported.
    makeFile("/dev/mmcblk0", (11u << 20) - 4096);
    auto small = run_item(emmc_test, {"emmc"});
    // A failed eMMC test still returns 0, so the verdict is found only in the printed text.
    EXPECT_EQ(small.result, 0);
    EXPECT_EQ(small.out, "eMMC read...failed(lseek err:22)\n\nTest EMMC failed\n");
}

namespace {

// A block file whose bytes change under the test: a write of 0x55 turns one byte to 0x54.
class FlakyEmmc : public FakeDevice {
public:
    std::string data = std::string(12u << 20, '\0');
    off_t position = 0;
    ssize_t read(void* buf, size_t count) override
    {
        // No bound is checked here or in write, so the caller must keep position plus count within
        // the 12 MiB of data.
        std::memcpy(buf, data.data() + position, count);
        position += static_cast<off_t>(count);
        return static_cast<ssize_t>(count);
    }
    ssize_t write(const void* buf, size_t count) override
    {
        std::memcpy(data.data() + position, buf, count);
        // Only a block that starts with 0x55 is damaged, and only after it was stored whole. The
        // write itself reports success, so the damage can be noticed only by reading back. The
        // block must be longer than 100 bytes for the changed byte to lie within it.
        if (static_cast<const uint8_t*>(buf)[0] == 0x55)
            data[static_cast<size_t>(position) + 100] = 0x54;
        position += static_cast<off_t>(count);
        return static_cast<ssize_t>(count);
    }
    off_t lseek(off_t offset, int whence) override
    {
        // An origin other than SEEK_END or SEEK_CUR counts from the start. A negative target is
        // refused with EINVAL and leaves position unchanged.
        const off_t base = whence == SEEK_END ? static_cast<off_t>(data.size()) : whence == SEEK_CUR ? position : 0;
        if (base + offset < 0) {
            errno = EINVAL;
            return -1;
        }
        return position = base + offset;
    }
    int ioctl(unsigned long, void*) override { return 0; }
};

} // namespace

TEST_F(FlashItems, EmmcChangedByteFails)
{
    devices_.add("/dev/mmcblk0", std::make_shared<FlakyEmmc>());
    auto run = run_item(emmc_test, {"emmc"});
    // The write of 0x55 succeeds but one byte reads back as 0x54, so the failure must come from
    // the data check and not from a read or write step.
    EXPECT_TRUE(contains(run.out, "eMMC data check...failed(data check err:5)\n\nTest EMMC failed\n")) << run.out;
    EXPECT_FALSE(contains(run.out, "Test EMMC OK"));
}

TEST_F(FlashItems, SpiStressRunsFortyThreadsAndRestoresTheNand)
{
    auto vezio = std::make_shared<FakeVezio>();
    set_cpld(&vezio->cpld, 3, 0, 0);
    auto env = std::make_shared<FakeEnv>();
    env->vars = {{"serverip", "10.0.0.2"}};
    devices_.add("/dev/vezio", vezio);
    devices_.add("/dev/env", env);
    const std::string original = makeFile("/dev/mtdblock1", 2u << 20);
    // The stress loops run without end unless a bound is set; two rounds let the item return.
    factory_testing_set_round_limit(2);
    auto run = run_item(spi_flash_stress, {"spistress"});
    EXPECT_EQ(run.result, 0);
    size_t nor = 0, nand = 0;
    // Each search resumes one character after the last hit and only totals are compared, so the
    // order in which the threads print does not matter.
    for (size_t at = run.out.find("spi_nor_"); at != std::string::npos; at = run.out.find("spi_nor_", at + 1))
        ++nor;
    for (size_t at = run.out.find("spi_nand_"); at != std::string::npos; at = run.out.find("spi_nand_", at + 1))
        ++nand;
    EXPECT_EQ(nor, 40u) << run.out;
    EXPECT_EQ(nand, 40u);
    EXPECT_TRUE(contains(run.out, "waiting for testing\n"));
    EXPECT_EQ(sandbox_.readFile("/dev/mtdblock1"), original); // every backup went back
    // Unlike the NAND contents, the server address is not put back: the variable keeps the test
    // value after the run.
    EXPECT_EQ(env->value("serverip"), FACTORY_TEST_SERVERIP);

    // A CPLD with a bad magic ends the NOR threads.
    vezio->cpld.words[0] = 0;
    factory_testing_set_round_limit(1);
    auto bad = run_item(spi_flash_stress, {"spistress"});
    EXPECT_TRUE(contains(bad.out, "读取cpld不正确!"));
}

namespace {

// Stands in for the stat call and knows a single node. Device 8:16 gives st_rdev 0x810, which the
// tool prints as "810" and splits into the record's first two bytes, 8 and 16.
int blockStat(const char* path, struct stat* info)
{
    std::memset(info, 0, sizeof *info);
    if (std::strcmp(path, "/dev/sdb") != 0)
        return (errno = ENOENT, -1);
    info->st_rdev = makedev(8, 16);
    return 0;
}

} // namespace

TEST_F(FlashItems, BlockProtectionTool)
{
    sandbox_.writeFile("/dev/sdb", "");
    std::vector<std::vector<uint8_t>> records;
    std::vector<unsigned> numbers;
    auto block = std::make_shared<FakeHandler>();
    block->handler = [&](unsigned long request, void* arg) {
        numbers.push_back(_IOC_NR(request));
        auto* b = static_cast<uint8_t*>(arg);
        // The 32 bytes are copied during the call, so the checks do not depend on how long the
        // tool keeps its buffer.
        records.emplace_back(b, b + 32);
        return 0;
    };
    devices_.add("/dev/vezblock", block);
    factory_testing_set_stat(blockStat);
    auto add = run_item(vezblock_tool, {"vezblock", "/dev/sdb", "a", "2048", "4096"});
    EXPECT_EQ(add.result, 0);
    EXPECT_EQ(add.out, "\ndevname:/dev/sdb\nbuf.st_rdev:810\nstart_addr:2048  end_addr:4096\n");
    // An ASSERT, because the lines below index the first record and must not run without one.
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(numbers[0], 2u);
    EXPECT_EQ(records[0][0], 8);
    EXPECT_EQ(records[0][1], 16);
    EXPECT_EQ(records[0][2], 1);
    int64_t start, end;
    // The start address sits at byte 8 of the record and the end address at byte 16; memcpy reads
    // them from the byte vector without a cast.
    std::memcpy(&start, records[0].data() + 8, 8);
    std::memcpy(&end, records[0].data() + 16, 8);
    EXPECT_EQ(start, 2048);
    EXPECT_EQ(end, 4096);
    run_item(vezblock_tool, {"vezblock", "/dev/sdb", "D", "1", "2"});
    // The operation letter is taken in either case: "a" above sent request 2, and "D" sends
    // request 3.
    EXPECT_EQ(numbers.back(), 3u);
    // A word other than A or D is refused before anything is opened.
    for (const char* op : {"X", "", "Ax", "add"}) {
        SCOPED_TRACE(op);
        const auto wrong = run_item(vezblock_tool, {"vezblock", "/dev/sdb", op, "1", "2"});
        // The result is -EINVAL. The request count after the loop is still two, the add and the
        // delete, so none of these words reached the driver.
        EXPECT_EQ(wrong.result, -22);
        EXPECT_EQ(wrong.out, "vezblock /dev/sda A/D start_ddr end_ddr\n");
    }
    EXPECT_EQ(numbers.size(), 2u);
    EXPECT_EQ(run_item(vezblock_tool, {"vezblock", "/dev/sdb"}).out, "vezblock /dev/sda A/D start_ddr end_ddr\n");
    // The path is 30 characters long: five for "/dev/" and 25 more. It is refused with the same
    // -22, and no request is sent.
    auto tooLong = run_item(vezblock_tool, {"vezblock", "/dev/" + std::string(25, 'x'), "A", "1", "2"});
    EXPECT_EQ(tooLong.result, -22);
    EXPECT_EQ(numbers.size(), 2u);

    // Addresses past 2^31 reach the record whole; what is no decimal number of at most 63 bits
    // is refused before anything is opened or sent.
    auto far = run_item(vezblock_tool, {"vezblock", "/dev/sdb", "A", "3000000000", "9223372036854775807"});
    EXPECT_EQ(far.result, 0);
    EXPECT_TRUE(contains(far.out, "start_addr:3000000000  end_addr:9223372036854775807\n")) << far.out;
    ASSERT_EQ(records.size(), 3u);
    std::memcpy(&start, records[2].data() + 8, 8);
    std::memcpy(&end, records[2].data() + 16, 8);
    EXPECT_EQ(start, 3000000000);
    EXPECT_EQ(end, INT64_MAX);
    // The first value is 2^63, one too many; the second is 2^64, which would wrap to 0 in 64 bits.
    // Leading blanks and plus signs are accepted by the strtol family, so the tool has to be
    // stricter than those functions.
    for (const char* bad : {"9223372036854775808", "18446744073709551616", "-1", "12x", "", " 5", "+5", "0x10"}) {
        SCOPED_TRACE(bad);
        // Each bad text is tried once as the start and once as the end, beside a valid partner, so
        // both arguments are shown to be checked.
        for (const bool asStart : {true, false}) {
            auto refused =
                run_item(vezblock_tool, {"vezblock", "/dev/sdb", "A", asStart ? bad : "1", asStart ? "2" : bad});
            EXPECT_EQ(refused.result, -22);
            EXPECT_EQ(refused.out, std::string("bad address: ") + bad + "\nvezblock /dev/sda A/D start_ddr end_ddr\n");
        }
    }
    EXPECT_EQ(records.size(), 3u);

    // A request the driver refuses is the run's result: a script learns that the range is not
    // protected.
    block->handler = [&](unsigned long request, void*) {
        numbers.push_back(_IOC_NR(request));
        errno = ENOTTY;
        return -1;
    };
    const auto refused = run_item(vezblock_tool, {"vezblock", "/dev/sdb", "A", "1", "2"});
    EXPECT_EQ(refused.result, -ENOTTY);
    EXPECT_TRUE(contains(refused.out, "ioctl VEZIO_GPIO_SET failed, errno:25!\n")) << refused.out;
    // The count goes from three to four: the refused request was sent once and not repeated.
    EXPECT_EQ(numbers.size(), 4u);
}
