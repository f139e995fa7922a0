// The model parser's three passes and the run records, on the kit's canonical networks and on
// small hand-made ones.
#include <gtest/gtest.h>

#include <fstream>

#include "layer_net.h"
#include "parser_fixture.h"

using namespace parsertest;

namespace {

// Three parser passes run in turn, v2 sizing, dry run and build, followed by the run records. Both
// sizings promise at least what the build then uses, and for the work area, entry[1], v2 may
// promise more than the dry run but not less.
TEST(ModelParser, KitNetworksBuildWithinTheirReportedSizes)
{
    for (char which : {'a', 'b', 'c'}) {
        Parsed p = parseKit(which);
        // Fatal checks come first: p.model() below is only read once the build is known to have
        // succeeded, and the letter names the network that failed.
        ASSERT_EQ(p.v2Code, 0) << which;
        ASSERT_EQ(p.dryCode, 0) << which;
        ASSERT_EQ(p.buildCode, 0) << which;
        ASSERT_EQ(p.runCode, 0) << which;
        EXPECT_GE(p.v2.entry[0].size, p.model()->totalBytes) << which;
        EXPECT_GE(p.dry.entry[0].size, p.model()->totalBytes) << which;
        EXPECT_GE(p.v2.entry[1].size, p.model()->highWater) << which;
        EXPECT_GE(p.v2.entry[1].size, p.dry.entry[1].size) << which;
    }
}

TEST(ModelParser, ImageAndBatchCountsScaleThePersistentSize)
{
    modelkit::KitNetwork a = modelkit::kitNetwork('a');
    const std::vector<uint8_t> blob = modelkit::buildDspModel(a.recipe);
    Parsed one = parse(blob, a.input);
    ASSERT_EQ(one.buildCode, 0);
    const NT_CNN_MODEL& m = *one.model();
    // What is left of the total after the per-batch, input buffer and type buffer parts is the
    // share that grows with the image count.
    const uint32_t p = m.totalBytes - m.perBatchBytes - m.inputBufferBytes - m.typeBufferBytes;
    EXPECT_GT(p, 0u); // the float copies of the two network outputs
    Parsed two = parse(blob, a.input, 2, 1);
    ASSERT_EQ(two.dryCode, 0);
    // A second image adds that share rounded up to a multiple of 128: a share of 200 would add
    // (200 + 127) & ~127 = 256. Both sizing passes must add the same amount.
    EXPECT_EQ(two.v2.entry[0].size, one.v2.entry[0].size + ((p + 127) & ~127u));
    EXPECT_EQ(two.dry.entry[0].size, one.dry.entry[0].size + ((p + 127) & ~127u));
    Parsed batches = parse(blob, a.input, 1, 2);
    ASSERT_EQ(batches.dryCode, 0);
    // A second batch adds exactly perBatchBytes, with no further rounding at this point.
    EXPECT_EQ(batches.dry.entry[0].size, one.dry.entry[0].size + m.perBatchBytes);
    EXPECT_EQ(batches.v2.entry[0].size, one.v2.entry[0].size + m.perBatchBytes);
    ASSERT_EQ(batches.buildCode, 0);

    // An image count of zero is refused by both sizing entry points. The arena version is called
    // directly, borrowing the parameters and blob of the good parse, so that only the count is
    // wrong.
    Parsed none = parse(blob, a.input, 0);
    EXPECT_EQ(none.v2Code, NT_CNN_ERR_BAD_VALUE);
    Area scratch(1 << 20);
    NT_MEMORY_ARENA arena;
    NT_CNN_InitBuf(&arena, scratch.base, scratch.base + scratch.size, scratch.base, 128);
    NT_CNN_MEM_PARAM out{};
    EXPECT_EQ(NT_CNN_MODEL_PARSER_GetMemSize(&one.param, &one.roi, one.blob.data(), 0, 1, &arena, &out),
              NT_CNN_ERR_BAD_VALUE);
    EXPECT_EQ(arena.cursor, scratch.base); // nothing read or taken
    // A null parameter record gives the null error from the v2 sizing, which takes no arena.
    EXPECT_EQ(NT_CNN_MODEL_PARSER_GetMemSize_v2(nullptr, &one.roi, one.blob.data(), 1, 1, &out), NT_CNN_ERR_NULL);
}

// The two sizing passes notice different faults. A layer count that is too low gets through v2 and
// is caught only by the dry run, while a count that is too high or a layer reaching past its
// section already stops v2.
TEST(ModelParser, SectionFaults)
{
    const struct {
        modelkit::DspFault fault;
        int32_t v2, dry;
    } cases[] = {
        {modelkit::DspFault::LayerCountLow, 0, NT_CNN_ERR_LAYER_COUNT},
        {modelkit::DspFault::LayerCountHigh, NT_CNN_ERR_BLOB_LAYOUT, NT_CNN_ERR_LAYER_COUNT},
        {modelkit::DspFault::LayerPastSection, NT_CNN_ERR_BLOB_LAYOUT, NT_CNN_ERR_BLOB_LAYOUT},
    };
    for (const auto& c : cases) {
        modelkit::KitNetwork a = modelkit::kitNetwork('b');
        a.recipe.fault = c.fault;
        Parsed p = parse(modelkit::buildDspModel(a.recipe), a.input);
        EXPECT_EQ(p.v2Code, c.v2) << static_cast<int>(c.fault);
        // The dry code is compared only where v2 succeeded, which by the table is the
        // LayerCountLow row.
        if (p.v2Code == 0) {
            EXPECT_EQ(p.dryCode, c.dry) << static_cast<int>(c.fault);
        }
    }
}

// SUBMEAN and a chain of count - 1 RELUs.
std::vector<uint8_t> chain(uint32_t count)
{
    std::vector<modelkit::StoredLayerRecipe> layers{layertest::inputStage()};
    // Ids start at 1 because the input stage is layer 0. Each RELU takes the layer before it, so
    // chain(5) has ids 0 to 4.
    for (uint32_t id = 1; id < count; ++id)
        layers.push_back(layertest::layer(2900, id, {id - 1}, modelkit::StoredParams(2900)));
    // Linking works on the finished local vector, so it has to come after the loop and before the
    // move below empties it into the recipe.
    modelkit::linkConsumers(layers);
    modelkit::DspModelRecipe recipe;
    recipe.layers = std::move(layers);
    recipe.scrambled = false;
    return modelkit::buildDspModel(recipe);
}

// 257 layers is one more than the 256 that A256LayerNetworkFillsTheStateExactly accepts. Both
// sizing passes must refuse it by themselves, so the arena version is called directly on the same
// blob.
TEST(ModelParser, LayerLimitAlignmentAndInPlaceConcat)
{
    const uint32_t input[4] = {1, 2, 4, 4};
    Parsed full = parse(chain(257), input);
    EXPECT_EQ(full.v2Code, NT_CNN_ERR_BAD_TYPE);
    Area scratch(4 << 20);
    NT_MEMORY_ARENA arena;
    NT_CNN_InitBuf(&arena, scratch.base, scratch.base + scratch.size, scratch.base, 128);
    NT_CNN_MEM_PARAM out{};
    EXPECT_EQ(NT_CNN_MODEL_PARSER_GetMemSize(&full.param, &full.roi, full.blob.data(), 1, 1, &arena, &out),
              NT_CNN_ERR_BAD_TYPE);
    // The last argument, 8, asks for an alignment the build does not accept; the network itself is
    // a valid short chain.
    EXPECT_EQ(parse(chain(5), input, 1, 1, 8).buildCode, NT_CNN_ERR_MISALIGNED);

    modelkit::KitNetwork a = modelkit::kitNetwork('a');
    // Layer 4 is one of the two layers feeding the merged CONCAT of network 'a', whose inputs
    // write straight into its output. A buffer of its own contradicts that, and the dry run
    // reports it.
    a.recipe.layers[4].ownBuffer = 1;
    Parsed p = parse(modelkit::buildDspModel(a.recipe), a.input);
    EXPECT_EQ(p.dryCode, NT_CNN_ERR_CONCAT_OWN_BUFFER);
}

// All calls share one parameter buffer, so each stored word is read back right after the call that
// wrote it. The refused calls come first and use the same buffer.
TEST(ModelParser, ExportedHelpersWithoutACaller)
{
    std::vector<uint8_t> params(2600, 0);
    EXPECT_EQ(NT_CNN_MODEL_PARSER_SetStoreFormat(params.data(), 1150, 1, 1), NT_CNN_ERR_LAYER_TYPE);
    EXPECT_EQ(NT_CNN_MODEL_PARSER_SetStoreFormat(nullptr, 0, 1, 1), NT_CNN_ERR_NULL);
    ASSERT_EQ(NT_CNN_MODEL_PARSER_SetStoreFormat(params.data(), 0, 3, 4), 0);
    // The two formats land at the same offset, 36, of two records that start 192 bytes apart, at
    // 52 and 244.
    EXPECT_EQ(word(params.data(), 52 + 36), 3u);
    EXPECT_EQ(word(params.data(), 244 + 36), 4u);

    uint8_t address[4];
    EXPECT_EQ(NT_CNN_MODEL_PARSER_SetInputAddrAndFormat(params.data(), address, 7, 1, 2), NT_CNN_ERR_FORMAT);
    EXPECT_EQ(NT_CNN_MODEL_PARSER_SetInputAddrAndFormat(params.data(), nullptr, 0, 1, 2), NT_CNN_ERR_NULL);
    ASSERT_EQ(NT_CNN_MODEL_PARSER_SetInputAddrAndFormat(params.data(), address, 10, 5, 6), 0);
    EXPECT_EQ(word(params.data(), 4), 10u);
    EXPECT_EQ(word(params.data(), 48), 6u);
    EXPECT_EQ(NT_CNN_MODEL_PARSER_SetInputAddrAndFormat_3D(params.data(), address, 11, 9, 0), 0);
    EXPECT_EQ(word(params.data(), 80), 3u);
    EXPECT_EQ(NT_CNN_MODEL_PARSER_SetInputAddrAndFormat_3D(params.data(), address, 11, 9, 1), NT_CNN_ERR_RANGE);
    EXPECT_EQ(NT_CNN_MODEL_PARSER_print_all_layer_params(nullptr), NT_CNN_ERR_NULL);
    EXPECT_EQ(NT_CNN_MODEL_PARSER_print_all_layer_params(params.data()), 0);
}

// The network is parsed once for the whole suite, so tests must only read it. Setup checks no
// result codes; each test first asserts the code of the pass it depends on.
class KitNetworkA : public ::testing::Test {
protected:
    static void SetUpTestSuite() { parsed = new Parsed(parseKit('a')); }
    static void TearDownTestSuite() { delete parsed; }
    static Parsed* parsed;
};
Parsed* KitNetworkA::parsed = nullptr;

TEST_F(KitNetworkA, RunRecordsLeaveMergedLayersOut)
{
    ASSERT_EQ(parsed->runCode, 0);
    NT_CNN_BATCH_STATE* s = parsed->batchState();
    // Network 'a' has eight layers but seven runs, since the merged CONCAT, layer 5, gets none.
    // From there on run numbers trail layer ids by one: run 5 is layer 6 and run 6 is layer 7.
    ASSERT_EQ(s->runCount, 7u);
    EXPECT_EQ(s->ready, 1u);
    const uint32_t types[] = {600, 0, 100, 0, 0, 200, 300};
    for (uint32_t i = 0; i < 7; ++i)
        EXPECT_EQ(s->runs[i].type, types[i]) << i;
    // The FC takes the merged CONCAT's inputs; the last layer keeps its own first input id.
    EXPECT_EQ(s->runs[5].inputCount, 2u);
    EXPECT_EQ(s->runs[5].inputIndexes[0], 3u);
    EXPECT_EQ(s->runs[5].inputIndexes[1], 4u);
    // Input indexes are layer ids, not run numbers: 6 is the FC, although the FC is run 5.
    EXPECT_EQ(s->runs[6].inputIndexes[0], 6u);
    EXPECT_STREQ(s->runs[1].outText, "conv3x3_out_16x16x8");
    EXPECT_EQ(s->runs[1].outputChannels, 8u);
    EXPECT_EQ(s->runs[6].netOutput, 1u);
    // The outputs table is indexed by layer id and so has eight entries, one more than there are
    // runs.
    for (uint32_t i = 0; i < 8; ++i) {
        EXPECT_EQ(s->outputs[i].pa, parsed->layer(i)->outputData[0].pa) << i;
        EXPECT_EQ(s->outputs[i].va, parsed->layer(i)->outputData[0].va) << i;
    }
    // Without this check the next comparison could pass on two zero entries.
    EXPECT_NE(s->outputs[5].va, 0u); // the merged CONCAT too
    EXPECT_EQ(s->outputs[3].va, s->outputs[5].va) << "the first branch writes at the CONCAT's start";
}

TEST_F(KitNetworkA, FcWeightsAreReorderedRowMajor)
{
    ASSERT_EQ(parsed->buildCode, 0);
    NT_CNN_LAYER* fc = parsed->layer(6);
    ASSERT_EQ(fc->type, 200u);
    const char* dir = std::getenv("VEZ_LAYER_FIXTURES");
    std::ifstream in(std::string(dir != nullptr ? dir : ".") + "/fc_reordered.bin", std::ios::binary);
    // The extra parentheses keep this from being parsed as a function declaration. A file that
    // cannot be opened gives an empty vector, which the size check below turns into a failure.
    std::vector<uint8_t> expected((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_EQ(expected.size(), 10240u);
    const auto* copy = reinterpret_cast<const uint8_t*>(static_cast<uintptr_t>(fc->weight.va));
    // Both ends of the copy must lie in the persistent area before its 10240 bytes are read.
    ASSERT_GE(copy, parsed->persistent->base);
    ASSERT_LE(copy + expected.size(), parsed->persistent->base + parsed->persistent->size);
    EXPECT_EQ(std::vector<uint8_t>(copy, copy + expected.size()), expected);
    EXPECT_EQ(word(parsed->params(6), 148), fc->weight.va);
}

TEST_F(KitNetworkA, EveryAddressPairNamesOneMemory)
{
    ASSERT_EQ(parsed->runCode, 0);
    const uint8_t* ranges[][2] = {
        {parsed->persistent->base, parsed->persistent->base + parsed->persistent->size},
        {parsed->work->base, parsed->work->base + parsed->work->size},
        {parsed->blob.data(), parsed->blob.data() + parsed->blob.size()},
    };
    // The lambda skips pairs that are all zero, so an empty model would pass unnoticed. The count,
    // required to exceed 60 at the end, rules that out.
    int checked = 0;
    auto ok = [&](const NT_CNN_ADDR_PAIR& pair, const char* what, uint32_t i) {
        if (pair.pa == 0 && pair.va == 0)
            return;
        ++checked;
        const auto* va = reinterpret_cast<const uint8_t*>(static_cast<uintptr_t>(pair.va));
        EXPECT_EQ(NT_MEMORY_Va2Pa(va), pair.pa) << what << " " << i;
        bool inside = false;
        // Ranges are half open: an address equal to an area's end belongs to no area.
        for (auto& r : ranges)
            inside = inside || (va >= r[0] && va < r[1]);
        EXPECT_TRUE(inside) << what << " " << i;
    };
    NT_CNN_MODEL* m = parsed->model();
    for (uint32_t i = 0; i < m->layerCount; ++i) {
        NT_CNN_LAYER* l = parsed->layer(i);
        ok(m->layers[i], "layer table", i);
        EXPECT_EQ(m->layers[i].va, static_cast<uint32_t>(reinterpret_cast<uintptr_t>(l)));
        for (uint32_t k = 0; k < l->inputCount; ++k) {
            ok(l->producers[k], "producer", i);
            ok(l->inputRecords[k], "input record", i);
            ok(l->inputData[k], "input data", i);
        }
        for (uint32_t j = 0; j < l->linkedConsumers; ++j) {
            ok(l->consumers[j], "consumer", i);
            ok(l->consumerInputs[j], "consumer input", i);
        }
        ok(l->weight, "weight", i), ok(l->bias, "bias", i), ok(l->outputData[0], "output", i);
        ok(l->outputRecord, "output record", i);
    }
    NT_CNN_BATCH_STATE* s = parsed->batchState();
    ok(s->spare, "spare", 0), ok(s->modelCopy, "model copy", 0);
    for (uint32_t i = 0; i < s->runCount; ++i) {
        ok(s->runs[i].layer, "run layer", i), ok(s->runs[i].outputData, "run output", i);
        ok(s->runs[i].inputData[0], "run input", i);
    }
    EXPECT_GT(checked, 60);
    // Producers and consumers name the final records, not the scratch copies.
    EXPECT_EQ(parsed->layer(2)->producers[0].va, m->layers[1].va);
    EXPECT_EQ(parsed->layer(1)->consumers[0].va, m->layers[2].va);
}

TEST(ModelParser, A256LayerNetworkFillsTheStateExactly)
{
    const uint32_t input[4] = {1, 2, 4, 4};
    Parsed p = parse(chain(256), input);
    ASSERT_EQ(p.runCode, 0);
    EXPECT_EQ(p.batchState()->runCount, 256u);
    EXPECT_EQ(p.batchState()->runs[255].type, 2900u);
    // The 256th record must end exactly where the state ends. The bytes behind it were zero and
    // must remain so, which would show a write running past the last record.
    EXPECT_EQ(reinterpret_cast<uint8_t*>(&p.batchState()->runs[255]) + sizeof(NT_CNN_RUN_LAYER),
              p.state.data() + sizeof(NT_CNN_BATCH_STATE));
    for (size_t i = sizeof(NT_CNN_BATCH_STATE); i < p.state.size(); ++i)
        EXPECT_EQ(p.state[i], 0u);
}

TEST(ModelParser, LongestNamesStayInsideTheirTextFields)
{
    modelkit::KitNetwork b = modelkit::kitNetwork('b');
    // With 63 name characters the texts reach 63 + 11 = 74 and 63 + 14 = 77 characters, plus the
    // terminating zero.
    b.recipe.layers[1].name = std::string(63, 'x');
    Parsed p = parse(modelkit::buildDspModel(b.recipe), b.input);
    ASSERT_EQ(p.runCode, 0);
    const NT_CNN_RUN_LAYER& run = p.batchState()->runs[1];
    EXPECT_EQ(std::string(run.inText), std::string(63, 'x') + "_in_26x26x3");
    EXPECT_EQ(std::string(run.outText), std::string(63, 'x') + "_out_13x13x255");
    EXPECT_EQ(run.type, 0u); // the field after the texts is intact
}

} // namespace
