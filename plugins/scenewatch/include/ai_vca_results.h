/* Host result records of the four analysis types and the serialised form of get-config 20.
 * Little-endian; reserved bytes are zero. */
#ifndef AI_VCA_RESULTS_H
#define AI_VCA_RESULTS_H

#include <stddef.h>
#include <stdint.h>

#include "ai_vca_fsa_records.h"
#include "dsp_vca_types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* These records carry analysis results from the module chains to the host, in two forms. The first
   form is the in-memory one, where pictures, position information and index packets hang off
   pointers. The second is a set of pointer-free heads for get-config 20, which name the same parts
   by length and let them follow the head in one buffer. The larger records nest the smaller ones:
   type 20 wraps the tracking record and type 13 wraps the type-29 record, each beside a compare
   result. Byte offsets are part of the contract, so the asserts after a record must hold after a
   change to it. */
#define AI_VCA_PED_TARGETS 64u
/* The same ten points bound a rule as the host writes it (AI_PED_RULE_VERTICES), so a configured
   polygon fits here without being cut. */
#define AI_VCA_RULE_POINTS 10u

/* Used unchanged in both the in-memory record and the serialised head, so a change to its 32 bytes
   moves the later fields of both. */
typedef struct {
    int32_t id;
    uint32_t cls; /* 0..3 */
    uint32_t reserved[2];
    float x, y, width, height; /* fractions of the frame */
} AI_VCA_PED_TARGET;
VEZ_STATIC_ASSERT(sizeof(AI_VCA_PED_TARGET) == 32, "AI_VCA_PED_TARGET is 32 bytes");

typedef struct {
    float x, y;
} AI_VCA_POINT_F;

/* Only the first vertexNum points count. The size is 4 + 10 x 8 = 84 bytes; the serialised head
   does not embed this struct but spells out count and points with a spare word between them. */
typedef struct {
    uint32_t vertexNum; /* at most 10 */
    AI_VCA_POINT_F point[AI_VCA_RULE_POINTS];
} AI_VCA_RULE_POLYGON;
VEZ_STATIC_ASSERT(sizeof(AI_VCA_RULE_POLYGON) == 84, "AI_VCA_RULE_POLYGON is 84 bytes");

/* One frame of tracking and rules (types 43 and 20). */
typedef struct {
    uint32_t reserved0;
    uint32_t phyAddr[3]; /* Y, U, V */
    uint32_t reserved1;
    uint32_t virAddr[3];
    /* This array starts at 32, so its second word is the one at 36 that goes to word36 of the
       serialised head. */
    uint32_t reserved2[2]; /* the serialised head keeps the word at 36 */
    uint32_t width, height, stride;
    uint32_t frameNum;
    uint32_t timeStamp;
    /* Sits at 60, just before the date at 64, and travels as word60 of the serialised head. */
    uint32_t reserved3; /* the serialised head keeps it */
    DSP_VCA_DATE_TIME dateTime;
    uint32_t frameState;
    uint32_t reserved4[7];
    /* The array is always full length: 112 + 64 x 32 = 2,160, which is where the count lands.
       Entries from targetNum on carry nothing. */
    AI_VCA_PED_TARGET target[AI_VCA_PED_TARGETS];
    uint32_t targetNum;
    uint32_t reserved5[7];
    uint32_t ruleId;
    uint32_t ruleType;  /* 0..3 */
    /* The numbers are the AI_PED_EVENT_ codes of the rule records, so 17 is a crossed plane and 24
       an object taken. */
    uint32_t eventType; /* 17..24 */
    uint32_t reserved6[4];
    AI_VCA_RULE_POLYGON rule;
    int32_t alarmId;
    uint32_t alarmClass;
    uint32_t alertMarker;
    uint32_t reserved7;
    float alarmRect[4];
    uint32_t bAlarm;
    uint32_t alarmLevel;
    /* Has no counterpart in the serialised head, unlike alertMarker, which is carried over. */
    uint32_t alertByte1;
    uint32_t reserved8[5];
    uint32_t picWidth;
    uint32_t picHeight;
    uint32_t picLen; /* JPEG and appended sub-pictures */
    /* Refers to memory outside this record, so a plain copy of the record shares the picture and
       does not duplicate it. The same holds for pPosInfo and pIndexPacket. */
    void* pPicData;
    uint32_t reserved9[4];
    void* pPosInfo;
    uint32_t posInfoLen; /* 1,628 */
    uint32_t reserved10[7];
    void* pIndexPacket;
    uint32_t bIndexReady;
    uint32_t indexLen;
    uint32_t reserved11[6];
    uint32_t status; /* 0, or 0x23030000 when the rule engine failed on the frame */
    uint32_t reserved12[14];
} AI_VCA_PED_OUT_INFO;
/* Records in this header that hold pointers are checked with the device assert, because their size
   depends on 32-bit pointers; the pointer-free ones use the static assert. */
VEZ_DEVICE_ASSERT(sizeof(AI_VCA_PED_OUT_INFO) == 2532, "AI_VCA_PED_OUT_INFO is 2,532 bytes");
VEZ_DEVICE_ASSERT(offsetof(AI_VCA_PED_OUT_INFO, phyAddr) == 4, "plane addresses at 4");
VEZ_DEVICE_ASSERT(offsetof(AI_VCA_PED_OUT_INFO, virAddr) == 20, "virtual addresses at 20");
VEZ_DEVICE_ASSERT(offsetof(AI_VCA_PED_OUT_INFO, width) == 40, "frame size at 40");
VEZ_DEVICE_ASSERT(offsetof(AI_VCA_PED_OUT_INFO, frameNum) == 52, "frame number at 52");
VEZ_DEVICE_ASSERT(offsetof(AI_VCA_PED_OUT_INFO, timeStamp) == 56, "time stamp at 56");
VEZ_DEVICE_ASSERT(offsetof(AI_VCA_PED_OUT_INFO, dateTime) == 64, "date at 64");
VEZ_DEVICE_ASSERT(offsetof(AI_VCA_PED_OUT_INFO, frameState) == 80, "frame state at 80");
VEZ_DEVICE_ASSERT(offsetof(AI_VCA_PED_OUT_INFO, target) == 112, "targets at 112");
VEZ_DEVICE_ASSERT(offsetof(AI_VCA_PED_OUT_INFO, targetNum) == 2160, "target count at 2160");
VEZ_DEVICE_ASSERT(offsetof(AI_VCA_PED_OUT_INFO, ruleId) == 2192, "alarm block at 2192");
VEZ_DEVICE_ASSERT(offsetof(AI_VCA_PED_OUT_INFO, ruleType) == 2196, "rule type at 2196");
VEZ_DEVICE_ASSERT(offsetof(AI_VCA_PED_OUT_INFO, eventType) == 2200, "event type at 2200");
VEZ_DEVICE_ASSERT(offsetof(AI_VCA_PED_OUT_INFO, rule) == 2220, "rule polygon at 2220");
VEZ_DEVICE_ASSERT(offsetof(AI_VCA_PED_OUT_INFO, alarmId) == 2304, "alarm target at 2304");
VEZ_DEVICE_ASSERT(offsetof(AI_VCA_PED_OUT_INFO, alarmClass) == 2308, "alarm class at 2308");
VEZ_DEVICE_ASSERT(offsetof(AI_VCA_PED_OUT_INFO, alertMarker) == 2312, "alert marker at 2312");
VEZ_DEVICE_ASSERT(offsetof(AI_VCA_PED_OUT_INFO, alarmRect) == 2320, "alarm box at 2320");
VEZ_DEVICE_ASSERT(offsetof(AI_VCA_PED_OUT_INFO, bAlarm) == 2336, "bAlarm at 2336");
VEZ_DEVICE_ASSERT(offsetof(AI_VCA_PED_OUT_INFO, alarmLevel) == 2340, "alarm level at 2340");
VEZ_DEVICE_ASSERT(offsetof(AI_VCA_PED_OUT_INFO, alertByte1) == 2344, "alert byte at 2344");
VEZ_DEVICE_ASSERT(offsetof(AI_VCA_PED_OUT_INFO, picWidth) == 2368, "alarm picture at 2368");
VEZ_DEVICE_ASSERT(offsetof(AI_VCA_PED_OUT_INFO, picLen) == 2376, "picture length at 2376");
VEZ_DEVICE_ASSERT(offsetof(AI_VCA_PED_OUT_INFO, pPicData) == 2380, "picture pointer at 2380");
VEZ_DEVICE_ASSERT(offsetof(AI_VCA_PED_OUT_INFO, pPosInfo) == 2400, "position information at 2400");
VEZ_DEVICE_ASSERT(offsetof(AI_VCA_PED_OUT_INFO, posInfoLen) == 2404, "its length at 2404");
VEZ_DEVICE_ASSERT(offsetof(AI_VCA_PED_OUT_INFO, pIndexPacket) == 2436, "index packet at 2436");
VEZ_DEVICE_ASSERT(offsetof(AI_VCA_PED_OUT_INFO, bIndexReady) == 2440, "index ready flag at 2440");
VEZ_DEVICE_ASSERT(offsetof(AI_VCA_PED_OUT_INFO, indexLen) == 2444, "index length at 2444");
VEZ_DEVICE_ASSERT(offsetof(AI_VCA_PED_OUT_INFO, status) == 2472, "status at 2472");

/* Type 20: the compare result and the tracking result of an alarm. */
typedef struct {
    uint32_t word0;
    AI_VCA_FSA_COMPARE_RESULT compare;
    AI_VCA_PED_OUT_INFO ped;
    uint32_t reserved[7];
} AI_VCA_PED_FSA_OUT_INFO;
/* 4 + 1,168 for the compare result + 2,532 for the tracking record + 28 reserved = 3,732. */
VEZ_DEVICE_ASSERT(sizeof(AI_VCA_PED_FSA_OUT_INFO) == 3732, "AI_VCA_PED_FSA_OUT_INFO is 3,732 bytes");
VEZ_DEVICE_ASSERT(offsetof(AI_VCA_PED_FSA_OUT_INFO, ped) == 1172, "tracking result at 1172");

/* Type 29: the first per-input configuration block of a picture; the target it classifies. */
typedef struct {
    /* These bytes only keep the rectangle at offset 32, where it is read. */
    uint8_t reserved[32];
    float targetRect[4]; /* x, y, width, height, fractions of the picture */
} AI_VCA_CLS_PIC_SELECT;
VEZ_STATIC_ASSERT(offsetof(AI_VCA_CLS_PIC_SELECT, targetRect) == 32, "target rectangle at 32");

/* Type 29: one picture classification. */
typedef struct {
    /* Scores and classes are parallel arrays: cls[i] belongs to score[i]. Only the first pair has
       a place in the serialised head. */
    float score[16];
    int32_t cls[16];
    uint8_t privData[512];
    uint32_t word640;
    uint32_t targetNum;
    /* Says how much of privData is in use; it must not exceed the 512 bytes of that array. */
    uint32_t privDataLen;
    uint32_t reserved[5];
} AI_VCA_CLS_PIC_OUT_INFO;
VEZ_STATIC_ASSERT(sizeof(AI_VCA_CLS_PIC_OUT_INFO) == 672, "AI_VCA_CLS_PIC_OUT_INFO is 672 bytes");
VEZ_STATIC_ASSERT(offsetof(AI_VCA_CLS_PIC_OUT_INFO, cls) == 64, "class at 64");
VEZ_STATIC_ASSERT(offsetof(AI_VCA_CLS_PIC_OUT_INFO, word640) == 640, "word after the private data at 640");

/* Type 13 (and the output record of the picture classifier and the feature model). */
#define AI_VCA_FEATURE_BYTES 10252u
/* A picture's feature, its classification, its compare result and its JPEG in one record. Offsets
   chain as 520 + 4 + 10,252 = 10,776 for clsPic, + 672 = 11,448 for compare, + 1,168 = 12,616 for
   the JPEG fields. */
typedef struct {
    uint32_t word0;
    uint32_t word4; /* non-zero: bytes 8..519 are serialised */
    uint8_t data8[512];
    uint32_t featLen;
    uint8_t feature[AI_VCA_FEATURE_BYTES];
    AI_VCA_CLS_PIC_OUT_INFO clsPic;
    AI_VCA_FSA_COMPARE_RESULT compare;
    uint32_t jpgWidth;
    uint32_t jpgHeight;
    uint32_t jpgLen;
    /* The only pointer of the record itself; the serialised head drops it and keeps width, height
       and length. */
    void* pJpg;
    uint32_t reserved[10];
} AI_VCA_CLS_FSA_PIC_OUT_INFO;
VEZ_DEVICE_ASSERT(sizeof(AI_VCA_CLS_FSA_PIC_OUT_INFO) == 12672, "AI_VCA_CLS_FSA_PIC_OUT_INFO is 12,672 bytes");
VEZ_DEVICE_ASSERT(offsetof(AI_VCA_CLS_FSA_PIC_OUT_INFO, featLen) == 520, "feature length at 520");
VEZ_DEVICE_ASSERT(offsetof(AI_VCA_CLS_FSA_PIC_OUT_INFO, clsPic) == 10776, "classification at 10776");
VEZ_DEVICE_ASSERT(offsetof(AI_VCA_CLS_FSA_PIC_OUT_INFO, compare) == 11448, "compare result at 11448");
VEZ_DEVICE_ASSERT(offsetof(AI_VCA_CLS_FSA_PIC_OUT_INFO, jpgWidth) == 12616, "JPEG size at 12616");
VEZ_DEVICE_ASSERT(offsetof(AI_VCA_CLS_FSA_PIC_OUT_INFO, pJpg) == 12628, "JPEG pointer at 12628");

/* ---------------------------------------------------------------- serialised results */

/* Get-config 20 request. */
typedef struct {
    /* The record's type follows from the channel it came from, so resultLen has to fit that type's
       record, for example 2,532 bytes for type 43 on the device. */
    void* pResult; /* a host result record of the channel */
    uint32_t resultLen;
    /* Virtual and physical address of the same output buffer, filled in by the call rather than
       supplied by the caller. */
    void* pSerial;          /* out */
    void* pSerialPhy;       /* out */
    uint32_t serialBufSize; /* out: AI_VCA_SERIAL_BUF_SIZE */
    uint32_t serialLen;     /* out: bytes used */
    uint32_t reserved[9];
} AI_VCA_SERIAL_PARAM;
VEZ_DEVICE_ASSERT(sizeof(AI_VCA_SERIAL_PARAM) == 60, "AI_VCA_SERIAL_PARAM is 60 bytes");

/* Capacity for a head and its parts together. With a type-43 head of 2,432 bytes, 525,488 bytes
   remain for position information, index packet and picture. */
#define AI_VCA_SERIAL_BUF_SIZE 527920u

/* Type-43 head; the parts follow it in the order position information, index packet, alarm
 * picture, each present when its length here is non-zero. */
typedef struct {
    /* Moved to the front here, while the in-memory record has it near the end at 2,472. The two
       layouts differ throughout, so fields have to be copied one by one and not as a block. */
    uint32_t status;
    uint8_t reserved0[60];
    /* One byte is enough because the count cannot pass 64, whereas the in-memory record uses a
       full word. */
    uint8_t targetNum;
    uint8_t reserved1[15];
    AI_VCA_PED_TARGET target[AI_VCA_PED_TARGETS];
    uint32_t bAlarm;
    uint32_t alarmLevel;
    uint32_t reserved2[6];
    uint32_t ruleId;
    uint32_t ruleType;
    uint32_t eventType;
    uint32_t reserved3[3];
    uint32_t vertexNum;
    uint32_t reserved4;
    AI_VCA_POINT_F point[AI_VCA_RULE_POINTS];
    int32_t alarmId;
    uint32_t alarmClass;
    uint32_t alertMarker;
    uint32_t reserved5;
    float alarmRect[4];
    /* The first word of the in-memory record; from here on the frame fields follow in their
       in-memory order, without the plane addresses. */
    uint32_t word0;
    uint32_t word36;
    uint32_t width, height, stride;
    uint32_t frameNum;
    uint32_t timeStamp;
    uint32_t word60;
    DSP_VCA_DATE_TIME dateTime;
    uint32_t frameState;
    uint32_t reserved6[3];
    uint32_t picWidth, picHeight, picLen;
    uint32_t reserved7[5];
    /* This length and indexLen stand in for the pointers of the in-memory record. A reader needs
       them, with picLen, to find where each part begins. */
    uint32_t posInfoLen;
    uint32_t indexLen;
    uint32_t reserved8[6];
} AI_VCA_SERIAL_PED_HEAD;
VEZ_STATIC_ASSERT(sizeof(AI_VCA_SERIAL_PED_HEAD) == 2432, "the type-43 head is 2,432 bytes");
VEZ_STATIC_ASSERT(offsetof(AI_VCA_SERIAL_PED_HEAD, targetNum) == 64, "count at 64");
VEZ_STATIC_ASSERT(offsetof(AI_VCA_SERIAL_PED_HEAD, target) == 80, "targets at 80");
VEZ_STATIC_ASSERT(offsetof(AI_VCA_SERIAL_PED_HEAD, bAlarm) == 2128, "bAlarm at 2128");
VEZ_STATIC_ASSERT(offsetof(AI_VCA_SERIAL_PED_HEAD, ruleId) == 2160, "ruleId at 2160");
VEZ_STATIC_ASSERT(offsetof(AI_VCA_SERIAL_PED_HEAD, vertexNum) == 2184, "vertex count at 2184");
VEZ_STATIC_ASSERT(offsetof(AI_VCA_SERIAL_PED_HEAD, point) == 2192, "points at 2192");
VEZ_STATIC_ASSERT(offsetof(AI_VCA_SERIAL_PED_HEAD, alarmId) == 2272, "alarm target at 2272");
VEZ_STATIC_ASSERT(offsetof(AI_VCA_SERIAL_PED_HEAD, alarmRect) == 2288, "alarm box at 2288");
VEZ_STATIC_ASSERT(offsetof(AI_VCA_SERIAL_PED_HEAD, word0) == 2304, "first word at 2304");
VEZ_STATIC_ASSERT(offsetof(AI_VCA_SERIAL_PED_HEAD, width) == 2312, "frame size at 2312");
VEZ_STATIC_ASSERT(offsetof(AI_VCA_SERIAL_PED_HEAD, frameNum) == 2324, "frame number at 2324");
VEZ_STATIC_ASSERT(offsetof(AI_VCA_SERIAL_PED_HEAD, dateTime) == 2336, "date at 2336");
VEZ_STATIC_ASSERT(offsetof(AI_VCA_SERIAL_PED_HEAD, frameState) == 2352, "frame state at 2352");
VEZ_STATIC_ASSERT(offsetof(AI_VCA_SERIAL_PED_HEAD, picWidth) == 2368, "picture at 2368");
VEZ_STATIC_ASSERT(offsetof(AI_VCA_SERIAL_PED_HEAD, posInfoLen) == 2400, "part lengths at 2400");

/* Type-20 head; parts follow as for type 43. */
typedef struct {
    /* Same nesting as the in-memory type-20 record, with the 2,432-byte head in place of the
       2,532-byte one, so the total is exactly 100 bytes less: 3,632. */
    uint32_t word0;
    AI_VCA_FSA_COMPARE_RESULT compare;
    AI_VCA_SERIAL_PED_HEAD ped;
    uint32_t reserved[7];
} AI_VCA_SERIAL_PED_FSA_HEAD;
VEZ_STATIC_ASSERT(sizeof(AI_VCA_SERIAL_PED_FSA_HEAD) == 3632, "the type-20 head is 3,632 bytes");

/* Type-29 head. */
typedef struct {
    uint32_t word640;
    uint32_t targetNum;
    /* Taken from a 16-entry array in the in-memory record; the fifteen other scores and classes
       have no room in this head. */
    float score0;
    int32_t cls0;
    uint32_t privDataLen;
    uint32_t reserved[3];
    uint8_t privData[512];
} AI_VCA_SERIAL_CLS_PIC_HEAD;
VEZ_STATIC_ASSERT(sizeof(AI_VCA_SERIAL_CLS_PIC_HEAD) == 544, "the type-29 head is 544 bytes");

/* Type-13 head; the JPEG follows when jpgLen is non-zero. */
typedef struct {
    /* Matches the in-memory record up to the feature's end at 10,776. After that the shorter
       classification head (544 bytes against 672) moves compare 128 bytes forward, from 11,448 to
       11,320. */
    uint32_t word0;
    uint32_t word4;
    uint8_t data8[512];
    uint32_t featLen;
    uint8_t feature[AI_VCA_FEATURE_BYTES];
    AI_VCA_SERIAL_CLS_PIC_HEAD clsPic;
    AI_VCA_FSA_COMPARE_RESULT compare;
    uint32_t jpgWidth, jpgHeight, jpgLen;
    uint32_t reserved[11];
} AI_VCA_SERIAL_CLS_FSA_PIC_HEAD;
VEZ_STATIC_ASSERT(sizeof(AI_VCA_SERIAL_CLS_FSA_PIC_HEAD) == 12544, "the type-13 head is 12,544 bytes");
VEZ_STATIC_ASSERT(offsetof(AI_VCA_SERIAL_CLS_FSA_PIC_HEAD, clsPic) == 10776, "classification head at 10776");
VEZ_STATIC_ASSERT(offsetof(AI_VCA_SERIAL_CLS_FSA_PIC_HEAD, compare) == 11320, "compare result at 11320");
VEZ_STATIC_ASSERT(offsetof(AI_VCA_SERIAL_CLS_FSA_PIC_HEAD, jpgWidth) == 12488, "JPEG size at 12488");

#ifdef __cplusplus
}
#endif

#endif
