// Plane selection and the checks the crop and alignment calls share.
#pragma once

#include <cstdint>

#include "dfr_kit.h"

namespace dfr {

// planeMode 0: plane[3]; 1: plane[0..2]; otherwise plane[0..3].
struct Planes {
    uint32_t count;
    uint32_t index[4];
};

inline Planes selectPlanes(int planeMode)
{
    if (planeMode == 0)
        return {1, {3, 0, 0, 0}};
    if (planeMode == 1)
        return {3, {0, 1, 2, 0}};
    return {4, {0, 1, 2, 3}};
}

// The output record: a non-zero size, `count` pictures and planes x count x width x height bytes.
inline uint32_t checkOutput(const DFR_NET_INPUT& out, int count, uint32_t planes)
{
    if (out.width == 0 || out.height == 0 || out.count != static_cast<uint32_t>(count))
        return DFR_ERR_IMG_SIZE;
    const uint64_t bytes = uint64_t{planes} * uint32_t(count) * out.width * out.height;
    return bytes == out.size ? DFR_OK : DFR_ERR_IMG_SIZE;
}

inline uint8_t* outputPlane(const DFR_NET_INPUT& out, uint32_t picture, uint32_t planes, uint32_t p)
{
    return out.data + (uint64_t{picture} * planes + p) * out.width * out.height;
}

} // namespace dfr
