// Decoding data messages of the connect plugin: a good picture's planes and records, each kind
// of bad message, and a seeded fuzz run that never reads outside the body.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "ai_net_trans.h"

namespace {

// Each test builds a message in memory, flattens it with body() and hands the bytes to
// ai_net_transToDataInput, then checks the result code and where the frame's pointers land. The
// decoded frame points into the body vector, so that vector has to stay alive and unchanged while
// the pointers are checked. The first tests cover accepted messages and how the format picks the
// planes, the table covers one cause of rejection per row, and the fuzz run mutates a valid body
// and checks bounds on what is still accepted.
constexpr uint32_t kInfo = sizeof(AI_TRANS_DATA_INFO);
constexpr uint32_t kParam = sizeof(AI_TRANS_DATA_PARAM);

// A data message body: record, optional parameter record, payload.
struct Message {
    // Value-initialised, so a field that a test leaves alone is zero; bHaveDataParam therefore
    // starts as "no parameter record".
    AI_TRANS_DATA_INFO info{};
    std::vector<uint8_t> param; // empty: none
    std::vector<uint8_t> payload;

    // Valid only after addParam(), since param is empty before that. The reference points into the
    // vector, so calling addParam() again would wipe the record and could leave the reference
    // dangling.
    AI_TRANS_DATA_PARAM& paramRecord() { return *reinterpret_cast<AI_TRANS_DATA_PARAM*>(param.data()); }
    void addParam()
    {
        param.assign(kParam, 0);
        info.bHaveDataParam = 1;
    }
    // Joins the parts in wire order. With a parameter record the payload starts at 240 + 66,128 =
    // 66,368, without one at 240. The result is a copy, so later edits to the message need a new
    // call.
    std::vector<uint8_t> body() const
    {
        std::vector<uint8_t> out(sizeof info);
        std::memcpy(out.data(), &info, sizeof info);
        out.insert(out.end(), param.begin(), param.end());
        out.insert(out.end(), payload.begin(), payload.end());
        return out;
    }
};

Message yuvFrame(uint32_t width, uint32_t height, uint32_t stride)
{
    Message m;
    // One full luma plane plus two quarter-size chroma planes, counted by stride and not by width:
    // 480 * 640 * 3 / 2 = 460,800 bytes, or 384 for a 16 by 16 picture.
    const uint32_t size = height * stride * 3 / 2;
    m.payload.assign(size, 0x5A);
    m.info.dataLen = size;
    m.info.chan = 3;
    m.info.dataType = 2;
    m.info.dataPacket.dataFormat = AI_VCA_YUV_PLANAR_420;
    // The packet carries its own length beside the one in the record; the two start out equal so
    // that a test can upset either one alone.
    m.info.dataPacket.dataLen = size;
    m.info.dataPacket.width = width;
    m.info.dataPacket.height = height;
    m.info.dataPacket.stride = stride;
    m.info.dataPacket.frameNum = 41;
    m.info.dataPacket.timeStamp = 9000;
    m.info.dataPacket.dataType = 2;
    m.info.mediaInfo[0] = 0x49;
    return m;
}

} // namespace

TEST(NetFrame, APlanarPictureReachesItsRecords)
{
    Message m = yuvFrame(640, 480, 640);
    m.addParam();
    AI_TRANS_DATA_PARAM& p = m.paramRecord();
    p.aiVcaTypeNum = 1;
    p.aiVcaType = 66;
    p.aiVcaParam.configParamLen = 5;
    p.aiVcaParam.bufIdx = 7;
    // Copied without a terminator; configParamLen alone tells where the bytes end.
    std::memcpy(p.aiVcaParam.configParam, "hello", 5);
    p.bOrderExecute = 1;
    p.privDataLen = 3;
    std::memcpy(p.privData, "abc", 3);
    p.priority = 2;
    std::vector<uint8_t> body = m.body();

    AI_NET_INPUT_FRAME frame;
    ASSERT_EQ(ai_net_transToDataInput(body.data(), static_cast<uint32_t>(body.size()), &frame), AI_NET_FRAME_OK);
    uint8_t* payload = body.data() + kInfo + kParam;
    EXPECT_EQ(frame.chan, 3u);
    EXPECT_EQ(frame.packet.pDataVir[0], payload);
    // The first plane takes 640 * 480 = 307,200 bytes and each chroma plane 320 * 240 = 76,800, so
    // the third starts at 384,000.
    EXPECT_EQ(frame.packet.pDataVir[1], payload + 307200);
    EXPECT_EQ(frame.packet.pDataVir[2], payload + 384000);
    EXPECT_EQ(frame.packet.pDataPhy[2], payload + 384000);
    EXPECT_EQ(frame.packet.width, 640u);
    EXPECT_EQ(frame.packet.frameNum, 41u);
    EXPECT_EQ(frame.packet.timeStamp, 9000u);
    EXPECT_EQ(frame.packet.totalDataLen, 460800u);
    EXPECT_EQ(frame.info.dataType, 2u);
    // The info record points at members of the same frame, so a plain copy of the frame would
    // still refer to the original.
    EXPECT_EQ(frame.info.pDataPacket, &frame.packet);
    ASSERT_EQ(frame.info.pParam, &frame.param);
    EXPECT_EQ(static_cast<uint8_t*>(frame.info.pMediaHeadInfo)[0], 0x49);
    // The message has no such value in it, as startCode stays zero; the decoder supplies it.
    EXPECT_EQ(frame.param.magicNum, 0x12345678u);
    EXPECT_EQ(frame.param.aiVcaType[0], 66u);
    EXPECT_EQ(frame.param.aiVcaParam[0].configParamLen, 5u);
    EXPECT_EQ(frame.param.aiVcaParam[0].bufIdx, 7u);
    EXPECT_EQ(std::memcmp(frame.param.aiVcaParam[0].pConfigParam, "hello", 5), 0);
    EXPECT_EQ(frame.param.privDataLen, 3u);
    EXPECT_EQ(std::memcmp(frame.param.privData, "abc", 3), 0);
    EXPECT_EQ(frame.param.priority, 2u);
    EXPECT_EQ(frame.param.dataLen, 460800u);
}

TEST(NetFrame, FormatsDecideThePlanes)
{
    Message m = yuvFrame(16, 16, 16);
    m.info.dataPacket.dataFormat = AI_VCA_BIT_STREAM_DATA;
    std::vector<uint8_t> body = m.body();
    AI_NET_INPUT_FRAME frame;
    ASSERT_EQ(ai_net_transToDataInput(body.data(), static_cast<uint32_t>(body.size()), &frame), AI_NET_FRAME_OK);
    EXPECT_EQ(frame.packet.pDataVir[0], body.data() + kInfo);
    EXPECT_EQ(frame.packet.pDataVir[1], nullptr);
    EXPECT_EQ(frame.packet.totalDataLen, 0u); // not for a bit stream
    EXPECT_EQ(frame.info.pParam, nullptr);

    m.info.dataPacket.dataFormat = 9; // no planes for other formats
    body = m.body();
    // The same frame is decoded into again, so the null below also shows that the plane pointer of
    // the previous decode does not linger.
    ASSERT_EQ(ai_net_transToDataInput(body.data(), static_cast<uint32_t>(body.size()), &frame), AI_NET_FRAME_OK);
    EXPECT_EQ(frame.packet.pDataVir[0], nullptr);

    m.info.dataLen = 0; // no payload: no planes at all
    m.payload.clear();
    // Format 9 gives no planes anyway, so a format that needs data is set to make the empty
    // payload the cause. The packet still claims 384 bytes, which must not cause a rejection here.
    m.info.dataPacket.dataFormat = AI_VCA_JPEG_DATA;
    body = m.body();
    ASSERT_EQ(ai_net_transToDataInput(body.data(), static_cast<uint32_t>(body.size()), &frame), AI_NET_FRAME_OK);
    EXPECT_EQ(frame.packet.pDataVir[0], nullptr);
}

TEST(NetFrame, BadMessagesAreDropped)
{
    struct Case {
        const char* what;
        // A plain function pointer is enough because none of the lambdas captures anything.
        void (*change)(Message&);
        size_t cut; // bytes taken off the end of the body
        int32_t expected;
    };
    const Case cases[] = {
        {"no body at all", [](Message& m) { m.payload.clear(); }, kInfo, AI_NET_FRAME_SHORT_RECORD},
        {"parameter record announced, not sent", [](Message& m) { m.info.bHaveDataParam = 1; }, 0,
         AI_NET_FRAME_SHORT_RECORD},
        {"parameter record cut",
         [](Message& m) {
             m.addParam();
             // With the payload gone, the one byte cut comes off the parameter record itself,
             // leaving 66,367 bytes where 66,368 are announced.
             m.payload.clear();
             m.info.dataLen = 0;
         },
         1, AI_NET_FRAME_SHORT_RECORD},
        {"payload cut", [](Message&) {}, 1, AI_NET_FRAME_SHORT_PAYLOAD},
        {"channel 20", [](Message& m) { m.info.chan = 20; }, 0, AI_NET_FRAME_BAD_CHAN},
        {"privDataLen 513",
         [](Message& m) {
             m.addParam();
             m.paramRecord().privDataLen = 513;
         },
         0, AI_NET_FRAME_BAD_PRIV_LEN},
        {"configParamLen 65537",
         [](Message& m) {
             m.addParam();
             m.paramRecord().aiVcaParam.configParamLen = 65537;
         },
         0, AI_NET_FRAME_BAD_CONFIG_LEN},
        {"packet longer than payload", [](Message& m) { m.info.dataPacket.dataLen = m.info.dataLen + 1; }, 0,
         AI_NET_FRAME_BAD_PACKET_LEN},
        {"planes larger than payload", [](Message& m) { m.info.dataPacket.stride = 17; }, 0, AI_NET_FRAME_BAD_PLANES},
        {"planes that wrap 32 bits",
         [](Message& m) {
             // 0x10000 * 0x10000 is 2^32, which is 0 in 32 bits and would seem to fit the 384-byte
             // payload; the size has to be computed wider. The row before needs no wrap: 16 * 17 *
             // 3 / 2 = 408.
             m.info.dataPacket.height = 0x10000;
             m.info.dataPacket.stride = 0x10000;
         },
         0, AI_NET_FRAME_BAD_PLANES},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Message m = yuvFrame(16, 16, 16);
        c.change(m);
        std::vector<uint8_t> body = m.body();
        // The cut must not exceed the body's size, or the unsigned subtraction would wrap to a
        // huge length.
        body.resize(body.size() - c.cut);
        AI_NET_INPUT_FRAME frame;
        EXPECT_EQ(ai_net_transToDataInput(body.data(), static_cast<uint32_t>(body.size()), &frame), c.expected);
        // The frame is declared without an initialiser, so a null here means the decoder cleared
        // it on the failure path.
        EXPECT_EQ(frame.info.pDataPacket, nullptr);
    }
    AI_NET_INPUT_FRAME frame;
    EXPECT_EQ(ai_net_transToDataInput(nullptr, 0, &frame), AI_NET_FRAME_SHORT_RECORD);
    EXPECT_STREQ(ai_net_frameResultText(AI_NET_FRAME_BAD_CHAN), "param error");
}

TEST(NetFrame, SeededFuzzNeverPointsOutsideTheBody)
{
    // A fixed seed gives the same sequence on each run, so a failing iteration can be reproduced.
    std::mt19937 rng(8001);
    const Message base = [] {
        Message m = yuvFrame(32, 16, 32);
        m.addParam();
        m.paramRecord().aiVcaTypeNum = 1;
        m.paramRecord().privDataLen = 8;
        return m;
    }();
    const std::vector<uint8_t> original = base.body();
    int accepted = 0;
    for (int i = 0; i < 3000; ++i) {
        std::vector<uint8_t> body = original;
        // Change a few words of the records, and sometimes the length.
        const int edits = 1 + static_cast<int>(rng() % 4);
        for (int e = 0; e < edits; ++e) {
            const size_t word = rng() % ((kInfo + 128) / 4);
            // Words 0 to 59 fall in the 240-byte record. Words 60 to 91 start at bOrderExecute, so
            // word 61 hits privDataLen at 240 + 65,576 + 4 = 65,820 and the rest hit privData.
            // aiVcaTypeNum and configParamLen are not touched.
            const size_t at = word < kInfo / 4 ? word * 4 : kInfo + 65576 + (word - kInfo / 4) * 4 - 0;
            // About a third of the values span all 32 bits; the others stay below 1,024, so that
            // enough messages still pass the length checks.
            const uint32_t value = rng() % 3 == 0 ? rng() : rng() % 1024;
            if (at + 4 <= body.size())
                std::memcpy(body.data() + at, &value, 4);
        }
        if (rng() % 4 == 0)
            body.resize(rng() % body.size());
        // Shrinking body keeps its old allocation, where a read past the new length could go
        // unnoticed; a fresh copy does not carry those leftover bytes.
        std::vector<uint8_t> exact(body); // the decoder sees exactly this many bytes
        AI_NET_INPUT_FRAME frame;
        const int32_t result = ai_net_transToDataInput(exact.data(), static_cast<uint32_t>(exact.size()), &frame);
        if (result != AI_NET_FRAME_OK)
            continue;
        ++accepted;
        const uint8_t* begin = exact.data();
        const uint8_t* end = begin + exact.size();
        const uint32_t len = frame.packet.dataLen;
        for (int plane = 0; plane < 3; ++plane) {
            const auto* p = static_cast<const uint8_t*>(frame.packet.pDataVir[plane]);
            if (p != nullptr) {
                ASSERT_GE(p, begin);
                // Equality is allowed because a plane of no bytes may start right at the end.
                ASSERT_LE(p, end);
            }
        }
        if (frame.packet.pDataVir[0] != nullptr) {
            ASSERT_LE(static_cast<const uint8_t*>(frame.packet.pDataVir[0]) + len, end);
        }
        if (frame.info.pParam != nullptr && frame.param.aiVcaTypeNum != 0) {
            const auto* config = static_cast<const uint8_t*>(frame.param.aiVcaParam[0].pConfigParam);
            ASSERT_LE(config + frame.param.aiVcaParam[0].configParamLen, end);
            ASSERT_LE(frame.param.privDataLen, 512u);
        }
    }
    // Bounds are checked only on accepted messages, so a decoder that rejected nearly everything
    // would otherwise pass without being tested.
    EXPECT_GT(accepted, 100);
}
