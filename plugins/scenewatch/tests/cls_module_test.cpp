// The video target classifier without its model file: load failures, configuration types, the
// answer every queued clip gets, and clip buffers running out. One process: the module's task
// runs for the process and the cases reuse its channels.
#include <gtest/gtest.h>

#include <pthread.h>
#include <sched.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "ai_cls.h"
#include "ai_vca_records.h"
#include "ai_vca_util.h"
#include "dsputil_image.h"
#include "dsputil_mem.h"
#include "host_init.h"
#include "log_capture.h"
#include "temp_root.h"

namespace {

using namespace std::chrono_literals;

struct Answers {
    std::mutex mu;
    std::condition_variable cv;
    std::vector<AI_VCA_CLS_RESULT> seen;
    std::vector<uint32_t> status;
    bool gateClosed = false;
    bool inGate = false;
};

Answers& answers()
{
    static Answers a;
    return a;
}

void onAnswer(uint32_t backType, uint32_t status, AI_VCA_CLS_RESULT* result, void*)
{
    Answers& a = answers();
    std::unique_lock lock(a.mu);
    EXPECT_EQ(backType, 1u);
    a.seen.push_back(*result);
    a.status.push_back(status);
    a.inGate = true;
    a.cv.notify_all();
    a.cv.wait(lock, [&] { return !a.gateClosed; });
    a.inGate = false;
}

// Eight 224x224 crops in platform memory.
class Crops {
public:
    explicit Crops(uint32_t side = AI_VCA_CLS_SIDE)
    {
        const uint32_t bytes = side * side * 3 / 2;
        EXPECT_EQ(DspVcaAllocMem(&phys_, &virt_, bytes * AI_VCA_CLS_FRAMES, 64, 1, "crops"), 0);
        for (uint32_t i = 0; i < AI_VCA_CLS_FRAMES; ++i) {
            DSP_VCA_PROC_BUF& f = frames_[i];
            f.width = f.height = f.stride = side;
            f.pDataVir[0] = static_cast<uint8_t*>(virt_) + i * bytes;
            f.pDataPhy[0] = static_cast<uint8_t*>(phys_) + i * bytes;
            f.pDataVir[1] = static_cast<uint8_t*>(f.pDataVir[0]) + side * side;
            f.pDataPhy[1] = static_cast<uint8_t*>(f.pDataPhy[0]) + side * side;
            std::memset(f.pDataVir[0], 100, bytes);
        }
    }
    ~Crops() { DspVcaFreeMem(phys_, virt_); }
    AI_TARGET_CROP_INFO request(int32_t target, uint32_t count = AI_VCA_CLS_FRAMES)
    {
        AI_TARGET_CROP_INFO r{};
        r.targetId = target;
        r.pedChan = 2;
        r.cropNum = count;
        for (uint32_t i = 0; i < AI_VCA_CLS_FRAMES; ++i)
            r.pCrop[i] = &frames_[i];
        return r;
    }

private:
    void* phys_ = nullptr;
    void* virt_ = nullptr;
    DSP_VCA_PROC_BUF frames_[AI_VCA_CLS_FRAMES] = {};
};

class Classifier : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        ai_util_setMemDdrId(0, 1);
        ai_util_setMemDspPoolId(7);
        ai_util_setCpuId(0);
        ASSERT_EQ(host_pre_init(0), 0);
        static const TempFolder root;             // removed as the program ends
        ASSERT_EQ(chdir(root.path().c_str()), 0); // no model folder here
        ASSERT_EQ(AiVcaClsInit(), 0);
    }

    void SetUp() override
    {
        std::lock_guard lock(answers().mu);
        answers().seen.clear();
        answers().status.clear();
        uint32_t tag = 5;
        AI_VCA_MODULE_CREATE_PARAM p{};
        p.aiVcaType = AI_VCA_PED_CLS_VIDEO;
        p.callback.pCls = onAnswer;
        p.pUserData = &tag;
        p.userDataLen = sizeof tag;
        ASSERT_EQ(AiVcaClsCreate(&chan_, &p), 0);
    }
    void TearDown() override { AiVcaClsDestroy(chan_); }

    static bool waitAnswers(size_t n)
    {
        std::unique_lock lock(answers().mu);
        return answers().cv.wait_for(lock, 30s, [&] { return answers().seen.size() >= n; });
    }

    uint32_t chan_ = 0;
};

TEST_F(Classifier, MissingModelFileFailsEveryLoadAndLeavesNothingLoaded)
{
    AI_MODEL_PARAM p{};
    p.aiVcaType = AI_VCA_PED_CLS_VIDEO;
    EXPECT_EQ(static_cast<uint32_t>(AiVcaClsLoadModel(&p)), 0x2304000du);
    EXPECT_EQ(static_cast<uint32_t>(AiVcaClsLoadModel(&p)), 0x2304000du);
    EXPECT_EQ(AiVcaClsUnLoadModel(&p), 0);
}

TEST_F(Classifier, ConfigurationTypes)
{
    std::vector<uint8_t> buf(1348);
    const struct {
        uint32_t chan, type, len;
        uint32_t rc;
    } cases[] = {
        {chan_, 6, 1347, 0x23040000u}, {chan_, 6, 1348, 0u},        {chan_, 7, 0, 0u},         {chan_, 11, 0, 0u},
        {chan_, 13, 3, 0x23040000u},   {chan_, 99, 4, 0x2304000au}, {4, 6, 1348, 0x23040000u},
    };
    for (const auto& c : cases)
        EXPECT_EQ(static_cast<uint32_t>(AiVcaClsSetConfig(c.chan, c.type, buf.data(), c.len)), c.rc)
            << "type " << c.type << " len " << c.len;
    EXPECT_EQ(static_cast<uint32_t>(AiVcaClsSetConfig(chan_, 6, nullptr, 1348)), 0x23040000u);
}

TEST_F(Classifier, EveryQueuedClipIsAnsweredEvenWithoutTheModel)
{
    Crops crops;
    AI_TARGET_CROP_INFO r = crops.request(31);
    ASSERT_EQ(AiVcaClsSendData(chan_, &r), 0);
    ASSERT_TRUE(waitAnswers(1));
    std::lock_guard lock(answers().mu);
    EXPECT_EQ(answers().status[0], 0x23040000u);
}

TEST_F(Classifier, ClipsOfNoFittingCropAreDroppedUnanswered)
{
    // A clip is refused at once when none is free (set-config 13 takes the task's lock, so it
    // comes first). Answers stop in the callback, and with them the task, which takes a
    // channel's clips in the order they were queued.
    uint32_t wait = 0;
    ASSERT_EQ(AiVcaClsSetConfig(chan_, 13, &wait, sizeof wait), 0);
    {
        std::lock_guard lock(answers().mu);
        answers().gateClosed = true;
    }
    struct OpenGate {
        ~OpenGate()
        {
            std::lock_guard lock(answers().mu);
            answers().gateClosed = false;
            answers().cv.notify_all();
        }
    } openAtTheEnd;
    Crops small(100);
    AI_TARGET_CROP_INFO r = small.request(7);
    ASSERT_EQ(AiVcaClsSendData(chan_, &r), 0);
    r.cropNum = 1000000; // read no further than one clip's crops
    ASSERT_EQ(AiVcaClsSendData(chan_, &r), 0);
    Crops crops;
    AI_TARGET_CROP_INFO ok = crops.request(8);
    ASSERT_EQ(AiVcaClsSendData(chan_, &ok), 0);
    {
        std::unique_lock lock(answers().mu);
        ASSERT_TRUE(answers().cv.wait_for(lock, 30s, [] { return answers().inGate; })) << "no clip was answered";
    }
    // The first answer waits in the callback. Every clip but the one it belongs to is free
    // again, so none waits behind it: the two clips of no fitting crop were taken before it
    // and dropped without an answer, and no answer of theirs can still come.
    uint32_t free = 0;
    while (free < AI_VCA_CLS_CLIPS && AiVcaClsSendData(chan_, &ok) == 0)
        ++free;
    EXPECT_EQ(free, AI_VCA_CLS_CLIPS - 1u) << "clips wait behind the one answered";
    std::lock_guard lock(answers().mu);
    EXPECT_EQ(answers().seen.size(), 1u);
}

TEST_F(Classifier, NoWaitWithEveryClipBusyFailsAtOnce)
{
    uint32_t wait = 0;
    ASSERT_EQ(AiVcaClsSetConfig(chan_, 13, &wait, sizeof wait), 0);
    Crops crops;
    AI_TARGET_CROP_INFO r = crops.request(1);
    {
        std::lock_guard lock(answers().mu);
        answers().gateClosed = true;
    }
    ASSERT_EQ(AiVcaClsSendData(chan_, &r), 0);
    {
        std::unique_lock lock(answers().mu);
        ASSERT_TRUE(answers().cv.wait_for(lock, 30s, [] { return answers().inGate; }));
    }
    // The task holds one clip in the callback; the other 23 fill up.
    for (uint32_t i = 1; i < AI_VCA_CLS_CLIPS; ++i)
        ASSERT_EQ(AiVcaClsSendData(chan_, &r), 0) << i;
    EXPECT_EQ(static_cast<uint32_t>(AiVcaClsSendData(chan_, &r)), 0x23040009u);
    {
        std::lock_guard lock(answers().mu);
        answers().gateClosed = false;
        answers().cv.notify_all();
    }
    wait = 0xFFFFFFFFu; // wait without limit: the task frees clips
    ASSERT_EQ(AiVcaClsSetConfig(chan_, 13, &wait, sizeof wait), 0);
    EXPECT_EQ(AiVcaClsSendData(chan_, &r), 0);
    EXPECT_TRUE(waitAnswers(AI_VCA_CLS_CLIPS + 1));
}

TEST_F(Classifier, DestroyedChannelRefusesClips)
{
    Crops crops;
    AI_TARGET_CROP_INFO r = crops.request(1);
    EXPECT_EQ(AiVcaClsDestroy(chan_), 0);
    EXPECT_EQ(AiVcaClsDestroy(chan_), 0); // logged, nothing else
    EXPECT_EQ(static_cast<uint32_t>(AiVcaClsSendData(chan_, &r)), 0x23040006u);
    EXPECT_EQ(static_cast<uint32_t>(AiVcaClsSendData(chan_, nullptr)), 0x23040000u);
}

// A task binding that cannot be honoured (there is no core -1) is logged under the task's
// source and left out: the task keeps the CPUs it had.
TEST(TaskBinding, ABindingThatCannotBeHonouredIsLoggedAndLeftOut)
{
    std::thread([] {
        cpu_set_t before, after;
        CPU_ZERO(&before);
        CPU_ZERO(&after);
        ASSERT_EQ(pthread_getaffinity_np(pthread_self(), sizeof before, &before), 0);
        LogCapture log;
        AiVcaBindTaskToCpu(-1, "ai_cls");
        EXPECT_TRUE(log.contains("<ai_cls>")) << "the line names the task's source";
        EXPECT_TRUE(log.contains("Bind thread to CPU err[22]"));
        ASSERT_EQ(pthread_getaffinity_np(pthread_self(), sizeof after, &after), 0);
        EXPECT_TRUE(CPU_EQUAL(&before, &after));
    }).join();
}

} // namespace
