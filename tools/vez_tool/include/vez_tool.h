/* vez_tool: the multi-call board tool. Started as "vez_tool" it installs or removes one
 * symbolic link per applet in the current folder; started through such a link it runs the
 * applet named by the link. */
#ifndef VEZ_TOOL_H
#define VEZ_TOOL_H

#include <stdint.h>
#include <stdio.h>

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Options ---------------------------------------------------------------------------- */

enum {
    TOOL_OPT_POSITIONAL = 0, /* text, copied */
    TOOL_OPT_CHAR = 1,
    TOOL_OPT_TEXT = 2,  /* text, copied */
    TOOL_OPT_INT = 3,   /* decimal, 32-bit signed */
    TOOL_OPT_FLOAT = 4, /* stored as a 32-bit float */
    TOOL_OPT_SWITCH = 5,
    TOOL_OPT_INVALID = 6,
    TOOL_OPT_END = 7
};

typedef struct TOOL_OPTION_ENTRY {
    const char* name; /* without its marker */
    uint8_t type;
    uint8_t set; /* 1 once given or stored */
    const char* help;
    void* value; /* text buffer of TOOL_OPTION_TEXT_SIZE bytes, char, int32_t or float;
                    none for switches */
} TOOL_OPTION_ENTRY;

/* Text values are copied into buffers of this size (longer ones are cut). */
#define TOOL_OPTION_TEXT_SIZE 128

typedef int32_t (*APPLET_HANDLER)(int argc, char** argv);

typedef struct APPLET_ENTRY {
    const char* name; /* empty name ends the table */
    uint32_t listed;  /* 1: shown by the help */
    APPLET_HANDLER handler;
    const char* help;
} APPLET_ENTRY;

int tool_main(int argc, char** argv);
int run_applet(int argc, char** argv, const APPLET_ENTRY* table);
const APPLET_ENTRY* find_applet(const char* name, const APPLET_ENTRY* table);
int run_applet_entry(const APPLET_ENTRY* row, int argc, char** argv);
int run_applet_line(const char* line, const APPLET_ENTRY* table);
void split_words(char* text, int* count, char** words);
/* split_words stores at most this many word starts. */
#define TOOL_MAX_WORDS 16

int parse_tool_options(int argc, char** argv, TOOL_OPTION_ENTRY* table);
int set_option_value(TOOL_OPTION_ENTRY* row, const char* text);
void reset_tool_options(TOOL_OPTION_ENTRY* table);
void print_option_help(const TOOL_OPTION_ENTRY* table);
int print_tool_help(void);
int parse_number(const char* text, unsigned long* value);

/* The shipped applet table (ends with an empty name) and the any-switch flag. */
extern const APPLET_ENTRY g_applet_table[];
int tool_any_switch(void);

/* Ends the process after a failing applet: the reason line, "[END]", status -1. */
void tool_exit_applet(const char* reason, const char* module, int site);

/* ---- Memory windows and dumps -------------------------------------------------------------- */

void* memmap(uint32_t address, uint32_t size);
int memunmap(void* address);
void dump_bytes(FILE* stream, const void* address, uint32_t length, uint32_t width);
void dump_words(FILE* stream, const void* address, uint32_t length, uint32_t width);
int append_to_file(const void* address, uint32_t length, const char* header, const char* path);
void* map_file_rw(const char* path, uint32_t length);
void* map_file_ro(const char* path, uint32_t length);

/* ---- Applets ------------------------------------------------------------------------------- */

int32_t himc_main(int argc, char** argv);
int32_t himd_main(int argc, char** argv);
int32_t himd_l_main(int argc, char** argv);
int32_t himm_main(int argc, char** argv);
int32_t hivd_main(int argc, char** argv);
int32_t himdb_main(int argc, char** argv);
int32_t hiddrs_main(int argc, char** argv);
int32_t hil2s_main(int argc, char** argv);
int32_t hiew_main(int argc, char** argv);
int32_t hier_main(int argc, char** argv);
int32_t i2c_read_main(int argc, char** argv);
int32_t i2c_write_main(int argc, char** argv);
int32_t i2c_recv_main(int argc, char** argv);
int32_t i2c_send_main(int argc, char** argv);
int32_t himii_r_main(int argc, char** argv);
int32_t himii_w_main(int argc, char** argv);
int32_t ssp_read_main(int argc, char** argv);
int32_t ssp_write_main(int argc, char** argv);

void hiddrs_usage(void);
/* One timer expiry and the stop of the statistics applets (called from their wait loops). */
void hiddrs_tick(void);
void hiddrs_stop(void);
void hil2s_tick(void);
void hil2s_stop(void);

#ifdef __cplusplus
}
#endif

#endif
