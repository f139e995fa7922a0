// Model blob checksum: the known answer, the range it covers, and end offsets refused unread.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "modelkit.h"
#include "nt_cnn_model_parser.h"

namespace {

std::vector<uint8_t> headerOnly(uint32_t net, uint32_t end, uint32_t checksum)
{
    std::vector<uint8_t> blob(256, 0);
    NT_CNN_MODEL_BLOB head{};
    head.netOffset = net;
    head.endOffset = end;
    head.checksum = checksum;
    std::memcpy(blob.data(), &head, sizeof head);
    return blob;
}

TEST(BlobChecksum, KnownAnswer)
{
    // engine/tests/blob_checksum_kat.py: net bytes 00..07 at a 4-aligned net offset.
    std::vector<uint8_t> blob = headerOnly(256, 264, 0x94FFC55Au);
    for (uint8_t b = 0; b < 8; ++b)
        blob.push_back(b);
    EXPECT_EQ(NT_CNN_MODEL_PARSER_CrcCheck(blob.data()), 0);
    blob[259] ^= 1;
    EXPECT_EQ(NT_CNN_MODEL_PARSER_CrcCheck(blob.data()), NT_CNN_ERR_CHECKSUM);
}

TEST(BlobChecksum, EndOffsetsRefusedWithoutReading)
{
    // The net offset points far away: reading would fault.
    for (uint32_t end : {0u, 255u, 0x20000000u, 0xFFFFFFFFu}) {
        const std::vector<uint8_t> blob = headerOnly(0x10000000u, end, 0);
        EXPECT_EQ(NT_CNN_MODEL_PARSER_CrcCheck(blob.data()), NT_CNN_ERR_CHECKSUM) << end;
    }
    EXPECT_EQ(NT_CNN_MODEL_PARSER_CrcCheck(nullptr), NT_CNN_ERR_CHECKSUM);
}

TEST(BlobChecksum, KitBlobCoversTheNetSectionOnly)
{
    std::vector<uint8_t> blob = modelkit::buildDspModel(modelkit::DspModelRecipe{});
    ASSERT_EQ(NT_CNN_MODEL_PARSER_CrcCheck(blob.data()), 0);
    NT_CNN_MODEL_BLOB head;
    std::memcpy(&head, blob.data(), sizeof head);

    std::vector<uint8_t> flipped = blob;
    flipped[head.netOffset + 100] ^= 0x80;
    EXPECT_EQ(NT_CNN_MODEL_PARSER_CrcCheck(flipped.data()), NT_CNN_ERR_CHECKSUM);
    flipped = blob;
    flipped[head.endOffset - 1] ^= 0x01;
    EXPECT_EQ(NT_CNN_MODEL_PARSER_CrcCheck(flipped.data()), NT_CNN_ERR_CHECKSUM);
    flipped = blob;
    flipped[head.dataOffset + 3] ^= 0x01; // data region: not covered
    EXPECT_EQ(NT_CNN_MODEL_PARSER_CrcCheck(flipped.data()), 0);
}

TEST(BlobChecksum, GroupingFollowsTheOffsetFromTheBlobStart)
{
    // Net section at an offset of 2 past a group: the first group is read from its last byte
    // down to the section start; the result does not depend on where the blob lies in memory.
    std::vector<uint8_t> blob = headerOnly(258, 266, 0);
    blob.resize(266);
    for (uint32_t i = 258; i < 266; ++i)
        blob[i] = static_cast<uint8_t>(i * 3);
    NT_CNN_MODEL_BLOB head;
    std::memcpy(&head, blob.data(), sizeof head);
    head.checksum = modelkit::netChecksum(blob);
    std::memcpy(blob.data(), &head, sizeof head);
    EXPECT_EQ(NT_CNN_MODEL_PARSER_CrcCheck(blob.data()), 0);

    std::vector<uint8_t> shifted(blob.size() + 1);
    std::memcpy(shifted.data() + 1, blob.data(), blob.size());
    EXPECT_EQ(NT_CNN_MODEL_PARSER_CrcCheck(shifted.data() + 1), 0);
}

} // namespace
