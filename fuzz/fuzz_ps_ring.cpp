// The program-stream demultiplexer through its ring driver, as decode control feeds it: a
// ring of 300 bytes to 64 KiB, chunks of 1 byte up to 64 KiB, packets refused now and then.
#include "demux_test_support.h"
#include "fuzz_input.h"

namespace {

uint32_t refuseEvery = 0;
uint32_t calls = 0;

int32_t touchEveryByte(PSDEMUX_FRAME_INFO* f)
{
    volatile uint32_t sum = f->frameType + f->pts;
    for (uint32_t i = 0; i < f->dataLen; ++i)
        sum = sum + f->data[i];
    if (refuseEvery != 0 && ++calls % refuseEvery == 0)
        f->dataLen = 0;
    return 0;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzzinput::Input in(data, size);
    const uint32_t ringLen = 300 + in.take16();
    const uint32_t chunk = 1 + in.take16();
    const uint32_t flags = in.take8();
    refuseEvery = flags & 0x07;
    calls = 0;
    void* handle = nullptr;
    if (LibDemux_InitPsDemux(&handle, 1, &touchEveryByte) != 1)
        return 0;
    LibDemux_PsSetSkipP(handle, (flags & 0x08) != 0 ? 1 : 0);
    demuxtest::feedInChunks(
        in.rest(), flags, ringLen, [&](LIBDEMUX_RING* ring) { return LibDemux_PsProcess(handle, ring); }, chunk);
    LibDemux_DestroyPsDemuxLib(handle);
    return 0;
}
