// The ATA command layer: the IDE drive-command requests and SG_IO with ATA PASS-THROUGH (16),
// the command wrappers, the standby test, the disk identity and SMART report, the disk
// password unlock test and the key-area command.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <linux/hdreg.h>
#include <scsi/sg.h>
#include <string>
#include <span>
#include <utility>

#include "byte_cursor.h"
#include "factory_internal.h"
#include "vez_factory.h"

namespace {

// SMART operations share this opcode and are told apart by the feature register. The ATA standard
// wants 4F/C2 in the LBA mid and high registers; without that signature the drive aborts the
// command.
constexpr uint8_t kSmartCommand = 0xB0;
constexpr uint8_t kSmartLbaMid = 0x4F;
constexpr uint8_t kSmartLbaHigh = 0xC2;

// The SMART feature codes that ATA PASS-THROUGH carries: READ LOG, WRITE LOG and AUTOMATIC
// OFF-LINE have a data phase or a form only the IDE requests give.
bool satSmartCode(int code)
{
    switch (code) {
    case 0xD0:
    case 0xD1:
    case 0xD2:
    case 0xD4:
    case 0xD8:
    case 0xD9:
    case 0xDA:
        return true;
    default:
        return false;
    }
}

// Runs one HDIO_DRIVE_CMD. The kernel takes the head bytes in the order command, sector, feature,
// sector count, and puts the drive's answer at args + 4. `count` is in 512-byte sectors, and the
// buffer has room for one.
int ideDriveCmd(int fd, uint8_t command, uint8_t sector, uint8_t feature, uint8_t count, uint8_t* data)
{
    uint8_t args[4 + 512] = {command, sector, feature, count};
    const int ret = dev_ioctl(fd, HDIO_DRIVE_CMD, args);
    // Copying out after success means a failed command leaves the caller's data as it was.
    if (ret == 0 && data != nullptr && count != 0)
        std::memcpy(data, args + 4, 512);
    return ret;
}

// The drive gives its verdict in the LBA registers, so this uses HDIO_DRIVE_TASK, which returns
// the registers. Gives 0 within limits, 1 when a threshold is exceeded, -1 on failure.
int ideSmartStatus(int fd)
{
    // Sent as command, feature, sector count, sector number, LBA mid, LBA high, device. On return
    // the first two hold status and error, which is the order of kNames below.
    uint8_t regs[7] = {kSmartCommand, 0xDA, 0, 0, kSmartLbaMid, kSmartLbaHigh, 0};
    const int ret = dev_ioctl(fd, HDIO_DRIVE_TASK, regs);
    if (ret != 0) {
        std::printf(ret == -22 || errno == EINVAL ? "Error SMART Status command via HDIO_DRIVE_TASK failed\n"
                                                  : "Error SMART Status command failed\n");
        return -1;
    }
    // A drive within its limits leaves the signature at 4F/C2; one past a threshold changes it to
    // F4/2C. Another pair is no valid answer, so the registers are printed and the call fails.
    if (regs[4] == kSmartLbaMid && regs[5] == kSmartLbaHigh)
        return 0;
    if (regs[4] == 0xF4 && regs[5] == 0x2C)
        return 1;
    std::printf("Error SMART Status command failed\nRegister values returned from SMART Status command are:\n");
    static const char* const kNames[7] = {"ST =", "ERR=", "NS =", "SC =", "CL =", "CH =", "SEL="};
    for (int i = 0; i < 7; ++i)
        std::printf("%s0x%02x\n", kNames[i], regs[i]);
    return -1;
}

// Sends a SMART request with one sector of caller data; a null `data` sends zeros, because the
// request is value-initialized.
int ideTaskfile(int fd, uint8_t feature, uint8_t* data)
{
    // Task-file head (ide_task_request_t) followed by 512 data bytes.
    struct {
        ide_task_request_t head;
        uint8_t data[512];
    } request{};
    // io_ports is indexed by task-file register: 1 feature, 2 sector count, 4 and 5 LBA mid and
    // high, 7 command.
    request.head.io_ports[1] = feature;
    request.head.io_ports[2] = 1;
    request.head.io_ports[4] = kSmartLbaMid;
    request.head.io_ports[5] = kSmartLbaHigh;
    request.head.io_ports[7] = kSmartCommand;
    // The kernel reads the payload directly behind the head, so `data` has to stay the next member
    // of the struct.
    request.head.out_size = 512;
    if (data != nullptr)
        std::memcpy(request.data, data, 512);
    const int ret = dev_ioctl(fd, HDIO_DRIVE_TASKFILE, &request);
    if (ret == -22 || (ret < 0 && errno == EINVAL))
        std::printf("Kernel lacks HDIO_DRIVE_TASKFILE support; \ncompile kernel with CONFIG_IDE_TASKFILE_IO set\n");
    return ret < 0 ? -1 : 0;
}

} // namespace

// Codes D0 to DB are SMART feature codes sent under opcode B0, while E0, E7 and EC are ATA opcodes
// themselves. `buffer` receives a sector for D0, D1, D5 and EC and is the source for D6 and 0.
// Results become 0 or -1, except for DA, which can also give 1.
extern "C" int ata_command_ide(int fd, int code, uint8_t* buffer)
{
    switch (code) {
    case 0xD0:
    case 0xD1:
    case 0xD5:
        // For D5 the sector register carries the log address, here 1; D0 and D1 need none. Count 1
        // asks for the single sector that ideDriveCmd can hold.
        return ideDriveCmd(fd, kSmartCommand, code == 0xD5 ? 1 : 0, static_cast<uint8_t>(code), 1, buffer) == 0 ? 0
                                                                                                                : -1;
    case 0xD2:
        return ideDriveCmd(fd, kSmartCommand, 0xF1, 0xD2, 0, nullptr) == 0 ? 0 : -1;
    case 0xD4:
    case 0xD8:
    case 0xD9:
    case 0xDB:
        return ideDriveCmd(fd, kSmartCommand, 0, static_cast<uint8_t>(code), 0, nullptr) == 0 ? 0 : -1;
    case 0xDA:
        return ideSmartStatus(fd);
    case 0xD6:
    case 0:
        return ideTaskfile(fd, static_cast<uint8_t>(code), buffer);
    case 0xE0:
    case 0xE7:
        return ideDriveCmd(fd, static_cast<uint8_t>(code), 0, 0, 0, nullptr) == 0 ? 0 : -1;
    case 0xEC:
        return ideDriveCmd(fd, 0xEC, 0, 0, 1, buffer) == 0 ? 0 : -1;
    default:
        std::printf("Unrecognized command %d\n", code);
        errno = ENOSYS;
        return -1;
    }
}

// Builds the 16-byte command block, runs it through SG_IO and translates the outcome: -1 for bad
// arguments or a failed ioctl, a positive host status for 4, 5, 14 and 15. Callers therefore have
// to test for nonzero, not just for negative.
extern "C" int ata_command_sat(int fd, int code, uint8_t* buffer)
{
    if (fd <= 0) {
        std::printf("file description error %d\n", fd);
        return -1;
    }
    uint8_t cdb[16] = {0x85};
    uint8_t sense[32] = {};
    uint8_t data[512] = {};
    size_t transfer = 0;
    if (satSmartCode(code)) {
        // Block layout: 4 feature, 6 sector count, 8, 10 and 12 LBA low, mid and high, 13 device,
        // 14 command. The odd bytes 3 to 11 are the high halves for 48-bit commands and stay 0.
        cdb[4] = static_cast<uint8_t>(code);
        cdb[8] = 1;
        cdb[10] = kSmartLbaMid;
        cdb[12] = kSmartLbaHigh;
        cdb[13] = 0x40;
        cdb[14] = kSmartCommand;
        // For autosave the buffer is an input: a first byte of 0 sends 0 (off), while another
        // value or a null buffer sends F1 (on).
        if (code == 0xD2)
            cdb[6] = buffer != nullptr && buffer[0] == 0 ? 0 : 0xF1;
        if (code == 0xD4)
            cdb[6] = buffer != nullptr ? buffer[0] : 0;
    } else if (code == 0xEC || code == 0xE0 || code == 0xE7) {
        cdb[14] = static_cast<uint8_t>(code);
    } else {
        std::printf("vailable scsi_cmnd_io\n");
        return -1;
    }
    int direction = SG_DXFER_NONE;
    // Commands that return a sector need a destination, so a null buffer is refused before
    // anything is sent.
    if (code == 0xEC || code == 0xD0 || code == 0xD1) {
        if (buffer == nullptr) {
            std::printf("%s\n", fmsg(M_ATA_BAD_ARG));
            return -1;
        }
        direction = SG_DXFER_FROM_DEV;
        transfer = 512;
    } else if (code == 0xDA) {
        direction = SG_DXFER_FROM_DEV;
        transfer = 8;
    }
    sg_io_hdr_t io{};
    io.interface_id = 'S';
    io.cmd_len = sizeof cdb;
    io.cmdp = cdb;
    io.mx_sb_len = sizeof sense;
    io.sbp = sense;
    io.dxfer_direction = direction;
    io.dxfer_len = static_cast<unsigned>(transfer);
    // Data lands in the local sector first and reaches `buffer` after the checks below, so an
    // early return leaves the caller's memory unchanged.
    io.dxferp = transfer != 0 ? data : nullptr;
    io.timeout = 0;
    io.flags = SG_FLAG_DIRECT_IO;
    const int ret = dev_ioctl(fd, SG_IO, &io);
    if (ret != 0) {
        std::printf("sata command %#x return %d\n", code, ret);
        return -1;
    }
    // A zero ioctl result says that the request was processed, not that the disk was reached; the
    // transport outcome is in host_status.
    switch (io.host_status) {
    case 4:
        std::printf("BAD target: the addressed device did not answer. \n");
        return 4;
    case 5:
        std::printf("Abort for some other reason. \n");
        return 5;
    case 14:
    case 15:
        std::printf("BUS stayed busy through time out period. \n");
        return io.host_status;
    default:
        break;
    }
    if (code == 0xD0 || code == 0xD1) {
        // The 512 bytes of a SMART sector add up to 0 modulo 256. If the first 511 end in 0x34,
        // the last must be 0xCC, as 0x34 + 0xCC = 0x100. A mismatch prints a warning and the data
        // is still handed over.
        unsigned sum = 0;
        for (uint8_t b : data)
            sum += b;
        if ((sum & 0xFF) != 0)
            std::printf("Invalid checksum of SMART data.\n");
    }
    if (code == 0xEC || code == 0xD0 || code == 0xD1)
        std::memcpy(buffer, data, 512);
    if (code == 0xDA)
        return data[0] == 1 ? 1 : data[0] == 2 ? 2 : 3;
    return ret;
}

namespace {

// Opens the device by path, runs one command on the IDE path, closes it.
int oneCommand(const char* device, int code, uint8_t* buffer, bool needsBuffer, const char* message)
{
    if (device == nullptr) {
        std::printf("%s is NULL\n", "device name");
        return -1;
    }
    if (needsBuffer && buffer == nullptr) {
        std::printf("%s is NULL\n", "data buffer");
        return -1;
    }
    const int fd = dev_open(device, O_RDWR | O_NONBLOCK);
    if (fd < 0) {
        std::printf("open %s failed\n", device);
        return -1;
    }
    const int ret = ata_command_ide(fd, code, buffer);
    // `message` serves as the format string, so it must hold exactly one integer conversion, as
    // the wrappers' texts do.
    std::printf(message, ret);
    dev_close(fd);
    return ret;
}

// ATA text keeps the first character of each pair in the high byte of a word, so "AB" lies in
// memory as "BA". Both ends of the range are included: words 10 to 19 are bytes 20 to 39. A second
// run would undo the first.
void swapWords(uint8_t* identify, int first, int last)
{
    for (int w = first; w <= last; ++w)
        std::swap(identify[w * 2], identify[w * 2 + 1]);
}

} // namespace

extern "C" int ata_standby_immediate(const char* device)
{
    return oneCommand(device, 0xE0, nullptr, false, "send STANDBY IMMEDIATE command, return %d\n");
}
extern "C" int ata_flush_cache(const char* device)
{
    return oneCommand(device, 0xE7, nullptr, false, "send FLUSH CACHE command, return %d\n");
}
// `buffer` must hold 512 bytes; a null one is refused before the device is opened.
extern "C" int read_smart_values(const char* device, uint8_t* buffer)
{
    return oneCommand(device, 0xD0, buffer, true, "send SMART READ VALUES command, return %d\n");
}
extern "C" int read_smart_thresholds(const char* device, uint8_t* buffer)
{
    return oneCommand(device, 0xD1, buffer, true, "send SMART READ THRESHOLDS command, return %d\n");
}
// Gives 0 within limits, 1 for an exceeded threshold and -1 on failure, as ideSmartStatus decides.
extern "C" int sata_status_smart(const char* device)
{
    return oneCommand(device, 0xDA, nullptr, false, "send SMART RETURN STATUS command, return %d\n");
}
// The order matters: the drive accepts the autosave setting once SMART is enabled, so a failed
// first step ends the call with its result.
extern "C" int enable_smart(const char* device)
{
    const int ret = oneCommand(device, 0xD8, nullptr, false, "send SMART ENABLE command, return %d\n");
    if (ret != 0)
        return ret;
    return oneCommand(device, 0xD2, nullptr, false, "send SMART AUTOSAVE command, return %d\n");
}
extern "C" int disable_smart(const char* device)
{
    return oneCommand(device, 0xD9, nullptr, false, "send SMART DISABLE command, return %d\n");
}
// Puts the three text fields into reading order: words 10-19 serial number, 27-46 model, 23-26
// firmware. Numeric words stay little-endian, as word16 expects them.
extern "C" int get_identify_result(const char* device, uint8_t* buffer)
{
    const int ret = oneCommand(device, 0xEC, buffer, true, "send IDENTIFY DEVICE command, return %d\n");
    if (ret == 0) {
        swapWords(buffer, 10, 19);
        swapWords(buffer, 27, 46);
        swapWords(buffer, 23, 26);
    }
    return ret;
}

extern "C" int set_harddisk_standby(const char* device)
{
    const int fd = dev_open(device, O_RDONLY | O_NONBLOCK);
    if (fd < 0) {
        std::printf("open %s failed\n", device);
        return -1;
    }
    int ret;
    // The choice goes by string order: "/dev/hda" and "/dev/sdc" sort before "/dev/sdh" and take
    // the IDE request, while "/dev/sdi" sorts after it and takes the pass-through.
    if (std::strcmp(device, "/dev/sdh") <= 0) {
        std::printf("%s\n", fmsg(M_STANDBY_START));
        ret = ata_command_ide(fd, 0xE0, nullptr);
    } else {
        ret = ata_command_sat(fd, 0xE0, nullptr);
    }
    dev_close(fd);
    // The pass-through can report a positive host status, so each nonzero result is turned into
    // -1; disk_report tests for a negative value.
    if (ret != 0) {
        std::printf("sata command STANDBY IMMEDIATE return %d\n", ret);
        return -1;
    }
    std::printf("%s\n", fmsg(M_STANDBY_CHECK));
    sata_status_dump(0, nullptr);
    // Blocks the caller, so disk_report sends its next command at least ten seconds after the
    // standby.
    sleep_ms(10000);
    return ret;
}

namespace {

struct SmartAttributeName {
    uint8_t id;
    const char* name;
};

// Ids are decimal here but the report prints them in hex, so 194 appears as c2. Names are not
// unique: 191 and 221 share one.
const SmartAttributeName kAttributeNames[] = {
    {1, "Raw Read Error Rate"},
    {2, "Throughput Performance"},
    {3, "Spin Up Time"},
    {4, "Start/Stop Count"},
    {5, "Reallocated Sector Count"},
    {6, "Read Channel Margin"},
    {7, "Seek Error Rate"},
    {8, "Seek Time Performance"},
    {9, "Power-on Hours Count"},
    {10, "Spin Up Retry Count"},
    {11, "Calibration Retry Count"},
    {12, "Power Cycle Count"},
    {13, "Soft Read Error Rate"},
    {191, "G-Sense Error Rate"},
    {192, "Power Off Retract Count"},
    {193, "Load/Unload Cycle Count"},
    {194, "Power temperature"},
    {195, "ECC on the Fly count"},
    {196, "Reallocation Event Count"},
    {197, "Current Pending Sector Count"},
    {198, "Off-line Scan Uncorrect. Sector Count"},
    {199, "Ultra ATA CRC Error Rate"},
    {200, "Write Error Count"},
    {202, "TA Increase Count"},
    {203, "Run Out Cancel"},
    {204, "Shock Count Write Opern"},
    {205, "Shock Rate Write Opern"},
    {206, "Flying Height Measurement"},
    {207, "Spin High Current"},
    {208, "Spin Buzz"},
    {209, "Offline Seek Performance"},
    {220, "Disk Shift"},
    {221, "G-Sense Error Rate"},
    {222, "Loaded Hours"},
    {223, "Load Retry Count"},
    {224, "Load Friction"},
    {225, "Load Cycle Count"},
    {226, "Load-in Time"},
    {227, "Torq-amp Count"},
    {228, "Power Off Retract Count"},
    {230, "Head Amplitude"},
    {231, "Temperature Celsius"},
    {240, "Head Flying Hours"},
    {250, "Read Error Retry Rate"},
};

const char* attributeName(uint8_t id)
{
    for (const auto& row : kAttributeNames)
        if (row.id == id)
            return row.name;
    return "Unknown attribute";
}

// A little-endian 16-bit field of a device answer (zero outside it).
uint16_t word16(std::span<const uint8_t> bytes, size_t at)
{
    return static_cast<uint16_t>(vez::le16At(bytes, at));
}

// Writes by length because ATA text is padded with blanks and has no terminator. Position and size
// count 16-bit words.
void printText(const char* label, const uint8_t* identify, int firstWord, int words)
{
    std::printf("%s", label);
    std::fwrite(identify + firstWord * 2, 1, static_cast<size_t>(words * 2), stdout);
    std::printf("\n");
}

} // namespace

// Failures of standby, identify, enable and status are printed and the report goes on; a failed
// read of the values or thresholds ends it with that result.
extern "C" int32_t disk_report(int, char**)
{
    std::printf("%s", fmsg(M_ASK_BLOCK_DEVICE));
    std::fflush(stdout);
    char line[64];
    const int n = read_input_line(line, sizeof line);
    // The device name field holds 10 characters; longer names are refused.
    if (n <= 0 || n > 10) {
        std::printf("get block device name error\n");
        return -1;
    }
    char device[11];
    // The extra byte is the terminator: 10 characters plus 1 fill `device` exactly.
    std::memcpy(device, line, static_cast<size_t>(n) + 1);
    if (set_harddisk_standby(device) < 0)
        std::printf("set_harddisk_standby error errno = %d\n", errno);
    uint8_t identify[512] = {};
    if (get_identify_result(device, identify) != 0)
        std::printf("get_identify_result error errno = %d\n", errno);
    std::printf("**************************IDENTIFY_INFO************************\n");
    printText("SerialNumber(SN)     ", identify, 10, 10);
    printText("ModelNumber:                     ", identify, 27, 20);
    printText("FirmWare(FW):                    ", identify, 23, 4);
    // word16 takes byte offsets, twice the ATA word number: 42 is word 21 and 10 is word 5. After
    // a failed identify the buffer is still zero and these lines show 0.
    std::printf("cache                            %d\n", word16(identify, 42));
    std::printf("bytesSec                         %d\n", word16(identify, 10));
    std::printf("heads                            %u\n", word16(identify, 6));
    std::printf("cylinders                        %u\n", word16(identify, 2));
    std::printf("sectors                          %u\n", word16(identify, 12));
    if (enable_smart(device) != 0)
        std::printf("enable_smart error errno = %d\n", errno);
    if (sata_status_smart(device) < 0)
        std::printf("sata_status_smart error ioctl errno = %d\n", errno);
    uint8_t values[512] = {}, thresholds[512] = {};
    int ret = read_smart_values(device, values);
    if (ret == 0)
        ret = read_smart_thresholds(device, thresholds);
    if (ret != 0) {
        std::printf("read_smart_values error errno = %d\n", errno);
        std::fflush(stdout);
        return ret;
    }
    std::printf("***************************SMART_INFO**************************\n");
    std::printf("SMART rev                            0x%x\n", word16(values, 0));
    // The attribute table takes bytes 2 to 361, 30 entries of 12 bytes, so the general fields
    // start at 362.
    std::printf("offline_data_collection_status       0x%x\n", values[362]);
    std::printf("self_test_exec_status                0x%x\n", values[363]);
    std::printf("total_time_to_complete_off_line      %d seconds\n", word16(values, 364));
    std::printf("offline_data_collection_capability   0x%x\n", values[367]);
    std::printf("smart_capability                     0x%x\n", word16(values, 368));
    std::printf("errorlog_capability                  0x%x\n", values[370]);
    std::printf("short_test_completion_time           %d minutes\n", values[372]);
    std::printf("extend_test_completion_time          %d minutes\n", values[373]);
    std::printf("conveyance_test_completion_time      0x%x\n\n", values[374]);
    std::printf("%s\n", std::string(106, '*').c_str());
    std::printf("%-4s%-40s%-8s%-16s%-8s%-8s%-16s%-8s\n\n", "ID", "Attribute name", "Flags", "Threshold", "Value",
                "Worst", "Raw Value", "Status");
    for (int i = 0; i < 30; ++i) {
        // In an entry, byte 0 is the id, 1-2 the flags, 3 the value, 4 the worst value and 5-10
        // the raw value. Id 0 marks an empty slot.
        const std::span<const uint8_t> entry = std::span<const uint8_t>(values).subspan(2 + i * 12, 12);
        if (entry[0] == 0)
            continue;
        // Thresholds are matched by slot, not by id: for i = 2 the entry starts at byte 26 and its
        // threshold is byte 27.
        const uint8_t threshold = thresholds[2 + i * 12 + 1];
        unsigned long long raw = 0;
        // The raw value is stored low byte first, so the loop starts at the top byte: 10 27 00 00
        // 00 00 gives 0x2710, printed as 10000.
        for (int b = 5; b >= 0; --b)
            raw = (raw << 8) | entry[5 + b];
        std::printf("%-4x%-40s", entry[0], attributeName(entry[0]));
        std::printf("%-8x%-16d%-8d%-8d%-16llu", word16(entry, 1), threshold, entry[3], entry[4], raw);
        // Reaching the threshold already counts as failed: with threshold 50, value 51 prints OK
        // and value 50 prints ILL.
        std::printf("%-6s\n", threshold < entry[3] ? "OK" : "ILL");
    }
    std::fflush(stdout);
    return ret;
}

namespace {

// The storage driver's password record: disk index, serial length and text, password.
struct DiskPasswordRecord {
    // The tool fills in disk, serialLength and serial; the password is taken from the driver's
    // answer.
    uint32_t disk;
    uint32_t serialLength;
    char serial[16];
    uint8_t password[32];
};

} // namespace

extern "C" int32_t disk_unlock_test(int, char**)
{
    std::printf("%s", fmsg(M_ASK_WHOLE_DISK));
    std::fflush(stdout);
    char line[128];
    const int n = read_input_line(line, sizeof line);
    if (n <= 0 || n > 63) {
        std::printf("get block device name error\n");
        return -1;
    }
    char device[64];
    std::memcpy(device, line, static_cast<size_t>(n) + 1);
    uint8_t identify[512] = {};
    if (get_identify_result(device, identify) != 0) {
        std::printf("\033[0;32mget_identify_result error errno = %d\033[m\n", errno);
        return -1;
    }
    // Word 128 (byte 256) is the ATA security status: bit 0 supported, bit 1 enabled, bit 2
    // locked, bit 3 frozen. 0 and 1 mean no password is set and 3 means set but open, while 7 is a
    // locked disk and goes on to the unlock.
    const unsigned security = word16(identify, 256) & 0xF;
    if (security == 0 || security == 1) {
        std::printf("\033[0;32m%s is not a lock disk, don't need password\033[m\n", device);
        return -22;
    }
    if (security == 3) {
        std::printf("\033[0;32m%s have already unlocked\033[m\n", device);
        return -22;
    }
    DiskPasswordRecord record{};
    // "/dev/sdc" gives index 2; a name of another form keeps the initial 0.
    if (std::strncmp(device, "/dev/sd", 7) == 0 && device[7] >= 'a' && device[7] <= 'z')
        record.disk = static_cast<uint32_t>(device[7] - 'a');
    // Drops blanks and NULs from the 20-byte serial field, already in reading order, and keeps at
    // most 16 characters. A full `serial` has no terminator, so serialLength bounds it.
    for (int i = 0; i < 20 && record.serialLength < sizeof record.serial; ++i) {
        const char c = static_cast<char>(identify[20 + i]);
        if (c != ' ' && c != '\0')
            record.serial[record.serialLength++] = c;
    }
    const int storage = dev_open("/dev/vezstorage", O_RDWR);
    if (storage < 0) {
        std::printf("open /dev/vezstorage fail\n");
        return -22;
    }
    // The request number includes sizeof record (56 bytes), so a change to the struct also changes
    // the request.
    const int got = dev_ioctl(storage, _IOC(_IOC_READ, 'S', 4, sizeof record), &record);
    dev_close(storage);
    if (got < 0) {
        std::printf("get password fail:%d\n", got);
        return -1;
    }
    const int fd = dev_open(device, O_RDWR | O_NONBLOCK);
    if (fd < 0) {
        std::printf("open %s failed\n", device);
        return -1;
    }
    uint8_t data[512] = {};
    // Word 0 is the control word, where 0 selects the user password; the 32 password bytes follow
    // from word 1, hence offset 2.
    std::memcpy(data + 2, record.password, sizeof record.password);
    // Byte 1 is protocol 5 (PIO data-out) above the extend bit. Byte 2 says that the length is the
    // sector count, in blocks, towards the device. Byte 6 is that count, and F2 is SECURITY
    // UNLOCK.
    uint8_t cdb[16] = {0x85, 5 << 1, 0x06, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0x40, 0xF2, 0};
    uint8_t sense[32] = {};
    sg_io_hdr_t io{};
    io.interface_id = 'S';
    io.cmd_len = sizeof cdb;
    io.cmdp = cdb;
    io.mx_sb_len = sizeof sense;
    io.sbp = sense;
    io.dxfer_direction = SG_DXFER_TO_DEV;
    io.dxfer_len = sizeof data;
    io.dxferp = data;
    const int ret = dev_ioctl(fd, SG_IO, &io);
    dev_close(fd);
    if (ret != 0 || io.host_status != 0) {
        std::printf("send password fail:%d\n", ret != 0 ? ret : io.host_status);
        return -1;
    }
    std::printf("\033[0;32m%s has password, test OK.\033[m\n", device);
    std::fflush(stdout);
    return 0;
}

// Sends 80 bytes: 'w', the index, 14 zeros, then four 16-byte ranges of a 64-bit start and a
// 64-bit end. Both arrays need eight elements, as each number comes as two words.
extern "C" int SetAtaKeyArea(const char* device, uint8_t index, const uint32_t starts[8], const uint32_t ends[8])
{
    const int fd = dev_open(device, O_RDWR | O_NONBLOCK);
    if (fd < 0) {
        std::printf("open %s failed\n", device);
        return -1;
    }
    uint8_t data[80] = {'w', index};
    for (int k = 0; k < 4; ++k) {
        // The low word comes first: starts[0] = 0x10 and starts[1] = 1 make 0x100000010. Range k =
        // 3 lies at offsets 64 and 72 and ends at 80.
        const uint64_t start = static_cast<uint64_t>(starts[2 * k]) | (static_cast<uint64_t>(starts[2 * k + 1]) << 32);
        const uint64_t end = static_cast<uint64_t>(ends[2 * k]) | (static_cast<uint64_t>(ends[2 * k + 1]) << 32);
        std::memcpy(data + 16 + k * 16, &start, 8);
        std::memcpy(data + 16 + k * 16 + 8, &end, 8);
    }
    // Byte 4 is the transfer length of a 6-byte command block. It must agree with dxfer_len, and
    // as one byte it limits `data` to 255 bytes.
    uint8_t cdb[6] = {0x0C, 0, 0, 0, sizeof data, 0};
    uint8_t sense[32] = {};
    sg_io_hdr_t io{};
    io.interface_id = 'S';
    io.cmd_len = sizeof cdb;
    io.cmdp = cdb;
    io.mx_sb_len = sizeof sense;
    io.sbp = sense;
    io.dxfer_direction = SG_DXFER_TO_DEV;
    io.dxfer_len = sizeof data;
    io.dxferp = data;
    const int ret = dev_ioctl(fd, SG_IO, &io);
    dev_close(fd);
    if (ret != 0) {
        std::printf("SetAtaKeyArea return %d\n", ret);
        return -1;
    }
    return 0;
}
