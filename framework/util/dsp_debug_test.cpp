/*
 * Exercises the debug service's function and task tables, its logging and copying calls, and the
 * writer of the status file. Fixture tests hand zeroed tables to DspInitDebugInfo, call the
 * service, then check return values, the table memory itself and the captured log. The writer
 * tests need no service: they build tables by hand and run ticks directly, so file contents can be
 * compared byte for byte. One test instead switches status saving on and polls for the file the
 * service's own thread writes.
 */
#include "dsp_debug.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "dsp_debug_status.h"
#include "dsputil_testing.h"
#include "log_capture.h"
#include "reset_after_each_test.h"
#include "temp_root.h"
#include "wait_until.h"

namespace {

// DspInitDebugInfo keeps the tables it already has, so without a reset between tests the fixture's
// new tables would be ignored and their funcCnt would stay 0.
VEZ_RESET_AFTER_EACH_TEST(dsputil_testing_resetDebug);

// A file that cannot be opened gives an empty string, which lets the thread test poll before the
// file exists. Binary mode keeps the bytes unchanged for exact comparison.
std::string read_file(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Counts matches that do not overlap, resuming after each one: "aa" occurs twice in "aaaa". The
// searched text must not be empty, or the position would never advance.
size_t count_of(const std::string& text, const std::string& what)
{
    size_t n = 0;
    for (size_t pos = text.find(what); pos != std::string::npos; pos = text.find(what, pos + what.size()))
        ++n;
    return n;
}

// Tables the test hands to the service. The task registry keeps them for the life of the
// process, so they are never freed.
struct OwnedTables {
    DSP_VCA_TASK_STATUS* task = new DSP_VCA_TASK_STATUS{};
    DSP_VCA_FUNC_RUN_STATUS* func = new DSP_VCA_FUNC_RUN_STATUS{};
    // Must stay declared after task and func: members are initialised in declaration order, and
    // this one copies both pointers.
    DSP_VCA_DEBUG_INIT_PARAM param{0, task, func};
};

class DebugService : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(DspInitDebugInfo(&tables.param), 0);
        // The table was zeroed, so the 1 comes from initialisation. Index 0 is thereby taken and
        // the first id handed out is 1.
        ASSERT_EQ(tables.func->funcCnt, 1u);
    }
    TempRoot root; // the status thread's file goes under it
    OwnedTables tables;
};

} // namespace

// Uses plain TEST rather than the fixture so that no tables have been supplied.
TEST(DebugServiceUninitialised, CallsReportMissingTables)
{
    LogCapture log;
    EXPECT_EQ(DspGetFuncDebugIdle(0, "f", 1, 1), -1);
    EXPECT_EQ(DspGetDebugFuncRunCount(1, 0), -1);
    DspSetDebugFuncRunCount(1, 10, 0, 0, 0);
    DspPrintFuncRunStatus(nullptr);
    // One message from each of the four calls above. For the two that return nothing, the log is
    // the only evidence of the refusal.
    EXPECT_EQ(log.count("pVcaFuncStatus is NULL"), 4u);
    DspPrintTaskStatus(nullptr);
    EXPECT_TRUE(log.contains("pDspStatusInfo is NULL"));
    std::vector<uint8_t> out(sizeof(DSP_VCA_FUNC_RUN_STATUS));
    EXPECT_EQ(DspGetFuncRunStatus(out.data()), -1);
    EXPECT_EQ(DspGetTaskStatus(out.data()), -1);
    EXPECT_TRUE(log.contains("pVcaTaskStatusInfo is NULL"));
    EXPECT_EQ(DspGetTaskStatus(nullptr), -1);
    EXPECT_TRUE(log.contains("pTaskStatus is NULL"));
}

TEST_F(DebugService, RegistrationHandsOutIdsInOrder)
{
    EXPECT_EQ(DspGetFuncDebugIdle(0, "decode", 6, 4), 1);
    EXPECT_EQ(DspGetFuncDebugIdle(0, "detect", 6, 2), 2);
    EXPECT_EQ(DspGetFuncDebugIdle(2, "detect", 6, 2), 2) << "a known id comes back unchanged";
    EXPECT_EQ(tables.func->funcCnt, 3u);
    EXPECT_STREQ(tables.func->funcStatusInfo[1].funName, "decode");
    EXPECT_EQ(tables.func->funcStatusInfo[1].funcChan, 4u);
    EXPECT_EQ(tables.func->funcStatusInfo[2].funcChan, 2u);
}

TEST_F(DebugService, RegistrationRefusals)
{
    LogCapture log;
    const std::string name33(33, 'a');
    const std::string name32(32, 'b');
    EXPECT_EQ(DspGetFuncDebugIdle(0, name33.c_str(), 33, 1), -1);
    EXPECT_EQ(DspGetFuncDebugIdle(0, nullptr, 3, 1), -1);
    // Valid ids end at 1023, so 1024 is the first one out of range.
    EXPECT_EQ(DspGetFuncDebugIdle(1024, "f", 1, 1), -1);
    EXPECT_EQ(log.count("] err"), 3u);
    // None of the three refusals used up an id.
    EXPECT_EQ(tables.func->funcCnt, 1u);

    // 32 characters are kept whole, without a terminator.
    tables.func->funcStatusInfo[1].dspFuncCount[0].fileLine = 0x5a5a5a5a;
    EXPECT_EQ(DspGetFuncDebugIdle(0, name32.c_str(), 32, 1), 1);
    // The length is given explicitly because the stored name has no terminator to stop at.
    EXPECT_EQ(std::string(tables.func->funcStatusInfo[1].funName, 32), name32);
    EXPECT_EQ(tables.func->funcStatusInfo[1].dspFuncCount[0].fileLine, 0x5a5a5a5au) << "no write past the name";
}

TEST_F(DebugService, FullTableRefusesWithoutWritingPastIt)
{
    // Ids 1 to 1023 fill the table, as entry 0 is not handed out; funcCnt then stands at 1024.
    for (int id = 1; id < DSP_VCA_MAX_FUNCS; ++id)
        ASSERT_EQ(DspGetFuncDebugIdle(0, "f", 1, 1), id);
    // Snapshot of every byte of the table. Comparing it after the refused call shows that neither
    // an entry nor the count was touched.
    const std::vector<uint8_t> before(reinterpret_cast<uint8_t*>(tables.func),
                                      reinterpret_cast<uint8_t*>(tables.func + 1));
    LogCapture log;
    EXPECT_EQ(DspGetFuncDebugIdle(0, "one_more", 8, 1), -1);
    EXPECT_EQ(tables.func->funcCnt, 1024u);
    EXPECT_TRUE(std::memcmp(before.data(), tables.func, before.size()) == 0);
    EXPECT_TRUE(log.contains("full"));
}

TEST_F(DebugService, RunCounts)
{
    const int32_t id = DspGetFuncDebugIdle(0, "track", 5, 1);
    ASSERT_EQ(id, 1);
    // With a fourth argument of 0 the call adds one to the slot, so three calls give 3. With 1, as
    // further down, it stores the fifth argument instead. Either way the line number is replaced
    // by the latest one.
    for (int i = 0; i < 3; ++i)
        DspSetDebugFuncRunCount(1, 120, 5, 0, 0);
    EXPECT_EQ(DspGetDebugFuncRunCount(1, 5), 3);
    EXPECT_EQ(tables.func->funcStatusInfo[1].dspFuncCount[5].fileLine, 120u);
    DspSetDebugFuncRunCount(1, 121, 5, 1, 10);
    EXPECT_EQ(DspGetDebugFuncRunCount(1, 5), 10);
    EXPECT_EQ(tables.func->funcStatusInfo[1].dspFuncCount[5].fileLine, 121u);

    DspSetDebugFuncRunCount(1, 7, 63, 1, 99);
    EXPECT_EQ(DspGetDebugFuncRunCount(1, 63), 99) << "slot 63 is the last";

    LogCapture log;
    // Slot 64 of entry 1 would lie past the end of that entry's slots, so the following entry is
    // copied first to show that it stays unchanged.
    const DSP_VCA_FUNC_STATUS_INFO next = tables.func->funcStatusInfo[2];
    DspSetDebugFuncRunCount(1, 7, 64, 1, 99);
    EXPECT_EQ(DspGetDebugFuncRunCount(1, 64), -1);
    EXPECT_TRUE(log.contains("input fun [track], input num [64]err"));
    EXPECT_EQ(std::memcmp(&next, &tables.func->funcStatusInfo[2], sizeof(next)), 0);
    DspSetDebugFuncRunCount(1024, 7, 0, 1, 99);
    EXPECT_EQ(DspGetDebugFuncRunCount(1024, 0), -1);
    // An id out of range has no entry to take a name from, so this message carries the number,
    // unlike the one for a bad slot.
    EXPECT_TRUE(log.contains("funcDebugId=1024, iNum= 0, err"));
}

TEST_F(DebugService, CountsStayExactUnderContention)
{
    ASSERT_EQ(DspGetFuncDebugIdle(0, "shared", 6, 4), 1);
    std::vector<std::thread> threads;
    // All four threads hit the same slot. An increment made of a separate load and store would
    // lose updates and end below 4 x 5000 = 20000.
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([] {
            for (int i = 0; i < 5000; ++i)
                DspSetDebugFuncRunCount(1, 10, 0, 0, 0);
        });
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(DspGetDebugFuncRunCount(1, 0), 20000);
}

TEST_F(DebugService, SecondInitKeepsTheTables)
{
    ASSERT_EQ(DspGetFuncDebugIdle(0, "a", 1, 1), 1);
    LogCapture log;
    EXPECT_EQ(DspInitDebugInfo(nullptr), 0);
    EXPECT_TRUE(log.contains("DspInitDebugInfo have been init"));
    EXPECT_EQ(log.lines().at(0).level, 4);
    // Receiving id 2 shows that the table holding "a" is still in use after the second call.
    EXPECT_EQ(DspGetFuncDebugIdle(0, "b", 1, 1), 2);
}

TEST_F(DebugService, CopiesOfTheTables)
{
    // Put recognisable values in both tables, so that the comparisons below could not pass on a
    // zeroed copy.
    ASSERT_EQ(DspGetFuncDebugIdle(0, "copyme", 6, 3), 1);
    DspSetDebugFuncRunCount(1, 42, 2, 1, 7);
    tables.task->taskCnt = 1;
    std::strcpy(tables.task->taskInfo[0].name, "TskCopy");

    auto status = std::make_unique<AI_DEBUG_STATUS_INFO>();
    EXPECT_EQ(DspGetFuncRunStatus(&status->funcStatus), 0);
    EXPECT_EQ(std::memcmp(&status->funcStatus, tables.func, sizeof(DSP_VCA_FUNC_RUN_STATUS)), 0);
    EXPECT_EQ(DspGetTaskStatus(&status->tskStatus), 0);
    EXPECT_EQ(std::memcmp(&status->tskStatus, tables.task, sizeof(DSP_VCA_TASK_STATUS)), 0);

    LogCapture log;
    EXPECT_EQ(DspGetFuncRunStatus(nullptr), -1);
    // The fixture supplies only task and function tables, so there is no memory status to copy.
    EXPECT_EQ(DspGetMemStatus(&status->memStatusInfo), -1);
    EXPECT_TRUE(log.contains("pVcaMemStatusInfo is NULL"));
    EXPECT_EQ(DspGetMemStatus(nullptr), -1);
    EXPECT_TRUE(log.contains("pStatusInfo is NULL"));
}

TEST_F(DebugService, PrintingBoundsUnterminatedNames)
{
    const std::string name32(32, 'n');
    ASSERT_EQ(DspGetFuncDebugIdle(0, "alpha", 5, 1), 1);
    ASSERT_EQ(DspGetFuncDebugIdle(0, name32.c_str(), 32, 2), 2);
    DspSetDebugFuncRunCount(2, 77, 3, 1, 5);
    // A task name of 32 characters followed by other fields.
    tables.task->taskCnt = 2;
    std::memset(tables.task->taskInfo[0].name, 't', 32);
    // These bytes read as "AAAA" in ASCII, so the text would show up in the log if printing ran
    // past the name. Printed properly as a number the field is 1094795585, which does not match.
    tables.task->taskInfo[0].stackSize = 0x41414141;
    std::strcpy(tables.task->taskInfo[1].name, "TskOther");

    LogCapture log;
    DspPrintFuncRunStatus(nullptr);
    EXPECT_TRUE(log.contains("DSP Build Time: ["));
    // "alpha" is 5 characters and the name column 32 wide, hence 27 spaces of padding.
    EXPECT_TRUE(log.contains("funcDebugId=1    name=alpha" + std::string(27, ' ') + " Chan=1"));
    EXPECT_TRUE(log.contains("funcDebugId=2    name=" + name32 + " Chan=2"));
    EXPECT_TRUE(log.contains("Line:77    ,idx:3  ,cnt:5     "));
    EXPECT_EQ(log.lines().back().text.substr(log.lines().back().text.size() - 4), ">,\n\r");

    log.clear();
    // Filtering by name has to match a stored name that fills its field without a terminator. This
    // form also pads its numbers on the left, unlike the full listing.
    DspPrintFuncRunStatus(name32.c_str());
    EXPECT_TRUE(log.contains("DspPrintFuncRunStatus name:" + name32));
    EXPECT_TRUE(log.contains("funcDebugId=   2 name=" + name32 + " Chan=2"));
    EXPECT_TRUE(log.contains("Line:    77,idx:  3,cnt:      5"));
    EXPECT_FALSE(log.contains("alpha"));

    log.clear();
    DspPrintTaskStatus(nullptr);
    EXPECT_TRUE(log.contains("name:" + std::string(32, 't') + ",param:"));
    EXPECT_FALSE(log.contains("AAAA"));
    EXPECT_TRUE(log.contains("name:TskOther"));

    log.clear();
    // Part of a name is enough to select a task.
    DspPrintTaskStatus("TskOth");
    EXPECT_TRUE(log.contains("name:TskOther"));
    EXPECT_FALSE(log.contains("name:ttt"));
}

TEST(DebugServiceConfig, StatusSaveSwitch)
{
    const uint32_t one = 1;
    // The switch is key 3 with a non-null, four-byte value. Each refused call comes while the
    // switch is still 0, so a wrongly accepted one would be seen at once.
    DspDebugSetConfig(3, &one, 3);
    EXPECT_EQ(dsp_debug::status_save_enabled(), 0u) << "len 3 is ignored";
    DspDebugSetConfig(2, &one, 4);
    EXPECT_EQ(dsp_debug::status_save_enabled(), 0u) << "other keys do nothing";
    DspDebugSetConfig(3, nullptr, 4);
    EXPECT_EQ(dsp_debug::status_save_enabled(), 0u);
    DspDebugSetConfig(3, &one, 4);
    EXPECT_EQ(dsp_debug::status_save_enabled(), 1u);
    DspDebugSetStatusSave(0);
    EXPECT_EQ(dsp_debug::status_save_enabled(), 0u);
}

TEST(DebugStatusFile, TickScheduleWritesTheRightBlocks)
{
    TempRoot root;
    const auto path = root.homeApp() / "AI_status.log";
    auto func = std::make_unique<DSP_VCA_FUNC_RUN_STATUS>();
    auto task = std::make_unique<DSP_VCA_TASK_STATUS>();
    func->funcCnt = 2;
    std::memset(func->funcStatusInfo[1].funName, 'f', 32); // unterminated, followed by counts
    func->funcStatusInfo[1].funcChan = 3;
    // The first two values are the line number and the run count, matching Line:88 and cnt:9 in
    // the expected block.
    func->funcStatusInfo[1].dspFuncCount[4] = {88, 9, {}};
    task->taskCnt = 1;
    std::strcpy(task->taskInfo[0].name, "TskStatus");
    task->taskInfo[0].arg0 = 2;
    task->taskInfo[0].priority = 60;
    task->taskInfo[0].stackSize = 65536;

    dsp_debug::StatusFileWriter writer(path.string());
    // The temporary stream is destroyed at the end of the statement, so the text is on disk before
    // start() truncates the file.
    std::ofstream(path) << "old content";
    ASSERT_TRUE(writer.start());
    EXPECT_EQ(read_file(path), "") << "start empties the file";

    const std::string funcBlock = "#####################\n"
                                  "func status taskCnt:2\n"
                                  "\n funcDebugId=1    name=" +
                                  std::string(32, 'f') +
                                  " Chan=3\n"
                                  "Line:88    ,idx:4  ,cnt:9     \n"
                                  "#####################\n\n";
    const std::string taskBlock = "****************************\n"
                                  "task status taskCnt:1\n"
                                  "name:TskStatus" +
                                  std::string(23, ' ') +
                                  ",param:2   ,priority:60  ,stackSize:65536           \n"
                                  "****************************\n\n";

    std::string expected;
    // Tick 0 writes through the handle start() left open and later blocks go through a reopened
    // file, so both paths are covered. Each tick closes the file before returning, so the read
    // below sees everything written.
    for (uint32_t n = 0; n <= 60; ++n) {
        ASSERT_TRUE(writer.tick(n, func.get(), task.get()));
        // The function block is appended first because tick() writes it before the task block when
        // both are due.
        if (n % 5 == 0)
            expected += funcBlock;
        if (n % 60 == 0)
            expected += taskBlock;
        const std::string content = read_file(path);
        ASSERT_EQ(content, expected) << "after tick " << n;
    }
    // Ticks 0 and 60 got both blocks, 5, 15, 25 ... only the function block.
    EXPECT_EQ(count_of(expected, "func status"), 13u);
    EXPECT_EQ(count_of(expected, "task status"), 2u);

    // No tables: the file is still opened and closed, nothing is written.
    ASSERT_TRUE(writer.tick(65, nullptr, nullptr));
    EXPECT_EQ(read_file(path), expected);
}

TEST(DebugStatusFile, EmptiedOnceItReachesTwoMebibytes)
{
    TempRoot root;
    const auto path = root.homeApp() / "AI_status.log";
    auto func = std::make_unique<DSP_VCA_FUNC_RUN_STATUS>();
    func->funcCnt = 1;
    dsp_debug::StatusFileWriter writer(path.string());
    ASSERT_TRUE(writer.start());
    // Tick 1 is off the schedule and writes nothing, but it releases the handle from start() so
    // that the test can replace the file's contents.
    ASSERT_TRUE(writer.tick(1, func.get(), nullptr)); // closes the file

    // Starts 10 bytes short of the limit. Even a block with no entries is longer than that, so the
    // size check, made after writing, finds the limit reached.
    std::ofstream(path, std::ios::binary) << std::string(DSP_DEBUG_STATUS_FILE_MAX - 10, 'x');
    ASSERT_TRUE(writer.tick(5, func.get(), nullptr));
    EXPECT_EQ(std::filesystem::file_size(path), 0u) << "the block took it past 2 MiB";

    std::ofstream(path, std::ios::binary) << std::string(1000, 'x');
    ASSERT_TRUE(writer.tick(10, func.get(), nullptr));
    EXPECT_GT(std::filesystem::file_size(path), 1000u) << "a small file is appended to";
}

TEST(DebugStatusFile, WriterStopsWhenTheFileCannotBeOpened)
{
    TempRoot root;
    LogCapture log;
    // Opening a file does not create its parent directory, so both start() and the retry in tick()
    // fail. The differing log texts tell which of the two reported.
    dsp_debug::StatusFileWriter writer((root.path() / "missing/AI_status.log").string());
    EXPECT_FALSE(writer.start());
    EXPECT_TRUE(log.contains("open AI AI_status log failed"));
    // Tick 0 is on the function block schedule, so it tries to open the file; tick 1 would return
    // true without trying.
    EXPECT_FALSE(writer.tick(0, nullptr, nullptr));
    EXPECT_TRUE(log.contains("open AI_status log failed"));
}

TEST_F(DebugService, StatusThreadWritesTheFileUnderTheHomeRoot)
{
    // Registered before status saving is switched on: the thread's first tick comes at once
    // when it sees the switch on, else after its first one-second pause.
    ASSERT_EQ(DspGetFuncDebugIdle(0, "threaded", 8, 1), 1);
    DspDebugSetStatusSave(1);
    const auto path = root.homeApp() / "AI_status.log";
    std::string content;
    // Waits for the task block because it is written after the function block in a tick, so the
    // function block is already in the text. The predicate stores each read in content, leaving
    // the matching one for the checks below.
    waitUntil([&] { return (content = read_file(path)).find("task status") != std::string::npos; },
              std::chrono::seconds(30), "the status file written");
    EXPECT_NE(content.find("func status taskCnt:2"), std::string::npos) << content;
    EXPECT_NE(content.find("name=threaded"), std::string::npos);
    EXPECT_NE(content.find("task status taskCnt:"), std::string::npos);
}

TEST(DebugServiceAllocated, TablesComeFromSystemMemoryWhenNotGiven)
{
    TempRoot root;
    // No fixture here: a null parameter on the first call makes the service obtain its own tables.
    ASSERT_EQ(DspInitDebugInfo(nullptr), 0);
    EXPECT_EQ(DspGetFuncDebugIdle(0, "first", 5, 1), 1);
    DspSetDebugFuncRunCount(1, 10, 0, 0, 0);
    EXPECT_EQ(DspGetDebugFuncRunCount(1, 0), 1);
    EXPECT_EQ(DspGetDebugFuncRunCount(1, 1), 0) << "the allocated table starts cleared";

    auto copy = std::make_unique<DSP_VCA_TASK_STATUS>();
    EXPECT_EQ(DspGetTaskStatus(copy.get()), 0);
    // Only the upper bound is checked, since this test does not set the number of tasks itself.
    EXPECT_LE(copy->taskCnt, static_cast<uint32_t>(DSP_VCA_MAX_TASKS));
}
