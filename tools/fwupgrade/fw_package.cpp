// Firmware package readers: descrambling, header and board checks, the package search over
// an image, file checksums, and the factory and verified readers. Every header, table and
// file is checked to lie inside the image before it is read.
#include "fw_package.h"

#include <cstdio>
#include <cstring>

#include "board_records.h"
#include "fw_platform.h"
#include "fw_settings.h"
#include "fw_signature.h"

namespace {

constexpr uint32_t kKeyWords[4] = FW_DESCRAMBLE_KEY_WORDS;

// Both counts describe the last package that passed fpk_load_verified_items. They are process-wide
// and without a lock, and fpk_load_items does not change them.
int g_lastFileCount = 0;
int g_volume1FileCount = 0;

// Takes bytes from the words lowest first, whatever the machine's byte order: index 6 is word 1
// shifted right by 16. The index must be below 16.
uint8_t keyByte(size_t index)
{
    return static_cast<uint8_t>(kKeyWords[index / 4] >> (8 * (index % 4)));
}

// Two files give 64 + 2 x 44 = 152 bytes. The count has to be range-checked first, which keeps the
// result within FPK_SCRATCH_LEN.
uint32_t headerLengthFor(uint32_t fileCount)
{
    return FPK_HEADER_LEN + FPK_ENTRY_LEN * fileCount;
}

// The scratch block must already hold a descrambled header and be aligned for the struct; the
// reference is valid only as long as that block.
const UPGRADE_PACKAGE_HEADER& headerOf(const void* scratch)
{
    return *static_cast<const UPGRADE_PACKAGE_HEADER*>(scratch);
}

const UPGRADE_FILE_ENTRY* entriesOf(const void* scratch)
{
    return reinterpret_cast<const UPGRADE_FILE_ENTRY*>(static_cast<const uint8_t*>(scratch) + FPK_HEADER_LEN);
}

void listEntries(const void* scratch)
{
    const UPGRADE_FILE_ENTRY* entries = entriesOf(scratch);
    for (uint32_t i = 0; i < headerOf(scratch).fileCount; ++i) {
        // A name may fill its field without a NUL, so the copy has one extra zero byte.
        char name[FPK_NAME_LEN + 1] = {};
        std::memcpy(name, entries[i].name, FPK_NAME_LEN);
        std::printf("[%-30s]: offset is %-10d  size is %-10d\n", name, static_cast<int>(entries[i].offset),
                    static_cast<int>(entries[i].size));
    }
}

// The data end of a checked package: offset + size of its last entry.
uint64_t dataEndOf(const void* scratch)
{
    // Needs a count of at least 1, which fpk_get_file_count ensures. The last table entry is taken
    // as the end, whether or not an earlier one reaches further, and the sum is 64-bit so it
    // cannot wrap.
    const UPGRADE_FILE_ENTRY& last = entriesOf(scratch)[headerOf(scratch).fileCount - 1];
    return uint64_t{last.offset} + last.size;
}

// Every entry of the package lies inside the `available` bytes from the package start.
bool entriesInside(const void* scratch, uint64_t available)
{
    const UPGRADE_FILE_ENTRY* entries = entriesOf(scratch);
    // The first operand is widened before the addition: offset 0xFFFFFFF0 with size 0x20 gives
    // 0x100000010 and is refused, where a 32-bit sum would give 0x10 and pass.
    for (uint32_t i = 0; i < headerOf(scratch).fileCount; ++i)
        if (uint64_t{entries[i].offset} + entries[i].size > available) {
            std::printf("file %.32s lies outside the image\n", entries[i].name);
            return false;
        }
    return true;
}

// Entry table with offsets made relative to the image start; checksums checked.
int checkAndFill(const uint8_t* image, uint32_t position, const void* scratch, UPGRADE_FILE_ITEM* items, int* countOut)
{
    // A local copy is rebased so that the scratch block keeps its package-relative offsets.
    // Callers must have run entriesInside first, since nothing below checks bounds.
    UPGRADE_FILE_ENTRY entries[FPK_MAX_FILES];
    const uint32_t count = headerOf(scratch).fileCount;
    std::memcpy(entries, entriesOf(scratch), count * sizeof(UPGRADE_FILE_ENTRY));
    for (uint32_t i = 0; i < count; ++i)
        entries[i].offset += position;
    // All checksums are tested before the first item is filled in, so a bad file leaves the
    // caller's items and count untouched.
    const int checked = fpk_check_files(image, entries, static_cast<int>(count));
    if (checked != 0)
        return checked;
    for (uint32_t i = 0; i < count; ++i) {
        std::memcpy(items[i].name, entries[i].name, FPK_NAME_LEN);
        // Items point into the image and nothing is copied, so the image must outlive them.
        items[i].data = image + entries[i].offset;
        items[i].size = entries[i].size;
        items[i].checksum = entries[i].checksum;
    }
    *countOut = static_cast<int>(count);
    return 0;
}

} // namespace

// The sum wraps modulo 2^32, and a null pointer gives 0 whatever the length.
extern "C" uint32_t fpk_byte_sum(const void* data, uint32_t length)
{
    const auto* bytes = static_cast<const uint8_t*>(data);
    uint32_t sum = 0;
    for (uint32_t i = 0; bytes != nullptr && i < length; ++i)
        sum += bytes[i];
    return sum;
}

extern "C" int fpk_descramble(const void* source, void* destination, uint32_t length)
{
    if (source == nullptr || destination == nullptr) {
        std::printf("Invalid input param: src = %p, dst = %p\n", source, destination);
        return -22;
    }
    const auto* in = static_cast<const uint8_t*>(source);
    auto* out = static_cast<uint8_t*>(destination);
    // The 16-byte key is rotated by one for each block of 16: bytes 0 to 15 use key bytes 0 to 15,
    // byte 16 uses key byte 1 and byte 31 key byte 0. Positions count from the source pointer, so
    // it must be the start of a package. Being an XOR, the same call also scrambles.
    for (uint32_t i = 0; i < length; ++i)
        out[i] = in[i] ^ keyByte(((i / 16) + (i % 16)) % 16);
    return 0;
}

// Reads just the fixed header, because the count is needed to know how long the checked header is.
// The caller must make sure that many bytes exist; the checksum has not been tested yet.
extern "C" int fpk_get_file_count(const void* package)
{
    UPGRADE_PACKAGE_HEADER header;
    if (fpk_descramble(package, &header, sizeof header) != 0)
        return -22;
    if (header.fileCount < 1 || header.fileCount > FPK_MAX_FILES) {
        std::printf("file header error, filenums:%d\n", static_cast<int>(header.fileCount));
        return -22;
    }
    return static_cast<int>(header.fileCount);
}

// Returns 1 and not 0 for a good header. On success the buffer holds the descrambled header and
// entry table, which headerOf and entriesOf then read.
extern "C" int fpk_check_header(const void* package, void* buffer, int length)
{
    if (package == nullptr || buffer == nullptr || length <= 0 || length > FPK_SCRATCH_LEN)
        return -22;
    std::memset(buffer, 0, static_cast<size_t>(length));
    fpk_descramble(package, buffer, static_cast<uint32_t>(length));
    const UPGRADE_PACKAGE_HEADER& header = headerOf(buffer);
    // The sum starts after the first twelve bytes, so the stored checksum does not count itself.
    // Lengths up to 12 are handled apart because the subtraction would otherwise go below zero.
    const uint32_t sum = length > 12 ? fpk_byte_sum(static_cast<const uint8_t*>(buffer) + 12, length - 12) : 0;
    if (header.magic == FPK_MAGIC && header.headerLength == static_cast<uint32_t>(length) && header.checksum == sum)
        return 1;
    std::printf("file header error; magic:[0x%x:0x%x], header_length:[%d:%d], checksum:[0x%x:0x%x]\n", header.magic,
                FPK_MAGIC, static_cast<int>(header.headerLength), length, header.checksum, sum);
    return -22;
}

// Tells three cases apart: 1 for a match, 0 for a sound package meant for another board, negative
// when the header or the board data cannot be read. With 0 the buffer stays filled, which the
// search needs to step over the package.
extern "C" int fpk_match_board(const void* package, void* buffer, int length)
{
    const int checked = fpk_check_header(package, buffer, length);
    if (checked != 1)
        return checked;
    BOOTPARAM_INFO board{};
    if (read_bootparam(&board) != 0)
        return -14;
    // A board record with the wrong magic counts as a mismatch, not an error, so the search goes
    // on through the remaining packages.
    if (board.Magic != BOARD_MAGIC_TQZV) {
        std::printf("the bootparam error.\n");
        return 0;
    }
    const UPGRADE_PACKAGE_HEADER& header = headerOf(buffer);
    if (header.language != board.language || header.deviceClass != board.devClass)
        return 0;
    // 0xFFFFFFFF accepts any customer code, and 0xFF in the mask below accepts any board byte at
    // that position. Language and device class have no such wildcard.
    if (header.oemCode != 0xFFFFFFFFu && header.oemCode != board.oemCode)
        return 0;
    for (int i = 0; i < 16; ++i)
        if (header.matchMask[i] != 0xFF && header.matchMask[i] != board.matchBytes[i])
            return 0;
    return 1;
}

// Walks packages laid end to end and stops at the first that fits the board, leaving its header in
// the buffer. Gives -22 for bounds that do not fit the image and -2 when nothing matches, which
// includes an empty image.
extern "C" int fpk_find_package(const void* image, uint32_t imageLength, uint32_t* packageOffset, void* buffer)
{
    const auto* bytes = static_cast<const uint8_t*>(image);
    if (bytes == nullptr || packageOffset == nullptr || buffer == nullptr)
        return -14;
    // Kept in 64 bits because a data end can exceed 32 bits; the position then just passes the
    // image length and ends the loop.
    uint64_t position = 0;
    while (position < imageLength) {
        if (imageLength - position < FPK_HEADER_LEN) {
            std::printf("package header at %llu lies outside the image\n", static_cast<unsigned long long>(position));
            return -22;
        }
        const int count = fpk_get_file_count(bytes + position);
        // Bytes that do not decode to a valid count end the search without an error of their own;
        // the result is then the mismatch below.
        if (count <= 0)
            break;
        const uint32_t headerLength = headerLengthFor(static_cast<uint32_t>(count));
        if (imageLength - position < headerLength) {
            std::printf("package table at %llu lies outside the image\n", static_cast<unsigned long long>(position));
            return -22;
        }
        const int match = fpk_match_board(bytes + position, buffer, static_cast<int>(headerLength));
        if (match < 0)
            break;
        listEntries(buffer);
        if (match == 1) {
            *packageOffset = static_cast<uint32_t>(position);
            return 1;
        }
        const UPGRADE_PACKAGE_HEADER& header = headerOf(buffer);
        std::printf("The firmpak info: language - 0x%X device_class - 0x%X oemCode - 0x%X\n", header.language,
                    header.deviceClass, header.oemCode);
        const uint64_t dataEnd = dataEndOf(buffer);
        // A data end inside the header would move the search into the same table, or not at all
        // when it is 0. Requiring at least the header length makes every step go forward.
        if (dataEnd < headerLength) {
            std::printf("package data end %llu below its header length %u\n", static_cast<unsigned long long>(dataEnd),
                        headerLength);
            return -22;
        }
        // The signature follows the data only when rsaId is set: a header of 152 bytes with 105
        // bytes of files and a 256-byte signature advances by 513.
        position += dataEnd + (header.rsaId != 0 ? FPK_SIGNATURE_LEN : 0);
    }
    BOOTPARAM_INFO board{};
    // If the board data was what stopped the loop, this second read fails as well and turns the
    // result into -14 instead of a mismatch.
    if (read_bootparam(&board) != 0)
        return -14;
    std::printf("The board info: language - 0x%X device_class - 0x%X oemCode - 0x%X \n", board.language, board.devClass,
                board.oemCode);
    std::printf("upgrade packet mismatch, please select correct packet\n");
    return -2;
}

// Offsets must be relative to the image start and already bounds-checked, as no image length is
// passed in. It stops at the first bad file, so later ones are not reported.
extern "C" int fpk_check_files(const void* image, const UPGRADE_FILE_ENTRY* entries, int count)
{
    if (image == nullptr || entries == nullptr) {
        std::printf("parameter pointer err!\n");
        return -22;
    }
    for (int i = 0; i < count; ++i) {
        const uint32_t sum = fpk_byte_sum(static_cast<const uint8_t*>(image) + entries[i].offset, entries[i].size);
        if (sum != entries[i].checksum) {
            std::printf("%.32s checkSum error !\n", entries[i].name);
            return -22;
        }
        std::printf("%.32s checkSum ok !\n", entries[i].name);
    }
    return 0;
}

// Looks only at offset 0 and does not compare the board. An empty image gives 0 rather than an
// error, so callers must test for 1.
extern "C" int fpk_read_first_package(const void* image, uint32_t imageLength, uint32_t* headerOut, void* scratch)
{
    if (imageLength == 0)
        return 0;
    if (image == nullptr || scratch == nullptr || imageLength < FPK_HEADER_LEN)
        return -22;
    const int count = fpk_get_file_count(image);
    if (count <= 0)
        return -22;
    const uint32_t headerLength = headerLengthFor(static_cast<uint32_t>(count));
    // The length is compared first because fpk_check_header reads that many bytes from the image.
    if (headerLength > imageLength || fpk_check_header(image, scratch, static_cast<int>(headerLength)) != 1)
        return -22;
    listEntries(scratch);
    if (headerOut != nullptr)
        *headerOut = 0;
    return 1;
}

// The factory path needs neither a signature nor a matching board, but the language hook can still
// refuse, and its negative answer is returned unchanged.
extern "C" int fpk_load_items(const void* image, uint32_t imageLength, UPGRADE_FILE_ITEM* items, int* countOut)
{
    if (image == nullptr || imageLength == 0 || items == nullptr || countOut == nullptr)
        return -14;
    alignas(4) uint8_t scratch[FPK_SCRATCH_LEN];
    uint32_t position = 0;
    if (fpk_read_first_package(image, imageLength, &position, scratch) != 1) {
        std::printf("Can not find correct packet for upgrade, give up!!!\n");
        return -22;
    }
    const int language = platform_check_language(headerOf(scratch).language);
    if (language < 0)
        return language;
    if (!entriesInside(scratch, imageLength))
        return -22;
    return checkAndFill(static_cast<const uint8_t*>(image), position, scratch, items, countOut);
}

extern "C" int fpk_load_verified_items(const void* image, uint32_t imageLength, UPGRADE_FILE_ITEM* items, int* countOut)
{
    if (image == nullptr || imageLength == 0 || items == nullptr || countOut == nullptr)
        return -14;
    const auto* bytes = static_cast<const uint8_t*>(image);
    alignas(4) uint8_t scratch[FPK_SCRATCH_LEN];
    uint32_t position = 0;
    if (fpk_find_package(image, imageLength, &position, scratch) != 1) {
        std::printf("Can not find correct packet for upgrade, give up!!!\n");
        return -22;
    }
    const UPGRADE_PACKAGE_HEADER& header = headerOf(scratch);
    const uint64_t available = uint64_t{imageLength} - position;
    const uint64_t dataEnd = dataEndOf(scratch);
    // Room for a signature is demanded even when rsaId is 0, since the check below reads it in
    // every case.
    if (dataEnd + FPK_SIGNATURE_LEN > available)
        return -22;
    std::printf("RSA verifying ... ");
    // The signed range is the package as it lies in the image, from its scrambled header to the
    // end of the last file; the signature comes directly after it.
    const int verified = package_signature_check(header.language, header.rsaId, bytes + position,
                                                 static_cast<uint32_t>(dataEnd), bytes + position + dataEnd);
    if (verified != 0) {
        std::printf("failed[%d], language: %d, rsaID: %u!\n", verified, static_cast<int>(header.language),
                    header.rsaId);
        return -1;
    }
    std::printf("OK\n");
    const int language = platform_check_language(header.language);
    if (language < 0)
        return language;
    // The limit is the signed data end, not the image end. An earlier entry that reaches past the
    // last one would otherwise supply bytes the signature does not cover.
    if (!entriesInside(scratch, dataEnd))
        return -22;
    const int filled = checkAndFill(bytes, position, scratch, items, countOut);
    if (filled != 0)
        return filled;
    // Stored only after every check has passed, so a refused package leaves the counts of the
    // previous one in place.
    g_lastFileCount = static_cast<int>(header.fileCount);
    g_volume1FileCount = header.volume1FileCount;
    return 0;
}

extern "C" int fpk_volume_file_count(int volume)
{
    if (volume == 0)
        return g_lastFileCount;
    // A zero count for volume 1 means that it takes the same files as volume 0.
    if (volume == 1)
        return g_volume1FileCount != 0 ? g_volume1FileCount : g_lastFileCount;
    std::printf("fpk%d is not  system part!\n", volume);
    return 0;
}

extern "C" int fpk_last_file_count(void)
{
    return g_lastFileCount;
}

// Accepts only a name that stays directly inside the directory it is joined to: "a.bin" and "..a"
// pass, "../x", "." and an empty name do not.
extern "C" int fw_entry_name_safe(const char* name, size_t capacity)
{
    if (name == nullptr || capacity == 0)
        return 0;
    // Finding the terminator first keeps the string functions below within the field.
    const void* end = std::memchr(name, '\0', capacity);
    if (end == nullptr || name[0] == '\0')
        return 0;
    if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0 || std::strchr(name, '/') != nullptr)
        return 0;
    return 1;
}
