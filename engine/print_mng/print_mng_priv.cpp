// Print manager: console lines by per-module threshold, rotating log files under dlog/ for
// levels 2..4 and for dprint, and per-thread redirection of dprint.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "base_name.h"
#include "cpu_pthread.h"
#include "print_mng.h"

namespace {

// Formats a message once for the log files and once more for the console, each output with its own
// switch: a file record's limit and a module's threshold. Modules are found by a hash of their
// name, file records by level, and dprint has a file record of its own. A file is opened and
// closed for each append under its record's lock, so no stream stays open between calls. Until
// dsp_log_init sets the limits, only the console and redirected streams receive text.
const char* const kLevelNames[PRINT_MNG_LEVELS] = {"NON", "DBG", "LOG", "WRN", "ERR", "CLS", "", ""};
constexpr int kFileLineBytes = 250;
constexpr int kDprintBytes = 128;
constexpr int kRotationDigit = 9; // "dlog/xxx_N": the tenth character
constexpr int kRotations = 4;

struct LogFile {
    int limit; // 0 = no file for this level
    cpu_thread_lock_rec lock;
    char path[16];
    FILE* stream;
    int written;
    int rotation;
};

// Console threshold per module hash; 0 keeps the module off the console.
unsigned char g_thresholds[PRINT_MNG_MODULE_ENTRIES];
LogFile g_files[PRINT_MNG_LEVELS];
// Indexed by thread id. The streams belong to whoever registered them; nothing here closes them.
FILE* g_redirect[PRINT_MNG_REDIRECTS];

// Appends text to a file record's current file, rotating first when it would pass the limit.
void appendToFile(LogFile& f, const char* text, int length)
{
    cpu_thread_lock(&f.lock, __FILE__, __LINE__);
    // With limit 100, 90 bytes written and 20 more to come, err_0 is left as it is and err_1 is
    // emptied and takes the 20. After err_3 the turn comes back to err_0, whose old text is lost.
    // A text longer than the limit is still written whole, into a freshly emptied file.
    if (f.written + length > f.limit) {
        f.rotation = (f.rotation + 1) % kRotations;
        f.path[kRotationDigit] = static_cast<char>('0' + f.rotation);
        if (FILE* truncate = std::fopen(f.path, "w"))
            std::fclose(truncate);
        f.written = 0;
    }
    f.stream = std::fopen(f.path, "a");
    if (f.stream != nullptr) {
        std::fwrite(text, 1, static_cast<size_t>(length), f.stream);
        std::fclose(f.stream);
        f.stream = nullptr;
    }
    f.written += length;
    cpu_thread_unlock(&f.lock);
}

void setUpFile(int record, const char* path, int limit)
{
    LogFile& f = g_files[record];
    // The records start zero-filled, so the magic tells whether the lock was set up before. A
    // repeated dsp_log_init keeps the existing lock.
    if (f.lock.magic != CPU_THREAD_MAGIC)
        cpu_thread_lock_init(&f.lock, __FILE__, __LINE__, 0);
    std::snprintf(f.path, sizeof f.path, "%s", path);
    f.written = 0;
    f.rotation = 0;
    f.limit = limit;
    if (FILE* created = std::fopen(f.path, "w"))
        std::fclose(created);
}

} // namespace

extern "C" unsigned dsp_print_module_hash(const char* module)
{
    uint32_t h = 0;
    // Base 26 with 'A' as 0: "PQ" gives 15 * 26 + 16 = 406 before the remainder. Other characters
    // only shift the sum, and unsigned wrap-around is harmless. Names with the same remainder
    // share one threshold, and a leading 'A' adds nothing, so "AB" and "B" meet.
    for (const unsigned char* c = reinterpret_cast<const unsigned char*>(module); *c != 0; ++c)
        h = h * 26u + *c - 65u;
    return h % PRINT_MNG_MODULE_ENTRIES;
}

extern "C" void dsp_print_set_level(const char* module, int level)
{
    // Only the low byte is kept, so 256 is stored as 0 and switches the console off.
    if (module != nullptr)
        g_thresholds[dsp_print_module_hash(module)] = static_cast<unsigned char>(level & 0xff);
}

extern "C" int dsp_print_get_level(const char* module, int* out)
{
    if (module == nullptr || out == nullptr)
        return -1;
    *out = g_thresholds[dsp_print_module_hash(module)];
    return 0;
}

extern "C" void dsp_print_set_level_all(int level)
{
    std::memset(g_thresholds, level & 0xff, sizeof g_thresholds);
}

extern "C" void dsp_print(int level, const char* module, const char* file, int line, const char* format, ...)
{
    if (module == nullptr || file == nullptr || format == nullptr || level < 0 || level >= PRINT_MNG_LEVELS)
        return;
    const int threshold = g_thresholds[dsp_print_module_hash(module)];
    const bool toConsole = threshold != 0 && level >= threshold;
    // Leaves before any formatting when neither output wants the line.
    if (g_files[level].limit == 0 && !toConsole)
        return;
    const int tid = cpu_thread_get_tid();
    const char* base = runtime_base_name(file);

    if (g_files[level].limit != 0) {
        char text[kFileLineBytes];
        const time_t now = std::time(nullptr);
        struct tm local {};
        localtime_r(&now, &local);
        int used =
            std::snprintf(text, sizeof text, "%d-%d-%d %2d:%02d:%02d [DSP][%s]<%d>[%s]<%s><%d>:", local.tm_year + 1900,
                          local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec,
                          kLevelNames[level], tid, module, base, line);
        if (used < 0)
            used = 0;
        // snprintf returns the length it wanted, which can exceed the buffer. The test keeps text
        // + used inside it; a prefix that already fills the buffer goes out without the message.
        if (used < kFileLineBytes - 1) {
            va_list args;
            va_start(args, format);
            std::vsnprintf(text + used, sizeof text - static_cast<size_t>(used), format, args);
            va_end(args);
        }
        // Measured again because both calls may have cut the text; at most 249 characters remain,
        // and a cut line loses its final newline.
        const int length = static_cast<int>(std::strlen(text));
        // The line also goes to the file of each lower level that has one, so the log file
        // collects warnings and errors as well. This happens only if the line's own level has a
        // file.
        for (int k = 0; k <= level; ++k)
            if (g_files[k].limit != 0)
                appendToFile(g_files[k], text, length);
    }
    if (toConsole) {
        const int frame = cpu_thread_enter_func(__FILE__, "dsp_print", __LINE__);
        std::printf("[DSP][%s]<%d>[%s]<%s><%d>:", kLevelNames[level], tid, module, base, line);
        va_list args;
        // The argument list is started afresh, since the file branch may already have used it up.
        va_start(args, format);
        std::vprintf(format, args);
        va_end(args);
        cpu_thread_exit_func(frame);
    }
}

extern "C" void dsp_log_init(int log_limit, int warning_limit, int error_limit)
{
    // Without a writable directory the limits stay as they were, so a first call that fails leaves
    // file logging off.
    if (access("dlog", W_OK) != 0 && mkdir("dlog", 0775) != 0) {
        std::perror("mkdir dlog  error!!!!!!");
        return;
    }
    setUpFile(DSP_PRINT_ERR, "dlog/err_0", error_limit);
    setUpFile(DSP_PRINT_WRN, "dlog/wrn_0", warning_limit);
    setUpFile(DSP_PRINT_LOG, "dlog/log_0", log_limit);
    setUpFile(PRINT_MNG_DPRINT_RECORD, "dlog/dpt_0", PRINT_MNG_DPRINT_LIMIT);
}

extern "C" void dsp_log_deinit(void)
{
    // Clearing the limits is enough, as no stream is open between appends. The locks stay set up
    // for a later dsp_log_init.
    for (LogFile& f : g_files)
        f.limit = 0;
}

extern "C" void dprint(const char* format, ...)
{
    if (format == nullptr)
        return;
    char text[kDprintBytes];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, kDprintBytes - 1, format, args); // at most 126 characters
    va_end(args);
    const int length = static_cast<int>(std::strlen(text));

    const int tid = cpu_thread_get_tid();
    // Redirected text goes to that stream alone, past both the dprint file and stdout. A thread id
    // outside the table is simply not redirected.
    if (tid >= 0 && tid < PRINT_MNG_REDIRECTS && g_redirect[tid] != nullptr) {
        std::fwrite(text, 1, static_cast<size_t>(length), g_redirect[tid]);
        return;
    }
    if (g_files[PRINT_MNG_DPRINT_RECORD].limit != 0)
        appendToFile(g_files[PRINT_MNG_DPRINT_RECORD], text, length);
    std::fwrite(text, 1, static_cast<size_t>(length), stdout);
}

extern "C" int dprint_redirction(int index, FILE* stream)
{
    if (index < 0 || index >= PRINT_MNG_REDIRECTS)
        return -1;
    // A null stream ends the redirection. A registered stream has to stay open until then, because
    // dprint writes to it unasked.
    g_redirect[index] = stream;
    return 0;
}

namespace print_mng_testing {
// Back to the start: thresholds 0, file logging off, no redirection.
void reset()
{
    std::memset(g_thresholds, 0, sizeof g_thresholds);
    dsp_log_deinit();
    std::memset(g_redirect, 0, sizeof g_redirect);
}
} // namespace print_mng_testing
