// The chip's decode-resource account, the pool-ability record and start-up of the library.
#include <cinttypes>

#include "dsp_os.h"
#include "dsputil_mem.h"
#include "dsputil_sys.h"
#include "vdec_internal.h"
#include "vezlog.h"

// Keeps one account of decode capacity for the whole process: creating a video channel books its
// need against a total, and teardown gives it back, with one mutex guarding both. The total is
// zero until start-up or DspVideoDecodeSetAbility sets it, and until then bookings are refused.
// The channel records are allocated and freed here as well, and the pool figures below are read
// whenever a video channel is configured.
DSP_VDEC_POOL_ABILITY initAbility{};
// Global because each channel's map record keeps a pointer to it.
uint32_t aiEncMap[2] = {PLT_MODULE_VPSS, kVpssChn};

namespace {

constexpr uint32_t kHandleBytes = sizeof(DSP_VIDEO_DECODE_HANDLE);

struct ResourceAccount {
    DSP_VCA_SEM_IDX muOnCalcDecRes = PTHREAD_MUTEX_INITIALIZER;
    uint32_t usedVdecRes = 0;
    uint32_t totalVdecRes = 0;
    bool initialised = false;
};

ResourceAccount& account()
{
    static ResourceAccount state;
    return state;
}

} // namespace

namespace vdec {

ResourceLock::ResourceLock()
{
    DspMutexPend(&account().muOnCalcDecRes, DSP_OS_WAIT_FOREVER);
}

ResourceLock::~ResourceLock()
{
    DspMutexPost(&account().muOnCalcDecRes);
}

uint64_t resourceNeed(const vDecodeParam& param)
{
    // Two rate classes only: up to 30, zero included, counts as 30, and above that as 60. 1920 x
    // 1080 at 25 needs 30 x 6,220,800 / 2 = 93,312,000; at 50 it needs twice that.
    const uint64_t rate = static_cast<int32_t>(param.srcFrmRate) > 30 ? 60 : 30;
    return rate * (uint64_t{param.width} * param.height * 3) / 2;
}

bool bookResource(uint64_t need)
{
    ResourceAccount& state = account();
    // The sum is made in 64 bits, so a huge need cannot wrap round and seem to fit. An exact fit
    // is accepted.
    if (state.usedVdecRes + need > state.totalVdecRes) {
        AI_LOG(VEZLOG_LEVEL_ERROR, kVdecSource,
               "decRes not enough needDecRes:%" PRIu64 ",usedVdecRes:%u,totalVdecRes:%u", need, state.usedVdecRes,
               state.totalVdecRes);
        return false;
    }
    // Narrowing is exact: the need was just shown to be no larger than a 32-bit total.
    state.usedVdecRes += static_cast<uint32_t>(need);
    return true;
}

void returnResource(uint32_t need)
{
    ResourceAccount& state = account();
    state.usedVdecRes = state.usedVdecRes >= need ? state.usedVdecRes - need : 0;
}

DSP_VIDEO_DECODE_HANDLE* allocateHandle()
{
    void* phys = nullptr;
    void* virt = nullptr;
    if (DspVcaAllocSyetemMem(&phys, &virt, kHandleBytes, 128, 1, "videoHandle") != 0 || virt == nullptr) {
        AI_LOG(VEZLOG_LEVEL_ERROR, kVdecSource, "DspAllocMem size:%d failed", static_cast<int>(kHandleBytes));
        return nullptr;
    }
    return static_cast<DSP_VIDEO_DECODE_HANDLE*>(virt);
}

void freeHandle(DSP_VIDEO_DECODE_HANDLE* handle)
{
    DspVcaFreeSystemMem(handle, handle);
}

} // namespace vdec

extern "C" {

int32_t DspVideoDecodeInit(void)
{
    ResourceAccount& state = account();
    // A repeated call must not create the mutex anew or overwrite a total set since.
    if (state.initialised)
        return 0;
    const int32_t ret = DspVcaSemCreate(&state.muOnCalcDecRes, 1);
    if (ret != 0) {
        AI_LOG(VEZLOG_LEVEL_ERROR, kVdecSource, "muOnCalcDecRes error:0x%x", static_cast<unsigned>(ret));
        return -1;
    }
    state.totalVdecRes = VDEC_DEFAULT_TOTAL_RES;
    initAbility.vpssPoolValue = 2;
    initAbility.decPoolCount = 7.0f;
    initAbility.decPoolFrames = 4.0f;
    initAbility.decPoolExtra = 0.0f;
    state.initialised = true;
    return 0;
}

int32_t DspVideoDecodeSetAbility(uint32_t ability)
{
    ResourceAccount& state = account();
    state.totalVdecRes = ability == 0 ? VDEC_DEFAULT_TOTAL_RES : ability;
    AI_LOG(VEZLOG_LEVEL_INFO, kVdecSource, "decode ability totalVdecRes:%x,ability:%x", state.totalVdecRes, ability);
    return 0;
}

DSP_VDEC_POOL_ABILITY* ai_decode_getpoolAbility(void)
{
    // The live record, not a copy: a change made through it reaches channels created later.
    return &initAbility;
}

int32_t DspVideoResEnough(const vDecodeParam* pVdecParam, uint32_t* pVdecStatus)
{
    if (pVdecParam == nullptr || pVdecStatus == nullptr) {
        AI_LOG(VEZLOG_LEVEL_ERROR, kVdecSource, "param error pVdecStatus:%p,pVdecParam:%p",
               static_cast<void*>(pVdecStatus), static_cast<const void*>(pVdecParam));
        return -1;
    }
    if (pVdecParam->width == 0 || pVdecParam->height == 0) {
        AI_LOG(VEZLOG_LEVEL_ERROR, kVdecSource, "DspVideoResEnough w:%d,h:%d", static_cast<int>(pVdecParam->width),
               static_cast<int>(pVdecParam->height));
        return -1;
    }
    const uint64_t need = vdec::resourceNeed(*pVdecParam);
    // Nothing is booked, so a later creation can still be refused.
    vdec::ResourceLock lock;
    const ResourceAccount& state = account();
    *pVdecStatus = state.usedVdecRes + need <= state.totalVdecRes ? 1 : 0;
    return 0;
}

} // extern "C"
