// Colours on the media road: the squares picture (grey, a blue square on the left, a red one
// on the right) reaches a plugin with the same colours at its squares, read through the frame
// layout rule, whether the host hands it over as NV12 or NV21 or the service decodes it from
// JPEG or from a video-range H.264 program stream, as it is or scaled to a size asked for;
// and the pictures the sample host keeps of decoded stream frames have their colours where
// they belong and ffmpeg's levels.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <thread>

#include "dsp_image_builder.h"
#include "dsp_vca_frame_layout.h"
#include "dsputil_mem.h"
#include "host_feed.h"
#include "host_jpeg.h"
#include "host_results.h"
#include "host_service.h"
#include "plugin_probe.h"
#include "temp_root.h"
#include "test_host.h"

using namespace samplehost;
using namespace std::chrono_literals;

namespace {

constexpr uint32_t kPicType = 66;    // a picture type of the colour probe plugin
constexpr uint32_t kStreamType = 18; // its stream type

std::string sample(const std::string& name)
{
    return std::string(VEZ_SOURCE_DIR) + "/tools/samplehost/sample/" + name;
}

std::vector<uint8_t> fileBytes(const std::string& path)
{
    std::vector<InputFile> files;
    EXPECT_EQ(readInputs({path}, files), "");
    return files.empty() ? std::vector<uint8_t>{} : files.front().bytes;
}

Nv12Picture decodedOnHost(const std::string& path)
{
    Nv12Picture picture;
    EXPECT_EQ(readJpegNv12(fileBytes(path), picture), "") << path;
    return picture;
}

// Y, U and V at the spots the probe plugin reads (TestPluginSamples).
struct Spots {
    std::array<uint8_t, 3> blue;
    std::array<uint8_t, 3> red;
    std::array<uint8_t, 3> grey;
};

std::array<uint8_t, 3> sampleNv12(const Nv12Picture& p, uint32_t x, uint32_t y)
{
    const size_t luma = static_cast<size_t>(p.width) * p.height;
    const size_t chroma = luma + static_cast<size_t>(y / 2) * p.width + (x / 2) * 2;
    return {p.bytes[static_cast<size_t>(y) * p.width + x], p.bytes[chroma], p.bytes[chroma + 1]};
}

Spots spotsOf(const Nv12Picture& p)
{
    return {sampleNv12(p, p.width / 4, p.height / 2), sampleNv12(p, p.width * 3 / 4, p.height / 2),
            sampleNv12(p, p.width / 2, p.height / 10)};
}

void expectNear(const std::array<uint8_t, 3>& got, const std::array<uint8_t, 3>& want, const char* what)
{
    for (int c = 0; c < 3; ++c)
        EXPECT_NEAR(got[c], want[c], 4) << what << " component "
                                        << "YUV"[c];
}

void expectSameColours(const Spots& got, const Spots& want)
{
    expectNear(got.blue, want.blue, "blue square");
    expectNear(got.red, want.red, "red square");
    expectNear(got.grey, want.grey, "grey");
}

// The blue square has much U and little V, the red one the other way round, grey neither.
void expectBlueLeftRedRight(const Spots& s)
{
    EXPECT_GT(s.blue[1], 200) << "U of the blue square";
    EXPECT_LT(s.blue[2], 128) << "V of the blue square";
    EXPECT_LT(s.red[1], 128) << "U of the red square";
    EXPECT_GT(s.red[2], 200) << "V of the red square";
    EXPECT_NEAR(s.grey[1], 128, 4);
    EXPECT_NEAR(s.grey[2], 128, 4);
}

// The samples the probe plugin took of the frames of a type, in order.
std::vector<TestPluginSamples> samplesOf(uint32_t type)
{
    std::vector<TestPluginSamples> out;
    for (const auto& e : PluginProbe::instance().events(PLUGIN_EVENT_SAMPLES)) {
        if (e.type != type || e.data.size() != sizeof(TestPluginSamples))
            continue;
        TestPluginSamples s{};
        std::memcpy(&s, e.data.data(), sizeof s);
        out.push_back(s);
    }
    return out;
}

std::optional<TestPluginSamples> waitForSamples(uint32_t type)
{
    const auto end = std::chrono::steady_clock::now() + 60s;
    while (std::chrono::steady_clock::now() < end) {
        const auto got = samplesOf(type);
        if (!got.empty())
            return got.back();
        std::this_thread::sleep_for(20ms);
    }
    return std::nullopt;
}

Spots spotsOf(const TestPluginSamples& s)
{
    return {{s.blue[0], s.blue[1], s.blue[2]}, {s.red[0], s.red[1], s.red[2]}, {s.grey[0], s.grey[1], s.grey[2]}};
}

// The host's own picture in platform memory as a YUV picture; with vFirst its chroma pairs
// are swapped and it goes as NV21.
int32_t sendYuv(void* handle, const Nv12Picture& picture, bool vFirst, uint32_t number)
{
    void* phy = nullptr;
    void* vir = nullptr;
    const auto size = static_cast<uint32_t>(picture.bytes.size());
    if (DspVcaAllocMem(&phy, &vir, size, 128, 1, "colourYuv") != 0)
        return -1;
    auto* bytes = static_cast<uint8_t*>(vir);
    std::memcpy(bytes, picture.bytes.data(), size);
    const size_t luma = static_cast<size_t>(picture.width) * picture.height;
    if (vFirst)
        for (size_t i = luma; i + 1 < size; i += 2)
            std::swap(bytes[i], bytes[i + 1]);
    AI_INPUT_DATA_PACKET packet{};
    packet.dataFormat = vFirst ? AI_VCA_YUV_SEMIPLANAR_VU_420 : AI_VCA_YUV_SEMIPLANAR_UV_420;
    for (int plane = 0; plane < 3; ++plane) {
        const size_t offset = plane == 0 ? 0 : luma;
        packet.pDataPhy[plane] = static_cast<uint8_t*>(phy) + offset;
        packet.pDataVir[plane] = bytes + offset;
    }
    packet.dataLen = size;
    packet.width = packet.stride = picture.width;
    packet.height = picture.height;
    packet.frameNum = number;
    packet.ddrId = ai_util_getMemDdrId();
    AI_INPUT_DATA_PARAM param{};
    param.aiVcaTypeNum = 1;
    param.aiVcaType[0] = kPicType;
    AI_INPUT_DATA_INFO info{};
    info.dataType = AI_ANALYZE_VIDEO_PIC;
    info.pDataPacket = &packet;
    info.pParam = &param;
    const int32_t ret = AI_inputData(handle, &info); // the plugin reads the picture before this returns
    DspVcaFreeMem(phy, vir);
    return ret;
}

int32_t feedWhole(void* handle, const std::string& path)
{
    ChunkSizes sizes(4096, 65536, 7);
    if (const int32_t ret = sendMediaHead(handle, programStreamHead()); ret != 0)
        return ret;
    if (const int32_t ret = feedStream(handle, fileBytes(path), sizes); ret != 0)
        return ret;
    return sendMediaEnd(handle);
}

class ColourRoad : public ::testing::Test {
protected:
    void SetUp() override
    {
        sandbox_.addPlugin(std::filesystem::path(TEST_PLUGIN_DIR) / "libAIVcaColourProbe.so");
        dsptest::DspImageBuilder().writeTo(sandbox_.dspImage());
        std::vector<PluginFile> plugins;
        ASSERT_EQ(startService(0, plugins), "");
        ASSERT_EQ(plugins.size(), 1u);
        ResultSink::instance().configure(nullptr, "", 1);
        ResultSink::instance().clear();
    }

    static bool waitForEnd()
    {
        return ResultSink::instance().waitUntil(
            [](const ResultCounts& c) { return c.count(AI_VCA_DECODE_VIDEO, Result::Kind::End) != 0; }, 120s);
    }

    HostSandbox sandbox_;
};

TEST_F(ColourRoad, TheSquaresReachThePluginInTheSameColoursByEveryRoad)
{
    const Nv12Picture host = decodedOnHost(sample("squares_1280x720.jpg"));
    ASSERT_EQ(host.width, 1280u);
    const Spots reference = spotsOf(host);
    expectBlueLeftRedRight(reference);
    const AI_DECODE_PARAM scaled = decodeSize(640, 360);

    enum class Road { HostNv12, HostNv21, Jpeg, Stream };
    struct Case {
        const char* name;
        Road road;
        const AI_DECODE_PARAM* size; // with the decode-only type, the size the frames are scaled to
        uint32_t layout;             // the layout the frame record names
        uint32_t videoRange;         // and its range
    };
    const Case cases[] = {
        {"host NV12", Road::HostNv12, nullptr, DSP_VCA_LAYOUT_YUV420_SP_UV, 0},
        {"host NV21", Road::HostNv21, nullptr, DSP_VCA_LAYOUT_YUV420_SP_VU, 0},
        {"JPEG decoded by the service", Road::Jpeg, nullptr, DSP_VCA_LAYOUT_YUV422_SP_UV, 0},
        {"H.264 (video range) decoded by the service", Road::Stream, nullptr, DSP_VCA_LAYOUT_YUV420_SP_UV, 1},
        {"H.264 decoded and scaled by the service", Road::Stream, &scaled, DSP_VCA_LAYOUT_YUV420_SP_UV, 1},
    };
    uint32_t number = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PluginProbe::instance().clear();
        ResultSink::instance().clear();
        const bool stream = c.road == Road::Stream;
        const uint32_t type = stream ? kStreamType : kPicType;
        std::vector<uint32_t> types{type};
        if (c.size != nullptr)
            types.push_back(stream ? AI_VCA_DECODE_VIDEO : AI_VCA_DECODE_JPEG);
        void* handle = nullptr;
        ASSERT_EQ(openChannel(types, c.size, &ResultSink::callback, &handle), "");
        switch (c.road) {
        case Road::HostNv12:
        case Road::HostNv21:
            ASSERT_EQ(sendYuv(handle, host, c.road == Road::HostNv21, ++number), 0);
            break;
        case Road::Jpeg:
            ASSERT_EQ(sendPicture(handle, fileBytes(sample("squares_1280x720.jpg")), ++number, types), 0);
            break;
        case Road::Stream:
            ASSERT_EQ(feedWhole(handle, sample("squares_h264.ps")), 0);
            break;
        }
        const auto got = waitForSamples(type);
        ASSERT_TRUE(got.has_value()) << "no frame reached the plugin";
        EXPECT_EQ(got->layout, c.layout);
        EXPECT_EQ(got->videoRange, c.videoRange);
        ASSERT_EQ(got->readable, 1u);
        expectSameColours(spotsOf(*got), reference);
        EXPECT_EQ(AI_destroyHandle(handle), 0);
    }
}

TEST_F(ColourRoad, KeptPicturesOfDecodedFramesHaveTheirColoursAndFfmpegsLevels)
{
    TempRoot out;
    ResultSink::instance().configure(nullptr, out.path().string(), 25);
    const std::string kept = out.path().string() + "/type41_";

    // The squares stream: its first picture, kept, decodes with blue and red where they belong.
    void* handle = nullptr;
    ASSERT_EQ(openChannel({AI_VCA_DECODE_VIDEO}, nullptr, &ResultSink::callback, &handle), "");
    ASSERT_EQ(feedWhole(handle, sample("squares_h264.ps")), 0);
    ASSERT_TRUE(waitForEnd());
    const Spots squares = spotsOf(decodedOnHost(kept + "000001.jpg"));
    expectBlueLeftRedRight(squares);
    expectSameColours(squares, spotsOf(decodedOnHost(sample("squares_1280x720.jpg"))));
    EXPECT_EQ(AI_destroyHandle(handle), 0);

    // The sample stream: its 26th picture lies within a few levels of ffmpeg's JPEG of it,
    // white at 255 as there, not at the stream's 235.
    ResultSink::instance().clear();
    ASSERT_EQ(openChannel({AI_VCA_DECODE_VIDEO}, nullptr, &ResultSink::callback, &handle), "");
    ASSERT_EQ(feedWhole(handle, sample("sample_h264.ps")), 0);
    ASSERT_TRUE(waitForEnd());
    EXPECT_EQ(AI_destroyHandle(handle), 0);
    const Nv12Picture ours = decodedOnHost(kept + "000026.jpg");
    const Nv12Picture ffmpeg = decodedOnHost(sample("sample_frame26_ffmpeg.jpg"));
    ASSERT_EQ(ours.width, ffmpeg.width);
    ASSERT_EQ(ours.height, ffmpeg.height);
    const size_t luma = static_cast<size_t>(ours.width) * ours.height;
    double lumaDiff = 0;
    double chromaDiff = 0;
    for (size_t i = 0; i < ours.bytes.size(); ++i) {
        const int diff = std::abs(static_cast<int>(ours.bytes[i]) - static_cast<int>(ffmpeg.bytes[i]));
        (i < luma ? lumaDiff : chromaDiff) += diff;
    }
    EXPECT_LT(lumaDiff / static_cast<double>(luma), 3.0);
    EXPECT_LT(chromaDiff / static_cast<double>(ours.bytes.size() - luma), 3.0);
    EXPECT_GE(*std::max_element(ours.bytes.begin(), ours.bytes.begin() + static_cast<std::ptrdiff_t>(luma)), 250)
        << "white at full range";
}

} // namespace
