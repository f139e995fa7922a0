/* Signature checks of firmware packages and boot-loader images: RSA-2048 PKCS#1 v1.5 over
 * the SHA-256 digest, with the keys of the tool's key table. */
#ifndef FW_SIGNATURE_H
#define FW_SIGNATURE_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define FW_SIGNATURE_LEN 256
#define UPGRADE_KEY_ROWS 7

typedef struct UPGRADE_KEY_ENTRY {
    uint32_t keyId;
    const char* modulusHex; /* 512 hexadecimal characters */
    const char* exponentHex;
    uint32_t group; /* 1 or 2, or the boot-loader tag */
} UPGRADE_KEY_ENTRY;

extern const UPGRADE_KEY_ENTRY UPGRADE_KEY_TABLE[UPGRADE_KEY_ROWS];

int rsa_verify_with_key(uint32_t group, uint32_t keyId, const void* data, uint32_t length, const void* signature);
int package_signature_check(uint32_t group, uint32_t keyId, const void* data, uint32_t length, const void* signature);
int boot_signature_check(uint32_t keyId, const void* image, uint32_t length);

/* The same verification over a given table (the tool passes UPGRADE_KEY_TABLE). */
int rsa_verify_in_table(const UPGRADE_KEY_ENTRY* table, size_t rows, uint32_t group, uint32_t keyId, const void* data,
                        uint32_t length, const void* signature);
int boot_signature_check_in_table(const UPGRADE_KEY_ENTRY* table, size_t rows, uint32_t keyId, const void* image,
                                  uint32_t length);

#ifdef __cplusplus
}
#endif

#endif
