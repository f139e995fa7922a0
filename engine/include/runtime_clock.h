/* The one clock of the runtime services (statistics and queue delays): monotonic
 * microseconds, with a test seam. */
#ifndef RUNTIME_CLOCK_H
#define RUNTIME_CLOCK_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

int64_t runtime_clock_us(void);

#ifdef __cplusplus
}
#endif

#endif
