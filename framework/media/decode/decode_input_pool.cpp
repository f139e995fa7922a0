// The shared input-buffer pool: four 2 MB buffers lent, one at a time per reader call, to
// copy a frame group that wraps round the end of its decode buffer.
#include <semaphore.h>

#include <array>
#include <cstring>

#include "decode_buffer.h"
#include "dsputil_mem.h"
#include "vezlog.h"

namespace decode {
namespace {

struct InputBuffer {
    uint32_t bFree;
    void* pVir;
    void* pPhy;
};

// Once the pool is set up, bFree is read and written only under semDecInputBuf; pVir stays as
// initInputPool left it.
std::array<InputBuffer, kInputBufCount> g_pool{};
sem_t semDecInputBuf;

constexpr uint32_t kBorrowRetryMs = 1;

} // namespace

uint32_t initInputPool()
{
    // After a failure part way, the entries behind the failed one keep bFree 0 and a null pVir, so
    // they are neither lent nor counted.
    g_pool = {};
    for (InputBuffer& entry : g_pool) {
        entry.bFree = 1;
        if (DspVcaAllocSyetemMem(&entry.pPhy, &entry.pVir, kInputBufSize, kMemAlign, 1, "aiDecInputBuf") != 0 ||
            entry.pVir == nullptr) {
            AI_LOG(VEZLOG_LEVEL_ERROR, kLogSource, "DspAllocMem size:%d failed", kInputBufSize);
            AI_LOG(VEZLOG_LEVEL_ERROR, kLogSource, "DspAiDecodeInitBuf Fail!");
            // The entry already has bFree 1; the null address is what keeps it from being lent or
            // counted.
            entry.pVir = nullptr;
            return AI_DECODE_ERR_MEM;
        }
    }
    if (DspSemCreate(&semDecInputBuf, 1) != 0) {
        AI_LOG(VEZLOG_LEVEL_ERROR, kLogSource, "semDecInputBuf create failed");
        AI_LOG(VEZLOG_LEVEL_ERROR, kLogSource, "DspAiDecodeInitBuf Fail!");
        return AI_DECODE_ERR_SEM;
    }
    return 0;
}

BorrowedInputBuffer::BorrowedInputBuffer()
{
    for (;;) {
        DspSemPend(&semDecInputBuf, DSP_OS_WAIT_FOREVER);
        for (uint32_t i = 0; i < kInputBufCount; ++i) {
            if (g_pool[i].bFree == 1 && g_pool[i].pVir != nullptr) {
                g_pool[i].bFree = 0;
                DspSemPost(&semDecInputBuf);
                index_ = i;
                data_ = static_cast<uint8_t*>(g_pool[i].pVir);
                return;
            }
        }
        // The semaphore is given back before the sleep because a borrower needs it to return its
        // buffer; with all four lent, the constructor keeps looking until one comes back.
        DspSemPost(&semDecInputBuf);
        DspTaskSleepMs(kBorrowRetryMs);
    }
}

BorrowedInputBuffer::~BorrowedInputBuffer()
{
    DspSemPend(&semDecInputBuf, DSP_OS_WAIT_FOREVER);
    g_pool[index_].bFree = 1;
    DspSemPost(&semDecInputBuf);
}

// A snapshot: borrowers on other tasks may change the number as soon as the semaphore is posted.
uint32_t freeInputBuffers()
{
    DspSemPend(&semDecInputBuf, DSP_OS_WAIT_FOREVER);
    uint32_t count = 0;
    for (const InputBuffer& entry : g_pool)
        count += entry.bFree == 1 && entry.pVir != nullptr ? 1 : 0;
    DspSemPost(&semDecInputBuf);
    return count;
}

} // namespace decode
