/* The optional model head in front of a model package: "ZZ", a type letter, "M", 32 unread
 * bytes, the packed version word, the extension length L and L extension bytes. One check
 * finds it and gives where the package starts and how long it is. */
#ifndef MODEL_HEAD_H
#define MODEL_HEAD_H

#include <stdint.h>
#include <string.h>

#include "dsp_vca_types.h"

#ifdef __cplusplus
extern "C" {
#endif

#define MDL_HEAD_FIXED_BYTES 44u
#define MDL_HEAD_LETTER_OFFSET 2u
#define MDL_HEAD_VERSION_OFFSET 36u
#define MDL_HEAD_EXTENSION_OFFSET 40u

/* The packed version word, decoded. */
typedef struct {
    uint8_t major;
    uint8_t minor;
    uint16_t revision;
    uint16_t year;
    uint8_t month;
    uint8_t day;
} MDL_HEAD_VERSION;
VEZ_STATIC_ASSERT(sizeof(MDL_HEAD_VERSION) == 8, "MDL_HEAD_VERSION is 8 bytes");

/* Which type letters make a head: the detector knows 'A' to 'E', the classifier any. */
typedef enum { MDL_HEAD_ANY_LETTER = 0, MDL_HEAD_DETECTOR_LETTERS = 1 } MDL_HEAD_LETTERS;

/* Results of mdl_head_locate. */
#define MDL_HEAD_NONE 0      /* no head: the package is the whole buffer */
#define MDL_HEAD_FOUND 1     /* the package starts behind the head */
#define MDL_HEAD_TRUNCATED 2 /* a head whose 44 + L bytes do not fit the buffer */

/* Looks for a head at the start of a buffer of `length` bytes and gives the package start and
 * length behind it (or the buffer itself when there is none). */
static inline int mdl_head_locate(const void* buffer, uint32_t length, MDL_HEAD_LETTERS letters,
                                  const uint8_t** package, uint32_t* packageLength)
{
    const uint8_t* bytes = (const uint8_t*)buffer;
    *package = bytes;
    *packageLength = length;
    if (bytes == NULL || length < 4 || bytes[0] != 'Z' || bytes[1] != 'Z' || bytes[3] != 'M')
        return MDL_HEAD_NONE;
    const uint8_t letter = bytes[MDL_HEAD_LETTER_OFFSET];
    if (letters == MDL_HEAD_DETECTOR_LETTERS && (letter < 'A' || letter > 'E'))
        return MDL_HEAD_NONE;
    if (length < MDL_HEAD_FIXED_BYTES)
        return MDL_HEAD_TRUNCATED;
    uint32_t extension;
    memcpy(&extension, bytes + MDL_HEAD_EXTENSION_OFFSET, sizeof extension);
    if (extension > length - MDL_HEAD_FIXED_BYTES)
        return MDL_HEAD_TRUNCATED;
    *package = bytes + MDL_HEAD_FIXED_BYTES + extension;
    *packageLength = length - MDL_HEAD_FIXED_BYTES - extension;
    return MDL_HEAD_FOUND;
}

#ifdef __cplusplus
}
#endif

#endif
