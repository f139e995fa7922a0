// The writers of cramfs boards: the image written raw to flash partition 1 through its block
// device and read back, and the erase of partition 0.
#include "fw_upgrade.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <linux/fs.h>
#include <memory>
#include <mtd/mtd-user.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include "tool_env.h"

namespace {

const UPGRADE_FILE_ITEM* g_cramfsImage = nullptr; // remembered by the writer for the check

int flushPerform(void* ctx)
{
    return ::ioctl(*static_cast<int*>(ctx), BLKFLSBUF, 0);
}

ssize_t readTransfer(int fd, void* buffer, size_t count)
{
    return fd_read(fd, buffer, count);
}

} // namespace

extern "C" int cramfs_write(void* record, const UPGRADE_FILE_ITEM* items, int count)
{
    if (record == nullptr || items == nullptr || count < 0)
        return -14;
    g_cramfsImage = nullptr;
    for (int i = 0; i < count; ++i)
        if (std::strncmp(items[i].name, "cramfs.img", FPK_NAME_LEN) == 0) {
            g_cramfsImage = &items[i];
            break;
        }
    if (g_cramfsImage == nullptr) {
        std::printf("ERROR: 'cramfs.img' no find !!\n");
        return -2;
    }
    int result = mtd_set_protect(1, 1);
    if (result < 0) {
        std::printf("mtd%d unlock failed(%d)\n", 1, errno);
        return result;
    }
    const int fd = tool_dev().open(FW_MTDBLOCK1, O_WRONLY | O_NONBLOCK | O_DSYNC | O_CLOEXEC, 0);
    if (fd < 0) {
        std::printf("open file %s failed, errno: %d\n", FW_MTDBLOCK1, errno);
        mtd_set_protect(1, 0);
        return fd;
    }
    CHUNK_TRANSFER transfer{fd, const_cast<uint8_t*>(g_cramfsImage->data), g_cramfsImage->size, FW_RAW_CHUNK, fd_write};
    result = chunked_transfer(&transfer);
    if (result < 0) {
        std::printf("write failed, errno: %d\n", result);
    } else {
        result = 0;
        int device = fd;
        char text[64];
        std::snprintf(text, sizeof text, "ioctl BLKFLSBUF %s", FW_MTDBLOCK1);
        if (tool_system_action(text, flushPerform, &device) != 0)
            std::printf("ioctl cmd BLKFLSBUF failed, errno:%d\n", errno);
    }
    tool_dev().close(fd);
    mtd_set_protect(1, 0);
    return result;
}

extern "C" int cramfs_verify(const UPGRADE_FILE_ITEM* items)
{
    const UPGRADE_FILE_ITEM* image = g_cramfsImage;
    if (items == nullptr || image == nullptr)
        return -14;
    const int fd = tool_dev().open(FW_MTDBLOCK1, O_RDONLY | O_CLOEXEC, 0);
    if (fd < 0) {
        std::printf("open file %s failed[%d]\n", FW_MTDBLOCK1, errno);
        return fd;
    }
    std::unique_ptr<uint8_t[]> back(new (std::nothrow) uint8_t[image->size > 0 ? image->size : 1]);
    if (!back) {
        std::printf("open file %s failed[%d]\n", FW_MTDBLOCK1, -12);
        tool_dev().close(fd);
        return -12;
    }
    CHUNK_TRANSFER transfer{fd, back.get(), image->size, FW_RAW_CHUNK, readTransfer};
    int result = chunked_transfer(&transfer);
    if (result < 0)
        std::printf("read failed, errno: %d\n", result);
    posix_fadvise(fd, 0, image->size, POSIX_FADV_DONTNEED);
    tool_dev().close(fd);
    if (result < 0)
        return result;
    return std::memcmp(back.get(), image->data, image->size) == 0 ? 0 : -5;
}

extern "C" int mtd0_erase(void)
{
    const int fd = tool_dev().open(FW_MTD0, O_RDWR | O_SYNC | O_CLOEXEC, 0);
    if (fd < 0) {
        std::printf("open file %s failed, errno:%d\n", FW_MTD0, errno);
        return fd;
    }
    mtd_info_user info{};
    int result = tool_dev().ioctl(fd, MEMGETINFO, &info);
    if (result < 0) {
        std::printf("ioctl cmd %d failed[%d]\n", static_cast<int>(MEMGETINFO), errno);
    } else {
        erase_info_user erase{0, info.size};
        result = tool_dev().ioctl(fd, MEMERASE, &erase);
        if (result < 0)
            std::printf("ioctl cmd MEMERASE failed, errno:%d\n", errno);
    }
    tool_dev().close(fd);
    return result;
}
