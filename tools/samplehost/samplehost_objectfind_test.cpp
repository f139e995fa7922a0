// The sample host's side of object detection without a running service: the result record
// read back (lists, classification, the JPEG's bounds), the line it prints, and the fixture
// picture decoded to NV12 with its squares where the script drew them.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <vector>

#include "host_feed.h"
#include "host_jpeg.h"
#include "host_objectfind.h"
#include "host_results.h"
#include "temp_root.h"

using namespace samplehost;

namespace {

// A result buffer as the plugin hands it over: the record, then room for the JPEG.
std::vector<uint8_t> resultBuffer(const AI_VCA_FRCNN_OUT_INFO& record, const std::vector<uint8_t>& jpeg, size_t room)
{
    // The copy below does not check the room, so it must be at least the JPEG's size; what the
    // JPEG leaves over stays zero.
    std::vector<uint8_t> buf(sizeof record + room, 0);
    std::memcpy(buf.data(), &record, sizeof record);
    std::memcpy(buf.data() + sizeof record, jpeg.data(), jpeg.size());
    return buf;
}

// One human and two vehicles. clsMark stays 0, which makes the record a detection, and so does
// jpegLen: a test sets the length itself before it builds the buffer.
AI_VCA_FRCNN_OUT_INFO detectionRecord()
{
    AI_VCA_FRCNN_OUT_INFO r{};
    r.hostWord = 3;
    r.width = 800;
    r.height = 480;
    r.humanCount = 1;
    r.humans[0].x = 0.1875f;
    r.humans[0].y = 0.4f;
    r.humans[0].w = 0.125f;
    r.humans[0].h = 0.2f;
    r.humans[0].confidence = 912;
    r.vehicleCount = 2;
    // Filled by position, so a field added to or moved in the entry shifts these values; the last
    // five are x, y, w, h and confidence.
    r.vehicles[0] = {{}, 0, {}, 0.7f, 0.35f, 0.1f, 0.25f, 800};
    // A box as wide as the picture: its 0 and 1 must print as whole numbers, without a decimal
    // point.
    r.vehicles[1] = {{}, 0, {}, 0.0f, 0.5f, 1.0f, 0.5f, 501};
    return r;
}

TEST(SamplehostObjectfind, DetectionRecordAndItsLine)
{
    AI_VCA_FRCNN_OUT_INFO record = detectionRecord();
    const std::vector<uint8_t> jpeg{0xFF, 0xD8, 0xFF, 0xD9};
    record.jpegLen = static_cast<uint32_t>(jpeg.size());
    const std::vector<uint8_t> buf = resultBuffer(record, jpeg, 64);
    // The length handed over covers all 64 bytes of room, yet only 4 may come back as the JPEG:
    // its end is told by jpegLen, not by the buffer.
    const auto read = readObjectfindResult(buf.data(), static_cast<uint32_t>(buf.size()));
    ASSERT_TRUE(read.has_value());
    EXPECT_FALSE(read->classification);
    EXPECT_EQ(read->hostWord, 3u);
    ASSERT_EQ(read->humans.size(), 1u);
    ASSERT_EQ(read->vehicles.size(), 2u);
    EXPECT_EQ(std::vector<uint8_t>(read->jpeg.begin(), read->jpeg.end()), jpeg);

    Result r{};
    r.kind = Result::Kind::Analysis;
    r.type = 66;
    r.index = 1;
    r.callBackType = 1;
    r.frame = 3;
    r.size = static_cast<uint32_t>(buf.size());
    r.objects = read;
    r.file = "out/type66_000001.jpg";
    // The size is the whole buffer, 7040 bytes of record and 64 of room. Floats such as 0.4f have
    // no exact binary value, so the line has to round them to their short form.
    EXPECT_EQ(toJson(r), "{\"type\":66,\"index\":1,\"callback\":1,\"frame\":3,\"code\":\"0x0\",\"size\":7104,"
                         "\"kind\":\"detection\",\"width\":800,\"height\":480,"
                         "\"humans\":[{\"x\":0.1875,\"y\":0.4,\"w\":0.125,\"h\":0.2,\"confidence\":912}],"
                         "\"vehicles\":[{\"x\":0.7,\"y\":0.35,\"w\":0.1,\"h\":0.25,\"confidence\":800},"
                         "{\"x\":0,\"y\":0.5,\"w\":1,\"h\":0.5,\"confidence\":501}],"
                         "\"file\":\"out/type66_000001.jpg\"}");
}

TEST(SamplehostObjectfind, ClassificationLine)
{
    AI_VCA_FRCNN_OUT_INFO record{};
    record.clsMark = 1;
    record.hostWord = 0xD;
    record.clsClass = 21;
    record.clsScore = 930;
    // The record alone, with no room behind it, is the shortest result the reader takes.
    const auto read = readObjectfindResult(&record, sizeof record);
    ASSERT_TRUE(read.has_value());
    Result r{};
    r.kind = Result::Kind::Analysis;
    r.type = 66;
    r.index = 2;
    r.callBackType = 1;
    r.frame = read->hostWord;
    r.size = sizeof record;
    r.objects = read;
    // The host word 0xD prints in decimal as frame 13. A classification has no size or lists, and
    // with no file set the line names none.
    EXPECT_EQ(toJson(r), "{\"type\":66,\"index\":2,\"callback\":1,\"frame\":13,\"code\":\"0x0\",\"size\":7040,"
                         "\"kind\":\"classification\",\"class\":21,\"score\":930}");
}

// Counts beyond the 64 entries, a JPEG longer than what was handed over, and a short result.
TEST(SamplehostObjectfind, RecordOutOfBoundsIsCut)
{
    AI_VCA_FRCNN_OUT_INFO record = detectionRecord();
    record.humanCount = 1000;
    record.vehicleCount = 0xFFFFFFFFu;
    // One byte more than the room of 64. The lists are cut to their 64 entries, but a JPEG that
    // does not fit is left out whole, not shortened.
    record.jpegLen = 65;
    const std::vector<uint8_t> buf = resultBuffer(record, {}, 64);
    const auto read = readObjectfindResult(buf.data(), static_cast<uint32_t>(buf.size()));
    ASSERT_TRUE(read.has_value());
    EXPECT_EQ(read->humans.size(), 64u);
    EXPECT_EQ(read->vehicles.size(), 64u);
    EXPECT_TRUE(read->jpeg.empty());
    // The buffer itself is long enough here; the reader must go by the length it is told, one byte
    // short of a record.
    EXPECT_FALSE(readObjectfindResult(buf.data(), sizeof record - 1).has_value());
    EXPECT_FALSE(readObjectfindResult(nullptr, sizeof record).has_value());
}

TEST(SamplehostObjectfind, ModelBlockAndDetectionRequest)
{
    uint32_t first = 0;
    std::memcpy(&first, objectfindModelBlock(), sizeof first);
    EXPECT_EQ(first, 4u);
    const AI_FRCNN_PROC_CONFIG config = detectionConfig(9);
    EXPECT_EQ(config.hostWordA, 9u);
    EXPECT_EQ(config.bFrcnnCls, 0u);
}

// The fixture decoded to NV12: 1280 x 720, grey, the blue square at (240, 280) and the red
// one at (880, 280), 160 px each (make_squares.sh), in full-range YCbCr.
TEST(SamplehostObjectfind, FixtureDecodesToNv12)
{
    std::vector<InputFile> files;
    ASSERT_EQ(readInputs({std::string(VEZ_SOURCE_DIR) + "/tools/samplehost/sample/squares_1280x720.jpg"}, files), "");
    Nv12Picture p;
    ASSERT_EQ(readJpegNv12(files.front().bytes, p), "");
    ASSERT_EQ(p.width, 1280u);
    ASSERT_EQ(p.height, 720u);
    ASSERT_EQ(p.bytes.size(), 1280u * 720 * 3 / 2);
    const auto yuv = [&](uint32_t x, uint32_t y) {
        // NV12 keeps one U, V pair for each 2 x 2 block, in rows as long as the luma's. Clearing
        // the lowest bit of x lands on U, with V behind it: (320, 360) reads at 921,600 + 180 *
        // 1280 + 320.
        const uint8_t* uv = p.bytes.data() + 1280 * 720 + (y / 2) * 1280 + (x & ~1u);
        return std::array<int, 3>{p.bytes[y * 1280 + x], uv[0], uv[1]};
    };
    // The middles of the blue and the red square (240 + 80 and 880 + 80 across, 280 + 80 down),
    // then a point of the grey above both.
    const struct {
        uint32_t x, y;
        std::array<int, 3> want;
    } points[] = {{320, 360, {29, 255, 107}}, {960, 360, {76, 85, 255}}, {640, 100, {128, 128, 128}}};
    for (const auto& pt : points) {
        const auto got = yuv(pt.x, pt.y);
        // JPEG coding and rounding shift the values a little, hence the margin of 6.
        for (int c = 0; c < 3; ++c)
            EXPECT_NEAR(got[c], pt.want[c], 6) << "at " << pt.x << "," << pt.y << " component " << c;
    }
    // Two bytes hold no more than the JPEG's start marker, so there is no header to take a size
    // from.
    EXPECT_NE(readJpegNv12(std::span<const uint8_t>(files.front().bytes).first(2), p), "");
}

// A picture wider than the host decodes itself is refused before any memory is set aside for it.
TEST(SamplehostObjectfind, OversizedJpegIsRefused)
{
    const TempRoot root;
    const std::string path = (root.path() / "wide.jpg").string();
    // Two over the limit keeps the width even, so only its size can be the reason for the refusal.
    const uint32_t width = kMaxNv12Side + 2;
    // Two rows of luma need a single row of chroma, and the neutral 128 serves as both U and V.
    const std::vector<uint8_t> luma(width * 2, 100), chroma(width, 128);
    ASSERT_EQ(writeJpeg(path, {luma.data(), chroma.data(), chroma.data(), width, 2, width}), "");
    std::vector<InputFile> files;
    ASSERT_EQ(readInputs({path}, files), "");
    Nv12Picture p;
    // The text is checked, not just that there is an error, so that a file unreadable for another
    // reason does not pass the test.
    EXPECT_NE(readJpegNv12(files.front().bytes, p).find("larger than 8192"), std::string::npos);
    EXPECT_TRUE(p.bytes.empty());
}

} // namespace
