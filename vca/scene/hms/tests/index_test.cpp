// The search index: entries, closing rules, the pending list and the byte record; the epoch
// seconds against Python's calendar.timegm.
#include <gtest/gtest.h>

#include <cstring>
#include <sstream>

#include "hms_index.h"
#include "hms_test_support.h"

namespace {

// The index is created from a buffer over bytes, so its pointer holds only while bytes stays in
// place. A copied Index would still point into the first one's memory.
struct Index {
    Index() : bytes(HMS_INDEX_MEM + 256)
    {
        TRK_COM_BUF buf;
        // Rounds the address up to a multiple of 128. At most 127 bytes are skipped, which the 256
        // spare ones cover.
        auto* base = reinterpret_cast<uint8_t*>((reinterpret_cast<uintptr_t>(bytes.data()) + 127) & ~uintptr_t{127});
        HMS_COM_buffer_init(&buf, base, HMS_INDEX_MEM);
        index = HMS_INDEX_create(&buf);
    }
    // One frame with the given ids output; returns the output record fields.
    HMS_PROC_OUTPUT frame(const std::vector<uint32_t>& ids, float x = 0.25f)
    {
        std::vector<VCA_TARGET> targets(ids.size());
        for (size_t k = 0; k < ids.size(); ++k) {
            targets[k].id = ids[k];
            targets[k].reserved0[0] = 1; // output flag
            targets[k].x = x;
            targets[k].y = 0.5f;
            targets[k].w = 0.1f;
            targets[k].h = 0.999999f;
        }
        HMS_PROC_OUTPUT in{};
        in.targets.count = static_cast<uint32_t>(targets.size());
        in.targets.targets = targets.data();
        HMS_PROC_OUTPUT out{};
        DSP_VCA_DATE_TIME t{2024, 2, 4, 29, 12, 0, 0, 500};
        HMS_INDEX_Process(index, &in, t, &out);
        return out;
    }
    std::vector<uint8_t> bytes;
    HMS_INDEX* index = nullptr;
};

// Low byte first, read bytewise so that the offset needs no alignment: F4 01 gives 500.
uint32_t u16(const uint8_t* p)
{
    return p[0] | (p[1] << 8);
}

// The halves are already unsigned 32-bit, so the shift by 16 cannot run into a sign bit.
uint32_t u32(const uint8_t* p)
{
    return u16(p) | (u16(p + 2) << 16);
}

TEST(HmsIndex, ThreeFramesThenGone)
{
    Index ix;
    ASSERT_NE(ix.index, nullptr);
    for (int f = 0; f < 3; ++f) {
        // An entry stays open while its id keeps coming, so no record appears yet.
        EXPECT_EQ(ix.frame({70}).indexFlag, 0);
    }
    const HMS_PROC_OUTPUT out = ix.frame({});
    ASSERT_EQ(out.indexFlag, 1);
    const uint8_t* r = out.indexRecord;
    const uint8_t head[] = {0x54, 0x47, 0x47, 0x10, 60,   0,    0x00, 0x80, 0x01, 0x43, 0x00,
                            0x10, 51,   0,    0x00, 0x80, 0x42, 0x10, 44,   0,    0x00, 0x9E};
    // The 22 bytes up to the id are fixed for three boxes. The length at offset 4 grows by 8 bytes
    // a box: 36 + 3 x 8 = 60 here and 36 + 50 x 8 = 436 for fifty.
    EXPECT_EQ(0, std::memcmp(r, head, sizeof(head)));
    EXPECT_EQ(u32(r + 22), 70u);
    // 2024-02-29 12:00:00 UTC, the date that frame() sends.
    EXPECT_EQ(u32(r + 26), 1709208000u);
    EXPECT_EQ(u16(r + 30), 500u);
    EXPECT_EQ(u16(r + 32), 240u);
    EXPECT_EQ(u16(r + 34), 3u);
    EXPECT_EQ(u16(r + 36), 16383u); // 0.25 x 65535, truncated
    EXPECT_EQ(u16(r + 38), 32767u);
    // 0.999999 x 65535 = 65534.93, which rounding would have turned into 65535.
    EXPECT_EQ(u16(r + 42), 65534u);
    EXPECT_EQ(out.indexSeconds, 1709208000u);
    EXPECT_EQ(out.indexMilliseconds, 500);
    // A closed entry is reported once.
    EXPECT_EQ(ix.frame({}).indexFlag, 0);
}

TEST(HmsIndex, FiftyBoxesCloseAnEntry)
{
    Index ix;
    int records = 0;
    for (int f = 1; f <= 60; ++f) {
        const HMS_PROC_OUTPUT out = ix.frame({10});
        if (out.indexFlag) {
            ++records;
            // The fiftieth box closes the entry in its own frame, although the id is still
            // present.
            EXPECT_EQ(f, 50);
            EXPECT_EQ(u16(out.indexRecord + 34), 50u);
            EXPECT_EQ(u16(out.indexRecord + 4), 436u);
        }
    }
    EXPECT_EQ(records, 1);
    const HMS_PROC_OUTPUT out = ix.frame({});
    ASSERT_EQ(out.indexFlag, 1);
    EXPECT_EQ(u16(out.indexRecord + 34), 10u); // the new entry opened in frame 51
}

TEST(HmsIndex, PendingListKeepsTenOldestFirst)
{
    Index ix;
    std::vector<uint32_t> ids;
    for (uint32_t k = 1; k <= 11; ++k) {
        ids.push_back(k * 10);
    }
    ix.frame(ids);
    std::vector<uint32_t> seen;
    // All eleven entries close together but a frame returns one record at most, so the rest have
    // to wait. Twelve frames are more than the ten expected records, so an eleventh would show up;
    // id 110 is lost.
    for (int f = 0; f < 12; ++f) {
        const HMS_PROC_OUTPUT out = ix.frame({}); // an empty frame closes every entry
        if (out.indexFlag) {
            seen.push_back(u32(out.indexRecord + 22));
        }
    }
    EXPECT_EQ(seen, (std::vector<uint32_t>{10, 20, 30, 40, 50, 60, 70, 80, 90, 100}));
}

TEST(HmsIndex, EpochSecondsMatchTimegm)
{
    const auto lines = hmstest::read_lines(hmstest::fixture("mktime_dates.txt"));
    // An empty fixture would otherwise pass without checking a date.
    ASSERT_GT(lines.size(), 300u);
    for (const std::string& line : lines) {
        std::istringstream s(line);
        int y, m, d, hh, mm, ss;
        int64_t expected;
        s >> y >> m >> d >> hh >> mm >> ss >> expected;
        // The third field stays 0 for every date and the results still match, so the seconds do
        // not depend on it.
        const DSP_VCA_DATE_TIME t{
            static_cast<int16_t>(y),  static_cast<int16_t>(m),  0, static_cast<int16_t>(d), static_cast<int16_t>(hh),
            static_cast<int16_t>(mm), static_cast<int16_t>(ss), 0};
        EXPECT_EQ(HMS_convert_abs_time_sec(&t), expected) << line;
    }
    // The two functions answer null differently: -1 here, 0 from HMS_mktime.
    EXPECT_EQ(HMS_convert_abs_time_sec(nullptr), -1);
    EXPECT_EQ(HMS_mktime(nullptr), 0);
    // HMS_TM counts months from 0 and years from 1900, so 1 and 124 are February 2024, whereas
    // DSP_VCA_DATE_TIME takes 2 and 2024.
    const HMS_TM leap = {0, 0, 12, 29, 1, 124};
    EXPECT_EQ(HMS_mktime(&leap), 1709208000);
}

} // namespace
