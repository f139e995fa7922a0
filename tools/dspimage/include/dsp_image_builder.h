// Builds firmware images for the emulated DSP core: a 512-byte header area followed by the five sections.
// The default image is valid; sections and single header words can be changed to make bad ones.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <vector>

namespace dsptest {

enum class Section : size_t { BootLoader, ProgInt, DataInt, ProgExt, DataExt };
inline constexpr size_t kSectionCount = 5;

// Header word offsets.
inline constexpr size_t kFourCCOffset = 0;
inline constexpr size_t kHeaderSizeOffset = 4;
inline constexpr size_t kWorkingBufferOffset = 88;
// Offsets of a section's file offset, size and load address words.
constexpr size_t fileOffsetWord(Section s)
{
    return 8 + 16 * static_cast<size_t>(s);
}
constexpr size_t sizeWord(Section s)
{
    return fileOffsetWord(s) + 4;
}
constexpr size_t loadAddressWord(Section s)
{
    return fileOffsetWord(s) + 8;
}

class DspImageBuilder {
public:
    // A valid image: every section a few hundred bytes of a section-specific pattern.
    DspImageBuilder();

    // Replaces a section's load address and contents.
    DspImageBuilder& section(Section s, uint32_t loadAddress, std::vector<uint8_t> bytes);
    // Forces a header word after the layout is made (bad headers, sizes that do not fit).
    DspImageBuilder& word(size_t offset, uint32_t value);
    // Cuts the file to this many bytes.
    DspImageBuilder& truncate(size_t bytes);

    std::vector<uint8_t> build() const;
    // Writes the image, making the parent folders.
    void writeTo(const std::filesystem::path& path) const;

    uint32_t loadAddress(Section s) const { return sections_[index(s)].loadAddress; }
    const std::vector<uint8_t>& bytes(Section s) const { return sections_[index(s)].bytes; }

private:
    struct Contents {
        uint32_t loadAddress;
        std::vector<uint8_t> bytes;
    };
    static size_t index(Section s) { return static_cast<size_t>(s); }

    std::array<Contents, kSectionCount> sections_;
    std::map<size_t, uint32_t> forcedWords_;
    size_t truncateTo_ = SIZE_MAX;
};

// Bytes of a recognisable pattern, different for each seed.
std::vector<uint8_t> patternBytes(size_t count, uint8_t seed);

} // namespace dsptest
