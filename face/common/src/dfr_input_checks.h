// Checks of analysis inputs that several face libraries make alike.
#pragma once

#include <cstdint>

#include "dfr_kit.h"

namespace dfr {

// A picture a library prepares for a network, or the network's input, of height x width:
// neither side beyond DFR_NET_MAX_SIDE.
inline bool sidesFit(uint32_t height, uint32_t width)
{
    return height <= DFR_NET_MAX_SIDE && width <= DFR_NET_MAX_SIDE;
}

// Within [0, 1] (a NaN is not).
inline bool inUnit(float v)
{
    return v >= 0.0f && v <= 1.0f;
}

// 1 to DFR_MAX_LANDMARK_POINTS points, its score and its first five points within [0, 1].
inline bool landmarkInUnit(const DFR_LANDMARK& l)
{
    if (l.count < 1 || l.count > DFR_MAX_LANDMARK_POINTS || !inUnit(l.score))
        return false;
    for (uint32_t k = 0; k < 5; ++k)
        if (!inUnit(l.point[k][0]) || !inUnit(l.point[k][1]))
            return false;
    return true;
}

} // namespace dfr
