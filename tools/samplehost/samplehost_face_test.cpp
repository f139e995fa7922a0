// The sample host's side of face recognition without a running service: the result records of
// types 10 and 11 read back (faces, the first face's feature, the best entries), the members of
// the line it prints, records too short for their kind, and the -e option.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "ai_dfr_records.h"
#include "ai_frc_records.h"
#include "host_face.h"
#include "host_options.h"

using namespace samplehost;

namespace {

TEST(SamplehostFace, PictureResultListsFacesAndKeepsTheFirstFeature)
{
    auto record = std::make_unique<AI_DFR_RESULT>();
    record->faceNum = 2;
    const float rect[4] = {0.25f, 0.5f, 0.0625f, 0.125f};
    std::memcpy(record->face[0].rect, rect, sizeof rect);
    record->face[0].confidence = 0.875f;
    record->face[0].featureLen = 272;
    record->face[0].feature[0] = 'F';
    record->face[0].feature[271] = 9;
    record->face[0].verdict = 3;
    record->face[1].featureLen = 272;
    const uint32_t number = 7;
    record->privDataLen = sizeof number;
    std::memcpy(record->privData, &number, sizeof number);

    const auto f = readFaceResult(kFacePictureType, record.get(), sizeof *record);
    ASSERT_TRUE(f.has_value());
    EXPECT_FALSE(f->library);
    EXPECT_EQ(f->number, 7u);
    ASSERT_EQ(f->faces.size(), 2u);
    ASSERT_EQ(f->feature.size(), 272u);
    EXPECT_EQ(f->feature[0], 'F');
    EXPECT_EQ(f->feature[271], 9);
    const std::string line = faceJson(*f);
    EXPECT_TRUE(line.starts_with(",\"status\":\"0x0\",\"faces\":[{\"rect\":[0.2500,0.5000,0.0625,0.1250],"
                                 "\"confidence\":0.8750,\"feature\":272,\"verdict\":3},{"))
        << line;

    // A face count past the record's room is cut to it; a feature length past its field gives
    // no feature.
    record->faceNum = 1000;
    record->face[0].featureLen = 5000;
    const auto cut = readFaceResult(kFacePictureType, record.get(), sizeof *record);
    ASSERT_TRUE(cut.has_value());
    EXPECT_EQ(cut->faces.size(), size_t{AI_DFR_MAX_RESULT_FACES});
    EXPECT_TRUE(cut->feature.empty());
}

TEST(SamplehostFace, LibraryResultListsTheBestEntries)
{
    auto record = std::make_unique<AI_FRC_OUT_INFO>();
    AI_FRC_TOP_ITEM items[2]{};
    std::memcpy(items[0].head.faceId, "bob", 3);
    items[0].position = 1;
    items[0].score = 0.96875f;
    std::memset(items[1].head.faceId, 'x', sizeof items[1].head.faceId); // no terminator
    items[1].position = 2;
    record->libNum = 1;
    record->topNum[0] = 2;
    record->pTopItem = items;

    const auto f = readFaceResult(kFaceLibraryType, record.get(), sizeof *record);
    ASSERT_TRUE(f.has_value());
    EXPECT_TRUE(f->library);
    ASSERT_EQ(f->top.size(), 2u);
    EXPECT_EQ(f->top[1].faceId, std::string(AI_FRC_MAX_FACE_ID, 'x'));
    const std::string line = faceJson(*f);
    EXPECT_TRUE(line.starts_with(",\"status\":\"0x0\",\"top\":[{\"faceId\":\"bob\",\"position\":1,\"score\":0.9688},{"))
        << line;

    record->pTopItem = nullptr; // no entries to read
    EXPECT_TRUE(readFaceResult(kFaceLibraryType, record.get(), sizeof *record)->top.empty());
}

TEST(SamplehostFace, ShortRecordsAreNoResults)
{
    std::vector<uint8_t> bytes(sizeof(AI_DFR_RESULT), 0);
    EXPECT_FALSE(readFaceResult(kFacePictureType, bytes.data(), sizeof(AI_DFR_RESULT) - 1));
    EXPECT_FALSE(readFaceResult(kFaceLibraryType, bytes.data(), sizeof(AI_FRC_OUT_INFO) - 1));
    EXPECT_FALSE(readFaceResult(kFacePictureType, nullptr, sizeof(AI_DFR_RESULT)));
}

TEST(SamplehostFace, EnrolOptionAndFaceIds)
{
    HostOptions opts;
    EXPECT_EQ(parseOptions({"-t", "10,11", "-e", "faces/alice.jpg", "-e", "bob.jpg", "probe.jpg"}, opts), "");
    EXPECT_EQ(opts.enrol, (std::vector<std::string>{"faces/alice.jpg", "bob.jpg"}));
    EXPECT_EQ(opts.inputs, std::vector<std::string>{"probe.jpg"});
    EXPECT_EQ(faceIdOf(opts.enrol[0]), "alice");
    HostOptions remote;
    EXPECT_NE(parseOptions({"-l", "-e", "a.jpg"}, remote), "");
}

} // namespace
