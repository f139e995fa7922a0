// The result sink as the service calls it: the lines of a stream and of the streams after it,
// what a long run holds, and which pictures it keeps.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>

#include "ai_dfr_records.h"
#include "ai_vca_results.h"
#include "heap_in_use.h"
#include "host_results.h"

using namespace samplehost;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

// A sink writing its lines into memory, cleared before and after.
class Sink : public ::testing::Test {
protected:
    void SetUp() override
    {
        out_ = ::open_memstream(&text_, &size_);
        ASSERT_NE(out_, nullptr);
        sink().clear();
        sink().configure(out_, {}, 1);
    }
    void TearDown() override
    {
        sink().configure(nullptr, {}, 1);
        sink().clear();
        std::fclose(out_);
        std::free(text_);
    }

    static ResultSink& sink() { return ResultSink::instance(); }

    std::string lines()
    {
        std::fflush(out_);
        return {text_, size_};
    }

    // A decoded frame of a stream (type 41), or the stream's end notice.
    void frame(uint32_t number, bool end = false)
    {
        DSP_VCA_PROC_BUF f{};
        f.pixelFormat = 2; // NV12, as a host feeds it
        f.width = kSide;
        f.height = kSide;
        f.stride = kSide;
        f.videoRect.width = kSide;
        f.videoRect.height = kSide;
        f.frameNum = number;
        f.timeStamp = number * 40;
        f.bStreamEnd = end ? 1 : 0;
        f.pDataVir[0] = end ? nullptr : planes_;
        deliver(AI_VCA_DECODE_VIDEO, &f, sizeof f);
    }

    // A result of the scene plugin: a frame's, or the stream's end.
    void scene(uint32_t number, bool end = false)
    {
        AI_VCA_PED_OUT_INFO r{};
        r.frameNum = number;
        r.frameState = end ? kSceneLastFrame : 3;
        deliver(kSceneType, &r, sizeof r);
    }

    // A notice of decode control, as the service hands it to the user of a type: the decoder's
    // frame record without a picture, the code, and a picture's parameter record with its number.
    void decodeNotice(uint32_t type, uint32_t code, std::optional<uint32_t> picture = std::nullopt)
    {
        DSP_VCA_PROC_BUF f{};
        AI_INPUT_DATA_PARAM param{};
        if (picture) {
            param.privDataLen = sizeof *picture;
            std::memcpy(param.privData, &*picture, sizeof *picture);
        }
        deliver(type, &f, sizeof f, code, picture ? &param : nullptr);
    }

    void deliver(uint32_t type, void* record, uint32_t len, uint32_t code = 0, AI_INPUT_DATA_PARAM* param = nullptr)
    {
        AI_RESULT_BACK_INFO info{};
        info.aiVcaType = type;
        info.callBackType = 1;
        info.retValue = code;
        info.pResult = record;
        info.resultLen = len;
        info.pParamData = param;
        info.pUserData = &type;
        info.userDataLen = sizeof type;
        ResultSink::callback(&info);
    }

    static constexpr uint32_t kSide = 16;
    uint8_t planes_[kSide * kSide * 3 / 2] = {};
    FILE* out_ = nullptr;
    char* text_ = nullptr;
    size_t size_ = 0;
};

// A remote host sends one stream after another on one channel: each stream's lines are those
// of a run of its own, numbered from 1 and ended by one end line; a second report of the same
// end gives none.
TEST_F(Sink, EveryStreamGetsItsOwnIndicesAndOneEndLine)
{
    for (int stream = 0; stream < 3; ++stream) {
        SCOPED_TRACE(stream);
        frame(1);
        frame(2);
        scene(1);
        frame(0, true);
        scene(0, true);
        frame(0, true);
        scene(0, true);
        EXPECT_EQ(lines(), "{\"type\":41,\"index\":1,\"frame\":1,\"timestamp\":40,\"width\":16,\"height\":16}\n"
                           "{\"type\":41,\"index\":2,\"frame\":2,\"timestamp\":80,\"width\":16,\"height\":16}\n"
                           "{\"type\":43,\"index\":1,\"callback\":1,\"frame\":1,\"code\":\"0x0\",\"size\":2532,"
                           "\"state\":3,\"targets\":[],\"packet\":0}\n"
                           "{\"type\":41,\"index\":3,\"event\":\"end\"}\n"
                           "{\"type\":43,\"index\":2,\"event\":\"end\"}\n");
        std::fclose(out_);
        std::free(text_);
        out_ = ::open_memstream(&text_, &size_);
        ASSERT_NE(out_, nullptr);
        sink().configure(out_, {}, 1);
    }
    EXPECT_EQ(sink().counts().count(AI_VCA_DECODE_VIDEO, Result::Kind::End), 6u) << "every end counted";
}

// A stream the decoder refuses a part of (a decode event, such as a group it takes for
// interlaced) tells the user of every type: the analysis type gets the decoder's frame record
// without a picture. It is an error line of that type, not a frame the type analysed: the
// count of analysed frames stays that of the frames decoded.
TEST_F(Sink, ADecodeEventIsAnErrorLineOfEveryTypeAndNoAnalysedFrame)
{
    sink().countOnly(AI_VCA_DECODE_VIDEO);
    frame(1);
    decodeNotice(AI_VCA_DECODE_VIDEO, 0x5000088);
    decodeNotice(kSceneType, 0x5000088);
    scene(1);
    frame(2);
    scene(2);
    frame(0, true);
    scene(0, true);
    EXPECT_EQ(lines(), "{\"type\":43,\"index\":1,\"event\":\"error\",\"code\":\"0x5000088\","
                       "\"name\":\"AI_DECODE_ERR_INTERLACE\"}\n"
                       "{\"type\":43,\"index\":2,\"callback\":1,\"frame\":1,\"code\":\"0x0\",\"size\":2532,"
                       "\"state\":3,\"targets\":[],\"packet\":0}\n"
                       "{\"type\":43,\"index\":3,\"callback\":1,\"frame\":2,\"code\":\"0x0\",\"size\":2532,"
                       "\"state\":3,\"targets\":[],\"packet\":0}\n"
                       "{\"type\":43,\"index\":4,\"event\":\"end\"}\n");
    const ResultCounts counts = sink().counts();
    EXPECT_EQ(counts.count(AI_VCA_DECODE_VIDEO, Result::Kind::Frame), 2u);
    EXPECT_EQ(counts.analysed(kSceneType), 2u) << "the decode event counted as an analysed frame";
    EXPECT_EQ(counts.count(kSceneType, Result::Kind::Error), 1u);
}

// A run's progress counts the frames decoded, however many results (and error lines) they give:
// each frame analysed by scene analysis is still one frame.
TEST_F(Sink, TheFramesSoFarAreTheFramesDecodedNotTheResults)
{
    sink().countOnly(AI_VCA_DECODE_VIDEO);
    for (uint32_t n = 1; n <= 3; ++n) {
        frame(n);
        scene(n);
    }
    decodeNotice(kSceneType, 0x5000088);
    EXPECT_EQ(sink().counts().frames(), 3u);
    frame(0, true);
    scene(0, true);
    EXPECT_EQ(sink().counts().frames(), 3u) << "the stream's end is no frame";
}

// A refused picture's line names the picture (the number the host gave it) and the code with
// its name, whichever type it was for; a plugin's own refusal keeps its result line, its code
// named where it has a name, and the recognition plugin's status is that code, printed alike.
TEST_F(Sink, ARefusedPictureIsToldByItsNumberAndItsCode)
{
    decodeNotice(AI_VCA_DECODE_JPEG, 0x5000083, 4);
    decodeNotice(kObjectfindType, 0x5000083, 5);
    decodeNotice(kObjectfindType, 0x5000001, 6);
    auto face = std::make_unique<AI_DFR_RESULT>();
    face->status = 0x82710006;
    const uint32_t number = 7;
    face->privDataLen = sizeof number;
    std::memcpy(face->privData, &number, sizeof number);
    deliver(kFacePictureType, face.get(), sizeof *face, face->status);
    face->status = 0xa000001;
    deliver(kFacePictureType, face.get(), sizeof *face, face->status);
    const std::string want[] = {
        "{\"type\":40,\"index\":1,\"event\":\"error\",\"frame\":4,\"code\":\"0x5000083\","
        "\"name\":\"AI_DECODE_ERR_TYPE_NOT_SUPPORT\"}",
        "{\"type\":66,\"index\":1,\"event\":\"error\",\"frame\":5,\"code\":\"0x5000083\","
        "\"name\":\"AI_DECODE_ERR_TYPE_NOT_SUPPORT\"}",
        "{\"type\":66,\"index\":2,\"event\":\"error\",\"frame\":6,\"code\":\"0x5000001\","
        "\"name\":\"AI_ERR_INPUT_DATA_FORMAT_ERROR\"}",
        "{\"type\":10,\"index\":1,\"callback\":1,\"frame\":7,\"code\":\"0x82710006\",\"size\":424608,"
        "\"status\":\"0x82710006\",\"faces\":[]}",
        "{\"type\":10,\"index\":2,\"callback\":1,\"frame\":7,\"code\":\"0xa000001\","
        "\"name\":\"AI_ERR_INPUT_DATA_FORMAT_ERROR\",\"size\":424608,\"status\":\"0xa000001\",\"faces\":[]}",
    };
    std::string text = lines();
    for (const std::string& line : want) {
        const size_t end = text.find('\n');
        ASSERT_NE(end, std::string::npos) << "missing: " << line;
        EXPECT_EQ(text.substr(0, end), line);
        text.erase(0, end + 1);
    }
    EXPECT_EQ(text, "");
    const ResultCounts counts = sink().counts();
    EXPECT_EQ(counts.count(kObjectfindType, Result::Kind::Error), 2u) << "each picture waited for is answered";
    EXPECT_EQ(counts.succeeded(kObjectfindType), 0u);
}

// A stream whose channel was closed before its end gives no end: the stream after it, begun as
// such, is numbered from 1 all the same and ends with its own end lines.
TEST_F(Sink, AStreamBegunAfterOneCutOffIsNumberedFrom1)
{
    frame(1);
    scene(1);
    sink().beginStream();
    frame(1);
    scene(1);
    frame(0, true);
    scene(0, true);
    const std::string first = "{\"type\":41,\"index\":1,\"frame\":1,\"timestamp\":40,\"width\":16,\"height\":16}\n"
                              "{\"type\":43,\"index\":1,\"callback\":1,\"frame\":1,\"code\":\"0x0\",\"size\":2532,"
                              "\"state\":3,\"targets\":[],\"packet\":0}\n";
    EXPECT_EQ(lines(), first + first +
                           "{\"type\":41,\"index\":2,\"event\":\"end\"}\n"
                           "{\"type\":43,\"index\":2,\"event\":\"end\"}\n");
}

// A run of many frames holds their counts and what a caller asked to keep, not every result:
// the heap stays as it was while frames flow, and the waits still answer.
TEST_F(Sink, ALongRunHoldsCountsAndWhatIsAskedForNotEveryResult)
{
    sink().configure(nullptr, {}, 1);
    constexpr uint32_t kBatch = 20000;
    const auto feed = [&](uint32_t from) {
        for (uint32_t n = from; n < from + kBatch; ++n) {
            frame(n);
            scene(n);
        }
    };
    feed(0); // the first batch sets up what a run sets up once
    const size_t before = heapInUse();
    feed(kBatch);
    const size_t after = heapInUse();
    EXPECT_LT(after, before + 64 * 1024) << "the heap grew by " << after - before << " bytes over " << 2 * kBatch
                                         << " results";

    EXPECT_TRUE(sink().waitUntil(
        [](const ResultCounts& c) {
            return c.count(AI_VCA_DECODE_VIDEO, Result::Kind::Frame) == 2 * kBatch &&
                   c.analysed(kSceneType) == 2 * kBatch && c.total() == 4 * kBatch;
        },
        0ms));
    EXPECT_TRUE(sink().kept().empty());

    // What a caller asks for is kept until it takes it.
    sink().keep(kSceneType);
    frame(7);
    scene(7);
    scene(8);
    const std::optional<Result> first = sink().take(kSceneType, 0ms);
    ASSERT_TRUE(first.has_value());
    EXPECT_EQ(first->frame, 7u);
    EXPECT_EQ(sink().take(kSceneType, 0ms)->frame, 8u);
    EXPECT_FALSE(sink().take(kSceneType, 10ms).has_value());
    EXPECT_TRUE(sink().kept().empty());
}

// The end of a run: a result the closing brings (a plugin's last, delivered while its channel
// closes) is printed and counted; one that comes after the count (a channel left open, its
// plugin still at work) gets no line.
TEST_F(Sink, TheCountOfARunTakesInEveryLinePrinted)
{
    frame(1);
    scene(1);
    const size_t count = closeRun([&] { scene(0, true); });
    frame(2);
    const std::string text = lines();
    EXPECT_EQ(count, 3u);
    EXPECT_EQ(static_cast<size_t>(std::count(text.begin(), text.end(), '\n')), count) << text;
    EXPECT_NE(text.find("\"event\":\"end\""), std::string::npos) << "the closing's result printed: " << text;
}

// The decoded frames of a type that is only counted (type 41 beside types 43 and 3) are kept
// as no picture, since no line names them; a type with lines keeps every N-th of each stream.
TEST_F(Sink, PicturesAreKeptOnlyOfTypesWithLines)
{
    const fs::path dir = fs::temp_directory_path() / ("samplehost_results_" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    sink().configure(out_, dir.string(), 2);
    sink().countOnly(AI_VCA_DECODE_VIDEO);
    frame(1);
    frame(2);
    EXPECT_TRUE(fs::is_empty(dir));
    EXPECT_EQ(lines(), "");

    sink().clear();
    for (uint32_t n = 1; n <= 3; ++n)
        frame(n);
    frame(0, true);
    frame(1); // the next stream's first frame
    EXPECT_TRUE(fs::exists(dir / "type41_000001.jpg"));
    EXPECT_FALSE(fs::exists(dir / "type41_000002.jpg"));
    EXPECT_TRUE(fs::exists(dir / "type41_000003.jpg"));
    EXPECT_TRUE(fs::exists(dir / "type41_000005.jpg")) << "numbered on, the earlier stream's pictures kept";
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 3);
    const std::string text = lines();
    EXPECT_NE(text.find("\"index\":1,\"frame\":1,\"timestamp\":40,\"width\":16,\"height\":16,\"file\":\"" +
                        (dir / "type41_000005.jpg").string() + "\"}\n"),
              std::string::npos)
        << text;
    fs::remove_all(dir);
}

// A long run's heap check sees a block malloc maps on its own, as a growing buffer of some
// hundred kilobytes soon is.
TEST(HeapInUse, TakesInABlockMappedOnItsOwn)
{
    constexpr size_t kLarge = 4u << 20;
    const size_t before = heapInUse();
    static void* volatile block; // kept where the compiler cannot drop the allocation
    block = std::malloc(kLarge);
    ASSERT_NE(block, nullptr);
    const size_t with = heapInUse();
    std::free(block);
    EXPECT_GE(with, before + kLarge) << "a block of " << kLarge << " bytes unseen";
}

} // namespace
