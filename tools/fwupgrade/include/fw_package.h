/* The recorder's firmware package format ("fpk"): a scrambled header and file table, the
 * plain file data, an optional RSA signature; several packages may lie back to back in one
 * image. The readers turn a package image in memory into a list of files without copying or
 * changing it. */
#ifndef FW_PACKAGE_H
#define FW_PACKAGE_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define FPK_MAGIC 0x565A5154u /* "TQZV" */
#define FPK_HEADER_LEN 64
#define FPK_ENTRY_LEN 44
#define FPK_MAX_FILES 32
#define FPK_NAME_LEN 32
#define FPK_SCRATCH_LEN (FPK_HEADER_LEN + FPK_MAX_FILES * FPK_ENTRY_LEN) /* 1,472 */
#define FPK_SIGNATURE_LEN 256

typedef struct UPGRADE_PACKAGE_HEADER {
    uint32_t magic;
    uint32_t checksum;
    uint32_t headerLength;
    uint32_t fileCount;
    uint32_t language;
    uint32_t deviceClass;
    uint32_t oemCode;
    uint8_t matchMask[16];
    uint8_t reserved44[5];
    uint8_t volume1FileCount;
    uint8_t reserved50[10];
    uint32_t rsaId;
} UPGRADE_PACKAGE_HEADER;

typedef struct UPGRADE_FILE_ENTRY {
    char name[FPK_NAME_LEN];
    uint32_t offset;
    uint32_t size;
    uint32_t checksum;
} UPGRADE_FILE_ENTRY;

typedef struct UPGRADE_FILE_ITEM {
    char name[FPK_NAME_LEN];
    const uint8_t* data;
    uint32_t size;
    uint32_t checksum;
} UPGRADE_FILE_ITEM;

uint32_t fpk_byte_sum(const void* data, uint32_t length);
int fpk_descramble(const void* source, void* destination, uint32_t length);
int fpk_get_file_count(const void* package);
int fpk_check_header(const void* package, void* buffer, int length);
int fpk_match_board(const void* package, void* buffer, int length);
int fpk_find_package(const void* image, uint32_t imageLength, uint32_t* packageOffset, void* buffer);
int fpk_check_files(const void* image, const UPGRADE_FILE_ENTRY* entries, int count);
int fpk_read_first_package(const void* image, uint32_t imageLength, uint32_t* headerOut, void* scratch);
int fpk_load_items(const void* image, uint32_t imageLength, UPGRADE_FILE_ITEM* items, int* countOut);
int fpk_load_verified_items(const void* image, uint32_t imageLength, UPGRADE_FILE_ITEM* items, int* countOut);
int fpk_volume_file_count(int volume);
int fpk_last_file_count(void);

/* A package entry name that is safe as one file name under a folder: 1, else 0. */
int fw_entry_name_safe(const char* name, size_t capacity);

#ifdef __cplusplus
}
static_assert(sizeof(UPGRADE_PACKAGE_HEADER) == 64 && offsetof(UPGRADE_PACKAGE_HEADER, matchMask) == 28 &&
              offsetof(UPGRADE_PACKAGE_HEADER, volume1FileCount) == 49 &&
              offsetof(UPGRADE_PACKAGE_HEADER, rsaId) == 60);
static_assert(sizeof(UPGRADE_FILE_ENTRY) == 44 && offsetof(UPGRADE_FILE_ENTRY, checksum) == 40);
#if UINTPTR_MAX == 0xFFFFFFFF
static_assert(sizeof(UPGRADE_FILE_ITEM) == 44);
#endif
#endif

#endif
