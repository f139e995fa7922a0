// Frame grouping for program streams: the demultiplexer's frame callback. Frames handed
// here are dropped until grouping is taken in.
#include "decode_media.h"

extern "C" int32_t DspAiPsFrameCallBack(PSDEMUX_FRAME_INFO* /*pFrame*/)
{
    return static_cast<int32_t>(AI_DECODE_ERR_NOT_SUPPORTED);
}
