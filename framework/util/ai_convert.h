// The picture converter behind the image services: six hardware paths shared by every
// thread, and the conversion step that crops, scales and converts on one of them.
#pragma once

#include <cstdint>

#include "dsputil_image.h"

namespace ai_util {

// Converts src into dst on the first free path, waiting in 10 ms steps while all six are
// busy. 0, -1 when the converter is not set up or the request is beyond it, or the
// platform's negative code; failures are logged with both records.
__attribute__((visibility("hidden"))) int32_t convert_picture(const DSP_VCA_VPSS_PARAM& src,
                                                              const DSP_VCA_VPSS_PARAM& dst);

} // namespace ai_util
