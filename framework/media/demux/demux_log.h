/* Diagnostics of streamdemux (internal): plain lines on standard output, error lines
 * behind "<DEMUX_ERR>". */
#ifndef DEMUX_LOG_H
#define DEMUX_LOG_H

#include <cstdarg>
#include <cstdio>

namespace streamdemux {

__attribute__((format(printf, 1, 2))) inline void demuxError(const char* fmt, ...)
{
    std::fputs("<DEMUX_ERR>", stdout);
    va_list args;
    va_start(args, fmt);
    std::vprintf(fmt, args);
    va_end(args);
}

} // namespace streamdemux

#endif /* DEMUX_LOG_H */
