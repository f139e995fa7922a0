// The compare module behind the scene plugin's manager: the other modules of the chains are
// scripted, the compare module is the real one on its own task. Libraries are filled through
// the manager's set-config 14; the host receives the compare result in its type-13 and type-20
// records.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "ai_fsa.h"
#include "ai_fsa_state.h"
#include "ai_mgr_state.h"
#include "ai_vca_fsa_lib_config.h"
#include "ai_vca_mgr.h"
#include "dsputil_image.h"
#include "dsputil_mem.h"
#include "held_results.h"
#include "host_init.h"
#include "scripted_modules.h"
#include "wait_until.h"

namespace {

// Bytes of one feature: 2056 words, of which 8 are the head, leaving 2048 float values.
constexpr uint32_t kLen = 2056 * 4;

std::mutex g_mu;
std::condition_variable g_cv;
// Copies of the host results in arrival order. The callback appends and waitResult takes from the
// front, both under g_mu.
std::vector<std::vector<uint8_t>> g_results;

// Copies the payload under the lock, so a test can read it after the callback has returned. A null
// pResult is stored as an empty vector and still wakes the waiter.
void hostCallback(AI_RESULT_BACK_INFO* info)
{
    std::lock_guard<std::mutex> lock(g_mu);
    const auto* bytes = static_cast<const uint8_t*>(info->pResult);
    g_results.emplace_back(bytes, bytes + (bytes != nullptr ? info->resultLen : 0));
    g_cv.notify_all();
}

// Takes the oldest result, waiting up to 60 seconds for one. On timeout it returns an empty
// vector, which the caller's size check turns into a failure instead of a hang.
std::vector<uint8_t> waitResult()
{
    std::unique_lock<std::mutex> lock(g_mu);
    // The predicate also covers a result that arrived before the wait began; its notification
    // alone would have been missed.
    if (!g_cv.wait_for(lock, std::chrono::seconds(60), [] { return !g_results.empty(); }))
        return {};
    std::vector<uint8_t> r = std::move(g_results.front());
    g_results.erase(g_results.begin());
    return r;
}

// Builds a headed feature whose 2048 values are all equal. Under cosine only the sign then
// matters: 1.0 against 2.0 has similarity 1 and value 0, while 1.0 against -1.0 has similarity -1
// and value 2.
std::vector<uint8_t> feature(float value)
{
    std::vector<uint8_t> bytes(kLen, 0);
    const uint8_t head[11] = {'V', 'P', 'S', 'L', 0x45, 1, 1, 0, 22, 10, 12};
    std::memcpy(bytes.data(), head, sizeof head);
    // The values start at byte 32, behind the 8 head words; the head bytes not set above stay 0.
    for (uint32_t i = 32; i < kLen; i += 4)
        std::memcpy(bytes.data() + i, &value, 4);
    return bytes;
}

class FsaChain : public ::testing::Test {
protected:
    // Runs once for the whole suite, so the manager, the compare channel and any library loaded by
    // one test are still there in the next. The real compare module is registered after the
    // scripted ones, so it holds the FSA slot, and before AiVcaMgrInit.
    static void SetUpTestSuite()
    {
        ai_util_setMemDdrId(0, 1);
        ai_util_setMemDspPoolId(7);
        ai_util_setCpuId(0);
        ASSERT_EQ(host_pre_init(0), 0);
        ASSERT_EQ(ai_util_initConvert(), 0);
        scripted::install();
        AiVcaMgrSetModule(AI_VCA_MODULE_FSA, &g_aiVcaFsaModule);
        ASSERT_EQ(AiVcaMgrInit(), 0);
    }

    // Opens a manager channel that reports to hostCallback. The number starts at 99, so a create
    // call that fails without writing it hands the caller 99 rather than a plausible channel 0.
    uint32_t open(uint32_t type)
    {
        AI_VCA_CREATE_PARAM cp{};
        cp.aiVcaType = type;
        cp.pFuncCallBack = hostCallback;
        uint32_t user = type;
        cp.pUserData = &user;
        cp.userDataLen = sizeof user;
        uint32_t chan = 99;
        EXPECT_EQ(AiVcaMgrCreate(&chan, &cp), 0);
        return chan;
    }

    // Adds one model to the named library and returns the manager's code unchecked, because
    // callers expect both success and refusal. The names are copied without their terminator and
    // rely on the zeroed head for it. The model must hold kLen bytes, as feature() makes it.
    static int addModel(uint32_t chan, const char* lib, const char* face, std::vector<uint8_t> model)
    {
        AI_VCA_FSA_MODEL_HEAD head{};
        std::memcpy(head.libId, lib, std::strlen(lib));
        std::memcpy(head.faceId, face, std::strlen(face));
        AI_VCA_FSA_LIB_CONFIG cfg{};
        cfg.faceCompareType = AI_VCA_FSA_ADD_MODEL;
        cfg.modelNum = 1;
        cfg.pHeadInfo = &head;
        cfg.pModel = model.data();
        cfg.modelLen = kLen;
        AI_VCA_FSA_SUB_PARAM req{};
        req.configType = AI_VCA_FSA_CONFIG_TYPE_LIB;
        req.pSubParam = &cfg;
        req.subParamLen = sizeof cfg;
        return AiVcaMgrSetConfig(chan, 14, &req, sizeof req);
    }
};

TEST_F(FsaChain, HostRecordsCarryTheCompareResult)
{
    // A 224 x 224 grey picture; the scripted feature model answers with the feature set below.
    void* phys = nullptr;
    void* virt = nullptr;
    ASSERT_EQ(DspVcaAllocMem(&phys, &virt, 224 * 224 * 3 / 2, 64, 1, "picture"), 0);
    std::memset(virt, 128, 224 * 224 * 3 / 2);
    DSP_VCA_PROC_BUF frame{};
    // Plane 0 starts the buffer; planes 1 and 2 both point 50,176 bytes in, where the remaining
    // 25,088 of the 75,264 bytes begin.
    for (int i = 0; i < 3; ++i) {
        frame.pDataVir[i] = static_cast<uint8_t*>(virt) + (i == 0 ? 0 : 224 * 224);
        frame.pDataPhy[i] = static_cast<uint8_t*>(phys) + (i == 0 ? 0 : 224 * 224);
    }
    frame.width = frame.height = frame.stride = 224;
    frame.pixelFormat = 2;

    const uint32_t pictures = open(AI_VCA_PED_CLS_OFG_FSA_PIC);
    const uint32_t video = open(AI_VCA_PED_OFG_FSA_VIDEO);
    // The model goes in through the picture channel only, yet the video case below matches it too:
    // both channels compare against the same library.
    ASSERT_EQ(addModel(pictures, "lib-A", "blue", feature(1.0f)), 0);

    // Names the one library to search. The video channel gets this selection here by set-config 7,
    // while the picture channel relies on the copy of it attached to each send.
    AI_VCA_FSA_LIB_SELECT select{};
    select.mode = 1;
    select.libNum = 1;
    std::memcpy(select.libIds, "lib-A", 5);
    AI_PED_SUB_PARAM sub{};
    sub.pConfig = &select;
    sub.configLen = sizeof select;
    ASSERT_EQ(AiVcaMgrSetConfig(video, 7, &sub, sizeof sub), 0);

    // The stored model is all 1.0, so 2.0 and 3.0 point the same way and pass, while -1.0 points
    // the opposite way and must not. The record size and the position of the compare part differ
    // by channel type.
    const struct {
        const char* what;
        uint32_t chan;
        float value;
        uint32_t pass;
        uint32_t bytes, compareAt;
    } cases[] = {
        {"picture like the model", pictures, 2.0f, 1, 12672, offsetof(AI_VCA_CLS_FSA_PIC_OUT_INFO, compare)},
        {"picture unlike it", pictures, -1.0f, 0, 12672, offsetof(AI_VCA_CLS_FSA_PIC_OUT_INFO, compare)},
        {"video alarm like the model", video, 3.0f, 1, 3732, 4},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The script is reset and refilled before each send, because the scripted feature model
        // answers from it while the request is running.
        scripted::reset();
        scripted::script().pedOut.bAlarm = 1;
        scripted::script().featOut.featLen = kLen;
        const std::vector<uint8_t> f = feature(c.value);
        std::memcpy(scripted::script().featOut.feature, f.data(), kLen);
        AI_INPUT_DATA_PARAM param{};
        param.aiVcaParam[0].pConfigParam = &select;
        param.aiVcaParam[0].configParamLen = sizeof select;
        AI_VCA_INPUT_DATA_INFO in{};
        in.pInputData = &frame;
        in.inputDataLen = sizeof frame;
        in.pParamData = &param;
        in.paramDataLen = sizeof param;
        ASSERT_EQ(AiVcaMgrSendData(c.chan, &in), 0);
        std::vector<uint8_t> result = waitResult();
        if (c.chan == video) {
            // The tracking module keeps its frames; the alarm comes with the next.
            scripted::releaseFrames();
        }
        // Has to stop the test before the copy below, since a timed-out wait yields an empty
        // vector. It comes after releaseFrames, so a wrong size does not leave the video frames
        // held.
        ASSERT_EQ(result.size(), c.bytes);
        AI_VCA_FSA_COMPARE_RESULT compare;
        std::memcpy(&compare, result.data() + c.compareAt, sizeof compare);
        EXPECT_EQ(compare.featId, 1u);
        // bToFilt is 1 when the compare value is under the threshold and 0 when it is not, so a
        // match sets it.
        EXPECT_EQ(compare.bToFilt, c.pass);
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(compare.libId)), "lib-A");
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(compare.faceId)), "blue");
        if (c.pass) {
            EXPECT_LT(compare.simValue, 0.3f);
        } else {
            EXPECT_GT(compare.simValue, 0.3f);
        }
    }
    DspVcaFreeMem(phys, virt);

    // Closing both manager channels leaves the compare channel and its library for the next.
    AiVcaMgrDestroy(pictures);
    AiVcaMgrDestroy(video);
    EXPECT_EQ(ai_fsa::channel()->bOpen, 1u);
    EXPECT_EQ(ai_fsa::channel()->lib[0].modelNum, 1);
    const uint32_t again = open(AI_VCA_PED_CLS_OFG_FSA_PIC);
    // A second library name is the probe: had lib-A gone with the channels, lib-B would be
    // accepted. The refusal shows that the library outlives the channels that filled it.
    EXPECT_EQ(addModel(again, "lib-B", "red", feature(-1.0f)), 0x23000008) << "still one library, lib-A";
    AiVcaMgrDestroy(again);
}

// A 224 x 224 grey picture in platform memory.
struct GreyPicture {
    void* phys = nullptr;
    void* virt = nullptr;
    DSP_VCA_PROC_BUF frame{};
    GreyPicture()
    {
        // EXPECT rather than ASSERT, because an ASSERT returns from the function and cannot be
        // used in a constructor.
        EXPECT_EQ(DspVcaAllocMem(&phys, &virt, 224 * 224 * 3 / 2, 64, 1, "picture"), 0);
        std::memset(virt, 128, 224 * 224 * 3 / 2);
        for (int i = 0; i < 3; ++i) {
            frame.pDataVir[i] = static_cast<uint8_t*>(virt) + (i == 0 ? 0 : 224 * 224);
            frame.pDataPhy[i] = static_cast<uint8_t*>(phys) + (i == 0 ? 0 : 224 * 224);
        }
        frame.width = frame.height = frame.stride = 224;
        frame.pixelFormat = 2;
    }
    // Gives the picture back however the test ends, including when a failed ASSERT leaves it
    // early.
    ~GreyPicture() { DspVcaFreeMem(phys, virt); }
};

// A type-13 result of the held-results test, labelled by the library its request named.
void libraryCallback(AI_RESULT_BACK_INFO* info)
{
    // Stays empty for a null payload or one of another size. Such a result is still reported as
    // arrived, but under no library name.
    std::string lib;
    if (info->pResult != nullptr && info->resultLen == sizeof(AI_VCA_CLS_FSA_PIC_OUT_INFO)) {
        AI_VCA_FSA_COMPARE_RESULT compare;
        std::memcpy(&compare,
                    static_cast<const uint8_t*>(info->pResult) + offsetof(AI_VCA_CLS_FSA_PIC_OUT_INFO, compare),
                    sizeof compare);
        // The length is bounded by 32, so a name that fills its field without a terminator is not
        // read past its end.
        lib.assign(reinterpret_cast<const char*>(compare.libId),
                   strnlen(reinterpret_cast<const char*>(compare.libId), 32));
    }
    scenewatch_testing::HeldResults::instance().arrive(scenewatch_testing::userOf(*info), lib);
}

// Requests of a channel that closes while they wait in the compare module (one for every
// channel) give the channel's next user none of their results, only its own, and their result
// copies come back. The compare task is held in the host callback of another channel meanwhile,
// with the closed channel's requests behind it.
TEST_F(FsaChain, RequestsOfAClosedChannelGiveItsNextUserNoResult)
{
    // Declared first and so destroyed last, after the other locals of this test.
    GreyPicture pic;
    scripted::reset();
    scripted::script().featOut.featLen = kLen;
    const std::vector<uint8_t> f = feature(1.0f);
    std::memcpy(scripted::script().featOut.feature, f.data(), kLen);
    using scenewatch_testing::HeldResults;
    const auto openAs = [](uint32_t user) {
        return scenewatch_testing::openManagerChannelAs(AI_VCA_PED_CLS_OFG_FSA_PIC, user, libraryCallback);
    };
    // Sends the shared picture with a request for the named library. The name comes back in the
    // compare record, which lets a result be traced to its send even when two users had the same
    // channel number.
    const auto sendFor = [&](uint32_t chan, const char* lib) {
        AI_VCA_FSA_LIB_SELECT select{};
        select.mode = 1;
        select.libNum = 1;
        std::memcpy(select.libIds, lib, std::strlen(lib));
        AI_INPUT_DATA_PARAM param{};
        param.aiVcaParam[0].pConfigParam = &select;
        param.aiVcaParam[0].configParamLen = sizeof select;
        AI_VCA_INPUT_DATA_INFO in{};
        in.pInputData = &pic.frame;
        in.inputDataLen = sizeof pic.frame;
        in.pParamData = &param;
        in.paramDataLen = sizeof param;
        return AiVcaMgrSendData(chan, &in);
    };
    HeldResults& results = HeldResults::instance();
    const auto seenFrom = [&](uint32_t user, const std::string& lib) { return results.seen(user, lib); };

    scenewatch_testing::HeldResultsOpener opener;
    const uint32_t held = openAs(HeldResults::kHeldUser);
    const uint32_t closing = openAs(2);
    ASSERT_EQ(sendFor(held, "held"), 0);
    // Without this wait the closing channel's requests could be compared before the task is held,
    // and the test would no longer cover requests left waiting.
    ASSERT_TRUE(results.waitHolding(std::chrono::seconds(60), "the compare task holding the first result"));
    for (int i = 0; i < 3; ++i)
        ASSERT_EQ(sendFor(closing, "closed"), 0);

    // The channel closes and another user opens it while the closed channel's requests wait.
    AiVcaMgrDestroy(closing);
    // Opened before the held callback is released, so the three old requests are still queued when
    // user 3 takes over the record.
    const uint32_t next = openAs(3);
    // Released ahead of the assertion below, so a failure there does not leave the compare task
    // blocked. The assertion itself matters because only a reused record could pass old results to
    // the new user.
    results.open();
    ASSERT_EQ(next, closing) << "the same record, opened again";
    ASSERT_EQ(sendFor(next, "next"), 0);
    // The old requests were sent before this one, so waiting for its result gives a stray one time
    // to show up before the negative check.
    ASSERT_TRUE(waitUntil([&] { return seenFrom(3, "next"); }, std::chrono::seconds(60), "the next user's own result"));
    EXPECT_FALSE(seenFrom(3, "closed")) << "a result of the closed channel reached its next user";
    EXPECT_EQ(ai_queue_getNodeNum(&g_aiVcaMgrCtrl[next].clsPicQueue.freeQueue), 10) << "every result copy back";
    AiVcaMgrDestroy(next);
    AiVcaMgrDestroy(held);
}

} // namespace
