/*
 * Checks the debug registry and the mode-channel maps through their exported functions, on state
 * that lasts as long as the process. The debug tests register small functions and count calls of
 * an output function, which shows both the returned code and whether output ran. The map tests
 * fill maps, give positions back and ask again. Order matters: the first test expects a registry
 * nobody has initialised, and the map tests use different keys because nothing empties the maps
 * between them.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "basecore.h"
#include "log_capture.h"

namespace {

int g_outputs = 0;
// Writes three bytes without checking len, so a test must supply a buffer of at least that size.
int32_t executeReturning5(BAS_DEBUG_INFO* info)
{
    std::memcpy(info->pBuf, "out", 3);
    return 5;
}
int32_t executeOk(BAS_DEBUG_INFO*)
{
    return 0;
}
void countOutput(uint8_t*, uint32_t)
{
    ++g_outputs;
}

} // namespace

TEST(DebugRegistry, RefusesDuplicatesAndAFullTable)
{
    LogCapture log;
    BAS_DEBUG_REGISTER_INFO entry{1, executeOk, 0};
    // Holds only while no earlier test in the same process has called bas_debug_init.
    EXPECT_EQ(bas_debug_register(&entry), -1) << "not initialised yet";
    ASSERT_EQ(bas_debug_init(), 0);
    ASSERT_EQ(bas_debug_register(&entry), 0);
    EXPECT_EQ(bas_debug_register(&entry), -1);
    EXPECT_TRUE(log.contains("has been registered before"));
    // Type 1 is in already, so types 2 up to the limit fill the table exactly.
    for (uint32_t type = 2; type <= BAS_DEBUG_MAX_ENTRIES; ++type) {
        entry.type = type;
        ASSERT_EQ(bas_debug_register(&entry), 0) << type;
    }
    // A type not used so far, so the refusal comes from the full table and not from the duplicate
    // check.
    entry.type = 10000;
    EXPECT_EQ(bas_debug_register(&entry), -1) << "the 513th registration is refused";
    EXPECT_EQ(bas_debug_register(nullptr), -1);
}

TEST(DebugRegistry, ReportFlagDecidesBetweenResultAndOutput)
{
    // Empties the table, which the test above leaves full.
    ASSERT_EQ(bas_debug_init(), 0);
    BAS_DEBUG_REGISTER_INFO quiet{7, executeReturning5, 0}, reporting{8, executeReturning5, 1};
    ASSERT_EQ(bas_debug_register(&quiet), 0);
    ASSERT_EQ(bas_debug_register(&reporting), 0);
    uint8_t buf[8] = {};
    BAS_DEBUG_INFO cmd{};
    cmd.pBuf = buf;
    cmd.len = sizeof buf;

    g_outputs = 0;
    cmd.type = 7;
    EXPECT_EQ(bas_debug_execute(&cmd, countOutput), 0);
    EXPECT_EQ(g_outputs, 1);
    cmd.type = 8;
    EXPECT_EQ(bas_debug_execute(&cmd, countOutput), 5);
    // Still 1: a reported failure returns before the output function is reached.
    EXPECT_EQ(g_outputs, 1);
    cmd.type = 9;
    EXPECT_EQ(bas_debug_execute(&cmd, countOutput), -1) << "unregistered";
    cmd.len = 0;
    EXPECT_EQ(bas_debug_execute(&cmd, countOutput), -1);
    EXPECT_EQ(bas_debug_execute(nullptr, countOutput), -1);
}

TEST(ModeChannelMap, HandsOutLowestFreePositions)
{
    ASSERT_EQ(bas_modechan_init(3, 6, 0), 0);
    ASSERT_EQ(bas_modechan_init(3, 6, 0), 0) << "an existing map is kept";
    // A start value outside the map, so the first round proves that position 0 was really written.
    uint32_t pos = 99;
    for (uint32_t expected = 0; expected < 6; ++expected) {
        ASSERT_EQ(bas_QueModChan(3, &pos, 0), 0);
        EXPECT_EQ(pos, expected);
    }
    EXPECT_EQ(bas_QueModChan(3, &pos, 0), -1) << "full";
    ASSERT_EQ(bas_DeQueModChan(3, 2, 0), 0);
    ASSERT_EQ(bas_QueModChan(3, &pos, 0), 0);
    // Position 2 was the only free one, so it must come back.
    EXPECT_EQ(pos, 2u);
    EXPECT_EQ(bas_QueModChan(3, &pos, 1), -1) << "no map for this second key";
    EXPECT_EQ(bas_DeQueModChan(3, 6, 0), -1) << "outside the map";
}

TEST(ModeChannelMap, GivenNumberFallsBackToLowestFree)
{
    ASSERT_EQ(bas_modechan_init(5, 4, 1), 0);
    uint32_t pos = 0;
    ASSERT_EQ(bas_QueModChanWithGivenNum(5, 2, &pos, 1), 0);
    EXPECT_EQ(pos, 2u);
    ASSERT_EQ(bas_QueModChanWithGivenNum(5, 2, &pos, 1), 0) << "taken";
    EXPECT_EQ(pos, 0u);
    ASSERT_EQ(bas_QueModChanWithGivenNum(5, 40, &pos, 1), 0) << "out of range";
    EXPECT_EQ(pos, 1u);
    // Positions 2, 0 and 1 are taken by now, so this takes the last one and the next request finds
    // the map full.
    ASSERT_EQ(bas_QueModChanWithGivenNum(5, 3, &pos, 1), 0);
    EXPECT_EQ(bas_QueModChanWithGivenNum(5, 0, &pos, 1), -1) << "full";
    ASSERT_EQ(bas_modechan_init(6, 0, 1), 0);
    EXPECT_EQ(bas_QueModChanWithGivenNum(6, 0, &pos, 1), -1) << "size 0";
}
