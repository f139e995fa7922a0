// Log client over log4cplus. The thresholds of the console appender "STDOUT" and of the
// service log appender "dsp_ai" come from the properties file; without one, a built-in
// default prints information and above on the console.
//
// Every log4cplus call is made on one writer thread of the client's own, which lives as long
// as the process: the service's threads only queue their lines. log4cplus keeps per-thread
// state that it cleans up when a thread ends, and that clean-up must never race with the
// library's own teardown at process exit; with one thread that never ends it cannot.
#include "logc.h"

#include <log4cplus/config.hxx>
#include <log4cplus/configurator.h>
#include <log4cplus/consoleappender.h>
#include <log4cplus/initializer.h>
#include <log4cplus/logger.h>
#include <log4cplus/loggingmacros.h>

#include <sys/stat.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "ai_paths.h"

namespace {

// The text of one entry: the layouts end every entry with a line end of their own, so the
// line ends a message carries itself ("...\n\r" in the service's lines) are left off.
std::string entryText(std::string text)
{
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
        text.pop_back();
    return text;
}

constexpr size_t kMaxQueuedLines = 8192;
constexpr const char* kServiceModule = "dsp_ai";

// The lowest level the service's logger takes, as the last configuration set it (0: all).
std::atomic<int> g_serviceMinLevel{0};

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

// Sets log4cplus up from the properties file (a device path), or from the built-in default.
void configure(const std::string& config)
{
    static log4cplus::Initializer* initializer = new log4cplus::Initializer(); // lives for the process
    (void)initializer;
    char path[512];
    const char* file = ai_device_path(path, sizeof path, config.c_str());
    struct stat st {};
    if (file != nullptr && ::stat(file, &st) == 0 && S_ISREG(st.st_mode)) {
        log4cplus::Logger::getRoot().removeAllAppenders();
        log4cplus::PropertyConfigurator::doConfigure(LOG4CPLUS_C_STR_TO_TSTRING(file));
    } else {
        configureDefault();
    }
    // No appender here writes asynchronously: log4cplus' worker pool is not wanted.
    log4cplus::setThreadPoolSize(0);
}

struct Request {
    enum Kind { Message, Configure, Fini } kind;
    int level;
    std::string module;
    std::string text; // the line, or the properties file for Configure
};

class Writer {
public:
    static Writer& instance()
    {
        static auto* writer = new Writer(); // outlives every exit handler
        return *writer;
    }

    // Queues a request; returns its sequence number, 0 when it was dropped.
    uint64_t post(Request request)
    {
        std::lock_guard lock(mutex_);
        if (closed_ || (request.kind == Request::Message && queue_.size() >= kMaxQueuedLines))
            return 0;
        if (!started_) {
            // Registered during the program, so it runs at exit before log4cplus' own
            // teardown (which the library registered when it was loaded).
            std::atexit(&Writer::closeAtExit);
            std::thread([this] { run(); }).detach();
            started_ = true;
        }
        queue_.push_back(std::move(request));
        wake_.notify_one();
        return ++queued_;
    }

    // Waits until the request of this sequence number has been carried out.
    void waitFor(uint64_t sequence)
    {
        if (sequence == 0)
            return;
        std::unique_lock lock(mutex_);
        done_.wait(lock, [&] { return handled_ >= sequence || closed_; });
    }

    // At process exit: nothing more is written once the line in hand is done.
    static void closeAtExit()
    {
        Writer& w = instance();
        std::unique_lock lock(w.mutex_);
        w.closed_ = true;
        w.queue_.clear();
        w.done_.notify_all();
        w.done_.wait(lock, [&] { return !w.busy_; });
    }

private:
    void run()
    {
        for (;;) {
            Request request;
            {
                std::unique_lock lock(mutex_);
                wake_.wait(lock, [&] { return !queue_.empty(); });
                request = std::move(queue_.front());
                queue_.pop_front();
                busy_ = true;
            }
            carryOut(request);
            std::lock_guard lock(mutex_);
            busy_ = false;
            ++handled_;
            done_.notify_all();
        }
    }

    void carryOut(const Request& request)
    {
        try {
            switch (request.kind) {
            case Request::Configure:
                configure(request.text);
                configured_ = true;
                noteServiceThreshold();
                break;
            case Request::Fini:
                log4cplus::Logger::getRoot().removeAllAppenders();
                configured_ = false;
                g_serviceMinLevel = 0;
                break;
            case Request::Message: {
                if (!configured_) {
                    configure(LOGC_DEFAULT_PROPERTIES);
                    configured_ = true;
                }
                auto logger = log4cplus::Logger::getInstance(LOG4CPLUS_C_STR_TO_TSTRING(request.module));
                const auto ll = toLog4cplus(request.level);
                if (logger.isEnabledFor(ll))
                    logger.forcedLog(ll, LOG4CPLUS_C_STR_TO_TSTRING(entryText(request.text)));
                break;
            }
            }
        } catch (...) {
        }
    }

    // Lines below the service logger's level are dropped before they are even formatted.
    static void noteServiceThreshold()
    {
        const auto logger = log4cplus::Logger::getInstance(LOG4CPLUS_C_STR_TO_TSTRING(kServiceModule));
        int level = 0;
        while (level < 7 && !logger.isEnabledFor(toLog4cplus(level)))
            ++level;
        g_serviceMinLevel = level;
    }

    std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable done_;
    std::deque<Request> queue_;
    uint64_t queued_ = 0;
    uint64_t handled_ = 0;
    bool started_ = false;
    bool busy_ = false;
    bool closed_ = false;
    bool configured_ = false; // writer thread only
};

std::mutex g_sinkMutex;
LOGC_SINK g_sink = nullptr;
void* g_sinkUser = nullptr;

} // namespace

extern "C" int logc_init(const char* config, int, int)
{
    try {
        Writer& w = Writer::instance();
        w.waitFor(w.post({Request::Configure, 0, {}, config != nullptr ? config : LOGC_DEFAULT_PROPERTIES}));
    } catch (...) {
        return -1;
    }
    return 0;
}

extern "C" int logc_enabled(int level, const char* module)
{
    {
        std::lock_guard lock(g_sinkMutex);
        if (g_sink != nullptr)
            return 1;
    }
    const bool service = module == nullptr || std::string_view(module) == kServiceModule;
    return !service || level >= g_serviceMinLevel.load(std::memory_order_relaxed) ? 1 : 0;
}

extern "C" int logc_message(int level, const char* module, const char* text)
{
    if (text == nullptr)
        return -1;
    LOGC_SINK sink;
    void* user;
    {
        std::lock_guard lock(g_sinkMutex);
        sink = g_sink;
        user = g_sinkUser;
    }
    if (sink != nullptr)
        sink(level, module, text, user);
    // Lines the service's logger would not take never fill the queue.
    if (logc_enabled(level, module) == 0)
        return 0;
    try {
        Writer::instance().post({Request::Message, level, module != nullptr ? module : "dsp_ai", text});
    } catch (...) {
        return -1;
    }
    return 0;
}

extern "C" int logc_fini(void)
{
    try {
        Writer& w = Writer::instance();
        w.waitFor(w.post({Request::Fini, 0, {}, {}}));
    } catch (...) {
        return -1;
    }
    return 0;
}

extern "C" void logc_set_sink(LOGC_SINK sink, void* user)
{
    std::lock_guard lock(g_sinkMutex);
    g_sink = sink;
    g_sinkUser = user;
}
