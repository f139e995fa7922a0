// The error line of the classifier and DLA libraries.
#pragma once

#include <cstdio>

namespace cls {

inline void errorLine(const char* file, const char* function, int line, int code)
{
    std::printf("[ERROR]file=%s, func=%s, line=%d, err=0x%x\n", file, function, line, static_cast<unsigned>(code));
}

} // namespace cls
