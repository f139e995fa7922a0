/* The package tool's program entry and its command "factory": boot arguments, the package in
 * memory or downloaded (FTP, then TFTP) after waiting for a network link, the package's files
 * written under /home, and the file utilities the rest of the tool shares. */
#ifndef FW_FACTORY_H
#define FW_FACTORY_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

#define FW_CMDLINE_PATH "/proc/cmdline"
#define FW_FACTORY_PACKAGE "/factory.fpk"
#define FW_DEFAULT_PACKAGE_PATH "/dev/mem"
/* Held (flock) while the tool runs: a second run on the same root refuses to start. */
#define FW_LOCK_PATH "/.fwupgrade.lock"
#define FW_REMOVE_PATH_LEN 257

typedef struct COMMAND_ENTRY {
    const char* name;
    int (*handler)(const char* path);
} COMMAND_ENTRY;

/* The shipped table: "factory", then the end row. */
extern const COMMAND_ENTRY g_fw_commands[2];

int fwupgrade_main(int argc, char** argv);
int factory_in_memory(void);
int get_factory_argu(const char* path, unsigned long* address, unsigned long* size);
int factory_command(const char* path);
int download_package(const char* command, const char** path, const char** server);
int update_download(const char* name, const char* server);
int wait_net_link(void);
int net_link_up(const char* interfaceName);
int if_running(int socket, const char* interfaceName);
int phy_link_up(int socket, const char* interfaceName);
int get_boot_server_ip(char* out);
int get_boot_serverip(char* out);
/* Writes a whole file (a logical path) into a new file beside it (mode 0600, or the mode of the
 * file it replaces) and renames that over the path once it is whole; a failure removes it and
 * leaves the old file as it was. A symbolic link or anything else that is no plain file at the
 * path is refused, and so is a path whose folder lies outside the tool root (fw_tempfile.h). 0,
 * -1 when the path is refused or the new file cannot be created, or -5. */
int write_whole_file(const char* path, const void* data, size_t length);
int remove_path(const char* path);

/* "Press ENTER key to reboot", a line end (or the end of input) awaited, then the restart: 1 when
 * it was made (only recorded in a tool root), 0 when the system refused it. */
int reboot_on_enter(void);

#ifdef __cplusplus
}
#endif

#endif
