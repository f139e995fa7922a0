// The RAID item: the maker's md extensions on an array and one member disk.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/sysmacros.h>
#include <vector>

#include "factory_internal.h"
#include "vez_factory.h"

namespace {

// Sends a fixed series of md ioctls to an array and prints a verdict for each request sent, after
// comparing the array's safe-mode delay in sysfs with two accepted values. The entry function
// first checks that the opened node carries the md major. The requests then run in order on that
// one handle, and a failed one does not stop the next. The return value covers only the argument
// count and opening the array; test outcomes appear in the printed text alone.
constexpr unsigned kMdMajor = 9;

unsigned long mdRequest(unsigned nr)
{
    // Direction and size are encoded as none, even for requests that pass a buffer, so the number
    // carries no length. Where _IOC_NONE is zero, request 45 becomes 0x92D.
    return _IOC(_IOC_NONE, kMdMajor, nr, 0);
}

void verdict(const char* test, int result)
{
    if (result == 0)
        std::printf("\033[0;32m%s test OK.\033[m\n", test);
    else
        std::printf("\033[0;32m%s test failed:%d.\033[m\n", test, result);
}

void flushTest(const char* array)
{
    const char* slash = std::strrchr(array, '/');
    // /dev/md0 is reduced to md0, giving /sys/block/md0/md/safe_mode_delay; a name without a slash
    // is used whole.
    const std::string name = slash != nullptr ? slash + 1 : array;
    const std::string path = "/sys/block/" + name + "/md/safe_mode_delay";
    char word[31] = {};
    const int fd = dev_open(path.c_str(), O_RDONLY);
    if (fd >= 0) {
        // Reading at most 30 bytes leaves room in word for the terminator.
        const ssize_t n = tool_dev().read(fd, word, 30);
        dev_close(fd);
        if (n > 0)
            word[n] = '\0';
        for (char* p = word; *p != '\0'; ++p)
            if (*p == ' ' || *p == '\n' || *p == '\t') {
                *p = '\0';
                break;
            }
    }
    if (std::strcmp(word, "5.001") == 0 || std::strcmp(word, "5.010") == 0)
        std::printf("\033[0;32mflush test OK.\033[m\n");
    else
        std::printf("\033[0;32mflush test failed:%s.\033[m\n", word);
}

} // namespace

extern "C" int32_t raid_api_test(int argc, char** argv)
{
    if (argc != 3) {
        std::printf("usage: raidAPI /dev/md0 /dev/sda\n");
        return -1;
    }
    char array[32], member[32];
    std::snprintf(array, sizeof array, "%s", argv[1]);
    std::snprintf(member, sizeof member, "%s", argv[2]);
    const int md = dev_open(array, O_RDWR);
    if (md < 0) {
        std::printf("open %s failed.\n", array);
        return -1;
    }
    struct stat info {};
    if (dev_stat(array, &info) != 0) {
        std::printf("%s get stat failed.\n", array);
        dev_close(md);
        return 0;
    }
    // Requests of the md family must never reach a device of another driver.
    if (major(info.st_rdev) != kMdMajor) {
        std::printf("%s is not a raid\n", array);
        dev_close(md);
        return 0;
    }
    const int disk = dev_open(member, O_RDWR);
    if (disk < 0)
        std::printf("open %s failed.\n", member);
    flushTest(array);
    int32_t one = 1;
    verdict("remapinfo", dev_ioctl(md, mdRequest(45), &one));
    char idle[4] = {'i', 'd', 'l', 'e'};
    verdict("start recovery", dev_ioctl(md, mdRequest(55), idle));
    int32_t zero = 0;
    verdict("bitmap check", dev_ioctl(md, mdRequest(56), &zero));
    std::vector<uint8_t> bitmap(4104, 0);
    bitmap[0] = 1;
    verdict("bitmap set", dev_ioctl(md, mdRequest(54), bitmap.data()));
    struct stat memberInfo {};
    if (dev_stat(member, &memberInfo) != 0) {
        std::printf("get stat failed.\n");
    } else {
        // The member's device number itself travels in the pointer argument, not an address:
        // device 8:0 is passed as 0x800.
        verdict("replace",
                dev_ioctl(md, mdRequest(46), reinterpret_cast<void*>(static_cast<uintptr_t>(memberInfo.st_rdev))));
    }
    if (disk >= 0)
        dev_close(disk);
    dev_close(md);
    std::fflush(stdout);
    return 0;
}
