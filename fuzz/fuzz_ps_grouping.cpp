// Decode control's program-stream frame grouping behind the demultiplexer, natively: a
// program stream through the ring driver into DspAiPsFrameCallBack, whose groups go into the
// decode buffer (of the channel's 2 MiB, or of 1 to 255 KiB, where records wait for room and
// groups wrap round the ring end) and on to a decoder that reads every byte of them. The
// reader must find a group header wherever it reads (grouping_stubs.cpp).

#include "decode_buffer.h"
#include "decode_ctrl.h"
#include "decode_group.h"
#include "decode_media.h"
#include "demux_test_support.h"
#include "fuzz_input.h"
#include "grouping_channel.h"

extern "C" int32_t DspAiPsFrameCallBack(PSDEMUX_FRAME_INFO* pFrame);

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static fuzzinput::GroupingChannel channel;
    AI_DECODE_CHAN_CTRL& ch = channel.reset(4);
    fuzzinput::Input in(data, size);
    const uint32_t ringLen = 300 + in.take16();
    const uint32_t chunk = 1 + in.take16();
    if (const uint32_t kib = in.take8(); kib != 0)
        ch.decBuf.memSize = kib * 1024;
    void* handle = nullptr;
    if (LibDemux_InitPsDemux(&handle, 0, &DspAiPsFrameCallBack) != 1)
        return 0;
    demuxtest::feedInChunks(
        in.rest(), chunk, ringLen,
        [&](LIBDEMUX_RING* ring) {
            ring->userArg = &ch.curGroup;
            const int32_t r = LibDemux_PsProcess(handle, ring);
            (void)decode::processDecBuf(ch);
            return r;
        },
        chunk);
    decode::finishPsGroup(ch);
    for (int i = 0; i < 64 && decode::decBufPending(ch) > DEC_GROUP_HEAD_SIZE; ++i)
        (void)decode::processDecBuf(ch);
    LibDemux_DestroyPsDemuxLib(handle);
    return 0;
}
