// Constant and shared tables of the on-screen text: the default text, the date/time tag
// records, the month tables and the per-channel module tables.
#include "ai_osd.h"
#include "ai_osd_internal.h"

namespace {

constexpr uint32_t tagCode(uint32_t tag)
{
    return AI_OSD_TAG_BASE + tag;
}

// year-month-day hour:minute:second AM/PM, then four glyphs of ASCII code 0.
constexpr AI_OSD_PARAM makeDefaultParam()
{
    AI_OSD_PARAM param{};
    param.background = 0;
    param.bDefaultColour = 1;
    param.colour = 240;
    param.bTranslucent = 0;
    constexpr uint32_t codes[] = {tagCode(AI_OSD_TAG_YEAR4),
                                  '-',
                                  tagCode(AI_OSD_TAG_MONTH),
                                  '-',
                                  tagCode(AI_OSD_TAG_DAY),
                                  ' ',
                                  tagCode(AI_OSD_TAG_HOUR24),
                                  ':',
                                  tagCode(AI_OSD_TAG_MINUTE),
                                  ':',
                                  tagCode(AI_OSD_TAG_SECOND),
                                  tagCode(AI_OSD_TAG_AMPM),
                                  0,
                                  0,
                                  0,
                                  0};
    AI_OSD_ITEM_PARAM& item = param.items[0];
    item.charCount = sizeof codes / sizeof codes[0];
    item.y = 0;
    item.hScale = 1;
    item.vScale = 1;
    for (uint32_t i = 0; i < item.charCount; ++i)
        item.codes[i] = codes[i];
    return param;
}

} // namespace

extern "C" {

const AI_OSD_PARAM vcaDefOsdParam = makeDefaultParam();

// Characters and character width of the tags 0x9000 .. 0x901F; 0x900B to 0x9018 only keep
// their room blank, 0x901A to 0x901F have no characters.
AI_OSD_TAG osdTagInfo[AI_OSD_TAG_COUNT] = {
    {4, 8, 0, {}, {}},  {2, 8, 0, {}, {}}, {3, 8, 0, {}, {}},  {2, 8, 0, {}, {}}, // 0x9000 .. 0x9003
    {2, 8, 0, {}, {}},  {3, 8, 0, {}, {}}, {1, 16, 0, {}, {}}, {2, 8, 0, {}, {}}, // 0x9004 .. 0x9007
    {2, 8, 0, {}, {}},  {2, 8, 0, {}, {}}, {2, 8, 0, {}, {}},  {2, 8, 0, {}, {}}, // 0x9008 .. 0x900B
    {3, 8, 0, {}, {}},  {2, 8, 0, {}, {}}, {3, 8, 0, {}, {}},  {3, 8, 0, {}, {}}, // 0x900C .. 0x900F
    {3, 8, 0, {}, {}},  {3, 8, 0, {}, {}}, {2, 8, 0, {}, {}},  {3, 8, 0, {}, {}}, // 0x9010 .. 0x9013
    {1, 16, 0, {}, {}}, {3, 8, 0, {}, {}}, {2, 8, 0, {}, {}},  {2, 8, 0, {}, {}}, // 0x9014 .. 0x9017
    {3, 8, 0, {}, {}},  {2, 8, 0, {}, {}}, {0, 0, 0, {}, {}},  {0, 0, 0, {}, {}}, // 0x9018 .. 0x901B
    {0, 0, 0, {}, {}},  {0, 0, 0, {}, {}}, {0, 0, 0, {}, {}},  {0, 0, 0, {}, {}}, // 0x901C .. 0x901F
};

uint8_t dspVcaDaysInYear[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};

// Seconds to the start of each month, as the table has always held them (February of 29 days).
const uint32_t month[12] = {0,        2678400,  5184000,  7862400,  10454400, 13132800,
                            15724800, 18403200, 21081600, 23673600, 26352000, 28944000};

AI_OSD_CHAN* pVcaOsdParam = nullptr;
uint32_t flgVcaOsd[AI_OSD_MAX_CHAN] = {};
DSP_VCA_SEM_IDX semOnProcessVcaOsd[AI_OSD_MAX_CHAN];
uint32_t osdCharSize[AI_OSD_MAX_CHAN] = {};
uint32_t realChanOfOsdChan[AI_OSD_MAX_CHAN] = {};
uint32_t maxVcaOsdChanNum = 0;

} // extern "C"

namespace ai_osd {

void resetTagUse()
{
    for (AI_OSD_TAG& tag : osdTagInfo) {
        tag.bUsed = 0;
        for (uint32_t chan = 0; chan < AI_OSD_MAX_CHAN; ++chan) {
            tag.bChanUsed[chan] = 0;
            tag.pFirstGlyph[chan] = nullptr;
        }
    }
}

} // namespace ai_osd
