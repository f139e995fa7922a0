// The bytes the process's heap holds in use: in malloc's arenas and in the blocks it maps on
// their own (those over its mapping threshold, 512 KiB at most on a 32-bit target). A check that
// memory stays level reads both, or it misses a large block that grows.
#pragma once

#include <malloc.h>

#include <cstddef>

inline size_t heapInUse()
{
    const struct mallinfo2 m = ::mallinfo2();
    return m.uordblks + m.hblkhd;
}
