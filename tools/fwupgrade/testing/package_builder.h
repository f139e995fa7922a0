// Test support: builds firmware packages (and images of several) in the recorder's format,
// and edits the descrambled header of a built package.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "fw_package.h"

struct PackageSpec {
    uint32_t language = 1;
    uint32_t deviceClass = 0x20;
    uint32_t oemCode = 0xFFFFFFFF;
    uint8_t matchMask[16] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                             0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    uint32_t rsaId = 0;
    uint8_t volume1FileCount = 0;
    std::vector<std::pair<std::string, std::string>> files; // name, data
    std::string signature; // appended after the data end when rsaId is not 0 (zeros if empty)
};

// The package's bytes: scrambled header and table, the data, the signature when signed.
std::string build_package(const PackageSpec& spec);

// Descrambles the header and table of `package`, lets `edit` change them (header, entries),
// recomputes the checksum when `fixChecksum`, and scrambles them again.
void edit_package(std::string& package, const std::function<void(UPGRADE_PACKAGE_HEADER&, UPGRADE_FILE_ENTRY*)>& edit,
                  bool fixChecksum = true);
