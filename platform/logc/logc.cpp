// Log client over log4cplus. The thresholds of the console appender "STDOUT" and of the
// service log appender "dsp_ai" come from the properties file; without one, a built-in
// default prints information and above on the console.
#include "logc.h"

#include <log4cplus/configurator.h>
#include <log4cplus/consoleappender.h>
#include <log4cplus/initializer.h>
#include <log4cplus/logger.h>
#include <log4cplus/loggingmacros.h>

#include <sys/stat.h>

#include <memory>
#include <mutex>
#include <string>

#include "ai_paths.h"

namespace {

std::mutex g_mutex;
bool g_configured = false;
LOGC_SINK g_sink = nullptr;
void* g_sinkUser = nullptr;

log4cplus::LogLevel toLog4cplus(int level)
{
    if (level <= 1)
        return log4cplus::TRACE_LOG_LEVEL;
    if (level >= 7)
        return log4cplus::OFF_LOG_LEVEL;
    return static_cast<log4cplus::LogLevel>((level - 1) * 10000);
}

void configureDefault()
{
    log4cplus::SharedAppenderPtr console(new log4cplus::ConsoleAppender());
    console->setName(LOG4CPLUS_TEXT("STDOUT"));
    console->setThreshold(log4cplus::INFO_LOG_LEVEL);
    console->setLayout(std::make_unique<log4cplus::PatternLayout>(LOG4CPLUS_TEXT("%D{%H:%M:%S.%q} %-5p %c %m%n")));
    auto root = log4cplus::Logger::getRoot();
    root.removeAllAppenders();
    root.addAppender(console);
    root.setLogLevel(log4cplus::TRACE_LOG_LEVEL);
}

// Called with g_mutex held.
void configure(const char* config)
{
    static log4cplus::Initializer* initializer = new log4cplus::Initializer();  // lives for the process
    (void)initializer;
    char path[512];
    const char* file = ai_device_path(path, sizeof path, config != nullptr ? config : LOGC_DEFAULT_PROPERTIES);
    struct stat st {};
    if (file != nullptr && ::stat(file, &st) == 0 && S_ISREG(st.st_mode)) {
        log4cplus::Logger::getRoot().removeAllAppenders();
        log4cplus::PropertyConfigurator::doConfigure(LOG4CPLUS_C_STR_TO_TSTRING(file));
    } else {
        configureDefault();
    }
    g_configured = true;
}

}  // namespace

extern "C" int logc_init(const char* config, int, int)
{
    std::lock_guard lock(g_mutex);
    try {
        configure(config);
    } catch (...) {
        return -1;
    }
    return 0;
}

extern "C" int logc_message(int level, const char* module, const char* text)
{
    if (text == nullptr)
        return -1;
    LOGC_SINK sink;
    void* user;
    {
        std::lock_guard lock(g_mutex);
        try {
            if (!g_configured)
                configure(nullptr);
        } catch (...) {
            return -1;
        }
        sink = g_sink;
        user = g_sinkUser;
    }
    if (sink != nullptr)
        sink(level, module, text, user);
    try {
        auto logger = log4cplus::Logger::getInstance(LOG4CPLUS_C_STR_TO_TSTRING(module != nullptr ? module : "dsp_ai"));
        const auto ll = toLog4cplus(level);
        if (logger.isEnabledFor(ll))
            logger.forcedLog(ll, LOG4CPLUS_C_STR_TO_TSTRING(text));
    } catch (...) {
        return -1;
    }
    return 0;
}

extern "C" int logc_fini(void)
{
    std::lock_guard lock(g_mutex);
    try {
        log4cplus::Logger::getRoot().removeAllAppenders();
    } catch (...) {
    }
    g_configured = false;
    return 0;
}

extern "C" void logc_set_sink(LOGC_SINK sink, void* user)
{
    std::lock_guard lock(g_mutex);
    g_sink = sink;
    g_sinkUser = user;
}
