// Engine interface: result mapping, models, creation checks, process conversions and
// configuration, with kit blobs in platform memory.
#include <cstring>
#include <string>
#include <vector>

#include "engine_testing.h"
#include "hw_fixture.h"
#include "nt_cnn.h"
#include "nt_cnn_errors.h"
#include "vendor_ai_test_control.h"
#include "vzann.h"

namespace {

// The rows pin the edges of the mapping. Zero becomes 1, and a small negative code becomes
// 0x86211000 plus its magnitude, so -19 gives 0x86211013. The range ends at -47: -48 comes back
// unchanged, as do 2 and a value that is already a mapped code, so mapping a result twice does no
// harm to such codes.
TEST(VzannResult, Mapping)
{
    struct Case {
        int32_t in;
        uint32_t out;
    } cases[] = {{0, 1},
                 {1, 0x86211000u},
                 {-1, 0x86211001u},
                 {-19, 0x86211013u},
                 {-47, 0x8621102Fu},
                 {-48, 0xFFFFFFD0u},
                 {static_cast<int32_t>(0x86211183), 0x86211183u},
                 {2, 2}};
    for (const Case& c : cases)
        EXPECT_EQ(static_cast<uint32_t>(VZANN_MapResult(c.in)), c.out) << c.in;
    EXPECT_TRUE(vezengine_test_is_version_word(VZANN_GetVersion())) << std::hex << VZANN_GetVersion();
    // The top eleven bits hold two fields, 4 in the upper six and 8 in the lower five, which
    // together make 136. The bits below are left to the word check above, so they can change
    // without breaking this line.
    EXPECT_EQ(VZANN_GetVersion() >> 21, (4u << 5) | 8u);
}

class Vzann : public HwNetTest {
protected:
    // A caller's blob in platform memory, size bytes long.
    std::vector<uint8_t> kitBlob(uint32_t size, modelkit::HwModelRecipe recipe = {})
    {
        // The first build only measures the recipe; the shortfall then goes into diffBytes for the
        // second build. A size at or below the plain size adds no padding and returns a blob
        // longer than asked for, so tests that pass a literal size rely on it being large enough.
        // The bytes still have to go through placeBlob before the engine sees them.
        const uint32_t plain = static_cast<uint32_t>(modelkit::buildHwModel(recipe).size());
        recipe.diffBytes = size > plain ? size - plain : 0;
        return modelkit::buildHwModel(recipe);
    }

    // Model memory and the model built in it.
    VZANN_MODEL* createModel(uint8_t* blob, uint32_t size)
    {
        // Follows the order the interface expects: ask for the size, supply memory of that size,
        // then create. The checks are EXPECT because gtest's ASSERT macros need a function
        // returning void; after a failure the caller may therefore get a null model.
        VZANN_MODEL_PARAM param{};
        param.size = size;
        param.blob = blob;
        MEM_TAB tab{};
        EXPECT_EQ(VZANN_GetModelMemSize(&param, &tab), VZANN_OK);
        tab.base = memory_->block(tab.size);
        VZANN_MODEL* model = nullptr;
        EXPECT_EQ(VZANN_CreateModel(&param, &tab, &model), VZANN_OK);
        return model;
    }

    // Describes the smallest request the creation tests start from: one U8 input of shape 1x3xhxw
    // and one extension of kind 0 carrying the model. Tests that need a refusal change one thing
    // in a fresh copy, so the remaining fields must stay acceptable.
    static VZANN_CREATE_PARAM createParamFor(VZANN_MODEL* model, uint32_t h = 32, uint32_t w = 32)
    {
        VZANN_CREATE_PARAM p{};
        p.inputCount = 1;
        const uint32_t shape[4] = {1, 3, h, w};
        std::memcpy(p.inputs[0].blob.shape, shape, sizeof shape);
        p.inputs[0].blob.dataType = VZANN_DT_U8;
        p.extCount = 1;
        p.ext[0] = {0, model};
        return p;
    }

    void allocate(MEM_TAB* tab, int entries) { memory_->allocate(tab, entries); }

    void* createNet(VZANN_CREATE_PARAM& param)
    {
        // Creation takes a table of two entries, both sized by the query and then given memory by
        // the fixture. If creation fails, the kit's last refusal is printed with the failure,
        // since the returned code alone may not tell which kit check said no.
        MEM_TAB tab[2] = {};
        EXPECT_EQ(VZANN_GetMemSize(&param, tab), VZANN_OK);
        allocate(tab, 2);
        void* handle = nullptr;
        EXPECT_EQ(VZANN_Create(&param, tab, &handle), VZANN_OK) << vendor_ai_test_last_refusal();
        return handle;
    }
};

TEST_F(Vzann, ModelSizeAndItsRepeat)
{
    std::vector<uint8_t> bytes = kitBlob(10000);
    ASSERT_EQ(bytes.size(), 10000u);
    uint8_t* blob = placeBlob(bytes);
    VZANN_MODEL_PARAM param{};
    param.size = 10000;
    param.blob = blob;
    MEM_TAB tab{};
    ASSERT_EQ(VZANN_GetModelMemSize(&param, &tab), VZANN_OK);
    // The table asks for 496 bytes more than the 10000-byte blob, because the model record and its
    // other data share the block with the blob's copy. The total is a multiple of the 32-byte
    // alignment.
    EXPECT_EQ(tab.size, 10496u);
    EXPECT_EQ(tab.alignment, 32u);
    EXPECT_EQ(tab.space, 20u);
    EXPECT_EQ(tab.attrs, 1u);
    EXPECT_EQ(tab.plat, 4u);
    EXPECT_EQ(reinterpret_cast<NT_CNN_MODEL_BLOB*>(blob)->netScrambled, 0u);

    // The snapshot is taken after the first query, not before it, because that query may rewrite
    // the net section in place and leaves netScrambled at zero. A second query on the same blob
    // must then change nothing; undoing the scrambling twice would ruin the net.
    const std::vector<uint8_t> once(blob, blob + 10000);
    MEM_TAB again{};
    ASSERT_EQ(VZANN_GetModelMemSize(&param, &again), VZANN_OK);
    EXPECT_EQ(again.size, 10496u);
    EXPECT_EQ(std::vector<uint8_t>(blob, blob + 10000), once);

    EXPECT_EQ(VZANN_GetModelMemSize(nullptr, &tab), VZANN_ERR_NULL);
    EXPECT_EQ(VZANN_GetModelMemSize(&param, nullptr), VZANN_ERR_NULL);
    param.size = 0;
    EXPECT_EQ(VZANN_GetModelMemSize(&param, &tab), VZANN_ERR_MODEL_SIZE);
}

TEST_F(Vzann, HeaderOffsetsAreCheckedBeforeTheBlobIsTouched)
{
    modelkit::DspModelRecipe recipe;
    recipe.fault = modelkit::DspFault::OffsetsPastBlob;
    const std::vector<uint8_t> bytes = modelkit::buildDspModel(recipe);
    uint8_t* blob = placeBlob(bytes);
    VZANN_MODEL_PARAM param{};
    param.size = static_cast<uint32_t>(bytes.size());
    param.blob = blob;
    MEM_TAB tab{};
    EXPECT_EQ(VZANN_GetModelMemSize(&param, &tab), VZANN_ERR_BLOB_LAYOUT);
    // A refused blob must come back byte for byte as it was placed, which shows that the offsets
    // are checked before any in-place rewriting starts.
    EXPECT_EQ(std::vector<uint8_t>(blob, blob + bytes.size()), bytes);
    // The query gave no usable table, so one is filled by hand with the size, alignment, space,
    // attributes and platform that creation accepts. With those in order, the refusal can only
    // come from the blob's layout.
    tab = {1 << 16, 32, 20, 1, blob + bytes.size(), 0, 4};
    VZANN_MODEL* model = nullptr;
    EXPECT_EQ(VZANN_CreateModel(&param, &tab, &model), VZANN_ERR_BLOB_LAYOUT);
    // A blob size shorter than the header says.
    std::vector<uint8_t> good = kitBlob(4000);
    param.blob = placeBlob(good);
    // One byte less than the header's endOffset is the smallest shortfall, so this catches a
    // comparison that is off by one.
    param.size = reinterpret_cast<NT_CNN_MODEL_BLOB*>(param.blob)->endOffset - 1;
    EXPECT_EQ(VZANN_GetModelMemSize(&param, &tab), VZANN_ERR_BLOB_LAYOUT);
}

// Blobs made from outside: the regions must follow the 256-byte header, and the net section
// must hold the kit's header and every part that header announces, before the kit is asked.
TEST_F(Vzann, NetSectionMustFollowTheHeaderAndHoldTheKitsParts)
{
    // Builds a zeroed blob and sets just four header words, at byte offsets 196, 204, 208 and 216.
    // Each case can thus break one relation between the regions while the rest of the header stays
    // zero.
    auto blobOf = [](uint32_t bytes, uint32_t data, uint32_t net, uint32_t end, uint32_t scrambled) {
        std::vector<uint8_t> b(bytes, 0);
        const uint32_t words[][2] = {{196, data}, {204, net}, {208, end}, {216, scrambled}};
        for (const auto& w : words)
            std::memcpy(&b[w[0]], &w[1], 4);
        return b;
    };
    // Writes a 64-byte kit header at the given offset of a copy of the blob. The sizes s1 and s2
    // of the two parts are words 6 and 7; the words not listed are zero.
    auto withKitHeader = [](std::vector<uint8_t> b, uint32_t at, uint32_t s1, uint32_t s2) {
        const uint32_t header[16] = {0x314E4E53u, 1, 1, 0, 1, 0, s1, s2, 0, 1, 64, 64};
        std::memcpy(&b[at], header, sizeof header);
        return b;
    };
    // The sizes sit close to the limits. A section from 256 to 288 has 32 bytes where the kit
    // header needs 64. In the part 2 case the section has 256 bytes: the header and part 1 take 64
    // + 128 = 192, and another 200 no longer fit. The scrambled case starts the net at 0, so
    // unscrambling in place would overwrite the header itself.
    const struct {
        const char* what;
        std::vector<uint8_t> bytes;
    } cases[] = {
        {"empty net section at the end", blobOf(256, 0, 256, 256, 0)},
        {"empty net section, data after the header", blobOf(256, 256, 256, 256, 0)},
        {"net section shorter than the kit header", blobOf(288, 256, 256, 288, 0)},
        {"part 1 past the section", withKitHeader(blobOf(320, 256, 256, 320, 0), 256, 4096, 0)},
        {"part 2 past the section", withKitHeader(blobOf(512, 256, 256, 512, 0), 256, 128, 200)},
        {"scrambled net section over the header", blobOf(256, 0, 0, 256, 1)},
        {"data region over the header", blobOf(512, 128, 256, 512, 0)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Resetting for each case starts the call counters at zero, so the count checked at the
        // end of the loop body belongs to this blob alone.
        vendor_ai_test_reset();
        uint8_t* blob = placeBlob(c.bytes);
        VZANN_MODEL_PARAM param{};
        param.size = static_cast<uint32_t>(c.bytes.size());
        param.blob = blob;
        MEM_TAB tab{};
        EXPECT_EQ(VZANN_GetModelMemSize(&param, &tab), VZANN_ERR_BLOB_LAYOUT);
        EXPECT_EQ(std::memcmp(blob, c.bytes.data(), 256), 0); // the header is never rewritten
        tab = {1 << 16, 32, 20, 1, memory_->block(1 << 16), 0, 4};
        VZANN_MODEL* model = nullptr;
        EXPECT_EQ(VZANN_CreateModel(&param, &tab, &model), VZANN_ERR_BLOB_LAYOUT);
        // The count covers both the query and the creation. Zero means that the engine refused on
        // its own checks, before the kit was handed sizes it would have followed out of the
        // section.
        EXPECT_EQ(vendor_ai_test_call_count(VENDOR_AI_CALL_OUTPUT_INFO_SIZE), 0u);
    }
}

TEST_F(Vzann, CreateModelCopiesTheBlob)
{
    const std::vector<uint8_t> bytes = kitBlob(6000);
    uint8_t* blob = placeBlob(bytes);
    VZANN_MODEL* model = createModel(blob, 6000);
    ASSERT_NE(model, nullptr);
    // The model record takes the first 128 bytes of the block and the blob's copy follows
    // directly. The comparison with the source holds because the size query has already left that
    // source in its final form.
    EXPECT_EQ(reinterpret_cast<uint8_t*>(model->blob), reinterpret_cast<uint8_t*>(model) + 128);
    EXPECT_EQ(std::memcmp(model->blob, blob, 6000), 0);
    EXPECT_NE(model->outputInfo, nullptr);
    EXPECT_EQ(VZANN_ReleaseModel(model), VZANN_OK);

    VZANN_MODEL_PARAM param{0, 6000, blob, {}};
    MEM_TAB good{};
    ASSERT_EQ(VZANN_GetModelMemSize(&param, &good), VZANN_OK);
    allocate(&good, 1);
    // Each row spoils one property of an otherwise good table, so the code names the check that
    // fired. The size of 6100 would hold the 6000-byte blob by itself but not with the 128 bytes
    // in front of it, which make 6128.
    struct Case {
        void (*edit)(MEM_TAB&);
        int32_t code;
    } cases[] = {
        {[](MEM_TAB& t) { t.base = nullptr; }, VZANN_ERR_NULL},
        {[](MEM_TAB& t) { t.alignment = 64; }, VZANN_ERR_ALIGNMENT},
        {[](MEM_TAB& t) { t.attrs = 0; }, VZANN_ERR_ATTRS},
        {[](MEM_TAB& t) { t.space = 2; }, VZANN_ERR_SPACE},
        {[](MEM_TAB& t) { t.plat = 3; }, VZANN_ERR_PLAT},
        {[](MEM_TAB& t) { t.size = 6100; }, VZANN_ERR_NO_MEMORY},
    };
    for (const Case& c : cases) {
        MEM_TAB tab = good;
        c.edit(tab);
        VZANN_MODEL* m = nullptr;
        EXPECT_EQ(VZANN_CreateModel(&param, &tab, &m), c.code);
    }
    EXPECT_EQ(VZANN_CreateModel(&param, &good, nullptr), VZANN_ERR_NULL);

    // A blob said to be 2 GiB or larger does not fit a 64 KiB table.
    MEM_TAB small = good;
    small.size = 64 * 1024;
    small.base = memory_->block(small.size);
    // These sizes catch 32-bit arithmetic: 0x80000000 is negative as a signed number, and
    // 0xFFFFFFC0 plus 128 wraps round to 64, which would seem to fit. The real blob has only 6000
    // bytes, so the refusal must come before any copying.
    for (const uint32_t claimed : {0x80000000u, 0xFFFFFFC0u}) {
        VZANN_MODEL_PARAM huge{0, claimed, blob, {}};
        VZANN_MODEL* m = nullptr;
        EXPECT_EQ(VZANN_CreateModel(&huge, &small, &m), VZANN_ERR_NO_MEMORY) << std::hex << claimed;
        EXPECT_EQ(m, nullptr);
    }
}

TEST_F(Vzann, ExtensionChecks)
{
    VZANN_MODEL* model = createModel(placeBlob(kitBlob(4000)), 4000);
    VZANN_CREATE_PARAM param = createParamFor(model);
    MEM_TAB reference[2] = {};
    ASSERT_EQ(VZANN_GetMemSize(&param, reference), VZANN_OK);
    EXPECT_EQ(reference[0].space, 20u);
    EXPECT_EQ(reference[0].plat, 4u);
    EXPECT_EQ(reference[0].attrs, 1u);
    EXPECT_EQ(reference[1].attrs, 0u);
    allocate(reference, 2);

    // With one extension the words of a second are never read.
    std::memset(reinterpret_cast<uint8_t*>(&param) + 1460, 0xEE, 1520 - 1460);
    MEM_TAB tab[3] = {};
    // Entry 2 lies behind the two entries the query fills; the marker 77 must survive, because
    // callers pass tables of exactly two.
    tab[2].size = 77;
    ASSERT_EQ(VZANN_GetMemSize(&param, tab), VZANN_OK);
    EXPECT_EQ(tab[0].size, reference[0].size);
    EXPECT_EQ(tab[2].size, 77u);

    struct Case {
        void (*edit)(VZANN_CREATE_PARAM&);
        int32_t code;
    } cases[] = {
        {[](VZANN_CREATE_PARAM& p) { p.extCount = 0; }, VZANN_ERR_EXTENSION},
        {[](VZANN_CREATE_PARAM& p) { p.ext[0].value = nullptr; }, VZANN_ERR_EXTENSION},
        {[](VZANN_CREATE_PARAM& p) { p.ext[0].kind = 1; }, VZANN_ERR_EXTENSION_KIND},
        {[](VZANN_CREATE_PARAM& p) {
             // Kind 1 is an accepted kind for the second extension, so what is refused here is its
             // null value. The next row does the reverse, with a usable pointer and an unknown
             // kind.
             p.extCount = 2, p.ext[1] = {1, nullptr};
         },
         VZANN_ERR_EXTENSION},
        {[](VZANN_CREATE_PARAM& p) {
             p.extCount = 2, p.ext[1] = {2, &p};
         },
         VZANN_ERR_EXTENSION_KIND},
        {[](VZANN_CREATE_PARAM& p) { p.inputCount = 0; }, static_cast<int32_t>(0x86211055)},
    };
    for (const Case& c : cases) {
        VZANN_CREATE_PARAM p = createParamFor(model);
        c.edit(p);
        EXPECT_EQ(VZANN_GetMemSize(&p, tab), c.code);
        void* h = nullptr;
        // The reference table is complete and has memory, so creation must fail on the parameters,
        // and with the same code as the size query.
        EXPECT_EQ(VZANN_Create(&p, reference, &h), c.code);
    }
    EXPECT_EQ(VZANN_GetMemSize(nullptr, tab), VZANN_ERR_NULL);
}

TEST_F(Vzann, CreateChecksTheTable)
{
    VZANN_MODEL* model = createModel(placeBlob(kitBlob(4000)), 4000);
    VZANN_CREATE_PARAM param = createParamFor(model);
    MEM_TAB good[2] = {};
    ASSERT_EQ(VZANN_GetMemSize(&param, good), VZANN_OK);
    allocate(good, 2);
    // Rows name the entry they spoil because the two entries differ in what they must hold: attrs
    // is 1 for entry 0 and 0 for entry 1, so swapping these values is an error in both places.
    struct Case {
        int entry;
        void (*edit)(MEM_TAB&);
        int32_t code;
    } cases[] = {
        {0, [](MEM_TAB& t) { t.size = 0; }, VZANN_ERR_NO_MEMORY},
        {1, [](MEM_TAB& t) { t.size = 0; }, VZANN_ERR_NO_MEMORY},
        {1, [](MEM_TAB& t) { t.alignment = 16; }, VZANN_ERR_ALIGNMENT},
        {0, [](MEM_TAB& t) { t.attrs = 0; }, VZANN_ERR_ATTRS},
        {1, [](MEM_TAB& t) { t.attrs = 1; }, VZANN_ERR_ATTRS},
        {0, [](MEM_TAB& t) { t.space = 21; }, VZANN_ERR_SPACE},
        {1, [](MEM_TAB& t) { t.plat = 0; }, VZANN_ERR_PLAT},
        {1, [](MEM_TAB& t) { t.base = nullptr; }, static_cast<int32_t>(0x8621109f)},
    };
    // One property at a time over both entries: a zero size of entry 1 is found before a
    // wrong alignment of entry 0.
    {
        MEM_TAB tab[2] = {good[0], good[1]};
        tab[0].alignment = 64;
        tab[1].size = 0;
        void* h = nullptr;
        EXPECT_EQ(VZANN_Create(&param, tab, &h), VZANN_ERR_NO_MEMORY);
    }
    for (const Case& c : cases) {
        MEM_TAB tab[2] = {good[0], good[1]};
        c.edit(tab[c.entry]);
        void* h = nullptr;
        EXPECT_EQ(VZANN_Create(&param, tab, &h), c.code) << c.entry;
    }
    // A 64-bit input type is accepted at creation.
    param.inputs[0].blob.dataType = VZANN_DT_U64;
    void* h = nullptr;
    // The unedited table still works here, since the loop above altered only copies of its
    // entries.
    EXPECT_EQ(VZANN_Create(&param, good, &h), VZANN_OK);
    EXPECT_EQ(static_cast<NT_CNN_HANDLE*>(h)->createParam.inputType[0], 7u);
}

TEST_F(Vzann, KitModelEndToEnd)
{
    const std::vector<uint8_t> bytes = kitBlob(5000);
    VZANN_MODEL* model = createModel(placeBlob(bytes), 5000);
    VZANN_CREATE_PARAM param = createParamFor(model, 24, 40);
    uint32_t priority = 9;
    // The extension of kind 1 passes an array of queue words. The first, 0x1111, must end up as
    // the handle's hwqmInstance, while the priority comes separately through param.priority.
    uint32_t queues[2] = {0x1111, 0x2222};
    param.extCount = 2;
    param.ext[1] = {1, queues};
    param.priority = &priority;
    param.createFlag = 1;
    void* handle = createNet(param);
    ASSERT_NE(handle, nullptr);
    auto* h = static_cast<NT_CNN_HANDLE*>(handle);
    // The net uses the model's blob in place instead of copying it, so the model has to outlive
    // the net. That is why the handle is released before the model further down.
    EXPECT_EQ(h->hwBlob, model->blob);
    EXPECT_EQ(h->createParam.model, model);
    EXPECT_EQ(h->createParam.inputShape[0][2], 24u);
    EXPECT_EQ(h->createParam.batchCount, 1u);
    EXPECT_EQ(h->createParam.createFlag, 1);
    EXPECT_EQ(h->hwqmInstance, reinterpret_cast<void*>(uintptr_t{0x1111}));
    EXPECT_EQ(h->hwqmPriority, 9u);
    EXPECT_EQ(g_hw_net_id[h->hwSlot], 1);

    EXPECT_EQ(VZANN_Release(handle), VZANN_OK);
    // The handle's memory belongs to the fixture, so its slot field can still be read after the
    // release. If the release has set the slot negative, entry 0 is looked at instead of indexing
    // below the array.
    EXPECT_EQ(g_hw_net_id[h->hwSlot < 0 ? 0 : h->hwSlot], 0);
    EXPECT_EQ(vendor_ai_test_slot_state(0), 0u);
    EXPECT_EQ(VZANN_ReleaseModel(model), VZANN_OK);
}

// Adds a created net and one valid input to the fixture. The pixels are an ordinary member array
// and not platform memory, so run() is not expected to succeed: a request that passes the argument
// checks and conversions ends in kJobUnavailable, which these tests read as "accepted so far".
class VzannProcess : public Vzann {
protected:
    void* handle = nullptr;
    VZANN_PROC_INPUT in{};
    VZANN_PROC_OUTPUT out{};
    uint8_t pixels[3 * 32 * 32] = {};

    void SetUp() override
    {
        Vzann::SetUp();
        VZANN_MODEL* model = createModel(placeBlob(kitBlob(4000)), 4000);
        VZANN_CREATE_PARAM param = createParamFor(model);
        handle = createNet(param);
        in.inputCount = 1;
        setInput(0, 0);
    }
    void setInput(uint32_t i, uint32_t format)
    {
        VZANN_INPUT_BLOB& b = in.inputs[i];
        b.blob.ndims = 4;
        const uint32_t shape[4] = {1, 3, 32, 32};
        std::memcpy(b.blob.shape, shape, sizeof shape);
        std::memcpy(b.blob.strideDims, shape, sizeof shape);
        b.blob.dataType = VZANN_DT_U8;
        b.blob.data = pixels;
        b.format = format;
    }
    // The defaults 1256 and 3012 are the byte sizes VZANN_Process accepts for its input and output
    // records; the refusal tests pass other values to show that they are compared.
    int32_t run(uint32_t type = 0, uint32_t inSize = 1256, uint32_t outSize = 3012)
    {
        return VZANN_Process(handle, type, &in, inSize, &out, outSize);
    }
    // The converted request stays in the handle after a failed run, which lets a test inspect it
    // although no job was done.
    NT_CNN_PROC_PARAM& platformInput() { return static_cast<NT_CNN_HANDLE*>(handle)->procParam; }
};

// The job body refuses these tests' pixels, which are not placed for the neural engine (a
// YUV-format input whose physical address is not on 16 bytes).
constexpr int32_t kJobUnavailable = static_cast<int32_t>(0x86211004);

TEST_F(VzannProcess, InputsReachTheProcessEntryConverted)
{
    in.inputCount = 3;
    setInput(1, 5);
    setInput(2, 6);
    in.inputs[2].blob.layout = 5;
    in.inputs[2].blob.dataType = VZANN_DT_F32;
    in.inputs[1].roiEnable = 1;
    in.inputs[1].roiX = 4.9f;
    in.inputs[1].roiY = 2.0f;
    in.inputs[1].roiW = 10.5f;
    in.inputs[1].roiH = 3.0f;
    ASSERT_EQ(run(), kJobUnavailable);
    const NT_CNN_PROC_PARAM& p = platformInput();
    EXPECT_EQ(p.inputCount, 3u);
    EXPECT_EQ(p.format[0], 10u);
    EXPECT_EQ(p.format[1], 11u);
    EXPECT_EQ(p.format[2], 0u);
    EXPECT_EQ(p.inputs[2].storeFormat, 4u);
    EXPECT_EQ(p.inputs[2].dataType, 6u);
    EXPECT_EQ(p.inputs[0].data, pixels);
    EXPECT_EQ(p.inputs[0].shape[3], 32u);
    const int32_t whole[4] = {0, 0, 32, 32};
    const int32_t given[4] = {4, 2, 10, 3};
    EXPECT_EQ(std::memcmp(p.roi[0], whole, sizeof whole), 0);
    EXPECT_EQ(std::memcmp(p.roi[1], given, sizeof given), 0);
}

TEST_F(VzannProcess, RegionOfInterest)
{
    // Values are cut toward zero before they are judged, so x -0.5 counts as 0 and passes, while
    // height 2.9 counts as 2 and fails the minimum of 3. The far edge is inclusive: 29 + 3 = 32
    // fits the frame and 30 + 3 = 33 does not.
    struct Case {
        float x, y, w, h;
        int32_t code;
    } cases[] = {
        {0, 0, 3, 3, kJobUnavailable}, {29, 29, 3, 3, kJobUnavailable},   {-1, 0, 3, 3, VZANN_ERR_ROI},
        {0, 0, 2, 3, VZANN_ERR_ROI},   {0, 0, 3, 2.9f, VZANN_ERR_ROI},    {30, 0, 3, 3, VZANN_ERR_ROI},
        {0, 0, 32, 33, VZANN_ERR_ROI}, {-0.5f, 0, 3, 3, kJobUnavailable},
    };
    for (const Case& c : cases) {
        in.inputs[0].roiEnable = 1;
        in.inputs[0].roiX = c.x;
        in.inputs[0].roiY = c.y;
        in.inputs[0].roiW = c.w;
        in.inputs[0].roiH = c.h;
        EXPECT_EQ(run(), c.code) << c.x << " " << c.y << " " << c.w << " " << c.h;
    }
}

TEST_F(VzannProcess, Refusals)
{
    struct Case {
        const char* what;
        void (*edit)(VZANN_PROC_INPUT&);
        int32_t code;
    } cases[] = {
        {"layout 4", [](VZANN_PROC_INPUT& p) { p.inputs[0].blob.layout = 4; }, VZANN_ERR_LAYOUT},
        {"64-bit type", [](VZANN_PROC_INPUT& p) { p.inputs[0].blob.dataType = VZANN_DT_S64; }, VZANN_ERR_DATA_TYPE},
        {"format 7", [](VZANN_PROC_INPUT& p) { p.inputs[0].format = 7; }, VZANN_ERR_FORMAT},
        {"ndims 0", [](VZANN_PROC_INPUT& p) { p.inputs[0].blob.ndims = 0; }, VZANN_ERR_NDIMS},
        {"ndims 9", [](VZANN_PROC_INPUT& p) { p.inputs[0].blob.ndims = 9; }, VZANN_ERR_NDIMS},
        {"no data", [](VZANN_PROC_INPUT& p) { p.inputs[0].blob.data = nullptr; }, VZANN_ERR_NULL},
        {"no inputs", [](VZANN_PROC_INPUT& p) { p.inputCount = 0; }, VZANN_ERR_INPUT_COUNT},
        {"nine inputs", [](VZANN_PROC_INPUT& p) { p.inputCount = 9; }, VZANN_ERR_INPUT_COUNT},
    };
    // Each case edits the shared input in place, so it is restored from this copy before every
    // edit and once more before the size checks.
    const VZANN_PROC_INPUT good = in;
    for (const Case& c : cases) {
        in = good;
        c.edit(in);
        EXPECT_EQ(run(), c.code) << c.what;
    }
    in = good;
    EXPECT_EQ(run(2), VZANN_ERR_PROC_SIZE);
    EXPECT_EQ(run(0, 1255), VZANN_ERR_PROC_SIZE);
    EXPECT_EQ(run(0, 1256, 3000), VZANN_ERR_PROC_SIZE);
    EXPECT_EQ(VZANN_Process(nullptr, 0, &in, 1256, &out, 3012), VZANN_ERR_NULL);
}

TEST_F(VzannProcess, Configuration)
{
    VZANN_CONFIG_VALUE v{351, 2};
    // Type 351 passes the engine's own checks and reaches the platform, whose refusal -19 comes
    // back mapped as 0x86211013. The value record is rewritten on the way, so v has to be filled
    // again before each later call.
    EXPECT_EQ(VZANN_SetConfig(handle, 330, &v, 8), static_cast<int32_t>(0x86211013));
    EXPECT_EQ(v.type, 1u); // rewritten to the platform's type
    v = {351, 1};
    EXPECT_EQ(VZANN_SetConfig(handle, 331, &v, 8), VZANN_ERR_CONFIG_KEY);
    v = {999, 1};
    EXPECT_EQ(VZANN_SetConfig(handle, 330, &v, 8), VZANN_ERR_VALUE_TYPE);
    v = {350, 1};
    EXPECT_EQ(VZANN_SetConfig(handle, 330, &v, 8), VZANN_ERR_VALUE_TYPE);
    v = {301, 0};
    EXPECT_EQ(VZANN_GetConfig(handle, 330, &v, 8), VZANN_ERR_VALUE_TYPE);
    v = {302, 0x77};
    EXPECT_EQ(VZANN_SetConfig(handle, 330, &v, 8), VZANN_OK);
    uint32_t handleWord = 0;
    // Type 302 stores its value directly in the handle, at byte 200. Reading the raw bytes pins
    // that offset as well as the value.
    std::memcpy(&handleWord, static_cast<uint8_t*>(handle) + 200, 4);
    EXPECT_EQ(handleWord, 0x77u);
    v = {351, 1};
    EXPECT_EQ(VZANN_SetConfig(handle, 330, &v, 4), static_cast<int32_t>(0x8621100d));
    EXPECT_EQ(VZANN_SetConfig(nullptr, 330, &v, 8), VZANN_ERR_NULL);
}

} // namespace
