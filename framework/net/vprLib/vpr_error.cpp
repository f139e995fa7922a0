// Error calls of the portable runtime: it keeps no error value of its own; the system's
// errno is read and set directly.
#include <cerrno>

#include "vpr_sys.h"

extern "C" VPR_UINT32 VPR_GetLastError_Inter(void)
{
    return 0;
}

extern "C" VPR_INT32 VPR_SetLastError_Inter(VPR_UINT32 /*nErrno*/)
{
    return 0;
}

extern "C" VPR_UINT32 VPR_GetLastError(void)
{
    return VPR_GetLastError_Inter();
}

extern "C" VPR_INT32 VPR_SetLastError(VPR_UINT32 nErrno)
{
    return VPR_SetLastError_Inter(nErrno);
}

extern "C" VPR_INT32 VPR_GetSystemLastError(void)
{
    return errno;
}

extern "C" void VPR_SetSystemLastError(VPR_INT32 nError)
{
    errno = nError;
}
