// Flash and UBI volume writers of the firmware upgrade: the NAND volume writer with the
// partition-table change, the UBI board writer, the named UBI writer, the configuration
// erasers, the volume scripts, and chunked transfers with their progress bar.
#include "fw_upgrade.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "fw_factory.h"
#include "tool_env.h"

namespace {

// These paths pass through tool_host_path before use, and each script gets one argument, the
// volume number in decimal.
constexpr const char* kFormatScript = "/usr/sbin/format_ubifs";
constexpr const char* kMountScript = "/usr/sbin/mount_ubifs";
constexpr const char* kUmountScript = "/usr/sbin/umount_ubifs";

// Runs one of the system's volume scripts with a number, without a shell: the argument is an
// integer and the script a fixed path. -1 when it cannot be started, its raw wait status when
// it does not exit with 0, else 0.
int runScript(const char* script, int n)
{
    char host[PATH_MAX];
    if (tool_host_path(host, sizeof host, script) == nullptr)
        return -1;
    char number[16];
    std::snprintf(number, sizeof number, "%d", n);
    // The pipe tells a script that never started from one that ran and failed. Both ends are
    // close-on-exec, so a successful execv closes the child's write end and the parent reads end
    // of file; a failed execv sends its errno instead.
    int report[2];
    if (::pipe2(report, O_CLOEXEC) != 0) {
        std::printf("popen failed, error: %s\n", std::strerror(errno));
        return -1;
    }
    // Text printed so far comes out before the script runs. The child leaves through execv or
    // _exit, so it does not flush a second copy of the buffer.
    std::fflush(stdout);
    const pid_t pid = ::fork();
    if (pid == 0) {
        // Only standard output is dropped; standard error stays as inherited. If /dev/null cannot
        // be opened, the script simply keeps the parent's output.
        const int null = ::open("/dev/null", O_WRONLY);
        if (null >= 0)
            ::dup2(null, STDOUT_FILENO);
        char* const argv[] = {host, number, nullptr};
        ::execv(host, argv);
        // The write below may change errno, so the exec failure is saved first.
        const int error = errno;
        ssize_t ignored = ::write(report[1], &error, sizeof error);
        (void)ignored;
        ::_exit(127);
    }
    ::close(report[1]);
    if (pid < 0) {
        ::close(report[0]);
        std::printf("popen failed, error: %s\n", std::strerror(errno));
        return -1;
    }
    int error = 0;
    // Blocks until the child has either started the script or reported an error. The parent must
    // have closed its own write end by now, or this read would never see end of file.
    const ssize_t got = ::read(report[0], &error, sizeof error);
    ::close(report[0]);
    int status = 0;
    // The child is reaped even when exec failed, so it does not stay behind as a zombie. A signal
    // that interrupts the wait just repeats it.
    while (::waitpid(pid, &status, 0) < 0)
        if (errno != EINTR) {
            std::printf("pclose failed, error: %s\n", std::strerror(errno));
            return -1;
        }
    if (got == static_cast<ssize_t>(sizeof error)) {
        std::printf("popen failed, error: %s\n", std::strerror(error));
        return -1; // never started: failed
    }
    // On Linux a script that exits with 3 yields 768 (3 << 8) and one killed by signal 9 yields 9.
    // Failures can therefore be positive, and callers must test for nonzero, not for below zero.
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? 0 : status;
}

// Writes one package file as "<dir>/<name>"; the name must be one plain file name.
int writeVolumeFile(const char* dir, const UPGRADE_FILE_ITEM& item)
{
    // The name comes from the package and becomes part of a path. The check also ensures a NUL
    // within the field, which the %s below relies on.
    if (!fw_entry_name_safe(item.name, FPK_NAME_LEN)) {
        std::printf("unsafe file name in package, not written\n");
        return -22;
    }
    char path[128];
    // snprintf returns the length it needed, so 128 or more means the path was cut. Such a path is
    // refused with -36 rather than written under a shortened name.
    const int n = std::snprintf(path, sizeof path, "%s/%s", dir, item.name);
    if (n < 0 || static_cast<size_t>(n) >= sizeof path)
        return -36;
    return write_whole_file(path, item.data, item.size);
}

// Writes four zero bytes to version.bin and hands the path back for the caller's message. The
// length is not checked here: callers pass 64 bytes for a directory held in 32, and 160 for one
// held in 97.
int writeVersionFlag(const char* dir, char* pathOut, size_t pathSize)
{
    static const uint8_t kZeros[4] = {};
    std::snprintf(pathOut, pathSize, "%s/version.bin", dir);
    return write_whole_file(pathOut, kZeros, sizeof kZeros);
}

// The comparison includes the terminator, so "uImage2" does not match "uImage", and it stops at
// the field length for a name that fills the field.
bool named(const UPGRADE_FILE_ITEM& item, const char* name)
{
    return std::strncmp(item.name, name, FPK_NAME_LEN) == 0;
}

// Unmounts and formats volume v with the writers' messages; 0 or the failure.
int resetVolume(int v)
{
    // Unmounting comes first, and a failure here leaves the volume unformatted with its old
    // content.
    int result = ubi_umount(v);
    if (result != 0) {
        std::printf("umount ubi%d failed(%d)\n", v, errno);
        return result;
    }
    result = ubi_format(v);
    if (result != 0) {
        std::printf("format the mtd%d failed(%d)\n", v, errno);
        return result;
    }
    return 0;
}

// Builds the directory name in the caller's buffer, which then serves as the prefix for the
// volume's files. The mount script is given only the number, so the directory has to exist before
// it runs.
int mountVolume(int v, char* dir, size_t dirSize)
{
    std::snprintf(dir, dirSize, "/fpk%d", v);
    int result = make_dir_if_missing(dir);
    if (result != 0)
        return result;
    result = ubi_mount(v);
    if (result != 0)
        std::printf("mount /dev/ubi%d_0 failed(%d)\n", v, errno);
    return result;
}

// Unmount and format of a configuration volume: 1 when either script fails, else 0.
int eraseVolume(int v)
{
    // A failed unmount skips the format. Unlike resetVolume this prints nothing of its own and
    // folds any script status into 1.
    if (ubi_umount(v) != 0)
        return 1;
    return ubi_format(v) != 0 ? 1 : 0;
}

// Decides two things: how many volumes ubi_board_write fills, and which volume ubi_config_erase
// clears. Any code not listed counts as a two-volume board.
int oneVolumeBoard(int board)
{
    return board == 14 || board == 15 || board == 21 || board == 29;
}

} // namespace

// The buffer is not const although it is only a source here, which gives fd_write and fd_read one
// signature; either fits the call chunked_transfer makes.
extern "C" ssize_t fd_write(int fd, void* buffer, size_t count)
{
    return tool_dev().write(fd, buffer, count);
}

extern "C" ssize_t fd_read(int fd, void* buffer, size_t count)
{
    return tool_dev().read(fd, buffer, count);
}

// Moves the buffer in pieces of at most one chunk. The result on success is the size of the last
// piece, not the total: 1000 bytes in chunks of 300 go as 300, 300, 300 and 100, and 100 is
// returned.
extern "C" int chunked_transfer(const CHUNK_TRANSFER* t)
{
    if (t == nullptr)
        return -14;
    // A zero length would divide by zero in the percentage, and a zero chunk would never advance
    // the loop.
    if (t->fd < 0 || t->buffer == nullptr || t->length == 0 || t->transfer == nullptr || t->chunk == 0)
        return -22;
    auto* bytes = static_cast<uint8_t*>(t->buffer);
    size_t done = 0;
    int lastPercent = -1;
    ssize_t moved = 0;
    while (done < t->length) {
        const size_t piece = std::min(t->chunk, t->length - done);
        moved = t->transfer(t->fd, bytes + done, piece);
        // A short transfer counts as a failure just like -1; the rest of the piece is not retried.
        // The newline ends the unfinished bar line.
        if (moved != static_cast<ssize_t>(piece)) {
            std::printf("\n");
            return -5;
        }
        done += piece;
        // The product is formed in 64 bits because 50 million bytes times 100 already exceeds 32
        // bits.
        const int percent = static_cast<int>(static_cast<uint64_t>(done) * 100 / t->length);
        // Redrawing only on a changed percentage keeps small chunks from flooding the console.
        if (percent != lastPercent) {
            lastPercent = percent;
            // The carriage return draws over the previous bar. It has 50 cells of two percent
            // each: 37% gives 18 marks and 32 dashes.
            std::string bar = "\r|";
            bar.append(static_cast<size_t>(percent / 2), '#');
            bar.append(static_cast<size_t>(50 - percent / 2), '-');
            std::printf("%s| %3d%%", bar.c_str(), percent);
            std::fflush(stdout);
        }
    }
    std::printf("\n");
    return static_cast<int>(moved);
}

// Unlike runScript this hands the text to a shell, which splits and expands it. The result is 0,
// -1, -22 for null, or the raw wait status, so an exit code of 1 comes back as 256.
extern "C" int run_shell_command(const char* command)
{
    if (command == nullptr)
        return -22;
    std::FILE* pipe = popen(command, "r");
    if (pipe == nullptr) {
        std::printf("popen failed, error: %s\n", std::strerror(errno));
        return -1;
    }
    char buffer[128];
    // The output is read and thrown away so that the command neither blocks on a full pipe nor
    // writes into a closed one.
    while (std::fread(buffer, 1, sizeof buffer, pipe) > 0) {
    }
    const int status = pclose(pipe);
    if (status == -1) {
        std::printf("pclose failed, error: %s\n", std::strerror(errno));
        return -1;
    }
    // a shell that could not run the command exits with 127: that counts as failed too
    return status;
}

extern "C" int ubi_format(int n)
{
    // The device must be unlocked before the script can format it. A negative answer is returned
    // as it is and the script does not run.
    const int unlocked = mtd_set_protect(static_cast<uint32_t>(n), 1);
    if (unlocked < 0) {
        std::printf("mtd%d unlock failed(%d)\n", n, errno);
        return unlocked;
    }
    return runScript(kFormatScript, n);
}

extern "C" int ubi_mount(int n)
{
    return runScript(kMountScript, n);
}

extern "C" int ubi_umount(int n)
{
    return runScript(kUmountScript, n);
}

// Creates one directory level only, so the parent must exist. A failed mkdir returns -1 with the
// reason in errno.
extern "C" int make_dir_if_missing(const char* path)
{
    char host[PATH_MAX];
    if (path == nullptr || tool_host_path(host, sizeof host, path) == nullptr)
        return -22;
    struct stat info {};
    // lstat looks at the entry itself without following a symbolic link, and an entry of any kind
    // counts as present.
    if (::lstat(host, &info) != 0)
        return ::mkdir(host, 0755);
    return 0;
}

extern "C" int change_partition_table(uint64_t totalSize)
{
    // The request block starts zeroed: the path text of the table file fills the first 128 bytes,
    // and the total size follows at byte 128.
    std::unique_ptr<uint8_t[]> block(new (std::nothrow) uint8_t[256]());
    if (!block)
        return -12;
    std::snprintf(reinterpret_cast<char*>(block.get()), 128, "%s", FW_PARTITION_DTB);
    // The size travels as two 32-bit words, low word first: 0x140000000 becomes 0x40000000 and 1.
    const uint32_t words[2] = {static_cast<uint32_t>(totalSize), static_cast<uint32_t>(totalSize >> 32)};
    std::memcpy(block.get() + 128, words, sizeof words);
    const int fd = tool_dev().open(VEZMTD_DEVICE, O_RDWR | O_CLOEXEC, 0);
    if (fd < 0) {
        std::printf("[Dynamic change partition Warning]open %s Warning, ret: %d\n", VEZMTD_DEVICE, errno);
        return -2;
    }
    const int result = tool_dev().ioctl(fd, VEZMTD_UPDATE_DTB, block.get());
    tool_dev().close(fd);
    if (result < 0) {
        std::printf("ioctl %s Warning(SYSBOOT_UPDATE_DTB)\n", VEZMTD_DEVICE);
        // After a failed request the first four bytes of the block are read as the driver's own
        // error code. If the driver left them alone they still hold path text, whose ASCII bytes
        // read as non-negative, and the ioctl result is returned instead.
        int32_t answer = 0;
        std::memcpy(&answer, block.get(), sizeof answer);
        if (answer < 0) {
            std::printf("[Dynamic change partition]change pariton Warning, ret: %d!\n", answer);
            return answer;
        }
        return result;
    }
    std::printf("[Dynamic change partition]change pariton succeed!\n");
    return result;
}

// Prepares the volumes, then fills each from the start of the same item table. The per-volume
// counts come from the last successful fpk_load_verified_items, so that reader has to run first.
// The record is only tested for null.
extern "C" int nand_volume_write(void* record, const UPGRADE_FILE_ITEM* items, int count)
{
    if (record == nullptr || items == nullptr || count <= 0)
        return -14;
    const int volumes = get_mtdpart_num();
    if (volumes < 0)
        return volumes;
    // The counts are global state of the package reader, so they are capped by this call's count
    // to keep the loops inside the items.
    const int volume0Files = std::min(fpk_volume_file_count(0), count);
    bool newTable = false;
    uint64_t total = 0;
    for (int i = 0; i < volume0Files; ++i) {
        // The driver is handed only the path of the table file, so the file must be on disk before
        // change_partition_table is called.
        if (named(items[i], "partion.dtb")) {
            const int written = write_whole_file(FW_PARTITION_DTB, items[i].data, items[i].size);
            if (written != 0) {
                std::printf("write partion.dtb failed(%d)\n", written);
                return written;
            }
            newTable = true;
            break;
        }
    }
    // The sum covers every file of volume 0, the table file and the kernel included.
    for (int i = 0; i < volume0Files; ++i)
        total += items[i].size;

    // The order matters: volume 0 is unmounted before its table changes and formatted afterwards.
    if (newTable) {
        int result = ubi_umount(0);
        if (result != 0) {
            std::printf("umount ubi%d failed(%d)\n", 0, errno);
            return result;
        }
        result = change_partition_table(total);
        if (result < 0) {
            std::printf("update partion wrong!ret is (%d)\n", result);
            // Only -28 ends the upgrade. Other failures, such as -2 when the device cannot be
            // opened, are printed and the format goes ahead.
            if (result == -28) {
                std::printf("unregister/register mtd failed!\n");
                return result;
            }
        }
        result = ubi_format(0);
        if (result != 0) {
            std::printf("format the mtd%d failed(%d)\n", 0, errno);
            return result;
        }
    } else {
        // All volumes are reset before the first is mounted, so a failure here comes before any
        // file has been written.
        for (int v = 0; v < volumes; ++v) {
            const int result = resetVolume(v);
            if (result != 0)
                return result;
        }
    }

    for (int v = 0; v < volumes; ++v) {
        char dir[32];
        int result = mountVolume(v, dir, sizeof dir);
        if (result != 0)
            return result;
        const int files = std::min(fpk_volume_file_count(v), count);
        const UPGRADE_FILE_ITEM* kernel = nullptr;
        int number = 0;
        for (int i = 0; i < files; ++i) {
            // The kernel is held back and written after the other files and the flag, so a run
            // that breaks off earlier has not yet written it to this volume.
            if (named(items[i], "uImage")) {
                kernel = &items[i];
                continue;
            }
            result = writeVolumeFile(dir, items[i]);
            if (result != 0)
                return result;
            std::printf("fpk%d-%d-%d.  write %s len: %d\n", v, files, ++number, items[i].name,
                        static_cast<int>(items[i].size));
        }
        char flag[64];
        result = writeVersionFlag(dir, flag, sizeof flag);
        if (result != 0)
            return result;
        std::printf("fpk%d-%d-%d.  write flag file %s len: %d\n", v, files, files, flag, 4);
        // A missing kernel shows up only here, with the volume's other files already written, and
        // no later volume is started.
        if (kernel == nullptr) {
            std::printf("\ncan't find uImage\n");
            return -22;
        }
        result = writeVolumeFile(dir, *kernel);
        // Printed before the result is tested, so the kernel's line appears for a failed write
        // too.
        std::printf("fpk%d-%d-%d.  write %s len: %d\n", v, files, ++number, kernel->name,
                    static_cast<int>(kernel->size));
        if (result != 0)
            return result;
    }
    return 0;
}

// Each volume is reset, mounted and filled before the next one is touched, unlike in
// nand_volume_write. The kernel then goes to its volume or through kernel_image_write, depending
// on the board code.
extern "C" int ubi_board_write(void* record, const UPGRADE_FILE_ITEM* items, int count)
{
    if (record == nullptr || items == nullptr || count <= 0)
        return -14;
    uint8_t board = 0;
    const int code = get_board_code(&board);
    if (code != 0)
        return code;
    // The two choices are independent: board 14 has one volume and a separate kernel, 29 one
    // volume with the kernel inside, 34 two volumes with the kernel inside.
    const int volumes = oneVolumeBoard(board) ? 1 : 2;
    const bool kernelInVolume = board == 29 || board == 34;
    const UPGRADE_FILE_ITEM* kernel = nullptr;
    for (int v = 0; v < volumes; ++v) {
        int result = resetVolume(v);
        if (result != 0)
            return result;
        char dir[32];
        result = mountVolume(v, dir, sizeof dir);
        if (result != 0)
            return result;
        const int files = std::min(fpk_volume_file_count(v), count);
        int number = 0;
        for (int i = 0; i < files; ++i) {
            // Where the kernel belongs in the volume, uImage falls through and is written like any
            // other file, in package order.
            if (!kernelInVolume && named(items[i], "uImage")) {
                kernel = &items[i];
                continue;
            }
            result = writeVolumeFile(dir, items[i]);
            if (result != 0)
                return result;
            std::printf("fpk%d-%d-%d.  write %s len: %d\n", v, files, ++number, items[i].name,
                        static_cast<int>(items[i].size));
        }
        char flag[64];
        result = writeVersionFlag(dir, flag, sizeof flag);
        if (result != 0)
            return result;
        std::printf("fpk%d-%d-%d.  write flag file %s len: %d\n", v, files, files, flag, 4);
    }
    if (kernelInVolume)
        return 0;
    if (kernel == nullptr) {
        std::printf("\ncan't find uImage\n");
        return -22;
    }
    std::printf("boot-1-1.  write uImage len: %d\n", static_cast<int>(kernel->size));
    // The separate kernel is written last, once every volume is complete. If it fails, the volumes
    // already hold the new files.
    const int result = kernel_image_write(kernel->data, kernel->size);
    if (result != 0) {
        std::printf("\nupdate boot failed(%d)!\n", result);
        return result;
    }
    return 0;
}

// The value 255 means that there is no such volume; ubi_named_write answers it with -22 before it
// runs a script.
extern "C" int named_ubi_number(void)
{
    return 255;
}

extern "C" int ubi_named_write(const UBI_PARTITION_DESC* descriptor, const PARTITION_FILE_NODE* nodes,
                               const UPGRADE_FILE_ITEM* items, int count, uint32_t)
{
    if (descriptor == nullptr || nodes == nullptr || items == nullptr || count <= 0)
        return -14;
    const int ubi = named_ubi_number();
    if (ubi == 255)
        return -22;
    int result = ubi_umount(ubi);
    if (result != 0) {
        std::printf("umount ubi%d failed(%hhu)\n", ubi, static_cast<unsigned char>(errno));
        return result;
    }
    result = ubi_format(ubi);
    if (result != 0) {
        std::printf("format the mtd%d failed(%hhu)\n", ubi, static_cast<unsigned char>(errno));
        return result;
    }
    char dir[97] = {};
    // The buffer is zeroed beforehand, which supplies the terminator when the directory field is
    // filled to its last byte.
    std::memcpy(dir, descriptor->directory, sizeof descriptor->directory);
    result = make_dir_if_missing(dir);
    if (result != 0)
        return result;
    result = ubi_mount(ubi);
    if (result != 0) {
        std::printf("mount /dev/ubi%d_0 failed(%hhu)\n", ubi, static_cast<unsigned char>(errno));
        return result;
    }
    int number = 0;
    for (const PARTITION_FILE_NODE* node = nodes; node != nullptr; node = node->next) {
        char name[33] = {};
        std::memcpy(name, node->name, sizeof node->name);
        std::printf("partnum:%hhu\n", node->partitions[0]);
        std::printf("fileName :%s\n", name);
        bool listed = false;
        // The list ends at 0xFF. With 3, 7, 0xFF the file belongs to partitions 3 and 7, and bytes
        // after the mark are ignored.
        for (uint8_t p : node->partitions) {
            if (p == 0xFF)
                break;
            listed = listed || p == descriptor->partitionId;
        }
        if (!listed)
            continue;
        for (int i = 0; i < count; ++i) {
            if (!named(items[i], name))
                continue;
            const int written = writeVolumeFile(dir, items[i]);
            const char* format =
                written == 0 ? "%s-%d-%d.  write %s len: %d\n" : "%s-%d-%d.  write %s len: %d error!\n";
            // Printed before the return, so the file that failed is named as well.
            std::printf(format, dir, count, number++, items[i].name, static_cast<int>(items[i].size));
            if (written != 0)
                return written;
        }
    }
    if (descriptor->versionFlag != 0) {
        char flag[160];
        const int written = writeVersionFlag(dir, flag, sizeof flag);
        if (written != 0) {
            std::printf("%s-%d-%d.  write %s len: %lu error!\n", dir, count, number, "version.bin", 4ul);
            return written;
        }
        std::printf("%s-%d-%d.  write flag file %s len: %lu\n", dir, count, number, flag, 4ul);
    }
    return 0;
}

// The configuration volume is the one after the firmware volumes: number 1 on board 21, number 2
// on board 34. A script failure gives 1, an unreadable board code its own error.
extern "C" int ubi_config_erase(void)
{
    uint8_t board = 0;
    const int code = get_board_code(&board);
    if (code != 0)
        return code;
    return eraseVolume(oneVolumeBoard(board) ? 1 : 2);
}

extern "C" int data_config_erase(void)
{
    // A negative lookup result is passed on unchanged, so it can be told from the 1 of a failed
    // erase.
    const int partition = find_mtd_by_name("data_config");
    if (partition < 0)
        return partition;
    return eraseVolume(partition);
}
