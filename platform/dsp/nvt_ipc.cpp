/*
 * C entry points of the message queues, forwarding to the shared emulator. A name becomes a key, a
 * key becomes a queue id, and send and receive take that id.
 */
#include "nvt_ipc.h"

#include <span>

#include "dsp_emulator.h"

using dspipc::DspEmulator;

extern "C" int32_t nvt_ipc_init(void)
{
    return DspEmulator::instance().ipcInit();
}

extern "C" int32_t nvt_ipc_uninit(void)
{
    return DspEmulator::instance().ipcUninit();
}

// The key depends on the name alone, so separate callers reach the same queue without sharing
// state.
extern "C" int32_t nvt_ipc_ftok(const char* name)
{
    if (name == nullptr)
        return NVT_IPC_ERR_BAD_PARAM;
    // FNV-1a, kept non-negative.
    uint32_t hash = 2166136261u;
    // The cast keeps characters above 127 from being sign-extended into the upper hash bits.
    for (const char* c = name; *c != '\0'; ++c)
        hash = (hash ^ static_cast<uint8_t>(*c)) * 16777619u;
    return static_cast<int32_t>(hash & 0x7FFFFFFFu);
}

extern "C" int32_t nvt_ipc_msg_get(int32_t key)
{
    return DspEmulator::instance().queueGet(key);
}

extern "C" int32_t nvt_ipc_msg_snd(int32_t queue, uint32_t coreId, const void* message, uint32_t size)
{
    // Checked here because the pointer is wrapped in a span, which carries no error of its own.
    if (message == nullptr)
        return NVT_IPC_ERR_BAD_PARAM;
    return DspEmulator::instance().send(queue, coreId, {static_cast<const uint8_t*>(message), size});
}

extern "C" int32_t nvt_ipc_msg_rcv(int32_t queue, void* buffer, uint32_t size, int32_t timeoutMs)
{
    if (buffer == nullptr)
        return NVT_IPC_ERR_BAD_PARAM;
    return DspEmulator::instance().receive(queue, {static_cast<uint8_t*>(buffer), size}, timeoutMs);
}

extern "C" int32_t nvt_ipc_msg_rel(int32_t queue)
{
    return DspEmulator::instance().queueRelease(queue);
}
