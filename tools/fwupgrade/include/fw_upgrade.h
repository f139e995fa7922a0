/* The complete firmware upgrade of the package tool: the upgrade engine (package from a file or
 * from memory named by the boot arguments, erase, write, verify, outcome record, restart), the
 * flash writers of NAND, UBI and cramfs boards, and the boot-loader and kernel image update.
 * No entry of the shipped command table reaches them. */
#ifndef FW_UPGRADE_H
#define FW_UPGRADE_H

#include <stddef.h>
#include <stdint.h>
#include <sys/types.h>

#include "fw_package.h"
#include "fw_platform.h"

#ifdef __cplusplus
extern "C" {
#endif

#define FW_UPDATE_RECORD "/home/update.txt"
#define FW_FIRMPAK_LEFTOVER "/firmpak.fpk"
#define FW_PARTITION_DTB "/home/app/partion.dtb"
#define FW_MTDBLOCK1 "/dev/mtdblock1"
#define FW_MTD0 "/dev/mtd0"
#define FW_PORT_DEVICE "/dev/port"
#define FW_RAW_CHUNK 0x20000u
#define FW_BOOT_PIECE 2048u

/* Requests of the flash driver and of the boot update driver. */
#define VEZMTD_UPDATE_DTB _IOW(FW_BOARD_IOC_TYPE, 8, unsigned char[256])
#define VEZSYSBOOT_UPDATE_UBOOT _IOW(FW_BOARD_IOC_TYPE, 0x12, uint32_t)
#define VEZSYSBOOT_UPDATE_UIMAGE _IO(FW_BOARD_IOC_TYPE, 0x0B)
#define VEZSYSBOOT_UPDATE_STOP _IO(FW_BOARD_IOC_TYPE, 0x16)

typedef int (*UPGRADE_WRITER)(void* record, const UPGRADE_FILE_ITEM* items, int count);
typedef int (*UPGRADE_VERIFIER)(const UPGRADE_FILE_ITEM* items);
typedef int (*UPGRADE_ERASER)(void);
typedef int (*UPGRADE_SLAVE_UPDATER)(uint32_t keepConfig, const UPGRADE_FILE_ITEM* items, int count);

typedef struct UPGRADE_WRITE_CTX {
    uint32_t keepConfig; /* 1: keep the configuration area */
    uint32_t autoReboot; /* 2: restart without asking */
    UPGRADE_WRITER writer;
    UPGRADE_WRITER alternateWriter;
    UPGRADE_VERIFIER verifier;
    UPGRADE_ERASER eraser;
    UPGRADE_SLAVE_UPDATER slaveUpdater;
    uint8_t completion[132]; /* filled by the platform's completion hook */
} UPGRADE_WRITE_CTX;

/* The package-place hook's record: the path asked for, and where the package lies. */
typedef struct UPGRADE_PACKAGE_PLACE {
    const char* path;
    unsigned long address;
    unsigned long size;
} UPGRADE_PACKAGE_PLACE;

typedef struct CHUNK_TRANSFER {
    int fd;
    void* buffer;
    size_t length;
    size_t chunk;
    ssize_t (*transfer)(int fd, void* buffer, size_t count);
} CHUNK_TRANSFER;

typedef struct UBI_PARTITION_DESC {
    char directory[96];
    uint8_t versionFlag; /* +96: non-zero writes "version.bin" */
    uint8_t reserved97;
    uint8_t partitionId; /* +98 */
    uint8_t reserved99;
} UBI_PARTITION_DESC;

typedef struct PARTITION_FILE_NODE {
    char name[32];
    uint8_t partitions[12]; /* a 0xFF byte ends them */
    uint8_t reserved44[4];
    struct PARTITION_FILE_NODE* next; /* +48 */
} PARTITION_FILE_NODE;

/* Upgrade engine. */
int firmware_upgrade(const char* path);
int get_firmpak_argu(const char* path, unsigned long* address, unsigned long* size);
int firmpak_place_hook(void* place);
int get_boot_mode_flags(UPGRADE_WRITE_CTX* ctx);
int boot_mode_flags_hook(void* ctx);
int is_fac_mode(void);
int is_sec_mode(void);
int prepare_write_ctx(UPGRADE_WRITE_CTX* ctx);
void print_upgrade_notice(void);
int port_reset(void);

/* Flash and UBI volume writers. */
int nand_volume_write(void* record, const UPGRADE_FILE_ITEM* items, int count);
int change_partition_table(uint64_t totalSize);
int ubi_board_write(void* record, const UPGRADE_FILE_ITEM* items, int count);
int ubi_named_write(const UBI_PARTITION_DESC* descriptor, const PARTITION_FILE_NODE* nodes,
                    const UPGRADE_FILE_ITEM* items, int count, uint32_t unused);
int named_ubi_number(void);
int cramfs_write(void* record, const UPGRADE_FILE_ITEM* items, int count);
int cramfs_verify(const UPGRADE_FILE_ITEM* items);
int mtd0_erase(void);
int ubi_config_erase(void);
int data_config_erase(void);
int chunked_transfer(const CHUNK_TRANSFER* transfer);
ssize_t fd_write(int fd, void* buffer, size_t count);
ssize_t fd_read(int fd, void* buffer, size_t count);
int run_shell_command(const char* command);
int ubi_format(int n);
int ubi_mount(int n);
int ubi_umount(int n);
int make_dir_if_missing(const char* path);

/* Boot-loader and kernel image update. */
int boot_loader_update(const void* image, uint32_t length);
int boot_loader_update_file(const char* path);
int boot_platform_check(const void* image, uint32_t length);
int boot_version_check(int device, const void* image, uint32_t length);
int boot_loader_write(int device, const void* image, uint32_t length);
int boot_loader_verify(int device, const void* image, uint32_t length);
int write_update_flag(int device, const char* text, size_t length);
void print_uboot_progress(int value);
int kernel_image_write(const void* image, uint32_t length);
int boot_write_path(const char* path, const void* image, uint32_t length);
int boot_update_from_items(void* record, const UPGRADE_FILE_ITEM* items, int count, uint32_t unused1, uint32_t unused2);

#ifdef __cplusplus
}
#if UINTPTR_MAX == 0xFFFFFFFF
static_assert(sizeof(UPGRADE_WRITE_CTX) == 160, "UPGRADE_WRITE_CTX is 160 bytes");
static_assert(offsetof(PARTITION_FILE_NODE, next) == 48, "PARTITION_FILE_NODE next at 48");
#endif
static_assert(offsetof(UBI_PARTITION_DESC, partitionId) == 98, "UBI_PARTITION_DESC partition id at 98");
#endif

#endif
