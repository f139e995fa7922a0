// The host process's side of the link for tests: the eight host command handlers
// (host_ai_*), an input function and a package-unpack function. Each records its calls and
// answers as the test sets. A program that links this defines the handlers and must export
// them (ENABLE_EXPORTS) for hostlink and the connect plugin to find them.
#pragma once

#include <cstdint>
#include <mutex>
#include <vector>

#include "ai_connect.h"

// One call of a command handler; row is the command table row (command 100 + row).
struct HostCmdCall {
    uint32_t row;
    uint32_t chan;
    uint32_t* pParam;
    uint32_t* pData;
};

struct HostInputCall {
    uint32_t procChan;
    AI_INPUT_DATA_INFO* pDataInfo;
};

struct HostUnpackCall {
    DSP_VCA_MEM mem;
};

class HostLinkSide {
public:
    static HostLinkSide& instance();

    // What handler row answers (0 unless set), the input function and the unpack function.
    void setCmdAnswer(uint32_t row, uint32_t answer);
    void setInputAnswer(int32_t answer);
    void setUnpackAnswer(int32_t answer);

    std::vector<HostCmdCall> cmdCalls() const;
    std::vector<HostInputCall> inputCalls() const;
    std::vector<HostUnpackCall> unpackCalls() const;
    // Forgets the calls and the answers.
    void reset();

    uint32_t onCmd(uint32_t row, uint32_t chan, uint32_t* pParam, uint32_t* pData);
    int32_t onInput(uint32_t procChan, AI_INPUT_DATA_INFO* pDataInfo);
    int32_t onUnpack(DSP_VCA_MEM* pModelMem);

private:
    mutable std::mutex mutex_;
    uint32_t cmdAnswers_[AI_TRANS_CMD_TABLE_ROWS] = {};
    int32_t inputAnswer_ = 0;
    int32_t unpackAnswer_ = 0;
    std::vector<HostCmdCall> cmdCalls_;
    std::vector<HostInputCall> inputCalls_;
    std::vector<HostUnpackCall> unpackCalls_;
};

// The functions a host hands to ai_connect_init.
extern "C" int32_t host_link_inputData(uint32_t procChan, AI_INPUT_DATA_INFO* pDataInfo);
extern "C" int32_t host_link_unpackModel(DSP_VCA_MEM* pModelMem);
