// The input call: the frame record built from a YUV picture or face-library data, the roads
// by data type, bit-stream gating by the media header and end, and the parameter slots that
// keep each pending input's configurations until its results come back.
#include <gtest/gtest.h>

#include "address_word.h"
#include "error_codes.h"
#include "ai_ctrl.h"
#include "api_test_support.h"
#include "decode_fake.h"
#include "dsp_vca_frame_layout.h"

using namespace apitest;

namespace {

using namespace vez_codes;

// Copies the bytes because a field's offset in the byte vector promises no alignment for a direct
// uint32_t read. The offset is not checked: offset + 4 must lie within the vector, so tests check
// the number of records first.
uint32_t wordAt(const std::vector<uint8_t>& bytes, size_t offset)
{
    uint32_t word = 0;
    std::memcpy(&word, bytes.data() + offset, sizeof word);
    return word;
}

// Tests read what arrived at the plugin through sent(), one event per listed type that was sent.
// Events pile up until the probe is cleared, so a test that counts them after earlier inputs calls
// clear() first.
class ApiInput : public ServiceTest {
protected:
    // The frame records (and parameter records) the plugin received, in order.
    static std::vector<ProbeEvent> sent() { return PluginProbe::instance().events(PLUGIN_EVENT_SEND_DATA); }
};

// Feeds one picture per format and compares the whole frame record byte by byte with one built by
// hand. The layout is part of the agreement with the plugins, so a moved, missing or extra field
// has to fail here.
TEST_F(ApiInput, YuvPicturesReachSendDataAsTheFrameRecord)
{
    void* handle = open({kPicType, kStreamType});
    const uint32_t mediaHead[10] = {};
    // AI_inputData checks pDataPacket before it looks at the data type, so even a header, which
    // uses nothing from the packet, is refused without one.
    ASSERT_EQ(input(handle, AI_ANALYZE_DATA_HEADER, nullptr, nullptr, const_cast<uint32_t*>(mediaHead)), kApiErrParam)
        << "every input needs a packet";
    AI_INPUT_DATA_PACKET headPacket{};
    ASSERT_EQ(input(handle, AI_ANALYZE_DATA_HEADER, &headPacket, nullptr, const_cast<uint32_t*>(mediaHead)), 0);

    struct Case {
        uint32_t dataType;
        uint32_t type;
        uint32_t dataFormat;
        uint32_t pixelFormat;
        uint32_t frameLayout; // the layout the record names beside the code
    };
    // The macroblock format appears only on the picture road, since the stream road takes just the
    // plain YUV formats. Its code 11 does not follow on from 0 to 5, so it needs a row of its own.
    const Case cases[] = {
        {AI_ANALYZE_VIDEO_PIC, kPicType, AI_VCA_YUV_PLANAR_420, 0, DSP_VCA_LAYOUT_YUV420_PLANAR},
        {AI_ANALYZE_VIDEO_PIC, kPicType, AI_VCA_YUV_PLANAR_422, 1, DSP_VCA_LAYOUT_YUV422_PLANAR},
        {AI_ANALYZE_VIDEO_PIC, kPicType, AI_VCA_YUV_SEMIPLANAR_UV_420, 2, DSP_VCA_LAYOUT_YUV420_SP_UV},
        {AI_ANALYZE_VIDEO_PIC, kPicType, AI_VCA_YUV_SEMIPLANAR_VU_420, 3, DSP_VCA_LAYOUT_YUV420_SP_VU},
        {AI_ANALYZE_VIDEO_PIC, kPicType, AI_VCA_YUV_SEMIPLANAR_UV_422, 4, DSP_VCA_LAYOUT_YUV422_SP_UV},
        {AI_ANALYZE_VIDEO_PIC, kPicType, AI_VCA_YUV_SEMIPLANAR_VU_422, 5, DSP_VCA_LAYOUT_YUV422_SP_VU},
        {AI_ANALYZE_VIDEO_PIC, kPicType, AI_VCA_YUV_MB_420, 11, DSP_VCA_LAYOUT_YUV420_MB},
        {AI_ANALYZE_BIT_STREAM, kStreamType, AI_VCA_YUV_PLANAR_420, 0, DSP_VCA_LAYOUT_YUV420_PLANAR},
        {AI_ANALYZE_BIT_STREAM, kStreamType, AI_VCA_YUV_SEMIPLANAR_VU_422, 5, DSP_VCA_LAYOUT_YUV422_SP_VU},
    };
    uint32_t frameNum = 100;
    for (const Case& c : cases) {
        PluginProbe::instance().clear();
        // The number is raised for each case, giving 101 to 109 over the nine rows, so a record
        // left from an earlier case cannot pass for the current one.
        AI_INPUT_DATA_PACKET packet = yuvPacket(c.dataFormat, ++frameNum);
        ParamRecord rec{{c.type, ""}};
        ASSERT_EQ(input(handle, c.dataType, &packet, &rec.param), 0) << c.dataFormat;
        const auto records = sent();
        ASSERT_EQ(records.size(), 1u);
        EXPECT_EQ(records[0].type, c.type);
        const std::vector<uint8_t>& f = records[0].data;
        ASSERT_EQ(f.size(), sizeof(DSP_VCA_PROC_BUF) + sizeof(AI_INPUT_DATA_PARAM)) << "frame and record";

        // Starting from zeros makes the comparison strict: a byte the test does not put must be
        // zero in the record as well.
        std::vector<uint8_t> expected(sizeof(DSP_VCA_PROC_BUF), 0);
        auto put = [&](size_t offset, const void* value, size_t size) {
            std::memcpy(expected.data() + offset, value, size);
        };
        for (size_t plane = 0; plane < 3; ++plane) {
            const uint32_t vir = vez::addressWord(packet.pDataVir[plane]);
            const uint32_t phy = vez::addressWord(packet.pDataPhy[plane]);
            // Three virtual addresses from byte 4 are followed by three physical ones from byte
            // 16; plane 2, for instance, lies at 12 and 24.
            put(4 + 4 * plane, &vir, 4);
            put(16 + 4 * plane, &phy, 4);
        }
        // The offsets are written as numbers instead of being taken from the structure, so a
        // change to DSP_VCA_PROC_BUF cannot shift the expectation along with the code.
        put(104, &packet.timeStamp, 4);
        put(112, &packet.width, 4);
        put(116, &packet.height, 4);
        put(120, &packet.stride, 4);
        put(144, &packet.dataLen, 4);
        put(152, &c.pixelFormat, 4);
        put(156, &c.frameLayout, 4);
        put(160, &packet.dateTime, 16);
        put(176, &packet.frameNum, 4);
        put(468, &packet.ddrId, 4);
        // Only the frame part is compared, because the range ends with expected; the parameter
        // record behind it is left to the slot tests. The two checks below repeat single fields so
        // that a failure shows their values.
        EXPECT_TRUE(std::equal(expected.begin(), expected.end(), f.begin())) << "format " << c.dataFormat;
        EXPECT_EQ(wordAt(f, 152), c.pixelFormat);
        EXPECT_EQ(wordAt(f, 176), frameNum);
    }
}

// Face-library data does not go through yuvFrame: the format is passed on unmapped, and the two
// addresses go to bytes 44 and 48 instead of the plane fields. The addresses differ so that
// swapping them would be noticed.
TEST_F(ApiInput, FaceLibraryDataCarriesItsFormatLengthAndAddresses)
{
    void* handle = open({kFaceType});
    AI_INPUT_DATA_PACKET packet{};
    packet.dataFormat = AI_VCA_FACE_MODULE_DATA;
    packet.dataLen = 4096;
    packet.pDataVir[0] = reinterpret_cast<void*>(0x30001000u);
    packet.pDataVir[1] = reinterpret_cast<void*>(0x30002000u);
    packet.width = 640; // not passed on
    ParamRecord rec{{kFaceType, ""}};
    ASSERT_EQ(input(handle, AI_ANALYZE_FACE_MODULE, &packet, &rec.param), 0);
    const auto records = sent();
    ASSERT_EQ(records.size(), 1u);
    const auto& f = records[0].data;
    EXPECT_EQ(wordAt(f, 152), AI_VCA_FACE_MODULE_DATA);
    EXPECT_EQ(wordAt(f, 144), 4096u);
    EXPECT_EQ(wordAt(f, 44), 0x30001000u);
    EXPECT_EQ(wordAt(f, 48), 0x30002000u);
    // Byte 112 is the width field of a picture record; it stays 0 although the packet says 640.
    EXPECT_EQ(wordAt(f, 112), 0u);
}

TEST_F(ApiInput, EachDataTypeTakesItsRoad)
{
    void* handle = open({kPicType, kStreamType});
    AI_INPUT_DATA_PACKET packet = yuvPacket(AI_VCA_YUV_PLANAR_420, 1);
    ParamRecord rec{{kPicType, ""}};
    struct Case {
        uint32_t dataType;
        uint32_t dataFormat;
        int32_t result;
    };
    // Three outcomes are told apart: types accepted with 0 and dropped, types that dispatch
    // refuses with the configuration code, and a type above AI_ANALYZE_PRIVATE_DATA that
    // AI_inputData refuses as a parameter error before dispatch. The last two rows have a valid
    // type but a format the picture road does not take.
    const Case cases[] = {
        {AI_ANALYZE_AUDIO, 0, 0},
        {AI_ANALYZE_HUMAN_MODULE, 0, 0},
        {AI_ANALYZE_VEHICLE_MODULE, 0, 0},
        {AI_ANALYZE_LINE_MEM_DATA, 0, kApiErrConfigType},
        {AI_ANALYZE_CTF, 0, kApiErrConfigType},
        {AI_ANALYZE_PRIVATE_DATA, 0, kApiErrConfigType},
        {AI_ANALYZE_STREAM_PRIVATE_DATA, 0, kApiErrParam},
        {AI_ANALYZE_VIDEO_PIC, AI_VCA_RGB_PLANAR_888, kApiErrDataFormat},
        {AI_ANALYZE_VIDEO_PIC, AI_VCA_BIT_STREAM_DATA, kApiErrDataFormat},
    };
    PluginProbe::instance().clear();
    for (const Case& c : cases) {
        packet.dataFormat = c.dataFormat;
        EXPECT_EQ(input(handle, c.dataType, &packet, &rec.param), c.result) << c.dataType << "/" << c.dataFormat;
    }
    // Checked once for the whole table: neither the accepted nor the refused rows may reach a
    // plugin.
    EXPECT_TRUE(sent().empty());
    EXPECT_EQ(AI_inputData(handle, nullptr), kApiErrParam);
    AI_INPUT_DATA_INFO info{};
    info.pDataPacket = &packet;
    EXPECT_EQ(AI_inputData(nullptr, &info), kApiErrParam);

    // A valid format is put back so that the refusals below come from analysis control and not
    // from the format check.
    packet.dataFormat = AI_VCA_YUV_PLANAR_420;
    EXPECT_EQ(input(handle, AI_ANALYZE_VIDEO_PIC, &packet, nullptr), kCtrlErrType)
        << "a picture without parameter record is refused by analysis-channel control";
    // Works on a copy whose only entry is changed to a type this handle was not opened with.
    AI_INPUT_DATA_PARAM unopened = rec.param;
    unopened.aiVcaType[0] = kPicType2;
    EXPECT_EQ(input(handle, AI_ANALYZE_VIDEO_PIC, &packet, &unopened), kCtrlErrNotOpen);
    EXPECT_TRUE(sent().empty());
}

// A gated stream packet is answered with 0, just like one that was sent, so the return value
// cannot show the gate. The test therefore relies on the decoder fake's counters.
TEST_F(ApiInput, BitStreamIsGatedByTheMediaHeaderAndEnd)
{
    void* handle = open({kStreamType});
    DecodeFakeChannel stream{};
    AI_INPUT_DATA_PACKET packet{};
    packet.dataFormat = AI_VCA_BIT_STREAM_DATA;
    packet.dataLen = 188;
    uint8_t mediaHead[40] = {};

    EXPECT_EQ(input(handle, AI_ANALYZE_BIT_STREAM, &packet, nullptr), 0) << "no header yet";
    EXPECT_EQ(input(handle, AI_ANALYZE_DATA_HEADER, &packet, nullptr, mediaHead), 0);
    EXPECT_EQ(input(handle, AI_ANALYZE_BIT_STREAM, &packet, nullptr), 0);
    packet.dataFormat = AI_VCA_VIDEO_STREAM_RAW;
    EXPECT_EQ(input(handle, AI_ANALYZE_BIT_STREAM, &packet, nullptr), 0);
    // With the gate open the format decides. JPEG and the macroblock format belong to the picture
    // road and are refused here without touching the decoder.
    packet.dataFormat = AI_VCA_JPEG_DATA;
    EXPECT_EQ(input(handle, AI_ANALYZE_BIT_STREAM, &packet, nullptr), kApiErrDataFormat);
    packet.dataFormat = AI_VCA_YUV_MB_420;
    EXPECT_EQ(input(handle, AI_ANALYZE_BIT_STREAM, &packet, nullptr), kApiErrDataFormat);
    decode_fake_channel(0, &stream);
    EXPECT_EQ(stream.mediaInfos, 1u);
    // Four stream inputs followed the header, but only the bit stream and the raw stream count.
    // The packet offered before the header was dropped, not kept for later.
    EXPECT_EQ(stream.sends, 2u);

    packet.dataFormat = AI_VCA_BIT_STREAM_DATA;
    EXPECT_EQ(input(handle, AI_ANALYZE_DATA_END, &packet, nullptr), 0);
    EXPECT_EQ(input(handle, AI_ANALYZE_BIT_STREAM, &packet, nullptr), 0) << "after the end";
    decode_fake_channel(0, &stream);
    EXPECT_EQ(stream.mediaEnds, 1u);
    // Still 2: the packet after the end was answered with 0 but not sent.
    EXPECT_EQ(stream.sends, 2u);

    // A new header clears the end mark as well as setting the head mark, so one handle can take
    // several streams in turn; the send count goes on to 3.
    EXPECT_EQ(input(handle, AI_ANALYZE_DATA_HEADER, &packet, nullptr, mediaHead), 0);
    EXPECT_EQ(input(handle, AI_ANALYZE_BIT_STREAM, &packet, nullptr), 0);
    decode_fake_channel(0, &stream);
    EXPECT_EQ(stream.sends, 3u);

    // The decoder's refusal must come back to the host with its own code, so that the host can
    // tell this case from a format error.
    decode_fake_fail("DspAiSendDataToDecode", kDecodeErrMemOverflow);
    EXPECT_EQ(input(handle, AI_ANALYZE_BIT_STREAM, &packet, nullptr), kDecodeErrMemOverflow);
}

TEST_F(ApiInput, ConfigurationsAreCopiedIntoSlotsThatThePluginSees)
{
    void* handle = open({kPicType, kPicType2});
    AI_INPUT_DATA_PACKET packet = yuvPacket(AI_VCA_YUV_PLANAR_420, 1);
    const std::string big(3000, 'b'); // larger than a slot's first buffer
    ParamRecord rec{{kPicType, "first config"}, {kPicType2, big}};
    rec.param.bOrderExecute = 1;
    ASSERT_EQ(input(handle, AI_ANALYZE_VIDEO_PIC, &packet, &rec.param), 0);

    const auto records = sent();
    // One input with two types makes two events, each with the full parameter record behind the
    // frame; reading the first is enough to see both entries.
    ASSERT_EQ(records.size(), 2u);
    AI_INPUT_DATA_PARAM seen{};
    std::memcpy(&seen, records[0].data.data() + sizeof(DSP_VCA_PROC_BUF), sizeof seen);
    EXPECT_EQ(seen.aiVcaTypeNum, 2u);
    EXPECT_EQ(seen.bOrderExecute, 1u);
    // The plugin gets the address of the service's copy, so the host may reuse its configuration
    // buffer once the call has returned.
    EXPECT_NE(seen.aiVcaParam[0].pConfigParam, rec.param.aiVcaParam[0].pConfigParam);
    // Each listed type takes a slot of its own, even within one input, so that their results can
    // free them separately.
    EXPECT_NE(seen.aiVcaParam[0].bufIdx, seen.aiVcaParam[1].bufIdx);
    EXPECT_LT(seen.aiVcaParam[1].bufIdx, AI_PROC_PARAM_SLOTS);
    EXPECT_EQ(seen.aiVcaParam[1].configParamLen, big.size());
    // The caller's record is left as it was.
    EXPECT_EQ(rec.param.aiVcaParam[0].pConfigParam, rec.configs[0].data());
}

// freeSlotCount measures by sending inputs until one is refused, so it uses up the slots it
// counts. They stay taken until the results are let through, which is why the second count comes
// after waitResults.
TEST_F(ApiInput, FiveHundredThirteenthPendingConfigurationIsRefusedWithNothingChanged)
{
    void* handle = open({kPicType});
    PluginProbe::instance().clear();
    EXPECT_EQ(freeSlotCount(handle), AI_PROC_PARAM_SLOTS);
    EXPECT_EQ(sent().size(), AI_PROC_PARAM_SLOTS) << "the refused input reached no plugin";

    // Once the results come back the slots are free again.
    PluginProbe::instance().answer(PLUGIN_EVENT_RESULT, kPicType, 0);
    ASSERT_TRUE(PluginProbe::instance().waitResults(kPicType, AI_PROC_PARAM_SLOTS));
    EXPECT_EQ(freeSlotCount(handle), AI_PROC_PARAM_SLOTS);
}

// One input takes two slots here. The first type's result is delivered and frees its slot, while
// the held second type keeps the other, leaving one fewer than the full number.
TEST_F(ApiInput, ResultOfOneTypeFreesThatTypesSlotOnly)
{
    void* handle = open({kPicType, kPicType2});
    ASSERT_EQ(AI_setCallBack(handle, kPicType, &UserSink::userFunction, nullptr, 0), 0);
    PluginProbe::instance().answer(PLUGIN_EVENT_RESULT, kPicType2, 1); // the second type's result stays out
    AI_INPUT_DATA_PACKET packet = yuvPacket(AI_VCA_YUV_PLANAR_420, 9);
    ParamRecord rec{{kPicType, "one"}, {kPicType2, "two"}};
    ASSERT_EQ(input(handle, AI_ANALYZE_VIDEO_PIC, &packet, &rec.param), 0);
    ASSERT_EQ(UserSink::instance().waitFor(1).size(), 1u);
    // Results arrive asynchronously, so the test waits for the probe's count as well as for the
    // delivery before it measures the slots.
    ASSERT_TRUE(PluginProbe::instance().waitResults(kPicType, 1));
    EXPECT_EQ(freeSlotCount(handle), AI_PROC_PARAM_SLOTS - 1);
}

// No callback is set on purpose: giving the slot back must not depend on there being a user
// function to deliver to.
TEST_F(ApiInput, ResultWithoutUserFunctionStillFreesItsSlot)
{
    void* handle = open({kPicType});
    AI_INPUT_DATA_PACKET packet = yuvPacket(AI_VCA_YUV_PLANAR_420, 2);
    ParamRecord rec{{kPicType, "config"}};
    ASSERT_EQ(input(handle, AI_ANALYZE_VIDEO_PIC, &packet, &rec.param), 0);
    ASSERT_TRUE(PluginProbe::instance().waitResults(kPicType, 1));
    EXPECT_EQ(freeSlotCount(handle), AI_PROC_PARAM_SLOTS);
}

// A status report says nothing about the end of an input, so its slot has to stay taken. Two
// inputs that answer only with reports leave two slots fewer.
TEST_F(ApiInput, StatusReportsReachTheUserAndFreeNothing)
{
    void* handle = open({kPicType});
    ASSERT_EQ(AI_setCallBack(handle, kPicType, &UserSink::userFunction, nullptr, 0), 0);
    AI_INPUT_DATA_PACKET packet = yuvPacket(AI_VCA_YUV_PLANAR_420, 3);
    ParamRecord status{{kPicType, "status"}};
    status.answers(AI_CALLBACK_STATUS, 1);
    ParamRecord other{{kPicType, "other"}};
    other.answers(3, 1); // a third kind reaches the user as a status report
    ASSERT_EQ(input(handle, AI_ANALYZE_VIDEO_PIC, &packet, &status.param), 0);
    ASSERT_EQ(input(handle, AI_ANALYZE_VIDEO_PIC, &packet, &other.param), 0);
    const auto got = UserSink::instance().waitFor(2);
    ASSERT_EQ(got.size(), 2u);
    ASSERT_TRUE(PluginProbe::instance().waitResults(kPicType, 2));
    for (const Delivery& d : got) {
        EXPECT_EQ(d.callBackType, static_cast<uint32_t>(AI_CALLBACK_STATUS));
        EXPECT_EQ(d.aiVcaType, kPicType);
        EXPECT_EQ(d.result.frameNum, 3u);
    }
    EXPECT_EQ(freeSlotCount(handle), AI_PROC_PARAM_SLOTS - 2);
}

// One input answers three times, yet it owns a single slot. The extra results must not release
// slots that later inputs hold by then.
TEST_F(ApiInput, RepeatedResultsOfOneInputFreeOnlyItsOwnSlot)
{
    void* handle = open({kPicType});
    AI_INPUT_DATA_PACKET packet = yuvPacket(AI_VCA_YUV_PLANAR_420, 4);
    ParamRecord rec{{kPicType, "config"}};
    rec.answers(AI_CALLBACK_RESULT, 3);
    PluginProbe::instance().answer(PLUGIN_EVENT_RESULT, kPicType, 1);
    ASSERT_EQ(input(handle, AI_ANALYZE_VIDEO_PIC, &packet, &rec.param), 0);
    // The later inputs take the other slots; then the three results of the first come back.
    EXPECT_EQ(freeSlotCount(handle), AI_PROC_PARAM_SLOTS - 1);
    PluginProbe::instance().answer(PLUGIN_EVENT_RESULT, kPicType, 0);
    // The first input brings 3 results and the inputs that filled the other slots bring
    // AI_PROC_PARAM_SLOTS - 1, which makes AI_PROC_PARAM_SLOTS + 2 in all.
    ASSERT_TRUE(PluginProbe::instance().waitResults(kPicType, AI_PROC_PARAM_SLOTS + 2));
    EXPECT_EQ(freeSlotCount(handle), AI_PROC_PARAM_SLOTS) << "all results are in";
}

TEST_F(ApiInput, RecordListingMoreTypesThanItHoldsIsRefusedBeforeAnySlotIsTaken)
{
    void* handle = open({kPicType});
    AI_INPUT_DATA_PACKET packet = yuvPacket(AI_VCA_YUV_PLANAR_420, 5);
    ParamRecord rec{{kPicType, "a"}, {kPicType, "b"}, {kPicType, "c"}, {kPicType, "d"}};
    // The count claims a fifth entry while only four were filled in. AI_inputData checks the count
    // before it asks for slots, so nothing has to be given back.
    rec.param.aiVcaTypeNum = 5;
    PluginProbe::instance().clear();
    EXPECT_EQ(input(handle, AI_ANALYZE_VIDEO_PIC, &packet, &rec.param), kApiErrParam);
    EXPECT_TRUE(sent().empty());
    EXPECT_EQ(freeSlotCount(handle), AI_PROC_PARAM_SLOTS);
}

// Slots are taken before the input is dispatched, so every road that ends without a plugin must
// return them, including refused and silently dropped inputs.
TEST_F(ApiInput, InputsThatReachNoPluginGiveTheirSlotsBack)
{
    void* handle = open({kPicType, kStreamType});
    ParamRecord rec{{kStreamType, "stream"}, {kPicType, "picture"}};
    AI_INPUT_DATA_PACKET packet{};
    packet.dataFormat = AI_VCA_BIT_STREAM_DATA;
    uint8_t mediaHead[40] = {};
    // The order walks the stream gate through its states: before the header, open, and after the
    // end. From the second round on, the first entry meets the end mark of the round before.
    const uint32_t roads[] = {AI_ANALYZE_BIT_STREAM,   AI_ANALYZE_DATA_HEADER,    AI_ANALYZE_BIT_STREAM,
                              AI_ANALYZE_DATA_END,     AI_ANALYZE_BIT_STREAM,     AI_ANALYZE_AUDIO,
                              AI_ANALYZE_HUMAN_MODULE, AI_ANALYZE_VEHICLE_MODULE, AI_ANALYZE_CTF};
    // Nine roads, 200 rounds and two types ask for 3600 slots, far more than the pool holds, so
    // even a leak on a single road would show in the final count. The return values are ignored
    // because they differ by road.
    for (int round = 0; round < 200; ++round)
        for (const uint32_t dataType : roads)
            (void)input(handle, dataType, &packet, &rec.param, mediaHead);

    // A failing SendData of the only listed type gives its slot back too.
    PluginProbe::instance().answer(PLUGIN_EVENT_SEND_DATA, kPicType, 0x36000004);
    AI_INPUT_DATA_PACKET picture = yuvPacket(AI_VCA_YUV_PLANAR_420, 6);
    ParamRecord one{{kPicType, "picture"}};
    // The rounds outnumber the slots. If a failed send kept its slot, the pool would run dry and
    // the answer would change from the plugin's code to a refusal for want of slots.
    for (int round = 0; round < 600; ++round)
        ASSERT_EQ(input(handle, AI_ANALYZE_VIDEO_PIC, &picture, &one.param), 0x36000004);
    // Sending must work again before the count, since freeSlotCount itself sends inputs.
    PluginProbe::instance().answer(PLUGIN_EVENT_SEND_DATA, kPicType, 0);
    EXPECT_EQ(freeSlotCount(handle), AI_PROC_PARAM_SLOTS);
}

TEST_F(ApiInput, FailingSendDataOfOneTypeReturnsTheFirstFailureAndFreesTheFailedSlotsOnly)
{
    void* handle = open({kPicType, kPicType2, kStreamType});
    AI_INPUT_DATA_PACKET picture = yuvPacket(AI_VCA_YUV_PLANAR_420, 7);
    PluginProbe::instance().answer(PLUGIN_EVENT_RESULT, kPicType, 1);
    PluginProbe::instance().answer(PLUGIN_EVENT_SEND_DATA, kPicType2, 0x36000002);
    // The failing type is listed first and the working one second, so the test also shows that a
    // failure does not stop the types after it from being sent.
    ParamRecord rec{{kPicType2, "fails"}, {kPicType, "held"}};
    EXPECT_EQ(input(handle, AI_ANALYZE_VIDEO_PIC, &picture, &rec.param), 0x36000002);
    EXPECT_EQ(freeSlotCount(handle), AI_PROC_PARAM_SLOTS - 1) << "the held type keeps its slot";

    // Now both types fail with different codes, and the one listed first decides the answer:
    // 0x36000001 for kPicType, not 0x36000002.
    PluginProbe::instance().answer(PLUGIN_EVENT_SEND_DATA, kPicType, 0x36000001);
    ParamRecord both{{kPicType, "a"}, {kPicType2, "b"}};
    void* second = open({kPicType, kPicType2});
    EXPECT_EQ(input(second, AI_ANALYZE_VIDEO_PIC, &picture, &both.param), 0x36000001);
}

} // namespace
