/* Set-config and get-config of a manager channel: what the manager answers itself and what it
 * hands to the modules of the channel's chain. */
#include <cstring>

#include "ai_mgr_modules.h"
#include "ai_mgr_state.h"
#include "ai_vca_mgr.h"
#include "dsputil_sem_lock.h"
#include "dsputil_sys.h"
#include "vezlog.h"

namespace {

// The least buffer length for requests that carry a sub-parameter record; it is tested before the
// record is read or a channel lock is taken.
constexpr uint32_t kSubParamMin = 44;
// The version answer is a DSP_VCA_DATE_TIME with the five version words, 20 bytes, straight behind
// it. A shorter buffer is not written at all.
constexpr uint32_t kVersionMin = 48;
// Answer to a null or short buffer in two get-configs, the version and the algorithm parameters;
// the sub-parameter request reports the same case as AI_VCA_MGR_ERR_PARAM.
constexpr int kShortVersion = 0xe000000;
constexpr uint32_t kVersionWords[] = {11, 1, 7, 0, 237};
constexpr uint32_t kServedTypes[] = {AI_VCA_PED_CLS_VIDEO, AI_VCA_PED_CLS_PIC, AI_VCA_PED_CLS_OFG_FSA_PIC,
                                     AI_VCA_PED_OFG_FSA_VIDEO};

/* The build the library information names. */
constexpr char kBuildDate[] = "Nov  8 2022";
// libraryInfo reads both texts by fixed positions: month at 0, day at 4 and year at 7 of the date;
// hour, minute and second at 0, 3 and 6 of the time. A text in another layout would give wrong
// numbers without an error.
constexpr char kBuildTime[] = "19:33:39";

/* Set-config of every chain module whose code lies in [firstCode, lastCode]; the last answer,
 * or the first failure when asked to stop there. */
int setModules(AI_VCA_MGR_CTRL& m, uint32_t firstCode, uint32_t lastCode, uint32_t type, void* buf, uint32_t len,
               bool stopAtFailure)
{
    // Stays 0 when no chain entry matches, so a setting for a module the chain lacks counts as
    // accepted.
    int last = 0;
    for (uint32_t i = 0; i < m.algorithmNum; ++i) {
        const uint32_t code = m.algorithmType[i];
        // An entry of -1 has no module channel; cast to unsigned it would become 4294967295 and go
        // to the module as a channel number.
        if (code < firstCode || code > lastCode || m.algorithmChan[i] == -1)
            continue;
        const AI_VCA_MODULE_FUNC* row = AiVcaMgrModule(code);
        last = (row != nullptr && row->SetConfig != nullptr)
                   ? row->SetConfig(static_cast<uint32_t>(m.algorithmChan[i]), type, buf, len)
                   : static_cast<int>(AI_VCA_ERR_NO_MODULE);
        if (last != 0 && stopAtFailure) {
            // Indexed by module code, so the order of the texts must follow the codes.
            static const char* const kFailText[] = {"", "AiVcaFrcnnSetConfig errpr", "AiVcaPedSetConfig error",
                                                    "AiVcaClsSetConfig error", "AiVcaClsPicSetConfig error"};
            // The texts end at the picture classifier, code 4; a higher code would read past the
            // array, so its failure is returned without a log line.
            if (code <= AI_VCA_MODULE_CLS_PIC)
                AI_LOG(VEZLOG_LEVEL_ERROR, kAiMgrSource, "%s", kFailText[code]);
            // Modules earlier in the chain keep the new setting; nothing is rolled back.
            return last;
        }
    }
    return last;
}

// Get-config of the chain entries with one code. They all write the same buffer, so with two
// entries the later answer stands; with none the result is 0 and buf keeps what the caller put
// there.
int getModules(AI_VCA_MGR_CTRL& m, uint32_t code, uint32_t type, void* buf, uint32_t len)
{
    int last = 0;
    for (uint32_t i = 0; i < m.algorithmNum; ++i) {
        if (m.algorithmType[i] != code || m.algorithmChan[i] == -1)
            continue;
        const AI_VCA_MODULE_FUNC* row = AiVcaMgrModule(code);
        last = (row != nullptr && row->GetConfig != nullptr)
                   ? row->GetConfig(static_cast<uint32_t>(m.algorithmChan[i]), type, buf, len)
                   : static_cast<int>(AI_VCA_ERR_NO_MODULE);
    }
    return last;
}

// Modules are reset first, in chain order, and the manager's own busy frames are drained last. A
// module failure returns before the drain.
int AiVcaMgrResetVcaBuf(uint32_t chan, AI_VCA_MGR_CTRL& m)
{
    /* The tracking task delivers holding what its reset takes, and a reset half done would drop
     * the detector's frames without a result: from a host's result function the reset of a
     * chain with a detector or tracker is refused whole, before any module is touched. */
    if (DspVcaInHostCallback(nullptr) != 0) {
        for (uint32_t i = 0; i < m.algorithmNum; ++i) {
            const uint32_t code = m.algorithmType[i];
            if (code == AI_VCA_MODULE_FRCNN || code == AI_VCA_MODULE_HMS_PED) {
                AI_LOG(VEZLOG_LEVEL_WARN, kAiMgrSource, "aiVcaMgrChan:%d reset from a result function: refused",
                       static_cast<int>(chan));
                return static_cast<int>(AI_VCA_ERR_BUSY);
            }
        }
    }
    for (uint32_t i = 0; i < m.algorithmNum; ++i) {
        const uint32_t code = m.algorithmType[i];
        // Codes 3 to 6 get no reset request; a chain made of these alone goes straight to the
        // drain.
        if (code >= AI_VCA_MODULE_CLS && code <= AI_VCA_MODULE_FSA)
            continue;
        // Stands for a code that is neither skipped above nor a detector or tracker, such as 0 or
        // 7: the reset then fails instead of passing over it.
        int rc = static_cast<int>(AI_VCA_ERR_NO_MODULE);
        if (code == AI_VCA_MODULE_FRCNN || code == AI_VCA_MODULE_HMS_PED) {
            const AI_VCA_MODULE_FUNC* row = AiVcaMgrModule(code);
            rc =
                (row != nullptr && row->SetConfig != nullptr)
                    ? row->SetConfig(static_cast<uint32_t>(m.algorithmChan[i]), AI_SET_CONFIG_RESET_VCA_BUF, nullptr, 0)
                    : static_cast<int>(AI_VCA_ERR_NO_MODULE);
        }
        if (rc != 0) {
            AI_LOG(VEZLOG_LEVEL_ERROR, kAiMgrSource, "aiVcaMgrChan:%d AiVcaMgrResetVcaBuf error 0x%x",
                   static_cast<int>(chan), static_cast<unsigned>(rc));
            return rc;
        }
    }
    const int32_t free = AiVcaMgrDrainBusy(m);
    AI_LOG(VEZLOG_LEVEL_ERROR, kAiMgrSource, "aiVcaMgrChan %d buf w or h change freeQueue :%d", static_cast<int>(chan),
           static_cast<int>(free));
    return 0;
}

// The record is both question and answer: the host fills in aiVcaType, and the other fields set
// here are written back into the same record.
int procParam(void* buf, uint32_t len)
{
    if (buf == nullptr || len < sizeof(AI_VCA_PROC_PARAM))
        return static_cast<int>(AI_VCA_MGR_ERR_PARAM);
    auto& p = *static_cast<AI_VCA_PROC_PARAM*>(buf);
    int rc = 0;
    switch (p.aiVcaType) {
    case AI_VCA_PED_CLS_OFG_FSA_PIC:
    case AI_VCA_PED_CLS_PIC:
        p.analyzeDataType = AI_ANALYZE_VIDEO_PIC;
        break;
    case AI_VCA_PED_OFG_FSA_VIDEO:
    case AI_VCA_PED_CLS_VIDEO:
        p.analyzeDataType = AI_ANALYZE_BIT_STREAM;
        break;
    default:
        // The limits below are still filled in for an unknown type; analyzeDataType alone keeps
        // the host's value, and the caller gets the error.
        rc = static_cast<int>(AI_VCA_MGR_ERR_TYPE);
        break;
    }
    p.maxSupportWidth = 4096;
    p.maxSupportHeight = 2160;
    p.vcaFps = 10;
    p.bNoNeedBlackSide = 1;
    p.bNoNeedEqualRation = 1;
    p.reserved46 = 0;
    return rc;
}

int libraryInfo(void* buf, uint32_t len)
{
    if (buf == nullptr || len < sizeof(AI_VCA_LIBRARY_INFO)) {
        AI_LOG(VEZLOG_LEVEL_ERROR, kAiMgrSource, "bufSize %d AI_VCA_LIBRARY_INFO %u", static_cast<int>(len),
               static_cast<unsigned>(sizeof(AI_VCA_LIBRARY_INFO)));
        return static_cast<int>(AI_VCA_MGR_ERR_PARAM);
    }
    static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    auto& info = *static_cast<AI_VCA_LIBRARY_INFO*>(buf);
    // 13 remains when no month name matches. "Nov" matches at index 10 and gives 11.
    int16_t month = 13;
    for (int16_t i = 0; i < 12; ++i)
        if (std::strncmp(kBuildDate, kMonths[i], 3) == 0)
            month = static_cast<int16_t>(i + 1);
    // Reads n decimal digits and takes a blank as 0, because a day below ten is padded with a
    // blank: " 8" gives 0 * 10 + 8 = 8.
    auto number = [](const char* s, int n) {
        int v = 0;
        for (int i = 0; i < n; ++i)
            v = v * 10 + (s[i] == ' ' ? 0 : s[i] - '0');
        return static_cast<int16_t>(v);
    };
    info.buildTime.year = number(kBuildDate + 7, 4);
    info.buildTime.month = month;
    info.buildTime.day = number(kBuildDate + 4, 2);
    info.buildTime.hour = number(kBuildTime, 2);
    info.buildTime.minute = number(kBuildTime + 3, 2);
    info.buildTime.second = number(kBuildTime + 6, 2);
    // The record is not cleared first, so fields that are not assigned here keep what the caller's
    // buffer held.
    info.libraryType = AI_VCA_SCENE_LIB_TYPE;
    info.libraryMainVersion = 1;
    info.librarySecondVersion = 0;
    info.libraryThirdVersion = 0;
    info.vcaAlgorithmCnt = 1;
    info.vcaAlgorithmInfo[0].algorithmType = 11;
    info.vcaAlgorithmInfo[0].algorithmMainVersion = 1;
    info.vcaAlgorithmInfo[0].algorithmSecondVersion = 9;
    info.vcaAlgorithmInfo[0].algorithmThirdVersion = 0;
    return 0;
}

} // namespace

// chan serves as an index only after aiVcaMgrReady has accepted it. Requests that hand a parameter
// record to modules hold muConfig for the whole walk through the chain, so two of them on one
// channel cannot interleave and leave the modules with a mix of both.
extern "C" int AiVcaMgrSetConfig(uint32_t chan, uint32_t type, void* pBuf, uint32_t len)
{
    if (!aiVcaMgrReady(chan))
        return static_cast<int>(AI_VCA_MGR_ERR_PARAM);
    AI_VCA_MGR_CTRL& m = g_aiVcaMgrCtrl[chan];
    switch (type) {
    case AI_SET_CONFIG_VCA_ALGORITHM_PARM: {
        if (pBuf == nullptr || len < sizeof(AI_VCA_PED_ALG_PARAM))
            return static_cast<int>(AI_VCA_MGR_ERR_PARAM);
        VcaSemLock config(m.muConfig);
        // The same record goes to the modules with codes 1 to 4. The walk goes on after a refusal,
        // so one module's error does not keep the setting from those behind it.
        return setModules(m, AI_VCA_MODULE_FRCNN, AI_VCA_MODULE_CLS_PIC, type, pBuf, len, false);
    }
    case AI_SET_CONFIG_VCA_SUB_PARAM: {
        if (pBuf == nullptr || len < kSubParamMin)
            return static_cast<int>(AI_VCA_MGR_ERR_PARAM);
        VcaSemLock config(m.muConfig);
        const auto& sub = *static_cast<const AI_PED_SUB_PARAM*>(pBuf);
        // A library selection is recognised by its exact length and is kept in the manager for the
        // compare step. The same record on a channel of another type, or one with another length,
        // goes to the tracking module below.
        if (m.aiVcaType == AI_VCA_PED_OFG_FSA_VIDEO && sub.pConfig != nullptr &&
            sub.configLen == sizeof(AI_VCA_FSA_LIB_SELECT)) {
            {
                // AiVcaMgrLibSelect reads under this same lock, so it cannot see a half-copied
                // selection. It takes muSelect alone and need not wait for modules working under
                // muConfig. Here the order is muConfig, then muSelect; taking them the other way
                // round elsewhere could deadlock.
                VcaSemLock select(m.muSelect);
                std::memcpy(&m.fsa.libSelect, sub.pConfig, sizeof m.fsa.libSelect);
            }
            AI_LOG(VEZLOG_LEVEL_ERROR, kAiMgrSource, "aiVcaMgrChan %d libNum %d ", static_cast<int>(chan),
                   static_cast<int>(m.fsa.libSelect.libNum));
            return 0;
        }
        return setModules(m, AI_VCA_MODULE_HMS_PED, AI_VCA_MODULE_HMS_PED, type, pBuf, len, false);
    }
    // Accepted without any effect, so a host that sends it gets no error.
    case AI_SET_CONFIG_SCHEDULER:
        return 0;
    case AI_SET_CONFIG_RESET_VCA_BUF:
        return AiVcaMgrResetVcaBuf(chan, m);
    case AI_SET_CONFIG_WAIT_BUF_TIME: {
        // The manager's own wait time comes first: stageFrame uses it when no frame node is free.
        // A refused value never reaches the modules, but an accepted one stays set here even if a
        // module fails afterwards.
        if (!m.waitBufTime.setFrom(pBuf, len)) {
            AI_LOG(VEZLOG_LEVEL_ERROR, kAiMgrSource, "param error");
            return static_cast<int>(AI_VCA_MGR_ERR_PARAM);
        }
        // Unlike the parameter requests, this one stops at the first failing module and returns
        // its error.
        const int rc = setModules(m, AI_VCA_MODULE_FRCNN, AI_VCA_MODULE_CLS_PIC, type, pBuf, len, true);
        if (rc != 0)
            return rc;
        AI_LOG(VEZLOG_LEVEL_INFO, kAiMgrSource, "aiVcaMgrChan %d waitBufTime:%d", static_cast<int>(chan),
               static_cast<int>(m.waitBufTime.get()));
        return 0;
    }
    case AI_SET_CONFIG_LIB_PARAM: {
        if (pBuf == nullptr || len < kSubParamMin)
            return static_cast<int>(AI_VCA_MGR_ERR_PARAM);
        VcaSemLock config(m.muConfig);
        return setModules(m, AI_VCA_MODULE_FSA, AI_VCA_MODULE_FSA, type, pBuf, len, false);
    }
    default:
        return static_cast<int>(AI_VCA_MGR_ERR_CONFIG_TYPE);
    }
}

// Returns a copy made while the lock is held, so the caller can use it after a later set-config
// has changed the channel's selection.
AI_VCA_FSA_LIB_SELECT AiVcaMgrLibSelect(AI_VCA_MGR_CTRL& m)
{
    VcaSemLock select(m.muSelect);
    return m.fsa.libSelect;
}

extern "C" int AiVcaMgrGetConfig(uint32_t chan, uint32_t type, void* pBuf, uint32_t len)
{
    // The range is tested for library-level questions as well, although their answers do not
    // depend on the channel.
    if (chan >= AI_VCA_MGR_CHANNELS)
        return static_cast<int>(AI_VCA_MGR_ERR_PARAM);
    /* The library-level questions need no channel records: they are answered before Init too. */
    const bool channelAsked = type == AI_GET_CONFIG_VCA_ALGORITHM_PARM || type == AI_GET_CONFIG_VCA_SUB_PARAM ||
                              type == AI_GET_CONFIG_SERIALIZ_SET_CONFIG_DATA ||
                              type == AI_GET_CONFIG_SERIALIZ_RESULT_DATA;
    if (channelAsked && !aiVcaMgrReady(chan))
        return static_cast<int>(AI_VCA_MGR_ERR_PARAM);
    AI_VCA_MGR_CTRL* const ctrl = g_aiVcaMgrCtrl;
    switch (type) {
    case AI_GET_CONFIG_VERSION: {
        if (pBuf == nullptr || len < kVersionMin)
            return kShortVersion;
        auto* out = static_cast<uint8_t*>(pBuf);
        DSP_VCA_DATE_TIME date{};
        ai_util_getBuildDate(&date);
        // Copied as bytes, so pBuf needs no particular alignment; the version words start at
        // offset sizeof date.
        std::memcpy(out, &date, sizeof date);
        std::memcpy(out + sizeof date, kVersionWords, sizeof kVersionWords);
        return 0;
    }
    case AI_GET_LIBRARY_SUPPORT_VCA_TYPE: {
        if (pBuf == nullptr || len < sizeof(AI_VCA_TYPE_INFO))
            return static_cast<int>(AI_VCA_MGR_ERR_PARAM);
        // Clears the whole buffer, not just the record. The loop below depends on it, as
        // aiVcaTypeNum must start at 0.
        std::memset(pBuf, 0, len);
        auto& info = *static_cast<AI_VCA_TYPE_INFO*>(pBuf);
        // The counter is also the index: the four types fill entries 0 to 3 and leave aiVcaTypeNum
        // at 4.
        for (uint32_t t : kServedTypes)
            info.aiVcaType[info.aiVcaTypeNum++] = t;
        return 0;
    }
    case AI_GET_CONFIG_VCA_PROC_PARAM:
        return procParam(pBuf, len);
    case AI_GET_CONFIG_VCA_ALGORITHM_PARM: {
        if (pBuf == nullptr || len < kSubParamMin)
            return kShortVersion;
        VcaSemLock config(ctrl[chan].muConfig);
        // The tracking module alone is asked, although set-config gives these parameters to the
        // detector and the classifiers too.
        return getModules(ctrl[chan], AI_VCA_MODULE_HMS_PED, type, pBuf, len);
    }
    case AI_GET_CONFIG_VCA_SUB_PARAM:
    case AI_GET_CONFIG_SERIALIZ_SET_CONFIG_DATA: {
        if (pBuf == nullptr || len < kSubParamMin)
            return static_cast<int>(AI_VCA_MGR_ERR_PARAM);
        VcaSemLock config(ctrl[chan].muConfig);
        // Both requests go to the compare module; in a chain without one the answer is 0 and the
        // buffer is unchanged.
        return getModules(ctrl[chan], AI_VCA_MODULE_FSA, type, pBuf, len);
    }
    case AI_GET_CONFIG_LIBRARY_INFO:
        return libraryInfo(pBuf, len);
    case AI_GET_CONFIG_SERIALIZ_RESULT_DATA:
        // No lock is taken here because the callee takes muSerial itself.
        return AiVcaSerialStructChange(chan, pBuf, len);
    case AI_GET_CONFIG_MODELING_VERSION:
        // Reports success without writing to pBuf.
        return 0;
    default:
        return static_cast<int>(AI_VCA_MGR_ERR_CONFIG_TYPE);
    }
}
