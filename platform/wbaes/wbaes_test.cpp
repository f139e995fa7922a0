// The AES stand-in against the FIPS-197 / SP 800-38A AES-128 ECB vectors.
#include <gtest/gtest.h>

#include <cstring>

#include "wbaes.h"

// Checks the decryption against a published two-block and a published one-block vector, and checks
// the refusals around them. The order matters, because the selected key is global state in the
// core: the failed selection at the start clears it, so the decrypt right after must be refused.
TEST(WbAes, DecryptsStandardVectorsAndRefusesMisuse)
{
    // SP 800-38A F.1.2 (key 2b7e1516..., identifier 7 of the table): two blocks.
    const uint8_t cipher[32] = {0x3a, 0xd7, 0x7b, 0xb4, 0x0d, 0x7a, 0x36, 0x60, 0xa8, 0x9e, 0xca,
                                0xf3, 0x24, 0x66, 0xef, 0x97, 0xf5, 0xd3, 0xd5, 0x85, 0x03, 0xb9,
                                0x69, 0x9d, 0xe7, 0x85, 0x89, 0x5a, 0x96, 0xfd, 0xba, 0xaf};
    const uint8_t plain[32] = {0x6b, 0xc1, 0xbe, 0xe2, 0x2e, 0x40, 0x9f, 0x96, 0xe9, 0x3d, 0x7e,
                               0x11, 0x73, 0x93, 0x17, 0x2a, 0xae, 0x2d, 0x8a, 0x57, 0x1e, 0x03,
                               0xac, 0x9c, 0x9e, 0xb7, 0x6f, 0xac, 0x45, 0xaf, 0x8e, 0x51};
    uint8_t out[64] = {};
    uint32_t outLen = sizeof out;
    EXPECT_EQ(wbaes_select_key(12345), -1);
    EXPECT_EQ(wbaes_decrypt(cipher, 32, out, &outLen), -1);
    ASSERT_EQ(wbaes_select_key(7), 0);
    ASSERT_EQ(wbaes_decrypt(cipher, 32, out, &outLen), 0);
    EXPECT_EQ(outLen, 32u);
    EXPECT_EQ(0, std::memcmp(out, plain, 32));
    // 20 is not a multiple of 16, so the call is refused whatever room out has.
    EXPECT_EQ(wbaes_decrypt(cipher, 20, out, &outLen), -1);
    // Room for 16 bytes cannot take 32, so nothing is decrypted.
    uint32_t small = 16;
    EXPECT_EQ(wbaes_decrypt(cipher, 32, out, &small), -1);

    // FIPS-197 C.1 (key 00..0f, the default identifier).
    const uint8_t c1[16] = {0x69, 0xc4, 0xe0, 0xd8, 0x6a, 0x7b, 0x04, 0x30,
                            0xd8, 0xcd, 0xb7, 0x80, 0x70, 0xb4, 0xc5, 0x5a};
    ASSERT_EQ(wbaes_select_key(0x1A2B3C4D), 0);
    outLen = 16;
    ASSERT_EQ(wbaes_decrypt(c1, 16, out, &outLen), 0);
    // The plaintext runs 00, 11, 22 up to ff: 15 * 0x11 is 0xff.
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ(out[i], static_cast<uint8_t>(i * 0x11));
}
