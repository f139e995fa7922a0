// Channel 0 of decode control as the grouping fuzz targets drive it: the control block, the
// decode, audio and private buffers, and a reset to an open channel of a given stream type.
#pragma once

#include <cstring>
#include <memory>
#include <vector>

#include "decode_ctrl.h"
#include "decode_group.h"

namespace fuzzinput {

struct GroupingChannel {
    static constexpr uint32_t kDecBufBytes = 2u * 1024 * 1024;

    GroupingChannel()
    {
        ctrl = std::make_unique<AI_DECODE_CTRL>();
        std::memset(static_cast<void*>(ctrl.get()), 0, sizeof(AI_DECODE_CTRL));
        pAiDecodeCtrl = ctrl.get();
        decBuf.resize(kDecBufBytes);
        audio.resize(2048);
        privt.resize(21676);
    }

    // Clears the channel up to its demultiplexer state and opens it with the stream type.
    AI_DECODE_CHAN_CTRL& reset(uint32_t streamType)
    {
        AI_DECODE_CHAN_CTRL& ch = ctrl->chan[0];
        std::memset(static_cast<void*>(&ch), 0, offsetof(AI_DECODE_CHAN_CTRL, psDemux));
        ch.bOpen = 1;
        ch.streamType = streamType;
        ch.decBuf.pVirAddr = decBuf.data();
        ch.decBuf.memSize = kDecBufBytes;
        ch.audioBuf.pVirAddr = audio.data();
        ch.audioBuf.memSize = static_cast<uint32_t>(audio.size());
        ch.privtBuf.pVirAddr = privt.data();
        ch.privtBuf.memSize = static_cast<uint32_t>(privt.size());
        ch.maxGroupLen = 4u * 1024 * 1024;
        return ch;
    }

    std::unique_ptr<AI_DECODE_CTRL> ctrl;
    std::vector<uint8_t> decBuf, audio, privt;
};

// Told of every video group the stand-in decoder takes (grouping_stubs.cpp): its header and
// bytes. Null: nobody is told.
using VideoGroupObserver = void (*)(const DEC_GROUP_HEAD& group, const uint8_t* data, uint32_t len);
void setVideoGroupObserver(VideoGroupObserver observer);

} // namespace fuzzinput
