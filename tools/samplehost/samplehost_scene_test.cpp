// The host's side of scene analysis: the line rule from the command line, the alarm of a
// type-43 record with its pictures split by their tag, and the results of the stream's end.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "ai_vca_results.h"
#include "host_options.h"
#include "host_results.h"
#include "host_scene.h"

namespace samplehost {
namespace {

TEST(SamplehostScene, LineRuleOption)
{
    const struct {
        const char* text;
        bool ok;
    } cases[] = {
        {"0.2,0.55,0.2,0.95", true}, {"0,0,1,1", true},    {"0.5,0.5,0.5,0.5", false}, // one point
        {"0.2,0.5,0.2", false},      {"0,0,1,1,1", false}, {"1.5,0,0,1", false},       {"-0.1,0,1,1", false},
        {"a,0,1,1", false},          {"0,,1,1", false},    {"nan,0,1,1", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(parseSceneLine(c.text).has_value(), c.ok);
    }
    HostOptions opts;
    EXPECT_EQ(parseOptions({"-t", "43", "-R", "0.2,0.55,0.2,0.95", "walk.ps"}, opts), "");
    ASSERT_TRUE(opts.line.has_value());
    EXPECT_EQ(opts.line->y2, 0.95f);
    HostOptions other;
    EXPECT_NE(parseOptions({"-R", "0.2,0.55,0.2,0.95", "walk.ps"}, other), "") << "only with type 43";
}

TEST(SamplehostScene, AlarmPicturesSplitByTheirTag)
{
    AI_VCA_PED_OUT_INFO r{};
    r.frameNum = 7;
    r.bAlarm = 1;
    r.ruleId = 1;
    r.eventType = 17;
    r.alarmId = 10;
    r.alarmClass = 0;
    r.alarmLevel = 2;
    r.alarmRect[0] = 0.25f;
    // Scene JPEG of 8 bytes, object JPEG of 4, then the tag {199, L1, L2}.
    std::vector<uint8_t> data(8 + 4 + 32, 0);
    data[0] = 0xff;
    r.pPicData = data.data();
    struct Case {
        uint32_t len, tagScene, tagObject; // the length the record names, the tag's lengths
        uint32_t scene, object;            // what the host reads
    };
    const Case cases[] = {
        {44, 8, 4, 8, 4},   // scene and object JPEG with their tag
        {12, 8, 4, 12, 0},  // a class-3 alarm: the scene JPEG alone, no tag at its end
        {44, 40, 4, 44, 0}, // lengths past the data: no tag
        {44, 8, 5, 44, 0},  // lengths that do not add up: no tag
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.len * 1000 + c.tagScene * 10 + c.tagObject);
        const uint32_t tag[3] = {199, c.tagScene, c.tagObject};
        std::memcpy(data.data() + 12, tag, sizeof tag);
        r.picLen = c.len;
        const std::optional<SceneResult> s = readSceneResult(&r, sizeof r);
        ASSERT_TRUE(s && s->alarm);
        EXPECT_EQ(s->alarm->sceneLength, c.scene);
        EXPECT_EQ(s->alarm->objectLength, c.object);
        EXPECT_EQ(s->sceneJpeg.data(), data.data());
        EXPECT_EQ(s->sceneJpeg.size(), c.scene);
    }
    const uint32_t tag[3] = {199, 8, 4};
    std::memcpy(data.data() + 12, tag, sizeof tag);
    r.picLen = 44;
    const std::string j = sceneJson(*readSceneResult(&r, sizeof r));
    // The level tells the alarm of a target the detector has not yet backed (2) from the same
    // alarm coming again once it has (3).
    EXPECT_NE(j.find(",\"alarm\":{\"rule\":1,\"event\":17,\"id\":10,\"class\":0,\"level\":2,\"x\":0.2500,"),
              std::string::npos)
        << j;
    EXPECT_NE(j.find("\"jpeg\":8,\"objectJpeg\":4}"), std::string::npos) << j;
    r.bAlarm = 0;
    EXPECT_EQ(sceneJson(*readSceneResult(&r, sizeof r)).find("alarm"), std::string::npos);
}

// An alarm released at the stream's end comes in a result of the end notice before the end's
// own: it gets a line with its alarm, and the end line is the last.
TEST(SamplehostScene, AlarmOfTheEndComesBeforeTheEndLine)
{
    char* text = nullptr;
    size_t size = 0;
    FILE* out = ::open_memstream(&text, &size);
    ASSERT_NE(out, nullptr);
    ResultSink& sink = ResultSink::instance();
    sink.clear();
    sink.keep(ResultSink::kEveryType);
    sink.configure(out, {}, 1);
    uint32_t type = kSceneType;
    const auto deliver = [&](AI_VCA_PED_OUT_INFO& record) {
        AI_RESULT_BACK_INFO info{};
        info.aiVcaType = kSceneType;
        info.callBackType = 1;
        info.pResult = &record;
        info.resultLen = sizeof record;
        info.pUserData = &type;
        info.userDataLen = sizeof type;
        ResultSink::callback(&info);
    };
    AI_VCA_PED_OUT_INFO frame{};
    frame.frameState = 3;
    deliver(frame);
    AI_VCA_PED_OUT_INFO released{};
    released.frameState = kSceneLastFrame;
    released.bAlarm = 1;
    released.ruleId = 1;
    released.eventType = 17;
    released.alarmId = 10;
    released.alarmClass = 3;
    deliver(released);
    AI_VCA_PED_OUT_INFO end{};
    end.frameState = kSceneLastFrame;
    deliver(end);
    std::fflush(out);

    const std::vector<Result> rs = sink.kept();
    ASSERT_EQ(rs.size(), 3u);
    EXPECT_EQ(rs[1].kind, Result::Kind::Analysis);
    EXPECT_EQ(rs[2].kind, Result::Kind::End);
    const std::string lines(text, size);
    const size_t alarm = lines.find("\"index\":2,");
    ASSERT_NE(alarm, std::string::npos) << lines;
    EXPECT_NE(lines.find("\"state\":1,", alarm), std::string::npos) << lines;
    EXPECT_NE(lines.find("\"alarm\":{\"rule\":1,\"event\":17,\"id\":10,\"class\":3,", alarm), std::string::npos)
        << lines;
    EXPECT_TRUE(lines.ends_with("{\"type\":43,\"index\":3,\"event\":\"end\"}\n")) << lines;

    sink.configure(nullptr, {}, 1);
    sink.clear();
    std::fclose(out);
    std::free(text);
}

} // namespace
} // namespace samplehost
