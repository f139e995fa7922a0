// Shared checks of the fully connected types: modes, the size limits of the DSP's local memory.
#pragma once

#include "layer_kit.h"

namespace vez::layers {

// Float output switch 0 or 1 and mode 0, 1 or 3, else 0x8621105b.
inline int32_t fcModeCheck(uint32_t floatSwitch, uint32_t mode)
{
    if (floatSwitch > 1 || (mode != 0 && mode != 1 && mode != 3))
        return NT_CNN_ERR_LAYER_TYPE;
    return 0;
}

// Per-sample size m against the limits for the input data type and batch n.
inline int32_t fcLimitCheck(uint32_t dataType, uint32_t n, uint64_t m)
{
    uint64_t limit;
    if (dataType == 0)
        limit = n == 1 ? 131072 : 32768;
    else if (dataType == 2)
        limit = n == 1 ? 65536 : 16384;
    else
        return NT_CNN_ERR_LAYER_TYPE;
    return m > limit ? NT_CNN_ERR_INPUT_SHAPE : 0;
}

} // namespace vez::layers
