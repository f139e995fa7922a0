// Text layout: turns a channel's text parameters into glyph entries (ai_osd_set) and fits the
// entries to a picture format (ai_osd_recheckParam). Only fitted glyphs are drawn.
#include "ai_osd.h"
#include "ai_osd_internal.h"
#include "dsputil_sem_lock.h"
#include "vezlog.h"

using namespace ai_osd;

namespace {

// Luma 0xF0 repeated in four bytes.
constexpr uint32_t kDefaultColour = 0xF0F0F0F0u;
// The width of an ASCII glyph. A space only moves the position and takes no entry.
constexpr uint32_t kSpaceAdvance = 8;

// Has to pass before the tags' per-channel arrays or the semaphores are indexed.
bool chanInRange(uint32_t osdChan)
{
    return osdChan < maxVcaOsdChanNum && osdChan < AI_OSD_MAX_CHAN;
}

// The character size is kept per channel and handed out by ai_osd_getCharSize.
struct DrawChoice {
    AI_OSD_DRAW_FUNC luma;
    AI_OSD_DRAW_FUNC chroma;
    uint32_t charSize;
};

// Draw functions of an item by its own scale, before any picture format is known.
DrawChoice choiceForScale(uint32_t hScale, uint32_t vScale)
{
    if (hScale == 0) {
        if (vScale == 0)
            return {DspVcaDrawCharH1V1, nullptr, 16};
        if (vScale == 1)
            return {DspVcaDrawCharH1V2, nullptr, 16};
        return {DspVcaDrawCharH2V2, DspVcaDrawCharH2V2, 16};
    }
    if (hScale == 2 && vScale == 2)
        return {DspVcaDrawCharH4V4, DspVcaDrawCharH4V4, 32};
    // Reached by a horizontal scale of 1, and by 2 when the vertical scale differs from it.
    return {DspVcaDrawCharH2V2, DspVcaDrawCharH2V2, 16};
}

// The caller must have checked the room with fits(), since the entry is taken without a test. The
// requested position is kept apart from the fitted one, so fitting can be repeated for another
// format.
void addEntry(AI_OSD_ITEM& item, uint32_t code, const uint8_t* bitmap, uint32_t width, uint32_t x, uint32_t y,
              uint32_t colour)
{
    AI_OSD_GLYPH& glyph = item.glyphs[item.glyphCount++];
    glyph.value = code;
    glyph.pos = 0;
    glyph.reqPos = AI_OSD_POS(x, y);
    glyph.colour = colour;
    // The upper half holds the glyph's own width and height, 0x10080000 for an ASCII character.
    // The lower half, the drawn size, stays 0 until fitting.
    glyph.size = (width << 16) | (AI_OSD_GLYPH_HEIGHT << 24);
    glyph.pGlyph = bitmap;
}

// Asked for a whole tag at once, so a tag is placed completely or not at all.
bool fits(const AI_OSD_ITEM& item, uint32_t entries)
{
    return item.glyphCount + entries <= AI_OSD_MAX_CODES;
}

// Lays out one item of a parameter record; 0 or the first failing code's result.
int32_t setItem(uint32_t osdChan, AI_OSD_ITEM& item, const AI_OSD_ITEM_PARAM& param, uint32_t colour)
{
    item.glyphCount = 0;
    // Nothing of the item is drawn until ai_osd_recheckParam has fitted the new entries.
    item.drawCount = 0;
    item.hScale = param.hScale;
    item.vScale = param.vScale;
    const DrawChoice choice = choiceForScale(param.hScale, param.vScale);
    item.lumaDraw = choice.luma;
    item.chromaDraw = choice.chroma;
    // One value serves the whole channel, so the last item laid out decides it.
    osdCharSize[osdChan] = choice.charSize;

    uint32_t x = 0;
    for (uint32_t i = 0; i < param.charCount; ++i) {
        // Only the item's own code words are read.
        if (i == AI_OSD_MAX_CODES)
            return AI_OSD_ERR_TOO_MANY_GLYPHS;
        // x is carried from code to code. On a failure the entries placed before it stay in the
        // item.
        const int32_t ret = ai_osd_initFontChar(osdChan, &item, param.codes[i], &x, param.y, colour);
        if (ret != 0)
            return ret;
    }
    return 0;
}

// Fitting of one item to a picture format.
struct Fit {
    AI_OSD_DRAW_FUNC luma;
    AI_OSD_DRAW_FUNC chroma;
    uint32_t charSize;
    bool keepFunctions; // the item keeps its functions and the channel its character size
};

// Powers of two: a shift of 1 doubles, 2 makes four times, and 0 keeps the glyph's own size.
struct Shifts {
    uint32_t sx = 0;
    uint32_t sy = 0;
};

bool isCifHeight(uint32_t height)
{
    return height == 240 || height == 288;
}

// Chooses by width first, then height, then the item's scale. Where a branch does not assign
// shifts, the caller's values stay in force, so the result can depend on the item fitted before.
Fit fitFor(uint32_t width, uint32_t height, const AI_OSD_ITEM& item, Shifts& shifts)
{
    const bool oneByOne = item.hScale == 1 && item.vScale == 1;
    const bool twoByTwo = item.hScale == 2 && item.vScale == 2;
    // Leaves shifts alone. As the width is the same for all items of one call, they are still the
    // initial zeros.
    if (width == 352)
        return {DspVcaDrawCharH1V1, nullptr, isCifHeight(height) ? 16u : 8u, false};
    if (width == 704 && isCifHeight(height)) {
        if (oneByOne) {
            shifts = {1, 0};
            return {DspVcaDrawCharH1V1, nullptr, 16, false};
        }
        if (twoByTwo) {
            shifts = {2, 1};
            return {DspVcaDrawCharH2V2, DspVcaDrawCharH2V2, 16, false};
        }
        return {nullptr, nullptr, 0, true}; // shifts as the previous item
    }
    // The picture has full height here, so a 1 x 1 item is doubled downwards only and an 8 x 16
    // glyph becomes 8 x 32.
    if (width == 704 && (height == 480 || height == 576)) {
        if (oneByOne) {
            shifts = {0, 1};
            return {DspVcaDrawCharH1V2, nullptr, 16, false};
        }
        if (twoByTwo) {
            shifts = {1, 1};
            return {DspVcaDrawCharH2V2, DspVcaDrawCharH2V2, 16, false};
        }
        shifts = {0, 0};
        return {DspVcaDrawCharH1V1, DspVcaDrawCharH1V1, 16, false};
    }
    // Any other format draws glyphs at their own size.
    shifts = {0, 0};
    if (width == 176 && height == 144)
        return {DspVcaDrawCharH1V1, nullptr, 16, false};
    return {DspVcaDrawCharH1V1, nullptr, 8, false};
}

// Requested rows refer to the full-height picture. Row 100 becomes 50 at 352 x 288 and 25 at 176 x
// 144.
uint32_t fittedY(uint32_t y, uint32_t width, uint32_t height, uint32_t videoStandard)
{
    if (width == 352 && isCifHeight(height))
        y /= 2;
    else if (width == 176 && (height == 144 || height == 120))
        y /= 4;
    // Scales by 5/6, the ratio of 480 to 576 lines, and rounds up to a multiple of 16. Row 100
    // gives 83 and then 96.
    if (videoStandard == 1)
        y = (y * 5 / 6 + 15) / 16 * 16;
    return y;
}

// Works out the drawn place and size of each entry from the requested ones, so repeated calls with
// the same format give the same result.
void fitItem(uint32_t osdChan, AI_OSD_ITEM& item, uint32_t width, uint32_t height, uint32_t videoStandard,
             Shifts& shifts)
{
    item.drawCount = 0;
    item.x = 0;
    item.y = 0;
    item.totalWidth = 0;
    item.maxHeight = 0;

    // Called even for an empty item, because its functions, the character size and the shifts for
    // later items still depend on it.
    const Fit fit = fitFor(width, height, item, shifts);
    if (!fit.keepFunctions) {
        item.lumaDraw = fit.luma;
        item.chromaDraw = fit.chroma;
        osdCharSize[osdChan] = fit.charSize;
    }
    if (item.glyphCount == 0)
        return;

    // D1 at 2 x 2: the line is pulled left, more when it ends right of the middle.
    const uint32_t pull = (width / 44) * 4;
    // Taken before scaling, so 352 is the middle of the 704 pixels. A line whose last glyph was
    // requested at exactly 352 is not pulled.
    const uint32_t lastRequestedX = AI_OSD_POS_X(item.glyphs[item.glyphCount - 1].reqPos);

    for (uint32_t i = 0; i < item.glyphCount && i < AI_OSD_MAX_CODES; ++i) {
        AI_OSD_GLYPH& glyph = item.glyphs[i];
        const uint32_t glyphWidth = AI_OSD_SIZE_GLYPH_W(glyph.size);
        const uint32_t y = fittedY(AI_OSD_POS_Y(glyph.reqPos), width, height, videoStandard);
        uint32_t x = AI_OSD_POS_X(glyph.reqPos) << shifts.sx;
        const uint32_t w = glyphWidth << shifts.sx;
        const uint32_t h = AI_OSD_GLYPH_HEIGHT << shifts.sy;
        if (shifts.sx == 1 && shifts.sy == 1) {
            // Testing against x keeps the unsigned subtraction from going below zero, so glyphs
            // near the left edge stay where they are. With the full pull a requested x of 200
            // becomes 400, then 336. The mask keeps the result a multiple of four.
            if (lastRequestedX > 352 && pull < x)
                x = (x - pull) & ~3u;
            else if (lastRequestedX < 352 && pull * 3 / 4 < x)
                x = (x - pull * 3 / 4) & ~3u;
        }
        // Summed in 64 bits so that a huge position cannot wrap round and seem to fit.
        if (uint64_t{x} + w > width || uint64_t{y} + h > height) {
            AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "x, w, y, h = (%d, %d, %d, %d)", static_cast<int>(x),
                   static_cast<int>(w), static_cast<int>(y), static_cast<int>(h));
            // Ends the item here instead of skipping one glyph. The fitted entries thus stay a
            // gapless run from the start, which is what drawCount counts.
            return;
        }
        glyph.pos = AI_OSD_POS(x, y);
        // Replaces only the drawn size. An ASCII glyph doubled both ways becomes 0x10082010: 16
        // wide, 32 high, and its own 8 x 16 above.
        glyph.size = (glyph.size & 0xFFFF0000u) | (w & 0xFFu) | ((h & 0xFFu) << 8);
        if (item.drawCount == 0) {
            item.x = x;
            item.y = y;
        }
        // Measured from the left edge of the first glyph to the right edge of this one, so the
        // spaces between are included.
        item.totalWidth = x + w - item.x;
        if (h > item.maxHeight)
            item.maxHeight = h;
        ++item.drawCount;
    }
}

} // namespace

extern "C" {

// Adds one code to the end of an item and moves the x position on. On an error neither the item
// nor the position has changed. Spaces and tags are handled first, because they have no glyph of
// their own.
int32_t ai_osd_initFontChar(uint32_t osdChan, AI_OSD_ITEM* pItem, uint32_t code, uint32_t* pX, uint32_t y,
                            uint32_t colour)
{
    if (!chanInRange(osdChan) || pItem == nullptr || pX == nullptr)
        return AI_OSD_ERR_PARAM;
    AI_OSD_ITEM& item = *pItem;
    uint32_t& x = *pX;

    if (code == AI_OSD_ASCII_SPACE) {
        x += kSpaceAdvance;
        return 0;
    }
    if (isTagCode(code)) {
        AI_OSD_TAG& tag = osdTagInfo[code - AI_OSD_TAG_BASE];
        // The mark is cleared by ai_osd_set before each new layout.
        if (tag.bChanUsed[osdChan] != 0) {
            // A tag is shown once per channel; a further place stays blank.
            x += tag.charCount * tag.charWidth;
            return 0;
        }
        // Tested before the tag is marked, so a full item does not claim the tag.
        if (!fits(item, tag.charCount))
            return AI_OSD_ERR_TOO_MANY_GLYPHS;
        tag.bChanUsed[osdChan] = 1;
        // Points at the entry about to be added. The tag's characters follow one another from
        // there, which lets a refresh reach them through one pointer per channel.
        tag.pFirstGlyph[osdChan] = &item.glyphs[item.glyphCount];
        tag.bUsed = 1;
        for (uint32_t i = 0; i < tag.charCount; ++i) {
            // No bitmap yet. A refresh supplies the glyph for each character, and until then the
            // place is blank.
            addEntry(item, code, nullptr, tag.charWidth, x, y, colour);
            x += tag.charWidth;
        }
        return 0;
    }
    // glyphOf would refuse these codes too, but checking here tells a malformed code from one past
    // the end of the font in the log.
    if (code >= 256) {
        if (!isGb2312Code(code)) {
            AI_LOG(VEZLOG_LEVEL_INFO, kSource, "Font code error,code:%x", static_cast<unsigned>(code));
            return AI_OSD_ERR_FONT;
        }
        if (hzOffset(code) > AI_OSD_HZ_LAST_OFFSET) {
            AI_LOG(VEZLOG_LEVEL_INFO, kSource, "Font lib overflow,code:%x,offset:%u", static_cast<unsigned>(code),
                   static_cast<unsigned>(hzOffset(code)));
            return AI_OSD_ERR_FONT;
        }
    }
    const GlyphRef glyph = glyphOf(code);
    // Also reached by a valid code when its font has not been loaded.
    if (glyph.bitmap == nullptr)
        return AI_OSD_ERR_FONT;
    if (!fits(item, 1))
        return AI_OSD_ERR_TOO_MANY_GLYPHS;
    addEntry(item, code, glyph.bitmap, glyph.width, x, y, colour);
    x += glyph.width;
    return 0;
}

// Replaces a channel's text and settings under its lock. If an item fails, the call returns with
// drawing switched off and the items before it already replaced. After success the text still
// needs ai_osd_recheckParam before it shows.
int32_t ai_osd_set(uint32_t osdChan, uint32_t bStart, const AI_OSD_PARAM* pParam)
{
    if (!chanInRange(osdChan) || pParam == nullptr || pVcaOsdParam == nullptr) {
        AI_LOG(VEZLOG_LEVEL_INFO, kSource, "ai_osd_set chan %d num failed.", static_cast<int>(osdChan));
        return AI_OSD_ERR_PARAM;
    }
    VcaSemLock lock(semOnProcessVcaOsd[osdChan]);
    // Off during the rebuild, and back on only at the end if the caller asks for it.
    flgVcaOsd[osdChan] = 0;

    AI_OSD_CHAN& chan = pVcaOsdParam[osdChan];
    // Only the low byte of the given colour counts, repeated in four bytes: 0x80 becomes
    // 0x80808080.
    const uint32_t colour = pParam->bDefaultColour != 0 ? kDefaultColour : (pParam->colour & 0xFFu) * 0x01010101u;
    chan.bBackground = pParam->background != 0 ? 1 : 0;
    if (pParam->background != 0) {
        chan.backgroundHigh = (pParam->background >> 8) & 0xFFu;
        chan.backgroundLow = pParam->background & 0xFFu;
    }
    chan.bDefaultColour = pParam->bDefaultColour != 0 ? 1 : 0;
    chan.bTranslucent = pParam->bTranslucent != 0 ? 1 : 0;

    // The channel's old tag marks must go before the items are laid out, or ai_osd_initFontChar
    // would take each tag as already shown and leave its place blank.
    for (uint32_t t = 0; t < AI_OSD_TAG_COUNT; ++t) {
        osdTagInfo[t].bChanUsed[osdChan] = 0;
        osdTagInfo[t].pFirstGlyph[osdChan] = nullptr;
        uint32_t used = 0;
        ai_osd_updateTagParamChan(t, &used);
        // Recomputed from the other channels' marks, so a tag they still show remains in use.
        osdTagInfo[t].bUsed = used;
    }

    for (uint32_t i = 0; i < AI_OSD_MAX_ITEMS; ++i) {
        const AI_OSD_ITEM_PARAM& itemParam = pParam->items[i];
        // The item keeps its earlier entries, functions and fitted state.
        if (itemParam.charCount == AI_OSD_KEEP_ITEM)
            continue;
        const int32_t ret = setItem(osdChan, chan.items[i], itemParam, colour);
        if (ret != 0)
            return ret;
    }

    // Set only after the items were laid out without error, so ai_osd_startOsd does not accept a
    // channel whose first layout failed.
    chan.bConfigured = 1;
    if (bStart != 0)
        flgVcaOsd[osdChan] = 1;
    // Released before logging, so a drawing pass does not have to wait for the message.
    lock.unlock();
    AI_LOG(VEZLOG_LEVEL_INFO, kSource, "ai_osd_set %d flgVcaOsd = %d", static_cast<int>(osdChan),
           static_cast<int>(flgVcaOsd[osdChan]));
    return 0;
}

int32_t ai_osd_setDefaultOsd(uint32_t osdChan, uint32_t bStart)
{
    return ai_osd_set(osdChan, bStart, &vcaDefOsdParam);
}

// Has to follow each ai_osd_set that lays out new text, and each change of picture format. It
// returns 0 without fitting anything when the video standard is 0 or the channel is not
// configured, and also when glyphs did not fit.
int32_t ai_osd_recheckParam(uint32_t osdChan, uint32_t width, uint32_t height, uint32_t videoStandard)
{
    if (!chanInRange(osdChan) || pVcaOsdParam == nullptr)
        return AI_OSD_ERR_CHAN;
    if (videoStandard == 0 || pVcaOsdParam[osdChan].bConfigured == 0)
        return 0;
    VcaSemLock lock(semOnProcessVcaOsd[osdChan]);
    // Starts from zero on each call, so an earlier format has no influence. The one object goes
    // through the items in order, which lets an item take over the shifts of the one before.
    Shifts shifts;
    for (AI_OSD_ITEM& item : pVcaOsdParam[osdChan].items)
        fitItem(osdChan, item, width, height, videoStandard, shifts);
    return 0;
}

} // extern "C"
