// The diagnostic line of the CPU layers.
#include <cstdio>

#include "custnn_internal.h"

namespace custnn {

void report(const char* module, int line, const char* text)
{
    std::printf("File: ../../../../HARDCORE_CUST/src/%s.cpp, Line: %05d: %s\n", module, line, text);
}

} // namespace custnn
