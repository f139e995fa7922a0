// Start-up and library loading: AI_init on the main CPU (DSP boot, picture converter) and on
// the second CPU, repeated start-up, and the argument checks of loading and unloading.
#include <gtest/gtest.h>

#include "error_codes.h"
#include "api_test_support.h"
#include "basecore.h"
#include "decode_fake.h"
#include "dsputil_mem.h"
#include "dsp_image_builder.h"
#include "log_capture.h"

using namespace apitest;

namespace {

using namespace vez_codes;

// Each start-up test builds a sandbox, runs host_pre_init for one CPU and then calls AI_init,
// judging the outcome by return codes, captured log lines, the decode fake's counter and the
// converter map. What the sandbox lacks, a DSP image or a plugin, decides which start-up step
// fails. The ApiLoad tests use the ServiceTest fixture instead and watch, through PluginProbe,
// which plugin entries a load reaches.
constexpr const char* kBootLine = "ai_schduler_loadDsp.";
constexpr const char* kRunningLine = "dsp is running...";
constexpr uint32_t kConvertMapKey = 3;

// True when the converter's mode-channel map of the CPU still has a free position.
bool convertPositionFree(uint32_t cpuId)
{
    uint32_t position = 0;
    // Taking a position is the only test used here: a failure counts as a full map.
    if (bas_QueModChan(kConvertMapKey, &position, cpuId) != 0)
        return false;
    // Hands the position back, so the check leaves the map as it found it.
    bas_DeQueModChan(kConvertMapKey, position, cpuId);
    return true;
}

TEST(ApiStart, MainCpuBootsTheDspAndOpensTheConverterOnceOverTwoCalls)
{
    HostSandbox sandbox;
    sandbox.addPlugin(builtPlugin());
    dsptest::DspImageBuilder().writeTo(sandbox.dspImage());
    ASSERT_EQ(host_pre_init(0), 0);
    LogCapture log;
    AI_INIT_PARAM init{};
    init.cpuId = 0;

    ASSERT_EQ(AI_init(&init), 0);
    EXPECT_EQ(log.count(kBootLine), 1u);
    EXPECT_FALSE(convertPositionFree(0)) << "all six conversion paths are taken";

    EXPECT_EQ(AI_init(&init), 0);
    // The same null record gives -1 before a successful start-up, as
    // FailedStartUpReturnsTheStepsCodeAndMayBeRepeated shows.
    EXPECT_EQ(AI_init(nullptr), 0) << "after a successful start-up nothing is looked at";
    EXPECT_EQ(log.count(kBootLine), 1u);
    EXPECT_EQ(log.count(kRunningLine), 0u);
    EXPECT_EQ(decode_fake_inits(), 1u);
}

TEST(ApiStart, SecondCpuNeitherBootsTheDspNorOpensTheConverter)
{
    HostSandbox sandbox; // no DSP image at all
    sandbox.addPlugin(builtPlugin());
    ASSERT_EQ(host_pre_init(1), 0);
    LogCapture log;
    AI_INIT_PARAM init{};
    init.cpuId = 1;

    ASSERT_EQ(AI_init(&init), 0);
    EXPECT_EQ(log.count(kBootLine), 0u);
    EXPECT_EQ(log.count(kRunningLine), 0u);
    EXPECT_TRUE(convertPositionFree(1));
    EXPECT_EQ(ai_util_getCpuId(), 1u);
}

TEST(ApiStart, FailedStartUpReturnsTheStepsCodeAndMayBeRepeated)
{
    HostSandbox sandbox;
    sandbox.addPlugin(builtPlugin());
    ASSERT_EQ(host_pre_init(0), 0);
    AI_INIT_PARAM init{};
    init.cpuId = 0;

    EXPECT_EQ(AI_init(nullptr), -1);
    EXPECT_EQ(AI_init(&init), -1) << "no DSP image: the boot fails";
    // A count of zero shows that the failed boot ended start-up before the decode step.
    EXPECT_EQ(decode_fake_inits(), 0u);

    // Adding the image between two calls in the same process proves that a failed start-up is not
    // remembered as done.
    dsptest::DspImageBuilder().writeTo(sandbox.dspImage());
    EXPECT_EQ(AI_init(&init), 0);
    EXPECT_EQ(decode_fake_inits(), 1u);
}

TEST(ApiStart, DecodeControlAndAnalysisControlFailuresStopStartUp)
{
    HostSandbox sandbox; // empty plugin folder: the plugin scan fails
    ASSERT_EQ(host_pre_init(1), 0);
    AI_INIT_PARAM init{};
    // The second CPU needs no DSP image, so the decode step and the plugin scan are the failures
    // left to provoke.
    init.cpuId = 1;

    decode_fake_fail("DspAiDecodeInit", kDecodeErrSem);
    EXPECT_EQ(AI_init(&init), kDecodeErrSem);
    // Code 0 removes the injected failure, which lets the next attempt get as far as the plugin
    // scan.
    decode_fake_fail("DspAiDecodeInit", 0);
    EXPECT_EQ(AI_init(&init), -1) << "no plugin in ./AI_lib";

    sandbox.addPlugin(builtPlugin());
    EXPECT_EQ(AI_init(&init), 0);
}

class ApiLoad : public ServiceTest {};

TEST_F(ApiLoad, LoadAndUnloadCheckTheirArguments)
{
    struct Case {
        uint32_t libType;
        uint32_t type;
        int32_t load;
        int32_t unload;
    };
    // The columns are library type, analysis type, expected load code and expected unload code.
    // Types 0 and 130 show the difference: loading refuses them, while unloading the same record
    // returns 0.
    const Case cases[] = {
        {0, 1, kApiErrParam, kApiErrParam},
        {65, 1, kApiErrParam, 0}, // unloading admits 65, which control
                                  // refuses quietly
        {66, 1, kApiErrParam, kApiErrParam},
        {kLibType, 0, kApiErrParam, 0},
        {kLibType, 130, kApiErrParam, 0},
        {7, AI_VCA_MAX_TYPE, kCtrlErrNotSupport, 0}, // a library type no plugin has
    };
    for (const Case& c : cases) {
        AI_MODEL_PARAM param = modelParam(c.libType, c.type);
        EXPECT_EQ(AI_loadModule(&param), c.load) << c.libType << "/" << c.type;
        // Unloading runs after every load, although each load in the table is refused, so a 0 here
        // does not mean that something was loaded.
        EXPECT_EQ(AI_unLoadModule(&param), c.unload) << c.libType << "/" << c.type;
    }
    EXPECT_EQ(AI_loadModule(nullptr), kApiErrParam);
    EXPECT_EQ(AI_unLoadModule(nullptr), kApiErrParam);
}

TEST_F(ApiLoad, LoadingOneTypeLoadsOnlyItsModelsAndAFailedLoadUnloadsAgain)
{
    // Clears events recorded earlier, so the counts below belong to this load alone.
    PluginProbe::instance().clear();
    AI_MODEL_PARAM one = modelParam(kLibType, kPicType2);
    ASSERT_EQ(AI_loadModule(&one), 0);
    const auto loads = PluginProbe::instance().events(PLUGIN_EVENT_LOAD_MODEL);
    ASSERT_EQ(loads.size(), 1u);
    EXPECT_EQ(loads[0].type, kPicType2);
    EXPECT_EQ(PluginProbe::instance().events(PLUGIN_EVENT_INIT).size(), 1u) << "Init runs on every load";

    PluginProbe::instance().clear();
    // Makes the plugin's model load answer with this code, which AI_loadModule must return
    // unchanged.
    PluginProbe::instance().answer(PLUGIN_EVENT_LOAD_MODEL, kPicType, 0x36000000);
    AI_MODEL_PARAM failing = modelParam(kLibType, kPicType);
    EXPECT_EQ(AI_loadModule(&failing), 0x36000000);
    // A deinit event is the evidence that the library was let go after its model failed to load.
    EXPECT_GE(PluginProbe::instance().events(PLUGIN_EVENT_DEINIT).size(), 1u);
}

} // namespace
