// Shared pieces of the decode-control tests: start-up once per test process, a decode
// callback that records what reaches it, and frame-group headers.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "decode_buffer.h"
#include "decode_ctrl.h"
#include "dsputil_mem.h"

namespace decodetest {

// Decode control started with the memory ids that start-up of the service sets.
inline bool startDecodeControl()
{
    static const bool started = [] {
        ai_util_setMemDdrId(0, 1);
        ai_util_setMemDspPoolId(7);
        ai_util_setCpuId(0);
        return DspAiDecodeInit() == 0;
    }();
    return started;
}

struct Delivery {
    uint32_t dataType;
    uint32_t retValue;
    DSP_VCA_PROC_BUF frame;
    bool hasParam;
    uint32_t userWord;
};

// What reached the decode callback, in order, and the verdict it gives.
class CallbackLog {
public:
    static CallbackLog& instance()
    {
        static CallbackLog log;
        return log;
    }

    static int32_t callback(AI_RESULT_BACK_INFO* info, uint32_t dataType)
    {
        CallbackLog& self = instance();
        Delivery d{};
        d.dataType = dataType;
        d.retValue = info->retValue;
        if (info->pResult != nullptr)
            std::memcpy(&d.frame, info->pResult, sizeof d.frame);
        d.hasParam = info->pParamData != nullptr;
        if (info->pUserData != nullptr && info->userDataLen >= sizeof(uint32_t))
            std::memcpy(&d.userWord, info->pUserData, sizeof d.userWord);
        std::function<void(const Delivery&)> hook;
        {
            std::lock_guard lock(self.mutex_);
            self.deliveries_.push_back(d);
            hook = self.hook_;
        }
        if (hook)
            hook(d);
        info->retValueBack = self.verdict_.load();
        return 0;
    }

    std::vector<Delivery> deliveries() const
    {
        std::lock_guard lock(mutex_);
        return deliveries_;
    }
    size_t size() const
    {
        std::lock_guard lock(mutex_);
        return deliveries_.size();
    }
    void clear()
    {
        std::lock_guard lock(mutex_);
        deliveries_.clear();
    }
    void setVerdict(int32_t verdict) { verdict_ = verdict; }
    // Called on the delivering thread after each record is logged.
    void setHook(std::function<void(const Delivery&)> hook)
    {
        std::lock_guard lock(mutex_);
        hook_ = std::move(hook);
    }

    // Waits until pred holds for the deliveries so far; false after the time-out.
    bool waitFor(const std::function<bool(const std::vector<Delivery>&)>& pred, std::chrono::milliseconds timeout) const
    {
        const auto end = std::chrono::steady_clock::now() + timeout;
        while (std::chrono::steady_clock::now() < end) {
            if (pred(deliveries()))
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return pred(deliveries());
    }

private:
    mutable std::mutex mutex_;
    std::vector<Delivery> deliveries_;
    std::function<void(const Delivery&)> hook_;
    std::atomic<int32_t> verdict_{0};
};

inline AI_DECODE_OPEN_PARAM openParam(uint32_t dataType, uint32_t userWord, uint32_t bufSize = 0)
{
    static thread_local uint32_t word;
    word = userWord;
    AI_DECODE_OPEN_PARAM p{};
    p.bufSize = bufSize;
    p.dataType = dataType;
    p.pUserData = &word;
    p.userDataLen = sizeof word;
    p.pFuncCallBack = &CallbackLog::callback;
    return p;
}

inline AI_DECODE_CHAN_CTRL& chanCtrl(uint32_t chan)
{
    return pAiDecodeCtrl->chan[chan];
}

// A test of decode channels: decode control started, the callback log cleared and every frame
// taken; afterwards no hook and every channel closed.
class DecodeChannelsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(startDecodeControl());
        CallbackLog::instance().clear();
        CallbackLog::instance().setVerdict(0);
    }
    void TearDown() override
    {
        CallbackLog::instance().setHook(nullptr);
        for (uint32_t chan = 0; chan < decode::kChanCount; ++chan)
            if (chanCtrl(chan).bOpen != 0)
                DspAiDecodeClose(chan);
    }
};

// A complete group header at ring position writeIdx with the given data-unit lengths.
inline DEC_GROUP_HEAD groupHead(uint32_t picMode, uint32_t writeIdx, std::initializer_list<uint32_t> naluLens,
                                uint32_t timeStamp = 0, uint32_t frameNum = 0)
{
    DEC_GROUP_HEAD g{};
    g.valid = 1;
    g.writeIdx = writeIdx;
    g.pic_mode = picMode;
    g.frame_count = DEC_GROUP_COUNT_BIAS + 1;
    g.frame_num = DEC_GROUP_COUNT_BIAS + frameNum;
    g.time_stamp = timeStamp;
    g.group_state = DEC_GROUP_STATE_COMPLETE;
    g.video_type = 2;
    g.info.video.width = 320;
    g.info.video.height = 240;
    g.info.video.ref_num = 1;
    g.nalu_number = static_cast<uint16_t>(DEC_GROUP_COUNT_BIAS + naluLens.size());
    uint32_t i = 0;
    for (uint32_t len : naluLens)
        g.nalu_len[i++] = len;
    return g;
}

} // namespace decodetest
