// The factory item table, with the item names of the usage texts, and the factory program's
// entry over it.
#include "factory_internal.h"
#include "vez_factory.h"

namespace {

// Adapter that gives the version line the handler signature the table needs. Both arguments are
// unnamed because the item takes no options, so extra words after the item name have no effect on
// it.
int32_t versionItem(int, char**)
{
    // The result of the print call is handed on unchanged and becomes the item's own result, in
    // the same way as the result of a hardware test.
    return print_version_line(FACTORY_PROGRAM_NAME);
}

} // namespace

// Listed rows (1) form the menu's run-all choice and the help list; tools that need
// arguments, wait for ever or change keys are bound but not listed.
extern "C" const APPLET_ENTRY g_factory_item_table[] = {
    {"version", 1, versionItem, fmsg(D_VERSION)},
    {"alarm", 1, alarm_io_test, fmsg(D_ALARM)},
    {"hdmi", 1, hdmi_detect_test, fmsg(D_HDMI)},
    {"vga", 1, vga_detect_test, fmsg(D_VGA)},
    {"rs485", 1, rs485_test, fmsg(D_RS485)},
    {"buzzer", 1, buzzer_test, fmsg(D_BUZZER)},
    {"gpio", 0, gpio_tool, fmsg(D_GPIO)},
    {"resetkey", 1, reset_key_test, fmsg(D_RESETKEY)},
    {"hddled", 1, disk_led_test, fmsg(D_HDDLED)},
    {"poesim", 0, poe_simulation_test, fmsg(D_POESIM)},
    {"usb", 0, usb_power_tool, fmsg(D_USB)},
    {"cpld", 1, cpld_dump, fmsg(D_CPLD)},
    {"bootparam", 1, bootparam_dump, fmsg(D_BOOTPARAM)},
    {"ir", 0, ir_receiver_test, fmsg(D_IR)},
    {"temperat", 1, temperature_test, fmsg(D_TEMP)},
    {"pwm_test", 1, fan_duty_tool, fmsg(D_FAN)},
    {"watchdog", 0, watchdog_test, fmsg(D_WATCHDOG)},
    {"rtc", 1, rtc_test, fmsg(D_RTC)},
    {"touchscreen", 1, touchscreen_detect, fmsg(D_TOUCH)},
    {"joystick", 1, joystick_detect, fmsg(D_JOYSTICK)},
    {"mmz", 1, mmz_test, fmsg(D_MMZ)},
    {"media", 0, media_memory_test, fmsg(D_MEDIA)},
    {"pcietran", 0, pcie_window_test, fmsg(D_PCIE)},
    {"nfskill", 0, nfs_kill_test, fmsg(D_NFS)},
    {"attest", 1, at_command_test, fmsg(D_AT)},
    {"verdate", 1, version_date_test, fmsg(D_VERDATE)},
    {"panelkey", 0, panel_key_test, fmsg(D_PANELKEY)}, // before "panel": the first prefix match wins
    {"panel", 1, panel_test, fmsg(D_PANEL)},
    {"ubootenv", 1, uboot_env_test, fmsg(D_ENV)},
    {"encrypto_test", 0, uboot_passwd_tool, fmsg(D_PASSWD)},
    {"sedkey", 0, sedkey_tool, fmsg(D_SEDKEY)},
    {"workkey", 0, workkey_tool, fmsg(D_WORKKEY)},
    {"vezpse", 0, vezpse_tool, fmsg(D_VEZPSE)},
    {"vezswitch", 0, switch_tool, "switch tool"},
    {"vezphy", 0, phy_tool, "phy tool"},
    {"nandid", 1, nand_id_check, fmsg(D_NANDID)},
    {"flashtype", 1, flash_type_print, fmsg(D_FLASHTYPE)},
    {"mtd_test", 0, mtd_test_tool, fmsg(D_MTDTEST)},
    {"spistress", 0, spi_flash_stress, fmsg(D_SPISTRESS)},
    {"emmc", 1, emmc_test, fmsg(D_EMMC)},
    {"vezblock", 0, vezblock_tool, fmsg(D_VEZBLOCK)},
    {"diskreport", 0, disk_report, fmsg(D_DISKREPORT)},
    {"diskunlock", 0, disk_unlock_test, fmsg(D_UNLOCK)},
    {"hdpower", 0, disk_power_cycle_test, fmsg(D_POWERCYCLE)},
    {"hdbuffer", 0, hdbuffer_tool, fmsg(D_HDBUFFER)},
    {"satastatus", 1, sata_status_dump, fmsg(D_SATASTATUS)},
    {"hdslots", 1, disk_slot_table, fmsg(D_SLOTS)},
    {"udisk", 1, usb_disk_test, fmsg(D_USBDISK)},
    {"hdspeed", 0, disk_speed_test, fmsg(D_HDSPEED)},
    {"raidAPI", 0, raid_api_test, fmsg(D_RAID)},
    {"", 0, nullptr, ""},
};

// Has C linkage and is called by main after the standard descriptors have been dealt with. It
// keeps no state of its own, so adding, removing or reordering items is a change to the table and
// not to this function.
extern "C" int factory_main(int argc, char** argv)
{
    // The table is passed without a length, so the closing row with the null handler has to stay
    // last. Row order matters too: a new item whose name begins with the name of an existing item
    // belongs above that item, as "panelkey" stands above "panel". The harness result is returned
    // as it is and main makes it the exit status of the program.
    return test_harness(argc, argv, FACTORY_PROGRAM_NAME, g_factory_item_table);
}
