/* Ring drivers of the program-stream demultiplexer: PS mode and RTP-over-PS mode. */
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

#include "demux_log.h"
#include "libdemux.h"
#include "ring_view.h"

namespace streamdemux {
namespace {

/* The RTP-over-PS handle: the demultiplexer context first (the handle points at it), then
 * what the driver keeps between packets. The program-stream bytes of one RTP packet that
 * the demultiplexer could not finish are carried over and joined with the payload of the
 * next packet in the staging buffer, behind a 12-byte slot for the RTP header. */
constexpr size_t kMaxCarry = PSDEMUX_MAX_PES_PACKET_LEN;
constexpr size_t kStagingLen = PSDEMUX_RTP_HEADER_LEN + kMaxCarry + LIBDEMUX_MAX_RTP_PACKET;

struct RtpOverPsHandle {
    PSDEMUX_CONTEXT ctx;
    uint32_t packetLen; // the RTP packet found by the last search
    uint32_t carryLen;  // program-stream bytes held at staging[12..]
    uint8_t staging[kStagingLen];
};

PSDEMUX_CONTEXT* context(void* handle)
{
    return static_cast<PSDEMUX_CONTEXT*>(handle);
}

uint32_t createDemux(void** handle, uint32_t chan, PSDEMUX_FRAME_CALLBACK callback, uint32_t mode, size_t allocation)
{
    PSDEMUX_CREATE_PARAM param{};
    const uint32_t sized = PSDEMUX_GetMemSize_dsp(&param);
    if (sized != VEZ_DEMUX_LIB_S_OK) {
        return sized;
    }
    allocation = std::max<size_t>(allocation, param.memSize);
    void* memory = std::calloc(1, allocation);
    if (memory == nullptr) {
        return 0;
    }
    param.mode = mode;
    param.channel = chan;
    param.userWord = 0;
    param.maxFrame = LIBDEMUX_MAX_FRAME;
    param.callback = callback;
    param.buffer = memory;
    void* created = nullptr;
    const uint32_t result = PSDEMUX_Create_dsp(&param, &created);
    if (result != VEZ_DEMUX_LIB_S_OK) {
        std::free(memory);
        return result;
    }
    PSDEMUX_CONTEXT* ctx = context(created);
    ctx->input.length = 0;
    ctx->input.unconsumed = 0;
    *handle = created;
    return VEZ_DEMUX_LIB_S_OK;
}

/* Runs the demultiplexer over the staging buffer: the carried bytes followed by the new
 * payload (psLen bytes behind the RTP header slot). Sync losses that skip ahead are
 * followed at once; what remains unconsumed is kept for the next packet. */
uint32_t demuxStaged(RtpOverPsHandle& h, size_t psLen)
{
    uint32_t result = VEZ_DEMUX_LIB_S_OK;
    for (;;) {
        const uint32_t offered = static_cast<uint32_t>(PSDEMUX_RTP_HEADER_LEN + psLen);
        h.ctx.input.data = h.staging;
        h.ctx.input.length = offered;
        h.ctx.input.unconsumed = 0;
        result = PSDEMUX_Process_dsp(&h.ctx.input, &h.ctx);
        if (result != VEZ_DEMUX_LIB_S_OK && result != VEZ_PSDEMUX_LIB_E_SYNC_LOST) {
            break;
        }
        // The demultiplexer counts the header slot in front of bytes it asks to see again
        // after an unfinished packet (it then grows the input length by the slot).
        size_t rest = h.ctx.input.unconsumed;
        if (h.ctx.input.length == offered + PSDEMUX_RTP_HEADER_LEN) {
            rest = rest >= PSDEMUX_RTP_HEADER_LEN ? rest - PSDEMUX_RTP_HEADER_LEN : 0;
        }
        rest = std::min(rest, psLen);
        const size_t consumed = psLen - rest;
        std::memmove(h.staging + PSDEMUX_RTP_HEADER_LEN, h.staging + PSDEMUX_RTP_HEADER_LEN + consumed, rest);
        psLen = rest;
        if (result != VEZ_PSDEMUX_LIB_E_SYNC_LOST || consumed == 0) {
            break;
        }
    }
    if (result == VEZ_DEMUX_LIB_S_OK || result == VEZ_PSDEMUX_LIB_E_SYNC_LOST) {
        if (psLen > kMaxCarry) { // never more than one packet is waited for
            std::memmove(h.staging + PSDEMUX_RTP_HEADER_LEN, h.staging + PSDEMUX_RTP_HEADER_LEN + (psLen - kMaxCarry),
                         kMaxCarry);
            psLen = kMaxCarry;
        }
        h.carryLen = static_cast<uint32_t>(psLen);
    } else {
        h.carryLen = 0;
    }
    return result;
}

} // namespace
} // namespace streamdemux

using namespace streamdemux;

extern "C" uint32_t LibDemux_InitPsDemux(void** handle, uint32_t chan, PSDEMUX_FRAME_CALLBACK callback)
{
    if (handle == nullptr) {
        return VEZ_DEMUX_LIB_E_PARA_NULL;
    }
    return createDemux(handle, chan, callback, PSDEMUX_MODE_PS, 0);
}

extern "C" uint32_t LibDemux_ResetPsDemux(void* handle)
{
    if (handle == nullptr) {
        return VEZ_DEMUX_LIB_E_PARA_NULL;
    }
    PSDEMUX_CONTEXT* ctx = context(handle);
    PSDEMUX_Reset_dsp(ctx);
    ctx->input.length = 0;
    ctx->input.unconsumed = 0;
    return VEZ_DEMUX_LIB_S_OK;
}

extern "C" int32_t LibDemux_PsProcess(void* handle, LIBDEMUX_RING* ring)
{
    if (handle == nullptr || ring == nullptr) {
        return static_cast<int32_t>(VEZ_DEMUX_LIB_E_PARA_NULL);
    }
    if (!ringIsUsable(ring)) {
        demuxError("LibDemux_PsProcess: bad ring (len %u read %u write %u)\n", ring->ringLen, ring->readIdx,
                   ring->writeIdx);
        return -1;
    }
    PSDEMUX_CONTEXT* ctx = context(handle);
    PSDEMUX_INPUT& input = ctx->input;
    const uint32_t readIdx = ring->readIdx;
    const uint32_t writeIdx = ring->writeIdx;
    uint32_t length = 0;
    if (writeIdx > readIdx) {
        length = writeIdx - readIdx;
    } else {
        // The data wraps (equal indexes: a full ring). The head is appended behind the tail
        // when the demultiplexer made no progress on the tail alone last time, or when the
        // tail is shorter than the largest packet.
        const uint32_t tail = ring->ringLen - readIdx;
        const uint32_t head = std::min<uint32_t>(writeIdx, LIBDEMUX_RING_SPARE);
        const bool stalled = input.unconsumed != 0 && input.unconsumed == input.length;
        length = tail;
        if (head != 0 && (stalled || tail < LIBDEMUX_RING_SPARE)) {
            ringMirrorHead(*ring, head);
            length += head;
        }
    }
    input.data = ring->buf + readIdx;
    input.length = length;
    input.unconsumed = 0;
    const uint32_t result = PSDEMUX_Process_dsp(&input, ctx);
    switch (result) {
    case VEZ_PSDEMUX_LIB_E_SYNC_LOST:
        demuxError("@@@Ps demux sync lost! \n");
        [[fallthrough]];
    case VEZ_DEMUX_LIB_S_OK: {
        const uint32_t used = input.length >= input.unconsumed ? input.length - input.unconsumed : 0;
        ring->readIdx = ringAdvance(*ring, readIdx, used);
        return 1;
    }
    case VEZ_PSDEMUX_LIB_E_MEM_OVER:
    case VEZ_PSDEMUX_LIB_E_DESCRIPTOR:
        PSDEMUX_Reset_dsp(ctx);
        ring->readIdx = ringAdvance(*ring, readIdx, 4);
        return 1;
    default:
        return -1;
    }
}

extern "C" void LibDemux_PsSetSkipP(void* handle, uint32_t skip)
{
    if (handle == nullptr) {
        std::printf("[%s]handle NULL error\n", __func__);
        return;
    }
    context(handle)->skipP = skip;
}

extern "C" uint32_t LibDemux_DestroyPsDemuxLib(void* handle)
{
    std::free(handle);
    return VEZ_DEMUX_LIB_S_OK;
}

extern "C" uint32_t LibDemux_InitRtpOverPsDemux(void** handle, uint32_t chan, PSDEMUX_FRAME_CALLBACK callback)
{
    if (handle == nullptr) {
        return VEZ_DEMUX_LIB_E_PARA_NULL;
    }
    return createDemux(handle, chan, callback, PSDEMUX_MODE_RTP, sizeof(RtpOverPsHandle));
}

extern "C" uint32_t LibDemux_ResetRtpOverPsDemux(void* handle)
{
    if (handle == nullptr) {
        return VEZ_DEMUX_LIB_E_PARA_NULL;
    }
    auto* h = static_cast<RtpOverPsHandle*>(handle);
    if (h->ctx.mode != PSDEMUX_MODE_RTP) {
        demuxError("LibDemux_ResetRtpOverPsDemux: not an RTP-over-PS handle\n");
        return VEZ_DEMUX_LIB_E_PARA_BAD;
    }
    PSDEMUX_Reset_dsp(&h->ctx);
    h->ctx.needSearch = 1;
    h->ctx.input.length = 0;
    h->ctx.input.unconsumed = 0;
    h->packetLen = 0;
    h->carryLen = 0;
    return VEZ_DEMUX_LIB_S_OK;
}

extern "C" int32_t LibDemux_RtpOverPsProcess(void* handle, LIBDEMUX_RING* ring)
{
    if (handle == nullptr || ring == nullptr) {
        return static_cast<int32_t>(VEZ_DEMUX_LIB_E_PARA_NULL);
    }
    auto* h = static_cast<RtpOverPsHandle*>(handle);
    if (h->ctx.mode != PSDEMUX_MODE_RTP || !ringIsUsable(ring)) {
        demuxError("LibDemux_RtpOverPsProcess: bad handle or ring\n");
        return -1;
    }
    if (h->ctx.needSearch != 0) {
        for (;;) {
            const int32_t len = RtpOverPsUnPack_search_StartCode(ring);
            if (len == -1) {
                return 0;
            }
            if (len <= 0 || static_cast<uint32_t>(len) > LIBDEMUX_MAX_RTP_PACKET) {
                std::printf("RTPUnPack_search_StartCode Error,ret=%d,R=%u\n", len, ring->readIdx);
                continue;
            }
            h->packetLen = static_cast<uint32_t>(len);
            h->ctx.needSearch = 0;
            break;
        }
    }
    const uint32_t packetLen = h->packetLen;
    if (packetLen == 0 || packetLen > LIBDEMUX_MAX_RTP_PACKET) { // never a kept length
        h->ctx.needSearch = 1;
        return 0;
    }
    if (ringWaiting(*ring, EqualIndexes::Full) < packetLen) {
        return 0;
    }
    const uint32_t readIdx = ring->readIdx;
    const uint32_t tail = ring->ringLen - readIdx;
    if (packetLen > tail && ring->writeIdx != 0) {
        ringMirrorHead(*ring, packetLen - tail);
    }
    const uint8_t* packet = ring->buf + readIdx;

    uint32_t result = VEZ_DEMUX_LIB_S_OK;
    if (packetLen > PSDEMUX_RTP_HEADER_LEN) {
        const size_t payloadLen = packetLen - PSDEMUX_RTP_HEADER_LEN;
        std::memcpy(h->staging, packet, PSDEMUX_RTP_HEADER_LEN);
        std::memcpy(h->staging + PSDEMUX_RTP_HEADER_LEN + h->carryLen, packet + PSDEMUX_RTP_HEADER_LEN, payloadLen);
        result = demuxStaged(*h, h->carryLen + payloadLen);
    }
    if (result == VEZ_PSDEMUX_LIB_E_SYNC_LOST) {
        demuxError("@@@Ps demux sync lost! \n");
    } else if (result == VEZ_PSDEMUX_LIB_E_MEM_OVER || result == VEZ_PSDEMUX_LIB_E_DESCRIPTOR) {
        PSDEMUX_Reset_dsp(&h->ctx);
    }
    ring->readIdx = ringAdvance(*ring, readIdx, packetLen);
    h->ctx.needSearch = 1;
    return 1;
}

extern "C" uint32_t LibDemux_DestroyRtpOverPsDemuxLib(void* handle)
{
    return LibDemux_DestroyPsDemuxLib(handle);
}
