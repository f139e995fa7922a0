// The picture converter behind the image services: six hardware paths shared by every
// thread, and the conversion step that crops, scales and converts on one of them.
#pragma once

#include <array>
#include <cstdint>

#include "dsputil_image.h"

namespace ai_util {

// Where the planes of one side of a conversion lie beyond its record: the address of each
// plane after the first (0: right after the previous plane) and the line offset of each plane
// in bytes (0: the plane's own width). All zero: one contiguous picture of packed rows.
struct PlaneAddresses {
    std::array<uintptr_t, 3> phy{};
    std::array<uint32_t, 3> lineOffset{};
};

// Converts src into dst on the first free path, waiting in 10 ms steps while all six are
// busy. 0, -1 when the converter is not set up or the request is beyond it, or the
// platform's negative code; failures are logged with both records.
__attribute__((visibility("hidden"))) int32_t convert_picture(const DSP_VCA_VPSS_PARAM& src,
                                                              const PlaneAddresses& srcPlanes,
                                                              const DSP_VCA_VPSS_PARAM& dst,
                                                              const PlaneAddresses& dstPlanes);

} // namespace ai_util
