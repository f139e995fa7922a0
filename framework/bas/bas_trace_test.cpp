/*
 * Checks the console logger, the locate tracer and the coordinate transform by what they print,
 * return or leave in their records. The logger cases capture stdout and compare or search it,
 * colour sequences included. Logger settings last for the whole process, so each logger case works
 * on category numbers of its own, and the tracer case goes on with whatever id it is handed.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <thread>
#include <vector>

#include "basecore.h"

namespace {

// Logs text through the function that matches level and returns what reached stdout, so an empty
// result means the message was filtered out. Levels from 3 upwards go to bas_log_err.
std::string logged(uint32_t category, uint32_t level, const char* text)
{
    testing::internal::CaptureStdout();
    switch (level) {
    case 0:
        bas_log_dbg(category, "%s", text);
        break;
    case 1:
        bas_log_info(category, "%s", text);
        break;
    case 2:
        bas_log_warn(category, "%s", text);
        break;
    default:
        bas_log_err(category, "%s", text);
        break;
    }
    return testing::internal::GetCapturedStdout();
}

} // namespace

TEST(ConsoleLogger, PriorityFiltersLevels)
{
    // Category 4 gets priority 2: levels 0 and 1 lie below it and are dropped, 2 and 3 are
    // printed.
    BAS_LOG_INIT_PARAM init{4, 2, "QUEUE"};
    bas_log_init(&init);
    EXPECT_EQ(logged(4, 0, "dbg\n"), "");
    EXPECT_EQ(logged(4, 1, "info\n"), "");
    // The text brings its own newline, so the colour reset comes after it.
    EXPECT_EQ(logged(4, 2, "warn\n"), "QUEUE: \x1b[1;33mwarn\n\x1b[m");
    EXPECT_EQ(logged(4, 3, "err\n"), "QUEUE: \x1b[1;31;40merr\n\x1b[m");
    for (uint32_t level = 0; level < 4; ++level)
        EXPECT_EQ(logged(9, level, "x\n"), "") << "a category without priority prints nothing";
    // 60 lies beyond the 52 categories, so even an error prints nothing.
    EXPECT_EQ(logged(60, 3, "x\n"), "");
}

TEST(ConsoleLogger, LineWithoutNewlineContinues)
{
    bas_log_SetPriority(5, 0);
    bas_log_SetPrefixes(5, "CAT5");
    testing::internal::CaptureStdout();
    bas_log_info(5, "first ");
    bas_log_info(5, "second\n");
    bas_log_info(5, "third\n");
    // The prefix is printed only at the start of a line: "first " has no newline, so "second"
    // follows without a prefix, and "third" gets one again. The colour codes still surround each
    // call's text.
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "CAT5: \x1b[1;37mfirst \x1b[m\x1b[1;37msecond\n\x1b[mCAT5: \x1b[1;37mthird\n\x1b[m");
}

TEST(ConsoleLogger, PrefixLimitsAndConcurrentLines)
{
    testing::internal::CaptureStdout();
    // Categories run from 0 to 51, so 52 is the first number refused.
    bas_log_SetPrefixes(52, "X");
    // This text has exactly 20 characters and is already too long: a prefix must be shorter than
    // the limit.
    bas_log_SetPrefixes(6, "A-prefix-of-20-chars");
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("input category:52 is to big MAX is:52"), std::string::npos);
    EXPECT_NE(out.find("is to long MAX is:20"), std::string::npos);

    bas_log_SetPriority(7, 0);
    bas_log_SetPrefixes(7, "T");
    testing::internal::CaptureStdout();
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([t] {
            for (int i = 0; i < 50; ++i)
                bas_log_info(7, "thread %d line %d\n", t, i);
        });
    // All writers must finish before the capture ends, or late lines would miss it.
    for (auto& th : threads)
        th.join();
    out = testing::internal::GetCapturedStdout();
    size_t lines = 0, pos = 0;
    // Prefix, colour and text must stand side by side to count, so a line that another thread
    // broke into at this point would be missing from the 4 * 50 = 200.
    while ((pos = out.find("T: \x1b[1;37mthread ", pos)) != std::string::npos) {
        ++lines;
        ++pos;
    }
    EXPECT_EQ(lines, 200u) << "every line printed whole, with its prefix";
}

TEST(LocateTracer, NamesIdsAndSlotGrowth)
{
    // 63 characters and the terminator fill the 64-byte name of BAS_LOCATE_STATUS; 64 characters
    // do not fit.
    const std::string name63(63, 'f'), name64(64, 'g');
    EXPECT_EQ(bas_locate_getIdle(0, name64.c_str(), 64, 0), -1);
    // 0xFFFFFFFF + 1 is 0 in 32 bits, so a length check that adds 1 first would let it pass.
    EXPECT_EQ(bas_locate_getIdle(0, "x", 0xFFFFFFFFu, 0), -1) << "a length that would wrap";
    const int32_t id = bas_locate_getIdle(0, name63.c_str(), 63, 2);
    ASSERT_GE(id, 1);
    // An id already held comes back unchanged, and the new name takes no second entry.
    EXPECT_EQ(bas_locate_getIdle(static_cast<uint32_t>(id), "again", 5, 0), id);
    const auto uid = static_cast<uint32_t>(id);

    BAS_LOCATE_STATUS* status = nullptr;
    ASSERT_EQ(bas_locate_getInfo(uid, &status), 0);
    ASSERT_NE(status, nullptr);
    EXPECT_EQ(status->numSlots, 16);
    EXPECT_EQ(bas_locate_count(uid, 100, 3, 0, 0, 0), 0);
    EXPECT_EQ(bas_locate_count(uid, 100, 3, 0, 0, 0), 0);
    EXPECT_EQ(status->pSlots[0].count, 2u);
    // The id was requested with channel 2, and the counts passed 3.
    EXPECT_EQ(status->chan, 3) << "the first count sets the channel";
    // Slot 20 lies outside the first 16, so the array grows to 20 + 16 = 36 slots.
    EXPECT_EQ(bas_locate_count(uid, 200, 3, 20, 0, 0), 0);
    EXPECT_EQ(status->numSlots, 36);
    EXPECT_EQ(status->pSlots[0].count, 2u) << "old slots are kept";
    // Slot 21 fits into the 36 without growth. With bSet at 1 the count becomes setValue, here 10,
    // instead of rising by one.
    EXPECT_EQ(bas_locate_count(uid, 300, 3, 21, 1, 10), 0);
    EXPECT_EQ(status->pSlots[21].count, 10u);
    EXPECT_EQ(locateAddr[uid].pEndAddr - locateAddr[uid].pStartAddr, 36);

    // 120 is beyond 36, so the array grows once more, to 120 + 16 = 136.
    EXPECT_EQ(bas_locate_count(uid, 1, 3, 120, 0, 0), 0);
    EXPECT_EQ(status->numSlots, 136);
    // Slot 1 exists, yet the call is refused because of the size of the whole record.
    EXPECT_EQ(bas_locate_count(uid, 1, 3, 1, 0, 0), -1) << "refused once grown past 127";
    EXPECT_EQ(bas_locate_count(uid, 1, 3, 128, 0, 0), -1);
    EXPECT_EQ(bas_locate_count(0, 1, 3, 1, 0, 0), -1);
    EXPECT_EQ(bas_locate_count(8191, 1, 3, 1, 0, 0), -1) << "never handed out";
    EXPECT_EQ(bas_locate_getInfo(8192, &status), -1);
}

TEST(CoordinateTransform, TableOfCases)
{
    BAS_COORDINATE src{}, dst{};
    src = {50, 20, 100, 40, 0, 0, 0, 0, 0, INT_COORDINATE};
    dst = {0, 0, 640, 480, 0, 0, 0, 0, 0, INT_COORDINATE};
    ASSERT_EQ(bas_misc_coordinateTrans(&src, &dst), 0);
    // 50 of 100 is half the width, so x is half of 640; 20 of 40 likewise gives half of 480.
    EXPECT_EQ(dst.x, 320);
    EXPECT_EQ(dst.y, 240);

    struct FloatCase {
        uint32_t precision;
        float expected;
    } cases[] = {{2, 0.33f}, {0, 0.333f}, {6, 1.0f / 3.0f}};
    for (const FloatCase& c : cases) {
        src = {1, 1, 3, 3, 0, 0, 0, 0, 0, INT_COORDINATE};
        dst = {0, 0, 0, 0, 0, 0, 1.0f, 1.0f, c.precision, FLOAT_COORDINATE};
        ASSERT_EQ(bas_misc_coordinateTrans(&src, &dst), 0);
        EXPECT_NEAR(dst.fx, c.expected, 1e-5) << "precision " << c.precision;
        EXPECT_NEAR(dst.fy, c.expected, 1e-5);
    }

    // The other direction: 0.5 of 1.0 across 1920 is 960, and 0.25 of 1.0 down 1080 is 270.
    src = {0, 0, 0, 0, 0.5f, 0.25f, 1.0f, 1.0f, 3, FLOAT_COORDINATE};
    dst = {0, 0, 1920, 1080, 0, 0, 0, 0, 0, INT_COORDINATE};
    ASSERT_EQ(bas_misc_coordinateTrans(&src, &dst), 0);
    EXPECT_EQ(dst.x, 960);
    EXPECT_EQ(dst.y, 270);

    const int32_t refused = static_cast<int32_t>(0x80000001u);
    // The source width is the divisor, so 0 has no result.
    src = {1, 1, 0, 3, 0, 0, 0, 0, 0, INT_COORDINATE};
    EXPECT_EQ(bas_misc_coordinateTrans(&src, &dst), refused);
    src = {1, 1, 3, 3, 0, 0, 0, 0, 7, INT_COORDINATE};
    EXPECT_EQ(bas_misc_coordinateTrans(&src, &dst), refused);
    src = {0, 0, 0, 0, 0.5f, 0.5f, 0.0f, 1.0f, 2, FLOAT_COORDINATE};
    EXPECT_EQ(bas_misc_coordinateTrans(&src, &dst), refused);
    // NaN makes every ordered comparison false, so a check that only looks for values too small or
    // too large would miss it.
    src = {0, 0, 0, 0, NAN, 0.5f, 1.0f, 1.0f, 2, FLOAT_COORDINATE};
    EXPECT_EQ(bas_misc_coordinateTrans(&src, &dst), refused) << "a coordinate that is no number";
    // 3.0e9 exceeds the largest int32_t, 2147483647.
    src = {0, 0, 0, 0, 3.0e9f, 0.5f, 1.0f, 1.0f, 2, FLOAT_COORDINATE};
    EXPECT_EQ(bas_misc_coordinateTrans(&src, &dst), refused) << "too large for the integer form";
}
