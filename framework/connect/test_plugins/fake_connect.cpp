// Fake connect plugin for the link manager's tests: every entry reports its call and
// arguments to connect_probe() of the loading program and returns the probe's answer.
// Build options:
//   FAKE_NAME, FAKE_CONNECT_TYPE  descriptor name and connect type
//   FAKE_NO_DESCRIPTOR            export no descriptor
//   FAKE_NULL_FUNCGET             descriptor without get-function entry
//   FAKE_FUNCGET_FAILS            the get-function fills the table and fails
//   FAKE_NULL_REQUIRED            leave a required entry (GetShareMem) null
#include <array>
#include <cstdint>
#include <cstring>

#include "ai_connect.h"
#include "connect_probe.h"

extern "C" int connect_probe(const char* plugin, const char* event, const void* arg1, const void* arg2, uint32_t value)
    __attribute__((weak));

namespace {

constexpr size_t kHandles = 64;
constexpr uint32_t kStatusBytes = 256;

std::array<uint32_t, kHandles> handleTokens{};
size_t nextHandle = 0;
uint8_t statusMemory[kStatusBytes];

int report(const char* event, const void* arg1 = nullptr, const void* arg2 = nullptr, uint32_t value = 0)
{
    return connect_probe != nullptr ? connect_probe(FAKE_NAME, event, arg1, arg2, value) : 0;
}

int32_t fakeInit(AI_CONNECT_PLUGIN_INIT_PARAM* pInitParam)
{
    return report(CONNECT_EVENT_INIT, pInitParam);
}

void fakeDeInit()
{
    report(CONNECT_EVENT_DEINIT);
}

int32_t fakeCreate(AI_CONNECT_CREATE_PARAM* pCreateParam, AI_CONNECT_HANDLE* pHandle)
{
    // A handle is left even when told to fail, so that the caller has to close it.
    uint32_t* token = &handleTokens[nextHandle++ % kHandles];
    *pHandle = token;
    return report(CONNECT_EVENT_CREATE, pCreateParam, pHandle);
}

void fakeDestroy(AI_CONNECT_HANDLE handle)
{
    report(CONNECT_EVENT_DESTROY, handle);
}

int32_t fakeSendData(AI_CONNECT_HANDLE handle, AI_CONNECT_INPUT_DATA_INFO* pInfo, uint32_t waitMs)
{
    return report(CONNECT_EVENT_SEND_DATA, handle, pInfo, waitMs);
}

int32_t fakeGetStatusMem(AI_CONNECT_STATUS_INPUT* pIn, AI_CONNECT_STATUS_OUTPUT* pOut)
{
    pOut->pOutBuf = statusMemory;
    pOut->outBufSize = kStatusBytes;
    return report(CONNECT_EVENT_GET_STATUS_MEM, pIn, pOut);
}

#ifndef FAKE_NULL_REQUIRED
int32_t fakeGetShareMem(AI_CONNECT_SHARE_MEM_INFO* pInfo)
{
    pInfo->statusMem.pVirAddr = statusMemory;
    pInfo->statusMem.memSize = kStatusBytes;
    pInfo->bStatusInDev = 1;
    return report(CONNECT_EVENT_GET_SHARE_MEM, pInfo);
}
#endif

[[maybe_unused]] int32_t fakeGetFunc(AI_CONNECT_PLUGIN_FUNC* pFunc)
{
    std::memset(pFunc, 0, sizeof *pFunc);
    pFunc->pFuncAiPluginInit = fakeInit;
    pFunc->pFuncAiPluginDeInit = fakeDeInit;
    pFunc->pFuncAiPluginCreate = fakeCreate;
    pFunc->pFuncAiPluginDestroy = fakeDestroy;
    pFunc->pFuncAiPluginSendData = fakeSendData;
    pFunc->pFuncAiPluginGetStatusMem = fakeGetStatusMem;
#ifndef FAKE_NULL_REQUIRED
    pFunc->pFuncAiPluginGetShareMem = fakeGetShareMem;
#endif
    report(CONNECT_EVENT_GET_FUNC, pFunc);
#ifdef FAKE_FUNCGET_FAILS
    return -5;
#else
    return 0;
#endif
}

} // namespace

extern "C" {
#ifndef FAKE_NO_DESCRIPTOR
__attribute__((visibility("default"))) AI_CONNECT_PLUGIN_DESC aiConnectPlugDesc = {
    FAKE_NAME,
    FAKE_CONNECT_TYPE,
#ifdef FAKE_NULL_FUNCGET
    nullptr,
#else
    fakeGetFunc,
#endif
    "fake connect plugin " FAKE_NAME,
    {},
};
#endif
}
