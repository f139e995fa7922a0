/*
 * Passes the service's log calls on to the logc library, formatting each message into a fixed
 * stack buffer first.
 */
#include "vezlog.h"

#include <cstdarg>
#include <cstdio>

#include "logc.h"

// The flag is accepted but has no effect.
extern "C" void vezlog_init(const char* config, int /*flag*/)
{
    std::puts("call logc_init");
    logc_init(config, 0, 0);
}

extern "C" void vezlog_fini(void)
{
    std::puts("call logc_fini");
    logc_fini();
}

extern "C" void vezlog_format(int level, const char* module, const char* format, ...)
{
    char line[VEZLOG_LINE_MAX] = {};
    va_list args;
    va_start(args, format);
    std::vsnprintf(line, sizeof line, format, args); // at most 4,095 characters
    va_end(args);
    logc_message(level, module, line);
}
