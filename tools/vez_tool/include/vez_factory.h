/* The board tool's factory suite: a multi-call harness over an item table, and the test items
 * and small service tools for the board's devices. The shipped applet table binds none of
 * them; a factory build passes g_factory_item_table (or its own) to test_harness. */
#ifndef VEZ_FACTORY_H
#define VEZ_FACTORY_H

#include <stddef.h>
#include <stdint.h>

#include "vez_tool.h"

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Harness --------------------------------------------------------------------------- */

int test_harness(int argc, char** argv, const char* programName, const APPLET_ENTRY* table);
int print_harness_help(const char* programName, const APPLET_ENTRY* table);
/* One answer of the menu: the characters kept. On a terminal it reads keys with echo and
 * backspace editing; otherwise it reads a line, and gives -1 once the input has ended. */
int read_menu_line(char* buffer, int size);
int print_version_line(const char* programName);
/* The repeat count given with -c (stored, read by no item). */
long factory_repeat_count(void);

/* The factory item table (ends with an empty name) and the factory program's entry. */
extern const APPLET_ENTRY g_factory_item_table[];
#define FACTORY_PROGRAM_NAME "vez_factory"
int factory_main(int argc, char** argv);

/* ---- Board I/O items ------------------------------------------------------------------- */

int32_t alarm_io_test(int argc, char** argv);
int32_t hdmi_detect_test(int argc, char** argv);
int32_t vga_detect_test(int argc, char** argv);
int32_t rs485_test(int argc, char** argv);
int32_t buzzer_test(int argc, char** argv);
int32_t gpio_tool(int argc, char** argv);
int32_t reset_key_test(int argc, char** argv);
int32_t disk_led_test(int argc, char** argv);
int32_t poe_simulation_test(int argc, char** argv);
int32_t usb_power_tool(int argc, char** argv);
int32_t cpld_dump(int argc, char** argv);
int32_t bootparam_dump(int argc, char** argv);
int32_t ir_receiver_test(int argc, char** argv);
int32_t temperature_test(int argc, char** argv);
int32_t fan_duty_tool(int argc, char** argv);
int32_t watchdog_test(int argc, char** argv);
int32_t rtc_test(int argc, char** argv);
int32_t touchscreen_detect(int argc, char** argv);
int32_t joystick_detect(int argc, char** argv);

/* The disk exception record of a disk named like "/dev/sda" (drive letters a..h): 0 with
 * the 120 bytes copied to record, or -1. */
#define HDISK_EXC_SIZE 120
int get_hdisk_exception(const char* deviceName, void* record);

/* ---- Memory, serial and network items ---------------------------------------------------- */

int32_t mmz_test(int argc, char** argv);
int32_t media_memory_test(int argc, char** argv);
int32_t pcie_window_test(int argc, char** argv);
int32_t nfs_kill_test(int argc, char** argv);
int32_t at_command_test(int argc, char** argv);
int32_t version_date_test(int argc, char** argv);
/* Writes a block; 1 for an absent block, 0 otherwise (a short write is reported). */
int write_block(int fd, const void* data, size_t length);

/* ---- Front panel ----------------------------------------------------------------------- */

int32_t panel_test(int argc, char** argv);
int32_t panel_key_test(int argc, char** argv);

/* ---- Boot environment and keys ------------------------------------------------------------- */

int32_t uboot_env_test(int argc, char** argv);
int32_t uboot_passwd_tool(int argc, char** argv);
int32_t sedkey_tool(int argc, char** argv);
int32_t workkey_tool(int argc, char** argv);

/* ---- PoE, switch and PHY --------------------------------------------------------------------- */

int32_t vezpse_tool(int argc, char** argv);
int32_t switch_tool(int argc, char** argv);
int32_t phy_tool(int argc, char** argv);

/* ---- Flash ------------------------------------------------------------------------------------- */

int32_t nand_id_check(int argc, char** argv);
int32_t flash_type_print(int argc, char** argv);
int32_t mtd_test_tool(int argc, char** argv);
int32_t spi_flash_stress(int argc, char** argv);
int32_t emmc_test(int argc, char** argv);
int32_t vezblock_tool(int argc, char** argv);

/* ---- ATA commands and disk health -------------------------------------------------------------- */

/* code: an ATA command (0xE0, 0xE7, 0xEC) or a SMART feature (0xD0..0xDB). */
int ata_command_ide(int fd, int code, uint8_t* buffer);
int ata_command_sat(int fd, int code, uint8_t* buffer);
int ata_standby_immediate(const char* device);
int ata_flush_cache(const char* device);
int read_smart_values(const char* device, uint8_t* buffer);
int read_smart_thresholds(const char* device, uint8_t* buffer);
int sata_status_smart(const char* device);
int enable_smart(const char* device);
int disable_smart(const char* device);
int get_identify_result(const char* device, uint8_t* buffer);
int set_harddisk_standby(const char* device);
int SetAtaKeyArea(const char* device, uint8_t index, const uint32_t starts[8], const uint32_t ends[8]);
int32_t disk_report(int argc, char** argv);
int32_t disk_unlock_test(int argc, char** argv);

/* ---- Storage ----------------------------------------------------------------------------------- */

int32_t disk_power_cycle_test(int argc, char** argv);
int32_t hdbuffer_tool(int argc, char** argv);
int32_t sata_status_dump(int argc, char** argv);
int32_t disk_slot_table(int argc, char** argv);
int32_t usb_disk_test(int argc, char** argv);
/* Model text (24 bytes) and size in GiB of "/dev/NAME": 0 or -1. */
int get_disk_identity(const char* name, char* model, int* sizeGb);

/* ---- Disk throughput and RAID -------------------------------------------------------------------- */

/* A speed in MiB/s: integer part and millionths. */
typedef struct SpeedValue {
    uint64_t integer;
    uint64_t millionths;
} SpeedValue;
/* The speed of `bytes` moved in `microseconds` (0: an error line, both parts at their maximum). */
SpeedValue speed_of(uint64_t bytes, uint64_t microseconds);
int32_t disk_speed_test(int argc, char** argv);
int32_t raid_api_test(int argc, char** argv);

#ifdef __cplusplus
}
#endif

#endif
