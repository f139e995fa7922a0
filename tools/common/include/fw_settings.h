/* Build-time settings of the package tool: the signature key rows, the package descrambling
 * key and the board driver's type letter. Whoever builds the tool for the recorder supplies
 * the real values together with the packing and signing side; the rows here are placeholders
 * without key text, which accept no signature. None of them can change at run time. */
#ifndef FW_SETTINGS_H
#define FW_SETTINGS_H

/* Key identifiers and groups of the seven rows: row 0 the boot loader's, rows 1-3 group 1,
 * rows 4-6 group 2. The boot-loader group is a tag of three ASCII letters. */
#define FW_BOOT_KEY_GROUP 0x00444C42u /* "BLD" */
#define FW_BOOT_KEY_ID 0x0B00u
#define FW_KEY_ID_G1_A 0x0101u
#define FW_KEY_ID_G1_B 0x0102u
#define FW_KEY_ID_G1_C 0x0103u
#define FW_KEY_ID_G2_A 0x0201u
#define FW_KEY_ID_G2_B 0x0202u
#define FW_KEY_ID_G2_C 0x0203u
/* Modulus (512 hexadecimal characters) and exponent texts; NULL: no key in this build. */
#define FW_BOOT_KEY_MODULUS NULL
#define FW_BOOT_KEY_EXPONENT NULL
#define FW_G1_KEY_MODULUS NULL
#define FW_G1_KEY_EXPONENT NULL
#define FW_G2_KEY_MODULUS NULL
#define FW_G2_KEY_EXPONENT NULL

/* The 16-byte package descrambling key as four little-endian words. */
#define FW_DESCRAMBLE_KEY_WORDS                                                                                        \
    {                                                                                                                  \
        0x3C6EF372u, 0xA54FF53Au, 0x510E527Fu, 0x9B05688Cu                                                             \
    }

/* The 32-bit word the boot update driver expects with its boot-loader request (0x12). */
#define FW_BOOT_UNLOCK_WORD 0x55AA0B00u

/* Type letter of the board I/O driver's requests. */
#define FW_BOARD_IOC_TYPE 'V'

#endif
