// Signature checks against data signed with `openssl dgst -sha256 -sign` by a test-only key
// (fixtures/make_signature_fixtures.sh); the shipped key table holds no key text.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "fw_settings.h"
#include "fw_signature.h"

namespace {

std::string fixture(const std::string& name)
{
    std::ifstream in(std::string(FW_FIXTURES) + "/" + name, std::ios::binary);
    std::ostringstream all;
    all << in.rdbuf();
    return all.str();
}

class SignatureTest : public testing::Test {
protected:
    void SetUp() override
    {
        modulus_ = fixture("test_key_modulus.txt");
        data_ = fixture("signed_data.bin");
        signature_ = fixture("signed_data.sig");
        ASSERT_EQ(modulus_.size(), 512u);
        ASSERT_EQ(signature_.size(), 256u);
        table_[0] = {FW_BOOT_KEY_ID, modulus_.c_str(), "010001", FW_BOOT_KEY_GROUP};
        table_[1] = {0x101, nullptr, nullptr, 1};
        table_[2] = {0x101, modulus_.c_str(), "010001", 2};
        table_[3] = {0x102, modulus_.c_str(), "XYZ", 1};
    }
    int verify(uint32_t group, uint32_t keyId, uint32_t length)
    {
        return rsa_verify_in_table(table_, 4, group, keyId, data_.data(), length, signature_.data());
    }

    std::string modulus_, data_, signature_;
    UPGRADE_KEY_ENTRY table_[4] = {};
};

} // namespace

TEST_F(SignatureTest, OpensslSignatureIsAcceptedOverExactlyItsBytes)
{
    const auto n = static_cast<uint32_t>(data_.size());
    EXPECT_EQ(verify(2, 0x101, n), 0);
    EXPECT_NE(verify(2, 0x101, n - 1), 0);
    std::string longer = data_ + signature_;
    EXPECT_NE(rsa_verify_in_table(table_, 4, 2, 0x101, longer.data(), n + 1, signature_.data()), 0);
    std::string bad = signature_;
    bad[100] ^= 1;
    EXPECT_NE(rsa_verify_in_table(table_, 4, 2, 0x101, data_.data(), n, bad.data()), 0);
}

TEST_F(SignatureTest, KeySelection)
{
    const auto n = static_cast<uint32_t>(data_.size());
    EXPECT_EQ(verify(2, 0, n), -1);     // rsaId 0
    EXPECT_EQ(verify(1, 0x101, n), -1); // the row of group 1 has no key text
    EXPECT_EQ(verify(3, 0x101, n), -1); // no such group
    EXPECT_NE(verify(1, 0x102, n), 0);  // an exponent that is no number: the library's code
    EXPECT_NE(verify(1, 0x102, n), -1);
    // The shipped table's placeholders accept nothing.
    EXPECT_EQ(package_signature_check(1, FW_KEY_ID_G1_A, data_.data(), n, signature_.data()), -1);
    EXPECT_EQ(package_signature_check(1, FW_KEY_ID_G1_A, nullptr, n, signature_.data()), -14);
    EXPECT_EQ(package_signature_check(1, FW_KEY_ID_G1_A, data_.data(), n, nullptr), -14);
}

TEST_F(SignatureTest, BootImagesCarryTheirSignatureAtTheEnd)
{
    const std::string image = data_ + signature_;
    const auto n = static_cast<uint32_t>(image.size());
    EXPECT_EQ(boot_signature_check_in_table(table_, 4, FW_BOOT_KEY_ID, image.data(), n), 0);
    EXPECT_NE(boot_signature_check_in_table(table_, 4, FW_BOOT_KEY_ID, image.data(), n - 1), 0);
    EXPECT_EQ(boot_signature_check_in_table(table_, 4, 0x101, image.data(), n), -1);
    // 256 bytes or fewer: refused before any read (a 16-byte buffer stands for the image).
    const char tiny[16] = {};
    EXPECT_EQ(boot_signature_check_in_table(table_, 4, FW_BOOT_KEY_ID, tiny, 256), -22);
    EXPECT_EQ(boot_signature_check(FW_BOOT_KEY_ID, tiny, 16), -22);
    EXPECT_EQ(boot_signature_check(FW_BOOT_KEY_ID, nullptr, 1000), -14);
    EXPECT_EQ(boot_signature_check(FW_BOOT_KEY_ID, image.data(), n), -1);
}
