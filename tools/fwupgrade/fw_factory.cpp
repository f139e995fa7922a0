// The package tool's command "factory" and its program entry: boot arguments, the package in
// memory or downloaded after a network link came up, every entry name checked before the
// first file is written, and the shared file utilities. Fixed paths and devices go through the
// tools' seams, so a sandbox root holds /proc/cmdline, /dev/mem and /home.
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <linux/mii.h>
#include <linux/sockios.h>
#include <memory>
#include <string>
#include <net/if.h>
#include <sys/file.h>
#include <sys/klog.h>
#include <sys/mman.h>
#include <sys/reboot.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include "fw_download.h"
#include "fw_factory.h"
#include "fw_package.h"
#include "fw_platform.h"
#include "fw_tempfile.h"
#include "tool_env.h"

namespace {

constexpr size_t kCmdlineLen = 512;
constexpr size_t kServerLen = 16; // dotted IPv4 text and its NUL
constexpr int kLinkPasses = 10;
const char* const kInterfaces[] = {"eth0", "eth1", "eth2"};

std::string hostPath(const char* logical)
{
    char out[PATH_MAX];
    return tool_host_path(out, sizeof out, logical) != nullptr ? std::string(out) : std::string();
}

// The boot arguments, at most 511 bytes, NUL-terminated. 0, -2 or -5.
int readCmdline(char* text)
{
    std::memset(text, 0, kCmdlineLen);
    const int fd = tool_dev().open(FW_CMDLINE_PATH, O_RDONLY | O_CLOEXEC, 0);
    if (fd < 0) {
        std::printf("open %s failed\n", FW_CMDLINE_PATH);
        return -2;
    }
    const ssize_t n = tool_dev().read(fd, text, kCmdlineLen - 1);
    tool_dev().close(fd);
    if (n < 0) {
        std::printf("read %s failed(%d)\n", FW_CMDLINE_PATH, static_cast<int>(n));
        return -5;
    }
    return 0;
}

// Copies a field of `length` characters into out; false when it does not fit `capacity`.
bool copyField(char* out, size_t capacity, const char* field, size_t length)
{
    if (length >= capacity)
        return false;
    std::memcpy(out, field, length);
    out[length] = '\0';
    return true;
}

int klogPerform(void* ctx)
{
    return klogctl(*static_cast<int*>(ctx), nullptr, 0);
}

void setConsoleLog(int action)
{
    char text[32];
    std::snprintf(text, sizeof text, "klogctl %d", action);
    tool_system_action(text, klogPerform, &action);
}

constexpr const char* kUsage = "usage: fwupgrade [-f [PACKAGE]]";

constexpr const char* kRemountCommand = "mount -o remount,size=100% /";

int remountPerform(void*)
{
    std::FILE* pipe = popen(kRemountCommand, "r");
    if (pipe == nullptr)
        return 1;
    return pclose(pipe) == -1 ? 2 : 0;
}

int rebootPerform(void*)
{
    return reboot(RB_AUTOBOOT);
}

void ignoreSignal(int) {}

// One update at a time on one root: the lock file in the root is held (flock) for the whole run
// and released by the kernel however the run ends.
class UpdateLock {
public:
    UpdateLock()
    {
        const std::string host = hostPath(FW_LOCK_PATH);
        fd_ = host.empty() ? -1 : ::open(host.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd_ < 0) {
            std::printf("cannot open the lock file %s (%d)\n", FW_LOCK_PATH, errno);
            return;
        }
        if (flock(fd_, LOCK_EX | LOCK_NB) != 0) {
            std::printf(errno == EWOULDBLOCK ? "another update is running (%s is locked)\n" : "cannot lock %s\n",
                        FW_LOCK_PATH);
            ::close(fd_);
            fd_ = -1;
        }
    }
    ~UpdateLock()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    UpdateLock(const UpdateLock&) = delete;
    UpdateLock& operator=(const UpdateLock&) = delete;

    bool held() const { return fd_ >= 0; }

private:
    int fd_ = -1;
};

// Opens the package for reading into *fd: 0, -2 (with the message of a failed open) or -22. A
// package is read from a plain file, or from the memory device at its fixed path: anything else
// (a FIFO would hold the open for ever, a folder cannot be mapped) is refused. The open does not
// wait, so a FIFO is refused rather than waited on.
int openPackage(const char* path, int* fd)
{
    *fd = tool_dev().open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC, 0);
    if (*fd < 0) {
        std::printf("open file %s failed, errno: %d\n", path, errno);
        return -2;
    }
    struct stat info {};
    const bool memoryDevice = std::strncmp(path, FW_DEFAULT_PACKAGE_PATH, 8) == 0;
    if (::fstat(*fd, &info) == 0 && !S_ISREG(info.st_mode) && !(memoryDevice && S_ISCHR(info.st_mode))) {
        std::printf("package %s is not a regular file, refused\n", path);
        tool_dev().close(*fd);
        *fd = -1;
        return -22;
    }
    return 0;
}

void printDownloadNotice()
{
    const char* stars = "*******************************************************";
    std::printf("\nThis program will download and upgrade software.\n");
    std::printf("%s\n", stars);
    std::printf("*  ATTENTION!! PLEASE READ THIS NOTICE CAREFULLY!     *\n");
    std::printf("*  Don't reset machine,or anything that interrupt it. *\n");
    std::printf("*  The upgrade process must finish in 10 minutes!     *\n");
    std::printf("*  If this program fails,machine might be unusable,   *\n");
    std::printf("*  and you will need to reflash again.                *\n");
    std::printf("*  If you find this too risky,power off machine now.  *\n");
    std::printf("%s\n\n", stars);
}

// Empties one directory (logical path); -2 when a subdirectory cannot be emptied or removed.
int emptyDirectory(const char* logical)
{
    const std::string host = hostPath(logical);
    DIR* dir = host.empty() ? nullptr : opendir(host.c_str());
    if (dir == nullptr)
        return -2;
    int result = 0;
    while (dirent* entry = readdir(dir)) {
        if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0)
            continue;
        char child[FW_REMOVE_PATH_LEN];
        const int n = std::snprintf(child, sizeof child, "%s/%s", logical, entry->d_name);
        if (n < 0 || static_cast<size_t>(n) >= sizeof child) {
            std::printf("path too long, skipped: %s/%s\n", logical, entry->d_name);
            continue;
        }
        const std::string childHost = hostPath(child);
        struct stat info {};
        if (childHost.empty() || lstat(childHost.c_str(), &info) != 0)
            continue;
        if (S_ISDIR(info.st_mode)) {
            if (emptyDirectory(child) != 0 || rmdir(childHost.c_str()) != 0) {
                result = -2;
                break;
            }
        } else if (S_ISREG(info.st_mode)) {
            unlink(childHost.c_str());
        }
    }
    closedir(dir);
    return result;
}

} // namespace

extern "C" const COMMAND_ENTRY g_fw_commands[2] = {{"factory", factory_command}, {nullptr, nullptr}};

// The new content goes into a file beside the old one, which it replaces (rename) only once
// it is whole: a full file system, or data that lies in the old file itself (a package holding
// an entry of its own name), leaves the old file as it was. The new file keeps the old one's
// mode and, where it may, its owner; a link or anything else that is no plain file at the path
// is refused, as it was when the file was written in place.
extern "C" int write_whole_file(const char* path, const void* data, size_t length)
{
    if (path == nullptr) {
        std::printf("open file %s failed(%d)\n", "(null)", EINVAL);
        return -1;
    }
    FW_TEMP_FILE beside;
    const int fd = fw_temp_create(&beside, path, O_DSYNC);
    if (fd < 0) {
        std::printf("open file %s failed(%d)\n", path, errno);
        return -1;
    }
    struct stat old {};
    const bool replacing = fstatat(beside.folder, beside.target, &old, AT_SYMLINK_NOFOLLOW) == 0;
    int result = 0;
    const auto* bytes = static_cast<const uint8_t*>(data);
    size_t done = 0;
    while (done < length) {
        const ssize_t n = ::write(fd, bytes + done, length - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            std::printf("write failed, errno: %d\n", n < 0 ? errno : ENOSPC);
            result = -5;
            break;
        }
        done += static_cast<size_t>(n);
    }
    if (result == 0 && replacing) {
        // An owner that is not ours to give (no root) leaves the new file the writer's.
        [[maybe_unused]] const int owned = fchown(fd, old.st_uid, old.st_gid);
        fchmod(fd, old.st_mode & 0777);
    }
    if (::close(fd) != 0 && result == 0) {
        std::printf("write failed, errno: %d\n", errno);
        result = -5;
    }
    if (result == 0 && fw_temp_commit(&beside) != 0) {
        std::printf("rename to %s failed(%d)\n", path, errno);
        result = -5;
    } else if (result != 0) {
        fw_temp_discard(&beside);
    }
    return result;
}

extern "C" int remove_path(const char* path)
{
    if (path == nullptr || std::strlen(path) >= FW_REMOVE_PATH_LEN)
        return -2;
    const std::string host = hostPath(path);
    struct stat info {};
    if (host.empty() || lstat(host.c_str(), &info) != 0)
        return -2;
    if (!S_ISDIR(info.st_mode)) {
        if (S_ISREG(info.st_mode))
            unlink(host.c_str());
        return 0;
    }
    return emptyDirectory(path);
}

extern "C" int get_factory_argu(const char* path, unsigned long* address, unsigned long* size)
{
    if (address == nullptr || size == nullptr)
        return -14;
    if (path != nullptr && std::strncmp(path, FW_DEFAULT_PACKAGE_PATH, 8) != 0) {
        const int fd = tool_dev().open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC, 0); // a FIFO is not waited on
        if (fd < 0) {
            std::printf("open file %s failed, errno: %d\n", path, errno);
            return -2;
        }
        const off_t length = tool_dev().lseek(fd, 0, SEEK_END);
        tool_dev().close(fd);
        if (length < 0 || static_cast<unsigned long long>(length) > ULONG_MAX)
            return -5;
        *address = 0;
        *size = static_cast<unsigned long>(length);
        return 0;
    }
    char text[kCmdlineLen];
    const int read = readCmdline(text);
    if (read != 0)
        return read;
    char* argument = std::strstr(text, "factory=");
    if (argument == nullptr) {
        std::printf("ERROR: bootargs 'factory' not exist, try to find 'factory' \n");
        return -2;
    }
    char* comma = std::strchr(argument, ',');
    if (comma == nullptr) {
        std::printf("ERROR: bootargs 'factory' format error\n");
        return -22;
    }
    *comma = '\0';
    unsigned long parsedSize = 0, parsedAddress = 0;
    if (std::sscanf(argument, "factory=%lx@%lx", &parsedSize, &parsedAddress) != 2) {
        std::printf("ERROR: %d, can't get bootargs 'factory'\n", errno);
        return -14;
    }
    *size = parsedSize;
    *address = parsedAddress;
    return 0;
}

extern "C" int factory_in_memory(void)
{
    unsigned long address = 0, size = 0;
    const int result = get_factory_argu(nullptr, &address, &size);
    if (result != 0) {
        std::printf("get_factory_argu error,%d\n", result);
        return 0;
    }
    if (size == 0 && address == 0)
        return 2;
    std::printf("factory is in the memory[%lx@%lx], do not need download.\n", size, address);
    return 1;
}

extern "C" int get_boot_server_ip(char* out)
{
    char text[kCmdlineLen];
    const int read = readCmdline(text);
    if (read != 0)
        return read;
    char* argument = std::strstr(text, "ip=");
    if (argument == nullptr) {
        std::printf("ERROR: bootargs 'ip' not exist\n");
        return -2;
    }
    char* marker = std::strstr(argument, ":Vez-eth");
    if (marker == nullptr) {
        std::printf("ERROR: bootargs 'ip' format error\n");
        return -22;
    }
    *marker = '\0';
    // client:server:gateway:netmask, the server at most 15 characters, the others 63.
    const char* field = argument + 3;
    char fields[4][64] = {};
    const size_t limits[4] = {64, kServerLen, 64, 64};
    int count = 0;
    while (count < 4) {
        const size_t length = std::strcspn(field, ":");
        if (length == 0)
            break;
        if (!copyField(fields[count], limits[count], field, length)) {
            std::printf("ERROR: bootargs 'ip' field too long\n");
            return -22;
        }
        ++count;
        if (field[length] != ':')
            break;
        field += length + 1;
    }
    if (count < 2) {
        std::printf("ERROR: %d, can't get bootargs 'ip'\n", errno);
        return -14;
    }
    std::memcpy(out, fields[1], kServerLen);
    return 0;
}

extern "C" int get_boot_serverip(char* out)
{
    char text[kCmdlineLen];
    const int read = readCmdline(text);
    if (read != 0)
        return read;
    char* argument = std::strstr(text, "serverip:");
    if (argument == nullptr) {
        std::printf("ERROR: bootargs 'serverip' not exist\n");
        return -2;
    }
    char* comma = std::strchr(argument, ',');
    if (comma == nullptr) {
        std::printf("ERROR: bootargs 'serverip' format error\n");
        return -22;
    }
    *comma = '\0';
    const char* value = argument + std::strlen("serverip:");
    const size_t length = std::strcspn(value, " \t\n");
    if (length == 0 || !copyField(out, kServerLen, value, length)) {
        std::printf("ERROR: %d, can't get bootargs 'serverip'\n", errno);
        return -14;
    }
    return 0;
}

extern "C" int if_running(int socket, const char* interfaceName)
{
    if (socket < 0 || interfaceName == nullptr)
        return -14;
    ifreq request;
    std::memset(&request, 0, sizeof request);
    std::snprintf(request.ifr_name, IFNAMSIZ, "%s", interfaceName);
    const int result = tool_dev().socket_ioctl(socket, SIOCGIFFLAGS, &request);
    if (result < 0)
        return result;
    return (request.ifr_flags & IFF_RUNNING) != 0 ? 1 : 0;
}

extern "C" int phy_link_up(int socket, const char* interfaceName)
{
    if (socket < 0 || interfaceName == nullptr || std::strlen(interfaceName) > 15)
        return -14;
    ifreq request;
    std::memset(&request, 0, sizeof request);
    std::snprintf(request.ifr_name, IFNAMSIZ, "%s", interfaceName);
    int result = tool_dev().socket_ioctl(socket, SIOCGMIIPHY, &request);
    if (result < 0)
        return result;
    auto* mii = reinterpret_cast<mii_ioctl_data*>(&request.ifr_ifru);
    mii->reg_num = MII_BMSR;
    result = tool_dev().socket_ioctl(socket, SIOCGMIIREG, &request);
    if (result < 0)
        return result;
    const uint16_t status = mii->val_out;
    return ((status & BMSR_LSTATUS) != 0 && (status & BMSR_RFAULT) == 0 && (status & BMSR_JCD) == 0) ? 1 : 0;
}

extern "C" int net_link_up(const char* interfaceName)
{
    const int fd = tool_dev().socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        std::printf("open socket failed, errno: %d\n", errno);
        return fd;
    }
    int result = if_running(fd, interfaceName);
    if (result == 1)
        result = phy_link_up(fd, interfaceName);
    else
        result = -1;
    tool_dev().close(fd);
    return result;
}

extern "C" int wait_net_link(void)
{
    std::printf("\n");
    for (int pass = kLinkPasses; pass >= 1; --pass) {
        for (const char* name : kInterfaces) {
            if (net_link_up(name) == 1)
                return 0;
        }
        std::printf("waiting for net_link [%d]...\n", pass);
        std::fflush(stdout);
        tool_sleep_us(1000000);
    }
    std::printf("!!!!network link down please check the Board!!!!!\n");
    return -100;
}

extern "C" int update_download(const char* name, const char* server)
{
    const int link = wait_net_link();
    if (link != 0)
        return link;
    printDownloadNotice();
    if (ftp_download(name, server, nullptr) == 0)
        return 0;
    return tftp_download(name, server, "/", 0, 0);
}

extern "C" int download_package(const char* command, const char** path, const char** server)
{
    static char packagePath[64];
    char address[kServerLen] = {};
    if (server != nullptr && *server != nullptr && (*server)[0] != '\0') {
        std::snprintf(address, sizeof address, "%s", *server);
    } else if (get_boot_server_ip(address) != 0) {
        const int result = get_boot_serverip(address);
        if (result != 0)
            return result;
    }
    const int remount = tool_system_action(kRemountCommand, remountPerform, nullptr);
    if (remount == 1) {
        std::printf("remount rootfs failed!\n");
        return -32;
    }
    if (remount == 2) {
        std::printf("pclose error\n");
        return -14;
    }
    const char* name = nullptr;
    const char* wanted = command != nullptr ? command : "";
    if (std::strcmp(wanted, "firmpak") == 0)
        name = "firmpak.fpk";
    else if (std::strcmp(wanted, "uboot") == 0)
        name = (path != nullptr && *path != nullptr) ? *path : "";
    else if (std::strcmp(wanted, "factory") == 0)
        name = "factory.fpk";
    if (name == nullptr) {
        std::printf("unknown download commond[%s]\n", wanted);
        return -2;
    }
    const int result = update_download(name, address);
    if (result != 0) {
        std::printf("update_download error!\n");
        return result;
    }
    std::snprintf(packagePath, sizeof packagePath, "/%s", name);
    if (path != nullptr)
        *path = packagePath;
    return 0;
}

extern "C" int factory_command(const char* path)
{
    if (path == nullptr) {
        std::printf("invalid filepath\n");
        return -22;
    }
    install_default_ops();
    int fd = -1;
    int result = openPackage(path, &fd);
    unsigned long address = 0, size = 0;
    void* mapping = MAP_FAILED;
    size_t mapLength = 0;
    std::unique_ptr<UPGRADE_FILE_ITEM[]> items;
    if (result == 0) {
        result = get_factory_argu(path, &address, &size);
        if (result != 0)
            std::printf("analysis firmpak argument failed.\n");
    }
    if (result == 0) {
        const unsigned long remainder = address % 4096;
        const unsigned long long length = static_cast<unsigned long long>(size) + remainder;
        if (size == 0) {
            std::printf("package %s is empty.\n", path);
            result = -14;
        } else if (length > SIZE_MAX || size > UINT32_MAX) {
            std::printf("mmap_size < 0.\n");
            result = -14;
        } else if (tool_dev_past_end(fd, uint64_t{address} + size)) {
            std::printf("package %lx@%lx lies past the end of %s.\n", size, address, path);
            result = -14;
        } else {
            mapLength = static_cast<size_t>(length);
            mapping = tool_dev().mmap(nullptr, mapLength, PROT_READ | PROT_WRITE, MAP_PRIVATE, fd,
                                      static_cast<off_t>(address - remainder));
            if (mapping == MAP_FAILED) {
                std::printf("mmap failed.\n");
                result = -14;
            }
        }
    }
    if (result == 0) {
        items.reset(new (std::nothrow) UPGRADE_FILE_ITEM[FPK_MAX_FILES]);
        if (!items)
            result = -12;
    }
    if (result == 0) {
        int count = 0;
        const uint8_t* package = static_cast<const uint8_t*>(mapping) + address % 4096;
        if (fpk_load_items(package, static_cast<uint32_t>(size), items.get(), &count) != 0 || count <= 0 ||
            count > FPK_MAX_FILES) {
            result = -5;
        } else {
            // Every name must be one plain file name before anything is written.
            for (int i = 0; i < count && result == 0; ++i) {
                if (!fw_entry_name_safe(items[i].name, FPK_NAME_LEN)) {
                    std::printf("bad file name in package, entry %d\n", i);
                    result = -22;
                }
            }
            for (int i = 0; i < count && result == 0; ++i) {
                char target[128];
                std::snprintf(target, sizeof target, "/home/%s", items[i].name);
                result = write_whole_file(target, items[i].data, items[i].size);
                if (result != 0)
                    std::printf("get min_sys resoure failed \n");
            }
            std::printf(result == 0 ? "Update factory.fpk successfully !\n" : "Update factory.fpk failed !\n");
        }
    }
    platform_ops_remove();
    if (mapping != MAP_FAILED)
        tool_dev().munmap(mapping, mapLength);
    if (fd >= 0)
        tool_dev().close(fd);
    const std::string leftover = hostPath(FW_FACTORY_PACKAGE);
    if (!leftover.empty() && access(leftover.c_str(), F_OK) == 0) {
        if (remove_path(FW_FACTORY_PACKAGE) != 0)
            std::printf("rm %s failed [%d]\n", FW_FACTORY_PACKAGE, errno);
    }
    return result;
}

extern "C" int reboot_on_enter(void)
{
    std::printf("Press ENTER key to reboot\n");
    std::fflush(stdout);
    for (int c = std::getchar(); c != EOF && c != '\n'; c = std::getchar()) {
    }
    // In a tool root the restart is recorded, and counts as made.
    return tool_system_action("reboot", rebootPerform, nullptr) == 0 ? 1 : 0;
}

extern "C" int fwupgrade_main(int argc, char** argv)
{
    // The one option is -f, and the tool does nothing without it: anything else, a word in its
    // place or no option at all, is refused with the usage before the tool touches anything.
    const char* option = (argc > 1 && argv != nullptr) ? argv[1] : nullptr;
    if (option == nullptr) {
        std::printf("%s\n", kUsage);
        return -22;
    }
    if (std::strcmp(option, "-f") != 0) {
        std::printf("unknown option %s\n%s\n", option, kUsage);
        return -22;
    }
    const UpdateLock lock;
    if (!lock.held())
        return -16;
    setConsoleLog(6);
    struct sigaction action {};
    action.sa_handler = ignoreSignal;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    // A file half written under its temporary name goes with the program; what a killed run
    // left in the folders the tool writes is cleared now.
    fw_temp_remove_on_signals();
    for (const char* folder : {"/home", "/", "."})
        fw_temp_clear_stale(folder);

    char command[12] = {};
    std::snprintf(command, sizeof command, "factory");
    const char* path = (argc > 2 && argv[2] != nullptr) ? argv[2] : FW_DEFAULT_PACKAGE_PATH;
    const char* server = nullptr;
    int status = 0;
    if (factory_in_memory() == 2) {
        status = download_package(command, &path, &server);
        // Only a refused restart goes on to the command, as the machine would have restarted.
        if (status < 0) {
            std::printf("Update factory.fpk faild !\n");
            if (reboot_on_enter() == 1) {
                std::fflush(stdout);
                setConsoleLog(7);
                return status;
            }
        }
    }
    for (const COMMAND_ENTRY* row = g_fw_commands; row->name != nullptr; ++row) {
        if (std::strncmp(row->name, command, std::strlen(row->name)) == 0) {
            status = row->handler(path);
            break;
        }
    }
    std::fflush(stdout);
    setConsoleLog(7);
    return status;
}
