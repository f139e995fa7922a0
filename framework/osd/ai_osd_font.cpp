// The two bitmap fonts of the on-screen text: one block of platform memory holding the GB2312
// font and the ASCII font the host hands over, and the lookup of a character code's glyph.
#include <cstring>

#include "ai_osd.h"
#include "ai_osd_internal.h"
#include "dsputil_mem.h"
#include "vezlog.h"

extern "C" {
// Also the start of the block that holds both fonts, so this is the address to free.
uint8_t* pVcaFontHzLib = nullptr;
// Points AI_OSD_HZ_FONT_SIZE bytes into the same block and is not freed on its own.
uint8_t* pVcaFontLibAsc = nullptr;
}

namespace ai_osd {

namespace {

constexpr uint32_t kGbFirstByte = 0xA1;
constexpr uint32_t kGbLastByte = 0xFE;
// The number of byte values from 0xA1 to 0xFE.
constexpr uint32_t kGbRowLength = 94;
// 16 rows of 16 pixels at one bit each. An ASCII glyph has 8 pixels per row and so takes 16 bytes.
constexpr uint32_t kHzGlyphBytes = 32;
constexpr uint32_t kAscGlyphBytes = 16;

void* g_fontBlockPhys = nullptr;

} // namespace

// The high part is not cut to one byte, so values above 16 bits fail: 0x1B0A1 gives 0x1B0.
bool isGb2312Code(uint32_t code)
{
    const uint32_t high = code >> 8;
    const uint32_t low = code & 0xFF;
    return high >= kGbFirstByte && high <= kGbLastByte && low >= kGbFirstByte && low <= kGbLastByte;
}

// For 0xB0A1 the row is 15 and the column 0, so the offset is 15 * 94 * 32 = 45120. The code must
// pass isGb2312Code first, or the unsigned subtractions wrap.
uint32_t hzOffset(uint32_t code)
{
    return ((((code >> 8) - kGbFirstByte) * kGbRowLength) + ((code & 0xFF) - kGbFirstByte)) * kHzGlyphBytes;
}

bool isTagCode(uint32_t code)
{
    return code >= AI_OSD_TAG_BASE && code < AI_OSD_TAG_BASE + AI_OSD_TAG_COUNT;
}

// Codes below 256 go straight to the ASCII font, for example 'A' to byte 65 * 16 = 1040.
GlyphRef glyphOf(uint32_t code)
{
    if (code < 256) {
        if (pVcaFontLibAsc == nullptr)
            return {nullptr, 0};
        return {pVcaFontLibAsc + code * kAscGlyphBytes, 8};
    }
    // The code is checked before its offset is computed, and the offset before it is used, because
    // the font may end before the last possible code.
    if (pVcaFontHzLib == nullptr || !isGb2312Code(code) || hzOffset(code) > AI_OSD_HZ_LAST_OFFSET)
        return {nullptr, 0};
    return {pVcaFontHzLib + hzOffset(code), 16};
}

void releaseFonts()
{
    // Both pointers are set into the block together, the HZ font first.
    if (pVcaFontHzLib != nullptr)
        DspVcaFreeMem(g_fontBlockPhys, pVcaFontHzLib);
    g_fontBlockPhys = nullptr;
    pVcaFontHzLib = nullptr;
    pVcaFontLibAsc = nullptr;
}

} // namespace ai_osd

using namespace ai_osd;

extern "C" {

// A null argument leaves that font as it is. The data is copied, so the host's buffers are not
// needed afterwards.
int32_t ai_osd_setFont(const uint8_t* pHzLib, const uint8_t* pAscLib)
{
    if (pHzLib == nullptr && pAscLib == nullptr)
        return -1;
    // The first call allocates room for both fonts even when it brings only one. Later calls copy
    // into the same block.
    if (pVcaFontHzLib == nullptr || pVcaFontLibAsc == nullptr) {
        void* block = nullptr;
        if (DspVcaAllocMem(&g_fontBlockPhys, &block, AI_OSD_FONT_BLOCK_SIZE, 8, 0, "OSD") != 0 || block == nullptr) {
            AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "FUNC:%s alloc hz mem error", "ai_osd_setFont");
            return -1;
        }
        auto* bytes = static_cast<uint8_t*>(block);
        if (pVcaFontHzLib == nullptr)
            pVcaFontHzLib = bytes;
        if (pVcaFontLibAsc == nullptr)
            pVcaFontLibAsc = bytes + AI_OSD_HZ_FONT_SIZE;
    }
    // Copies a fixed size, so the host's buffer must hold at least that many bytes. The same goes
    // for the ASCII font below.
    if (pHzLib != nullptr)
        std::memcpy(pVcaFontHzLib, pHzLib, AI_OSD_HZ_FONT_SIZE);
    if (pAscLib != nullptr)
        std::memcpy(pVcaFontLibAsc, pAscLib, AI_OSD_ASC_FONT_SIZE);
    return 0;
}

// Loads the fonts in two separate calls, so that one missing font does not stop the other. A null
// font makes its own call fail and the result -1.
int32_t ai_osd_initFont(const uint8_t* pHzLib, const uint8_t* pAscLib)
{
    int32_t result = 0;
    if (ai_osd_setFont(pHzLib, nullptr) != 0) {
        AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "ai_osd_setFont pHzlibAddr %p failed", static_cast<const void*>(pHzLib));
        result = -1;
    }
    if (ai_osd_setFont(nullptr, pAscLib) != 0) {
        AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "ai_osd_setFont pAscFontLib %p failed", static_cast<const void*>(pAscLib));
        result = -1;
    }
    return result;
}

} // extern "C"
