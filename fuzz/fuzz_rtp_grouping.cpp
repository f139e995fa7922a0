// Decode control's RTP frame grouping behind the unpacker, natively: length-framed RTP packets
// through the ring driver into DspAiRtpFrameCallBack, for each video type and payload type a
// media head sets up; its groups go into the decode buffer and on to a decoder that reads
// every byte of them.
#include <cstring>
#include <memory>
#include <vector>

#include "decode_buffer.h"
#include "decode_ctrl.h"
#include "decode_group.h"
#include "demux_test_support.h"
#include "fuzz_input.h"

extern "C" int32_t DspAiRtpFrameCallBack(void* pFrameInfo, void* pUserArg);

namespace {

constexpr uint32_t kDecBufBytes = 2u * 1024 * 1024;

struct Channel {
    Channel()
    {
        ctrl = std::make_unique<AI_DECODE_CTRL>();
        std::memset(static_cast<void*>(ctrl.get()), 0, sizeof(AI_DECODE_CTRL));
        pAiDecodeCtrl = ctrl.get();
        decBuf.resize(kDecBufBytes);
        audio.resize(2048);
        privt.resize(21676);
    }
    void reset(uint32_t videoType, uint32_t payloadType)
    {
        AI_DECODE_CHAN_CTRL& ch = ctrl->chan[0];
        std::memset(static_cast<void*>(&ch), 0, offsetof(AI_DECODE_CHAN_CTRL, psDemux));
        ch.bOpen = 1;
        ch.streamType = 16;
        ch.streamParam.videoType = videoType;
        ch.streamParam.rtpVideoPayload = payloadType;
        ch.streamParam.rtpAudioPayload = 8;
        ch.decBuf.pVirAddr = decBuf.data();
        ch.decBuf.memSize = kDecBufBytes;
        ch.audioBuf.pVirAddr = audio.data();
        ch.audioBuf.memSize = static_cast<uint32_t>(audio.size());
        ch.privtBuf.pVirAddr = privt.data();
        ch.privtBuf.memSize = static_cast<uint32_t>(privt.size());
        ch.maxGroupLen = 4u * 1024 * 1024;
    }
    std::unique_ptr<AI_DECODE_CTRL> ctrl;
    std::vector<uint8_t> decBuf, audio, privt;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const uint32_t kVideoTypes[] = {0, 2, 3, 4, 5, 9, 10};
    static const uint32_t kPayloadTypes[] = {96, 32, 26, 99, 112};
    static Channel channel;
    fuzzinput::Input in(data, size);
    const uint32_t ringLen = 4096 + in.take16();
    const uint32_t chunk = 1 + in.take16();
    const uint32_t kinds = in.take8();
    const uint32_t videoType = kVideoTypes[kinds % 7];
    const uint32_t payloadType = kPayloadTypes[(kinds / 7) % 5];
    channel.reset(videoType, payloadType);
    void* handle = nullptr;
    if (LibDemux_InitRtpDemux(&handle, 0, &DspAiRtpFrameCallBack) != 1)
        return 0;
    (void)LibDemux_ResetRtpUnpack(handle, nullptr, videoType, payloadType, 8, 0);
    AI_DECODE_CHAN_CTRL& ch = channel.ctrl->chan[0];
    demuxtest::feedInChunks(in.rest(), kinds, ringLen,
                            [&](LIBDEMUX_RING* ring) {
                                ring->userArg = &ch.curGroup;
                                const int32_t r = LibDemux_RtpProcess(handle, ring);
                                (void)decode::processDecBuf(ch);
                                return r;
                            },
                            chunk);
    for (int i = 0; i < 64 && decode::decBufPending(ch) > DEC_GROUP_HEAD_SIZE; ++i)
        (void)decode::processDecBuf(ch);
    LibDemux_DestroyRtpDemuxLib(handle);
    return 0;
}
