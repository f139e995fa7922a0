// Synthetic fonts, guarded frames and the glyph reader of the on-screen text tests.
#include "osd_test_support.h"

#include <algorithm>
#include <cstring>

#include "dsputil_mem.h"

namespace osd_test {

namespace {

// 267,616 / 32 gives 8363 glyphs. That is 88 full rows of 94 plus 91 more, so the last row of the
// font is incomplete.
constexpr uint32_t kHzGlyphs = AI_OSD_HZ_FONT_SIZE / 32;

// Both bytes of a GB2312 code start at 0xA1 and a row has 94 cells: 0xB0A1 gives 15 * 94 + 0 =
// 1410. The bytes are not range checked, so the caller must pass a valid code.
uint32_t codeToHzIndex(uint32_t code)
{
    return ((code >> 8) - 0xA1) * 94 + ((code & 0xFF) - 0xA1);
}

} // namespace

// Inverse of codeToHzIndex: 1410 / 94 = 15 and 1410 % 94 = 0 give back 0xB0A1.
uint32_t hzIndexToCode(uint32_t index)
{
    return ((index / 94 + 0xA1) << 8) | (index % 94 + 0xA1);
}

Fonts::Fonts() : hz(AI_OSD_HZ_FONT_SIZE), asc(AI_OSD_ASC_FONT_SIZE)
{
    // Row 0 is the code itself because r * 0x11 is 0 there. readGlyph relies on this: it takes row
    // 0 as the code and checks the other rows against it.
    for (uint32_t c = 0; c < 256; ++c)
        for (uint32_t r = 0; r < 16; ++r)
            asc[c * 16 + r] = static_cast<uint8_t>(c ^ (r * 0x11));
    for (uint32_t k = 0; k < kHzGlyphs; ++k) {
        for (uint32_t r = 0; r < 16; ++r) {
            const uint32_t row = (k ^ (r * 0x1111)) & 0xFFFF;
            hz[k * 32 + r * 2] = static_cast<uint8_t>(row >> 8);
            hz[k * 32 + r * 2 + 1] = static_cast<uint8_t>(row);
        }
    }
}

// A width of 8 selects the ASCII font and any other width the 16-pixel one, so the caller passes 8
// or 16.
bool Fonts::pixel(uint32_t code, uint32_t glyphWidth, uint32_t row, uint32_t bit) const
{
    const uint8_t* bitmap = glyphWidth == 8 ? &asc[code * 16] : &hz[codeToHzIndex(code) * 32];
    // A row takes 1 or 2 bytes and the leftmost pixel is the top bit. In a 16-wide glyph, row 3
    // bit 9 is in byte 3 * 2 + 1 = 7, shifted right by 6.
    const uint8_t byte = bitmap[row * (glyphWidth / 8) + bit / 8];
    return ((byte >> (7 - bit % 8)) & 1u) != 0;
}

const Fonts& fonts()
{
    // Built on first use and kept until the program ends, so font pointers taken from it stay
    // valid for all tests.
    static const Fonts instance;
    return instance;
}

// The plane sizes use stride_, which works because stride_ is declared before the vectors and so
// is initialised first. A 64 x 32 frame with stride 0 gets 128 + 2048 luma bytes and 128 + 1024
// chroma bytes.
Frame::Frame(uint32_t width, uint32_t height, uint32_t stride)
    : width_(width), height_(height), stride_(stride != 0 ? stride : width),
      luma_(kGuard * 2 + size_t{stride_} * height), chroma_(kGuard * 2 + size_t{stride_} * (height / 2))
{
    clear();
    planes_[0] = luma_.data() + kGuard;
    planes_[1] = chroma_.data() + kGuard;
}

void Frame::clear()
{
    // The whole buffer gets the guard value first, then the part between the guards gets the
    // background; the other order would wipe the picture. Padding between width and stride counts
    // as picture here.
    std::fill(luma_.begin(), luma_.end(), kGuardByte);
    std::fill(chroma_.begin(), chroma_.end(), kGuardByte);
    std::fill(luma_.begin() + kGuard, luma_.end() - kGuard, kBackground);
    std::fill(chroma_.begin() + kGuard, chroma_.end() - kGuard, kBackground);
}

bool Frame::guardsIntact() const
{
    // Compares byte i from the front and byte i from the back in one pass. Only writes before or
    // after a plane show up here; a write past the width but inside the stride does not.
    for (size_t i = 0; i < kGuard; ++i) {
        if (luma_[i] != kGuardByte || luma_[luma_.size() - 1 - i] != kGuardByte)
            return false;
        if (chroma_[i] != kGuardByte || chroma_[chroma_.size() - 1 - i] != kGuardByte)
            return false;
    }
    return true;
}

bool Frame::lumaUntouched() const
{
    return std::all_of(luma_.begin() + kGuard, luma_.end() - kGuard, [](uint8_t b) { return b == kBackground; });
}

bool Frame::chromaUntouched() const
{
    return std::all_of(chroma_.begin() + kGuard, chroma_.end() - kGuard, [](uint8_t b) { return b == kBackground; });
}

std::optional<uint32_t> readGlyph(const Frame& frame, const AI_OSD_GLYPH& glyph, uint8_t colour)
{
    const uint32_t x = AI_OSD_POS_X(glyph.pos);
    const uint32_t y = AI_OSD_POS_Y(glyph.pos);
    const uint32_t w = AI_OSD_SIZE_W(glyph.size);
    const uint32_t h = AI_OSD_SIZE_H(glyph.size);
    const uint32_t g = AI_OSD_SIZE_GLYPH_W(glyph.size);
    // A box narrower than the glyph or lower than 16 rows has no pixel for some bitmap bits, and a
    // box over the frame edge would be read out of bounds, so both are rejected before sampling.
    if ((g != 8 && g != 16) || w < g || h < 16 || x + w > frame.width() || y + h > frame.height())
        return std::nullopt;

    // The first drawn pixel of each bitmap bit.
    auto sample = [&](uint32_t row, uint32_t bit) {
        // Rounds up to the first column that maps back to this bit. With g = 8 and w = 16, bit 3
        // gives (48 + 7) / 8 = 6, and column 6 maps back to 6 * 8 / 16 = 3.
        const uint32_t c = (bit * w + g - 1) / g;
        const uint32_t r = (row * h + 15) / 16;
        return frame.y(x + c, y + r) == colour;
    };
    std::vector<uint32_t> rows(16, 0);
    for (uint32_t row = 0; row < 16; ++row)
        for (uint32_t bit = 0; bit < g; ++bit)
            rows[row] = (rows[row] << 1) | (sample(row, bit) ? 1u : 0u);

    uint32_t code;
    if (g == 8) {
        // Row 0 proposes the code and every row must agree with it: for 'A' (0x41), row 1 must
        // read 0x50.
        code = rows[0];
        for (uint32_t row = 0; row < 16; ++row)
            if (rows[row] != ((code ^ (row * 0x11)) & 0xFF))
                return std::nullopt;
    } else {
        const uint32_t index = rows[0];
        for (uint32_t row = 0; row < 16; ++row)
            if (rows[row] != ((index ^ (row * 0x1111)) & 0xFFFF))
                return std::nullopt;
        // Must come before the box check below, since Fonts::pixel indexes the font with this
        // glyph without a bounds check.
        if (index >= kHzGlyphs)
            return std::nullopt;
        code = hzIndexToCode(index);
    }

    // Every pixel of the box: the glyph widened to it, nothing else.
    for (uint32_t r = 0; r < h; ++r) {
        for (uint32_t c = 0; c < w; ++c) {
            // The sampling above looked at one pixel per bit; this pass covers the whole box, so a
            // stray or missing pixel in a scaled glyph also fails.
            const bool text = fonts().pixel(code, g, r * 16 / h, c * g / w);
            if (frame.y(x + c, y + r) != (text ? colour : kBackground))
                return std::nullopt;
        }
    }
    return code;
}

std::vector<uint32_t> readLine(const Frame& frame, const AI_OSD_ITEM& item, uint8_t colour)
{
    std::vector<uint32_t> codes;
    // End of the previous glyph, starting at the item's own x so that a gap before the first glyph
    // counts from there.
    uint32_t right = item.x;
    for (uint32_t i = 0; i < item.drawCount; ++i) {
        const AI_OSD_GLYPH& glyph = item.glyphs[i];
        const uint32_t x = AI_OSD_POS_X(glyph.pos);
        // Width of one ASCII cell at the item's scale: a 16-pixel glyph drawn 32 wide gives 8 * 32
        // / 16 = 16. The entry must be laid out with nonzero widths, as the division and the loop
        // below depend on them.
        const uint32_t advance = 8 * AI_OSD_SIZE_W(glyph.size) / AI_OSD_SIZE_GLYPH_W(glyph.size);
        // With right at 40, a glyph at 56 and an advance of 8, two spaces are added. A remainder
        // smaller than one advance adds none.
        for (; right + advance <= x; right += advance)
            codes.push_back(' ');
        codes.push_back(readGlyph(frame, glyph, colour).value_or(0xFFFFFFFFu));
        right = x + AI_OSD_SIZE_W(glyph.size);
    }
    return codes;
}

std::string asText(const std::vector<uint32_t>& codes)
{
    std::string text;
    // GB2312 codes and the 0xFFFFFFFF of an unreadable glyph both become '?', so compare the code
    // list itself where that matters.
    for (uint32_t code : codes)
        text.push_back(code < 256 ? static_cast<char>(code) : '?');
    return text;
}

void useHostMemoryIds()
{
    ai_util_setMemDdrId(0, 1);
    ai_util_setMemDspPoolId(7);
    ai_util_setCpuId(0);
}

void OsdTest::SetUp()
{
    useHostMemoryIds();
    // A fatal failure in SetUp makes gtest skip the test body, so no test goes on to chan() after
    // a failed init.
    ASSERT_EQ(ai_osd_init(4, fonts().hz.data(), fonts().asc.data()), 0);
}

AI_OSD_PARAM OsdTest::emptyParam()
{
    AI_OSD_PARAM param{};
    param.bDefaultColour = 1;
    return param;
}

void OsdTest::setCodes(AI_OSD_ITEM_PARAM& item, const std::vector<uint32_t>& codes, uint32_t y, uint32_t hScale,
                       uint32_t vScale)
{
    // charCount keeps the full size while the copy below stops at 120, so 121 codes give an item
    // that claims 121 without overrunning its array.
    item.charCount = static_cast<uint32_t>(codes.size());
    item.y = y;
    item.hScale = hScale;
    item.vScale = vScale;
    std::copy_n(codes.begin(), std::min<size_t>(codes.size(), AI_OSD_MAX_CODES), item.codes);
}

std::vector<uint32_t> OsdTest::asciiCodes(const std::string& text)
{
    return std::vector<uint32_t>(text.begin(), text.end());
}

} // namespace osd_test
