// Layer planning and buffer reuse: the liveness chains step by step, a brute-force liveness
// oracle over random layer graphs, and the per-layer estimate over the live-output table.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <random>

#include "layer_net.h"
#include "../layers/layer_kit.h"
#include "parser_internal.h"

using namespace layertest;
using modelkit::StoredLayerRecipe;
using modelkit::StoredParams;
using vez::parser::BlobTable;
using vez::parser::PlanMode;

namespace {

// Follows how layer output buffers are taken and given back while a network is planned. Planner
// puts converted layers through parser_plan_layer one at a time, so a test can ask after a step
// which blocks are held. Oracle derives lifetimes from the graph alone and replays them on a fresh
// memory map; its peak must equal the planned one. Estimate walks the stored blob with
// parser_estimate_layer, which keeps live outputs in a table. Layers are stepped in index order,
// because each step works on the map left by the one before.
StoredLayerRecipe relu(uint32_t id, uint32_t input, bool inPlace = false)
{
    StoredLayerRecipe r = layer(2900, id, {input}, StoredParams(2900));
    if (inPlace) {
        r.inPlace = 1;
        r.ownBuffer = 0;
    }
    return r;
}

StoredLayerRecipe concat(uint32_t id, std::vector<uint32_t> inputs)
{
    return layer(1000, id, std::move(inputs), StoredParams(1000).set("axis", 0));
}

// Planning over a converted network, one dry-run step at a time.
struct Planner {
    Net net;
    NT_CNN_MM mm{};
    // Size 0 marks a layer that holds no block, which is what held tests, and every layer starts
    // that way.
    std::vector<NT_CNN_MM_BLOCK> blocks = std::vector<NT_CNN_MM_BLOCK>(NT_CNN_MAX_LAYERS, NT_CNN_MM_BLOCK{0, 0, -1});
    uint32_t next = 0;

    explicit Planner(std::vector<StoredLayerRecipe> layers, NetInput input = NetInput(1, 8, 8, 8))
        : net(convert(std::move(layers), input))
    {
        vez::parser::plannerInit(&mm, 0x20000000);
    }
    // next advances even when planning fails, so another call moves on to the following layer and
    // does not retry.
    int32_t step()
    {
        uint32_t bytes = 0;
        const PlanMode mode{true, true, 0, nullptr, nullptr};
        const int32_t rc =
            vez::parser::parser_plan_layer(net.at(next), net.header(), &mm, blocks.data(), next, mode, &bytes);
        ++next;
        return rc;
    }
    // Plans up to and including index, and does nothing if that layer is already planned. A failed
    // assertion leaves only this function, not the calling test. The message uses next - 1 because
    // step has already advanced.
    void stepTo(uint32_t index)
    {
        while (next <= index)
            ASSERT_EQ(step(), 0) << "layer " << next - 1;
    }
    bool held(uint32_t index) const { return blocks[index].size > 0; }
};

TEST(LayerPlanning, InPlaceChainKeepsTheOwnersBlockUntilTheLastReader)
{
    // 0 input, 1 A, 2 B in place on A, 3 C reads B, 4 D reads C.
    Planner p({inputStage(), relu(1, 0), relu(2, 1, true), relu(3, 2), relu(4, 3)});
    ASSERT_EQ(p.net.code, 0);
    p.stepTo(2);
    EXPECT_TRUE(p.held(1)) << "B writes into A's block";
    EXPECT_FALSE(p.held(2)) << "an in-place layer has no block of its own";
    p.stepTo(3);
    EXPECT_FALSE(p.held(1)) << "C was A's last reader through B";
    EXPECT_TRUE(p.held(3));
}

TEST(LayerPlanning, TwoInPlaceStepsFindTheOwnerTwoUp)
{
    Planner p({inputStage(), relu(1, 0), relu(2, 1, true), relu(3, 2, true), relu(4, 3), relu(5, 4)});
    ASSERT_EQ(p.net.code, 0);
    p.stepTo(3);
    // Layer 3 writes in place on 2, which writes in place on 1, so 1's block is still in use
    // although its only direct reader has been planned.
    EXPECT_TRUE(p.held(1));
    p.stepTo(4);
    EXPECT_FALSE(p.held(1));
    // The read by layer 4 must run down the count of the in-place layer it names as well as that
    // of the owner.
    EXPECT_EQ(p.net.at(1)->usesLeft, 0u);
    EXPECT_EQ(p.net.at(3)->usesLeft, 0u);
}

TEST(LayerPlanning, TwoConsumersHoldABlockUntilBothArePlaced)
{
    Planner p({inputStage(), relu(1, 0), relu(2, 1), relu(3, 1), concat(4, {2, 3})});
    ASSERT_EQ(p.net.code, 0);
    p.stepTo(2);
    // Layer 2 has been placed, but layer 3 has yet to read 1.
    EXPECT_TRUE(p.held(1));
    p.stepTo(3);
    EXPECT_FALSE(p.held(1));
    // A block is given back after the consumer's own block is taken: 3 does not reuse 1's.
    EXPECT_NE(p.blocks[3].offset, p.blocks[1].offset);
}

TEST(LayerPlanning, ConcatTakesTheTopEvenWithAHoleBelow)
{
    // 1 and 2 are freed once 3 and 4 are placed; the CONCAT still goes above everything.
    Planner p({inputStage(), relu(1, 0), relu(2, 1), relu(3, 2), relu(4, 3), concat(5, {3, 4})});
    ASSERT_EQ(p.net.code, 0);
    p.stepTo(5);
    for (uint32_t i = 0; i < 5; ++i)
        EXPECT_GT(p.blocks[5].offset, p.blocks[i].offset) << i;
}

TEST(LayerPlanning, RefusesAFullNetworkAndUnknownTypesAndWrongCounts)
{
    Planner p({inputStage(), relu(1, 0)});
    ASSERT_EQ(p.net.code, 0);
    uint32_t bytes = 0;
    const PlanMode mode{true, true, 0, nullptr, nullptr};
    // The layer itself is valid here, so the index 256 alone causes the refusal.
    EXPECT_EQ(vez::parser::parser_plan_layer(p.net.at(1), p.net.header(), &p.mm, p.blocks.data(), 256, mode, &bytes),
              NT_CNN_ERR_BAD_TYPE);
    p.net.at(1)->inputCount = 2;
    EXPECT_EQ(vez::parser::parser_plan_layer(p.net.at(1), p.net.header(), &p.mm, p.blocks.data(), 1, mode, &bytes),
              NT_CNN_ERR_INPUT_COUNT);
    // The input count is put back first, so that the type is the only thing wrong in the next
    // call.
    p.net.at(1)->inputCount = 1;
    p.net.at(1)->type = 1150;
    EXPECT_EQ(vez::parser::parser_plan_layer(p.net.at(1), p.net.header(), &p.mm, p.blocks.data(), 1, mode, &bytes),
              NT_CNN_ERR_LAYER_TYPE);
}

// The oracle: a layer's buffer is given back right after the step of its last use, where the
// use through an in-place consumer lasts as long as that consumer's own uses; a buffer read by
// a layer without consumers, directly or through in-place layers, is never given back.
struct Oracle {
    struct Node {
        std::vector<uint32_t> inputs;
        bool inPlace = false;
        bool concat = false;
        uint32_t bytes = 0;
    };
    // Nodes sit in layer order and their inputs name lower indexes. endOfUse relies on this: it
    // recurses only towards higher indexes and so comes to an end.
    std::vector<Node> nodes;

    static constexpr uint32_t kNever = UINT32_MAX;
    // Returns the last step that reads i's buffer. A consumer with its own buffer is done at its
    // own step c, while an in-place consumer passes the buffer on, so its own end counts instead.
    // With 2 in place on 1 and 3 reading 2, endOfUse(1) asks endOfUse(2) and gets 3. One in-place
    // consumer that nobody reads makes the whole answer kNever.
    uint32_t endOfUse(uint32_t i) const
    {
        uint32_t end = 0;
        bool any = false;
        for (uint32_t c = 0; c < nodes.size(); ++c) {
            for (uint32_t in : nodes[c].inputs) {
                if (in != i)
                    continue;
                any = true;
                const uint32_t e = nodes[c].inPlace ? endOfUse(c) : c;
                if (e == kNever)
                    return kNever;
                end = std::max(end, e);
            }
        }
        return any ? end : kNever;
    }
    // Replays allocation and release in layer order and returns the peak. The nodes must have
    // their bytes filled in before this is called.
    uint32_t highWater() const
    {
        NT_CNN_MM mm{};
        vez::parser::plannerInit(&mm, 0x20000000);
        std::vector<NT_CNN_MM_BLOCK> blocks(nodes.size(), NT_CNN_MM_BLOCK{0, 0, -1});
        std::vector<uint32_t> ends(nodes.size());
        // An in-place node has no block to release, and kNever matches no step. Its readers
        // already extend the owner's end through endOfUse.
        for (uint32_t i = 0; i < nodes.size(); ++i)
            ends[i] = nodes[i].inPlace ? kNever : endOfUse(i);
        uint32_t high = 0;
        for (uint32_t step = 0; step < nodes.size(); ++step) {
            // The step's own block is taken before its inputs are released, so the two never share
            // memory. Releasing first could let the output reuse an input's range and lower the
            // peak below the planned one.
            if (!nodes[step].inPlace) {
                EXPECT_EQ(NT_CNN_MM_Alloc(&mm, static_cast<int32_t>(nodes[step].bytes), nodes[step].concat ? 1 : 0,
                                          &blocks[step]),
                          0);
                high = std::max(high, static_cast<uint32_t>(NT_CNN_MM_MaxMemAlloced(&mm)));
            }
            for (uint32_t i = 0; i < nodes.size(); ++i) {
                if (ends[i] == step)
                    NT_CNN_MM_Free(&mm, blocks[i].offset, blocks[i].size);
            }
        }
        return high;
    }
};

TEST(LayerPlanning, RandomGraphsMatchTheLivenessOracle)
{
    std::mt19937 random(20261214);
    for (int graph = 0; graph < 60; ++graph) {
        const uint32_t count = 4 + random() % 24;
        std::vector<StoredLayerRecipe> layers{inputStage()};
        Oracle oracle;
        oracle.nodes.push_back({});
        for (uint32_t id = 1; id < count; ++id) {
            // Both inputs are below id, so the graph has no cycles. Layer 1 can only draw a = b =
            // 0 and is therefore never a CONCAT.
            const uint32_t a = random() % id, b = random() % id;
            Oracle::Node node;
            if (random() % 4 == 0 && a != b) {
                layers.push_back(concat(id, {a, b}));
                node.inputs = {a, b};
                node.concat = true;
            } else {
                const bool inPlace = random() % 3 == 0;
                layers.push_back(relu(id, a, inPlace));
                node.inputs = {a};
                node.inPlace = inPlace;
            }
            oracle.nodes.push_back(node);
        }
        Planner p(layers, NetInput(1, 1 + random() % 8, 8, 8));
        ASSERT_EQ(p.net.code, 0) << graph;
        for (uint32_t i = 0; i < count; ++i) {
            uint32_t bytes = 0;
            // The oracle does not work out sizes itself: it takes each from the layer type's
            // workSize and judges only lifetimes and placement.
            const vez::layers::LayerType* type = vez::layers::findLayerType(p.net.at(i)->type);
            ASSERT_EQ(type->workSize(p.net.params(i), &bytes), 0);
            oracle.nodes[i].bytes = bytes;
            ASSERT_EQ(p.step(), 0) << "graph " << graph << " layer " << i;
        }
        EXPECT_EQ(p.net.header()->highWater, oracle.highWater()) << "graph " << graph;
    }
}

// The estimate of a stored network, layer by layer, over a live-output table seeded with the
// network input.
struct Estimate {
    std::vector<uint8_t> blob;
    std::vector<uint8_t> tableBytes = std::vector<uint8_t>(BlobTable::kTableBytes, 0);
    BlobTable table{nullptr, false};
    NT_CNN_MODEL acc{};
    NT_CNN_MM mm{};
    int32_t region[4] = {};
    uint32_t section = 0, at = 0, walked = 0;

    // With link false the consumer lists stay as the recipes give them, so a test can script
    // lifetimes that the graph itself would not produce.
    Estimate(std::vector<StoredLayerRecipe> layers, const NetInput& input, bool link = true)
    {
        if (link)
            modelkit::linkConsumers(layers);
        modelkit::DspModelRecipe recipe;
        recipe.layers = std::move(layers);
        recipe.scrambled = false;
        recipe.dataBytes = 8192;
        blob = modelkit::buildDspModel(recipe);
        table.bytes = tableBytes.data();
        // The network input occupies entry 0 from the start, which leaves 31 of the 32 entries for
        // layer outputs.
        table.setFreeCount(32);
        std::memset(table.entry(0), 0xFF, 8);
        std::memcpy(table.descriptor(0), input.words, 64);
        std::memcpy(region, input.region, sizeof region);
        vez::parser::plannerInit(&mm, 0x20000000);
        acc.totalBytes = acc.perBatchBytes = NT_CNN_MODEL_HEADER_BYTES;
        section = word(blob.data(), 204);
        at = section + 64;
    }
    int32_t step()
    {
        uint32_t bytes = 0;
        const uint8_t* header = blob.data() + at;
        // Headers are spaced by 512 bytes plus the word at 72: a value of 100 there puts the next
        // header 612 bytes on. at moves before the call, so a refused layer is passed over too.
        at += 512 + word(header, 72);
        ++walked;
        return vez::parser::parser_estimate_layer(region, blob.data() + section, word(blob.data(), section + 4), header,
                                                  &acc, &mm, table, &bytes);
    }
    // The table entry of a layer id.
    uint8_t* entryOf(uint32_t id) const { return table.entry(static_cast<uint32_t>(table.find(id))); }
};

TEST(LayerEstimate, ProposalAnchorBytes)
{
    modelkit::KitNetwork c = modelkit::kitNetwork('c');
    c.recipe.layers.back().netOutput = 0;
    Estimate e(c.recipe.layers, NetInput(1, 3, 38, 50), false);
    for (int i = 0; i < 3; ++i)
        ASSERT_EQ(e.step(), 0);
    // Taken right before the fourth layer, so the difference belongs to that layer alone: its
    // input buffer, its fixed record and 1012 bytes more.
    const uint32_t before = e.acc.totalBytes;
    ASSERT_EQ(e.step(), 0);
    EXPECT_EQ(e.acc.inputBufferBytes, 273664u);
    EXPECT_EQ(e.acc.totalBytes - before, 273664u + NT_CNN_LAYER_FIXED_BYTES + 1012);
}

TEST(LayerEstimate, UpsampleOfAPoolsSecondSlotSeesTwiceItsSize)
{
    auto pool = layer(100, 1, {0},
                      StoredParams(100).set("kernel_w", 2).set("kernel_h", 2).set("stride_w", 2).set("stride_h", 2));
    auto upsample = layer(1700, 2, {1, 1}, StoredParams(1700), {0, 1});
    Estimate e({inputStage(), pool, upsample}, NetInput(1, 4, 20, 20));
    for (int i = 0; i < 3; ++i)
        ASSERT_EQ(e.step(), 0) << i;
    // The 2 x 2 pool with stride 2 halves 20 x 20 to 10 x 10, and the upsample that also reads the
    // pool's slot 1 comes out at 20 x 20 again.
    const uint8_t* out = e.entryOf(2) + 20;
    EXPECT_EQ(word(out, 8), 20u);
    EXPECT_EQ(word(out, 12), 20u);
    EXPECT_EQ(word(e.entryOf(1) + 20, 12), 10u);
}

TEST(LayerEstimate, ConcatTakesTheTopBlockAndConvWithoutOwnBufferPlansNothing)
{
    auto conv = layer(0, 4, {3},
                      StoredParams(0)
                          .set("stride_w", 1)
                          .set("stride_h", 1)
                          .blob("weight", spec(8, 8, 1, 1))
                          .blob("bias", spec(8, 1, 1, 1)));
    conv.ownBuffer = 0;
    // The CONCAT reads layer 2 twice, so 4 + 4 channels give the 8 that the convolution's weights
    // are made for.
    Estimate e({inputStage(), relu(1, 0), relu(2, 1), concat(3, {2, 2}), conv}, NetInput(1, 4, 8, 8));
    for (int i = 0; i < 3; ++i)
        ASSERT_EQ(e.step(), 0);
    // Layer 1's block is free again below layer 2's; the CONCAT goes above both.
    ASSERT_EQ(e.step(), 0);
    const uint32_t concatOffset = word(e.entryOf(3), 8);
    EXPECT_EQ(concatOffset, 768u); // above layer 2 (512..768), though the free 0..512 would fit its 512 bytes
    const uint32_t high = e.acc.highWater;
    ASSERT_EQ(e.step(), 0);
    // A layer without its own buffer still gets a table entry, but this word stays 0 and the peak
    // does not move.
    EXPECT_EQ(word(e.entryOf(4), 12), 0u);
    EXPECT_EQ(e.acc.highWater, high);
}

TEST(LayerEstimate, MoreThan31LiveOutputsIsNoRoomNotAnOverwrittenInput)
{
    std::vector<StoredLayerRecipe> layers{inputStage()};
    for (uint32_t id = 1; id <= 32; ++id) {
        StoredLayerRecipe r = relu(id, 0);
        r.consumerIds = {99}; // a consumer that comes later
        r.consumerSlots = {0};
        layers.push_back(r);
    }
    // The input stage waits for layer 99 as well, so the RELUs reading it do not free its entry.
    // Layer 99 never comes, and each output placed stays live.
    layers[0].consumerIds.assign(32, 99);
    layers[0].consumerSlots.assign(32, 0);
    Estimate e(layers, NetInput(1, 1, 4, 4), false);
    int32_t rc = 0;
    // walked counts the refused layer too: 31 layers fill the entries beside the network input,
    // and the 32nd call fails. The bound of 33 keeps the walk within the stored layers.
    while (rc == 0 && e.walked < 33)
        rc = e.step();
    EXPECT_EQ(rc, NT_CNN_ERR_NO_ROOM);
    EXPECT_EQ(e.walked, 32u); // the input stage and 30 RELUs fit beside the network input
    // The input's last size must still read 4, which shows that entry 0 was not reused when the
    // table ran full.
    EXPECT_EQ(word(e.table.descriptor(0), 12), 4u);
}

} // namespace
