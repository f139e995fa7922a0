/* Shield regions: polygons (or two-point rectangles) inside which targets are ignored. The
 * eight-region list configures scene analysis and the multi-object tracker, the four-region
 * list the rule engine and the face tracker. Vertices are fractions of the frame as the caller
 * sends them; the tracker turns its copy into pixels. */
#ifndef VCA_SHIELD_H
#define VCA_SHIELD_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define VCA_SHIELD_MAX_VERTICES 10

typedef struct VCA_SHIELD_POINT {
    float x;
    float y;
} VCA_SHIELD_POINT;

typedef struct VCA_SHIELD_REGION {
    uint8_t id;
    uint8_t enable;
    uint8_t reserved[2];
    uint32_t vertexCount; /* at most 10 */
    VCA_SHIELD_POINT vertex[VCA_SHIELD_MAX_VERTICES];
} VCA_SHIELD_REGION;

typedef struct VCA_SHIELD_LIST_8 {
    uint32_t count; /* at most 8 */
    VCA_SHIELD_REGION region[8];
} VCA_SHIELD_LIST_8;

typedef struct VCA_SHIELD_LIST_4 {
    uint32_t count; /* at most 4 */
    VCA_SHIELD_REGION region[4];
} VCA_SHIELD_LIST_4;

#ifdef __cplusplus
}
static_assert(sizeof(VCA_SHIELD_REGION) == 88, "VCA_SHIELD_REGION");
static_assert(sizeof(VCA_SHIELD_LIST_8) == 708, "VCA_SHIELD_LIST_8");
static_assert(sizeof(VCA_SHIELD_LIST_4) == 356, "VCA_SHIELD_LIST_4");
#endif

#endif
