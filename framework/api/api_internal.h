// Process-wide state of the programming interface, shared by its modules (not exported):
// the 64 processing-channel records with their parameter slots and user functions.
#pragma once

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <span>

#include "dsputil_sem_lock.h"
#include "ai_api.h"
#include "ai_ctrl.h"
#include "ai_decode.h"
#include "dsputil_sys.h"

#pragma GCC visibility push(hidden)

namespace aiapi {

constexpr const char* kSource = "ai_compent";

constexpr int32_t kErrParam = AI_API_ERR_PARAM;
constexpr int32_t kErrFormat = AI_API_ERR_DATA_FORMAT;
constexpr int32_t kErrMem = AI_API_ERR_MEM;
constexpr int32_t kErrGlobalSem = AI_API_ERR_GLOBAL_SEM;
constexpr int32_t kErrNoChan = AI_API_ERR_NO_CHAN;
constexpr int32_t kErrNoSlot = AI_API_ERR_NO_SLOT;
constexpr int32_t kErrConfigType = AI_API_ERR_CONFIG_TYPE;
constexpr int32_t kErrChanSem = AI_API_ERR_CHAN_SEM;

constexpr uint32_t kChanCount = AI_PROC_CHAN_COUNT;
constexpr uint32_t kSlotCount = AI_PROC_PARAM_SLOTS;
constexpr uint32_t kAnalyzeEntries = AI_ANALYZE_PRIVATE_DATA + 1; // data types 0..10
constexpr int32_t kNone = -1;

constexpr bool isListedType(uint32_t type)
{
    return type >= 1 && type <= AI_VCA_TYPE_COUNT;
}
constexpr bool isDecodeType(uint32_t type)
{
    return type == AI_VCA_DECODE_JPEG || type == AI_VCA_DECODE_VIDEO;
}

using SemLock = VcaSemLock;

// One parameter slot: a buffer that holds one type's configuration of one pending input.
// Taken under the API mutex, given back under the callback mutex; the words both sides read
// are atomic. The ticket changes on every take, so that a late or repeated give-back cannot
// free the slot of a later input.
struct ParamSlot {
    std::atomic<uint32_t> bFree{1};
    std::atomic<uint32_t> ticket{0};
    std::atomic<void*> pVirAddr{nullptr};
    void* pPhyAddr = nullptr;
    uint32_t memSize = 0;
};

// A registered user result function and the framework's copy of its user data.
struct UserCallback {
    PFUNC_AI_RESULT_CALLBACK func = nullptr;
    void* pPhyAddr = nullptr;
    void* pUserData = nullptr;
    uint32_t userDataLen = 0;
};

struct AI_PROC_CHAN_CTRL {
    std::array<std::atomic<int32_t>, kAnalyzeEntries> analyzeChan; // by analysis data type
    std::atomic<int32_t> picDecChan{kNone};
    std::atomic<int32_t> streamDecChan{kNone};
    uint32_t bUsed = 0;
    uint32_t bMediaHead = 0;
    uint32_t bMediaEnd = 0;
    AI_VCA_TYPE_INFO typeInfo{}; // written under both mutexes, read under either
    AI_DECODE_PARAM streamDecParam{};
    AI_DECODE_PARAM picDecParam{};
    std::array<UserCallback, AI_VCA_TYPE_COUNT> user{}; // by type - 1, under the callback mutex
    std::array<ParamSlot, kSlotCount> slots;
    DSP_VCA_SEM_IDX apiMutex;
    DSP_VCA_SEM_IDX callbackMutex;
    // Decode deliveries: refused while the channel closes, and counted while they run, so that
    // closing waits for the ones already on their way before the analysis channels go.
    std::atomic<bool> decodeClosing{false};
    std::atomic<uint32_t> decodeDeliveries{0};
    // Held while a destroy names the decode channels to close before it has the API mutex, and
    // while the teardown takes them from the channel: a destroy never names a decode channel
    // that has been given back (and may be another channel's by then).
    std::mutex decoderNames;
};

struct ApiState {
    ApiState() { usedChan.fill(kNone); }
    std::array<AI_PROC_CHAN_CTRL, kChanCount> chan;
    std::array<int32_t, kChanCount> usedChan; // the handles point at these words
    DSP_VCA_SEM_IDX globalMutex;
    bool initialised = false;
};

ApiState& state();

// The channel number a handle names, or a value above 63 when it names none.
uint32_t channelOf(const void* handle);

// The listed types of a type list, bounded by its capacity.
inline std::span<const uint32_t> listedTypes(const AI_VCA_TYPE_INFO& info)
{
    return std::span<const uint32_t>(info.aiVcaType, std::min<uint32_t>(info.aiVcaTypeNum, AI_VCA_TYPE_COUNT));
}
inline std::span<const uint32_t> listedTypes(const AI_INPUT_DATA_PARAM& param)
{
    return std::span<const uint32_t>(param.aiVcaType, std::min<uint32_t>(param.aiVcaTypeNum, AI_INPUT_PARAM_MAX_TYPES));
}
inline bool lists(const AI_VCA_TYPE_INFO& info, uint32_t type)
{
    for (const uint32_t listed : listedTypes(info))
        if (listed == type)
            return true;
    return false;
}

// The analysis data type of a listed type: 3 for pictures to decode (40), 2 for a stream to
// decode (41), else what analysis-channel control reports.
int32_t analyzeDataTypeOf(uint32_t type, uint32_t& dataType);
// The analysis channel recorded for a data type, or -1.
int32_t analysisChanOf(const AI_PROC_CHAN_CTRL& chan, uint32_t dataType);

// ---- parameter slots (api_slots.cpp)

// Marks every slot free and gives every slot without buffer one of the first size.
int32_t AI_allocVcaParamMem(uint32_t chanNo);
// Frees every slot buffer and clears the slots.
void freeSlots(AI_PROC_CHAN_CTRL& chan);
// Takes a slot for each configuration of the record and points the record's entries at
// them. 0, kErrMem or kErrNoSlot; on failure nothing stays taken.
int32_t ai_getVcaParamBuf(uint32_t chanNo, AI_INPUT_DATA_PARAM& param);
// Gives back the slot of the record's entry at a position of its type list.
void giveBackSlotAt(uint32_t chanNo, const AI_INPUT_DATA_PARAM& param, uint32_t position);
// Gives back the slot of a type: its first position in the record's type list.
void giveBackSlotOfType(uint32_t chanNo, const AI_INPUT_DATA_PARAM& param, uint32_t type);
// Gives back the slots of the positions whose bit is set (all listed positions by default).
void giveBackSlots(uint32_t chanNo, const AI_INPUT_DATA_PARAM& param, uint32_t positions = ~0u);

// ---- handing frames to analysis (api_slots.cpp)

// Hands a frame with its parameter record to analysis-channel control. Returns 0 or the first
// failure; failedPositions gets a bit for every position of the record's type list that did
// not reach its plugin.
int32_t sendFrameWithRecord(int32_t analysisChan, DSP_VCA_PROC_BUF& frame, AI_INPUT_DATA_PARAM& param,
                            uint32_t& failedPositions);

// ---- decoder parameters (api_config.cpp)

int32_t AI_setDecodeParam(uint32_t chanNo, uint32_t dataType, const void* pBuf, uint32_t bufSize);

// ---- callbacks (api_result.cpp)

void AI_vcaResultCallBack(AI_RESULT_BACK_INFO* info);
int32_t AI_decodeCallBack(AI_RESULT_BACK_INFO* info, uint32_t dataType);

// ---- calls from a host's result function (api_host_callback.cpp)
//
// A host may call into the service from its result function, which runs on a thread of the
// service (a plugin's task, a decode task) marked for it (callUser, DspVcaInHostCallback). Such
// a call never waits for what may wait for that function to return: a lock another thread of
// the host holds (the API mutex of an input waiting for room in a plugin, of a close waiting
// for the result in hand) is taken only when it is free at once, and a call that would wait for
// the plugins' tasks as such (create, destroy, load, unload) is refused. A refusal is logged
// with the call and the channel and answered kErrChanSem.

// True (logged) when this thread runs a host's result function: the call is refused.
bool refusedInHostCallback(const char* call, uint32_t chanNo);

// The channel's API mutex for a public call: waited for, but from a host's result function
// taken only when it is free at once (refused() then says to answer kErrChanSem; logged).
class ApiLock {
public:
    ApiLock(AI_PROC_CHAN_CTRL& chan, uint32_t chanNo, const char* call);
    bool refused() const { return !lock_.locked(); }
    void unlock() { lock_.unlock(); }

private:
    SemLock lock_;
};

// The channel's callback mutex for a public call: not taken again by the thread that runs the
// channel's result function (it holds it already), from another channel's result function
// taken only when it is free at once, else waited for.
class CallbackLock {
public:
    CallbackLock(AI_PROC_CHAN_CTRL& chan, uint32_t chanNo, const char* call);
    ~CallbackLock();
    CallbackLock(const CallbackLock&) = delete;
    CallbackLock& operator=(const CallbackLock&) = delete;
    bool refused() const { return !held_; }

private:
    AI_PROC_CHAN_CTRL& chan_;
    bool held_ = false;  // the call may go on
    bool taken_ = false; // taken here, so given back here
};

// What a public call answers for a code of a layer below: a refusal of analysis-channel
// control for a lock held elsewhere is the public kErrChanSem; others pass through.
int32_t publicCode(int32_t ret);

// ---- channel teardown (api_channel.cpp)

// Closes everything of an open or half-open channel and frees it; runs under its API mutex.
void teardownChannel(uint32_t chanNo);

} // namespace aiapi

#pragma GCC visibility pop
