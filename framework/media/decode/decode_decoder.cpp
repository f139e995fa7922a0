// The lifetime of a channel's video decoder: the resource lock and re-check marks, and the
// destruction and reset of the decoder a channel holds.
#include "decode_decoder.h"

#include <cstring>

#include "decode_locks.h"

namespace decode {
namespace {

SharedLocks g_locks;

} // namespace

SharedLocks& sharedLocks()
{
    return g_locks;
}

void markChannelsForResourceCheck(uint32_t except)
{
    MutexHold hold(g_locks.semOnVdecResource);
    for (uint32_t i = 0; i < kChanCount; ++i) {
        AI_DECODE_CHAN_CTRL& other = pAiDecodeCtrl->chan[i];
        if (i != except && other.bOpen != 0 && other.bResEnough == 0)
            other.bReCheckRes = 1;
    }
}

void destroyDecoder(AI_DECODE_CHAN_CTRL& ch)
{
    MutexHold hold(ch.muOnReleaseFrame);
    if (ch.decoder == nullptr)
        return;
    if (ch.scaleMem.pVirAddr != nullptr)
        (void)ai_util_freePlatformMem(&ch.scaleMem);
    std::memset(&ch.scaleMem, 0, sizeof ch.scaleMem);
    DSP_VIDEO_DECODE_HANDLE* decoder = ch.decoder;
    ch.decoder = nullptr;
    DspVideoDecodeDestroy(decoder);
}

void resetDecoder(AI_DECODE_CHAN_CTRL& ch)
{
    MutexHold hold(ch.muOnReleaseFrame);
    if (ch.decoder != nullptr)
        DspVideoDecodeReset(ch.decoder);
}

} // namespace decode

extern "C" void DspAiVdecDestroy(uint32_t chan)
{
    if (AI_DECODE_CHAN_CTRL* ch = decode::channel(chan))
        decode::destroyDecoder(*ch);
}
