// Data messages of the connect plugin from a remote host: the body decoded into input records,
// then every byte that the records hand on to the service read once (the picture planes or
// the single plane, the analysis configuration), so that the sanitizers see any record that
// points past the body. The input is the body, in a copy of exactly its size.
#include <cstdlib>
#include <cstring>
#include <memory>

#include "ai_net_trans.h"

namespace {

volatile uint8_t sink;

void touch(const void* data, uint64_t length)
{
    const auto* bytes = static_cast<const uint8_t*>(data);
    uint8_t sum = 0;
    for (uint64_t i = 0; i < length; ++i)
        sum = static_cast<uint8_t>(sum + bytes[i]);
    sink = sum;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > (1u << 20))
        return 0;
    auto body = std::make_unique<uint8_t[]>(size);
    if (size != 0)
        std::memcpy(body.get(), data, size);
    static auto* frame = new AI_NET_INPUT_FRAME;
    if (ai_net_transToDataInput(size != 0 ? body.get() : nullptr, static_cast<uint32_t>(size), frame) !=
        AI_NET_FRAME_OK)
        return 0;
    const AI_INPUT_DATA_PACKET& p = frame->packet;
    if (p.pDataVir[0] != nullptr) {
        if (p.pDataVir[1] != nullptr)
            touch(p.pDataVir[0], static_cast<uint64_t>(p.height) * p.stride * 3 / 2);
        else
            touch(p.pDataVir[0], p.dataLen);
    }
    if (frame->info.pParam != nullptr && frame->param.aiVcaTypeNum != 0)
        touch(frame->param.aiVcaParam[0].pConfigParam, frame->param.aiVcaParam[0].configParamLen);
    return 0;
}
