// Every analysis plugin with a host that calls back into the service from its result callback,
// as a host does to keep a result before the next one overwrites it: the four plugin files side
// by side in ./AI_lib with the kit's models (vez_modelkit --frcnn, --ped and --face), a channel
// per analysis type, and a user function that serialises each result in hand (get-config 20)
// and makes the other configuration calls that make sense about a result of its type before it
// returns. Every result still comes with every call answered, and the channel closes, also while
// the user function holds a result: the close then waits for it, as a close waits for the result
// in hand, and the user function serialises it meanwhile. A host of more threads (one feeding
// each channel as fast as it takes input, one closing it while the user function holds a
// result) never holds up a call from the user function: every call returns at once (within
// kCallBound, far below the kHoldWhileClosing a close is kept waiting), served or refused with a
// code docs/host-callbacks.md names, and every input taken gives its result; with no other
// thread at work, every call is served but those docs/host-callbacks.md says the plugin's
// delivering task always refuses.
// The plugins' tasks never end: the service lives for the whole program, and every thread of it
// stays within the CPUs the program was given.
#include <gtest/gtest.h>

#include <sched.h>

#include <atomic>
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "ai_api.h"
#include "ai_decode.h"
#include "ai_dfr_records.h"
#include "ai_fd_proc_param.h"
#include "ai_fd_config.h"
#include "ai_fd_records.h"
#include "ai_frc_records.h"
#include "ai_frcnn_records.h"
#include "ai_vca_fsa_lib_config.h"
#include "ai_vca_fsa_records.h"
#include "ai_vca_records.h"
#include "ai_vca_results.h"
#include "ai_vca_rule_records.h"
#include "config_calls.h"
#include "decode_fake.h"
#include "face_detect_kit.h"
#include "frc_feature_writer.h"
#include "host_service.h"
#include "kit_models.h"
#include "thread_state.h"
#include "vca_shield.h"
#include "wait_until.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using hosttest::getConfig;
using hosttest::setConfig;

constexpr auto kLimit = 120s; // a result, a close (analysis under the emulator takes its time)

// One result as the user function saw it, and what its calls answered.
struct Seen {
    uint32_t type = 0;
    uint32_t callBackType = 0;
    uint32_t retValue = 0;
    std::vector<uint8_t> record;
    uint32_t serialLen = 0;
    std::vector<std::pair<std::string, int32_t>> answers; // call, its return code
    std::chrono::milliseconds slowest{0};                 // the longest of the calls
};

class Channel;

// What a call from the user function gets when no other thread of the host is at work: served,
// or refused always, since it takes what the plugin's task holds while it delivers the result.
enum class Alone { Served, Refused };

// A call the user function makes on every result it gets: its name and what it returns.
struct Call {
    const char* name;
    std::function<int32_t(Channel&, const AI_RESULT_BACK_INFO&)> make;
    Alone alone = Alone::Served;
};

// Every call the user function made on the result was answered with 0, and the result was
// serialised into a block of at least `serialMin` bytes.
void expectAnswered(const Seen& s, uint32_t serialMin)
{
    EXPECT_FALSE(s.answers.empty());
    for (const auto& [call, rc] : s.answers)
        EXPECT_EQ(rc, 0) << call << " from the user function of type " << s.type;
    EXPECT_GE(s.serialLen, serialMin);
}

// A processing channel for one analysis type whose user function makes the calls.
class Channel {
public:
    Channel(uint32_t type, std::vector<Call> calls, const AI_VCA_CONFIG_PARAM& create = {})
        : type_(type), calls_(std::move(calls))
    {
        AI_CREATE_PARAM param{};
        param.aiVcaTypeNum = 1;
        param.aiVcaType[0] = type;
        param.aiVcaParam[0] = create;
        EXPECT_EQ(AI_createHandle(&param, &handle_), 0);
        if (handle_ == nullptr)
            return;
        Channel* self = this;
        EXPECT_EQ(AI_setCallBack(handle_, type, &Channel::userFunction, &self, sizeof self), 0);
    }
    // A channel the test left open (a case that failed half-way) is closed here.
    ~Channel()
    {
        if (handle_ != nullptr && !closed_)
            closeBounded([] {});
    }
    Channel(const Channel&) = delete;
    Channel& operator=(const Channel&) = delete;

    void* handle() const { return handle_; }
    uint32_t type() const { return type_; }
    // What the call of that name gets with no other thread at work (the serialisation: served).
    Alone alone(const std::string& name) const
    {
        for (const Call& call : calls_)
            if (name == call.name)
                return call.alone;
        return Alone::Served;
    }

    // The next result (callback type 1); false (a test failure) when none came in time.
    bool next(Seen& out)
    {
        for (;;) {
            if (!seen_.tryNext(out, kLimit)) {
                ADD_FAILURE() << "no result of type " << type_ << " came";
                return false;
            }
            if (out.callBackType == AI_CALLBACK_RESULT)
                return true;
        }
    }

    // The user function makes its calls also while a close waits for the result in hand.
    void callWhileClosing() { callsWhileClosing_ = true; }

    // Closes the channel while the user function holds a result: sendOne() gives it one, the
    // function holds it (the first result that `which` picks) until the close waits (or has
    // ended) and `hold` longer, then serialises it (and, with callWhileClosing(), makes its
    // calls) and returns; check(result) then looks at what they answered. A test failure when
    // the result or the close's end did not come in time; the channel is then left as it is.
    void closeWithAResultInHand(
        const std::function<void()>& sendOne,
        const std::function<void(const Seen&)>& check = [](const Seen& s) { expectAnswered(s, 1); },
        std::chrono::milliseconds hold = std::chrono::milliseconds(0),
        std::function<bool(const Seen&)> which = [](const Seen&) { return true; })
    {
        closing_ = true;
        holdNext(std::move(which));
        // The input goes in from a thread of its own, as a decoder's task or a feeding thread of
        // the host gives it: a delivery to the channel waits while the user function holds one
        // of the channel's results (they reach the user one at a time), and this thread is the
        // one that lets the result go.
        std::thread input(sendOne);
        if (!waitHolding()) {
            letGo(); // no later result is held
            input.join();
            return;
        }
        const bool closed = closeBounded([this, hold] {
            std::this_thread::sleep_for(hold); // the close keeps waiting for the result meanwhile
            letGo();
        });
        if (!closed) {
            input.detach(); // left waiting with the close
            return;
        }
        input.join();
        Seen s;
        ASSERT_TRUE(next(s));
        check(s);
    }

    // The next result (of those `which` picks) waits in the user function, before its calls,
    // until letGo().
    void holdNext(std::function<bool(const Seen&)> which = [](const Seen&) { return true; })
    {
        std::lock_guard lock(holdMutex_);
        holdWhich_ = std::move(which);
        hold_ = Hold::Wanted;
    }
    // Whether the user function holds a result; false (a test failure) when none came in time.
    bool waitHolding()
    {
        std::unique_lock lock(holdMutex_);
        if (holdChanged_.wait_for(lock, kLimit, [this] { return hold_ == Hold::Holding; }))
            return true;
        ADD_FAILURE() << "no result of type " << type_ << " came to be held";
        return false;
    }
    void letGo()
    {
        {
            std::lock_guard lock(holdMutex_);
            hold_ = Hold::Released;
        }
        holdChanged_.notify_all();
    }

private:
    // Closes the channel on a thread of its own; whileWaiting() runs once the close waits (its
    // thread sleeps) or has ended. False (a test failure) when the close did not end in time:
    // its thread is then left waiting, and with it the plugin.
    bool closeBounded(const std::function<void()>& whileWaiting)
    {
        closed_ = true;
        struct Closer {
            std::atomic<pid_t> tid{0};
            std::atomic<bool> done{false};
            std::atomic<int32_t> rc{-1};
        };
        const auto state = std::make_shared<Closer>(); // outlives this call when the close hangs
        std::thread closer([state, handle = handle_] {
            state->tid = currentThreadId();
            state->rc = AI_destroyHandle(handle);
            state->done = true;
        });
        waitUntil([&] { return state->done || (state->tid != 0 && threadSleeps(state->tid)); }, kLimit,
                  "the close waiting for the result in hand");
        whileWaiting();
        if (!waitUntil([&] { return state->done.load(); }, kLimit, "the close")) {
            closer.detach();
            return false;
        }
        closer.join();
        EXPECT_EQ(state->rc, 0);
        return true;
    }

    static void userFunction(AI_RESULT_BACK_INFO* info)
    {
        Channel* self = nullptr;
        if (info == nullptr || info->pUserData == nullptr || info->userDataLen != sizeof self)
            return;
        std::memcpy(&self, info->pUserData, sizeof self);
        self->onResult(*info);
    }

    void onResult(const AI_RESULT_BACK_INFO& info)
    {
        Seen s;
        s.type = info.aiVcaType;
        s.callBackType = info.callBackType;
        s.retValue = info.retValue;
        if (info.pResult != nullptr && info.callBackType == AI_CALLBACK_RESULT) {
            const auto* bytes = static_cast<const uint8_t*>(info.pResult);
            s.record.assign(bytes, bytes + info.resultLen);
        }
        if (info.callBackType == AI_CALLBACK_RESULT) {
            std::unique_lock lock(holdMutex_);
            if (hold_ == Hold::Wanted && holdWhich_(s)) {
                hold_ = Hold::Holding;
                holdChanged_.notify_all();
                holdChanged_.wait(lock, [this] { return hold_ == Hold::Released; });
            }
        }
        if (info.pResult != nullptr && info.callBackType == AI_CALLBACK_RESULT) {
            AI_SERIAL_RESULT_PARAM req{};
            req.pResult = info.pResult;
            req.resultLen = info.resultLen;
            const auto timed = [&s](const char* name, const std::function<int32_t()>& call) {
                const auto start = std::chrono::steady_clock::now();
                s.answers.emplace_back(name, call());
                s.slowest = std::max(s.slowest, std::chrono::duration_cast<std::chrono::milliseconds>(
                                                    std::chrono::steady_clock::now() - start));
            };
            // A decoded frame (type 40, 41) is no analysis result to serialise.
            if (type_ != AI_VCA_DECODE_JPEG && type_ != AI_VCA_DECODE_VIDEO)
                timed("serialise",
                      [&] { return getConfig(handle_, type_, AI_GET_CONFIG_SERIALIZ_RESULT_DATA, &req, sizeof req); });
            s.serialLen = req.pSerialVir != nullptr ? req.serialLen : 0;
            if (!closing_ || callsWhileClosing_)
                for (const Call& call : calls_)
                    timed(call.name, [&] { return call.make(*this, info); });
        }
        seen_.push(std::move(s));
    }

    enum class Hold { None, Wanted, Holding, Released };

    uint32_t type_;
    std::vector<Call> calls_;
    void* handle_ = nullptr;
    std::atomic<bool> closing_{false};
    std::atomic<bool> callsWhileClosing_{false};
    bool closed_ = false;
    DeliveryQueue<Seen> seen_;
    std::mutex holdMutex_;
    std::condition_variable holdChanged_;
    Hold hold_ = Hold::None;
    std::function<bool(const Seen&)> holdWhich_; // under holdMutex_
};

template <typename T>
T recordOf(const Seen& s)
{
    T r{};
    EXPECT_GE(s.record.size(), sizeof r);
    if (s.record.size() >= sizeof r)
        std::memcpy(&r, s.record.data(), sizeof r);
    return r;
}

// A picture (NV12 in platform memory) with the configuration block of the type, its number in
// the record's private data.
int32_t sendPicture(Channel& ch, const HostPicture& picture, uint32_t number, void* block, uint32_t len)
{
    AI_INPUT_DATA_PACKET packet = picture.packet(number);
    AI_INPUT_DATA_PARAM param{};
    param.aiVcaTypeNum = 1;
    param.aiVcaType[0] = ch.type();
    param.aiVcaParam[0].pConfigParam = block;
    param.aiVcaParam[0].configParamLen = len;
    param.privDataLen = sizeof number;
    std::memcpy(param.privData, &number, sizeof number);
    AI_INPUT_DATA_INFO info{};
    info.dataType = AI_ANALYZE_VIDEO_PIC;
    info.pDataPacket = &packet;
    info.pParam = &param;
    return AI_inputData(ch.handle(), &info);
}

// The decode channel that the decode-control stand-in opened for the stream of the channel.
uint32_t streamDecoderOf(const Channel& ch)
{
    const uint32_t chanNo = *static_cast<const uint32_t*>(ch.handle());
    for (uint32_t d = 0; d < 8; ++d) {
        DecodeFakeChannel c{};
        decode_fake_channel(d, &c);
        if (c.open && c.userWord == chanNo && c.openParam.dataType == AI_ANALYZE_BIT_STREAM)
            return d;
    }
    ADD_FAILURE() << "no stream decoder for processing channel " << chanNo;
    return 0;
}

// A decoded stream frame handed on as decode control hands it on, 12 frames a second.
int32_t sendFrame(Channel& ch, const HostPicture& picture, uint32_t number)
{
    DSP_VCA_PROC_BUF frame = picture.decoded(number);
    frame.timeStamp = number * 1000 / 12;
    frame.videoRect = {0, 0, picture.width(), picture.height()};
    return decode_fake_deliver(streamDecoderOf(ch), AI_CALLBACK_RESULT, 0, &frame, nullptr);
}

// An NV12 picture: luma `ground` with a square of colour (Y, U, V); neutral chroma unless given.
struct SquarePicture : HostPicture {
    SquarePicture(uint32_t w, uint32_t h, uint32_t x, uint32_t y, uint32_t side, uint8_t ground, uint8_t square,
                  uint8_t u = 128, uint8_t v = 128)
        : HostPicture(w, h)
    {
        std::memset(bytes(), ground, size_t{w} * h);
        uint8_t* chroma = bytes() + size_t{w} * h;
        for (uint32_t row = y; row < y + side; ++row) {
            std::memset(bytes() + size_t{row} * w + x, square, side);
            for (uint32_t col = x; col < x + side; col += 2) {
                chroma[size_t{row / 2} * w + col] = u;
                chroma[size_t{row / 2} * w + col + 1] = v;
            }
        }
    }
};
// The kit's picture classifier calls a blue square class 0 (one it compares features of).
constexpr uint8_t kBlue[3] = {41, 240, 110};

// ---- the calls a user function makes about a result of a type

// Object detection: its parameters read back (get-config 6, 10) and set again (set-config 6).
std::vector<Call> objectDetectionCalls(AI_FRCNN_PROC_CONFIG& algorithm)
{
    const auto get = [](uint32_t configType) {
        return [configType](Channel& c, const AI_RESULT_BACK_INFO&) {
            return getConfig(c.handle(), c.type(), configType, nullptr, 0);
        };
    };
    return {{"get-config 6", get(AI_GET_CONFIG_VCA_ALGORITHM_PARM)},
            {"get-config 10", get(AI_GET_CONFIG_VCA_SUB_PARAM)},
            {"set-config 6", [&algorithm](Channel& c, const AI_RESULT_BACK_INFO&) {
                 return setConfig(c.handle(), c.type(), AI_SET_CONFIG_VCA_ALGORITHM_PARM, &algorithm, sizeof algorithm);
             }}};
}

// The scene plugin's shields read back (get-config 6) or set, none (set-config 7).
Call sceneSub(const char* name, uint32_t configType)
{
    return {name, [configType](Channel& c, const AI_RESULT_BACK_INFO&) {
                VCA_SHIELD_LIST_8 shields{};
                AI_PED_SUB_PARAM sub{};
                sub.configType = AI_PED_CONFIG_SHIELDS;
                sub.pConfig = &shields;
                sub.configLen = sizeof shields;
                return configType == AI_GET_CONFIG_VCA_ALGORITHM_PARM
                           ? getConfig(c.handle(), c.type(), configType, &sub, sizeof sub)
                           : setConfig(c.handle(), c.type(), configType, &sub, sizeof sub);
            }};
}

// A picture classification channel's sub-parameters read back (get-config 10).
Call pictureClassificationSub()
{
    return {"get-config 10", [](Channel& c, const AI_RESULT_BACK_INFO&) {
                AI_PED_SUB_PARAM sub{};
                return getConfig(c.handle(), c.type(), AI_GET_CONFIG_VCA_SUB_PARAM, &sub, sizeof sub);
            }};
}

// ---- the rows of the table: each opens its channel, feeds it and checks what came back

void objectDetection()
{
    AI_FRCNN_PROC_CONFIG algorithm{};
    Channel ch(AI_VCA_PIC_FRCNN, objectDetectionCalls(algorithm));
    const SquarePicture picture(800, 480, 192, 224, 64, 128, 230);
    // A detection, then a classification of a rectangle.
    for (const uint32_t classify : {0u, 1u}) {
        SCOPED_TRACE(classify);
        AI_FRCNN_PROC_CONFIG config{};
        config.hostWordA = 7;
        config.bFrcnnCls = classify;
        for (float& side : config.rect)
            side = 0.25f;
        ASSERT_EQ(sendPicture(ch, picture, 1 + classify, &config, sizeof config), 0);
        Seen s;
        ASSERT_TRUE(ch.next(s));
        const auto r = recordOf<AI_VCA_FRCNN_OUT_INFO>(s);
        EXPECT_EQ(r.clsMark, classify);
        expectAnswered(s, AI_FRCNN_RESULT_BYTES + r.jpegLen);
    }
    AI_FRCNN_PROC_CONFIG config{};
    ch.closeWithAResultInHand([&] { ASSERT_EQ(sendPicture(ch, picture, 3, &config, sizeof config), 0); });
}

constexpr float kMiddle[4] = {0.25f, 0.25f, 0.5f, 0.5f};

void pictureClassification()
{
    Channel ch(AI_VCA_PED_CLS_PIC, {{"get-config 6",
                                     [](Channel& c, const AI_RESULT_BACK_INFO&) {
                                         AI_PED_SUB_PARAM sub{};
                                         return getConfig(c.handle(), c.type(), AI_GET_CONFIG_VCA_ALGORITHM_PARM, &sub,
                                                          sizeof sub);
                                     }},
                                    pictureClassificationSub()});
    const SquarePicture picture(640, 480, 160, 120, 320, 128, 60);
    float block[16] = {};
    std::memcpy(block + 8, kMiddle, sizeof kMiddle); // byte 32: the target rectangle
    for (uint32_t n = 1; n <= 2; ++n) {
        ASSERT_EQ(sendPicture(ch, picture, n, block, sizeof block), 0);
        Seen s;
        ASSERT_TRUE(ch.next(s));
        EXPECT_EQ(recordOf<AI_VCA_CLS_PIC_OUT_INFO>(s).targetNum, 1u);
        expectAnswered(s, 1);
    }
    ch.closeWithAResultInHand([&] { ASSERT_EQ(sendPicture(ch, picture, 3, block, sizeof block), 0); });
}

// The user function puts the feature of a feature result into the library "callback" as the
// model "first" and takes the model a comparison found out again (set-config 14): the second
// picture is compared with the first one's feature there and finds it.
void pictureFeatures()
{
    Channel ch(AI_VCA_PED_CLS_OFG_FSA_PIC,
               {{"set-config 14", [](Channel& c, const AI_RESULT_BACK_INFO& info) {
                     const auto& out = *static_cast<const AI_VCA_CLS_FSA_PIC_OUT_INFO*>(info.pResult);
                     AI_VCA_FSA_MODEL_HEAD head{};
                     AI_VCA_FSA_LIB_CONFIG lib{};
                     lib.modelNum = 1;
                     lib.pHeadInfo = &head;
                     if (out.featLen != 0) {
                         std::memcpy(head.libId, "callback", 8);
                         std::memcpy(head.faceId, "first", 5);
                         lib.faceCompareType = AI_VCA_FSA_ADD_MODEL;
                         lib.pModel = const_cast<uint8_t*>(out.feature);
                         lib.modelLen = out.featLen;
                     } else {
                         std::memcpy(head.libId, out.compare.libId, sizeof head.libId);
                         std::memcpy(head.faceId, out.compare.faceId, sizeof head.faceId);
                         lib.faceCompareType = AI_VCA_FSA_DEL_MODEL;
                     }
                     AI_VCA_FSA_SUB_PARAM sub{};
                     sub.configType = AI_VCA_FSA_CONFIG_TYPE_LIB;
                     sub.pSubParam = &lib;
                     sub.subParamLen = sizeof lib;
                     return setConfig(c.handle(), c.type(), AI_SET_CONFIG_LIB_PARAM, &sub, sizeof sub);
                 }}});
    const SquarePicture picture(640, 480, 160, 120, 320, 128, kBlue[0], kBlue[1], kBlue[2]);
    AI_VCA_FSA_LIB_SELECT select{};
    std::memcpy(select.targetRect, kMiddle, sizeof kMiddle);
    select.mode = AI_VCA_FSA_MODE_FEATURE_ONLY;
    ASSERT_EQ(sendPicture(ch, picture, 1, &select, sizeof select), 0);
    Seen s;
    ASSERT_TRUE(ch.next(s));
    EXPECT_GT(recordOf<AI_VCA_CLS_FSA_PIC_OUT_INFO>(s).jpgLen, 0u);
    expectAnswered(s, 1);

    select.mode = 1;
    select.libNum = 1;
    std::memcpy(select.libIds, "callback", 8);
    ASSERT_EQ(sendPicture(ch, picture, 2, &select, sizeof select), 0);
    ASSERT_TRUE(ch.next(s));
    const auto out = recordOf<AI_VCA_CLS_FSA_PIC_OUT_INFO>(s);
    EXPECT_EQ(out.compare.bToFilt, 1u) << "the picture finds its own feature";
    expectAnswered(s, 1);
    ch.closeWithAResultInHand([&] { ASSERT_EQ(sendPicture(ch, picture, 3, &select, sizeof select), 0); });
}

// The user function reads the channel's shields back (get-config 6) and sets them again, none
// (set-config 7).
void sceneVideo()
{
    Channel ch(AI_VCA_PED_CLS_VIDEO, {sceneSub("get-config 6 (shields)", AI_GET_CONFIG_VCA_ALGORITHM_PARM),
                                      sceneSub("set-config 7 (shields)", AI_SET_CONFIG_VCA_SUB_PARAM)});
    const HostPicture frame(800, 480);
    for (uint32_t n = 1; n <= 3; ++n) {
        ASSERT_EQ(sendFrame(ch, frame, n), 0);
        Seen s;
        ASSERT_TRUE(ch.next(s));
        EXPECT_EQ(recordOf<AI_VCA_PED_OUT_INFO>(s).frameNum, n);
        expectAnswered(s, 1);
    }
    ch.closeWithAResultInHand([&] { ASSERT_EQ(sendFrame(ch, frame, 4), 0); });
}

// Adds a face feature to the library "callback" of a type-11 channel (set-config 14).
int32_t enrol(Channel& library, const char* faceId, const uint8_t* feature, uint32_t len)
{
    AI_FRC_MODEL_HEAD head = frc_testing::headOf("callback", faceId);
    AI_FRC_LIB_CMD cmd{};
    cmd.cmd = AI_FRC_CMD_ADD;
    cmd.modelNum = 1;
    cmd.modelLen = len;
    cmd.pModelAddr = const_cast<uint8_t*>(feature);
    cmd.pHeadAddr = &head;
    AI_FRC_SUB_PARAM sub{};
    sub.configType = AI_FRC_CONFIG_LIB;
    sub.pBuf = &cmd;
    sub.bufSize = AI_FRC_LIB_CMD_BYTES;
    return setConfig(library.handle(), library.type(), AI_SET_CONFIG_LIB_PARAM, &sub, sizeof sub);
}

// Checks the quality of the first face of a type-10 result (set-config 14); 0 without a face.
int32_t checkFaceQuality(Channel& c, const AI_RESULT_BACK_INFO& info)
{
    const auto& r = *static_cast<const AI_DFR_RESULT*>(info.pResult);
    if (r.faceNum == 0)
        return 0;
    AI_DFR_QUALITY_CHECK_REQ req{};
    req.qualityWord0 = r.face[0].qualityWord0;
    std::memcpy(req.qualityWords8, r.face[0].qualityWords8, sizeof req.qualityWords8);
    std::memcpy(req.qualityWords184, r.face[0].qualityWords184, sizeof req.qualityWords184);
    AI_FRC_SUB_PARAM sub{};
    sub.configType = 2;
    sub.pBuf = &req;
    sub.bufSize = sizeof req;
    return setConfig(c.handle(), c.type(), AI_SET_CONFIG_LIB_PARAM, &sub, sizeof sub);
}

// The create parameters of a type-11 channel: four libraries of up to maxModel faces.
struct FaceLibraryCreate {
    explicit FaceLibraryCreate(uint32_t maxModel)
    {
        frc.maxLibIdLen = 16;
        frc.maxFaceIdLen = 32;
        frc.maxLib = 4;
        frc.maxModel = maxModel;
        param.pConfigParam = &frc;
        param.configParamLen = sizeof frc;
    }
    FaceLibraryCreate(const FaceLibraryCreate&) = delete;
    FaceLibraryCreate& operator=(const FaceLibraryCreate&) = delete;

    AI_FRC_CREATE_PARAM frc{};
    AI_VCA_CONFIG_PARAM param{};
};

// A picture with a face on the type-10 channel: its user function checks the face's quality
// (set-config 14) and enrols its feature into the library "callback" of the type-11 channel;
// the feature then goes to the type-11 channel, whose user function serialises what it found
// and enrols the probe as a second face.
void faceRecognition()
{
    const FaceLibraryCreate libraryCreate(16);
    Channel library(AI_FRC_VCA_TYPE,
                    {{"set-config 14 (enrolment)",
                      [](Channel& c, const AI_RESULT_BACK_INFO& info) {
                          const auto& r = *static_cast<const AI_FRC_OUT_INFO*>(info.pResult);
                          return enrol(c, "again", r.feature, r.featureLen);
                      }}},
                    libraryCreate.param);
    std::vector<uint8_t> feature;
    Channel pictures(AI_VCA_DFR_PIC,
                     {{"set-config 14 (quality check)", checkFaceQuality},
                      {"set-config 14 (enrolment)", [&library, &feature](Channel&, const AI_RESULT_BACK_INFO& info) {
                           const auto& r = *static_cast<const AI_DFR_RESULT*>(info.pResult);
                           if (r.faceNum == 0)
                               return 0;
                           feature.assign(r.face[0].feature, r.face[0].feature + r.face[0].featureLen);
                           return enrol(library, "first", r.face[0].feature, r.face[0].featureLen);
                       }}});
    const SquarePicture face(960, 544, 128, 128, 64, 90, 230);
    AI_DFR_PROC_PARAM proc{};
    proc.procType = 0x35; // detection, feature, attributes and quality
    ASSERT_EQ(sendPicture(pictures, face, 1, &proc, sizeof proc), 0);
    Seen s;
    ASSERT_TRUE(pictures.next(s));
    EXPECT_EQ(recordOf<AI_DFR_RESULT>(s).faceNum, 1u);
    expectAnswered(s, sizeof(AI_DFR_RESULT));
    ASSERT_FALSE(feature.empty());

    frc_testing::CompareInput compare(feature, "callback", 1);
    ASSERT_EQ(AI_inputData(library.handle(), &compare.info), 0);
    ASSERT_TRUE(library.next(s));
    const auto found = recordOf<AI_FRC_OUT_INFO>(s);
    EXPECT_EQ(found.topNum[0], 1u) << "the enrolled face is found";
    expectAnswered(s, 1);

    pictures.closeWithAResultInHand([&] { ASSERT_EQ(sendPicture(pictures, face, 2, &proc, sizeof proc), 0); });
    library.closeWithAResultInHand([&] { ASSERT_EQ(AI_inputData(library.handle(), &compare.info), 0); });
}

// A face for three frames, then frames without it until its track ends with a snapshot. The
// user function serialises only: it runs on the tracking task, which holds the stage lock that
// the tracker's configuration calls (get-config 6, set-config 6, 7 and 12) take, and the capture
// plugin's callback is not to make them.
void faceCapture()
{
    Channel ch(AI_VCA_VIDEO_FD, {});
    AI_FD_PROC_PARAM proc{};
    proc.picQuality = 90;
    proc.bNeedSubFace = 1;
    proc.bNeedDetectInfo = 1;
    proc.outPicMaxNum = 1;
    ASSERT_EQ(setConfig(ch.handle(), ch.type(), AI_SET_CONFIG_VCA_ALGORITHM_PARM, &proc, sizeof proc), 0);
    const SquarePicture face(960, 544, 384, 256, 32, modelkit::kFaceDark, modelkit::kFaceBright); // one detector cell
    const SquarePicture empty(960, 544, 0, 0, 0, modelkit::kFaceDark, modelkit::kFaceDark);
    uint32_t n = 0;
    bool snapshot = false;
    while (!snapshot && n < 40) {
        ++n;
        ASSERT_EQ(sendFrame(ch, n <= 3 ? face : empty, n), 0);
        // The results up to the frame's targets (a frame without live targets gives two).
        for (bool framed = false; !framed;) {
            Seen s;
            ASSERT_TRUE(ch.next(s)) << "frame " << n;
            const auto out = recordOf<AI_FD_OUT_INFO>(s);
            expectAnswered(s, 1);
            framed = out.bDetectInfo != 0 && out.frameInfo.frameNum == n;
            if (out.bDetectInfo == 0) {
                snapshot = true;
                EXPECT_GT(s.serialLen, out.framePic.length) << "the snapshot's pictures are serialised";
            }
        }
    }
    EXPECT_TRUE(snapshot) << "no snapshot in " << n << " frames";
    // The result held is the new frame's: results of the frames before may still be on their way.
    ch.closeWithAResultInHand([&] { ASSERT_EQ(sendFrame(ch, face, n + 1), 0); },
                              [](const Seen& s) { expectAnswered(s, 1); }, 0ms,
                              [n](const Seen& s) {
                                  const auto out = recordOf<AI_FD_OUT_INFO>(s);
                                  return out.bDetectInfo != 0 && out.frameInfo.frameNum == n + 1;
                              });
}

// ---- a host of more threads: one feeds the channel as fast as its inputs are taken while the
// user function calls back on every result, then another closes it while the user function
// holds a result and calls back again

// One call from the user function, served or refused: it waits for nothing, and a wait for what a
// closing or feeding thread holds would last as long as that thread holds it (a close: while the
// user function holds the result, kHoldWhileClosing at least).
constexpr auto kCallBound = 5s;
constexpr auto kHoldWhileClosing = 20s;

// The codes a call from the user function may answer besides 0: the public refusal and the
// plugin's own refusals of a lock its delivering task holds or of an input without room.
struct Refusals {
    std::vector<int32_t> plugin;
    bool allows(int32_t rc) const
    {
        return rc == 0 || rc == AI_API_ERR_CHAN_SEM || std::find(plugin.begin(), plugin.end(), rc) != plugin.end();
    }
};

void expectServedOrRefused(const Seen& s, const Refusals& refusals)
{
    EXPECT_LT(s.slowest, kCallBound) << "a call from the user function of type " << s.type << " waited";
    for (const auto& [call, rc] : s.answers)
        EXPECT_TRUE(refusals.allows(rc)) << call << " from the user function of type " << s.type << " answered 0x"
                                         << std::hex << rc;
}

// How a row feeds its channel: one input n, its code; an input refused with a code of room is
// offered again at once.
struct Feeding {
    std::function<int32_t(uint32_t n)> feed;
    std::vector<int32_t> room;
    uint32_t inputs; // more than the plugin holds before its input waits or is refused
    // The input whose result the close finds in hand, when feed() would deliver it on the
    // calling thread (and so hold the test there): started, not waited for.
    std::function<void(uint32_t n)> startForClose = nullptr;
    // The input given with no other thread of the host at work, when feed() would set one to
    // work; its result comes on the calling thread.
    std::function<int32_t(uint32_t n)> aloneOnCaller = nullptr;
    // Whether a result is the one of input n (face capture also gives snapshots, and a frame
    // without live targets a second result): any result but for such a plugin.
    std::function<bool(const Seen&, uint32_t n)> isResultOf = [](const Seen&, uint32_t) { return true; };
};

// Offers input n until it is taken or refused for another reason than room; its code.
int32_t feedUntilTaken(const std::function<int32_t(uint32_t)>& feed, const std::vector<int32_t>& room, uint32_t n)
{
    const auto deadline = std::chrono::steady_clock::now() + kLimit;
    for (;;) {
        const int32_t rc = feed(n);
        if (rc == 0 || std::find(room.begin(), room.end(), rc) == room.end() ||
            std::chrono::steady_clock::now() > deadline)
            return rc;
        std::this_thread::yield();
    }
}

// The result of an input given with no other thread of the host at work: each call was served,
// but those its plugin's delivering task always refuses, which were refused with a named code.
void expectServedAlone(const Channel& ch, const Seen& s, const Refusals& refusals)
{
    EXPECT_LT(s.slowest, kCallBound) << "a call from the user function of type " << s.type << " waited";
    EXPECT_FALSE(s.answers.empty());
    for (const auto& [call, rc] : s.answers) {
        if (ch.alone(call) == Alone::Served)
            EXPECT_EQ(rc, 0) << call << " from the user function of type " << s.type
                             << " with no other thread at work answered 0x" << std::hex << rc;
        else
            EXPECT_TRUE(rc != 0 && refusals.allows(rc))
                << call << " from the user function of type " << s.type << " answered 0x" << std::hex << rc;
    }
}

// The load run of one channel: with waitForEver the channel is first told to wait for room
// without limit (set-config 13 -1). Every input taken gives a result; every call the user
// function makes returns within kCallBound, served or refused with a named code. Then one input
// with no other thread at work, whose calls are served (expectServedAlone), and the close with a
// result in hand, which the user function holds kHoldWhileClosing before it makes its calls.
void runUnderLoad(Channel& ch, const Feeding& feeding, const Refusals& refusals, bool waitForEver)
{
    ch.callWhileClosing();
    if (waitForEver) {
        uint32_t forEver = 0xFFFFFFFFu;
        ASSERT_EQ(setConfig(ch.handle(), ch.type(), AI_SET_CONFIG_WAIT_BUF_TIME, &forEver, sizeof forEver), 0);
    }
    struct Feeder {
        std::atomic<uint32_t> taken{0};
        std::atomic<bool> done{false};
        std::atomic<int32_t> unexpected{0};
    };
    const auto state = std::make_shared<Feeder>(); // outlives this call when the feeder hangs
    std::thread feeder([state, feeding] {
        const auto deadline = std::chrono::steady_clock::now() + kLimit;
        for (uint32_t n = 1; n <= feeding.inputs; ++n) {
            for (;;) {
                const int32_t rc = feeding.feed(n);
                if (rc == 0) {
                    ++state->taken;
                    break;
                }
                const bool room = std::find(feeding.room.begin(), feeding.room.end(), rc) != feeding.room.end();
                if (!room || std::chrono::steady_clock::now() > deadline) {
                    state->unexpected = rc;
                    break;
                }
                std::this_thread::yield();
            }
        }
        state->done = true;
    });
    if (!waitUntil([&] { return state->done.load(); }, kLimit * 2, "the feeding thread's end")) {
        feeder.detach();
        return;
    }
    feeder.join();
    EXPECT_EQ(state->unexpected, 0) << "an input was refused for another reason than room";
    EXPECT_GT(state->taken, 0u);
    for (uint32_t got = 0; got < state->taken; ++got) {
        Seen s;
        ASSERT_TRUE(ch.next(s)) << "the result of input " << got + 1 << " of the " << state->taken << " taken";
        expectServedOrRefused(s, refusals);
    }
    // The input given alone: its result waits in the user function until the input's call has
    // returned (the host's thread holds nothing then), unless it comes on that thread. Results
    // of the load that come before it are looked at as those of the load.
    const uint32_t alone = feeding.inputs + 1;
    if (feeding.aloneOnCaller) {
        ASSERT_EQ(feedUntilTaken(feeding.aloneOnCaller, feeding.room, alone), 0) << "the input given alone";
    } else {
        ch.holdNext([&feeding, alone](const Seen& s) { return feeding.isResultOf(s, alone); });
        ASSERT_EQ(feedUntilTaken(feeding.feed, feeding.room, alone), 0) << "the input given alone";
        ASSERT_TRUE(ch.waitHolding());
        ch.letGo();
    }
    for (bool itsOwn = false; !itsOwn;) {
        Seen s;
        ASSERT_TRUE(ch.next(s)) << "the result of the input given alone";
        itsOwn = feeding.isResultOf(s, alone);
        if (itsOwn)
            expectServedAlone(ch, s, refusals);
        else
            expectServedOrRefused(s, refusals);
    }
    ch.closeWithAResultInHand(
        [&] {
            if (feeding.startForClose) {
                feeding.startForClose(feeding.inputs + 2);
                return;
            }
            ASSERT_EQ(feedUntilTaken(feeding.feed, feeding.room, feeding.inputs + 2), 0) << "the input of the close";
        },
        [&](const Seen& s) { expectServedOrRefused(s, refusals); }, kHoldWhileClosing);
}

// get-config 17 (the stream status of the type's decoder), as the user function asks it.
Call streamStatus()
{
    return {"get-config 17", [](Channel& c, const AI_RESULT_BACK_INFO&) {
                DSP_VCA_STREAM_STATUS status{};
                return getConfig(c.handle(), c.type(), AI_GET_CONFIG_VCA_STATUS_INFO, &status, sizeof status);
            }};
}

void objectDetectionLoad(bool waitForEver)
{
    AI_FRCNN_PROC_CONFIG algorithm{};
    std::vector<Call> calls = objectDetectionCalls(algorithm);
    calls.insert(calls.begin(), streamStatus());
    Channel ch(AI_VCA_PIC_FRCNN, std::move(calls));
    const SquarePicture picture(800, 480, 192, 224, 64, 128, 230);
    AI_FRCNN_PROC_CONFIG config{};
    runUnderLoad(ch, {[&](uint32_t n) { return sendPicture(ch, picture, n, &config, sizeof config); }, {}, 10},
                 {{AI_FRCNN_ERR_NO_BUFFER, AI_FRCNN_ERR_BUSY}}, waitForEver);
}

// The scene plugin's picture types refuse an input without a free node (0x23000009) and a call
// that would wait for a lock a module's task holds (0x23000012).
const Refusals kSceneRefusals{{static_cast<int32_t>(AI_VCA_ERR(AI_VCA_MOD_MGR, AI_ERR_QUEUE_OPERATE_FAILED)),
                               static_cast<int32_t>(AI_VCA_ERR(AI_VCA_MOD_FRCNN, AI_ERR_QUEUE_OPERATE_FAILED)),
                               static_cast<int32_t>(AI_VCA_ERR_BUSY)}};

void pictureClassificationLoad(bool waitForEver)
{
    Channel ch(AI_VCA_PED_CLS_PIC, {streamStatus(), sceneSub("get-config 6", AI_GET_CONFIG_VCA_ALGORITHM_PARM),
                                    pictureClassificationSub()});
    const SquarePicture picture(640, 480, 160, 120, 320, 128, 60);
    float block[16] = {};
    std::memcpy(block + 8, kMiddle, sizeof kMiddle);
    runUnderLoad(ch,
                 {[&](uint32_t n) { return sendPicture(ch, picture, n, block, sizeof block); },
                  {static_cast<int32_t>(AI_VCA_ERR(AI_VCA_MOD_MGR, AI_ERR_QUEUE_OPERATE_FAILED))},
                  12},
                 kSceneRefusals, waitForEver);
}

// The feature of each result goes into the library "callback" and out again (set-config 14): the
// compare module holds one library, which the picture features row made.
void pictureFeaturesLoad(bool waitForEver)
{
    Channel ch(AI_VCA_PED_CLS_OFG_FSA_PIC,
               {streamStatus(),
                sceneSub("get-config 6", AI_GET_CONFIG_VCA_ALGORITHM_PARM),
                {"set-config 14", [](Channel& c, const AI_RESULT_BACK_INFO& info) {
                     const auto& out = *static_cast<const AI_VCA_CLS_FSA_PIC_OUT_INFO*>(info.pResult);
                     if (info.retValue != 0 || out.featLen == 0)
                         return 0;
                     AI_VCA_FSA_MODEL_HEAD head{};
                     std::memcpy(head.libId, "callback", 8);
                     std::memcpy(head.faceId, "each", 4);
                     AI_VCA_FSA_LIB_CONFIG lib{};
                     lib.modelNum = 1;
                     lib.pHeadInfo = &head;
                     lib.faceCompareType = AI_VCA_FSA_ADD_MODEL;
                     lib.pModel = const_cast<uint8_t*>(out.feature);
                     lib.modelLen = out.featLen;
                     AI_VCA_FSA_SUB_PARAM sub{};
                     sub.configType = AI_VCA_FSA_CONFIG_TYPE_LIB;
                     sub.pSubParam = &lib;
                     sub.subParamLen = sizeof lib;
                     if (const int32_t rc = setConfig(c.handle(), c.type(), AI_SET_CONFIG_LIB_PARAM, &sub, sizeof sub);
                         rc != 0)
                         return rc;
                     lib.faceCompareType = AI_VCA_FSA_DEL_MODEL;
                     return setConfig(c.handle(), c.type(), AI_SET_CONFIG_LIB_PARAM, &sub, sizeof sub);
                 }}});
    const SquarePicture picture(640, 480, 160, 120, 320, 128, kBlue[0], kBlue[1], kBlue[2]);
    AI_VCA_FSA_LIB_SELECT select{};
    std::memcpy(select.targetRect, kMiddle, sizeof kMiddle);
    select.mode = AI_VCA_FSA_MODE_FEATURE_ONLY;
    // Each add takes a model slot of the library for good (a delete only marks it): once they
    // are used up the library answers that it is full, which is an answer too.
    Refusals refusals = kSceneRefusals;
    refusals.plugin.push_back(static_cast<int32_t>(AI_VCA_ERR(AI_VCA_MOD_MGR, AI_ERR_QUEUE_BUF_NOT_ENOUGH)));
    runUnderLoad(ch,
                 {[&](uint32_t n) { return sendPicture(ch, picture, n, &select, sizeof select); },
                  {static_cast<int32_t>(AI_VCA_ERR(AI_VCA_MOD_MGR, AI_ERR_QUEUE_OPERATE_FAILED))},
                  12},
                 refusals, waitForEver);
}

// Set-config 12 (the reset of the chain's buffers) takes the lock the tracking task holds for
// its delivery: from the user function it is refused, never waited for.
void sceneVideoLoad(bool waitForEver)
{
    Channel ch(AI_VCA_PED_CLS_VIDEO, {streamStatus(),
                                      sceneSub("get-config 6 (shields)", AI_GET_CONFIG_VCA_ALGORITHM_PARM),
                                      sceneSub("set-config 7 (shields)", AI_SET_CONFIG_VCA_SUB_PARAM),
                                      {"set-config 12",
                                       [](Channel& c, const AI_RESULT_BACK_INFO&) {
                                           return setConfig(c.handle(), c.type(), AI_SET_CONFIG_RESET_VCA_BUF, nullptr,
                                                            0);
                                       },
                                       Alone::Refused}});
    const HostPicture frame(800, 480);
    runUnderLoad(ch, {[&](uint32_t n) { return sendFrame(ch, frame, n); }, {-1}, 12}, kSceneRefusals, waitForEver);
}

const Refusals kFaceRefusals{{static_cast<int32_t>(AI_DFR_ERR_BUSY), static_cast<int32_t>(AI_DFR_ERR_QUEUE),
                              static_cast<int32_t>(AI_FRC_ERR_RING_FULL)}};

// Pictures with a face on type 10, whose user function checks the face's quality; the first
// result's feature is compared on type 11, whose user function asks its status (get-config 17:
// nothing decoded, all zero) and enrols each probe.
void faceRecognitionLoad(bool waitForEver)
{
    const FaceLibraryCreate libraryCreate(64);
    std::atomic<uint32_t> enrolled{0};
    Channel library(AI_FRC_VCA_TYPE,
                    {streamStatus(),
                     {"set-config 14 (enrolment)",
                      [&enrolled](Channel& c, const AI_RESULT_BACK_INFO& info) {
                          const auto& r = *static_cast<const AI_FRC_OUT_INFO*>(info.pResult);
                          const std::string id = "probe" + std::to_string(++enrolled);
                          return enrol(c, id.c_str(), r.feature, r.featureLen);
                      }}},
                    libraryCreate.param);
    Channel pictures(AI_VCA_DFR_PIC, {streamStatus(), {"set-config 14 (quality check)", checkFaceQuality}});
    const SquarePicture face(960, 544, 128, 128, 64, 90, 230);
    AI_DFR_PROC_PARAM proc{};
    proc.procType = 0x35;
    ASSERT_EQ(sendPicture(pictures, face, 1, &proc, sizeof proc), 0);
    Seen first;
    ASSERT_TRUE(pictures.next(first));
    const auto r = recordOf<AI_DFR_RESULT>(first);
    ASSERT_EQ(r.faceNum, 1u);
    const std::vector<uint8_t> feature(r.face[0].feature, r.face[0].feature + r.face[0].featureLen);
    ASSERT_EQ(enrol(library, "seed", feature.data(), static_cast<uint32_t>(feature.size())), 0);

    runUnderLoad(pictures,
                 {[&](uint32_t n) { return sendPicture(pictures, face, n + 1, &proc, sizeof proc); },
                  {static_cast<int32_t>(AI_DFR_ERR_QUEUE)},
                  10},
                 kFaceRefusals, waitForEver);
    frc_testing::CompareInput compare(feature, "callback", 1);
    runUnderLoad(library,
                 {[&](uint32_t) { return AI_inputData(library.handle(), &compare.info); },
                  {static_cast<int32_t>(AI_FRC_ERR_RING_FULL)},
                  10},
                 kFaceRefusals, waitForEver);
}

// Face capture's codes (0x6000000 | AI_ERR_TYPE number): no free frame record for an input, a
// lock held that a result function does not wait for.
constexpr int32_t kCaptureNoRecord = 0x6000000 | AI_ERR_QUEUE_OPERATE_FAILED;
constexpr int32_t kCaptureBusy = 0x6000000 | AI_ERR_ELOG_TAG_SET_ERROR;

// The capture plugin's user function runs on its tracking task, which holds its stage lock:
// the tracker's settings (get-config 6, set-config 6, 7 and 12) are refused at once there. Its
// wait for room (set-config 13, given again as the row has it) takes no stage lock.
void faceCaptureLoad(bool waitForEver)
{
    AI_FD_PROC_PARAM proc{};
    proc.picQuality = 90;
    proc.bNeedSubFace = 1;
    proc.bNeedDetectInfo = 1;
    proc.outPicMaxNum = 1;
    const auto shields = [](uint32_t configType) {
        return [configType](Channel& c, const AI_RESULT_BACK_INFO&) {
            VCA_SHIELD_LIST_4 list{};
            AI_FD_SUB_PARAM sub{};
            sub.index = AI_FD_SUB_SHIELD_LIST;
            sub.pBuf = &list;
            sub.bufSize = sizeof list;
            return configType == AI_GET_CONFIG_VCA_ALGORITHM_PARM
                       ? getConfig(c.handle(), c.type(), configType, &sub, sizeof sub)
                       : setConfig(c.handle(), c.type(), configType, &sub, sizeof sub);
        };
    };
    Channel ch(AI_VCA_VIDEO_FD,
               {streamStatus(),
                {"get-config 6", shields(AI_GET_CONFIG_VCA_ALGORITHM_PARM), Alone::Refused},
                {"set-config 7", shields(AI_SET_CONFIG_VCA_SUB_PARAM), Alone::Refused},
                {"set-config 6",
                 [&proc](Channel& c, const AI_RESULT_BACK_INFO&) {
                     return setConfig(c.handle(), c.type(), AI_SET_CONFIG_VCA_ALGORITHM_PARM, &proc, sizeof proc);
                 },
                 Alone::Refused},
                {"set-config 12",
                 [](Channel& c, const AI_RESULT_BACK_INFO&) {
                     return setConfig(c.handle(), c.type(), AI_SET_CONFIG_RESET_VCA_BUF, nullptr, 0);
                 },
                 Alone::Refused},
                {"set-config 13", [waitForEver](Channel& c, const AI_RESULT_BACK_INFO&) {
                     uint32_t wait = waitForEver ? 0xFFFFFFFFu : 0u;
                     return setConfig(c.handle(), c.type(), AI_SET_CONFIG_WAIT_BUF_TIME, &wait, sizeof wait);
                 }}});
    ASSERT_EQ(setConfig(ch.handle(), ch.type(), AI_SET_CONFIG_VCA_ALGORITHM_PARM, &proc, sizeof proc), 0);
    const SquarePicture face(960, 544, 384, 256, 32, modelkit::kFaceDark, modelkit::kFaceBright);
    runUnderLoad(ch,
                 {[&](uint32_t n) { return sendFrame(ch, face, n); },
                  {-1},
                  20,
                  nullptr,
                  nullptr,
                  [](const Seen& s, uint32_t n) {
                      if (s.record.size() < sizeof(AI_FD_OUT_INFO))
                          return false;
                      const auto out = recordOf<AI_FD_OUT_INFO>(s);
                      return out.bDetectInfo != 0 && out.frameInfo.frameNum == n;
                  }},
                 {{kCaptureBusy, kCaptureNoRecord}}, waitForEver);
}

// Type 41: a thread feeds the stream decoder while decoded frames reach the user function,
// which asks the stream's status and sends a media end and a new media head.
void decodeVideoLoad(bool waitForEver)
{
    Channel ch(AI_VCA_DECODE_VIDEO, {streamStatus(),
                                     {"media end",
                                      [](Channel& c, const AI_RESULT_BACK_INFO&) {
                                          AI_INPUT_DATA_PACKET mark{};
                                          AI_INPUT_DATA_INFO info{};
                                          info.dataType = AI_ANALYZE_DATA_END;
                                          info.pDataPacket = &mark;
                                          return AI_inputData(c.handle(), &info);
                                      }},
                                     {"media head", [](Channel& c, const AI_RESULT_BACK_INFO&) {
                                          AI_INPUT_DATA_PACKET mark{};
                                          uint32_t head[10] = {};
                                          AI_INPUT_DATA_INFO info{};
                                          info.dataType = AI_ANALYZE_DATA_HEADER;
                                          info.pDataPacket = &mark;
                                          info.pMediaHeadInfo = head;
                                          return AI_inputData(c.handle(), &info);
                                      }}});
    AI_INPUT_DATA_PACKET mark{};
    uint32_t head[10] = {};
    AI_INPUT_DATA_INFO start{};
    start.dataType = AI_ANALYZE_DATA_HEADER;
    start.pDataPacket = &mark;
    start.pMediaHeadInfo = head;
    ASSERT_EQ(AI_inputData(ch.handle(), &start), 0);
    // The frames come from the decode-control stand-in on the feeding thread (the user function
    // runs there, as on the frame task); the stream's bytes, one piece for each frame, keep the
    // API mutex busy from a thread of their own.
    std::atomic<uint32_t> delivered{0};
    std::atomic<uint32_t> streamed{0}; // the pieces whose input call has returned
    std::atomic<bool> stop{false};
    std::thread stream([&] {
        uint8_t bytes[188] = {};
        AI_INPUT_DATA_PACKET packet{};
        packet.dataFormat = AI_VCA_BIT_STREAM_DATA;
        packet.pDataVir[0] = bytes;
        packet.dataLen = sizeof bytes;
        AI_INPUT_DATA_INFO info{};
        info.dataType = AI_ANALYZE_BIT_STREAM;
        info.pDataPacket = &packet;
        for (uint32_t fed = 0; !stop;) {
            if (delivered == fed) {
                std::this_thread::yield();
                continue;
            }
            fed = delivered;
            EXPECT_EQ(AI_inputData(ch.handle(), &info), 0);
            streamed = fed;
        }
    });
    const HostPicture frame(320, 240);
    std::thread last; // the frame the close finds in hand
    runUnderLoad(ch,
                 {[&](uint32_t n) {
                      ++delivered;
                      return sendFrame(ch, frame, n);
                  },
                  {},
                  10,
                  [&](uint32_t n) { last = std::thread([&ch, &frame, n] { EXPECT_EQ(sendFrame(ch, frame, n), 0); }); },
                  [&](uint32_t n) {
                      // Alone means the stream's thread is done with the load's last piece too.
                      if (!waitUntil([&] { return streamed == delivered; }, kLimit,
                                     "the stream's piece for the load's last frame"))
                          return -1;
                      return sendFrame(ch, frame, n);
                  }},
                 {}, waitForEver);
    stop = true;
    stream.join();
    if (last.joinable())
        last.join();
}

struct Row {
    const char* name;
    void (*run)();
};

const Row kRows[] = {
    {"ObjectDetection66", objectDetection},      {"PictureClassification29", pictureClassification},
    {"PictureFeatures13", pictureFeatures},      {"SceneVideo43", sceneVideo},
    {"FaceRecognition10And11", faceRecognition}, {"FaceCapture3", faceCapture},
};

// The service with the four plugin files and the kit's models, every type loaded: once for the
// program.
class PluginsService : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        HostService::start(OBJECTFIND_PLUGIN_FILE, [](const fs::path& runFolder) {
            for (const char* plugin : {SCENEWATCH_PLUGIN_FILE, FACERECOG_PLUGIN_FILE, FACECAPTURE_PLUGIN_FILE})
                HostService::sandbox().addPlugin(plugin);
            for (const char* kit : {"VEZ_FRCNN_MODELS", "VEZ_PED_MODELS", "VEZ_FACE_MODELS"}) {
                stageKitModelFolder(runFolder, kit);
                if (HasFatalFailure())
                    return;
            }
        });
        if (HasFatalFailure())
            return;
        static bool loaded = false; // by the first suite of the program
        if (loaded)
            return;
        loaded = true;
        uint32_t objectfindBlock[16] = {4}; // ten classification slots
        uint32_t zeros[16] = {};
        const struct {
            uint32_t library, type;
            void* block;
        } loads[] = {{AI_FRCNN_LIB_TYPE, AI_VCA_PIC_FRCNN, objectfindBlock},
                     {AI_VCA_SCENE_LIB_TYPE, AI_VCA_PED_CLS_PIC, nullptr},
                     {AI_VCA_SCENE_LIB_TYPE, AI_VCA_PED_CLS_OFG_FSA_PIC, nullptr},
                     {AI_VCA_SCENE_LIB_TYPE, AI_VCA_PED_CLS_VIDEO, nullptr},
                     {AI_DFR_LIBRARY_TYPE, AI_VCA_DFR_PIC, zeros},
                     {AI_DFR_LIBRARY_TYPE, AI_FRC_VCA_TYPE, zeros},
                     {AI_VCA_LIB_FACE_CAPTURE, AI_VCA_VIDEO_FD, zeros}};
        for (const auto& l : loads) {
            AI_MODEL_PARAM model{};
            model.aiVcaLibType = l.library;
            model.aiVcaType = l.type;
            model.pVcaModelParam = l.block;
            ASSERT_EQ(AI_loadModule(&model), 0) << "type " << l.type;
        }
    }
};

class CallbackHost : public PluginsService, public ::testing::WithParamInterface<Row> {};

TEST_P(CallbackHost, EveryResultComesWithItsCallsAnsweredAndTheChannelCloses)
{
    GetParam().run();
}

INSTANTIATE_TEST_SUITE_P(Plugins, CallbackHost, ::testing::ValuesIn(kRows),
                         [](const ::testing::TestParamInfo<Row>& info) { return std::string(info.param.name); });

struct LoadRow {
    const char* name;
    void (*run)(bool waitForEver);
};

const LoadRow kLoadRows[] = {
    {"ObjectDetection66", objectDetectionLoad},
    {"PictureClassification29", pictureClassificationLoad},
    {"PictureFeatures13", pictureFeaturesLoad},
    {"SceneVideo43", sceneVideoLoad},
    {"FaceRecognition10And11", faceRecognitionLoad},
    {"FaceCapture3", faceCaptureLoad},
    {"DecodeVideo41", decodeVideoLoad},
};

class CallbackHostOfMoreThreads : public PluginsService,
                                  public ::testing::WithParamInterface<std::tuple<LoadRow, bool>> {};

TEST_P(CallbackHostOfMoreThreads, NoCallFromTheUserFunctionWaitsForFeedingOrClosingThreads)
{
    const auto& [row, waitForEver] = GetParam();
    row.run(waitForEver);
}

INSTANTIATE_TEST_SUITE_P(Plugins, CallbackHostOfMoreThreads,
                         ::testing::Combine(::testing::ValuesIn(kLoadRows), ::testing::Bool()),
                         [](const ::testing::TestParamInfo<std::tuple<LoadRow, bool>>& info) {
                             return std::string(std::get<0>(info.param).name) +
                                    (std::get<1>(info.param) ? "WaitingForRoom" : "Default");
                         });

// Every thread of the program, the plugins' tasks and the engine's among them, stays within the
// CPUs the program was given: checked once every case has run, while the tasks still live.
// plugins_callback_host_cpus_test runs the program under taskset with CPUs that leave out 0 and
// 1, the cores the scene plugin's tasks ask for.
class WithinTheGivenCpus : public ::testing::Environment {
public:
    void SetUp() override
    {
        CPU_ZERO(&given_);
        ASSERT_EQ(sched_getaffinity(0, sizeof given_, &given_), 0);
    }
    void TearDown() override
    {
        std::string given;
        for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
            if (CPU_ISSET(cpu, &given_))
                given += " " + std::to_string(cpu);
        for (const std::string& thread : threadsOutside(given_))
            ADD_FAILURE() << "thread " << thread << " (id, name: the CPUs it may use) may leave the program's CPUs"
                          << given;
    }

private:
    cpu_set_t given_;
};
[[maybe_unused]] ::testing::Environment* const kWithinTheGivenCpus =
    ::testing::AddGlobalTestEnvironment(new WithinTheGivenCpus);

} // namespace
