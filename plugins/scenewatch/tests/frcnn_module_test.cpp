// The detector module on the kit's scene detector packages (vez_modelkit --ped): detection on
// every second frame, last-frame notices, model masks, frames given back at set-config 12, and
// instances kept for the channels of the other video type. One process: the module's tasks
// run for the process and the cases reuse its four channels.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "ai_frcnn.h"
#include "ai_queue.h"
#include "ai_vca_records.h"
#include "dsputil_image.h"
#include "dsputil_mem.h"
#include "dsputil_sys.h"
#include "host_init.h"
#include "memory_map.h"
#include "walking_scene.h"

namespace {

using namespace std::chrono_literals;

// What the callback saw of one frame.
struct Back {
    uint32_t tag; // the channel's user data
    uint32_t retValue;
    uint32_t bDetected;
    bool hasResult;
    uint32_t lists;
    std::vector<VCA_TARGET> targets; // of every list
};

struct Backs {
    std::mutex mu;
    std::condition_variable cv;
    std::vector<Back> seen;
    uint32_t gateTag = 0xFFFFFFFFu; // frames of this channel wait until opened
    bool gateOpen = true;
    bool inGate = false;

    // Waits until n frames have come back; false on time-out.
    bool waitFor(size_t n, std::chrono::seconds limit = 60s)
    {
        std::unique_lock lock(mu);
        return cv.wait_for(lock, limit, [&] { return seen.size() >= n; });
    }
};

Backs& backs()
{
    static Backs b;
    return b;
}

void onBack(AI_VCA_MODULE_BACK_INFO* r)
{
    Back b{};
    std::memcpy(&b.tag, r->pUserData, sizeof b.tag);
    b.retValue = r->retValue;
    b.bDetected = r->bDetected;
    if (const auto* out = static_cast<const AI_VCA_FRCNN_FRAME_OUT*>(r->pResult)) {
        b.hasResult = true;
        b.lists = out->listNum;
        for (uint32_t l = 0; l < out->listNum && l < AI_VCA_DET_LISTS; ++l)
            for (uint32_t t = 0; out->list[l].targets != nullptr && t < out->list[l].count; ++t)
                b.targets.push_back(out->list[l].targets[t]);
    }
    Backs& all = backs();
    std::unique_lock lock(all.mu);
    all.seen.push_back(b);
    all.cv.notify_all();
    if (b.tag == all.gateTag) {
        all.inGate = true;
        all.cv.notify_all();
        all.cv.wait(lock, [&] { return all.gateOpen; });
        all.inGate = false;
    }
}

// Manager frame nodes stand-in: nodes whose return the test counts.
class ReturnNodes {
public:
    explicit ReturnNodes(int n) : data_(static_cast<size_t>(n))
    {
        ai_queue_init(&set_);
        for (int i = 0; i < n; ++i)
            ai_queue_dataPush(&set_, &set_.freeQueue, &data_[static_cast<size_t>(i)]);
    }
    AI_QUEUE_NODE* take() { return ai_queue_pop(&set_.freeQueue); }
    AI_QUEUE* queue() { return &set_.freeQueue; }
    int free() { return ai_queue_getNodeNum(&set_.freeQueue); }

private:
    AI_QUEUE_SET set_{};
    std::vector<int> data_;
};

class Detector : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        ai_util_setMemDdrId(0, 1);
        ai_util_setMemDspPoolId(7);
        ai_util_setCpuId(0);
        ASSERT_EQ(host_pre_init(0), 0);
        ASSERT_EQ(ai_util_initConvert(), 0);
        const char* models = std::getenv("VEZ_PED_MODELS");
        ASSERT_NE(models, nullptr);
        ASSERT_EQ(chdir(models), 0);
        ASSERT_EQ(AiVcaFrcnnInit(), 0);
        ASSERT_EQ(load(AI_VCA_PED_CLS_VIDEO), 0);
    }

    static int load(uint32_t type, uint32_t* mask = nullptr)
    {
        AI_MODEL_PARAM p{};
        p.aiVcaLibType = 31;
        p.aiVcaType = type;
        p.pVcaModelParam = mask;
        p.vcaModelParamLen = mask != nullptr ? sizeof *mask : 0;
        return AiVcaFrcnnLoadModel(&p);
    }
    static void unload(uint32_t type)
    {
        AI_MODEL_PARAM p{};
        p.aiVcaType = type;
        AiVcaFrcnnUnLoadModel(&p);
    }

    void SetUp() override
    {
        std::lock_guard lock(backs().mu);
        backs().seen.clear();
    }
    void TearDown() override
    {
        for (uint32_t c : open_)
            AiVcaFrcnnDestroy(c);
        open_.clear();
    }

    uint32_t open(uint32_t type, uint32_t tag, AI_VCA_PED_ALG_PARAM alg = {})
    {
        AI_VCA_MODULE_CREATE_PARAM cp{};
        cp.aiVcaType = type;
        cp.pAlgParam = &alg;
        cp.callback.pBack = onBack;
        cp.pUserData = &tag; // the module keeps a copy
        cp.userDataLen = sizeof(uint32_t);
        uint32_t chan = 99;
        EXPECT_EQ(AiVcaFrcnnCreate(&chan, &cp), 0);
        open_.push_back(chan);
        return chan;
    }

    // Sends one frame (optionally with a node to give back) and waits for its callback.
    static Back sendOne(uint32_t chan, DSP_VCA_PROC_BUF& f, ReturnNodes* nodes = nullptr)
    {
        size_t before;
        {
            std::lock_guard lock(backs().mu);
            before = backs().seen.size();
        }
        AI_VCA_FRCNN_SEND_PARAM send{&f, nullptr, nodes != nullptr ? nodes->queue() : nullptr,
                                     nodes != nullptr ? nodes->take() : nullptr};
        EXPECT_EQ(AiVcaFrcnnSendData(chan, &send), 0);
        EXPECT_TRUE(backs().waitFor(before + 1)) << "no callback";
        std::lock_guard lock(backs().mu);
        return backs().seen.size() > before ? backs().seen[before] : Back{};
    }

    std::vector<uint32_t> open_;
};

// A frame of the walking square.
struct SquareFrame {
    scene::Scene s = walking::makeScene(800, 480, 1);
    walking::Walker w{s};
    DSP_VCA_PROC_BUF f{};
    SquareFrame()
    {
        w.next();
        f = w.frame().buf(1, 0);
    }
};

// Every second frame is detected, from a channel's second frame on: a channel opened again
// starts the beat afresh whichever frame its last user stopped at, as its first user did.
TEST_F(Detector, EverySecondFrameIsDetectedFromEachChannelsSecondFrame)
{
    SquareFrame sq;
    uint32_t chan = open(AI_VCA_PED_CLS_VIDEO, 1);
    // The last user stops after an odd number of frames, the next one due for detection.
    const uint32_t want[] = {0, 1, 0};
    for (uint32_t w : want) {
        const Back b = sendOne(chan, sq.f);
        EXPECT_EQ(b.retValue, 0u);
        EXPECT_EQ(b.bDetected, w);
        if (w == 1) {
            ASSERT_EQ(b.targets.size(), 1u);
            const VCA_TARGET& t = b.targets[0];
            EXPECT_EQ(t.type, 1u) << "a blue square is a pedestrian";
            EXPECT_NEAR(t.x, 96.0 / 800, 32.0 / 800);
            EXPECT_NEAR(t.y, 192.0 / 480, 32.0 / 480);
        }
    }
    AiVcaFrcnnDestroy(chan);
    open_.clear();
    chan = open(AI_VCA_PED_CLS_VIDEO, 2);
    EXPECT_EQ(sendOne(chan, sq.f).bDetected, 0u) << "the new user's first frame";
    EXPECT_EQ(sendOne(chan, sq.f).bDetected, 1u);
    // A last-frame notice passes without detection and leaves the alternation as it was.
    DSP_VCA_PROC_BUF last = sq.f;
    last.bStreamEnd = 1;
    const Back notice = sendOne(chan, last);
    EXPECT_EQ(notice.retValue, 0u);
    EXPECT_EQ(notice.bDetected, 0u);
    EXPECT_TRUE(notice.hasResult);
    EXPECT_EQ(notice.lists, 0u);
    EXPECT_EQ(sendOne(chan, sq.f).bDetected, 0u);
    EXPECT_EQ(sendOne(chan, sq.f).bDetected, 1u);
}

TEST_F(Detector, AFrameOfAScaledSizeIsDetected)
{
    scene::Scene s = walking::makeScene(640, 360, 1);
    walking::Walker w(s);
    ASSERT_TRUE(w.next());
    DSP_VCA_PROC_BUF f = w.frame().buf(1, 0);
    const uint32_t chan = open(AI_VCA_PED_CLS_VIDEO, 3);
    Back b = sendOne(chan, f);
    if (b.bDetected == 0)
        b = sendOne(chan, f);
    ASSERT_EQ(b.bDetected, 1u);
    ASSERT_EQ(b.targets.size(), 1u);
    EXPECT_NEAR(b.targets[0].x, 96.0 / 800, 32.0 / 800);
}

// A detection region given by Create or set-config 6 takes effect at the next LoadModel, on
// the detector already open (its scale picture stays where it is); until then the region the
// detector was opened with holds. The detector library searches whole frames only: it refuses
// every frame of a channel whose region is a part of the frame.
TEST_F(Detector, ARegionGivenLaterTakesEffectAtTheNextLoad)
{
    SquareFrame sq;
    // The result of the next frame due for detection.
    const auto detect = [&](uint32_t chan) {
        Back b = sendOne(chan, sq.f);
        if (b.bDetected == 0 && b.retValue == 0)
            b = sendOne(chan, sq.f);
        return b;
    };
    const auto scalePictures = [] {
        const auto all = liveAllocations();
        const auto [from, to] = all.equal_range("frcnnScaleBufMem");
        return std::multimap<std::string, std::string>(from, to);
    };
    AI_VCA_PED_ALG_PARAM rightHalf{};
    rightHalf.bRegion = 1;
    rightHalf.regionRect[0] = 0.5f;
    rightHalf.regionRect[2] = 0.5f;
    rightHalf.regionRect[3] = 1.0f;
    const uint32_t chan = open(AI_VCA_PED_CLS_VIDEO, 40, rightHalf);
    Back b = detect(chan);
    EXPECT_EQ(b.retValue, 0u) << "the whole frame until the next load";
    EXPECT_EQ(b.targets.size(), 1u);
    const auto before = scalePictures();
    EXPECT_EQ(before.size(), 4u);
    ASSERT_EQ(load(AI_VCA_PED_CLS_VIDEO), 0);
    EXPECT_EQ(scalePictures(), before);
    EXPECT_EQ(detect(chan).retValue, AI_VCA_ERR(AI_VCA_MOD_FRCNN, 0)) << "the region is in use";

    // A block without a region: the whole frame again, from the next load on.
    AI_VCA_PED_ALG_PARAM whole{};
    ASSERT_EQ(AiVcaFrcnnSetConfig(chan, 6, &whole, sizeof whole), 0);
    EXPECT_EQ(detect(chan).retValue, AI_VCA_ERR(AI_VCA_MOD_FRCNN, 0));
    ASSERT_EQ(load(AI_VCA_PED_CLS_VIDEO), 0);
    EXPECT_EQ(scalePictures(), before);
    b = detect(chan);
    EXPECT_EQ(b.retValue, 0u);
    EXPECT_EQ(b.bDetected, 1u);
    EXPECT_EQ(b.targets.size(), 1u);
}

// The region in use goes with its channel: the next user of the channel searches whole frames
// (until a load takes its own block's region), not the region its last user's block named.
TEST_F(Detector, TheRegionInUseGoesWithItsChannel)
{
    SquareFrame sq;
    AI_VCA_PED_ALG_PARAM rightHalf{};
    rightHalf.bRegion = 1;
    rightHalf.regionRect[0] = 0.5f;
    rightHalf.regionRect[2] = 0.5f;
    rightHalf.regionRect[3] = 1.0f;
    uint32_t chan = open(AI_VCA_PED_CLS_VIDEO, 41, rightHalf);
    ASSERT_EQ(load(AI_VCA_PED_CLS_VIDEO), 0);
    EXPECT_EQ(sendOne(chan, sq.f).bDetected, 0u);
    EXPECT_EQ(sendOne(chan, sq.f).retValue, AI_VCA_ERR(AI_VCA_MOD_FRCNN, 0)) << "the region is in use";
    AiVcaFrcnnDestroy(chan);
    open_.clear();
    chan = open(AI_VCA_PED_CLS_VIDEO, 42);
    EXPECT_EQ(sendOne(chan, sq.f).bDetected, 0u);
    const Back b = sendOne(chan, sq.f);
    EXPECT_EQ(b.retValue, 0u) << "the region of the channel's last user";
    EXPECT_EQ(b.bDetected, 1u);
    EXPECT_EQ(b.targets.size(), 1u);
}

TEST_F(Detector, AMaskNamingAnotherSlotFailsTheLoad)
{
    uint32_t mask = 2;
    EXPECT_EQ(load(AI_VCA_PED_CLS_VIDEO, &mask), static_cast<int>(AI_VCA_ERR(AI_VCA_MOD_FRCNN, 0)));
    void* handle = reinterpret_cast<void*>(1);
    uint32_t idx = 9;
    ASSERT_EQ(AiVcaFrcnnGetHandle(0, &handle, &idx), 0);
    EXPECT_EQ(handle, nullptr) << "the failed load unloaded the models";
    // A block whose first word is 1, and one without length (read as 1), load again.
    mask = 1;
    EXPECT_EQ(load(AI_VCA_PED_CLS_VIDEO, &mask), 0);
    AI_MODEL_PARAM p{};
    p.aiVcaType = AI_VCA_PED_CLS_VIDEO;
    uint32_t four = 4;
    p.pVcaModelParam = &four;
    p.vcaModelParamLen = 0;
    EXPECT_EQ(AiVcaFrcnnLoadModel(&p), 0);
    ASSERT_EQ(AiVcaFrcnnGetHandle(3, &handle, &idx), 0);
    EXPECT_EQ(idx, 1u);
    EXPECT_NE(handle, nullptr);
    EXPECT_EQ(AiVcaFrcnnGetHandle(4, &handle, &idx), static_cast<int>(AI_VCA_ERR(AI_VCA_MOD_FRCNN, 0)));
}

TEST_F(Detector, SetConfigTwelveGivesEveryWaitingFrameBack)
{
    SquareFrame sq;
    const uint32_t busy = open(AI_VCA_PED_CLS_VIDEO, 10);
    const uint32_t waiting = open(AI_VCA_PED_CLS_VIDEO, 11);
    ASSERT_LT(busy, 3u);
    ASSERT_LT(waiting, 3u) << "both on task 0";
    {
        std::lock_guard lock(backs().mu);
        backs().gateTag = 10;
        backs().gateOpen = false;
    }
    // Task 0 stops inside the first channel's callback; the second channel's frames wait.
    AI_VCA_FRCNN_SEND_PARAM first{&sq.f, nullptr, nullptr, nullptr};
    ASSERT_EQ(AiVcaFrcnnSendData(busy, &first), 0);
    {
        std::unique_lock lock(backs().mu);
        ASSERT_TRUE(backs().cv.wait_for(lock, 60s, [] { return backs().inGate; }));
    }
    ReturnNodes nodes(3);
    for (int i = 0; i < 3; ++i) {
        AI_VCA_FRCNN_SEND_PARAM send{&sq.f, nullptr, nodes.queue(), nodes.take()};
        ASSERT_EQ(AiVcaFrcnnSendData(waiting, &send), 0);
    }
    EXPECT_EQ(nodes.free(), 0);
    EXPECT_EQ(AiVcaFrcnnSetConfig(waiting, 12, nullptr, 0), 0);
    EXPECT_EQ(nodes.free(), 3);
    {
        std::lock_guard lock(backs().mu);
        backs().gateOpen = true;
        backs().gateTag = 0xFFFFFFFFu;
        backs().cv.notify_all();
    }
    DspVcaTaskSleep(300000);
    std::lock_guard lock(backs().mu);
    for (const Back& b : backs().seen)
        EXPECT_NE(b.tag, 11u) << "a returned frame was still run";
}

TEST_F(Detector, UnloadingOneVideoTypeKeepsTheInstanceOfTheOther)
{
    SquareFrame sq;
    const uint32_t ped = open(AI_VCA_PED_CLS_VIDEO, 20);
    const uint32_t fsa = open(AI_VCA_PED_OFG_FSA_VIDEO, 21);
    ASSERT_LT(fsa, 3u);
    unload(AI_VCA_PED_CLS_VIDEO);
    void* handle = nullptr;
    uint32_t idx = 0;
    ASSERT_EQ(AiVcaFrcnnGetHandle(fsa, &handle, &idx), 0);
    EXPECT_NE(handle, nullptr) << "the type-20 channel still uses instance 0";
    ASSERT_EQ(AiVcaFrcnnGetHandle(3, &handle, &idx), 0);
    EXPECT_EQ(handle, nullptr);
    // The closed channel's frames come back as failed, so the manager can free their nodes.
    ReturnNodes nodes(1);
    const Back closed = sendOne(ped, sq.f, &nodes);
    EXPECT_EQ(closed.retValue, AI_VCA_ERR(AI_VCA_MOD_FRCNN, 0));
    EXPECT_EQ(closed.tag, 20u);
    // The kept channel still detects.
    Back kept = sendOne(fsa, sq.f);
    if (kept.bDetected == 0)
        kept = sendOne(fsa, sq.f);
    EXPECT_EQ(kept.retValue, 0u);
    EXPECT_EQ(kept.bDetected, 1u);
    unload(AI_VCA_PED_OFG_FSA_VIDEO);
    ASSERT_EQ(AiVcaFrcnnGetHandle(fsa, &handle, &idx), 0);
    EXPECT_EQ(handle, nullptr) << "released with its last user";
    ASSERT_EQ(load(AI_VCA_PED_CLS_VIDEO), 0);
}

TEST_F(Detector, RefusedArguments)
{
    uint32_t chan = 0;
    EXPECT_EQ(AiVcaFrcnnCreate(nullptr, nullptr), static_cast<int>(AI_VCA_ERR(AI_VCA_MOD_FRCNN, 0)));
    EXPECT_EQ(AiVcaFrcnnCreate(&chan, nullptr), static_cast<int>(AI_VCA_ERR(AI_VCA_MOD_FRCNN, 0)));
    EXPECT_EQ(AiVcaFrcnnSendData(4, nullptr), static_cast<int>(AI_VCA_ERR(AI_VCA_MOD_FRCNN, 0)));
    EXPECT_EQ(AiVcaFrcnnSetConfig(4, 13, nullptr, 0), static_cast<int>(AI_VCA_ERR(AI_VCA_MOD_FRCNN, 0)));
    EXPECT_EQ(AiVcaFrcnnLoadModel(nullptr), static_cast<int>(AI_VCA_ERR(AI_VCA_MOD_FRCNN, 0)));
    const uint32_t c = open(AI_VCA_PED_CLS_VIDEO, 30);
    EXPECT_EQ(AiVcaFrcnnSetConfig(c, 13, nullptr, 0), static_cast<int>(AI_VCA_ERR(AI_VCA_MOD_FRCNN, 0)));
    EXPECT_EQ(AiVcaFrcnnSetConfig(c, 6, nullptr, 100), static_cast<int>(AI_VCA_ERR(AI_VCA_MOD_FRCNN, 0)));
    EXPECT_EQ(AiVcaFrcnnSetConfig(c, 99, nullptr, 0), static_cast<int>(AI_VCA_ERR(AI_VCA_MOD_FRCNN, 10)));
    EXPECT_EQ(AiVcaFrcnnSetConfig(c, 7, nullptr, 0), 0);
    const uint32_t wait = 0;
    EXPECT_EQ(AiVcaFrcnnSetConfig(c, 13, const_cast<uint32_t*>(&wait), sizeof wait), 0);
    // Four channels in all.
    for (uint32_t tag = 31; tag < 34; ++tag)
        open(AI_VCA_PED_CLS_VIDEO, tag);
    AI_VCA_PED_ALG_PARAM alg{};
    AI_VCA_MODULE_CREATE_PARAM cp{};
    cp.pAlgParam = &alg;
    EXPECT_EQ(AiVcaFrcnnCreate(&chan, &cp), static_cast<int>(AI_VCA_ERR(AI_VCA_MOD_FRCNN, 5)));
    AiVcaFrcnnDestroy(c);
    EXPECT_EQ(AiVcaFrcnnSendData(c, nullptr), static_cast<int>(AI_VCA_ERR(AI_VCA_MOD_FRCNN, 0)));
    DSP_VCA_PROC_BUF f{};
    AI_VCA_FRCNN_SEND_PARAM send{&f, nullptr, nullptr, nullptr};
    EXPECT_EQ(AiVcaFrcnnSendData(c, &send), static_cast<int>(AI_VCA_ERR(AI_VCA_MOD_FRCNN, 6)));
}

} // namespace
