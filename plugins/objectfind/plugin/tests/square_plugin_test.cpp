// The detection plugin end to end on the real engine: libAIVcaObjectfind.so loaded from its
// built file, the model kit's colour-square models (written by `vez_modelkit --frcnn`) in
// ./model/FRCNN/, and pictures with a blue and a red square, scaled (1280 x 720) or copied
// (800 x 480) by the framework. Humans come back only at the blue square, vehicles only at
// the red one; the blue square's rectangle classifies as a human.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "ai_frcnn_records.h"
#include "frcnn_result_view.h"
#include "nv12_frame.h"
#include "plt_emu.h"
#include "frcnn_plugin_process.h"
#include "result_collector.h"
#include "temp_root.h"

namespace {

namespace fs = std::filesystem;

using frcnn_test::kBlue;
using frcnn_test::kRed;
using frcnn_test::Square;
using Frame = frcnn_test::Nv12Frame;

using frcnn_test::Delivered;

// Results arrive through the host callback and not as a return value of the send, so a test waits
// here, for at most 120 seconds.
Delivered nextResult()
{
    return frcnn_test::ResultCollector::next(std::chrono::seconds(120));
}

using frcnn_test::decodeJpegRgb;
using frcnn_test::Rgb;

// Results are read as raw bytes at fixed offsets, so these tests also pin the record's layout.
template <typename T>
T at(const std::vector<uint8_t>& r, size_t offset)
{
    return frcnn_test::valueAt<T>(r, offset);
}

// The targets of one block of a detection result, in pixels of the 800 x 480 copy.
struct Box {
    float left, top, right, bottom;
    int32_t confidence;
};
std::vector<Box> targets(const std::vector<uint8_t>& r, size_t countAt)
{
    std::vector<Box> boxes;
    for (const frcnn_test::ResultTarget& t : frcnn_test::resultTargets(r, countAt))
        boxes.push_back({t.x * 800, t.y * 480, (t.x + t.w) * 800, (t.y + t.h) * 480, t.confidence});
    return boxes;
}

// Every box lies inside the square (frame pixels, mapped to the copy) grown by one 32-pixel
// cell on each side, with a confidence above the package's threshold.
void expectAt(const std::vector<Box>& boxes, const Square& s, uint32_t frameW, uint32_t frameH, const char* what)
{
    // For the 1280 x 720 frame sx is 0.625 and sy is 2/3. A square at x 240 with side 160 spans
    // 150 to 250 in the copy, so boxes may reach from 118 to 282. An empty list passes this
    // function; the caller checks the number of boxes itself.
    const float sx = 800.0f / frameW, sy = 480.0f / frameH;
    for (const Box& b : boxes) {
        EXPECT_GE(b.left, s.x * sx - 32) << what;
        EXPECT_GE(b.top, s.y * sy - 32) << what;
        EXPECT_LE(b.right, (s.x + s.side) * sx + 32) << what;
        EXPECT_LE(b.bottom, (s.y + s.side) * sy + 32) << what;
        EXPECT_GT(b.confidence, 500) << what;
    }
}

// RTLD_LOCAL keeps the plugin's exports out of the global scope, so they are reached only through
// sym().
class Plugin {
public:
    Plugin() : lib_(::dlopen(OBJECTFIND_PLUGIN_FILE, RTLD_NOW | RTLD_LOCAL)) {}
    bool loaded() const { return lib_ != nullptr; }
    template <typename T>
    T* sym(const char* name) const
    {
        return reinterpret_cast<T*>(::dlsym(lib_, name));
    }

private:
    void* lib_; // never closed: the plugin's tasks run for the life of the process
};

class SquarePlugin : public ::testing::Test {
protected:
    // Brings the plugin up once for the whole suite. The models are loaded before the channel is
    // created, because create refuses to open a channel without a detector model.
    static void SetUpTestSuite()
    {
        frcnn_test::startPluginProcess(root().path());
        // A fatal failure inside a helper ends only that helper, so it has to be asked for here;
        // otherwise the plugin would be loaded into a process that was not set up.
        if (HasFatalFailure())
            return;

        // Static, so the handle lasts as long as the process and not just as long as this
        // function.
        static Plugin plugin;
        ASSERT_TRUE(plugin.loaded()) << ::dlerror();
        auto* desc = plugin.sym<AI_VCA_PLUGIN_DESC>("aiVcaPlugDesc");
        ASSERT_NE(desc, nullptr);
        AI_VCA_PLUGIN_FUNC table{};
        ASSERT_EQ(desc->pAiFuncGet(&table), 0);
        ASSERT_EQ(table.pFuncAiPluginInit(), 0);
        sendData = plugin.sym<int(uint32_t, AI_VCA_INPUT_DATA_INFO*)>("ai_mgr_sendData");
        auto* loadModel = plugin.sym<int(AI_MODEL_PARAM*)>("ai_mgr_loadModel");
        auto* create = plugin.sym<int(uint32_t*, AI_VCA_CREATE_PARAM*)>("ai_mgr_create");
        ASSERT_NE(sendData, nullptr);
        uint32_t selector = 4;
        AI_MODEL_PARAM model{};
        model.pVcaModelParam = &selector;
        ASSERT_EQ(loadModel(&model), 0);
        AI_VCA_CREATE_PARAM createParam{};
        createParam.pFuncCallBack = frcnn_test::ResultCollector::hostCallback;
        ASSERT_EQ(create(&chan, &createParam), 0);
    }

    static TempRoot& root()
    {
        // Created at the first call, which is the set-up above, and kept until the process ends,
        // so the folder outlives all the tests.
        static TempRoot r;
        return r;
    }

    // Sends one picture and waits for its result before returning. With one request under way at a
    // time, the next result belongs to this picture, and the frame, the configuration and the
    // descriptors on the stack stay alive while the plugin works on them.
    static Delivered run(const Frame& frame, const AI_FRCNN_PROC_CONFIG& config)
    {
        DSP_VCA_PROC_BUF buffer = frame.frame();
        AI_FRCNN_PROC_CONFIG cfg = config;
        AI_INPUT_DATA_PARAM param{};
        param.aiVcaParam[0].pConfigParam = &cfg;
        param.aiVcaParam[0].configParamLen = sizeof cfg;
        AI_VCA_INPUT_DATA_INFO input{};
        input.pInputData = &buffer;
        input.inputDataLen = sizeof buffer;
        input.pParamData = &param;
        input.paramDataLen = sizeof param;
        // EXPECT and not ASSERT, since ASSERT can only be used in a function returning void. After
        // a refused send the wait below still runs.
        EXPECT_EQ(sendData(chan, &input), 0);
        return nextResult();
    }

    // Static because the static set-up fills them once and each test runs in a new fixture object.
    static int (*sendData)(uint32_t, AI_VCA_INPUT_DATA_INFO*);
    static uint32_t chan;
};
int (*SquarePlugin::sendData)(uint32_t, AI_VCA_INPUT_DATA_INFO*) = nullptr;
uint32_t SquarePlugin::chan = 99;

TEST_F(SquarePlugin, HumansAtTheBlueSquareVehiclesAtTheRed)
{
    struct Case {
        uint32_t w, h;
        Square blue, red;
    };
    const Case cases[] = {
        {1280, 720, {240, 280, 160, kBlue}, {880, 280, 160, kRed}}, // the sample picture's layout
        {800, 480, {160, 200, 96, kBlue}, {560, 160, 128, kRed}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.w);
        const Frame frame(c.w, c.h, {c.blue, c.red});
        AI_FRCNN_PROC_CONFIG config{};
        // The host's word must come back at offset 8 of the result, which ties the result to its
        // request.
        config.hostWordA = 5;
        const Delivered d = run(frame, config);
        EXPECT_EQ(d.type, 66u);
        EXPECT_EQ(d.retValue, 0u);
        ASSERT_EQ(d.result.size(), AI_FRCNN_RESULT_BYTES);
        EXPECT_EQ(at<uint32_t>(d.result, 8), 5u);
        EXPECT_EQ(at<uint32_t>(d.result, 6736), 800u);
        EXPECT_EQ(at<uint32_t>(d.result, 6740), 480u);
        const std::vector<Box> humans = targets(d.result, 28), vehicles = targets(d.result, 3376);
        // Also rules out the empty list, which the position check would accept.
        EXPECT_GE(humans.size(), 4u);
        EXPECT_GE(vehicles.size(), 4u);
        expectAt(humans, c.blue, c.w, c.h, "human");
        expectAt(vehicles, c.red, c.w, c.h, "vehicle");
        ASSERT_GE(d.jpeg.size(), 2u);
        EXPECT_EQ(d.jpeg[0], 0xFF);
        EXPECT_EQ(d.jpeg[1], 0xD8);
        // The JPEG is the analysed 800 x 480 copy: blue, red and grey where the frame had them.
        const Rgb picture = decodeJpegRgb(d.jpeg);
        ASSERT_EQ(picture.width, 800u);
        ASSERT_EQ(picture.height, 480u);
        // Maps a square's centre from the frame to the copy, multiplying first because the
        // arithmetic is in integers. The blue square of the first case has its centre at (320,
        // 360), which becomes (200, 240).
        const auto centre = [&](const Square& s) {
            return picture.at((s.x + s.side / 2) * 800 / c.w, (s.y + s.side / 2) * 480 / c.h);
        };
        const uint8_t* blue = centre(c.blue);
        const uint8_t* red = centre(c.red);
        // This point lies above both squares in both cases, so it shows the background.
        const uint8_t* grey = picture.at(400, 20);
        // Channels are in the order red, green, blue. The wide limits leave room for the losses of
        // colour conversion and JPEG coding.
        EXPECT_TRUE(blue[2] > 200 && blue[0] < 60 && blue[1] < 60)
            << int(blue[0]) << " " << int(blue[1]) << " " << int(blue[2]);
        EXPECT_TRUE(red[0] > 200 && red[1] < 60 && red[2] < 60)
            << int(red[0]) << " " << int(red[1]) << " " << int(red[2]);
        EXPECT_TRUE(std::abs(grey[0] - 128) < 20 && std::abs(grey[1] - 128) < 20 && std::abs(grey[2] - 128) < 20);
    }
}

// No squares in the picture: a result must still arrive, marked as successful, with both counts at
// zero. Finding nothing is not an error.
TEST_F(SquarePlugin, GreyFrameGivesNothing)
{
    const Frame frame(1280, 720, {});
    const Delivered d = run(frame, AI_FRCNN_PROC_CONFIG{});
    EXPECT_EQ(d.retValue, 0u);
    EXPECT_EQ(at<uint32_t>(d.result, 28), 0u);
    EXPECT_EQ(at<uint32_t>(d.result, 3376), 0u);
}

TEST_F(SquarePlugin, TheBlueSquaresRectangleClassifiesAsAHuman)
{
    const Square blue{240, 280, 160, kBlue}, red{880, 280, 160, kRed};
    const Frame frame(1280, 720, {blue, red});
    for (const Square& s : {blue, red}) {
        // The rectangle is left, top, width and height as fractions of the frame. For the blue
        // square that is 0.1875, 0.389, 0.125 and 0.222; width and height differ because the same
        // 160 pixels are divided by 1280 and by 720.
        AI_FRCNN_PROC_CONFIG config{};
        config.bFrcnnCls = 1;
        // In a classification it is this word that comes back at offset 8, where a detection
        // returns hostWordA.
        config.hostWordD = 9;
        config.rect[0] = s.x / 1280.0f;
        config.rect[1] = s.y / 720.0f;
        config.rect[2] = s.side / 1280.0f;
        config.rect[3] = s.side / 720.0f;
        const Delivered d = run(frame, config);
        EXPECT_EQ(d.type, 66u);
        EXPECT_EQ(d.retValue, 0u);
        EXPECT_EQ(at<uint32_t>(d.result, 6952), 1u) << "classification mark";
        // The u component is enough to tell the two colours apart, so it selects the expected
        // class.
        EXPECT_EQ(d.result[6916], s.colour.u == kBlue.u ? 1 : 2) << "human for blue, vehicle for red";
        EXPECT_GT(at<int16_t>(d.result, 6996), 600);
        EXPECT_EQ(at<uint32_t>(d.result, 8), 9u);
    }
}

} // namespace
