// Frame helpers shared by the multi-object trackers: the 2 x 2 pyramid reduction and the move
// of a rectangle by a displacement and a scale.
#pragma once

#include <cstdint>

namespace vez::trk {

// Halves a width x height region (rows srcPitch apart) into rows dstPitch apart: the first row
// from the first two input rows ((a + 3b + c + d + e + f) / 8, corners as 2 x 2 means), every
// further row with the 1-2-1 kernel in both directions centred on every second pixel.
void pyr_down_roi2(const uint8_t* src, int32_t width, int32_t height, int32_t srcPitch, int32_t dstPitch, uint8_t* dst);

// Moves the rectangle {x, y, w, h}'s centre by motion, scales it about its centre, rounds the
// edges half away from zero (0.5001) and clamps them to the frame; false when nothing is left.
bool shift_rect(const int32_t box[4], const float motion[2], int32_t width, int32_t height, float scale,
                int32_t out[4]);

} // namespace vez::trk
