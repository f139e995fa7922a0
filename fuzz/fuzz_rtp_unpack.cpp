// One RTP packet at a time into the unpacker, with a frame buffer of any size: the output
// must lie in the frame buffer or in the packet.
#include <algorithm>
#include <cstdlib>
#include <memory>
#include <vector>

#include "fuzz_input.h"
#include "rtp_unpack.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const uint32_t kPayloadTypes[] = {96, 99, 26, 32};
    static const uint32_t kStreamTypes[] = {0, 2, 16, 27, 36, 128, 177};
    fuzzinput::Input in(data, size);
    const uint32_t bufSize = 1 + in.take16() % RTP_UNPACK_FRAME_BUF_SIZE;
    const uint32_t kinds = in.take8();
    RTP_UNPACK_CREATE_PARAM param{};
    RtpUnpack_GetMemSize(&param);
    std::vector<uint8_t> memory(param.memSize);
    param.buffer = memory.data();
    void* h = nullptr;
    if (RtpUnpack_Create(&param, &h) != 1)
        return 0;
    auto* ctx = static_cast<RTP_UNPACK_CTX*>(h);
    RTP_UNPACK_FRAME_INFO& f = ctx->frame;
    f.videoPT = kPayloadTypes[kinds % 4];
    f.audioPT = 8;
    f.streamType = kStreamTypes[(kinds / 4) % 7];
    // The packets follow one another, each with a two-byte length in front.
    std::span<const uint8_t> rest = in.rest();
    auto buffer = std::make_unique<uint8_t[]>(bufSize);
    while (rest.size() >= 2) {
        const size_t len = std::min<size_t>((size_t{rest[0]} << 8) | rest[1], rest.size() - 2);
        auto packet = std::make_unique<uint8_t[]>(len + 1);
        std::copy_n(rest.begin() + 2, len, packet.get());
        rest = rest.subspan(2 + len);
        f.pkt = packet.get();
        f.pktLen = static_cast<uint32_t>(len);
        f.frameBuf = buffer.get();
        f.data = buffer.get();
        f.bufSize = bufSize;
        const uint32_t r = RtpUnpack_Process(&f, ctx);
        if (r == 1 && f.dataLen != 0) {
            const bool inBuffer = f.data >= buffer.get() && f.data + f.dataLen <= buffer.get() + bufSize;
            const bool inPacket = f.data >= packet.get() && f.data + f.dataLen <= packet.get() + len;
            if (!inBuffer && !inPacket)
                std::abort();
            volatile uint32_t sum = 0;
            for (uint32_t k = 0; k < f.dataLen; ++k)
                sum = sum + f.data[k];
        }
    }
    return 0;
}
