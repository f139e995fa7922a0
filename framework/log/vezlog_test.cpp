/*
 * Checks, through captured log lines, that an overlong message is cut and that AI_LOG puts its
 * prefix before the text.
 */
#include "vezlog.h"

#include <gtest/gtest.h>

#include <string>

#include "log_capture.h"

TEST(VezLog, LongLineIsCutAt4095)
{
    LogCapture log;
    std::string longText(5000, 'x');
    vezlog_format(VEZLOG_LEVEL_DEBUG, "dsp_ai", "%s", longText.c_str());
    auto lines = log.lines();
    ASSERT_EQ(lines.size(), 1u);
    // VEZLOG_LINE_MAX is 4096, and one byte goes to the terminating null.
    EXPECT_EQ(lines[0].text.size(), 4095u);
    EXPECT_EQ(lines[0].module, "dsp_ai");
    EXPECT_EQ(lines[0].level, VEZLOG_LEVEL_DEBUG);
}

TEST(VezLog, ServiceLineCarriesSourceAndLine)
{
    LogCapture log;
    AI_LOG(VEZLOG_LEVEL_WARN, "ai_util", "value %d", 42);
    auto lines = log.lines();
    ASSERT_EQ(lines.size(), 1u);
    // Searching backwards from position 0 matches only at the start.
    EXPECT_EQ(lines[0].text.rfind("<ai_util>|<", 0), 0u);
    EXPECT_NE(lines[0].text.find(">\t<>,value 42\n\r"), std::string::npos);
}
