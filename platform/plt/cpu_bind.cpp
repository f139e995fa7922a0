// Binding a task to one of the CPUs its process may use: core n is the n-th of them, modulo
// their number (plt_cpu.h).
#include "plt_cpu.h"

#include <pthread.h>
#include <sched.h>
#include <unistd.h>

#include <cerrno>

namespace {

// The n-th CPU of `set` (n counted modulo the number of CPUs in it); -1 for an empty set.
int32_t nthCpu(const cpu_set_t& set, int32_t n)
{
    const int count = CPU_COUNT(&set);
    if (count == 0)
        return -1;
    int32_t wanted = n % count;
    for (int32_t cpu = 0; cpu < CPU_SETSIZE; ++cpu)
        if (CPU_ISSET(cpu, &set) && wanted-- == 0)
            return cpu;
    return -1;
}

} // namespace

extern "C" int32_t plt_cpu_bindThread(int32_t core, int32_t* cpu)
{
    if (core < 0)
        return EINVAL;
    cpu_set_t process;
    CPU_ZERO(&process);
    if (sched_getaffinity(getpid(), sizeof process, &process) != 0)
        return errno;
    const int32_t chosen = nthCpu(process, core);
    if (chosen < 0)
        return EINVAL;
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(chosen, &one);
    if (const int rc = pthread_setaffinity_np(pthread_self(), sizeof one, &one); rc != 0)
        return rc;
    if (cpu != nullptr)
        *cpu = chosen;
    return 0;
}
