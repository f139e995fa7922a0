// Flash items: the NAND identity check, the printout of the fitted chips, the mtd_test tool
// over /dev/vezmtd, the SPI flash stress test, the eMMC read/write test and the block-range
// protection tool.
#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <linux/fs.h>
#include <memory>
#include <mtd/mtd-user.h>
#include <mutex>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <sys/time.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "factory_internal.h"
#include "flash_chips.h"
#include "vez_factory.h"

namespace {

// Implements the flash commands as C entry points that open device nodes, issue ioctls or raw
// reads and writes, print their findings and close again. nand_id_check, flash_type_print and
// mtd_test_tool talk to the same driver node, and mtd_test_tool hands its open descriptor to a
// handler picked from a table. The stress test runs threads that share two mutexes, while the eMMC
// test makes staged passes with one descriptor and one buffer. Several commands return 0 even
// after a failed check, so the printed text carries the verdict.
constexpr const char* kMtdDevice = "/dev/vezmtd";

// The last number matches the byte size of the record where a handler passes words: 32 for the
// eight in mtdEraseStat, 8 for the two in mtdSetProtect. It is part of the request number, so
// record and number change together.
#define VEZMTD_NAND_ERASE VEZ_IOC_W(1, 4)
#define VEZMTD_GET_BOOT_PART VEZ_IOC_W(3, 4)
#define VEZMTD_ERASE_STAT VEZ_IOC_W(4, 32)
#define VEZMTD_SET_PROTECT VEZ_IOC_W(5, 8)
#define VEZMTD_GET_INTERCEPT _IOC(_IOC_READ, FACTORY_BOARD_IOC_TYPE, 6, 4)
// The number carries a size of 1, while nand_id_check passes a 32-byte buffer and prints eight
// bytes of it, so the size here does not tell the length of the answer.
#define VEZMTD_GET_NAND_ID VEZ_IOC_W(7, 1)
#define VEZMTD_READ_WRITE_STAT VEZ_IOC_RW(9, 32)
#define VEZMTD_GET_PART_NUM _IOC(_IOC_READ, FACTORY_BOARD_IOC_TYPE, 10, 1)
#define VEZMTD_GET_FLASH_TYPE VEZ_IOC_RW(11, 2)

} // namespace

// Works in two stages: the identification bytes first, then, only for a match, the OOB size from
// the standard MTD interface, because two variants share the same bytes. Returns -1 only when the
// driver node cannot be opened.
extern "C" int32_t nand_id_check(int, char**)
{
    auto record = std::make_unique<uint8_t[]>(32);
    // Bytes the driver leaves alone stay zero, which both the eight-byte printout and the string
    // comparison below depend on.
    std::memset(record.get(), 0, 32);
    const int fd = dev_open(kMtdDevice, O_RDWR);
    if (fd < 0) {
        std::printf("[APP]open /dev/vezmtd fail \n[APP]get nand id fail \n");
        return -1;
    }
    const int ret = dev_ioctl(fd, VEZMTD_GET_NAND_ID, record.get());
    dev_close(fd);
    if (ret < 0) {
        std::printf("[APP]ioctrl /dev/vezmtd fail \n");
        return 0;
    }
    std::printf("NAND_ID:");
    for (int i = 0; i < 8; ++i)
        std::printf("%x ", record[i]);
    std::printf("\n");
    static const char kMt29f2g[] = "\x2C\xDA\x90\x95\x06";
    // strncmp stops at the terminator of the five-byte pattern, so the sixth byte must be zero as
    // well: 2C DA 90 95 06 00 matches, 2C DA 90 95 06 03 does not. A longer identification with
    // the same start is thus refused.
    if (std::strncmp(reinterpret_cast<const char*>(record.get()), kMt29f2g, 8) != 0) {
        std::printf("The flash is not MT29F2G08ABAEA flash\n");
        std::fflush(stdout);
        return 0;
    }
    const int mtd = dev_open("/dev/mtd0", O_RDONLY);
    if (mtd < 0) {
        std::printf("[APP]open /dev/mtd0 fail \n[APP]get nand mtd_user fail \n");
        return 0;
    }
    struct mtd_info_user info {};
    if (dev_ioctl(mtd, MEMGETINFO, &info) < 0) {
        std::printf("[APP]ioctrl /dev/mtd0 fail \n");
    } else {
        std::printf("NAND_info:\n oob: %dB \n", static_cast<int>(info.oobsize));
        // The same two sizes separate rows 0x48 (128) and 0x41 (64) in the chip table. Another
        // size prints only the number above.
        if (info.oobsize == 128)
            std::printf("MT29F2G08ABAEA new flash\n");
        else if (info.oobsize == 64)
            std::printf("MT29F2G08ABAEA old flash\n");
    }
    dev_close(mtd);
    std::fflush(stdout);
    return 0;
}

// Asks the driver for two type bytes and prints the table row of each. Returns -2 if the node
// cannot be opened and the ioctl's own negative result if the request fails; a type with no row
// prints nothing and still gives 0.
extern "C" int32_t flash_type_print(int, char**)
{
    const int fd = dev_open(kMtdDevice, O_RDWR);
    if (fd < 0) {
        std::printf("open %s failed errro %d\n", kMtdDevice, errno);
        return -2;
    }
    uint8_t type[2] = {};
    const int ret = dev_ioctl(fd, VEZMTD_GET_FLASH_TYPE, type);
    dev_close(fd);
    if (ret < 0) {
        std::printf(" VEZMTD_GET_FLASH_TYPE ioctl %s failed, errro %d\n", kMtdDevice, errno);
        return ret;
    }
    // The first byte is the high one: {0x0A, 0x21} prints as 0xa21.
    const unsigned word = static_cast<unsigned>(type[0] << 8 | type[1]);
    std::printf("====== print flash type (%#x) info in current board ======\n", word);
    std::printf("%-8s : %-32s : %-16s : %-32s", "index", "name", "chipsize", "flash id");
    // The low byte's search goes on from the row the high byte found.
    size_t from = 0;
    for (uint8_t wanted : {type[0], type[1]}) {
        // Zero marks an unused slot. It is skipped without moving the start row, so the other byte
        // is still searched from where it would have been.
        if (wanted == 0)
            continue;
        // With {0x0A, 0x21} the first search stops at index 9 and the second goes on from there to
        // index 12. If the first byte has no row, the second search starts at 0.
        for (size_t row = from; g_flash_chips[row].idLength != 0; ++row) {
            const FLASH_CHIP_INFO& chip = g_flash_chips[row];
            if (chip.type != wanted)
                continue;
            // The shift turns bytes into MiB: 16777216 >> 20 is 16.
            std::printf("\n0x%-6x : %-32s : %-14ldMB : ", chip.type, chip.name, static_cast<long>(chip.chipSize >> 20));
            for (uint32_t i = 0; i < chip.idLength; ++i)
                std::printf("0x%-4x ", chip.id[i]);
            from = row;
            break;
        }
    }
    std::printf("\n====== print flash type info in current board end======\n");
    std::fflush(stdout);
    return 0;
}

// ---- mtd_test ---------------------------------------------------------------------------------

namespace {

void mtdUsage()
{
    std::printf("\nusage:./mtd_test [cmd]\n./mtd_test setpro [mtd_num] [unlock/lock] ------ \"unlock/lock mtdN\"\n"
                "./mtd_test erasestat                      ------ \"get block erase info\"\n"
                "./mtd_test erase [mtd_num]                ------ \"erase flash partition\"\n"
                "./mtd_test bootpart                       ------ \"get bootpart info\"\n"
                "./mtd_test intercept [mtd_num]            ------ \"get mtd intercept in protection\"\n"
                "./mtd_test ecc [mtd_num]                  ------ \"get flash ecc info\"\n"
                "./mtd_test read_write_cnt                 ------ \"get mtd partition read_write_cnt\"\n");
}

int mtdBootpart(int fd, int, char**)
{
    uint32_t part = 0;
    if (dev_ioctl(fd, VEZMTD_GET_BOOT_PART, &part) < 0) {
        std::printf("ioctl VEZMTD_GET_BOOT_PART failed, errno:%d!\n", errno);
        return -1;
    }
    std::printf("bootpart is %u\n", part);
    return 0;
}

// Sends a 32-byte record whose first word is 2 and reads the answer from the same record: word 1
// is the block number, words 2 and 3 its erase count, words 4 and 5 the total.
int mtdEraseStat(int fd, int, char**)
{
    uint32_t record[8] = {2};
    if (dev_ioctl(fd, VEZMTD_ERASE_STAT, record) < 0) {
        std::printf("ioctl VEZMTD_ERASE_STAT failed, errno:%d!\n", errno);
        return -1;
    }
    uint64_t count, total;
    // The 64-bit counters lie inside an array of 32-bit words, so they are copied out; reading
    // them through a cast pointer would break the aliasing rules.
    std::memcpy(&count, &record[2], 8);
    std::memcpy(&total, &record[4], 8);
    std::printf("most wore out block is %u, erase %llu, total: %llu\n", record[1],
                static_cast<unsigned long long>(count), static_cast<unsigned long long>(total));
    return 0;
}

int mtdErase(int fd, int argc, char** argv)
{
    // A negative result makes mtd_test_tool print the usage text, so a handler short of operands
    // needs no message of its own.
    if (argc < 1)
        return -14;
    // Base 0 lets the prefix choose the radix: "10" is 10, "0x10" is 16 and "010" is 8.
    uint32_t part = static_cast<uint32_t>(std::strtoul(argv[0], nullptr, 0));
    if (dev_ioctl(fd, VEZMTD_NAND_ERASE, &part) < 0) {
        std::printf("ioctl VEZMTD_NAND_ERASE failed, errno:%d!\n", errno);
        return -1;
    }
    return 0;
}

// Lets the operator shorten a word: "un" passes for "unlock", while "unlocked" is too long. The n
// > 0 test is needed because comparing zero characters would make an empty word match everything.
bool prefixOf(const char* word, const char* full)
{
    const size_t n = std::strlen(word);
    return n > 0 && n <= std::strlen(full) && std::strncmp(word, full, n) == 0;
}

int mtdSetProtect(int fd, int argc, char** argv)
{
    if (argc < 2)
        return -14;
    // Word 0 is the partition number and word 1 the state: 0 locks, 1 unlocks.
    uint32_t record[2] = {static_cast<uint32_t>(std::strtoul(argv[0], nullptr, 0)), 0};
    const char* word = "lock";
    if (prefixOf(argv[1], "unlock")) {
        record[1] = 1;
        word = "unlock";
    } else if (!prefixOf(argv[1], "lock")) {
        mtdUsage();
    }
    if (dev_ioctl(fd, VEZMTD_SET_PROTECT, record) < 0) {
        std::printf("ioctl VEZMTD_SET_PROTECT failed, errno:%d!\n", errno);
        return -1;
    }
    std::printf("%s MTD%d successful\n", word, static_cast<int>(record[0]));
    return 0;
}

int mtdIntercept(int fd, int argc, char** argv)
{
    if (argc < 1)
        return -14;
    uint32_t part = static_cast<uint32_t>(std::strtoul(argv[0], nullptr, 0));
    // The count arrives as the ioctl's return value, so 0 is a valid answer and only a negative
    // value means failure. The argument carries the partition number in.
    const int count = dev_ioctl(fd, VEZMTD_GET_INTERCEPT, &part);
    if (count < 0) {
        std::printf("ioctl VEZMTD_GET_INTERCEPT failed, errno:%d!\n", errno);
        return -1;
    }
    std::printf("mtd%d intercept count is %ld\n", static_cast<int>(part), static_cast<long>(count));
    return 0;
}

// Ignores the descriptor it is given and opens the partition's own MTD node, since ECCGETSTATS is
// a standard request answered for each MTD device separately.
int mtdEcc(int, int argc, char** argv)
{
    if (argc < 1)
        return -14;
    char path[32];
    // The longest int has 11 characters, which with the 8 of the prefix and the terminator makes
    // 20, so the path fits in 32.
    std::snprintf(path, sizeof path, "/dev/mtd%d", std::atoi(argv[0]));
    const int mtd = dev_open(path, O_RDONLY);
    if (mtd < 0) {
        std::printf("open %s failed, errno:%d!\n", path, errno);
        return -2;
    }
    struct mtd_ecc_stats stats {};
    const int ret = dev_ioctl(mtd, ECCGETSTATS, &stats);
    dev_close(mtd);
    if (ret < 0) {
        std::printf("ioctl ECCGETSTATS failed, errno:%d!\n", errno);
        return -1;
    }
    std::printf("bitflips       : %d\n", static_cast<int>(stats.corrected));
    std::printf("ECC failures   : %d\n", static_cast<int>(stats.failed));
    std::printf("Bad blocks     : %d\n", static_cast<int>(stats.badblocks));
    std::printf("BBT blocks     : %d\n", static_cast<int>(stats.bbtblocks));
    return 0;
}

// Takes the partition count first, then makes one request per index. The first failing request
// ends the listing, with the lines printed so far left standing.
int mtdReadWriteCount(int fd, int, char**)
{
    uint8_t parts = 0;
    if (dev_ioctl(fd, VEZMTD_GET_PART_NUM, &parts) < 0) {
        std::printf("ioctl VEZMTD_GET_PART_NUM fail!\n");
        return -1;
    }
    std::printf("mtd part num = %u\n", parts);
    for (uint32_t i = 0; i < parts; ++i) {
        // Word 0 selects the partition and the rest start at zero; the driver's answer is read
        // from words 1 and 2 of the same record.
        uint32_t record[8] = {i};
        if (dev_ioctl(fd, VEZMTD_READ_WRITE_STAT, record) < 0) {
            std::printf("ioctl VEZMTD_READ_WRITE_STAT fail!\n");
            return -1;
        }
        std::printf("mtd%u: max_read_cnt=%u max_write_cnt=%u\n", i, record[1], record[2]);
    }
    return 0;
}

// A handler gets the open driver descriptor and the operands after the command name. It must not
// close the descriptor, which belongs to mtd_test_tool, and it returns a negative value to have
// the usage text printed.
struct MtdCommand {
    const char* name;
    int (*run)(int fd, int argc, char** argv);
};

// Names are compared whole, so "erase" and "erasestat" do not clash and their order is free. A new
// command needs a row here and a line in mtdUsage.
const MtdCommand kMtdCommands[] = {
    {"bootpart", mtdBootpart},
    {"erasestat", mtdEraseStat},
    {"erase", mtdErase},
    {"setpro", mtdSetProtect},
    {"intercept", mtdIntercept},
    {"ecc", mtdEcc},
    {"read_write_cnt", mtdReadWriteCount},
};

} // namespace

// Opens the node before looking up the command, so an unknown name is reported only when the
// device is present. Once the node is open the result is 0, whatever the handler returned.
extern "C" int32_t mtd_test_tool(int argc, char** argv)
{
    if (argc < 2) {
        mtdUsage();
        return -1;
    }
    const int fd = dev_open(kMtdDevice, O_RDWR);
    if (fd < 0) {
        std::printf(fmsg(M_OPEN_FILE_FAIL2), kMtdDevice, errno);
        return -1;
    }
    const MtdCommand* command = nullptr;
    for (const MtdCommand& row : kMtdCommands)
        if (std::strcmp(row.name, argv[1]) == 0)
            command = &row;
    // Two words are dropped from the front: "mtd_test setpro 3 lock" reaches the handler with argc
    // 2 and argv[0] "3". The null test must come first, as it guards the call.
    if (command == nullptr || command->run(fd, argc - 2, argv + 2) < 0)
        mtdUsage();
    if (dev_close(fd) != 0)
        std::printf("close file %s failed, errno:%d!\n", kMtdDevice, errno);
    std::fflush(stdout);
    return 0;
}

// ---- SPI flash stress -------------------------------------------------------------------------

namespace {

// This many threads of each kind, so 40 run together when all start.
constexpr int kStressThreads = 20;
constexpr int kStressRounds = 10000;
constexpr size_t kNandChunk = 1u << 20;

std::mutex g_nandCycle; // one backup-write-verify-restore cycle at a time
// Keeps the progress lines of both thread kinds whole. Failure messages are printed without it.
std::mutex g_printLock;

// Uses the raw system call, which works on C libraries without a gettid wrapper, and gives a plain
// number that can be printed and matched with the system's thread listings.
long kernelThreadId()
{
    return static_cast<long>(::syscall(SYS_gettid));
}

// The ioctl numbers in norThread are built from the size of this struct, 320 bytes, so changing a
// field length changes the numbers too.
struct EnvRecord {
    char key[64];
    char value[256];
};

// Each round writes a variable through the environment device, reads it back, compares it and then
// reads the CPLD. All threads write the same value, so they need no lock between them: whichever
// write came last, the comparison still holds.
void norThread()
{
    const int env = dev_open("/dev/env", O_RDWR);
    if (env < 0) {
        std::printf("%s\n", fmsg(M_SPI_ENV_OPEN_FAIL));
        return;
    }
    const int io = dev_open(BOARD_IO_DEVICE, O_RDWR);
    if (io < 0) {
        std::printf("%s\n", fmsg(M_SPI_IO_OPEN_FAIL));
        dev_close(env);
        return;
    }
    // round_allowed can end the run before the 10000th round.
    for (int i = 0; i < kStressRounds && round_allowed(static_cast<uint64_t>(i)); ++i) {
        EnvRecord set{};
        std::snprintf(set.key, sizeof set.key, "serverip");
        std::snprintf(set.value, sizeof set.value, "%s", FACTORY_TEST_SERVERIP);
        if (dev_ioctl(env, _IOWR('E', 2, EnvRecord), &set) != 0)
            break;
        // A fresh zeroed record for the read ensures that the comparison sees what the device
        // returned and not the value just sent.
        EnvRecord get{};
        std::snprintf(get.key, sizeof get.key, "serverip");
        if (dev_ioctl(env, _IOWR('E', 1, EnvRecord), &get) != 0 ||
            std::strncmp(get.value, FACTORY_TEST_SERVERIP, sizeof get.value) != 0)
            break;
        CPLD_INFO cpld{};
        const int got = cpld_read(io, &cpld);
        if (got != 0) {
            std::printf("%s\n", fmsg(got == -1 ? M_SPI_CPLD_FAIL : M_SPI_CPLD_BAD));
            break;
        }
        std::lock_guard<std::mutex> lock(g_printLock);
        std::printf("spi_nor_%ld(%d)\n", kernelThreadId(), i);
    }
    dev_close(io);
    dev_close(env);
}

// Reads from offset 0 on every call, so repeated calls cover the same bytes. A short read counts
// as a failure. The caller passes the two messages, which lets one helper name the phase that
// failed.
bool readAt(int fd, void* buffer, size_t size, FactoryMessage seekFail, FactoryMessage readFail)
{
    if (tool_dev().lseek(fd, 0, SEEK_SET) != 0) {
        std::printf("%s\n", fmsg(seekFail));
        return false;
    }
    if (tool_dev().read(fd, buffer, size) != static_cast<ssize_t>(size)) {
        std::printf("%s\n", fmsg(readFail));
        return false;
    }
    return true;
}

// The counterpart of readAt, with the same fixed offset and the same rule that a partial transfer
// is a failure.
bool writeAt(int fd, const void* buffer, size_t size, FactoryMessage seekFail, FactoryMessage writeFail)
{
    if (tool_dev().lseek(fd, 0, SEEK_SET) != 0) {
        std::printf("%s\n", fmsg(seekFail));
        return false;
    }
    if (tool_dev().write(fd, buffer, size) != static_cast<ssize_t>(size)) {
        std::printf("%s\n", fmsg(writeFail));
        return false;
    }
    return true;
}

// Each round saves the first MiB of the block device, writes a pattern, reads it back and puts the
// saved bytes back. O_DSYNC makes each write wait for the data to reach the device.
void nandThread()
{
    const int fd = dev_open("/dev/mtdblock1", O_RDWR | O_NONBLOCK | O_DSYNC);
    if (fd < 0) {
        std::printf("%s\n", fmsg(M_SPI_NAND_OPEN_FAIL));
        return;
    }
    std::vector<uint8_t> backup(kNandChunk), pattern(kNandChunk, 0x5A), check(kNandChunk);
    for (int i = 0; i < kStressRounds && round_allowed(static_cast<uint64_t>(i)); ++i) {
        // All these threads work on the same MiB. Without the lock, one could save another's 0x5A
        // pattern as its backup and later restore that in place of the real contents.
        std::lock_guard<std::mutex> cycle(g_nandCycle);
        // Flushes and drops the cached blocks, so the backup is read from the device. The same
        // call after the pattern write keeps the comparison from being answered out of memory.
        if (dev_ioctl(fd, BLKFLSBUF, nullptr) != 0) {
            std::printf("%s\n", fmsg(M_SPI_FLUSH_FAIL));
            break;
        }
        // Leaving here needs no restore, because nothing has been written in this round yet.
        if (!readAt(fd, backup.data(), kNandChunk, M_SPI_READ_SEEK_FAIL, M_SPI_BACKUP_FAIL))
            break;
        // The chain stops at the first failing step and only records the result; a break here
        // would skip the restore below.
        bool ok = writeAt(fd, pattern.data(), kNandChunk, M_SPI_WRITE_SEEK_FAIL, M_SPI_WRITE_FAIL) &&
                  dev_ioctl(fd, BLKFLSBUF, nullptr) == 0 &&
                  readAt(fd, check.data(), kNandChunk, M_SPI_CMP_SEEK_FAIL, M_SPI_READBACK_FAIL);
        if (ok && check != pattern) {
            std::printf("%s\n", fmsg(M_SPI_NAND_MISMATCH));
            ok = false;
        }
        // The backup goes back whatever happened in between.
        const bool restored = writeAt(fd, backup.data(), kNandChunk, M_SPI_RESTORE_SEEK_FAIL, M_SPI_RESTORE_FAIL);
        if (!ok || !restored)
            break;
        // Taken while g_nandCycle is held. norThread takes only this lock, so the two cannot
        // deadlock; code that took both in the opposite order could.
        std::lock_guard<std::mutex> lock(g_printLock);
        std::printf("spi_nand_%ld(%d)\n", kernelThreadId(), i);
    }
    dev_close(fd);
}

} // namespace

// Starts both groups, waits for all of them and returns 0 once they have ended; the threads hand
// back no result, so their findings are in the printed lines. Only a failure to start a thread
// gives -1.
extern "C" int32_t spi_flash_stress(int, char**)
{
    std::vector<std::thread> nor, nand;
    try {
        for (int i = 0; i < kStressThreads; ++i)
            nor.emplace_back(norThread);
    } catch (...) {
        std::printf("%s\n", fmsg(M_SPI_NOR_THREAD_FAIL));
        // A std::thread destroyed while still joinable ends the process, so those already started
        // are joined first. They run their full course, so this return can take as long as a
        // normal run.
        for (auto& t : nor)
            t.join();
        return -1;
    }
    try {
        for (int i = 0; i < kStressThreads; ++i)
            nand.emplace_back(nandThread);
    } catch (...) {
        std::printf("%s\n", fmsg(M_SPI_NAND_THREAD_FAIL));
        // The first group is complete and running at this point, so both vectors have to be
        // joined.
        for (auto& t : nor)
            t.join();
        for (auto& t : nand)
            t.join();
        return -1;
    }
    std::printf("waiting for testing\n");
    std::fflush(stdout);
    for (auto& t : nor)
        t.join();
    for (auto& t : nand)
        t.join();
    std::fflush(stdout);
    return 0;
}

// ---- eMMC -----------------------------------------------------------------------------------------

namespace {

// The signed type matters: seekChunk multiplies it by -11, which would wrap in an unsigned type.
constexpr off_t kMiB = 1 << 20;
constexpr int kEmmcChunks = 10;

double nowSeconds()
{
    return static_cast<double>(tool_now_ms()) / 1000.0;
}

// The passes share one descriptor and one buffer, which must hold at least 1 MiB. Each pass
// overwrites the buffer, so no earlier contents survive in it, and each returns false at its first
// failing chunk.
struct EmmcRun {
    int fd;
    std::vector<uint8_t> buffer;
    // Prints errno, so it has to run before another call can change it. It returns false so that a
    // pass can return it directly.
    bool failedStep(const char* step)
    {
        std::printf("failed(%s:%d)\n", step, errno);
        std::printf("\nTest EMMC failed\n");
        return false;
    }
    // Counts back from the end of the device: chunk 0 starts 11 MiB before the end and chunk 9
    // starts 2 MiB before it, so the last MiB is never touched. On a device smaller than 11 MiB
    // the seek fails.
    bool seekChunk(int chunk) { return tool_dev().lseek(fd, -11 * kMiB + chunk * kMiB, SEEK_END) >= 0; }
    bool readAll()
    {
        for (int c = 0; c < kEmmcChunks; ++c) {
            if (!seekChunk(c))
                return failedStep("lseek err");
            if (tool_dev().read(fd, buffer.data(), kMiB) != kMiB)
                return failedStep("read err");
        }
        return true;
    }
    bool writeAll(uint8_t value)
    {
        std::memset(buffer.data(), value, kMiB);
        for (int c = 0; c < kEmmcChunks; ++c) {
            if (!seekChunk(c))
                return failedStep("lseek err");
            if (tool_dev().write(fd, buffer.data(), kMiB) != kMiB)
                return failedStep("write err");
            // Pushes the chunk out and drops it from the cache, so that checkAll reads the device.
            // The flush is part of the measured write time.
            if (dev_ioctl(fd, BLKFLSBUF, nullptr) != 0)
                return failedStep("ioctl err");
        }
        return true;
    }
    bool checkAll(uint8_t value)
    {
        for (int c = 0; c < kEmmcChunks; ++c) {
            if (!seekChunk(c))
                return failedStep("lseek err");
            if (tool_dev().read(fd, buffer.data(), kMiB) != kMiB)
                return failedStep("read err");
            for (off_t i = 0; i < kMiB; ++i)
                if (buffer[static_cast<size_t>(i)] != value) {
                    // A wrong byte comes from a read that succeeded and set no error, so one is
                    // supplied for failedStep to print.
                    errno = EIO;
                    return failedStep("data check err");
                }
        }
        return true;
    }
};

} // namespace

// Runs read, write, check and a final fill, each only if the one before succeeded. On success the
// ten chunks end up filled with 0xFF, whatever they held before. The result is 0 in every case.
extern "C" int32_t emmc_test(int, char**)
{
    constexpr const char* kDevice = "/dev/mmcblk0";
    const int fd = dev_open(kDevice, O_RDWR | O_DSYNC);
    if (fd < 0) {
        std::printf("open \"%s\" failed!\n", kDevice);
        return 0;
    }
    EmmcRun run{fd, std::vector<uint8_t>(static_cast<size_t>(3 * kMiB))};
    std::printf("eMMC read...");
    std::fflush(stdout);
    double start = nowSeconds();
    bool ok = run.readAll();
    const double readTime = nowSeconds() - start;
    double writeTime = 0;
    if (ok) {
        std::printf("ok\neMMC write...");
        std::fflush(stdout);
        start = nowSeconds();
        ok = run.writeAll(0x55);
        writeTime = nowSeconds() - start;
    }
    if (ok) {
        std::printf("ok\neMMC data check...");
        ok = run.checkAll(0x55);
    }
    if (ok) {
        std::printf("ok\neMMC write back...");
        ok = run.writeAll(0xFF);
    }
    if (ok) {
        std::printf("ok\n");
        const double size = kEmmcChunks;
        // Each chunk is 1 MiB, so the chunk count is also the size in MiB: 10 in 2.5 seconds
        // prints 4.00. The clock counts milliseconds, so a very short pass can measure 0, and the
        // test avoids dividing by it.
        std::printf("eMMC write speed:%4.2f(M/S)\n", writeTime > 0 ? size / writeTime : 0.0);
        std::printf("eMMC read  speed:%4.2f(M/S)\n", readTime > 0 ? size / readTime : 0.0);
        std::printf("Test EMMC OK\n");
    }
    dev_close(fd);
    std::fflush(stdout);
    return 0;
}

// ---- Block protection -------------------------------------------------------------------------------

namespace {

// A range address: decimal digits only, at most the largest value the record's signed 64-bit
// field holds.
bool parseBlockAddress(const char* text, int64_t* value)
{
    const char* const last = text + std::strlen(text);
    uint64_t v = 0;
    // from_chars takes no spaces, sign or prefix and reports a value beyond 64 bits as an error.
    const auto [end, error] = std::from_chars(text, last, v, 10);
    // Stopping before the end refuses text such as "12k". The last test refuses
    // 9223372036854775808, which fits the unsigned type but not the signed one.
    if (text == last || error != std::errc{} || end != last || v > static_cast<uint64_t>(INT64_MAX))
        return false;
    *value = static_cast<int64_t>(v);
    return true;
}

} // namespace

// Checks every argument before opening anything, then finds the device's major and minor numbers
// and sends them with the range to the protection driver. Returns -22 for a bad argument, and 0
// with the usage line for a wrong argument count.
extern "C" int32_t vezblock_tool(int argc, char** argv)
{
    if (argc != 5) {
        std::printf("vezblock /dev/sda A/D start_ddr end_ddr\n");
        return 0;
    }
    // The device name field holds 29 characters; longer names are refused.
    if (std::strlen(argv[1]) > 29) {
        std::printf("device name too long: %s\n", argv[1]);
        return -22;
    }
    // The operation: A adds a protected range, D deletes one (either case); any other word is
    // refused before anything is opened.
    const char op = static_cast<char>(argv[2][0] | 0x20);
    // Setting bit 0x20 turns 'A' (0x41) into 'a' (0x61). An empty word gives 0x20 and is refused
    // by the first half, so the second character is read only when a first one exists.
    if ((op != 'a' && op != 'd') || argv[2][1] != '\0') {
        std::printf("vezblock /dev/sda A/D start_ddr end_ddr\n");
        std::fflush(stdout);
        return -22;
    }
    int64_t start = 0, end = 0;
    for (const int i : {3, 4}) {
        if (!parseBlockAddress(argv[i], i == 3 ? &start : &end)) {
            std::printf("bad address: %s\n", argv[i]);
            std::printf("vezblock /dev/sda A/D start_ddr end_ddr\n");
            std::fflush(stdout);
            return -22;
        }
    }
    // Room for the 29 characters allowed above and the terminator, so the copy is never cut.
    char device[30];
    std::snprintf(device, sizeof device, "%s", argv[1]);
    std::printf("\ndevname:%s\n", device);
    const int fd = dev_open(device, O_RDONLY);
    if (fd < 0) {
        std::printf("open %s failed.\n", device);
        return -1;
    }
    struct stat info {};
    if (dev_stat(device, &info) != 0) {
        std::printf("fstat %s failed, errno:%d!\n", device, errno);
        dev_close(fd);
        return -1;
    }
    std::printf("buf.st_rdev:%lx\n", static_cast<unsigned long>(info.st_rdev));
    const int block = dev_open("/dev/vezblock", O_RDWR);
    if (block < 0) {
        std::printf("open %s failed, errno:%d!\n", "/dev/vezblock", errno);
        dev_close(fd);
        return -1;
    }
    std::printf("start_addr:%lld  end_addr:%lld\n", static_cast<long long>(start), static_cast<long long>(end));
    // Layout of the 32 bytes: major at 0, minor at 1, a constant 1 at 2, start at 8, end at 16,
    // and zero elsewhere. For /dev/sda, device 8:0, the first three bytes are 8, 0, 1.
    uint8_t record[32] = {};
    record[0] = static_cast<uint8_t>(major(info.st_rdev));
    record[1] = static_cast<uint8_t>(minor(info.st_rdev));
    record[2] = 1;
    std::memcpy(record + 8, &start, 8);
    std::memcpy(record + 16, &end, 8);
    // A refused request is the run's result (its negated error number): the range is not
    // protected (or not released), whatever the closes give.
    int refused = 0;
    // Adding uses request 2 and deleting request 3, both with the same record.
    if (dev_ioctl(block, _IOC(_IOC_READ | _IOC_WRITE, 'B', op == 'a' ? 2 : 3, 32), record) < 0) {
        // errno is saved before printf, which may change it. The fallback to -1 keeps a refusal
        // from turning into 0.
        refused = errno != 0 ? -errno : -1;
        std::printf("ioctl VEZIO_GPIO_SET failed, errno:%d!\n", errno);
    }
    int result = dev_close(block);
    if (result != 0)
        std::printf("close file %s failed, errno:%d!\n", "/dev/vezblock", errno);
    result = dev_close(fd);
    if (result != 0)
        std::printf("close file %s failed, errno:%d!\n", device, errno);
    std::fflush(stdout);
    return refused != 0 ? refused : result;
}
