/* The two records the board I/O driver "/dev/vezio" keeps: the board parameter block and the
 * CPLD block, and their readers. */
#ifndef BOARD_RECORDS_H
#define BOARD_RECORDS_H

#include <stddef.h>
#include <stdint.h>
#include <sys/ioctl.h>

#include "fw_settings.h"

#ifdef __cplusplus
extern "C" {
#endif

#define BOARD_MAGIC_TQZV 0x565A5154u /* "TQZV" */
#define CPLD_MAGIC 0x444C5043u       /* "CPLD" */
#define BOARD_IO_DEVICE "/dev/vezio"

/* Requests of the board I/O driver: read and write, 512- and 256-byte arguments. */
#define VEZIO_GET_BOOTPARAM _IOWR(FW_BOARD_IOC_TYPE, 8, unsigned char[512])
#define VEZIO_GET_CPLD _IOWR(FW_BOARD_IOC_TYPE, 9, unsigned char[256])

#pragma pack(push, 1)
typedef struct BOOTPARAM_INFO {
    uint32_t Magic; /* 0 */
    uint32_t Csum;  /* 4 */
    uint32_t Len;   /* 8 */
    uint32_t Ver;   /* 12 */
    uint8_t pad16[2];
    uint16_t devType;  /* 18 Elem.devType */
    uint32_t devClass; /* 20 Elem.devClass */
    uint32_t link;     /* 24 Elem.link */
    uint8_t pad28[20];
    uint32_t bootType; /* 48 Boot.Type */
    uint16_t bootKmen; /* 52 */
    uint16_t bootEmem; /* 54 */
    uint8_t pad56[8];
    char cmatch[32];   /* 64 Id.cmatch */
    char devModel[64]; /* 96 */
    char prodDate[8];  /* 160 */
    char prodNo[9];    /* 168 */
    char writeDate[8]; /* 177 */
    uint8_t zone;      /* 185 */
    uint8_t pad186[2];
    uint32_t language; /* 188 Id.language */
    uint32_t oemCode;  /* 192 Id.oemCode */
    uint32_t crypto;   /* 196 */
    uint8_t pad200[8];
    uint16_t channels[4];   /* 208 encode, decode, ipc, ivs */
    uint8_t feature[16];    /* 216 */
    uint8_t matchBytes[16]; /* 232 */
    uint8_t pad248[40];
    uint8_t macAddr[16][6]; /* 288 */
    char randCode[6];       /* 384 */
    char wifiKey[8];        /* 390 */
    uint8_t pad398[26];
    char unitId[22]; /* 424 */
    uint8_t pad446[66];
} BOOTPARAM_INFO;
#pragma pack(pop)

typedef struct CPLD_INFO {
    uint32_t words[64];
} CPLD_INFO;

#ifdef __cplusplus
static_assert(sizeof(BOOTPARAM_INFO) == 512);
static_assert(offsetof(BOOTPARAM_INFO, devClass) == 20 && offsetof(BOOTPARAM_INFO, language) == 188 &&
              offsetof(BOOTPARAM_INFO, oemCode) == 192 && offsetof(BOOTPARAM_INFO, matchBytes) == 232 &&
              offsetof(BOOTPARAM_INFO, macAddr) == 288 && offsetof(BOOTPARAM_INFO, unitId) == 424);
static_assert(sizeof(CPLD_INFO) == 256);
#endif

/* 0; -14 for a null buffer or a failed request, -19 when the device does not open. */
int read_bootparam(BOOTPARAM_INFO* buffer);
int read_cpld(CPLD_INFO* buffer);
/* The board code (CPU attribute word bits 18..24) whatever the CPLD magic; read_cpld's code. */
int get_board_code(uint8_t* out);

#ifdef __cplusplus
}
#endif

#endif
