// Decode control, first stage: start-up succeeds, every channel call is refused. Hosts can
// initialise the service and open processing channels that need no decoder.
#include "ai_decode.h"
#include "vezlog.h"

namespace {

constexpr const char* kSource = "AI_decodeCtrl";

uint32_t refuse(const char* call)
{
    AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "%s: decoding is not available", call);
    return AI_DECODE_ERR_PARAM;
}

} // namespace

extern "C" {

uint32_t DspAiDecodeInit(void)
{
    AI_LOG(VEZLOG_LEVEL_INFO, kSource, "DspAiDecodeInit success");
    return 0;
}

uint32_t DspAiDecodeQueueChan(uint32_t* /*pDecodeChan*/) { return refuse("DspAiDecodeQueueChan"); }

uint32_t DspAiDecodeDeQueueChan(uint32_t /*decodeChan*/) { return refuse("DspAiDecodeDeQueueChan"); }

uint32_t DspAiDecodeOpen(uint32_t /*decodeChan*/, AI_DECODE_OPEN_PARAM* /*pOpenParam*/)
{
    return refuse("DspAiDecodeOpen");
}

void DspAiDecodeClose(uint32_t /*decodeChan*/) { refuse("DspAiDecodeClose"); }

uint32_t DspAiDecodeSetConfig(uint32_t /*decodeChan*/, uint32_t /*configType*/, void* /*pBuf*/, uint32_t /*bufSize*/)
{
    return refuse("DspAiDecodeSetConfig");
}

uint32_t DspAiSendDataToDecode(uint32_t /*decodeChan*/, AI_INPUT_DATA_PACKET* /*pDataInput*/,
                               AI_INPUT_DATA_PARAM* /*pParam*/, uint32_t /*paramSize*/)
{
    return refuse("DspAiSendDataToDecode");
}

void DspAiDecodeSendMediaInfo(uint32_t /*decodeChan*/, VEZ_MEDIAINFO* /*pMediaHead*/)
{
    refuse("DspAiDecodeSendMediaInfo");
}

void DspAiDecodeSendMediaEnd(uint32_t /*decodeChan*/) { refuse("DspAiDecodeSendMediaEnd"); }

void DspAiDecodeReleaseFrame(AI_RESULT_BACK_INFO* /*pInfo*/) { refuse("DspAiDecodeReleaseFrame"); }

} // extern "C"
