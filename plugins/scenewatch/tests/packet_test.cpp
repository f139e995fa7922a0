// Search-index packets and the frame and target parts of a tracking result, on the pure code:
// packets are compared byte for byte with the committed fixtures of make_index_packets.py.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "ai_ped_index.h"
#include "ai_ped_result.h"

namespace {

using Bytes = std::vector<uint8_t>;

Bytes readFixture(const std::string& name)
{
    std::ifstream f(std::string(SCENEWATCH_TEST_DATA) + "/" + name, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(f), {});
}

// The records of a .rec fixture, split by their own lengths.
std::vector<Bytes> splitRecords(const Bytes& all)
{
    std::vector<Bytes> out;
    for (size_t at = 0; at + 6 <= all.size();) {
        const size_t len = all[at + 4] | (all[at + 5] << 8);
        out.emplace_back(all.begin() + static_cast<long>(at), all.begin() + static_cast<long>(at + len));
        at += len;
    }
    return out;
}

// 2024-03-01 12:00:00 UTC, the fixtures' base time.
constexpr uint32_t kBaseSeconds = 1709294400u;

// A record of length len starting ms milliseconds after the base.
Bytes makeRecord(uint32_t len, uint32_t ms)
{
    Bytes r(len < 32 ? 32 : len, 0);
    r[4] = static_cast<uint8_t>(len);
    r[5] = static_cast<uint8_t>(len >> 8);
    const uint32_t sec = kBaseSeconds + ms / 1000;
    std::memcpy(&r[26], &sec, 4);
    const uint16_t milli = static_cast<uint16_t>(ms % 1000);
    std::memcpy(&r[30], &milli, 2);
    return r;
}

// One channel's packet state with its buffer, an output area with a guard after it, and the
// frames' result.
struct Packets {
    Bytes packet = Bytes(AI_PED_INDEX_AREA_BYTES, 0xEE);
    Bytes area = Bytes(AI_PED_INDEX_AREA_BYTES + 64, 0xA5);
    AiPedIndexState st{};
    AI_VCA_PED_OUT_INFO out{};

    Packets()
    {
        st.packet = packet.data();
        st.bNewPacket = 1;
    }

    // A record arriving with a frame stamp ms milliseconds after the base; true when the frame
    // carried a packet.
    bool add(const Bytes& record, uint32_t ms)
    {
        out = {};
        DSP_VCA_PROC_BUF f{};
        f.timeStamp = ms;
        f.dateTime.year = 2024;
        f.dateTime.month = 3;
        f.dateTime.day = 1;
        f.dateTime.hour = static_cast<int16_t>(12 + ms / 3600000);
        f.dateTime.minute = static_cast<int16_t>(ms / 60000 % 60);
        f.dateTime.second = static_cast<int16_t>(ms / 1000 % 60);
        f.dateTime.milliSecond = static_cast<int16_t>(ms % 1000);
        AiVcaPedIsearchProc(st, record.data(), area.data(), out, f, 0);
        return out.bIndexReady != 0;
    }

    Bytes flushed() const
    {
        const uint8_t* p = area.data() + AI_PED_INDEX_LEAD;
        uint32_t len = 0;
        std::memcpy(&len, p + 8, 4);
        return Bytes(p, p + len);
    }

    bool guardKept() const
    {
        for (size_t i = AI_PED_INDEX_AREA_BYTES; i < area.size(); ++i)
            if (area[i] != 0xA5)
                return false;
        return true;
    }
};

TEST(IndexPacket, ThreeRecordsAreFlushedByOneTwoSecondsLater)
{
    const std::vector<Bytes> records = splitRecords(readFixture("index_three.rec"));
    ASSERT_EQ(records.size(), 3u);
    Packets p;
    const uint32_t stamps[] = {0, 500, 1500};
    for (int i = 0; i < 3; ++i)
        EXPECT_FALSE(p.add(records[i], stamps[i])) << "record " << i;
    EXPECT_EQ(p.st.packedLen, 132u);
    const Bytes next = makeRecord(44, 2100);
    ASSERT_TRUE(p.add(next, 2100));
    const Bytes want = readFixture("index_three.pkt");
    EXPECT_EQ(p.flushed(), want);
    EXPECT_EQ(p.out.indexLen, 132u + 72u);
    EXPECT_EQ(p.out.pIndexPacket, p.area.data());
    // The record that flushed starts the next packet.
    EXPECT_EQ(p.st.packedLen, 44u);
    EXPECT_EQ(p.st.packNum, 1u);
    EXPECT_EQ(p.st.minTimeSec, kBaseSeconds + 2);
    EXPECT_EQ(p.st.minTimeMs, 100u);
}

TEST(IndexPacket, RecordBytesAreRaisedToAMultipleOfFour)
{
    const std::vector<Bytes> records = splitRecords(readFixture("index_pad.rec"));
    ASSERT_EQ(records.size(), 2u);
    Packets p;
    EXPECT_FALSE(p.add(records[0], 200));
    EXPECT_FALSE(p.add(records[1], 300));
    ASSERT_TRUE(p.add(makeRecord(36, 3000), 3000));
    EXPECT_EQ(p.flushed(), readFixture("index_pad.pkt"));
    EXPECT_EQ(p.out.indexLen, 124u + 72u);
}

// Fills the packet with exactly `bytes` of records within the first second.
void fill(Packets& p, uint32_t bytes)
{
    uint32_t left = bytes;
    uint32_t ms = 0;
    while (left > 0) {
        const uint32_t len = left > 799 + 36 ? 799 : (left > 799 ? left - 36 : left);
        ASSERT_FALSE(p.add(makeRecord(len, ms), ms));
        left -= len;
        ms = (ms + 1) % 1000;
    }
    ASSERT_EQ(p.st.packedLen, bytes);
}

TEST(IndexPacket, AFullPacketIsFlushedBeforeTwoSecondsAndNeverOverrunsItsArea)
{
    struct Case {
        uint32_t packed;
        uint32_t nextLen;
        bool flushed;
    };
    const Case cases[] = {
        {408776, 36, true},  // full
        {408775, 36, false}, // not yet
        {408775, 799, true}, // the record would carry the packet past the area: flushed first
        {408700, 799, false},
    };
    for (const Case& c : cases) {
        auto p = std::make_unique<Packets>();
        fill(*p, c.packed);
        EXPECT_EQ(p->add(makeRecord(c.nextLen, 999), 999), c.flushed) << c.packed << " + " << c.nextLen;
        if (c.flushed) {
            EXPECT_EQ(p->out.indexLen, 72u + ((c.packed + 3) & ~3u));
            EXPECT_EQ(p->st.packedLen, c.nextLen);
        } else {
            EXPECT_EQ(p->st.packedLen, c.packed + c.nextLen);
            // The next flush still fits the area.
            ASSERT_TRUE(p->add(makeRecord(36, 2999), 2999));
            EXPECT_LE(p->out.indexLen, AI_PED_INDEX_AREA_BYTES);
        }
        EXPECT_TRUE(p->guardKept());
    }
}

TEST(IndexPacket, RecordsOfBadLengthAreDropped)
{
    Packets p;
    ASSERT_FALSE(p.add(makeRecord(44, 0), 0));
    for (uint32_t len : {0u, 800u, 65535u}) {
        EXPECT_FALSE(p.add(makeRecord(len, 10), 10)) << len;
        EXPECT_EQ(p.st.packedLen, 44u) << len;
        EXPECT_EQ(p.st.packNum, 1u) << len;
    }
}

TEST(IndexPacket, APacketOlderThanItsFlushTimeIsDroppedAndTheNextStartsAfresh)
{
    Packets p;
    // A record that claims to start a minute after its frame.
    ASSERT_FALSE(p.add(makeRecord(44, 60000), 0));
    EXPECT_FALSE(p.add(makeRecord(44, 70000), 2500)) << "flush time before the earliest start";
    EXPECT_EQ(p.st.packedLen, 44u);
    // The dropped packet's earliest start does not reach into the next packet.
    ASSERT_TRUE(p.add(makeRecord(44, 75000), 75000));
    Bytes got = p.flushed();
    uint32_t span = 0;
    std::memcpy(&span, &got[20], 4);
    EXPECT_EQ(span, 5000u);
}

// ------------------------------------------------------------------ result parts

TEST(PedResult, FrameStateFollowsTheFrameFlags)
{
    struct Case {
        uint16_t start, end;
        uint32_t state;
    };
    for (const Case& c : {Case{0, 0, AI_PED_FRAME_MIDDLE}, Case{0, 1, AI_PED_FRAME_LAST},
                          Case{1, 0, AI_PED_FRAME_FIRST}, Case{1, 1, AI_PED_FRAME_FIRST}}) {
        DSP_VCA_PROC_BUF f{};
        f.bStreamStart = c.start;
        f.bStreamEnd = c.end;
        f.width = 800;
        f.frameNum = 17;
        AI_VCA_PED_OUT_INFO r{};
        AiPedFillFrame(r, f);
        EXPECT_EQ(r.frameState, c.state) << c.start << c.end;
        EXPECT_EQ(r.width, 800u);
        EXPECT_EQ(r.frameNum, 17u);
    }
}

TEST(PedResult, TargetsAreCopiedUpToTwentyNine)
{
    struct Case {
        uint32_t count;
        uint32_t want;
    };
    for (const Case& c : {Case{29, 15}, Case{30, 0}, Case{64, 0}, Case{0, 0}}) {
        auto out = std::make_unique<PED_PROC_OUTPUT>();
        std::memset(out.get(), 0, sizeof *out);
        out->targets.count = c.count;
        for (uint32_t k = 0; k < c.count; ++k) {
            PED_OUT_TARGET& t = out->targets.target[k];
            t.output_flag = k % 2 == 0 ? 1u : 0u;
            t.ID = static_cast<int32_t>(100 + k);
            t.object_class = k % 6; // 4 and 5 are no result class
            t.rect = PED_RECT_F{0.1f, 0.2f, 0.3f, 0.4f};
        }
        AI_VCA_PED_OUT_INFO r{};
        AiPedFillTargets(r, *out);
        ASSERT_EQ(r.targetNum, c.want) << c.count;
        for (uint32_t i = 0; i < r.targetNum; ++i) {
            const uint32_t k = 2 * i;
            EXPECT_EQ(r.target[i].id, static_cast<int32_t>(100 + k));
            EXPECT_EQ(r.target[i].cls, k % 6 <= 3 ? k % 6 : 0u);
            EXPECT_FLOAT_EQ(r.target[i].height, 0.4f);
        }
    }
}

} // namespace
