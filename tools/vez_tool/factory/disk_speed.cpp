// The disk throughput test: concurrent reader and writer threads, each pinned to a core and
// working on its own region of the device, with per-thread and summed speeds.
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <linux/fs.h>
#include <mutex>
#include <pthread.h>
#include <sched.h>
#include <semaphore.h>
#include <sys/time.h>
#include <unistd.h>
#include <vector>

#include "factory_internal.h"
#include "vez_factory.h"

namespace {

// This is both the largest block size accepted and the size of the buffer each thread allocates:
// 10 << 20 is 10485760 bytes, so "10M" passes and "11M" is refused.
constexpr uint64_t kBufferSize = 10u << 20;

// The parsed command line plus rangeGb, which is derived from the device's capacity.
// disk_speed_test fills it before creating a thread and the threads only read it, so it needs no
// lock.
struct SpeedParams {
    char device[128];
    bool direct;
    uint16_t readers, writers;
    uint64_t blockSize, blockCount;
    // Width in GiB of the region belonging to one index. Indexes are counted per kind, so reader 2
    // and writer 2 start at the same offset.
    long rangeGb;
};

// Per kind (0 read, 1 write): the next index, the running threads, the summed averages.
struct KindState {
    // Guards the counters and sums while threads run. disk_speed_test sets them up before any
    // thread exists and reads the totals after the joins, both without the lock.
    std::mutex lock;
    int nextIndex = 0;
    // Starts at the requested count, not at the number created so far; otherwise a quick first
    // thread could reach zero and post done while its siblings are still being started.
    int running = 0;
    // The fraction is added up separately and may pass 999999 while threads run; disk_speed_test
    // carries the excess into the integer part at the end.
    uint64_t sumInteger = 0, sumMillionths = 0;
    sem_t done;
};

// Both globals are reset by each disk_speed_test call, so two tests must not overlap in one
// process.
SpeedParams g_params;
KindState g_kinds[2];

// Reads a decimal number and looks at just the one character after it: "4K" gives 4096, "1M" gives
// 1048576, and "64KB" gives 65536. Text without leading digits gives 0.
uint64_t parseSize(const char* text)
{
    char* end = nullptr;
    uint64_t value = std::strtoull(text, &end, 10);
    if (end != nullptr && (*end == 'K' || *end == 'k'))
        value *= 1024;
    else if (end != nullptr && (*end == 'M' || *end == 'm'))
        value *= 1048576;
    return value;
}

uint64_t nowUs()
{
    struct timeval tv {};
    ::gettimeofday(&tv, nullptr);
    return static_cast<uint64_t>(tv.tv_sec) * 1000000u + static_cast<uint64_t>(tv.tv_usec);
}

void usage()
{
    std::printf("Please use the tool like this:\n");
    std::printf("Cmd path B(IO)/D(IO) read_threads write_threadsblock_size(K/M) block_count(K/M)\n");
    std::printf("Sample: cmd /dev/sda B 1 0 1M 1K\n");
}

// Callback for tool_system_action; ctx points to the int core number. Both calls act on the
// calling thread, so it has to run on the thread being pinned. The return value covers the
// affinity call alone, not the priority change.
int pinAndRaise(void* ctx)
{
    cpu_set_t cpus;
    CPU_ZERO(&cpus);
    CPU_SET(*static_cast<int*>(ctx), &cpus);
    const int pinned = ::sched_setaffinity(0, sizeof cpus, &cpus);
    struct sched_param priority {};
    priority.sched_priority = 80;
    ::pthread_setschedparam(::pthread_self(), SCHED_RR, &priority);
    return pinned;
}

// One worker: it takes an index, opens and positions its own descriptor, times each block and adds
// its average to its kind's sums. A failed open, seek or allocation still falls through to the
// common tail, because disk_speed_test waits until running has been brought down to zero.
void* runThread(void* arg)
{
    // The kind travels inside the pointer value itself, so no argument object has to outlive the
    // creating loop.
    const int kind = static_cast<int>(reinterpret_cast<intptr_t>(arg));
    KindState& state = g_kinds[kind];
    long index;
    {
        std::lock_guard<std::mutex> guard(state.lock);
        // Indexes follow the order in which threads reach this lock, which need not be their
        // creation order.
        index = state.nextIndex++;
    }
    // Pinning and real-time priority change the machine's scheduling: a system action (only
    // recorded in the sandbox).
    char action[64];
    std::snprintf(action, sizeof action, "pin thread to cpu%d, SCHED_RR 80", static_cast<int>(index % 4));
    // Cores 0 to 3 are used in turn: index 5 lands on core 1, and a reader and a writer with equal
    // indexes share a core.
    int core = static_cast<int>(index % 4);
    // A failed pin is only reported; the thread goes on to measure.
    if (tool_system_action(action, pinAndRaise, &core) != 0)
        std::printf("Combine process to cpu%d failed.\n", core);

    // Opening the device per thread gives each one a separate file offset, so the seek and the
    // sequential transfers below don't move another thread's position. O_DIRECT is added for mode
    // D.
    const int fd = dev_open(g_params.device, O_RDWR | O_LARGEFILE | (g_params.direct ? O_DIRECT : 0));
    // Starts as null so that the free at the end is harmless on paths that never allocate.
    void* buffer = nullptr;
    if (fd < 0) {
        std::printf("open %s ERROR!\n", g_params.device);
    } else {
        // Starts halfway into the region: with rangeGb 100 and index 2 this is 200 + 50 = 250 GiB,
        // which the shift by 30 below turns into 268435456000 bytes.
        const long long offsetGb = g_params.rangeGb * index + g_params.rangeGb / 2;
        if (kind == 0)
            std::printf("\033[0;32m[Read thread  %3ld]\033[0m: Read_offset  = %6lldGB\n", index, offsetGb);
        else
            std::printf("\033[0;31m[Write thread %3ld]\033[0m: Write_offset = %6lldGB\n", index, offsetGb);
        if (tool_dev().lseek(fd, static_cast<off_t>(offsetGb) << 30, SEEK_SET) < 0) {
            std::printf(kind == 0 ? "lseek64 ERROR! \n" : "lseek64 ERROR!!!! \n");
        } else if (::posix_memalign(&buffer, 4096, kBufferSize) != 0) {
            // posix_memalign need not leave a usable pointer on failure, so it is cleared before
            // the common free. The 4096-byte alignment matters in mode D, since O_DIRECT puts
            // alignment demands on the buffer.
            buffer = nullptr;
            std::printf("Malloc temp buffer ERROR!\n");
        } else {
            // shortest starts at the maximum so that the first finished block replaces it; if it
            // is still there after the loop, no block finished.
            uint64_t shortest = UINT64_MAX, longest = 0, total = 0;
            for (uint64_t block = 0; block < g_params.blockCount; ++block) {
                // Only the transfer call lies between the two clock readings. Consecutive calls
                // advance the descriptor's offset, so blocks are accessed in sequence.
                const uint64_t start = nowUs();
                const ssize_t n = kind == 0 ? tool_dev().read(fd, buffer, g_params.blockSize)
                                            : tool_dev().write(fd, buffer, g_params.blockSize);
                const uint64_t took = nowUs() - start;
                if (n < 0) {
                    std::printf(kind == 0 ? "read error\n" : "write error\n");
                    break;
                }
                if (static_cast<uint64_t>(n) != g_params.blockSize) {
                    std::printf(kind == 0 ? "read_size not equal to cmd->block_size \n"
                                          : "write_size not equal to cmd->block_size \n");
                    break;
                }
                shortest = took < shortest ? took : shortest;
                longest = took > longest ? took : longest;
                total += took;
            }
            const uint64_t bytes = g_params.blockSize * g_params.blockCount;
            std::printf("total_size = %llu\n", static_cast<unsigned long long>(bytes));
            const SpeedValue avg = speed_of(bytes, total);
            // The slowest block gives the minimum speed and the fastest the maximum: 1 MiB blocks
            // taking 10000 and 5000 microseconds give 100 and 200.
            const SpeedValue min = speed_of(g_params.blockSize, longest);
            const SpeedValue max = speed_of(g_params.blockSize, shortest == UINT64_MAX ? 0 : shortest);
            {
                std::lock_guard<std::mutex> guard(state.lock);
                state.sumInteger += avg.integer;
                state.sumMillionths += avg.millionths;
            }
            if (kind == 1) {
                // A writer reports the sum of the readers that have finished by now; others may
                // still be running. Its own kind's lock was released above, so the two locks are
                // never held together.
                std::lock_guard<std::mutex> guard(g_kinds[0].lock);
                std::printf(" r_avg_speed=%llu.%06lluM/s\n\n", static_cast<unsigned long long>(g_kinds[0].sumInteger),
                            static_cast<unsigned long long>(g_kinds[0].sumMillionths));
            }
            std::printf("%s %3ld] Complete.\n\033[0m Min_speed=%llu.%06lluM/s, \n Max_speed=%llu.%06lluM/s,\n "
                        "Avg_speed=%llu.%06lluM/s\n\n",
                        kind == 0 ? "\033[0;32m[Read thread" : "\033[0;31m[Write thread", index,
                        static_cast<unsigned long long>(min.integer), static_cast<unsigned long long>(min.millionths),
                        static_cast<unsigned long long>(max.integer), static_cast<unsigned long long>(max.millionths),
                        static_cast<unsigned long long>(avg.integer), static_cast<unsigned long long>(avg.millionths));
        }
        dev_close(fd);
    }
    std::free(buffer);
    std::fflush(stdout);
    bool last;
    {
        std::lock_guard<std::mutex> guard(state.lock);
        // Decrementing and testing under one lock lets just one thread see zero, so done is posted
        // once.
        last = --state.running == 0;
    }
    if (last)
        ::sem_post(&state.done);
    return nullptr;
}

} // namespace

// Converts to MiB per second, with six truncated decimals kept as an integer: 3145728 bytes in
// 2000000 microseconds give integer 1 and millionths 500000. A zero time can't be divided by, so
// it prints two error lines and returns UINT64_MAX in both fields.
extern "C" SpeedValue speed_of(uint64_t bytes, uint64_t microseconds)
{
    SpeedValue v{};
    if (microseconds == 0) {
        std::printf("%s, %d, ERROR !\n", "get_integer", 226);
        std::printf("%s, %d, ERROR !\n", "get_demical", 237);
        v.integer = UINT64_MAX;
        v.millionths = UINT64_MAX;
        return v;
    }
    // B x 10^6 / (T x 2^20); the six decimals by long division, so the remainder never
    // overflows whatever the time.
    const uint64_t numerator = bytes * 1000000u;
    const uint64_t denominator = microseconds * 1048576u;
    v.integer = numerator / denominator;
    uint64_t remainder = numerator % denominator;
    for (int digit = 0; digit < 6; ++digit) {
        remainder *= 10;
        // Each pass appends one decimal digit. A fraction of .05 ends as 50000, so printing needs
        // %06 to restore the leading zero.
        v.millionths = v.millionths * 10 + remainder / denominator;
        remainder %= denominator;
    }
    return v;
}

// Runs the whole test: checks the arguments, resets the shared state, derives the region width
// from the capacity, starts the threads, waits for both kinds and prints the sums. The order
// matters, because the threads read g_params and g_kinds without further setup.
extern "C" int32_t disk_speed_test(int argc, char** argv)
{
    std::printf("%s\n", fmsg(M_SPEED_START));
    if (argc < 7) {
        usage();
        return -1;
    }
    // Clearing bit 0x20 upper-cases a letter, so 'b' (0x62) becomes 'B' (0x42). An empty argument
    // gives 0 and is refused.
    const char mode = static_cast<char>(argv[2][0] & ~0x20);
    if (mode != 'B' && mode != 'D') {
        usage();
        usage();
        return -1;
    }
    std::memset(&g_params, 0, sizeof g_params);
    std::snprintf(g_params.device, sizeof g_params.device, "%s", argv[1]);
    g_params.direct = mode == 'D';
    g_params.readers = static_cast<uint16_t>(std::atoi(argv[3]));
    g_params.writers = static_cast<uint16_t>(std::atoi(argv[4]));
    g_params.blockSize = parseSize(argv[5]);
    g_params.blockCount = parseSize(argv[6]);
    // Every block goes through one 10 MiB buffer.
    if (g_params.blockSize > kBufferSize || g_params.blockSize == 0) {
        usage();
        return -1;
    }
    std::printf("mode                   = %s\n", g_params.direct ? "DIO" : "BIO");
    std::printf("read_threads           = %d\n", g_params.readers);
    std::printf("write_threads          = %d\n", g_params.writers);
    std::printf("block_size             = %ld\n", static_cast<long>(g_params.blockSize));
    std::printf("block_count            = %ld\n", static_cast<long>(g_params.blockCount));
    const uint16_t counts[2] = {g_params.readers, g_params.writers};
    for (int kind = 0; kind < 2; ++kind) {
        g_kinds[kind].nextIndex = 0;
        g_kinds[kind].running = counts[kind];
        g_kinds[kind].sumInteger = g_kinds[kind].sumMillionths = 0;
        ::sem_init(&g_kinds[kind].done, 0, 0);
        // A kind without threads has nobody to post for it, so its semaphore is posted here and
        // the wait below returns at once.
        if (counts[kind] == 0)
            ::sem_post(&g_kinds[kind].done);
    }
    long capacityMb = -1;
    const int fd = dev_open(g_params.device, O_RDONLY);
    if (fd < 0) {
        std::printf(fmsg(M_SPEED_OPEN_FAIL), g_params.device);
    } else {
        unsigned long sectors = 0;
        uint64_t bytes = 0;
        // BLKGETSIZE counts 512-byte sectors, 2048 to the MiB. The byte count is asked for only
        // when that request fails.
        if (dev_ioctl(fd, BLKGETSIZE, &sectors) == 0)
            capacityMb = static_cast<long>(sectors / 2048);
        else if (dev_ioctl(fd, BLKGETSIZE64, &bytes) == 0)
            capacityMb = static_cast<long>(bytes >> 20);
        dev_close(fd);
        if (capacityMb < 0) {
            std::printf(fmsg(M_SPEED_SIZE_FAIL), g_params.device);
            return -22;
        }
    }
    std::printf("capacity of %s = %dMB\n", g_params.device, static_cast<int>(capacityMb));
    const int most = g_params.readers > g_params.writers ? g_params.readers : g_params.writers;
    if (capacityMb >= 1024 && most > 0) {
        // Divides by the larger count because readers and writers use the same indexes: 1048576
        // MiB with 4 readers and 2 writers gives 1024 / 4 = 256 GiB each.
        g_params.rangeGb = (capacityMb / 1024) / most;
    } else {
        std::printf("Invalid argument \n");
        g_params.rangeGb = 22;
    }
    std::printf("range_GB               = %ld\n\n", g_params.rangeGb);
    std::fflush(stdout);

    pthread_attr_t attr;
    ::pthread_attr_init(&attr);
    ::pthread_attr_setstacksize(&attr, 1u << 20);
    size_t stack = 0;
    if (::pthread_attr_getstacksize(&attr, &stack) != 0)
        std::printf("pthread_attr_getstacksize ERROR!\n");
    std::vector<pthread_t> threads;
    int started[2] = {0, 0};
    bool stopped[2] = {false, false};
    // Each pass starts at most one reader and one writer, so the kinds are interleaved. The loop
    // ends once each kind is complete or has had a creation failure.
    while ((started[0] < counts[0] && !stopped[0]) || (started[1] < counts[1] && !stopped[1])) {
        for (int kind = 0; kind < 2; ++kind) {
            if (started[kind] >= counts[kind] || stopped[kind])
                continue;
            pthread_t thread;
            if (::pthread_create(&thread, &attr, runThread, reinterpret_cast<void*>(static_cast<intptr_t>(kind))) !=
                0) {
                if (kind == 0)
                    std::printf("Create read thread ERROR!\n");
                else
                    std::perror("Create write thread error!");
                stopped[kind] = true;
                // The threads never started count as ended.
                std::lock_guard<std::mutex> guard(g_kinds[kind].lock);
                // With 4 wanted and 1 started, 3 are taken off. If that one thread has already
                // ended, the count reaches zero here and no worker is left to post, so this code
                // must.
                g_kinds[kind].running -= counts[kind] - started[kind];
                if (g_kinds[kind].running == 0)
                    ::sem_post(&g_kinds[kind].done);
                continue;
            }
            threads.push_back(thread);
            ++started[kind];
        }
    }
    ::pthread_attr_destroy(&attr);
    ::sem_wait(&g_kinds[0].done);
    ::sem_wait(&g_kinds[1].done);
    // The semaphores only say that the work is finished. Joining makes sure each thread has left
    // sem_post before the semaphores are destroyed.
    for (pthread_t thread : threads)
        ::pthread_join(thread, nullptr);
    for (int kind = 0; kind < 2; ++kind) {
        KindState& state = g_kinds[kind];
        if (counts[kind] == 0)
            continue;
        // Carries whole units out of the fraction: .600000 plus .700000 is 1300000, which adds 1
        // to the integer part and leaves 300000.
        state.sumInteger += state.sumMillionths / 1000000u;
        state.sumMillionths %= 1000000u;
        std::printf(kind == 0 ? "\033[0;34mRead_Avg_speed(sum)  = %llu.%06lluM/s\033[0m\n\n"
                              : "\033[0;34mWrite_Avg_speed(sum) = %llu.%06lluM/s\033[0m\n\n",
                    static_cast<unsigned long long>(state.sumInteger),
                    static_cast<unsigned long long>(state.sumMillionths));
    }
    for (KindState& state : g_kinds)
        ::sem_destroy(&state.done);
    std::printf("%s\n", fmsg(M_SPEED_DONE));
    std::fflush(stdout);
    return 0;
}
