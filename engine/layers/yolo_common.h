// Shared pieces of the YOLO output layers: the 64-row F32 output table and the per-cell work
// descriptor over the grid input.
#pragma once

#include <initializer_list>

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

// Binding of a YOLO output layer over one grid (input 1; input 0 is linked only): the region's
// width and height into the parameter words at widthAt and heightAt, the grid into its
// descriptor, then the relocated address pairs.
inline int32_t bindYoloGrid(BindContext& ctx, uint32_t widthAt, uint32_t heightAt, uint32_t grid,
                            std::initializer_list<uint32_t> pairs)
{
    wr(ctx.params(), widthAt, static_cast<uint32_t>(ctx.region()[2]));
    wr(ctx.params(), heightAt, static_cast<uint32_t>(ctx.region()[3]));
    if (int32_t rc = ctx.bindInput(1, grid); rc != 0)
        return rc;
    for (uint32_t pair : pairs) {
        if (int32_t rc = ctx.relocatePair(pair); rc != 0)
            return rc;
    }
    return 0;
}

} // namespace vez::layers
