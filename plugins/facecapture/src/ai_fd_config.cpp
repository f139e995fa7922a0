/* Face capture plugin: the configuration slots (processing parameters, sub-parameters of the
 * tracker, queue reset, scale-buffer wait; the library questions and the tracker read-back).
 * Serialisation lives in ai_fd_serial.cpp; the testing entries in ai_fd_testing.cpp. */
#include <algorithm>
#include <atomic>
#include <cstring>

#include "ai_fd_settings.h"
#include "kit_wait.h"
#include "dsputil_sem_lock.h"
#include "face_track.h"
#include "vca_shield.h"
#include "vezlog.h"
#include "ai_fd_serial.h"
#include "ai_fd_channel.h"

namespace {

// This limit, the next one, the frame rate and the buffer count are only handed to the host by
// ai_fd_getConfig; setProcParam doesn't compare a requested size with them.
constexpr uint32_t kMaxSupportWidth = 3840;
constexpr uint32_t kMaxSupportHeight = 2160;
constexpr uint32_t kVcaFps = 12;
constexpr uint16_t kDecoderBufNum = 32;
// The one failure code of the set path. The get path passes on the tracker's own code instead.
constexpr int kTrackerFailed = -1;

// Works on a local copy: zero or out-of-range fields are replaced first, then the picture size is
// checked, and only a copy that passes is stored. A refused call therefore leaves the channel's
// parameters as they were.
int setProcParam(AI_FD_CTRL& ctrl, const void* buf, uint32_t len)
{
    if (buf == nullptr || len < sizeof(AI_FD_PROC_PARAM))
        return AI_FD_ERR(AI_ERR_INVALID_PARAM);
    /* The input side reads the VCA size and the JPEG quality under the input lock. */
    VcaSemLock input(ctrl.inputLock, VcaSemWait::NotFromHostCallback);
    // Taken after the input lock, the same order as the queue reset in ai_fd_setConfig. Keep the
    // order equal in both, or two calls could each hold what the other waits for.
    StageLocks locks(ctrl, VcaSemWait::NotFromHostCallback);
    if (!input.locked() || !locks.held())
        return AI_FD_ERR_BUSY;
    AI_FD_PROC_PARAM next;
    std::memcpy(&next, buf, sizeof next);
    AI_LOG(VEZLOG_LEVEL_INFO, kAiFdSource, "bNeedDetectInfo:%d,bNeedSubFace:%d,picQuality:%d bfastOutPic %d",
           next.bNeedDetectInfo, next.bNeedSubFace, next.picQuality, static_cast<int>(next.bfastOutPic));
    // The track number can be lowered but not raised. With 20 stored, a request of 0 or 30 keeps
    // 20 and a request of 10 gives 10; after that, 15 gives 10 again.
    const uint32_t before = ctrl.procParam.trackNum;
    if (next.trackNum == 0 || next.trackNum > before)
        next.trackNum = before;
    next.trackNum = std::min(next.trackNum, AI_FD_MAX_TRACK_NUM);
    // Zero picks the default; other sizes are rounded down to a multiple of 16, so 1000 becomes
    // 992. A request of 1 to 15 becomes 0 and is refused below. A scaleWidth of 0 skips the
    // comparison with the buffers.
    next.vcaWidth = next.vcaWidth == 0 ? AI_FD_DEFAULT_VCA_WIDTH : static_cast<uint16_t>(next.vcaWidth & ~15u);
    next.vcaHeight = next.vcaHeight == 0 ? AI_FD_DEFAULT_VCA_HEIGHT : static_cast<uint16_t>(next.vcaHeight & ~15u);
    /* The scale buffers keep the size they were made with: a larger picture would not fit, and
     * a side under 16 leaves no picture. */
    if (next.vcaWidth == 0 || next.vcaHeight == 0 ||
        (ctrl.scaleWidth != 0 && (next.vcaWidth > ctrl.scaleWidth || next.vcaHeight > ctrl.scaleHeight))) {
        AI_LOG(VEZLOG_LEVEL_ERROR, kAiFdSource, "vcaWidth %d vcaHeight %d error, buffers %d %d", next.vcaWidth,
               next.vcaHeight, static_cast<int>(ctrl.scaleWidth), static_cast<int>(ctrl.scaleHeight));
        return AI_FD_ERR(AI_ERR_INVALID_PARAM);
    }
    // Zero in this field and the next stands for "not given" and gets a fixed default.
    if (next.outPicInterval == 0)
        next.outPicInterval = 25;
    if (next.outPicMaxNum == 0)
        next.outPicMaxNum = 2;
    // Stored in one go while the input lock and the stage locks are both held, so a holder of
    // either sees the old set or the new one, not a mixture.
    ctrl.procParam = next;
    return 0;
}

/* The channel's tracker, or null (logged) when its workspace is not open. */
void* trackWorkspace(AI_FD_CTRL& ctrl)
{
    void* ws = ctrl.pWorkspace[AI_FD_STAGE_TRACK];
    // Both are needed for a tracker call: the workspace belongs to the channel, the model handle
    // is shared through g_aiFd.
    if (ws == nullptr || g_aiFd.model[AI_FD_STAGE_TRACK].handle == nullptr) {
        AI_LOG(VEZLOG_LEVEL_ERROR, kAiFdSource, "pFdHandle AI_FD_PROC_TRACK NULL");
        return nullptr;
    }
    return ws;
}

/* Hands one setting to the tracker: 0, or -1 (logged) without a workspace or on refusal. */
int setTracker(AI_FD_CTRL& ctrl, uint32_t key, const void* value, uint32_t length)
{
    void* ws = trackWorkspace(ctrl);
    if (ws == nullptr)
        return kTrackerFailed;
    const uint32_t rc = VEZFD_Track_SetConfig_v4(g_aiFd.model[AI_FD_STAGE_TRACK].handle, ws, key, value, length);
    // The library's code goes only to the log; callers get -1 whatever the reason.
    if (rc != DFR_OK) {
        AI_LOG(VEZLOG_LEVEL_ERROR, kAiFdSource, "VEZFD_Track_SetConfig failed:0x%x", rc);
        return kTrackerFailed;
    }
    return 0;
}

/* Reads one setting from the open tracker: 0, or the tracker's code (logged). */
int getTracker(AI_FD_CTRL& ctrl, uint32_t key, void* value, uint32_t length)
{
    // Relies on getSubParam, which returns early when the channel has no tracker workspace.
    const uint32_t rc = VEZFD_Track_GetConfig_v4(g_aiFd.model[AI_FD_STAGE_TRACK].handle,
                                                 ctrl.pWorkspace[AI_FD_STAGE_TRACK], key, value, length);
    if (rc != DFR_OK) {
        AI_LOG(VEZLOG_LEVEL_ERROR, kAiFdSource, "VEZFD_Track_GetConfig failed:0x%x", rc);
        return static_cast<int>(rc);
    }
    return 0;
}

/* A size filter's rectangles in whole VCA pixels of the width (the tracker compares sizes
 * there), kept inside the picture. */
void rescaleSizeFilter(FD_RULE& rule, float vcaW, float vcaH)
{
    // The loop runs over pointers into the rule, so the writes below change the caller's rule.
    // Each rectangle is x, y, width, height as fractions of the picture.
    for (float* r : {rule.minRect, rule.maxRect}) {
        /* Whole pixels; a side that is no number of pixels (negative, not a number) is none. */
        const float pixels = vcaW * r[2];
        // The cap comes before the cast because converting a float beyond the integer's range is
        // undefined. Not-a-number fails the >= test and ends as 0.
        const float side =
            pixels >= 1.0f ? static_cast<float>(static_cast<uint32_t>(std::min(pixels, 65535.0f))) : 0.0f;
        // The side is cut to whole pixels: at a width of 640, 0.101 is 64.64 pixels, becomes 64
        // and is stored as 0.1.
        r[2] = side / vcaW;
        // The height sent by the host is not used. It is derived from the width, so the filter is
        // a square in pixels: a side of 64 in a 640 x 360 picture gives 0.1 by about 0.178.
        r[3] = side / vcaH;
        // Clips at the right edge: x 0.95 with width 0.1 leaves 0.05. Width and height are clipped
        // separately, so a clipped filter need not stay square.
        if (r[2] + r[0] >= 1.0f)
            r[2] = 1.0f - r[0];
        if (r[3] + r[1] >= 1.0f)
            r[3] = 1.0f - r[1];
    }
    AI_LOG(VEZLOG_LEVEL_INFO, kAiFdSource, "min(x = %f, y = %f, w = %f, h=%f)max(x = %f, y = %f, w=%f, h=%f)",
           static_cast<double>(rule.minRect[0]), static_cast<double>(rule.minRect[1]),
           static_cast<double>(rule.minRect[2]), static_cast<double>(rule.minRect[3]),
           static_cast<double>(rule.maxRect[0]), static_cast<double>(rule.maxRect[1]),
           static_cast<double>(rule.maxRect[2]), static_cast<double>(rule.maxRect[3]));
}

// The tracker gets a rescaled copy while the channel keeps the list as the host sent it. Rules
// without a size filter go through unchanged, and a VCA size of 0 skips the rescaling, which
// divides by it.
int setRuleList(uint32_t chan, AI_FD_CTRL& ctrl, const AI_FD_SUB_PARAM& sub)
{
    FD_RULE_LIST list;
    std::memcpy(&list, sub.pBuf, sizeof list);
    const auto vcaW = static_cast<float>(ctrl.procParam.vcaWidth);
    const auto vcaH = static_cast<float>(ctrl.procParam.vcaHeight);
    for (FD_RULE& rule : list.rule)
        if (rule.sizeFilterEnable != 0 && vcaW > 0.0f && vcaH > 0.0f)
            rescaleSizeFilter(rule, vcaW, vcaH);
    AI_LOG(VEZLOG_LEVEL_INFO, kAiFdSource, "chan %d set FD rule success", static_cast<int>(chan));
    // Stored before the tracker is called, so the list and its changed flag stay in the channel
    // even when the call returns -1.
    std::memcpy(ctrl.ruleList, sub.pBuf, sizeof ctrl.ruleList);
    ctrl.bRuleChanged = 1;
    // Remembers the key touched last; setKeyPair looks at it when it meets a key it doesn't
    // forward.
    ctrl.trackKeySet = FD_TRACK_KEY_RULE_LIST;
    return setTracker(ctrl, FD_TRACK_KEY_RULE_LIST, &list, sub.bufSize);
}

// Unlike the rule list, the shield list goes to the tracker exactly as received. It too is stored
// first and stays after a failed call.
int setShieldList(AI_FD_CTRL& ctrl, const AI_FD_SUB_PARAM& sub)
{
    std::memcpy(ctrl.shieldList, sub.pBuf, sizeof ctrl.shieldList);
    ctrl.bShieldChanged = 1;
    ctrl.trackKeySet = FD_TRACK_KEY_SHIELD_LIST;
    return setTracker(ctrl, FD_TRACK_KEY_SHIELD_LIST, sub.pBuf, sub.bufSize);
}

// The keys whose single value may be forwarded to the tracker from a key pair or a key list.
bool isSensitivityKey(uint32_t key)
{
    return key == FD_TRACK_KEY_DET_SENSITIVITY || key == FD_TRACK_KEY_TRACK_SENSITIVITY;
}

// Forwards the supported pairs one by one in list order. An unsupported key is logged and skipped
// without ending the loop.
int setKeyList(AI_FD_CTRL& ctrl, const AI_FD_SUB_PARAM& sub)
{
    AI_FD_KEY_PARAM_LIST list;
    std::memcpy(&list, sub.pBuf, sizeof list);
    // Must come before the loop, which trusts count as the bound for param. Nothing has been
    // stored yet at this point.
    if (list.count > AI_FD_MAX_KEY_PARAMS) {
        AI_LOG(VEZLOG_LEVEL_ERROR, kAiFdSource, "keyParamList count %u above %u", list.count, AI_FD_MAX_KEY_PARAMS);
        return AI_FD_ERR(AI_ERR_INVALID_PARAM);
    }
    // The whole list is kept, including pairs skipped below. A later key list query overwrites it
    // with the values read from the tracker.
    ctrl.keyParamList = list;
    // Holds the return value of the latest tracker call and stays 0 when no pair is forwarded.
    int result = 0;
    for (uint32_t i = 0; i < list.count; ++i) {
        const AI_FD_KEY_PARAM& pair = list.param[i];
        if (!isSensitivityKey(pair.index)) {
            AI_LOG(VEZLOG_LEVEL_ERROR, kAiFdSource, " AI_FD_not support index:0x%x", pair.index);
            continue;
        }
        ctrl.trackKeySet = pair.index;
        result = setTracker(ctrl, pair.index, &pair.value, sizeof pair.value);
    }
    return result;
}

int setKeyPair(AI_FD_CTRL& ctrl, const AI_FD_SUB_PARAM& sub)
{
    AI_FD_KEY_PARAM pair;
    std::memcpy(&pair, sub.pBuf, sizeof pair);
    // Recorded for every key, also one that is then answered with -1.
    ctrl.keyIndex = pair.index;
    ctrl.keyValue = pair.value;
    if (isSensitivityKey(pair.index)) {
        ctrl.trackKeySet = pair.index;
        return setTracker(ctrl, pair.index, &pair.value, sizeof pair.value);
    }
    /* Another key names the sensitivity touched last with no value, which the tracker refuses. */
    if (ctrl.pWorkspace[AI_FD_STAGE_TRACK] != nullptr && isSensitivityKey(ctrl.trackKeySet)) {
        const int32_t none = 0;
        // The result is ignored because this path returns -1 in any case.
        setTracker(ctrl, ctrl.trackKeySet, &none, sizeof none);
    } else {
        AI_LOG(VEZLOG_LEVEL_ERROR, kAiFdSource, "pFdHandle AI_FD_PROC_TRACK NULL");
    }
    return kTrackerFailed;
}

/* Size of the record pBuf must hold for an index of set-config 7 (0: nothing is read). */
uint32_t subRecordSize(uint32_t index)
{
    switch (index) {
    case AI_FD_SUB_RULE_LIST:
        return sizeof(FD_RULE_LIST);
    case AI_FD_SUB_KEY_PAIR:
        return sizeof(AI_FD_KEY_PARAM);
    case AI_FD_SUB_KEY_LIST:
        return sizeof(AI_FD_KEY_PARAM_LIST);
    case AI_FD_SUB_SHIELD_LIST:
        return sizeof(VCA_SHIELD_LIST_4);
    // A size of 0 lets an unknown index pass the length check in ai_fd_setSubParam, whose switch
    // then logs it and returns 0.
    default:
        return 0;
    }
}

/* The request checks get-config 6 and set-config 7 share: 0 or 0x6000000 (logged). */
int checkSubParam(const AI_FD_SUB_PARAM* sub, uint32_t len)
{
    if (sub == nullptr || len < sizeof(AI_FD_SUB_PARAM))
        return AI_FD_ERR(AI_ERR_INVALID_PARAM);
    // Applies to every index, so even an unknown one needs a buffer of non-zero size.
    if (sub->pBuf == nullptr || sub->bufSize == 0) {
        AI_LOG(VEZLOG_LEVEL_ERROR, kAiFdSource, "pBuf %p,bufSize:%d error", sub->pBuf, static_cast<int>(sub->bufSize));
        return AI_FD_ERR(AI_ERR_INVALID_PARAM);
    }
    return 0;
}

// Expects a channel number already checked by ai_fd_getConfig. Without a tracker workspace it
// returns 0 and leaves pBuf untouched.
int getSubParam(uint32_t chan, AI_FD_SUB_PARAM* sub, uint32_t len)
{
    if (int rc = checkSubParam(sub, len); rc != 0)
        return rc;
    AI_FD_CTRL& ctrl = g_aiFd.pCtrl[chan];
    StageLocks locks(ctrl, VcaSemWait::NotFromHostCallback);
    if (!locks.held())
        return AI_FD_ERR_BUSY;
    if (ctrl.pWorkspace[AI_FD_STAGE_TRACK] == nullptr)
        return 0;
    switch (sub->index) {
    case AI_FD_SUB_RULE_LIST:
    case AI_FD_SUB_KEY_PAIR:
    case AI_FD_SUB_SHIELD_LIST:
        /* The index is taken as the tracker key. */
        return getTracker(ctrl, sub->index, sub->pBuf, sub->bufSize);
    case AI_FD_SUB_KEY_LIST: {
        // The read-back goes through the channel's own list, replacing what setKeyList stored
        // there. If a read fails, pBuf is not written, but the list may already be partly changed.
        AI_FD_KEY_PARAM_LIST& list = ctrl.keyParamList;
        list.count = 2;
        for (uint32_t i = 0; i < 2; ++i) {
            AI_FD_KEY_PARAM& pair = list.param[i];
            // Keys 1 and 2 are read, into entries 0 and 1.
            pair.index = i + 1;
            if (int rc = getTracker(ctrl, pair.index, &pair.value, sizeof pair.value); rc != 0)
                return rc;
            AI_LOG(VEZLOG_LEVEL_INFO, kAiFdSource, " aiVcaFdChan:%d, keyParamList.param[%u].value:%d",
                   static_cast<int>(chan), i, pair.value);
        }
        // A buffer smaller than the list gets only its leading bytes; a larger one keeps its tail
        // unchanged.
        std::memcpy(sub->pBuf, &list, std::min<uint32_t>(sub->bufSize, sizeof list));
        return 0;
    }
    default:
        return 0;
    }
}

// Writes fixed values only. The caller checks the buffer size first, and fields not set here keep
// what the buffer held.
void fillLibraryInfo(AI_VCA_LIBRARY_INFO& info)
{
    info.buildTime.year = 2022;
    info.buildTime.month = 9;
    info.buildTime.day = 16;
    info.buildTime.hour = 15;
    info.buildTime.minute = 49;
    info.buildTime.second = 40;
    info.libraryType = 2;
    info.libraryMainVersion = 1;
    info.librarySecondVersion = 0;
    info.libraryThirdVersion = 0;
    info.vcaAlgorithmCnt = 1;
    AI_VCA_AlGORITHM_INFO& alg = info.vcaAlgorithmInfo[0];
    alg.algorithmType = 2;
    alg.algorithmMainVersion = 4;
    alg.algorithmSecondVersion = 3;
    alg.algorithmThirdVersion = 300;
}

} // namespace

// Checks channel, request and record size before taking a lock, so a malformed request is refused
// without waiting. It repeats the channel check of ai_fd_setConfig because it can also be called
// directly.
int ai_fd_setSubParam(uint32_t chan, AI_FD_SUB_PARAM* sub, uint32_t len)
{
    if (!ai_fd_chanValid(chan))
        return AI_FD_ERR(AI_ERR_INVALID_PARAM);
    if (int rc = checkSubParam(sub, len); rc != 0)
        return rc;
    const uint32_t need = subRecordSize(sub->index);
    // The handlers copy whole records out of pBuf and count on this check for the length.
    if (sub->bufSize < need) {
        AI_LOG(VEZLOG_LEVEL_ERROR, kAiFdSource, "index %u bufSize %u below %u", sub->index, sub->bufSize, need);
        return AI_FD_ERR(AI_ERR_INVALID_PARAM);
    }
    AI_FD_CTRL& ctrl = g_aiFd.pCtrl[chan];
    // The stage locks alone are enough for setRuleList to read the VCA size, since setProcParam
    // writes it while holding them as well.
    StageLocks locks(ctrl, VcaSemWait::NotFromHostCallback);
    if (!locks.held())
        return AI_FD_ERR_BUSY;
    switch (sub->index) {
    case AI_FD_SUB_RULE_LIST:
        return setRuleList(chan, ctrl, *sub);
    case AI_FD_SUB_SHIELD_LIST:
        return setShieldList(ctrl, *sub);
    case AI_FD_SUB_KEY_LIST:
        return setKeyList(ctrl, *sub);
    case AI_FD_SUB_KEY_PAIR:
        return setKeyPair(ctrl, *sub);
    default:
        AI_LOG(VEZLOG_LEVEL_ERROR, kAiFdSource, " AI_FD not support aiVcaFdChan:%d", static_cast<int>(chan));
        return 0;
    }
}

extern "C" {

// Takes no lock before the switch: each case, or the function it calls, takes those it needs.
int ai_fd_setConfig(uint32_t chan, uint32_t type, void* buf, uint32_t len)
{
    if (!ai_fd_chanValid(chan))
        return AI_FD_ERR(AI_ERR_INVALID_PARAM);
    AI_FD_CTRL& ctrl = g_aiFd.pCtrl[chan];
    switch (type) {
    case AI_SET_CONFIG_VCA_ALGORITHM_PARM:
        return setProcParam(ctrl, buf, len);
    case AI_SET_CONFIG_VCA_SUB_PARAM:
        return ai_fd_setSubParam(chan, static_cast<AI_FD_SUB_PARAM*>(buf), len);
    // Accepted without any effect.
    case AI_SET_CONFIG_SCHEDULER:
        return 0;
    case AI_SET_CONFIG_RESET_VCA_BUF: {
        VcaSemLock input(ctrl.inputLock, VcaSemWait::NotFromHostCallback);
        StageLocks locks(ctrl, VcaSemWait::NotFromHostCallback);
        if (!input.locked() || !locks.held())
            return AI_FD_ERR_BUSY;
        // Runs with the input lock and the stage locks held, so neither side works on the queues
        // during the flush.
        ai_fd_flushQue(chan);
        return 0;
    }
    case AI_SET_CONFIG_WAIT_BUF_TIME: {
        // The wait time is set under the input lock alone; the stages are not held up for it.
        VcaSemLock input(ctrl.inputLock, VcaSemWait::NotFromHostCallback);
        if (!input.locked())
            return AI_FD_ERR_BUSY;
        if (!ctrl.waitBufTime.setFrom(buf, len)) {
            AI_LOG(VEZLOG_LEVEL_ERROR, kAiFdSource, "param error");
            return AI_FD_ERR(AI_ERR_INVALID_PARAM);
        }
        return 0;
    }
    default:
        return AI_FD_ERR(AI_ERR_NOT_SUPPORT_CONFIG_TYPE);
    }
}

int ai_fd_getConfig(uint32_t chan, uint32_t type, void* buf, uint32_t len)
{
    if (!ai_fd_chanValid(chan))
        return AI_FD_ERR(AI_ERR_INVALID_PARAM);
    switch (type) {
    case AI_GET_LIBRARY_SUPPORT_VCA_TYPE: {
        if (buf == nullptr || len < sizeof(AI_VCA_TYPE_INFO))
            return AI_FD_ERR(AI_ERR_INVALID_PARAM);
        // Clears all len bytes, not just the structure, so unused type entries read as zero.
        std::memset(buf, 0, len);
        auto* info = static_cast<AI_VCA_TYPE_INFO*>(buf);
        info->aiVcaTypeNum = 1;
        info->aiVcaType[0] = AI_VCA_VIDEO_FD;
        return 0;
    }
    case AI_GET_CONFIG_VCA_PROC_PARAM: {
        if (buf == nullptr || len < sizeof(AI_VCA_PROC_PARAM))
            return AI_FD_ERR(AI_ERR_INVALID_PARAM);
        auto* p = static_cast<AI_VCA_PROC_PARAM*>(buf);
        p->maxSupportWidth = kMaxSupportWidth;
        p->maxSupportHeight = kMaxSupportHeight;
        p->vcaFps = kVcaFps;
        p->bufNum = kDecoderBufNum;
        // The type is an input the host fills in beforehand. On a mismatch the limits above are
        // already written, but analyzeDataType is not.
        if (p->aiVcaType != AI_VCA_VIDEO_FD)
            return AI_FD_ERR(AI_ERR_TYPE_ERROR);
        p->analyzeDataType = AI_ANALYZE_BIT_STREAM;
        return 0;
    }
    case AI_GET_CONFIG_VCA_ALGORITHM_PARM:
        return getSubParam(chan, static_cast<AI_FD_SUB_PARAM*>(buf), len);
    case AI_GET_CONFIG_LIBRARY_INFO:
        if (buf == nullptr || len < sizeof(AI_VCA_LIBRARY_INFO)) {
            AI_LOG(VEZLOG_LEVEL_ERROR, kAiFdSource, "bufSize %d AI_VCA_LIBRARY_INFO %u", static_cast<int>(len),
                   static_cast<unsigned>(sizeof(AI_VCA_LIBRARY_INFO)));
            return AI_FD_ERR(AI_ERR_INVALID_PARAM);
        }
        fillLibraryInfo(*static_cast<AI_VCA_LIBRARY_INFO*>(buf));
        return 0;
    case AI_GET_CONFIG_SERIALIZ_RESULT_DATA:
        return ai_fd_seralizeResult(chan, static_cast<AI_SERIAL_RESULT_PARAM*>(buf), len);
    case AI_GET_CONFIG_DESERIALIZ_RESULT_DATA:
        return ai_fd_deserialImageData(chan, static_cast<AI_SERIAL_RESULT_PARAM*>(buf), len);
    default:
        return AI_FD_ERR(AI_ERR_NOT_SUPPORT_CONFIG_TYPE);
    }
}

} // extern "C"
