/* Target fusion of the scene-analysis library: per-class detection lists and background blobs
 * become one list of persons with their face, head-shoulder and body boxes, vehicles with their
 * plate, two- and three-wheelers with their riders' boxes, and unexplained blobs. */
#ifndef HMS_COMBINE_H
#define HMS_COMBINE_H

#include <stddef.h>
#include <stdint.h>

#include "hms_types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* HMS_TARGET_TYPE */
#define HMS_TYPE_PEDESTRIAN 1
#define HMS_TYPE_VEHICLE 2
#define HMS_TYPE_BLOB 3
/* Type codes are plain numbers, not bits, and do not line up with the part flags: 4 is a face
   here, while 0x04 there is the head-shoulder. */
#define HMS_TYPE_FACE 4
#define HMS_TYPE_CLASS5 5
#define HMS_TYPE_HEAD_SHOULDER 6
#define HMS_TYPE_HUMAN 7
#define HMS_TYPE_PLATE 8
#define HMS_TYPE_TWO_WHEELER 9
#define HMS_TYPE_THREE_WHEELER 10

/* Part flags of HMS_TARGET_PARTS. */
#define HMS_PART_FACE 0x01u
#define HMS_PART_PLATE 0x02u
#define HMS_PART_HEAD_SHOULDER 0x04u
#define HMS_PART_CLASS5 0x08u
#define HMS_PART_BODY 0x10u
#define HMS_PART_TWO_WHEELER 0x20u

/* The asserted sizes below depend on this. Raising it to 4 adds 36 bytes to each of the five
   groups, 180 in all, and breaks the check on HMS_TARGET_PARTS. */
#define HMS_PART_GROUP_BOXES 3
#define HMS_PLATE_ENTRIES 18

typedef struct HMS_PART_BOX {
    float x;
    float y;
    float w;
    float h;
    uint16_t unused;
    int16_t confidence;
    uint32_t reference;
    uint8_t valid; /* 1 taken from a detection, 0 estimated */
    uint8_t reserved0[3];
    uint32_t trackId;
    uint8_t reserved1[4];
} HMS_PART_BOX;

/* An 8-byte header and three 36-byte boxes make 116 bytes. The count must not pass
   HMS_PART_GROUP_BOXES, since its type would allow up to 255. */
typedef struct HMS_PART_GROUP {
    uint8_t count;
    uint8_t reserved[7];
    HMS_PART_BOX box[HMS_PART_GROUP_BOXES];
} HMS_PART_GROUP;

/* The reserved blocks fix the offsets: the box starts at 48, valid is at 64 and confidence at 66,
   and the tail fills the entry up to 320 bytes. */
typedef struct HMS_PLATE_ENTRY {
    uint8_t reserved0[48];
    float x;
    float y;
    float w;
    float h;
    uint8_t valid;
    uint8_t reserved1;
    int16_t confidence;
    uint8_t reserved2[252];
} HMS_PLATE_ENTRY;

/* 8 + 18 * 320 + 120 = 5888 bytes. */
typedef struct HMS_PLATE_LIST {
    uint8_t count;
    uint8_t reserved0[7];
    HMS_PLATE_ENTRY entry[HMS_PLATE_ENTRIES];
    uint8_t reserved1[120];
} HMS_PLATE_LIST;

/* The members do not follow the order of the flag bits: plates has bit 0x02 but comes after body.
   The size is 4 for the flags, 5 * 116 for the groups and 5888 for the plates, 6472 in all. */
typedef struct HMS_TARGET_PARTS {
    uint32_t flags;
    HMS_PART_GROUP face;
    HMS_PART_GROUP class5;
    HMS_PART_GROUP headShoulder;
    HMS_PART_GROUP body;
    HMS_PLATE_LIST plates;
    HMS_PART_GROUP twoWheeler;
} HMS_TARGET_PARTS;

typedef struct HMS_COMBINE_PARAM {
    uint32_t sceneCode;
    int32_t width;
    int32_t height;
    int32_t format; /* 0 or 5 */
    int32_t rate;   /* non-zero */
    uint16_t maxTargets;
    uint8_t reserved0[2];
    int32_t fusionMode;   /* 1..3 */
    uint8_t addUnmatched; /* 1 unless the fusion mode is 2 */
    uint8_t reserved1[3];
} HMS_COMBINE_PARAM;

/* The three switches near the end correspond to HMS_KEY_PREFILTER, HMS_KEY_SIZE_FILTER and
   HMS_KEY_BLOB_FILTER of the parameter store. */
typedef struct HMS_COMBINE_INPUT {
    uint32_t word0;
    uint32_t sizeFilterWord;
    VCA_TARGET_LIST* lists[HMS_MAX_CLASS_LISTS];
    int32_t carried;
    uint16_t maskWidth;
    uint16_t maskHeight;
    uint8_t* mask;
    int32_t preFilter;  /* key 0x20001 */
    int32_t sizeFilter; /* key 0x20003 */
    int32_t blobSwitch; /* key 0x20004 */
    uint8_t reserved[52];
} HMS_COMBINE_INPUT;

/* Incomplete here, so callers hold just a pointer. The order of use is GetMemSize, Create with the
   same parameters and memory table, then Process with the handle. */
typedef struct HMS_COMBINE_HANDLE HMS_COMBINE_HANDLE;

int32_t VEZHMS_COMBINE_GetMemSize(const HMS_COMBINE_PARAM* param, MEM_TAB* mem);
int32_t VEZHMS_COMBINE_Create(const HMS_COMBINE_PARAM* param, MEM_TAB* mem, HMS_COMBINE_HANDLE** handle);
int32_t VEZHMS_COMBINE_Process(HMS_COMBINE_HANDLE* handle, uint32_t unused, const VCA_IMAGE* image,
                               HMS_COMBINE_INPUT* in, int32_t inSize, VCA_TARGET_LIST* out, int32_t outSize);

#ifdef __cplusplus
}
#endif

VEZ_STATIC_ASSERT(sizeof(HMS_PART_BOX) == 36, "HMS_PART_BOX is 36 bytes");
VEZ_STATIC_ASSERT(sizeof(HMS_PLATE_ENTRY) == 320, "plate entry is 320 bytes");
VEZ_STATIC_ASSERT(sizeof(HMS_TARGET_PARTS) == 6472, "HMS_TARGET_PARTS is 6472 bytes");
VEZ_STATIC_ASSERT(sizeof(HMS_COMBINE_PARAM) == 32, "HMS_COMBINE_PARAM is 32 bytes");
/* This struct holds pointers, so its size depends on the target. The offset of 92 works out with
   4-byte pointers and sixteen class lists: 8 + 64 + 20. */
VEZ_DEVICE_ASSERT(sizeof(HMS_COMBINE_INPUT) == 148, "HMS_COMBINE_INPUT is 148 bytes");
VEZ_DEVICE_ASSERT(offsetof(HMS_COMBINE_INPUT, blobSwitch) == 92, "blob switch at 92");

#endif
