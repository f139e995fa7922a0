// White-box AES stand-in over mbedTLS: a key table by identifier, AES-128-ECB decryption.
#include "wbaes.h"

#include <mbedtls/aes.h>

#include <cstring>

namespace {

struct KeyRow {
    int32_t id;
    uint8_t key[16];
};

// Test keys of the stand-in (the real core carries its own enciphered key material).
// 0x1A2B3C4D is the decrypt tool's default identifier.
constexpr KeyRow kKeys[] = {
    {0x1A2B3C4D, {0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0a, 0x0b, 0x0c, 0x0d, 0x0e, 0x0f}},
    {7, {0x2b, 0x7e, 0x15, 0x16, 0x28, 0xae, 0xd2, 0xa6, 0xab, 0xf7, 0x15, 0x88, 0x09, 0xcf, 0x4f, 0x3c}},
};

const KeyRow* g_selected = nullptr;

} // namespace

extern "C" int wbaes_select_key(int32_t keyId)
{
    for (const KeyRow& row : kKeys)
        if (row.id == keyId) {
            g_selected = &row;
            return 0;
        }
    g_selected = nullptr;
    return -1;
}

extern "C" int wbaes_decrypt(const uint8_t* in, uint32_t inLen, uint8_t* out, uint32_t* outLen)
{
    if (g_selected == nullptr || in == nullptr || out == nullptr || outLen == nullptr || inLen % 16 != 0 ||
        inLen > WBAES_BLOCK_LEN || *outLen < inLen)
        return -1;
    mbedtls_aes_context aes;
    mbedtls_aes_init(&aes);
    int result = mbedtls_aes_setkey_dec(&aes, g_selected->key, 128);
    for (uint32_t at = 0; result == 0 && at < inLen; at += 16)
        result = mbedtls_aes_crypt_ecb(&aes, MBEDTLS_AES_DECRYPT, in + at, out + at);
    mbedtls_aes_free(&aes);
    if (result != 0)
        return -1;
    *outLen = inLen;
    return 0;
}
