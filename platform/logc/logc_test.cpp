/*
 * Checks the log client end to end through its C calls: which lines reach a log file, what a sink
 * sees, and which levels the service's logger accepts. Client state belongs to the process, so
 * each test makes its temporary root and any properties file first and then calls logc_init, which
 * returns once the writer thread has applied the configuration.
 */
#include "logc.h"

#include <gtest/gtest.h>

#include <fstream>

#include "log_capture.h"
#include "temp_root.h"

// The properties file under the service's home folder sets the appender thresholds.
TEST(LogClient, ThresholdsComeFromPropertiesFile)
{
    TempRoot root;
    const auto logFile = root.homeApp() / "dsp_ai.log";
    std::ofstream(root.homeApp() / "AI_log.properties") << "log4cplus.rootLogger=TRACE, STDOUT, dsp_ai\n"
                                                           "log4cplus.appender.STDOUT=log4cplus::ConsoleAppender\n"
                                                           "log4cplus.appender.STDOUT.Threshold=OFF\n"
                                                           "log4cplus.appender.dsp_ai=log4cplus::FileAppender\n"
                                                           "log4cplus.appender.dsp_ai.File="
                                                        << logFile.string()
                                                        << "\n"
                                                           "log4cplus.appender.dsp_ai.Threshold=WARN\n"
                                                           "log4cplus.appender.dsp_ai.layout=log4cplus::PatternLayout\n"
                                                           "log4cplus.appender.dsp_ai.layout.ConversionPattern=%m%n\n";
    ASSERT_EQ(logc_init(nullptr, 0, 0), 0);
    // Level 3 becomes (3 - 1) * 10000 = 20000, INFO: the TRACE root logger lets it through, and
    // the file appender's WARN threshold stops it.
    logc_message(3, "dsp_ai", "info line");
    logc_message(5, "dsp_ai", "error line");
    // The service's lines end in "\n\r"; the layout ends every entry once.
    logc_message(4, "dsp_ai", "<src>|<7>\t<>,warning line\n\r");
    // The request queues behind the three lines and is waited for, so they have been handled
    // before the file is read.
    logc_fini();
    std::ifstream in(logFile);
    std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(all, "error line\n<src>|<7>\t<>,warning line\n");
}

TEST(LogClient, WorksWithoutPropertiesFileAndFeedsSink)
{
    TempRoot root;
    LogCapture log;
    ASSERT_EQ(logc_init(nullptr, 0, 0), 0);
    EXPECT_EQ(logc_message(3, "dsp_ai", "hello"), 0);
    // No wait is needed: logc_message calls the sink on the caller's own thread before it queues
    // the line.
    EXPECT_TRUE(log.contains("hello"));
    EXPECT_EQ(logc_message(3, "dsp_ai", nullptr), -1);
}

// Lines below the service logger's level are dropped before they are queued.
TEST(LogClient, SaysWhichLevelsTheServiceLoggerTakes)
{
    TempRoot root;
    std::ofstream(root.homeApp() / "AI_log.properties") << "log4cplus.rootLogger=WARN, STDOUT\n"
                                                           "log4cplus.appender.STDOUT=log4cplus::ConsoleAppender\n"
                                                           "log4cplus.appender.STDOUT.Threshold=OFF\n";
    ASSERT_EQ(logc_init(nullptr, 0, 0), 0);
    // The service logger inherits WARN (30000) from the root; levels 0 to 3 map to at most 20000,
    // so the lowest accepted is 4.
    EXPECT_EQ(logc_enabled(3, "dsp_ai"), 0);
    EXPECT_EQ(logc_enabled(4, "dsp_ai"), 1);
    EXPECT_EQ(logc_enabled(5, nullptr), 1);
    EXPECT_EQ(logc_enabled(1, "other"), 1) << "other loggers are not judged here";
    {
        LogCapture log;
        EXPECT_EQ(logc_enabled(1, "dsp_ai"), 1) << "a sink takes every line";
    }
    logc_fini();
    // logc_fini put the minimum level back to 0.
    EXPECT_EQ(logc_enabled(1, "dsp_ai"), 1);
}
