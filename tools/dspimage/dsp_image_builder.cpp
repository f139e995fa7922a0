/*
 * Lays out a firmware image in memory and writes it to a file. The constructor fills five default
 * sections, and the chained setters only store changes. Each build() starts afresh from that
 * stored state: header, sections, forced words, then the cut, so later steps override earlier
 * ones. writeTo() saves what build() returns.
 */
#include "dsp_image_builder.h"

#include <fstream>
#include <stdexcept>

namespace dsptest {
namespace {

constexpr size_t kHeaderArea = 512;
constexpr size_t kSectionAlignment = 16;
constexpr uint32_t kFourCC = 0x31505344;
constexpr uint32_t kHeaderSize = 136;
constexpr uint32_t kWorkingBufferSize = 1u << 20;

// Stores the lowest byte first: 136 becomes 88 00 00 00 in hex. at() throws std::out_of_range if
// the word passes the end of the image.
void putWord(std::vector<uint8_t>& out, size_t offset, uint32_t value)
{
    for (size_t i = 0; i < 4; ++i)
        out.at(offset + i) = static_cast<uint8_t>(value >> (8 * i));
}

} // namespace

std::vector<uint8_t> patternBytes(size_t count, uint8_t seed)
{
    std::vector<uint8_t> bytes(count);
    // i * 7 alone repeats every 256 bytes in a uint8_t; adding i >> 8 makes neighbouring 256-byte
    // blocks differ.
    for (size_t i = 0; i < count; ++i)
        bytes[i] = static_cast<uint8_t>(seed * 31 + i * 7 + (i >> 8));
    return bytes;
}

DspImageBuilder::DspImageBuilder()
    : sections_{{{0xC3FF000u, patternBytes(256, 1)},
                 {0xC000000u, patternBytes(1024, 2)},
                 {0xC100000u, patternBytes(512, 3)},
                 {0xC200000u, patternBytes(2048, 4)},
                 {0xC300000u, patternBytes(768, 5)}}}
{
}

DspImageBuilder& DspImageBuilder::section(Section s, uint32_t loadAddress, std::vector<uint8_t> bytes)
{
    sections_[index(s)] = {loadAddress, std::move(bytes)};
    return *this;
}

DspImageBuilder& DspImageBuilder::word(size_t offset, uint32_t value)
{
    // A second value for the same offset replaces the first.
    forcedWords_[offset] = value;
    return *this;
}

DspImageBuilder& DspImageBuilder::truncate(size_t bytes)
{
    truncateTo_ = bytes;
    return *this;
}

std::vector<uint8_t> DspImageBuilder::build() const
{
    std::vector<uint8_t> image(kHeaderArea, 0);
    putWord(image, kFourCCOffset, kFourCC);
    putWord(image, kHeaderSizeOffset, kHeaderSize);
    putWord(image, kWorkingBufferOffset, kWorkingBufferSize);
    for (size_t i = 0; i < kSectionCount; ++i) {
        const auto s = static_cast<Section>(i);
        const Contents& contents = sections_[i];
        // Rounds the end up to a multiple of 16 with zero bytes: 513 becomes 528, 512 stays. The
        // default sections start at 512, 768, 1792, 2304 and 4352.
        image.resize((image.size() + kSectionAlignment - 1) / kSectionAlignment * kSectionAlignment, 0);
        putWord(image, fileOffsetWord(s), static_cast<uint32_t>(image.size()));
        putWord(image, sizeWord(s), static_cast<uint32_t>(contents.bytes.size()));
        putWord(image, loadAddressWord(s), contents.loadAddress);
        image.insert(image.end(), contents.bytes.begin(), contents.bytes.end());
    }
    // Applied last so that the layout cannot overwrite them.
    for (const auto& [offset, value] : forcedWords_)
        putWord(image, offset, value);
    // Only shortens; the default SIZE_MAX leaves the image whole.
    if (truncateTo_ < image.size())
        image.resize(truncateTo_);
    return image;
}

void DspImageBuilder::writeTo(const std::filesystem::path& path) const
{
    if (path.has_parent_path())
        std::filesystem::create_directories(path.parent_path());
    const auto image = build();
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(image.data()), static_cast<std::streamsize>(image.size()));
    // A failed open also shows here, as the stream stays in its failed state.
    if (!out)
        throw std::runtime_error("cannot write " + path.string());
}

} // namespace dsptest
