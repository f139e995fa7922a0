// Calls a host makes from its result function, on the plugin's thread that delivers it: each
// returns at once, served or refused with AI_API_ERR_CHAN_SEM, whatever the host's other
// threads are doing (an input waiting for room in the plugin, a close waiting for the result in
// hand), and never waits for the function's own thread. Destroying one handle twice at once
// names only the handle's own decode channels and closes it once.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "ai_decode.h"
#include "api_test_support.h"
#include "config_calls.h"
#include "decode_fake.h"
#include "error_codes.h"
#include "thread_state.h"
#include "wait_until.h"

using namespace apitest;
using namespace std::chrono_literals;

namespace {

using namespace vez_codes;
using hosttest::getConfig;
using hosttest::setConfig;

constexpr auto kLimit = 60s;

// A flag a thread waits for with a limit.
class Signal {
public:
    void set()
    {
        {
            std::lock_guard lock(mutex_);
            set_ = true;
        }
        changed_.notify_all();
    }
    void clear()
    {
        std::lock_guard lock(mutex_);
        set_ = false;
    }
    bool isSet()
    {
        std::lock_guard lock(mutex_);
        return set_;
    }
    // False when the limit passed first.
    bool wait(std::chrono::seconds limit)
    {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, limit, [this] { return set_; });
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool set_ = false;
};

// What a call from the result function returned.
struct Answer {
    std::string call;
    int32_t code;
};

// The host's result function: on the first result it runs the test's calls on the delivering
// thread, keeps their answers and returns; later results are only counted.
class ResultFunction {
public:
    static ResultFunction& instance()
    {
        static ResultFunction f;
        return f;
    }
    static void userFunction(AI_RESULT_BACK_INFO* info) { instance().onResult(*info); }

    void arm(std::function<std::vector<Answer>(const AI_RESULT_BACK_INFO&)> calls)
    {
        std::lock_guard lock(mutex_);
        calls_ = std::move(calls);
        answers_.clear();
        results_ = 0;
        entered.clear();
        done.clear();
    }
    std::vector<Answer> answers()
    {
        std::lock_guard lock(mutex_);
        return answers_;
    }
    size_t results()
    {
        std::lock_guard lock(mutex_);
        return results_;
    }

    Signal entered; // the first result is in hand
    Signal done;    // ... and its calls have returned

private:
    void onResult(const AI_RESULT_BACK_INFO& info)
    {
        std::function<std::vector<Answer>(const AI_RESULT_BACK_INFO&)> calls;
        {
            std::lock_guard lock(mutex_);
            ++results_;
            calls = std::exchange(calls_, nullptr);
        }
        if (!calls)
            return;
        entered.set();
        std::vector<Answer> got = calls(info);
        {
            std::lock_guard lock(mutex_);
            answers_ = std::move(got);
        }
        done.set();
    }

    std::mutex mutex_;
    std::function<std::vector<Answer>(const AI_RESULT_BACK_INFO&)> calls_;
    std::vector<Answer> answers_;
    size_t results_ = 0;
};

// Every call a host may make about a channel, each as the result function makes it.
std::vector<Answer> everyCall(void* handle)
{
    std::vector<Answer> out;
    uint32_t word = 0;
    DSP_VCA_STREAM_STATUS status{};
    out.push_back(
        {"get-config 17", getConfig(handle, kPicType, AI_GET_CONFIG_VCA_STATUS_INFO, &status, sizeof status)});
    out.push_back({"get-config 6", getConfig(handle, kPicType, AI_GET_CONFIG_VCA_ALGORITHM_PARM, &word, sizeof word)});
    out.push_back(
        {"get-config 20", getConfig(handle, kPicType, AI_GET_CONFIG_SERIALIZ_RESULT_DATA, &word, sizeof word)});
    out.push_back({"set-config 6", setConfig(handle, kPicType, AI_SET_CONFIG_VCA_ALGORITHM_PARM, &word, sizeof word)});
    out.push_back({"set-config 14", setConfig(handle, kPicType, AI_SET_CONFIG_LIB_PARAM, &word, sizeof word)});
    AI_INPUT_DATA_PACKET packet = yuvPacket(AI_VCA_YUV_PLANAR_420, 9);
    ParamRecord rec{{kPicType, "from the callback"}};
    AI_INPUT_DATA_INFO info{};
    info.dataType = AI_ANALYZE_VIDEO_PIC;
    info.pDataPacket = &packet;
    info.pParam = &rec.param;
    out.push_back({"input", AI_inputData(handle, &info)});
    out.push_back({"set-callback", AI_setCallBack(handle, kPicType2, &UserSink::userFunction, nullptr, 0)});
    out.push_back({"destroy", AI_destroyHandle(handle)});
    AI_CREATE_PARAM create = createParam({kFaceType});
    void* other = nullptr;
    out.push_back({"create", AI_createHandle(&create, &other)});
    AI_MODEL_PARAM model = modelParam(kLibType, AI_VCA_MAX_TYPE);
    out.push_back({"load", AI_loadModule(&model)});
    return out;
}

void expectAnswers(const std::vector<Answer>& got, const std::vector<Answer>& expected)
{
    ASSERT_EQ(got.size(), expected.size());
    for (size_t i = 0; i < got.size(); ++i)
        EXPECT_EQ(got[i].code, expected[i].code) << got[i].call << " from the result function";
}

class ApiHostCallback : public ServiceTest {
protected:
    void* openPictures()
    {
        void* handle = open({kPicType, kPicType2});
        EXPECT_EQ(AI_setCallBack(handle, kPicType, &ResultFunction::userFunction, nullptr, 0), 0);
        return handle;
    }
    int32_t sendPicture(void* handle, uint32_t number)
    {
        AI_INPUT_DATA_PACKET packet = yuvPacket(AI_VCA_YUV_PLANAR_420, number);
        ParamRecord rec{{kPicType, "picture"}};
        return input(handle, AI_ANALYZE_VIDEO_PIC, &packet, &rec.param);
    }
};

// With no other thread in the channel, the result function is served (the callback mutex it
// runs under included: it registers a function, and an input the plugin refuses gives its slot
// back); only the calls that wait for the plugins' tasks as such are refused.
TEST_F(ApiHostCallback, AloneTheResultFunctionIsServed)
{
    void* handle = openPictures();
    PluginProbe::instance().answer(PLUGIN_EVENT_SEND_DATA, kPicType, 0);
    ResultFunction& f = ResultFunction::instance();
    Signal fed; // the input call has returned: no thread is in the channel
    f.arm([&](const AI_RESULT_BACK_INFO&) {
        if (!fed.wait(kLimit))
            ADD_FAILURE() << "the input did not return";
        // The plugin refuses the input from the callback: its slot goes back under the mutex
        // this thread holds.
        PluginProbe::instance().answer(PLUGIN_EVENT_SEND_DATA, kPicType, 77);
        return everyCall(handle);
    });
    ASSERT_EQ(sendPicture(handle, 1), 0);
    fed.set();
    ASSERT_TRUE(f.done.wait(kLimit)) << "the result function's calls did not return";
    PluginProbe::instance().answer(PLUGIN_EVENT_SEND_DATA, kPicType, 0);
    expectAnswers(f.answers(), {{"get-config 17", 0},
                                {"get-config 6", 0},
                                {"get-config 20", 0},
                                {"set-config 6", 0},
                                {"set-config 14", 0},
                                {"input", 77},
                                {"set-callback", 0},
                                {"destroy", kApiErrChanSem},
                                {"create", kApiErrChanSem},
                                {"load", kApiErrChanSem}});
    EXPECT_EQ(freeSlotCount(handle), AI_PROC_PARAM_SLOTS) << "the refused input's slot is free again";
}

// One thread's input waits in the plugin's SendData for room that only the result in
// hand makes (as a plugin waits for a free record); the result function's calls that take the
// channel's API mutex (or the analysis channel's lock, set-config 14) are refused at once, and
// the waiting input then goes on and gets its result.
TEST_F(ApiHostCallback, InputWaitingForRoomDoesNotHoldUpTheResultFunction)
{
    void* handle = openPictures();
    ResultFunction& f = ResultFunction::instance();
    Signal inSendData;
    std::atomic<bool> holdNext{false};
    std::atomic<bool> gaveUp{false};
    PluginProbe::instance().onEvent(PLUGIN_EVENT_SEND_DATA, kPicType, [&] {
        if (!holdNext.exchange(false))
            return;
        inSendData.set();
        if (!f.done.wait(kLimit))
            gaveUp = true;
    });
    f.arm([&](const AI_RESULT_BACK_INFO&) {
        if (!inSendData.wait(kLimit))
            ADD_FAILURE() << "the feeding thread's input did not reach the plugin";
        return everyCall(handle);
    });
    ASSERT_EQ(sendPicture(handle, 1), 0);
    ASSERT_TRUE(f.entered.wait(kLimit)) << "no result came";
    holdNext = true;
    auto feeder = std::async(std::launch::async, [&] { return sendPicture(handle, 2); });
    ASSERT_TRUE(f.done.wait(kLimit)) << "the result function's calls did not return";
    EXPECT_FALSE(gaveUp.load()) << "the input waited for the result function until its limit";
    EXPECT_EQ(feeder.get(), 0);
    expectAnswers(f.answers(), {{"get-config 17", kApiErrChanSem},
                                {"get-config 6", kApiErrChanSem},
                                {"get-config 20", 0},
                                {"set-config 6", kApiErrChanSem},
                                {"set-config 14", kApiErrChanSem},
                                {"input", kApiErrChanSem},
                                {"set-callback", kApiErrChanSem},
                                {"destroy", kApiErrChanSem},
                                {"create", kApiErrChanSem},
                                {"load", kApiErrChanSem}});
    EXPECT_TRUE(waitUntil([&] { return f.results() >= 2; }, kLimit, "the waiting input's result"));
    PluginProbe::instance().onEvent(PLUGIN_EVENT_SEND_DATA, kPicType, nullptr);
}

// Another thread closes the channel while the result function holds a result (the close
// waits for it); the result function's own close and its configuration calls are refused at
// once, it serialises the result in hand, returns, and the close ends.
TEST_F(ApiHostCallback, CloseWaitingForTheResultInHandDoesNotHoldUpTheResultFunction)
{
    void* handle = openPictures();
    ResultFunction& f = ResultFunction::instance();
    std::atomic<pid_t> closerTid{0};
    std::atomic<bool> closed{false};
    f.arm([&](const AI_RESULT_BACK_INFO&) {
        if (!waitUntil([&] { return closerTid != 0 && threadSleeps(closerTid); }, kLimit, "the close waiting"))
            return std::vector<Answer>{};
        uint32_t word = 0;
        return std::vector<Answer>{
            {"destroy", AI_destroyHandle(handle)},
            {"get-config 6", getConfig(handle, kPicType, AI_GET_CONFIG_VCA_ALGORITHM_PARM, &word, sizeof word)},
            {"set-config 6", setConfig(handle, kPicType, AI_SET_CONFIG_VCA_ALGORITHM_PARM, &word, sizeof word)},
            {"get-config 20", getConfig(handle, kPicType, AI_GET_CONFIG_SERIALIZ_RESULT_DATA, &word, sizeof word)}};
    });
    ASSERT_EQ(sendPicture(handle, 1), 0);
    ASSERT_TRUE(f.entered.wait(kLimit)) << "no result came";
    std::thread closer([&] {
        closerTid = currentThreadId();
        EXPECT_EQ(AI_destroyHandle(handle), 0);
        closed = true;
    });
    const bool ended = waitUntil([&] { return closed.load(); }, kLimit, "the close");
    if (!ended) {
        closer.detach(); // left waiting: the process is stuck anyway
        return;
    }
    closer.join();
    ASSERT_TRUE(f.done.isSet());
    expectAnswers(f.answers(), {{"destroy", kApiErrChanSem},
                                {"get-config 6", kApiErrChanSem},
                                {"set-config 6", kApiErrChanSem},
                                {"get-config 20", 0}});
}

// A media head or end that decode control refuses (from a result function, while the channel's
// demultiplexing task waits on a delivery) is answered AI_API_ERR_CHAN_SEM and not recorded:
// after a refused head the stream is still gated, after a refused end it still flows.
TEST_F(ApiHostCallback, RefusedMediaHeadOrEndIsNotRecorded)
{
    void* handle = open({AI_VCA_DECODE_VIDEO});
    DecodeFakeChannel decoder{};
    decode_fake_channel(0, &decoder);
    ASSERT_TRUE(decoder.open);
    uint8_t bytes[64] = {};
    AI_INPUT_DATA_PACKET data{};
    data.dataFormat = AI_VCA_BIT_STREAM_DATA;
    data.pDataVir[0] = bytes;
    data.dataLen = sizeof bytes;
    AI_INPUT_DATA_PACKET mark{};
    uint32_t head[10] = {};
    const auto sends = [] {
        DecodeFakeChannel c{};
        decode_fake_channel(0, &c);
        return c.sends;
    };

    decode_fake_fail("DspAiDecodeTrySendMediaInfo", AI_DECODE_ERR_BUSY);
    EXPECT_EQ(input(handle, AI_ANALYZE_DATA_HEADER, &mark, nullptr, head), kApiErrChanSem);
    EXPECT_EQ(input(handle, AI_ANALYZE_BIT_STREAM, &data, nullptr), 0);
    EXPECT_EQ(sends(), 0u) << "no stream before a head that was taken";
    decode_fake_fail("DspAiDecodeTrySendMediaInfo", 0);
    EXPECT_EQ(input(handle, AI_ANALYZE_DATA_HEADER, &mark, nullptr, head), 0);
    EXPECT_EQ(input(handle, AI_ANALYZE_BIT_STREAM, &data, nullptr), 0);
    EXPECT_EQ(sends(), 1u);

    decode_fake_fail("DspAiDecodeTrySendMediaEnd", AI_DECODE_ERR_BUSY);
    EXPECT_EQ(input(handle, AI_ANALYZE_DATA_END, &mark, nullptr), kApiErrChanSem);
    EXPECT_EQ(input(handle, AI_ANALYZE_BIT_STREAM, &data, nullptr), 0);
    EXPECT_EQ(sends(), 2u) << "the stream goes on after an end that was refused";
    decode_fake_fail("DspAiDecodeTrySendMediaEnd", 0);
    EXPECT_EQ(input(handle, AI_ANALYZE_DATA_END, &mark, nullptr), 0);
    EXPECT_EQ(input(handle, AI_ANALYZE_BIT_STREAM, &data, nullptr), 0);
    EXPECT_EQ(sends(), 2u);
}

// Two threads destroy one handle. The later one named the decode channel before the
// earlier one gave it back; by the time it tells decode control, another handle may have
// opened that decode channel: it must still be told about its own channel only, and the
// handle is closed once (the later destroy finds it closed: an error, nothing torn down).
TEST_F(ApiHostCallback, TwoDestroysOfOneHandleNameOnlyItsOwnDecodeChannels)
{
    void* first = open({kFaceType}); // processing channel 0, no decoder
    void* handle = open({AI_VCA_DECODE_VIDEO});
    DecodeFakeChannel c{};
    decode_fake_channel(0, &c);
    ASSERT_TRUE(c.open) << "the handle's stream decoder is decode channel 0";

    decode_fake_hold_begin_close(1);
    auto later = std::async(std::launch::async, [&] { return AI_destroyHandle(handle); });
    ASSERT_TRUE(waitUntil([] { return decode_fake_begin_closes_waiting() == 1; }, kLimit,
                          "the first destroy naming its decode channel"));
    std::atomic<pid_t> earlierTid{0};
    std::atomic<bool> earlierDone{false};
    auto earlier = std::async(std::launch::async, [&] {
        earlierTid = currentThreadId();
        const int32_t rc = AI_destroyHandle(handle);
        earlierDone = true;
        return rc;
    });
    ASSERT_TRUE(waitUntil([&] { return earlierDone || (earlierTid != 0 && threadSleeps(earlierTid)); }, kLimit,
                          "the second destroy ending or waiting"));
    // Whatever opens now takes the processing and decode channels the handle gives back.
    void* others[2] = {};
    uint32_t namedBefore = 0;
    const auto openOthers = [&] {
        others[0] = open({kFaceType});
        others[1] = open({AI_VCA_DECODE_VIDEO});
        DecodeFakeChannel d{};
        decode_fake_channel(0, &d);
        namedBefore = d.beginCloses;
    };
    if (earlierDone)
        openOthers();
    decode_fake_hold_begin_close(0);
    const int32_t results[2] = {later.get(), earlier.get()};
    if (others[0] == nullptr)
        openOthers();
    EXPECT_EQ(std::min(results[0], results[1]), 0) << "one destroy closed the handle";
    EXPECT_EQ(std::max(results[0], results[1]), kApiErrParam) << "the other found it closed";
    DecodeFakeChannel d{};
    decode_fake_channel(0, &d);
    ASSERT_TRUE(d.open) << "the new handle's stream decoder is decode channel 0";
    EXPECT_EQ(d.beginCloses, namedBefore) << "the new handle's decode channel was told to close";
    for (void* other : others)
        EXPECT_EQ(AI_destroyHandle(other), 0);
    EXPECT_EQ(AI_destroyHandle(first), 0);
}

} // namespace
