/* Platform layer: binding a task to one of the CPUs its process may use. The service numbers
 * the cores it binds its tasks to as the device does (0, 1, ...); a process may be given fewer
 * or other CPUs (taskset, a cpuset), so core n is taken as the n-th CPU the process may use,
 * counted in ascending order and modulo their number. On the device, where the process may
 * use every core, that is core n itself. A task is never bound outside the process's CPUs. */
#ifndef PLT_CPU_H
#define PLT_CPU_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Binds the calling thread to the CPU that core `core` stands for. The process's CPUs are
 * those its first thread may use. Returns 0, with the CPU in *cpu when cpu is not null, or an
 * errno value with the thread's CPUs left as they were: EINVAL for a negative core, else what
 * reading the process's CPUs or binding answered. */
int32_t plt_cpu_bindThread(int32_t core, int32_t* cpu);

#ifdef __cplusplus
}
#endif

#endif
