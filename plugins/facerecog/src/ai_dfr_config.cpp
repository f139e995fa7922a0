// The configuration slots: the input wait policy, the quality check of set-config 14, the
// supported types and processing limits, library information and the result's transfer forms.
// Channel 4 belongs to the face feature library service.
#include <cstdio>
#include <cstring>

#include "ai_frc.h"
#include "dfr_ctrl.h"
#include "dsputil_sem_lock.h"
#include "face_quality.h"
#include "vezlog.h"

namespace dfr_plugin {

namespace {

// The least buffer the transfer forms accept. They use at most w[0] to w[5], six pointer-sized
// words: 24 bytes with 4-byte words, 48 with 8-byte ones, so both fit.
constexpr uint32_t kSerialWords = 15; /* 60 bytes */

// Judges quality values from the request against thresholds from the same request and writes the
// verdict back into it. It reads no stored threshold, and the two output fields are left alone on
// an error.
int ai_dfr_getQualThreshold(uint32_t chan, void* buf, uint32_t len)
{
    if (chan > 3 || buf == nullptr || len < AI_FRC_SUB_PARAM_BYTES)
        return AI_DFR_ERR_PARAM;
    auto* sub = static_cast<AI_FRC_SUB_PARAM*>(buf);
    if (sub->configType != 2)
        return AI_DFR_ERR_CONFIG;
    if (sub->pBuf == nullptr || sub->bufSize < sizeof(AI_DFR_QUALITY_CHECK_REQ)) {
        AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "pBuf %p bufSize %d configType %d error", sub->pBuf,
               static_cast<int>(sub->bufSize), static_cast<int>(sub->configType));
        return AI_DFR_ERR_PARAM;
    }
    if (chan >= channelCount())
        return AI_DFR_ERR_PARAM;
    auto* req = static_cast<AI_DFR_QUALITY_CHECK_REQ*>(sub->pBuf);
    DFR_QUALITY_THRESHOLD t{};
    auto* tw = reinterpret_cast<uint32_t*>(&t);
    std::memcpy(tw, req->thresholdWords0, sizeof req->thresholdWords0);
    // The indices are byte offsets divided by four: 192 / 4 is word 48 here, and 8 / 4 and 184 / 4
    // below are words 2 and 46.
    tw[192 / 4] = req->thresholdWord192;
    union {
        DFR_QUALITY_RESULT result;
        uint32_t words[64];
    } q{};
    q.words[0] = req->qualityWord0;
    std::memcpy(&q.words[8 / 4], req->qualityWords8, sizeof req->qualityWords8);
    std::memcpy(&q.words[184 / 4], req->qualityWords184, sizeof req->qualityWords184);
    Ctrl& c = state().ctrl[chan];
    DFR_QUALITY_CHECK check{};
    uint32_t rc;
    {
        // attrLock guards the quality workspace as well: closeChannel releases that workspace
        // while holding the same lock.
        VcaSemLock lock(c.attrLock);
        rc = VEZFR_Quality_Check_Score_v4(state().models.handle[kQual], c.workspace[kQual], &t, &q.result, &check);
    }
    if (rc != DFR_OK) {
        AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "VEZFR_Quality_Get_Threshold error 0x%x", static_cast<unsigned>(rc));
        return AI_DFR_ERR_QUALITY_CHECK;
    }
    req->outFailed = check.failed;
    req->outFailMask = check.failMask;
    return 0;
}

/* Month number of a __DATE__ text ("Nov 25 2022"). */
int16_t monthOf(const char* date)
{
    static const char kMonths[] = "JanFebMarAprMayJunJulAugSepOctNovDec";
    // Month i + 1 begins at offset 3 * i: "Nov" matches at offset 30, where i is 10, and gives 11.
    // A text that matches none gives 0.
    for (int16_t i = 0; i < 12; ++i)
        if (std::strncmp(date, kMonths + 3 * i, 3) == 0)
            return static_cast<int16_t>(i + 1);
    return 0;
}

int libraryInfo(void* buf, uint32_t len)
{
    if (buf == nullptr || len < sizeof(AI_VCA_LIBRARY_INFO)) {
        AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "bufSize %d AI_VCA_LIBRARY_INFO %u", static_cast<int>(len),
               static_cast<unsigned>(sizeof(AI_VCA_LIBRARY_INFO)));
        return AI_DFR_ERR_PARAM;
    }
    auto* info = static_cast<AI_VCA_LIBRARY_INFO*>(buf);
    const char* date = "Nov 25 2022";
    const char* time = "14:29:29";
    int day = 0, year = 0, h = 0, m = 0, s = 0;
    // date + 4 steps over the month name and its blank; %d also skips the extra blank that
    // __DATE__ puts before a one-digit day.
    std::sscanf(date + 4, "%d %d", &day, &year);
    std::sscanf(time, "%d:%d:%d", &h, &m, &s);
    info->buildTime.year = static_cast<int16_t>(year);
    info->buildTime.month = monthOf(date);
    info->buildTime.day = static_cast<int16_t>(day);
    info->buildTime.hour = static_cast<int16_t>(h);
    info->buildTime.minute = static_cast<int16_t>(m);
    info->buildTime.second = static_cast<int16_t>(s);
    info->libraryType = AI_DFR_LIBRARY_TYPE;
    info->libraryMainVersion = 1;
    info->librarySecondVersion = 0;
    info->libraryThirdVersion = 0;
    info->vcaAlgorithmCnt = 1;
    info->vcaAlgorithmInfo[0].algorithmType = AI_DFR_LIBRARY_TYPE;
    info->vcaAlgorithmInfo[0].algorithmMainVersion = 4;
    info->vcaAlgorithmInfo[0].algorithmSecondVersion = 3;
    info->vcaAlgorithmInfo[0].algorithmThirdVersion = 300;
    return 0;
}

// buf is an array of pointer-sized words: w[0] and w[1] bring the result's address and size, w[2]
// to w[5] take back the copy's virtual and physical address, buffer size and data length. The copy
// lies in the channel's single buffer, so it holds until the next call or until closeChannel frees
// it.
int serialise(uint32_t chan, void* buf, uint32_t len)
{
    auto* w = static_cast<uintptr_t*>(buf);
    if (buf == nullptr || len < kSerialWords * 4 || w[0] == 0 || w[1] < sizeof(AI_DFR_RESULT)) {
        AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "param error");
        return AI_DFR_ERR_PARAM;
    }
    Ctrl& c = state().ctrl[chan];
    VcaSemLock lock(c.serialLock);
    // Allocated on first use and kept for later calls; closeChannel frees it under the same lock.
    if (c.serial.vir == nullptr) {
        if (DspVcaAllocMem(&c.serial.phy, &c.serial.vir, sizeof(AI_DFR_RESULT), 64, 1, "seralizeDataMem") != 0) {
            c.serial = {};
            return AI_DFR_ERR_MEM;
        }
        c.serial.size = sizeof(AI_DFR_RESULT);
    }
    std::memcpy(c.serial.vir, reinterpret_cast<const void*>(w[0]), sizeof(AI_DFR_RESULT));
    w[2] = reinterpret_cast<uintptr_t>(c.serial.vir);
    w[3] = reinterpret_cast<uintptr_t>(c.serial.phy);
    w[4] = c.serial.size;
    w[5] = sizeof(AI_DFR_RESULT);
    return 0;
}

// Copies nothing: the output address w[2] is the input address w[0], so the result lasts only as
// long as the caller's data. chan serves the log alone, so its range does not matter here.
int deserialise(uint32_t chan, void* buf, uint32_t len)
{
    auto* w = static_cast<uintptr_t*>(buf);
    if (buf == nullptr || len < kSerialWords * 4) {
        AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "aiVcaDfrChan:%d,param error:bufSize %u, %u", static_cast<int>(chan),
               static_cast<unsigned>(len), kSerialWords * 4);
        return AI_DFR_ERR_PARAM;
    }
    if (w[0] == 0 || w[1] < sizeof(AI_DFR_RESULT)) {
        AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "param error inbufSize:%u, %u", static_cast<unsigned>(w[1]),
               static_cast<unsigned>(sizeof(AI_DFR_RESULT)));
        return AI_DFR_ERR_PARAM;
    }
    w[2] = w[0];
    w[4] = sizeof(AI_DFR_RESULT);
    return 0;
}

} // namespace

int ai_dfr_setConfig(uint32_t chan, uint32_t type, void* buf, uint32_t len)
{
    if (chan > kFrcChannel)
        return AI_DFR_ERR_PARAM;
    if (chan == kFrcChannel)
        return AiVcaFrcSetConfig(chan, type, buf, len);
    if (chan >= channelCount())
        return AI_DFR_ERR_PARAM;
    Ctrl& c = state().ctrl[chan];
    switch (type) {
    // These types are accepted and ignored, with buf left unread.
    case 6:
    case 7:
    case 11:
    case 16:
        return 0;
    // The value is what takeInput waits by: 0 tries once, kWaitForever retries without end,
    // another value is a time-out in milliseconds.
    case 13: {
        if (buf == nullptr || len < 4) {
            AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "param error");
            return AI_DFR_ERR_PARAM;
        }
        /* The input task holds inputLock while it waits for records the stages give back once
         * their results are delivered. */
        VcaSemLock send(c.sendLock, VcaSemWait::NotFromHostCallback);
        // Taken after sendLock, as in ChannelLocks; the reverse order could deadlock with create
        // or destroy.
        VcaSemLock input(c.inputLock, VcaSemWait::NotFromHostCallback);
        // NotFromHostCallback can leave a lock untaken; the caller then gets AI_DFR_ERR_BUSY and
        // the policy stays as it was.
        if (!send.locked() || !input.locked())
            return AI_DFR_ERR_BUSY;
        uint32_t v;
        // Copied bytewise, because buf need not be aligned for a uint32_t.
        std::memcpy(&v, buf, 4);
        c.waitPolicy.store(v);
        return 0;
    }
    case 14:
        return ai_dfr_getQualThreshold(chan, buf, len);
    default:
        return AI_DFR_ERR_CONFIG;
    }
}

int ai_dfr_getConfig(uint32_t chan, uint32_t type, void* buf, uint32_t len)
{
    if (chan > kFrcChannel)
        return AI_DFR_ERR_PARAM;
    if (chan == kFrcChannel)
        return AiVcaFrcGetConfig(chan, type, buf, len);
    // Of these types just 20 touches a channel's Ctrl, so it alone tests chan against
    // channelCount(); the others also answer for a number between that count and kFrcChannel.
    switch (type) {
    case 2: {
        if (buf == nullptr || len < sizeof(AI_VCA_TYPE_INFO))
            return AI_DFR_ERR_PARAM;
        std::memset(buf, 0, sizeof(AI_VCA_TYPE_INFO));
        auto* info = static_cast<AI_VCA_TYPE_INFO*>(buf);
        info->aiVcaTypeNum = 2;
        info->aiVcaType[0] = AI_VCA_DFR_PIC;
        info->aiVcaType[1] = AI_VCA_FRC_MODEL;
        return 0;
    }
    case 4: {
        if (buf == nullptr || len < sizeof(AI_VCA_PROC_PARAM)) {
            AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "pBuf,bufSize %p %d", buf, static_cast<int>(len));
            return AI_DFR_ERR_PARAM;
        }
        // The structure goes both ways: the caller sets aiVcaType, which selects analyzeDataType.
        // An unknown type is reported through rc at the end, so the limits below are written in
        // that case too.
        auto* p = static_cast<AI_VCA_PROC_PARAM*>(buf);
        AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "pAiVcaProcParam->aiVcaType 0x%x", static_cast<unsigned>(p->aiVcaType));
        int rc = 0;
        if (p->aiVcaType == AI_VCA_DFR_PIC)
            p->analyzeDataType = 3;
        else if (p->aiVcaType == AI_VCA_FRC_MODEL)
            p->analyzeDataType = 5;
        else
            rc = AI_DFR_ERR_VCA_TYPE;
        p->maxWidth = 1920;
        p->maxHeight = 1088;
        p->maxSupportWidth = 4096;
        p->maxSupportHeight = 4096;
        p->bufNum = 8;
        p->bNoNeedBlackSide = 1;
        const uint32_t zero = 0;
        // Clears the four bytes at offset 44 by position, not by field name, so this line depends
        // on the layout of AI_VCA_PROC_PARAM.
        std::memcpy(reinterpret_cast<uint8_t*>(p) + 44, &zero, 4);
        return rc;
    }
    case 6:
    case 27:
        return 0;
    case 10:
        if (buf == nullptr || len < AI_FRC_SUB_PARAM_BYTES)
            return AI_DFR_ERR_PARAM;
        // Only tells whether the configType is known; nothing is written to buf.
        return static_cast<AI_FRC_SUB_PARAM*>(buf)->configType == 2 ? 0 : static_cast<int>(AI_DFR_ERR_CONFIG);
    case 19:
        return libraryInfo(buf, len);
    case 20:
        if (chan >= channelCount())
            return AI_DFR_ERR_PARAM;
        return serialise(chan, buf, len);
    case 21:
        return deserialise(chan, buf, len);
    default:
        return AI_DFR_ERR_CONFIG;
    }
}

} // namespace dfr_plugin
