/* The service's single logging entry (library vezlog). */
#ifndef VEZLOG_H
#define VEZLOG_H

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
    VEZLOG_LEVEL_ALL = 0,
    VEZLOG_LEVEL_TRACE = 1,
    VEZLOG_LEVEL_DEBUG = 2,
    VEZLOG_LEVEL_INFO = 3,
    VEZLOG_LEVEL_WARN = 4,
    VEZLOG_LEVEL_ERROR = 5,
    VEZLOG_LEVEL_FATAL = 6,
    VEZLOG_LEVEL_OFF = 7
} VEZLOG_LEVEL;

#define VEZLOG_LINE_MAX 4096

void vezlog_init(const char* config, int flag);
void vezlog_fini(void);
void vezlog_format(int level, const char* module, const char* format, ...) __attribute__((format(printf, 3, 4)));

#ifdef __cplusplus
}
#endif

/* One service log line: "<source>|<line>\t<>,text\n\r" in module "dsp_ai". */
#define AI_LOG(level, source, fmt, ...)                                                                                \
    vezlog_format((level), "dsp_ai", "<%s>|<%d>\t<>," fmt "\n\r", (source), __LINE__, ##__VA_ARGS__)

/* The link manager's and connect plugin's form, with the function name. */
#define AI_LOG_FN(level, source, fmt, ...)                                                                             \
    vezlog_format((level), "dsp_ai", "<%s>|<%s>|<%d>,\t" fmt "\n\r", (source), __func__, __LINE__, ##__VA_ARGS__)

#endif
