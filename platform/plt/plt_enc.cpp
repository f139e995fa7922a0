// Encoder calls of the platform layer. No encoder channel exists in this stand-in yet, so
// a raw picture is never available.
#include "plt_enc.h"

namespace {
constexpr int32_t kHandleBytes = 64;
}

extern "C" int32_t plt_enc_getHandleSize(void)
{
    return kHandleBytes;
}

extern "C" int32_t plt_enc_getRaw(void* handleBlock, PLT_ENC_RAW_REQ* request)
{
    if (handleBlock == nullptr || request == nullptr || request->pFrame == nullptr)
        return PLT_ERR_NULL_PTR;
    return PLT_ERR_NOT_SUPPORTED;
}
