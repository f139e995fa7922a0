/* Block copy in 16-byte steps (library fastcopy). */
#ifndef FASTCOPY_H
#define FASTCOPY_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Copies length bytes; null pointers or a zero length log an error and copy nothing.
 * The buffers must not overlap. */
void dspMemcpy(void* destination, const void* source, uint32_t length);

#ifdef __cplusplus
}
#endif

#endif
