/* Face attributes: the per-face result record and the layout of the "Bio06" section's private
 * data (a file format, read byte-wise; the offsets below are its only home). */
#ifndef DFR_ATTRIBUTE_H
#define DFR_ATTRIBUTE_H

#include <stddef.h>
#include <stdint.h>

#include "dsp_vca_types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* One face's attributes, zero-filled before each analysis. The label slots (48 bytes each) and
 * the value slots (408 bytes each) follow one another in head order from byte 0; the layout is
 * the one of eight label heads, so the expression remap works on the label slot at 336 and the
 * age stages read the value slot at 384. */
typedef struct {
    uint8_t slots[792];
    float ageStage[10];     /* summed probability of each stage */
    uint32_t ageStageIndex; /* the stage that holds the value */
    uint32_t ageStageCount;
    uint8_t reserved840[160];
} DFR_ATTRIBUTE_RESULT;
VEZ_STATIC_ASSERT(sizeof(DFR_ATTRIBUTE_RESULT) == 1000, "DFR_ATTRIBUTE_RESULT is 1,000 bytes");
VEZ_STATIC_ASSERT(offsetof(DFR_ATTRIBUTE_RESULT, ageStageIndex) == 832, "stage index at 832");

/* A label slot: class scores, the class (-1: head not available) and the class count. */
typedef struct {
    float score[10];
    int32_t label;
    uint32_t classCount;
} DFR_ATTRIBUTE_LABEL;
VEZ_STATIC_ASSERT(sizeof(DFR_ATTRIBUTE_LABEL) == 48, "a label slot is 48 bytes");

/* A value slot: the distribution, the value (-1: head not available) and its confidence
 * radius. */
typedef struct {
    float distribution[100];
    float value;
    float radius;
} DFR_ATTRIBUTE_VALUE;
VEZ_STATIC_ASSERT(sizeof(DFR_ATTRIBUTE_VALUE) == 408, "a value slot is 408 bytes");

#define DFR_ATTRIBUTE_SLOT_BYTES 792u
#define DFR_ATTRIBUTE_EXPRESSION_AT 336u
#define DFR_ATTRIBUTE_AGE_AT 384u
#define DFR_ATTRIBUTE_MAX_CLASSES 10u
#define DFR_ATTRIBUTE_MAX_BINS 100u
#define DFR_ATTRIBUTE_MAX_STAGES 10u

#define DFR_ATTRIBUTE_SECTION_KEY "Bio06"
#define DFR_ATTRIBUTE_ALGORITHM "Bio06_00"

/* Private data (the handle keeps its first 2,916 bytes). */
#define DFR_ATTRIBUTE_PRIVATE_BYTES 2916u
#define DFR_AP_LABEL_COUNT_AT 4u
#define DFR_AP_VALUE_COUNT_AT 8u
#define DFR_AP_ALIGNED_WIDTH_AT 12u
#define DFR_AP_ALIGNED_HEIGHT_AT 16u
#define DFR_AP_REF_COUNT_AT 20u
#define DFR_AP_REF_AT 24u /* float [n][2], at most three points */
#define DFR_ATTRIBUTE_MAX_REF 3u
/* Net count and enable flag of the sets, in the order balance, accuracy, speed. */
#define DFR_AP_SET_COUNT_AT 48u
#define DFR_AP_SET_ENABLED_AT 60u
#define DFR_AP_SET_STRIDE 20u
#define DFR_AP_HEADS_AT 108u
#define DFR_ATTRIBUTE_HEADS 9u
#define DFR_ATTRIBUTE_HEAD_BYTES 104u
#define DFR_AP_TABLE_STRIDE 936u
#define DFR_ATTRIBUTE_SET_BALANCE 0u
#define DFR_ATTRIBUTE_SET_ACCURACY 1u
#define DFR_ATTRIBUTE_SET_SPEED 2u

/* Head words. */
#define DFR_AH_COUNT 0u /* classes or bins */
#define DFR_AH_MASS 1u  /* float: mass the confidence window must reach */
#define DFR_AH_NET 2u   /* -1: not available */
#define DFR_AH_BLOB 3u
#define DFR_AH_FUNCTION 4u /* 0 expression remap, 1 age stages */
#define DFR_AH_PARAMS 5u   /* words 5..25 */
#define DFR_AH_REMAP 16u   /* remap table: the parameters from their twelfth word */
#define DFR_AH_STAGE_COUNT 5u
#define DFR_AH_STAGE_BOUNDS 6u
#define DFR_ATTRIBUTE_FN_REMAP 0u
#define DFR_ATTRIBUTE_FN_AGE 1u

#ifdef __cplusplus
}
#endif

#endif
