// Platform hooks of the package tool, the file-system type of the board and its dispatchers,
// and the board utilities.
#include "fw_platform.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string_view>

#include "fw_settings.h"
#include "fw_upgrade.h"
#include "tool_env.h"

namespace {

// The table is borrowed, not copied, so it must outlive its installation. Null means none is
// installed, and the platform functions then use their fallbacks.
const UPGRADE_PLATFORM_OPS* g_ops = nullptr;

// Writers, verifiers and erasers of the file-system types; an empty slot does nothing (0).
using Writer = int (*)(void*, const UPGRADE_FILE_ITEM*, int);
using Verifier = int (*)(const UPGRADE_FILE_ITEM*);
using Eraser = int (*)(void);

struct FsType {
    const char* name;
    int type;
    Writer write;
    Verifier verify;
    Eraser erase;
};
// Name lookups take the first row whose name begins the value; type lookups take the first row
// with that number. The last two rows share type 4, so boardFsType gives the emmcboot row for
// both, which works as long as their slots are the same.
constexpr FsType kFsTypes[] = {
    {"yaffs", 1, nullptr, nullptr, nullptr},
    {"cramfs", 2, cramfs_write, cramfs_verify, mtd0_erase},
    {"ubifs", 3, ubi_board_write, nullptr, ubi_config_erase},
    {"emmcboot", 4, nullptr, nullptr, nullptr},
    {"msata", 4, nullptr, nullptr, nullptr},
};
// Tells apart the two boot media that share file-system type 4.
constexpr struct {
    const char* name;
    int medium;
} kBootMedia[] = {{"emmcboot", 1}, {"msata", 2}};

// The value after "BOOTMODE" and its colon, from the ability file; -errno when it cannot be
// opened, 0 with an empty value when there is no such line.
int bootModeValue(char* value, size_t size, const char* caller)
{
    // Emptied first, so that a file without the line leaves a value that matches no name. The
    // buffer must hold at least one byte.
    value[0] = '\0';
    char path[PATH_MAX];
    std::FILE* file = tool_host_path(path, sizeof path, VZQA_ABILITY_PATH) ? std::fopen(path, "r") : nullptr;
    if (file == nullptr) {
        // Saved before printing, since printf may change errno.
        const int code = -errno;
        std::printf("%s error[%d]\n", caller, code);
        return code;
    }
    char line[512];
    while (std::fgets(line, sizeof line, file) != nullptr) {
        const char* mode = std::strstr(line, "BOOTMODE");
        if (mode == nullptr)
            continue;
        // A BOOTMODE line without a colon is passed over and the search goes on; the first one
        // with a colon decides.
        const char* colon = std::strchr(mode, ':');
        if (colon == nullptr)
            continue;
        const char* start = colon + 1;
        // Skipping blanks puts the name at the start of the value, as the callers compare from
        // there: ": ubifs_nand2k" becomes "ubifs_nand2k".
        while (*start == ' ' || *start == '\t')
            ++start;
        // The line feed stays in the value and an overlong value is cut to the buffer; the callers
        // look only at its beginning.
        std::snprintf(value, size, "%s", start);
        break;
    }
    std::fclose(file);
    return 0;
}

// The row of the board's file-system type; null after "WARNING: fs_type unknown".
const FsType* boardFsType()
{
    // 0 stands for an unknown name and -1 for an unreadable file; neither is a row, so both end in
    // the warning.
    const int type = get_platform_filesystem();
    for (const FsType& fs : kFsTypes)
        if (type > 0 && fs.type == type)
            return &fs;
    std::printf("WARNING: fs_type unknown\n");
    return nullptr;
}

// Both ends are included: low 4 and high 16 give 13 bits, a mask of 0x1FFF. The field must be
// narrower than 32 bits, because a shift by the full width is undefined.
uint32_t bits(uint32_t word, int low, int high)
{
    return (word >> low) & ((1u << (high - low + 1)) - 1u);
}

} // namespace

// The values are matched to the members by position, so a change of order in UPGRADE_PLATFORM_OPS
// must be repeated here. A null slot makes the matching platform function use its fallback.
extern "C" const UPGRADE_PLATFORM_OPS g_default_platform_ops = {
    FW_BOOT_KEY_ID,
    0x3FFB0,
    0x3FFF0,
    0,
    0,
    get_platform_name,
    read_boot_version,
    boot_mode_flags_hook,
    firmpak_place_hook,
    nand_volume_write,
    nullptr,
    nullptr,
    data_config_erase,
    nullptr,
    nullptr,
    0,
    nullptr,
};

// A null table is refused with -14 and leaves the current one in place.
extern "C" int platform_ops_install(const UPGRADE_PLATFORM_OPS* table)
{
    if (table == nullptr)
        return -14;
    g_ops = table;
    return 0;
}

extern "C" int install_default_ops(void)
{
    return platform_ops_install(&g_default_platform_ops);
}
extern "C" void platform_ops_remove(void)
{
    g_ops = nullptr;
}
extern "C" const UPGRADE_PLATFORM_OPS* platform_ops(void)
{
    return g_ops;
}

// Gives the slot's function, or null when either the table or the slot is missing. A non-null
// result therefore also proves g_ops non-null for the call that follows it.
#define HOOK(slot) (g_ops != nullptr ? g_ops->slot : nullptr)

extern "C" const char* platform_get_name(void)
{
    return HOOK(getPlatformName) ? g_ops->getPlatformName() : nullptr;
}
// A query without a hook fails with -14, as there is no fallback that could fill in an answer.
extern "C" int platform_get_boot_version(const void* image, uint32_t length)
{
    return HOOK(getBootVersion) ? g_ops->getBootVersion(image, length) : -14;
}
extern "C" int platform_get_boot_mode_flags(void* out)
{
    return HOOK(getBootModeFlags) ? g_ops->getBootModeFlags(out) : -14;
}
extern "C" int platform_get_package_place(void* out)
{
    return HOOK(getPackagePlace) ? g_ops->getPackagePlace(out) : -14;
}
// Without a hook, writing falls back to the dispatcher for the board's file system; verifying and
// erasing the configuration do the same.
extern "C" int platform_write_system(void* record, const UPGRADE_FILE_ITEM* items, int count)
{
    return HOOK(writeSystem) ? g_ops->writeSystem(record, items, count) : fs_write_dispatch(record, items, count);
}
extern "C" int platform_reserved_hook(void* arg)
{
    return HOOK(reservedHook) ? g_ops->reservedHook(arg) : -1;
}
extern "C" int platform_verify_system(const UPGRADE_FILE_ITEM* items)
{
    return HOOK(verifySystem) ? g_ops->verifySystem(items) : fs_verify_dispatch(items);
}
extern "C" int platform_erase_config(void)
{
    return HOOK(eraseConfig) ? g_ops->eraseConfig() : fs_erase_dispatch();
}
// This step is optional: a missing hook counts as success, as it does for the two functions below.
extern "C" int platform_update_slave(void* arg)
{
    return HOOK(updateSlave) ? g_ops->updateSlave(arg) : 0;
}
extern "C" int platform_complete_write_ctx(void* ctx)
{
    return HOOK(completeWriteCtx) ? g_ops->completeWriteCtx(ctx) : 0;
}
extern "C" int platform_check_language(uint32_t language)
{
    return HOOK(checkLanguage) ? g_ops->checkLanguage(language) : 0;
}

extern "C" int get_platform_filesystem(void)
{
    char value[512];
    const int read = bootModeValue(value, sizeof value, "get_platform_filesystem");
    if (read < 0)
        return -1;
    // Only the length of the known name is compared, so "yaffs2" counts as yaffs and gives 1. A
    // new name that begins with an older one would have to stand before it in the table.
    for (const FsType& fs : kFsTypes)
        if (std::strncmp(value, fs.name, std::strlen(fs.name)) == 0)
            return fs.type;
    return 0;
}

// Reads the same line as get_platform_filesystem but gives the medium: 1 for emmcboot, 2 for
// msata, 0 for other values and -1 when the file cannot be read.
extern "C" int get_platform_bootmode(void)
{
    char value[512];
    const int read = bootModeValue(value, sizeof value, "get_platform_bootmode");
    if (read < 0)
        return -1;
    for (const auto& medium : kBootMedia)
        if (std::strncmp(value, medium.name, std::strlen(medium.name)) == 0)
            return medium.medium;
    return 0;
}

extern "C" int fs_write_dispatch(void* record, const UPGRADE_FILE_ITEM* items, int count)
{
    const FsType* fs = boardFsType();
    if (fs == nullptr)
        return -22;
    // A known type without a writer returns 0, so success here does not prove that something was
    // written. An unknown type has already failed with -22.
    return fs->write != nullptr ? fs->write(record, items, count) : 0;
}
extern "C" int fs_verify_dispatch(const UPGRADE_FILE_ITEM* items)
{
    const FsType* fs = boardFsType();
    if (fs == nullptr)
        return -22;
    return fs->verify != nullptr ? fs->verify(items) : 0;
}
extern "C" int fs_erase_dispatch(void)
{
    const FsType* fs = boardFsType();
    if (fs == nullptr)
        return -22;
    return fs->erase != nullptr ? fs->erase() : 0;
}

extern "C" int get_pcb_code(void)
{
    CPLD_INFO cpld{};
    const int result = read_cpld(&cpld);
    if (result != 0)
        return result;
    // Without the magic word the other words mean nothing, so it is checked before a field is
    // taken out.
    if (cpld.words[0] != CPLD_MAGIC)
        return -5;
    // The code is the low 20 bits: 0xFFF12345 gives 0x12345. The result is therefore not negative
    // and cannot be mistaken for an error.
    return static_cast<int>(bits(cpld.words[2], 0, 19));
}

extern "C" int get_nand_volume(void)
{
    CPLD_INFO cpld{};
    const int result = read_cpld(&cpld);
    if (result != 0)
        return result;
    if (cpld.words[0] != CPLD_MAGIC)
        return -5;
    const uint32_t flash = cpld.words[16];
    // The volume counts only when bit 31 is set and bits 12 to 14 are not all zero; otherwise the
    // result is -2.
    if ((flash & 0x80000000u) == 0 || bits(flash, 12, 14) == 0)
        return -2;
    return static_cast<int>(bits(flash, 15, 27));
}

extern "C" int get_mtdpart_num(void)
{
    const int volume = get_nand_volume();
    if (volume < 0) {
        std::printf("[%s] get_nand_volume error[%d]!\n", "get_mtdpart_num", volume);
        return volume;
    }
    // The four accepted volumes all give 1; another volume is printed and gives -1, while errors
    // of get_nand_volume are passed on unchanged.
    if (volume == 64 || volume == 128 || volume == 256 || volume == 512)
        return 1;
    std::printf("unknown nand_volume [%d]!\n", volume);
    return -1;
}

extern "C" int mtd_set_protect(uint32_t partition, uint32_t unlock)
{
    const int fd = tool_dev().open(VEZMTD_DEVICE, O_RDWR, 0);
    if (fd < 0) {
        std::printf("open file %s failed, errno:%d!\n", VEZMTD_DEVICE, errno);
        return fd;
    }
    // The driver takes the partition first and then the flag, where any non-zero unlock becomes 1.
    uint32_t request[2] = {partition, unlock != 0 ? 1u : 0u};
    const int result = tool_dev().ioctl(fd, VEZMTD_SET_PROTECT, request);
    if (result < 0)
        std::printf("ioctl VEZMTD_SET_PROTECT failed, errno:%d!\n", errno);
    // Closed after a failed request too, but only once errno has been printed, since closing may
    // change it.
    tool_dev().close(fd);
    return result;
}

// Gives the partition's position in /proc/mtd, -19 when no line matches and -1 for null text or an
// unreadable file. The text may match anywhere in a line and the first match wins, so a short text
// can hit an earlier partition.
extern "C" int find_mtd_by_name(const char* text)
{
    char path[PATH_MAX];
    std::FILE* file =
        text != nullptr && tool_host_path(path, sizeof path, "/proc/mtd") ? std::fopen(path, "r") : nullptr;
    if (file == nullptr)
        return -1;
    char line[512];
    int number = 0;
    int found = -19;
    while (std::fgets(line, sizeof line, file) != nullptr) {
        if (std::strstr(line, text) != nullptr) {
            found = number - 1;
            break;
        }
        ++number;
    }
    std::fclose(file);
    return found;
}

namespace {
const char* noPlatformName(const PLATFORM_DESC*)
{
    return nullptr;
}
// Never null, because set_platform_name_builder puts noPlatformName in place of null;
// build_platform_name can call it unchecked.
PLATFORM_NAME_BUILDER g_nameBuilder = noPlatformName;
} // namespace

extern "C" PLATFORM_NAME_BUILDER set_platform_name_builder(PLATFORM_NAME_BUILDER builder)
{
    // The former builder is returned so that a caller can put it back later.
    const PLATFORM_NAME_BUILDER previous = g_nameBuilder;
    g_nameBuilder = builder != nullptr ? builder : noPlatformName;
    return previous;
}

extern "C" const char* build_platform_name(const PLATFORM_DESC* desc)
{
    return g_nameBuilder(desc);
}

extern "C" const char* get_platform_name(void)
{
    const int fsType = get_platform_filesystem();
    // Only an unreadable file stops here; an unknown file system (0) is passed on to the builder.
    if (fsType < 0) {
        std::printf("Invalid fs_type %d\n", fsType);
        return nullptr;
    }
    CPLD_INFO cpld{};
    if (read_cpld(&cpld) != 0 || cpld.words[0] != CPLD_MAGIC) {
        std::printf("no CPLD\n");
        return nullptr;
    }
    PLATFORM_DESC desc{};
    desc.fsType = static_cast<uint32_t>(fsType);
    desc.boardCode = static_cast<uint16_t>(bits(cpld.words[6], 18, 24));
    desc.ddrField = static_cast<uint16_t>(bits(cpld.words[7], 4, 16));
    // Board 23 uses words 8 and 9, other boards words 8 to 15.
    const int ddrWords = desc.boardCode == 23 ? 2 : 8;
    const uint32_t firstKind = bits(cpld.words[8], 28, 30);
    // The first memory word alone sets the kind: 0 becomes 1, 1 becomes 2 and other values become
    // 0.
    desc.ddrKind = firstKind == 0 ? 1 : firstKind == 1 ? 2 : 0;
    for (int i = 0; i < ddrWords; ++i)
        if (cpld.words[8 + i] & 0x80000000u)
            desc.ddrSize += bits(cpld.words[8 + i], 7, 16);
    const int fd = tool_dev().open(VEZSYSBOOT_DEVICE, O_RDONLY, 0);
    if (fd < 0) {
        std::printf("Failed to open %s ERR=%d\n", VEZSYSBOOT_DEVICE, errno);
        return nullptr;
    }
    const int eraseSize = tool_dev().ioctl(fd, VEZSYSBOOT_GET_ERASESIZE, nullptr);
    tool_dev().close(fd);
    if (eraseSize < 0)
        std::printf("Failed to get bootloader erasesize ERR=%d\n", eraseSize);
    // A failed query is printed but does not stop the name from being built; the size is then 0. A
    // failed open, in contrast, gives no name at all.
    desc.bootEraseSize = eraseSize < 0 ? 0 : static_cast<uint32_t>(eraseSize);
    return build_platform_name(&desc);
}

extern "C" int read_boot_version(const void* image, uint32_t length)
{
    const uint32_t offset = g_ops != nullptr ? g_ops->bootVersionOffset : g_default_platform_ops.bootVersionOffset;
    // The sum is made in 64 bits because a large offset plus 8 could wrap in 32 bits and pass the
    // check. The fixed minimum length of 0x3FFF8 holds whatever offset the table gives.
    if (image == nullptr || length <= 0x3FFF7u || uint64_t{offset} + 8 > length)
        return -14;
    // The ninth byte stays zero and ends the text for strtol, as the eight bytes in the image need
    // no terminator.
    char text[9] = {};
    std::memcpy(text, static_cast<const char*>(image) + offset, 8);
    bool zero = true;
    for (char c : std::string_view(text, 8))
        zero = zero && c == 0;
    // Eight zero bytes mean no version and give 0; the digits "20211230" give the number 20211230.
    return zero ? 0 : static_cast<int>(std::strtol(text, nullptr, 10));
}

extern "C" int select_alternate_writer(const UPGRADE_FILE_ITEM*, int)
{
    return 0;
}

// The list must have 33 elements: up to 32 names, then their count stored as a pointer value in
// the last one.
extern "C" int fpk_str_in_list(const char* const* list, const char* text)
{
    if (list == nullptr || text == nullptr)
        return -14;
    const auto count = static_cast<size_t>(reinterpret_cast<uintptr_t>(list[32]));
    // The limit of 32 holds even for a larger count, so the count itself is never used as a name.
    // Null entries are skipped.
    for (size_t i = 0; i < count && i < 32; ++i)
        if (list[i] != nullptr && std::strcmp(list[i], text) == 0)
            return 1;
    return 0;
}
