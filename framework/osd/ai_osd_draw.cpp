// Drawing of a channel's laid-out text into a YUV 4:2:0 frame (Y plane and interleaved chroma
// plane), and the per-frame entry that first brings the date and time tags up to date.
#include "ai_osd.h"
#include "ai_osd_internal.h"
#include "dsputil_sem_lock.h"
#include "vezlog.h"

using namespace ai_osd;

namespace {

// Guards both the channel block, which has maxVcaOsdChanNum records, and the fixed arrays of flags
// and semaphores.
bool chanInRange(uint32_t osdChan)
{
    return osdChan < maxVcaOsdChanNum && osdChan < AI_OSD_MAX_CHAN;
}

// Bits 26..31 year - 2000, 22..25 month, 17..21 day, 12..16 hour, 6..11 minute, 0..5 second.
DSP_VCA_DATE_TIME unpackTime(uint32_t packed)
{
    DSP_VCA_DATE_TIME time{};
    // Six bits give the years 2000 to 2063, for example 22 for 2022.
    time.year = static_cast<int16_t>(2000 + (packed >> 26));
    // Four bits can also hold 0 and 13 to 15. They pass through unchanged here, and the tests
    // expect the refresh to show a fallback date for them.
    time.month = static_cast<int16_t>((packed >> 22) & 0xF);
    time.day = static_cast<int16_t>((packed >> 17) & 0x1F);
    time.hour = static_cast<int16_t>((packed >> 12) & 0x1F);
    time.minute = static_cast<int16_t>((packed >> 6) & 0x3F);
    time.second = static_cast<int16_t>(packed & 0x3F);
    return time;
}

// Draws the first drawCount entries, those that ai_osd_recheckParam has fitted to the picture. An
// item that was laid out but not yet fitted therefore draws nothing.
void drawItem(const AI_OSD_ITEM& item, uint8_t* const planes[2], uint32_t stride, uint32_t lumaColour,
              uint32_t chromaColour, uint32_t bUseColour, uint32_t bAverage)
{
    for (uint32_t i = 0; i < item.drawCount && i < AI_OSD_MAX_CODES; ++i) {
        const AI_OSD_GLYPH& glyph = item.glyphs[i];
        const uint32_t x = AI_OSD_POS_X(glyph.pos);
        const uint32_t y = AI_OSD_POS_Y(glyph.pos);
        const uint32_t width = AI_OSD_SIZE_W(glyph.size);
        const uint32_t height = AI_OSD_SIZE_H(glyph.size);
        const uint32_t glyphWidth = AI_OSD_SIZE_GLYPH_W(glyph.size);
        // Widened to size_t before multiplying, so the offset is not computed in 32 bits.
        uint8_t* luma = planes[0] + size_t{y} * stride + x;
        // Without a common colour each glyph uses its own luma value and the chroma plane is left
        // alone.
        if (bUseColour == 0) {
            drawGlyph(item.lumaDraw, glyph.pGlyph, glyphWidth, luma, glyph.colour, width, height, stride, bAverage);
            continue;
        }
        drawGlyph(item.lumaDraw, glyph.pGlyph, glyphWidth, luma, lumaColour, width, height, stride, bAverage);
        if (item.chromaDraw != nullptr && planes[1] != nullptr) {
            // Chroma has half the rows but the same bytes per row, so x stays and y is halved.
            // With stride 720 and y 100 the offset is 36000, the start of chroma row 50.
            uint8_t* chroma = planes[1] + x + size_t{stride} * y / 2;
            drawGlyph(item.chromaDraw, glyph.pGlyph, glyphWidth, chroma, chromaColour, width, height / 2, stride,
                      bAverage);
        }
    }
}

} // namespace

extern "C" {

// The colour word holds luma in its low byte and the two chroma values in the next two bytes. It
// counts only when bUseColour is set.
int32_t ai_osd_process(uint32_t osdChan, uint8_t* const planes[2], uint32_t stride, uint32_t colour,
                       uint32_t bUseColour)
{
    if (!chanInRange(osdChan) || planes == nullptr || planes[0] == nullptr || stride == 0 || pVcaOsdParam == nullptr)
        return -1;
    // Taken before the flag is read, because ai_osd_set clears the flag and rebuilds the glyph
    // entries under the same lock.
    VcaSemLock lock(semOnProcessVcaOsd[osdChan]);
    if (flgVcaOsd[osdChan] == 0) {
        AI_LOG(VEZLOG_LEVEL_INFO, kSource, "osdChan %d need start", static_cast<int>(osdChan));
        return -1;
    }
    // Repeats the byte four times, so 0x56 becomes 0x56565656.
    const uint32_t lumaColour = (colour & 0xFFu) * 0x01010101u;
    const uint32_t c1 = (colour >> 8) & 0xFFu;
    const uint32_t c2 = (colour >> 16) & 0xFFu;
    // Repeats the pair of chroma bytes. For 0x123456 c1 is 0x34 and c2 is 0x12, giving 0x12341234,
    // which lies in little-endian memory as 34 12 34 12.
    const uint32_t chromaColour = c1 | (c2 << 8) | (c1 << 16) | (c2 << 24);
    const AI_OSD_CHAN& chan = pVcaOsdParam[osdChan];
    for (const AI_OSD_ITEM& item : chan.items)
        drawItem(item, planes, stride, lumaColour, chromaColour, bUseColour, chan.bTranslucent);
    return 0;
}

// The tags must be refreshed before ai_osd_process runs, as it draws whatever glyphs the entries
// hold at that moment. The flag test here spares a stopped channel the refresh, and ai_osd_process
// tests it again under the lock.
int32_t ai_osd_drawOsd(uint32_t osdChan, uint8_t* const planes[2], uint32_t stride, uint32_t packedTime)
{
    if (!chanInRange(osdChan) || stride == 0 || planes == nullptr || flgVcaOsd[osdChan] == 0)
        return -1;
    DSP_VCA_DATE_TIME time = unpackTime(packedTime);
    // Division by four is enough for 2000 to 2063, where 2000 is a leap year and 2100 is out of
    // reach. It has to come before the weekday is computed, which depends on this table.
    dspVcaDaysInYear[1] = (time.year - 2000) % 4 == 0 ? 29 : 28;
    time.dayOfWeek = static_cast<int16_t>(
        ai_osd_getDaysInWeek(time.year, static_cast<uint32_t>(time.month), static_cast<uint32_t>(time.day)));
    ai_osd_refreshDateTime(0, time);
    return ai_osd_process(osdChan, planes, stride, 0, 0);
}

} // extern "C"
