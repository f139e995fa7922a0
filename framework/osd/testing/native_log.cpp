// The service's log entry for the native sanitizer build of the drawing code: lines go to
// the sink a test installs (LogCapture), and nowhere else.
#include <cstdarg>
#include <cstdio>

#include "logc.h"
#include "vezlog.h"

namespace {
LOGC_SINK g_sink = nullptr;
void* g_user = nullptr;
} // namespace

extern "C" void logc_set_sink(LOGC_SINK sink, void* user)
{
    g_sink = sink;
    g_user = user;
}

extern "C" void vezlog_format(int level, const char* module, const char* format, ...)
{
    char line[VEZLOG_LINE_MAX] = {};
    va_list args;
    va_start(args, format);
    std::vsnprintf(line, sizeof line, format, args);
    va_end(args);
    if (g_sink != nullptr)
        g_sink(level, module, line, g_user);
}
