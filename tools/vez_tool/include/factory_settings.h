/* Build-time settings of the factory suite that the board's drivers and fixtures decide: the
 * board drivers' request letter, the RS485 half-duplex frames, the GPIO table of the PoE
 * simulation and the address the boot-environment test writes into "serverip". The values
 * here are placeholders; a factory build for a given board replaces them. */
#ifndef FACTORY_SETTINGS_H
#define FACTORY_SETTINGS_H

#include "fw_settings.h"

/* Type letter of the maker's board-driver request family (/dev/vezio, /dev/vezmtd,
 * /dev/vezhdpm, /dev/vezpse silk numbering, /dev/vezir, /dev/veznet); shared with the
 * package tool. */
#define FACTORY_BOARD_IOC_TYPE FW_BOARD_IOC_TYPE

/* Three pairs of 8-byte RS485 frames (A, B), 48 bytes in all. */
#define FACTORY_RS485_FRAMES                                                                                           \
    {                                                                                                                  \
        0x01, 0x06, 0x00, 0x01, 0x00, 0x01, 0x19, 0xCA, 0x01, 0x06, 0x00, 0x01, 0x00, 0x00, 0xD8, 0x0A, 0x02, 0x06,    \
            0x00, 0x01, 0x00, 0x01, 0x19, 0xF9, 0x02, 0x06, 0x00, 0x01, 0x00, 0x00, 0xD8, 0x39, 0x03, 0x06, 0x00,      \
            0x01, 0x00, 0x01, 0x18, 0x28, 0x03, 0x06, 0x00, 0x01, 0x00, 0x00, 0xD9, 0xE8                               \
    }

/* PoE simulation: port count, then per port the input and the output GPIO selector (row in
 * bits 0..11, bit number in bits 12..14). */
#define FACTORY_POE_PORTS 4
#define FACTORY_POE_GPIO                                                                                               \
    {                                                                                                                  \
        {0x0005, 0x0006}, {0x1005, 0x1006}, {0x2005, 0x2006},                                                          \
        {                                                                                                              \
            0x3005, 0x3006                                                                                             \
        }                                                                                                              \
    }

/* Address the boot-environment test writes into "serverip" and reads back. */
#define FACTORY_TEST_SERVERIP "192.168.1.100"

#endif
