// Stand-in for decode control in tests: eight channels that can be taken, opened, configured
// and fed, remembering everything; decoded frames come from the test through decode_fake_deliver.
#include "decode_fake.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <map>
#include <condition_variable>
#include <mutex>
#include <string>

namespace {

// Answers three cases: no free channel to take, handing back a channel nobody took, and a config
// call whose type or buffer the fake does not accept.
constexpr uint32_t kBusy = 0xFFFFFFFFu;

struct Channel {
    DecodeFakeChannel state{};
    // Holds the bytes given at open, so they outlive the caller's buffer.
    std::array<uint8_t, 64> userData{};
};

// All state sits behind one non-recursive mutex. The extern "C" functions lock it themselves, so
// none of them may be called while it is held.
struct Fake {
    std::mutex mutex;
    std::array<Channel, AI_DECODE_CHAN_COUNT> chan{};
    // Maps an exact function name to the code it returns. An entry stays in force until it is
    // overwritten or the fake is reset.
    std::map<std::string, uint32_t> failures;
    uint32_t inits = 0;
    uint32_t releases = 0;
    DecodeFakeRelease lastRelease{};
    bool holdBeginClose = false; // the next BeginClose waits
    bool keepHolding = false;    // ... until this is cleared
    uint32_t beginClosesWaiting = 0;
    std::condition_variable holdChanged;
};

// The function-local static is built on first use, which C++ makes thread-safe, and it keeps one
// address for the whole run.
Fake& fake()
{
    static Fake f;
    return f;
}

// The caller must already hold the mutex; locking here would deadlock. A missing entry and a
// stored 0 both mean that the call goes ahead.
uint32_t failure(const char* call)
{
    auto it = fake().failures.find(call);
    return it == fake().failures.end() ? 0 : it->second;
}

} // namespace

extern "C" {

uint32_t DspAiDecodeInit(void)
{
    std::lock_guard lock(fake().mutex);
    // Counted before the failure lookup, so failed inits are included.
    ++fake().inits;
    return failure("DspAiDecodeInit");
}

uint32_t DspAiDecodeQueueChan(uint32_t* pDecodeChan)
{
    std::lock_guard lock(fake().mutex);
    if (pDecodeChan == nullptr)
        return AI_DECODE_ERR_PARAM;
    if (const uint32_t code = failure("DspAiDecodeQueueChan"); code != 0)
        return code;
    // The lowest free number wins: with 0 and 2 taken, the caller gets 1.
    for (uint32_t n = 0; n < AI_DECODE_CHAN_COUNT; ++n) {
        if (!fake().chan[n].state.taken) {
            fake().chan[n].state.taken = true;
            *pDecodeChan = n;
            return 0;
        }
    }
    return kBusy;
}

uint32_t DspAiDecodeDeQueueChan(uint32_t decodeChan)
{
    std::lock_guard lock(fake().mutex);
    if (decodeChan >= AI_DECODE_CHAN_COUNT)
        return AI_DECODE_ERR_PARAM;
    DecodeFakeChannel& c = fake().chan[decodeChan].state;
    if (!c.taken)
        return kBusy;
    // Only the taken mark is cleared; the open state, counters and stored parameters remain.
    c.taken = false;
    return 0;
}

// Does not require the channel to be taken. Opening an open channel counts again and replaces its
// parameters.
uint32_t DspAiDecodeOpen(uint32_t decodeChan, AI_DECODE_OPEN_PARAM* pOpenParam)
{
    std::lock_guard lock(fake().mutex);
    if (decodeChan >= AI_DECODE_CHAN_COUNT || pOpenParam == nullptr)
        return AI_DECODE_ERR_PARAM;
    if (const uint32_t code = failure("DspAiDecodeOpen"); code != 0)
        return code;
    Channel& c = fake().chan[decodeChan];
    c.state.open = true;
    ++c.state.opens;
    c.state.openParam = *pOpenParam;
    // Clears bytes left from an earlier open: after 64 bytes and then 16, bytes 16 to 63 read as
    // zero.
    c.userData.fill(0);
    const uint32_t length = std::min<uint32_t>(pOpenParam->userDataLen, c.userData.size());
    if (pOpenParam->pUserData != nullptr)
        std::memcpy(c.userData.data(), pOpenParam->pUserData, length);
    // Points the stored parameters at the fake's own copy, because the caller's buffer may be gone
    // when a frame is delivered.
    c.state.openParam.pUserData = c.userData.data();
    // Takes the leading bytes of the user data, or zero when none was given. memcpy avoids any
    // alignment demand on the byte array.
    std::memcpy(&c.state.userWord, c.userData.data(), sizeof c.state.userWord);
    return 0;
}

void DspAiDecodeClose(uint32_t decodeChan)
{
    std::lock_guard lock(fake().mutex);
    // Closing a channel that is not open does nothing, so closes counts real transitions only.
    if (decodeChan >= AI_DECODE_CHAN_COUNT || !fake().chan[decodeChan].state.open)
        return;
    fake().chan[decodeChan].state.open = false;
    ++fake().chan[decodeChan].state.closes;
}

void DspAiDecodeBeginClose(uint32_t decodeChan)
{
    // A unique_lock is needed because the wait must release the mutex; otherwise the call that
    // ends the hold could never get in.
    std::unique_lock lock(fake().mutex);
    if (fake().holdBeginClose) {
        fake().holdBeginClose = false; // the next one only
        ++fake().beginClosesWaiting;
        // The predicate guards against spurious wakeups. beginCloses rises only after the wait, so
        // a held call shows up in beginClosesWaiting first.
        fake().holdChanged.wait(lock, [] { return !fake().keepHolding; });
        --fake().beginClosesWaiting;
    }
    if (decodeChan < AI_DECODE_CHAN_COUNT)
        ++fake().chan[decodeChan].state.beginCloses;
}

uint32_t DspAiDecodeSetConfig(uint32_t decodeChan, uint32_t configType, void* pBuf, uint32_t bufSize)
{
    std::lock_guard lock(fake().mutex);
    if (decodeChan >= AI_DECODE_CHAN_COUNT)
        return AI_DECODE_ERR_PARAM;
    if (const uint32_t code = failure("DspAiDecodeSetConfig"); code != 0)
        return code;
    DecodeFakeChannel& c = fake().chan[decodeChan].state;
    // A larger buffer is accepted, but only the size of the stored struct is copied.
    if (configType == AI_DECODE_CONFIG_PARAM && pBuf != nullptr && bufSize >= sizeof c.decodeParam) {
        std::memcpy(&c.decodeParam, pBuf, sizeof c.decodeParam);
        ++c.decodeParamSets;
        return 0;
    }
    if (configType == AI_DECODE_CONFIG_TIMEOUT && pBuf != nullptr && bufSize >= sizeof c.timeout) {
        std::memcpy(&c.timeout, pBuf, sizeof c.timeout);
        ++c.timeoutSets;
        return 0;
    }
    return kBusy;
}

uint32_t DspAiSendDataToDecode(uint32_t decodeChan, AI_INPUT_DATA_PACKET* pDataInput, AI_INPUT_DATA_PARAM* pParam,
                               uint32_t paramSize)
{
    std::lock_guard lock(fake().mutex);
    // paramSize must match exactly, unlike the config buffers, where a minimum is enough.
    if (decodeChan >= AI_DECODE_CHAN_COUNT || pDataInput == nullptr || pParam == nullptr ||
        paramSize != sizeof(AI_INPUT_DATA_PARAM))
        return AI_DECODE_ERR_PARAM;
    if (const uint32_t code = failure("DspAiSendDataToDecode"); code != 0)
        return code;
    DecodeFakeChannel& c = fake().chan[decodeChan].state;
    ++c.sends;
    // Plain struct copies: any pointer inside still refers to the caller's memory.
    c.lastPacket = *pDataInput;
    c.lastParam = *pParam;
    return 0;
}

uint32_t DspAiDecodeTrySendMediaInfo(uint32_t decodeChan, VEZ_MEDIAINFO* /*pMediaHead*/)
{
    std::lock_guard lock(fake().mutex);
    if (decodeChan >= AI_DECODE_CHAN_COUNT)
        return AI_DECODE_ERR_PARAM;
    if (const uint32_t code = failure("DspAiDecodeTrySendMediaInfo"); code != 0)
        return code;
    ++fake().chan[decodeChan].state.mediaInfos;
    return 0;
}

uint32_t DspAiDecodeTrySendMediaEnd(uint32_t decodeChan)
{
    std::lock_guard lock(fake().mutex);
    if (decodeChan >= AI_DECODE_CHAN_COUNT)
        return AI_DECODE_ERR_PARAM;
    if (const uint32_t code = failure("DspAiDecodeTrySendMediaEnd"); code != 0)
        return code;
    ++fake().chan[decodeChan].state.mediaEnds;
    return 0;
}

// Drops the result. A failure set under the Try name also stops this call from counting.
void DspAiDecodeSendMediaInfo(uint32_t decodeChan, VEZ_MEDIAINFO* pMediaHead)
{
    (void)DspAiDecodeTrySendMediaInfo(decodeChan, pMediaHead);
}

void DspAiDecodeSendMediaEnd(uint32_t decodeChan)
{
    (void)DspAiDecodeTrySendMediaEnd(decodeChan);
}

// The status of a channel's stream: the fake counts the media heads it was given as frames
// received and the end marks as frames dropped, so that a test sees which channel answered.
uint32_t DspAiDecodeGetStreamStatus(uint32_t decodeChan, DSP_VCA_STREAM_STATUS* pStatus)
{
    std::lock_guard lock(fake().mutex);
    if (decodeChan >= AI_DECODE_CHAN_COUNT || pStatus == nullptr)
        return AI_DECODE_ERR_PARAM;
    std::memset(pStatus, 0, sizeof *pStatus);
    pStatus->decodeStatus.vRecvStreamFrames = fake().chan[decodeChan].state.mediaInfos;
    pStatus->decodeStatus.vDecErrCnt = fake().chan[decodeChan].state.mediaEnds;
    return 0;
}

void DspAiDecodeReleaseFrame(AI_RESULT_BACK_INFO* pInfo)
{
    std::lock_guard lock(fake().mutex);
    if (pInfo == nullptr || pInfo->pResult == nullptr)
        return;
    ++fake().releases;
    // frameIdx receives the data type of the record, while decodeChan comes from the first four
    // bytes of the result.
    fake().lastRelease.frameIdx = static_cast<int32_t>(pInfo->aiVcaType);
    std::memcpy(&fake().lastRelease.decodeChan, pInfo->pResult, sizeof(uint32_t));
}

// Copies a snapshot under the lock. For a channel out of range, out is left untouched.
void decode_fake_channel(uint32_t decodeChan, DecodeFakeChannel* out)
{
    std::lock_guard lock(fake().mutex);
    if (decodeChan < AI_DECODE_CHAN_COUNT && out != nullptr)
        *out = fake().chan[decodeChan].state;
}

uint32_t decode_fake_inits(void)
{
    std::lock_guard lock(fake().mutex);
    return fake().inits;
}

// Nonzero arms a hold for one BeginClose; zero frees a waiting call and also cancels a hold not
// yet used.
void decode_fake_hold_begin_close(int32_t hold)
{
    {
        std::lock_guard lock(fake().mutex);
        fake().holdBeginClose = hold != 0;
        fake().keepHolding = hold != 0;
    }
    fake().holdChanged.notify_all();
}

// Lets a test confirm that another thread has reached the hold before it goes on.
uint32_t decode_fake_begin_closes_waiting(void)
{
    std::lock_guard lock(fake().mutex);
    return fake().beginClosesWaiting;
}

void decode_fake_fail(const char* call, uint32_t code)
{
    std::lock_guard lock(fake().mutex);
    fake().failures[call] = code;
}

// Runs the channel's callback on the calling thread and returns its retValueBack, or -2 if the
// channel is out of range, not open or has no callback.
int32_t decode_fake_deliver(uint32_t decodeChan, uint32_t callBackType, uint32_t retValue, DSP_VCA_PROC_BUF* frame,
                            AI_INPUT_DATA_PARAM* param)
{
    AI_DECODE_OPEN_PARAM open{};
    {
        std::lock_guard lock(fake().mutex);
        if (decodeChan >= AI_DECODE_CHAN_COUNT || !fake().chan[decodeChan].state.open)
            return -2;
        // Copied so the callback runs without the mutex; a callback that releases its frame
        // through DspAiDecodeReleaseFrame would otherwise deadlock.
        open = fake().chan[decodeChan].state.openParam;
    }
    if (open.pFuncCallBack == nullptr)
        return -2;
    // Any type other than AI_ANALYZE_VIDEO_PIC is reported as AI_ANALYZE_BIT_STREAM.
    const uint32_t dataType = open.dataType == AI_ANALYZE_VIDEO_PIC ? AI_ANALYZE_VIDEO_PIC : AI_ANALYZE_BIT_STREAM;
    AI_RESULT_BACK_INFO info{};
    info.aiVcaType = dataType;
    info.callBackType = callBackType;
    info.retValue = retValue;
    info.pResult = frame;
    info.resultLen = sizeof(DSP_VCA_PROC_BUF);
    info.pParamData = param;
    info.pUserData = open.pUserData;
    info.userDataLen = open.userDataLen;
    info.retValueBack = 0;
    open.pFuncCallBack(&info, dataType);
    return info.retValueBack;
}

uint32_t decode_fake_releases(DecodeFakeRelease* last)
{
    std::lock_guard lock(fake().mutex);
    if (last != nullptr)
        *last = fake().lastRelease;
    return fake().releases;
}

// beginClosesWaiting is left alone because each waiter lowers it on waking; zeroing it here would
// make the unsigned count wrap.
void decode_fake_reset(void)
{
    std::lock_guard lock(fake().mutex);
    Fake& f = fake();
    f.chan.fill(Channel{});
    f.failures.clear();
    f.inits = 0;
    f.releases = 0;
    f.lastRelease = DecodeFakeRelease{};
    f.holdBeginClose = false;
    f.keepHolding = false;
    // A BeginClose freed here resumes after the channels are cleared, so it still adds one to
    // beginCloses.
    f.holdChanged.notify_all();
}

} // extern "C"
