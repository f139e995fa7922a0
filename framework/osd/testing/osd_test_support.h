// Test support for the on-screen text: synthetic fonts whose glyphs carry their own codes, a
// frame fenced by guard bytes, and a reader that turns drawn glyphs back into codes.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ai_osd.h"

namespace osd_test {

constexpr uint8_t kBackground = 0x10;
constexpr uint8_t kGuardByte = 0xA5;
constexpr size_t kGuard = 64;

// ASCII glyph c: row r holds c ^ (r x 0x11). HZ glyph k (k = font index): row r holds
// k ^ (r x 0x1111), high byte first. Every row differs, so a row read in the wrong place shows.
struct Fonts {
    Fonts();
    std::vector<uint8_t> hz;  // AI_OSD_HZ_FONT_SIZE bytes
    std::vector<uint8_t> asc; // AI_OSD_ASC_FONT_SIZE bytes

    // Bit `bit` (0 leftmost) of row `row` of the glyph of a code (ASCII or GB2312).
    bool pixel(uint32_t code, uint32_t glyphWidth, uint32_t row, uint32_t bit) const;
};
const Fonts& fonts();

uint32_t hzIndexToCode(uint32_t index);

// A Y plane and an interleaved chroma plane of one stride, background kBackground, each fenced
// by guard bytes.
class Frame {
public:
    Frame(uint32_t width, uint32_t height, uint32_t stride = 0);

    uint8_t* const* planes() { return planes_; }
    uint8_t y(uint32_t x, uint32_t row) const { return luma_[kGuard + size_t{row} * stride_ + x]; }
    uint8_t uv(uint32_t x, uint32_t chromaRow) const { return chroma_[kGuard + size_t{chromaRow} * stride_ + x]; }
    uint32_t width() const { return width_; }
    uint32_t height() const { return height_; }
    uint32_t stride() const { return stride_; }
    bool guardsIntact() const;
    bool lumaUntouched() const; // every picture byte still kBackground
    bool chromaUntouched() const;
    void clear();

private:
    uint32_t width_, height_, stride_;
    std::vector<uint8_t> luma_, chroma_;
    uint8_t* planes_[2];
};

// The code whose glyph is drawn in the laid-out box of an entry: every pixel of the box must
// be the text colour where the glyph's bit is set (widened to the box) and kBackground
// elsewhere; std::nullopt otherwise.
std::optional<uint32_t> readGlyph(const Frame& frame, const AI_OSD_GLYPH& glyph, uint8_t colour);

// The drawable glyphs of an item read back as codes, with a space code for each gap of one
// ASCII advance between glyphs; a glyph that does not read back gives 0xFFFFFFFF.
std::vector<uint32_t> readLine(const Frame& frame, const AI_OSD_ITEM& item, uint8_t colour);
std::string asText(const std::vector<uint32_t>& codes);

// Sets the memory ids the host sets before using the service.
void useHostMemoryIds();

// Brings up the library with the test fonts for each test (the test program resets it after
// every test).
class OsdTest : public ::testing::Test {
protected:
    void SetUp() override;

    AI_OSD_CHAN& chan(uint32_t osdChan) { return pVcaOsdParam[osdChan]; }
    static AI_OSD_PARAM emptyParam(); // every item empty, default colour
    static void setCodes(AI_OSD_ITEM_PARAM& item, const std::vector<uint32_t>& codes, uint32_t y = 0,
                         uint32_t hScale = 0, uint32_t vScale = 0);
    static std::vector<uint32_t> asciiCodes(const std::string& text);
};

} // namespace osd_test
