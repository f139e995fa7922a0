// 3D classification of a chosen target through the manager: the walking square with a line
// across its path, the real detector, tracking module and video classifier on the kit's models.
// The rule engine's calls are watched through the linker (--wrap): its handle to set the line
// rule on, its choices and alerts per frame, and when answers reach it; a case makes it choose an
// object every frame and holds the classification library's runs back. The rows of the tracking
// module and the classifier are the real ones with recording entries in front.
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "ai_cls.h"
#include "ai_frcnn.h"
#include "ai_mgr_state.h"
#include "ai_ped.h"
#include "ai_ped_clip.h"
#include "ai_vca_mgr.h"
#include "dsp_vca_frame_layout.h"
#include "dsputil_image.h"
#include "dsputil_mem.h"
#include "host_init.h"
#include "kit_wait.h"
#include "ravuro.h"
#include "vez_cls.h"
#include "walking_scene.h"

extern "C" {
int __real_RAVURO_Create(PED_CREATE_PARAM* param, MEM_TAB* table, void** handle);
int __real_RAVURO_Process(void* handle, VCA_IMAGE* image, PED_PROC_INPUT* in, int in_size, PED_PROC_OUTPUT* out,
                          int out_size);
int __real_RAVURO_SubFunction(void* handle, int type, PED_CLS_RESULT* result, int reserved, int size, int fill);
int __real_VEZCLS_CreateModel(CLS_MODEL_PARAM* param, MEM_TAB* table, VEZDLA_MODEL** model);
int __real_VEZCLS_Create(CLS_CREATE_PARAM* param, MEM_TAB* table, CLS_HANDLE** handle);
int __real_VEZCLS_Process(CLS_HANDLE* handle, const CLS_PROC_INPUT* input, int inputLength, CLS_PROC_OUTPUT* output,
                          int outputLength);
}

namespace {

using namespace std::chrono_literals;

// What the rule engine did, in order: a rule run (frame, choice, alert) or an answer applied.
struct RuleEvent {
    bool answer;
    uint32_t frame;
    int32_t chosen; // -1: no choice
    bool alert;
    int32_t alertObject;
    int alertClass;
};

struct CropSeen {
    uint32_t width, height, frameNum;
    double blueShare; // chroma samples of the square's blue
    double blueX;     // their mean column, in crop pixels
};

struct Request {
    uint32_t atFrame; // the frame last sent when it came
    int32_t targetId;
    uint32_t pedChan; // the tracking channel word the answer names
    uint32_t cropNum;
    std::vector<CropSeen> crops;
};

struct Watch {
    std::mutex mu;
    std::condition_variable cv;
    void* ped = nullptr;
    std::vector<RuleEvent> events;
    std::vector<Request> requests;
    std::vector<AI_VCA_CLS_RESULT> clsResults;
    std::vector<AI_PED_CLS_ANSWER> answers;
    std::vector<AI_VCA_PED_OUT_INFO> results;
    uint32_t lastSent = 0;
    int modelCreates = 0, handleCreates = 0;
    AI_VCA_CLS_BACK_FUNC managerClsBack = nullptr;
    std::vector<int> direct; // best classes of clips sent to the classifier directly (-1: none)

    // Held classification: every rule run chooses an object (forceChoice), and each run of the
    // classification library waits for a permit (permits -1: all pass) and answers no class.
    bool forceChoice = false;
    bool holdClassifier = false;
    int permits = 0;
    int held = 0;                      // runs waiting for a permit
    std::vector<void*> handles;        // the rule engines, in the order they were made
    std::map<void*, uint32_t> applied; // answers that reached each
    // Per classifier channel: requests that came and that got a clip; per tracking channel:
    // answers that came, were queued and were refused; per host user word: results and failures.
    struct Flow {
        uint32_t asked[AI_VCA_CLS_CHANNELS] = {}, taken[AI_VCA_CLS_CHANNELS] = {};
        uint32_t offered[AI_VCA_PED_CHANNELS] = {}, queued[AI_VCA_PED_CHANNELS] = {};
        uint32_t refused[AI_VCA_PED_CHANNELS] = {};
        uint32_t delivered[2] = {}, failed[2] = {};
    } flow;
};

Watch& watch()
{
    static Watch w;
    return w;
}

} // namespace

extern "C" {

int __wrap_RAVURO_Create(PED_CREATE_PARAM* param, MEM_TAB* table, void** handle)
{
    const int rc = __real_RAVURO_Create(param, table, handle);
    std::lock_guard lock(watch().mu);
    watch().ped = rc == PED_OK ? *handle : nullptr;
    if (rc == PED_OK)
        watch().handles.push_back(*handle);
    return rc;
}

int __wrap_RAVURO_Process(void* handle, VCA_IMAGE* image, PED_PROC_INPUT* in, int in_size, PED_PROC_OUTPUT* out,
                          int out_size)
{
    const int rc = __real_RAVURO_Process(handle, image, in, in_size, out, out_size);
    if (rc == PED_OK && out->request.flag == 0) {
        std::lock_guard lock(watch().mu);
        if (watch().forceChoice) {
            out->request.flag = 1;
            out->request.object_ID = 500;
            out->request.box[0] = PED_RECT_F{0.25f, 0.25f, 0.25f, 0.25f};
        }
    }
    RuleEvent e{};
    e.frame = in != nullptr && in->src_image != nullptr && *in->src_image != nullptr ? (*in->src_image)->frameNum : 0;
    e.chosen = out->request.flag != 0 ? out->request.object_ID : -1;
    e.alert = out->alert.present != 0;
    e.alertObject = out->alert.object_ID;
    e.alertClass = out->alert.object_class;
    std::lock_guard lock(watch().mu);
    watch().events.push_back(e);
    return rc;
}

int __wrap_RAVURO_SubFunction(void* handle, int type, PED_CLS_RESULT* result, int reserved, int size, int fill)
{
    {
        std::lock_guard lock(watch().mu);
        RuleEvent e{};
        e.answer = true;
        e.chosen = result->target_ID;
        e.alertClass = result->cls[0];
        watch().events.push_back(e);
        ++watch().applied[handle];
    }
    return __real_RAVURO_SubFunction(handle, type, result, reserved, size, fill);
}

int __wrap_VEZCLS_CreateModel(CLS_MODEL_PARAM* param, MEM_TAB* table, VEZDLA_MODEL** model)
{
    ++watch().modelCreates;
    return __real_VEZCLS_CreateModel(param, table, model);
}

int __wrap_VEZCLS_Create(CLS_CREATE_PARAM* param, MEM_TAB* table, CLS_HANDLE** handle)
{
    ++watch().handleCreates;
    return __real_VEZCLS_Create(param, table, handle);
}

int __wrap_VEZCLS_Process(CLS_HANDLE* handle, const CLS_PROC_INPUT* input, int inputLength, CLS_PROC_OUTPUT* output,
                          int outputLength)
{
    {
        Watch& w = watch();
        std::unique_lock lock(w.mu);
        if (w.holdClassifier) {
            ++w.held;
            w.cv.notify_all();
            w.cv.wait(lock, [&] { return w.permits != 0; });
            --w.held;
            if (w.permits > 0)
                --w.permits;
            std::memset(output, 0, sizeof *output);
            return 1;
        }
    }
    return __real_VEZCLS_Process(handle, input, inputLength, output, outputLength);
}

} // extern "C"

namespace {

// Where a crop shows the walking square's blue: the share of its chroma samples and their mean
// column.
CropSeen blueOf(const DSP_VCA_PROC_BUF& crop)
{
    CropSeen seen{crop.width, crop.height, crop.frameNum, 0.0, 0.0};
    const auto* c = static_cast<const uint8_t*>(crop.pDataVir[1]);
    uint32_t blue = 0;
    double columns = 0;
    for (uint32_t row = 0; row < crop.height / 2; ++row)
        for (uint32_t pair = 0; pair < crop.width / 2; ++pair) {
            const uint8_t* uv = c + row * crop.stride + 2 * pair;
            if (uv[0] > 160 || uv[1] > 160) {
                ++blue;
                columns += 2.0 * pair;
            }
        }
    const uint32_t pairs = crop.width / 2 * (crop.height / 2);
    seen.blueShare = pairs != 0 ? static_cast<double>(blue) / pairs : 0.0;
    seen.blueX = blue != 0 ? columns / blue : 0.0;
    return seen;
}

int clsSend(uint32_t chan, void* param)
{
    auto* p = static_cast<AI_TARGET_CROP_INFO*>(param);
    Request r{};
    {
        std::lock_guard lock(watch().mu);
        r.atFrame = watch().lastSent;
    }
    r.targetId = p->targetId;
    r.pedChan = p->pedChan;
    r.cropNum = p->cropNum;
    for (uint32_t i = 0; i < p->cropNum && i < AI_VCA_CROP_SLOTS; ++i) {
        DSP_VCA_PROC_BUF& crop = *p->pCrop[i];
        r.crops.push_back(blueOf(crop));
    }
    {
        std::lock_guard lock(watch().mu);
        watch().requests.push_back(r);
        if (chan < AI_VCA_CLS_CHANNELS)
            ++watch().flow.asked[chan];
        watch().cv.notify_all();
    }
    const int rc = AiVcaClsSendData(chan, param);
    std::lock_guard lock(watch().mu);
    if (rc == 0 && chan < AI_VCA_CLS_CHANNELS)
        ++watch().flow.taken[chan];
    watch().cv.notify_all();
    return rc;
}

void clsBack(uint32_t backType, uint32_t status, AI_VCA_CLS_RESULT* result, void* user)
{
    AI_VCA_CLS_BACK_FUNC next;
    {
        std::lock_guard lock(watch().mu);
        if (status == 0)
            watch().clsResults.push_back(*result);
        next = watch().managerClsBack;
    }
    next(backType, status, result, user);
}

int clsCreate(uint32_t* pChan, void* param)
{
    AI_VCA_MODULE_CREATE_PARAM p = *static_cast<AI_VCA_MODULE_CREATE_PARAM*>(param);
    watch().managerClsBack = p.callback.pCls;
    p.callback.pCls = clsBack;
    return AiVcaClsCreate(pChan, &p);
}

int pedAnswer(uint32_t tag, AI_PED_CLS_ANSWER* a)
{
    const uint32_t chan = AiVcaTagChannel(tag);
    {
        std::lock_guard lock(watch().mu);
        if (chan < AI_VCA_PED_CHANNELS)
            ++watch().flow.offered[chan];
        watch().cv.notify_all();
    }
    const int rc = AiVcaPedSendClsData(tag, a);
    std::lock_guard lock(watch().mu);
    watch().answers.push_back(*a);
    if (chan < AI_VCA_PED_CHANNELS)
        ++(rc == 0 ? watch().flow.queued : watch().flow.refused)[chan];
    watch().cv.notify_all();
    return rc;
}

void hostCallback(AI_RESULT_BACK_INFO* info)
{
    std::lock_guard lock(watch().mu);
    AI_VCA_PED_OUT_INFO out{};
    if (info->pResult != nullptr && info->resultLen == sizeof out)
        std::memcpy(&out, info->pResult, sizeof out);
    watch().results.push_back(out);
    watch().cv.notify_all();
}

class ClipChain : public ::testing::Test {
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
        static AI_VCA_MODULE_FUNC tracking = g_aiVcaHmsPedRow;
        tracking.SendClsData = pedAnswer;
        static AI_VCA_MODULE_FUNC classifier = g_aiVcaClsRow;
        classifier.Create = clsCreate;
        classifier.SendData = clsSend;
        AiVcaMgrSetModule(AI_VCA_MODULE_HMS_PED, &tracking);
        AiVcaMgrSetModule(AI_VCA_MODULE_CLS, &classifier);
        ASSERT_EQ(AiVcaMgrInit(), 0);
        AI_MODEL_PARAM p{};
        p.aiVcaLibType = 31;
        p.aiVcaType = AI_VCA_PED_CLS_VIDEO;
        ASSERT_EQ(AiVcaMgrLoadModel(&p), 0);
    }
};

TEST_F(ClipChain, TheChosenSquareIsClassifiedFromItsLastEightFramesAndItsHeldAlertGoesOut)
{
    constexpr int kFrames = 40;
    const scene::Scene s = walking::makeScene(800, 480, kFrames);
    walking::Walker w(s);
    AI_VCA_CREATE_PARAM cp{};
    cp.aiVcaType = AI_VCA_PED_CLS_VIDEO;
    cp.pFuncCallBack = hostCallback;
    uint32_t user = 43;
    cp.pUserData = &user;
    cp.userDataLen = sizeof user;
    uint32_t chan = 99;
    ASSERT_EQ(AiVcaMgrCreate(&chan, &cp), 0);
    {
        // A line across the square's path (it crosses about frame 20); the task is idle.
        auto rules = std::make_unique<PED_RULE_LIST_EX>();
        std::memset(rules.get(), 0, sizeof *rules);
        PED_RULE& r = rules->rule[0];
        r.ID = 1;
        r.enable = 1;
        r.rule_type = 0;
        r.event_type = PED_EVT_TRAVERSE_PLANE;
        r.update_rule = 1;
        r.sensitivity = 50;
        r.polygon.vertex_num = 2;
        r.polygon.point[0] = {0.25f, 0.1f};
        r.polygon.point[1] = {0.25f, 0.9f};
        rules->count = 1;
        std::lock_guard lock(watch().mu);
        ASSERT_NE(watch().ped, nullptr);
        ASSERT_EQ(RAVURO_SetConfig(watch().ped, PED_SET_RULES_EX, rules.get(), sizeof *rules), PED_OK);
    }
    while (w.next()) {
        const uint32_t n = static_cast<uint32_t>(w.index() + 1);
        DSP_VCA_PROC_BUF f = w.frame().buf(n, n * 83);
        size_t results, requests;
        {
            std::lock_guard lock(watch().mu);
            watch().lastSent = n;
            results = watch().results.size();
            requests = watch().requests.size();
        }
        AI_VCA_INPUT_DATA_INFO in{};
        in.pInputData = &f;
        in.inputDataLen = sizeof f;
        ASSERT_EQ(AiVcaMgrSendData(chan, &in), 0);
        std::unique_lock lock(watch().mu);
        ASSERT_TRUE(watch().cv.wait_for(lock, 120s, [&] { return watch().results.size() > results; })) << n;
        // A request of this frame: its answer is in before the next frame goes in.
        if (watch().requests.size() > requests) {
            ASSERT_TRUE(watch().cv.wait_for(lock, 60s, [&] { return watch().answers.size() >= requests + 1; }));
        }
    }
    AiVcaMgrDestroy(chan);

    std::lock_guard lock(watch().mu);
    const Watch& wt = watch();
    ASSERT_FALSE(wt.requests.empty()) << "the square was never chosen";
    // Every choice of the rule engine from the eighth frame on is sent, none before.
    std::vector<uint32_t> choices;
    for (const RuleEvent& e : wt.events)
        if (!e.answer && e.chosen >= 0 && e.frame >= 8)
            choices.push_back(e.frame);
    ASSERT_EQ(choices.size(), wt.requests.size());
    const Request& first = wt.requests[0];
    EXPECT_EQ(first.atFrame, choices[0]);
    EXPECT_GE(first.atFrame, 8u);
    // Eight 224x224 crops of the square, oldest first: the last eight frames.
    ASSERT_EQ(first.cropNum, 8u);
    ASSERT_EQ(first.crops.size(), 8u);
    for (uint32_t i = 0; i < 8; ++i) {
        const CropSeen& c = first.crops[i];
        EXPECT_EQ(c.width, 224u);
        EXPECT_EQ(c.height, 224u);
        EXPECT_EQ(c.frameNum, first.atFrame - 7 + i) << "crop " << i;
        EXPECT_GT(c.blueShare, 0.1) << "crop " << i << " shows the square";
        if (i > 0) {
            EXPECT_GT(c.blueX, first.crops[i - 1].blueX + 4.0) << "crop " << i << ": the square walks right";
        }
    }
    // The classifier classified all eight as one sample; the manager's answer says blue.
    ASSERT_GE(wt.clsResults.size(), 1u);
    EXPECT_EQ(wt.clsResults[0].frameNum, 8u);
    EXPECT_EQ(wt.clsResults[0].targetId, first.targetId);
    ASSERT_GE(wt.answers.size(), 1u);
    EXPECT_EQ(wt.answers[0].objectId, first.targetId);
    EXPECT_EQ(wt.answers[0].cls[0], 0);
    EXPECT_GT(wt.answers[0].confidence[0], 0.6f);
    // The answer reaches the rule engine between the request's rule run and the next one,
    // and that run lets the held line alert out with class 0; none went out before.
    size_t asked = 0;
    while (asked < wt.events.size() && (wt.events[asked].answer || wt.events[asked].frame != first.atFrame))
        ++asked;
    ASSERT_LT(asked + 2, wt.events.size());
    const RuleEvent& applied = wt.events[asked + 1];
    EXPECT_TRUE(applied.answer);
    EXPECT_EQ(applied.chosen, first.targetId);
    EXPECT_EQ(applied.alertClass, 0);
    const RuleEvent& next = wt.events[asked + 2];
    EXPECT_EQ(next.frame, first.atFrame + 1);
    EXPECT_TRUE(next.alert);
    EXPECT_EQ(next.alertObject, first.targetId);
    EXPECT_EQ(next.alertClass, 0);
    for (size_t i = 0; i <= asked; ++i)
        EXPECT_FALSE(wt.events[i].alert) << "frame " << wt.events[i].frame;
    // The host sees the square's class from that frame on.
    ASSERT_LT(first.atFrame, wt.results.size());
    const AI_VCA_PED_OUT_INFO& shown = wt.results[first.atFrame];
    ASSERT_EQ(shown.frameNum, first.atFrame + 1);
    ASSERT_GE(shown.targetNum, 1u);
    EXPECT_EQ(shown.target[0].id, first.targetId);
    EXPECT_EQ(shown.target[0].cls, 0u);
}

TEST_F(ClipChain, ASecondModelLoadKeepsTheModelAndHandle)
{
    const int models = watch().modelCreates, handles = watch().handleCreates;
    ASSERT_EQ(models, 1);
    ASSERT_EQ(handles, 1);
    AI_MODEL_PARAM p{};
    p.aiVcaType = AI_VCA_PED_CLS_VIDEO;
    EXPECT_EQ(AiVcaClsLoadModel(&p), 0);
    EXPECT_EQ(watch().modelCreates, models);
    EXPECT_EQ(watch().handleCreates, handles);
}

void directBack(uint32_t, uint32_t status, AI_VCA_CLS_RESULT* result, void*)
{
    int best = -1;
    const CLS_PROC_OUTPUT& out = result->output;
    if (status == 0 && out.lists != nullptr && out.lists[0].targets != nullptr &&
        out.lists[0].targets[0].result != nullptr && out.lists[0].targets[0].result->count == 1)
        best = static_cast<const CLS_CLASS_RESULT*>(out.lists[0].targets[0].result->records)->bestId;
    std::lock_guard lock(watch().mu);
    watch().direct.push_back(best);
    watch().cv.notify_all();
}

// Crops are read in the chroma order of the frames they were cut from, as their records name
// it: a decoded stream frame is U first, a host's NV21 picture V first (named by its layout, or
// by code 3 alone). A square of the walking scene's colours covering a quarter of each crop.
TEST_F(ClipChain, CropsAreClassifiedInTheChromaOrderTheirRecordsName)
{
    struct Case {
        const char* name;
        uint32_t layout;
        bool vFirst;
        uint8_t u, v;
        int cls;
    };
    const Case cases[] = {
        {"walking blue, U first", DSP_VCA_LAYOUT_YUV420_SP_UV, false, walking::kBlueU, walking::kBlueV, 0},
        {"walking blue, V first", DSP_VCA_LAYOUT_YUV420_SP_VU, true, walking::kBlueU, walking::kBlueV, 0},
        {"walking blue, code 3 alone", DSP_VCA_LAYOUT_NONE, true, walking::kBlueU, walking::kBlueV, 0},
        {"red, U first", DSP_VCA_LAYOUT_YUV420_SP_UV, false, 90, 240, 1},
        {"red, V first", DSP_VCA_LAYOUT_YUV420_SP_VU, true, 90, 240, 1},
    };
    constexpr uint32_t kSide = AI_VCA_CLS_SIDE, kBytes = kSide * kSide * 3 / 2;
    void* phy = nullptr;
    void* vir = nullptr;
    ASSERT_EQ(DspVcaAllocMem(&phy, &vir, kBytes, 64, 1, "directCrop"), 0);
    auto* y = static_cast<uint8_t*>(vir);
    uint8_t* c = y + kSide * kSide;
    DSP_VCA_PROC_BUF crop{};
    crop.pDataVir[0] = vir;
    crop.pDataPhy[0] = phy;
    crop.pDataVir[1] = c;
    crop.pDataPhy[1] = static_cast<uint8_t*>(phy) + kSide * kSide;
    crop.width = crop.height = crop.stride = kSide;
    crop.pixelFormat = DSP_VCA_PIXEL_FORMAT_STREAM;
    AI_VCA_MODULE_CREATE_PARAM cp{};
    cp.aiVcaType = AI_VCA_PED_CLS_VIDEO;
    cp.callback.pCls = directBack;
    uint32_t chan = 99;
    ASSERT_EQ(AiVcaClsCreate(&chan, &cp), 0);
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        constexpr uint32_t from = kSide / 4, to = kSide * 3 / 4;
        for (uint32_t row = 0; row < kSide; ++row)
            for (uint32_t col = 0; col < kSide; ++col) {
                const bool in = row >= from && row < to && col >= from && col < to;
                y[row * kSide + col] = in ? walking::kBlueY : 128;
                const uint8_t first = k.vFirst ? k.v : k.u, second = k.vFirst ? k.u : k.v;
                c[(row / 2) * kSide + col] = !in ? 128 : (col & 1u) == 0 ? first : second;
            }
        crop.frameLayout = k.layout;
        AI_TARGET_CROP_INFO req{};
        req.targetId = 9;
        req.cropNum = AI_VCA_CLS_FRAMES;
        for (uint32_t i = 0; i < AI_VCA_CLS_FRAMES; ++i)
            req.pCrop[i] = &crop;
        size_t seen;
        {
            std::lock_guard lock(watch().mu);
            seen = watch().direct.size();
        }
        ASSERT_EQ(AiVcaClsSendData(chan, &req), 0);
        std::unique_lock lock(watch().mu);
        ASSERT_TRUE(watch().cv.wait_for(lock, 60s, [&] { return watch().direct.size() > seen; }));
        EXPECT_EQ(watch().direct.back(), k.cls);
    }
    AiVcaClsDestroy(chan);
    DspVcaFreeMem(phy, vir);
}

// Every crop of a clip counts: clips that open with the walking blue square and go on with a red
// one are classified by the colour most of their eight crops show.
TEST_F(ClipChain, TheColourMostCropsOfAClipShowWins)
{
    constexpr uint32_t kSide = AI_VCA_CLS_SIDE, kBytes = kSide * kSide * 3 / 2;
    void* phy = nullptr;
    void* vir = nullptr;
    ASSERT_EQ(DspVcaAllocMem(&phy, &vir, 2 * kBytes, 64, 1, "mixedCrops"), 0);
    // Crop 0 a blue square, crop 1 a red one, each a quarter of the crop, U first.
    const uint8_t squares[2][3] = {{walking::kBlueY, walking::kBlueU, walking::kBlueV}, {81, 90, 240}};
    DSP_VCA_PROC_BUF crops[2] = {};
    for (uint32_t k = 0; k < 2; ++k) {
        auto* y = static_cast<uint8_t*>(vir) + k * kBytes;
        uint8_t* c = y + kSide * kSide;
        constexpr uint32_t from = kSide / 4, to = kSide * 3 / 4;
        for (uint32_t row = 0; row < kSide; ++row)
            for (uint32_t col = 0; col < kSide; ++col) {
                const bool in = row >= from && row < to && col >= from && col < to;
                y[row * kSide + col] = in ? squares[k][0] : 128;
                c[(row / 2) * kSide + col] = in ? squares[k][1 + (col & 1u)] : 128;
            }
        DSP_VCA_PROC_BUF& crop = crops[k];
        crop.pDataVir[0] = y;
        crop.pDataPhy[0] = static_cast<uint8_t*>(phy) + k * kBytes;
        crop.pDataVir[1] = c;
        crop.pDataPhy[1] = static_cast<uint8_t*>(phy) + k * kBytes + kSide * kSide;
        crop.width = crop.height = crop.stride = kSide;
        crop.pixelFormat = DSP_VCA_PIXEL_FORMAT_STREAM;
        crop.frameLayout = DSP_VCA_LAYOUT_YUV420_SP_UV;
    }
    AI_VCA_MODULE_CREATE_PARAM cp{};
    cp.aiVcaType = AI_VCA_PED_CLS_VIDEO;
    cp.callback.pCls = directBack;
    uint32_t chan = 99;
    ASSERT_EQ(AiVcaClsCreate(&chan, &cp), 0);
    const struct {
        uint32_t blue; // leading blue crops; the rest are red
        int cls;
    } cases[] = {{5, 0}, {3, 1}};
    for (const auto& k : cases) {
        SCOPED_TRACE(k.blue);
        AI_TARGET_CROP_INFO req{};
        req.targetId = 9;
        req.cropNum = AI_VCA_CLS_FRAMES;
        for (uint32_t i = 0; i < AI_VCA_CLS_FRAMES; ++i)
            req.pCrop[i] = &crops[i < k.blue ? 0 : 1];
        size_t seen;
        {
            std::lock_guard lock(watch().mu);
            seen = watch().direct.size();
        }
        ASSERT_EQ(AiVcaClsSendData(chan, &req), 0);
        std::unique_lock lock(watch().mu);
        ASSERT_TRUE(watch().cv.wait_for(lock, 60s, [&] { return watch().direct.size() > seen; }));
        EXPECT_EQ(watch().direct.back(), k.cls);
    }
    AiVcaClsDestroy(chan);
    DspVcaFreeMem(phy, vir);
}

std::atomic<int> g_moduleFrames{0};

void moduleBack(AI_VCA_MODULE_BACK_INFO*)
{
    ++g_moduleFrames;
}

// Answers the tracking module refuses or cannot hold (at once, whatever its wait: the classifier
// never waits for room), a channel's answers dropped with it (one that comes while it is closed
// refused), and every answer waiting when a frame comes applied before its rule run.
TEST_F(ClipChain, AnswersBeyondEightEntriesOrTheQueueAreRefusedAndWaitingOnesAllApplied)
{
    AI_VCA_PED_ALG_PARAM alg{};
    AI_VCA_MODULE_CREATE_PARAM cp{};
    cp.aiVcaType = AI_VCA_PED_CLS_VIDEO;
    cp.pAlgParam = &alg;
    cp.callback.pBack = moduleBack;
    uint32_t chan = 99;
    ASSERT_EQ(AiVcaHmsPedCreate(&chan, &cp), 0);
    uint32_t wait = plugin_kit::kWaitForEver;
    ASSERT_EQ(AiVcaHmsPedSetConfig(chan, 13, &wait, sizeof wait), 0);
    AI_PED_CLS_ANSWER a{};
    a.objectId = 3;
    a.num = 9;
    EXPECT_EQ(static_cast<uint32_t>(AiVcaPedSendClsData(chan, &a)), 0x23030000u) << "nine entries";
    EXPECT_EQ(static_cast<uint32_t>(AiVcaPedSendClsData(chan, nullptr)), 0x23030000u);
    a.num = 8;
    EXPECT_EQ(static_cast<uint32_t>(AiVcaPedSendClsData(AI_VCA_PED_CHANNELS, &a)), 0x23030000u);
    for (int round = 0; round < 2; ++round) {
        for (uint32_t i = 0; i < AI_PED_CLIP_ANSWERS; ++i)
            ASSERT_EQ(AiVcaPedSendClsData(chan, &a), 0) << "round " << round << " answer " << i;
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(static_cast<uint32_t>(AiVcaPedSendClsData(chan, &a)), 0x23030009u) << "none free";
        EXPECT_LT(std::chrono::steady_clock::now() - start, 15s) << "round " << round << " waited";
        // A new user of the channel starts without the old answers; an answer that comes between
        // the two users is refused.
        uint32_t longWait = 30000;
        ASSERT_EQ(AiVcaHmsPedSetConfig(chan, 13, &longWait, sizeof longWait), 0);
        AiVcaHmsPedDestroy(chan);
        a.objectId = 4;
        EXPECT_EQ(static_cast<uint32_t>(AiVcaPedSendClsData(chan, &a)), 0x23030006u)
            << "an answer to the closed channel";
        a.objectId = 3;
        ASSERT_EQ(AiVcaHmsPedCreate(&chan, &cp), 0);
    }
    size_t mark = 0;
    {
        std::lock_guard lock(watch().mu);
        mark = watch().events.size();
    }
    for (const int32_t id : {5, 6}) {
        a.objectId = id;
        ASSERT_EQ(AiVcaPedSendClsData(chan, &a), 0);
    }
    const scene::Scene s = walking::makeScene(960, 544, 1);
    walking::Walker w(s);
    ASSERT_TRUE(w.next());
    DSP_VCA_PROC_BUF f = w.frame().buf(77, 0);
    auto det = std::make_unique<AI_VCA_DET_RESULT>();
    std::memset(det.get(), 0, sizeof *det);
    AI_VCA_BUF_DATA data{};
    data.pVcaProcBuf = &f;
    AI_VCA_PED_SEND_PARAM send{&data, sizeof data, det.get(), {}};
    const int before = g_moduleFrames;
    ASSERT_EQ(AiVcaHmsPedSendData(chan, &send), 0);
    for (int i = 0; i < 600 && g_moduleFrames == before; ++i)
        std::this_thread::sleep_for(100ms);
    ASSERT_GT(g_moduleFrames, before);
    AiVcaHmsPedDestroy(chan);
    std::lock_guard lock(watch().mu);
    const std::vector<RuleEvent>& ev = watch().events;
    ASSERT_EQ(ev.size(), mark + 3) << "the answers 5 and 6, then the rule run, and nothing before them";
    const RuleEvent& run = ev.back();
    EXPECT_FALSE(run.answer);
    EXPECT_EQ(run.frame, 77u);
    EXPECT_TRUE(ev[ev.size() - 3].answer && ev[ev.size() - 3].chosen == 5);
    EXPECT_TRUE(ev[ev.size() - 2].answer && ev[ev.size() - 2].chosen == 6);
}

void countResult(AI_RESULT_BACK_INFO* info)
{
    uint32_t word = 0;
    if (info->pUserData != nullptr)
        std::memcpy(&word, info->pUserData, sizeof word);
    std::lock_guard lock(watch().mu);
    if (word < 2)
        ++(info->retValue == 0 ? watch().flow.delivered : watch().flow.failed)[word];
    watch().cv.notify_all();
}

// A classification answer that comes after its tracking channel closed and opened again (another
// scene channel took it) is refused: its object id names a target of the old opening, which the
// new one may have under the same id. Each request names the tracking channel's opening.
TEST_F(ClipChain, AnAnswerToAnEarlierOpeningIsRefusedByTheChannelOpenAgain)
{
    struct ChoiceEveryFrame {
        ChoiceEveryFrame()
        {
            std::lock_guard lock(watch().mu);
            watch().forceChoice = true;
        }
        ~ChoiceEveryFrame()
        {
            std::lock_guard lock(watch().mu);
            watch().forceChoice = false;
        }
    } choice;
    uint32_t user = 0;
    AI_VCA_CREATE_PARAM cp{};
    cp.aiVcaType = AI_VCA_PED_CLS_VIDEO;
    cp.pFuncCallBack = countResult;
    cp.pUserData = &user;
    cp.userDataLen = sizeof user;
    const auto open = [&] {
        uint32_t mgr = 99;
        EXPECT_EQ(AiVcaMgrCreate(&mgr, &cp), 0);
        const AI_VCA_MGR_CTRL& m = g_aiVcaMgrCtrl[mgr];
        EXPECT_EQ(m.algorithmType[1], AI_VCA_MODULE_HMS_PED);
        return std::pair{mgr, static_cast<uint32_t>(m.algorithmChan[1])};
    };
    const auto [first, ped] = open();
    Watch& w = watch();
    size_t asked = 0, answered = 0;
    uint32_t delivered = 0;
    {
        std::lock_guard lock(w.mu);
        asked = w.requests.size();
        answered = w.answers.size();
        delivered = w.flow.delivered[0];
    }
    // Eight frames: the eighth sends the chosen object's crops, and its answer is queued.
    walking::Frame frame(320, 240);
    ASSERT_TRUE(frame.ok());
    std::memset(frame.buf().pDataVir[0], 128, 320 * 240 * 3 / 2);
    for (uint32_t n = 1; n <= AI_PED_CLIP_CROPS; ++n) {
        DSP_VCA_PROC_BUF f = frame.buf(n, n * 40);
        AI_VCA_INPUT_DATA_INFO in{};
        in.pInputData = &f;
        in.inputDataLen = sizeof f;
        ASSERT_EQ(AiVcaMgrSendData(first, &in), 0);
        std::unique_lock lock(w.mu);
        ASSERT_TRUE(w.cv.wait_for(lock, 120s, [&] { return w.flow.delivered[0] == delivered + n; })) << "frame " << n;
    }
    Request request{};
    {
        std::unique_lock lock(w.mu);
        ASSERT_TRUE(w.cv.wait_for(lock, 120s, [&] { return w.requests.size() > asked && w.answers.size() > answered; }))
            << "no request of the eighth frame, or no answer to it";
        request = w.requests[asked];
    }
    EXPECT_EQ(AiVcaTagChannel(request.pedChan), ped);
    EXPECT_NE(AiVcaTagOpening(request.pedChan), 0u) << "the request names its opening";
    EXPECT_EQ(AiVcaMgrDestroy(first), 0);

    const auto [second, again] = open();
    ASSERT_EQ(again, ped) << "the new scene channel has the same tracking channel";
    AI_PED_CLS_ANSWER late{};
    late.objectId = request.targetId;
    late.num = 1;
    late.cls[0] = 1;
    EXPECT_EQ(static_cast<uint32_t>(AiVcaPedSendClsData(request.pedChan, &late)), 0x23030006u)
        << "the earlier opening's answer reached the new one";
    EXPECT_EQ(AiVcaMgrDestroy(second), 0);
}

// Two type-43 channels told to wait for free buffers (set-config 13 -1), as a host feeding files
// tells them, their tracking channels served by one task, every rule run asking for a
// classification. The classifier first falls a whole queue of clips behind: the second channel
// asks once more than its classifier channel holds clips, and then its stream pauses; the first
// channel does the same and goes on. Then the classifier runs freely. The tracking task waits for
// a clip of the first channel's classifier channel, which the classifier task gives back once its
// answer is queued; meanwhile the classifier answers the second channel's clips, one more of them
// than the classifier holds, and the second channel takes them only with its next frame (from the
// same task). Every frame of the first channel gets its result, every answer is taken, and the
// second channel's next frame gets all of them.
TEST_F(ClipChain, ATrackingTaskAndTheClassifierNeverWaitOnEachOtherForGood)
{
    constexpr uint32_t kAsked = AI_VCA_CLS_CLIPS + 1; // requests that find every clip out
    constexpr uint32_t kFirstAsks = 8;                // the first frame with eight kept asks
    constexpr uint32_t kPaused = kFirstAsks - 1 + kAsked;
    // Enough frames that the first channel asks for more clips than the classifier can have
    // answered before it would find the second channel's answers without room.
    constexpr uint32_t kGoesOn = kFirstAsks - 1 + 2 * kAsked;
    struct Chan {
        uint32_t mgr = 99, ped = 0, cls = 0, user = 0;
    } ch[2];
    for (uint32_t k = 0; k < 2; ++k) {
        ch[k].user = k;
        AI_VCA_CREATE_PARAM cp{};
        cp.aiVcaType = AI_VCA_PED_CLS_VIDEO;
        cp.pFuncCallBack = countResult;
        cp.pUserData = &ch[k].user;
        cp.userDataLen = sizeof ch[k].user;
        ASSERT_EQ(AiVcaMgrCreate(&ch[k].mgr, &cp), 0);
        uint32_t wait = plugin_kit::kWaitForEver;
        ASSERT_EQ(AiVcaMgrSetConfig(ch[k].mgr, AI_SET_CONFIG_WAIT_BUF_TIME, &wait, sizeof wait), 0);
        const AI_VCA_MGR_CTRL& m = g_aiVcaMgrCtrl[ch[k].mgr];
        ASSERT_EQ(m.algorithmType[1], AI_VCA_MODULE_HMS_PED);
        ASSERT_EQ(m.algorithmType[2], AI_VCA_MODULE_CLS);
        ch[k].ped = static_cast<uint32_t>(m.algorithmChan[1]);
        ch[k].cls = static_cast<uint32_t>(m.algorithmChan[2]);
    }
    ASSERT_EQ(ch[0].ped / 2, ch[1].ped / 2) << "one tracking task serves both channels";
    void* secondEngine = nullptr;
    {
        std::lock_guard lock(watch().mu);
        ASSERT_GE(watch().handles.size(), 2u);
        secondEngine = watch().handles.back();
        watch().flow = {}; // the counts of this case alone
        watch().forceChoice = true;
        watch().holdClassifier = true;
        watch().permits = 0;
    }
    walking::Frame frame(320, 240);
    ASSERT_TRUE(frame.ok());
    std::memset(frame.buf().pDataVir[0], 128, 320 * 240 * 3 / 2);
    std::atomic<uint32_t> number{0};
    auto feed = [&](const Chan& c, uint32_t frames) {
        for (uint32_t i = 0; i < frames; ++i) {
            const uint32_t n = ++number;
            DSP_VCA_PROC_BUF f = frame.buf(n, n * 40);
            AI_VCA_INPUT_DATA_INFO in{};
            in.pInputData = &f;
            in.inputDataLen = sizeof f;
            if (const int rc = AiVcaMgrSendData(c.mgr, &in); rc != 0)
                return rc;
        }
        return 0;
    };
    Watch& w = watch();
    auto until = [&](auto done) {
        std::unique_lock lock(w.mu);
        return w.cv.wait_for(lock, 120s, done);
    };
    const uint32_t c0 = ch[0].cls, c1 = ch[1].cls, p1 = ch[1].ped;

    // The second channel: its classifier channel holds all its clips, one with the classifier,
    // and its tracking task waits for one; one answer lets it go on, and its stream pauses.
    ASSERT_EQ(feed(ch[1], kPaused), 0);
    ASSERT_TRUE(until([&] { return w.flow.asked[c1] == kAsked && w.flow.taken[c1] == kAsked - 1 && w.held == 1; }))
        << "the second channel's requests: " << w.flow.asked[c1] << " came, " << w.flow.taken[c1] << " got a clip";
    {
        std::lock_guard lock(w.mu);
        w.permits = 1;
        w.cv.notify_all();
    }
    ASSERT_TRUE(until([&] {
        return w.flow.taken[c1] == kAsked && w.flow.queued[p1] == 1 && w.held == 1 && w.flow.delivered[1] == kPaused;
    })) << "the second channel's last request got no clip from one answer";

    // The first channel goes on; its tracking task waits for a clip again.
    int fed = -1;
    std::thread feeder([&] { fed = feed(ch[0], kGoesOn); });
    const bool waiting = until([&] { return w.flow.asked[c0] == kAsked && w.flow.taken[c0] == kAsked - 1; });
    {
        std::lock_guard lock(w.mu);
        w.permits = -1;
        w.cv.notify_all();
    }
    if (!waiting || !until([&] { return w.flow.delivered[0] == kGoesOn; })) {
        std::lock_guard lock(w.mu);
        ADD_FAILURE() << "the first channel's results stop at " << w.flow.delivered[0] << " of " << kGoesOn
                      << ": its tracking task waits for a clip (" << w.flow.taken[c0] << " of " << w.flow.asked[c0]
                      << " requests got one), the classifier for room for the second channel's answers ("
                      << w.flow.queued[p1] << " of " << w.flow.offered[p1] << " queued)";
        feeder.detach(); // the two tasks wait on each other for good; a close would wait for them too
        return;
    }
    feeder.join();
    EXPECT_EQ(fed, 0);

    // Every clip is answered and every answer taken; the second channel's next frame applies them.
    ASSERT_TRUE(until([&] {
        return w.flow.offered[ch[0].ped] == w.flow.taken[c0] && w.flow.offered[p1] == w.flow.taken[c1] && w.held == 0;
    }));
    {
        std::lock_guard lock(w.mu);
        w.forceChoice = false;
        w.holdClassifier = false;
    }
    ASSERT_EQ(feed(ch[1], 1), 0);
    ASSERT_TRUE(until([&] { return w.flow.delivered[1] == kPaused + 1; }));
    {
        std::lock_guard lock(w.mu);
        for (const Chan& c : ch) {
            EXPECT_EQ(w.flow.refused[c.ped], 0u) << "channel " << c.user;
            EXPECT_EQ(w.flow.queued[c.ped], w.flow.taken[c.cls]) << "channel " << c.user;
            EXPECT_EQ(w.flow.failed[c.user], 0u) << "channel " << c.user;
        }
        EXPECT_EQ(w.flow.queued[p1], kAsked);
        EXPECT_EQ(w.applied[secondEngine], kAsked) << "the answers the second channel's next rule run took";
    }
    for (const Chan& c : ch)
        EXPECT_EQ(AiVcaMgrDestroy(c.mgr), 0);
}

} // namespace
