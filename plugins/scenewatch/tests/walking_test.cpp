// The walking square through the manager with the real detector and tracking modules (the
// kit's scene detector packages, the scene-analysis pair and the rule engine), a scripted
// classifier in the chain's third link: one tracked target per frame, frame states, failing
// frames reported and every manager frame node free again; a line across the square's path
// gives one alarm with its pictures where the rule replay has it. Also the tracking module
// alone on frames the manager never sends (960x544, no picture).
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>
#include <vector>

#include "ai_frcnn.h"
#include "ai_mgr_state.h"
#include "ai_ped.h"
#include "ai_vca_mgr.h"
#include "ai_vca_rule_records.h"
#include "alarm_pictures.h"
#include "dsputil_image.h"
#include "dsputil_mem.h"
#include "frcnn_result_view.h"
#include "host_init.h"
#include "ped_scene.h"
#include "rule_seam.h"
#include "scripted_modules.h"
#include "walking_scene.h"

namespace {

using namespace std::chrono_literals;

// One callback's result, copied so that a test can read it after the callback has returned. The
// pointer in out.pPicData is copied as it was, so a test that needs the pictures makes a copy of
// out and points its pPicData at picture.
struct HostResult {
    uint32_t retValue;
    bool hasResult;
    AI_VCA_PED_OUT_INFO out;
    std::vector<uint8_t> picture; /* the alarm picture data, valid only inside the callback */
};

// The list grows over the whole test program and is not cleared between tests. A test therefore
// notes the count before it sends and looks only at entries from that index on.
struct Results {
    std::mutex mu;
    std::condition_variable cv;
    std::vector<HostResult> seen;

    // n is a total since the program started, not a number of new results. The condition is
    // checked under the lock before sleeping, so a result that came before the call is not missed.
    // Returns false when the limit runs out.
    bool waitFor(size_t n, std::chrono::seconds limit = 120s)
    {
        std::unique_lock lock(mu);
        return cv.wait_for(lock, limit, [&] { return seen.size() >= n; });
    }
    // done runs with mu held, so it must read only the list it is given; a call to count() or
    // waitFor() from inside it would lock the same mutex twice.
    template <typename Done>
    bool waitUntil(Done done, std::chrono::seconds limit = 120s)
    {
        std::unique_lock lock(mu);
        return cv.wait_for(lock, limit, [&] { return done(seen); });
    }
    size_t count()
    {
        std::lock_guard lock(mu);
        return seen.size();
    }
};

Results& results()
{
    static Results r;
    return r;
}

// Everything is copied here, before the callback returns. A result counts only when its length is
// exactly that of AI_VCA_PED_OUT_INFO; otherwise out stays zeroed and hasResult false, which is
// what the failing-frame test looks for.
void hostCallback(AI_RESULT_BACK_INFO* info)
{
    HostResult r{};
    r.retValue = static_cast<uint32_t>(info->retValue);
    r.hasResult = info->pResult != nullptr && info->resultLen == sizeof(AI_VCA_PED_OUT_INFO);
    if (r.hasResult) {
        std::memcpy(&r.out, info->pResult, sizeof r.out);
        if (r.out.pPicData != nullptr && r.out.picLen != 0) {
            const auto* data = static_cast<const uint8_t*>(r.out.pPicData);
            r.picture.assign(data, data + r.out.picLen);
        }
    }
    std::lock_guard lock(results().mu);
    results().seen.push_back(r);
    results().cv.notify_all();
}

// The tracking row with frames broken on their way in, as a scene analysis that fails on them.
std::set<uint32_t>& brokenFrames()
{
    // The set has no lock of its own: the test that uses it fills it before its first send and
    // clears it after its last result.
    static std::set<uint32_t> s;
    return s;
}

// Takes the place of SendData in the tracking row. A frame whose number is in brokenFrames() goes
// on as a copy without picture pointers; other calls are passed on unchanged. The caller's own
// structures are not written to.
int brokenSend(uint32_t chan, void* param)
{
    // The changed descriptors are static, so their addresses stay valid after this call returns.
    // An entry is used again only after AI_VCA_MGR_FRAMES more broken frames.
    static DSP_VCA_PROC_BUF broken[AI_VCA_MGR_FRAMES];
    static uint32_t next = 0;
    auto* p = static_cast<AI_VCA_PED_SEND_PARAM*>(param);
    // Each pointer is checked before the frame number is read through it; with a null anywhere in
    // the chain the real SendData gets the call as it came.
    if (p != nullptr && p->pVcaBufData != nullptr && p->pVcaBufData->pVcaProcBuf != nullptr &&
        brokenFrames().count(p->pVcaBufData->pVcaProcBuf->frameNum) != 0) {
        DSP_VCA_PROC_BUF& b = broken[next++ % AI_VCA_MGR_FRAMES];
        // Copying the whole descriptor first keeps the frame number, size and time, so that the
        // missing planes are the one difference.
        b = *p->pVcaBufData->pVcaProcBuf;
        for (int i = 0; i < 3; ++i)
            b.pDataVir[i] = b.pDataPhy[i] = nullptr;
        // The copy carries pRetQueue and pRetNode along, so the module still has the manager's
        // real node to give back when it fails on the frame.
        AI_VCA_BUF_DATA data = *p->pVcaBufData;
        data.pVcaProcBuf = &b;
        AI_VCA_PED_SEND_PARAM send = *p;
        send.pVcaBufData = &data;
        return AiVcaHmsPedSendData(chan, &send);
    }
    return AiVcaHmsPedSendData(chan, param);
}

class Walking : public ::testing::Test {
protected:
    // Runs once for all tests of the suite, and the order counts: memory and host setup first,
    // then the module table, then AiVcaMgrInit, then the model. The change of directory makes
    // relative paths opened afterwards start at the folder named by VEZ_PED_MODELS; without that
    // variable the suite stops here.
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
        scripted::install();
        // A copy of the real row in which only SendData differs. It is static so that the address
        // given to AiVcaMgrSetModule stays valid after this function ends.
        static AI_VCA_MODULE_FUNC tracking = g_aiVcaHmsPedRow;
        tracking.SendData = brokenSend;
        AiVcaMgrSetModule(AI_VCA_MODULE_FRCNN, &g_aiVcaFrcnnRow);
        AiVcaMgrSetModule(AI_VCA_MODULE_HMS_PED, &tracking);
        ASSERT_EQ(AiVcaMgrInit(), 0);
        AI_MODEL_PARAM p{};
        p.aiVcaLibType = 31;
        // The same type as in openChannel(), so the channels are opened for the model loaded here.
        p.aiVcaType = AI_VCA_PED_CLS_VIDEO;
        ASSERT_EQ(AiVcaMgrLoadModel(&p), 0);
    }

    // gtest's ASSERT macros need a function returning void, so a failed create is only recorded
    // here and chan is returned in either case.
    static uint32_t openChannel()
    {
        AI_VCA_CREATE_PARAM cp{};
        cp.aiVcaType = AI_VCA_PED_CLS_VIDEO;
        cp.pFuncCallBack = hostCallback;
        uint32_t user = 43;
        cp.pUserData = &user;
        cp.userDataLen = sizeof user;
        uint32_t chan = 99;
        EXPECT_EQ(AiVcaMgrCreate(&chan, &cp), 0);
        return chan;
    }

    // The scene's line as the host sets it.
    static void setLine(uint32_t chan, const PED_RULE& line)
    {
        // The list starts as all zeros, so fields not set below, and the rule slots after the
        // first, stay 0. It is freed when this function returns, after AiVcaMgrSetConfig has come
        // back.
        auto list = std::make_unique<AI_PED_RULE_LIST>();
        std::memset(list.get(), 0, sizeof *list);
        list->ruleNum = 1;
        AI_PED_RULE& h = list->rule[0];
        h.id = line.ID;
        h.enable = 1;
        h.ruleType = 0;
        h.eventCode = AI_PED_EVENT_TRAVERSE_PLANE;
        h.vertexNum = line.polygon.vertex_num;
        for (uint32_t k = 0; k < h.vertexNum; ++k)
            h.vertex[k] = AI_PED_POINT{line.polygon.point[k].x, line.polygon.point[k].y};
        h.sensitivity = line.sensitivity;
        // The configuration is nested: sub names the kind and points to the list, and the length
        // passed to the manager is that of sub, while the list's own length travels inside it.
        AI_PED_SUB_PARAM sub{};
        sub.configType = AI_PED_CONFIG_RULES;
        sub.pConfig = list.get();
        sub.configLen = sizeof *list;
        ASSERT_EQ(AiVcaMgrSetConfig(chan, 7, &sub, sizeof sub), 0);
    }

    // Reads the manager's control block directly. The tests compare this number with
    // AI_VCA_MGR_FRAMES to see how many frame nodes are still held.
    static int freeFrames(uint32_t chan) { return ai_queue_getNodeNum(&g_aiVcaMgrCtrl[chan].frameQueue.freeQueue); }

    // Sends a frame and waits for its result.
    static HostResult sendAndWait(uint32_t chan, DSP_VCA_PROC_BUF& f)
    {
        // The count before sending is the index of the next result: with 5 seen, the wait is for 6
        // and seen[5] is returned. This holds because one frame is under way at a time, which also
        // keeps Walker from painting the next picture into the same memory before this result.
        // After a timeout an empty HostResult comes back.
        const size_t before = results().count();
        AI_VCA_INPUT_DATA_INFO in{};
        in.pInputData = &f;
        in.inputDataLen = sizeof f;
        EXPECT_EQ(AiVcaMgrSendData(chan, &in), 0);
        EXPECT_TRUE(results().waitFor(before + 1)) << "frame " << f.frameNum;
        std::lock_guard lock(results().mu);
        return results().seen.size() > before ? results().seen[before] : HostResult{};
    }

    // The walk across the line scene (walk_line.txt) and its one alarm as the rule replay gives it.
    struct WalkLine {
        pedtest::Scene rules;
        std::vector<pedtest::SceneAlert> oracle;
    };
    // Returns through a parameter because ASSERT needs a void function. Exactly one alert is
    // demanded, so callers may read oracle[0], but only if they check for a fatal failure first.
    static void loadWalkLine(WalkLine& out)
    {
        const std::vector<pedtest::Scene> scenes = pedtest::load_scenes(SCENEWATCH_TEST_DATA "/walk_line.txt");
        ASSERT_EQ(scenes.size(), 1u);
        out.rules = scenes[0];
        out.oracle = pedtest::without_repeats(pedtest::run_scene(out.rules, nullptr));
        ASSERT_EQ(out.oracle.size(), 1u) << pedtest::describe(out.oracle);
    }

    // The walk across the line scene's line with the classifier answering `answer` at every
    // look: the alarms among the frames' results.
    static std::vector<HostResult> alarmsOfTheWalk(const pedtest::Scene& rules, const walking::Square& sq, int answer)
    {
        // The rendered walk has as many frames as the rule scene, so its alarm frame can be
        // compared with the replay's.
        const scene::Scene s = walking::makeScene(800, 480, static_cast<int>(rules.frames), sq);
        walking::Walker w(s);
        const uint32_t chan = openChannel();
        setLine(chan, rules.rules.at(0));
        rule_seam::answerWith(answer);
        std::vector<HostResult> alarms;
        while (w.next()) {
            const int i = w.index();
            // Frame numbers start at 1 and the index at 0. The time runs at 12 frames a second in
            // whole milliseconds: index 1 gives 83, index 6 gives 500.
            DSP_VCA_PROC_BUF f = w.frame().buf(static_cast<uint32_t>(i + 1), static_cast<uint32_t>(i * 1000 / 12));
            HostResult r = sendAndWait(chan, f);
            EXPECT_EQ(r.retValue, 0u) << "frame " << i;
            if (r.out.bAlarm != 0)
                alarms.push_back(std::move(r));
        }
        // The answer is shared by the whole program, so it is set back to no answer before the
        // next test.
        rule_seam::answerWith(-1);
        AiVcaMgrDestroy(chan);
        return alarms;
    }
};

TEST_F(Walking, TheSquareIsOneTrackedTargetEveryFrame)
{
    constexpr int kFrames = 48;
    const walking::Square sq;
    const scene::Scene s = walking::makeScene(800, 480, kFrames, sq);
    walking::Walker w(s);
    const uint32_t chan = openChannel();
    std::vector<HostResult> got;
    std::set<int32_t> ids;
    int withTarget = 0;
    while (w.next()) {
        const int i = w.index();
        DSP_VCA_PROC_BUF f = w.frame().buf(static_cast<uint32_t>(i + 1), static_cast<uint32_t>(i * 1000 / 12));
        const HostResult r = sendAndWait(chan, f);
        ASSERT_EQ(r.retValue, 0u) << "frame " << i;
        ASSERT_TRUE(r.hasResult);
        EXPECT_EQ(r.out.status, 0u);
        EXPECT_EQ(r.out.frameState, 3u);
        EXPECT_EQ(r.out.frameNum, static_cast<uint32_t>(i + 1));
        // No target is allowed as well as one, because the detector finds nothing while the square
        // straddles two cells half and half.
        EXPECT_LE(r.out.targetNum, 1u) << "frame " << i;
        if (r.out.targetNum == 1) {
            ++withTarget;
            const AI_VCA_PED_TARGET& t = r.out.target[0];
            // The ids are gathered over the whole walk, so a target that came back under a new id
            // after a gap would make the set larger than one.
            ids.insert(t.id);
            // Positions are fractions of the frame and the tolerance is one detector cell, 32 /
            // 800 = 0.04 across.
            EXPECT_NEAR(t.x, sq.xAt(i), 32.0 / 800) << "frame " << i;
            EXPECT_NEAR(t.y, sq.y, 32.0 / 480) << "frame " << i;
            EXPECT_NEAR(t.width, sq.w, 32.0 / 800) << "frame " << i;
            EXPECT_NEAR(t.height, sq.h, 32.0 / 480) << "frame " << i;
        }
    }
    EXPECT_EQ(ids.size(), 1u) << "one stable id";
    // At 4 pixels a frame the square crosses a 32-pixel cell in 8 frames. It lies at least three
    // quarters in one cell at offsets 0, 4, 8, 24 and 28, so in 5 of 8 frames, or 30 of 48. The
    // bound of 24 leaves some room below that.
    EXPECT_GE(withTarget, kFrames / 2);
    // The end of the stream: frame fields only, state 1.
    DSP_VCA_PROC_BUF last = w.frame().buf(kFrames + 1, kFrames * 1000 / 12);
    // This end notice keeps its picture pointers; the stream-end test below sends one without
    // them.
    last.bStreamEnd = 1;
    const HostResult end = sendAndWait(chan, last);
    EXPECT_EQ(end.retValue, 0u);
    EXPECT_EQ(end.out.frameState, 1u);
    EXPECT_EQ(end.out.targetNum, 0u);
    // Seven frames stay in the history until the channel's buffers are reset.
    EXPECT_EQ(freeFrames(chan), static_cast<int>(AI_VCA_MGR_FRAMES) - 7);
    // The free count is read right after this call with no waiting, so the reset must have given
    // the held nodes back by the time it returns.
    EXPECT_EQ(AiVcaMgrSetConfig(chan, 12, nullptr, 0), 0);
    EXPECT_EQ(freeFrames(chan), static_cast<int>(AI_VCA_MGR_FRAMES));
    AiVcaMgrDestroy(chan);
}

TEST_F(Walking, ALineAcrossThePathGivesOneAlarmInTheCrossingFrameWithBothPictures)
{
    WalkLine walk;
    // A failed ASSERT in the helper leaves only the helper. Without this check the test would go
    // on and read oracle[0] of an empty list.
    ASSERT_NO_FATAL_FAILURE(loadWalkLine(walk));
    const std::vector<pedtest::SceneAlert>& oracle = walk.oracle;
    const walking::Square sq;
    const std::vector<HostResult> alarms = alarmsOfTheWalk(walk.rules, sq, 0);

    ASSERT_EQ(alarms.size(), 1u);
    const AI_VCA_PED_OUT_INFO& a = alarms[0].out;
    const int frame = static_cast<int>(a.frameNum);
    EXPECT_NEAR(frame, static_cast<int>(oracle[0].frame), 2) << "the rule replay has frame " << oracle[0].frame;
    EXPECT_EQ(a.ruleId, 1u);
    EXPECT_EQ(a.eventType, 17u);
    EXPECT_EQ(a.alarmClass, 0u);
    // The alarm's id must belong to a target listed in the same result, not just to one seen
    // earlier.
    bool tracked = false;
    for (uint32_t k = 0; k < a.targetNum; ++k)
        tracked = tracked || a.target[k].id == a.alarmId;
    EXPECT_TRUE(tracked) << "the alarm names the tracked target " << a.alarmId;
    // frameNum counts from 1 and xAt() from 0, hence the minus one: frame 33 is xAt(32) = (96 +
    // 128) / 800 = 0.28.
    EXPECT_NEAR(a.alarmRect[0], sq.xAt(frame - 1), 32.0 / 800);
    EXPECT_NEAR(a.alarmRect[1], sq.y, 32.0 / 480);
    EXPECT_NEAR(a.alarmRect[2], sq.w, 32.0 / 800);

    // The scene JPEG at the frame size, the object JPEG and the tag.
    AI_VCA_PED_OUT_INFO view = a;
    // The callback's picture pointer is no longer valid here, so the view is pointed at the saved
    // copy before it is split.
    view.pPicData = const_cast<uint8_t*>(alarms[0].picture.data());
    const alarm_test::Split pics = alarm_test::split(view);
    ASSERT_TRUE(pics.tagged);
    // The two JPEGs and 32 more bytes must make up the whole length, so nothing unaccounted for
    // lies in the block.
    EXPECT_EQ(a.picLen, pics.l1 + pics.l2 + 32);
    EXPECT_EQ(a.picWidth, 800u);
    EXPECT_EQ(a.picHeight, 480u);
    const frcnn_test::Rgb scene = frcnn_test::decodeJpegRgb(pics.scene);
    EXPECT_EQ(scene.width, 800u);
    EXPECT_EQ(scene.height, 480u);
    // The object picture is 224 wide although the square itself covers only 32 pixels.
    EXPECT_EQ(frcnn_test::decodeJpegRgb(pics.object).width, 224u);
}

// The same crossing with a classifier that calls the square neither person nor vehicle at
// every look: the crossing waits for the third look and then alarms once, with class 3 and the
// scene JPEG alone, while the square is still in the picture.
TEST_F(Walking, ACrossingTheClassifierKeepsCallingClassThreeAlarmsOnceWithClassThree)
{
    WalkLine walk;
    ASSERT_NO_FATAL_FAILURE(loadWalkLine(walk));
    const std::vector<pedtest::SceneAlert>& oracle = walk.oracle;
    const walking::Square sq;
    // The classifier's answer 2 comes out as alarmClass 3, while answer 0 in the test above comes
    // out as 0, so the two numbers must not be taken for the same scale.
    const std::vector<HostResult> alarms = alarmsOfTheWalk(walk.rules, sq, 2);

    ASSERT_EQ(alarms.size(), 1u) << "the crossing of a class-3 target gave no alarm";
    const AI_VCA_PED_OUT_INFO& a = alarms[0].out;
    EXPECT_GT(a.frameNum, oracle[0].frame) << "the alarm waits for the looks after the crossing";
    // State 3 shows that the alarm came with an ordinary frame; an alarm released by the end of
    // the stream has state 1.
    EXPECT_EQ(a.frameState, 3u);
    EXPECT_EQ(a.ruleId, 1u);
    EXPECT_EQ(a.eventType, 17u);
    EXPECT_EQ(a.alarmClass, 3u);
    EXPECT_NEAR(a.alarmRect[1], sq.y, 32.0 / 480);
    AI_VCA_PED_OUT_INFO view = a;
    view.pPicData = const_cast<uint8_t*>(alarms[0].picture.data());
    const alarm_test::Split pics = alarm_test::split(view);
    EXPECT_FALSE(pics.tagged) << "no object JPEG for class 3";
    EXPECT_EQ(frcnn_test::decodeJpegRgb(pics.scene).width, 800u);
}

// The same crossing with a classifier that has not answered when the stream ends while the
// square is still in the picture: no alarm among the frames; the end notice gives the waiting
// alarm (class 3, its scene JPEG) in a result of its own before the end's result.
TEST_F(Walking, AnAlarmStillWaitingForItsClassGoesOutAtTheStreamEnd)
{
    const std::vector<pedtest::Scene> scenes = pedtest::load_scenes(SCENEWATCH_TEST_DATA "/walk_line.txt");
    ASSERT_EQ(scenes.size(), 1u);
    const pedtest::Scene& rules = scenes[0];
    const walking::Square sq;
    const scene::Scene s = walking::makeScene(800, 480, static_cast<int>(rules.frames), sq);
    walking::Walker w(s);
    const uint32_t chan = openChannel();
    setLine(chan, rules.rules.at(0));
    // Set before the first frame, so no look at the square gets an answer during the whole walk.
    rule_seam::answerWith(-1);
    int frames = 0;
    while (w.next()) {
        const int i = w.index();
        DSP_VCA_PROC_BUF f = w.frame().buf(static_cast<uint32_t>(i + 1), static_cast<uint32_t>(i * 1000 / 12));
        const HostResult r = sendAndWait(chan, f);
        ASSERT_EQ(r.retValue, 0u) << "frame " << i;
        EXPECT_EQ(r.out.bAlarm, 0u) << "frame " << i << ": the crossing waits for its class";
        ++frames;
    }
    // Guards the test's own premise. The position is 0.12 + 0.005 per frame, so 0.33 to 0.37 means
    // a walk of about 43 to 51 frames; a longer or shorter scene file would test something else.
    EXPECT_NEAR(sq.xAt(frames - 1), 0.35, 0.02) << "the square stays in the picture, past the line at 0.28";

    // sendAndWait() does not fit here, since it returns after the first new result and this send
    // is to give two.
    const size_t before = results().count();
    DSP_VCA_PROC_BUF end = w.frame().buf(static_cast<uint32_t>(frames + 1), static_cast<uint32_t>(frames * 1000 / 12));
    end.bStreamEnd = 1;
    for (int i = 0; i < 3; ++i)
        end.pDataVir[i] = end.pDataPhy[i] = nullptr; // an end notice has no picture
    AI_VCA_INPUT_DATA_INFO in{};
    in.pInputData = &end;
    in.inputDataLen = sizeof end;
    ASSERT_EQ(AiVcaMgrSendData(chan, &in), 0);
    // The released alarm also has state 1, so only bAlarm == 0 tells the end's own result from it.
    // The size check comes first so that back() is not read from an empty list or taken from an
    // earlier test.
    ASSERT_TRUE(results().waitUntil([&](const std::vector<HostResult>& seen) {
        return seen.size() > before && seen.back().out.frameState == 1 && seen.back().out.bAlarm == 0;
    })) << "the end's own result never came";
    std::vector<HostResult> got;
    {
        // The results are copied under the lock, which is let go at the end of this block, before
        // AiVcaMgrDestroy, because hostCallback needs the same mutex.
        std::lock_guard lock(results().mu);
        got.assign(results().seen.begin() + static_cast<std::ptrdiff_t>(before), results().seen.end());
    }
    AiVcaMgrDestroy(chan);
    ASSERT_EQ(got.size(), 2u) << "one released alarm, then the end";
    const AI_VCA_PED_OUT_INFO& a = got[0].out;
    EXPECT_EQ(got[0].retValue, 0u);
    EXPECT_EQ(a.bAlarm, 1u) << "the crossing's alarm is lost at the stream's end";
    EXPECT_EQ(a.frameState, 1u);
    // There is no target list in this result, so the alarm is checked by its rule and rectangle
    // instead of by a tracked id.
    EXPECT_EQ(a.targetNum, 0u);
    EXPECT_EQ(a.ruleId, 1u);
    EXPECT_EQ(a.eventType, 17u);
    EXPECT_EQ(a.alarmClass, 3u);
    // The square starts at 0.12 and reaches 0.2 at index 16, so a rectangle from the start of the
    // walk would fail here.
    EXPECT_GT(a.alarmRect[0], 0.2f);
    EXPECT_NEAR(a.alarmRect[1], sq.y, 32.0 / 480);
    AI_VCA_PED_OUT_INFO view = a;
    view.pPicData = const_cast<uint8_t*>(got[0].picture.data());
    const alarm_test::Split pics = alarm_test::split(view);
    const frcnn_test::Rgb picture = frcnn_test::decodeJpegRgb(pics.scene);
    EXPECT_EQ(picture.width, 800u) << "the scene JPEG of the last analysed frame";
    EXPECT_EQ(got[1].out.bAlarm, 0u);
    EXPECT_EQ(got[1].out.frameState, 1u);
}

TEST_F(Walking, AFrameTheSceneAnalysisFailsOnIsReportedAndItsNodeComesBackAtOnce)
{
    const scene::Scene s = walking::makeScene(800, 480, 12);
    walking::Walker w(s);
    const uint32_t chan = openChannel();
    // Two failures in a row and one alone among good frames. By frame 12 nine good frames have
    // gone in and seven may be held; if the three failed nodes were kept too, ten would be missing
    // and the check in the loop would fail.
    brokenFrames() = {3, 4, 9};
    while (w.next()) {
        const uint32_t n = static_cast<uint32_t>(w.index() + 1);
        DSP_VCA_PROC_BUF f = w.frame().buf(n, n * 83);
        const HostResult r = sendAndWait(chan, f);
        if (brokenFrames().count(n) != 0) {
            // A failed frame still gives a callback, with the error as its status and no result
            // block.
            EXPECT_EQ(r.retValue, AI_VCA_ERR(AI_VCA_MOD_HMS, 0)) << "frame " << n;
            EXPECT_FALSE(r.hasResult);
        } else {
            EXPECT_EQ(r.retValue, 0u) << "frame " << n;
        }
        // Only the frames that entered the history are held.
        EXPECT_GE(freeFrames(chan), static_cast<int>(AI_VCA_MGR_FRAMES) - 7);
    }
    // Later tests use the same frame numbers, so the set must be empty again for them.
    brokenFrames().clear();
    EXPECT_EQ(AiVcaMgrSetConfig(chan, 12, nullptr, 0), 0);
    EXPECT_EQ(freeFrames(chan), static_cast<int>(AI_VCA_MGR_FRAMES));
    AiVcaMgrDestroy(chan);
    EXPECT_EQ(freeFrames(chan), static_cast<int>(AI_VCA_MGR_FRAMES));
}

// ------------------------------------------------------------------ the tracking module alone

struct ModuleBack {
    uint32_t retValue;
    AI_VCA_PED_OUT_INFO out;
    // True when the module had cleared both return fields before the callback, so that the
    // receiver has no node to give back.
    bool retFieldsClear;
};

// The module's callback has another type than the manager's, so it has a lock and a list of its
// own, used in the same way: count first, send, then wait for more.
std::mutex g_moduleMu;
std::condition_variable g_moduleCv;
std::vector<ModuleBack> g_moduleBacks;

// pResult is copied whatever the status is, so the module must supply a full AI_VCA_PED_OUT_INFO
// for a failed frame as well.
void moduleBack(AI_VCA_MODULE_BACK_INFO* r)
{
    ModuleBack b{};
    b.retValue = r->retValue;
    std::memcpy(&b.out, r->pResult, sizeof b.out);
    b.retFieldsClear = r->pVcaBufData->pRetQueue == nullptr && r->pVcaBufData->pRetNode == nullptr;
    std::lock_guard lock(g_moduleMu);
    g_moduleBacks.push_back(b);
    g_moduleCv.notify_all();
}

// Calls the module's own Create, SendData and Destroy, so the test has to provide what the manager
// otherwise would: the return queue, its nodes and a detection result.
TEST_F(Walking, TheTrackingModuleTakesA960x544FrameAsItIsAndGivesFailedFramesBack)
{
    AI_VCA_PED_ALG_PARAM alg{};
    AI_VCA_MODULE_CREATE_PARAM cp{};
    cp.aiVcaType = AI_VCA_PED_CLS_VIDEO;
    cp.pAlgParam = &alg;
    cp.callback.pBack = moduleBack;
    uint32_t tag = 7;
    cp.pUserData = &tag;
    cp.userDataLen = sizeof tag;
    uint32_t chan = 99;
    ASSERT_EQ(AiVcaHmsPedCreate(&chan, &cp), 0);
    AI_QUEUE_SET ret{};
    ASSERT_EQ(ai_queue_init(&ret), 0);
    // Four nodes make up the return queue, and the counts below start from that. They carry the
    // address of an int because the test counts nodes and does not read their data.
    int dummy[4] = {};
    for (int& d : dummy)
        ai_queue_dataPush(&ret, &ret.freeQueue, &d);

    const scene::Scene s = walking::makeScene(960, 544, 1);
    walking::Walker w(s);
    ASSERT_TRUE(w.next());
    // All zeros means no detections; both cases share it.
    auto det = std::make_unique<AI_VCA_DET_RESULT>();
    std::memset(det.get(), 0, sizeof *det);
    struct Case {
        bool picture;
        uint32_t status;
    };
    // The order matters for the counts. The good frame takes one of four nodes and is kept,
    // leaving 3. The failed frame takes another, leaving 2, and its return brings the count back
    // to 3.
    for (const Case c : {Case{true, 0}, Case{false, AI_VCA_ERR(AI_VCA_MOD_HMS, 0)}}) {
        DSP_VCA_PROC_BUF f = w.frame().buf(1, 0);
        if (!c.picture)
            for (int i = 0; i < 3; ++i)
                f.pDataVir[i] = f.pDataPhy[i] = nullptr;
        AI_VCA_BUF_DATA data{};
        data.pVcaProcBuf = &f;
        data.pRetQueue = &ret.freeQueue;
        data.pRetNode = ai_queue_pop(&ret.freeQueue);
        AI_VCA_PED_SEND_PARAM send{&data, sizeof data, det.get(), {}};
        size_t before;
        {
            std::lock_guard lock(g_moduleMu);
            before = g_moduleBacks.size();
        }
        ASSERT_EQ(AiVcaHmsPedSendData(chan, &send), 0);
        // The lock is held to the end of the pass because b refers into the vector, and another
        // push could move its elements.
        std::unique_lock lock(g_moduleMu);
        ASSERT_TRUE(g_moduleCv.wait_for(lock, 60s, [&] { return g_moduleBacks.size() > before; }));
        const ModuleBack& b = g_moduleBacks[before];
        EXPECT_EQ(b.retValue, c.status);
        EXPECT_TRUE(b.retFieldsClear) << "the module gives the node back itself";
        if (c.picture) {
            EXPECT_EQ(b.out.width, 960u);
            EXPECT_EQ(b.out.frameState, 3u);
            EXPECT_EQ(ai_queue_getNodeNum(&ret.freeQueue), 3) << "kept in the history";
        } else {
            EXPECT_EQ(ai_queue_getNodeNum(&ret.freeQueue), 3) << "a failed frame's node comes back at once";
        }
    }
    // Refused inputs.
    AI_VCA_BUF_DATA shortData{};
    AI_VCA_PED_SEND_PARAM bad{&shortData, 848, det.get(), {}};
    // A refused input is told by the return value, whereas the failed frame above was accepted
    // with 0 and reported through the callback.
    EXPECT_EQ(AiVcaHmsPedSendData(chan, &bad), static_cast<int>(AI_VCA_ERR(AI_VCA_MOD_HMS, 0)));
    EXPECT_EQ(AiVcaHmsPedSendData(4, &bad), static_cast<int>(AI_VCA_ERR(AI_VCA_MOD_HMS, 0)));
    // The history still holds a node of ret, which lives on this function's stack, so the channel
    // must be destroyed before the test returns.
    AiVcaHmsPedDestroy(chan);
    EXPECT_EQ(ai_queue_getNodeNum(&ret.freeQueue), 4) << "Destroy gives the history back";
}

} // namespace
