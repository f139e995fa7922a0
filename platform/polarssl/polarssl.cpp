// PolarSSL 1.3 calls over mbedTLS 2.28: the context keeps modulus and exponent as the old
// library's public fields; verification builds an mbedTLS public key from them.
#include "polarssl.h"

#include <mbedtls/md.h>
#include <mbedtls/rsa.h>
#include <mbedtls/sha256.h>

// Offers the older library's big number, RSA verification and SHA-256 calls on top of mbedTLS. A
// caller runs rsa_init, fills N, E and len, verifies as often as needed and ends with rsa_free.
// Each verification builds a temporary mbedTLS key from those fields, so nothing is cached between
// calls.
extern "C" int mpi_read_string(mpi* X, int radix, const char* s)
{
    if (X == nullptr || s == nullptr)
        return MBEDTLS_ERR_MPI_BAD_INPUT_DATA;
    return mbedtls_mpi_read_string(X, radix, s);
}

// Counts bits up to the highest one set: 65537 gives 17, and zero or a null pointer gives 0.
extern "C" size_t mpi_msb(const mpi* X)
{
    return X != nullptr ? mbedtls_mpi_bitlen(X) : 0;
}

// Must come before numbers are read into N or E. The length stays 0 until the caller sets it, and
// verification fails until then.
extern "C" void rsa_init(rsa_context* ctx, int padding, int hash_id)
{
    if (ctx == nullptr)
        return;
    ctx->ver = 0;
    ctx->len = 0;
    mbedtls_mpi_init(&ctx->N);
    mbedtls_mpi_init(&ctx->E);
    ctx->padding = padding;
    ctx->hash_id = hash_id;
}

// Only public-key PKCS#1 v1.5 over a 32-byte SHA-256 digest is accepted. The random generator
// arguments are ignored. Zero means the signature matches; any other value is a failure.
extern "C" int rsa_pkcs1_verify(rsa_context* ctx, int (*)(void*, unsigned char*, size_t), void*, int mode, int md_alg,
                                unsigned int hashlen, const unsigned char* hash, const unsigned char* sig)
{
    if (ctx == nullptr || hash == nullptr || sig == nullptr || mode != RSA_PUBLIC || ctx->padding != RSA_PKCS_V15 ||
        md_alg != POLARSSL_MD_SHA256 || hashlen != 32)
        return POLARSSL_ERR_RSA_BAD_INPUT_DATA;
    mbedtls_rsa_context rsa;
    mbedtls_rsa_init(&rsa, MBEDTLS_RSA_PKCS_V15, 0);
    int result = mbedtls_rsa_import(&rsa, &ctx->N, nullptr, nullptr, nullptr, &ctx->E);
    if (result == 0)
        result = mbedtls_rsa_complete(&rsa);
    // mbedTLS reads as many signature bytes as the modulus has, so len must agree: 256 for a
    // 2048-bit key.
    if (result == 0 && mbedtls_rsa_get_len(&rsa) != ctx->len)
        result = POLARSSL_ERR_RSA_BAD_INPUT_DATA;
    if (result == 0)
        result = mbedtls_rsa_pkcs1_verify(&rsa, nullptr, nullptr, MBEDTLS_RSA_PUBLIC, MBEDTLS_MD_SHA256, 32, hash, sig);
    // Reached after failures too, since each step above runs only while result is 0.
    mbedtls_rsa_free(&rsa);
    return result;
}

extern "C" void rsa_free(rsa_context* ctx)
{
    if (ctx == nullptr)
        return;
    mbedtls_mpi_free(&ctx->N);
    mbedtls_mpi_free(&ctx->E);
}

// With is224 at 0 the digest fills all 32 bytes; with 1 it is SHA-224 and fills 28.
extern "C" void sha256(const unsigned char* input, size_t ilen, unsigned char output[32], int is224)
{
    mbedtls_sha256_ret(input, ilen, output, is224);
}
