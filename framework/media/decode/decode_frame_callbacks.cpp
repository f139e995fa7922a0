// Frame callbacks of the demultiplexers. Frame grouping is not taken in yet: frames handed
// here are dropped.
#include "decode_media.h"

extern "C" int32_t DspAiPsFrameCallBack(PSDEMUX_FRAME_INFO* /*pFrame*/)
{
    return static_cast<int32_t>(AI_DECODE_ERR_NOT_SUPPORTED);
}

extern "C" int32_t DspAiRtpFrameCallBack(void* /*pFrameInfo*/, void* /*pUserArg*/)
{
    return static_cast<int32_t>(AI_DECODE_ERR_NOT_SUPPORTED);
}
