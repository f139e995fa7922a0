// Conversion of stored layers: the fixed part, binding, relocation, producer and consumer links,
// the per-type limits and work sizes, and the refusal of bad stored layers.
#include <gtest/gtest.h>

#include "layer_net.h"

using namespace layertest;
using modelkit::StoredParams;

namespace {

StoredParams conv3x3(uint32_t filters, uint32_t channels, int32_t pad = 1, int32_t stride = 1)
{
    // The bias sits at offset 0 of the constant data and the weight at 64. With the 4 filters used
    // here the bias takes 16 bytes, so the two do not overlap.
    return StoredParams(0)
        .set("pad_w", pad)
        .set("pad_h", pad)
        .set("stride_w", stride)
        .set("stride_h", stride)
        .blob("weight", spec(filters, channels, 3, 3, 0, 64))
        .blob("bias", spec(filters, 1, 1, 1, 0, 0));
}

TEST(LayerConvert, FixedPartWordsAndLayerTable)
{
    auto input = inputStage();
    // Word 0 has to leave the layer unmarked, while the 5 given to the conv below must set its
    // flag to 1 and be kept in netOutputWord.
    input.netOutput = 0;
    auto conv = layer(0, 7, {0}, conv3x3(4, 3));
    conv.netOutput = 5;
    conv.name = std::string(80, 'x'); // no terminator in the 64-byte field
    Net net = convert({input, conv}, NetInput(1, 3, 8, 8));
    ASSERT_EQ(net.code, 0);
    ASSERT_EQ(net.header()->layerCount, 2u);
    for (uint32_t i = 0; i < 2; ++i) {
        // Both layers share the same fixed part of 1652 bytes and differ only in the parameter
        // bytes behind it: 248 for the input stage, 404 for the conv, whose record is therefore
        // 2056 bytes long.
        NT_CNN_LAYER* l = net.at(i);
        EXPECT_EQ(l->runWord, (i + 1) * 1000);
        EXPECT_EQ(l->paramOffset, 1652u);
        EXPECT_EQ(l->fixedSize, 1u);
        EXPECT_EQ(l->index, i);
        EXPECT_EQ(net.header()->layers[i].va, static_cast<uint32_t>(reinterpret_cast<uintptr_t>(l)));
    }
    EXPECT_EQ(net.at(0)->paramBytes, 248u);
    EXPECT_EQ(net.at(1)->paramBytes, 404u);
    EXPECT_EQ(net.recordBytes[1], 1652u + 404u);
    EXPECT_EQ(net.at(0)->netOutput, 0u);
    EXPECT_EQ(net.at(1)->netOutput, 1u);
    EXPECT_EQ(net.at(1)->netOutputWord, 5u);
    // The name is cut to 63 characters so that the last byte of the 64-byte field can hold the
    // terminator.
    EXPECT_EQ(std::string(net.at(1)->name), std::string(63, 'x'));
    EXPECT_EQ(net.at(1)->ownBuffer, 1u);
    // The conv is the only reader of the input stage's output, hence one use.
    EXPECT_EQ(net.at(0)->usesLeft, 1u);
}

TEST(LayerConvert, RelocatedDescriptorsPointIntoTheDataRegion)
{
    Net net = convert({inputStage(), layer(0, 1, {0}, conv3x3(4, 3))}, NetInput(1, 3, 8, 8));
    ASSERT_EQ(net.code, 0);
    // Stored descriptors hold offsets into the constant data. Conversion adds the region's address
    // in the loaded blob and leaves the sum in the word 44 bytes into each descriptor, so the blob
    // must stay in place while the layers are used.
    const uint32_t region = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(net.blob.data() + net.dataStart()));
    NT_CNN_LAYER* conv = net.at(1);
    EXPECT_EQ(net.param(1, 116 + 44), region + 64); // weight
    EXPECT_EQ(net.param(1, 180 + 44), region);      // bias
    EXPECT_EQ(net.param(1, 316 + 44), region);      // cleared alpha: the region's start
    EXPECT_EQ(conv->weight.va, region + 64);
    // 4 filters x 3 channels x 3 x 3 make 108 bytes. The absent third blob counts 0 bytes although
    // its relocated address is not null, so its size, not its address, tells that it is absent.
    EXPECT_EQ(conv->weightBytes, 4u * 3 * 3 * 3);
    EXPECT_EQ(conv->biasBytes, 4u * 4);
    EXPECT_EQ(conv->thirdBytes, 0u);
    EXPECT_EQ(conv->inputBytes[0], 3u * 8 * 8);
    // The mean of the input stage, too.
    EXPECT_EQ(net.param(0, 76 + 44), region);
}

TEST(LayerConvert, ConsumersAreLinkedInConversionOrder)
{
    const StoredParams relu(2900);
    // The last layer reads producers 1, 0 and 2 in that order, so its own input index for the
    // input stage (1) differs from its position in that stage's consumer list (2). Equal numbers
    // would hide a mix-up of the two.
    Net net = convert({inputStage(), layer(2900, 1, {0}, relu), layer(2900, 2, {0}, relu),
                       layer(500, 3, {1, 0, 2}, StoredParams(500))},
                      NetInput(1, 4, 6, 6));
    ASSERT_EQ(net.code, 0);
    NT_CNN_LAYER* input = net.at(0);
    ASSERT_EQ(input->linkedConsumers, 3u);
    EXPECT_EQ(input->consumerIds[0], 1u);
    EXPECT_EQ(input->consumerIds[1], 2u);
    EXPECT_EQ(input->consumerIds[2], 3u);
    EXPECT_EQ(input->consumerSlots[2], 1u); // input index 1 of the ELTWISE
    EXPECT_EQ(input->consumers[2].va, static_cast<uint32_t>(reinterpret_cast<uintptr_t>(net.at(3))));
    EXPECT_EQ(net.at(3)->producers[1].va, static_cast<uint32_t>(reinterpret_cast<uintptr_t>(input)));
    EXPECT_EQ(net.at(3)->producers[0].va, static_cast<uint32_t>(reinterpret_cast<uintptr_t>(net.at(1))));
}

TEST(LayerConvert, EltwiseBindsEveryInput64BytesApart)
{
    // Counts 1 and 9 lie just outside the accepted range of 2 to 8; the others cover both of its
    // ends and the middle.
    for (uint32_t count : {1u, 2u, 5u, 8u, 9u}) {
        std::vector<modelkit::StoredLayerRecipe> layers{inputStage()};
        std::vector<uint32_t> inputs;
        for (uint32_t k = 0; k < count; ++k) {
            layers.push_back(layer(2900, 1 + k, {0}, StoredParams(2900)));
            inputs.push_back(1 + k);
        }
        layers.push_back(layer(500, 100, inputs, StoredParams(500)));
        Net net = convert(layers, NetInput(1, 2, 4, 4));
        if (count < 2 || count > 8) {
            EXPECT_EQ(net.code, NT_CNN_ERR_INPUT_COUNT) << count;
            continue;
        }
        ASSERT_EQ(net.code, 0) << count;
        // The table index follows the order of conversion, not the id: after the input stage and
        // count RELU layers, the ELTWISE with id 100 is entry count + 1.
        const size_t e = count + 1;
        EXPECT_EQ(net.param(e, 4), count);
        for (uint32_t k = 0; k < count; ++k) {
            // Input k has its descriptor at 96 + 64 * k, so the eighth starts at byte 544. Each
            // input is 1 x 2 x 4 x 4, which is 32 bytes.
            EXPECT_EQ(net.shape(e, 96 + 64 * k), (std::vector<uint32_t>{1, 2, 4, 4}));
            EXPECT_EQ(net.at(e)->inputBytes[k], 32u);
        }
    }
}

TEST(LayerConvert, RefusalsOfTheConversionStep)
{
    // CONV with two inputs: its conversion ran (pads copied) before the count check refused it.
    Net two = convert({inputStage(), inputStage(1), layer(0, 2, {0, 1}, conv3x3(4, 3))}, NetInput(1, 3, 8, 8));
    EXPECT_EQ(two.code, NT_CNN_ERR_INPUT_COUNT);
    EXPECT_EQ(two.param(2, 4), 1u);
    // The refused layer is not counted, although part of its record is already written: only the
    // two input stages are.
    EXPECT_EQ(two.header()->layerCount, 2u);

    // An unknown type: only the fixed part's first step is written.
    auto odd = layer(2900, 1, {0}, StoredParams(2900));
    odd.type = 1150;
    Net unknown = convert({inputStage(), odd}, NetInput(1, 3, 8, 8));
    EXPECT_EQ(unknown.code, NT_CNN_ERR_LAYER_TYPE);
    // The id is there but runWord is still 0, which shows that the refusal came between the two
    // writes.
    EXPECT_EQ(unknown.at(1)->id, 1u);
    EXPECT_EQ(unknown.at(1)->runWord, 0u);
    EXPECT_EQ(unknown.header()->layerCount, 1u);

    // A producer id that no earlier layer has.
    Net missing = convert({inputStage(), layer(2900, 1, {42}, StoredParams(2900))}, NetInput(1, 3, 8, 8), false);
    EXPECT_EQ(missing.code, NT_CNN_ERR_LAYER_ID);

    // An output slot a POOL does not have.
    auto pool = StoredParams(100).set("kernel_w", 2).set("kernel_h", 2).set("stride_w", 2).set("stride_h", 2);
    // A POOL has output slots 0 and 1, as LayerLookup below checks, so slot 2 is the first one
    // refused.
    Net slot = convert({inputStage(), layer(100, 1, {0}, pool), layer(2900, 2, {1}, StoredParams(2900), {2})},
                       NetInput(1, 3, 8, 8));
    EXPECT_EQ(slot.code, NT_CNN_ERR_OUTPUT_RULE);
}

TEST(LayerConvert, BadStoredLayersAreRefusedWithoutOverrun)
{
    // A stored record shorter than what the type reads.
    auto shortConv = layer(0, 1, {0}, conv3x3(4, 3));
    shortConv.params.resize(200);
    EXPECT_EQ(convert({inputStage(), shortConv}, NetInput(1, 3, 8, 8)).code, NT_CNN_ERR_BLOB_LAYOUT);

    // Constant data reaching past the data region.
    auto far = conv3x3(4, 3);
    // The weight's 108 bytes start 100 bytes before offset 4096 and so end 8 bytes beyond it.
    far.blob("weight", spec(4, 3, 3, 3, 0, 4096 - 100));
    EXPECT_EQ(convert({inputStage(), layer(0, 1, {0}, far)}, NetInput(1, 3, 8, 8)).code, NT_CNN_ERR_BLOB_LAYOUT);
    auto huge = conv3x3(4, 3);
    // In 32-bit arithmetic this product wraps to 0 and would pass a bounds check, so the size has
    // to be worked out in a wider type.
    huge.blob("weight", spec(0x10000, 0x10000, 3, 3, 0, 0)); // 2^32 x 9 bytes
    EXPECT_EQ(convert({inputStage(), layer(0, 1, {0}, huge)}, NetInput(1, 3, 8, 8)).code, NT_CNN_ERR_BLOB_LAYOUT);
    // A table pair past the region's end.
    auto sigmoid = StoredParams(2600).set("table", 5000);
    EXPECT_EQ(convert({inputStage(), layer(2600, 1, {0}, sigmoid)}, NetInput(1, 3, 8, 8)).code, NT_CNN_ERR_BLOB_LAYOUT);

    // More than 8 inputs on the input stage and on SLICE, whose counts the types do not check.
    auto wide = inputStage(20);
    // All nine ids name the existing layer 0, so the refusal can come only from the count and not
    // from a failed id lookup.
    wide.inputIds.assign(9, 0);
    EXPECT_EQ(convert({inputStage(), wide}, NetInput(1, 3, 8, 8)).code, NT_CNN_ERR_INPUT_COUNT);
    auto slice = layer(1600, 1, std::vector<uint32_t>(9, 0), StoredParams(1600).set("points", 1).set("point0", 1));
    EXPECT_EQ(convert({inputStage(), slice}, NetInput(1, 3, 8, 8)).code, NT_CNN_ERR_INPUT_COUNT);

    // A SLICE with 32 points does not fit its record.
    auto many = layer(1600, 1, {0}, StoredParams(1600).set("points", 32));
    EXPECT_EQ(convert({inputStage(), many}, NetInput(1, 64, 8, 8)).code, NT_CNN_ERR_RANGE);

    // A five-dimensional layer over a producer of 64-byte descriptors.
    EXPECT_EQ(convert({inputStage(), layer(150, 1, {0}, StoredParams(150))}, NetInput(1, 3, 8, 8)).code,
              NT_CNN_ERR_INPUT_SHAPE);

    // ELTBN takes at most 3 inputs.
    std::vector<modelkit::StoredLayerRecipe> bn{inputStage(0), inputStage(1), inputStage(2), inputStage(3)};
    bn.push_back(layer(2800, 4, {0, 1, 2, 3}, StoredParams(2800)));
    EXPECT_EQ(convert(bn, NetInput(1, 3, 8, 8)).code, NT_CNN_ERR_INPUT_COUNT);
    // The same four input stages stay in the model and only the fourth link is dropped. That this
    // converts shows the refusal above was due to the input count alone.
    bn.back().inputIds = {0, 1, 2};
    EXPECT_EQ(convert(bn, NetInput(1, 3, 8, 8)).code, 0);
}

TEST(LayerConvert, ConsumerListAndLayerTableLimits)
{
    // 33 consumers of one layer: the 33rd link is refused.
    std::vector<modelkit::StoredLayerRecipe> wide{inputStage()};
    for (uint32_t k = 1; k <= 33; ++k)
        wide.push_back(layer(2900, k, {0}, StoredParams(2900)));
    Net fan = convert(wide, NetInput(1, 3, 4, 4), false);
    EXPECT_EQ(fan.code, NT_CNN_ERR_INPUT_COUNT);
    // The input stage and 32 of its consumers went through; the 33rd consumer failed while being
    // linked and is not counted.
    EXPECT_EQ(fan.converted, 33u);
    EXPECT_EQ(fan.at(0)->linkedConsumers, 32u);

    // The 257th layer is refused before its pair would be written past the table.
    std::vector<modelkit::StoredLayerRecipe> chain{inputStage()};
    // Each layer reads the one before it, so no consumer list grows beyond one entry and the table
    // limit of 256 is the only one that can be reached.
    for (uint32_t k = 1; k <= 256; ++k)
        chain.push_back(layer(2900, k, {k - 1}, StoredParams(2900)));
    Net tall = convert(chain, NetInput(1, 1, 2, 2), false);
    EXPECT_EQ(tall.code, NT_CNN_ERR_BAD_TYPE);
    EXPECT_EQ(tall.converted, 256u);
    EXPECT_EQ(tall.header()->inputDepth, 0u); // the word after the table is untouched
}

TEST(LayerConvert, FcOutputAxisIsNormalisedInTheStoredRecord)
{
    // Axis -1 counts back from the end of four dimensions, giving -1 + 4 = 3. The conversion
    // writes this back into the loaded blob as well as into the layer's record, so the blob is not
    // read-only input.
    Net net = convert({inputStage(), layer(2100, 1, {0}, StoredParams(2100).set("axis", -1))}, NetInput(1, 3, 4, 4));
    ASSERT_EQ(net.code, 0);
    EXPECT_EQ(net.param(1, 0), 3u);
    // Walks to the second stored layer's parameters: the word at 204 gives the section, 64 bytes
    // on is the first record, which takes 512 bytes plus its parameter length, and another 512
    // bytes lead past the second record's fixed part.
    const uint32_t section = word(net.blob.data(), 204);
    const uint32_t firstLength = word(net.blob.data(), section + 64 + 72);
    EXPECT_EQ(word(net.blob.data(), section + 64 + 512 + firstLength + 512), 3u);
    EXPECT_EQ(net.param(1, 100 + 32), 6u); // F32 output
}

TEST(LayerConvert, FcTakesTheInputsDimensionsAndItsWeightOffset)
{
    auto fc = StoredParams(200).blob("weight", spec(10, 1, 1, 1, 0, 0)).blob("bias", spec(10, 1, 1, 1, 4, 0));
    Net net = convert({inputStage(), layer(200, 1, {0}, fc), layer(200, 2, {0}, fc)}, NetInput(1, 3, 4, 4));
    ASSERT_EQ(net.code, 0);
    // The stored weight says 10 x 1 x 1 x 1. Only the 10 outputs are kept from it; the other three
    // dimensions are replaced by the input's 3 x 4 x 4.
    EXPECT_EQ(net.shape(1, 104), (std::vector<uint32_t>{10, 3, 4, 4}));
    EXPECT_EQ(net.param(1, 152), 0u);
    // The offsets run on across layers: the first FC takes 10 bytes from 0, the second starts at
    // 10, and the header's total ends at 20.
    EXPECT_EQ(net.param(2, 152), 10u);
    EXPECT_EQ(net.header()->typeBufferBytes, 20u);
    EXPECT_EQ(net.shape(1, 296), (std::vector<uint32_t>{1, 10, 1, 1}));
}

} // namespace

namespace {

TEST(LayerLookup, OutputSlotsOfMultiOutputTypes)
{
    EXPECT_EQ(parser_out_blob_offset(100, 1), 176);
    EXPECT_EQ(parser_out_blob_offset(100, 2), -1);
    // Slot 31 is the last one of a SLICE, with its descriptor at 204 + 1984 = 2188.
    EXPECT_EQ(parser_out_blob_offset(1600, 31), 204 + 64 * 31);
    EXPECT_EQ(parser_out_blob_offset(1600, 32), -1);
    EXPECT_EQ(parser_out_blob_offset(0, 5), 244); // single-output types ignore the slot
    EXPECT_EQ(parser_out_blob_offset(1202, 0), 708);
    // The lookup answers -1 for a type it does not know, the same 1150 that the conversion refuses
    // above.
    EXPECT_EQ(parser_out_blob_offset(1150, 0), -1);
}

} // namespace

namespace {

modelkit::BlobSpec spec3d(uint32_t n, uint32_t c, uint32_t h, uint32_t w, uint32_t l, uint32_t dataOffset = 0)
{
    modelkit::BlobSpec b = spec(n, c, h, w, 0, dataOffset);
    b.l = l;
    return b;
}

TEST(LayerConvert, FiveDimensionalChainBindsItsWideDescriptors)
{
    // NetInput carries only four dimensions, so the fifth, 2, comes from the input stage's own
    // parameter and has to pass through the whole chain.
    auto input =
        layer(650, 0, {},
              StoredParams(650).set("mode", 1).set("precision", 8).set("l", 2).blob("mean", spec3d(1, 3, 1, 1, 1)));
    auto conv = StoredParams(50)
                    .set("stride_w", 1)
                    .set("stride_h", 1)
                    .set("stride_l", 1)
                    .blob("kernel", spec3d(4, 3, 1, 1, 1, 32))
                    .blob("bias", spec3d(4, 1, 1, 1, 1));
    auto pool = StoredParams(150)
                    .set("kernel_w", 2)
                    .set("kernel_h", 2)
                    .set("kernel_l", 1)
                    .set("stride_w", 2)
                    .set("stride_h", 2)
                    .set("stride_l", 1);
    Net net = convert({input, layer(50, 1, {0}, conv), layer(150, 2, {1}, pool)}, NetInput(1, 3, 8, 8));
    ASSERT_EQ(net.code, 0);
    auto dims = [&](size_t i, uint32_t at) {
        std::vector<uint32_t> d;
        for (uint32_t k = 0; k < 5; ++k)
            d.push_back(net.param(i, at + 4 * k));
        return d;
    };
    EXPECT_EQ(dims(0, 204), (std::vector<uint32_t>{1, 3, 8, 8, 2}));
    EXPECT_EQ(dims(1, 60), dims(0, 204));
    // A 1 x 1 x 1 kernel with stride 1 keeps the 8 x 8 x 2 extent; only the channels change, from
    // 3 to the 4 filters.
    EXPECT_EQ(dims(1, 444), (std::vector<uint32_t>{1, 4, 8, 8, 2}));
    EXPECT_EQ(net.param(1, 444 + 68), 4u);
    // The 2 x 2 window with stride 2 halves height and width from 8 to 4, while kernel and stride
    // 1 along the fifth dimension leave it at 2.
    EXPECT_EQ(dims(2, 156), (std::vector<uint32_t>{1, 4, 4, 4, 2}));
    EXPECT_EQ(net.at(1)->weightBytes, 12u);
    // The input size must include the fifth dimension: 3 x 8 x 8 x 2 is 384 bytes, where a
    // four-dimensional count would give 192.
    EXPECT_EQ(net.at(1)->inputBytes[0], 3u * 8 * 8 * 2);
}

} // namespace
