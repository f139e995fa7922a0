// The runtime services' heap (u_mem.h).
#include "u_mem.h"

#include <cstdlib>

extern "C" void* u_mem_alloc(uint32_t size)
{
    return std::malloc(size);
}

extern "C" int u_mem_free(void* pointer, uint32_t)
{
    std::free(pointer);
    return 0;
}
