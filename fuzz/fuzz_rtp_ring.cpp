// The RTP unpacker through its ring driver: length-framed RTP packets in a ring of any size,
// for each video type and payload type decode control sets up.
#include "demux_test_support.h"
#include "fuzz_input.h"
#include "rtp_unpack.h"

namespace {

int32_t touchEveryByte(void* frameInfo, void* /*userArg*/)
{
    const auto* f = static_cast<const RTP_UNPACK_FRAME_INFO*>(frameInfo);
    volatile uint32_t sum = 0;
    if (f->data != nullptr)
        for (uint32_t i = 0; i < f->dataLen; ++i)
            sum = sum + f->data[i];
    return 0;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const uint32_t kVideoTypes[] = {0, 2, 3, 4, 5, 9, 10};
    static const uint32_t kPayloadTypes[] = {96, 32, 26, 99, 112};
    fuzzinput::Input in(data, size);
    const uint32_t ringLen = 4096 + in.take16();
    const uint32_t chunk = 1 + in.take16();
    const uint32_t kinds = in.take8();
    void* handle = nullptr;
    if (LibDemux_InitRtpDemux(&handle, 2, &touchEveryByte) != 1)
        return 0;
    (void)LibDemux_ResetRtpUnpack(handle, nullptr, kVideoTypes[kinds % 7], kPayloadTypes[(kinds / 7) % 5], 8, 0);
    demuxtest::feedInChunks(
        in.rest(), kinds, ringLen, [&](LIBDEMUX_RING* ring) { return LibDemux_RtpProcess(handle, ring); }, chunk);
    LibDemux_DestroyRtpDemuxLib(handle);
    return 0;
}
