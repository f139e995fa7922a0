/* White-box AES core (stand-in): the two operations the decrypt tool uses. The stand-in
 * decrypts AES-128-ECB over whole 16-byte blocks with the key its table holds for the
 * selected key identifier. */
#ifndef WBAES_H
#define WBAES_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define WBAES_BLOCK_LEN 64

/* Selects the key of an identifier: 0 when the core holds it, -1 otherwise. */
int wbaes_select_key(int32_t keyId);
/* Decrypts inLen bytes (a multiple of 16, at most WBAES_BLOCK_LEN) with the selected key into
 * out; *outLen must give the room of out and receives the length written. 0 on success, -1
 * without a selected key or for bad lengths. */
int wbaes_decrypt(const uint8_t* in, uint32_t inLen, uint8_t* out, uint32_t* outLen);

#ifdef __cplusplus
}
#endif

#endif
