/* Result delivery of the plugin manager: the callback every channel reports to (adds the JPEG
 * of the analysed copy to detection results and calls the host), and get-config 20, which
 * flattens a result and its JPEG into one block. The lock order is written above MgrChannel. */
#include <cstring>

#include "address_word.h"
#include "dsputil_image.h"
#include "dsputil_mem.h"
#include "dsputil_sem_lock.h"
#include "dsputil_snapshot.h"
#include "kit_result.h"
#include "mgr_state.h"
#include "vezlog.h"

namespace {

const char kSource[] = "ai_mgr.c";
constexpr uint32_t kJpegQuality = 50;

/* Encodes the analysed copy named by the result into the result buffer; true when encoded. */
bool addJpeg(MgrChannel& m, uint32_t chan, AI_VCA_FRCNN_OUT_INFO& result)
{
    const uint32_t w = result.width;
    const uint32_t h = result.height;
    const uint32_t ddrId = ai_util_getMemDdrId();
    (void)ddrId;
    uint8_t* jpegOut = static_cast<uint8_t*>(m.resultBuf.pVir) + AI_FRCNN_RESULT_BYTES;
    bool ok = w * h * 3 / 2 <= m.jpegSrc.size && w != 0 && h != 0;
    if (ok)
        (void)ai_util_scale(result.planes[3], w, h, w, AI_VCA_YUV_PLANAR_420,
                            reinterpret_cast<void*>(uintptr_t{result.planes[0]}), vez::addressWord(m.jpegSrc.pPhy), w,
                            h, w, AI_VCA_RGB_PLANAR_888, m.jpegSrc.pVir);
    uint32_t length = 0;
    if (ok) {
        void* planes[6] = {m.jpegSrc.pVir,
                           static_cast<uint8_t*>(m.jpegSrc.pVir) + w * h,
                           static_cast<uint8_t*>(m.jpegSrc.pVir) + w * h,
                           m.jpegSrc.pPhy,
                           static_cast<uint8_t*>(m.jpegSrc.pPhy) + w * h,
                           static_cast<uint8_t*>(m.jpegSrc.pPhy) + w * h};
        ok = ai_util_encodeJpg(m.jpgHandle, planes, w, h, jpegOut, AI_FRCNN_JPEG_ROOM, &length, kJpegQuality,
                               ai_util_getMemDdrId()) == 0;
    }
    result.jpegAddr = vez::addressWord(jpegOut);
    if (ok) {
        result.jpegLen = length;
    } else {
        AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "chan %d fd imageData ai_util_encodeJpg error!", static_cast<int>(chan));
        result.jpegLen = 0;
    }
    return ok;
}

} // namespace

extern "C" void ai_mgr_callBack(AI_RESULT_BACK_INFO* pInfo)
{
    if (g_mgrCom == nullptr) {
        AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "mgr is not init.");
        return;
    }
    if (pInfo == nullptr || pInfo->pResult == nullptr) {
        AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "param error");
        return;
    }
    if (pInfo->resultLen < AI_FRCNN_RESULT_BYTES) {
        AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "ai_mgr_callBack param error");
        return;
    }
    auto& result = *static_cast<AI_VCA_FRCNN_OUT_INFO*>(pInfo->pResult);
    const uint32_t chan = result.mgrChan;
    if (chan >= AI_MGR_CHANNELS)
        return;
    MgrChannel& m = g_mgrChans[chan];
    /* Held until the host has returned: the other task's result waits, so the buffer the host
     * reads is not rewritten under it. */
    VcaSemLock delivery(m.muDelivery);
    void* buffer = nullptr;
    bool jpegOk = true;
    {
        /* Held while the buffers are written only: get-config 20 from the host's callback
         * takes it. */
        VcaSemLock out(m.muVglOutMem);
        if (m.resultBuf.pVir == nullptr)
            return;
        /* A failed detection has no analysed picture to encode. */
        if (pInfo->aiVcaType == AI_VCA_PIC_FRCNN && pInfo->retValue == 0)
            jpegOk = addJpeg(m, chan, result);
        if (m.callback == nullptr)
            return;
        std::memcpy(m.resultBuf.pVir, &result, AI_FRCNN_RESULT_BYTES);
        buffer = m.resultBuf.pVir;
    }
    const int32_t retValue = (!jpegOk || pInfo->retValue != 0) ? 1 : 0;
    plugin_kit::deliver({m.callback, m.user},
                        {AI_VCA_PIC_FRCNN, retValue, buffer, AI_FRCNN_RESULT_BUF_BYTES, pInfo->pParamData});
}

int ai_mgr_serialise(uint32_t chan, AI_SERIAL_RESULT_PARAM* req, uint32_t len)
{
    if (chan >= AI_MGR_CHANNELS || req == nullptr || len < sizeof(AI_SERIAL_RESULT_PARAM)) {
        AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "param error! chan %d, pBuf %p, size %d", static_cast<int>(chan),
               static_cast<void*>(req), static_cast<int>(len));
        return AI_FRCNN_ERR_PARAM;
    }
    if (req->pResult == nullptr || req->resultLen < AI_FRCNN_RESULT_BYTES) {
        AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "param error! pInbuf %p, size %d", req->pResult,
               static_cast<int>(req->resultLen));
        return AI_FRCNN_ERR_PARAM;
    }
    MgrChannel& m = g_mgrChans[chan];
    VcaSemLock serial(m.muVcaSeralize);
    if (m.serialBuf.pVir == nullptr) {
        AI_LOG(VEZLOG_LEVEL_INFO, kSource, "stSeralizeDataMem.memSize:%d ",
               static_cast<int>(AI_FRCNN_RESULT_BUF_BYTES));
        if (DspVcaAllocMem(&m.serialBuf.pPhy, &m.serialBuf.pVir, AI_FRCNN_RESULT_BUF_BYTES, 64, 1, "seralizeDataMem") !=
            0) {
            m.serialBuf = MgrBuffer{};
            AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "AI_ERR_MEM_ALLOC_FAILED");
            return AI_FRCNN_ERR_MEM_ALLOC;
        }
        m.serialBuf.size = AI_FRCNN_RESULT_BUF_BYTES;
    }
    /* The result may be the channel's own result buffer, which the tasks write under
     * muVglOutMem; from the host's callback the one in hand, which no task rewrites before the
     * callback returns. */
    VcaSemLock out(m.muVglOutMem);
    auto* block = static_cast<uint8_t*>(m.serialBuf.pVir);
    std::memset(block, 0, m.serialBuf.size);
    std::memcpy(block, req->pResult, AI_FRCNN_RESULT_BYTES);
    auto& copy = *reinterpret_cast<AI_VCA_FRCNN_OUT_INFO*>(block);
    const uint32_t jpegLen = copy.jpegLen;
    const uint32_t jpegAddr = copy.jpegAddr;
    std::memset(copy.planes, 0, sizeof copy.planes);
    copy.jpegAddr = 0;
    copy.addrWord = 0;
    const uint32_t room = AI_FRCNN_RESULT_BUF_BYTES - AI_FRCNN_RESULT_BYTES;
    if (jpegLen > room) {
        AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "seralize mem not enugh! pic size %d, remain mem %d",
               static_cast<int>(jpegLen), static_cast<int>(room));
        AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "serial jpg fail");
        return -1;
    }
    if (jpegLen != 0) {
        if (jpegAddr == 0) {
            AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "serial jpg fail");
            return -1;
        }
        std::memcpy(block + AI_FRCNN_RESULT_BYTES, reinterpret_cast<const void*>(uintptr_t{jpegAddr}), jpegLen);
    }
    req->pSerialVir = m.serialBuf.pVir;
    req->pSerialPhy = m.serialBuf.pPhy;
    req->serialBufSize = m.serialBuf.size;
    req->serialLen = AI_FRCNN_RESULT_BYTES + jpegLen;
    return 0;
}
