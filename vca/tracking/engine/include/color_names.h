/* Colour-names table shared by the correlation-filter trackers: for every colour quantised to
 * 32 levels per channel, its soft assignment to the eleven basic colour names (black, blue,
 * brown, grey, green, orange, pink, purple, red, white, yellow), centred and written in ten
 * orthonormal coordinates of the sum-zero subspace. Values lie in [-0.8142, 0.7071]; a row's
 * squared length is at most 10/11. */
#ifndef COLOR_NAMES_H
#define COLOR_NAMES_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define COLOR_NAMES_ROWS 32768
#define COLOR_NAMES_DIM 10

extern const float color_names[COLOR_NAMES_ROWS][COLOR_NAMES_DIM];

/* Row of the colour with stored channels c0 (blue), c1 (green), c2 (red). */
static inline uint32_t color_names_row(uint8_t c0, uint8_t c1, uint8_t c2)
{
    return ((uint32_t)(c0 >> 3) << 10) + ((uint32_t)(c1 >> 3) << 5) + (uint32_t)(c2 >> 3);
}

#ifdef __cplusplus
}
#endif

#endif
