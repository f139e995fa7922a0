// Helpers shared by the runtime's own source files; not part of its interface.
#pragma once

#include <sys/socket.h>

#include "vpr_types.h"

// Bytes the system is given for an address record of its family (16 or 28).
socklen_t vpr_addr_length(const VPR_ADDR_T* pVprAddr);

// A time-out in milliseconds as the poll wait keeps it: -1 for no time-out.
inline VPR_INT32 vpr_wait_ms(VPR_UINT32 nTimeOut)
{
    return nTimeOut == VPR_INFINITE ? -1 : static_cast<VPR_INT32>(nTimeOut & 0x7FFFFFFFu);
}
