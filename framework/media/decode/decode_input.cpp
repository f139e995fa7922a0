// Input rings and pictures. Not taken in yet: input is refused with
// AI_DECODE_ERR_NOT_SUPPORTED and the picture rings are not read.
#include "decode_input.h"

#include "vezlog.h"

using namespace decode;

extern "C" uint32_t DspAiSendDataToDecode(uint32_t decodeChan, AI_INPUT_DATA_PACKET* pDataInput,
                                          AI_INPUT_DATA_PARAM* pParam, uint32_t paramSize)
{
    if (channel(decodeChan) == nullptr || pDataInput == nullptr || pParam == nullptr) {
        AI_LOG(VEZLOG_LEVEL_ERROR, kLogSource, "param error chan %d pDataInput:%p,pParam:%p,paramSize:%d", decodeChan,
               static_cast<void*>(pDataInput), static_cast<void*>(pParam), paramSize);
        return AI_DECODE_ERR_PARAM;
    }
    AI_LOG(VEZLOG_LEVEL_WARN, kLogSource, "decodeChan %d input is not supported yet", decodeChan);
    return AI_DECODE_ERR_NOT_SUPPORTED;
}

extern "C" uint32_t DspAiDecodeGetJpegData(uint32_t chan)
{
    return channel(chan) == nullptr ? AI_DECODE_ERR_PARAM : AI_DECODE_ERR_NOT_SUPPORTED;
}
