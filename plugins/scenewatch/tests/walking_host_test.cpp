// The walking squares in a host process: ./AI_lib holds a scene plugin file (the one with the
// real detector and tracking modules and a scripted classifier in the third link, or the plugin
// itself with every module real), ./model/ped the kit's scene models; decoded frames from the decode-control stand-in
// come back through the service as type-43 results every frame, with the tracked square and the search index packet of
// the square that left; with the plugin file whose rule engine gets its classification answers
// (SCENEWATCH_HOST_ALARMS), a line rule set through AI_setConfig gives one alarm with the scene
// and the object JPEG.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "ai_api.h"
#include "ai_vca_rule_records.h"
#include "ai_vca_records.h"
#include "ai_vca_results.h"
#include "decode_fake.h"
#include "host_service.h"
#include "kit_models.h"
#include "alarm_pictures.h"
#include "walking_scene.h"

namespace {

using namespace std::chrono_literals;

struct Delivered {
    uint32_t retValue = 0;
    AI_VCA_PED_OUT_INFO out{};
    std::vector<uint8_t> packet;  // the index packet when the frame carries one
    std::vector<uint8_t> picture; // the alarm picture data when the frame carries one

    static Delivered from(const AI_RESULT_BACK_INFO& info);
};

Delivered Delivered::from(const AI_RESULT_BACK_INFO& info)
{
    Delivered d;
    d.retValue = info.retValue;
    if (info.pResult != nullptr && info.resultLen == sizeof(AI_VCA_PED_OUT_INFO)) {
        std::memcpy(&d.out, info.pResult, sizeof d.out);
        if (d.out.bIndexReady != 0 && d.out.pIndexPacket != nullptr && d.out.indexLen > 48) {
            const auto* p = static_cast<const uint8_t*>(d.out.pIndexPacket) + 48;
            d.packet.assign(p, p + d.out.indexLen - 48);
        }
        if (d.out.pPicData != nullptr && d.out.picLen != 0) {
            const auto* p = static_cast<const uint8_t*>(d.out.pPicData);
            d.picture.assign(p, p + d.out.picLen);
        }
    }
    return d;
}

using Deliveries = HostResults<Delivered, 120>;

uint32_t u32(const std::vector<uint8_t>& b, size_t at)
{
    uint32_t v = 0;
    std::memcpy(&v, &b[at], 4);
    return v;
}

// One service for the program: the sandbox, AI_init and the scene models; a handle per case.
class WalkingHost : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        HostService::start(SCENEWATCH_HOST_PLUGIN_FILE, [](const std::filesystem::path& runFolder) {
            stageKitModelFolder(runFolder, "VEZ_PED_MODELS");
        });
        if (HasFatalFailure())
            return;
        AI_MODEL_PARAM model{};
        model.aiVcaLibType = AI_VCA_SCENE_LIB_TYPE;
        model.aiVcaType = AI_VCA_PED_CLS_VIDEO;
        ASSERT_EQ(AI_loadModule(&model), 0);
    }

    void SetUp() override { openHandle(); }

    void openHandle()
    {
        AI_CREATE_PARAM create{};
        create.aiVcaTypeNum = 1;
        create.aiVcaType[0] = AI_VCA_PED_CLS_VIDEO;
        ASSERT_EQ(AI_createHandle(&create, &handle), 0);
        ASSERT_EQ(AI_setCallBack(handle, type, &Deliveries::userFunction, &type, sizeof type), 0);
    }

    void TearDown() override { EXPECT_EQ(AI_destroyHandle(handle), 0); }

    void* handle = nullptr;
    uint32_t type = AI_VCA_PED_CLS_VIDEO;
};

// One square walks for two seconds and leaves, a second one a second later: the second
// square's index record flushes the packet that holds the first one's.
constexpr int kFrames = 42, kLeaves = 24, kSecondLeaves = 36;

scene::Scene twoSquaresLeaving()
{
    walking::Square first;
    walking::Square second;
    second.y = 320.0 / 480;
    scene::Scene s;
    s.width = 800;
    s.height = 480;
    s.seed = 43;
    for (int f = 0; f < kFrames; ++f) {
        std::vector<scene::Rect> rects;
        if (f < kLeaves)
            rects.push_back({first.xAt(f), first.y, first.w, first.h, walking::kBlueY, 7u});
        if (f < kSecondLeaves)
            rects.push_back({second.xAt(f), second.y, second.w, second.h, walking::kBlueY, 9u});
        s.frames.push_back(rects);
    }
    return s;
}

TEST_F(WalkingHost, DecodedFramesGiveTrackedTargetsAndAnIndexPacket)
{
    const scene::Scene s = twoSquaresLeaving();
    walking::Walker w(s);
    std::set<int32_t> ids;
    std::vector<uint8_t> packet;
    uint32_t packetStamp = 0;
    while (w.next()) {
        const int i = w.index();
        const uint32_t stamp = static_cast<uint32_t>(i * 1000 / 12);
        DSP_VCA_PROC_BUF frame = w.frame().buf(static_cast<uint32_t>(i + 1), stamp);
        frame.bVideoRange = 1;
        ASSERT_EQ(decode_fake_deliver(0, AI_CALLBACK_RESULT, 0, &frame, nullptr), 0);
        Delivered d;
        ASSERT_TRUE(Deliveries::instance().next(d)) << "no result for frame " << i;
        ASSERT_EQ(d.retValue, 0u) << "frame " << i;
        EXPECT_EQ(d.out.frameNum, static_cast<uint32_t>(i + 1));
        EXPECT_LE(d.out.targetNum, 2u);
        for (uint32_t t = 0; t < d.out.targetNum; ++t)
            ids.insert(d.out.target[t].id);
        if (!d.packet.empty() && packet.empty()) {
            packet = d.packet;
            packetStamp = stamp;
        }
    }
    EXPECT_GE(ids.size(), 2u);
    ASSERT_FALSE(packet.empty()) << "no index packet";
    EXPECT_EQ(u32(packet, 0), 0x48474956u);
    EXPECT_EQ(u32(packet, 4), 1u);
    EXPECT_EQ(u32(packet, 8), packet.size());
    // The first square's record: its id is one of the tracked ones; the packet leaves within
    // two seconds of stream time after the square left.
    ASSERT_GE(packet.size(), 24u + 36u);
    EXPECT_EQ(u32(packet, 24), 0x10474754u);
    int32_t id = 0;
    std::memcpy(&id, &packet[24 + 22], 4);
    EXPECT_EQ(ids.count(id), 1u);
    EXPECT_LE(packetStamp, static_cast<uint32_t>(kLeaves * 1000 / 12 + 2000));
}

// A stream on a channel of its own after another one (as a remote host's later streams are),
// its frames' time stamps from 0 again and its dates an hour on: its first result carries the
// record the packet still held of the stream before (the second square's), and then its packets
// leave in the same frames as the first stream's, with the same lengths.
TEST_F(WalkingHost, AStreamAfterAnotherGivesThePacketsOfTheFirstAfterTheRecordLeftOver)
{
    const scene::Scene s = twoSquaresLeaving();
    // The packet each frame of a stream carries (empty: none).
    const auto feed = [&](int16_t hour) {
        std::vector<std::vector<uint8_t>> packets;
        walking::Walker w(s);
        while (w.next()) {
            const int i = w.index();
            DSP_VCA_PROC_BUF frame = w.frame().buf(static_cast<uint32_t>(i + 1), static_cast<uint32_t>(i * 1000 / 12));
            frame.bVideoRange = 1;
            frame.bStreamStart = i == 0 ? 1 : 0;
            frame.dateTime.hour = hour;
            EXPECT_EQ(decode_fake_deliver(0, AI_CALLBACK_RESULT, 0, &frame, nullptr), 0);
            Delivered d;
            if (!Deliveries::instance().next(d)) {
                ADD_FAILURE() << "no result for frame " << i << " of the stream at hour " << hour;
                break;
            }
            EXPECT_EQ(d.retValue, 0u) << "frame " << i;
            packets.push_back(d.packet);
        }
        return packets;
    };
    const std::vector<std::vector<uint8_t>> first = feed(12);
    ASSERT_EQ(AI_destroyHandle(handle), 0);
    openHandle();
    if (HasFatalFailure())
        return;
    const std::vector<std::vector<uint8_t>> second = feed(13);
    ASSERT_EQ(first.size(), static_cast<size_t>(kFrames));
    ASSERT_EQ(second.size(), static_cast<size_t>(kFrames));

    int32_t firstId = 0;
    for (size_t i = 1; i < first.size(); ++i)
        if (!first[i].empty() && firstId == 0)
            std::memcpy(&firstId, &first[i][24 + 22], 4);
    ASSERT_NE(firstId, 0) << "no index packet in the first stream";
    for (size_t i = 1; i < first.size(); ++i)
        EXPECT_EQ(second[i].size(), first[i].size()) << "the packet of frame " << i;
    const std::vector<uint8_t>& leftOver = second[0];
    ASSERT_GE(leftOver.size(), 24u + 36u) << "the record left over from the stream before is lost";
    EXPECT_EQ(u32(leftOver, 0), 0x48474956u);
    EXPECT_EQ(u32(leftOver, 24), 0x10474754u);
    EXPECT_EQ(leftOver.size(), 24u + ((leftOver[24 + 4] | (leftOver[24 + 5] << 8)) + 3u) / 4u * 4u) << "one record";
    int32_t leftId = 0;
    std::memcpy(&leftId, &leftOver[24 + 22], 4);
    EXPECT_NE(leftId, firstId) << "the second square's record";
}

// A frame's targets as a type-43 line names them: id and box, in the line's four decimals.
std::string targetsOf(const AI_VCA_PED_OUT_INFO& out)
{
    std::string text;
    for (uint32_t t = 0; t < out.targetNum && t < AI_VCA_PED_TARGETS; ++t) {
        const AI_VCA_PED_TARGET& g = out.target[t];
        char one[96];
        std::snprintf(one, sizeof one, "{%d %.4f %.4f %.4f %.4f}", static_cast<int>(g.id), static_cast<double>(g.x),
                      static_cast<double>(g.y), static_cast<double>(g.width), static_cast<double>(g.height));
        text += one;
    }
    return text;
}

// A stream on a channel opened after others shows the targets it showed on the channel before
// them, frame by frame: track ids and boxes (their classes follow the classifier's timing), as a
// remote host's streams come. In between come a stream cut off with its square in the picture
// after an odd number of frames (the detector looks at every second frame: the channel after it
// must not start in the middle of that beat), then a stream closed while its frames' results
// are on their way.
TEST_F(WalkingHost, AStreamAfterCutStreamsShowsTheTargetsOfTheChannelBefore)
{
    const scene::Scene s = twoSquaresLeaving();
    walking::Square elsewhere;
    elsewhere.x0 = 400.0 / 800;
    elsewhere.y = 96.0 / 480;
    const scene::Scene cut = walking::makeScene(800, 480, 21, elsewhere);
    // The targets of each frame of a stream whose every result is waited for.
    const auto feed = [&](const scene::Scene& sc, uint32_t firstNum) {
        std::vector<std::string> lines;
        walking::Walker w(sc);
        while (w.next()) {
            const int i = w.index();
            const uint32_t num = firstNum + static_cast<uint32_t>(i);
            DSP_VCA_PROC_BUF frame = w.frame().buf(num, static_cast<uint32_t>(i * 1000 / 12));
            frame.bVideoRange = 1;
            frame.bStreamStart = i == 0 ? 1 : 0;
            EXPECT_EQ(decode_fake_deliver(0, AI_CALLBACK_RESULT, 0, &frame, nullptr), 0);
            Delivered d;
            if (!Deliveries::instance().next(d)) {
                ADD_FAILURE() << "no result for frame " << num;
                break;
            }
            EXPECT_EQ(d.retValue, 0u) << "frame " << num;
            EXPECT_EQ(d.out.frameNum, num) << "a result of another frame";
            lines.push_back(targetsOf(d.out));
        }
        return lines;
    };
    // A result of a closed channel that still came in is no result of the next one.
    const auto reopen = [&] {
        ASSERT_EQ(AI_destroyHandle(handle), 0);
        Delivered late;
        while (!Deliveries::instance().empty())
            Deliveries::instance().next(late);
        openHandle();
    };
    const auto expectSame = [&](const std::vector<std::string>& later, const std::vector<std::string>& before,
                                const char* after) {
        ASSERT_EQ(later.size(), before.size()) << after;
        int differ = 0;
        for (size_t i = 0; i < before.size(); ++i)
            if (later[i] != before[i])
                ADD_FAILURE() << after << ": frame " << i + 1 << " (" << ++differ << " so far) shows " << later[i]
                              << ", " << before[i] << " before";
    };

    const std::vector<std::string> first = feed(s, 1);
    ASSERT_EQ(first.size(), static_cast<size_t>(kFrames));
    reopen();
    ASSERT_FALSE(HasFatalFailure());
    feed(cut, 1001);
    reopen();
    ASSERT_FALSE(HasFatalFailure());
    expectSame(feed(s, 1), first, "after a cut stream");

    reopen();
    ASSERT_FALSE(HasFatalFailure());
    walking::Walker w(cut);
    for (uint32_t num = 2001; num <= 2005 && w.next(); ++num) {
        DSP_VCA_PROC_BUF frame = w.frame().buf(num, 0);
        frame.bVideoRange = 1;
        EXPECT_EQ(decode_fake_deliver(0, AI_CALLBACK_RESULT, 0, &frame, nullptr), 0);
    }
    reopen();
    ASSERT_FALSE(HasFatalFailure());
    expectSame(feed(s, 1), first, "after a stream closed while its results were on their way");
}

#ifdef SCENEWATCH_HOST_ALARMS
TEST_F(WalkingHost, ALineRuleSetByTheHostGivesOneAlarmWithBothJpegs)
{
    // The line of tests/data/walk_line.txt (x = 0.28) across the square's path.
    auto list = std::make_unique<AI_PED_RULE_LIST>();
    std::memset(list.get(), 0, sizeof *list);
    list->ruleNum = 1;
    AI_PED_RULE& rule = list->rule[0];
    rule.id = 1;
    rule.enable = 1;
    rule.eventCode = AI_PED_EVENT_TRAVERSE_PLANE;
    rule.vertexNum = 2;
    rule.vertex[0] = AI_PED_POINT{0.28f, 0.1f};
    rule.vertex[1] = AI_PED_POINT{0.28f, 0.9f};
    rule.sensitivity = 50;
    AI_PED_SUB_PARAM sub{};
    sub.configType = AI_PED_CONFIG_RULES;
    sub.pConfig = list.get();
    sub.configLen = sizeof *list;
    AI_CONNECT_CONFIG_PARAM_INFO config{};
    config.configType = AI_SET_CONFIG_VCA_SUB_PARAM;
    config.aiVcaType = AI_VCA_PED_CLS_VIDEO;
    config.pBuf = &sub;
    config.bufSize = sizeof sub;
    ASSERT_EQ(AI_setConfig(handle, &config), 0);

    const walking::Square sq;
    const scene::Scene s = walking::makeScene(800, 480, 48, sq);
    walking::Walker w(s);
    std::vector<Delivered> alarms;
    while (w.next()) {
        const int i = w.index();
        DSP_VCA_PROC_BUF frame = w.frame().buf(static_cast<uint32_t>(i + 1), static_cast<uint32_t>(i * 1000 / 12));
        frame.bVideoRange = 1;
        ASSERT_EQ(decode_fake_deliver(0, AI_CALLBACK_RESULT, 0, &frame, nullptr), 0);
        Delivered d;
        ASSERT_TRUE(Deliveries::instance().next(d)) << "no result for frame " << i;
        ASSERT_EQ(d.retValue, 0u) << "frame " << i;
        if (d.out.bAlarm != 0)
            alarms.push_back(std::move(d));
    }
    ASSERT_EQ(alarms.size(), 1u);
    const AI_VCA_PED_OUT_INFO& a = alarms[0].out;
    // The chain module test holds this frame to the rule replay's; here it is the same walk.
    EXPECT_NEAR(static_cast<int>(a.frameNum), 31, 2);
    EXPECT_EQ(a.ruleId, 1u);
    EXPECT_EQ(a.eventType, AI_PED_EVENT_TRAVERSE_PLANE);
    EXPECT_NEAR(a.alarmRect[0], sq.xAt(static_cast<int>(a.frameNum) - 1), 32.0 / 800);
    AI_VCA_PED_OUT_INFO view = a;
    view.pPicData = alarms[0].picture.data();
    const alarm_test::Split pics = alarm_test::split(view);
    ASSERT_TRUE(pics.tagged);
    EXPECT_EQ(a.picWidth, 800u);
    EXPECT_EQ(a.picHeight, 480u);
    EXPECT_GT(pics.l1, 0u);
    EXPECT_GT(pics.l2, 0u);
    EXPECT_EQ(pics.scene[0], 0xFF);
    EXPECT_EQ(pics.scene[1], 0xD8);
    EXPECT_EQ(pics.object[0], 0xFF);
    EXPECT_EQ(pics.object[1], 0xD8);
}
#endif

} // namespace
