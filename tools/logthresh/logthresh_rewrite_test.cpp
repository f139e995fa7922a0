// The threshold line rewrite: key matching, line buffers, the line limit.
#include <gtest/gtest.h>

#include <string>

#include "logthresh.h"

namespace {

const std::string kKey = LOG_STDOUT_THRESHOLD_KEY;

std::string lines(int count, const std::string& line)
{
    std::string all;
    for (int i = 0; i < count; ++i)
        all += line;
    return all;
}

} // namespace

TEST(ThresholdRewrite, FirstKeyLineOnlyAndShorterLevels)
{
    const std::string text = "a=1\n" + kKey + "=ERROR\n" + kKey + "=INFO\nb=2";
    std::string out;
    ASSERT_EQ(rewrite_threshold(text, kKey, "OFF", out), ThresholdRewrite::Rewritten);
    EXPECT_EQ(out, "a=1\n" + kKey + "=OFF\n" + kKey + "=INFO\nb=2");
    EXPECT_EQ(out.size(), text.size() - 2);
}

TEST(ThresholdRewrite, KeysThatDoNotMatch)
{
    const struct {
        std::string text;
    } cases[] = {
        {kKey + " =WARN\n"},               // blank before "="
        {kKey + "X=WARN\n"},               // a longer key
        {"#" + kKey + "=WARN\n"},          // commented out
        {"log4cplus.appender.STDOUT=x\n"}, // a prefix of the key
        {""},
        {kKey}, // no "=" at all
    };
    for (const auto& c : cases) {
        std::string out;
        EXPECT_EQ(rewrite_threshold(c.text, kKey, "OFF", out), ThresholdRewrite::NotFound) << c.text;
    }
}

TEST(ThresholdRewrite, LineLimitCountsBuffers)
{
    std::string out;
    const std::string keyLine = kKey + "=WARN\n";
    EXPECT_EQ(rewrite_threshold(keyLine + lines(126, "x=1\n"), kKey, "OFF", out), ThresholdRewrite::Rewritten);
    EXPECT_EQ(rewrite_threshold(keyLine + lines(127, "x=1\n"), kKey, "OFF", out), ThresholdRewrite::TooManyLines);
    // A line of 600 characters takes three buffers.
    EXPECT_EQ(rewrite_threshold(keyLine + std::string(600, 'y') + "\n" + lines(123, "x=1\n"), kKey, "OFF", out),
              ThresholdRewrite::Rewritten);
    EXPECT_EQ(rewrite_threshold(keyLine + std::string(600, 'y') + "\n" + lines(124, "x=1\n"), kKey, "OFF", out),
              ThresholdRewrite::TooManyLines);
}

TEST(ThresholdRewrite, ContinuationBuffersAreNeverKeyLines)
{
    // The key starts at character 255 of a long line: the second buffer of that line.
    const std::string text = std::string(255, 'c') + kKey + "=WARN\n";
    std::string out;
    EXPECT_EQ(rewrite_threshold(text, kKey, "OFF", out), ThresholdRewrite::NotFound);
    // A key line of 300 characters is replaced whole.
    const std::string longKeyLine = kKey + "=" + std::string(300 - kKey.size() - 1, 'W') + "\nz=1\n";
    ASSERT_EQ(rewrite_threshold(longKeyLine, kKey, "INFO", out), ThresholdRewrite::Rewritten);
    EXPECT_EQ(out, kKey + "=INFO\nz=1\n");
}
