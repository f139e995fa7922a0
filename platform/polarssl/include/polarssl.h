/* PolarSSL 1.3 calls used by the package tool (big numbers from hexadecimal text, RSA
 * PKCS#1 v1.5 verification, SHA-256), as a stand-in over mbedTLS 2.28. */
#ifndef VEZ_POLARSSL_H
#define VEZ_POLARSSL_H

#include <stddef.h>

#include <mbedtls/bignum.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef mbedtls_mpi mpi;

#define RSA_PUBLIC 0
#define RSA_PRIVATE 1
#define RSA_PKCS_V15 0
#define POLARSSL_MD_SHA256 6 /* the digest type code of SHA-256 */
#define POLARSSL_ERR_RSA_BAD_INPUT_DATA (-0x4080)
#define POLARSSL_ERR_RSA_VERIFY_FAILED (-0x4380)

/* The public fields the callers set: the key length in bytes, modulus and exponent. */
typedef struct {
    int ver;
    size_t len;
    mpi N;
    mpi E;
    int padding;
    int hash_id;
} rsa_context;

int mpi_read_string(mpi* X, int radix, const char* s);
size_t mpi_msb(const mpi* X);
void rsa_init(rsa_context* ctx, int padding, int hash_id);
int rsa_pkcs1_verify(rsa_context* ctx, int (*f_rng)(void*, unsigned char*, size_t), void* p_rng, int mode, int md_alg,
                     unsigned int hashlen, const unsigned char* hash, const unsigned char* sig);
void rsa_free(rsa_context* ctx);
void sha256(const unsigned char* input, size_t ilen, unsigned char output[32], int is224);

#ifdef __cplusplus
}
#endif

#endif
