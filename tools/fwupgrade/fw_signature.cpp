// Signature checks: key selection from the table, then PolarSSL's RSA verification of the
// SHA-256 digest.
#include "fw_signature.h"

#include <cstddef>

#include "fw_settings.h"
#include "polarssl.h"

// Checks RSA signatures over SHA-256 digests with public keys kept in a table as hex text. Package
// and boot-image checks both end in the table lookup, which picks a key by id and group, hashes
// the data and lets PolarSSL compare the digest with the signature. Package data come with a
// separate signature, while a boot image carries its own at its end. Calls that name no table use
// a process-wide one, which can be replaced and must then stay alive. Zero means accepted; every
// other result is a refusal or an error.
extern "C" const UPGRADE_KEY_ENTRY UPGRADE_KEY_TABLE[UPGRADE_KEY_ROWS] = {
    {FW_BOOT_KEY_ID, FW_BOOT_KEY_MODULUS, FW_BOOT_KEY_EXPONENT, FW_BOOT_KEY_GROUP},
    {FW_KEY_ID_G1_A, FW_G1_KEY_MODULUS, FW_G1_KEY_EXPONENT, 1},
    {FW_KEY_ID_G1_B, FW_G1_KEY_MODULUS, FW_G1_KEY_EXPONENT, 1},
    {FW_KEY_ID_G1_C, FW_G1_KEY_MODULUS, FW_G1_KEY_EXPONENT, 1},
    {FW_KEY_ID_G2_A, FW_G2_KEY_MODULUS, FW_G2_KEY_EXPONENT, 2},
    {FW_KEY_ID_G2_B, FW_G2_KEY_MODULUS, FW_G2_KEY_EXPONENT, 2},
    {FW_KEY_ID_G2_C, FW_G2_KEY_MODULUS, FW_G2_KEY_EXPONENT, 2},
};

extern "C" int rsa_verify_in_table(const UPGRADE_KEY_ENTRY* table, size_t rows, uint32_t group, uint32_t keyId,
                                   const void* data, uint32_t length, const void* signature)
{
    const UPGRADE_KEY_ENTRY* row = nullptr;
    // The first row with both the id and the group wins, so one id may serve several groups. A
    // null table leaves no row and ends in -1 below.
    for (size_t i = 0; table != nullptr && i < rows; ++i)
        if (table[i].keyId == keyId && table[i].group == group) {
            row = &table[i];
            break;
        }
    if (row == nullptr || row->modulusHex == nullptr || row->exponentHex == nullptr)
        return -1;
    rsa_context rsa;
    rsa_init(&rsa, RSA_PKCS_V15, 0);
    int result = mpi_read_string(&rsa.N, 16, row->modulusHex);
    if (result == 0)
        result = mpi_read_string(&rsa.E, 16, row->exponentHex);
    if (result != 0) {
        rsa_free(&rsa);
        return result;
    }
    // PolarSSL needs the modulus length in bytes, rounded up: 2048 bits give (2048 + 7) / 8 = 256.
    // The signature must hold that many bytes, since no length is passed for it.
    rsa.len = (mpi_msb(&rsa.N) + 7) / 8;
    unsigned char digest[32];
    sha256(static_cast<const unsigned char*>(data), length, digest, 0);
    result = rsa_pkcs1_verify(&rsa, nullptr, nullptr, RSA_PUBLIC, POLARSSL_MD_SHA256, sizeof digest, digest,
                              static_cast<const unsigned char*>(signature));
    rsa_free(&rsa);
    return result;
}

namespace {
// The table the tool verifies with: the build's, unless a test put its own in place.
const UPGRADE_KEY_ENTRY* g_keyTable = UPGRADE_KEY_TABLE;
size_t g_keyRows = UPGRADE_KEY_ROWS;
} // namespace

extern "C" void fw_signature_use_table(const UPGRADE_KEY_ENTRY* table, size_t rows)
{
    // Pointer and row count change together, so that the count fits the table in use; null brings
    // back the build's own table.
    g_keyTable = table != nullptr ? table : UPGRADE_KEY_TABLE;
    g_keyRows = table != nullptr ? rows : UPGRADE_KEY_ROWS;
}

extern "C" int rsa_verify_with_key(uint32_t group, uint32_t keyId, const void* data, uint32_t length,
                                   const void* signature)
{
    return rsa_verify_in_table(g_keyTable, g_keyRows, group, keyId, data, length, signature);
}

extern "C" int package_signature_check(uint32_t group, uint32_t keyId, const void* data, uint32_t length,
                                       const void* signature)
{
    if (data == nullptr || signature == nullptr)
        return -14;
    return rsa_verify_with_key(group, keyId, data, length, signature);
}

extern "C" int boot_signature_check_in_table(const UPGRADE_KEY_ENTRY* table, size_t rows, uint32_t keyId,
                                             const void* image, uint32_t length)
{
    if (image == nullptr)
        return -14;
    // An image must hold more than its signature block.
    if (length <= FW_SIGNATURE_LEN)
        return -22;
    const auto* bytes = static_cast<const unsigned char*>(image);
    // With a 256-byte signature block, a 1000-byte image is hashed over its first 744 bytes and
    // its signature is read from byte 744 on.
    return rsa_verify_in_table(table, rows, FW_BOOT_KEY_GROUP, keyId, bytes, length - FW_SIGNATURE_LEN,
                               bytes + length - FW_SIGNATURE_LEN);
}

extern "C" int boot_signature_check(uint32_t keyId, const void* image, uint32_t length)
{
    return boot_signature_check_in_table(g_keyTable, g_keyRows, keyId, image, length);
}
