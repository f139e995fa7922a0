// Signing with the test-only key for the upgrade tests (mbedTLS).
#include "test_signer.h"

#include <fstream>
#include <mbedtls/pk.h>
#include <mbedtls/sha256.h>
#include <sstream>

#include "fw_settings.h"

namespace {

// Signs data with a private key read from the fixture folder on each call, and builds, on first
// use, a key table whose two rows share one modulus text from the same folder.
std::string fixture(const char* name)
{
    std::ifstream in(std::string(FW_TEST_FIXTURES) + "/" + name, std::ios::binary);
    std::ostringstream all;
    all << in.rdbuf();
    return all.str();
}

int fixedRandom(void*, unsigned char* out, size_t length)
{
    // Repeatable bytes that wrap at 256: 11, 48, 85, and 14 at index 7 (270 - 256).
    for (size_t i = 0; i < length; ++i)
        out[i] = static_cast<unsigned char>(i * 37 + 11);
    return 0;
}

} // namespace

std::string test_sign(const std::string& data)
{
    mbedtls_pk_context pk;
    mbedtls_pk_init(&pk);
    const std::string path = std::string(FW_TEST_FIXTURES) + "/test_key.pem";
    // Stays empty when parsing the key or signing fails; the context is freed on those paths too.
    std::string signature;
    if (mbedtls_pk_parse_keyfile(&pk, path.c_str(), nullptr) == 0) {
        unsigned char hash[32];
        mbedtls_sha256_ret(reinterpret_cast<const unsigned char*>(data.data()), data.size(), hash, 0);
        unsigned char out[MBEDTLS_PK_SIGNATURE_MAX_SIZE];
        size_t length = 0;
        if (mbedtls_pk_sign(&pk, MBEDTLS_MD_SHA256, hash, sizeof hash, out, &length, fixedRandom, nullptr) == 0)
            signature.assign(reinterpret_cast<const char*>(out), length);
    }
    mbedtls_pk_free(&pk);
    return signature;
}

const UPGRADE_KEY_ENTRY* test_key_table(size_t* rows)
{
    // Static and declared before the table, because the rows keep pointers into this string for
    // the life of the program.
    static const std::string modulus = fixture("test_key_modulus.txt");
    static const UPGRADE_KEY_ENTRY table[] = {
        {FW_BOOT_KEY_ID, modulus.c_str(), "010001", FW_BOOT_KEY_GROUP},
        {FW_KEY_ID_G1_A, modulus.c_str(), "010001", 1},
    };
    if (rows != nullptr)
        *rows = sizeof table / sizeof table[0];
    return table;
}
