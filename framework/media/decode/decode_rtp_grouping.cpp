// Frame grouping for RTP streams: the unpacker's frame callback. Frames handed here are
// dropped until grouping is taken in.
#include "decode_media.h"

extern "C" int32_t DspAiRtpFrameCallBack(void* /*pFrameInfo*/, void* /*pUserArg*/)
{
    return static_cast<int32_t>(AI_DECODE_ERR_NOT_SUPPORTED);
}
