// Process-wide tables of analysis-channel control, shared by its modules (not exported).
#pragma once

#include <array>
#include <mutex>
#include <cstdint>

#include "dsputil_sem_lock.h"
#include "ai_ctrl.h"
#include "dsputil_sys.h"

#pragma GCC visibility push(hidden)

namespace aictrl {

constexpr const char* kSource = "ai_ctrl";

constexpr int32_t kOk = 0;
constexpr int32_t kErrParam = AI_ERR_MODULE_CTRL | AI_ERR_INVALID_PARAM;
constexpr int32_t kErrMem = AI_ERR_MODULE_CTRL | AI_ERR_MEM_ALLOC_FAILED;
constexpr int32_t kErrSem = AI_ERR_MODULE_CTRL | AI_ERR_SEM_CREATE_FAILED;
constexpr int32_t kErrQueChan = AI_ERR_MODULE_CTRL | AI_ERR_QUE_CHAN_FAILED;
constexpr int32_t kErrNotOpen = AI_ERR_MODULE_CTRL | AI_ERR_NOT_OPEN;
constexpr int32_t kErrPluginFunc = AI_ERR_MODULE_CTRL | AI_ERR_VCA_PLUGIN_FUNC_ERROR;
constexpr int32_t kErrNotSupport = AI_ERR_MODULE_CTRL | AI_ERR_VCA_PLUGIN_NOT_SUPPORT_OR_OPEN;
constexpr int32_t kErrType = AI_ERR_MODULE_CTRL | AI_ERR_TYPE_ERROR;
constexpr int32_t kErrBusy = AI_CTRL_ERR_CHAN_BUSY;

// The analysis data type that means "not asked yet".
constexpr uint32_t kAnalyzeTypeUnknown = AI_ANALYZE_STREAM_PRIVATE_DATA;

constexpr bool isListedType(uint32_t type)
{
    return type >= 1 && type <= AI_VCA_TYPE_COUNT;
}
constexpr bool isLibraryType(uint32_t type)
{
    return type >= 1 && type <= AI_VCA_LIB_COUNT;
}
constexpr bool isChannel(uint32_t chan)
{
    return chan < AI_VCA_CHAN_COUNT;
}

using SemLock = VcaSemLock;

// A buffer from the system memory service.
struct SystemBuffer {
    void* phy = nullptr;
    void* vir = nullptr;
    uint32_t size = 0;
};

// One analysis channel: one processing channel's plugin instances of one analysis data type.
struct AI_VCA_CHAN_CTRL {
    uint32_t bUsed;
    std::array<AI_VCA_PROC_PARAM, AI_VCA_TYPE_COUNT> procParam; // cached, by type - 1
    uint32_t openTypeNum;
    std::array<uint32_t, AI_VCA_TYPE_COUNT> openTypes; // in opening order
    std::array<AI_VCA_PLUGIN_HANDLE, AI_VCA_TYPE_COUNT> handle;
    std::array<PFUNC_AI_RESULT_CALLBACK, AI_VCA_TYPE_COUNT> resultFunc;
    std::array<SystemBuffer, AI_VCA_TYPE_COUNT> userData; // the opener's user data copy
    AI_VCA_RELEASE_FUNC_PARAM releaseParam;
    // Held across the plugins' SendData (which may wait for room that only the plugin's task,
    // delivering to the host, makes) and their configuration calls: a call from a host's result
    // function takes it only when it is free at once (ChannelLock).
    DSP_VCA_SEM_IDX mutex;
    // Held while a result is relayed to the opener and while close takes the opener's
    // function and user data away, so a result from a plugin thread never sees them freed.
    std::mutex resultMutex;
};

struct CtrlTables {
    std::array<AI_VCA_PLUGIN_INFO, AI_VCA_LIB_COUNT> librarySlot;     // by library type - 1
    std::array<AI_VCA_PLUGIN_INFO*, AI_VCA_TYPE_COUNT> typeToLibrary; // by type - 1
    std::array<uint32_t, AI_VCA_TYPE_COUNT> analyzeType;              // by type - 1
    AI_VCA_LIB supportLib;
    DSP_VCA_SEM_IDX supportLibMutex;
    std::array<AI_VCA_CHAN_CTRL, AI_VCA_CHAN_COUNT> chan;
};

CtrlTables& tables();

// The channel's lock for a frame or a configuration call: waited for, but from a host's result
// function taken only when free at once; refused() then says to answer kErrBusy (logged).
class ChannelLock {
public:
    ChannelLock(AI_VCA_CHAN_CTRL& chan, uint32_t chanNo, const char* call);
    bool refused() const { return !lock_.locked(); }

private:
    SemLock lock_;
};

// The library slot that serves a listed type, or null.
inline AI_VCA_PLUGIN_INFO* libraryOf(uint32_t type)
{
    return isListedType(type) ? tables().typeToLibrary[type - 1] : nullptr;
}

// 0 when the slot is known, open and holds every required entry; logs what is wrong otherwise.
int32_t ai_ctrl_checkPluginInfo(const AI_VCA_PLUGIN_INFO* info);

// Result function that every plugin instance gets.
void ai_ctrl_resultCallBack(AI_RESULT_BACK_INFO* info);

} // namespace aictrl

#pragma GCC visibility pop
