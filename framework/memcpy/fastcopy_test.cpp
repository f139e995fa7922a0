/*
 * Checks the block copy for lengths on either side of the 16-byte step, with guard bytes around
 * the target, and checks that refused calls log and write nothing.
 */
#include "fastcopy.h"

#include <gtest/gtest.h>

#include <numeric>
#include <vector>

#include "log_capture.h"

TEST(FastCopy, CopiesWholeBlocksAndTail)
{
    for (uint32_t length : {1u, 15u, 16u, 17u, 35u, 64u, 1000u}) {
        // The 8 spare bytes hold the start offsets 1 and 3 and leave 0xEE guards before and after
        // the copied range.
        std::vector<unsigned char> src(length + 8), dst(length + 8, 0xEE);
        std::iota(src.begin(), src.end(), 1);
        dspMemcpy(dst.data() + 1, src.data() + 3, length); // unaligned on both sides
        for (uint32_t i = 0; i < length; ++i)
            ASSERT_EQ(dst[1 + i], src[3 + i]) << "length " << length << " byte " << i;
        EXPECT_EQ(dst[0], 0xEE);
        EXPECT_EQ(dst[1 + length], 0xEE) << "no byte past the end, length " << length;
    }
}

TEST(FastCopy, RefusesNullAndZeroLength)
{
    LogCapture log;
    unsigned char a[4] = {1, 2, 3, 4}, b[4] = {};
    dspMemcpy(b, a, 0);
    dspMemcpy(nullptr, a, 4);
    dspMemcpy(b, nullptr, 4);
    EXPECT_EQ(b[0], 0);
    EXPECT_EQ(log.count("dspMemcpy"), 3u);
    EXPECT_EQ(log.lines().at(0).level, 5);
}
