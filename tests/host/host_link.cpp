/*
 * Records the calls that reach the host end of the link and answers them as a test has scripted.
 * The C entry points all forward to one shared object, which copies the arguments and what they
 * point at, because the caller's memory may be gone when the test looks. A single mutex guards
 * scripts, answers and records, so tests may set or read them while other threads call in. Apart
 * from that, a small thread plays the installer: it waits for a type file and then writes the
 * finish file.
 */
#include "host_link.h"

#include <chrono>
#include <fstream>
#include <thread>

HostLinkSide& HostLinkSide::instance()
{
    static HostLinkSide side;
    return side;
}

void HostLinkSide::setCmdAnswer(uint32_t row, uint32_t answer)
{
    std::lock_guard lock(mutex_);
    // A row past the table is ignored. Only the answer changes; a delay or data scripted earlier
    // for the row stays.
    if (row < AI_TRANS_CMD_TABLE_ROWS)
        cmdScripts_[row].answer = answer;
}

void HostLinkSide::setCmdScript(uint32_t row, const HostCmdScript& script)
{
    std::lock_guard lock(mutex_);
    if (row < AI_TRANS_CMD_TABLE_ROWS)
        cmdScripts_[row] = script;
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
    // Returns a copy made under the lock, so the caller can walk it while further calls are being
    // recorded.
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
    for (auto& script : cmdScripts_)
        script = HostCmdScript{};
    inputAnswer_ = 0;
    unpackAnswer_ = 0;
    cmdCalls_.clear();
    inputCalls_.clear();
    unpackCalls_.clear();
}

// row indexes the scripts unchecked and must lie below AI_TRANS_CMD_TABLE_ROWS; the handlers pass
// 0 to 7.
uint32_t HostLinkSide::onCmd(uint32_t row, uint32_t chan, uint32_t* pParam, uint32_t* pData)
{
    HostCmdScript script;
    {
        std::lock_guard lock(mutex_);
        HostCmdCall call{row, chan, pParam, pData, pParam != nullptr ? *pParam : 0, {}};
        // A non-null pData must have 64 readable bytes. They are saved here, before the scripted
        // reply overwrites them.
        if (pData != nullptr) {
            const auto* bytes = reinterpret_cast<const uint8_t*>(pData);
            call.dataStart.assign(bytes, bytes + 64);
        }
        cmdCalls_.push_back(call);
        // Works on a copy from here on, so the delay runs without the lock and holds up neither
        // other commands nor the test's reads.
        script = cmdScripts_[row];
    }
    if (script.delayMs != 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(script.delayMs));
    // The caller's buffer must have room for all the scripted data; its size is not known here.
    if (pData != nullptr && !script.data.empty())
        std::memcpy(pData, script.data.data(), script.data.size());
    // The command head's cmdLen lies four words after its parameter word.
    if (script.setCmdLen && pParam != nullptr)
        pParam[4] = script.cmdLen;
    return script.answer;
}

int32_t HostLinkSide::onInput(uint32_t procChan, AI_INPUT_DATA_INFO* pDataInfo)
{
    HostInputCall call{};
    call.procChan = procChan;
    call.pDataInfo = pDataInfo;
    if (pDataInfo != nullptr) {
        call.info = *pDataInfo;
        if (pDataInfo->pDataPacket != nullptr) {
            call.packet = *pDataInfo->pDataPacket;
            const auto* plane0 = static_cast<const uint8_t*>(call.packet.pDataVir[0]);
            if (plane0 != nullptr) {
                // Takes dataLen bytes from plane 0 on, wherever the other planes lie. With chroma
                // right behind a luma of 64 x 32, plane 1 gets offset 2048; an absent plane gets
                // -1.
                call.payload.assign(plane0, plane0 + call.packet.dataLen);
                for (int i = 0; i < 3; ++i)
                    call.planeOffset[i] = call.packet.pDataVir[i] != nullptr
                                              ? static_cast<const uint8_t*>(call.packet.pDataVir[i]) - plane0
                                              : -1;
            }
        }
        call.hasParam = pDataInfo->pParam != nullptr;
        if (call.hasParam) {
            call.param = *pDataInfo->pParam;
            // Only the first type's configuration is copied, whatever aiVcaTypeNum says.
            const auto* config = static_cast<const uint8_t*>(call.param.aiVcaParam[0].pConfigParam);
            if (config != nullptr)
                call.config.assign(config, config + call.param.aiVcaParam[0].configParamLen);
        }
    }
    // The copying is done before the lock is taken, so large payloads don't block other threads.
    std::lock_guard lock(mutex_);
    inputCalls_.push_back(std::move(call));
    return inputAnswer_;
}

int32_t HostLinkSide::onUnpack(DSP_VCA_MEM* pModelMem)
{
    // A null descriptor is still recorded, as a zeroed one with no bytes, so the call counts.
    HostUnpackCall call{pModelMem != nullptr ? *pModelMem : DSP_VCA_MEM{}, {}};
    if (pModelMem != nullptr && pModelMem->pVcaMemVirt != nullptr && pModelMem->memSize > 0)
        call.bytes.assign(pModelMem->pVcaMemVirt, pModelMem->pVcaMemVirt + pModelMem->memSize);
    std::lock_guard lock(mutex_);
    unpackCalls_.push_back(std::move(call));
    return unpackAnswer_;
}

#define HOST_LINK_HANDLER(name, row)                                                                                   \
    extern "C" uint32_t name(uint32_t chan, uint32_t* pParam, uint32_t* pData)                                         \
    {                                                                                                                  \
        return HostLinkSide::instance().onCmd((row), chan, pParam, pData);                                             \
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

InstallerStandIn::InstallerStandIn(const std::filesystem::path& homeApp, int delayMs)
{
    std::error_code ec;
    // Done before the thread starts, so a file left by an earlier run can't be taken for the new
    // one. A missing file is no error.
    std::filesystem::remove(homeApp / "vcaType.cfg", ec);
    // homeApp is captured by value because the caller's path may end before the thread does; the
    // object itself must outlive the thread, which the destructor's join ensures.
    thread_ = std::thread([this, homeApp, delayMs] {
        const auto cfg = homeApp / "vcaType.cfg";
        // The upload ahead of the file may take its time on a loaded machine.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
        while (!std::filesystem::exists(cfg) && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        // The loop also ends at the deadline, so the file is checked again. The finish file is
        // written in either case.
        sawTypeFile_ = std::filesystem::exists(cfg);
        std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
        std::ofstream(homeApp / "alg_finish") << "done";
    });
}

InstallerStandIn::~InstallerStandIn()
{
    // Destroying a std::thread that is still joinable would end the program. This can wait out the
    // 120 seconds plus delayMs.
    join();
}

bool InstallerStandIn::join()
{
    // The thread writes sawTypeFile_, so it is read only after the join. A second call skips the
    // join and returns the same result.
    if (thread_.joinable())
        thread_.join();
    return sawTypeFile_;
}
