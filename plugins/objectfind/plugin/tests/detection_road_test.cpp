// Frames through the plugin manager into a detection channel and back to the host callback,
// over a scripted network in place of the engine: models written by the kit into
// ./model/FRCNN/, pictures scaled (1280 x 720) or copied (800 x 480) by the framework, the
// detection result with its JPEG and the channel's user data, failed frames, both channels at
// once, closing a channel while its task analyses a frame, a host that serialises each result
// from its callback, a create while a channel closes, and loading twice. The program is linked
// with DspVcaFreeMem wrapped (freeGate below), so that a test can hold a close at a free, and
// with DspVcaSemCreate wrapped (failNextLockCreate), so that the start can lack its module lock.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "ai_frcnn_records.h"
#include "cls_channel.h"
#include "dsputil_image.h"
#include "dsputil_mem.h"
#include "dsputil_sys.h"
#include "fake_engine.h"
#include "host_init.h"
#include "nv12_frame.h"
#include "package_kit.h"
#include "plt_emu.h"
#include "result_collector.h"
#include "temp_root.h"
#include "thread_state.h"
#include "delivery_queue.h"
#include "wait_until.h"

namespace {

namespace fs = std::filesystem;

// Label 0 -> class value 1 (human), label 1 -> class value 2 (vehicle), threshold 500.
std::vector<uint8_t> detectorFile()
{
    modelkit::PackageDesc d = modelkit::singleTaskPackage(
        1, modelkit::detectionTask({{0, 0, 1, 500, 0}, {0, 1, 2, 500, 0}}), {1, 2, 3, 4, 5, 6});
    d.groupValue = 0x40000000;
    d.width = 800;
    d.height = 480;
    modelkit::HeadDesc head;
    head.letter = 'C';
    return modelkit::addHead(head, modelkit::buildPackage(d));
}

std::vector<uint8_t> classifierFile()
{
    modelkit::ClassifierOptions o;
    modelkit::HeadDesc head;
    head.letter = 'B';
    return modelkit::addHead(head, modelkit::buildPackage(modelkit::classifierPackage(o, {1, 2, 3, 4})));
}

void writeFile(const fs::path& path, const std::vector<uint8_t>& bytes)
{
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// Detections in pixels of the 800 x 480 copy: a human at (100, 50)-(300, 250), a vehicle at
// (400, 100)-(700, 400).
// The classifier's 224 x 224 input gets four class scores, the second the best.
std::vector<fake_engine::Output> twoObjects(const fake_engine::Input& in)
{
    if (in.w == 224)
        return {fake_engine::Output{{1, 4, 1, 1}, {0.1f, 0.7f, 0.15f, 0.05f}}};
    fake_engine::Output o{{2, 7, 1, 1}, {0, 0.9f, 100, 50, 300, 250, 0, 1, 0.8f, 400, 100, 700, 400, 0}};
    return {o};
}

using frcnn_test::Delivered;

// A thread that reaches a closed gate waits there until the test opens it again; the test can
// wait until a thread is held. A gate closed for one block holds only the thread that passes
// with that block.
class Gate {
public:
    void close(const void* block = nullptr)
    {
        std::lock_guard lock(mutex_);
        closed_ = true;
        block_ = block;
        held_ = false;
    }
    // Called on the way of the threads the test may hold.
    void pass(const void* block = nullptr)
    {
        std::unique_lock lock(mutex_);
        if (!closed_ || (block_ != nullptr && block != block_))
            return;
        held_ = true;
        changed_.notify_all();
        changed_.wait(lock, [this] { return !closed_; });
    }
    bool waitHeld()
    {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, std::chrono::seconds(60), [this] { return held_; });
    }
    void open()
    {
        std::lock_guard lock(mutex_);
        closed_ = false;
        changed_.notify_all();
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool closed_ = false;
    const void* block_ = nullptr;
    bool held_ = false;
};

// The network of the frames that reach it waits at the gate until the test opens it.
class NetworkGate : public Gate {
public:
    NetworkGate() { close(); }
    fake_engine::Network network()
    {
        return [this](const fake_engine::Input& in) {
            pass();
            return twoObjects(in);
        };
    }
};

std::vector<uint8_t> bytesOf(const uint32_t& word)
{
    const auto* p = reinterpret_cast<const uint8_t*>(&word);
    return {p, p + sizeof word};
}

Delivered nextResult()
{
    return frcnn_test::ResultCollector::next(std::chrono::seconds(60));
}

uint32_t u32(const std::vector<uint8_t>& r, size_t at)
{
    uint32_t v = 0;
    std::memcpy(&v, r.data() + at, 4);
    return v;
}

float f32(const std::vector<uint8_t>& r, size_t at)
{
    float v = 0;
    std::memcpy(&v, r.data() + at, 4);
    return v;
}

// What a host keeps of a result by serialising it from inside its callback (get-config 20 on
// the result in hand, the manager channel taken from the record), before the next result
// overwrites the buffer.
struct Kept {
    int rc = -1;
    std::vector<uint8_t> result; // the record as delivered
    std::vector<uint8_t> jpeg;   // the JPEG after it
    std::vector<uint8_t> block;  // the serialised block
};

DeliveryQueue<Kept>& keptResults()
{
    static DeliveryQueue<Kept> kept;
    return kept;
}

void keepBySerialising(AI_RESULT_BACK_INFO* info)
{
    Kept k;
    const auto* bytes = static_cast<const uint8_t*>(info->pResult);
    k.result.assign(bytes, bytes + AI_FRCNN_RESULT_BYTES);
    const uint32_t len = u32(k.result, 6724);
    k.jpeg.assign(bytes + AI_FRCNN_RESULT_BYTES, bytes + AI_FRCNN_RESULT_BYTES + len);
    AI_SERIAL_RESULT_PARAM req{};
    req.pResult = info->pResult;
    req.resultLen = info->resultLen;
    k.rc = ai_mgr_getConfig(u32(k.result, 6780), AI_GET_CONFIG_SERIALIZ_RESULT_DATA, &req, sizeof req);
    if (k.rc == 0) {
        const auto* block = static_cast<const uint8_t*>(req.pSerialVir);
        k.block.assign(block, block + req.serialLen);
    }
    keptResults().push(std::move(k));
}

// The block holds the record as delivered (up to its JPEG fields) and its JPEG behind it.
void expectSerialisedWhole(const Kept& k)
{
    ASSERT_EQ(k.rc, 0);
    ASSERT_EQ(k.result.size(), AI_FRCNN_RESULT_BYTES);
    ASSERT_EQ(k.block.size(), AI_FRCNN_RESULT_BYTES + k.jpeg.size());
    EXPECT_TRUE(std::equal(k.result.begin(), k.result.begin() + 6724, k.block.begin()));
    EXPECT_TRUE(std::equal(k.jpeg.begin(), k.jpeg.end(), k.block.begin() + AI_FRCNN_RESULT_BYTES));
}

// Holds the thread that frees a chosen block in DspVcaFreeMem (closed for that block) until
// the test opens it; every free of the program passes it.
Gate& freeGate()
{
    static auto* gate = new Gate; // frees may come from the plugin's tasks until the end
    return *gate;
}

// Set: the next DspVcaSemCreate of the program fails (once).
std::atomic<bool> failNextLockCreate{false};

using Picture = frcnn_test::Nv12Frame; // mid grey

// Closes a channel on a thread of its own, which the test watches.
class BackgroundClose {
public:
    explicit BackgroundClose(uint32_t chan)
        : thread_([this, chan] {
              tid_ = currentThreadId();
              ai_mgr_destroy(chan);
              closed_ = true;
          })
    {
    }
    // Whether the close came to sleep inside (waiting for the frame in hand) within a minute.
    bool waitsForTheFrameInHand()
    {
        return waitUntil([this] { return tid_ != 0 && threadSleeps(tid_); }, std::chrono::seconds(60),
                         "the close waiting for the frame in hand");
    }
    bool closed() const { return closed_; }
    void join() { thread_.join(); }
    void detach() { thread_.detach(); }

private:
    std::atomic<pid_t> tid_{0};
    std::atomic<bool> closed_{false};
    std::thread thread_; // last: it starts once the flags above are made
};

class DetectionRoad : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        ai_util_setMemDdrId(0, 1);
        ai_util_setMemDspPoolId(7);
        ai_util_setCpuId(0);
        ASSERT_EQ(host_pre_init(0), 0);
        ASSERT_EQ(ai_util_initConvert(), 0);
        writeFile(root().path() / "model/FRCNN/det_yolov3_6class_800x480_a8_com_hd_enc_both_newpk.bin", detectorFile());
        writeFile(root().path() / "model/FRCNN/cls2.6_a8_com_hd_enc_both_package_dla1.0_head_added.bin",
                  classifierFile());
        fs::current_path(root().path());
        fake_engine::setNetwork(twoObjects);
        // The module lock is the first lock the start makes.
        failNextLockCreate = true;
        startWithoutModuleLock = ai_mgr_init();
        failNextLockCreate = false;
        ASSERT_EQ(ai_mgr_init(), 0);
        uint32_t selector = 4;
        model.pVcaModelParam = &selector;
        ASSERT_EQ(ai_mgr_loadModel(&model), 0);
        AI_VCA_CREATE_PARAM create{};
        create.pFuncCallBack = frcnn_test::ResultCollector::hostCallback;
        uint32_t user = kUserWord;
        create.pUserData = &user;
        create.userDataLen = sizeof user;
        ASSERT_EQ(ai_mgr_create(&chan, &create), 0);
    }

    // Opens the other manager channel with its own user data.
    static uint32_t openSecond(uint32_t user)
    {
        AI_VCA_CREATE_PARAM create{};
        create.pFuncCallBack = frcnn_test::ResultCollector::hostCallback;
        create.pUserData = &user;
        create.userDataLen = sizeof user;
        uint32_t second = 99;
        EXPECT_EQ(ai_mgr_create(&second, &create), 0);
        return second;
    }

    static TempRoot& root()
    {
        static TempRoot r;
        return r;
    }

    static int send(const DSP_VCA_PROC_BUF& frame, const AI_FRCNN_PROC_CONFIG* config, uint32_t to = chan)
    {
        DSP_VCA_PROC_BUF copy = frame;
        AI_INPUT_DATA_PARAM param{};
        AI_FRCNN_PROC_CONFIG cfg = config != nullptr ? *config : AI_FRCNN_PROC_CONFIG{};
        param.aiVcaParam[0].pConfigParam = &cfg;
        param.aiVcaParam[0].configParamLen = sizeof cfg;
        AI_VCA_INPUT_DATA_INFO input{};
        input.pInputData = &copy;
        input.inputDataLen = sizeof copy;
        input.pParamData = config != nullptr ? &param : nullptr;
        input.paramDataLen = sizeof param;
        const int rc = ai_mgr_sendData(to, &input);
        EXPECT_EQ(std::memcmp(&copy, &frame, sizeof frame), 0) << "the caller's frame record is never written";
        return rc;
    }

    static constexpr uint32_t kUserWord = 0x0C0FFEE0;
    static AI_MODEL_PARAM model;
    static uint32_t chan;
    static int startWithoutModuleLock; // what the start answered when its module lock failed
};
AI_MODEL_PARAM DetectionRoad::model{};
uint32_t DetectionRoad::chan = 99;
int DetectionRoad::startWithoutModuleLock = 0;

// A start whose module lock cannot be made fails with the lock code (not the busy code a call
// from a result function gets), and a later start succeeds.
TEST_F(DetectionRoad, AStartWithoutItsModuleLockFailsWithTheLockCode)
{
    EXPECT_EQ(static_cast<uint32_t>(startWithoutModuleLock), static_cast<uint32_t>(AI_FRCNN_ERR_MUTEX));
}

TEST_F(DetectionRoad, ScaledAndCopiedFramesGiveHumansVehiclesAndAJpeg)
{
    for (auto [w, h] : {std::pair{1280u, 720u}, std::pair{800u, 480u}}) {
        SCOPED_TRACE(w);
        Picture picture(w, h);
        AI_FRCNN_PROC_CONFIG config{};
        config.hostWordA = 11;
        config.hostWordB = 22;
        config.hostWordC = 33;
        ASSERT_EQ(send(picture.frame(4242), &config), 0);
        const Delivered d = nextResult();
        EXPECT_EQ(d.type, 66u);
        EXPECT_EQ(d.retValue, 0u);
        ASSERT_EQ(d.result.size(), AI_FRCNN_RESULT_BYTES);
        EXPECT_EQ(u32(d.result, 4), 4242u);
        EXPECT_EQ(u32(d.result, 8), 11u);
        EXPECT_EQ(u32(d.result, 6744), 22u);
        EXPECT_EQ(u32(d.result, 6748), 33u);
        EXPECT_EQ(u32(d.result, 6736), 800u);
        EXPECT_EQ(u32(d.result, 6740), 480u);
        EXPECT_EQ(u32(d.result, 6780), chan);
        ASSERT_EQ(u32(d.result, 28), 1u);
        EXPECT_FLOAT_EQ(f32(d.result, 32 + 32), 100.0f / 800);
        EXPECT_FLOAT_EQ(f32(d.result, 32 + 36), 50.0f / 480);
        EXPECT_EQ(static_cast<int32_t>(u32(d.result, 32 + 48)), 900);
        ASSERT_EQ(u32(d.result, 3376), 1u);
        EXPECT_FLOAT_EQ(f32(d.result, 3380 + 32), 400.0f / 800);
        EXPECT_EQ(static_cast<int32_t>(u32(d.result, 3380 + 48)), 800);
        EXPECT_EQ(u32(d.result, 6952), 0u) << "no classification mark";
        EXPECT_EQ(d.user, bytesOf(kUserWord));
        ASSERT_GE(d.jpeg.size(), 4u);
        EXPECT_EQ(d.jpeg[0], 0xFF);
        EXPECT_EQ(d.jpeg[1], 0xD8);
    }
}

// A frame without luma is refused: a failed result, never a stale detection. (A chroma plane
// without an address follows the luma, as for every plugin: the frame is read.)
TEST_F(DetectionRoad, FrameWithoutPlanesGivesAFailedResultNeverAStaleDetection)
{
    Picture picture(800, 480);
    DSP_VCA_PROC_BUF frame = picture.frame(4242);
    frame.pDataPhy[0] = nullptr;
    const int before = fake_engine::record().process;
    AI_FRCNN_PROC_CONFIG config{};
    config.hostWordA = 5;
    ASSERT_EQ(send(frame, &config), 0);
    const Delivered d = nextResult();
    EXPECT_EQ(d.retValue, 1u);
    EXPECT_EQ(u32(d.result, 28), 0u);
    EXPECT_EQ(u32(d.result, 3376), 0u);
    EXPECT_EQ(u32(d.result, 6724), 0u) << "no JPEG of a picture that was not analysed";
    EXPECT_EQ(u32(d.result, 6780), chan);
    EXPECT_EQ(fake_engine::record().process, before) << "the detector did not run";
}

TEST_F(DetectionRoad, FrameWithoutParameterRecordHasZeroHostWords)
{
    Picture picture(800, 480);
    ASSERT_EQ(send(picture.frame(4242), nullptr), 0);
    const Delivered d = nextResult();
    EXPECT_EQ(d.retValue, 0u);
    EXPECT_EQ(u32(d.result, 8), 0u);
    EXPECT_EQ(u32(d.result, 6744), 0u);
    EXPECT_EQ(u32(d.result, 6748), 0u);
    EXPECT_EQ(u32(d.result, 28), 1u);
}

TEST_F(DetectionRoad, LoadingTwiceReadsNothingAndTakesNoMemory)
{
    PLT_EMU_MEM_STATS before{};
    plt_emu_mem_stats(&before);
    const int models = fake_engine::record().createModel;
    EXPECT_EQ(ai_mgr_loadModel(&model), 0);
    PLT_EMU_MEM_STATS after{};
    plt_emu_mem_stats(&after);
    EXPECT_EQ(after.poolBytes, before.poolBytes);
    EXPECT_EQ(fake_engine::record().createModel, models);
}

TEST_F(DetectionRoad, SerialisedDetectionResult)
{
    Picture picture(800, 480);
    AI_FRCNN_PROC_CONFIG config{};
    ASSERT_EQ(send(picture.frame(4242), &config), 0);
    const Delivered d = nextResult();
    ASSERT_GT(d.jpeg.size(), 0u);
    std::vector<uint8_t> result(AI_FRCNN_RESULT_BYTES + d.jpeg.size());
    std::memcpy(result.data(), d.result.data(), AI_FRCNN_RESULT_BYTES);
    std::memcpy(result.data() + AI_FRCNN_RESULT_BYTES, d.jpeg.data(), d.jpeg.size());
    const uint32_t addr = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(result.data() + AI_FRCNN_RESULT_BYTES));
    std::memcpy(result.data() + 6732, &addr, 4);
    AI_SERIAL_RESULT_PARAM req{};
    req.pResult = result.data();
    req.resultLen = AI_FRCNN_RESULT_BYTES;
    ASSERT_EQ(ai_mgr_getConfig(chan, 20, &req, sizeof req), 0);
    EXPECT_EQ(req.serialLen, AI_FRCNN_RESULT_BYTES + d.jpeg.size());
    const auto* block = static_cast<const uint8_t*>(req.pSerialVir);
    EXPECT_EQ(std::memcmp(block + AI_FRCNN_RESULT_BYTES, d.jpeg.data(), d.jpeg.size()), 0);
    for (size_t at = 6756; at < 6780; ++at)
        EXPECT_EQ(block[at], 0) << at;
}

TEST_F(DetectionRoad, ClassifyingARectangle)
{
    for (auto [w, h] : {std::pair{1280u, 720u}, std::pair{224u, 224u}}) {
        SCOPED_TRACE(w);
        Picture picture(w, h);
        AI_FRCNN_PROC_CONFIG config{};
        config.bFrcnnCls = 1;
        config.hostWordD = 77;
        config.rect[0] = 0.25f;
        config.rect[1] = 0.25f;
        config.rect[2] = 0.25f;
        config.rect[3] = 0.25f;
        config.hostData[0] = 0xAB;  // configuration byte 36
        config.hostData[22] = 0xCD; // byte 58
        ASSERT_EQ(send(picture.frame(4242), &config), 0);
        const Delivered d = nextResult();
        EXPECT_EQ(d.type, 66u);
        EXPECT_EQ(d.retValue, 0u);
        EXPECT_EQ(u32(d.result, 6952), 1u) << "classification mark";
        EXPECT_EQ(d.result[6916], 22) << "the reported id of the best class";
        uint16_t score = 0;
        std::memcpy(&score, d.result.data() + 6996, 2);
        EXPECT_EQ(score, 700);
        EXPECT_EQ(u32(d.result, 8), 77u);
        EXPECT_EQ(u32(d.result, 6956), 77u) << "configuration bytes 16..55 from 6956";
        EXPECT_FLOAT_EQ(f32(d.result, 6960), 0.25f);
        EXPECT_EQ(d.result[6956 + 20], 0xAB);
        EXPECT_EQ(d.result[6998], 0xCD);
        EXPECT_EQ(u32(d.result, 6780), chan);
        EXPECT_EQ(u32(d.result, 6724), 0u) << "no JPEG with a classification";
        EXPECT_EQ(u32(d.result, 28), 0u);
        EXPECT_EQ(u32(d.result, 6736), 0u);
    }
}

TEST_F(DetectionRoad, ClassifierFailingTwiceReportsRetValueOne)
{
    Picture picture(224, 224);
    AI_FRCNN_PROC_CONFIG config{};
    config.bFrcnnCls = 1;
    const int creates = fake_engine::record().create;
    fake_engine::setProcessResult(-5);
    ASSERT_EQ(send(picture.frame(4242), &config), 0);
    const Delivered d = nextResult();
    fake_engine::setProcessResult(1);
    EXPECT_EQ(d.retValue, 1u);
    EXPECT_EQ(u32(d.result, 6952), 1u);
    EXPECT_GT(fake_engine::record().create, creates) << "the classifier was opened again before the retry";
    // The re-opened classifier serves the next request.
    ASSERT_EQ(send(picture.frame(4242), &config), 0);
    EXPECT_EQ(nextResult().retValue, 0u);
}

// Detection and classification results of one manager channel share its result buffer; under
// a stream of both, every delivered result is whole: a classification never carries targets
// and a detection never carries the classification mark.
TEST_F(DetectionRoad, DetectionAndClassificationResultsNeverMix)
{
    Picture picture(800, 480);
    constexpr int kRounds = 12;
    for (int i = 0; i < kRounds; ++i) {
        AI_FRCNN_PROC_CONFIG config{};
        config.hostWordA = 1000 + i;
        config.hostWordD = 2000 + i;
        config.bFrcnnCls = i % 2;
        ASSERT_EQ(send(picture.frame(4242), &config), 0);
    }
    int detections = 0, classifications = 0;
    for (int i = 0; i < kRounds; ++i) {
        const Delivered d = nextResult();
        ASSERT_EQ(d.result.size(), AI_FRCNN_RESULT_BYTES);
        if (u32(d.result, 6952) == 1) {
            ++classifications;
            EXPECT_GE(u32(d.result, 8), 2000u);
            EXPECT_EQ(u32(d.result, 28), 0u);
            EXPECT_EQ(u32(d.result, 6724), 0u);
            EXPECT_EQ(d.result[6916], 22);
        } else {
            ++detections;
            EXPECT_GE(u32(d.result, 8), 1000u);
            EXPECT_LT(u32(d.result, 8), 2000u);
            EXPECT_EQ(u32(d.result, 28), 1u);
            EXPECT_EQ(d.result[6916], 0);
            ASSERT_GE(d.jpeg.size(), 2u);
            EXPECT_EQ(d.jpeg[0], 0xFF);
        }
    }
    EXPECT_EQ(detections, kRounds / 2);
    EXPECT_EQ(classifications, kRounds / 2);
}

// A create that fails half-way (here: user data too large to copy) gives back what it took and
// nothing else: the open channel beside it still detects, and its slot can be taken again. (It
// comes before the tests that open the second channel: a slot never opened is the case where a
// failed create once took the open channel's detection channel for its own.)
TEST_F(DetectionRoad, AFailedCreateLeavesTheOpenChannelAlone)
{
    uint32_t user = 0;
    AI_VCA_CREATE_PARAM create{};
    create.pFuncCallBack = frcnn_test::ResultCollector::hostCallback;
    create.pUserData = &user;
    create.userDataLen = 0x7FFFFFF0u;
    uint32_t failed = 99;
    EXPECT_NE(ai_mgr_create(&failed, &create), 0);
    EXPECT_EQ(failed, 99u);

    Picture picture(800, 480);
    ASSERT_EQ(send(picture.frame(77), nullptr), 0);
    const Delivered d = nextResult();
    EXPECT_EQ(d.retValue, 0u);
    ASSERT_EQ(d.result.size(), AI_FRCNN_RESULT_BYTES);
    EXPECT_EQ(u32(d.result, 4), 77u);
    EXPECT_EQ(u32(d.result, 28), 1u) << "the open channel lost its detector";
    EXPECT_EQ(d.user, bytesOf(kUserWord));

    const uint32_t second = openSecond(0x5EC0);
    EXPECT_NE(second, chan);
    ai_mgr_destroy(second);
}

// Both manager channels fed at once from two threads, more frames than their queues hold:
// every frame comes back once from the plugin's tasks, in the order it was sent on its
// channel, with that channel's number and user data.
TEST_F(DetectionRoad, BothChannelsAtOnceGiveEveryResultWithItsUserData)
{
    constexpr uint32_t kSecondWord = 0x5EC0DD00;
    constexpr uint32_t kFrames = 12; // half again the eight records of a channel
    const uint32_t second = openSecond(kSecondWord);
    const auto feed = [](uint32_t to, uint32_t firstWord) {
        const Picture picture(800, 480);
        for (uint32_t i = 0; i < kFrames; ++i) {
            AI_FRCNN_PROC_CONFIG config{};
            config.hostWordA = firstWord + i;
            EXPECT_EQ(send(picture.frame(i), &config, to), 0);
        }
    };
    std::thread first(feed, chan, 1000), other(feed, second, 2000);
    first.join();
    other.join();

    const std::map<uint32_t, std::pair<uint32_t, uint32_t>> channels = {{chan, {kUserWord, 1000}},
                                                                        {second, {kSecondWord, 2000}}};
    std::map<uint32_t, uint32_t> next = {{chan, 1000}, {second, 2000}};
    for (uint32_t i = 0; i < 2 * kFrames; ++i) {
        const Delivered d = nextResult();
        ASSERT_EQ(d.result.size(), AI_FRCNN_RESULT_BYTES) << "result " << i;
        const uint32_t from = u32(d.result, 6780);
        ASSERT_TRUE(channels.contains(from)) << from;
        EXPECT_EQ(d.user, bytesOf(channels.at(from).first)) << "channel " << from;
        EXPECT_EQ(u32(d.result, 8), next[from]++) << "channel " << from;
        EXPECT_EQ(d.retValue, 0u);
    }
    EXPECT_EQ(next[chan], 1000 + kFrames);
    EXPECT_EQ(next[second], 2000 + kFrames);
    ai_mgr_destroy(second);
}

// A channel closed while its task analyses a frame: the close waits for the frame in hand,
// whose result still reaches the host with the channel's user data, never without it.
TEST_F(DetectionRoad, ClosingWaitsForTheResultInHandWhichKeepsItsUserData)
{
    constexpr uint32_t kSecondWord = 0x5EC0DD01;
    const uint32_t second = openSecond(kSecondWord);
    NetworkGate gate;
    fake_engine::setNetwork(gate.network());
    const Picture picture(800, 480);
    AI_FRCNN_PROC_CONFIG config{};
    config.hostWordA = 61;
    ASSERT_EQ(send(picture.frame(4242), &config, second), 0);
    ASSERT_TRUE(gate.waitHeld()) << "the task did not start on the frame";

    BackgroundClose closer(second);
    const bool waiting = closer.waitsForTheFrameInHand();
    EXPECT_FALSE(closer.closed()) << "the close ended while the frame was being analysed";
    gate.open();
    closer.join();
    fake_engine::setNetwork(twoObjects);
    ASSERT_TRUE(waiting);

    const Delivered d = nextResult();
    ASSERT_EQ(d.result.size(), AI_FRCNN_RESULT_BYTES);
    EXPECT_EQ(u32(d.result, 8), 61u);
    EXPECT_EQ(u32(d.result, 6780), second);
    EXPECT_EQ(d.retValue, 0u);
    EXPECT_EQ(d.user, bytesOf(kSecondWord)) << "the result came without its user data";
}

// A host keeps each result by serialising it from inside its callback: detection and
// classification results both come, each serialised whole.
TEST_F(DetectionRoad, TheHostSerialisesEachResultFromItsCallback)
{
    AI_VCA_CREATE_PARAM create{};
    create.pFuncCallBack = keepBySerialising;
    uint32_t second = 99;
    ASSERT_EQ(ai_mgr_create(&second, &create), 0);
    const Picture picture(800, 480);
    for (const uint32_t classify : {0u, 1u, 0u}) {
        SCOPED_TRACE(classify);
        AI_FRCNN_PROC_CONFIG config{};
        config.bFrcnnCls = classify;
        config.hostWordA = 70;
        config.hostWordD = 71;
        for (float& side : config.rect)
            side = 0.25f;
        ASSERT_EQ(send(picture.frame(4242), &config, second), 0);
        Kept k;
        ASSERT_TRUE(keptResults().tryNext(k, std::chrono::seconds(60))) << "no result came";
        expectSerialisedWhole(k);
        EXPECT_EQ(u32(k.result, 6952), classify) << "classification mark";
        EXPECT_EQ(u32(k.result, 8), classify != 0 ? 71u : 70u);
        if (classify == 0) {
            EXPECT_FALSE(k.jpeg.empty());
        }
    }
    ai_mgr_destroy(second);
}

// A close waits for the frame in hand; the host serialises that result from its callback while
// the close waits, and the close then ends.
TEST_F(DetectionRoad, ACloseWaitingForTheResultInHandLetsTheHostSerialiseIt)
{
    AI_VCA_CREATE_PARAM create{};
    create.pFuncCallBack = keepBySerialising;
    uint32_t second = 99;
    ASSERT_EQ(ai_mgr_create(&second, &create), 0);
    NetworkGate gate;
    fake_engine::setNetwork(gate.network());
    const Picture picture(800, 480);
    AI_FRCNN_PROC_CONFIG config{};
    config.hostWordA = 72;
    ASSERT_EQ(send(picture.frame(4242), &config, second), 0);
    ASSERT_TRUE(gate.waitHeld()) << "the task did not start on the frame";

    BackgroundClose closer(second);
    EXPECT_TRUE(closer.waitsForTheFrameInHand());
    gate.open();
    const bool ended = waitUntil([&] { return closer.closed(); }, std::chrono::seconds(60), "the close");
    fake_engine::setNetwork(twoObjects);
    if (!ended) {
        closer.detach(); // hangs for good: the rest of the program cannot use the channel
        FAIL() << "the close waits for a callback that waits for the close";
    }
    closer.join();
    Kept k;
    ASSERT_TRUE(keptResults().tryNext(k, std::chrono::seconds(60))) << "no result came";
    expectSerialisedWhole(k);
    EXPECT_EQ(u32(k.result, 8), 72u);
}

// A closing channel gives its record back only after it freed the record's buffers: a create
// while it closes finds no free record (both are taken), and a create after the close gets
// buffers of its own, in which its results come.
TEST_F(DetectionRoad, ACreateWhileAChannelClosesKeepsBuffersOfItsOwn)
{
    constexpr uint32_t kThirdWord = 0x7E1D0003;
    const uint32_t second = openSecond(0x5EC0DD02);
    const Picture picture(800, 480);
    AI_FRCNN_PROC_CONFIG config{};
    ASSERT_EQ(send(picture.frame(4242), &config, second), 0);
    const Delivered d = nextResult();
    ASSERT_EQ(d.result.size(), AI_FRCNN_RESULT_BYTES);
    AI_SERIAL_RESULT_PARAM req{};
    std::vector<uint8_t> record = d.result;
    req.pResult = record.data();
    req.resultLen = AI_FRCNN_RESULT_BYTES;
    std::memset(record.data() + 6724, 0, 4); // no JPEG to copy
    ASSERT_EQ(ai_mgr_getConfig(second, AI_GET_CONFIG_SERIALIZ_RESULT_DATA, &req, sizeof req), 0);
    ASSERT_NE(req.pSerialVir, nullptr);

    // The close is held where it frees the serialise buffer.
    freeGate().close(req.pSerialVir);
    std::thread closer([second] { ai_mgr_destroy(second); });
    const bool held = freeGate().waitHeld();
    uint32_t third = 99;
    AI_VCA_CREATE_PARAM create{};
    create.pFuncCallBack = frcnn_test::ResultCollector::hostCallback;
    uint32_t word = kThirdWord;
    create.pUserData = &word;
    create.userDataLen = sizeof word;
    const int during = held ? ai_mgr_create(&third, &create) : -1;
    freeGate().open();
    closer.join();
    ASSERT_TRUE(held) << "the close did not free the serialise buffer";
    EXPECT_EQ(during, -1) << "a create took the record of a channel still closing";
    if (during != 0) {
        ASSERT_EQ(ai_mgr_create(&third, &create), 0) << "the closed channel's record is free again";
    }

    ASSERT_EQ(send(picture.frame(4243), &config, third), 0);
    const Delivered r = nextResult();
    ASSERT_EQ(r.result.size(), AI_FRCNN_RESULT_BYTES) << "the new channel's result was dropped";
    EXPECT_EQ(u32(r.result, 4), 4243u);
    EXPECT_EQ(r.user, bytesOf(kThirdWord));
    EXPECT_FALSE(r.jpeg.empty());
    ai_mgr_destroy(third);
}

TEST_F(DetectionRoad, ChannelsAndTasks)
{
    uint32_t second = 99, third = 99;
    AI_VCA_CREATE_PARAM create{};
    create.pFuncCallBack = frcnn_test::ResultCollector::hostCallback;
    ASSERT_EQ(ai_mgr_create(&second, &create), 0);
    EXPECT_NE(second, chan);
    EXPECT_EQ(ai_mgr_create(&third, &create), -1) << "both manager channels are taken";
    EXPECT_EQ(third, 99u);
    ai_mgr_destroy(second);
    ASSERT_EQ(ai_mgr_create(&third, &create), 0) << "a destroyed channel is free again";
    ai_mgr_destroy(third);

    std::vector<std::string> names;
    for (const auto& task : fs::directory_iterator("/proc/self/task")) {
        std::ifstream comm(task.path() / "comm");
        std::string name;
        std::getline(comm, name);
        names.push_back(name);
    }
    // Linux keeps the first 15 characters of a thread's name.
    for (const std::string expected : {"aiFrcnnProcess0", "aiFrcnnProcess1", "aiSmdClsProcess0"})
        EXPECT_NE(std::find(names.begin(), names.end(), expected.substr(0, 15)), names.end()) << expected;
}

// Unloading while a detection channel is open keeps the detector model under it; the
// classifier goes and comes back with the next load, its slot count from the new block.
TEST_F(DetectionRoad, UnloadWithAnOpenChannelKeepsTheDetector)
{
    EXPECT_EQ(ai_frcnn_cls_slotCount(0), 10u) << "first word 4: ten slots";
    ai_mgr_unLoadModel(&model);
    Picture picture(800, 480);
    AI_FRCNN_PROC_CONFIG config{};
    ASSERT_EQ(send(picture.frame(4242), &config), 0);
    const Delivered d = nextResult();
    EXPECT_EQ(d.retValue, 0u);
    EXPECT_EQ(u32(d.result, 28), 1u);
    config.bFrcnnCls = 1;
    EXPECT_EQ(send(picture.frame(4242), &config), -1) << "no classification channel after the unload";

    uint32_t selector = 5;
    AI_MODEL_PARAM again{};
    again.pVcaModelParam = &selector;
    ASSERT_EQ(ai_mgr_loadModel(&again), 0);
    EXPECT_EQ(ai_frcnn_cls_slotCount(0), 30u) << "first word 5: thirty slots";
    ASSERT_EQ(send(picture.frame(4242), &config), 0);
    EXPECT_EQ(nextResult().retValue, 0u);
}

} // namespace

extern "C" int32_t __real_DspVcaSemCreate(DSP_VCA_SEM_IDX* sem, uint32_t initialCount);
extern "C" int32_t __wrap_DspVcaSemCreate(DSP_VCA_SEM_IDX* sem, uint32_t initialCount)
{
    if (failNextLockCreate.exchange(false))
        return -1;
    return __real_DspVcaSemCreate(sem, initialCount);
}

// Every DspVcaFreeMem of the program passes the gate first.
extern "C" void __real_DspVcaFreeMem(void* pPhyAddr, void* pVirAddr);
extern "C" void __wrap_DspVcaFreeMem(void* pPhyAddr, void* pVirAddr)
{
    freeGate().pass(pVirAddr);
    __real_DspVcaFreeMem(pPhyAddr, pVirAddr);
}
