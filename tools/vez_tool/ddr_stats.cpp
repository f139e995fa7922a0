// DDR occupation and cache hit statistics: hardware counters read through "/dev/mem" at each
// expiry of an interval timer until SIGINT. Both signals are blocked and taken in the
// applet's wait loop, so no work runs in a signal handler.
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/mman.h>

#include "tool_env.h"
#include "vez_tool.h"

namespace {

// Two command-line applets that print chip counters as percentages: hiddrs the load of two DDR
// controllers, hil2s the cache hit rates. Each main checks its arguments, maps its register block,
// makes and arms the timer and then stays in waitLoop, which calls the applet's tick at an expiry
// and its stop at SIGINT. Mapping and timer are held in one global state per applet, since ticks
// and stops take no arguments. A failure before the loop gives back what was taken and returns -1;
// the loop is left only through stop, with exit status 0.
constexpr uint32_t kDdrBlockPhys = 0x12110000;
constexpr size_t kDdrBlockSize = 128 * 1024;
// Added to a register's own offset within the block: the control register of controller 1 lies at
// 0x9000 + 0x010 = 0x9010.
constexpr uint32_t kDdrcOffset[2] = {0x8000, 0x9000};
constexpr uint32_t kDdrControl = 0x010, kDdrPeriod = 0x270, kDdrCount0 = 0x380, kDdrCount1 = 0x384;
constexpr uint32_t kPeriodFlag = 0x10000000, kPeriodMask = 0x0FFFFFFF;
constexpr uint32_t kPollUs = 50;
constexpr uint32_t kPollLimit = 20000; // one second of polls

constexpr uint32_t kCacheBlockPhys = 0x20700000;
constexpr size_t kCacheBlockSize = 4096;
// Must hold each counter hil2s_tick reads; one left out would carry its events over from line to
// line.
constexpr uint32_t kCacheResetRegs[] = {0x700, 0x704, 0x708, 0x608, 0x60C, 0x610, 0x614, 0x618, 0x61C};

// What one running statistics applet holds.
struct StatState {
    int fd = -1;
    uint8_t* block = nullptr;
    size_t blockSize = 0;
    timer_t timer{};
    // Kept apart from the handle because timer_t has no value that means "no timer".
    bool timerMade = false;
    uint32_t selection = 3;
    uint32_t interval = 1;
    // The period register's value with its flag bit, so a reader must mask it to get the units.
    uint32_t period = 0;
};

// Each main sets its state back to the defaults first, so nothing of an earlier run in the same
// process is left.
StatState g_ddr;
StatState g_cache;

// The offset is in bytes and must be a multiple of 4 inside the mapped block, which must exist.
// The volatile access keeps each poll and each write a real one.
volatile uint32_t& reg(const StatState& s, uint32_t offset)
{
    return *reinterpret_cast<volatile uint32_t*>(s.block + offset);
}

volatile uint32_t& ddrReg(int controller, uint32_t offset)
{
    return reg(g_ddr, kDdrcOffset[controller] + offset);
}

// Gives back only what is held and marks it as gone, so it serves a half-made state and does
// nothing when called again.
void release(StatState& s)
{
    if (s.timerMade)
        tool_clock().delete_timer(s.timer);
    s.timerMade = false;
    if (s.block != nullptr)
        tool_dev().munmap(s.block, s.blockSize);
    s.block = nullptr;
    if (s.fd >= 0)
        tool_dev().close(s.fd);
    s.fd = -1;
}

bool digitsOnly(const char* text)
{
    // Nine digits at most, so that the largest number, 999999999, fits 32 bits. Signs and blanks,
    // which strtoul would take, are refused by the loop below.
    if (text == nullptr || *text == '\0' || std::strlen(text) > 9)
        return false;
    for (const char* p = text; *p != '\0'; ++p)
        if (*p < '0' || *p > '9')
            return false;
    return true;
}

// Opens and maps one register block; prints the failure.
bool mapBlock(StatState& s, uint32_t phys, size_t size, const char* openMessage, const char* mapMessage, int tag)
{
    s.fd = tool_dev().open("/dev/mem", O_RDWR | O_SYNC, 0);
    if (s.fd < 0) {
        // What is buffered for stdout goes out first, so that it comes before the message on
        // stderr.
        std::fflush(stdout);
        std::perror(openMessage);
        return false;
    }
    void* mapped = tool_dev().mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, s.fd, static_cast<off_t>(phys));
    if (mapped == MAP_FAILED) {
        // The message is itself the format: the DDR text prints the tag, the cache text has no
        // conversion and leaves it unused.
        std::printf(mapMessage, tag);
        // Closed here because the callers return at once on a failure, without calling release.
        tool_dev().close(s.fd);
        s.fd = -1;
        return false;
    }
    s.block = static_cast<uint8_t*>(mapped);
    s.blockSize = size;
    return true;
}

// One set for blocking and for waiting: a signal waited for but not blocked could arrive between
// two waits and end the process by its default action.
sigset_t statSignals()
{
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGUSR1);
    sigaddset(&set, SIGINT);
    return set;
}

// Blocks the two signals and makes the interval timer; prints the failure.
bool makeTimer(StatState& s, const char* signalMessage, const char* createMessage)
{
    sigset_t set = statSignals();
    // Comes before the timer is made, as an unblocked SIGUSR1 would end the process.
    if (sigprocmask(SIG_BLOCK, &set, nullptr) != 0) {
        std::printf("%s\n", signalMessage);
        return false;
    }
    sigevent event{};
    event.sigev_notify = SIGEV_SIGNAL;
    event.sigev_signo = SIGUSR1;
    if (tool_clock().make_timer(CLOCK_REALTIME, &event, &s.timer) != 0) {
        std::printf("%s\n", createMessage);
        return false;
    }
    s.timerMade = true;
    return true;
}

// Arms the timer: an absolute first expiry "interval" seconds after the epoch, so it fires at
// once, then every interval; prints the failure.
bool armTimer(StatState& s, const char* setMessage)
{
    itimerspec spec{};
    spec.it_value.tv_sec = s.interval;
    spec.it_interval.tv_sec = s.interval;
    if (tool_clock().arm_timer(s.timer, TIMER_ABSTIME, &spec) != 0) {
        std::printf("%s\n", setMessage);
        return false;
    }
    return true;
}

// Takes the two signals until SIGINT, which ends the process.
[[noreturn]] void waitLoop(void (*tick)(), void (*stop)())
{
    const sigset_t set = statSignals();
    // While a tick runs, further signals stay pending, and expiries in that time merge into one
    // SIGUSR1, so a slow tick does not build up a queue. A failed wait is handled like SIGINT. The
    // stop function must not return, or the loop would go on with a released block.
    for (;;) {
        siginfo_t info{};
        const int sig = tool_clock().wait_signal(&set, &info);
        if (sig == SIGUSR1)
            tick();
        else if (sig == SIGINT || sig < 0)
            stop();
    }
}

void restartDdr()
{
    ddrReg(0, kDdrControl) = 1;
    ddrReg(1, kDdrControl) = 1;
}

// Stops both controllers' statistics, then lets go of the timer and the block.
void stopAndReleaseDdr()
{
    // The registers can be written only while the block is mapped, hence before release.
    if (g_ddr.block != nullptr) {
        ddrReg(0, kDdrControl) = 0;
        ddrReg(1, kDdrControl) = 0;
    }
    release(g_ddr);
}

// Waits for the controller's period to end; false after a bounded wait.
bool waitPeriodEnd(int controller)
{
    // Bit 0 is the one restartDdr sets; reading it as 0 is taken as the end of the period. The
    // limit keeps a controller that never clears it from holding up the loop and with it SIGINT.
    for (uint32_t i = 0; i < kPollLimit; ++i) {
        if ((ddrReg(controller, kDdrControl) & 1u) == 0)
            return true;
        tool_sleep_us(kPollUs);
    }
    std::printf("ddrc%d statistic timeout.\n", controller);
    return false;
}

// Busy cycles as a share of the cycles in the period. At 400 MHz and 1 second the period is
// 25000000 units, or 400000000 cycles, so counts that add up to 100000000 give 25 percent. The
// largest masked period times 16 still fits 32 bits.
double ddrLoad(int controller)
{
    const uint32_t busy = ddrReg(controller, kDdrCount0) + ddrReg(controller, kDdrCount1);
    const uint32_t units = (g_ddr.period & kPeriodMask) * 16u;
    return static_cast<double>(busy) / static_cast<double>(units) * 100.0;
}

void hil2sUsage()
{
    std::printf("L2 cache statistic usage like this:\n");
    std::printf("\thil2s [second=1,2,3...]\n");
    std::printf("\teg. hil2s 2\n");
}

void resetCacheCounters()
{
    for (uint32_t offset : kCacheResetRegs)
        reg(g_cache, offset) = 0xFFFFFFFFu;
}

// The counters are reset to 0xFFFFFFFF and read as counting down from there: a register at
// 0xFFFFFF9B stands for 100 events.
float events(uint32_t offset)
{
    return static_cast<float>(0xFFFFFFFFu - reg(g_cache, offset));
}

} // namespace

extern "C" void hiddrs_usage(void)
{
    static const char* const kLines[] = {
        "NAME",
        "  ddrs - ddr statistic\n",
        "DESCRIPTION",
        "  Statistic percentage of occupation of ddr.\n",
        "  -d, --ddrc",
        "      which ddrc you want statistic. \"0\" statistic ddrc0,",
        "      \"1\" statistic ddrc1, \"2\" statistic ddrc0 and ddrc1 at the same time.",
        "      \"3\" statistic the total,\"3\" as default.",
        "  -f, --freq",
        "      one ddcr freq, one chip, please set the freq referring to the chip.",
        "      \"400\" as default.",
        "  -w, --width",
        "      set the bit-width referring to the chip. \"32\" or \"16\".",
        "      \"32\" as default.",
        "  -i, --interval",
        "      the range is 1~3 second, 1 second as default.",
        "  -h, --help",
        "      display this help and exit",
        "  eg:",
        "      $ hiddrs -d 0 -f 400 -i 1",
        "      or",
        "      $ hiddrs",
    };
    // An entry with a newline of its own leaves a blank line after it.
    for (const char* line : kLines)
        std::printf("%s\n", line);
}

extern "C" void hiddrs_tick(void)
{
    const uint32_t selection = g_ddr.selection;
    if (selection <= 2) {
        // Selection 0 gives the range 0..0, selection 1 gives 1..1 and selection 2 gives 0..1.
        const int first = selection == 1 ? 1 : 0;
        const int last = selection == 0 ? 0 : 1;
        double load[2] = {};
        // One controller that times out holds back the whole line, but the periods are still
        // written and both controllers restarted, so the next tick can succeed.
        bool ready = true;
        for (int c = first; c <= last; ++c) {
            if (!waitPeriodEnd(c))
                ready = false;
            else
                load[c] = ddrLoad(c);
        }
        if (ready) {
            if (selection == 2)
                std::printf("ddrc0[%0.2f%%] ddrc1[%0.2f%%]\n", load[0], load[1]);
            else
                std::printf("ddrc%d[%0.2f%%]\n", first, load[first]);
        }
        for (int c = first; c <= last; ++c)
            ddrReg(c, kDdrPeriod) = g_ddr.period;
    }
    restartDdr();
    std::fflush(stdout);
}

extern "C" void hiddrs_stop(void)
{
    stopAndReleaseDdr();
    std::fflush(stdout);
    std::exit(0);
}

extern "C" int32_t hiddrs_main(int argc, char** argv)
{
    g_ddr = StatState{};
    uint32_t frequency = 466;
    // Options come as pairs of name and value, so an odd count, such as a lone -h, ends here with
    // the usage.
    if ((argc - 1) % 2 != 0) {
        hiddrs_usage();
        return -1;
    }
    for (int i = 1; i + 1 < argc; i += 2) {
        const char* option = argv[i];
        const char* value = argv[i + 1];
        auto is = [option](const char* a, const char* b) {
            return std::strcmp(option, a) == 0 || std::strcmp(option, b) == 0;
        };
        if (is("-h", "--help")) {
            hiddrs_usage();
            continue;
        }
        const bool digits = digitsOnly(value);
        const uint32_t number = digits ? static_cast<uint32_t>(std::strtoul(value, nullptr, 10)) : 0;
        if (is("-d", "--ddrc") && digits && number <= 3)
            g_ddr.selection = number;
        else if (is("-f", "--freq") && digits)
            frequency = number;
        else if (is("-i", "--interval") && digits && number >= 1 && number <= 3)
            g_ddr.interval = number;
        else {
            hiddrs_usage();
            return -1;
        }
    }
    // The period register counts units of 16 DDR cycles in its low 28 bits (reckoned in 32 bits);
    // a frequency that comes to no unit at all (0 MHz, or one the reckoning wraps to 0) would
    // make every figure a division by zero.
    g_ddr.period = ((frequency * 1000000u / 16u) * g_ddr.interval & kPeriodMask) + kPeriodFlag;
    if ((g_ddr.period & kPeriodMask) == 0) {
        std::printf("ddr statistic frequency %u MHz gives no statistic period.\n", frequency);
        return -1;
    }
    if (!mapBlock(g_ddr, kDdrBlockPhys, kDdrBlockSize, "ddr statistic open failed:", "ddr%d statistic mmap failed.\n",
                  static_cast<int>(g_ddr.selection)))
        return -1;
    // The counters start only once the timer that reads and restarts them exists, and are
    // stopped again when it cannot be armed.
    if (!makeTimer(g_ddr, "ddr statistic install signal failed.", "ddr statistic timer create failed.")) {
        release(g_ddr);
        return -1;
    }
    // Selections 2 and 3 set the period of both controllers, 0 and 1 that of one.
    if (g_ddr.selection == 0 || g_ddr.selection >= 2)
        ddrReg(0, kDdrPeriod) = g_ddr.period;
    if (g_ddr.selection >= 1)
        ddrReg(1, kDdrPeriod) = g_ddr.period;
    restartDdr();
    if (!armTimer(g_ddr, "ddr statistic set timer failed.")) {
        stopAndReleaseDdr();
        return -1;
    }
    std::printf("===== ddr statistic =====\n");
    std::fflush(stdout);
    waitLoop(hiddrs_tick, hiddrs_stop);
}

extern "C" void hil2s_tick(void)
{
    const float l2Read = events(0x608) / events(0x60C) * 100.0f;
    const float l2Write = events(0x610) / events(0x614) * 100.0f;
    const float l1Instruction = events(0x618) / events(0x61C) * 100.0f;
    // The other pairs are hits over accesses; this one is taken from 1 because its first counter
    // is read as misses. With 0x704 at 5 events and 0x708 at 100 the rate is 95 percent.
    const float l1Data = (1.0f - events(0x704) / events(0x708)) * 100.0f;
    std::printf("%0.2f%% %8.2f%% %8.2f%% %8.2f%%\n", static_cast<double>(l2Read), static_cast<double>(l2Write),
                static_cast<double>(l1Instruction), static_cast<double>(l1Data));
    std::fflush(stdout);
    // Starts the count afresh, so that each line covers only the time since the one before.
    resetCacheCounters();
}

extern "C" void hil2s_stop(void)
{
    release(g_cache);
    std::fflush(stdout);
    std::exit(0);
}

extern "C" int32_t hil2s_main(int argc, char** argv)
{
    g_cache = StatState{};
    if (argc > 2) {
        hil2sUsage();
        return -1;
    }
    if (argc == 2) {
        // Text that does not begin with a number gives 0 and fails the range check.
        const long interval = std::strtol(argv[1], nullptr, 10);
        if (interval < 1 || interval > 3600) {
            hil2sUsage();
            return -1;
        }
        g_cache.interval = static_cast<uint32_t>(interval);
    }
    if (!mapBlock(g_cache, kCacheBlockPhys, kCacheBlockSize,
                  "cache statistic open failed:", "cache statistic mmap failed.\n", 0))
        return -1;
    // The timer is armed only if it was made; release deletes it if only the arming failed.
    if (!makeTimer(g_cache, "cache statistic install signal failed.", "cache statistic timer create failed.") ||
        !armTimer(g_cache, "cache statistic set timer failed.")) {
        release(g_cache);
        return -1;
    }
    // The timer already runs, but its signal stays pending until waitLoop, so no tick can read the
    // counters before this reset.
    resetCacheCounters();
    std::printf("===== L2 cache statistic =====\n");
    std::printf("%s %10s %8s %8s\n", "L2 dr", "L2 dw", "L1 i", "L1 d");
    std::fflush(stdout);
    waitLoop(hil2s_tick, hil2s_stop);
}
