// The scene build's point-tracker image record over two test pyramids.
#pragma once

#include "tracking_test_images.h"
#include "vez_track_lk.h"

namespace vez::test {

// The record only points into the two pyramids, so both must outlive it.
inline LK_PYR_IMAGE lk_image(const Pyramid& prev, const Pyramid& cur)
{
    LK_PYR_IMAGE img{};
    img.width = prev.size[0].width;
    img.height = prev.size[0].height;
    for (int k = 0; k < 5; ++k) {
        img.levelScale[k] = 1.0f / float(1 << k);
        // A level absent from either pyramid keeps its null pointers and zero size. For 160 x 120
        // pictures levels 0 to 2 are filled.
        if (prev.size[k].width == 0 || cur.size[k].width == 0)
            continue;
        img.prevLevel[k] = prev.level[k].data();
        img.curLevel[k] = cur.level[k].data();
        img.levelSize[k] = {prev.size[k].width, prev.size[k].height};
    }
    return img;
}

} // namespace vez::test
