// Analysis channels: taking them, opening types, routing frames, relaying results and
// configuration.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "error_codes.h"
#include "ai_ctrl.h"
#include "log_capture.h"
#include "plugin_test_support.h"

namespace {

using namespace vez_codes;

constexpr uint32_t kEcho = 51; // types 66, 67 (pictures) and 68 (bit stream)
// Within the accepted type range, unlike 0 or 129, so calls get past the range check and fail at
// the library lookup.
constexpr uint32_t kNoLibraryType = 100;

// With callBackType 0 the plugin uses its own default, which arrives at the opener as 1.
DSP_VCA_PROC_BUF frame(uint32_t frameNum, uint32_t callBackType = 0)
{
    DSP_VCA_PROC_BUF buf{};
    buf.frameNum = frameNum;
    buf.reserved0 = callBackType; // the echo plugin's callback type for this frame
    return buf;
}

// A nonzero count overwrites the number of types without adding entries, so a record can claim
// five types with only four filled in.
AI_INPUT_DATA_PARAM paramFor(std::initializer_list<uint32_t> types, uint32_t count = 0)
{
    AI_INPUT_DATA_PARAM param{};
    for (const uint32_t t : types)
        param.aiVcaType[param.aiVcaTypeNum++] = t;
    if (count != 0)
        param.aiVcaTypeNum = count;
    return param;
}

// The frame numbers that reached the plugin for a type.
std::vector<uint32_t> sentTo(uint32_t type)
{
    std::vector<uint32_t> out;
    for (const auto& e : PluginProbe::instance().events(PLUGIN_EVENT_SEND_DATA))
        if (e.type == type)
            out.push_back(e.arg);
    return out;
}

// Each test starts with the echo library loaded, one channel taken and an empty event list. Types
// are not opened here, so every test opens the ones it needs.
class CtrlChannelTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        folder.addPlugin("AIVcaEcho");
        ASSERT_EQ(ai_ctrl_init(), 0);
        AI_MODEL_PARAM model{};
        model.aiVcaLibType = kEcho;
        model.aiVcaType = AI_VCA_MAX_TYPE;
        ASSERT_EQ(ai_ctrl_initLibrary(&model), 0);
        ASSERT_EQ(ai_ctrl_queChan(&chan), 0);
        // Drops what set-up caused, so that the counts in a test cover its own calls only.
        probe.clear();
    }

    // The user data is the address of a parameter that is gone after the return. Results that
    // arrive later can still show its value because ai_ctrl_open keeps a copy. configLen must not
    // exceed the 16 bytes of config.
    int32_t open(uint32_t type, uint32_t userWord = 0x5a5a, uint32_t configLen = 0)
    {
        AI_VCA_CREATE_PARAM param{};
        param.aiVcaType = type;
        param.pConfigParam = configLen != 0 ? config : nullptr;
        param.configParamLen = configLen;
        param.pFuncCallBack = ResultSink::callback;
        param.pUserData = &userWord;
        param.userDataLen = sizeof userWord;
        return ai_ctrl_open(chan, &param);
    }
    // Without a parameter record the frame goes to every type open on the channel.
    int32_t send(uint32_t frameNum, AI_INPUT_DATA_PARAM* param = nullptr, uint32_t callBackType = 0)
    {
        DSP_VCA_PROC_BUF buf = frame(frameNum, callBackType);
        return ai_ctrl_sendDataToQue(chan, &buf, param);
    }
    // Reads back the record that opening the type filled and closing it clears. The check is an
    // EXPECT because ASSERT cannot be used in a function that returns a value.
    AI_VCA_PROC_PARAM cachedProcParam(uint32_t type)
    {
        AI_VCA_PROC_PARAM procParam{};
        EXPECT_EQ(ai_ctrl_getConfig(chan, type, AI_GET_CONFIG_VCA_PROC_PARAM, &procParam, sizeof procParam), 0);
        return procParam;
    }

    PluginFolder folder;
    LogCapture log;
    PluginProbe& probe = PluginProbe::instance();
    ResultSink& sink = ResultSink::instance();
    // A start value other than 0, so that finding 0 later proves ai_ctrl_queChan wrote the number.
    uint32_t chan = 99;
    uint8_t config[16] = {};
};

TEST_F(CtrlChannelTest, ChannelsAreHandedOutUntilNoneIsLeft)
{
    EXPECT_EQ(chan, 0u);
    uint32_t next = 0;
    // Set-up already holds channel 0, so the loop takes the rest, and each number must be the
    // lowest one still free.
    for (uint32_t n = 1; n < AI_VCA_CHAN_COUNT; ++n) {
        ASSERT_EQ(ai_ctrl_queChan(&next), 0);
        EXPECT_EQ(next, n);
    }
    EXPECT_EQ(ai_ctrl_queChan(&next), kCtrlErrQueChan);
    EXPECT_EQ(ai_ctrl_queChan(nullptr), kCtrlErrParam);

    ai_ctrl_deQueChan(5);
    // All other channels are in use, so the one just given back is the only possible answer.
    ASSERT_EQ(ai_ctrl_queChan(&next), 0);
    EXPECT_EQ(next, 5u);
    ai_ctrl_deQueChan(5);
    // The second return finds the channel already free: it is logged and changes nothing.
    ai_ctrl_deQueChan(5);
    EXPECT_TRUE(log.contains("aiVcaChan 5 not enable"));
    ai_ctrl_deQueChan(64); // ignored
}

TEST_F(CtrlChannelTest, AnOpenTypeTakesFramesAndItsResultsReachTheOpener)
{
    ASSERT_EQ(open(66, 0xabc, 12), 0);
    EXPECT_TRUE(log.contains("aiVcaChan 0 aiVcaType 66 open success"));
    // For Create the last field is the length of the configuration, here the 12 passed to open.
    EXPECT_EQ(probe.events(PLUGIN_EVENT_CREATE), (std::vector<ProbeEvent>{{"aiVcaEcho", "Create", 66, 12}}));

    const AI_VCA_PROC_PARAM procParam = cachedProcParam(66);
    EXPECT_EQ(procParam.aiVcaType, 66u);
    // This value and the width are the echo plugin's answer to the question ai_ctrl_open asks
    // right after Create.
    EXPECT_EQ(procParam.analyzeDataType, 3u);
    EXPECT_EQ(procParam.maxSupportWidth, 1920u);

    AI_INPUT_DATA_PARAM param = paramFor({66});
    ASSERT_EQ(send(7, &param), 0);
    const auto results = sink.waitFor(1);
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0].aiVcaType, 66u);
    EXPECT_EQ(results[0].callBackType, 1u);
    EXPECT_EQ(results[0].echoed, 7u);
    // The parameter record is not copied on its way: the opener gets back the very address given
    // to send.
    EXPECT_EQ(results[0].param, &param);
    EXPECT_EQ(results[0].userWord, 0xabcu); // the opener's data, not the plugin's
    EXPECT_EQ(results[0].userDataLen, 4u);

    ai_ctrl_close(chan, 66);
    EXPECT_TRUE(log.contains("aiVcaChan 0 aiVcaType 66 close success"));
    EXPECT_EQ(probe.count(PLUGIN_EVENT_DESTROY), 1u);
    // The cached record can still be asked for after close, but it has been reset, so its type
    // reads 0.
    EXPECT_EQ(cachedProcParam(66).aiVcaType, 0u);
    EXPECT_EQ(send(8, &param), kCtrlErrNotOpen);
    // Frame 8 was refused before the plugin saw it; only frame 7 arrived.
    EXPECT_EQ(sentTo(66), (std::vector<uint32_t>{7}));
}

TEST_F(CtrlChannelTest, FramesWithoutParameterRecordReachOnlyTheTypesStillOpen)
{
    ASSERT_EQ(open(66), 0);
    ASSERT_EQ(open(67), 0);
    ASSERT_EQ(send(1), 0);
    ai_ctrl_close(chan, 66);
    ASSERT_EQ(send(2), 0);

    EXPECT_EQ(sentTo(66), (std::vector<uint32_t>{1}));
    EXPECT_EQ(sentTo(67), (std::vector<uint32_t>{1, 2}));
    // Frame 1 gives one result for each of the two types and frame 2 only one for 67, which makes
    // three.
    const auto results = sink.waitFor(3);
    ASSERT_EQ(results.size(), 3u);
    EXPECT_EQ(std::count_if(results.begin(), results.end(), [](const UserResult& r) { return r.param == nullptr; }), 3);

    // A record that lists the closed type reaches no plugin at all.
    AI_INPUT_DATA_PARAM param = paramFor({67, 66});
    // Type 67 is open and stands first in the record, yet it gets nothing: the whole record is
    // checked before the first type is served.
    EXPECT_EQ(send(3, &param), kCtrlErrNotOpen);
    EXPECT_EQ(sentTo(67), (std::vector<uint32_t>{1, 2}));

    // Opened again, the type gets a new instance and frames again.
    ASSERT_EQ(open(66), 0);
    ASSERT_EQ(send(4, &param), 0);
    EXPECT_EQ(sentTo(66), (std::vector<uint32_t>{1, 4}));
    // One Create each for the first opening of 66 and 67, and one more for opening 66 again, since
    // close destroyed its instance.
    EXPECT_EQ(probe.count(PLUGIN_EVENT_CREATE), 3u);
}

// Each bad record goes through both the send and the check alone, which must agree on the code.
TEST_F(CtrlChannelTest, ParameterRecordsAreCheckedBeforeAnyPluginSeesTheFrame)
{
    ASSERT_EQ(open(66), 0);
    struct Case {
        const char* what;
        AI_INPUT_DATA_PARAM param;
        int32_t expected;
    };
    // The codes show three kinds of refusal: a wrong count or a type out of range, a type without
    // a library, and a type that is not open on this channel. One bad entry is enough, even after
    // a good 66.
    const Case cases[] = {
        {"no type", paramFor({}), kCtrlErrType},
        {"five types", paramFor({66, 66, 66, 66}, 5), kCtrlErrType},
        {"type 0", paramFor({66, 0}), kCtrlErrType},
        {"type 129", paramFor({129}), kCtrlErrType},
        {"type nothing serves", paramFor({kNoLibraryType}), kCtrlErrParam},
        {"type not open", paramFor({66, 67}), kCtrlErrNotOpen},
    };
    for (const Case& c : cases) {
        // The calls take a pointer to a record they may change, while the cases are const, so each
        // case is copied.
        AI_INPUT_DATA_PARAM param = c.param;
        EXPECT_EQ(send(1, &param), c.expected) << c.what;
        EXPECT_EQ(ai_ctrl_checkProcBufParam(chan, &param), c.expected) << c.what;
    }
    EXPECT_TRUE(log.contains("ai_ctrl_checkProcBufParam error:0x2000006"));
    EXPECT_EQ(probe.count(PLUGIN_EVENT_SEND_DATA), 0u);

    // With a valid record, a missing frame or a channel out of range is the only thing left to
    // refuse.
    AI_INPUT_DATA_PARAM good = paramFor({66});
    DSP_VCA_PROC_BUF buf = frame(1);
    EXPECT_EQ(ai_ctrl_sendDataToQue(chan, nullptr, &good), kCtrlErrParam);
    EXPECT_EQ(ai_ctrl_sendDataToQue(AI_VCA_CHAN_COUNT, &buf, &good), kCtrlErrParam);
    EXPECT_EQ(ai_ctrl_checkProcBufParam(chan, nullptr), kCtrlErrParam);
    EXPECT_EQ(ai_ctrl_checkProcBufParam(AI_VCA_CHAN_COUNT, &good), kCtrlErrParam);
}

TEST_F(CtrlChannelTest, ASendDataFailureDoesNotStopTheOtherTypes)
{
    ASSERT_EQ(open(66), 0);
    ASSERT_EQ(open(67), 0);
    // From here on every frame for 66 is answered with 0x55, while 67 keeps succeeding.
    probe.answer(PLUGIN_EVENT_SEND_DATA, 66, 0x55);

    // The return value is that of the last type served, so the order in the record decides it: 66
    // then 67 gives 0, 67 then 66 gives 0x55. The failure of 66 in the first send shows only in
    // the log.
    AI_INPUT_DATA_PARAM failingFirst = paramFor({66, 67});
    EXPECT_EQ(send(1, &failingFirst), 0); // the last call's result
    AI_INPUT_DATA_PARAM failingLast = paramFor({67, 66});
    EXPECT_EQ(send(2, &failingLast), 0x55);
    EXPECT_TRUE(log.contains("pFuncAiPluginSendData error ret 0x55"));
    EXPECT_EQ(sentTo(67), (std::vector<uint32_t>{1, 2}));
    EXPECT_EQ(send(3), 0); // every open type in opening order: 67 answers last
    EXPECT_EQ(sentTo(66), (std::vector<uint32_t>{1, 2, 3}));
}

TEST_F(CtrlChannelTest, ResultsPassWithCallbackTypesOneToThreeOnly)
{
    ASSERT_EQ(open(66), 0);
    // The valid 1 comes last on purpose. Once its result is there, the results for 4 and
    // 0xffffffff would have come before it, so their absence means they were dropped and are not
    // merely late.
    for (const uint32_t callBackType : {2u, 3u, 4u, 0xffffffffu, 1u})
        ASSERT_EQ(send(callBackType, nullptr, callBackType), 0);
    std::vector<uint32_t> types;
    for (const auto& r : sink.waitFor(3))
        types.push_back(r.callBackType);
    EXPECT_EQ(types, (std::vector<uint32_t>{2, 3, 1}));
    EXPECT_TRUE(log.contains("aiVcaChan 0 callBackType 4 error"));
}

TEST_F(CtrlChannelTest, OpeningAgainKeepsTheInstanceAndTakesTheNewOpener)
{
    ASSERT_EQ(open(66, 1), 0);
    // The type already has a handle, so Create is skipped. The new word is as long as the stored
    // copy and overwrites it in place, which is why the result below carries 2.
    ASSERT_EQ(open(66, 2), 0);
    EXPECT_EQ(probe.count(PLUGIN_EVENT_CREATE), 1u);
    ASSERT_EQ(send(5), 0);
    auto results = sink.waitFor(1);
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0].userWord, 2u);

    // Longer user data than the copy holds.
    const uint32_t longer[2] = {3, 4};
    AI_VCA_CREATE_PARAM param{};
    param.aiVcaType = 66;
    param.pFuncCallBack = ResultSink::callback;
    param.pUserData = const_cast<uint32_t*>(longer);
    param.userDataLen = sizeof longer;
    ASSERT_EQ(ai_ctrl_open(chan, &param), 0);
    ASSERT_EQ(send(6), 0);
    results = sink.waitFor(2);
    // The sink still holds the result of frame 5, so the new one is the second entry.
    ASSERT_EQ(results.size(), 2u);
    EXPECT_EQ(results[1].userWord, 3u);
    EXPECT_EQ(results[1].userDataLen, 8u);
    EXPECT_EQ(probe.count(PLUGIN_EVENT_CREATE), 1u);
}

TEST_F(CtrlChannelTest, FailedOpensLeaveTheTypeClosed)
{
    // The type is valid, so the missing result function is the only reason for the first refusal.
    AI_VCA_CREATE_PARAM noCallback{};
    noCallback.aiVcaType = 66;
    EXPECT_EQ(ai_ctrl_open(chan, &noCallback), kCtrlErrParam);
    EXPECT_EQ(ai_ctrl_open(chan, nullptr), kCtrlErrParam);
    EXPECT_EQ(ai_ctrl_open(AI_VCA_CHAN_COUNT, &noCallback), kCtrlErrParam);
    EXPECT_EQ(open(0), kCtrlErrParam);
    EXPECT_EQ(open(129), kCtrlErrParam);

    // A type that no library serves opens nothing and reports no error.
    EXPECT_EQ(open(kNoLibraryType), 0);
    EXPECT_TRUE(log.contains("aiVcaChan 0 aiVcaType 100 open failed"));

    // Create itself fails, so no handle is stored and the close that follows has nothing to
    // destroy. The Destroy list further down therefore holds only type 66.
    probe.answer(PLUGIN_EVENT_CREATE, 67, 0x66);
    EXPECT_EQ(open(67), 0x66);
    EXPECT_TRUE(log.contains("ai_ctrl_open aiVcaType 67 plugin create failed 0x66"));

    // The instance question fails after Create: the instance is destroyed again.
    probe.answer(PLUGIN_EVENT_GET_CONFIG, 66, 0x44);
    EXPECT_EQ(open(66), 0x44);
    EXPECT_EQ(probe.events(PLUGIN_EVENT_DESTROY), (std::vector<ProbeEvent>{{"aiVcaEcho", "Destroy", 66, 0}}));

    AI_INPUT_DATA_PARAM param = paramFor({66});
    // A record that names the closed type is refused, whereas a frame without a record is simply
    // sent to no one and succeeds.
    EXPECT_EQ(send(1, &param), kCtrlErrNotOpen);
    EXPECT_EQ(send(2), 0); // nothing open, nothing sent
    EXPECT_EQ(probe.count(PLUGIN_EVENT_SEND_DATA), 0u);
}

TEST_F(CtrlChannelTest, SetConfigRouting)
{
    ASSERT_EQ(open(66), 0);
    uint32_t word = 1;
    struct Case {
        uint32_t configType;
        int32_t expected;
        bool reachesPlugin;
    };
    // Six configuration types are passed on to the plugin. The others are answered by the link
    // itself, with a code that depends on the number: 28 gives -1, 31 a parameter error and the
    // rest a type error.
    const Case cases[] = {
        {6, 0, true},
        {7, 0, true},
        {12, 0, true},
        {13, 0, true},
        {14, 0, true},
        {16, 0, true},
        {28, -1, false},
        {0, kCtrlErrType, false},
        {5, kCtrlErrType, false},
        {18, kCtrlErrType, false},
        {21, kCtrlErrType, false},
        {30, kCtrlErrType, false},
        {31, kCtrlErrParam, false},
    };
    for (const Case& c : cases) {
        // The plugin calls are counted per case, so those of the case before must go first.
        probe.clear();
        EXPECT_EQ(ai_ctrl_setConfig(chan, 66, c.configType, &word, sizeof word), c.expected) << c.configType;
        EXPECT_EQ(probe.events(PLUGIN_EVENT_SET_CONFIG).size(), c.reachesPlugin ? 1u : 0u) << c.configType;
    }
    // A code returned by the plugin comes back to the caller unchanged.
    probe.answer(PLUGIN_EVENT_SET_CONFIG, 66, 0x31);
    EXPECT_EQ(ai_ctrl_setConfig(chan, 66, 6, &word, sizeof word), 0x31);

    EXPECT_EQ(ai_ctrl_setConfig(chan, 0, 6, &word, sizeof word), kCtrlErrParam);
    EXPECT_EQ(ai_ctrl_setConfig(AI_VCA_CHAN_COUNT, 66, 6, &word, sizeof word), kCtrlErrParam);
    EXPECT_EQ(ai_ctrl_setConfig(chan, kNoLibraryType, 6, &word, sizeof word), kCtrlErrParam);
    EXPECT_TRUE(log.contains("ai_ctrl_checkPluginInfo aiVcaType 100 plugin check failed:0x2000000"));
}

// Does nothing; the test only needs a function address that is not null.
void releaseFrame(AI_RESULT_BACK_INFO*) {}

TEST_F(CtrlChannelTest, TheReleaseFunctionNeedsAFullRecordWithAFunction)
{
    AI_VCA_RELEASE_FUNC_PARAM record{};
    record.pFuncRelease = releaseFrame;
    record.userDataLen = 4;
    // Type 66 is not open in this test: setting the release function needs no instance.
    EXPECT_EQ(ai_ctrl_setConfig(chan, 66, AI_SET_CONFIG_RELEASE_SENDATA_FUNC, &record, sizeof record), 0);
    EXPECT_TRUE(log.contains("chan 0,AiVcaSetReleaseFunc"));
    // The record is still valid here, so the length alone makes the call fail. The next two calls
    // fail for a null record and for a record without a function.
    EXPECT_EQ(ai_ctrl_setConfig(chan, 66, AI_SET_CONFIG_RELEASE_SENDATA_FUNC, &record, 551), kCtrlErrParam);
    EXPECT_EQ(ai_ctrl_setConfig(chan, 66, AI_SET_CONFIG_RELEASE_SENDATA_FUNC, nullptr, sizeof record), kCtrlErrParam);
    record.pFuncRelease = nullptr;
    EXPECT_EQ(ai_ctrl_setConfig(chan, 66, AI_SET_CONFIG_RELEASE_SENDATA_FUNC, &record, sizeof record), kCtrlErrParam);
    EXPECT_TRUE(log.contains("chan 0,error:pReleaseFunc"));
    EXPECT_TRUE(log.contains("AiVcaSetReleaseFunc failed:0x2000000"));
}

TEST_F(CtrlChannelTest, GetConfigRouting)
{
    ASSERT_EQ(open(66), 0);
    struct Case {
        uint32_t configType;
        int32_t expected;
        uint32_t firstWord; // what the buffer holds afterwards
    };
    // The first word shows who answered. Library questions give the library type times 1000 plus
    // the question, so 51 and 19 make 51019. Instance questions and the cached record start with
    // the analysis type 66. Refused questions leave the buffer at zero.
    const Case cases[] = {
        {1, 0, 51001},        {19, 0, 51019},        {27, 0, 51027}, // library questions
        {6, 0, 66},           {10, 0, 66},           {20, 0, 66},
        {21, 0, 66}, // instance questions: {type, config}
        {4, 0, 66},  // the cached processing parameters
        {2, kCtrlErrType, 0}, {31, kCtrlErrType, 0}, {32, kCtrlErrParam, 0},
    };
    for (const Case& c : cases) {
        // 32 words are 128 bytes, just enough for the processing parameters. The buffer is cleared
        // for each case, so a word left by the previous case cannot pass for an answer.
        uint32_t buf[32] = {};
        EXPECT_EQ(ai_ctrl_getConfig(chan, 66, c.configType, buf, sizeof buf), c.expected) << c.configType;
        EXPECT_EQ(buf[0], c.firstWord) << c.configType;
    }
    // 31 words are 124 bytes, one word less than the size that was accepted above, so the cached
    // parameters are refused and not cut short.
    uint32_t small[31] = {};
    EXPECT_EQ(ai_ctrl_getConfig(chan, 66, AI_GET_CONFIG_VCA_PROC_PARAM, small, sizeof small), -1);
    EXPECT_EQ(ai_ctrl_getConfig(chan, 66, AI_GET_CONFIG_VCA_PROC_PARAM, nullptr, 128), -1);
    // Here a type out of range is a parameter error, whereas the same 129 in a frame's parameter
    // record is a type error.
    EXPECT_EQ(ai_ctrl_getConfig(chan, 129, 1, small, sizeof small), kCtrlErrParam);
}

TEST_F(CtrlChannelTest, ConfigurationOfATypeWithoutInstanceNeverReachesThePlugin)
{
    ASSERT_EQ(open(66), 0); // 67 stays closed on the channel
    // Opening 66 has already asked the plugin for its configuration; without this the GetConfig
    // count below could not be 0.
    probe.clear();
    uint32_t buf[32] = {};
    // These are the types that SetConfigRouting sees reach the plugin when the type is open; here
    // the missing instance stops them.
    for (const uint32_t configType : {6u, 7u, 12u, 13u, 14u, 16u})
        EXPECT_EQ(ai_ctrl_setConfig(chan, 67, configType, buf, sizeof buf), kCtrlErrNotOpen) << configType;
    for (const uint32_t configType : {6u, 10u, 20u, 21u})
        EXPECT_EQ(ai_ctrl_getConfig(chan, 67, configType, buf, sizeof buf), kCtrlErrNotOpen) << configType;
    EXPECT_TRUE(log.contains("aiVcaChan 0 aiVcaType 67 not open"));
    EXPECT_EQ(probe.count(PLUGIN_EVENT_SET_CONFIG), 0u);
    EXPECT_EQ(probe.count(PLUGIN_EVENT_GET_CONFIG), 0u);

    // Library questions need no instance.
    EXPECT_EQ(ai_ctrl_getConfig(chan, 67, AI_GET_CONFIG_VERSION, buf, sizeof buf), 0);
}

// Both channels open the same type with different user words, so a result relayed to the wrong
// channel would show the other opener's word.
TEST(CtrlResultTest, TypesOpenOnTwoChannelsAnswerTheirOwnOpener)
{
    PluginFolder folder;
    folder.addPlugin("AIVcaEcho");
    ASSERT_EQ(ai_ctrl_init(), 0);
    AI_MODEL_PARAM model{};
    model.aiVcaLibType = kEcho;
    model.aiVcaType = AI_VCA_MAX_TYPE;
    ASSERT_EQ(ai_ctrl_initLibrary(&model), 0);

    uint32_t chans[2] = {};
    for (uint32_t i = 0; i < 2; ++i) {
        ASSERT_EQ(ai_ctrl_queChan(&chans[i]), 0);
        // This variable ends with each pass of the loop, before any frame is sent, so the words
        // checked below can only come from the copies kept per channel.
        uint32_t userWord = 100 + i;
        AI_VCA_CREATE_PARAM param{};
        param.aiVcaType = 68;
        param.pFuncCallBack = ResultSink::callback;
        param.pUserData = &userWord;
        param.userDataLen = sizeof userWord;
        ASSERT_EQ(ai_ctrl_open(chans[i], &param), 0);
    }
    for (uint32_t i = 0; i < 2; ++i) {
        // Frame 10 goes to the first channel and frame 11 to the second, which ties each result to
        // its channel.
        DSP_VCA_PROC_BUF buf = frame(10 + i);
        ASSERT_EQ(ai_ctrl_sendDataToQue(chans[i], &buf, nullptr), 0);
    }
    auto results = ResultSink::instance().waitFor(2);
    ASSERT_EQ(results.size(), 2u);
    // The test does not rely on which instance answers first, so the results are put in frame
    // order before they are compared.
    std::sort(results.begin(), results.end(), [](auto& a, auto& b) { return a.echoed < b.echoed; });
    EXPECT_EQ(results[0].userWord, 100u);
    EXPECT_EQ(results[1].userWord, 101u);
    for (const uint32_t c : chans)
        ai_ctrl_close(c, 68);
    // Each channel has its own instance of type 68, so closing both destroys two.
    EXPECT_EQ(PluginProbe::instance().count(PLUGIN_EVENT_DESTROY), 2u);
}

} // namespace
