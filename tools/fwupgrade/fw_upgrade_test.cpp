// The firmware upgrade in the sandbox: the NAND, UBI and cramfs writers against script doubles
// and fake flash drivers, the upgrade engine from a signed package to the recorded restart, and
// the boot-loader and kernel update against a file-backed boot area. Nothing touches the
// machine: scripts are doubles under the root, devices are fakes, restarts are recorded.
#include <gtest/gtest.h>

#include <cstdio>
#include <algorithm>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <mtd/mtd-user.h>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "board_records.h"
#include "fake_devices.h"
#include "fw_factory.h"
#include "fw_signature_testing.h"
#include "fw_upgrade.h"
#include "package_builder.h"
#include "scripted_clock.h"
#include "stdout_capture.h"
#include "test_signer.h"
#include "tool_sandbox.h"

namespace fs = std::filesystem;

namespace {

// Bytes set aside for one request's answer in the file that stands for the board I/O device;
// board() puts an answer at its request number times this size.
constexpr uint32_t kAnswerSlot = 4096;

bool contains(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

// Appends one line to the shared event log of the doubles.
void logLine(const fs::path& log, const std::string& line)
{
    std::ofstream(log, std::ios::app) << line << "\n";
}

// The flash driver: request 5 (protect/unlock) and request 8 (new partition table).
class FakeVezmtd : public FakeDevice {
public:
    explicit FakeVezmtd(fs::path log) : log_(std::move(log)) {}
    // The 256 bytes of the last partition table request, as the caller passed them.
    std::vector<uint8_t> dtbBlock;
    // What the partition table request returns. dtbAnswer is the separate code handed back inside
    // the block, so a test can set the two independently.
    int dtbResult = 0;
    int32_t dtbAnswer = 0;
    int ioctl(unsigned long request, void* arg) override
    {
        if (request == VEZMTD_SET_PROTECT) {
            // The request carries two 32-bit words. A line "protect 0 1" in the log means first
            // word 0, second word 1.
            const auto* words = static_cast<const uint32_t*>(arg);
            logLine(log_, "protect " + std::to_string(words[0]) + " " + std::to_string(words[1]));
            return 0;
        }
        if (request == VEZMTD_UPDATE_DTB) {
            auto* bytes = static_cast<uint8_t*>(arg);
            // Copied before the answer goes in, because the answer overwrites the first four
            // bytes, where the path text begins.
            dtbBlock.assign(bytes, bytes + 256);
            std::memcpy(bytes, &dtbAnswer, sizeof dtbAnswer);
            logLine(log_, "dtb");
            return dtbResult;
        }
        return -1;
    }

private:
    fs::path log_;
};

// The boot update driver over a file-backed boot area: requests, seeks, reads and writes are
// logged in order.
class FakeSysboot : public FakeDevice {
public:
    // 0x50000 bytes leave room for a boot image of 0x40100 bytes and the three-byte flag behind
    // it. 0xFF marks what nobody has written.
    std::string area = std::string(0x50000, '\xFF');
    std::vector<std::string> events;
    uint32_t unlockWord = 0;
    off_t position = 0;
    // When set, a write takes half of what it is given and reports that count: 5 of 10 bytes.
    bool shortWrites = false;
    int ioctl(unsigned long request, void* arg) override
    {
        if (request == VEZSYSBOOT_UPDATE_UBOOT) {
            unlockWord = *static_cast<const uint32_t*>(arg);
            events.push_back("uboot");
            // Both update requests start again at the beginning, so a "seek 0" in the log is
            // always one that the tested code asked for.
            position = 0;
            return 0;
        }
        if (request == VEZSYSBOOT_UPDATE_UIMAGE) {
            events.push_back("uimage");
            position = 0;
            return 0;
        }
        if (request == VEZSYSBOOT_UPDATE_STOP) {
            events.push_back("stop");
            return 0;
        }
        // The erase size is the return value of the request itself, not something stored through
        // arg.
        if (request == VEZSYSBOOT_GET_ERASESIZE)
            return 0x10000;
        return -1;
    }
    off_t lseek(off_t offset, int whence) override
    {
        // Any whence other than SEEK_SET is taken as relative to the current position.
        position = whence == SEEK_SET ? offset : position + offset;
        events.push_back("seek " + std::to_string(position));
        return position;
    }
    ssize_t write(const void* buf, size_t count) override
    {
        const size_t n = shortWrites ? count / 2 : count;
        // A write past the end makes the area grow instead of failing, with a gap filled by 0xFF.
        if (static_cast<size_t>(position) + n > area.size())
            area.resize(static_cast<size_t>(position) + n, '\xFF');
        area.replace(static_cast<size_t>(position), n, static_cast<const char*>(buf), n);
        // Writes of exactly three bytes are logged with their text, which makes the STA and END
        // flags visible among the events.
        events.push_back("write " + std::to_string(n) +
                         (n == 3 ? " " + std::string(static_cast<const char*>(buf), 3) : ""));
        position += static_cast<off_t>(n);
        return static_cast<ssize_t>(n);
    }
    ssize_t read(void* buf, size_t count) override
    {
        // Reads are cut at the end of the area and are not logged. The position must not lie
        // beyond that end, as the subtraction is unsigned.
        const size_t n = std::min(count, area.size() - static_cast<size_t>(position));
        std::memcpy(buf, area.data() + position, n);
        position += static_cast<off_t>(n);
        return static_cast<ssize_t>(n);
    }
};

// Stands for the first flash partition: it reports a size and remembers each erase as a pair of
// start and length, without holding content.
class FakeMtd0 : public FakeDevice {
public:
    uint32_t size = 0x300000;
    std::vector<std::pair<uint32_t, uint32_t>> erased;
    int ioctl(unsigned long request, void* arg) override
    {
        if (request == MEMGETINFO) {
            auto* info = static_cast<mtd_info_user*>(arg);
            *info = {};
            info->size = size;
            return 0;
        }
        if (request == MEMERASE) {
            const auto* e = static_cast<const erase_info_user*>(arg);
            erased.emplace_back(e->start, e->length);
            return 0;
        }
        return -1;
    }
};

// Name given to the platform for the boot-loader test; the images there carry a platform field
// that begins with it.
const char* testPlatformName(const PLATFORM_DESC*)
{
    return "VZTEST";
}

// Builds a root with script doubles, board answers, fake drivers and the test key table for each
// test. The scripts and the flash driver write to the same log, so events() shows their calls in
// the order in which they happened.
class UpgradeTest : public testing::Test {
protected:
    void SetUp() override
    {
        log_ = sandbox_.host("/doubles.log");
        fs::create_directories(sandbox_.host("/home/app"));
        fs::create_directories(sandbox_.host("/usr/sbin"));
        for (const char* name : {"format_ubifs", "mount_ubifs", "umount_ubifs"}) {
            const fs::path script = sandbox_.host(std::string("/usr/sbin/") + name);
            // logs its name and argument, exits with the code in "<root>/rc.NAME" (0 without)
            std::ofstream(script) << "#!/bin/sh\necho \"" << name << " $1\" >> '" << log_.string() << "'\n"
                                  << "rc=$(cat '" << sandbox_.root().string() << "/rc." << name
                                  << "' 2>/dev/null)\nexit ${rc:-0}\n";
            // The doubles are started as programs, so they need the execute permission.
            fs::permissions(script, fs::perms::owner_all);
        }
        board(20);
        sandbox_.writeFile(VZQA_ABILITY_PATH, "BOOTMODE:ubifs\n");
        // data_config is listed as mtd1, which is why erasing the configuration shows up as
        // partition 1 in the events.
        sandbox_.writeFile("/proc/mtd",
                           "dev:    size   erasesize  name\nmtd0: 1 2 \"boot\"\nmtd1: 1 2 \"data_config\"\n");
        sandbox_.writeFile(FW_MTDBLOCK1, "");
        mtd_ = std::make_shared<FakeVezmtd>(log_);
        fakes_.add(VEZMTD_DEVICE, mtd_);
        fakes_.add(VEZSYSBOOT_DEVICE, sysboot_);
        fakes_.add(FW_MTD0, mtd0_);
        size_t rows = 0;
        const UPGRADE_KEY_ENTRY* table = test_key_table(&rows);
        // The table is process-wide; TearDown puts the build's own back, along with the platform
        // name and operations, so that no test sees the settings of another.
        fw_signature_use_table(table, rows);
        spec_.rsaId = FW_KEY_ID_G1_A;
        // The kernel stands between two ordinary files on purpose: a writer that kept the package
        // order could not pass the tests that expect it last.
        spec_.files = {{"app.bin", std::string(3000, 'a')}, {"uImage", "KERNEL"}, {"conf.txt", "x=1\n"}};
    }
    void TearDown() override
    {
        fw_signature_use_table(nullptr, 0);
        set_platform_name_builder(nullptr);
        platform_ops_remove();
    }
    // The board I/O driver's answers: the parameter block and a CPLD block with this board
    // code and a NAND volume of 256.
    void board(uint32_t code)
    {
        BOOTPARAM_INFO bootparam{};
        bootparam.Magic = BOARD_MAGIC_TQZV;
        bootparam.language = 1;
        bootparam.devClass = 0x20;
        bootparam.oemCode = 0x77;
        CPLD_INFO cpld{};
        cpld.words[0] = CPLD_MAGIC;
        // The board code starts at bit 18 of word 6: code 20 is stored as 0x500000.
        cpld.words[6] = code << 18;
        cpld.words[16] = 0x80000000u | (256u << 15) | (1u << 12);
        // Ten slots of 4096 bytes, 40,960 in all, so the request numbers used here have to be
        // below ten.
        std::string answers(10 * kAnswerSlot, '\0');
        std::memcpy(&answers[_IOC_NR(VEZIO_GET_BOOTPARAM) * kAnswerSlot], &bootparam, sizeof bootparam);
        std::memcpy(&answers[_IOC_NR(VEZIO_GET_CPLD) * kAnswerSlot], &cpld, sizeof cpld);
        sandbox_.writeFile(BOARD_IO_DEVICE, answers);
    }
    // A package signed with the test key.
    std::string signedPackage(const PackageSpec& spec)
    {
        std::string package = build_package(spec);
        // The signature covers everything in front of its own block at the end of the package.
        // Both the size and the place of that block stay as the builder made them.
        const std::string signature = test_sign(package.substr(0, package.size() - FPK_SIGNATURE_LEN));
        EXPECT_EQ(signature.size(), 256u);
        package.replace(package.size() - FPK_SIGNATURE_LEN, FPK_SIGNATURE_LEN, signature);
        return package;
    }
    // Loads a signed package's files (as the engine does) into items_.
    int load(const PackageSpec& spec)
    {
        // The package is kept in a member, so its bytes outlive this call while the writers work
        // on items_.
        image_ = signedPackage(spec);
        StdoutCapture quiet;
        return fpk_load_verified_items(image_.data(), static_cast<uint32_t>(image_.size()), items_, &count_);
    }
    std::vector<std::string> events() const
    {
        std::vector<std::string> lines;
        std::ifstream in(log_);
        for (std::string line; std::getline(in, line);)
            lines.push_back(line);
        return lines;
    }
    // Removing the log is enough, since scripts and driver open it for appending and create it
    // again.
    void clearEvents() const { fs::remove(log_); }
    void scriptFails(const char* name, int code) const
    {
        // The script double exits with the number in this file, so a code of 0 undoes an earlier
        // failure.
        sandbox_.writeFile(std::string("/rc.") + name, std::to_string(code));
    }
    void cmdline(const std::string& text) const { sandbox_.writeFile(FW_CMDLINE_PATH, text); }

    ToolSandbox sandbox_;
    FakeDevices fakes_;
    ScriptedClock clock_; // the upgrade's waits return at once
    fs::path log_;
    std::shared_ptr<FakeVezmtd> mtd_;
    std::shared_ptr<FakeSysboot> sysboot_ = std::make_shared<FakeSysboot>();
    std::shared_ptr<FakeMtd0> mtd0_ = std::make_shared<FakeMtd0>();
    PackageSpec spec_;
    std::string image_;
    UPGRADE_FILE_ITEM items_[FPK_MAX_FILES] = {};
    int count_ = 0;
    UPGRADE_WRITE_CTX ctx_{};
};

TEST_F(UpgradeTest, NandVolumeWriterOrderAndFiles)
{
    ASSERT_EQ(load(spec_), 0);
    StdoutCapture out;
    EXPECT_EQ(nand_volume_write(&ctx_, items_, count_), 0);
    const std::string text = out.finish();
    // The volume is unmounted and unprotected before it is formatted, and mounted again before any
    // file goes into it.
    const std::vector<std::string> want = {"umount_ubifs 0", "protect 0 1", "format_ubifs 0", "mount_ubifs 0"};
    EXPECT_EQ(events(), want);
    EXPECT_TRUE(fs::is_directory(sandbox_.host("/fpk0")));
    EXPECT_EQ(sandbox_.readFile("/fpk0/app.bin"), std::string(3000, 'a'));
    EXPECT_EQ(sandbox_.readFile("/fpk0/uImage"), "KERNEL");
    EXPECT_EQ(sandbox_.readFile("/fpk0/version.bin"), std::string(4, '\0'));
    // The total of 3 counts app.bin, conf.txt and the flag file. The kernel is left out of the
    // count and is written last, behind the flag file.
    const size_t app = text.find("fpk0-3-1.  write app.bin len: 3000\n");
    const size_t conf = text.find("fpk0-3-2.  write conf.txt len: 4\n");
    const size_t flag = text.find("fpk0-3-3.  write flag file /fpk0/version.bin len: 4\n");
    const size_t kernel = text.find("fpk0-3-3.  write uImage len: 6\n");
    EXPECT_TRUE(app < conf && conf < flag && flag < kernel) << text;
}

// A writer handed fewer rows than the last package read had files writes only those rows and
// reads nothing past them.
TEST_F(UpgradeTest, WritersStayWithinTheRowsTheyAreGiven)
{
    ASSERT_EQ(load(spec_), 0); // three files: app.bin, uImage, conf.txt
    for (const bool nand : {true, false}) {
        // Both folders are cleared for each writer, because files from the first pass would
        // otherwise satisfy the checks of the second.
        fs::remove_all(sandbox_.host("/fpk0"));
        fs::remove_all(sandbox_.host("/fpk1"));
        StdoutCapture out;
        EXPECT_EQ(nand ? nand_volume_write(&ctx_, items_, 2) : ubi_board_write(&ctx_, items_, 2), 0) << nand;
        const std::string text = out.finish();
        EXPECT_TRUE(fs::exists(sandbox_.host("/fpk0/app.bin"))) << nand;
        EXPECT_FALSE(fs::exists(sandbox_.host("/fpk0/conf.txt"))) << nand << text;
        // Two rows were given, app.bin and uImage. The total is again 2, as the flag file counts
        // and the kernel does not.
        EXPECT_TRUE(contains(text, "fpk0-2-1.  write app.bin len: 3000\n")) << text;
    }
}

TEST_F(UpgradeTest, NandVolumeWriterWithPartitionTable)
{
    spec_.files.insert(spec_.files.begin(), {"partion.dtb", "DTB!"});
    ASSERT_EQ(load(spec_), 0);
    StdoutCapture out;
    EXPECT_EQ(nand_volume_write(&ctx_, items_, count_), 0);
    out.finish();
    EXPECT_EQ(sandbox_.readFile(FW_PARTITION_DTB), "DTB!");
    // The new partition table goes to the driver after the unmount and before the format, so that
    // the format works on the new layout.
    const std::vector<std::string> want = {"umount_ubifs 0", "dtb", "protect 0 1", "format_ubifs 0", "mount_ubifs 0"};
    EXPECT_EQ(events(), want);
    ASSERT_EQ(mtd_->dtbBlock.size(), 256u);
    // The block starts with the path of the table file as terminated text and holds an eight-byte
    // total at byte 128.
    EXPECT_STREQ(reinterpret_cast<const char*>(mtd_->dtbBlock.data()), "/home/app/partion.dtb");
    uint64_t total = 0;
    std::memcpy(&total, mtd_->dtbBlock.data() + 128, 8);
    // The total is 3014: the sizes of partion.dtb, app.bin, uImage and conf.txt. The flag file is
    // not part of it.
    EXPECT_EQ(total, 4u + 3000u + 6u + 4u);

    clearEvents();
    mtd_->dtbResult = -1;
    // With the request failing, the answer in the block decides: -7 is printed and the writing
    // goes on, while -28 below stops before anything is unprotected or formatted.
    mtd_->dtbAnswer = -7;
    StdoutCapture other;
    EXPECT_EQ(nand_volume_write(&ctx_, items_, count_), 0) << "other failures go on";
    EXPECT_TRUE(contains(other.finish(), "update partion wrong!ret is (-7)\n"));
    mtd_->dtbAnswer = -28;
    clearEvents();
    StdoutCapture full;
    EXPECT_EQ(nand_volume_write(&ctx_, items_, count_), -28);
    EXPECT_TRUE(contains(full.finish(), "unregister/register mtd failed!"));
    EXPECT_EQ(events(), (std::vector<std::string>{"umount_ubifs 0", "dtb"}));
}

TEST_F(UpgradeTest, NandVolumeWriterWithoutKernel)
{
    spec_.files = {{"app.bin", "A"}};
    ASSERT_EQ(load(spec_), 0);
    StdoutCapture out;
    // The missing kernel is noticed only when its turn comes, after the ordinary files and the
    // flag file, so version.bin exists despite the error.
    EXPECT_EQ(nand_volume_write(&ctx_, items_, count_), -22);
    const std::string text = out.finish();
    EXPECT_TRUE(contains(text, "write flag file /fpk0/version.bin len: 4\n\ncan't find uImage")) << text;
    EXPECT_EQ(sandbox_.readFile("/fpk0/version.bin"), std::string(4, '\0'));
}

TEST_F(UpgradeTest, UnsafeNamesAndLinksAreNotWritten)
{
    spec_.files = {{"../escape", "E"}, {"uImage", "K"}};
    // Loading succeeds because the signature is good; it is the writer that has to refuse the
    // name.
    ASSERT_EQ(load(spec_), 0);
    StdoutCapture out;
    EXPECT_LT(nand_volume_write(&ctx_, items_, count_), 0);
    out.finish();
    EXPECT_FALSE(fs::exists(sandbox_.host("/escape")));

    spec_.files = {{"app.bin", "A"}, {"uImage", "K"}};
    ASSERT_EQ(load(spec_), 0);
    fs::create_directories(sandbox_.host("/fpk0"));
    // The link points to a file that does not exist. A writer that followed it would create that
    // file, which the last check would find.
    fs::create_symlink(sandbox_.host("/home/outside"), sandbox_.host("/fpk0/app.bin"));
    StdoutCapture link;
    EXPECT_LT(nand_volume_write(&ctx_, items_, count_), 0);
    link.finish();
    EXPECT_FALSE(fs::exists(sandbox_.host("/home/outside")));
}

TEST_F(UpgradeTest, UbiBoardWriterVolumesAndKernel)
{
    struct Case {
        uint32_t board;
        uint8_t volume1Files;
        // The expected script and driver calls. An empty list, as for board 34, means that they
        // are not compared.
        std::vector<std::string> events;
        // True where the kernel is stored as a file in the volume, false where it goes through the
        // boot update driver.
        bool kernelAsFile;
    } cases[] = {
        {21, 0, {"umount_ubifs 0", "protect 0 1", "format_ubifs 0", "mount_ubifs 0"}, false},
        {20,
         2,
         {"umount_ubifs 0", "protect 0 1", "format_ubifs 0", "mount_ubifs 0", "umount_ubifs 1", "protect 1 1",
          "format_ubifs 1", "mount_ubifs 1"},
         false},
        {29, 0, {"umount_ubifs 0", "protect 0 1", "format_ubifs 0", "mount_ubifs 0"}, true},
        {34, 0, {}, true},
    };
    for (const Case& c : cases) {
        board(c.board);
        // The count travels inside the signed package, so the package is built and loaded afresh
        // for each board.
        spec_.volume1FileCount = c.volume1Files;
        ASSERT_EQ(load(spec_), 0);
        clearEvents();
        fs::remove_all(sandbox_.host("/fpk0"));
        fs::remove_all(sandbox_.host("/fpk1"));
        sysboot_->events.clear();
        StdoutCapture out;
        EXPECT_EQ(ubi_board_write(&ctx_, items_, count_), 0) << c.board;
        const std::string text = out.finish();
        if (!c.events.empty()) {
            EXPECT_EQ(events(), c.events) << c.board;
        }
        EXPECT_EQ(fs::exists(sandbox_.host("/fpk0/uImage")), c.kernelAsFile) << c.board;
        if (c.kernelAsFile) {
            EXPECT_TRUE(sysboot_->events.empty()) << "boards 29 and 34 never open the boot driver";
        } else {
            EXPECT_TRUE(contains(text, "boot-1-1.  write uImage len: 6\n")) << text;
            // The kernel is one driver sequence: start the update, go to the beginning, write the
            // six bytes of "KERNEL", stop.
            EXPECT_EQ(sysboot_->events, (std::vector<std::string>{"uimage", "seek 0", "write 6", "stop"}));
            EXPECT_EQ(sysboot_->area.substr(0, 6), "KERNEL");
        }
        if (c.board == 20) {
            EXPECT_TRUE(fs::exists(sandbox_.host("/fpk1/app.bin")));
            EXPECT_FALSE(fs::exists(sandbox_.host("/fpk1/conf.txt"))) << "only the first volume1FileCount files";
            EXPECT_EQ(sandbox_.readFile("/fpk1/version.bin"), std::string(4, '\0'));
        }
        if (c.board == 34) {
            // Board 34 gets the kernel file in its second volume too, not just in the first.
            EXPECT_TRUE(fs::exists(sandbox_.host("/fpk1/uImage")));
        }
    }
}

TEST_F(UpgradeTest, ErasersReportScriptFailuresAsOne)
{
    board(20);
    EXPECT_EQ(ubi_config_erase(), 0);
    // ubi_config_erase works on partition 2, while data_config_erase below takes partition 1 from
    // the partition list.
    EXPECT_EQ(events(), (std::vector<std::string>{"umount_ubifs 2", "protect 2 1", "format_ubifs 2"}));
    scriptFails("format_ubifs", 3);
    // The script's own code 3 is not passed on; a failing script is reported as 1.
    EXPECT_EQ(ubi_config_erase(), 1);
    clearEvents();
    EXPECT_EQ(data_config_erase(), 1);
    // The format is the last of the three steps, so its failure still leaves all three in the log.
    EXPECT_EQ(events(), (std::vector<std::string>{"umount_ubifs 1", "protect 1 1", "format_ubifs 1"}));
    scriptFails("format_ubifs", 0);
    scriptFails("umount_ubifs", 1);
    EXPECT_EQ(data_config_erase(), 1);
    fs::remove(sandbox_.host("/usr/sbin/umount_ubifs"));
    StdoutCapture out;
    EXPECT_EQ(ubi_umount(0), -1) << "a script that cannot be started counts as failed";
    EXPECT_TRUE(contains(out.finish(), "popen failed, error: "));
    EXPECT_EQ(run_shell_command(nullptr), -22);
    // Just "not zero" is asked for, as the value for a failing command is not part of what callers
    // may count on.
    EXPECT_NE(run_shell_command("exit 3"), 0);
    EXPECT_EQ(run_shell_command("true"), 0);
}

TEST_F(UpgradeTest, CramfsWriteReadBackAndErase)
{
    // Three chunks of a pattern that repeats every 251 bytes and contains zero bytes, so the image
    // cannot pass through text functions unharmed.
    std::string image(3 * FW_RAW_CHUNK, '\0');
    for (size_t i = 0; i < image.size(); ++i)
        image[i] = static_cast<char>((i * 7) % 251);
    UPGRADE_FILE_ITEM items[2] = {};
    std::snprintf(items[0].name, sizeof items[0].name, "notes.txt");
    // The image is in the second row, which shows that it is found by name and not by position.
    std::snprintf(items[1].name, sizeof items[1].name, "cramfs.img");
    items[1].data = reinterpret_cast<const uint8_t*>(image.data());
    items[1].size = static_cast<uint32_t>(image.size());
    StdoutCapture out;
    EXPECT_EQ(cramfs_write(&ctx_, items, 2), 0);
    const std::string text = out.finish();
    EXPECT_TRUE(contains(text, "|##################################################| 100%\n")) << text;
    // The two requests enclose the write: the second word is 1 before it and 0 after it.
    EXPECT_EQ(events(), (std::vector<std::string>{"protect 1 1", "protect 1 0"}));
    EXPECT_TRUE(sandbox_.readFile(FW_MTDBLOCK1) == image);
    const std::vector<std::string> actions = sandbox_.actions();
    EXPECT_NE(std::find(actions.begin(), actions.end(), "ioctl BLKFLSBUF /dev/mtdblock1"), actions.end());
    StdoutCapture check;
    EXPECT_EQ(cramfs_verify(items), 0);

    std::string differs = image;
    // The changed byte sits in the third chunk right behind a zero. A check that stopped after the
    // first chunk, or compared the data as text, would miss it.
    differs[2 * FW_RAW_CHUNK] = '\0';
    differs[2 * FW_RAW_CHUNK + 1] = static_cast<char>(image[2 * FW_RAW_CHUNK + 1] ^ 1); // after a zero byte
    sandbox_.writeFile(FW_MTDBLOCK1, differs);
    EXPECT_EQ(cramfs_verify(items), -5);
    check.finish();

    StdoutCapture missing;
    // With a count of 1 the image in the second row is out of reach, so the writer must report it
    // missing.
    EXPECT_EQ(cramfs_write(&ctx_, items, 1), -2);
    EXPECT_TRUE(contains(missing.finish(), "ERROR: 'cramfs.img' no find !!"));
    EXPECT_EQ(mtd0_erase(), 0);
    ASSERT_EQ(mtd0_->erased.size(), 1u);
    // One erase covers the whole partition, from 0 to the size that the driver reported.
    EXPECT_EQ(mtd0_->erased[0], std::make_pair(0u, mtd0_->size));
}

TEST_F(UpgradeTest, ChunkedTransferChecksItsRecord)
{
    char buffer[10] = {};
    CHUNK_TRANSFER t{3, buffer, 10, 4, [](int, void*, size_t count) { return static_cast<ssize_t>(count); }};
    StdoutCapture out;
    EXPECT_EQ(chunked_transfer(nullptr), -14);
    // Ten bytes in chunks of 4 go out as 4, 4 and 2, and the result is the last count, not the
    // total. After the first chunk the bar shows 40%, or 20 of 50 marks.
    EXPECT_EQ(chunked_transfer(&t), 2) << "the last chunk's count";
    // A chunk that comes back one byte short ends the transfer with -5 instead of being continued.
    t.transfer = [](int, void*, size_t count) { return static_cast<ssize_t>(count) - 1; };
    EXPECT_EQ(chunked_transfer(&t), -5);
    t.length = 0;
    EXPECT_EQ(chunked_transfer(&t), -22);
    // A chunk size of 0 would move nothing for ever: refused (the transfer here gives up after
    // a thousand empty calls, so that a transfer that loops ends the test).
    static int emptyCalls = 0;
    t.length = 10;
    t.chunk = 0;
    t.transfer = [](int, void*, size_t count) { return ++emptyCalls > 1000 ? -1 : static_cast<ssize_t>(count); };
    EXPECT_EQ(chunked_transfer(&t), -22);
    EXPECT_EQ(emptyCalls, 0);
    const std::string text = out.finish();
    EXPECT_TRUE(contains(text, "\r|####################------------------------------|  40%")) << text;
}

// Runs the whole engine on a signed package in the sandbox and compares its text, its outcome
// record and the restart noted in the action log.
class EngineTest : public UpgradeTest {
protected:
    void SetUp() override
    {
        UpgradeTest::SetUp();
        sandbox_.writeFile("/pkg.fpk", signedPackage(spec_));
        // The record has to exist beforehand, since the engine adds to it but does not create it.
        // The first line shows later that old content was kept.
        sandbox_.writeFile(FW_UPDATE_RECORD, "before\n");
    }
    int run(std::string& text)
    {
        StdoutCapture out;
        const int result = firmware_upgrade("/pkg.fpk");
        text = out.finish();
        return result;
    }
    // Unmounting partition 1 is the first step of erasing the configuration, so its line in the
    // log stands for the erase.
    bool erased() const
    {
        for (const std::string& e : events())
            if (e == "umount_ubifs 1")
                return true;
        return false;
    }
};

TEST_F(EngineTest, KeepConfigAndAutoRebootByBoardCode)
{
    struct Case {
        uint32_t board;
        const char* action;
    } cases[] = {{20, "reboot(2)"}, {32, "port 0xcf9 6"}, {21, "shell reboot"}};
    for (const Case& c : cases) {
        board(c.board);
        cmdline("console=ttyS0 firmpak=100@2000,mode=rcfg,auto=yes mem=1G\n");
        // The actions of the previous board are removed, so the comparison below can ask for
        // exactly one kernel log call followed by one restart.
        fs::remove(sandbox_.host("/" VEZ_TOOL_ACTIONS_LOG));
        clearEvents();
        std::string text;
        EXPECT_EQ(run(text), 0) << text;
        EXPECT_FALSE(erased()) << "rcfg keeps the configuration";
        EXPECT_FALSE(contains(text, "Erasing cfg file"));
        EXPECT_TRUE(contains(text, "Writing ... ")) << text;
        EXPECT_TRUE(contains(text, "Checking ... Done\n")) << text;
        EXPECT_TRUE(contains(text, "Update successfully !\nAuto reboot now !\n")) << text;
        EXPECT_EQ(sandbox_.actions(), (std::vector<std::string>{"klogctl 7", c.action})) << c.board;
    }
    // Three successes give 3,000,000 microseconds and the port reset of board 32 adds 2,000,000.
    // The clock is scripted, so none of this is really waited for.
    EXPECT_GE(clock_.sleptUs(), 3u * 1000000u + 2000000u) << "one second after each success, two before the port reset";
    EXPECT_EQ(sandbox_.readFile("/fpk0/app.bin"), std::string(3000, 'a'));
    EXPECT_EQ(sandbox_.readFile(FW_UPDATE_RECORD),
              "before\nUpdate successfully !\nUpdate successfully !\nUpdate successfully !\n");
}

TEST_F(EngineTest, SecureModeErasesAndAsksForEnter)
{
    // The options ask to keep the configuration and to restart at once; vzqa.sec=yes has to win
    // over both.
    cmdline("firmpak=100@2000,mode=rcfg,auto=yes vzqa.sec=yes mem=1G\n");
    std::string text;
    EXPECT_EQ(run(text), 0);
    EXPECT_TRUE(contains(text, "Erasing cfg file ... Done\n")) << text;
    // The erase must be the very first event, ahead of everything the writer does.
    EXPECT_EQ(events().front(), "umount_ubifs 1") << "data_config is partition 1";
    EXPECT_TRUE(contains(text, "Press ENTER key to reboot\n"));
    EXPECT_FALSE(contains(text, "Auto reboot now !"));
}

TEST_F(EngineTest, BadSignatureWritesNothingAndRecordsTheFailure)
{
    std::string package = signedPackage(spec_);
    package[package.size() - 1] ^= 1;
    sandbox_.writeFile("/pkg.fpk", package);
    // mode=none would let the configuration be erased, so an empty event log proves that the
    // signature was checked before the erase as well as before the write.
    cmdline("firmpak=100@2000,mode=none,auto=yes\n");
    std::string text;
    EXPECT_EQ(run(text), -5);
    EXPECT_TRUE(contains(text, " failed(-5)!\n")) << text;
    EXPECT_TRUE(events().empty()) << "nothing formatted or written";
    EXPECT_FALSE(fs::exists(sandbox_.host("/fpk0")));
    EXPECT_EQ(sandbox_.readFile(FW_UPDATE_RECORD), "before\nUpdate failed !\n");
    EXPECT_EQ(sandbox_.actions().back(), "reboot(2)");

    fs::remove(sandbox_.host(FW_UPDATE_RECORD));
    fs::remove(sandbox_.host("/" VEZ_TOOL_ACTIONS_LOG));
    EXPECT_EQ(run(text), -5);
    EXPECT_FALSE(fs::exists(sandbox_.host(FW_UPDATE_RECORD))) << "never created";
    EXPECT_EQ(sandbox_.actions().back(), "reboot(2)") << "the restart still happens";

    // The factory mode is found inside the firmpak argument: the search for "mode=" takes the text
    // up to the next comma.
    cmdline("firmpak=100@2000,mode=fac,auto=yes\n");
    fs::remove(sandbox_.host("/" VEZ_TOOL_ACTIONS_LOG));
    EXPECT_EQ(run(text), 0) << "the factory boot mode returns 0 whatever the outcome";
    EXPECT_TRUE(contains(text, " failed(-5)!\n"));
    EXPECT_TRUE(sandbox_.actions().empty()) << "no restart in the factory boot mode";
}

TEST_F(EngineTest, PackageFromMemoryAndLeftoverRemoved)
{
    const std::string package = signedPackage(spec_);
    const fs::path mem = sandbox_.makeDevMem();
    // Deliberately not at a page start: the engine has to map from 0x12000 and skip 0x345 bytes to
    // reach the package.
    const uint64_t address = 0x12345;
    {
        // Opened for reading and writing together, so the memory file keeps its size and content
        // around the package.
        std::fstream file(mem, std::ios::in | std::ios::out | std::ios::binary);
        file.seekp(static_cast<std::streamoff>(address));
        file.write(package.data(), static_cast<std::streamsize>(package.size()));
    }
    char line[128];
    // The size is printed in hexadecimal because the argument is read that way. The blank before
    // the line end is needed, since the boot flags are taken from the text up to a blank.
    std::snprintf(line, sizeof line, "firmpak=%zx@%llx,mode=rcfg,auto=yes \n", package.size(),
                  static_cast<unsigned long long>(address));
    cmdline(line);
    sandbox_.writeFile(FW_FIRMPAK_LEFTOVER, "old");
    StdoutCapture out;
    EXPECT_EQ(firmware_upgrade("/dev/mem"), 0);
    const std::string text = out.finish();
    EXPECT_TRUE(contains(text, "Update successfully !")) << text;
    EXPECT_FALSE(fs::exists(sandbox_.host(FW_FIRMPAK_LEFTOVER)));

    cmdline("firmpak=100@2000 mode=rcfg\n");
    unsigned long at = 0, size = 0;
    StdoutCapture bad;
    EXPECT_EQ(get_firmpak_argu("/dev/mem", &at, &size), -22);
    EXPECT_EQ(get_firmpak_argu("/dev/mem", nullptr, &size), -14);
    cmdline("nothing\n");
    EXPECT_EQ(get_firmpak_argu("/dev/mem", &at, &size), -2);
    EXPECT_EQ(firmware_upgrade(nullptr), -22);
    bad.finish();
}

// A boot-loader image of 0x40100 bytes with the platform field, the version text and the test
// key's signature over everything before it.
std::string bootImage(const char* platform, const char* version)
{
    std::string image(0x40000, '\0');
    // The pattern stops at 0x3FF00 and leaves the last 256 bytes zero, so the platform and version
    // texts placed there are terminated.
    for (size_t i = 0; i < 0x3FF00; ++i)
        image[i] = static_cast<char>(i * 13);
    std::memcpy(&image[0x3FFB0], platform, std::strlen(platform));
    // The version lies 16 bytes before the end of the unsigned part, at 262128, which is the first
    // seek expected by the boot-loader test.
    std::memcpy(&image[0x3FFF0], version, std::strlen(version));
    // Signed last, so that the platform and version fields are covered. The 256 bytes added bring
    // the image to 0x40100.
    image += test_sign(image);
    return image;
}

TEST_F(UpgradeTest, BootLoaderUpdate)
{
    install_default_ops();
    // The length is given because the text contains zero bytes; without it the string would end
    // after the "1" and replace the eight bytes by one.
    sysboot_->area.replace(0x3FFF0, 8, std::string("1\0\0\0\0\0\0\0", 8)); // installed version 1
    // The same version as the installed one, and it is accepted further down: an equal version
    // does not count as a step back.
    const std::string current = bootImage("VZTEST-board", "1");
    {
        StdoutCapture out;
        EXPECT_EQ(boot_loader_update(current.data(), static_cast<uint32_t>(current.size())), -2);
        EXPECT_EQ(out.finish(), "uboot_progress=5\n") << "the default platform has no name";
    }
    set_platform_name_builder(testPlatformName);
    const std::string zero = bootImage("VZTEST-board", "");
    {
        StdoutCapture out;
        EXPECT_EQ(boot_loader_update(zero.data(), static_cast<uint32_t>(zero.size())), -22);
        out.finish();
        // Even a refused version ends the driver sequence that was opened to read the installed
        // one.
        EXPECT_EQ(sysboot_->events.back(), "stop");
    }
    sysboot_->events.clear();
    StdoutCapture out;
    EXPECT_EQ(boot_loader_update(current.data(), static_cast<uint32_t>(current.size())), 0);
    const std::string text = out.finish();
    EXPECT_EQ(text, "uboot_progress=5\nuboot_progress=18\nuboot_progress=31\nuboot_progress=81\nuboot_progress=100\n");
    EXPECT_EQ(sysboot_->unlockWord, FW_BOOT_UNLOCK_WORD);
    const std::string length = std::to_string(current.size());
    // version check, write between the flags, read-back: each sequence ends with the stop
    const std::vector<std::string> want = {
        "uboot",           "seek 262128",    "stop",        "uboot", "seek " + length, "write 3 STA", "seek 0",
        "write " + length, "seek " + length, "write 3 END", "stop",  "uboot",          "seek 0",      "stop"};
    // STA and END go to the same place right behind the image, at byte 262400: STA before the
    // image is written, END after it. END there therefore means that the write ran to its end.
    EXPECT_EQ(sysboot_->events, want);
    EXPECT_EQ(sysboot_->events.back(), "stop");
    EXPECT_TRUE(sysboot_->area.substr(0, current.size()) == current);
    EXPECT_EQ(sysboot_->area.substr(current.size(), 3), "END");

    // a read-back difference in the third 2,048-byte piece
    sysboot_->area[0x1000 + 5] ^= 1;
    const int device = tool_dev().open(VEZSYSBOOT_DEVICE, O_RDWR, 0);
    StdoutCapture verify;
    // The changed byte is 4101. Pieces of 2048 bytes put it in the third one, which starts at
    // 4096, and the message names that start, 0x1000.
    EXPECT_EQ(boot_loader_verify(device, current.data(), static_cast<uint32_t>(current.size())), -14);
    EXPECT_TRUE(contains(verify.finish(), ", index = 0x1000\n"));
    EXPECT_EQ(sysboot_->events.back(), "stop");
    tool_dev().close(device);

    std::string forged = current;
    // Byte 10 lies in the signed part, so one changed bit is enough for the signature check to
    // refuse the image.
    forged[10] ^= 1;
    EXPECT_EQ(boot_loader_update(forged.data(), static_cast<uint32_t>(forged.size())), -1);
}

TEST_F(UpgradeTest, BootLoaderFileAndPaths)
{
    fs::create_directories(sandbox_.host("/keep"));
    sandbox_.writeFile("/keep/file", "x");
    StdoutCapture out;
    // The update removes its input file afterwards, so a folder, above all the root, has to be
    // refused before that step.
    EXPECT_EQ(boot_loader_update_file("/"), -22);
    EXPECT_TRUE(contains(out.finish(), "invalid filepath"));
    EXPECT_TRUE(fs::exists(sandbox_.host("/keep/file"))) << "nothing removed";

    sandbox_.writeFile("/uboot.bin", "short image");
    StdoutCapture file;
    EXPECT_EQ(boot_loader_update_file("/uboot.bin"), -1);
    EXPECT_TRUE(contains(file.finish(), " failed(-1)!\n"));
    // The file is removed although the update failed, as an image of 11 bytes is too short to hold
    // a signature.
    EXPECT_FALSE(fs::exists(sandbox_.host("/uboot.bin")));

    auto partition = std::make_shared<FakeSysboot>();
    partition->shortWrites = true;
    fakes_.add("/dev/bootpart", partition);
    StdoutCapture path;
    // The fake takes 5 of the 10 bytes, and the short write is reported as -27 rather than
    // continued.
    EXPECT_EQ(boot_write_path("/dev/bootpart", "0123456789", 10), -27);
    EXPECT_EQ(boot_write_path("/dev/bootpart", nullptr, 10), -14);
    partition->shortWrites = false;
    EXPECT_EQ(boot_write_path("/dev/bootpart", "0123456789", 10), 0);
    EXPECT_TRUE(contains(path.finish(), "boot /dev/bootpart.  write uImage len: 10\n"));

    // the record's path text at byte 64 must end inside the record
    UPGRADE_FILE_ITEM item{};
    std::snprintf(item.name, sizeof item.name, "uImage");
    item.data = reinterpret_cast<const uint8_t*>("KK");
    item.size = 2;
    uint8_t record[sizeof(UPGRADE_WRITE_CTX)];
    // Filled with 'A', the record has no terminator behind the path's start, so the text would run
    // past the end of the record and must be refused.
    std::memset(record, 'A', sizeof record);
    EXPECT_EQ(boot_update_from_items(record, &item, 1, 0, 0), -22);
    // snprintf adds the terminator, which makes the same record acceptable; the kernel then goes
    // to the path named there.
    std::snprintf(reinterpret_cast<char*>(record) + 64, 32, "/dev/bootpart");
    EXPECT_EQ(boot_update_from_items(record, &item, 1, 0, 0), 0);
    EXPECT_EQ(partition->area.substr(0, 2), "KK");
}

} // namespace
