#include "host_link.h"

HostLinkSide& HostLinkSide::instance()
{
    static HostLinkSide side;
    return side;
}

void HostLinkSide::setCmdAnswer(uint32_t row, uint32_t answer)
{
    std::lock_guard lock(mutex_);
    if (row < AI_TRANS_CMD_TABLE_ROWS)
        cmdAnswers_[row] = answer;
}

void HostLinkSide::setInputAnswer(int32_t answer)
{
    std::lock_guard lock(mutex_);
    inputAnswer_ = answer;
}

void HostLinkSide::setUnpackAnswer(int32_t answer)
{
    std::lock_guard lock(mutex_);
    unpackAnswer_ = answer;
}

std::vector<HostCmdCall> HostLinkSide::cmdCalls() const
{
    std::lock_guard lock(mutex_);
    return cmdCalls_;
}

std::vector<HostInputCall> HostLinkSide::inputCalls() const
{
    std::lock_guard lock(mutex_);
    return inputCalls_;
}

std::vector<HostUnpackCall> HostLinkSide::unpackCalls() const
{
    std::lock_guard lock(mutex_);
    return unpackCalls_;
}

void HostLinkSide::reset()
{
    std::lock_guard lock(mutex_);
    for (auto& answer : cmdAnswers_)
        answer = 0;
    inputAnswer_ = 0;
    unpackAnswer_ = 0;
    cmdCalls_.clear();
    inputCalls_.clear();
    unpackCalls_.clear();
}

uint32_t HostLinkSide::onCmd(uint32_t row, uint32_t chan, uint32_t* pParam, uint32_t* pData)
{
    std::lock_guard lock(mutex_);
    cmdCalls_.push_back({row, chan, pParam, pData});
    return cmdAnswers_[row];
}

int32_t HostLinkSide::onInput(uint32_t procChan, AI_INPUT_DATA_INFO* pDataInfo)
{
    std::lock_guard lock(mutex_);
    inputCalls_.push_back({procChan, pDataInfo});
    return inputAnswer_;
}

int32_t HostLinkSide::onUnpack(DSP_VCA_MEM* pModelMem)
{
    std::lock_guard lock(mutex_);
    unpackCalls_.push_back({pModelMem != nullptr ? *pModelMem : DSP_VCA_MEM{}});
    return unpackAnswer_;
}

#define HOST_LINK_HANDLER(name, row)                                                      \
    extern "C" uint32_t name(uint32_t chan, uint32_t* pParam, uint32_t* pData)            \
    {                                                                                     \
        return HostLinkSide::instance().onCmd((row), chan, pParam, pData);               \
    }

HOST_LINK_HANDLER(host_ai_init, 0)
HOST_LINK_HANDLER(host_ai_deInit, 1)
HOST_LINK_HANDLER(host_ai_loadModule, 2)
HOST_LINK_HANDLER(host_ai_unLoadModule, 3)
HOST_LINK_HANDLER(host_ai_create, 4)
HOST_LINK_HANDLER(host_ai_destroy, 5)
HOST_LINK_HANDLER(host_ai_setConfig, 6)
HOST_LINK_HANDLER(host_ai_getConfig, 7)

extern "C" int32_t host_link_inputData(uint32_t procChan, AI_INPUT_DATA_INFO* pDataInfo)
{
    return HostLinkSide::instance().onInput(procChan, pDataInfo);
}

extern "C" int32_t host_link_unpackModel(DSP_VCA_MEM* pModelMem)
{
    return HostLinkSide::instance().onUnpack(pModelMem);
}
