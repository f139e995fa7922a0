// The host process's side of the link for tests: the eight host command handlers
// (host_ai_*), an input function and a package-unpack function. Each records its calls and
// answers as the test sets. A program that links this defines the handlers and must export
// them (ENABLE_EXPORTS) for hostlink and the connect plugin to find them.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <thread>
#include <cstring>
#include <mutex>
#include <vector>

#include "ai_connect.h"

// One call of a command handler; row is the command table row (command 100 + row).
struct HostCmdCall {
    uint32_t row;
    uint32_t chan;
    uint32_t* pParam;
    uint32_t* pData;
    uint32_t param;                 // the parameter word as it came
    std::vector<uint8_t> dataStart; // the first 64 bytes of the data area
};

// What a handler does: its result, the answer length it leaves in the command head, the
// answer bytes it writes into the data area, and how long it takes.
struct HostCmdScript {
    uint32_t answer = 0;
    uint32_t cmdLen = 0;
    std::vector<uint8_t> data;
    uint32_t delayMs = 0;
    bool setCmdLen = false; // leave cmdLen as it came unless set
};

// One call of the input function, with copies of what it was given (the caller reuses it).
struct HostInputCall {
    uint32_t procChan;
    AI_INPUT_DATA_INFO* pDataInfo;
    AI_INPUT_DATA_INFO info;
    AI_INPUT_DATA_PACKET packet;
    bool hasParam;
    AI_INPUT_DATA_PARAM param;
    std::vector<uint8_t> config;  // the first type's configuration bytes
    std::vector<uint8_t> payload; // dataLen bytes from plane 0
    intptr_t planeOffset[3];      // plane addresses relative to plane 0
};

struct HostUnpackCall {
    DSP_VCA_MEM mem;
    std::vector<uint8_t> bytes; // a copy of the package
};

class HostLinkSide {
public:
    static HostLinkSide& instance();

    // What handler row answers (0 unless set), the input function and the unpack function.
    void setCmdAnswer(uint32_t row, uint32_t answer);
    void setCmdScript(uint32_t row, const HostCmdScript& script);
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
    HostCmdScript cmdScripts_[AI_TRANS_CMD_TABLE_ROWS];
    int32_t inputAnswer_ = 0;
    int32_t unpackAnswer_ = 0;
    std::vector<HostCmdCall> cmdCalls_;
    std::vector<HostInputCall> inputCalls_;
    std::vector<HostUnpackCall> unpackCalls_;
};

// The functions a host hands to ai_connect_init.
extern "C" int32_t host_link_inputData(uint32_t procChan, AI_INPUT_DATA_INFO* pDataInfo);
extern "C" int32_t host_link_unpackModel(DSP_VCA_MEM* pModelMem);

// The device's package installer for tests: forgets any earlier "vcaType.cfg" in homeApp,
// waits (at most 20 s) for a new one, then after delayMs creates "alg_finish".
class InstallerStandIn {
public:
    explicit InstallerStandIn(const std::filesystem::path& homeApp, int delayMs = 0);
    ~InstallerStandIn();
    InstallerStandIn(const InstallerStandIn&) = delete;
    InstallerStandIn& operator=(const InstallerStandIn&) = delete;

    // Waits for the installer to finish; true when it saw the type file.
    bool join();

private:
    std::atomic<bool> sawTypeFile_{false};
    std::thread thread_;
};
