// Glyph primitives: draw a 1-bit glyph bitmap (most significant bit leftmost) into an 8-bit
// plane, four pixels a word (lowest byte leftmost), at 1 x 1, 1 x 2, 2 x 2 or 4 x 4 scale, and
// the bit helpers they are built on. Destination words are read and written without assuming
// alignment: a glyph may start at any x.
#include <bit>
#include <cstring>

#include "ai_osd.h"
#include "ai_osd_internal.h"
#include "vezlog.h"

static_assert(std::endian::native == std::endian::little, "a word's lowest byte is its leftmost pixel");

extern "C" {
const uint8_t pand8BitValue[2] = {0x00, 0xFF};
const uint16_t pand16BitValue[2] = {0x0000, 0xFFFF};
}

namespace {

constexpr const char* kDrawSource = "ai_drawChar";

uint32_t loadWord(const uint8_t* p)
{
    uint32_t word;
    std::memcpy(&word, p, sizeof word);
    return word;
}

void storeWord(uint8_t* p, uint32_t word)
{
    std::memcpy(p, &word, sizeof word);
}

// Writes the colour into the pixels of mask; a word without text keeps its content.
void paintWord(uint8_t* p, uint32_t mask, uint32_t colour, uint32_t bAverage)
{
    if (mask == 0)
        return;
    const uint32_t old = loadWord(p);
    const uint32_t drawn = (old & ~mask) | (colour & mask);
    storeWord(p, bAverage ? AverageUint8bit(drawn, old) : drawn);
}

// The bits of a bitmap byte with pixel j (from the left) in bit j.
uint32_t pixelBits(uint8_t bitmapByte)
{
    return BitReverseBitsInWord(bitmapByte) >> 24;
}

// One bitmap byte drawn `scale` pixels a bit (1, 2 or 4) into one destination row.
void drawByte(uint8_t* row, uint8_t bitmapByte, uint32_t scale, uint32_t colour, uint32_t bAverage)
{
    const uint32_t bits = pixelBits(bitmapByte);
    switch (scale) {
    case 1:
        for (uint32_t word = 0; word < 2; ++word)
            paintWord(row + 4 * word, ExPandPacked8Bits(bits >> (4 * word)), colour, bAverage);
        break;
    case 2:
        for (uint32_t word = 0; word < 4; ++word)
            paintWord(row + 4 * word, ExPandPacked16Bits(bits >> (2 * word)), colour, bAverage);
        break;
    default:
        for (uint32_t word = 0; word < 8; ++word)
            paintWord(row + 4 * word, ((bits >> word) & 1u) ? 0xFFFFFFFFu : 0u, colour, bAverage);
        break;
    }
}

// The common walk: each bitmap row of width / (8 x hScale) bytes fills vScale destination rows.
void drawScaled(const uint8_t* glyph, uint8_t* dest, uint32_t colour, uint32_t width, uint32_t height, uint32_t stride,
                uint32_t bAverage, uint32_t hScale, uint32_t vScale)
{
    const uint32_t bytesPerRow = width / (8 * hScale);
    const uint32_t bitmapRows = height / vScale;
    for (uint32_t bitmapRow = 0; bitmapRow < bitmapRows; ++bitmapRow) {
        const uint8_t* source = glyph + size_t{bitmapRow} * bytesPerRow;
        for (uint32_t repeat = 0; repeat < vScale; ++repeat) {
            uint8_t* row = dest + (size_t{bitmapRow} * vScale + repeat) * stride;
            for (uint32_t byte = 0; byte < bytesPerRow; ++byte)
                drawByte(row + size_t{byte} * 8 * hScale, source[byte], hScale, colour, bAverage);
        }
    }
}

bool usable(const uint8_t* glyph, const uint8_t* dest, uint32_t width, uint32_t height, uint32_t stride)
{
    return glyph != nullptr && dest != nullptr && width != 0 && height != 0 && stride != 0;
}

struct PrimitiveScale {
    AI_OSD_DRAW_FUNC primitive;
    uint32_t h;
    uint32_t v;
};

constexpr PrimitiveScale kPrimitiveScales[] = {
    {DspVcaDrawCharH1V1, 1, 1},
    {DspVcaDrawCharH1V2, 1, 2},
    {DspVcaDrawCharH2V2, 2, 2},
    {DspVcaDrawCharH4V4, 4, 4},
};

// Nearest-neighbour drawing from the glyph's own rows: drawn pixel (c, r) shows bit
// c x glyphWidth / width of row r x 16 / height.
void drawWidened(const uint8_t* glyph, uint32_t glyphWidth, uint8_t* dest, uint32_t colour, uint32_t width,
                 uint32_t height, uint32_t stride, uint32_t bAverage)
{
    const uint32_t bytesPerRow = glyphWidth / 8;
    for (uint32_t r = 0; r < height; ++r) {
        const uint8_t* source = glyph + size_t{r * AI_OSD_GLYPH_HEIGHT / height} * bytesPerRow;
        uint8_t* row = dest + size_t{r} * stride;
        for (uint32_t c = 0; c < width; ++c) {
            const uint32_t bit = c * glyphWidth / width;
            if (((source[bit / 8] >> (7 - bit % 8)) & 1u) == 0)
                continue;
            const uint8_t colourByte = static_cast<uint8_t>(colour >> (8 * (c % 4)));
            row[c] = bAverage ? static_cast<uint8_t>((colourByte + row[c]) / 2) : colourByte;
        }
    }
}

} // namespace

namespace ai_osd {

void drawGlyph(AI_OSD_DRAW_FUNC primitive, const uint8_t* bitmap, uint32_t glyphWidth, uint8_t* dest, uint32_t colour,
               uint32_t width, uint32_t height, uint32_t stride, uint32_t bAverage)
{
    if (primitive == nullptr)
        return;
    for (const PrimitiveScale& scale : kPrimitiveScales) {
        if (scale.primitive != primitive)
            continue;
        // The primitive reads width / (8 x h) bytes a row and height / v rows: wider rows than
        // the glyph's would take two of its rows at once, more rows would run past it.
        const bool fits = width / (8 * scale.h) <= glyphWidth / 8 && height / scale.v <= AI_OSD_GLYPH_HEIGHT;
        if (fits) {
            primitive(bitmap, dest, colour, width, height, stride, bAverage);
        } else if (bitmap != nullptr && dest != nullptr && glyphWidth >= 8 && stride != 0) {
            drawWidened(bitmap, glyphWidth, dest, colour, width, height, stride, bAverage);
        }
        return;
    }
}

} // namespace ai_osd

extern "C" {

uint32_t BitReverseBitsInWord(uint32_t value)
{
    value = ((value >> 1) & 0x55555555u) | ((value & 0x55555555u) << 1);
    value = ((value >> 2) & 0x33333333u) | ((value & 0x33333333u) << 2);
    value = ((value >> 4) & 0x0F0F0F0Fu) | ((value & 0x0F0F0F0Fu) << 4);
    value = ((value >> 8) & 0x00FF00FFu) | ((value & 0x00FF00FFu) << 8);
    return (value >> 16) | (value << 16);
}

uint32_t ExPandPacked8Bits(uint32_t flags)
{
    uint32_t mask = 0;
    for (uint32_t i = 0; i < 4; ++i)
        mask |= uint32_t{pand8BitValue[(flags >> i) & 1u]} << (8 * i);
    return mask;
}

uint32_t ExPandPacked16Bits(uint32_t flags)
{
    return uint32_t{pand16BitValue[flags & 1u]} | (uint32_t{pand16BitValue[(flags >> 1) & 1u]} << 16);
}

uint32_t AverageUint8bit(uint32_t a, uint32_t b)
{
    // Per byte: (a + b) / 2 = (a & b) + ((a ^ b) >> 1), without carries between bytes.
    return (a & b) + (((a ^ b) & 0xFEFEFEFEu) >> 1);
}

void DspVcaDrawCharH1V1(const uint8_t* pGlyph, uint8_t* pDest, uint32_t colour, uint32_t width, uint32_t height,
                        uint32_t stride, uint32_t bAverage)
{
    if (!usable(pGlyph, pDest, width, height, stride)) {
        AI_LOG(VEZLOG_LEVEL_ERROR, kDrawSource, "fuc:%s param error", "DspVcaDrawCharH1V1");
        return;
    }
    drawScaled(pGlyph, pDest, colour, width, height, stride, bAverage, 1, 1);
}

void DspVcaDrawCharH1V2(const uint8_t* pGlyph, uint8_t* pDest, uint32_t colour, uint32_t width, uint32_t height,
                        uint32_t stride, uint32_t bAverage)
{
    if (usable(pGlyph, pDest, width, height, stride))
        drawScaled(pGlyph, pDest, colour, width, height, stride, bAverage, 1, 2);
}

void DspVcaDrawCharH2V2(const uint8_t* pGlyph, uint8_t* pDest, uint32_t colour, uint32_t width, uint32_t height,
                        uint32_t stride, uint32_t bAverage)
{
    if (usable(pGlyph, pDest, width, height, stride))
        drawScaled(pGlyph, pDest, colour, width, height, stride, bAverage, 2, 2);
}

void DspVcaDrawCharH4V4(const uint8_t* pGlyph, uint8_t* pDest, uint32_t colour, uint32_t width, uint32_t height,
                        uint32_t stride, uint32_t bAverage)
{
    if (usable(pGlyph, pDest, width, height, stride))
        drawScaled(pGlyph, pDest, colour, width, height, stride, bAverage, 4, 4);
}

} // extern "C"
