// The DSP firmware image: its header, and the checks it must pass before anything is loaded.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#pragma GCC visibility push(hidden)

namespace aisched {

inline constexpr uint32_t kDspFourCC = 0x31505344; // "DSP1"
inline constexpr uint32_t kDspHeaderSize = 136;
inline constexpr size_t kDspHeaderReadSize = 512;
inline constexpr uint32_t kDspBootLoadAddress = 0xC000000u + 0x3FF000u; // last 4 KiB of the range
inline constexpr uint32_t kDspBootSizeLimit = 3961;                     // boot size must be below

enum class DspSectionId : size_t { BootLoader, ProgInt, DataInt, ProgExt, DataExt, Count };
inline constexpr size_t kDspSectionCount = static_cast<size_t>(DspSectionId::Count);

struct DspSection {
    uint32_t fileOffset;
    uint32_t size;
    uint32_t loadAddress;
};

struct DspImageHeader {
    uint32_t fourCC;
    uint32_t headerSize;
    std::array<DspSection, kDspSectionCount> sections; // in load order
    uint32_t workingBufferSize;

    const DspSection& section(DspSectionId id) const { return sections[static_cast<size_t>(id)]; }
};

// Reads the header words (little-endian) from the first bytes of the file.
DspImageHeader parseDspImageHeader(std::span<const uint8_t, kDspHeaderReadSize> bytes);

// Runs the checks in order and logs the first failure; true when the image may be loaded.
// headerPhyAddr is where the header was read to; fileSize bounds every section.
bool checkDspImageHeader(const DspImageHeader& header, uint64_t headerPhyAddr, uint64_t fileSize);

} // namespace aisched

#pragma GCC visibility pop
