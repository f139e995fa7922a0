// Processing channels: opening with its checks and its teardown on failure, decoders and
// analysis channels per data type, user result functions, and closing with results still
// arriving from the plugin's thread.
#include <gtest/gtest.h>

#include <thread>

#include "error_codes.h"
#include "api_test_support.h"
#include "decode_fake.h"
#include "plt_emu.h"

using namespace apitest;

namespace {

using namespace vez_codes;

// The tests drive the public calls and then read two recorders: PluginProbe for what the analysis
// plugin was asked to do, and the decode fake for what happened to the decoder channels. Both
// cover the whole process, so a test clears the probe just before the step it counts.
class ApiChannel : public ServiceTest {
protected:
    // Tests compare this count before and after a channel's life instead of with zero, because
    // blocks in use before the test began are counted too.
    static uint32_t systemBlocks()
    {
        PLT_EMU_MEM_STATS stats{};
        plt_emu_mem_stats(&stats);
        return stats.systemBlocks;
    }
    // Returns a copy of the fake's record, so a value kept in a variable does not follow later
    // calls. Call it again to see the new state.
    static DecodeFakeChannel decoder(uint32_t n)
    {
        DecodeFakeChannel c{};
        decode_fake_channel(n, &c);
        return c;
    }
    // A handle points at a 32-bit word that holds the channel number.
    static int32_t channelNumber(void* handle) { return *static_cast<int32_t*>(handle); }
};

TEST_F(ApiChannel, BadTypeListsAreRefusedBeforeAChannelIsTaken)
{
    // A face type needs no decoder, so decoder 0 is still free here and the check after the loop
    // can show that no refused list took one.
    void* first = open({kFaceType});
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(channelNumber(first), 0);

    AI_CREATE_PARAM tooMany = createParam({});
    tooMany.aiVcaTypeNum = 129;
    // Every entry is filled with a different non-zero number, so neither a zero nor a repeated
    // type can be the reason this list is refused.
    for (uint32_t i = 0; i < AI_VCA_TYPE_COUNT; ++i)
        tooMany.aiVcaType[i] = i + 1;
    AI_CREATE_PARAM none = createParam({});
    AI_CREATE_PARAM zero = createParam({kPicType, 0});
    AI_CREATE_PARAM all = createParam({AI_VCA_MAX_TYPE});
    // The repeated type has another one in between, so comparing neighbours only would miss it.
    AI_CREATE_PARAM duplicate = createParam({kPicType, kStreamType, kPicType});
    // The bad type comes second on purpose. If types were checked while being opened, the plugin
    // would already have created an instance for kPicType, and the empty list of create events
    // below would fail.
    AI_CREATE_PARAM unserved = createParam({kPicType, kUnservedType});
    PluginProbe::instance().clear();
    for (AI_CREATE_PARAM* param : {&tooMany, &none, &zero, &all, &duplicate, &unserved}) {
        void* handle = nullptr;
        EXPECT_EQ(AI_createHandle(param, &handle), kApiErrParam) << "first type " << param->aiVcaType[0];
        EXPECT_EQ(handle, nullptr);
    }
    void* handle = nullptr;
    EXPECT_EQ(AI_createHandle(nullptr, &handle), -1);
    // The list is bad as well, yet the expected answer is that for a null pointer, so the pointer
    // check has to come before the list check.
    EXPECT_EQ(AI_createHandle(&duplicate, nullptr), -1);
    EXPECT_TRUE(PluginProbe::instance().events(PLUGIN_EVENT_CREATE).empty());
    EXPECT_EQ(decoder(0).taken, false);

    void* second = open({kFaceType});
    ASSERT_NE(second, nullptr);
    // Channel 0 is held by the first handle, so 1 is the next free number. If one of the refused
    // calls had kept its channel, this would be 2 or more.
    EXPECT_EQ(channelNumber(second), 1) << "no failed call kept a channel";
    // Handles are addresses inside one array of words, so neighbouring channels are exactly one
    // int32_t apart.
    EXPECT_EQ(static_cast<int32_t*>(second) - static_cast<int32_t*>(first), 1);
}

TEST_F(ApiChannel, SixtyFifthChannelIsRefusedAndAClosedOneCanBeTakenAgain)
{
    std::vector<void*> handles;
    for (int i = 0; i < AI_PROC_CHAN_COUNT; ++i) {
        // Face types keep the decoders out of this test, so the only thing that can run out is the
        // channels themselves.
        handles.push_back(open({kFaceType}));
        ASSERT_NE(handles.back(), nullptr) << "channel " << i;
    }
    PluginProbe::instance().clear();
    AI_CREATE_PARAM param = createParam({kFaceType});
    void* extra = nullptr;
    EXPECT_EQ(AI_createHandle(&param, &extra), kApiErrNoChan);
    // The search for a free channel must fail before the plugin is asked for anything, otherwise
    // there would be an instance with no channel to own it.
    EXPECT_TRUE(PluginProbe::instance().events(PLUGIN_EVENT_CREATE).empty());

    // With all the others still open, 17 is the only free number, so the next open has to return
    // it.
    ASSERT_EQ(AI_destroyHandle(handles[17]), 0);
    ASSERT_EQ(AI_createHandle(&param, &extra), 0);
    EXPECT_EQ(channelNumber(extra), 17);
}

TEST_F(ApiChannel, FailureOnALaterTypeClosesEverythingOpenedBefore)
{
    const uint32_t blocksBefore = systemBlocks();
    PluginProbe::instance().clear();
    // The plugin refuses only the stream type, which is last in the list. By then both picture
    // types are open and have to be undone.
    PluginProbe::instance().answer(PLUGIN_EVENT_CREATE, kStreamType, 0x36000000);
    AI_CREATE_PARAM param = createParam({kPicType, kPicType2, kStreamType});
    void* handle = nullptr;
    // The plugin's own code must reach the caller unchanged, not replaced by a general error.
    EXPECT_EQ(AI_createHandle(&param, &handle), 0x36000000);
    EXPECT_EQ(handle, nullptr);

    const PluginProbe& probe = PluginProbe::instance();
    EXPECT_EQ(probe.count(PLUGIN_EVENT_CREATE, kPicType), 1u);
    EXPECT_EQ(probe.count(PLUGIN_EVENT_CREATE, kPicType2), 1u);
    // One destroy for each create: a missing one would leak the instance, and a second one would
    // destroy it twice.
    EXPECT_EQ(probe.count(PLUGIN_EVENT_DESTROY, kPicType), 1u);
    EXPECT_EQ(probe.count(PLUGIN_EVENT_DESTROY, kPicType2), 1u);
    // Decoder 0 served the picture types and decoder 1 is the one the stream type would use.
    // Comparing opens with closes holds whether or not decoder 1 was opened before the plugin
    // refused.
    for (uint32_t n : {0u, 1u}) {
        const DecodeFakeChannel c = decoder(n);
        EXPECT_FALSE(c.taken) << "decoder " << n;
        EXPECT_EQ(c.opens, c.closes) << "decoder " << n;
    }
    EXPECT_EQ(systemBlocks(), blocksBefore);

    // The same list is opened again once the plugin agrees. Getting number 0 shows that the failed
    // attempt gave its channel back.
    PluginProbe::instance().answer(PLUGIN_EVENT_CREATE, kStreamType, 0);
    ASSERT_EQ(AI_createHandle(&param, &handle), 0);
    EXPECT_EQ(channelNumber(handle), 0);
}

TEST_F(ApiChannel, DecoderOpenFailureReturnsItsCodeAndLeavesNothingTaken)
{
    decode_fake_fail("DspAiDecodeOpen", kDecodeErrMem);
    AI_CREATE_PARAM param = createParam({kFaceType, kPicType});
    void* handle = nullptr;
    EXPECT_EQ(AI_createHandle(&param, &handle), kDecodeErrMem);
    EXPECT_FALSE(decoder(0).taken);
    // The two counts are compared with each other and not with a fixed number, so the test does
    // not depend on whether the face instance is created before or after the decoder fails to
    // open.
    EXPECT_EQ(PluginProbe::instance().count(PLUGIN_EVENT_CREATE, kFaceType),
              PluginProbe::instance().count(PLUGIN_EVENT_DESTROY, kFaceType));
}

TEST_F(ApiChannel, TypesOfOneDataTypeShareADecoderThatGetsThePluginsRequirements)
{
    // Three types but two data types: both picture types need picture data, so two decoders are
    // expected, numbered in the order in which their data types first appear.
    AI_CREATE_PARAM param = createParam({kPicType, kStreamType, kPicType2});
    param.decBufSize = 0x100000;
    param.bNeedPriorityBuf = 1;
    param.bUserReleaseFrame = 1;
    param.decodeOpenWord[0] = 0xA1;
    param.decodeOpenWord[1] = 0xB2;
    void* handle = nullptr;
    ASSERT_EQ(AI_createHandle(&param, &handle), 0);

    const DecodeFakeChannel picture = decoder(0);
    const DecodeFakeChannel stream = decoder(1);
    EXPECT_TRUE(picture.open);
    EXPECT_TRUE(stream.open);
    EXPECT_FALSE(decoder(2).taken) << "the second picture type shares the picture decoder";
    EXPECT_EQ(picture.openParam.dataType, AI_ANALYZE_VIDEO_PIC);
    EXPECT_EQ(stream.openParam.dataType, AI_ANALYZE_BIT_STREAM);
    EXPECT_EQ(picture.openParam.bufSize, 0x100000u);
    EXPECT_EQ(picture.openParam.bNeedPriorityBuf, 1u);
    EXPECT_EQ(picture.openParam.bUserReleaseFrame, 0u) << "only stream frames are released by their user";
    EXPECT_EQ(stream.openParam.bUserReleaseFrame, 1u);
    EXPECT_EQ(stream.openParam.reserved[0], 0xA1u);
    EXPECT_EQ(stream.openParam.reserved[1], 0xB2u);
    EXPECT_EQ(picture.openParam.userDataLen, 4u);
    // The decoder is given the channel number as its four bytes of user data, which ties what it
    // delivers to the channel that opened it.
    EXPECT_EQ(picture.userWord, static_cast<uint32_t>(channelNumber(handle)));

    // The last picture type's requirements are the picture decoder's parameters.
    const AI_DECODE_PARAM& dp = picture.decodeParam;
    // Each picture type sends its own requirements to the shared decoder, hence two sets. The
    // later one replaces the earlier one and the two are not merged.
    EXPECT_EQ(picture.decodeParamSets, 2u);
    EXPECT_EQ(dp.minWidth, apiPluginMinWidth(kPicType2));
    // The numbers are the type times ten plus a different digit per field: type 5 would give a
    // maxWidth of 53 and an fps of 57. Swapped fields, or values left over from kPicType, would
    // therefore show up.
    EXPECT_EQ(dp.minHeight, kPicType2 * 10 + 2);
    EXPECT_EQ(dp.maxWidth, kPicType2 * 10 + 3);
    EXPECT_EQ(dp.maxHeight, kPicType2 * 10 + 4);
    EXPECT_EQ(dp.maxSupportWidth, apiPluginMaxSupportWidth(kPicType2));
    EXPECT_EQ(dp.maxSupportHeight, kPicType2 * 10 + 6);
    EXPECT_EQ(dp.fps, kPicType2 * 10 + 7);
    EXPECT_EQ(dp.bNoNeedBlackSide, 1u);
    EXPECT_EQ(dp.bNoNeedEqualRation, 0u);
    EXPECT_EQ(dp.bNeedAudioData, 1u);
    EXPECT_EQ(dp.bufNum, kPicType2 + 1);
    EXPECT_EQ(dp.word11, kPicType2 + 2);
    EXPECT_EQ(stream.decodeParam.minWidth, apiPluginMinWidth(kStreamType));

    PluginProbe::instance().clear();
    ASSERT_EQ(AI_destroyHandle(handle), 0);
    // The decoder is shared but the plugin instances are not, so each of the two picture types
    // gets its own destroy.
    EXPECT_EQ(PluginProbe::instance().count(PLUGIN_EVENT_DESTROY, kPicType), 1u);
    EXPECT_EQ(PluginProbe::instance().count(PLUGIN_EVENT_DESTROY, kPicType2), 1u);
    EXPECT_EQ(PluginProbe::instance().count(PLUGIN_EVENT_DESTROY, kStreamType), 1u);
    EXPECT_FALSE(decoder(0).taken);
    EXPECT_FALSE(decoder(1).taken);
}

TEST_F(ApiChannel, DecodeOnlyChannelOpensADecoderAndTakesItsParametersFromTheConfiguration)
{
    AI_DECODE_PARAM wanted{};
    wanted.maxWidth = 1280;
    wanted.maxHeight = 720;
    wanted.fps = 12;
    wanted.bNoNeedBlackSide = 1;
    wanted.bufNum = 6;
    wanted.reserved[0] = 0xDEAD; // beyond the copied fields
    AI_CREATE_PARAM param = createParam({AI_VCA_DECODE_VIDEO});
    param.aiVcaParam[0].pConfigParam = &wanted;
    param.aiVcaParam[0].configParamLen = sizeof wanted;
    PluginProbe::instance().clear();
    void* handle = nullptr;
    ASSERT_EQ(AI_createHandle(&param, &handle), 0);

    const DecodeFakeChannel stream = decoder(0);
    EXPECT_EQ(stream.openParam.dataType, AI_ANALYZE_BIT_STREAM);
    ASSERT_EQ(stream.decodeParamSets, 1u);
    EXPECT_EQ(stream.decodeParam.maxWidth, 1280u);
    EXPECT_EQ(stream.decodeParam.maxHeight, 720u);
    EXPECT_EQ(stream.decodeParam.fps, 12u);
    EXPECT_EQ(stream.decodeParam.bNoNeedBlackSide, 1u);
    EXPECT_EQ(stream.decodeParam.bufNum, 6u);
    EXPECT_EQ(stream.decodeParam.reserved[0], 0u);
    // A decode-only type has no plugin behind it, so no instance may be created.
    EXPECT_TRUE(PluginProbe::instance().events(PLUGIN_EVENT_CREATE).empty());

    // A configuration that is not a decode parameter record is ignored.
    uint32_t word = 5;
    AI_CREATE_PARAM other = createParam({AI_VCA_DECODE_JPEG});
    other.aiVcaParam[0].pConfigParam = &word;
    other.aiVcaParam[0].configParamLen = sizeof word;
    // The first channel is still open and holds decoder 0, so this one gets decoder 1. Opening
    // succeeds although the four-byte configuration is not used.
    ASSERT_EQ(AI_createHandle(&other, &handle), 0);
    EXPECT_EQ(decoder(1).openParam.dataType, AI_ANALYZE_VIDEO_PIC);
    EXPECT_EQ(decoder(1).decodeParamSets, 0u);
}

TEST_F(ApiChannel, UserFunctionIsRegisteredOncePerTypeUntilTheChannelCloses)
{
    const uint32_t blocksBefore = systemBlocks();
    void* handle = open({kPicType});
    const auto fn = &UserSink::userFunction;
    struct Case {
        void* handle;
        uint32_t type;
        PFUNC_AI_RESULT_CALLBACK fn;
    };
    // The value 0 is also the number of the open channel. It must be refused because of its
    // address, since reading the word alone would make it look valid.
    int stranger = 0;
    // Each row spoils one argument and keeps the others valid, so a missing check cannot hide
    // behind another one.
    const Case bad[] = {{nullptr, kPicType, fn},
                        {handle, 0, fn},
                        {handle, 129, fn},
                        {handle, kPicType, nullptr},
                        {&stranger, kPicType, fn}};
    for (const Case& c : bad)
        EXPECT_EQ(AI_setCallBack(c.handle, c.type, c.fn, nullptr, 0), kApiErrParam) << c.type;

    char user[] = "user data";
    EXPECT_EQ(AI_setCallBack(handle, kPicType, fn, user, sizeof user), 0);
    // A second registration for the same type is refused and does not replace the first, even when
    // it brings no user data.
    EXPECT_EQ(AI_setCallBack(handle, kPicType, fn, nullptr, 0), kApiErrParam);
    EXPECT_EQ(AI_setCallBack(handle, kStreamType, fn, user, sizeof user), 0) << "the type need not be listed";

    ASSERT_EQ(AI_destroyHandle(handle), 0);
    EXPECT_EQ(systemBlocks(), blocksBefore) << "user data copies and slots freed";
    handle = open({kPicType});
    // Both types were registered before the channel was closed. That they can be registered again
    // shows that closing drops the registrations along with the user data.
    EXPECT_EQ(AI_setCallBack(handle, kPicType, fn, nullptr, 0), 0);
    EXPECT_EQ(AI_setCallBack(handle, kStreamType, fn, nullptr, 0), 0);
}

TEST_F(ApiChannel, UserGetsItsOwnCopyOfTheUserData)
{
    void* handle = open({kPicType});
    std::string user = "original";
    ASSERT_EQ(AI_setCallBack(handle, kPicType, &UserSink::userFunction, user.data(), user.size()), 0);
    // The new text has the same eight characters' length as the old one, so it overwrites the same
    // storage. If only the pointer had been kept, the result would carry "changed!".
    user = "changed!";
    AI_INPUT_DATA_PACKET packet = yuvPacket(AI_VCA_YUV_PLANAR_420, 5);
    ParamRecord rec{{kPicType, ""}};
    ASSERT_EQ(input(handle, AI_ANALYZE_VIDEO_PIC, &packet, &rec.param), 0);
    // The result comes from the plugin's thread, so the test has to wait for it before looking at
    // the data.
    const auto got = UserSink::instance().waitFor(1);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(std::string(got[0].userData.begin(), got[0].userData.end()), "original");
}

TEST_F(ApiChannel, DestroyRefusesWhatIsNotAnOpenChannel)
{
    void* handle = open({kFaceType});
    int stranger = 0;
    EXPECT_EQ(AI_destroyHandle(nullptr), kApiErrParam);
    EXPECT_EQ(AI_destroyHandle(&stranger), kApiErrParam);
    EXPECT_EQ(AI_destroyHandle(handle), 0);
    EXPECT_EQ(AI_destroyHandle(handle), kApiErrParam) << "the handle word is -1 after destroy";
}

TEST_F(ApiChannel, DestroyWhileThePluginFiresResultsNeverReachesFreedUserData)
{
    // One repeated letter makes damage easy to see: if the copy were freed and its memory used
    // again during a delivery, the bytes would no longer all match.
    const std::string pattern(64, 'u');
    for (int round = 0; round < 3; ++round) {
        void* handle = open({kPicType});
        ASSERT_EQ(AI_setCallBack(handle, kPicType, &UserSink::userFunction, const_cast<char*>(pattern.data()),
                                 pattern.size()),
                  0);
        AI_INPUT_DATA_PACKET packet = yuvPacket(AI_VCA_YUV_PLANAR_420, round);
        ParamRecord rec{{kPicType, "storm"}};
        // So many results are asked for that the plugin is still sending them when the channel is
        // destroyed, which is the overlap under test.
        rec.answers(AI_CALLBACK_RESULT, 1000000);
        ASSERT_EQ(input(handle, AI_ANALYZE_VIDEO_PIC, &packet, &rec.param), 0);
        // The probe's count goes on across rounds, so the wait is for 200 results more than the
        // present count, not for a total of 200.
        const size_t before = PluginProbe::instance().resultsDone(kPicType);
        ASSERT_TRUE(PluginProbe::instance().waitResults(kPicType, before + 200));
        ASSERT_EQ(AI_destroyHandle(handle), 0);
    }
    const auto all = UserSink::instance().all();
    // Three rounds with at least 200 results each. The exact number depends on timing, so only the
    // lower limit is checked.
    ASSERT_GE(all.size(), 600u);
    for (const Delivery& d : all)
        ASSERT_EQ(std::string(d.userData.begin(), d.userData.end()), pattern);
}

} // namespace
