// Error lines and gated trace prints of the detector library.
#include "frcnn_debug.h"

#include <cstdio>
#include <cstring>

int debug_array[FRCNN_DEBUG_GROUPS * FRCNN_DEBUG_LEVELS];

namespace {
// Two GB2312 em-dash characters between the fields of an error line.
constexpr char kSeparator[] = "\xA1\xAA\xA1\xAA";
} // namespace

extern "C" void frcnn_error_line(const char* source, int line, const char* function)
{
    std::printf("[FRCNN Printf] ../../code/src/%s%s%d%s%s\n", source, kSeparator, line, kSeparator, function);
}

extern "C" void VEZ_FASTER_RCNN_DEBUG_PRT(int group, int level, const char* format, int value)
{
    if (group < 0 || group >= FRCNN_DEBUG_GROUPS || level < 0 || level >= FRCNN_DEBUG_LEVELS || format == nullptr)
        return;
    if (debug_array[group * FRCNN_DEBUG_LEVELS + level] != 0)
        std::printf(format, value);
}

extern "C" void VEZ_FASTER_RCNN_DEBUG_INIT_LOG_LEVEL(void)
{
    std::memset(debug_array, 0, sizeof debug_array);
}
