// Decode control's RTP frame grouping behind the unpacker, natively: length-framed RTP packets
// through the ring driver into DspAiRtpFrameCallBack, for each video type and payload type a
// media head sets up; its groups go into the decode buffer and on to a decoder that reads
// every byte of them.

#include "decode_buffer.h"
#include "decode_ctrl.h"
#include "decode_group.h"
#include "demux_test_support.h"
#include "fuzz_input.h"
#include "grouping_channel.h"

extern "C" int32_t DspAiRtpFrameCallBack(void* pFrameInfo, void* pUserArg);

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const uint32_t kVideoTypes[] = {0, 2, 3, 4, 5, 9, 10};
    static const uint32_t kPayloadTypes[] = {96, 32, 26, 99, 112};
    static fuzzinput::GroupingChannel channel;
    fuzzinput::Input in(data, size);
    const uint32_t ringLen = 4096 + in.take16();
    const uint32_t chunk = 1 + in.take16();
    const uint32_t kinds = in.take8();
    const uint32_t videoType = kVideoTypes[kinds % 7];
    const uint32_t payloadType = kPayloadTypes[(kinds / 7) % 5];
    AI_DECODE_CHAN_CTRL& ch = channel.reset(16);
    ch.streamParam.videoType = videoType;
    ch.streamParam.rtpVideoPayload = payloadType;
    ch.streamParam.rtpAudioPayload = 8;
    void* handle = nullptr;
    if (LibDemux_InitRtpDemux(&handle, 0, &DspAiRtpFrameCallBack) != 1)
        return 0;
    (void)LibDemux_ResetRtpUnpack(handle, nullptr, videoType, payloadType, 8, 0);
    demuxtest::feedInChunks(
        in.rest(), kinds, ringLen,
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
