// The face support kit's sections and network wrapper over the scripted engine: every fault of
// a model file is refused with its code without a read outside the file, the memory tables ask
// for what the engine and the cursor need, the engine sees the records the net configurations
// describe, and a failure half way releases what was made. The libraries' own table handling
// (checks, slack, carving) is tested last.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "dfr_kit.h"
#include "dfr_mem_tab.h"
#include "face_kit.h"
#include "fake_engine.h"
#include "guarded_memory.h"

namespace {

using modelkit::FaceNet;
using modelkit::FaceSection;

// Blob bytes of a size whose model the scripted engine sizes at exactly `size` + 128.
std::vector<uint8_t> blob(uint8_t fill, uint32_t size = 896)
{
    // Filled with one value, so blobs of different fill tell the nets of a section apart. At the
    // default 896 bytes a model needs 1,024 bytes, the unit behind the sums 1,024 and 2,048 in the
    // tests below.
    return std::vector<uint8_t>(size, fill);
}

// Builds a section whose nets differ only in their blob. Each net takes one channel, 64 high and
// 96 wide; the closing 7 and 9 are marker values that the workspace test finds again in the
// engine's model parameters.
FaceSection section(uint32_t nets, const std::string& version = "v1")
{
    FaceSection s;
    s.version = version;
    for (uint32_t i = 0; i < nets; ++i)
        s.nets.push_back(FaceNet{blob(static_cast<uint8_t>(0x10 + i)), modelkit::faceNetConfig(1, 64, 96), 7, 9});
    // The size matters to the fault table: moving this block to the file's end minus 99 leaves it
    // exactly one byte short.
    s.privateBlock = std::vector<uint8_t>(100, 0);
    return s;
}

// The model file in a heap block of exactly its size, so that any read past it is caught.
class ModelFile {
public:
    // An empty file still gets a block of one byte, so the data pointer is never null and the size
    // alone says that there is nothing to read.
    explicit ModelFile(const std::vector<uint8_t>& bytes) : data_(new uint8_t[bytes.size() ? bytes.size() : 1])
    {
        std::memcpy(data_.get(), bytes.data(), bytes.size());
        model_ = {static_cast<uint32_t>(bytes.size()), data_.get()};
    }
    const DFR_MODEL* get() const { return &model_; }

private:
    std::unique_ptr<uint8_t[]> data_;
    DFR_MODEL model_{};
};

const DFR_PROC_PARAM kParam{0, 1, 96, 96, 64, 0, 0, 0};

// Passing no handle pointer selects the sizing pass, which only fills the table. The table is
// cleared first, so what a test reads afterwards comes from that call.
uint32_t sizeHandle(const DFR_MODEL* model, MEM_TAB (&tab)[5])
{
    std::memset(tab, 0, sizeof tab);
    return DFR_Cnn_Module_InitHandle(model, kParam, "Detect", tab, nullptr);
}

// Sizes and builds a handle; the module record and the memory live in the test.
struct Handle {
    objectfind_test::GuardedMemory memory;
    MEM_TAB tab[5] = {};
    DFR_CNN_MODULE record{};
    DFR_CNN_MODULE* module = &record;
    // Runs the two passes in the order the kit needs: size, allocate what the table asks for, then
    // the same call with a handle pointer. A sizing error returns at once, before any memory is
    // allocated, so a fault found while sizing gives the same code here.
    uint32_t build(const DFR_MODEL* model)
    {
        if (const uint32_t rc = sizeHandle(model, tab); rc != DFR_OK)
            return rc;
        memory.allocate(tab, 5);
        return DFR_Cnn_Module_InitHandle(model, kParam, "Detect", tab, &module);
    }
};

class KitModule : public ::testing::Test {
protected:
    void SetUp() override { fake_engine::reset(); }
    void TearDown() override { fake_engine::reset(); }
};

// One way to damage a good file, with the code expected from the sizing pass alone and the code
// expected from a complete build.
struct Fault {
    const char* what;
    std::function<void(modelkit::FaceModelFile&)> breakIt;
    uint32_t sizing, build;
};

TEST_F(KitModule, EveryModelFaultIsRefusedWithoutAReadOutsideTheFile)
{
    using modelkit::putU32;
    // Offsets counted back from the end place a part so that it barely overruns. A section head
    // takes 112 bytes, so one starting at end - 111 lacks a single byte, which a bound check off
    // by one would let through.
    const auto end = [](modelkit::FaceModelFile& f) { return static_cast<uint32_t>(f.bytes.size()); };
    // The last two columns are the codes of sizing and of building. Bad input or output counts and
    // oversized inputs sit in a net's configuration: sizing lets them pass and the build refuses
    // them. A blob size of 0 comes back with a VZANN code instead of a DFR one.
    const Fault faults[] = {
        {"87 bytes", [](auto& f) { f.bytes.resize(87); }, DFR_ERR_MODEL, DFR_ERR_MODEL},
        {"unknown key", [](auto& f) { f.bytes[96] = 'X'; }, DFR_ERR_MODEL, DFR_ERR_MODEL},
        {"9 nets", [](auto& f) { putU32(f.bytes, f.layout[0].head + 96, 9); }, DFR_ERR_MODEL, DFR_ERR_MODEL},
        {"33 outputs", [](auto& f) { putU32(f.bytes, f.layout[0].config[1] + 169 * 4, 33); }, DFR_OK, DFR_ERR_MODEL},
        {"9 inputs", [](auto& f) { putU32(f.bytes, f.layout[0].config[0], 9); }, DFR_OK, DFR_ERR_MODEL},
        // Input 0's height (word 11) and width (word 12) beyond the sides of the largest picture.
        {"input 492576 high", [](auto& f) { putU32(f.bytes, f.layout[0].config[0] + 11 * 4, 492576); }, DFR_OK,
         DFR_ERR_MODEL},
        {"input 4097 wide", [](auto& f) { putU32(f.bytes, f.layout[0].config[1] + 12 * 4, 4097); }, DFR_OK,
         DFR_ERR_MODEL},
        {"table past the end",
         [](auto& f) {
             // The huge value alone would not show anything, because the search stops at the first
             // matching key. Spoiling that key as well forces the search onwards, past the end of
             // the file.
             putU32(f.bytes, 52, 0x7FFFFFFF);
             f.bytes[96] = 'X';
         },
         DFR_ERR_MODEL, DFR_ERR_MODEL},
        {"section head past the end", [&](auto& f) { putU32(f.bytes, 96 + 48, end(f) - 111); }, DFR_ERR_MODEL,
         DFR_ERR_MODEL},
        {"section offset wraps", [](auto& f) { putU32(f.bytes, 96 + 48, 0xFFFFFFF0); }, DFR_ERR_MODEL, DFR_ERR_MODEL},
        {"descriptors past the end",
         [&](auto& f) {
             // Here the 112-byte head fits exactly and ends with the file. The net count of 2,
             // written at offset 96 of that head, then announces descriptors that have no bytes
             // left.
             putU32(f.bytes, 96 + 48, end(f) - 112);
             putU32(f.bytes, end(f) - 112 + 96, 2);
         },
         DFR_ERR_MODEL, DFR_ERR_MODEL},
        {"blob past the end", [&](auto& f) { putU32(f.bytes, f.layout[0].netDesc[1] + 80, end(f) - 10); },
         DFR_ERR_MODEL, DFR_ERR_MODEL},
        {"blob size wraps", [](auto& f) { putU32(f.bytes, f.layout[0].netDesc[0] + 84, 0xFFFFFFC0); }, DFR_ERR_MODEL,
         DFR_ERR_MODEL},
        {"config past the end", [&](auto& f) { putU32(f.bytes, f.layout[0].netDesc[0] + 88, end(f) - 939); },
         DFR_ERR_MODEL, DFR_ERR_MODEL},
        {"private block past the end", [&](auto& f) { putU32(f.bytes, f.layout[0].head + 100, end(f) - 99); },
         DFR_ERR_MODEL, DFR_ERR_MODEL},
        {"private size past the end", [](auto& f) { putU32(f.bytes, f.layout[0].head + 104, 0xFFFFFFFF); },
         DFR_ERR_MODEL, DFR_ERR_MODEL},
        {"blob size 0", [](auto& f) { putU32(f.bytes, f.layout[0].netDesc[0] + 84, 0); },
         static_cast<uint32_t>(VZANN_ERR_MODEL_SIZE), static_cast<uint32_t>(VZANN_ERR_MODEL_SIZE)},
    };
    for (const Fault& fault : faults) {
        SCOPED_TRACE(fault.what);
        fake_engine::reset();
        // Every fault starts from a fresh good file, so faults do not add up. The heap copy below
        // is made after the damage and therefore has the damaged length, 87 bytes in the first
        // case.
        modelkit::FaceModelFile f = modelkit::buildFaceModel({section(2)});
        fault.breakIt(f);
        const ModelFile file(f.bytes);
        MEM_TAB tab[5];
        EXPECT_EQ(sizeHandle(file.get(), tab), fault.sizing);
        Handle h;
        EXPECT_EQ(h.build(file.get()), fault.build);
        // Some faults sit in the second net, so a build that made the first net's model before
        // finding them has to release it again.
        EXPECT_TRUE(fake_engine::record().liveModels.empty()) << "a refused handle keeps no engine model";
    }
    // An input of the largest picture's size is accepted.
    FaceSection largest = section(2);
    // The counterpart to the refusals above: a limit set too tight would pass all of them and fail
    // only here, with both sides at the allowed maximum.
    for (FaceNet& net : largest.nets)
        net.config = modelkit::faceNetConfig(3, DFR_NET_MAX_SIDE, DFR_NET_MAX_SIDE);
    const ModelFile file(modelkit::buildFaceModel({largest}).bytes);
    Handle h;
    ASSERT_EQ(h.build(file.get()), DFR_OK);
    EXPECT_EQ(DFR_Cnn_Module_Release_Handle(h.module), DFR_OK);
}

TEST_F(KitModule, SectionLookupTakesTheFirstOfEqualNamesAndRefusesNullArguments)
{
    // Both sections are stored under the same key and differ in version and net count, which shows
    // later which one was taken.
    FaceSection other = section(1, "second");
    const modelkit::FaceModelFile f = modelkit::buildFaceModel({section(1, "first"), other});
    const ModelFile file(f.bytes);
    const uint8_t* head = nullptr;
    const uint8_t* net = nullptr;
    ASSERT_EQ(GetModelInfoFromBin(file.get()->size, file.get()->data, "Detect", &head, &net), DFR_OK);
    EXPECT_EQ(head, file.get()->data + f.layout[0].head);
    // The net descriptors follow the 112-byte section head directly.
    EXPECT_EQ(net, head + 112);
    EXPECT_EQ(GetModelInfoFromBin(file.get()->size, nullptr, "Detect", &head, &net), DFR_ERR_NULL);
    EXPECT_EQ(GetModelInfoFromBin(file.get()->size, file.get()->data, nullptr, &head, &net), DFR_ERR_NULL);
    EXPECT_EQ(GetModelInfoFromBin(file.get()->size, file.get()->data, "Detect", nullptr, &net), DFR_ERR_NULL);
    // A key that is only the beginning of a stored one must not match, so the comparison has to
    // cover the whole name.
    EXPECT_EQ(GetModelInfoFromBin(file.get()->size, file.get()->data, "Detec", &head, &net), DFR_ERR_MODEL);

    Handle h;
    ASSERT_EQ(h.build(file.get()), DFR_OK);
    DFR_VERSION v{};
    ASSERT_EQ(VEZFR_Cnn_Module_GetVersion(h.module, &v), DFR_OK);
    // Building a handle resolves the name as the direct lookup does: the version comes from the
    // first section.
    EXPECT_STREQ(v.modelVersion, "first");
    EXPECT_STREQ(v.cnnVersion, "CNNv4.8.0build20211230");
    EXPECT_STREQ(h.module->algorithm, "YOLO");
    // The private block is not copied; the module points into the file's bytes. The model file
    // must therefore outlive the handle.
    EXPECT_EQ(h.module->privateData, file.get()->data + f.layout[0].privateBlock);
}

TEST_F(KitModule, HandleTableAsksForTheRoundedModelSumsAndAtLeast30720Bytes)
{
    const ModelFile one(modelkit::buildFaceModel({section(1)}).bytes);
    MEM_TAB tab[5];
    ASSERT_EQ(sizeHandle(one.get(), tab), DFR_OK);
    // A single model needs only 1,024 bytes, so the lower bound decides the size.
    EXPECT_EQ(tab[0].size, DFR_MIN_HANDLE_BYTES);
    for (const MEM_TAB& t : tab)
        EXPECT_EQ(t.alignment, 128u);
    EXPECT_EQ(tab[0].space, VZANN_MEM_SPACE);
    EXPECT_EQ(tab[0].plat, VZANN_MEM_PLAT);
    EXPECT_EQ(tab[1].size + tab[2].size + tab[3].size + tab[4].size, 0u);

    // Two models of 1,024 bytes each: a 128-aligned region of 2,048 bytes is enough.
    const ModelFile two(modelkit::buildFaceModel({section(2)}).bytes);
    // The region is filled in by hand, bypassing the sizing pass and its minimum. With 2,047 bytes
    // the first model's 1,024 still fit and the second is one byte short, so the build must fail
    // and leave no model live.
    for (const uint32_t size : {2048u, 2047u}) {
        SCOPED_TRACE(size);
        fake_engine::reset();
        void* base = nullptr;
        ASSERT_EQ(posix_memalign(&base, 128, 2048), 0);
        MEM_TAB region[5] = {};
        region[0] = {size, 128, VZANN_MEM_SPACE, 1, base, 0, VZANN_MEM_PLAT};
        DFR_CNN_MODULE record{};
        DFR_CNN_MODULE* module = &record;
        EXPECT_EQ(DFR_Cnn_Module_InitHandle(two.get(), kParam, "Detect", region, &module),
                  size == 2048 ? DFR_OK : DFR_ERR_MEMORY);
        EXPECT_EQ(fake_engine::record().liveModels.size(), size == 2048 ? 2u : 0u);
        std::free(base);
    }
}

TEST_F(KitModule, WorkspaceSharesTheLargestWorkRegionAndTheEngineSeesTheConfiguredRecords)
{
    FaceSection s = section(2);
    DFR_NET_CONFIG& c = s.nets[1].config;
    // Only the second net's configuration is changed, so the checks at index 1 below would notice
    // records mixed up between the nets.
    c.aux[0] = 0x55;
    // This 3 must not reach the engine at create time; the blob's layout is expected to be 0
    // further down.
    c.layout[0] = 3;
    c.outputCount = 2;
    c.outA[1] = 0xA1;
    c.outB[1] = 0xB1;
    // The first number is the memory an instance keeps for itself, the second its work memory.
    // Neither is a multiple of 128, which makes the rounding visible.
    fake_engine::setInstanceSizes(s.nets[0].blob, {1000, 3000});
    fake_engine::setInstanceSizes(s.nets[1].blob, {700, 1200});
    const ModelFile file(modelkit::buildFaceModel({s}).bytes);
    Handle h;
    ASSERT_EQ(h.build(file.get()), DFR_OK);
    const auto& params = fake_engine::record().modelParams;
    ASSERT_EQ(params.size(), 2u);
    EXPECT_EQ(params[1].reserved0, 7u);
    uint32_t word3 = 0;
    std::memcpy(&word3, params[1].reserved1, 4);
    EXPECT_EQ(word3, 9u);
    EXPECT_EQ(params[1].size, 896u);

    DFR_PROC_PARAM p = kParam;
    p.batchNum = 4;
    MEM_TAB tab[5] = {};
    ASSERT_EQ(DFR_Cnn_Module_Initworkspace(p, "Detect", h.module, tab, nullptr), DFR_OK);
    // Own memory is rounded up to 128 per instance and then added: 1,000 becomes 1,024 and 700
    // becomes 768. Of the work sizes, 3,000 becomes 3,072 and 1,200 becomes 1,280, and the larger
    // one is asked for.
    EXPECT_EQ(tab[0].size, 1024u + 768u);
    EXPECT_EQ(tab[1].size, 3072u) << "the larger work size, not the sum";
    objectfind_test::GuardedMemory memory;
    memory.allocate(tab, 5);
    DFR_CNN_NET record{};
    DFR_CNN_NET* net = &record;
    ASSERT_EQ(DFR_Cnn_Module_Initworkspace(p, "Detect", h.module, tab, &net), DFR_OK);
    EXPECT_TRUE(memory.intact());
    EXPECT_EQ(record.netCount, 2u);
    EXPECT_EQ(record.param[0], 4u);
    EXPECT_EQ(record.param[3], 64u);

    const auto& creates = fake_engine::record().creates;
    ASSERT_EQ(creates.size(), 2u);
    const auto& bases = fake_engine::record().createBases;
    EXPECT_EQ(bases[0].second, bases[1].second) << "both instances work in the same memory";
    EXPECT_NE(bases[0].first, bases[1].first);
    const VZANN_CREATE_PARAM& cp = creates[1];
    EXPECT_EQ(cp.inputCount, 1u);
    const VZANN_BLOB& b = cp.inputs[0].blob;
    EXPECT_EQ(b.ndims, 4u);
    // Order is batch, channels, height, width. The batch comes from the call's parameter, the
    // other three from the net's configuration.
    const uint32_t shape[4] = {4, 1, 64, 96};
    EXPECT_EQ(0, std::memcmp(b.shape, shape, sizeof shape));
    EXPECT_EQ(0, std::memcmp(b.strideDims, shape, sizeof shape));
    EXPECT_EQ(b.layout, 0u) << "the layout stays 0 at create";
    EXPECT_EQ(b.dataType, 1u);
    EXPECT_EQ(b.reserved76, 0x55u);
    EXPECT_EQ(cp.inputs[0].format, 6u);
    EXPECT_EQ(cp.outputCount, 2u);
    EXPECT_EQ(cp.outputs[1][0], 0xA1u);
    EXPECT_EQ(cp.outputs[1][1], 0xB1u);
    EXPECT_EQ(cp.extCount, 1u);
    EXPECT_EQ(cp.ext[0].kind, 0u);
    // Each instance has to be created on its own net's model, so the second one must carry
    // model[1].
    EXPECT_EQ(cp.ext[0].value, h.module->model[1]);

    // The nets go before the handle, because the instances were created on the models that the
    // handle owns.
    EXPECT_EQ(DFR_Cnn_Module_Release_Net(net), DFR_OK);
    EXPECT_EQ(DFR_Cnn_Module_Release_Handle(h.module), DFR_OK);
    EXPECT_TRUE(fake_engine::record().liveNets.empty());
    EXPECT_TRUE(fake_engine::record().liveModels.empty());
    EXPECT_EQ(DFR_Cnn_Module_Release_Net(nullptr), DFR_ERR_NULL);
    EXPECT_EQ(DFR_Cnn_Module_Release_Handle(nullptr), DFR_ERR_NULL);
}

TEST_F(KitModule, FailureHalfWayReleasesWhatWasMadeAndPassesTheEngineCodeOn)
{
    const ModelFile file(modelkit::buildFaceModel({section(3)}).bytes);
    // The third model fails, so two were made and both have to be released before the engine's
    // code is returned.
    fake_engine::failAt(fake_engine::Call::CreateModel, 3, VZANN_ERR_NO_MEMORY);
    Handle failing;
    EXPECT_EQ(failing.build(file.get()), static_cast<uint32_t>(VZANN_ERR_NO_MEMORY));
    EXPECT_EQ(fake_engine::record().createModel, 2);
    EXPECT_TRUE(fake_engine::record().liveModels.empty());

    fake_engine::reset();
    Handle h;
    ASSERT_EQ(h.build(file.get()), DFR_OK);
    // Set only after the handle is built. The sizing call that follows must succeed all the same;
    // the build then makes one instance, fails on the second and has to release the first.
    fake_engine::failAt(fake_engine::Call::Create, 2, VZANN_ERR_ATTRS);
    MEM_TAB tab[5] = {};
    ASSERT_EQ(DFR_Cnn_Module_Initworkspace(kParam, "Detect", h.module, tab, nullptr), DFR_OK);
    objectfind_test::GuardedMemory memory;
    memory.allocate(tab, 5);
    DFR_CNN_NET record{};
    DFR_CNN_NET* net = &record;
    EXPECT_EQ(DFR_Cnn_Module_Initworkspace(kParam, "Detect", h.module, tab, &net),
              static_cast<uint32_t>(VZANN_ERR_ATTRS));
    EXPECT_TRUE(fake_engine::record().liveNets.empty());
}

TEST_F(KitModule, WorkspaceRefusesAForeignModuleAndABatchAbove256)
{
    const ModelFile file(modelkit::buildFaceModel({section(1)}).bytes);
    Handle h;
    ASSERT_EQ(h.build(file.get()), DFR_OK);
    MEM_TAB tab[5] = {};
    // A module serves only the name it was built for.
    EXPECT_EQ(DFR_Cnn_Module_Initworkspace(kParam, "Landmark", h.module, tab, nullptr), DFR_ERR_MODEL);
    DFR_PROC_PARAM p = kParam;
    p.batchNum = 300;
    DFR_CNN_NET record{};
    DFR_CNN_NET* net = &record;
    // No successful sizing call has filled the table at this point, so getting the batch code also
    // shows that the batch is judged before the memory.
    EXPECT_EQ(DFR_Cnn_Module_Initworkspace(p, "Detect", h.module, tab, &net), DFR_ERR_BATCH);
    EXPECT_EQ(DFR_Cnn_Module_Initworkspace(kParam, nullptr, h.module, tab, nullptr), DFR_ERR_NULL);
}

TEST(KitCursor, BlocksAre128AlignedAndAShortRegionLeavesTheCursor)
{
    // The alignment makes the expected offsets exact: from region + 1 the next multiple of 128 is
    // region + 128.
    alignas(128) static uint8_t region[512];
    DFR_MEM_BUF buf;
    DFR_set_mem_buf(&buf, region + 1, region + 512, region + 1);
    EXPECT_EQ(DFR_alloc_buffer(&buf, 0, 0), region + 128) << "length 0 gives the rounded position";
    // The pattern shows the reach of the clearing requested by the last argument: bytes 128 to 327
    // become 0 and byte 328 keeps 0xEE.
    std::memset(region, 0xEE, sizeof region);
    auto* a = static_cast<uint8_t*>(DFR_alloc_buffer(&buf, 200, 1));
    EXPECT_EQ(a, region + 128);
    EXPECT_EQ(a[199], 0);
    EXPECT_EQ(region[328], 0xEE);
    // From 328 the cursor rounds up to 384, which leaves 128 bytes, so 129 is refused. The cursor
    // must stay at 328 and not at the rounded 384; the request for exactly 128 then succeeds.
    EXPECT_EQ(DFR_alloc_buffer(&buf, 129, 0), nullptr);
    EXPECT_EQ(buf.cur, region + 328);
    EXPECT_EQ(DFR_alloc_buffer(&buf, 128, 0), region + 384);
    DFR_set_mem_buf(nullptr, region, region, region);
}

TEST(LibraryTables, ChecksSlackAndCarvedRegions)
{
    alignas(128) static uint8_t region[1024];
    MEM_TAB tab[DFR_MEM_TAB_COUNT] = {};
    const auto set = [&](uint32_t k, uint32_t size, void* base) {
        tab[k].size = size;
        tab[k].base = base;
    };
    EXPECT_EQ(dfr::checkTable(tab), DFR_ERR_MEMORY) << "entry 0 without a size";
    set(0, 1024, nullptr);
    EXPECT_EQ(dfr::checkTable(tab), DFR_ERR_NULL);
    set(0, 1024, region);
    EXPECT_EQ(dfr::checkTable(tab), DFR_OK);
    EXPECT_EQ(dfr::checkTable(tab, true), DFR_ERR_MEMORY) << "entry 1 needed";
    set(3, 64, nullptr);
    EXPECT_EQ(dfr::checkTable(tab), DFR_ERR_NULL) << "a used entry without a base";
    // Entry 3 still has a size and no base, so this answer shows that it is not looked at when 4
    // is passed.
    EXPECT_TRUE(dfr::basesSet(tab, 4));

    // Slack on every used entry; a size it would carry past 32 bits is refused, not wrapped.
    set(3, 64, region);
    ASSERT_TRUE(dfr::addSlack(tab));
    EXPECT_EQ(tab[0].size, 1024u + DFR_MEM_ALIGN);
    // An unused entry gets no slack, since any size would turn it into a used one.
    EXPECT_EQ(tab[1].size, 0u);
    EXPECT_EQ(tab[3].size, 64u + DFR_MEM_ALIGN);
    set(4, UINT32_MAX - DFR_MEM_ALIGN + 1, region);
    // The size plus DFR_MEM_ALIGN is exactly 2^32, the smallest sum that wraps to 0. The refused
    // entry keeps its size.
    EXPECT_FALSE(dfr::addSlack(tab, 4));
    EXPECT_EQ(tab[4].size, UINT32_MAX - DFR_MEM_ALIGN + 1);

    // 96 lies between the accepted 1 and 256 and is still refused, so the range alone does not
    // decide. The second argument lowers the upper limit: 64 fails against 32.
    const std::pair<uint32_t, bool> batches[] = {{0, false}, {1, true}, {96, false}, {256, true}, {512, false}};
    for (const auto& [batch, ok] : batches)
        EXPECT_EQ(dfr::batchOk(batch), ok) << batch;
    EXPECT_FALSE(dfr::batchOk(64, 32));

    // Records carved from the start; the kit gets the rest of the region, the other entries as given.
    set(0, 1000, region + 1);
    dfr::Carver carver(tab[0]);
    EXPECT_EQ(carver.take(200), region + 128);
    // The remainder is read when the table is made, so records have to be carved first. The region
    // ends at offset 1,001 and the record at 128 + 200 = 328, which leaves 673 bytes; asking the
    // carver for 674 fails.
    const dfr::KitTable kit(tab, carver);
    EXPECT_EQ(kit.entry[0].base, region + 328);
    EXPECT_EQ(kit.entry[0].size, 1001u - 328u);
    EXPECT_EQ(kit.entry[3].base, tab[3].base);
    EXPECT_EQ(carver.take(1001 - 328 + 1), nullptr);
}

} // namespace
