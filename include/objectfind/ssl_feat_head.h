/* The 32-byte head in front of every feature vector the DLA library produces with its head
 * switch on: "VPSL", the model head's type letter and version bytes, zeros. The scene plugin's
 * feature comparison reads it as well. */
#ifndef SSL_FEAT_HEAD_H
#define SSL_FEAT_HEAD_H

#include <stddef.h>
#include <stdint.h>

#include "dsp_vca_types.h"

#ifdef __cplusplus
extern "C" {
#endif

#define SSL_FEAT_HEAD_BYTES 32u

typedef struct {
    char magic[4]; /* "VPSL" */
    uint8_t letter;
    uint8_t major;
    uint8_t minor;
    uint8_t revision;
    uint8_t year;
    uint8_t month;
    uint8_t day;
    uint8_t zero[21];
} SSL_FEAT_HEAD;
VEZ_STATIC_ASSERT(sizeof(SSL_FEAT_HEAD) == SSL_FEAT_HEAD_BYTES, "SSL_FEAT_HEAD is 32 bytes");
VEZ_STATIC_ASSERT(offsetof(SSL_FEAT_HEAD, day) == 10, "SSL_FEAT_HEAD day at 10");

int SSL_feat_add_head(const void* vector, uint32_t vectorBytes, void* destination, uint32_t* writtenBytes,
                      const SSL_FEAT_HEAD* head);
int SSL_feat_rm_head(const void* buffer, uint32_t bufferBytes, const void** vector, uint32_t* vectorBytes,
                     SSL_FEAT_HEAD* head);
int SSL_feat_get_head(const void* buffer, uint32_t bufferBytes, SSL_FEAT_HEAD* head);

#ifdef __cplusplus
}
#endif

#endif
