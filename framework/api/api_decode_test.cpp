// The decode callback: decoded pictures and stream frames to the user of the decode type and
// to analysis, decode errors to the users of the analysis types, the decoder-reset notice, and
// the slots of pictures that travel through the picture decoder.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <condition_variable>
#include <cstring>
#include <thread>

#include "api_test_support.h"
#include "decode_fake.h"
#include "error_codes.h"
#include "thread_state.h"
#include "wait_until.h"

using namespace apitest;
using namespace vez_codes;

namespace {

class ApiDecode : public ServiceTest {
protected:
    static DecodeFakeChannel decoder(uint32_t n)
    {
        DecodeFakeChannel c{};
        decode_fake_channel(n, &c);
        return c;
    }
    void registerUsers(void* handle, std::initializer_list<uint32_t> types)
    {
        for (const uint32_t type : types)
            ASSERT_EQ(AI_setCallBack(handle, type, &UserSink::userFunction, nullptr, 0), 0);
    }
    // Sends a JPEG picture with its record; the picture decoder keeps a copy of both.
    void sendJpeg(void* handle, ParamRecord& rec)
    {
        AI_INPUT_DATA_PACKET packet{};
        packet.dataFormat = AI_VCA_JPEG_DATA;
        packet.dataLen = 1000;
        rec.param.magicNum = 0x12345678;
        rec.param.dataLen = 1000;
        ASSERT_EQ(input(handle, AI_ANALYZE_VIDEO_PIC, &packet, &rec.param), 0);
    }
    static DSP_VCA_PROC_BUF decodedFrame(uint32_t frameNum, int32_t frameIdx)
    {
        DSP_VCA_PROC_BUF frame{};
        frame.frameNum = frameNum;
        frame.width = 1280;
        frame.height = 720;
        frame.pixelFormat = 3;
        frame.decFrameIdx = frameIdx;
        return frame;
    }
    static std::vector<Delivery> deliveriesOf(const std::vector<Delivery>& all, uint32_t retValue)
    {
        std::vector<Delivery> out;
        for (const auto& d : all)
            if (d.retValue == retValue)
                out.push_back(d);
        return out;
    }
};

TEST_F(ApiDecode, JpegPictureCarriesItsRecordThroughTheDecoderToUserAndPlugin)
{
    void* handle = open({AI_VCA_DECODE_JPEG, kPicType});
    registerUsers(handle, {AI_VCA_DECODE_JPEG, kPicType});
    ParamRecord rec{{kPicType, "picture config"}};
    sendJpeg(handle, rec);
    DecodeFakeChannel pictures = decoder(0);
    ASSERT_EQ(pictures.sends, 1u);
    EXPECT_EQ(pictures.lastParam.magicNum, 0x12345678u);
    EXPECT_NE(pictures.lastParam.aiVcaParam[0].pConfigParam, rec.param.aiVcaParam[0].pConfigParam)
        << "the decoder gets the record with the slot";

    DSP_VCA_PROC_BUF frame = decodedFrame(41, 2);
    EXPECT_EQ(decode_fake_deliver(0, AI_CALLBACK_RESULT, 0, &frame, &pictures.lastParam), 0);
    const auto got = UserSink::instance().waitFor(2);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].aiVcaType, static_cast<uint32_t>(AI_ANALYZE_VIDEO_PIC)) << "the decode user first";
    EXPECT_EQ(got[1].aiVcaType, kPicType);
    EXPECT_EQ(got[1].result.frameNum, 41u);
    const auto sends = PluginProbe::instance().events(PLUGIN_EVENT_SEND_DATA);
    ASSERT_EQ(sends.size(), 1u);
    EXPECT_EQ(sends[0].data.size(), sizeof(DSP_VCA_PROC_BUF) + sizeof(AI_INPUT_DATA_PARAM));
    EXPECT_EQ(decode_fake_releases(nullptr), 0u) << "pictures are not released";
    ASSERT_TRUE(PluginProbe::instance().waitResults(kPicType, 1));
    EXPECT_EQ(freeSlotCount(handle), AI_PROC_PARAM_SLOTS) << "the plugin's result gave the slot back";
}

TEST_F(ApiDecode, PictureWithoutRecordIsRefused)
{
    void* handle = open({kPicType});
    DSP_VCA_PROC_BUF frame = decodedFrame(1, 0);
    EXPECT_EQ(decode_fake_deliver(0, AI_CALLBACK_RESULT, 0, &frame, nullptr), -1);
    EXPECT_EQ(decode_fake_deliver(0, AI_CALLBACK_STATUS, 0, &frame, nullptr), 0) << "only frames are handled";
    EXPECT_TRUE(PluginProbe::instance().events(PLUGIN_EVENT_SEND_DATA).empty());
    (void)handle;
}

TEST_F(ApiDecode, PictureOfADecodeOnlyChannelGivesItsSlotsBack)
{
    void* handle = open({AI_VCA_DECODE_JPEG, kPicType});
    registerUsers(handle, {AI_VCA_DECODE_JPEG});
    // A record listing only the decode type: the picture reaches no plugin.
    ParamRecord rec{{AI_VCA_DECODE_JPEG, "decode only"}};
    sendJpeg(handle, rec);
    DSP_VCA_PROC_BUF frame = decodedFrame(1, 0);
    ASSERT_EQ(UserSink::instance().all().size(), 0u);
    AI_INPUT_DATA_PARAM kept = decoder(0).lastParam;
    // The analysis channel refuses a record without an analysis type: not handed on.
    EXPECT_EQ(decode_fake_deliver(0, AI_CALLBACK_RESULT, 0, &frame, &kept), -1);
    EXPECT_EQ(UserSink::instance().waitFor(1).size(), 1u);
    EXPECT_EQ(freeSlotCount(handle), AI_PROC_PARAM_SLOTS);
}

TEST_F(ApiDecode, FailedJpegDecodeReachesTheUsersOfTheListedTypesAndFreesTheirSlots)
{
    void* handle = open({AI_VCA_DECODE_JPEG, kPicType, kPicType2});
    registerUsers(handle, {AI_VCA_DECODE_JPEG, kPicType, kPicType2});
    ParamRecord rec{{kPicType, "one"}, {kPicType2, "two"}};
    sendJpeg(handle, rec);
    AI_INPUT_DATA_PARAM kept = decoder(0).lastParam;
    DSP_VCA_PROC_BUF frame{};
    EXPECT_EQ(decode_fake_deliver(0, AI_CALLBACK_RESULT, AI_DECODE_ERR_OVER_MAX_SUPPORT, &frame, &kept), 0);
    const auto got = UserSink::instance().waitFor(3);
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[0].aiVcaType, static_cast<uint32_t>(AI_ANALYZE_VIDEO_PIC));
    EXPECT_EQ(got[1].aiVcaType, kPicType);
    EXPECT_EQ(got[2].aiVcaType, kPicType2);
    for (const auto& d : got) {
        EXPECT_EQ(d.callBackType, static_cast<uint32_t>(AI_CALLBACK_RESULT));
        EXPECT_EQ(d.retValue, AI_DECODE_ERR_OVER_MAX_SUPPORT);
    }
    EXPECT_TRUE(PluginProbe::instance().events(PLUGIN_EVENT_SEND_DATA).empty());
    EXPECT_EQ(freeSlotCount(handle), AI_PROC_PARAM_SLOTS);
}

// A picture the picture decoder's ring has no room for yet is answered so (the host may offer it
// again), as stream data is; any other refusal of the decoder is for good, the format error.
// Either way nothing was taken and the record's slots are free again.
TEST_F(ApiDecode, APictureWithoutRoomIsToldApartFromOneRefusedForGood)
{
    void* handle = open({AI_VCA_DECODE_JPEG, kPicType});
    struct Case {
        uint32_t decoderAnswer;
        int32_t answer;
    };
    const Case cases[] = {
        {AI_DECODE_ERR_OVERFLOW, static_cast<int32_t>(AI_DECODE_ERR_OVERFLOW)},
        {AI_DECODE_ERR_PARAM, kApiErrDataFormat},
        {AI_DECODE_ERR_DATA_FORMAT, kApiErrDataFormat},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.decoderAnswer);
        decode_fake_fail("DspAiSendDataToDecode", c.decoderAnswer);
        ParamRecord rec{{kPicType, "picture config"}};
        AI_INPUT_DATA_PACKET packet{};
        packet.dataFormat = AI_VCA_JPEG_DATA;
        packet.dataLen = 1000;
        rec.param.magicNum = AI_DECODE_PICTURE_MAGIC;
        rec.param.dataLen = 1000;
        EXPECT_EQ(input(handle, AI_ANALYZE_VIDEO_PIC, &packet, &rec.param), c.answer);
    }
    decode_fake_fail("DspAiSendDataToDecode", 0);
    EXPECT_EQ(decoder(0).sends, 0u);
    EXPECT_EQ(freeSlotCount(handle), AI_PROC_PARAM_SLOTS);
}

TEST_F(ApiDecode, StreamFrameReachesTheDecodeUserOnceAndAnalysisOnceAndIsReleased)
{
    for (const bool decodeTypeFirst : {true, false}) {
        void* handle = decodeTypeFirst ? open({AI_VCA_DECODE_VIDEO, kStreamType, kStreamType2})
                                       : open({kStreamType, AI_VCA_DECODE_VIDEO});
        registerUsers(handle, {AI_VCA_DECODE_VIDEO, kStreamType});
        const uint32_t stream = 0; // the only decoder of the channel
        ASSERT_TRUE(decoder(stream).open);
        PluginProbe::instance().clear();
        const size_t before = UserSink::instance().all().size();
        DSP_VCA_PROC_BUF frame = decodedFrame(77, 5);
        EXPECT_EQ(decode_fake_deliver(stream, AI_CALLBACK_RESULT, 0, &frame, nullptr), 0);

        const auto sends = PluginProbe::instance().events(PLUGIN_EVENT_SEND_DATA);
        ASSERT_EQ(sends.size(), decodeTypeFirst ? 2u : 1u) << "every open stream type, once";
        EXPECT_EQ(sends[0].data.size(), sizeof(DSP_VCA_PROC_BUF)) << "stream frames come without record";
        const auto got = UserSink::instance().waitFor(before + 2);
        ASSERT_EQ(got.size(), before + 2);
        size_t decodeDeliveries = 0;
        for (size_t i = before; i < got.size(); ++i)
            decodeDeliveries += got[i].aiVcaType == AI_ANALYZE_BIT_STREAM ? 1 : 0;
        EXPECT_EQ(decodeDeliveries, 1u);

        DecodeFakeRelease last{};
        EXPECT_EQ(decode_fake_releases(&last), decodeTypeFirst ? 1u : 2u) << "released wherever 41 is listed";
        EXPECT_EQ(last.frameIdx, 5);
        EXPECT_EQ(last.decodeChan, stream);
        ASSERT_EQ(AI_destroyHandle(handle), 0);
    }
}

// A decode user that holds the frame it is given until the test lets it go (at most two
// seconds): the frame stays on its way to analysis meanwhile.
struct HeldDelivery {
    static HeldDelivery& instance()
    {
        static HeldDelivery held;
        return held;
    }
    static void userFunction(AI_RESULT_BACK_INFO*)
    {
        HeldDelivery& self = instance();
        std::unique_lock lock(self.mutex);
        self.inside = true;
        self.changed.notify_all();
        self.changed.wait_for(lock, std::chrono::seconds(60), [&] { return self.released; });
    }
    std::mutex mutex;
    std::condition_variable changed;
    bool inside = false;
    bool released = false;
};

TEST_F(ApiDecode, AFrameHeldOnItsWayWhileItsHandleGoesReachesNoOtherHandle)
{
    void* old = open({AI_VCA_DECODE_VIDEO, kStreamType});
    ASSERT_EQ(AI_setCallBack(old, AI_VCA_DECODE_VIDEO, &HeldDelivery::userFunction, nullptr, 0), 0);
    PluginProbe::instance().clear();
    HeldDelivery& held = HeldDelivery::instance();
    std::thread feeder([&] {
        DSP_VCA_PROC_BUF frame = decodedFrame(0x5A000001, -1);
        (void)decode_fake_deliver(0, AI_CALLBACK_RESULT, 0, &frame, nullptr);
    });
    {
        std::unique_lock lock(held.mutex);
        ASSERT_TRUE(held.changed.wait_for(lock, std::chrono::seconds(60), [&] { return held.inside; }))
            << "the frame did not reach the decode user";
    }
    // The frame knows its analysis channel and waits in the decode user. The handle goes, and
    // a picture handle is made that may take the analysis channel given back: once the destroy
    // has returned, or sleeps (waiting for the frame on its way, its first wait).
    std::atomic<bool> destroyed{false};
    std::atomic<pid_t> destroyerTid{0};
    std::thread destroyer([&] {
        destroyerTid = currentThreadId();
        EXPECT_EQ(AI_destroyHandle(old), 0);
        destroyed.store(true);
    });
    EXPECT_TRUE(waitUntil([&] { return destroyed.load() || (destroyerTid != 0 && threadSleeps(destroyerTid)); },
                          std::chrono::seconds(60), "the old handle's destroy returning or waiting"));
    void* next = open({kPicType});
    {
        std::lock_guard lock(held.mutex);
        held.released = true;
    }
    held.changed.notify_all();
    feeder.join();
    destroyer.join();
    for (const auto& e : PluginProbe::instance().events(PLUGIN_EVENT_SEND_DATA))
        EXPECT_NE(e.type, kPicType) << "the old handle's stream frame reached the picture plugin";
    ASSERT_EQ(AI_destroyHandle(next), 0);
}

TEST_F(ApiDecode, FramesOnTheirWayWhenAHandleGoesNeverReachTheNextHandlesPlugin)
{
    // A stream is fed while its handle is destroyed and, at the same time, another handle is
    // made that takes the analysis channel given back. The new handle analyses pictures
    // only: a stream frame reaching its plugin came from the old handle's decoder.
    constexpr uint32_t kOldStream = 0x5A000000;
    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE(round);
        PluginProbe::instance().clear();
        void* old = open({kStreamType});
        const uint32_t stream = 0; // the only decoder open
        ASSERT_TRUE(decoder(stream).open);
        std::atomic<bool> stop{false};
        std::atomic<bool> go{false};
        std::atomic<uint32_t> fed{0};
        std::thread feeder([&] {
            for (uint32_t i = 0; !stop.load(); ++i) {
                DSP_VCA_PROC_BUF frame = decodedFrame(kOldStream + i, -1);
                if (decode_fake_deliver(stream, AI_CALLBACK_RESULT, 0, &frame, nullptr) == 0)
                    fed.fetch_add(1);
            }
        });
        void* next = nullptr;
        std::thread creator([&] {
            while (!go.load())
                std::this_thread::yield();
            next = open({kPicType});
        });
        while (fed.load() < 2)
            std::this_thread::yield();
        go.store(true);
        ASSERT_EQ(AI_destroyHandle(old), 0);
        creator.join();
        stop.store(true);
        feeder.join();
        ASSERT_NE(next, nullptr);
        for (const auto& e : PluginProbe::instance().events(PLUGIN_EVENT_SEND_DATA)) {
            DSP_VCA_PROC_BUF frame{};
            ASSERT_GE(e.data.size(), sizeof frame);
            std::memcpy(&frame, e.data.data(), sizeof frame);
            EXPECT_FALSE(e.type == kPicType && (frame.frameNum & 0xFF000000u) == kOldStream)
                << "frame " << (frame.frameNum - kOldStream) << " of the old stream reached the new plugin";
        }
        ASSERT_EQ(AI_destroyHandle(next), 0);
    }
}

TEST_F(ApiDecode, ResetNoticeEmptiesTheStreamTypesAndReachesTheDecodeUserWithoutARelease)
{
    void* handle = open({kStreamType, AI_VCA_DECODE_VIDEO, kPicType});
    registerUsers(handle, {AI_VCA_DECODE_VIDEO, kStreamType, kPicType});
    PluginProbe::instance().clear();
    DSP_VCA_PROC_BUF frame{};
    EXPECT_EQ(decode_fake_deliver(0, AI_CALLBACK_RESULT, AI_DECODE_NOTIFY_RESET, &frame, nullptr), 0);

    std::vector<std::pair<uint32_t, uint32_t>> configs;
    for (const auto& e : PluginProbe::instance().events(PLUGIN_EVENT_SET_CONFIG))
        configs.emplace_back(e.type, e.arg);
    EXPECT_EQ(configs, (std::vector<std::pair<uint32_t, uint32_t>>{{kStreamType, AI_SET_CONFIG_RESET_VCA_BUF}}));
    const auto got = UserSink::instance().waitFor(1);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].aiVcaType, static_cast<uint32_t>(AI_ANALYZE_BIT_STREAM));
    EXPECT_EQ(got[0].retValue, AI_DECODE_NOTIFY_RESET);
    EXPECT_EQ(decode_fake_releases(nullptr), 0u);

    // When the stream type cannot drop its frames, its user hears of the notice as an error.
    PluginProbe::instance().answer(PLUGIN_EVENT_SET_CONFIG, kStreamType, 0x23000001);
    EXPECT_EQ(decode_fake_deliver(0, AI_CALLBACK_RESULT, AI_DECODE_NOTIFY_RESET, &frame, nullptr), 0);
    const auto after = UserSink::instance().waitFor(3);
    ASSERT_EQ(after.size(), 3u);
    EXPECT_EQ(after[1].aiVcaType, kStreamType);
    EXPECT_EQ(after[1].retValue, AI_DECODE_NOTIFY_RESET);
    EXPECT_EQ(decode_fake_releases(nullptr), 0u);
}

TEST_F(ApiDecode, StreamDecodeErrorReachesTheStreamUsersOnly)
{
    void* handle = open({AI_VCA_DECODE_VIDEO, kStreamType, kPicType});
    registerUsers(handle, {AI_VCA_DECODE_VIDEO, kStreamType, kPicType});
    DSP_VCA_PROC_BUF frame{};
    EXPECT_EQ(decode_fake_deliver(0, AI_CALLBACK_RESULT, AI_DECODE_ERR_NO_RESOURCE, &frame, nullptr), 0);
    const auto got = deliveriesOf(UserSink::instance().waitFor(2), AI_DECODE_ERR_NO_RESOURCE);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].aiVcaType, static_cast<uint32_t>(AI_ANALYZE_BIT_STREAM));
    EXPECT_EQ(got[1].aiVcaType, kStreamType);
    EXPECT_EQ(decode_fake_releases(nullptr), 0u);
}

} // namespace
