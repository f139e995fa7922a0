// The firmware upgrade engine: the package from a file or from memory named by the boot
// arguments, the signature-checked file list, configuration erase, write, verify, the outcome
// record in /home/update.txt and the restart chosen by the board code.
#include "fw_upgrade.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <string>
#include <sys/klog.h>
#include <sys/mman.h>
#include <sys/reboot.h>
#include <sys/stat.h>
#include <unistd.h>

#include "fw_factory.h"
#include "tool_env.h"

namespace {

// Size of the buffers that hold the boot arguments. Callers of readCmdline must pass at least this
// much, as it clears the whole length.
constexpr size_t kCmdlineLen = 512;
// mmap takes file offsets in whole pages, so a package address is split by this size into a page
// start and a remainder.
constexpr long kPage = 4096;

// The boot arguments (at most 511 bytes); 0, -2 when the file does not open, or the read's
// failed result.
int readCmdline(char* text)
{
    // Clearing the buffer and reading one byte less than its size keeps the text terminated
    // however much the read returns, which the string searches of the callers depend on.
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
        return static_cast<int>(n);
    }
    return static_cast<int>(n);
}

// "KEY=value" followed later by `end`: 0 when the value equals `want`, else non-zero.
int modeIs(const char* key, char end, const char* want, const char* caller, int line, const char* formatError,
           const char* valueError)
{
    char text[kCmdlineLen];
    const int n = readCmdline(text);
    if (n < 0)
        return n;
    // The first occurrence anywhere counts, even inside another argument: in
    // "firmpak=100@2000,mode=fac,auto=yes" the key "mode=" with the end ',' gives "fac".
    const char* at = std::strstr(text, key);
    if (at == nullptr) {
        std::printf("%s,%d, ret=%d\n", caller, line, n);
        return -2;
    }
    const char* value = at + std::strlen(key);
    const char* stop = std::strchr(value, end);
    if (stop == nullptr) {
        std::printf("%s", formatError);
        return -22;
    }
    const size_t length = static_cast<size_t>(stop - value);
    if (length == 0) {
        std::printf(valueError, errno);
        return -14;
    }
    // Comparing the lengths first keeps a longer or shorter value from matching by its beginning.
    // A different value gives 1 and errors are negative, so callers have to test for 0.
    return length == std::strlen(want) && std::strncmp(value, want, length) == 0 ? 0 : 1;
}

int rebootPerform(void*)
{
    return reboot(RB_AUTOBOOT);
}

int shellRebootPerform(void*)
{
    return run_shell_command("reboot");
}

int klogPerform(void*)
{
    return klogctl(7, nullptr, 0);
}

int portPerform(void*)
{
    const int fd = ::open(FW_PORT_DEVICE, O_RDWR | O_CLOEXEC);
    if (fd < 0) {
        std::printf("open /dev/port failed.\n");
        return reboot(RB_AUTOBOOT);
    }
    // The offset in /dev/port is the I/O port number, so this seek picks port 0xCF9 for the
    // one-byte write below. If the device cannot be opened or positioned, the plain reboot call
    // takes over.
    if (::lseek(fd, 0xCF9, SEEK_SET) != 0xCF9) {
        std::printf("lseek failed.\n");
        ::close(fd);
        return reboot(RB_AUTOBOOT);
    }
    const unsigned char value = 6;
    const ssize_t n = ::write(fd, &value, 1);
    ::close(fd);
    return n == 1 ? 0 : -1;
}

// Board codes restarted through reboot(2). Code 32 is not among them because firmware_upgrade
// sends it to port_reset; codes found in neither place get the shell's reboot.
bool restartBySystemCall(int board)
{
    static const int kBoards[] = {20, 23, 24, 25, 27, 29, 31, 33, 34, 35, 36, 39, 41, 44, 46};
    for (int code : kBoards)
        if (code == board)
            return true;
    return false;
}

void recordOutcome(int result)
{
    char host[PATH_MAX];
    // There is no O_CREAT, so the outcome is added to an existing record and a missing one stays
    // missing. O_NOFOLLOW refuses a link in place of the record.
    const int fd =
        tool_host_path(host, sizeof host, FW_UPDATE_RECORD) ? ::open(host, O_RDWR | O_NOFOLLOW | O_CLOEXEC) : -1;
    if (fd < 0) {
        std::printf("open file %s failed(%d)\n", FW_UPDATE_RECORD, errno);
        return;
    }
    if (::lseek(fd, 0, SEEK_END) < 0) {
        std::printf("Failed to lseek the file end.\n");
        ::close(fd);
        return;
    }
    const char* line = result == 0 ? "Update successfully !\n" : "Update failed !\n";
    const ssize_t n = ::write(fd, line, std::strlen(line));
    if (n != static_cast<ssize_t>(std::strlen(line)))
        std::printf("Error writing to file (%d).\n", static_cast<int>(n));
    ::close(fd);
}

// The writing steps (7 to 10); the mapping and items are the caller's.
int writeSteps(const UPGRADE_FILE_ITEM* items, int count, UPGRADE_WRITE_CTX& ctx)
{
    print_upgrade_notice();
    // This has to come first: it reads the boot flags and fills in the function pointers that the
    // steps below use. Until then the context holds zeros.
    int result = prepare_write_ctx(&ctx);
    if (result < 0)
        return result;
    if (!ctx.keepConfig) {
        std::printf("Erasing cfg file ... ");
        // The text has no line end, so it is flushed to appear before the long step rather than
        // after it.
        std::fflush(stdout);
        // A missing eraser or writer counts as a failure, while a missing verifier further down
        // counts as a passed check. Negative results stop the steps.
        result = ctx.eraser != nullptr ? ctx.eraser() : -1;
        if (result < 0)
            return result;
        std::printf("Done\n");
    }
    std::printf("Writing ... ");
    std::fflush(stdout);
    // Zero picks the ordinary writer, followed by the optional slave update; any other answer
    // picks the alternate writer, which has no slave step.
    if (select_alternate_writer(items, count) == 0) {
        result = ctx.writer != nullptr ? ctx.writer(&ctx, items, count) : -1;
        if (result < 0)
            return result;
        std::printf("Done\nChecking ... ");
        result = ctx.verifier != nullptr ? ctx.verifier(items) : 0;
        if (result < 0)
            return result;
        std::printf("Done\n");
        if (ctx.slaveUpdater != nullptr) {
            // This result becomes the result of the whole upgrade, so a failed slave update is
            // reported and recorded as a failure although the system itself was written and
            // checked.
            result = ctx.slaveUpdater(ctx.keepConfig, items, count);
            std::printf(result < 0 ? "Update slave module failed!\n" : "Update slave module success!\n");
        }
        return result;
    }
    result = ctx.alternateWriter != nullptr ? ctx.alternateWriter(&ctx, items, count) : -1;
    if (result < 0) {
        std::printf("Error\n");
        return result;
    }
    std::printf("Done\nChecking ... ");
    result = ctx.verifier != nullptr ? ctx.verifier(items) : 0;
    if (result < 0)
        return result;
    std::printf("Done\n");
    return result;
}

// Steps 3 to 10 on an open package file.
int upgradeFromFile(int fd, const char* path, UPGRADE_WRITE_CTX& ctx)
{
    // The platform calls from here to the last writing step work on these operations, so they are
    // installed first and removed on every way out.
    install_default_ops();
    UPGRADE_PACKAGE_PLACE place{path, 0, 0};
    int result = platform_get_package_place(&place);
    if (result != 0) {
        std::printf("analysis firmpak argument failed.\n");
        platform_ops_remove();
        return result;
    }
    // For address 0x12345 the remainder is 0x345: the mapping starts at 0x12000, is 0x345 bytes
    // longer than the package, and the package begins 0x345 bytes into it.
    const unsigned long remainder = place.address % kPage;
    const unsigned long long mapLength = static_cast<unsigned long long>(place.size) + remainder;
    // An empty package at a page start would ask for a mapping of length 0, which mmap refuses.
    // The other tests keep lengths out that size_t or a signed 64-bit number cannot hold.
    if (mapLength == 0 || mapLength > SIZE_MAX || static_cast<long long>(mapLength) < 0) {
        std::printf("mmap_size < 0.\n");
        platform_ops_remove();
        return -14;
    }
    void* map = tool_dev().mmap(nullptr, static_cast<size_t>(mapLength), PROT_READ, MAP_SHARED, fd,
                                static_cast<off_t>(place.address - remainder));
    if (map == MAP_FAILED) {
        std::printf("mmap failed.\n");
        platform_ops_remove();
        return -14;
    }
    std::unique_ptr<UPGRADE_FILE_ITEM[]> items(new (std::nothrow) UPGRADE_FILE_ITEM[FPK_MAX_FILES]);
    if (!items) {
        result = -12;
    } else {
        int count = 0;
        const uint8_t* package = static_cast<const uint8_t*>(map) + remainder;
        // The list is loaded and checked before writeSteps runs, so a refused package leaves
        // configuration and system untouched. A load error and an impossible count both become -5.
        result = fpk_load_verified_items(package, static_cast<uint32_t>(place.size), items.get(), &count);
        if (result != 0 || count <= 0 || count > FPK_MAX_FILES)
            result = -5;
        else
            result = writeSteps(items.get(), count, ctx);
    }
    // Operations and mapping are released only after the writing steps, which still use them.
    platform_ops_remove();
    tool_dev().munmap(map, static_cast<size_t>(mapLength));
    return result;
}

[[noreturn]] void waitForRestart()
{
    // The restart has been asked for by now; the process sleeps on in one-second steps until the
    // machine goes down.
    for (;;)
        tool_sleep_us(1000000);
}

} // namespace

extern "C" int get_firmpak_argu(const char* path, unsigned long* address, unsigned long* size)
{
    if (address == nullptr || size == nullptr)
        return -14;
    // Eight characters are compared, so a path that merely begins like the default one also takes
    // its place from the boot arguments, as does a null path. Other paths are measured as files,
    // with address 0.
    if (path != nullptr && std::strncmp(path, FW_DEFAULT_PACKAGE_PATH, 8) != 0) {
        const int fd = tool_dev().open(path, O_RDONLY | O_CLOEXEC, 0);
        if (fd < 0) {
            std::printf("open file %s failed, errno: %d\n", path, errno);
            return fd;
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
    const int n = readCmdline(text);
    if (n < 0)
        return n;
    const char* argument = std::strstr(text, "firmpak=");
    if (argument == nullptr) {
        std::printf("ERROR: bootargs 'firmpak' not exist\n");
        return -2;
    }
    // A comma must follow somewhere after the argument: "firmpak=100@2000 mode=rcfg" is refused
    // with -22.
    if (std::strchr(argument, ',') == nullptr) {
        std::printf("ERROR: bootargs 'firmpak' format error\n");
        return -22;
    }
    unsigned long sz = 0, at = 0;
    // Size comes before address and both are hexadecimal: "firmpak=100@2000" means 256 bytes at
    // 8192. The outputs are set only when both numbers were read.
    if (std::sscanf(argument, "firmpak=%lx@%lx", &sz, &at) != 2) {
        std::printf("ERROR: %d, can't get bootargs 'firmpak'\n", errno);
        return -14;
    }
    *size = sz;
    *address = at;
    return 0;
}

extern "C" int firmpak_place_hook(void* place)
{
    auto* p = static_cast<UPGRADE_PACKAGE_PLACE*>(place);
    if (p == nullptr)
        return -14;
    return get_firmpak_argu(p->path, &p->address, &p->size);
}

extern "C" int is_fac_mode(void)
{
    return modeIs("mode=", ',', "fac", "is_fac_mode", 73, "ERROR: bootargs 'mode' format error\n",
                  "ERROR: %d, can't get bootargs 'mode'\n");
}

extern "C" int is_sec_mode(void)
{
    // The value ends at a blank here, not at a comma as in is_fac_mode.
    return modeIs("vzqa.sec=", ' ', "yes", "is_sec_mode", 163, "ERROR: bootargs 'vzqa.sec' format error\n",
                  "ERROR: %d, can't get bootargs 'vzqa.sec'\n");
}

extern "C" int get_boot_mode_flags(UPGRADE_WRITE_CTX* ctx)
{
    if (ctx == nullptr)
        return -14;
    // Secure mode overrides the firmpak options: the configuration is erased and the restart waits
    // for ENTER, whatever mode= and auto= say.
    if (is_sec_mode() == 0) {
        ctx->keepConfig = 0;
        ctx->autoReboot = 0;
        return 0;
    }
    char text[kCmdlineLen];
    const int n = readCmdline(text);
    if (n < 0)
        return n;
    char* argument = std::strstr(text, "firmpak=");
    if (argument == nullptr) {
        std::printf("ERROR: bootargs 'firmpak' not exist\n");
        return -2;
    }
    // The text is cut at this blank, so that ",mode=" and ",auto=" are looked for inside the
    // firmpak argument and not in later ones.
    char* blank = std::strchr(argument, ' ');
    if (blank == nullptr) {
        std::printf("ERROR: bootargs 'firmpak' format error\n");
        return -22;
    }
    *blank = '\0';
    const char* mode = std::strstr(argument, ",mode=");
    if (mode == nullptr) {
        std::printf("ERROR: firmpak 'mode' not exist\n");
        return -2;
    }
    const char* autoArg = std::strstr(argument, ",auto=");
    if (autoArg == nullptr) {
        std::printf("ERROR: firmpak 'mode_auto' not exist\n");
        return -2;
    }
    char value[kCmdlineLen];
    // %s stops at white space, not at a comma, so value may read "rcfg,auto=yes". This is why just
    // the first four characters are compared below, and three for "yes".
    if (std::sscanf(mode, ",mode=%511s", value) != 1) {
        std::printf("ERROR: %d, can't get bootargs 'mode'\n", errno);
        return -14;
    }
    ctx->keepConfig = std::strncmp(value, "rcfg", 4) == 0 ? 1 : 0;
    if (std::sscanf(autoArg, ",auto=%511s", value) != 1) {
        std::printf("ERROR: %d, can't get bootargs 'mode'\n", errno);
        return -14;
    }
    // firmware_upgrade restarts without asking when it finds exactly 2 here.
    ctx->autoReboot = std::strncmp(value, "yes", 3) == 0 ? 2 : 0;
    return 0;
}

extern "C" int boot_mode_flags_hook(void* ctx)
{
    return get_boot_mode_flags(static_cast<UPGRADE_WRITE_CTX*>(ctx));
}

extern "C" int prepare_write_ctx(UPGRADE_WRITE_CTX* ctx)
{
    if (ctx == nullptr)
        return -14;
    const int flags = platform_get_boot_mode_flags(ctx);
    if (flags < 0)
        return flags;
    ctx->writer = platform_write_system;
    ctx->verifier = platform_verify_system;
    ctx->eraser = platform_erase_config;
    const UPGRADE_PLATFORM_OPS* ops = platform_ops();
    // The lambda captures nothing, so it converts to the plain function pointer of the context. It
    // packs its arguments into one record because the platform call takes a single pointer; the
    // record lives only for that call.
    if (ops != nullptr && ops->slaveFlag != 0)
        ctx->slaveUpdater = [](uint32_t keepConfig, const UPGRADE_FILE_ITEM* items, int count) {
            struct {
                uint32_t keepConfig;
                const UPGRADE_FILE_ITEM* items;
                int count;
            } arg{keepConfig, items, count};
            return platform_update_slave(&arg);
        };
    platform_complete_write_ctx(ctx->completion);
    return 0;
}

extern "C" void print_upgrade_notice(void)
{
    const char* stars = "*******************************************************";
    std::printf("\n%s\n", stars);
    std::printf("*  ATTENTION!! PLEASE READ THIS NOTICE CAREFULLY !    *\n");
    std::printf("*  Don't power off or anything that interrupt it !    *\n");
    std::printf("*  The upgrade process will finish in 3 minutes !     *\n");
    std::printf("*  If this program fails, machine might be unusable ! *\n");
    std::printf("%s\n\n", stars);
}

extern "C" int port_reset(void)
{
    tool_sleep_us(2000000);
    return tool_system_action("port 0xcf9 6", portPerform, nullptr);
}

extern "C" int firmware_upgrade(const char* path)
{
    if (path == nullptr) {
        std::printf("invalid filepath\n");
        return -22;
    }
    // Zeroed, so an upgrade that fails before the boot flags are read has autoReboot 0 and asks
    // for ENTER.
    UPGRADE_WRITE_CTX ctx{};
    int result = 0;
    const int fd = tool_dev().open(path, O_RDONLY | O_CLOEXEC, 0);
    if (fd < 0) {
        std::printf("open file %s failed, errno: %d\n", path, errno);
        result = fd;
    } else {
        result = upgradeFromFile(fd, path, ctx);
        tool_dev().close(fd);
    }

    char leftover[PATH_MAX];
    // The leftover package is removed after a failure as well as after a success; failing to
    // remove it is printed but does not change the result.
    if (tool_host_path(leftover, sizeof leftover, FW_FIRMPAK_LEFTOVER) != nullptr && ::access(leftover, F_OK) == 0 &&
        remove_path(FW_FIRMPAK_LEFTOVER) != 0)
        std::printf("rm %s failed[%d]\n", FW_FIRMPAK_LEFTOVER, errno);
    if (result != 0) {
        std::printf(" failed(%d)!\n", result);
    } else {
        tool_sleep_us(1000000);
        std::printf("Update successfully !\n");
    }
    // Recorded before the factory return and before the restart, since nothing after those would
    // run.
    recordOutcome(result);
    if (is_fac_mode() == 0)
        return 0; // factory scripts rely on 0 here; the outcome is printed and recorded
    if (ctx.autoReboot == 2) {
        std::printf("Auto reboot now !\n");
    } else {
        std::printf("Press ENTER key to reboot\n");
        std::fflush(stdout);
        // End of input ends the wait too, so a run without a terminal does not hang here.
        for (int c = std::getchar(); c != EOF && c != '\n'; c = std::getchar()) {
        }
    }
    std::fflush(stdout);
    tool_system_action("klogctl 7", klogPerform, nullptr);
    uint8_t board = 0;
    // Without a board code no way to restart can be chosen, so the error is returned and the
    // machine stays up.
    const int code = get_board_code(&board);
    if (code != 0)
        return code;
    if (restartBySystemCall(board))
        tool_system_action("reboot(2)", rebootPerform, nullptr);
    else if (board == 32)
        port_reset();
    else
        tool_system_action("shell reboot", shellRebootPerform, nullptr);
    std::fflush(stdout);
    if (tool_sandboxed())
        return result; // nothing restarts in the sandbox
    waitForRestart();
}
