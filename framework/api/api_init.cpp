// Start-up of the service (AI_init and the platform memory layout), library loading, and the
// process-wide state shared by the interface's modules.
#include <array>
#include <cstring>
#include <mutex>

#include "ai_scheduler.h"
#include "api_internal.h"
#include "dsputil_image.h"
#include "dsputil_mem.h"
#include "plt_common.h"
#include "plt_mem.h"
#include "vezlog.h"

namespace aiapi {

// The object is built on the first call and lives until the process ends. The language makes that
// first construction safe against concurrent callers; access to its members is guarded elsewhere.
ApiState& state()
{
    static ApiState s;
    return s;
}

// A handle is the address of one word of usedChan, and the word holds the channel number. The
// range test comes before the read, so a foreign or null pointer is never dereferenced. A word
// holding kNone is passed on as it stands, so callers must still compare the answer with
// kChanCount, as AI_inputData does.
uint32_t channelOf(const void* handle)
{
    const auto& words = state().usedChan;
    const auto* word = static_cast<const int32_t*>(handle);
    // Only the words of the handle table are handles; anything else names no channel.
    if (word < words.data() || word >= words.data() + words.size())
        return UINT32_MAX;
    return static_cast<uint32_t>(*word);
}

// The two decode types are answered here; every other type is looked up by analysis control. Use
// dataType only when the return value is 0.
int32_t analyzeDataTypeOf(uint32_t type, uint32_t& dataType)
{
    if (type == AI_VCA_DECODE_JPEG) {
        dataType = AI_ANALYZE_VIDEO_PIC;
        return 0;
    }
    if (type == AI_VCA_DECODE_VIDEO) {
        dataType = AI_ANALYZE_BIT_STREAM;
        return 0;
    }
    const int32_t ret = ai_ctrl_getAnalyzeType(type, &dataType);
    if (ret != 0)
        AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "AI_getAnalyzeDataType error ret:0x%x", ret);
    return ret;
}

// The bound is tested before indexing, so an out-of-range data type gives kNone, the same answer
// as an entry that clearChannels has reset.
int32_t analysisChanOf(const AI_PROC_CHAN_CTRL& chan, uint32_t dataType)
{
    return dataType < kAnalyzeEntries ? chan.analyzeChan[dataType].load() : kNone;
}

namespace {

std::mutex g_initMutex; // AI_init may be called from several host threads

struct PoolEntry {
    uint32_t poolId;
    uint32_t size;
    uint32_t flag;
};

// The shared-memory pools the service asks the platform for; pool 7 is the DSP pool and
// pool 1 the general pool.
constexpr std::array<PoolEntry, 14> kPools = {{
    {26, 0x1400000, 1},
    {27, 0x5765000, 1},
    {22, 0xf92000, 0},
    {35, 0x601000, 1},
    {31, 0x207000, 0},
    {30, 0x1a18000, 1},
    {2, 0x239b000, 0},
    {107, 0x8cb000, 0},
    {32, 0x33000, 0},
    {33, 0x6d000, 0},
    {109, 0x24000, 0},
    {37, 0x2300000, 1},
    {7, 0x400000, 0},
    {1, 0x26000000, 1},
}};

// These two ids are handed to ai_util by AI_init and must stay entries of kPools; no check ties
// them together, so renumbering a pool means changing both places.
constexpr uint32_t kGeneralPoolId = 1;
constexpr uint32_t kDspPoolId = 7;
constexpr uint32_t kDdrId = 0;

// Platform memory set-up; a failure is logged and does not stop start-up.
int32_t AI_initPlatformMem()
{
    int32_t ret = plt_mem_init(1);
    if (ret != 0) {
        AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "plt_common_init err 0x%x", static_cast<unsigned>(ret));
        return -1;
    }
    PLT_COMMON_MEM_CFG memCfg{};
    // The sum is kept in 64 bits so that adding pools cannot wrap it. The present table adds up to
    // 0x35141000, so the first log line shows 849 (shifted down by 20 bits) and the second
    // 890507264; both casts to int hold only while the total stays below 2^31.
    uint64_t total = 0;
    for (size_t i = 0; i < kPools.size(); ++i) {
        memCfg.pool[i].poolId = kPools[i].poolId;
        memCfg.pool[i].size = kPools[i].size;
        memCfg.pool[i].flag = kPools[i].flag;
        total += kPools[i].size;
    }
    // What start-up sets up is information: a healthy run's log holds no error lines.
    AI_LOG(VEZLOG_LEVEL_INFO, kSource, "total MMZ size %d", static_cast<int>(total >> 20));
    AI_LOG(VEZLOG_LEVEL_INFO, kSource, "need total MMZ size %d", static_cast<int>(total));
    ret = plt_common_meminit(&memCfg);
    if (ret != 0) {
        AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "plt_common_meminit err 0x%x", static_cast<unsigned>(ret));
        return -1;
    }
    PLT_COMMON_MODE_CFG mode{};
    mode.mode = 1;
    mode.subMode = 0;
    mode.pathCount = 2;
    mode.enable = 1;
    mode.maxWidth = 1920;
    mode.maxHeight = 1088;
    mode.flag12 = 1;
    if (plt_common_modeinit(&mode) != 0) {
        AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "plt_common_modeinit fail");
        return -1;
    }
    if (plt_common_init() != 0) {
        AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "plt_common_init fail");
        return -1;
    }
    if (plt_mem_init(1) != 0) {
        AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "plt_mem_init fail");
        return -1;
    }
    return 0;
}

// Slot pointers are overwritten, not freed, so this may run only while no slot owns a buffer. It
// leaves the semaphores alone; AI_init creates those as its last steps.
void clearChannels(ApiState& s)
{
    for (uint32_t n = 0; n < kChanCount; ++n) {
        AI_PROC_CHAN_CTRL& chan = s.chan[n];
        for (auto& entry : chan.analyzeChan)
            entry = kNone;
        chan.picDecChan = kNone;
        chan.streamDecChan = kNone;
        chan.bUsed = 0;
        chan.bMediaHead = 0;
        chan.bMediaEnd = 0;
        chan.typeInfo = AI_VCA_TYPE_INFO{};
        chan.streamDecParam = AI_DECODE_PARAM{};
        chan.picDecParam = AI_DECODE_PARAM{};
        chan.user.fill(UserCallback{});
        for (ParamSlot& slot : chan.slots) {
            slot.bFree = 1;
            slot.ticket = 0;
            slot.pVirAddr = nullptr;
            slot.pPhyAddr = nullptr;
            slot.memSize = 0;
        }
        // This is the word channelOf reads through a handle, so resetting it makes the handle name
        // no open channel.
        s.usedChan[n] = kNone;
    }
}

} // namespace

} // namespace aiapi

using namespace aiapi;

extern "C" {

// Calls are serialised by g_initMutex, and the flag is set only after every checked step has
// succeeded. After a failure the flag stays clear, so the next call runs the whole sequence again
// from clearChannels.
int32_t AI_init(AI_INIT_PARAM* pAiInitParam)
{
    std::lock_guard initLock(g_initMutex);
    ApiState& s = state();
    // Tested before the parameter, so a repeated call succeeds even with a null pointer.
    if (s.initialised)
        return 0;
    if (pAiInitParam == nullptr) {
        AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "pAiInitParam %p error", static_cast<void*>(pAiInitParam));
        return -1;
    }
    clearChannels(s);
    ai_util_setMemDdrId(kDdrId, kGeneralPoolId);
    ai_util_setMemDspPoolId(kDspPoolId);
    (void)AI_initPlatformMem();

    ai_util_setCpuId(pAiInitParam->cpuId);
    ai_util_setPcie(pAiInitParam->bPcie);

    int32_t ret = 0;
    // The scheduler and the converter are started only on CPU 0; any other cpuId goes straight on
    // to the decoder.
    if (pAiInitParam->cpuId == 0) {
        ret = ai_scheduler_init();
        if (ret != 0) {
            AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "ai_scheduler_init failed");
            return ret;
        }
        ret = ai_util_initConvert();
        if (ret != 0) {
            AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "ai_util_initConvert failed");
            return ret;
        }
    }
    ret = static_cast<int32_t>(DspAiDecodeInit());
    if (ret != 0) {
        AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "DspAiDecodeInit failed");
        return ret;
    }
    ret = ai_ctrl_init();
    if (ret != 0) {
        AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "ai_ctrl_init failed");
        return ret;
    }
    for (AI_PROC_CHAN_CTRL& chan : s.chan) {
        // The first failure ends the loop: if apiMutex cannot be created, callbackMutex of that
        // channel is not attempted.
        if (DspVcaSemCreate(&chan.apiMutex, 1) != 0 || DspVcaSemCreate(&chan.callbackMutex, 1) != 0)
            return kErrChanSem;
    }
    if (DspVcaSemCreate(&s.globalMutex, 1) != 0)
        return kErrGlobalSem;
    s.initialised = true;
    return 0;
}

int32_t ai_deInit(void)
{
    return 0;
}

// Both type numbers count from 1, so 0 is refused along with values above the limits. The checks
// come before the callback refusal, so a bad record gets kErrParam even from inside a result
// function.
int32_t AI_loadModule(AI_MODEL_PARAM* pModelParam)
{
    if (pModelParam == nullptr) {
        AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "AI_loadModule param error");
        return kErrParam;
    }
    const uint32_t libType = pModelParam->aiVcaLibType;
    const uint32_t type = pModelParam->aiVcaType;
    if (libType < 1 || libType > AI_VCA_LIB_COUNT || type < 1 || type > AI_VCA_MAX_TYPE) {
        AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "AI_loadModule param error,aiVcaLibType:%d,aiVcaType:%d", libType, type);
        return kErrParam;
    }
    // Loading and unloading take the plugin's locks and wait for its tasks, which deliver.
    if (refusedInHostCallback("AI_loadModule", UINT32_MAX))
        return kErrChanSem;
    const int32_t ret = ai_ctrl_initLibrary(pModelParam);
    // Unloading clears up after a load that stopped halfway. Its own result is dropped so that the
    // caller sees why the load failed.
    if (ret != 0) {
        AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "aiVcaLibType %d aiVcaType %d ai_ctrl_initLibrary error", libType, type);
        AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "aiVcaLibType %d AI_LoadModule failed", libType);
        (void)AI_unLoadModule(pModelParam);
        return ret;
    }
    AI_LOG(VEZLOG_LEVEL_INFO, kSource, "aiVcaLibType %d AI_LoadModule success", libType);
    return 0;
}

// Accepts library types up to AI_VCA_LIB_COUNT + 1, one more than AI_loadModule, and does not look
// at aiVcaType. Whatever passes the load's checks therefore passes here too, which the clean-up
// after a failed load relies on.
int32_t AI_unLoadModule(AI_MODEL_PARAM* pModelParam)
{
    if (pModelParam == nullptr) {
        AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "ai_ctrl_initLibrary param error");
        return kErrParam;
    }
    const uint32_t libType = pModelParam->aiVcaLibType;
    if (libType < 1 || libType > AI_VCA_LIB_COUNT + 1) {
        AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "ai_ctrl_initLibrary param error,aiVcaLibraryType:%d", libType);
        return kErrParam;
    }
    if (refusedInHostCallback("AI_unLoadModule", UINT32_MAX))
        return kErrChanSem;
    ai_ctrl_deInitLibrary(pModelParam);
    AI_LOG(VEZLOG_LEVEL_INFO, kSource, "aiVcaLibType %d AI_unLoadModule success", libType);
    return 0;
}

} // extern "C"
