// The sample host's side of face capture without a running service: the result records of type
// 3 read back (targets, snapshots with their pictures cut to the JPEG), final snapshots told by
// the targets before them, what the result sink prints and keeps, records it refuses, and the
// model block and option the capture run needs.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "ai_fd_records.h"
#include "host_capture.h"
#include "host_objectfind.h"
#include "host_options.h"
#include "host_results.h"

using namespace samplehost;

namespace {

namespace fs = std::filesystem;

AI_FD_TARGET target(int32_t id, float x, float y)
{
    AI_FD_TARGET t{};
    t.state = 1;
    t.id = id;
    t.x = x;
    t.y = y;
    t.w = 0.0625f;
    t.h = 0.125f;
    t.confidence = 990;
    return t;
}

std::unique_ptr<AI_FD_OUT_INFO> targetsRecord(std::initializer_list<AI_FD_TARGET> live, uint32_t frame)
{
    auto r = std::make_unique<AI_FD_OUT_INFO>();
    std::memset(r.get(), 0, sizeof *r);
    static uint8_t picture[16];
    r->bDetectInfo = 1;
    r->frameInfo.frameNum = frame;
    r->frameInfo.pDataVir[0] = r->frameInfo.pDataPhy[0] = picture; // the frame the plugin analysed
    for (const AI_FD_TARGET& t : live)
        r->target[r->objNum++] = t;
    return r;
}

// The targets result of the decoder's end notice: a frame without a picture, no live face.
std::unique_ptr<AI_FD_OUT_INFO> endRecord()
{
    auto r = targetsRecord({}, 0);
    r->frameInfo.pDataVir[0] = r->frameInfo.pDataPhy[0] = nullptr;
    return r;
}

// A snapshot whose pictures lie in `area` as the plugin lays them out: the full-frame JPEG
// padded to a multiple of 4, then the crop JPEG padded likewise with the 28-byte trailer behind.
struct Snapshot {
    std::vector<uint8_t> frameJpeg{0xFF, 0xD8, 1, 2, 3, 0xFF, 0xD9};
    std::vector<uint8_t> cropJpeg{0xFF, 0xD8, 9, 0xFF, 0xD9};
    std::vector<uint8_t> area = std::vector<uint8_t>(64, 0);
    std::unique_ptr<AI_FD_OUT_INFO> record = std::make_unique<AI_FD_OUT_INFO>();

    explicit Snapshot(int32_t id)
    {
        std::memset(record.get(), 0, sizeof *record);
        record->frameInfo.frameNum = 40;
        record->snapCount = 1;
        record->snapFace = target(id, 0.2f, 0.25f);
        std::memcpy(area.data(), frameJpeg.data(), frameJpeg.size());
        std::memcpy(area.data() + 8, cropJpeg.data(), cropJpeg.size());
        const uint32_t trailer[3] = {AI_FD_TRAILER_WORD0, AI_FD_TRAILER_WORD1, AI_FD_TRAILER_WORD2};
        std::memcpy(area.data() + 16, trailer, sizeof trailer);
        record->framePic = {960, 544, 8, area.data(), 0, AI_FD_JPEG_TYPE_FRAME, {}};
        record->cropPic = {64, 112, 8 + AI_FD_TRAILER_SIZE, area.data() + 8, 0, AI_FD_JPEG_TYPE_CROP, {}};
    }
};

// The result sink as the service calls it, its lines written to memory: set up for one test and
// set back as it ends.
struct CaptureSink {
    explicit CaptureSink(const std::string& dir = {})
    {
        out = ::open_memstream(&text, &size);
        sink.clear();
        sink.keep(ResultSink::kEveryType);
        sink.configure(out, dir, 1);
    }
    ~CaptureSink()
    {
        sink.configure(nullptr, {}, 1);
        sink.showCaptureTargets(false);
        sink.clear();
        std::fclose(out);
        std::free(text);
    }
    CaptureSink(const CaptureSink&) = delete;
    CaptureSink& operator=(const CaptureSink&) = delete;

    void deliver(AI_FD_OUT_INFO* record)
    {
        AI_RESULT_BACK_INFO info{};
        info.aiVcaType = kCaptureType;
        info.callBackType = 1;
        info.pResult = record;
        info.resultLen = sizeof *record;
        info.pUserData = &type;
        info.userDataLen = sizeof type;
        ResultSink::callback(&info);
    }
    void deliver(const std::unique_ptr<AI_FD_OUT_INFO>& record) { deliver(record.get()); }
    // What was printed so far.
    std::string lines()
    {
        std::fflush(out);
        return std::string(text, size);
    }

    ResultSink& sink = ResultSink::instance();
    char* text = nullptr;
    size_t size = 0;
    FILE* out = nullptr;
    uint32_t type = kCaptureType;
};

TEST(SamplehostCapture, RecordsReadBackAsTargetsAndSnapshots)
{
    const auto live = targetsRecord({target(3, 0.2f, 0.25f), target(5, 0.5f, 0.75f)}, 12);
    const auto t = readCaptureResult(live.get(), sizeof *live);
    ASSERT_TRUE(t.has_value());
    EXPECT_FALSE(t->snapshot);
    EXPECT_EQ(t->frameNum, 12u);
    EXPECT_EQ(captureJson(*t),
              ",\"kind\":\"targets\",\"targets\":["
              "{\"id\":3,\"state\":1,\"x\":0.2000,\"y\":0.2500,\"w\":0.0625,\"h\":0.1250,\"confidence\":990},"
              "{\"id\":5,\"state\":1,\"x\":0.5000,\"y\":0.7500,\"w\":0.0625,\"h\":0.1250,\"confidence\":990}]");

    // The pictures are cut at their end markers: no padding, and the crop without its trailer.
    Snapshot s(3);
    const auto c = readCaptureResult(s.record.get(), sizeof *s.record);
    ASSERT_TRUE(c.has_value());
    EXPECT_TRUE(c->snapshot);
    EXPECT_EQ(c->full.jpeg, s.frameJpeg);
    EXPECT_EQ(c->crop.jpeg, s.cropJpeg);
    EXPECT_EQ(captureJson(*c),
              ",\"kind\":\"snapshot\",\"id\":3,\"state\":1,\"x\":0.2000,\"y\":0.2500,\"w\":0.0625,\"h\":0.1250,"
              "\"confidence\":990,\"final\":false,\"full\":{\"width\":960,\"height\":544,\"length\":8},"
              "\"crop\":{\"width\":64,\"height\":112,\"length\":36}");

    // A snapshot without a crop (or whose pictures failed) has no crop bytes.
    s.record->cropPic = {};
    EXPECT_TRUE(readCaptureResult(s.record.get(), sizeof *s.record)->crop.jpeg.empty());
}

TEST(SamplehostCapture, RecordsOfAnotherSizeOrWithOverlongPicturesAreRefused)
{
    Snapshot s(1);
    EXPECT_FALSE(readCaptureResult(s.record.get(), sizeof *s.record - 1));
    EXPECT_FALSE(readCaptureResult(nullptr, sizeof *s.record));
    s.record->framePic.length = 0x80000000u;
    EXPECT_FALSE(readCaptureResult(s.record.get(), sizeof *s.record));
    s.record->framePic.length = 8;
    s.record->cropPic.length = 0xFFFFFFF0u;
    EXPECT_FALSE(readCaptureResult(s.record.get(), sizeof *s.record));
}

// Interim snapshots come every outPicInterval frames of a track (here 3) up to outPicMaxNum - 1
// of them (here 2); a track not live in its frame ends there unless the snapshot falls on that
// beat. A frame without live targets is reported twice and counts once.
TEST(SamplehostCapture, FinalSnapshotsAreToldByTheTargetsBeforeThem)
{
    AI_FD_PROC_PARAM param = captureProcParam();
    param.outPicInterval = 3;
    param.outPicMaxNum = 3;
    CaptureTracks tracks(param);
    uint32_t stamp = 0;
    const auto frame = [&](std::vector<int32_t> ids) {
        CaptureResult c;
        c.timeStamp = stamp += 100;
        for (const int32_t id : ids)
            c.targets.push_back({id, 1, 0, 0, 0, 0, 0});
        tracks.see(c);
        if (ids.empty())
            tracks.see(c);
    };
    const auto isFinal = [&](int32_t id) {
        CaptureResult c;
        c.snapshot = true;
        c.face.id = id;
        tracks.see(c);
        return c.final;
    };
    frame({1}); // track 1 starts
    frame({1});
    frame({});
    frame({}); // three frames on: the first interim one, though the track is not live
    EXPECT_FALSE(isFinal(1));
    frame({});
    EXPECT_TRUE(isFinal(1)); // off the beat: the track has ended

    frame({2});
    EXPECT_FALSE(isFinal(2)); // live
    EXPECT_FALSE(isFinal(2));
    EXPECT_TRUE(isFinal(2)); // the third and last one, live or not
    EXPECT_TRUE(isFinal(9)); // a track never seen live
}

// Through the result sink as the service calls it: targets results are counted without a line
// unless asked for; a snapshot's two pictures are kept side by side under one number.
TEST(SamplehostCapture, SinkKeepsSnapshotPicturesAndPrintsTargetsOnlyWhenAsked)
{
    const fs::path dir = fs::temp_directory_path() / ("samplehost_capture_" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    CaptureSink c(dir.string());
    ResultSink& sink = c.sink;
    auto live = targetsRecord({target(7, 0.2f, 0.25f)}, 30);
    c.deliver(live.get());
    Snapshot s(7);
    c.deliver(s.record.get());
    sink.showCaptureTargets(true);
    c.deliver(live.get());

    const std::vector<Result> rs = sink.kept();
    ASSERT_EQ(rs.size(), 3u);
    EXPECT_TRUE(rs[0].quiet);
    const std::string picture = (dir / "type3_000001.jpg").string();
    EXPECT_EQ(rs[1].file, picture);
    EXPECT_EQ(rs[1].cropFile, (dir / "type3_000001_crop.jpg").string());
    const auto bytesOf = [](const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
    };
    EXPECT_EQ(bytesOf(rs[1].file), s.frameJpeg);
    EXPECT_EQ(bytesOf(rs[1].cropFile), s.cropJpeg);
    const std::string lines = c.lines();
    EXPECT_EQ(lines, "{\"type\":3,\"index\":1,\"callback\":1,\"frame\":40,\"code\":\"0x0\",\"size\":5660" +
                         captureJson(*rs[1].capture) + ",\"file\":\"" + picture + "\",\"cropFile\":\"" +
                         rs[1].cropFile +
                         "\"}\n{\"type\":3,\"index\":2,\"callback\":1,\"frame\":30,\"code\":\"0x0\",\"size\":5660" +
                         captureJson(*rs[2].capture) + "}\n");
    EXPECT_FALSE(rs[1].capture->final);

    fs::remove_all(dir);
}

// The stream's end ends every track: the end line waits for their final snapshots, which the
// plugin sends after the end's own targets results (those get no line).
TEST(SamplehostCapture, EndLineFollowsTheFinalSnapshotsOfTheEnd)
{
    CaptureSink c;
    ResultSink& sink = c.sink;
    auto live = targetsRecord({target(7, 0.2f, 0.25f), target(8, 0.5f, 0.5f)}, 30);
    c.deliver(live.get());
    auto end = endRecord();
    c.deliver(end.get());
    c.deliver(end.get()); // a frame without live faces is reported twice
    Snapshot first(7), second(8);
    c.deliver(first.record.get());
    EXPECT_EQ(c.lines().find("\"end\""), std::string::npos) << "an end line before track 8's final";
    c.deliver(second.record.get());

    const std::string lines = c.lines();
    EXPECT_TRUE(lines.ends_with("{\"type\":3,\"index\":3,\"event\":\"end\"}\n")) << lines;
    const std::vector<Result> rs = sink.kept();
    ASSERT_EQ(rs.size(), 6u);
    EXPECT_TRUE(rs[3].capture->final);
    EXPECT_TRUE(rs[4].capture->final);
    EXPECT_EQ(rs[5].kind, Result::Kind::End);
}

// With -d, one targets line for each frame the plugin analysed: a frame without live targets,
// which the plugin reports twice, gives one line, as it counts once.
TEST(SamplehostCapture, TargetsLinesComeOncePerAnalysedFrame)
{
    CaptureSink c;
    ResultSink& sink = c.sink;
    sink.showCaptureTargets(true);
    const auto empty = targetsRecord({}, 31);
    c.deliver(targetsRecord({target(7, 0.2f, 0.25f)}, 30));
    c.deliver(empty);
    c.deliver(empty); // the plugin's second report of frame 31
    c.deliver(targetsRecord({}, 32));
    c.deliver(targetsRecord({}, 32));
    c.deliver(targetsRecord({target(7, 0.3f, 0.25f)}, 33));

    const std::string lines = c.lines();
    EXPECT_EQ(std::count(lines.begin(), lines.end(), '\n'), 4) << lines;
    EXPECT_EQ(sink.counts().analysed(kCaptureType), 4u);
    EXPECT_TRUE(lines.ends_with("{\"type\":3,\"index\":4,\"callback\":1,\"frame\":33,\"code\":\"0x0\",\"size\":5660,"
                                "\"kind\":\"targets\",\"targets\":[{\"id\":7,\"state\":1,\"x\":0.3000,\"y\":0.2500,"
                                "\"w\":0.0625,\"h\":0.1250,\"confidence\":990}]}\n"))
        << lines;
}

// A stream that ends without a face: the end's targets result comes twice, as for any frame
// without live faces, and the stream gets one end line (a second would end a stream of its own).
TEST(SamplehostCapture, AnEndWithoutFacesGetsOneEndLine)
{
    CaptureSink c;
    auto empty = targetsRecord({}, 30);
    c.deliver(empty.get());
    c.deliver(empty.get());
    auto end = endRecord();
    c.deliver(end.get());
    c.deliver(end.get());
    EXPECT_EQ(c.lines(), "{\"type\":3,\"index\":1,\"event\":\"end\"}\n");
}

TEST(SamplehostCapture, ModelBlockAndTargetsOption)
{
    // The capture plugin refuses a model block whose first word is not 0; the detection
    // plugin's block keeps its own.
    EXPECT_EQ(*static_cast<const uint32_t*>(modelBlockFor(kCaptureLibraryType)), 0u);
    EXPECT_EQ(modelBlockFor(1), objectfindModelBlock());
    HostOptions opts;
    EXPECT_EQ(parseOptions({"-t", "3", "-d", "-o", "out", "faces.ps"}, opts), "");
    EXPECT_TRUE(opts.captureTargets);
    EXPECT_EQ(opts.inputs, std::vector<std::string>{"faces.ps"});
    HostOptions other;
    EXPECT_NE(parseOptions({"-t", "41", "-d", "faces.ps"}, other), ""); // no face capture to show
}
} // namespace
