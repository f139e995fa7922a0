// Platform layer: tag decision, shape checks, DSP-path sizing and scripted parser failures
// against a parser double, configuration, release and the slot table (carving with the real
// parser: dsp_instance_test).
#include <cstring>
#include <string>
#include <vector>

#include "engine_testing.h"
#include "hw_fixture.h"
#include "nt_cnn.h"
#include "nt_cnn_errors.h"
#include "nt_cnn_model_parser.h"
#include "nt_cnn_scramble.h"
#include "parser_double.h"
#include "plt_emu.h"
#include "vendor_ai_test_control.h"

namespace {

// Addresses are stored in records as 32-bit words. The cast drops the upper half of a 64-bit
// pointer, so the round trip through fromWord holds only for memory in the low 4 GiB.
uint32_t word(const void* p)
{
    return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(p));
}

template <typename T>
T* fromWord(uint32_t w)
{
    return reinterpret_cast<T*>(static_cast<uintptr_t>(w));
}

// Copying the bytes lets the offset be read without the alignment or type of a uint32_t at that
// place.
uint32_t wordAt(const void* base, uint32_t offset)
{
    uint32_t w;
    std::memcpy(&w, static_cast<const uint8_t*>(base) + offset, 4);
    return w;
}

class PlatformLayer : public HwNetTest {
protected:
    void SetUp() override
    {
        HwNetTest::SetUp();
        // The double is one object shared by the whole program. Resetting it here keeps scripted
        // results and recorded calls from one test out of the next.
        parserDouble() = ParserDouble{};
    }

    uint8_t* dspBlob(const modelkit::DspModelRecipe& recipe = {}) { return placeBlob(modelkit::buildDspModel(recipe)); }

    // A DSP instance of the kit blob through the double; the create result.
    int32_t createDsp(NT_CNN_CREATE_PARAM& param, NT_CNN_HANDLE** handle)
    {
        NT_CNN_MEM_PARAM mem{};
        const int32_t rc = NT_CNN_GetMemSize(&param, &mem);
        if (rc != 0)
            return rc;
        allocateAreas(mem);
        return NT_CNN_Create(&param, &mem, handle);
    }
};

TEST_F(PlatformLayer, TagDecidesThePath)
{
    // The first tag is built with an explicit length of 18, 13 letters, a zero and "junk", because
    // a plain literal would end at the zero. It shows that bytes behind the zero do not make a
    // refused tag acceptable.
    struct Case {
        std::string tag; // written with its terminating zero
        const char* path;
    } cases[] = {
        {std::string("VZA_NT_CNN_HW\0junk", 18), "refused"},
        {"VZA_NT_CNN_HW_9852x", "refused"},
        {"VZA_N1_CNN_HW_C1_____", "refused"},
        {"VZA_N1_CNN_HW_C2_____", "refused"},
        {"VZA_N1_CNN_HW_C3_____", "refused"},
        {"VZA_NT_CNN_HW_9852x_C", "engine"},
        {"VZA_N1_CNN_HW_C0_____", "engine"},
        {"VZA_NT_CNN_HW_9852", "dsp"},
        {"VZA_DSP_CNN_C6", "dsp"},
    };
    for (const Case& c : cases) {
        // Cleared for each row, since the path is judged by whether the parser was called for this
        // tag.
        parserDouble() = ParserDouble{};
        modelkit::HwModelRecipe recipe;
        recipe.tag = "x";
        std::vector<uint8_t> bytes = modelkit::buildHwModel(recipe);
        // The first 64 bytes are wiped and the raw tag laid over them. Only the tag's own
        // characters are copied, so its terminating zero comes from this fill.
        std::memset(bytes.data(), 0, 64);
        std::memcpy(bytes.data(), c.tag.data(), c.tag.size());
        NT_CNN_CREATE_PARAM param = paramFor(placeBlob(bytes));
        NT_CNN_MEM_PARAM mem{};
        const int32_t rc = NT_CNN_GetMemSize(&param, &mem);
        // The path is inferred from outside, and the order of the tests matters: the generic error
        // means refused, then any call to the parser double means the DSP path, then success with
        // a persistent size of at least 30720 means the engine. Anything else shows as "?" and
        // fails the row.
        const std::string path = rc == NT_CNN_ERR_GENERIC                ? "refused"
                                 : !parserDouble().calls.empty()         ? "dsp"
                                 : rc == 0 && mem.entry[0].size >= 30720 ? "engine"
                                                                         : "?";
        EXPECT_EQ(path, c.path) << c.tag.c_str();
    }
}

TEST_F(PlatformLayer, ShapeErrorIsPrintedAtBothCalls)
{
    // The third dimension is zero, which is enough to make the shape invalid.
    NT_CNN_CREATE_PARAM param = paramFor(dspBlob(), 1, 3, 0, 416);
    NT_CNN_MEM_PARAM mem{};
    testing::internal::CaptureStdout();
    EXPECT_EQ(NT_CNN_GetMemSize(&param, &mem), NT_CNN_ERR_INPUT_SHAPE);
    std::string printed = testing::internal::GetCapturedStdout();
    // The sizing message is compared in full, including the colour codes and the blank before the
    // newline; for creation only the part from the source name on is looked for.
    EXPECT_EQ(printed,
              "\033[1;31m[ERROR]\033[0m../../../../COMMON/src/nt_cnn:369, NT_CNN_GetMemSize: ERROR_SHAPE: 1 3 0 "
              "416 \n");
    // Sizing failed and filled in nothing usable, so the entries are written by hand. The bases
    // only have to be non-null for creation to get as far as the shape check.
    mem.entry[0] = {64, 32, 1, &mem};
    mem.entry[1] = {64, 32, 0, &mem};
    NT_CNN_HANDLE* h = nullptr;
    testing::internal::CaptureStdout();
    EXPECT_EQ(NT_CNN_Create(&param, &mem, &h), NT_CNN_ERR_INPUT_SHAPE);
    printed = testing::internal::GetCapturedStdout();
    EXPECT_NE(printed.find("nt_cnn:536, NT_CNN_Create: ERROR_SHAPE: 1 3 0 416"), std::string::npos) << printed;

    struct Case {
        void (*edit)(NT_CNN_CREATE_PARAM&);
        int32_t code;
    } cases[] = {
        {[](NT_CNN_CREATE_PARAM& p) { p.blob = nullptr; }, NT_CNN_ERR_NULL},
        {[](NT_CNN_CREATE_PARAM& p) { p.inputCount = 9; }, NT_CNN_ERR_INPUT_COUNT},
        {[](NT_CNN_CREATE_PARAM& p) { p.batchCount = 0x80000000u; }, NT_CNN_ERR_BATCH_COUNT},
    };
    for (const Case& c : cases) {
        // Every row starts from fresh valid parameters and spoils a single field, and both calls
        // must answer with the same code.
        NT_CNN_CREATE_PARAM p = paramFor(param.blob == nullptr ? dspBlob() : static_cast<uint8_t*>(param.blob));
        c.edit(p);
        EXPECT_EQ(NT_CNN_GetMemSize(&p, &mem), c.code);
        EXPECT_EQ(NT_CNN_Create(&p, &mem, &h), c.code);
    }
    // param still has the zero dimension here, so getting the null error shows that null pointers
    // are checked before the shape.
    EXPECT_EQ(NT_CNN_GetMemSize(&param, nullptr), NT_CNN_ERR_NULL);
    EXPECT_EQ(NT_CNN_Create(&param, &mem, nullptr), NT_CNN_ERR_NULL);
}

TEST_F(PlatformLayer, DspSizing)
{
    uint8_t* blob = dspBlob();
    NT_CNN_CREATE_PARAM param = paramFor(blob, 2, 3, 64, 48);
    NT_CNN_MEM_PARAM one{};
    ASSERT_EQ(NT_CNN_GetMemSize(&param, &one), 0);
    // Sums are rounded up to 64: 191744 + 4096 + 23008 = 218848 becomes 218880, and below 8192 +
    // 32 = 8224 becomes 8256.
    EXPECT_EQ(one.entry[0].size, (191744u + 4096u + 23008u + 63) / 64 * 64);
    EXPECT_EQ(one.entry[0].alignment, 32u);
    EXPECT_EQ(one.entry[0].attrs, 1u);
    EXPECT_EQ(one.entry[1].size, (8192u + 32 + 63) / 64 * 64);
    EXPECT_EQ(one.entry[1].attrs, 0u);
    EXPECT_EQ(parserDouble().lastN, 2u);

    // The data region was unscrambled once, the flag set.
    const auto* head = reinterpret_cast<const NT_CNN_MODEL_BLOB*>(blob);
    // Sizing changes the caller's blob in place. The flag is what stops the second sizing from
    // unscrambling again; without it the byte that now reads 14 would be altered.
    EXPECT_EQ(head->dataPlain, 1u);
    EXPECT_EQ(blob[head->dataOffset + 1], 14);
    NT_CNN_MEM_PARAM again{};
    ASSERT_EQ(NT_CNN_GetMemSize(&param, &again), 0);
    EXPECT_EQ(blob[head->dataOffset + 1], 14);

    param.batchCount = 2;
    NT_CNN_MEM_PARAM two{};
    ASSERT_EQ(NT_CNN_GetMemSize(&param, &two), 0);
    // Both states are rounded to 32 together: 191,712 more before the total is rounded to 64.
    EXPECT_EQ(two.entry[0].size, (383456u + 4096u + 23008u + 63) / 64 * 64);
    EXPECT_EQ(parserDouble().lastBatches, 2u);

    // An error from the parser's v2 sizing must come back unchanged. The cast is needed because
    // the code, written in hex, is above the largest int32_t.
    parserDouble().sizeV2Result = static_cast<int32_t>(0x86211058);
    EXPECT_EQ(NT_CNN_GetMemSize(&param, &two), static_cast<int32_t>(0x86211058));
}

// One header offset at a time is set far beyond the blob, on a fresh blob each time. The header
// check has to refuse it before the parser is called, as the empty call list confirms.
TEST_F(PlatformLayer, DspHeaderOffsetsMustNest)
{
    for (uint32_t offset : {196u, 204u}) {
        uint8_t* blob = dspBlob();
        const uint32_t far = 0x7FFFFFF0u;
        std::memcpy(blob + offset, &far, 4);
        NT_CNN_CREATE_PARAM param = paramFor(blob);
        NT_CNN_MEM_PARAM mem{};
        EXPECT_EQ(NT_CNN_GetMemSize(&param, &mem), NT_CNN_ERR_BLOB_LAYOUT) << offset;
        EXPECT_TRUE(parserDouble().calls.empty());
    }
}

TEST_F(PlatformLayer, DspCreationFailures)
{
    uint8_t* blob = dspBlob();
    NT_CNN_CREATE_PARAM param = paramFor(blob);
    NT_CNN_MEM_PARAM mem{};
    ASSERT_EQ(NT_CNN_GetMemSize(&param, &mem), 0);

    // A null work base: refused before anything is written.
    NT_CNN_MEM_PARAM nullWork = mem;
    allocateAreas(nullWork);
    std::memset(nullWork.entry[0].base, 0x77, nullWork.entry[0].size);
    // The base is cleared only after allocation, which sets it. The fill pattern in the persistent
    // area then reveals any write made before the refusal, sampled at every 97th byte.
    nullWork.entry[1].base = nullptr;
    NT_CNN_HANDLE* h = nullptr;
    EXPECT_EQ(NT_CNN_Create(&param, &nullWork, &h), NT_CNN_ERR_NULL_BASE);
    const auto* bytes = static_cast<const uint8_t*>(nullWork.entry[0].base);
    for (uint32_t i = 0; i < nullWork.entry[0].size; i += 97)
        ASSERT_EQ(bytes[i], 0x77) << i;
    // The single recorded call belongs to the sizing above; the refused creation added none.
    EXPECT_TRUE(parserDouble().calls.size() == 1);

    // A persistent area short of the net information block.
    NT_CNN_MEM_PARAM small = mem;
    // The size is lowered before allocating, so the area really is as small as the entry says.
    small.entry[0].size -= 23008 - 6340 + 64;
    allocateAreas(small);
    EXPECT_EQ(NT_CNN_Create(&param, &small, &h), NT_CNN_ERR_NO_ROOM);

    // Each row names, by pointer to member, the one parser result to script. The double is reset
    // before it is set, so a single step fails per row, and creation must pass that step's code on
    // unchanged.
    struct Case {
        int32_t ParserDouble::*result;
        int32_t code;
    } cases[] = {{&ParserDouble::sizeResult, -5},
                 {&ParserDouble::configResult, static_cast<int32_t>(0x86211059)},
                 {&ParserDouble::modelParamResult, static_cast<int32_t>(0x8621105b)}};
    for (const Case& c : cases) {
        parserDouble() = ParserDouble{};
        parserDouble().*c.result = c.code;
        NT_CNN_MEM_PARAM areas = mem;
        allocateAreas(areas);
        EXPECT_EQ(NT_CNN_Create(&param, &areas, &h), c.code);
    }
}

// Holds one DSP instance with two batch states lying one after the other. Tests call build first;
// h, blob and states are null until then.
class PlatformConfig : public PlatformLayer {
protected:
    NT_CNN_HANDLE* h = nullptr;
    uint8_t* blob = nullptr;
    uint8_t* states = nullptr;
    void build(const modelkit::DspModelRecipe& recipe, bool frcout)
    {
        // The double is scripted before creation, because creation is when the parser is called.
        // The info2 value is read back later as configuration type 0.
        parserDouble().frcoutLayer = frcout;
        parserDouble().info2 = 0xABCD;
        blob = dspBlob(recipe);
        NT_CNN_CREATE_PARAM param = paramFor(blob);
        param.batchCount = 2;
        ASSERT_EQ(createDsp(param, &h), 0);
        states = fromWord<uint8_t>(h->states[1]);
    }
    // Kind 1 with 8 bytes is the ordinary type and value pair, so a test passes the last two
    // arguments only to provoke a refusal.
    int32_t set(uint32_t type, uint32_t value, uint32_t kind = 1, uint32_t size = 8)
    {
        NT_CNN_CONFIG_VALUE v{type, value};
        return NT_CNN_SetConfig(h, kind, &v, size);
    }
    // For types 3 and 4 the value goes in as the address of a buffer that the call fills; for the
    // others the answer comes back in the value itself.
    uint32_t get(uint32_t type, uint32_t value = 0)
    {
        NT_CNN_CONFIG_VALUE v{type, value};
        EXPECT_EQ(NT_CNN_GetConfig(h, 1, &v, 8), 0) << type;
        return v.value;
    }
};

TEST_F(PlatformConfig, ValueTypes)
{
    build({}, false);
    EXPECT_EQ(set(1, 1), 0);
    // The second state is read, which shows that the setting is not confined to the first.
    EXPECT_EQ(wordAt(states + NT_CNN_BATCH_STATE_BYTES, NT_CNN_STATE_DEBUG), 1u);
    EXPECT_EQ(get(1), 1u);
    EXPECT_EQ(set(1, 2), NT_CNN_ERR_BAD_VALUE);
    EXPECT_EQ(get(0), 0xABCDu);

    const uint32_t profile[4] = {1, 0x1234, 512, 9};
    // The value is the address of four words. The first two go to profile[0] and profile[1], but
    // the third, 512, goes to profileCapacity while profile[2] reads 0. The fourth is checked
    // through the read below.
    EXPECT_EQ(set(3, word(profile)), 0);
    EXPECT_EQ(h->profile[0], 1u);
    EXPECT_EQ(h->profile[1], 0x1234u);
    EXPECT_EQ(h->profile[2], 0u);
    EXPECT_EQ(h->profileCapacity, 512u);
    uint32_t back[4] = {};
    get(3, word(back));
    EXPECT_EQ(back[3], 9u);

    EXPECT_EQ(set(5, 1), 0);
    EXPECT_EQ(wordAt(fromWord<uint8_t>(h->netInfo[1]), NT_CNN_NET_INFO_POSLOG), 1u);
    EXPECT_EQ(get(5), 1u);
    EXPECT_EQ(set(6, 0), 0);
    // Setting type 6 to 0 leaves 1 in the handle, so this word is not a plain copy of the value,
    // unlike type 7 below.
    EXPECT_EQ(wordAt(h, 196), 1u);
    EXPECT_EQ(set(7, 0x5150), 0);
    EXPECT_EQ(wordAt(h, 200), 0x5150u);

    EXPECT_EQ(set(2, 0), NT_CNN_ERR_BAD_TYPE);
    EXPECT_EQ(set(1, 0, 2), NT_CNN_ERR_BAD_KIND);
    EXPECT_EQ(set(1, 0, 1, 4), NT_CNN_ERR_BAD_SIZE);
    // Type 6 can be set, as above, but not read.
    NT_CNN_CONFIG_VALUE v{6, 0};
    EXPECT_EQ(NT_CNN_GetConfig(h, 1, &v, 8), NT_CNN_ERR_BAD_TYPE);
    EXPECT_EQ(NT_CNN_GetConfig(h, 2, &v, 8), NT_CNN_ERR_BAD_KIND);
    EXPECT_EQ(NT_CNN_GetConfig(h, 3, &v, 8), NT_CNN_ERR_BAD_SIZE);
    // Kind 3 takes 4 bytes instead of 8, and its version word arrives in the first word of the
    // record, here v.type.
    ASSERT_EQ(NT_CNN_GetConfig(h, 3, &v, 4), 0);
    EXPECT_TRUE(vezengine_test_is_version_word(v.type)) << std::hex << v.type;
    EXPECT_EQ(NT_CNN_SetConfig(nullptr, 1, &v, 8), NT_CNN_ERR_NULL);
    EXPECT_EQ(NT_CNN_GetConfig(h, 1, nullptr, 8), NT_CNN_ERR_NULL);
}

TEST_F(PlatformConfig, OutputLayerWordWithoutThoseLayersChangesNothing)
{
    modelkit::DspModelRecipe recipe;
    recipe.scrambled = false;
    build(recipe, false);
    // Copies of the blob and both states are taken after the build, so a difference can only come
    // from the setting. The call still succeeds when there is no layer to change.
    const std::vector<uint8_t> before(blob, blob + reinterpret_cast<NT_CNN_MODEL_BLOB*>(blob)->endOffset);
    const std::vector<uint8_t> stateBefore(states, states + 2 * NT_CNN_BATCH_STATE_BYTES);
    const uint32_t value = 77;
    EXPECT_EQ(set(4, word(&value)), 0);
    EXPECT_EQ(std::vector<uint8_t>(blob, blob + before.size()), before);
    EXPECT_EQ(std::vector<uint8_t>(states, states + stateBefore.size()), stateBefore);
}

TEST_F(PlatformConfig, OutputLayerWordReachesRunRecordsAndStoredLayers)
{
    modelkit::DspModelRecipe recipe;
    recipe.scrambled = false;
    recipe.layers.push_back(
        {"frcout", NT_CNN_LAYER_FRCOUT, 2, {1}, {0}, 1, std::vector<uint8_t>(16, 0), {}, {}, 1, 0, 0});
    recipe.layers.push_back(
        {"ylp", NT_CNN_LAYER_YLPROPOSAL, 3, {1}, {0}, 1, std::vector<uint8_t>(32, 0), {}, {}, 1, 0, 0});
    build(recipe, true);
    const uint32_t value = 31;
    ASSERT_EQ(set(4, word(&value)), 0);
    const auto* head = reinterpret_cast<const NT_CNN_MODEL_BLOB*>(blob);
    // Stored layers: 64-byte section header, then 512 + 16, 512 + 64 for the kit's two layers.
    const uint8_t* frcout = blob + head->netOffset + 64 + (512 + 16) + (512 + 64);
    const uint8_t* ylp = frcout + 512 + 16;
    EXPECT_EQ(wordAt(frcout, 64), NT_CNN_LAYER_FRCOUT);
    EXPECT_EQ(wordAt(frcout, 512 + 4), 31u);
    // The same value sits at a different place in each layer type: 4 bytes into the FRCOUT
    // parameters, 20 into these.
    EXPECT_EQ(wordAt(ylp, 512 + 20), 31u);
    // The converted FRCOUT parameters of state 0's run record.
    const auto* layer = fromWord<uint8_t>(wordAt(states + NT_CNN_BATCH_STATE_HEADER, NT_CNN_RUN_LAYER_PAIR + 4));
    EXPECT_EQ(wordAt(layer, NT_CNN_LAYER_FIXED_BYTES + 4), 31u);
    uint32_t out = 0;
    get(4, word(&out));
    EXPECT_EQ(out, 31u);
}

TEST(VersionWord, BuildDates)
{
    // The low part of both words fits 512 * (year - 2000) + 32 * month + day: 512 * 21 + 32 * 12 +
    // 30 = 11166 = 0x2B9E, and 32 + 1 = 0x21 for the second. A one-digit day is padded with a
    // blank, as __DATE__ does. An unknown month or a null text gives 0.
    EXPECT_EQ(NT_CNN_VersionWord("Dec 30 2021"), 0x11002B9Eu);
    EXPECT_EQ(NT_CNN_VersionWord("Jan  1 2000"), 0x11000021u);
    EXPECT_EQ(NT_CNN_VersionWord("Foo 30 2021"), 0u);
    EXPECT_EQ(NT_CNN_VersionWord(nullptr), 0u);
}

TEST_F(PlatformLayer, ReleaseAndTheSlotTable)
{
    std::vector<NT_CNN_HANDLE*> handles;
    // Takes all 128 slots, each instance with its own blob and areas, so the next creation has to
    // fail for want of a slot.
    for (int i = 0; i < 128; ++i) {
        NT_CNN_CREATE_PARAM param = paramFor(placeRecipe(modelkit::HwModelRecipe{}));
        NT_CNN_MEM_PARAM mem{};
        ASSERT_EQ(NT_CNN_GetMemSize(&param, &mem), 0);
        allocateAreas(mem);
        NT_CNN_HANDLE* h = nullptr;
        ASSERT_EQ(NT_CNN_Create(&param, &mem, &h), 0) << i;
        handles.push_back(h);
    }
    NT_CNN_CREATE_PARAM param = paramFor(placeRecipe(modelkit::HwModelRecipe{}));
    NT_CNN_HANDLE* h = nullptr;
    EXPECT_EQ(sizeAndCreate(param, &h), NT_CNN_ERR_HW_NO_SLOT);

    // The blob pointer is fetched before the release, and its run word made non-zero so that the
    // clearing can be seen.
    auto* releasedBlob = static_cast<NT_CNN_MODEL_BLOB*>(handles[40]->hwBlob);
    releasedBlob->runWord = 5;
    const uint32_t logBefore = vendor_ai_test_call_log_length();
    EXPECT_EQ(NT_CNN_Release(handles[40]), 0);
    EXPECT_EQ(releasedBlob->runWord, 0u);
    // Exactly two vendor calls are expected, the engine shut down before the general part.
    ASSERT_EQ(vendor_ai_test_call_log_length(), logBefore + 2);
    EXPECT_EQ(vendor_ai_test_call_at(logBefore), VENDOR_AI_CALL_ENG_UNINIT);
    EXPECT_EQ(vendor_ai_test_call_at(logBefore + 1), VENDOR_AI_CALL_GEN_UNINIT);
    EXPECT_EQ(g_hw_net_id[40], 0);

    param = paramFor(placeRecipe(modelkit::HwModelRecipe{}));
    ASSERT_EQ(sizeAndCreate(param, &h), 0);
    // With every other slot taken, the new instance can only get the one just freed.
    EXPECT_EQ(h->hwSlot, 40);
    // Releasing the old instance again leaves the new owner of slot 40 alone.
    EXPECT_EQ(NT_CNN_Release(handles[40]), 0);
    EXPECT_EQ(g_hw_net_id[40], 1);
    EXPECT_EQ(vendor_ai_test_slot_state(40), VENDOR_AI_SLOT_LOADED | VENDOR_AI_SLOT_ENGINE);
    EXPECT_EQ(NT_CNN_Release(nullptr), NT_CNN_ERR_NULL);
}

// A DSP instance holds no engine slot, so neither release may reach the vendor library, and the
// second must succeed like the first.
TEST_F(PlatformLayer, ReleasingADspInstanceTwiceIsHarmless)
{
    NT_CNN_CREATE_PARAM param = paramFor(dspBlob());
    NT_CNN_HANDLE* h = nullptr;
    ASSERT_EQ(createDsp(param, &h), 0);
    const uint32_t calls = vendor_ai_test_call_log_length();
    EXPECT_EQ(NT_CNN_Release(h), 0);
    EXPECT_EQ(NT_CNN_Release(h), 0);
    EXPECT_EQ(vendor_ai_test_call_log_length(), calls);
}

TEST_F(PlatformLayer, ProcessChecksThenDispatches)
{
    NT_CNN_CREATE_PARAM param = paramFor(dspBlob());
    NT_CNN_HANDLE* h = nullptr;
    ASSERT_EQ(createDsp(param, &h), 0);
    // Static storage makes both records all zero, which gives the empty input used in the last
    // check.
    static NT_CNN_PROC_PARAM in;
    static NT_CNN_PROC_OUTPUT out;
    EXPECT_EQ(NT_CNN_Process(nullptr, &in, 768, &out, 2176), NT_CNN_ERR_NULL);
    // One byte more than the accepted 768 is refused, so the record size must match exactly.
    EXPECT_EQ(NT_CNN_Process(h, &in, 769, &out, 2176), NT_CNN_ERR_RECORD_SIZE);
    // The DSP branch checks the input against the instance first: an empty record has no shape.
    EXPECT_EQ(NT_CNN_Process(h, &in, 768, &out, 2176), NT_CNN_ERR_INPUT_SHAPE);
}

} // namespace
