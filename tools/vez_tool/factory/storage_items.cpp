// Storage items: the disk scan and power-cycle test, the disk buffer tool, the SATA port
// status dump, the disk slot table and the USB disk test.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <getopt.h>
#include <limits.h>
#include <linux/fs.h>
#include <linux/hdreg.h>
#include <string>
#include <sys/mount.h>
#include <unistd.h>
#include <vector>

#include "factory_internal.h"
#include "vez_factory.h"

namespace {

// Opened by the power-cycle test, the status dump and the slot table, each of which closes its own
// descriptor.
constexpr const char* kStorage = "/dev/vezstorage";
// Length of every presence array handed to scanDisks, so valid slot indexes run from 0 to 19. The
// power-cycle test also accepts 99, which lies outside this range and selects the slots found
// present.
constexpr int kSlots = 20;

// The size field is 4 in these request numbers although STOR_CMD_GET passes a 384-byte record and
// STOR_CMD_ERR_REQ a 32-byte one. The size is part of the number the driver matches, so putting
// the real size here would produce a different request.
#define STOR_CMD_GET _IOC(_IOC_READ, 'S', 1, 4)
#define STOR_CMD_SCAN_DONE _IOC(_IOC_READ, 'S', 3, 4)
#define STOR_CMD_RESET_COUNT _IOC(_IOC_READ, 'S', 5, 4)
#define STOR_CMD_ERR_REQ _IOC(_IOC_READ, 'S', 6, 4)
// Both power requests take the address of a 32-bit slot index.
#define HD_POWER_UP VEZ_IOC_W(2, 4)
#define HD_POWER_DOWN VEZ_IOC_W(3, 4)

// The port record the storage driver returns for STOR_CMD_GET (index in word 0 on entry).
struct SataPortRecord {
    // As sata_status_dump reads it, word 0 is the slot, word 1 the status, words 2 to 14 the first
    // counters, 15 to 27 the second group, 28 the access time, 29 to 45 the SError counts and 46
    // to 54 the ATA errors. The words after that are not printed.
    uint32_t words[96];
};

// Counters of the port record, in order, after the status word at word 1.
const char* const kPortCounters[] = {"lbaOverflow",    "keyAreaErr", "BSYCount",      "NoReady",       "DRQSetErr",
                                     "writeErr",       "readErr",    "retryCmdCount", "abortCmdCount", "CmdAborted",
                                     "CmdOverUnknown", "CmdOverErr", "hdStatus"};
// Labels for words 15 to 27, matched by position alone. Adding, removing or moving a name shifts
// the meaning of everything printed after it.
const char* const kPortCounters2[] = {
    "BadSCSICmdParam",  "UAReset",        "UAParamChanged", "QueueFull", "OverRun",      "UnderRun",    "ParityErr",
    "BadSCSICmdResult", "RecoverableErr", "DeviceFault",    "SerrInt",   "LinkCtlRxErr", "LinkCtlTxErr"};
// Labels for words 29 to 45; the access time in word 28 sits between the previous group and this
// one.
const char* const kSErrors[] = {"RecovData", "RecovComm", "UnrecovData", "Persist",     "Proto",  "HostInt",
                                "PHYRdyChg", "PHYInt",    "CommWake",    "SERR_10B_8B", "Dispar", "BadCRC",
                                "Handshk",   "LinkSeq",   "TrStaTrns",   "UnrecFIS",    "DevExch"};
// Labels for words 46 to 54, the last ones the dump reads.
const char* const kAtaErrors[] = {"HostBusError", "ATABusError",     "TimeOutError", "HSMviolation", "SystemError",
                                  "MediaError",   "InvalidArgument", "DeviceError",  "UnknownError"};

// Pads the name and its colon to 23 columns, the same width as the fixed labels in
// sata_status_dump, so that the values line up. A longer label would not be cut, it would just
// push its value to the right.
void counterLine(const char* name, long value)
{
    std::string label = std::string(name) + ":";
    if (label.size() < 23)
        label.append(23 - label.size(), ' ');
    std::printf("%s%ld\n", label.c_str(), value);
}

// Waits for the driver's scan, then marks the present slots: false when a request failed.
bool scanDisks(int storage, bool present[kSlots])
{
    // Polls once a second with no upper limit: the loop ends when the driver reports 1 or when the
    // request fails.
    for (uint64_t tries = 0;; ++tries) {
        // Cleared on each pass, so a value from the previous poll cannot end the wait.
        uint32_t done = 0;
        if (dev_ioctl(storage, STOR_CMD_SCAN_DONE, &done) < 0) {
            std::printf("STOR_CMD_SCAN_DONE faild. errno=%d\n", errno);
            return false;
        }
        if (done == 1)
            break;
        std::printf("%s\n", fmsg(M_SCANNING));
        std::fflush(stdout);
        sleep_ms(1000);
    }
    std::printf("%s\n", fmsg(M_SCAN_DONE));
    for (int slot = 0; slot < kSlots; ++slot) {
        // A fresh zeroed record per slot keeps one port's answer out of the next; word 0 tells the
        // driver which slot is asked for. If a request fails midway, the slots before it are
        // already updated and the later entries keep what the caller had in them.
        SataPortRecord record{};
        record.words[0] = static_cast<uint32_t>(slot);
        if (dev_ioctl(storage, STOR_CMD_GET, &record) < 0) {
            std::printf("STOR_CMD_GET faild. errno=%d\n", errno);
            return false;
        }
        // Bit 1 set means that no disk is there: status 2 or 3 gives absent, status 0 or 4 gives
        // present.
        present[slot] = (record.words[1] & 2) == 0;
    }
    return true;
}

// Returns the slot number from the first line containing "index", taken from behind its colon, so
// "index: 5" gives 5. Anything that yields no positive number gives -1, which matches no slot when
// the caller compares.
int ssdIndex()
{
    const int fd = dev_open("/proc/vzqa/vezata/iva", O_RDONLY);
    if (fd < 0) {
        std::printf("open /proc/vzqa/vezata/iva error(%d)\n", -errno);
        return -1;
    }
    char text[1024] = {};
    // Reads one byte less than the zeroed array holds, so the text stays terminated for strtok,
    // which then cuts it into lines in place.
    const ssize_t n = tool_dev().read(fd, text, sizeof text - 1);
    dev_close(fd);
    if (n <= 0)
        return -1;
    for (char* line = std::strtok(text, "\n"); line != nullptr; line = std::strtok(nullptr, "\n")) {
        if (std::strstr(line, "index") == nullptr)
            continue;
        const char* colon = std::strchr(line, ':');
        const int index = colon != nullptr ? std::atoi(colon + 1) : -1;
        // atoi returns 0 for text that is no number, so 0 is treated as "none" too, and slot 0
        // cannot be reported as the SSD.
        return index > 0 ? index : -1;
    }
    return -1;
}

// Reads one decimal number and ignores what follows it: "5abc" gives 5, while "abc" or an empty
// line gives -1. On failure the caller's variable is left untouched.
int readNumber(int* value)
{
    char line[32];
    if (read_input_line(line, sizeof line) <= 0)
        return -1;
    char* end = nullptr;
    const long v = std::strtol(line, &end, 10);
    if (end == line)
        return -1;
    *value = static_cast<int>(v);
    return 0;
}

} // namespace

// Asks for a slot and a round count, then in each round powers the selected disks down, waits for
// them to vanish, powers them up and waits for them to return. Failures found during the rounds
// are counted and printed, not returned; -22 means no slot number was read and -1 that a device
// did not open.
extern "C" int32_t disk_power_cycle_test(int, char**)
{
    std::printf("%s\n%s\n", fmsg(M_PC_START), fmsg(M_PC_ASK_SLOT));
    std::fflush(stdout);
    int slot = 0;
    if (readNumber(&slot) != 0)
        return -22;
    // Prints a message without leaving: a slot such as 25 is turned away by the last branch of the
    // selection below, which also catches negative numbers and closes both devices.
    if (slot >= kSlots && slot != 99)
        std::printf(fmsg(M_PC_SLOT_UNSUPPORTED), slot);
    std::printf("%s\n", fmsg(M_PC_ASK_ROUNDS));
    std::fflush(stdout);
    int rounds = 0;
    // An unreadable round count becomes 0, which leaves the round loop nothing to do.
    if (readNumber(&rounds) != 0)
        rounds = 0;
    const int storage = dev_open(kStorage, O_RDWR);
    if (storage < 0) {
        std::printf("%s\n", fmsg(M_PC_OPEN_STORAGE_FAIL));
        return -1;
    }
    const int hdpm = dev_open("/dev/vezhdpm", O_RDWR);
    if (hdpm < 0) {
        std::printf("%s\n", fmsg(M_PC_OPEN_HDPM_FAIL));
        dev_close(storage);
        return -1;
    }
    bool selected[kSlots] = {};
    bool present[kSlots] = {};
    if (slot == 99) {
        // The presence array is used only after a complete scan, because a failed one may have
        // filled just part of it.
        if (scanDisks(storage, present))
            for (int s = 0; s < kSlots; ++s)
                if (present[s]) {
                    selected[s] = true;
                    std::printf(fmsg(M_PC_SELECTED), s, rounds);
                }
    } else if (slot < kSlots && slot >= 0) {
        selected[slot] = true;
        std::printf(fmsg(M_PC_SELECTED), slot, rounds);
    } else {
        std::printf(fmsg(M_PC_UNSUPPORTED), slot);
        dev_close(hdpm);
        dev_close(storage);
        return 0;
    }
    int errors = 0;
    for (int round = 1; round <= rounds; ++round) {
        for (int s = 0; s < kSlots; ++s) {
            uint32_t index = static_cast<uint32_t>(s);
            if (selected[s] && dev_ioctl(hdpm, HD_POWER_DOWN, &index) < 0) {
                std::printf("ioctl HD_POWER_DOWN fail.\n");
                ++errors;
            }
        }
        // Holds the highest slot that is still present, or -1 when the selected disks are gone.
        int stillThere = -1;
        // Up to five looks, each after 20 seconds, so a disk has about 100 seconds plus scan time
        // to disappear. The result is worked out anew on each look, and the loop stops at the
        // first one that finds nothing left.
        for (int attempt = 0; attempt < 5; ++attempt) {
            sleep_ms(20000);
            scanDisks(storage, present);
            const int ssd = ssdIndex();
            if (ssd < 0)
                std::printf("%s\n", fmsg(M_PC_NO_SSD));
            stillThere = -1;
            // The slot named by ssdIndex is powered down like the others, but its staying present
            // is not held against it. With ssd at -1 the comparison is true for every slot and
            // none is exempt.
            for (int s = 0; s < kSlots; ++s)
                if (selected[s] && s != ssd && present[s])
                    stillThere = s;
            if (stillThere < 0)
                break;
        }
        // Adds one error per round however many disks stayed: with slots 3 and 7 still present, 7
        // is printed and the count rises by one.
        if (stillThere >= 0) {
            std::printf(fmsg(M_PC_STILL_THERE), stillThere);
            ++errors;
        }
        int powered = 0;
        for (int s = 0; s < kSlots; ++s) {
            if (!selected[s])
                continue;
            uint32_t index = static_cast<uint32_t>(s);
            if (dev_ioctl(hdpm, HD_POWER_UP, &index) < 0) {
                std::printf("ioctl HD_POWER_UP fail.\n");
                ++errors;
            }
            // Spreads the power-ups out in time with a 6 second pause after every fourth selected
            // slot. Ten disks give pauses after the fourth and the eighth, 12 seconds in all. A
            // slot whose request failed counts towards the four as well.
            if (++powered % 4 == 0)
                sleep_ms(6000);
        }
        int missing = -1;
        for (int attempt = 0; attempt < 5; ++attempt) {
            sleep_ms(20000);
            scanDisks(storage, present);
            missing = -1;
            // No exemption for the SSD here: each selected slot has to be present again after
            // power-up.
            for (int s = 0; s < kSlots; ++s)
                if (selected[s] && !present[s])
                    missing = s;
            if (missing < 0)
                break;
        }
        if (missing >= 0) {
            std::printf(fmsg(M_PC_NOT_BACK), missing);
            ++errors;
        }
        // The error number is the running total since the first round, not the count for this
        // round alone.
        std::printf(fmsg(M_PC_ROUND), round, errors);
        std::fflush(stdout);
    }
    if (errors == 0)
        std::printf("\033[0;32mdisk updown test OK.\033[m\n");
    dev_close(hdpm);
    dev_close(storage);
    std::fflush(stdout);
    return 0;
}

namespace {

// Passed to the buffer driver in both directions: the name and size go in, and for the get command
// the size comes back in the same field.
struct BufferRecord {
    char disk[32];
    uint32_t sizeMb;
};
// sizeof this record goes into the request number, so a change of layout or padding would alter
// both the data and the request the driver sees.
static_assert(sizeof(BufferRecord) == 36);

void hdbufferUsage()
{
    std::fprintf(stderr, "\nUsage: hdbuffer -i index -c cmd -s size(M)\n\n    -i         HD index\n"
                         "    -c         select ioctl command.like:\n               0:get buffer size\n"
                         "               1:set buffer size\n               2:unset buffer size\n"
                         "    -s         size\n    -h         help\n\n");
}

} // namespace

// Collects the options into one record and sends a single request. Without -c the command is 0, so
// the tool reads the buffer size by default.
extern "C" int32_t hdbuffer_tool(int argc, char** argv)
{
    constexpr const char* kDevice = "/dev/vezbuffctl";
    // Zero makes the glibc getopt start afresh, so an earlier option scan in the same process
    // leaves no position behind. With opterr cleared, getopt prints nothing itself and the usage
    // text takes its place.
    optind = 0;
    opterr = 0;
    BufferRecord record{};
    int command = 0;
    int option;
    while ((option = getopt(argc, argv, "hi:c:s:")) != -1) {
        switch (option) {
        case 'i':
            // The name field holds 31 characters and its terminator; longer names are refused.
            if (std::strlen(optarg) >= sizeof record.disk) {
                std::printf("disk name too long: %s\n", optarg);
                return -22;
            }
            std::snprintf(record.disk, sizeof record.disk, "%s", optarg);
            break;
        case 'c':
            command = std::atoi(optarg);
            break;
        case 's':
            // Base 0 accepts prefixes: "16" and "0x10" both give 16, and "010" gives 8. Text
            // without a number gives 0.
            record.sizeMb = static_cast<uint32_t>(std::strtoul(optarg, nullptr, 0));
            break;
        // Reached for -h, for an unknown option and for an option without its argument, so asking
        // for help also returns -1.
        default:
            hdbufferUsage();
            return -1;
        }
    }
    // Must come before the request is built, since the command number is used in it directly.
    if (command < 0 || command > 2) {
        hdbufferUsage();
        return -1;
    }
    const int fd = dev_open(kDevice, O_RDWR);
    if (fd < 0) {
        std::printf("open file %s failed, errno: %d\n", kDevice, errno);
        return -1;
    }
    // Commands 0, 1 and 2 become request numbers 1, 2 and 3. They share the letter 'S' with the
    // storage requests above but differ in direction and size, which keeps the full numbers
    // distinct.
    const unsigned long request = _IOC(_IOC_READ | _IOC_WRITE, 'S', command + 1, sizeof record);
    // The request is read-write, so the driver may overwrite the record. The set message therefore
    // prints the size saved here, and the get message the size found in the record afterwards.
    const uint32_t given = record.sizeMb;
    int result = 0;
    if (dev_ioctl(fd, request, &record) < 0) {
        std::printf("%s(%d): ioctl failed, errno: %d\n", "hdbuffer_main", 132, errno);
        result = -1;
    } else if (command == 2) {
        std::printf("clear hdd [%s] buffer set success\n", record.disk);
    } else {
        std::printf(fmsg(M_HDBUF_RESULT), command == 0 ? "get" : "set", record.disk,
                    static_cast<int>(command == 0 ? record.sizeMb : given));
    }
    // A failed close is printed but does not change the result of the request.
    if (dev_close(fd) != 0)
        std::printf("close file %s failed, errno:%d!\n", kDevice, errno);
    std::fflush(stdout);
    return result;
}

// Sends four requests over one descriptor and prints the answers for port 0. A failure of the
// first three is reported and the dump goes on; without the port record there is nothing left to
// show, so that failure returns -1.
extern "C" int32_t sata_status_dump(int, char**)
{
    const int fd = dev_open(kStorage, O_RDWR);
    if (fd < 0) {
        std::printf("Open /dev/vezstorage failed!\n");
        return -1;
    }
    uint32_t done = 0;
    // Tests whether the request is accepted. The value in done is not looked at, so a scan still
    // in progress does not hold up the dump as it would in scanDisks.
    int ret = dev_ioctl(fd, STOR_CMD_SCAN_DONE, &done);
    if (ret == 0)
        std::printf("\033[0;32mSTOR_CMD_SCAN_DONE test OK.\033[m\n");
    else
        std::printf("\033[0;32mSTOR_CMD_SCAN_DONE test faild:%d.\033[m\n", ret);
    uint32_t err[8] = {0};
    ret = dev_ioctl(fd, STOR_CMD_ERR_REQ, err);
    if (ret == 0) {
        int64_t sector;
        // The sector is a 64-bit value spread over words 4 and 5. Copying it avoids reading 32-bit
        // storage through a pointer of another type and alignment.
        std::memcpy(&sector, &err[4], 8);
        std::printf("\033[0;32mSTOR_CMD_ERR_REQ test OK.\033[m\n");
        std::printf("@start==============SATA PORT %d ERROR REQUEST================start@\n", 0);
        std::printf("err type:              %d\n", static_cast<int>(err[1]));
        std::printf("err count:             %d\n", static_cast<int>(err[2]));
        std::printf("cmd type:              %d\n", static_cast<int>(err[3]));
        std::printf("sector:                %lld\n", static_cast<long long>(sector));
        std::printf("@end================SATA PORT %d ERROR REQUEST================end@\n", 0);
    } else {
        std::printf("\033[0;32mSTOR_CMD_ERR_REQ test faild:%d.\033[m\n", ret);
    }
    // The answer is read as a count from word 1 and a time from word 2.
    uint32_t reset[4] = {0};
    ret = dev_ioctl(fd, STOR_CMD_RESET_COUNT, reset);
    if (ret == 0) {
        std::printf("\033[0;32mSTOR_CMD_RESET_COUNT test OK.\033[m\n");
        std::printf("@start==============SATA PORT %d RESET COUNT================start@\n", 0);
        std::printf("reset count:           %d\n", static_cast<int>(reset[1]));
        std::printf("last reset time:       %ld\n", static_cast<long>(reset[2]));
        std::printf("@end================SATA PORT %d RESET COUNT================end@\n", 0);
    } else {
        std::printf("\033[0;32mSTOR_CMD_RESET_COUNT test faild:%d.\033[m\n", ret);
    }
    // Zeroed, so word 0 asks for slot 0, in line with the port number in the headings.
    SataPortRecord port{};
    if (dev_ioctl(fd, STOR_CMD_GET, &port) < 0) {
        std::printf("STOR_CMD_GET faild!\n");
        dev_close(fd);
        return -1;
    }
    size_t w = 2; // word 1 is the port status
    std::printf("@start==============SATA PORT 0 STATUS================start@\n");
    // The index w runs on through all the loops below, so their order is the record layout. The
    // signed cast makes a word of 0xFFFFFFFF print as -1.
    for (const char* name : kPortCounters)
        counterLine(name, static_cast<int32_t>(port.words[w++]));
    // After the first loop w is 15, so this is word 14, already printed as a plain number and
    // decoded here. It has to stay directly behind that loop. A status of 4 prints NORMAL and
    // IDLE, a status of 1 ABNORMAL and ACTIVE.
    const uint32_t status = port.words[w - 1];
    std::printf("hdStatus:              %s  %s  %#x\n", (status & 3) != 0 ? "ABNORMAL" : "NORMAL",
                (status & 4) != 0 ? "IDLE" : "ACTIVE", status);
    for (const char* name : kPortCounters2)
        counterLine(name, static_cast<int32_t>(port.words[w++]));
    std::printf("accessTime:            %ld\n\n", static_cast<long>(port.words[w++]));
    std::printf("                SError Content\n");
    for (const char* name : kSErrors)
        counterLine(name, static_cast<int32_t>(port.words[w++]));
    std::printf("\n            ATA completion errors\n");
    for (const char* name : kAtaErrors)
        counterLine(name, static_cast<int32_t>(port.words[w++]));
    std::printf("@end================SATA PORT 0 STATUS================end@\n");
    std::printf("%s\n", fmsg(M_SATA_DONE));
    dev_close(fd);
    std::fflush(stdout);
    return 0;
}

// Returns 0 once the drive has answered the identity request. The model buffer must hold at least
// 24 bytes. If neither size request works, sizeGb keeps the caller's value, so callers should set
// it beforehand.
extern "C" int get_disk_identity(const char* name, char* model, int* sizeGb)
{
    char path[64];
    std::snprintf(path, sizeof path, "/dev/%s", name);
    const int fd = dev_open(path, O_RDONLY);
    if (fd < 0)
        return -1;
    struct hd_driveid id {};
    if (dev_ioctl(fd, HDIO_GET_IDENTITY, &id) < 0) {
        dev_close(fd);
        return -1;
    }
    unsigned long sectors = 0;
    uint64_t bytes = 0;
    // BLKGETSIZE counts 512-byte sectors, and 2^21 of them make one GiB: 1953525168 sectors give
    // 931. The fallback returns bytes, hence the shift by 30. Both round down.
    if (dev_ioctl(fd, BLKGETSIZE, &sectors) == 0)
        *sizeGb = static_cast<int>(sectors >> 21);
    else if (dev_ioctl(fd, BLKGETSIZE64, &bytes) == 0)
        *sizeGb = static_cast<int>(bytes >> 30);
    dev_close(fd);
    // The model field in the identity data need not end in a zero byte; the precision stops the
    // copy after 23 characters, leaving room for the terminator.
    std::snprintf(model, 24, "%.23s", reinterpret_cast<const char*>(id.model));
    return 0;
}

namespace {

// Entry 0 is a filler so that slot numbers start at 1. The names skip sde: slot 4 is sdd and slot
// 5 is sdf. A board with 4 slots uses the first part of this table.
const char* const kMap8[9] = {"", "sda", "sdb", "sdc", "sdd", "sdf", "sdg", "sdh", "sdi"};
// Within a group of four slots the drive letter advances by five (a, f, k, p), and the next group
// starts one letter later (b, g, l, q). The letters e, j and o belong to no slot.
const char* const kMap16[17] = {"",    "sda", "sdf", "sdk", "sdp", "sdb", "sdg", "sdl", "sdq",
                                "sdc", "sdh", "sdm", "sdr", "sdd", "sdi", "sdn", "sds"};

// The model size matches what get_disk_identity writes, and the defaults describe an empty slot.
struct SlotInfo {
    bool present = false;
    char model[24] = {};
    int sizeGb = 0;
};

} // namespace

// Takes the slot counts from the board's CPLD, waits for the disk scan, matches device names to
// slots and prints the outcome twice, as a detailed table and as a grid four slots wide. Board
// access failures return -1; an unsupported slot count is printed and returns 0.
extern "C" int32_t disk_slot_table(int, char**)
{
    std::printf("%s\n", fmsg(M_SLOT_START));
    const int io = dev_open(BOARD_IO_DEVICE, O_RDWR);
    if (io < 0) {
        std::printf("%s\n", fmsg(M_SLOT_OPEN_IO_FAIL));
        return -1;
    }
    CPLD_INFO cpld{};
    const int got = cpld_read(io, &cpld);
    dev_close(io);
    if (got != 0) {
        std::printf("%s\n", fmsg(got == -1 ? M_SLOT_CPLD_FAIL : M_SLOT_CPLD_BAD));
        return -1;
    }
    // Bits 9 to 17 hold the number of slots and bits 18 to 20 the number of eSATA ports, at most
    // 7. A word of 0x82000 gives 16 slots and 2 eSATA ports.
    const uint32_t word = cpld_word(cpld, 168);
    const int slots = static_cast<int>((word >> 9) & 0x1FF);
    const int esata = static_cast<int>((word >> 18) & 0x7);
    // These counts keep the slot index inside the name tables and fill the grid in complete rows
    // of four.
    if (slots != 4 && slots != 8 && slots != 16) {
        std::printf(fmsg(M_SLOT_COUNT_BAD), slots);
        std::fflush(stdout);
        return 0;
    }
    const char* const* map = slots == 16 ? kMap16 : kMap8;
    const int storage = dev_open(kStorage, O_RDWR);
    if (storage >= 0) {
        bool present[kSlots] = {};
        // Called for its wait on the driver's scan; the presence array is dropped, since the table
        // judges presence by the device names and the identity request.
        scanDisks(storage, present);
        dev_close(storage);
    }
    sleep_ms(2000);
    // One entry more than there are slots, so that info and map share the same index from 1; entry
    // 0 stays unused.
    std::vector<SlotInfo> info(static_cast<size_t>(slots + 1));
    std::vector<SlotInfo> esataInfo(static_cast<size_t>(esata));
    char devPath[PATH_MAX];
    DIR* dir = tool_host_path(devPath, sizeof devPath, "/dev") != nullptr ? ::opendir(devPath) : nullptr;
    if (dir == nullptr) {
        std::printf("%s\n", fmsg(M_SLOT_DEV_FAIL));
    } else {
        while (struct dirent* entry = ::readdir(dir)) {
            if (std::strncmp(entry->d_name, "sd", 2) != 0)
                continue;
            // The comparison is exact, so a partition such as sda1 matches no slot, and the
            // identity request is sent just for a name that does.
            for (int s = 1; s <= slots; ++s)
                if (std::strcmp(entry->d_name, map[s]) == 0 &&
                    get_disk_identity(entry->d_name, info[static_cast<size_t>(s)].model,
                                      &info[static_cast<size_t>(s)].sizeGb) == 0)
                    info[static_cast<size_t>(s)].present = true;
        }
        ::closedir(dir);
    }
    for (int k = 0; k < esata; ++k) {
        char name[8];
        // Names run from esda to at most esdg, as the port count fits in three bits. These ports
        // are opened directly by name and do not depend on the directory listing.
        std::snprintf(name, sizeof name, "esd%c", 'a' + k);
        SlotInfo& e = esataInfo[static_cast<size_t>(k)];
        e.present = get_disk_identity(name, e.model, &e.sizeGb) == 0;
    }
    const char* separator = "+--------+--------+--------+------------------------+--------+";
    std::printf("%s\n%s\n%s\n", separator, fmsg(M_SLOT_HEADER), separator);
    for (int s = 1; s <= slots; ++s) {
        const SlotInfo& i = info[static_cast<size_t>(s)];
        std::printf("|%-8d|%-8s|%-8s|%-24s|%-8d|\n", s, fmsg(i.present ? M_PRESENT : M_ABSENT), map[s],
                    i.present ? i.model : " ", i.present ? i.sizeGb : 0);
        std::printf("%s\n", separator);
    }
    for (int k = 0; k < esata; ++k) {
        const SlotInfo& e = esataInfo[static_cast<size_t>(k)];
        char name[8];
        std::snprintf(name, sizeof name, "esd%c", 'a' + k);
        // eSATA ports are numbered on from the internal slots: with 16 slots the first one is 17.
        std::printf("|%-8d|%-8s|%-8s|%-24s|%-8d|\n", slots + k + 1, fmsg(e.present ? M_PRESENT : M_ABSENT), name,
                    e.present ? e.model : " ", e.present ? e.sizeGb : 0);
        std::printf("%s\n", separator);
    }
    version_date_test(0, nullptr);
    std::printf("\n");
    const char* grid = "+---------------+---------------+---------------+---------------+";
    std::printf("%s\n", grid);
    for (int s = 1; s <= slots; ++s) {
        const SlotInfo& i = info[static_cast<size_t>(s)];
        // The fields and spaces add up to 15 columns, the width of a grid cell, for a status text
        // of up to six. The eSATA cells further down have a name one character longer and drop the
        // trailing space instead.
        std::printf("| %2d_%3s_%-6s ", s, map[s], fmsg(i.present ? M_PRESENT : M_ABSENT));
        if (s % 4 == 0)
            std::printf("|\n%s\n", grid);
    }
    for (int k = 0; k < esata; ++k) {
        char name[8];
        std::snprintf(name, sizeof name, "esd%c", 'a' + k);
        std::printf("| %2d_%4s_%-6s", slots + k + 1, name,
                    fmsg(esataInfo[static_cast<size_t>(k)].present ? M_PRESENT : M_ABSENT));
        std::printf("|               |               |\n%s\n", grid);
    }
    std::fflush(stdout);
    return 0;
}

// ---- USB disk ------------------------------------------------------------------------------------

namespace {

// Counts blocks of 1 MiB: the write and read loops, the free-space check and the speed figures all
// rely on that unit.
constexpr int kUsbTestMb = 25;

// Carries the device path through the untyped context pointer. It lives on the stack of mountUsb
// and is valid until that function returns.
struct MountRequest {
    const char* source;
};

int performMount(void* ctx)
{
    char source[PATH_MAX], target[PATH_MAX];
    tool_host_path(source, sizeof source, static_cast<MountRequest*>(ctx)->source);
    tool_host_path(target, sizeof target, "/mnt");
    return ::mount(source, target, "vfat", 0, nullptr);
}

int performUmount(void*)
{
    char target[PATH_MAX];
    tool_host_path(target, sizeof target, "/mnt");
    return ::umount(target);
}

// The command text and the callback describe the same mount, so a change to the type or the mount
// point belongs in both, and in performUmount too.
bool mountUsb(const char* device)
{
    MountRequest request{device};
    std::string text = std::string("mount -t vfat ") + device + " /mnt";
    return tool_system_action(text.c_str(), performMount, &request) == 0;
}

bool umountUsb()
{
    return tool_system_action("umount /mnt", performUmount, nullptr) == 0;
}

double seconds()
{
    return static_cast<double>(tool_now_ms()) / 1000.0;
}

// Writes and reads back 25 MiB on the mounted stick; the count of differing bytes.
int writeAndCheck()
{
    const char* file = "/mnt/usbtest.dat";
    // Direct I/O keeps the page cache out of the way, so that the times reflect the stick and the
    // data is read back from it. Only EINVAL leads to the second try; other errors end the test.
    int fd = dev_open_mode(file, O_RDWR | O_CREAT | O_TRUNC | O_DIRECT, 0777);
    if (fd < 0 && errno == EINVAL)
        fd = dev_open_mode(file, O_RDWR | O_CREAT | O_TRUNC, 0777); // a folder without direct I/O
    if (fd < 0) {
        std::printf("%s\n", fmsg(M_USB_CREATE_FAIL));
        return -1;
    }
    void* raw = nullptr;
    // Direct I/O needs aligned memory and block-sized transfers, hence the 512-byte alignment and
    // the 1 MiB length, a multiple of 512.
    if (::posix_memalign(&raw, 512, 1u << 20) != 0) {
        std::printf("DIO mem alloc failed!\n");
        dev_close(fd);
        return -1;
    }
    auto* buffer = static_cast<uint8_t*>(raw);
    // The low byte of the clock picks the start of the pattern, so it varies between runs: 250
    // gives 250 to 255, then 0, 1 and so on. It repeats after 256 bytes, and the same block is
    // used for the whole file.
    const unsigned r = static_cast<unsigned>(std::time(nullptr)) & 0xFF;
    for (size_t i = 0; i < (1u << 20); ++i)
        buffer[i] = static_cast<uint8_t>((r + i) % 256);
    double start = seconds();
    for (int i = 0; i < kUsbTestMb; ++i) {
        tool_dev().write(fd, buffer, 1u << 20);
        std::printf("#");
        std::fflush(stdout);
    }
    double elapsed = seconds() - start;
    // The guard avoids a division by zero when the millisecond clock has not advanced.
    std::printf(fmsg(M_USB_WRITE_SPEED), elapsed > 0 ? kUsbTestMb / elapsed : 0.0);
    // The same descriptor serves for reading, so it has to go back to the start of the file.
    tool_dev().lseek(fd, 0, SEEK_SET);
    int errors = 0;
    void* readRaw = nullptr;
    if (::posix_memalign(&readRaw, 512, 1u << 20) != 0) {
        std::free(raw);
        dev_close(fd);
        return -1;
    }
    auto* check = static_cast<uint8_t*>(readRaw);
    start = seconds();
    for (int i = 0; i < kUsbTestMb; ++i) {
        const ssize_t n = tool_dev().read(fd, check, 1u << 20);
        // Bytes the read did not deliver count as errors: a read of 1000 bytes adds 1047576, a
        // failed read the full 1048576. The signed cast lets a negative n compare correctly, and
        // the total for 25 blocks fits an int.
        for (size_t b = 0; b < (1u << 20); ++b)
            if (n < static_cast<ssize_t>(b + 1) || check[b] != buffer[b])
                ++errors;
        std::printf("#");
        std::fflush(stdout);
    }
    elapsed = seconds() - start;
    std::printf(fmsg(M_USB_READ_SPEED), elapsed > 0 ? kUsbTestMb / elapsed : 0.0);
    std::free(raw);
    std::free(readRaw);
    if (dev_close(fd) != 0)
        std::printf("%s\n", fmsg(M_CLOSE_FAIL));
    return errors;
}

void testUsbDevice(const char* device)
{
    if (!dev_exists(device)) {
        std::printf(fmsg(M_USB_MISSING), device);
        return;
    }
    // Tries the bare device first, for a stick without a partition table, then partitions 1 to 7
    // by appending the digit, such as /dev/h_msa1. The first successful mount ends the search.
    bool mounted = mountUsb(device);
    for (int part = 1; !mounted && part <= 7; ++part) {
        std::printf(fmsg(M_USB_MOUNT_FAIL), device);
        const std::string partition = std::string(device) + std::to_string(part);
        mounted = mountUsb(partition.c_str());
    }
    if (!mounted) {
        std::printf("%s\n", fmsg(M_USB_NO_PARTITION));
        return;
    }
    // Removes the file of an earlier run before the free space is measured, so that its blocks
    // count as available.
    char file[PATH_MAX];
    if (tool_host_path(file, sizeof file, "/mnt/usbtest.dat") != nullptr)
        ::unlink(file);
    struct statfs fs {};
    if (dev_statfs("/mnt", &fs) != 0) {
        std::printf(fmsg(M_USB_STATFS_FAIL), std::strerror(errno));
        umountUsb();
        return;
    }
    // Working in double keeps the block count times the block size from overflowing; dividing by
    // 2^30 gives GiB.
    const double blockSize = static_cast<double>(fs.f_bsize);
    std::printf(fmsg(M_USB_SIZE), static_cast<double>(fs.f_blocks) * blockSize / (1 << 30));
    std::printf(fmsg(M_USB_FREE), static_cast<double>(fs.f_bavail) * blockSize / (1 << 30));
    // The test file needs 26214400 bytes. From here on, every early exit has to unmount first.
    if (static_cast<double>(fs.f_bavail) * blockSize < kUsbTestMb * double(1 << 20)) {
        std::printf(fmsg(M_USB_NO_SPACE), kUsbTestMb);
        umountUsb();
        return;
    }
    // writeAndCheck closes its file before it returns, which the unmount needs, since an open file
    // would keep the mount point busy.
    const int errors = writeAndCheck();
    if (!umountUsb())
        std::printf("%s\n", fmsg(M_USB_UMOUNT_FAIL));
    // A negative value means the test could not be carried out, so there is no error count to
    // print.
    if (errors < 0)
        return;
    std::printf(fmsg(M_USB_RESULT), kUsbTestMb, errors);
    std::printf(fmsg(M_USB_OK), device);
}

} // namespace

// Runs the three fixed device names one after another. A missing or failing device is reported in
// the text and does not stop the others, and the return value is 0 in each case.
extern "C" int32_t usb_disk_test(int, char**)
{
    std::printf("%s\n", fmsg(M_USB_START));
    static const char* const kDevices[3] = {"/dev/h_msa", "/dev/h_msb", "/dev/h_msc"};
    for (const char* device : kDevices) {
        testUsbDevice(device);
        std::fflush(stdout);
    }
    std::printf(fmsg(M_USB_DONE), "/dev/h_msa");
    std::fflush(stdout);
    return 0;
}
