/* Records of the face landmark library that its callers and the libraries taking its output
 * share: the landmark list of one picture, the private record of the "Landmark" model section
 * and the library's result codes. DFR_LANDMARK itself lives with the common face records. */
#ifndef DFR_LANDMARK_H
#define DFR_LANDMARK_H

#include <stddef.h>
#include <stdint.h>

#include "dfr_records.h"
#include "dsp_vca_types.h"

#ifdef __cplusplus
extern "C" {
#endif

#define DFR_LANDMARK_SECTION_KEY "Landmark"

/* The landmarks of one picture's face list: landmark[i] belongs to face i of the list and
 * count equals the list's count. Callers may hand in a shorter block holding count records;
 * the library writes no record past count. */
typedef struct {
    uint32_t count;
    DFR_LANDMARK landmark[DFR_MAX_FACES];
} DFR_LANDMARK_LIST;
VEZ_STATIC_ASSERT(offsetof(DFR_LANDMARK_LIST, landmark) == 4, "landmarks at 4");
VEZ_STATIC_ASSERT(sizeof(DFR_LANDMARK_LIST) == 4 + 64 * 824, "DFR_LANDMARK_LIST holds 64 landmarks");

/* The first 436 bytes of the "Landmark" section's private block (109 words). Value counts
 * are floats per face, two per point. Words not named here are not read. */
typedef struct {
    uint32_t enabled;        /* word 0: non-zero */
    float poseThreshold[2];  /* words 1, 2: profile and frontal score thresholds ("CTFP"), 0..1 */
    uint32_t squareSide;     /* word 3: S, side of the face square network 0 takes, 1..DFR_NET_MAX_SIDE */
    uint32_t channels;       /* word 4: c, channels of the face-square buffer, non-zero */
    uint32_t pointValues;    /* word 5: P, values of network 0's output 0 */
    uint32_t secondValues;   /* word 6: values of network 0's output 1 ("CTFP") */
    uint32_t reserved7[11];  /* words 7..17 */
    uint32_t groupValues[4]; /* words 18..21: the second network's point groups ("CTF"); 18 and 19
                                the frontal and profile groups ("CTFP"); 18 the score values
                                of output 1 ("HS") */
    uint32_t reserved22[87]; /* words 22..108 */
} DFR_LANDMARK_PRIVATE;
VEZ_STATIC_ASSERT(sizeof(DFR_LANDMARK_PRIVATE) == 436, "DFR_LANDMARK_PRIVATE is 436 bytes");
VEZ_STATIC_ASSERT(offsetof(DFR_LANDMARK_PRIVATE, squareSide) == 12, "square side at word 3");
VEZ_STATIC_ASSERT(offsetof(DFR_LANDMARK_PRIVATE, pointValues) == 20, "point values at word 5");
VEZ_STATIC_ASSERT(offsetof(DFR_LANDMARK_PRIVATE, groupValues) == 72, "point groups at word 18");

/* Result codes. */
#define DFR_LMK_ERR_NO_NET 0x82720001u  /* the section has no network */
#define DFR_LMK_ERR_FACE 0x82720002u    /* a face fails its check, or its id is -1 (locate) */
#define DFR_LMK_ERR_COUNT 0x82720003u   /* count 0 or above the batch limits */
#define DFR_LMK_ERR_IMAGE 0x82720004u   /* the picture fails its check */
#define DFR_LMK_ERR_PRIVATE 0x82720005u /* the private record fails its check */
#define DFR_LMK_ERR_HANDLE 0x82720006u  /* not a landmark handle, or a net count not fitting */
#define DFR_LMK_ERR_NET 0x82720007u     /* a network's input or outputs do not fit */
#define DFR_LMK_ERR_LIST 0x82720008u    /* face list count out of range, or no usable face */

#ifdef __cplusplus
}
#endif

#endif
