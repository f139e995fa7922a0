// Small utilities of the portable runtime: sleeping, random numbers, memory, the UUID text,
// bounded formatting and the debug outputs (which print nothing).
#include <malloc.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "vpr_sys.h"
#include "vpr_time.h"

namespace {

constexpr VPR_UINT32 kUsPerMs = 1000;
constexpr VPR_UINT32 kUuidTextSize = 37; // 36 characters and the terminating zero
constexpr size_t kDebugTextSize = 5120;

} // namespace

extern "C" void VPR_Sleep(VPR_UINT32 millisecond)
{
    ::usleep(millisecond * kUsPerMs);
}

extern "C" void VPR_MSleep(VPR_UINT32 millisecond)
{
    ::usleep(millisecond * kUsPerMs);
}

extern "C" void VPR_USleep(VPR_UINT32 nUSec)
{
    ::usleep(nUSec);
}

extern "C" void VPR_PauseForever(void)
{
    // pause returns once a signal handler has run, so the loop goes back to waiting; without it
    // the first handled signal would end the call.
    for (;;)
        ::pause();
}

extern "C" VPR_INT32 VPR_Rand(void)
{
    ::srandom(VPR_GetTimeTick());
    return static_cast<VPR_INT32>(::random());
}

// Seeds the process-wide generator that VPR_Random reads, so equal seeds give equal sequences
// until VPR_Rand seeds it again from the time tick.
extern "C" void VPR_Srandom(VPR_UINT32 uSeed)
{
    ::srandom(uSeed);
}

extern "C" VPR_INT32 VPR_Random(void)
{
    return static_cast<VPR_INT32>(::random());
}

extern "C" VPR_INT32 VPR_Rand_r(unsigned int* seedp)
{
    // rand_r yields 0 to RAND_MAX, so -1 can only mean a null seed pointer.
    return seedp == nullptr ? -1 : ::rand_r(seedp);
}

// The generator state belongs to the caller and must be seeded first, for instance with srand48_r.
// The value, at least 0.0 and below 1.0, goes to result; the return is only the status.
extern "C" VPR_INT32 VPR_Drand_r(struct drand48_data* buffer, double* result)
{
    return ::drand48_r(buffer, result);
}

extern "C" VPR_INT32 VPR_Lrand_r(struct drand48_data* buffer, long* result)
{
    return ::lrand48_r(buffer, result);
}

// Covers the whole signed 32-bit range, while VPR_Lrand_r gives no negative values.
extern "C" VPR_INT32 VPR_Mrand_r(struct drand48_data* buffer, long* result)
{
    return ::mrand48_r(buffer, result);
}

extern "C" void VPR_ZeroMemory(void* mem, VPR_UINT32 len)
{
    if (mem != nullptr)
        std::memset(mem, 0, len);
}

extern "C" VPR_INT32 VPR_GetCPUNumber(void)
{
    // Counts the configured processors, which can be more than are online.
    return static_cast<VPR_INT32>(::sysconf(_SC_NPROCESSORS_CONF));
}

extern "C" VPR_INT32 VPR_GetUUID(VPR_GUID* /*uuid*/)
{
    return 0;
}

extern "C" VPR_INT32 VPR_StringFromUUID(const VPR_GUID* uuid, char* uuidString, VPR_UINT32 len)
{
    if (uuid == nullptr || uuidString == nullptr || len < kUuidTextSize)
        return -1;
    std::snprintf(uuidString, kUuidTextSize, "%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X",
                  static_cast<unsigned>(uuid->Data1), uuid->Data2, uuid->Data3, uuid->Data4[0], uuid->Data4[1],
                  uuid->Data4[2], uuid->Data4[3], uuid->Data4[4], uuid->Data4[5], uuid->Data4[6], uuid->Data4[7]);
    return 0;
}

extern "C" VPR_INT32 VPR_Snprintf(char* str, VPR_UINT32 size, const char* format, ...)
{
    if (str == nullptr || size == 0 || format == nullptr)
        return 0;
    va_list args;
    va_start(args, format);
    const int n = std::vsnprintf(str, size, format, args);
    va_end(args);
    // Errors leave here, before the cast below could turn a negative count into a huge size.
    if (n < 0)
        return 0;
    // vsnprintf returns the length the full text needs, so it is capped: with size 8 and 20
    // characters, 7 are stored and 8 is returned.
    return static_cast<VPR_UINT32>(n) > size ? static_cast<VPR_INT32>(size) : n;
}

extern "C" void* VPR_Memalign(VPR_UINT32 boundary, VPR_UINT32 size)
{
    return ::memalign(boundary, size);
}

extern "C" void VPR_Alignedfree(void* pAddr)
{
    if (pAddr != nullptr)
        std::free(pAddr);
}

extern "C" void VPR_Debug(const char* /*format*/) {}

extern "C" void VPR_OutputDebugString(const char* /*lpOutputString*/) {}

extern "C" void VPR_OutputDebug(const char* format, ...)
{
    if (format == nullptr)
        return;
    char text[kDebugTextSize];
    va_list args;
    va_start(args, format);
    // The text is dropped on return, but the arguments are still read, so they must match the
    // format.
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
}
