// The feature head: adding, stripping and reading it, with the lines of each refusal.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "objectfind_errors.h"
#include "ssl_feat_head.h"

namespace {

// Value-initialised first, so each field not set here is zero. The round trip looks at the letter,
// which has to land at byte 4 right behind the four magic bytes, and at the day.
SSL_FEAT_HEAD sampleHead()
{
    SSL_FEAT_HEAD head{};
    std::memcpy(head.magic, "VPSL", 4);
    head.letter = 'B';
    head.major = 2;
    head.day = 19;
    return head;
}

// Builds the exact text a refusal must print. The line number is a literal from the caller, so the
// number the library prints has to stay equal to the one written in each expectation below.
std::string line(const char* fn, int l, int code)
{
    char text[160];
    std::snprintf(text, sizeof text, "[ERROR]file=ssl_feat_head_op, func=%s, line=%d, err=0x%x\n", fn, l,
                  static_cast<unsigned>(code));
    return text;
}

TEST(SslFeatHead, AddStripAndRead)
{
    std::vector<float> vec(512);
    // Multiples of 0.5 up to 255.5 are exact in a float and differ from each other, so a shifted
    // or reordered copy shows up in the byte comparison.
    for (size_t i = 0; i < vec.size(); ++i)
        vec[i] = static_cast<float>(i) * 0.5f;
    const SSL_FEAT_HEAD head = sampleHead();
    // Exactly the room needed: 512 floats of 4 bytes make 2048, plus the 32-byte head gives the
    // 2080 expected in written.
    std::vector<uint8_t> out(4 * 512 + 32);
    uint32_t written = 0;
    ASSERT_EQ(SSL_feat_add_head(vec.data(), 4 * 512, out.data(), &written, &head), VCA_LIB_OK);
    EXPECT_EQ(written, 2080u);
    EXPECT_EQ(std::memcmp(out.data(), "VPSL", 4), 0);
    EXPECT_EQ(out[4], 'B');
    EXPECT_EQ(std::memcmp(out.data() + 32, vec.data(), 4 * 512), 0);

    SSL_FEAT_HEAD back{};
    const void* vector = nullptr;
    uint32_t length = 0;
    ASSERT_EQ(SSL_feat_rm_head(out.data(), written, &vector, &length, &back), VCA_LIB_OK);
    // The vector comes back as a pointer into the input buffer, not as a copy, so it is valid only
    // as long as that buffer is.
    EXPECT_EQ(vector, out.data() + 32);
    EXPECT_EQ(length, 2048u);
    EXPECT_EQ(back.day, 19);

    // 36 bytes: a head and one word. rm refuses it, get accepts it.
    testing::internal::CaptureStdout();
    EXPECT_EQ(SSL_feat_rm_head(out.data(), 36, &vector, &length, &back), VCA_LIB_ERR_CONFIG);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), line("SSL_feat_rm_head", 32, VCA_LIB_ERR_CONFIG));
    EXPECT_EQ(SSL_feat_get_head(out.data(), 36, &back), VCA_LIB_OK);
    testing::internal::CaptureStdout();
    // One byte short of 32 + 4, which makes 36 the smallest length the reader accepts.
    EXPECT_EQ(SSL_feat_get_head(out.data(), 35, &back), VCA_LIB_ERR_CONFIG);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), line("SSL_feat_get_head", 47, VCA_LIB_ERR_CONFIG));
}

TEST(SslFeatHead, RefusalsPrintTheirLines)
{
    const SSL_FEAT_HEAD head = sampleHead();
    float v = 1.0f;
    uint8_t buf[64] = {};
    uint32_t n = 0;
    const void* p = nullptr;
    SSL_FEAT_HEAD out{};
    struct Case {
        int rc;
        std::string expected;
    };
    // Capture has to start before the call, and the whole captured text is compared, so an extra
    // or missing line fails as well as a wrong code. The generic parameter lets each lambda, with
    // its own type, pass through.
    auto run = [&](auto call, const std::string& expected, int code) {
        testing::internal::CaptureStdout();
        EXPECT_EQ(call(), code);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), expected);
    };
    run([&] { return SSL_feat_add_head(nullptr, 4, buf, &n, &head); }, line("SSL_feat_add_head", 11, VCA_LIB_ERR_NULL),
        VCA_LIB_ERR_NULL);
    run([&] { return SSL_feat_add_head(&v, 4, buf, &n, nullptr); }, line("SSL_feat_add_head", 13, VCA_LIB_ERR_NULL),
        VCA_LIB_ERR_NULL);
    // Pointers are valid here, so only the zero length can cause the refusal, and it gives the
    // configuration code instead of the null one.
    run([&] { return SSL_feat_add_head(&v, 0, buf, &n, &head); }, line("SSL_feat_add_head", 14, VCA_LIB_ERR_CONFIG),
        VCA_LIB_ERR_CONFIG);
    // The three calls null one pointer each: source, vector result, head result. Separate line
    // numbers tell apart refusals that share one error code.
    run([&] { return SSL_feat_rm_head(nullptr, 64, &p, &n, &out); }, line("SSL_feat_rm_head", 29, VCA_LIB_ERR_NULL),
        VCA_LIB_ERR_NULL);
    run([&] { return SSL_feat_rm_head(buf, 64, nullptr, &n, &out); }, line("SSL_feat_rm_head", 30, VCA_LIB_ERR_NULL),
        VCA_LIB_ERR_NULL);
    run([&] { return SSL_feat_rm_head(buf, 64, &p, &n, nullptr); }, line("SSL_feat_rm_head", 31, VCA_LIB_ERR_NULL),
        VCA_LIB_ERR_NULL);
    run([&] { return SSL_feat_get_head(nullptr, 64, &out); }, line("SSL_feat_get_head", 45, VCA_LIB_ERR_NULL),
        VCA_LIB_ERR_NULL);
    run([&] { return SSL_feat_get_head(buf, 64, nullptr); }, line("SSL_feat_get_head", 46, VCA_LIB_ERR_NULL),
        VCA_LIB_ERR_NULL);
}

} // namespace
