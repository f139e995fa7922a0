// ATA layer, disk report and unlock, storage items, throughput and RAID against a fake disk,
// fake storage drivers, sandbox files and the status seams.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <linux/hdreg.h>
#include <scsi/sg.h>
#include <sys/statfs.h>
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

// Writes text the way an IDENTIFY block holds it, starting at a word index rather than a byte
// index. "FW01" at word 23 puts W, F, 1, 0 into bytes 46 to 49.
void putText(uint8_t* block, int firstWord, const std::string& text, int words)
{
    std::string padded = text;
    // Pads with blanks to the full field, and would cut a longer text, so the loop below can read
    // two characters for every word.
    padded.resize(static_cast<size_t>(words * 2), ' ');
    for (int w = 0; w < words; ++w) { // ATA stores each word's two characters swapped
        block[(firstWord + w) * 2] = static_cast<uint8_t>(padded[static_cast<size_t>(w * 2 + 1)]);
        block[(firstWord + w) * 2 + 1] = static_cast<uint8_t>(padded[static_cast<size_t>(w * 2)]);
    }
}

// Stores a word low byte first: 16383 (0x3FFF) in word 1 gives byte 2 = 0xFF and byte 3 = 0x3F.
void putWord(uint8_t* block, int word, uint16_t value)
{
    block[word * 2] = static_cast<uint8_t>(value);
    block[word * 2 + 1] = static_cast<uint8_t>(value >> 8);
}

// A disk answering the IDE drive commands and SG_IO with IDENTIFY and SMART blocks.
class FakeDisk : public FakeDevice {
public:
    uint8_t identify[512] = {};
    uint8_t smart[512] = {};
    uint8_t thresholds[512] = {};
    // One entry per SG_IO call, in order, whatever the outcome.
    std::vector<std::vector<uint8_t>> cdbs;
    std::vector<uint8_t> ideCommands; // command (or SMART feature)
    // Holds just the latest transfer to the disk; each new one replaces it.
    std::vector<uint8_t> sentData;
    // Copied into the SG_IO header while the ioctl itself still returns 0, so the code under test
    // has to look at the header to see the failure.
    int hostStatus = 0;
    uint8_t smartStatusByte = 1;
    // Register pair returned by HDIO_DRIVE_TASK. 0x4F with 0xC2 is the healthy answer; 0xF4 with
    // 0x2C reports a threshold exceeded.
    uint8_t taskMid = 0x4F, taskHigh = 0xC2;

    // Builds a healthy, locked disk. The checksums are sealed last because they cover everything
    // written before; a test that changes a SMART byte afterwards leaves the block with a wrong
    // checksum.
    FakeDisk()
    {
        putText(identify, 10, "SN 0123456789", 10);
        putText(identify, 27, "VZ DISK 4TB", 20);
        putText(identify, 23, "FW01", 4);
        putWord(identify, 1, 16383);
        putWord(identify, 3, 16);
        putWord(identify, 5, 512);
        putWord(identify, 6, 63);
        putWord(identify, 21, 8192);
        // Security word, which decides the path of the unlock test: 0x5 counts as locked, 0x3 as
        // already unlocked and 0x1 as not a lock disk.
        putWord(identify, 128, 0x5);
        smart[0] = 0x10;
        smart[362] = 0x82;
        // 600 is 0x0258, so byte 364 gets 0x58 and byte 365 gets 0x02; the report shows it as 600
        // seconds.
        smart[364] = 600 & 0xFF;
        smart[365] = 600 >> 8;
        smart[372] = 2;
        smart[373] = 90;
        addAttribute(0, 1, 0x0F, 100, 99, 12345, 6);
        addAttribute(1, 194, 0x22, 36, 50, 36, 36); // threshold equal to the value: ILL
        addAttribute(2, 99, 0x00, 200, 200, 7, 0);  // an unknown number
        sealChecksum(smart);
        sealChecksum(thresholds);
    }
    // Fills entry i in both blocks. Entries are 12 bytes long and start at byte 2, so entry 1
    // begins at byte 14. The caller must seal the checksums afterwards.
    void addAttribute(int i, uint8_t id, uint16_t flags, uint8_t value, uint8_t worst, uint64_t raw, uint8_t threshold)
    {
        uint8_t* e = smart + 2 + i * 12;
        e[0] = id;
        e[1] = static_cast<uint8_t>(flags);
        e[2] = static_cast<uint8_t>(flags >> 8);
        e[3] = value;
        e[4] = worst;
        // The raw value takes six bytes, lowest first: 12345 (0x3039) is stored as 0x39, 0x30 and
        // four zeros. Higher bits would be dropped.
        for (int b = 0; b < 6; ++b)
            e[5 + b] = static_cast<uint8_t>(raw >> (8 * b));
        // The threshold entry repeats the id at the same index, so the two tables can be matched
        // by position or by id.
        thresholds[2 + i * 12] = id;
        thresholds[2 + i * 12 + 1] = threshold;
    }
    // Sets the last byte so that all 512 bytes add up to 0 modulo 256. If the first 511 add up to
    // 0x1234, the byte becomes 0x100 - 0x34 = 0xCC.
    static void sealChecksum(uint8_t* block)
    {
        unsigned sum = 0;
        for (int i = 0; i < 511; ++i)
            sum += block[i];
        block[511] = static_cast<uint8_t>(-static_cast<int>(sum & 0xFF));
    }
    // Maps a command or SMART feature code to the block it returns; null means the command
    // delivers no block and the caller's buffer stays as it is.
    const uint8_t* blockFor(uint8_t code) const
    {
        return code == 0xEC ? identify : code == 0xD0 ? smart : code == 0xD1 ? thresholds : nullptr;
    }
    // Serves both ways to the disk from the same blocks, so the IDE and SG_IO paths must read
    // equal data. Requests it does not know fail with ENOTTY, as on a device without that driver.
    int ioctl(unsigned long request, void* arg) override
    {
        auto* b = static_cast<uint8_t*>(arg);
        if (request == HDIO_DRIVE_CMD) {
            // SMART requests share command 0xB0 and differ in the feature in byte 2, so that
            // feature is recorded instead of the command.
            const uint8_t code = b[0] == 0xB0 ? b[2] : b[0];
            ideCommands.push_back(code);
            // The data follows a 4-byte header, so a caller that asks for a block needs 516 bytes.
            if (const uint8_t* block = blockFor(code))
                std::memcpy(b + 4, block, 512);
            return 0;
        }
        if (request == HDIO_DRIVE_TASK) {
            // Byte 1 is the feature; the two answer registers go back into bytes 4 and 5 of the
            // same buffer.
            ideCommands.push_back(b[1]);
            b[4] = taskMid;
            b[5] = taskHigh;
            return 0;
        }
        if (request == HDIO_GET_IDENTITY) {
            auto* id = static_cast<struct hd_driveid*>(arg);
            std::memset(id, 0, sizeof *id);
            std::memcpy(id->model, "VZ DISK 4TB                             ", 40);
            return 0;
        }
        if (request == SG_IO) {
            auto* io = static_cast<sg_io_hdr_t*>(arg);
            // Copied because the command block belongs to the caller and may be gone once the call
            // returns.
            cdbs.emplace_back(io->cmdp, io->cmdp + io->cmd_len);
            io->host_status = static_cast<unsigned short>(hostStatus);
            // In a 16-byte ATA pass-through block (0x85) the command is byte 14, and for SMART
            // (0xB0) the feature is byte 4. Any other opcode gives 0, which matches no block, so
            // only its bytes and data are recorded.
            const uint8_t code = io->cmdp[0] == 0x85 ? (io->cmdp[14] == 0xB0 ? io->cmdp[4] : io->cmdp[14]) : 0;
            if (io->dxfer_direction == SG_DXFER_TO_DEV)
                sentData.assign(static_cast<uint8_t*>(io->dxferp), static_cast<uint8_t*>(io->dxferp) + io->dxfer_len);
            if (const uint8_t* block = blockFor(code))
                std::memcpy(io->dxferp, block, 512);
            // This path delivers the SMART status as the first data byte, not in registers, so the
            // transfer needs a buffer even when the test passes none.
            if (code == 0xDA)
                static_cast<uint8_t*>(io->dxferp)[0] = smartStatusByte;
            return 0;
        }
        errno = ENOTTY;
        return -1;
    }
};

// Puts the fake disk at /dev/sda for every test. The shared pointer lets a test alter the blocks
// between commands and inspect what arrived.
class StorageItems : public testing::Test {
protected:
    StorageItems()
    {
        disk_ = std::make_shared<FakeDisk>();
        devices_.add("/dev/sda", disk_);
    }
    // The stat, statfs and round limit hooks are set through free functions and so do not end with
    // the fixture. They are cleared here, even after a failed assertion, to keep them out of the
    // next test.
    ~StorageItems() override
    {
        factory_testing_set_stat(nullptr);
        factory_testing_set_statfs(nullptr);
        factory_testing_set_round_limit(0);
    }
    ToolSandbox sandbox_;
    FakeDevices devices_;
    ScriptedClock clock_;
    std::shared_ptr<FakeDisk> disk_;
};

// Opens through the tool's device layer, so that the path reaches the fake and not a real disk.
// Close the descriptor through the same layer.
int openDisk(const char* path)
{
    return tool_dev().open(path, O_RDWR, 0);
}

} // namespace

TEST_F(StorageItems, SatSmartReadDataCommandBlock)
{
    const int fd = openDisk("/dev/sda");
    uint8_t data[512] = {};
    // Each checked position matters to the disk: byte 4 is the feature, byte 8 the sector count,
    // bytes 10 and 12 the SMART signature 0x4F and 0xC2, and byte 14 the command.
    EXPECT_EQ(ata_command_sat(fd, 0xD0, data), 0);
    ASSERT_EQ(disk_->cdbs.size(), 1u);
    const auto& cdb = disk_->cdbs[0];
    ASSERT_EQ(cdb.size(), 16u);
    EXPECT_EQ(cdb[0], 0x85);
    EXPECT_EQ(cdb[4], 0xD0);
    EXPECT_EQ(cdb[8], 1);
    EXPECT_EQ(cdb[10], 0x4F);
    EXPECT_EQ(cdb[12], 0xC2);
    EXPECT_EQ(cdb[14], 0xB0);
    EXPECT_EQ(data[362], 0x82);

    // IDENTIFY is a command of its own, so the feature byte must be back at 0.
    EXPECT_EQ(ata_command_sat(fd, 0xEC, data), 0);
    EXPECT_EQ(disk_->cdbs.back()[14], 0xEC);
    EXPECT_EQ(disk_->cdbs.back()[4], 0);

    // RETURN STATUS maps the first byte 1, 2 and anything else to 1, 2 and 3.
    for (auto [byte, expected] : {std::pair{1, 1}, {2, 2}, {0, 3}, {9, 3}}) {
        disk_->smartStatusByte = static_cast<uint8_t>(byte);
        EXPECT_EQ(ata_command_sat(fd, 0xDA, nullptr), expected) << byte;
    }
    StdoutCapture capture;
    // A non-zero host status is returned unchanged, with a matching message, although the ioctl
    // succeeded.
    disk_->hostStatus = 5;
    EXPECT_EQ(ata_command_sat(fd, 0xE7, nullptr), 5);
    disk_->hostStatus = 4;
    EXPECT_EQ(ata_command_sat(fd, 0xE0, nullptr), 4);
    disk_->hostStatus = 14;
    EXPECT_EQ(ata_command_sat(fd, 0xE0, nullptr), 14);
    // Three refusals: descriptor 0, a read command without a buffer, and an unknown code. Each
    // returns -1 and prints its own message, checked below.
    EXPECT_EQ(ata_command_sat(0, 0xE0, nullptr), -1);
    EXPECT_EQ(ata_command_sat(fd, 0xD0, nullptr), -1);
    EXPECT_EQ(ata_command_sat(fd, 0x42, nullptr), -1);
    // The tool prints GBK, so the output is converted before it is compared with the UTF-8
    // literals of this file.
    const std::string out = gbk_to_utf8(capture.finish());
    EXPECT_TRUE(contains(out, "Abort for some other reason. \n"));
    EXPECT_TRUE(contains(out, "BAD"));
    EXPECT_TRUE(contains(out, "BUS stayed busy through time out period. \n"));
    EXPECT_TRUE(contains(out, "file description error 0\n"));
    EXPECT_TRUE(contains(out, "传入参数arg有误!"));
    EXPECT_TRUE(contains(out, "vailable scsi_cmnd_io\n"));
    tool_dev().close(fd);
}

// READ LOG, WRITE LOG and AUTO OFF-LINE have no SG_IO form here (nor do the SMART feature
// codes without a command): they are refused before anything reaches the disk.
TEST_F(StorageItems, SatRefusesSmartCodesWithoutAPassThroughForm)
{
    const int fd = openDisk("/dev/sda");
    uint8_t data[512] = {};
    for (int code : {0xD3, 0xD5, 0xD6, 0xD7, 0xDB}) {
        // A new capture for each code, so that the exact comparison sees the output of this call
        // alone.
        StdoutCapture capture;
        const int result = ata_command_sat(fd, code, data);
        const std::string out = capture.finish();
        EXPECT_EQ(result, -1) << std::hex << code;
        EXPECT_EQ(out, "vailable scsi_cmnd_io\n") << std::hex << code;
    }
    EXPECT_TRUE(disk_->cdbs.empty()) << disk_->cdbs.size() << " commands reached the disk";
    // The SMART commands of the pass-through path still go out.
    for (int code : {0xD2, 0xD4, 0xD8, 0xD9})
        EXPECT_EQ(ata_command_sat(fd, code, nullptr), 0) << std::hex << code;
    // The refused codes left no entry, so index 0 is the first code of the loop above (0xD2) and
    // index 3 the last (0xD9).
    ASSERT_EQ(disk_->cdbs.size(), 4u);
    EXPECT_EQ(disk_->cdbs[0][6], 0xF1); // AUTOSAVE on
    EXPECT_EQ(disk_->cdbs[3][4], 0xD9);
    tool_dev().close(fd);
}

TEST_F(StorageItems, IdeCommandsAndSmartStatus)
{
    const int fd = openDisk("/dev/sda");
    uint8_t data[512] = {};
    EXPECT_EQ(ata_command_ide(fd, 0xD1, data), 0);
    // Threshold of the second attribute: 2 bytes of header, one 12-byte entry, then 1 byte for the
    // id. It was set to 36.
    EXPECT_EQ(data[2 + 12 + 1], 36);
    // The IDE path judges the status by the register pair: the healthy pair gives 0, the exceeded
    // pair 1.
    EXPECT_EQ(ata_command_ide(fd, 0xDA, nullptr), 0);
    disk_->taskMid = 0xF4;
    disk_->taskHigh = 0x2C;
    EXPECT_EQ(ata_command_ide(fd, 0xDA, nullptr), 1);
    // The high register still holds 0x2C, so the pair matches neither known answer. The call
    // returns -1 and prints the registers.
    disk_->taskMid = 0x11;
    StdoutCapture capture;
    EXPECT_EQ(ata_command_ide(fd, 0xDA, nullptr), -1);
    // Cleared first so that ENOSYS can come only from the call below. 0x77 is the 119 in the
    // message.
    errno = 0;
    EXPECT_EQ(ata_command_ide(fd, 0x77, nullptr), -1);
    EXPECT_EQ(errno, ENOSYS);
    const std::string out = capture.finish();
    EXPECT_TRUE(contains(out, "Register values returned from SMART Status command are:\nST =0xb0\n"));
    EXPECT_TRUE(contains(out, "CL =0x11\nCH =0x2c\n"));
    EXPECT_TRUE(contains(out, "Unrecognized command 119\n"));
    tool_dev().close(fd);

    uint8_t identify[512] = {};
    StdoutCapture quiet;
    EXPECT_EQ(get_identify_result("/dev/sda", identify), 0);
    // Byte 20 is word 10, the serial number. It must be in reading order here, although the disk
    // stores the characters of each word swapped.
    EXPECT_EQ(std::string(reinterpret_cast<char*>(identify + 20), 13), "SN 0123456789");
    // Null arguments and a device that does not open all return -1; the messages checked below
    // appear in the order of these calls.
    EXPECT_EQ(get_identify_result(nullptr, identify), -1);
    EXPECT_EQ(get_identify_result("/dev/sda", nullptr), -1);
    EXPECT_EQ(get_identify_result("/dev/nodisk", identify), -1);
    const std::string lines = quiet.finish();
    EXPECT_TRUE(contains(lines, "send IDENTIFY DEVICE command, return 0\n"));
    EXPECT_TRUE(contains(lines, "device name is NULL\ndata buffer is NULL\nopen /dev/nodisk failed\n"));
}

TEST_F(StorageItems, DiskReport)
{
    sandbox_.writeFile("/unused", "");
    devices_.add("/dev/vezstorage", std::make_shared<FakeHandler>());
    // Flipping one bit without sealing the block again changes the byte sum, so the checksum no
    // longer matches.
    disk_->smart[40] ^= 0x01; // a bad checksum: warned on the SG_IO path, the IDE report still goes on
    // The item asks for the device name on standard input, so the answer must be in place before
    // the run.
    StdinFeed name("/dev/sda\n");
    auto run = run_item(disk_report, {"diskreport"});
    EXPECT_EQ(run.result, 0);
    EXPECT_TRUE(contains(run.out, "硬盘开始进入休眠状态...\n")) << run.out;
    EXPECT_TRUE(contains(run.out, "SerialNumber(SN)     SN 0123456789       \n"));
    EXPECT_TRUE(contains(run.out, "ModelNumber:                     VZ DISK 4TB"));
    EXPECT_TRUE(contains(run.out, "FirmWare(FW):                    FW01    \n"));
    EXPECT_TRUE(contains(run.out, "cache                            8192\nbytesSec                         512\n"));
    EXPECT_TRUE(contains(run.out, "total_time_to_complete_off_line      600 seconds\n"));
    // The row shows id, name, flags, threshold, value, worst and raw value, with id and flags in
    // hex. Value 100 is above threshold 6, so the verdict is OK.
    EXPECT_TRUE(contains(run.out, "1   Raw Read Error Rate                     f       6               100     99      "
                                  "12345           OK    \n"));
    EXPECT_TRUE(contains(run.out, "c2  Power temperature                       22      36              36      50      "
                                  "36              ILL   \n"));
    // 0x63 is attribute 99, which has no name in the tool's table; it must be listed all the same.
    EXPECT_TRUE(contains(run.out, "63  Unknown attribute"));
    // The ten seconds of waiting pass on the scripted clock, so the test does not really sleep.
    EXPECT_EQ(clock_.sleptUs(), 10'000'000u);

    const int fd = openDisk("/dev/sda");
    uint8_t data[512];
    StdoutCapture capture;
    EXPECT_EQ(ata_command_sat(fd, 0xD0, data), 0);
    EXPECT_TRUE(contains(capture.finish(), "Invalid checksum of SMART data.\n"));
    EXPECT_EQ(data[362], 0x82); // still delivered
    tool_dev().close(fd);

    // A name that is too long must be refused, not cut to one that might exist.
    StdinFeed tooLong("/dev/sdaaaaa\n");
    EXPECT_EQ(run_item(disk_report, {"diskreport"}).result, -1);
}

TEST_F(StorageItems, UnlockTest)
{
    // Counts the password requests so that each scenario can show whether the tool went that far.
    int passwordRequests = 0;
    auto storage = std::make_shared<FakeHandler>();
    // Stands in for the password request (number 4). It checks the serial the tool sends, 13
    // characters cut to 12 by removing the blank, and answers with 32 bytes of 'p' at offset 24.
    // The other requests just succeed.
    storage->handler = [&passwordRequests](unsigned long request, void* arg) {
        if (_IOC_NR(request) != 4)
            return 0;
        ++passwordRequests;
        auto* b = static_cast<uint8_t*>(arg);
        EXPECT_EQ(b[0], 0);  // disk index of sda
        EXPECT_EQ(b[4], 12); // serial without blanks
        EXPECT_EQ(std::string(reinterpret_cast<char*>(b + 8), 12), "SN0123456789");
        std::memset(b + 24, 'p', 32);
        return 0;
    };
    devices_.add("/dev/vezstorage", storage);
    {
        // An unlocked disk is reported and refused with -22 before any password is asked for.
        putWord(disk_->identify, 128, 0x3);
        StdinFeed name("/dev/sda\n");
        auto unlocked = run_item(disk_unlock_test, {"diskunlock"});
        EXPECT_EQ(unlocked.result, -22);
        EXPECT_TRUE(contains(unlocked.out, "/dev/sda have already unlocked"));
        EXPECT_EQ(passwordRequests, 0);
    }
    {
        putWord(disk_->identify, 128, 0x1);
        StdinFeed name("/dev/sda\n");
        EXPECT_TRUE(contains(run_item(disk_unlock_test, {"diskunlock"}).out, "is not a lock disk"));
    }
    {
        // A locked disk goes the whole way: one password request, then the unlock command 0xF2
        // with a 512-byte block. The password fills bytes 2 to 33; the checks on bytes 1's
        // neighbours, 0 and 34, show that nothing spills over.
        putWord(disk_->identify, 128, 0x5);
        StdinFeed name("/dev/sda\n");
        auto locked = run_item(disk_unlock_test, {"diskunlock"});
        EXPECT_EQ(locked.result, 0);
        EXPECT_TRUE(contains(locked.out, "/dev/sda has password, test OK."));
        EXPECT_EQ(passwordRequests, 1);
        EXPECT_EQ(disk_->cdbs.back()[14], 0xF2);
        ASSERT_EQ(disk_->sentData.size(), 512u);
        EXPECT_EQ(disk_->sentData[0], 0);
        EXPECT_EQ(disk_->sentData[2], 'p');
        EXPECT_EQ(disk_->sentData[33], 'p');
        EXPECT_EQ(disk_->sentData[34], 0);
    }
    {
        // 64 characters do not fit the name buffer and must be refused.
        StdinFeed name(std::string(64, 'x') + "\n");
        EXPECT_EQ(run_item(disk_unlock_test, {"diskunlock"}).result, -1);
    }
}

TEST_F(StorageItems, KeyAreaCommand)
{
    // The eight numbers are four 64-bit values, each given as its low half and then its high half.
    // The third start is 3 and 1, which makes 0x100000003.
    const uint32_t starts[8] = {1, 0, 2, 0, 3, 1, 4, 0};
    const uint32_t ends[8] = {10, 0, 20, 0, 30, 1, 40, 0};
    EXPECT_EQ(SetAtaKeyArea("/dev/sda", 5, starts, ends), 0);
    ASSERT_EQ(disk_->cdbs.back().size(), 6u);
    EXPECT_EQ(disk_->cdbs.back()[0], 0x0C);
    // 80 bytes are a 16-byte header plus four areas of 16 bytes, and the length in the command
    // must equal the data sent.
    EXPECT_EQ(disk_->cdbs.back()[4], 80);
    ASSERT_EQ(disk_->sentData.size(), 80u);
    EXPECT_EQ(disk_->sentData[0], 'w');
    EXPECT_EQ(disk_->sentData[1], 5);
    uint64_t third;
    // Skips the header and two areas: 16 + 2 * 16 = 48, where the third area starts.
    std::memcpy(&third, disk_->sentData.data() + 16 + 2 * 16, 8);
    EXPECT_EQ(third, 0x100000003ull);
}

namespace {

// /dev/vezstorage: the scan finishes after `scanPolls` polls; slots present by a mask.
class FakeStorage : public FakeDevice {
public:
    int scanPolls = 2;
    uint32_t presentMask = 0;
    // Keeps counting over the life of the object. Once scanPolls is reached, later runs on the
    // same fake see a finished scan at the first poll.
    int polls = 0;
    int ioctl(unsigned long request, void* arg) override
    {
        auto* w = static_cast<uint32_t*>(arg);
        switch (_IOC_NR(request)) {
        case 1:
            // The caller puts the slot number in word 0 and gets 0 for a present disk or 2 for a
            // missing one. The slot must be below 32, the width of the mask.
            w[1] = ((presentMask >> w[0]) & 1) != 0 ? 0 : 2;
            // Each word holds its own index, so a printed field reveals the word it was read from:
            // lbaOverflow shows 2, and hdStatus shows 0xe for word 14. The buffer must have at
            // least 60 words.
            for (int i = 2; i < 60; ++i)
                w[i] = static_cast<uint32_t>(i);
            return 0;
        case 3:
            // Reports a finished scan from poll number scanPolls on; with 2 the tool has to ask
            // again once.
            w[0] = ++polls >= scanPolls ? 1 : 0;
            return 0;
        case 5:
            w[1] = 3;
            w[2] = 1700000000;
            return 0;
        case 6:
            // The dump shows word 2 as the error count, word 3 as the command type and word 4 as
            // the sector.
            w[1] = 2;
            w[2] = 9;
            w[3] = 1;
            w[4] = 123456;
            return 0;
        default:
            errno = ENOTTY;
            return -1;
        }
    }
};

} // namespace

TEST_F(StorageItems, PowerCycleWithoutDisks)
{
    auto storage = std::make_shared<FakeStorage>();
    devices_.add("/dev/vezstorage", storage);
    auto hdpm = std::make_shared<FakeHandler>();
    hdpm->handler = [](unsigned long, void*) { return 0; };
    devices_.add("/dev/vezhdpm", hdpm);
    {
        // The first answer selects the disk and the second the number of rounds. No slot is
        // present, so both rounds pass without a single power request.
        StdinFeed answers("99\n2\n");
        auto run = run_item(disk_power_cycle_test, {"hdpower"});
        EXPECT_EQ(run.result, 0);
        EXPECT_TRUE(contains(run.out, "硬盘扫描中...\n硬盘扫描完毕\n")) << run.out;
        EXPECT_TRUE(contains(run.out, "测试:        2 次, 错误:        0 次\n"));
        EXPECT_TRUE(contains(run.out, "disk updown test OK."));
        EXPECT_TRUE(hdpm->requests.empty());
    }
    {
        // End of input instead of an answer gives -22; the item must not go on with unset values.
        StdinFeed answers("");
        EXPECT_EQ(run_item(disk_power_cycle_test, {"hdpower"}).result, -22);
    }
    {
        // Slot 1 stays present after power down: one error per round.
        storage->presentMask = 1u << 1;
        StdinFeed answers("1\n1\n");
        auto run = run_item(disk_power_cycle_test, {"hdpower"});
        EXPECT_TRUE(contains(run.out, "错误，对硬盘    1 断电, 但是依然存在\n")) << run.out;
        EXPECT_FALSE(contains(run.out, "disk updown test OK."));
        EXPECT_EQ(hdpm->requests.size(), 2u);
    }
}

// Relies on the fake numbering its words: a field printed with the wrong number means the tool
// reads the wrong place in the structure.
TEST_F(StorageItems, SataStatusDump)
{
    devices_.add("/dev/vezstorage", std::make_shared<FakeStorage>());
    auto run = run_item(sata_status_dump, {"satastatus"});
    EXPECT_EQ(run.result, 0);
    EXPECT_TRUE(
        contains(run.out, "err count:             9\ncmd type:              1\nsector:                123456\n"))
        << run.out;
    EXPECT_TRUE(contains(run.out, "reset count:           3\n"));
    EXPECT_TRUE(
        contains(run.out, "@start==============SATA PORT 0 STATUS================start@\nlbaOverflow:           2\n"));
    EXPECT_TRUE(contains(run.out, "hdStatus:              ABNORMAL  IDLE  0xe\n"));
    EXPECT_TRUE(contains(run.out, "DevExch:               "));
    EXPECT_TRUE(contains(run.out, "硬盘信息输出完毕,请对照/proc/vzqa/vezata/sataport0!!!\n"));
}

TEST_F(StorageItems, HdbufferCommands)
{
    std::vector<std::pair<unsigned, std::string>> seen;
    auto buffctl = std::make_shared<FakeHandler>();
    buffctl->handler = [&seen](unsigned long request, void* arg) {
        auto* b = static_cast<char*>(arg);
        // The disk name starts the buffer and must be terminated, since it is read as a C string
        // here.
        seen.emplace_back(_IOC_NR(request), std::string(b));
        // The get request returns the size right after the 32-byte name field.
        if (_IOC_NR(request) == 1) {
            const uint32_t size = 64;
            std::memcpy(b + 32, &size, 4);
        }
        return 0;
    };
    devices_.add("/dev/vezbuffctl", buffctl);
    // Commands 0, 1 and 2 become requests 1, 2 and 3, as the recorded list below confirms.
    EXPECT_EQ(run_item(hdbuffer_tool, {"hdbuffer", "-i", "sda", "-c", "0"}).out,
              "get hdd [sda] success，buffer size is 64 \n");
    EXPECT_EQ(run_item(hdbuffer_tool, {"hdbuffer", "-i", "sdb", "-c", "1", "-s", "128"}).out,
              "set hdd [sdb] success，buffer size is 128 \n");
    EXPECT_EQ(run_item(hdbuffer_tool, {"hdbuffer", "-i", "sdc", "-c", "2"}).out,
              "clear hdd [sdc] buffer set success\n");
    EXPECT_EQ(seen, (std::vector<std::pair<unsigned, std::string>>{{1, "sda"}, {2, "sdb"}, {3, "sdc"}}));
    testing::internal::CaptureStderr();
    EXPECT_EQ(run_item(hdbuffer_tool, {"hdbuffer", "-c", "3"}).result, -1);
    EXPECT_TRUE(contains(testing::internal::GetCapturedStderr(), "Usage: hdbuffer -i index -c cmd -s size(M)"));
    // The name field holds 32 bytes with its terminator: 32 letters are refused and 31 are the
    // longest that pass.
    EXPECT_EQ(run_item(hdbuffer_tool, {"hdbuffer", "-i", std::string(32, 'd'), "-c", "0"}).result, -22);
    EXPECT_EQ(run_item(hdbuffer_tool, {"hdbuffer", "-i", std::string(31, 'd'), "-c", "0"}).result, 0);
    // Three commands from above plus the 31-letter name; the usage error and the refused name sent
    // nothing.
    EXPECT_EQ(seen.size(), 4u);
}

TEST_F(StorageItems, SlotTable)
{
    auto vezio = std::make_shared<FakeVezio>();
    set_cpld(&vezio->cpld, 3, 0, 0);
    devices_.add("/dev/vezio", vezio);
    // Sets the slot count from bit 9 and the eSATA count from bit 18 of the word at byte 168. Four
    // slots and one eSATA port give 2048 + 262144 = 264192.
    auto setSlots = [&vezio](uint32_t slots, uint32_t esata) {
        const uint32_t word = (slots << 9) | (esata << 18);
        std::memcpy(reinterpret_cast<uint8_t*>(&vezio->cpld) + 168, &word, 4);
    };
    // Twelve slots are not a supported size. The item explains this and still returns 0.
    setSlots(12, 0);
    auto twelve = run_item(disk_slot_table, {"hdslots"});
    EXPECT_EQ(twelve.result, 0);
    EXPECT_TRUE(contains(twelve.out, "硬盘个数:12, 不支持\n硬盘扫描功能仅支持4、8、16盘位设备\n"));

    setSlots(4, 1);
    devices_.add("/dev/vezstorage", std::make_shared<FakeStorage>());
    // Both names exist as files, but only sda also has a fake disk that answers with a model. So
    // sda is listed as present and sdc as absent.
    sandbox_.writeFile("/dev/sda", "");
    sandbox_.writeFile("/dev/sdc", "");
    auto bus = std::make_shared<FakeI2cBus>();
    devices_.add("/dev/i2c-0", bus);
    auto four = run_item(disk_slot_table, {"hdslots"});
    EXPECT_TRUE(contains(four.out, "|1       |存在    |sda     |VZ DISK 4TB             |0       |\n")) << four.out;
    EXPECT_TRUE(contains(four.out, "|3       |不存在  |sdc     |"));
    // The eSATA port is numbered after the four slots, hence row 5.
    EXPECT_TRUE(contains(four.out, "|5       |不存在  |esda    |"));
    EXPECT_TRUE(contains(four.out, "|  1_sda_存在   |  2_sdb_不存在 "));
}

TEST_F(StorageItems, UsbDiskLowSpaceIsNotWritten)
{
    sandbox_.writeFile("/dev/h_msa", "");
    fs::create_directories(sandbox_.host("/mnt"));
    // Static so that the lambda can use it without a capture, while the test can still change it
    // between the two runs.
    static uint64_t freeBlocks;
    // 24 MiB in blocks of 4096 bytes are 6144 blocks, just under the 25 MiB the item needs. Total
    // size stays at 1 GiB, so only the free space can cause the refusal.
    freeBlocks = (24u << 20) / 4096;
    factory_testing_set_statfs([](const char*, struct statfs* info) {
        std::memset(info, 0, sizeof *info);
        info->f_bsize = 4096;
        info->f_blocks = (1u << 30) / 4096;
        info->f_bavail = freeBlocks;
        return 0;
    });
    auto low = run_item(usb_disk_test, {"udisk"});
    EXPECT_TRUE(contains(low.out, "磁盘空间不足,请释放磁盘空间,测试需要25(M)磁盘空间\n")) << low.out;
    EXPECT_TRUE(contains(low.out, "没有发现USB[/dev/h_msb]\n"));
    EXPECT_FALSE(fs::exists(sandbox_.host("/mnt/usbtest.dat")));
    const auto actions = sandbox_.actions();
    // The disk must be unmounted on the refusal path too, so a mount and an umount are expected
    // and nothing else.
    ASSERT_EQ(actions.size(), 2u);
    EXPECT_EQ(actions[0], "mount -t vfat /dev/h_msa /mnt");
    EXPECT_EQ(actions[1], "umount /mnt");

    freeBlocks = (100u << 20) / 4096;
    auto ok = run_item(usb_disk_test, {"udisk"});
    EXPECT_TRUE(contains(ok.out, "USB硬盘完成25(M)创建数据测试,错误数据0(8bit)\nUSB[/dev/h_msa]测试成功.\n")) << ok.out;
    // The mount is only recorded, so the data lands in the sandbox's own /mnt and its size can be
    // checked: 25 MiB.
    EXPECT_EQ(fs::file_size(sandbox_.host("/mnt/usbtest.dat")), 25u << 20);
}

// Speed is in MiB per second, as a whole part and millionths, both rounded down. 1 MiB in 3
// seconds gives 0 and 333333; 4096 bytes in 7 microseconds give 558 and 35714, meaning 558.035714,
// so the millionths need leading zeros when printed.
TEST(DiskSpeed, SpeedArithmetic)
{
    struct Case {
        uint64_t bytes, us, integer, millionths;
    } cases[] = {
        {1048576, 1000000, 1, 0}, {1048576, 3000000, 0, 333333}, {10485760, 1234567, 8, 100005},
        {1, 1, 0, 953674},        {4096, 7, 558, 35714},         {1ull << 40, 1000000, 1048576, 0},
    };
    for (const Case& c : cases) {
        const SpeedValue v = speed_of(c.bytes, c.us);
        // Expected values from Python's exact integers: n = B * 10**6, d = T * 2**20,
        // (n // d, (n % d) * 10**6 // d).
        EXPECT_EQ(v.integer, c.integer) << c.bytes << "/" << c.us;
        EXPECT_EQ(v.millionths, c.millionths) << c.bytes << "/" << c.us;
    }
    StdoutCapture capture;
    // A time of zero cannot be divided by. Both parts become UINT64_MAX and each reports its own
    // error.
    const SpeedValue zero = speed_of(4096, 0);
    EXPECT_EQ(zero.integer, UINT64_MAX);
    EXPECT_EQ(zero.millionths, UINT64_MAX);
    EXPECT_EQ(capture.finish(), "get_integer, 226, ERROR !\nget_demical, 237, ERROR !\n");
}

TEST_F(StorageItems, ThroughputOnASparseFile)
{
    const fs::path disk = sandbox_.host("/dev/sdz");
    fs::create_directories(disk.parent_path());
    {
        const int fd = ::open(disk.c_str(), O_CREAT | O_RDWR, 0600);
        // Extends the file without writing data, so it has the size of a disk but takes almost no
        // space.
        ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(2) << 30), 0); // 2 GiB, sparse
        ::close(fd);
    }
    // The two flags turn reading off and writing on. Four blocks of 64K make the total of 262144
    // bytes, and the write offset of 1GB is half of the 2 GB range.
    auto write = run_item(disk_speed_test, {"hdspeed", "/dev/sdz", "b", "0", "1", "64K", "4"});
    EXPECT_EQ(write.result, 0);
    EXPECT_TRUE(contains(write.out, "capacity of /dev/sdz = 2048MB\nrange_GB               = 2\n\n")) << write.out;
    EXPECT_TRUE(contains(write.out, "Write_offset =      1GB\n"));
    EXPECT_TRUE(contains(write.out, "total_size = 262144\n"));
    EXPECT_TRUE(contains(write.out, "Write_Avg_speed(sum) = "));
    EXPECT_FALSE(contains(write.out, "Read_Avg_speed(sum)"));
    EXPECT_TRUE(contains(write.out, "硬盘读写性能测试完毕\n"));
    // Pinning and real-time priority are system actions: recorded, not performed, here.
    EXPECT_EQ(sandbox_.actions(), (std::vector<std::string>{"pin thread to cpu0, SCHED_RR 80"}));

    // Below 1 GiB: "Invalid argument " and 22 GiB regions (the read then fails at the end).
    ASSERT_EQ(::truncate(disk.c_str(), 512 << 20), 0);
    // Half of the assumed 22 GB range is 11 GB, far behind the end of a 512 MB file, so the read
    // returns less than a block and the size message appears.
    auto small = run_item(disk_speed_test, {"hdspeed", "/dev/sdz", "B", "1", "0", "4K", "1"});
    EXPECT_TRUE(contains(small.out, "capacity of /dev/sdz = 512MB\nInvalid argument \nrange_GB               = 22\n"))
        << small.out;
    EXPECT_TRUE(contains(small.out, "Read_offset  =     11GB\n"));
    EXPECT_TRUE(contains(small.out, "read_size not equal to cmd->block_size \n"));

    EXPECT_EQ(run_item(disk_speed_test, {"hdspeed", "/dev/sdz", "X", "1", "0", "4K", "1"}).result, -1);
    EXPECT_EQ(run_item(disk_speed_test, {"hdspeed", "/dev/sdz", "B", "1"}).result, -1);
    // A block larger than the 10 MiB buffer, or no block at all (which would time nothing and
    // report made-up speeds), is refused with the usage before the device is touched.
    for (const char* blockSize : {"11M", "0", "none"}) {
        auto refused = run_item(disk_speed_test, {"hdspeed", "/dev/sdz", "B", "1", "0", blockSize, "1"});
        EXPECT_EQ(refused.result, -1) << blockSize;
        EXPECT_TRUE(contains(refused.out, "Please use the tool like this:")) << blockSize;
        // The capacity line is printed once the device has been examined, so its absence shows the
        // refusal came earlier.
        EXPECT_FALSE(contains(refused.out, "capacity")) << blockSize;
    }
}

namespace {

// Replaces stat for the RAID item, since sandbox files have no device numbers. md0 gets major 9,
// the two disks get major 8, and any other path fails with ENOENT.
int raidStat(const char* path, struct stat* info)
{
    std::memset(info, 0, sizeof *info);
    if (std::strcmp(path, "/dev/md0") == 0)
        info->st_rdev = makedev(9, 0);
    else if (std::strcmp(path, "/dev/sda") == 0 || std::strcmp(path, "/dev/sdb") == 0)
        info->st_rdev = makedev(8, std::strcmp(path, "/dev/sda") == 0 ? 0 : 16);
    else
        return (errno = ENOENT, -1);
    return 0;
}

} // namespace

TEST_F(StorageItems, RaidRequests)
{
    struct Seen {
        unsigned long request;
        // The argument is also kept as a number, because the last request passes a device number
        // in place of a pointer.
        uintptr_t argument;
        std::vector<uint8_t> bytes;
    };
    std::vector<Seen> seen;
    auto md = std::make_shared<FakeHandler>();
    md->handler = [&seen](unsigned long request, void* arg) {
        Seen s{request, reinterpret_cast<uintptr_t>(arg), {}};
        // Request 46 carries no pointer, so reading through its argument would crash. The others
        // are copied for 8 bytes, enough for the fields checked below.
        if (_IOC_NR(request) != 46)
            s.bytes.assign(static_cast<uint8_t*>(arg), static_cast<uint8_t*>(arg) + 8);
        seen.push_back(s);
        // Only the bitmap check is made to fail, which shows that its error is reported and the
        // requests after it are still sent.
        return _IOC_NR(request) == 56 ? -3 : 0;
    };
    devices_.add("/dev/md0", md);
    auto disk = std::make_shared<FakeHandler>();
    devices_.add("/dev/sdb", disk);
    factory_testing_set_stat(raidStat);
    // A delay of exactly 5.000 makes the flush test fail; the second run below differs only in
    // this file, with 5.001, and passes.
    sandbox_.writeFile("/sys/block/md0/md/safe_mode_delay", "5.000\n");
    auto run = run_item(raid_api_test, {"raidAPI", "/dev/md0", "/dev/sdb"});
    EXPECT_EQ(run.result, 0);
    EXPECT_TRUE(contains(run.out, "flush test failed:5.000."));
    EXPECT_TRUE(contains(run.out, "remapinfo test OK."));
    EXPECT_TRUE(contains(run.out, "bitmap check test failed:-3."));
    EXPECT_TRUE(contains(run.out, "replace test OK."));
    ASSERT_EQ(seen.size(), 5u);
    // The order in which the item must send its requests. Their numbers have type 9, no direction
    // and size 0, so the size of the argument is not encoded.
    const unsigned expected[5] = {45, 55, 56, 54, 46};
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(seen[i].request, _IOC(_IOC_NONE, 9, expected[i], 0)) << i;
    }
    EXPECT_EQ(seen[0].bytes[0], 1);
    EXPECT_EQ(std::string(seen[1].bytes.begin(), seen[1].bytes.begin() + 4), "idle");
    EXPECT_EQ(seen[2].bytes[0], 0);
    EXPECT_EQ(seen[3].bytes[0], 1);
    // The replace request names the disk by its device number, here 8:16 for /dev/sdb.
    EXPECT_EQ(seen[4].argument, makedev(8, 16));

    sandbox_.writeFile("/sys/block/md0/md/safe_mode_delay", "5.001\n");
    EXPECT_TRUE(contains(run_item(raid_api_test, {"raidAPI", "/dev/md0", "/dev/sdb"}).out, "flush test OK."));

    // Neither a device of another driver nor one whose status cannot be read gets a request.
    devices_.add("/dev/md7", md);
    const struct {
        const char* array;
        const char* out;
    } refused[] = {{"/dev/sda", "/dev/sda is not a raid\n"}, {"/dev/md7", "/dev/md7 get stat failed.\n"}};
    for (const auto& r : refused) {
        // Removes the requests of the runs before, so that an empty list speaks for this run.
        seen.clear();
        auto run = run_item(raid_api_test, {"raidAPI", r.array, "/dev/sdb"});
        EXPECT_EQ(run.result, 0) << r.array;
        EXPECT_EQ(run.out, r.out);
        EXPECT_TRUE(seen.empty()) << r.array;
    }
    // /dev/sda was passed as the array above; it must not have received an SG_IO command either.
    EXPECT_TRUE(disk_->cdbs.empty());
    EXPECT_EQ(run_item(raid_api_test, {"raidAPI", "/dev/md0"}).out, "usage: raidAPI /dev/md0 /dev/sda\n");
}
