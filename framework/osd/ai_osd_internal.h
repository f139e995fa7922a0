// Helpers shared by the modules of the on-screen text library.
#pragma once

#include <cstdint>

#include "ai_osd.h"

namespace ai_osd {

inline constexpr const char* kSource = "ai_osd";

// A glyph bitmap of one character code and its width; nullptr when the code has no glyph.
struct GlyphRef {
    const uint8_t* bitmap;
    uint32_t width;
};

// True when the code is a two-byte GB2312 code whose bytes both lie in 0xA1..0xFE.
bool isGb2312Code(uint32_t code);
// Byte offset of a GB2312 code in the HZ font, without range checks beyond isGb2312Code.
uint32_t hzOffset(uint32_t code);
// The bitmap of an ASCII code or of a GB2312 code inside the HZ font; {nullptr, 0} when the
// code is neither or the font is missing.
GlyphRef glyphOf(uint32_t code);

bool isTagCode(uint32_t code);

// Frees the font block (test reset).
void releaseFonts();

// Forgets every channel's use of every tag (the tags' shapes stay).
void resetTagUse();

// Draws a glyph with the primitive when the primitive's reading fits the glyph's bitmap, and
// otherwise from the glyph's own rows (glyphWidth / 8 bytes, 16 rows), each bit and row widened
// to the drawn size.
void drawGlyph(AI_OSD_DRAW_FUNC primitive, const uint8_t* bitmap, uint32_t glyphWidth, uint8_t* dest, uint32_t colour,
               uint32_t width, uint32_t height, uint32_t stride, uint32_t bAverage);

} // namespace ai_osd
