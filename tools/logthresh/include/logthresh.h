/* logthresh: sets the console and service-log thresholds in the log client's properties
 * file "/home/app/AI_log.properties". */
#ifndef LOGTHRESH_H
#define LOGTHRESH_H

#ifdef __cplusplus
extern "C" {
#endif

#define LOG_PROPERTIES_PATH "/home/app/AI_log.properties"
#define LOG_STDOUT_THRESHOLD_KEY "log4cplus.appender.STDOUT.Threshold"
#define LOG_DSP_AI_THRESHOLD_KEY "log4cplus.appender.dsp_ai.Threshold"
#define LOG_READ_MAX_LEN 128 /* line buffers of 256 bytes; the last one is never filled */
#define LOG_LINE_BUFFER 256

/* logthresh TYPE LEVEL: type 0 both, 1 console, 2 service log; level 0 OFF .. 3 INFO. */
int logthresh_main(int argc, char** argv);
/* Rewrites the first line of `key` to "key=level": 0, or -1 (file left as it was). */
int set_log_threshold(const char* level, const char* key);

#ifdef __cplusplus
}
#endif

#ifdef __cplusplus
#include <string>
#include <string_view>

enum class ThresholdRewrite { Rewritten, NotFound, TooManyLines };

// The rewrite of the properties text, as the tool reads it: line buffers of at most 255
// characters (a longer line takes several), at most LOG_READ_MAX_LEN - 1 of them. The first
// line that starts with the key directly followed by "=" becomes "key=level\n" (the whole
// line, however long); every other byte stays.
ThresholdRewrite rewrite_threshold(std::string_view text, std::string_view key, std::string_view level,
                                   std::string& out);
#endif

#endif
