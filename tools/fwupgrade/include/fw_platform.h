/* Platform values and hooks of the package tool, the board's file-system type with its
 * dispatchers, and the board utilities (NAND volume, flash protection, MTD search, boot
 * version). A hook slot left empty gives its fallback. */
#ifndef FW_PLATFORM_H
#define FW_PLATFORM_H

#include <stddef.h>
#include <stdint.h>

#include "board_records.h"

#ifdef __cplusplus
extern "C" {
#endif

#define VZQA_ABILITY_PATH "/proc/vzqa/ability"
#define VEZMTD_DEVICE "/dev/vezmtd"
#define VEZSYSBOOT_DEVICE "/dev/vezsysboot"
#define VEZMTD_SET_PROTECT _IOW(FW_BOARD_IOC_TYPE, 5, unsigned char[8])
#define VEZSYSBOOT_GET_ERASESIZE _IO(FW_BOARD_IOC_TYPE, 0x21)

typedef struct UPGRADE_FILE_ITEM UPGRADE_FILE_ITEM;

typedef struct UPGRADE_PLATFORM_OPS {
    uint32_t bootKeyId;
    uint32_t platformNameOffset;
    uint32_t bootVersionOffset;
    uint32_t slaveFlag;
    uint32_t reservedWord0;
    const char* (*getPlatformName)(void);
    int (*getBootVersion)(const void* image, uint32_t length);
    int (*getBootModeFlags)(void* out);
    int (*getPackagePlace)(void* out);
    int (*writeSystem)(void* record, const UPGRADE_FILE_ITEM* items, int count);
    int (*reservedHook)(void* arg);
    int (*verifySystem)(const UPGRADE_FILE_ITEM* items);
    int (*eraseConfig)(void);
    int (*updateSlave)(void* arg);
    int (*completeWriteCtx)(void* ctx);
    uint32_t reservedWord1;
    int (*checkLanguage)(uint32_t language);
} UPGRADE_PLATFORM_OPS;

typedef struct PLATFORM_DESC {
    uint32_t fsType;
    uint16_t boardCode;
    uint16_t ddrField;
    uint32_t ddrSize;
    uint32_t ddrKind;
    uint32_t bootEraseSize;
} PLATFORM_DESC;

extern const UPGRADE_PLATFORM_OPS g_default_platform_ops;

int platform_ops_install(const UPGRADE_PLATFORM_OPS* table);
int install_default_ops(void);
void platform_ops_remove(void);
const UPGRADE_PLATFORM_OPS* platform_ops(void);

/* Wrappers: the installed table's hook, or its fallback. */
const char* platform_get_name(void);
int platform_get_boot_version(const void* image, uint32_t length);
int platform_get_boot_mode_flags(void* out);
int platform_get_package_place(void* out);
int platform_write_system(void* record, const UPGRADE_FILE_ITEM* items, int count);
int platform_reserved_hook(void* arg);
int platform_verify_system(const UPGRADE_FILE_ITEM* items);
int platform_erase_config(void);
int platform_update_slave(void* arg);
int platform_complete_write_ctx(void* ctx);
int platform_check_language(uint32_t language);

int get_platform_filesystem(void);
int get_platform_bootmode(void);
int fs_write_dispatch(void* record, const UPGRADE_FILE_ITEM* items, int count);
int fs_verify_dispatch(const UPGRADE_FILE_ITEM* items);
int fs_erase_dispatch(void);

int get_pcb_code(void);
int get_nand_volume(void);
int get_mtdpart_num(void);
int mtd_set_protect(uint32_t partition, uint32_t unlock);
int find_mtd_by_name(const char* text);
const char* get_platform_name(void);
/* Turns the description into the platform's name through the installed builder; the default
 * builder knows no platform (none). */
const char* build_platform_name(const PLATFORM_DESC* desc);
typedef const char* (*PLATFORM_NAME_BUILDER)(const PLATFORM_DESC* desc);
/* Puts a builder in place (null: the default); returns the one it replaces. */
PLATFORM_NAME_BUILDER set_platform_name_builder(PLATFORM_NAME_BUILDER builder);
int read_boot_version(const void* image, uint32_t length);
int select_alternate_writer(const UPGRADE_FILE_ITEM* items, int count);
int fpk_str_in_list(const char* const* list, const char* text);

#ifdef __cplusplus
}
#endif

#endif
