// Configuration calls: where each set- and get-configuration type goes, with the codes for bad
// records, sizes and handles.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "error_codes.h"
#include "api_test_support.h"
#include "decode_fake.h"

using namespace apitest;

namespace {

using namespace vez_codes;

// Each test sends a record through set or get and then looks at where it arrived: in the plugin's
// recorded events or in the decode fake. The return code alone cannot show this, because some
// types are accepted and go nowhere.
class ApiConfig : public ServiceTest {
protected:
    static AI_CONNECT_CONFIG_PARAM_INFO record(uint32_t configType, uint32_t type, void* buf, uint32_t size)
    {
        AI_CONNECT_CONFIG_PARAM_INFO rec{};
        rec.configType = configType;
        rec.aiVcaType = type;
        rec.pBuf = buf;
        rec.bufSize = size;
        return rec;
    }
    int32_t set(void* handle, uint32_t configType, uint32_t type, void* buf = nullptr, uint32_t size = 0)
    {
        AI_CONNECT_CONFIG_PARAM_INFO rec = record(configType, type, buf, size);
        return AI_setConfig(handle, &rec);
    }
    int32_t get(void* handle, uint32_t configType, uint32_t type, void* buf = nullptr, uint32_t size = 0)
    {
        AI_CONNECT_CONFIG_PARAM_INFO rec = record(configType, type, buf, size);
        return AI_getConfig(handle, &rec);
    }
    // Returns the configuration types the plugin received for one type since the last clear, in
    // order of arrival, so a test can compare both the set and the sequence.
    static std::vector<uint32_t> pluginSetConfigs(uint32_t type)
    {
        std::vector<uint32_t> out;
        for (const auto& e : PluginProbe::instance().events(PLUGIN_EVENT_SET_CONFIG))
            if (e.type == type)
                out.push_back(e.arg);
        return out;
    }
    // A copy of the decoder's state at this moment; later calls do not change it.
    static DecodeFakeChannel decoder(uint32_t n)
    {
        DecodeFakeChannel c{};
        decode_fake_channel(n, &c);
        return c;
    }
};

TEST_F(ApiConfig, SetConfigChecksTheRecordAndTheHandle)
{
    void* handle = open({kPicType});
    uint32_t word = 1;
    EXPECT_EQ(AI_setConfig(handle, nullptr), kApiErrParam);
    // 31 is the first number above the limit for set calls, and it is refused before the handle or
    // the type matters.
    EXPECT_EQ(set(handle, 31, kPicType, &word, 4), kApiErrParam);
    // Type 1 is accepted without a handle and without a buffer.
    EXPECT_EQ(set(nullptr, 1, kPicType), 0);
    EXPECT_EQ(set(nullptr, 8, 0, &word, 3), kApiErrParam) << "a 3-byte buffer";
    EXPECT_EQ(set(nullptr, 8, 0, nullptr, 4), kApiErrParam);
    for (uint32_t configType : {8u, 9u, 10u})
        EXPECT_EQ(set(nullptr, configType, 0, &word, 4), 0) << "no handle needed for " << configType;
    // The buffer is good here, so only the missing handle can be the reason for the refusal.
    EXPECT_EQ(set(nullptr, AI_SET_CONFIG_VCA_ALGORITHM_PARM, kPicType, &word, 4), kApiErrParam);
    // Holds 0, the number of the open channel, so only the address can give it away as not being a
    // handle.
    int stranger = 0;
    EXPECT_EQ(set(&stranger, AI_SET_CONFIG_VCA_ALGORITHM_PARM, kPicType, &word, 4), kApiErrParam);
    EXPECT_EQ(set(handle, AI_SET_CONFIG_LIB_PARAM, kUnservedType, &word, 4), kCtrlErrParam)
        << "a type without analysis channel";
}

TEST_F(ApiConfig, SetConfigRoutesEachTypeToThePluginTheDecoderOrNowhere)
{
    // The picture type is listed first and gets decoder 0, the one whose wait time is checked
    // below. The decode-only type needs stream data and has a decoder of its own.
    void* handle = open({kPicType, AI_VCA_DECODE_VIDEO});
    uint32_t word = 250;
    PluginProbe::instance().clear();
    for (uint32_t configType : {6u, 7u, 12u, 13u, 14u, 16u})
        EXPECT_EQ(set(handle, configType, kPicType, &word, 4), 0) << configType;
    EXPECT_EQ(pluginSetConfigs(kPicType), (std::vector<uint32_t>{6, 7, 12, 13, 14, 16}));
    // The wait time also goes to the picture decoder as its input wait policy.
    EXPECT_EQ(decoder(0).timeoutSets, 1u);
    EXPECT_EQ(decoder(0).timeout.inputWaitMs, 250u);

    // From here on the plugin refuses every configuration for this type, which the checks further
    // down make use of.
    PluginProbe::instance().answer(PLUGIN_EVENT_SET_CONFIG, kPicType, 0x36000009);
    EXPECT_EQ(set(handle, 6, kPicType, &word, 4), 0x36000009) << "the plugin's code";
    EXPECT_EQ(set(handle, AI_SET_CONFIG_WAIT_BUF_TIME, kPicType, &word, 4), 0x36000009);
    EXPECT_EQ(decoder(0).timeoutSets, 2u) << "the decoder wait is set whatever the plugin said";

    // These give 0 although the plugin is now set to refuse, so they cannot have been passed to
    // it.
    for (uint32_t configType : {2u, 3u, 4u})
        EXPECT_EQ(set(handle, configType, kPicType, &word, 4), 0);
    // All within the permitted range but without a route, so the code is the one for an unknown
    // configuration type and not the one for a bad parameter.
    for (uint32_t configType : {0u, 5u, 11u, 15u, 17u, 20u, 22u, 25u, 30u})
        EXPECT_EQ(set(handle, configType, kPicType, &word, 4), kApiErrConfigType) << configType;
    // The code differs from the one the plugin was told to give, so the control layer turned these
    // down before asking it.
    for (uint32_t configType : {18u, 19u, 21u})
        EXPECT_EQ(set(handle, configType, kPicType, &word, 4), kCtrlErrType) << "analysis-channel control's answer";
}

TEST_F(ApiConfig, DecodeTypesConfigureTheirDecoder)
{
    // Both types use stream data and so share decoder 0, which lets the test check that a
    // decode-only setting does not spill over to the stream type's plugin.
    void* handle = open({kStreamType, AI_VCA_DECODE_VIDEO});
    AI_DECODE_PARAM wanted{};
    wanted.maxWidth = 704;
    wanted.maxHeight = 576;
    wanted.fps = 5;
    PluginProbe::instance().clear();
    // Opening the channel has already set the decoder's parameters, so the checks count from this
    // copy and not from zero.
    const DecodeFakeChannel before = decoder(0);
    EXPECT_EQ(set(handle, AI_SET_CONFIG_VCA_SUB_PARAM, AI_VCA_DECODE_VIDEO, &wanted, sizeof wanted), 0);
    EXPECT_EQ(decoder(0).decodeParamSets, before.decodeParamSets + 1);
    EXPECT_EQ(decoder(0).decodeParam.maxWidth, 704u);
    EXPECT_EQ(decoder(0).decodeParam.fps, 5u);
    // One size that does not match is enough for the record to be ignored. The call still answers
    // 0, so the count of sets is the only thing that shows it.
    EXPECT_EQ(set(handle, AI_SET_CONFIG_VCA_SUB_PARAM, AI_VCA_DECODE_VIDEO, &wanted, 71), 0);
    EXPECT_EQ(decoder(0).decodeParamSets, before.decodeParamSets + 1) << "not a decode parameter record";

    // With all bits set, a value that was limited or treated as signed on its way to the decoder
    // would come out changed.
    uint32_t wait = 0xFFFFFFFF;
    EXPECT_EQ(set(handle, AI_SET_CONFIG_WAIT_BUF_TIME, AI_VCA_DECODE_VIDEO, &wait, 4), 0);
    EXPECT_EQ(decoder(0).timeout.inputWaitMs, 0xFFFFFFFFu);
    // For a decode type there is no plugin answer to report, so even a buffer that is too short
    // gives 0.
    EXPECT_EQ(set(handle, AI_SET_CONFIG_WAIT_BUF_TIME, AI_VCA_DECODE_VIDEO, &wait, 3), 0);
    EXPECT_EQ(decoder(0).timeoutSets, 1u) << "a short buffer sets no wait";
    EXPECT_TRUE(pluginSetConfigs(kStreamType).empty());
}

TEST_F(ApiConfig, GetConfigRoutesEachType)
{
    void* handle = open({kPicType});
    // The test plugin answers with two words: the type of the instance that was asked, or 0 for a
    // question to the library, and then the configuration type.
    uint32_t answer[2] = {};
    EXPECT_EQ(AI_getConfig(handle, nullptr), kApiErrParam);
    for (uint32_t configType : {1u, 19u, 27u}) {
        // Cleared on each pass, so an answer left from the pass before cannot satisfy the checks.
        std::fill(std::begin(answer), std::end(answer), 0);
        EXPECT_EQ(get(nullptr, configType, kPicType, answer, sizeof answer), 0) << configType;
        EXPECT_EQ(answer[0], 0u) << "a library question";
        EXPECT_EQ(answer[1], configType);
    }
    EXPECT_EQ(get(nullptr, 6, kPicType, answer, sizeof answer), kApiErrParam);
    // 32 is the first number above the limit for get calls, which is one higher than for set
    // calls.
    EXPECT_EQ(get(handle, 32, kPicType, answer, sizeof answer), kApiErrParam);

    for (uint32_t configType : {6u, 10u, 20u}) {
        std::fill(std::begin(answer), std::end(answer), 0);
        EXPECT_EQ(get(handle, configType, kPicType, answer, sizeof answer), 0) << configType;
        EXPECT_EQ(answer[0], kPicType) << "the instance answers";
        EXPECT_EQ(answer[1], configType);
    }
    // Filled with a pattern first, because with zeros an untouched buffer would look the same as
    // one that had been cleared.
    std::fill(std::begin(answer), std::end(answer), 0x55);
    EXPECT_EQ(get(handle, AI_GET_CONFIG_VCA_PROC_PARAM, kPicType, answer, sizeof answer), 0);
    EXPECT_EQ(answer[0], 0x55u) << "nothing is filled";
    // 31 is the highest number allowed, so it passes the range check and is refused only for
    // having no route.
    for (uint32_t configType : {5u, 8u, 11u, 13u, 22u, 31u})
        EXPECT_EQ(get(handle, configType, kPicType, answer, sizeof answer), kApiErrConfigType) << configType;
    EXPECT_EQ(get(handle, 6, kStreamType, answer, sizeof answer), kCtrlErrParam) << "not open on this channel";
}

// The analysis status of a type whose data is a stream is the status of the stream its channel's
// decoder decodes (the decode-control stand-in counts the media heads and ends it was given).
TEST_F(ApiConfig, TheStatusOfAStreamTypeIsItsDecodersStreamStatus)
{
    void* handle = open({kStreamType});
    AI_INPUT_DATA_PACKET packet{};
    uint8_t mediaHead[40] = {};
    // The head and the end give the fake something to count: one head becomes one received frame,
    // and one end becomes one error. Two different counters show that the record really comes from
    // the decoder.
    ASSERT_EQ(input(handle, AI_ANALYZE_DATA_HEADER, &packet, nullptr, mediaHead), 0);
    ASSERT_EQ(input(handle, AI_ANALYZE_DATA_END, &packet, nullptr), 0);
    DSP_VCA_STREAM_STATUS status{};
    ASSERT_EQ(get(handle, AI_GET_CONFIG_VCA_STATUS_INFO, kStreamType, &status, sizeof status), 0);
    EXPECT_EQ(status.decodeStatus.vRecvStreamFrames, 1u);
    EXPECT_EQ(status.decodeStatus.vDecErrCnt, 1u);
    // One byte less than the record must be refused, or the write would run past the end of the
    // buffer.
    EXPECT_EQ(get(handle, AI_GET_CONFIG_VCA_STATUS_INFO, kStreamType, &status, sizeof status - 1), kApiErrParam);
    EXPECT_EQ(get(handle, AI_GET_CONFIG_VCA_STATUS_INFO, kStreamType, nullptr, sizeof status), kApiErrParam);
    EXPECT_EQ(get(handle, AI_GET_CONFIG_VCA_STATUS_INFO, kPicType, &status, sizeof status), kApiErrParam)
        << "no picture decoder on this channel";
}

// Face-library data reaches its plugin without a decoder: its status counts nothing received,
// decoded or dropped, as for a picture type before its first picture; a channel without the type
// has no status of it.
TEST_F(ApiConfig, TheStatusOfATypeWithoutDecoderIsAllZero)
{
    void* handle = open({kFaceType});
    DSP_VCA_STREAM_STATUS status;
    // Starting from 0x55 proves that the zeros are written by the call and were not there before.
    std::memset(&status, 0x55, sizeof status);
    ASSERT_EQ(get(handle, AI_GET_CONFIG_VCA_STATUS_INFO, kFaceType, &status, sizeof status), 0);
    const auto* bytes = reinterpret_cast<const uint8_t*>(&status);
    // Looks at every byte and not at named fields, so a count that was left out cannot go
    // unnoticed.
    EXPECT_TRUE(std::all_of(bytes, bytes + sizeof status, [](uint8_t b) { return b == 0; }));
    EXPECT_EQ(get(handle, AI_GET_CONFIG_VCA_STATUS_INFO, kFaceType, &status, sizeof status - 1), kApiErrParam);
    EXPECT_EQ(get(handle, AI_GET_CONFIG_VCA_STATUS_INFO, kFaceType, nullptr, sizeof status), kApiErrParam);
    // A second channel without the face type. The same question that gave zeros above must now
    // fail, because zeros would wrongly say that the type is open here.
    void* pictures = open({kPicType});
    EXPECT_EQ(get(pictures, AI_GET_CONFIG_VCA_STATUS_INFO, kFaceType, &status, sizeof status), kApiErrParam)
        << "not open on this channel";
}

} // namespace
