// Shared pieces of the YOLO output layers: the 64-row F32 output table and the per-cell work
// descriptor over the grid input.
#pragma once

#include <initializer_list>

#include "layer_kit.h"

namespace vez::layers {

constexpr uint32_t kYoloRows = 64;

// Output rows x values x 1 x 1, F32, layout 1, strides equal to the shape.
inline void yoloOutput(BlobRecord& output, uint32_t rows, uint32_t values)
{
    output.dense(rows, values, 1, 1);
    output.format(6, 1);
}

// Work descriptor (values x a x h x w) x 1 x 1 x 1 over the grid, F32, layout 1.
inline void yoloWork(BlobRecord& work, uint32_t values, uint32_t perCell, const BlobRecord& grid)
{
    work.dense(values * perCell * grid.h * grid.w, 1, 1, 1);
    work.format(6, 1);
}

inline uint32_t yoloWorkSize(const BlobRecord& output, const BlobRecord& work)
{
    return align32(output.strideSize()) + align32(work.strideSize());
}

// The region's width and height into a YOLO record's words.
template <LayerRecord Params>
void setYoloRegion(BindContext& ctx)
{
    auto p = load<Params>(ctx.params());
    p.regionW = ctx.region()[2];
    p.regionH = ctx.region()[3];
    store(ctx.params(), p);
}

// Relocates the constant tables' address pairs.
inline int32_t relocatePairs(BindContext& ctx, std::initializer_list<uint32_t> pairs)
{
    for (uint32_t pair : pairs) {
        if (int32_t rc = ctx.relocatePair(pair); rc != 0)
            return rc;
    }
    return 0;
}

// Binding of a YOLO output layer over one grid (input 1; input 0 is linked only): the region,
// the grid into its descriptor, then the relocated address pairs.
template <LayerRecord Params>
int32_t bindYoloGrid(BindContext& ctx, uint32_t grid, std::initializer_list<uint32_t> pairs)
{
    setYoloRegion<Params>(ctx);
    if (int32_t rc = ctx.bindInput(1, grid); rc != 0)
        return rc;
    return relocatePairs(ctx, pairs);
}

} // namespace vez::layers
