// The flash chip table: one 36-byte row per known chip, ended by a row whose identification
// length is 0.
#pragma once

#include <cstdint>

#if UINTPTR_MAX == 0xFFFFFFFF
#define FLASH_CHIP_ROW_CHECK 1
#endif

struct FLASH_CHIP_INFO {
    const char* name;
    uint32_t type;
    uint8_t id[8];
    uint32_t idLength;
    uint32_t chipSize;
    uint32_t blockSize;
    uint32_t pageSize;
    uint32_t oobSize;
};
#ifdef FLASH_CHIP_ROW_CHECK
static_assert(sizeof(FLASH_CHIP_INFO) == 36);
#endif

extern const FLASH_CHIP_INFO g_flash_chips[];
