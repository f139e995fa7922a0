// Debug switches: registration in the debug registry and the commands that set the switches
// the plugins read.
#include <gtest/gtest.h>

#include <cstring>

#include "ai_api.h"
#include "ai_api_testing.h"
#include "basecore.h"
#include "log_capture.h"

namespace {

// Runs each test against a fresh registration and sends commands through the debug registry, so
// the path from bas_debug_execute to ai_debug_info is covered as well as the switches. The
// switches are globals shared by the tests, which is why TearDown resets the API's state.
class ApiDebug : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(bas_debug_init(), 0);
        // Must succeed for every test, although a second call within one test gives -1, so no
        // registration may outlive its test.
        ASSERT_EQ(AI_init_debug(), 0);
    }
    void TearDown() override { ai_api_testing_reset(); }
    static void command(uint32_t family, uint32_t index, uint32_t value, uint32_t value2)
    {
        // The handler refuses a command without an output buffer, so one is supplied even though
        // nothing reads it afterwards.
        uint8_t out[16] = {};
        BAS_DEBUG_INFO cmd{};
        cmd.type = AI_DEBUG_CMD_TYPE;
        const uint32_t words[4] = {family, index, value, value2};
        std::memcpy(cmd.data, words, sizeof words);
        cmd.pBuf = out;
        cmd.len = sizeof out;
        bas_debug_execute(&cmd, nullptr);
    }
};

TEST_F(ApiDebug, RegistrationSetsTheIdsAndHappensOnce)
{
    EXPECT_EQ(aiDebugInfoFd.id, 2u);
    EXPECT_EQ(aiDebugInfoDfr.id, 6u);
    EXPECT_EQ(aiDebugInfoSmd.id, 45u);
    EXPECT_EQ(aiDebugInfoAtm.id, 3u);
    EXPECT_EQ(aiDebugInfoFrcnn.id, 0u);
    EXPECT_EQ(AI_init_debug(), -1) << "the command type is registered already";
}

TEST_F(ApiDebug, CommandsSetTheSwitchesOfTheirFamily)
{
    command(1, 3, 1, 0);
    EXPECT_EQ(aiDebugInfoFd.bOpen[3], 1u);
    EXPECT_EQ(aiDebugInfoFd.bAllOpen, 0u);
    // The 7 checks that value2 is reduced to 1, while the 9 sent to module 15 below, the last one,
    // must be kept unchanged.
    command(2, 0, 1, 7);
    EXPECT_EQ(aiDebugInfoDfr.bOpen[0], 1u);
    EXPECT_EQ(aiDebugInfoDfr.bAllOpen, 1u);
    command(3, 15, 9, 0);
    EXPECT_EQ(aiDebugInfoSmd.bOpen[15], 9u);
    command(4, 17, 1, 1); // no such module: only the all-open switch
    EXPECT_EQ(aiDebugInfoAtm.bAllOpen, 1u);
    command(5, 2, 1, 0);
    EXPECT_EQ(aiDebugInfoFrcnn.bOpen[2], 1u);
    command(6, 1, 1, 1); // no such family
    // Module 1 was named only by the command for family 6, so a nonzero entry here would mean an
    // unknown family had fallen through to Fd.
    EXPECT_EQ(aiDebugInfoFd.bOpen[1], 0u);
    EXPECT_EQ(aiDebugInfoFd.reserved[0], 0u);
}

TEST_F(ApiDebug, ModuleSixteenPrintsTheSwitchesAndSetsTheDetectionConfidences)
{
    LogCapture log;
    command(1, 16, 1, 0);
    EXPECT_TRUE(log.contains("FD DEBUG STATUS:"));
    // Counts the lines of printModules, one per module; the closing summary of the command writes
    // "module[" in lower case and doesn't match.
    EXPECT_EQ(log.count("Module "), 16u);
    command(5, 16, 60, 0);
    EXPECT_TRUE(log.contains("FRCNN DEBUG STATUS:"));
    EXPECT_EQ(aiDebugInfoFrcnn.confidenceHuman, 60u);
    EXPECT_EQ(aiDebugInfoFrcnn.confidenceVehicle, 0u) << "a zero value leaves a confidence as it is";
    // The mirror case: the zero now stands in the first value, so the 60 set before must survive.
    command(5, 16, 0, 70);
    EXPECT_EQ(aiDebugInfoFrcnn.confidenceHuman, 60u);
    EXPECT_EQ(aiDebugInfoFrcnn.confidenceVehicle, 70u);
}

TEST_F(ApiDebug, CommandsWithoutOutputBufferChangeNothing)
{
    LogCapture log;
    BAS_DEBUG_INFO cmd{};
    cmd.type = AI_DEBUG_CMD_TYPE;
    const uint32_t words[4] = {1, 4, 1, 1};
    std::memcpy(cmd.data, words, sizeof words);
    // Calls the handler directly with pBuf left null. The words would otherwise open Fd module 4,
    // and since the return is 0 either way, the switch and the log show the refusal.
    EXPECT_EQ(ai_debug_info(&cmd), 0);
    EXPECT_EQ(aiDebugInfoFd.bOpen[4], 0u);
    EXPECT_TRUE(log.contains("invalid input buffer!"));
    EXPECT_EQ(ai_debug_info(nullptr), 0);
}

} // namespace
