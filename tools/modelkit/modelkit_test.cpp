// Model kit: the scrambling transform against its known answers, the SNN1 CRC against zlib's,
// and kit blobs as the vendor_ai stand-in reads them.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "modelkit.h"
#include "nt_cnn_scramble.h"
#include "nt_cnn_types.h"
#include "vendor_ai.h"
#include "vendor_ai_test_control.h"

namespace {

// Checks the kit from the bytes upwards: first the scrambling and CRC primitives, then hardware
// blobs, then DSP-path blobs. Hardware blobs are compared with a separately built plain network
// and handed to the vendor_ai functions, whose answers must match the recipe. DSP blobs are
// unscrambled in a copy and read word by word at fixed offsets. The fault tests confirm that each
// deliberate fault shows in the header words it targets.
TEST(Scramble, KeyStreamMatchesTheIndependentScript)
{
    // From tools/modelkit/scramble_kat.py.
    const uint8_t expected[16] = {0xD8, 0x76, 0x78, 0x14, 0xF0, 0x1B, 0x04, 0xAD,
                                  0x68, 0x08, 0x13, 0x57, 0x23, 0xE5, 0x15, 0x7C};
    // Scrambling zeros exposes the key stream itself.
    uint8_t bytes[16] = {};
    nt_cnn_scramble_region(bytes, sizeof bytes);
    EXPECT_EQ(std::memcmp(bytes, expected, sizeof bytes), 0);
    // Its own inverse, restarted per region.
    nt_cnn_scramble_region(bytes, sizeof bytes);
    for (uint8_t b : bytes)
        EXPECT_EQ(b, 0);
}

TEST(Snn1, CrcIsZlibCrc32)
{
    // zlib.crc32(b"123456789") == 0xCBF43926
    EXPECT_EQ(snn1_crc32(0, "123456789", 9), 0xCBF43926u);
    // Passing the first CRC as the seed of the second call must equal one pass over the joined
    // bytes, which is what allows a CRC over two separate parts.
    EXPECT_EQ(snn1_crc32(snn1_crc32(0, "1234", 4), "56789", 5), 0xCBF43926u);
}

class KitBlob : public ::testing::Test {
protected:
    void SetUp() override { vendor_ai_test_reset(); }
};

TEST_F(KitBlob, HeadWordsAndScrambledNetSection)
{
    modelkit::HwModelRecipe recipe;
    recipe.tag = modelkit::kTagN1C0;
    recipe.diffBytes = 32;
    const std::vector<uint8_t> blob = modelkit::buildHwModel(recipe);
    NT_CNN_MODEL_BLOB head;
    std::memcpy(&head, blob.data(), sizeof head);
    // The tag has 21 characters; comparing 22 bytes includes its terminator.
    EXPECT_EQ(std::memcmp(head.tag, "VZA_N1_CNN_HW_C0_____", 22), 0);
    EXPECT_STREQ(head.name, "kit-model");
    EXPECT_EQ(head.dataOffset, 768u);
    EXPECT_EQ(head.netOffset, 768u);
    EXPECT_EQ(head.runWord, 0u);
    EXPECT_EQ(head.netScrambled, 1u);
    EXPECT_EQ(head.dataPlain, 1u);
    // The end offset stops before the diff area, so the blob is longer by exactly its 32 bytes.
    EXPECT_EQ(blob.size(), head.endOffset + 32u);

    // The builder is deterministic, so a second call with the same recipe yields the plain form of
    // the stored section.
    const std::vector<uint8_t> net = modelkit::buildSnn1(recipe);
    ASSERT_EQ(head.endOffset, 768u + net.size());
    std::vector<uint8_t> section(blob.begin() + 768, blob.begin() + head.endOffset);
    EXPECT_NE(section, net);
    nt_cnn_scramble_region(section.data(), section.size());
    EXPECT_EQ(section, net);
    EXPECT_EQ(blob[head.endOffset], 0xD0); // diff area untouched
}

TEST_F(KitBlob, PlainNetworkAnswersTheLibraryQueries)
{
    modelkit::HwModelRecipe recipe;
    recipe.scrambled = false;
    // The single input takes layer 0, so these outputs become layers 1 and 2. They need 338 bytes
    // at 0 and 420 at 352, 784 after rounding, far below the 65536 requested, so s3 must come back
    // as the recipe's value.
    recipe.outputs = {{13, 13, 2, 1, SNN1_DT_S8, 4, 0.5f}, {7, 5, 3, 2, SNN1_DT_S16, 8, 1.0f}};
    // Not a multiple of 16, which shows that an explicit part 1 size is passed through unrounded.
    recipe.part1Bytes = 1000;
    recipe.a4 = 6;
    recipe.workBytes = 65536;
    const std::vector<uint8_t> blob = modelkit::buildHwModel(recipe);
    NT_CNN_MODEL_BLOB head;
    std::memcpy(&head, blob.data(), sizeof head);
    EXPECT_EQ(head.netScrambled, 0u);
    const uint8_t* net = blob.data() + 768;

    uint32_t s1 = 0, s2 = 0, s3 = 0;
    ASSERT_EQ(vendor_ais_cal_size(net, &s1, &s2, &s3), 0);
    EXPECT_EQ(s1, 1000u);
    EXPECT_EQ(s2, 64u);
    EXPECT_EQ(s3, 65536u);
    // Each network output takes one 272-byte record.
    EXPECT_EQ(vendor_ais_get_output_info_size(net), 2 * 272u);

    VENDOR_AIS_NET_INFO info{};
    ASSERT_EQ(vendor_ais_get_net_info(&info, net), 0);
    // The info carries the header's address as an integer. Word 3 is layerWords, left at its
    // default of 12, and word 5 is a4.
    const auto* words = reinterpret_cast<const uint32_t*>(static_cast<uintptr_t>(info.header));
    EXPECT_EQ(words[3], 12u);
    EXPECT_EQ(words[5], 6u);

    VENDOR_AIS_OUTPUT_LAYER_INFO table[2] = {};
    uint32_t count = 0;
    ASSERT_EQ(vendor_ais_get_output_layer_info(net, table, &count), 0);
    ASSERT_EQ(count, 2u);
    EXPECT_EQ(table[0].layerNumber, 1);
    EXPECT_EQ(table[0].width, 13);
    EXPECT_EQ(table[0].channels, 2);
    EXPECT_EQ(table[0].bitWidth, 8);
    EXPECT_EQ(table[0].fracShift, 4);
    EXPECT_FLOAT_EQ(table[0].scale, 0.5f);
    EXPECT_STREQ(table[0].typeName, "Affine");
    EXPECT_EQ(table[1].layerNumber, 2);
    EXPECT_EQ(table[1].height, 5);
    EXPECT_EQ(table[1].batch, 2);
    EXPECT_EQ(table[1].bitWidth, 16);

    // The stored CRC covers both parts.
    SNN1_HEADER h;
    std::memcpy(&h, net, sizeof h);
    EXPECT_EQ(snn1_net_crc(net, s1, net + s1, s2), h.crc);
}

TEST_F(KitBlob, LibraryRefusesWhatIsNotSnn1)
{
    std::vector<uint8_t> net = modelkit::buildSnn1(modelkit::HwModelRecipe{});
    uint32_t s1, s2, s3;
    struct Case {
        size_t offset;
        uint32_t value;
    } cases[] = {{0, 0x314E4E54u}, {4, 2}, {8, 0}, {8, 257}, {16, 9}, {24, 10}};
    for (const Case& c : cases) {
        // Every case patches a fresh copy, so a refusal comes from that one word and not from an
        // earlier case.
        std::vector<uint8_t> bad = net;
        std::memcpy(bad.data() + c.offset, &c.value, 4);
        EXPECT_EQ(vendor_ais_cal_size(bad.data(), &s1, &s2, &s3), -1) << c.offset;
        EXPECT_EQ(vendor_ais_get_output_info_size(bad.data()), 0u) << c.offset;
    }
    // A layer table reaching past part 1.
    std::vector<uint8_t> bad = net;
    const uint32_t farTable = 1u << 20;
    // Offset 44 holds the layer table's position. The CRC is not renewed after the patch, yet the
    // size query still succeeds, so that query depends on neither the table nor the CRC.
    std::memcpy(bad.data() + 44, &farTable, 4);
    EXPECT_EQ(vendor_ais_get_output_info_size(bad.data()), 0u);
    EXPECT_EQ(vendor_ais_cal_size(bad.data(), &s1, &s2, &s3), 0); // the header alone is fine
}

TEST_F(KitBlob, ThirtyThreeOutputsAreSizedWhole)
{
    modelkit::HwModelRecipe recipe;
    // Each output becomes its own layer, giving 34 layers with the input and 33 * 272 = 8976 bytes
    // of records.
    recipe.outputs.assign(33, modelkit::OutputRecipe{});
    const std::vector<uint8_t> net = modelkit::buildSnn1(recipe);
    EXPECT_EQ(vendor_ais_get_output_info_size(net.data()), 33 * 272u);
}

TEST_F(KitBlob, FaultVariants)
{
    modelkit::HwModelRecipe recipe;
    recipe.fault = modelkit::HwFault::NetStart;
    NT_CNN_MODEL_BLOB head;
    // The temporary blob lives until the end of the full expression, so its data is still valid
    // during the copy.
    std::memcpy(&head, modelkit::buildHwModel(recipe).data(), sizeof head);
    EXPECT_NE(head.netOffset, 768u);

    recipe.fault = modelkit::HwFault::ShortEnd;
    const std::vector<uint8_t> shortEnd = modelkit::buildHwModel(recipe);
    std::memcpy(&head, shortEnd.data(), sizeof head);
    // With no diff area the blob ends where the network does, so the faulty end offset is 16 below
    // its size.
    EXPECT_LT(head.endOffset, shortEnd.size());
}

// Copying avoids an unaligned read; the caller must keep offset + 4 within the vector.
uint32_t wordAt(const std::vector<uint8_t>& bytes, size_t offset)
{
    uint32_t w;
    std::memcpy(&w, bytes.data() + offset, 4);
    return w;
}

TEST(DspKitBlob, RegionsScrambledAndLayersStored)
{
    modelkit::DspModelRecipe recipe;
    recipe.info1 = 0x1234;
    const std::vector<uint8_t> blob = modelkit::buildDspModel(recipe);
    NT_CNN_MODEL_BLOB head;
    std::memcpy(&head, blob.data(), sizeof head);
    EXPECT_EQ(head.info1, 0x1234u);
    EXPECT_EQ(head.dataOffset, 256u);
    EXPECT_EQ(head.netScrambled, 1u);
    EXPECT_EQ(head.dataPlain, 0u);
    EXPECT_EQ(head.inputDepth, 1u);
    EXPECT_EQ(head.endOffset, blob.size());
    // The checksum covers the scrambled bytes, so it is recomputed on the untouched blob and not
    // on the plain copy made below.
    EXPECT_EQ(head.checksum, modelkit::netChecksum(blob));

    std::vector<uint8_t> plain = blob;
    nt_cnn_scramble_region(plain.data() + head.dataOffset, head.netOffset - head.dataOffset);
    nt_cnn_scramble_region(plain.data() + head.netOffset, head.endOffset - head.netOffset);
    EXPECT_EQ(plain[head.dataOffset + 1], 14); // constants i * 13 + 1
    const size_t section = head.netOffset;
    EXPECT_EQ(wordAt(plain, section), 2u);                                  // layer count
    EXPECT_EQ(wordAt(plain, section + 4), head.endOffset - head.netOffset); // section length
    // Skips the 64-byte section header, then the first layer's 512-byte header and its 16
    // parameter bytes.
    const size_t second = section + 64 + 512 + 16;
    EXPECT_STREQ(reinterpret_cast<const char*>(plain.data() + second), "conv1");
    EXPECT_EQ(wordAt(plain, second + 68), 1u);  // id
    EXPECT_EQ(wordAt(plain, second + 72), 64u); // variable part
    EXPECT_EQ(wordAt(plain, second + 76), 1u);  // inputs
    EXPECT_EQ(wordAt(plain, second + 416), 1u); // network output
}

TEST(DspKitBlob, FaultVariants)
{
    // Leaves the blob unscrambled so that the words can be read directly.
    auto plainSection = [](modelkit::DspFault fault) {
        modelkit::DspModelRecipe recipe;
        recipe.scrambled = false;
        recipe.fault = fault;
        return modelkit::buildDspModel(recipe);
    };
    const std::vector<uint8_t> high = plainSection(modelkit::DspFault::LayerCountHigh);
    const std::vector<uint8_t> low = plainSection(modelkit::DspFault::LayerCountLow);
    // The faults do not move the section, so this offset, 512 for the default recipe, serves all
    // the blobs here.
    const uint32_t net = wordAt(high, 204);
    EXPECT_EQ(wordAt(high, net), 3u);
    EXPECT_EQ(wordAt(low, net), 1u);
    const std::vector<uint8_t> past = plainSection(modelkit::DspFault::LayerPastSection);
    const size_t second = net + 64 + 512 + 16;
    // The last layer's length word reads 64 + 64 = 128, so it claims to reach 1104 + 512 + 128 =
    // 1744, past the end offset of 1680.
    EXPECT_GT(second + 512 + wordAt(past, second + 72), wordAt(past, 208));
    const std::vector<uint8_t> beyond = plainSection(modelkit::DspFault::OffsetsPastBlob);
    // The end word says 1744 while the blob has 1680 bytes.
    EXPECT_GT(wordAt(beyond, 208), beyond.size());
}

} // namespace
