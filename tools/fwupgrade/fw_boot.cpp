// Boot-loader and kernel image update through the boot update driver: signature, platform
// name and version checks, the write between the "STA" and "END" flags, the read-back, and
// kernel images written through the driver or to a device path. Every update sequence of the
// driver ends with its stop request.
#include "fw_upgrade.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "fw_factory.h"
#include "fw_settings.h"
#include "fw_signature.h"
#include "tool_env.h"

namespace {

constexpr uint32_t kRecordSize = sizeof(UPGRADE_WRITE_CTX);
constexpr uint32_t kRecordPathOffset = 64;

// A failed stop is only printed. Callers keep the result of the step that mattered, so a stop
// error never replaces a write or compare error, nor turns a success into a failure.
void stopSequence(int device)
{
    if (tool_dev().ioctl(device, VEZSYSBOOT_UPDATE_STOP, nullptr) < 0)
        std::printf("ioctl %s failed(SYSBOOT_UPDATE_STOP), errno: %d\n", VEZSYSBOOT_DEVICE, errno);
}

// Passes the driver the address of the unlock word and returns its answer, negative on failure.
// errno is cleared first so that a message printed by the caller doesn't show a value left over
// from an earlier call. Callers must follow with stopSequence() even when this fails.
int openBootArea(int device)
{
    uint32_t unlock = FW_BOOT_UNLOCK_WORD;
    errno = 0;
    return tool_dev().ioctl(device, VEZSYSBOOT_UPDATE_UBOOT, &unlock);
}

// Writes all of `length` bytes; the last write's result when it fails.
ssize_t writeAll(int device, const uint8_t* data, size_t length)
{
    size_t done = 0;
    while (done < length) {
        // A short write is continued from where it stopped: for 10 bytes, a first write of 4 leads
        // to a second call for the 6 bytes from offset 4.
        const ssize_t n = tool_dev().write(device, data + done, length - done);
        // A result of 0 counts as failure too, as the loop would otherwise repeat without making
        // progress.
        if (n <= 0)
            return n < 0 ? n : -5;
        done += static_cast<size_t>(n);
    }
    return static_cast<ssize_t>(done);
}

// Both flags go to the same place, directly behind the image. For a length of 0x1000, "STA" is
// written at 0x1000, then the image to 0..0xFFF, then "END" at 0x1000. Every failure returns
// before the "END" write, so "END" is only written after the whole image has been accepted.
int writeSteps(int device, const uint8_t* image, uint32_t length)
{
    off_t at = tool_dev().lseek(device, length, SEEK_SET);
    if (at != static_cast<off_t>(length)) {
        std::printf("lseek start flag offset failed(0x%x)\n", static_cast<unsigned>(at));
        return -22;
    }
    int result = write_update_flag(device, "STA", 3);
    if (result < 0)
        return result;
    // The flag write moved the position behind the image, so it must go back to 0 or the image
    // would land after the flag.
    tool_dev().lseek(device, 0, SEEK_SET);
    const ssize_t written = writeAll(device, image, length);
    if (written < 0) {
        std::printf("write %s failed, errno: %d\n", VEZSYSBOOT_DEVICE, errno);
        return static_cast<int>(written);
    }
    at = tool_dev().lseek(device, length, SEEK_SET);
    if (at != static_cast<off_t>(length)) {
        std::printf("lseek end flag offset failed(0x%x)\n", static_cast<unsigned>(at));
        return -22;
    }
    return write_update_flag(device, "END", 3);
}

// Compares the device with the image piece by piece, which keeps the buffer small whatever the
// image size. Only the `length` image bytes are compared, not the flag behind them.
int verifySteps(int device, const uint8_t* image, uint32_t length)
{
    tool_dev().lseek(device, 0, SEEK_SET);
    uint8_t piece[FW_BOOT_PIECE];
    uint32_t position = 0;
    while (position < length) {
        // The last piece is cut to what is left: an image of two and a half pieces ends with a
        // read of half a piece, so the flag is never read as image data.
        const uint32_t want = std::min<uint32_t>(FW_BOOT_PIECE, length - position);
        const ssize_t n = tool_dev().read(device, piece, want);
        if (n < 0) {
            std::printf("read %s failed, errno: %d\n", VEZSYSBOOT_DEVICE, errno);
            return static_cast<int>(n);
        }
        if (n == 0)
            return -14; // the device ended before the image did
        // Compares and advances by the count really read, not by `want`, so a short read is simply
        // followed by another one.
        if (std::memcmp(piece, image + position, static_cast<size_t>(n)) != 0) {
            std::printf("length = 0x%x, len = 0x%x, index = 0x%x\n", length, length - position, position);
            return -14;
        }
        position += static_cast<uint32_t>(n);
    }
    return 0;
}

} // namespace

// Negative values print nothing.
extern "C" void print_uboot_progress(int value)
{
    if (value >= 0)
        std::printf("uboot_progress=%d\n", value);
}

// Unlike writeAll(), a short write is not continued but counts as failure. Success is 0, not the
// byte count. `text` must be zero-terminated for the message, while `length` leaves the terminator
// out.
extern "C" int write_update_flag(int device, const char* text, size_t length)
{
    const ssize_t n = tool_dev().write(device, text, length);
    if (n != static_cast<ssize_t>(length)) {
        std::printf("write update flag '%s' failed, errno: %d\n", text, errno);
        return n < 0 ? static_cast<int>(n) : -5;
    }
    return 0;
}

extern "C" int boot_platform_check(const void* image, uint32_t length)
{
    const UPGRADE_PLATFORM_OPS* ops = platform_ops();
    // Without installed ops the default table supplies the offset, so the check also works when
    // the caller installed none.
    const uint32_t offset = ops != nullptr ? ops->platformNameOffset : g_default_platform_ops.platformNameOffset;
    // The sum is formed in 64 bits because it could wrap in 32: offset 0xFFFFFFF0 plus 64 would
    // become 48, and a 100-byte image would pass with a field far outside it.
    if (image == nullptr || uint64_t{length} < uint64_t{offset} + 64)
        return -14;
    const char* field = static_cast<const char*>(image) + offset;
    const char* name = platform_get_name();
    if (name == nullptr)
        return -2;
    // The cap of 64 keeps the comparison inside the field whose bounds were checked above. An
    // empty name is refused explicitly, since comparing zero characters would match every image.
    const size_t n = strnlen(name, 64);
    return n > 0 && std::strncmp(field, name, n) == 0 ? 0 : -2;
}

// Accepts an image whose version is equal to or newer than the one stored on the device. It opens
// and stops a driver sequence of its own, so a write that follows has to open the boot area again.
extern "C" int boot_version_check(int device, const void* image, uint32_t length)
{
    if (image == nullptr)
        return -14;
    const int version = platform_get_boot_version(image, length);
    if (version < 0)
        return version;
    if (device < 0)
        return -22;
    int result = openBootArea(device);
    if (result >= 0) {
        const UPGRADE_PLATFORM_OPS* ops = platform_ops();
        const uint32_t offset = ops != nullptr ? ops->bootVersionOffset : g_default_platform_ops.bootVersionOffset;
        // One byte more than is read, all zero, so the text stays terminated for strtol() even
        // when all 8 bytes are digits.
        char text[9] = {};
        if (tool_dev().lseek(device, offset, SEEK_SET) != static_cast<off_t>(offset)) {
            result = -22;
        } else {
            const ssize_t n = tool_dev().read(device, text, 8);
            if (n < 0) {
                result = static_cast<int>(n);
            } else {
                const long installed = std::strtol(text, nullptr, 10);
                // With "00000120" on the device, image version 119 gives -22, while 120 and 121
                // give 0.
                result = version < installed ? -22 : 0;
            }
        }
    }
    stopSequence(device);
    return result;
}

// `image` must point to `length` readable bytes; it is not tested here. The sequence is stopped on
// success and on failure alike.
extern "C" int boot_loader_write(int device, const void* image, uint32_t length)
{
    if (device < 0)
        return -22;
    int result = openBootArea(device);
    if (result < 0) {
        std::printf("ioctl %s failed(SYSBOOT_UPDATE_UBOOT), errno: %d\n", VEZSYSBOOT_DEVICE, errno);
    } else {
        result = writeSteps(device, static_cast<const uint8_t*>(image), length);
    }
    stopSequence(device);
    return result;
}

// Runs as a separate sequence after the write has been stopped, and reads the area again from
// offset 0.
extern "C" int boot_loader_verify(int device, const void* image, uint32_t length)
{
    if (device < 0)
        return -22;
    int result = openBootArea(device);
    if (result < 0) {
        std::printf("ioctl %s failed(SYSBOOT_UPDATE_UBOOT), errno: %d\n", VEZSYSBOOT_DEVICE, errno);
    } else {
        result = verifySteps(device, static_cast<const uint8_t*>(image), length);
    }
    stopSequence(device);
    return result;
}

// Signature and platform name are checked before the device is opened, and the version before
// anything is written, so a refused image leaves the boot area unwritten. Each stage has its own
// result code.
extern "C" int boot_loader_update(const void* image, uint32_t length)
{
    if (image == nullptr)
        return -14;
    const UPGRADE_PLATFORM_OPS* ops = platform_ops();
    const uint32_t keyId = ops != nullptr ? ops->bootKeyId : g_default_platform_ops.bootKeyId;
    if (boot_signature_check(keyId, image, length) != 0)
        return -1;
    print_uboot_progress(5);
    if (boot_platform_check(image, length) != 0)
        return -2;
    print_uboot_progress(18);
    const int device = tool_dev().open(VEZSYSBOOT_DEVICE, O_RDWR | O_CLOEXEC, 0);
    if (device < 0) {
        std::printf("open %s failed, errno: %d\n", VEZSYSBOOT_DEVICE, errno);
        return device;
    }
    int result = 0;
    if (boot_version_check(device, image, length) != 0) {
        result = -22;
    } else {
        print_uboot_progress(31);
        const int written = boot_loader_write(device, image, length);
        if (written != 0) {
            // Only -11 is passed on; other write errors, such as -22 from a failed seek, reach the
            // caller as -5.
            result = written == -11 ? -11 : -5;
        } else {
            print_uboot_progress(81);
            if (boot_loader_verify(device, image, length) != 0)
                result = -14;
            else
                print_uboot_progress(100);
        }
    }
    tool_dev().close(device);
    return result;
}

// Maps the file, runs the update on it and then removes it, whether the update worked or not. A
// path that can't be opened, or is a directory, returns earlier and is not removed. A failed
// removal doesn't change the result.
extern "C" int boot_loader_update_file(const char* path)
{
    if (path == nullptr) {
        std::printf("invalid filepath\n");
        return -22;
    }
    const int fd = tool_dev().open(path, O_RDONLY | O_CLOEXEC, 0);
    if (fd < 0) {
        std::printf("open file %s failed, errno: %d\n", path, errno);
        return fd;
    }
    struct stat info {};
    if (::fstat(fd, &info) != 0 || S_ISDIR(info.st_mode)) {
        std::printf("invalid filepath\n");
        tool_dev().close(fd);
        return -22;
    }
    int result = 0;
    // The update takes a 32-bit length, so a larger file can't be passed on: 0x100000000 bytes
    // would be cut to 0. An empty file has nothing to map.
    if (info.st_size <= 0 || static_cast<unsigned long long>(info.st_size) > UINT32_MAX) {
        std::printf("fstat error, errno: %d\n", errno);
        result = -29;
    } else {
        const size_t size = static_cast<size_t>(info.st_size);
        void* map = tool_dev().mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
        if (map == MAP_FAILED) {
            std::printf("mmap failed.\n");
            result = -14;
        } else {
            // The ops must be in place before the update, which reads its key id and offsets
            // through platform_ops(), and are taken out again before the mapping is released.
            install_default_ops();
            result = boot_loader_update(map, static_cast<uint32_t>(size));
            platform_ops_remove();
            tool_dev().munmap(map, size);
        }
    }
    tool_dev().close(fd);
    // never remove the root folder itself (in the sandbox: the sandbox root)
    char host[PATH_MAX], resolved[PATH_MAX], root[PATH_MAX], rootResolved[PATH_MAX];
    // Comparing resolved paths also recognises the root when it is reached through links or "..",
    // as in "/tmp/..".
    const bool isRoot = tool_host_path(host, sizeof host, path) != nullptr && ::realpath(host, resolved) != nullptr &&
                        tool_host_path(root, sizeof root, "/") != nullptr &&
                        (std::strcmp(resolved, "/") == 0 ||
                         (::realpath(root, rootResolved) != nullptr && std::strcmp(resolved, rootResolved) == 0));
    if (!isRoot && remove_path(path) != 0)
        std::printf("rm %s failed[%d]\n", path, errno);
    if (result != 0)
        std::printf(" failed(%d)!\n", result);
    else
        std::printf("Update successfully !\n");
    return result;
}

// Takes the driver's kernel request instead of the boot area one: no unlock word, no flags around
// the data and no read-back. Returns 0 on success, not the number of bytes.
extern "C" int kernel_image_write(const void* image, uint32_t length)
{
    errno = 0;
    const int device = tool_dev().open(VEZSYSBOOT_DEVICE, O_RDWR | O_CLOEXEC, 0);
    if (device < 0) {
        std::printf("open %s failed, errno: %d\n", VEZSYSBOOT_DEVICE, errno);
        return device;
    }
    int result = tool_dev().ioctl(device, VEZSYSBOOT_UPDATE_UIMAGE, nullptr);
    if (result < 0) {
        std::printf("ioctl %s failed(SYSBOOT_UPDATE_UIAMGE), errno: %d\n", VEZSYSBOOT_DEVICE, errno);
    } else {
        tool_dev().lseek(device, 0, SEEK_SET);
        const ssize_t written = writeAll(device, static_cast<const uint8_t*>(image), length);
        if (written < 0) {
            std::printf("write %s failed, errno: %d\n", VEZSYSBOOT_DEVICE, errno);
            result = static_cast<int>(written);
        } else {
            result = 0;
        }
    }
    stopSequence(device);
    tool_dev().close(device);
    return result;
}

extern "C" int boot_write_path(const char* path, const void* image, uint32_t length)
{
    if (image == nullptr)
        return -14;
    // With O_DSYNC a write returns only once its data has been handed to the storage, and without
    // O_CREAT the path must already exist.
    const int fd = tool_dev().open(path, O_RDWR | O_DSYNC | O_CLOEXEC, 0);
    if (fd < 0) {
        std::printf("open %s failed, errno: %d\n", path, errno);
        return fd;
    }
    if (tool_dev().lseek(fd, 0, SEEK_SET) != 0) {
        std::printf("lseek failed, lseek SEEK_SET error, errno=%d!\n", errno);
        tool_dev().close(fd);
        return -1;
    }
    const ssize_t n = tool_dev().write(fd, image, length);
    tool_dev().close(fd);
    if (n < 0) {
        std::printf("write %s failed, errno: %d\n", path, errno);
        return static_cast<int>(n);
    }
    // There is one write and no retry, so a short count is reported as a target that is too small.
    if (static_cast<uint32_t>(n) != length) {
        std::printf("not enough space to write, please confirm the partition size!\n");
        return -27;
    }
    std::printf("boot %s.  write uImage len: %u\n", path, length);
    return 0;
}

// Writes the first item named "uImage" to the path held in the record and ignores later ones.
// `record` must span kRecordSize bytes. The last two parameters are not used.
extern "C" int boot_update_from_items(void* record, const UPGRADE_FILE_ITEM* items, int count, uint32_t, uint32_t)
{
    if (record == nullptr || items == nullptr || count <= 0)
        return -14;
    // the path text lies at byte 64 of the record and must end inside it
    const char* text = static_cast<const char*>(record) + kRecordPathOffset;
    // The search is limited to the bytes from the path to the end of the record, so an
    // unterminated path is refused before it is used as a string.
    if (std::memchr(text, '\0', kRecordSize - kRecordPathOffset) == nullptr || text[0] == '\0')
        return -22;
    for (int i = 0; i < count; ++i) {
        if (std::strncmp(items[i].name, "uImage", FPK_NAME_LEN) != 0)
            continue;
        const int result = boot_write_path(text, items[i].data, items[i].size);
        if (result != 0)
            std::printf("\nupdate boot failed(%d)!\n", result);
        return result;
    }
    std::printf("\ncan't find uImage\n");
    return -2;
}
