/* On-screen text library (aiosd): OSD channels bound to the host's channels, two bitmap
 * fonts, text items laid out for a picture format, glyphs drawn into YUV 4:2:0 frames with an
 * interleaved chroma plane, and the running date and time tags. The host is its only caller. */
#ifndef AI_OSD_H
#define AI_OSD_H

#include <stddef.h>
#include <stdint.h>

#include "dsp_vca_types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Results besides 0 and -1. */
#define AI_OSD_ERR_CHAN 0x4000003            /* channel number out of range */
#define AI_OSD_ERR_PARAM 0x4000004           /* bad argument or channel in a text call */
#define AI_OSD_ERR_TOO_MANY_GLYPHS 0x4000005 /* an item holds at most 120 glyphs */
#define AI_OSD_ERR_FONT 0x4000006            /* glyph outside the font, or no font */
#define AI_OSD_ERR_NOT_CONFIGURED 0x4000007  /* channel has no text yet */

#define AI_OSD_MAX_CHAN 32
#define AI_OSD_MAX_ITEMS 16
#define AI_OSD_MAX_CODES 120 /* code words of an item, and glyph entries of an item */
#define AI_OSD_TAG_COUNT 32
#define AI_OSD_FREE_CHAN 0xFFFFu     /* realChanOfOsdChan of an unbound OSD channel */
#define AI_OSD_KEEP_ITEM 0xFFFFFFFFu /* item charCount that leaves the item as it is */

/* Fonts: a 16 x 16 GB2312 font (32 bytes a glyph, 2 bytes a row) and a 256-glyph 8 x 16
 * ASCII font (16 bytes a glyph), most significant bit leftmost, in one block. */
#define AI_OSD_HZ_FONT_SIZE 267616u
#define AI_OSD_ASC_FONT_SIZE 4096u
#define AI_OSD_FONT_BLOCK_SIZE (AI_OSD_HZ_FONT_SIZE + AI_OSD_ASC_FONT_SIZE)
#define AI_OSD_HZ_LAST_OFFSET (AI_OSD_HZ_FONT_SIZE - 32u)
#define AI_OSD_GLYPH_HEIGHT 16u

/* Character codes: below 256 ASCII (32 only advances 8 pixels), 0x9000 + t a date/time tag,
 * otherwise a GB2312 code (two bytes, each 0xA1..0xFE). */
#define AI_OSD_ASCII_SPACE 32u
#define AI_OSD_TAG_BASE 0x9000u

/* Date/time tags (code AI_OSD_TAG_BASE + t; usage bit 1 << t). */
enum {
    AI_OSD_TAG_YEAR4 = 0x00,
    AI_OSD_TAG_YEAR2 = 0x01,
    AI_OSD_TAG_MONTH_NAME = 0x02,
    AI_OSD_TAG_MONTH = 0x03,
    AI_OSD_TAG_DAY = 0x04,
    AI_OSD_TAG_WEEKDAY_NAME = 0x05,
    AI_OSD_TAG_WEEKDAY_HZ = 0x06,
    AI_OSD_TAG_HOUR24 = 0x07,
    AI_OSD_TAG_HOUR12 = 0x08,
    AI_OSD_TAG_MINUTE = 0x09,
    AI_OSD_TAG_SECOND = 0x0A,
    AI_OSD_TAG_AMPM = 0x19
};

/* ---- Text parameters handed to ai_osd_set ---- */
typedef struct {
    uint32_t charCount; /* codes used; AI_OSD_KEEP_ITEM leaves the item as it is */
    uint32_t y;
    uint32_t hScale; /* 0, 1, 2 */
    uint32_t vScale; /* 0, 1, 2 */
    uint32_t codes[AI_OSD_MAX_CODES];
} AI_OSD_ITEM_PARAM;
VEZ_STATIC_ASSERT(sizeof(AI_OSD_ITEM_PARAM) == 124 * 4, "a text item is 124 words");

typedef struct {
    uint32_t background;     /* nonzero: bits 8..15 and 0..7 are kept as the background bytes */
    uint32_t bDefaultColour; /* nonzero: text colour 0xF0 */
    uint32_t colour;         /* low byte: text colour when bDefaultColour is 0 */
    uint32_t bTranslucent;   /* nonzero: text blended half and half with the picture */
    AI_OSD_ITEM_PARAM items[AI_OSD_MAX_ITEMS];
} AI_OSD_PARAM;
VEZ_STATIC_ASSERT(sizeof(AI_OSD_PARAM) == 7952, "AI_OSD_PARAM is 7,952 bytes");
VEZ_STATIC_ASSERT(offsetof(AI_OSD_PARAM, items) == 16, "AI_OSD_PARAM items at 16");

/* ---- Per-channel state ---- */

/* A glyph primitive: draws a bitmap glyph at dest with the colour word; width and height are
 * the drawn (scaled) sizes; bAverage blends text pixels with the picture. */
typedef void (*AI_OSD_DRAW_FUNC)(const uint8_t* pGlyph, uint8_t* pDest, uint32_t colour, uint32_t width,
                                 uint32_t height, uint32_t stride, uint32_t bAverage);

/* Packing of the position and size words of a glyph entry. */
#define AI_OSD_POS(x, y) (((uint32_t)(x)&0xFFFFu) | ((uint32_t)(y) << 16))
#define AI_OSD_POS_X(pos) ((pos)&0xFFFFu)
#define AI_OSD_POS_Y(pos) ((pos) >> 16)
#define AI_OSD_SIZE_W(size) ((size)&0xFFu)          /* after layout */
#define AI_OSD_SIZE_H(size) (((size) >> 8) & 0xFFu) /* after layout */
#define AI_OSD_SIZE_GLYPH_W(size) (((size) >> 16) & 0xFFu)
#define AI_OSD_SIZE_GLYPH_H(size) ((size) >> 24)

typedef struct {
    uint32_t value;        /* character code */
    uint32_t pos;          /* laid-out position: x bits 0..15, y bits 16..31 */
    uint32_t reqPos;       /* requested position, same packing */
    uint32_t colour;       /* colour word */
    uint32_t size;         /* drawn width 0..7, drawn height 8..15, glyph width 16..23, glyph height 24..31 */
    const uint8_t* pGlyph; /* bitmap; NULL until a tag is refreshed */
} AI_OSD_GLYPH;
VEZ_DEVICE_ASSERT(sizeof(AI_OSD_GLYPH) == 24, "a glyph entry is 6 words");
VEZ_DEVICE_ASSERT(offsetof(AI_OSD_GLYPH, pGlyph) == 20, "AI_OSD_GLYPH pGlyph at 20");

typedef struct {
    uint32_t glyphCount;
    uint32_t drawCount; /* glyphs laid out for the picture; only these are drawn */
    uint32_t x;         /* first drawable glyph */
    uint32_t y;
    uint32_t totalWidth;
    uint32_t maxHeight;
    uint32_t hScale;
    uint32_t vScale;
    AI_OSD_DRAW_FUNC lumaDraw;
    AI_OSD_DRAW_FUNC chromaDraw; /* NULL: the item draws no chroma */
    AI_OSD_GLYPH glyphs[AI_OSD_MAX_CODES];
} AI_OSD_ITEM;
VEZ_DEVICE_ASSERT(sizeof(AI_OSD_ITEM) == 730 * 4, "an item is 730 words");
VEZ_DEVICE_ASSERT(offsetof(AI_OSD_ITEM, lumaDraw) == 32, "AI_OSD_ITEM lumaDraw at 32");
VEZ_DEVICE_ASSERT(offsetof(AI_OSD_ITEM, glyphs) == 40, "AI_OSD_ITEM glyphs at 40");

typedef struct {
    uint32_t bConfigured;
    uint32_t bBackground;
    uint32_t bDefaultColour;
    uint32_t bTranslucent;   /* passed to the primitives as bAverage */
    uint32_t backgroundHigh; /* bits 8..15 of the background word */
    uint32_t backgroundLow;  /* bits 0..7 */
    AI_OSD_ITEM items[AI_OSD_MAX_ITEMS];
} AI_OSD_CHAN;
VEZ_DEVICE_ASSERT(sizeof(AI_OSD_CHAN) == 46744, "AI_OSD_CHAN is 46,744 bytes");
VEZ_DEVICE_ASSERT(offsetof(AI_OSD_CHAN, items) == 24, "AI_OSD_CHAN items at 24");

/* One date/time tag. */
typedef struct {
    uint32_t charCount;
    uint32_t charWidth;
    uint32_t bUsed; /* some channel uses the tag */
    uint32_t bChanUsed[AI_OSD_MAX_CHAN];
    AI_OSD_GLYPH* pFirstGlyph[AI_OSD_MAX_CHAN];
} AI_OSD_TAG;
VEZ_DEVICE_ASSERT(sizeof(AI_OSD_TAG) == 268, "a tag record is 67 words");

/* ---- Exported data ---- */
extern uint8_t* pVcaFontHzLib;
extern uint8_t* pVcaFontLibAsc;
extern const AI_OSD_PARAM vcaDefOsdParam;
extern AI_OSD_CHAN* pVcaOsdParam; /* maxVcaOsdChanNum blocks */
extern uint32_t flgVcaOsd[AI_OSD_MAX_CHAN];
extern DSP_VCA_SEM_IDX semOnProcessVcaOsd[AI_OSD_MAX_CHAN];
extern uint32_t osdCharSize[AI_OSD_MAX_CHAN];
extern uint32_t realChanOfOsdChan[AI_OSD_MAX_CHAN];
extern uint32_t maxVcaOsdChanNum;
extern AI_OSD_TAG osdTagInfo[AI_OSD_TAG_COUNT];
extern uint8_t dspVcaDaysInYear[12];
extern const uint32_t month[12];
extern const uint8_t pand8BitValue[2];
extern const uint16_t pand16BitValue[2];

/* ---- Channels, fonts and layout ---- */
int32_t ai_osd_init(uint32_t maxChan, const uint8_t* pHzLib, const uint8_t* pAscLib);
int32_t ai_osd_initFont(const uint8_t* pHzLib, const uint8_t* pAscLib);
int32_t ai_osd_setFont(const uint8_t* pHzLib, const uint8_t* pAscLib);
int32_t ai_osd_queChan(uint32_t* pOsdChan, uint32_t realChan);
int32_t ai_osd_deQueChan(uint32_t osdChan);
int32_t bOpenOsdChan(uint32_t realChan, uint32_t* pOsdChan);
int32_t ai_osd_set(uint32_t osdChan, uint32_t bStart, const AI_OSD_PARAM* pParam);
int32_t ai_osd_setDefaultOsd(uint32_t osdChan, uint32_t bStart);
int32_t ai_osd_recheckParam(uint32_t osdChan, uint32_t width, uint32_t height, uint32_t videoStandard);
int32_t ai_osd_updateTagParamChan(uint32_t tag, uint32_t* pUsed);
int32_t ai_osd_getCharSize(uint32_t osdChan, uint32_t* pSize);
int32_t ai_osd_startOsd(uint32_t osdChan);
int32_t ai_osd_stopOsd(uint32_t osdChan);
int32_t ai_osd_initFontChar(uint32_t osdChan, AI_OSD_ITEM* pItem, uint32_t code, uint32_t* pX, uint32_t y,
                            uint32_t colour);

/* ---- Drawing and date/time tags ---- */
/* planes: Y plane and interleaved chroma plane; packedTime: year - 2000 in bits 26..31,
 * month 22..25, day 17..21, hour 12..16, minute 6..11, second 0..5. 0 when drawn, -1 when
 * nothing was done. */
int32_t ai_osd_drawOsd(uint32_t osdChan, uint8_t* const planes[2], uint32_t stride, uint32_t packedTime);
int32_t ai_osd_process(uint32_t osdChan, uint8_t* const planes[2], uint32_t stride, uint32_t colour,
                       uint32_t bUseColour);
int32_t ai_osd_refreshDateTime(uint32_t bUsedOnly, DSP_VCA_DATE_TIME time);
int32_t ai_osd_refreshTag(uint32_t mask, uint32_t osdChan, DSP_VCA_DATE_TIME time);
int32_t ai_osd_refreshOsdYearTag(uint32_t mask, uint32_t osdChan, DSP_VCA_DATE_TIME time);
int32_t ai_osd_refreshOsdMonthTag(uint32_t mask, uint32_t osdChan, DSP_VCA_DATE_TIME time);
int32_t ai_osd_refreshOsdDayTag(uint32_t mask, uint32_t osdChan, DSP_VCA_DATE_TIME time);
int32_t ai_osd_refreshOsdWeekTag(uint32_t mask, uint32_t osdChan, DSP_VCA_DATE_TIME time);
int32_t ai_osd_refreshOsdHourTag(uint32_t mask, uint32_t osdChan, DSP_VCA_DATE_TIME time);
int32_t ai_osd_refreshOsdMinuteTag(uint32_t mask, uint32_t osdChan, DSP_VCA_DATE_TIME time);
int32_t ai_osd_refreshOsdSecondTag(uint32_t mask, uint32_t osdChan, DSP_VCA_DATE_TIME time);
int32_t ai_osd_refreshAMPMTag(uint32_t mask, uint32_t osdChan, DSP_VCA_DATE_TIME time);
void ai_osd_refreshFlgYear(uint32_t* pMask);
void ai_osd_refreshFlgMonth(uint32_t* pMask);
void ai_osd_refreshDay(uint32_t* pMask);
void ai_osd_refreshWeek(uint32_t* pMask);
void ai_osd_refreshHour(uint32_t* pMask);
void ai_osd_refreshMinute(uint32_t* pMask);
void ai_osd_refreshSecond(uint32_t* pMask);
void ai_osd_refreshAMPM(uint32_t* pMask);
int32_t ai_osd_upgradeTagChar(AI_OSD_TAG* pTag, const uint32_t* pChars, uint32_t osdChan);
int32_t ai_osd_getDaysInWeek(int32_t year, uint32_t month, uint32_t day);

/* Glyph primitives: 1 x 1, 1 x 2, 2 x 2 and 4 x 4 scale. */
void DspVcaDrawCharH1V1(const uint8_t* pGlyph, uint8_t* pDest, uint32_t colour, uint32_t width, uint32_t height,
                        uint32_t stride, uint32_t bAverage);
void DspVcaDrawCharH1V2(const uint8_t* pGlyph, uint8_t* pDest, uint32_t colour, uint32_t width, uint32_t height,
                        uint32_t stride, uint32_t bAverage);
void DspVcaDrawCharH2V2(const uint8_t* pGlyph, uint8_t* pDest, uint32_t colour, uint32_t width, uint32_t height,
                        uint32_t stride, uint32_t bAverage);
void DspVcaDrawCharH4V4(const uint8_t* pGlyph, uint8_t* pDest, uint32_t colour, uint32_t width, uint32_t height,
                        uint32_t stride, uint32_t bAverage);

/* Bit helpers of the primitives. */
uint32_t BitReverseBitsInWord(uint32_t value);
uint32_t ExPandPacked8Bits(uint32_t flags);
uint32_t ExPandPacked16Bits(uint32_t flags);
uint32_t AverageUint8bit(uint32_t a, uint32_t b);

#ifdef __cplusplus
}
#endif

#endif
