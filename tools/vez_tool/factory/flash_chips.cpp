// The table of known flash chips: SPI NOR (types 0x01..0x0C), SPI NAND (0x21..0x27) and
// parallel NAND (0x41..0x4C).
#include "flash_chips.h"

namespace {

// Holds constant data and no logic: each row gives a chip's type number, identification bytes and
// sizes, and flash_type_print walks the rows until it meets an idLength of 0. Sizes are plain byte
// counts in 32 bits, built from the two units here; the largest, 512 * kMiB, is 536870912 and
// fits. Rows are looked up by type, since identification bytes can repeat between rows.
constexpr uint32_t kMiB = 1u << 20;
constexpr uint32_t kKiB = 1u << 10;

} // namespace

// Rows stand in ascending type order, which matters to flash_type_print: its second search starts
// at the row the first one found. A new row goes in its numeric place, before the closing row.
// Types 0x41 and 0x48 carry the same five bytes, 2C DA 90 95 06, and differ in oobSize, 64 against
// 128, so the bytes alone do not tell them apart.
const FLASH_CHIP_INFO g_flash_chips[] = {
    {"MX25V1635FM2I", 0x01, {0xC2, 0x23, 0x15}, 3, 2 * kMiB, 64 * kKiB, 256, 0},
    {"GD25Q16CSIGR", 0x02, {0xC8, 0x40, 0x15}, 3, 2 * kMiB, 64 * kKiB, 256, 0},
    {"GD25LQ16CSIGR", 0x03, {0xC8, 0x60, 0x15}, 3, 2 * kMiB, 64 * kKiB, 256, 0},
    {"W25Q16FWSSIQ", 0x04, {0xEF, 0x60, 0x15}, 3, 2 * kMiB, 64 * kKiB, 256, 0},
    {"W25Q16(B/C)V/S25FL016K", 0x05, {0xEF, 0x40, 0x15}, 3, 2 * kMiB, 64 * kKiB, 256, 0},
    {"MX25L12835FM2I-10", 0x06, {0xC2, 0x20, 0x18}, 3, 16 * kMiB, 64 * kKiB, 256, 0},
    {"W25Q128F", 0x07, {0xEF, 0x40, 0x18}, 3, 16 * kMiB, 64 * kKiB, 256, 0},
    {"W25Q128FW", 0x08, {0xEF, 0x60, 0x18}, 3, 16 * kMiB, 64 * kKiB, 256, 0},
    {"GD25Q127CSIGR", 0x09, {0xC8, 0x40, 0x18}, 3, 16 * kMiB, 64 * kKiB, 256, 0},
    {"W25Q256JVEIQ", 0x0A, {0xEF, 0x40, 0x19}, 3, 32 * kMiB, 64 * kKiB, 256, 0},
    {"MX25L25645GZ2I", 0x0B, {0xC2, 0x20, 0x19}, 3, 32 * kMiB, 64 * kKiB, 256, 0},
    {"MX25U12835FM2I-10G", 0x0C, {0xC2, 0x25, 0x38}, 3, 16 * kMiB, 64 * kKiB, 256, 0},
    {"W25N01GV", 0x21, {0xEF, 0xAA, 0x21}, 3, 128 * kMiB, 128 * kKiB, 2048, 64},
    {"MT29F1G01ABAFDWB", 0x22, {0x2C, 0x14}, 2, 128 * kMiB, 128 * kKiB, 2048, 128},
    {"MX35LF1GE4AB", 0x23, {0xC2, 0x12}, 2, 128 * kMiB, 128 * kKiB, 2048, 64},
    {"5F1GQ4UBYIG", 0x24, {0xC8, 0xD1}, 2, 128 * kMiB, 128 * kKiB, 2048, 128},
    {"GD5F2GQ4UB9IGR", 0x25, {0xC8, 0xD2}, 2, 128 * kMiB, 128 * kKiB, 2048, 128},
    {"TC58CVG1S3HRAIG", 0x26, {0x98, 0xCB}, 2, 128 * kMiB, 128 * kKiB, 2048, 64},
    {"5F2GQ5UEYIG", 0x27, {0xC8, 0x52}, 2, 256 * kMiB, 128 * kKiB, 2048, 128},
    {"MT29F2G08ABAEA", 0x41, {0x2C, 0xDA, 0x90, 0x95, 0x06}, 5, 256 * kMiB, 128 * kKiB, 2048, 64},
    {"S34ML01G200TFI000", 0x42, {0x01, 0xF1, 0x80, 0x1D}, 4, 128 * kMiB, 128 * kKiB, 2048, 64},
    {"W29N01GVSIAA", 0x43, {0xEF, 0xF1, 0x80, 0x90}, 4, 128 * kMiB, 128 * kKiB, 2048, 64},
    {"MT29F2G08ABAEA", 0x44, {0x01, 0xDA, 0x90, 0x95, 0x46}, 5, 256 * kMiB, 128 * kKiB, 2048, 128},
    {"MT29F1G08ABAEAWP", 0x45, {0x2C, 0xF1, 0x80, 0x95, 0x04}, 5, 128 * kMiB, 128 * kKiB, 2048, 64},
    {"MT29F4G08ABAEA", 0x46, {0x2C, 0xDC, 0x90, 0xA6, 0x54}, 5, 512 * kMiB, 256 * kKiB, 4096, 224},
    {"MX30LF2G18AC-TI", 0x47, {0xC2, 0xDA, 0x90, 0x95, 0x06}, 5, 256 * kMiB, 128 * kKiB, 2048, 128},
    {"MT29F2G08ABAGA", 0x48, {0x2C, 0xDA, 0x90, 0x95, 0x06}, 5, 256 * kMiB, 128 * kKiB, 2048, 128},
    {"GD9FU2G8F2A", 0x49, {0xC8, 0xDA, 0x90, 0x95, 0x46}, 5, 256 * kMiB, 128 * kKiB, 2048, 128},
    {"MT29F4G08ABAFA", 0x4A, {0x2C, 0xDC, 0x80, 0xA6, 0x62}, 5, 512 * kMiB, 256 * kKiB, 4096, 256},
    {"TC58NVG1S3HTA00", 0x4B, {0x98, 0xDA, 0x90, 0x15, 0x76, 0x16, 0x08}, 7, 256 * kMiB, 128 * kKiB, 2048, 128},
    {"MX30LF2G28AD", 0x4C, {0xC2, 0xDA, 0x90, 0x91, 0x07, 0x03}, 6, 256 * kMiB, 128 * kKiB, 2048, 128},
    {"", 0, {}, 0, 0, 0, 0, 0},
};
