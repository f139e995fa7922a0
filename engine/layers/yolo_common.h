// Shared pieces of the YOLO output layers: the 64-row F32 output table and the per-cell work
// descriptor over the grid input.
#pragma once

#include "layer_kit.h"

namespace vez::layers {

// Output rows x values x 1 x 1, F32, layout 1, strides equal to the shape.
inline void yoloOutput(void* r, uint32_t at, uint32_t rows, uint32_t values)
{
    blob(r, at).dense(rows, values, 1, 1);
    blob(r, at).format(6, 1);
}

// Work descriptor (values x a x h x w) x 1 x 1 x 1 over the grid, F32, layout 1.
inline void yoloWork(void* r, uint32_t at, uint32_t values, uint32_t perCell, const Blob& grid)
{
    blob(r, at).dense(values * perCell * grid.h() * grid.w(), 1, 1, 1);
    blob(r, at).format(6, 1);
}

inline uint32_t yoloWorkSize(void* r, uint32_t output, uint32_t work)
{
    return align32(blob(r, output).strideSize()) + align32(blob(r, work).strideSize());
}

} // namespace vez::layers
