// Seeded fuzzing of layer conversion: kit blobs with every converted type, their stored layers
// mutated at random, converted with the section bounds a parser keeps; and the parser's two size
// passes over whole mutated kit networks. Under the native
// sanitizers any overrun fails the run; otherwise every layer ends in 0 or a code.
#include <gtest/gtest.h>

#include <random>

#include "layer_net.h"
#include "nt_cnn_model_parser.h"
#include "nt_memory.h"

using namespace layertest;
using modelkit::StoredParams;

namespace {

std::vector<modelkit::StoredLayerRecipe> kitNetwork()
{
    // Matches the 3 x 8 x 8 input: four 3x3 filters with pad 1 give 4 x 8 x 8. The weights start
    // at data offset 64, clear of the four bias bytes at 0.
    auto conv = StoredParams(0)
                    .set("pad_w", 1)
                    .set("pad_h", 1)
                    .set("stride_w", 1)
                    .set("stride_h", 1)
                    .blob("weight", spec(4, 3, 3, 3, 0, 64))
                    .blob("bias", spec(4, 1, 1, 1));
    // Halves the convolution's 8 x 8 output to 4 x 4.
    auto pool = StoredParams(100).set("kernel_w", 2).set("kernel_h", 2).set("stride_w", 2).set("stride_h", 2);
    auto fc = StoredParams(200).blob("weight", spec(10, 1, 1, 1)).blob("bias", spec(10, 1, 1, 1, 4));
    // Ids equal positions and each layer reads only lower ids, so a producer is converted before
    // its readers. Several outputs feed more than one layer, which brings the consumer links into
    // play.
    return {
        inputStage(),
        layer(0, 1, {0}, conv),
        layer(100, 2, {1}, pool),
        layer(2900, 3, {2}, StoredParams(2900)),
        layer(500, 4, {2, 3}, StoredParams(500)),
        layer(1000, 5, {3, 4}, StoredParams(1000)),
        layer(1600, 6, {5}, StoredParams(1600).set("points", 1).set("point0", 4)),
        layer(1101, 7, {6}, StoredParams(1101).set("c", -1)),
        layer(1102, 8, {6}, StoredParams(1102).set("order1", 2).set("order2", 3).set("order3", 1)),
        layer(1100, 9, {6}, StoredParams(1100)),
        layer(1700, 10, {2, 1}, StoredParams(1700)),
        layer(400, 11, {1}, StoredParams(400)),
        layer(2600, 12, {1}, StoredParams(2600).set("table", 16)),
        layer(300, 13, {1}, StoredParams(300)),
        layer(3100, 14, {1}, StoredParams(3100)),
        layer(200, 15, {4}, fc),
        layer(2100, 16, {15}, StoredParams(2100)),
    };
}

// Converts the blob's layers as a parser would: a layer must lie inside the section.
int32_t convertBounded(std::vector<uint8_t>& blob, const NetInput& input, std::vector<uint8_t>& model)
{
    // Clears what the previous round left, so that its records and header cannot influence this
    // one.
    std::fill(model.begin(), model.end(), 0);
    auto* header = reinterpret_cast<NT_CNN_MODEL*>(model.data());
    const uint32_t section = word(blob.data(), 204);
    // Summed in 64 bits, so a huge section size cannot wrap round; the blob's real size caps the
    // result.
    const uint64_t end =
        std::min<uint64_t>(blob.size(), section + static_cast<uint64_t>(word(blob.data(), section + 4)));
    uint64_t stored = section + 64;
    size_t place = NT_CNN_MODEL_HEADER_BYTES;
    int32_t code = 0;
    // Runs on the bytes left, not on the stored layer count. A rest shorter than the 512-byte
    // fixed part ends the loop without an error.
    while (stored + 512 <= end) {
        // Parameter bytes that follow the fixed part. Held in 64 bits so that even 0xFFFFFFFF plus
        // 512 stays large and fails the check below.
        const uint64_t length = word(blob.data(), static_cast<uint32_t>(stored) + 72);
        if (stored + 512 + length > end)
            return NT_CNN_ERR_BLOB_LAYOUT;
        // The converter is not told the buffer's size, so room for the fixed part and 4096
        // parameter bytes is required before each call.
        if (place + NT_CNN_LAYER_FIXED_BYTES + 4096 > model.size())
            return NT_CNN_ERR_NO_ROOM;
        uint32_t bytes = 0;
        code = parser_convert_layer(input.words, input.region, blob.data() + stored, model.data() + place, blob.data(),
                                    header, &bytes);
        if (code != 0)
            return code;
        // The converter reports the length of the record it wrote; the next record follows
        // directly, while the stored layers advance by their own length.
        place += bytes;
        stored += 512 + length;
    }
    return code;
}

TEST(LayerFuzz, MutatedKitBlobsConvertOrFailCleanly)
{
    auto layers = kitNetwork();
    modelkit::linkConsumers(layers);
    modelkit::DspModelRecipe recipe;
    recipe.layers = layers;
    // Left plain so that each edit lands directly in a field the converter reads.
    recipe.scrambled = false;
    recipe.dataBytes = 1024;
    const std::vector<uint8_t> pristine = modelkit::buildDspModel(recipe);
    const NetInput input(1, 3, 8, 8);
    std::vector<uint8_t> model(NT_CNN_MODEL_HEADER_BYTES + 64 * 6000);

    std::vector<uint8_t> blob = pristine;
    // The unedited blob must convert first; otherwise the failures counted later would say nothing
    // about the edits.
    ASSERT_EQ(convertBounded(blob, input, model), 0);
    EXPECT_EQ(reinterpret_cast<NT_CNN_MODEL*>(model.data())->layerCount, layers.size());

    const uint32_t section = word(pristine.data(), 204);
    // A fixed seed, so a failing round comes back on the next run.
    std::mt19937 rng(20261214);
    int failed = 0;
    for (int round = 0; round < 3000; ++round) {
        blob = pristine;
        const int edits = 1 + static_cast<int>(rng() % 4);
        for (int e = 0; e < edits; ++e) {
            // Edits begin 64 bytes into the section, past its count and size words, so the walk
            // always starts from an intact section header.
            const size_t at = section + 64 + rng() % (blob.size() - section - 64);
            switch (rng() % 3) {
            case 0: // a random byte
                blob[at] = static_cast<uint8_t>(rng());
                break;
            case 1: { // a small or extreme word on a word boundary
                // Values next to common limits: zero, both sides of 32 and 256, and the signed and
                // unsigned extremes.
                const uint32_t values[] = {0, 1, 2, 7, 9, 31, 32, 33, 255, 256, 0x7FFFFFFF, 0x80000000, 0xFFFFFFFF};
                const uint32_t v = values[rng() % std::size(values)];
                const size_t w = at & ~size_t{3};
                // The last word may be cut off by the end of the blob; the edit is then dropped.
                if (w + 4 <= blob.size())
                    std::memcpy(blob.data() + w, &v, 4);
                break;
            }
            default: // a flipped bit
                blob[at] ^= static_cast<uint8_t>(1u << (rng() % 8));
            }
        }
        // A refusal is a valid result, so it is only counted. The test is about conversion
        // returning at all.
        if (convertBounded(blob, input, model) != 0)
            ++failed;
    }
    // At least one edit must have been refused, or the mutations never reached a check.
    EXPECT_GT(failed, 0);
}

// The size estimate and the dry run over the kit networks with mutated net sections and
// headers: each ends in sizes or a code, within its blob and its scratch arena.
TEST(LayerFuzz, MutatedKitNetworksSizeOrFailCleanly)
{
    std::mt19937 rng(1712);
    // One 4 MiB buffer serves all rounds; only the arena over it is set up anew.
    std::vector<uint8_t> scratch(4u << 20);
    int failed = 0, sized = 0;
    for (char which : {'a', 'b', 'c'}) {
        const modelkit::KitNetwork net = modelkit::kitNetwork(which);
        const std::vector<uint8_t> pristine = modelkit::buildDspModel(net.recipe);
        NT_CNN_PARSER_PARAM param{};
        for (int i = 0; i < 4; ++i)
            param.shape[i] = param.shapeAgain[i] = net.input[i];
        // Width comes before height here, while the input shape is n, c, h, w, hence index 3
        // before index 2.
        const NT_CNN_PARSER_ROI roi{0, 0, static_cast<int32_t>(net.input[3]), static_cast<int32_t>(net.input[2])};
        const uint32_t section = word(pristine.data(), 204);
        for (int round = 0; round < 400; ++round) {
            std::vector<uint8_t> blob = pristine;
            // The limit is drawn again before each edit: the first always happens, a second
            // follows in two cases of three, a third in one of three after that, and never a
            // fourth. These draws are part of the seeded sequence.
            for (int e = 0; e < 1 + static_cast<int>(rng() % 3); ++e) {
                // Unlike the layer test, this also hits the section's first 64 bytes, with its
                // count and size.
                const size_t at = section + rng() % (blob.size() - section);
                const uint32_t values[] = {0, 1, 3, 8, 255, 256, 0x7FFFFFFF, 0x80000000, 0xFFFFFFFF};
                const size_t w = at & ~size_t{3};
                // A word that would run past the blob falls through to the bit flip, so every pass
                // changes something.
                if (rng() % 2 == 0 && w + 4 <= blob.size())
                    std::memcpy(blob.data() + w, &values[rng() % std::size(values)], 4);
                else
                    blob[at] ^= static_cast<uint8_t>(1u << (rng() % 8));
            }
            NT_CNN_MEM_PARAM v2{}, dry{};
            // The estimate gets no arena, while the dry run below allocates from one. Both always
            // run, even when the first has failed.
            const int32_t a = NT_CNN_MODEL_PARSER_GetMemSize_v2(&param, &roi, blob.data(), 1, 1, &v2);
            NT_MEMORY_ARENA arena;
            NT_CNN_InitBuf(&arena, scratch.data(), scratch.data() + scratch.size(), scratch.data(), 128);
            const int32_t b = NT_CNN_MODEL_PARSER_GetMemSize(&param, &roi, blob.data(), 1, 1, &arena, &dry);
            (a == 0 && b == 0) ? ++sized : ++failed;
            // Holds for refused blobs too: a failed dry run must not leave the cursor past the
            // end.
            EXPECT_TRUE(arena.cursor <= arena.end);
        }
    }
    // Over the 3 x 400 rounds both results must occur, so neither refusing everything nor
    // accepting everything passes.
    EXPECT_GT(failed, 0);
    EXPECT_GT(sized, 0);
}

} // namespace
